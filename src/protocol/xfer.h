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
enum : int { XYFX_R = 0, XYFX_X = 1, XYFX_B = 2, XYFX_A = 3, XYFX_D = 4, XYFX_Q = 5, XYFX_U = 6 };

// Attribute switches (SET ATTRIBUTES values; index into the switch arrays).
enum : int {
    AT_XALL = 0,
    AT_ALLY = 1,
    AT_ALLN = 2,
    AT_LENK = 3,
    AT_FTYP = 4,
    AT_DATE = 5,
    AT_BLKS = 10,
    AT_ENCO = 12,
    AT_DISP = 13,
    AT_SYSI = 16,
    AT_SYSP = 18,
    AT_NSW = 19
};

// Services a server may give, as indexes of settings.server_enabled
// (the values of ENABLE and DISABLE).
enum : int {
    SV_CWD = 1,
    SV_DIR = 2,
    SV_FIN = 3,
    SV_GET = 4,
    SV_HOS = 5,
    SV_SND = 8,
    SV_SET = 9,
    SV_SPA = 10,
    SV_TYP = 11,
    SV_WHO = 12,
    SV_DEL = 13,
    SV_BYE = 14,
    SV_QUE = 15,
    SV_ASG = 16
};

// The description of one file (sent or received).
struct Attr {
    int64_t lengthk = -1;
    std::string type, date, creator, account, area, password;
    int64_t blksize = -1;
    std::string access, encoding, disposition, lprotection, gprotection, systemid, recfm, sysparam;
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
    int keepincomplete = 1; // SET FILE INCOMPLETE: 1 keep, 0 discard
    int sendstrip = 0;      // SEND PATHNAMES off
    int recvstrip = 0;      // RECEIVE PATHNAMES off
    int server_display = 0;
    int server_timeout = 0;                          // SET SERVER TIMEOUT
    int unkcs_keep = 1;                              // SET UNKNOWN-CHAR-SET KEEP
    int tcharset = 0;                                // transfer character set (0 transparent)
    int fcharset = 0;                                // file character set
    int fmask = 0xFF;                                // 8-bit or 7-bit file bytes
    int64_t fblksize = 0;                            // file block size (set by a peer's REMOTE SET)
    std::array<int, AT_NSW> atenci = ones<AT_NSW>(); // receive switches
    std::array<int, AT_NSW> atenco = ones<AT_NSW>(); // send switches
    std::string mail_address;                        // MAIL: the address; sending with 'M'
    std::string print_options;                       // REMOTE PRINT: 'P' with these options
    int send_disposition = 0;                        // 0 none, 'M' mail, 'P' print
    int epktflg = 0;                                 // E-PACKET asks for a 1-character check

    // ---- The machine ----------------------------------------------------------
    int proto_state = S_IDLE;
    int after_init_state = 0;
    int pending_request = 0;
    int transaction_seconds = 0;
    int xfer_started = 0; // a send or receive transaction (with its log) has begun
    int cmd_bit = 0;      // the exit-status bit of the command being run

    // ---- Files ----------------------------------------------------------------
    int cxseen = 0, czseen = 0, discard = 0;
    int displaymode = 0;
    int sndsrc = 0;
    int nfils = 0;
    std::vector<std::string> cmlist; // names still to send (front first)
    size_t cmnext = 0;
    std::string cmarg;  // the request's file name or pattern
    std::string cmarg2; // as-name, consumed by the first file
    std::string filnam; // local name of the current file
    std::string fspec;  // last file name or pattern
    int64_t fsize = -1;
    int sendkind = 0; // 0 SEND, 1 MSEND, 2 RESEND, 3 PSEND
    int64_t sendstart = 0;
    std::string replytitle;
    std::string ofn1, ofn2;
    int ofn1x = 0;
    int namerefused = 0;
    std::string refusalmsg;
    std::string refused_reason; // reason the peer gave for refusing a sent file
    int saved_binary = -1;      // file mode held while a file uses another
    int saved_fncact = -1;
    int opened_output = 0;    // an output file was opened (and may be deleted)
    int output_removable = 0; // that output is a regular file: an interrupted one may go
    int peer_name = 0;        // the received file is stored under the peer's name
    int64_t append_base = -1; // length before appending (interrupted append)
    int tempout = 0;          // the output is a temporary file (mail, print)
    // Files started, files not transferred, and those of them that were
    // only skipped (refused by name, date or attributes): a skip is no failure.
    int64_t filesok = 0, filesfailed = 0, filesskipped = 0;
    Attr iattr, oattr; // incoming and outgoing attributes
    int64_t sendfile_start_ms = 0;
    bool draining = false;
};
extern XferState xfer;

// ---- State machine ------------------------------------------------------------
void proto();
int scmd(int type, const std::string& text);
int srinit();
int fnparse(const std::string& text);
// One step of the machine for an event (for tests); returns 0 to go on,
// 1 when the machine stops.
int proto_event(int e);
// The table's action for a state and event (the letter).
int proto_action(int state, int e);

// ---- Files --------------------------------------------------------------------
// Files of the transaction that failed (not counting those only skipped).
int64_t files_failing();
int sinit();
int sipkt(int type);
int xsinit();
void recvinit(const unsigned char* data, int len);
int gnfile();
// 1 the File header was sent; 0 failure (refusalmsg says why); -1 this
// file's name does not fit a packet: the file failed alone, go on with
// the next one.
int sfile(int x);
int sdata();
int seof(const char* s);
int sxeof(const char* s);
int sbreak();
int canned(const unsigned char* data);
int rcvfil(std::string& result);
int opena(const std::string& name, Attr& a);
int openscreen(Attr& a);
int openi(const std::string& name);
int openo(const std::string& name, Attr& a);
int closein();
int clsof(int disp);
int reof(const std::string& name, Attr& a);
void resetc();
void resetseq();
void clearcancel();

// ---- Attributes ---------------------------------------------------------------
int zgetattr(Attr& a);
// Builds the attribute data for the current file into out (at most max
// bytes); 0, or -1 when a disposition does not fit.
int buildattr(int xp, Attr& a, std::string& out, size_t max);
int sattr(int xp);
int rsattr(const unsigned char* data);
void initattr(Attr& a);
int gattr(const unsigned char* data, int len, Attr& a);
void attrdebug(const char* name, const Attr& a);
const char* attrtagname(int tag);
// A decimal attribute value; -1 when it is not a number or too large.
int64_t attrnum(const std::string& s);

} // namespace lv
