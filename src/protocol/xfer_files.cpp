// The file side of a transaction: which files a send takes and in what
// order, the File header, Data, End-of-file and Break packets, and on the
// receiving side the local name of an incoming file, the collision action,
// the output and its disposition when the file ends or is interrupted.
//
// Names that come from the peer are made safe before they touch the disk
// (no absolute paths, no "..", no control characters); print and mail jobs
// are received into a fresh temporary file so no local file is touched.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "comm/line.h"
#include "core/log.h"
#include "core/platform/platform.h"
#include "core/program.h"
#include "core/settings.h"
#include "files/files.h"
#include "protocol/encode.h"
#include "protocol/packet.h"
#include "protocol/server.h"
#include "protocol/xfer.h"
#include "protocol/xfer_display.h"

namespace lv {

namespace {

// Read by position: log_begin indexes it with settings.collision_action and uses entry 0 for any
// value outside 0 to 6, so the seven names must keep this order.
constexpr const char* collision_names[] = {"rename",  "replace", "backup", "append",
                                           "discard", "ask",     "update"};

// Any nonzero settings.binary is reported as binary; log_begin and the file mode lines of the
// transaction log use this word.
const char* mode_name() {
    return settings.binary ? "binary" : "text";
}

// Shows a message of the transfer as an error line (never on the line
// itself in remote mode).
void show_error(const char* msg) {
    // Prints only when the program runs locally and is not quiet. close_transfer_files forces
    // quiet on while it closes files, so messages gated here stay off the console then.
    if (core.local && !core.quiet) console_message("?%s\n", msg);
}

// A saved value of -1 means nothing was overridden. Each saved value is put back once and then
// reset to -1, so a second call, for example from both receive_eof and close_output, changes
// nothing.
void restore_modes() {
    if (xfer.saved_binary >= 0) {
        settings.binary = xfer.saved_binary;
        xfer.saved_binary = -1;
    }
    if (xfer.saved_collision >= 0) {
        settings.collision_action = xfer.saved_collision;
        xfer.saved_collision = -1;
    }
}

// Writes the transaction's header lines. The collision action line is written only when receiving,
// since only incoming files can collide.
void log_begin(bool receiving) {
    char dt[64] = "";
    std::time_t now = std::time(nullptr);
    std::tm tmv{};
    // If localtime_r fails, dt stays an empty string and the line is still written, just without a
    // date.
    if (localtime_r(&now, &tmv)) std::strftime(dt, sizeof dt, "%a %b %d %H:%M:%S %Y", &tmv);
    transaction_log(LOG_LABEL_TEXT, "Transaction begins", dt, 0);
    transaction_log(LOG_LABEL_TEXT, "Global file mode:", mode_name(), 0);
    if (receiving)
        transaction_log(
            LOG_LABEL_TEXT, "Collision action:",
            collision_names[settings.collision_action >= 0 && settings.collision_action <= 6
                                ? settings.collision_action
                                : 0],
            0);
    transaction_log(LOG_LABEL, "", "", 0);
}

} // namespace

// Refused or skipped files are counted in files_failed as well as in files_skipped (see send_eof
// and receive_eof), so the difference is the real failures. Example: 3 failed, 2 of them skipped,
// gives 1. The result is clamped at 0.
int64_t files_failing() {
    int64_t n = xfer.files_failed - xfer.files_skipped;
    return n < 0 ? 0 : n;
}

void reset_sequence() {
    pkt.packet_number = 0;
    pkt.window_low = 0;
}

// send_break calls this, so a discard or cancel seen in one file group does not carry into the
// next.
void clear_cancel() {
    xfer.discard = xfer.group_cancelled = xfer.file_cancelled = 0;
}

// Clears the packet and encoder counters and the statistics for a new transaction. The current
// file's size is kept only while pkt.activity is 2, the value close_input also checks before
// reporting a sent file's end.
void reset_counts() {
    enc.repeat_chars = 0;
    pkt.chars_sent = pkt.chars_received = 0;
    pkt.retransmissions = pkt.timeouts = pkt.damaged_packets = 0;
    pkt.packets_sent = pkt.packets_received = pkt.duplicates = 0;
    pkt.window_peak = 0;
    enc.file_chars = 0;
    stats = StatState{};
    if (pkt.activity != 2) xfer.current_file_size = -1;
}

// If the current packet number has no send slot yet, the window is moved to start at it and a slot
// is taken; failing to get one returns -1 before anything is sent.
int send_init_packet(int type) {
    if (pkt.send_slot_of[size_t(pkt.packet_number)] < 0) {
        pkt.window_low = pkt.packet_number;
        if (take_send_slot(pkt.packet_number) < 0) return -1;
    }
    line_flush_input();
    const unsigned char* p = build_init();
    // The length comes from strlen, so the parameters from build_init are sent as a NUL-terminated
    // string.
    return send_packet(type, pkt.packet_number, int(std::strlen(reinterpret_cast<const char*>(p))),
                       p);
}

int resend_init() {
    free_received_packet(pkt.window_low);
    return resend(0);
}

// The receiving half of the init exchange: the header goes to the log, the per-transaction file
// counters restart, the peer's parameters are taken, and the answer is an acknowledgement carrying
// our own init data.
void receive_init(const unsigned char* data, int len) {
    log_begin(true);
    xfer.files_failed = xfer.files_started = xfer.files_skipped = 0;
    xfer.xfer_started = 1;
    take_peer_init(data, len);
    ack_with_data(build_init());
}

// Sets xfer.file_name and returns 1 when a sendable file is found. It returns 0 when there are
// none, -4 for a cancelled group, -5 for a wildcard error, or the last failure code. send_source
// selects the mode: 0 takes one name once, above 0 walks send_list, -1 steps through a wildcard's
// matches.
int next_file() {
    xfer.current_file_size = -1;
    // The single-name mode zeroes send_file_count after its first name, so the next call returns
    // 0.
    if (xfer.send_source == 0) {
        if (xfer.send_file_count > 0 && !xfer.send_list.empty()) {
            xfer.file_name = xfer.send_list[0];
            xfer.send_file_count = 0;
            return 1;
        }
        return 0;
    }
    if (xfer.group_cancelled) {
        transaction_log(LOG_LABEL, "Transaction cancelled", "", 0);
        return -4;
    }
    int result = 0;
    for (;;) {
        if (xfer.send_source > 0) {
            // The list is used up. What comes back is the last failure remembered in result, or 0
            // when every earlier name was sent. Example: {"missing"} returns -1.
            if (xfer.send_file_count <= 0 || xfer.file_next >= xfer.send_list.size()) {
                xfer.file_name.clear();
                return result;
            }
            xfer.file_name = xfer.send_list[xfer.file_next++];
            xfer.send_file_count--;
            // An overlong name is passed over, not fatal: result notes -1 and the loop tries the
            // next name.
            if (xfer.file_name.size() >= PATH_MAX) {
                result = -1;
                continue;
            }
            // A negative count is fatal (-5, "Too many files match wildcard" in send_init), none
            // is a miss (-1), several switch to wildcard mode so the next passes take matches one
            // at a time, and exactly one is taken directly.
            int n = wildcard_expand(xfer.file_name);
            if (n < 0) return -5;
            if (n == 0) {
                result = -1;
                continue;
            }
            if (n > 1) {
                xfer.send_source = -1;
                continue;
            }
            wildcard_next(xfer.file_name);
        } else {
            // When the wildcard's matches run out, walking goes back to the list.
            if (wildcard_next(xfer.file_name) <= 0) {
                xfer.send_source = 1;
                continue;
            }
        }
        // What an APC asked to send is taken from inside the folder only.
        if (core.names_from_host && !host_name_ok(xfer.file_name)) {
            transaction_log(LOG_LABEL_TEXT, xfer.file_name.c_str(), "not sent: host's name refused",
                            0);
            result = -3;
            continue;
        }
        // A size of 0 or more means the file can be read. Negative codes are kept as the result
        // and the search goes on; only -1 is logged.
        int64_t s = file_check_input(xfer.file_name);
        if (s >= 0) {
            xfer.current_file_size = s;
            return 1;
        }
        result = int(s);
        if (s == -1)
            transaction_log(LOG_LABEL_TEXT_NUMBER, xfer.file_name.c_str(), "not sent, reason", -1);
    }
}

// Prepares sending and sends the 'S' init packet. It returns 1 when a first file was found and 0
// after reporting why none was. send_source copies the original count: 0 means stdin or an
// as-name.
int send_init() {
    xfer.files_failed = xfer.files_started = xfer.files_skipped = 0;
    xfer.send_source = xfer.send_file_count;
    xfer.file_next = 0;
    // With no files named, the list becomes the one name, "stdin" or the as-name, which is used
    // once. send_source stays 0, so next_file takes list[0] a single time.
    if (xfer.send_file_count == 0) {
        std::string name = "stdin";
        if (!xfer.transfer_as_name.empty()) {
            name = xfer.transfer_as_name;
            xfer.transfer_as_name.clear();
        }
        xfer.send_list = {name};
        xfer.send_file_count = 1;
    }
    // Taken before next_file moves on, so error messages and the log name what the user asked for.
    std::string asked = xfer.send_file_count == -1
                            ? xfer.transfer_arg
                            : (xfer.send_list.empty() ? "" : xfer.send_list[0]);
    int x = next_file();
    if (x <= 0) {
        const char* m;
        switch (x) {
        case 0: m = "No filespec given!"; break;
        case -5: m = "Too many files match wildcard"; break;
        case -4: m = "Cancelled"; break;
        case -3: m = "Read access denied"; break;
        case -2: m = "File is not readable"; break;
        default: {
            // file_next has already passed the name just tried, so file_next - 1 is the failing
            // one. A wildcard character in it decides between "No files match" and "File not
            // found".
            std::string last = xfer.send_list.empty()
                                   ? asked
                                   : xfer.send_list[xfer.file_next ? xfer.file_next - 1 : 0];
            m = last.find_first_of("*?") != std::string::npos ? "No files match" : "File not found";
        }
        }
        // In server mode the error goes to the peer through send_error; otherwise it goes to the
        // local console.
        if (pkt.server)
            send_error(m);
        else
            show_error(m);
        transaction_log(LOG_LABEL_TEXT, asked.c_str(), m, 0);
        free_received_packet(pkt.window_low);
        return 0;
    }
    // The settings.delay pause, in seconds, applies only when not a server and not local; the
    // value is turned into milliseconds.
    if (!pkt.server && !core.local && settings.delay > 0)
        plat_sleep_ms(int64_t(settings.delay) * 1000);
    // The received packet at window_low is freed on both paths before returning.
    free_received_packet(pkt.window_low);
    send_init_packet('S');
    log_begin(false);
    xfer.xfer_started = 1;
    return 1;
}

// The transaction log's mode lines of a file, with a text file's sets.
static void log_mode(bool receiving) {
    // Binary files log only the mode. Text files also log both character sets; the label wording
    // differs between receiving and sending.
    if (settings.binary) {
        transaction_log(LOG_LABEL_NUMBER, " mode: binary", "", settings.binary);
        return;
    }
    transaction_log(LOG_LABEL, " mode: text", "", 0);
    transaction_log(LOG_LABEL_TEXT, receiving ? " file character-set" : " file character set",
                    file_set_title(xfer.file_charset), 0);
    // TC_TRANSP has no set title and is logged as "transparent".
    transaction_log(LOG_LABEL_TEXT, receiving ? " xfer character-set" : " xfer character set",
                    xfer.transfer_charset == TC_TRANSP ? "transparent"
                                                       : transfer_set_title(xfer.transfer_charset),
                    0);
}

// Returns 1 when the input is open and 0 otherwise. A string source has nothing to open. The name
// as given is tried first, then its form converted by name_from_transfer, which must pass the
// host-name check when names come from the host.
int open_input(const std::string& name) {
    if (enc.string_source) return 1;
    // Single-name mode (stdin or an as-name) reads through the stdio slot; list and wildcard sends
    // use the send slot.
    int fn = xfer.send_source == 0 ? SLOT_STDIO : SLOT_SEND;
    if (pkt.server && server_outside(name)) {
        transaction_log(LOG_LABEL_TEXT, name.c_str(), "authorization failure", 0);
        return 0;
    }
    if (file_open_input(fn, name) == 1) return 1;
    std::string local;
    name_from_transfer(name, local);
    if (core.names_from_host && !host_name_ok(local)) return 0;
    if (file_open_input(fn, local) == 1) return 1;
    transaction_log(LOG_LABEL_TEXT, local.c_str(), "could not be opened", 0);
    return 0;
}

// x nonzero sends an 'X' reply header titled reply_title; x zero sends an 'F' header for
// xfer.file_name. It returns 1 when sent, 0 when it could not open, seek or get a packet, and -1
// when only this file failed because its name does not fit.
int send_file_header(int x) {
    enc.shifted = 0;
    xfer.refusal_message.clear();
    std::string name;
    if (x) {
        name = xfer.reply_title.substr(0, 256);
    } else {
        // An as-name is used for one file and cleared at once.
        if (!xfer.transfer_as_name.empty()) {
            name = xfer.transfer_as_name;
            xfer.transfer_as_name.clear();
        } else {
            if (xfer.send_strip_paths) {
                strip_path(xfer.file_name, name);
                if (name.empty()) name = "UNKNOWN";
            } else {
                name = xfer.file_name;
            }
            if (neg.convert_names) {
                std::string r;
                name_to_transfer(name, r);
                name = r;
            }
        }
        if (name.size() > 256) name.resize(256);
        // The input is opened before any packet number is taken, so a file that cannot be opened
        // costs no packet.
        if (!open_input(xfer.file_name)) return 0;
        // Example: a known size of 1000 allows offsets up to 1000, while 1500 closes the input and
        // returns 0. A failing seek does the same.
        if (xfer.send_kind == 3 && xfer.send_offset > 0) {
            // A partial send may not start beyond the end of the file.
            if ((xfer.current_file_size >= 0 && xfer.send_offset > xfer.current_file_size) ||
                file_seek_send(xfer.send_offset) < 0) {
                file_close(SLOT_SEND);
                return 0;
            }
        }
        // A leading drive prefix is dropped, so "C:foo" is sent as "foo".
        if (name.size() >= 2 && name[1] == ':') name.erase(0, 2);
    }
    // The name is first encoded into a scratch buffer with room for one encoded group over the
    // packet size, to learn whether it fits before next_packet uses up a number.
    std::vector<unsigned char> trial(size_t(neg.send_size) + MAX_GROUP_LENGTH + 8);
    if (encode_string_into(trial.data(), name, neg.send_size) < 0) {
        // A cut name would be stored under the wrong name. A file's name
        // fails that file alone (no packet number is used up for it); the
        // group goes on.
        xfer.refusal_message = "Name too long";
        if (x) return 0;
        file_close(xfer.send_source == 0 ? SLOT_STDIO : SLOT_SEND);
        const char* why = "name too long for the negotiated packet length";
        transaction_log(LOG_LABEL_TEXT, xfer.file_name.c_str(), why, 0);
        screen(SCR_ERROR, 0, 0, (xfer.file_name + ": " + why).c_str());
        // Counted as started and failed, so the statistics show this file.
        xfer.files_started++;
        xfer.files_failed++;
        core.exit_status |= EXIT_SEND;
        return -1;
    }
    // Only now are a packet number and pkt.data taken, and the name is encoded again into the real
    // packet.
    if (next_packet() < 0 || encode_string(name) < 0) {
        if (!x) file_close(xfer.send_source == 0 ? SLOT_STDIO : SLOT_SEND);
        return 0;
    }
    send_packet(x ? 'X' : 'F', pkt.packet_number, enc.size, pkt.data);
    if (x) {
        transaction_log(LOG_LABEL_TEXT, "Sending from:", xfer.reply_title.c_str(), 0);
    } else {
        transaction_log(LOG_LABEL_TEXT, "Sending", xfer.file_name.c_str(), 0);
        transaction_log(LOG_LABEL_TEXT, " as", name.c_str(), 0);
        log_mode(false);
    }
    // enc.first = 1 is what makes send_data clear a previous file's draining flag.
    xfer.files_started++;
    enc.first = 1;
    enc.file_chars = 0;
    xfer.sendfile_start_ms = plat_now_ms();
    // The display receives the name, then the name at the other end (files only), then the size,
    // which is -1 when unknown.
    screen(x ? SCR_REPLY_START : SCR_FILE_NAME, x ? 'X' : 'F', 0,
           x ? xfer.reply_title.c_str() : xfer.file_name.c_str());
    if (!x) screen(SCR_AS_NAME, 0, 0, name.c_str());
    screen(SCR_FILE_SIZE, 0, xfer.current_file_size, "");
    return 1;
}

// Returns 1 after sending data, 0 to wait for acknowledgements, -1 when the file is done and
// nothing is outstanding. While draining, no new data goes out and the call waits until window_low
// catches up with packet_number.
int send_data() {
    if (enc.first == 1) xfer.draining = false;
    if (xfer.draining) return pkt.packet_number == pkt.window_low ? -1 : 0;
    // Fills every free window slot with a data packet.
    while (pkt.free_send_slots > 0) {
        if (next_packet() < 0) return 0;
        if (xfer.file_cancelled || xfer.group_cancelled) {
            // Drain only what is in flight; with nothing outstanding there
            // is no acknowledgement to wait for.
            if (pkt.window_slots > 1 && pkt.window_low != pkt.packet_number) {
                xfer.draining = true;
                return 0;
            }
            return -1;
        }
        // A zero length means the file's data is exhausted: with nothing outstanding it is done,
        // otherwise acknowledgements are drained first.
        int n = encode_field(neg.send_size, 1);
        if (n == 0) {
            if (pkt.window_low == pkt.packet_number) return -1;
            xfer.draining = true;
            return 0;
        }
        send_packet('D', pkt.packet_number, n, pkt.data);
        // Stops filling once line_pending() reports more than 4; the rest of the window is filled
        // on a later call.
        if (line_pending() > 4) return 1;
    }
    return 1;
}

// If the current number already has a slot, its buffer is reused and pkt.data points past the
// header room; otherwise a new slot is taken, and failing that it returns -1. In every other case
// it returns 0.
int send_eof(const char* s) {
    int k = pkt.send_slot_of[size_t(pkt.packet_number)];
    if (k < 0) {
        if (take_send_slot(pkt.packet_number) < 0) return -1;
    } else {
        pkt.data = pkt.send_slots[size_t(k)].buf + PACKET_HEADER_ROOM;
    }
    const char* d = s ? s : "";
    // "D" in the data is a discard request. With xfer.discard set the receiver refused the file;
    // without it the file was interrupted here.
    if (d[0] == 'D' && xfer.discard) {
        // The receiver refused the file: it is skipped, nothing failed.
        xfer.files_failed++;
        xfer.files_skipped++;
    } else if (d[0] == 'D') {
        core.exit_status |= EXIT_SEND;
        transaction_log(LOG_LABEL, " *** interrupted, sending discard request", "", 0);
        xfer.files_failed++;
    }
    send_packet('Z', pkt.packet_number, int(std::strlen(d)),
                reinterpret_cast<const unsigned char*>(d));
    // The discard flag and shift state are reset, so the next file starts clean.
    xfer.discard = 0;
    enc.shifted = 0;
    return 0;
}

// Moves to the next packet number before sending the end-of-file. Failures of both calls are
// ignored and 0 is returned.
int send_next_eof(const char* s) {
    next_packet();
    send_eof(s);
    return 0;
}

int send_break() {
    if (next_packet() < 0) return -1;
    send_packet('B', pkt.packet_number, 0, reinterpret_cast<const unsigned char*>(""));
    clear_cancel();
    return 0;
}

// 'X' in acknowledgement data cancels the file and 'Z' the group. The flags are only set here,
// never cleared, so the result also reflects earlier cancels.
int cancel_seen(const unsigned char* data) {
    if (data && data[0] == 'X') xfer.file_cancelled = 1;
    if (data && data[0] == 'Z') xfer.group_cancelled = 1;
    return xfer.file_cancelled || xfer.group_cancelled;
}

// Closes the input and, while a file name is set and pkt.activity is 2, logs and shows its end.
// Interrupted outranks refused. Returns file_close's result, or 0 for a string source.
int close_input() {
    int r = 0;
    if (enc.string_source) {
        enc.string_source = 0;
    } else {
        r = file_close(xfer.send_source == 0 ? SLOT_STDIO : SLOT_SEND);
    }
    if (!xfer.file_name.empty() && pkt.activity == 2) {
        if (xfer.file_cancelled || xfer.group_cancelled)
            transaction_log(LOG_LABEL, " status: interrupted", "", 0);
        else if (xfer.discard)
            transaction_log(LOG_LABEL_TEXT, " status: refused", xfer.refused_reason.c_str(), 0);
        if (enc.invalid_utf8 > 0) {
            // Said once per file, not once per bad byte.
            transaction_log(LOG_LABEL_NUMBER, " invalid UTF-8 sent as '?'", "",
                            long(enc.invalid_utf8));
            // Reported once per file, with the count of bytes replaced.
            screen(SCR_QUANTITY, 0, enc.invalid_utf8, " invalid UTF-8 sent as '?'");
        }
        complete_size();
        screen(SCR_FILE_END,
               xfer.file_cancelled || xfer.group_cancelled ? ST_INTERRUPTED
               : xfer.discard                              ? ST_REFUSED
                                                           : ST_OK,
               0, xfer.refused_reason.c_str());
    }
    // The partial-send offset applies to one file only.
    xfer.send_offset = 0;
    return r;
}

// Decodes an incoming 'F' header and sets result to the name to open. It returns 1 when the header
// is to be answered, possibly with the file refused (discard set, result empty), and 0 on an error
// with refusal_message set.
int accept_file_header(std::string& result) {
    xfer.name_was_refused = 0;
    xfer.new_name.clear();
    xfer.peer_name = 0;
    enc.shifted = 0;
    xfer.refusal_message.clear();
    xfer.refused_reason.clear();
    std::string name;
    if (decode_string(pkt.received_data, pkt.received_data_length, name, 256) < 0) {
        xfer.refusal_message = "Name too long";
        return 0;
    }
    // An empty name becomes "NONAME", and a bare drive such as "C:" becomes "C:NONAME".
    if (name.empty()) name = "NONAME";
    if (name.size() == 2 && name[1] == ':') name += "NONAME";
    transaction_log(LOG_LABEL_TEXT, "Receiving", name.c_str(), 0);
    // The display and the log get the peer's own name, before any as-name replaces it.
    screen(SCR_FILE_NAME, 'F', 0, name.c_str());
    bool asname = false;
    if (!xfer.transfer_as_name.empty()) {
        name = xfer.transfer_as_name;
        xfer.transfer_as_name.clear();
        asname = true;
    }
    if (xfer.recv_strip_paths) {
        std::string s;
        strip_path(name, s);
        name = s.empty() ? "UNKNOWN" : s;
    }
    // A name the peer may not have is not stored, and nothing is created
    // for it: the header is answered, the file refused, the batch goes on.
    auto refuse_name = [&](const char* msg, const char* reason) {
        xfer.refusal_message = msg;
        xfer.refused_reason = reason;
        xfer.name_was_refused = 1;
        xfer.discard = 1;
        transaction_log(LOG_LABEL_TEXT, (std::string(" refused: ") + reason).c_str(), name.c_str(),
                        0);
        xfer.output_name.clear();
        result.clear();
        xfer.transfer_pattern.clear();
        enc.file_chars = 0;
        xfer.files_started++;
        return 1;
    };
    // Three cases: an as-name from the host is checked as if the peer had sent it; the peer's own
    // name is converted, checked and held to the served directory; only a user's as-name is kept,
    // shortened if invalid.
    if (asname && core.names_from_host) {
        // The name an APC asked to store under is the host's, not the user's.
        if (!peer_name_ok(name)) return refuse_name("Refused: unsafe name", "unsafe name");
        asname = false;
        xfer.peer_name = 1;
    } else if (!asname) {
        // Every conversion first, then the check of the final name; a
        // server that keeps its client in the served directory also
        // follows the name's links.
        std::string local;
        if (!peer_name_local(name, neg.convert_names, local))
            return refuse_name("Refused: unsafe name", "unsafe name");
        name = local;
        xfer.peer_name = 1;
        if (server_outside(name)) return refuse_name("Access denied", "authorization failure");
    } else if (!name_valid(name)) {
        make_short_name(name);
    }
    xfer.output_name = name;
    // Checked on the final name, after every conversion.
    if (xfer.output_name.size() >= PATH_MAX) {
        xfer.refusal_message = "Name too long";
        return 0;
    }
    // A peer's file is written through no link. A link as the last
    // component is moved aside (backup) or passed over (rename, discard)
    // like a file of that name; anywhere else, or with an action that
    // would write through it, it refuses the file.
    int link = xfer.peer_name ? link_in_path(xfer.output_name) : 0;
    int action = settings.collision_action;
    if (link == 2 || (link == 1 && action != COLLISION_BACKUP && action != COLLISION_RENAME &&
                      action != COLLISION_DISCARD))
        return refuse_name("Refused: link in the way", "link in the way");
    // Collision actions are for regular files only. A device or FIFO the
    // user named is written into as it is; the peer never gets one.
    int kind = link == 1 ? 1 : file_kind(xfer.output_name);
    if (kind == 3 && !asname)
        return refuse_name("Refused: not a regular file", "not a regular file");
    // A device the user named, or the names "con" and "nul", are written as they are: no collision
    // action runs and they are not marked as existing.
    bool special = asname && (kind == 3 || name == "con" || name == "nul");
    bool dirflag = kind == 2 && !special;
    xfer.output_exists = kind == 1 && !special;
    // Collision actions run only for an existing regular file not going to stdout, or for a
    // directory.
    if ((!core.receive_to_stdout && xfer.output_exists) || dirflag) {
        auto name_refused = [&](const char* msg) {
            xfer.refusal_message = msg;
            xfer.name_was_refused = 1;
            xfer.discard = 1;
        };
        switch (settings.collision_action) {
        case COLLISION_RENAME:
            // If no backup name can be made, new_name is emptied, and result then falls back to
            // output_name.
            if (backup_name(xfer.output_name, xfer.new_name) < 0) xfer.new_name.clear();
            break;
        case COLLISION_OVERWRITE:
            // Unlike backup and append, this branch does not return: with discard set it goes on
            // and still returns 1.
            if (dirflag) {
                name_refused("Can't overwrite existing directory");
                transaction_log(LOG_LABEL, " error - can't overwrite directory", "", 0);
            } else {
                transaction_log(LOG_LABEL_TEXT, "overwriting", xfer.output_name.c_str(), 0);
            }
            break;
        case COLLISION_BACKUP:
            if (dirflag) {
                name_refused("Can't rename existing directory");
                transaction_log(LOG_LABEL, " error - can't rename directory", "", 0);
                return 0;
            }
            // Only the backup name is chosen here; open_incoming renames the existing file just
            // before opening the new one.
            if (backup_name(xfer.output_name, xfer.new_name) < 0) xfer.new_name.clear();
            transaction_log(LOG_LABEL_TEXT, " backup:", xfer.new_name.c_str(), 0);
            break;
        case COLLISION_APPEND:
            if (dirflag) {
                name_refused("Can't append to a directory");
                transaction_log(LOG_LABEL, " error - can't append to directory", "", 0);
                return 0;
            }
            transaction_log(LOG_LABEL_TEXT, " appending to", xfer.output_name.c_str(), 0);
            break;
        case COLLISION_DISCARD:
            xfer.discard = 1;
            xfer.refused_reason = "name";
            transaction_log(LOG_LABEL, " refused: name", "", 0);
            break;
        case COLLISION_UPDATE:
            // Only a directory is handled here; an existing file passes through.
            if (dirflag) {
                name_refused("File has same name as existing directory");
                transaction_log(LOG_LABEL_TEXT,
                                " error - directory exists:", xfer.output_name.c_str(), 0);
            }
            break;
        default: break;
        }
    }
    // The rename action writes under the new name; every other action writes under output_name.
    result = settings.collision_action == COLLISION_RENAME && xfer.output_exists &&
                     !xfer.new_name.empty()
                 ? xfer.new_name
                 : xfer.output_name;
    // Parent directories are made only for a file actually written to disk under its full path.
    // Failure refuses the file and returns 0.
    if (!xfer.discard && !xfer.recv_strip_paths && !core.receive_to_stdout && !special &&
        make_directories(xfer.output_name) < 0) {
        transaction_log(LOG_LABEL_TEXT,
                        " error - directory creation failure:", xfer.output_name.c_str(), 0);
        xfer.refusal_message = "Directory creation failure.";
        xfer.discard = 1;
        return 0;
    }
    xfer.transfer_pattern = xfer.output_name;
    enc.file_chars = 0;
    xfer.files_started++;
    return 1;
}

// Returns 1 when the output is open or nothing needs opening. A cancelled or discarded file
// returns 1 without opening anything. Stdout is used unless a temporary print or mail file is
// being written.
int open_output(const std::string& name, Attr&, const OutputRequest& fcb) {
    xfer.output_removable = 0;
    if (core.receive_to_stdout && !xfer.temp_output)
        return file_open_output(SLOT_STDIO, "", &fcb) == 1 ? 1 : 0;
    if (xfer.file_cancelled || xfer.group_cancelled || xfer.discard) return 1;
    if (pkt.server && server_outside(name)) {
        transaction_log(LOG_LABEL_TEXT, name.c_str(), "authorization failure", 0);
        return 0;
    }
    if (file_open_output(SLOT_RECEIVE, name, &fcb) != 1) {
        transaction_log(LOG_LABEL_TEXT, "Failure to open", name.c_str(), 0);
        return 0;
    }
    xfer.opened_output = 1;
    // Only a regular file opened by name may be deleted or cut back when
    // the transfer is interrupted (never a device, nor the screen).
    struct stat st {};
    // fstat on the slot's descriptor proves a regular file; close_output deletes or truncates only
    // when this flag is set.
    xfer.output_removable = file_layer.receive_slot == SLOT_RECEIVE &&
                            ::fstat(file_layer.fp[SLOT_RECEIVE].fd, &st) == 0 &&
                            S_ISREG(st.st_mode);
    return 1;
}

// Builds the default request from the current mode and collision action. The peer flag stays at
// its default.
int open_output(const std::string& name, Attr& a) {
    OutputRequest fcb;
    fcb.type = settings.binary;
    fcb.file_charset = xfer.file_charset;
    fcb.disp = settings.collision_action == COLLISION_APPEND ? OUTPUT_APPEND : OUTPUT_NEW;
    return open_output(name, a, fcb);
}

// Opens the output for a header that was accepted. The disposition's first letter chooses the
// case: 'M' or 'P' write a new temporary file, 'R' writes under output_name, and otherwise the
// backup action first moves the existing file aside.
int open_incoming(const std::string& name0, Attr& a) {
    log_attributes(name0.c_str(), a);
    enc.file_chars = 0;
    enc.pending_cr = 0;
    euc_out_reset();
    std::string name = name0;
    OutputRequest fcb;
    fcb.type = settings.binary;
    fcb.file_charset = xfer.file_charset;
    fcb.disp = settings.collision_action == COLLISION_APPEND ? OUTPUT_APPEND : OUTPUT_NEW;
    fcb.peer = xfer.peer_name != 0;
    int disp = a.disposition.empty() ? 0 : a.disposition[0];
    xfer.temp_output = 0;
    xfer.append_base = -1;
    if (disp == 'M' || disp == 'P') {
        // A job to print or mail goes into a file of its own, whatever
        // the collision action; the local file of that name is not touched.
        const char* tmp = std::getenv("TMPDIR");
        // mkstemp creates the file and the descriptor is closed at once; open_output then reopens
        // it by name as a new file. The peer flag is cleared because this path was made locally.
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/lvjobXXXXXX";
        std::vector<char> b(templ.begin(), templ.end());
        b.push_back(0);
        int fd = mkstemp(b.data());
        if (fd < 0) {
            xfer.refusal_message = "Can't open output file";
            return 0;
        }
        close(fd);
        name = b.data();
        xfer.file_name = name;
        xfer.temp_output = 1;
        fcb.disp = OUTPUT_NEW;
        fcb.peer = false;
    } else if (disp == 'R') {
        name = xfer.output_name;
        xfer.file_name = name;
    } else if (settings.collision_action == COLLISION_BACKUP && xfer.output_exists &&
               !xfer.new_name.empty() && !core.receive_to_stdout && !xfer.discard) {
        if (file_rename(xfer.output_name, xfer.new_name) < 0) {
            xfer.refusal_message = "Can't create backup file";
            return 0;
        }
    }
    // append_base records the size before appending so an interrupted file can be cut back.
    // Example: a file of 500 bytes, interrupted at 800, is truncated to 500.
    if (fcb.disp == OUTPUT_APPEND && !core.receive_to_stdout && file_kind(name) == 1) {
        int64_t have = file_check_input(name);
        xfer.append_base = have < 0 ? 0 : have;
    }
    if (!open_output(name, a, fcb)) {
        show_error("Can't open output file");
        transaction_log(LOG_LABEL_TEXT, "Failure to open", name.c_str(), 0);
        // A failed open removes the temporary file it made.
        if (xfer.temp_output) file_remove(name);
        return 0;
    }
    transaction_log(LOG_LABEL_TEXT, " local name:", name.c_str(), 0);
    screen(SCR_AS_NAME, 0, 0, name.c_str());
    screen(SCR_FILE_SIZE, 0, xfer.current_file_size, "");
    log_mode(true);
    return 1;
}

// Screen output is always text. The binary setting is saved only when nothing is saved yet, so
// restore_modes returns the user's own value.
int open_screen_output(Attr&) {
    enc.file_chars = 0;
    enc.pending_cr = 0;
    euc_out_reset();
    utf8_out_reset();
    if (xfer.saved_binary < 0) xfer.saved_binary = settings.binary;
    settings.binary = 0;
    return file_open_output(SLOT_SCREEN, "", nullptr) == 1 ? 1 : 0;
}

// disp 1 means the file is incomplete. The decoder is flushed before the slot closes, so buffered
// output is written. Returns -1 when flushing, closing or truncating failed.
int close_output(int disp) {
    restore_modes();
    int r = 0;
    // Also taken when receiving is redirected to another slot (receive_slot differs from
    // SLOT_RECEIVE).
    if (file_is_open(SLOT_RECEIVE) == 1 || file_layer.receive_slot != SLOT_RECEIVE) {
        if (decode_flush() < 0) r = -1;
        int c = file_close(SLOT_RECEIVE);
        if (c < 0) r = -1;
    }
    if (r < 0) transaction_log(LOG_LABEL_TEXT, "Failure to close", xfer.file_name.c_str(), 0);
    // An incomplete temporary file is always removed. keep_incomplete keeps the file. Otherwise
    // only a removable regular file opened here, with a known name and pkt.activity 4, is removed
    // or truncated.
    if (disp == 1) {
        if (xfer.temp_output && xfer.opened_output) {
            file_remove(xfer.file_name);
        } else if (xfer.keep_incomplete) {
            if (!xfer.discard && xfer.opened_output)
                transaction_log(LOG_LABEL, " incomplete: kept", "", 0);
        } else if (xfer.opened_output && xfer.output_removable && !xfer.file_name.empty() &&
                   pkt.activity == 4) {
            if (xfer.append_base >= 0) {
                // An appended-to file goes back to what it was before.
                if (truncate(xfer.file_name.c_str(), off_t(xfer.append_base)) != 0) r = -1;
            } else {
                file_remove(xfer.file_name);
            }
            transaction_log(LOG_LABEL, " incomplete: discarded", "", 0);
        }
    }
    // Per-file flags are reset, whatever the outcome.
    xfer.opened_output = 0;
    xfer.output_removable = 0;
    xfer.file_cancelled = 0;
    return r;
}

// Handles a received end-of-file. It returns 0 when all went well or the file was skipped, -1 when
// closing, printing or mailing failed, and 3 when a finished print or mail job's file could not be
// removed.
int receive_eof(const std::string& name, Attr& a) {
    core.success = 1;
    enc.shifted = 0;
    if (xfer.discard) {
        // A refused file is skipped, not failed: the batch goes on, and its
        // cancel (the sender's discard request) ends with it.
        xfer.discard = 0;
        xfer.file_cancelled = 0;
        restore_modes();
        xfer.files_failed++;
        xfer.files_skipped++;
        xfer.file_name.clear();
        screen(SCR_FILE_END, ST_REFUSED, 0, xfer.refused_reason.c_str());
        return 0;
    }
    // "D" in the end-of-file data is the sender's discard request, treated as a cancel of this
    // file.
    if (!xfer.file_cancelled && pkt.received_data && pkt.received_data[0] == 'D')
        xfer.file_cancelled = 1;
    bool ok = !xfer.file_cancelled && !xfer.group_cancelled;
    if (!ok) xfer.files_failed++;
    // Read before close_output, which clears output_removable.
    bool regular = xfer.output_removable != 0;
    int r = close_output(ok ? 0 : 1);
    if (r >= 0 && ok) complete_size();
    if (r < 0) {
        screen(SCR_FILE_END, ST_ERROR, 0, "Failure to close");
        // An interrupted file was already counted as failed above; only a file that looked good is
        // counted here.
        if (ok) xfer.files_failed++;
        core.success = 0;
        core.exit_status |= EXIT_RECEIVE;
        if (xfer.temp_output) file_remove(name);
        xfer.temp_output = 0;
        xfer.file_name.clear();
        return r;
    }
    // The date is stamped only on a complete regular file when attributes were negotiated, the
    // peer sent a date and the date attribute is accepted.
    if (ok && regular && neg.attributes_on && !a.date.empty() && xfer.attributes_in[ATTR_DATE] &&
        !core.receive_to_stdout && !xfer.temp_output)
        file_stamp(name, a.date, 0);
    if (!ok) core.exit_status |= EXIT_RECEIVE;
    int result = 0;
    int disp = a.disposition.empty() ? 0 : a.disposition[0];
    // The job's file is printed or mailed only when complete; the rest of the disposition is the
    // address or the print options.
    if (ok && xfer.temp_output && (disp == 'M' || disp == 'P')) {
        std::string rest = a.disposition.substr(1), why;
        int x;
        if (disp == 'M') {
            x = mail_file(rest, name, &why);
        } else {
            // The peer chooses only harmless page-layout options; nothing
            // else it sends becomes an option or an operand.
            std::string dropped;
            rest = print_options_safe(rest, &dropped);
            if (!dropped.empty())
                transaction_log(LOG_LABEL_TEXT, " print options ignored:", dropped.c_str(), 0);
            x = print_file(rest, name, &why);
        }
        if (x < 0) {
            // The job stays where it is; the log says where, and the peer
            // is told that the file failed.
            xfer.refusal_message = (disp == 'M' ? "Mail failed: " : "Print failed: ") + why;
            transaction_log(LOG_LABEL_TEXT,
                            disp == 'M' ? " mail failed:" : " print failed:", why.c_str(), 0);
            transaction_log(LOG_LABEL_TEXT, " job kept in", name.c_str(), 0);
            screen(SCR_FILE_END, ST_ERROR, 0, xfer.refusal_message.c_str());
            xfer.files_failed++;
            core.exit_status |= EXIT_RECEIVE;
            core.success = 0;
            xfer.temp_output = 0;
            xfer.file_name.clear();
            return -1;
        }
        transaction_log(LOG_LABEL_TEXT, disp == 'M' ? "mailed" : "printed", name.c_str(), 0);
        transaction_log(LOG_LABEL_TEXT, disp == 'M' ? " to" : " with options", rest.c_str(), 0);
        // The job succeeded even if its temporary file could not be removed; result 3 reports that
        // alone.
        if (file_remove(name) < 0) result = 3;
    } else if (!ok && xfer.temp_output) {
        file_remove(name);
    }
    screen(SCR_FILE_END, ok ? ST_OK : ST_INTERRUPTED, 0, "");
    xfer.temp_output = 0;
    xfer.file_name.clear();
    core.success = ok;
    return result;
}

// core.quiet is forced on for both closes and put back afterwards, so messages gated on quiet stay
// off the console.
void close_transfer_files(bool interrupted) {
    int q = core.quiet;
    core.quiet = 1;
    close_input();
    close_output(interrupted ? 1 : 0);
    core.quiet = q;
}

} // namespace lv
