// Whole transfers: the state machine that runs one transaction or a server
// session, the file side of sending and receiving (file groups, names,
// collisions, dispositions, interruption), and the attribute packets that
// describe each file. XferState holds both the per-transaction state and
// the user's settings for these; a test resets it with xfer = XferState{}.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace lv {

// Protocol states.
enum ProtoState : int {
    S_IDLE = 0,
    S_REQINIT,
    S_RECVFILE,
    S_RECVATTR,
    S_RECVDATA,
    S_SENDINIT,
    S_SENDFILE,
    S_SENDATTR,
    S_SENDDATA,
    S_SENDEOF,
    S_SENDEOT,
    S_SERVE,
    S_SERVEGEN,
    S_GETWAIT,
    S_REPLYWAIT,
    S_NSTATES
};

// Collision actions.
enum : int {
    COLLISION_RENAME = 0,
    COLLISION_OVERWRITE = 1,
    COLLISION_BACKUP = 2,
    COLLISION_APPEND = 3,
    COLLISION_DISCARD = 4,
    COLLISION_ASK = 5,
    COLLISION_UPDATE = 6
};

// Attribute switches (SET ATTRIBUTES values; index into the switch arrays).
enum : int {
    ATTR_ALL = 0,
    ATTR_ALL_ON = 1,
    ATTR_ALL_OFF = 2,
    ATTR_LENGTH = 3,
    ATTR_TYPE = 4,
    ATTR_DATE = 5,
    ATTR_BLOCKSIZE = 10,
    ATTR_ENCODING = 12,
    ATTR_DISPOSITION = 13,
    ATTR_SYSTEM_ID = 16,
    ATTR_SYSTEM_PARAMS = 18,
    ATTR_SWITCHES = 19
};

// Services a server may give, as indexes of settings.server_enabled
// (the values of ENABLE and DISABLE).
enum : int {
    SERVE_CD = 1,
    SERVE_DIRECTORY = 2,
    SERVE_FINISH = 3,
    SERVE_GET = 4,
    SERVE_HOST = 5,
    SERVE_SEND = 8,
    SERVE_SET = 9,
    SERVE_SPACE = 10,
    SERVE_TYPE = 11,
    SERVE_WHO = 12,
    SERVE_DELETE = 13,
    SERVE_BYE = 14,
    SERVE_QUERY = 15,
    SERVE_ASSIGN = 16
};

// The description of one file (sent or received).
struct Attr {
    int64_t length_k = -1;
    std::string type, date, creator, account, area, password;
    int64_t block_size = -1;
    std::string access, encoding, disposition, local_protection, generic_protection, system_id,
        record_format, system_params;
    int64_t length = -1;
    std::string reply;
};

template <size_t N> constexpr std::array<int, N> ones() {
    std::array<int, N> a{};
    a.fill(1);
    return a;
}

struct XferState {
    // ---- User settings --------------------------------------------------------
    int keep_incomplete = 1;  // SET FILE INCOMPLETE: 1 keep, 0 discard
    int send_strip_paths = 0; // SEND PATHNAMES off
    int recv_strip_paths = 0; // RECEIVE PATHNAMES off
    int server_display = 0;
    int server_timeout = 0;       // SET SERVER TIMEOUT
    int keep_unknown_charset = 1; // SET UNKNOWN-CHAR-SET KEEP
    int transfer_charset = 0;     // transfer character set (0 transparent)
    int file_charset = 0;         // file character set
    int file_byte_mask = 0xFF;    // 8-bit or 7-bit file bytes
    int64_t file_block_size = 0;  // file block size (set by a peer's REMOTE SET)
    std::array<int, ATTR_SWITCHES> attributes_in = ones<ATTR_SWITCHES>();  // receive switches
    std::array<int, ATTR_SWITCHES> attributes_out = ones<ATTR_SWITCHES>(); // send switches
    std::string mail_address;         // MAIL: the address; sending with 'M'
    std::string print_options;        // REMOTE PRINT: 'P' with these options
    int send_disposition = 0;         // 0 none, 'M' mail, 'P' print
    int error_packet_basic_check = 0; // E-PACKET asks for a 1-character check

    // ---- The machine ----------------------------------------------------------
    int proto_state = S_IDLE;
    int after_init_state = 0;
    int pending_request = 0;
    int transaction_seconds = 0;
    int xfer_started = 0; // a send or receive transaction (with its log) has begun
    int cmd_bit = 0;      // the exit-status bit of the command being run

    // ---- Files ----------------------------------------------------------------
    int file_cancelled = 0, group_cancelled = 0, discard = 0;
    int screen_transfer = 0;
    int send_source = 0;
    int send_file_count = 0;
    std::vector<std::string> send_list; // names still to send (front first)
    size_t file_next = 0;
    std::string transfer_arg;     // the request's file name or pattern
    std::string transfer_as_name; // as-name, consumed by the first file
    std::string file_name;        // local name of the current file
    std::string transfer_pattern; // last file name or pattern
    int64_t current_file_size = -1;
    int send_kind = 0; // 0 SEND, 1 MSEND, 2 RESEND, 3 PSEND
    int64_t send_offset = 0;
    std::string reply_title;
    std::string output_name, new_name;
    int output_exists = 0;
    int name_was_refused = 0;
    std::string refusal_message;
    std::string refused_reason; // reason the peer gave for refusing a sent file
    int saved_binary = -1;      // file mode held while a file uses another
    int saved_collision = -1;
    int opened_output = 0;    // an output file was opened (and may be deleted)
    int output_removable = 0; // that output is a regular file: an interrupted one may go
    int peer_name = 0;        // the received file is stored under the peer's name
    int64_t append_base = -1; // length before appending (interrupted append)
    int temp_output = 0;      // the output is a temporary file (mail, print)
    // Files started, files not transferred, and those of them that were
    // only skipped (refused by name, date or attributes): a skip is no failure.
    int64_t files_started = 0, files_failed = 0, files_skipped = 0;
    Attr in_attr, out_attr; // incoming and outgoing attributes
    int64_t sendfile_start_ms = 0;
    bool draining = false;
};
extern XferState xfer;

// ---- State machine ------------------------------------------------------------
void run_protocol();
int send_server_command(int type, const std::string& text);
int send_get_request();
int parse_file_list(const std::string& text);
// One step of the machine for an event (for tests); returns 0 to go on,
// 1 when the machine stops.
int proto_event(int e);
// The table's action for a state and event (the letter).
int proto_action(int state, int e);

// ---- Files --------------------------------------------------------------------
// Files of the transaction that failed (not counting those only skipped).
int64_t files_failing();
int send_init();
int send_init_packet(int type);
int resend_init();
void receive_init(const unsigned char* data, int len);
int next_file();
// 1 the File header was sent; 0 failure (refusal_message says why); -1 this
// file's name does not fit a packet: the file failed alone, go on with
// the next one.
int send_file_header(int x);
int send_data();
int send_eof(const char* s);
int send_next_eof(const char* s);
int send_break();
int cancel_seen(const unsigned char* data);
int accept_file_header(std::string& result);
int open_incoming(const std::string& name, Attr& a);
int open_screen_output(Attr& a);
int open_input(const std::string& name);
int open_output(const std::string& name, Attr& a);
int close_input();
int close_output(int disp);
int receive_eof(const std::string& name, Attr& a);
void reset_counts();
void reset_sequence();
void clear_cancel();

// ---- Attributes ---------------------------------------------------------------
int read_file_attributes(Attr& a);
// Builds the attribute data for the current file into out (at most max
// bytes); 0, or -1 when a disposition does not fit.
int build_attributes(int xp, Attr& a, std::string& out, size_t max);
int send_attributes(int xp);
int read_attributes_reply(const unsigned char* data);
void clear_attributes(Attr& a);
int take_attributes(const unsigned char* data, int len, Attr& a);
void log_attributes(const char* name, const Attr& a);
const char* attribute_tag_name(int tag);
// A decimal attribute value; -1 when it is not a number or too large.
int64_t attribute_number(const std::string& s);

} // namespace lv
