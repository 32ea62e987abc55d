// The protocol state machine: run_protocol runs one transaction (or a whole
// server session) on the line. Start events come only from the start state
// a command set; packet events are looked up in a table of actions indexed
// by state and packet type. Every way a transaction fails leaves success 0
// and the activity's bit in the exit status.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "comm/line.h"
#include "command/fields.h"
#include "core/log.h"
#include "core/platform/platform.h"
#include "core/program.h"
#include "core/settings.h"
#include "core/subsystems.h"
#include "files/files.h"
#include "protocol/encode.h"
#include "protocol/packet.h"
#include "protocol/server.h"
#include "protocol/xfer.h"
#include "protocol/xfer_display.h"

namespace lv {

XferState xfer;

namespace {

// Actions of the transition table.
enum Action : uint8_t {
    A_IGNORE,
    A_UNEXPECTED,
    A_ERROR,
    A_INIT_ACCEPTED,
    A_INIT_REFUSED,
    A_FILE_HEADER,
    A_TEXT_HEADER,
    A_BREAK,
    A_ATTRIBUTES,
    A_FIRST_DATA,
    A_EMPTY_FILE,
    A_DATA,
    A_EOF,
    A_SEND_INIT_ACK,
    A_REPEAT_SEND_INIT,
    A_HEADER_ACK,
    A_ATTRIBUTES_ACK,
    A_DATA_ACK,
    A_EOF_ACK,
    A_BREAK_ACK,
    A_GOT_SEND_INIT,
    A_GOT_INIT_INFO,
    A_SERVE_GET,
    A_SERVE_GENERIC,
    A_SERVE_HOST,
    A_SERVE_NAK,
    A_SERVE_UNKNOWN,
    A_REPEAT_GET,
    A_SHORT_REPLY
};

struct Entry {
    int state;
    char event;
    Action action;
};

constexpr Entry entries[] = {
    {S_IDLE, 'E', A_ERROR},
    {S_REQINIT, 'Y', A_INIT_ACCEPTED},
    {S_REQINIT, 'E', A_INIT_REFUSED},
    {S_RECVFILE, 'F', A_FILE_HEADER},
    {S_RECVFILE, 'X', A_TEXT_HEADER},
    {S_RECVFILE, 'B', A_BREAK},
    {S_RECVFILE, 'E', A_ERROR},
    {S_RECVATTR, 'A', A_ATTRIBUTES},
    {S_RECVATTR, 'D', A_FIRST_DATA},
    {S_RECVATTR, 'Z', A_EMPTY_FILE},
    {S_RECVATTR, 'E', A_ERROR},
    {S_RECVDATA, 'D', A_DATA},
    {S_RECVDATA, 'Z', A_EOF},
    {S_RECVDATA, 'E', A_ERROR},
    {S_SENDINIT, 'Y', A_SEND_INIT_ACK},
    {S_SENDINIT, 'R', A_REPEAT_SEND_INIT},
    {S_SENDINIT, 'G', A_REPEAT_SEND_INIT},
    {S_SENDINIT, 'C', A_REPEAT_SEND_INIT},
    {S_SENDINIT, 'E', A_ERROR},
    {S_SENDFILE, 'Y', A_HEADER_ACK},
    {S_SENDFILE, 'E', A_ERROR},
    {S_SENDATTR, 'Y', A_ATTRIBUTES_ACK},
    {S_SENDATTR, 'E', A_ERROR},
    {S_SENDDATA, 'Y', A_DATA_ACK},
    {S_SENDDATA, 'E', A_ERROR},
    {S_SENDEOF, 'Y', A_EOF_ACK},
    {S_SENDEOF, 'E', A_ERROR},
    {S_SENDEOT, 'Y', A_BREAK_ACK},
    {S_SENDEOT, 'E', A_ERROR},
    {S_SERVE, 'S', A_GOT_SEND_INIT},
    {S_SERVE, 'I', A_GOT_INIT_INFO},
    {S_SERVE, 'R', A_SERVE_GET},
    {S_SERVE, 'G', A_SERVE_GENERIC},
    {S_SERVE, 'C', A_SERVE_HOST},
    {S_SERVE, 'N', A_SERVE_NAK},
    {S_GETWAIT, 'S', A_GOT_SEND_INIT},
    {S_GETWAIT, 'I', A_GOT_INIT_INFO},
    {S_GETWAIT, 'Y', A_REPEAT_GET},
    {S_GETWAIT, 'E', A_ERROR},
    {S_REPLYWAIT, 'Y', A_SHORT_REPLY},
    {S_REPLYWAIT, 'S', A_GOT_SEND_INIT},
    {S_REPLYWAIT, 'F', A_FILE_HEADER},
    {S_REPLYWAIT, 'X', A_TEXT_HEADER},
    {S_REPLYWAIT, 'E', A_ERROR},
};

// One row per state, one column per event character 32..127. Column 0
// (the blank, and every event outside the range) is ignored; anything not
// listed is unexpected, or an unknown request for a server.
constexpr auto action_table = [] {
    std::array<std::array<uint8_t, 96>, S_NSTATES> t{};
    for (int s = 0; s < S_NSTATES; ++s) {
        for (int c = 1; c < 96; ++c)
            t[size_t(s)][size_t(c)] = s == S_SERVE ? A_SERVE_UNKNOWN : A_UNEXPECTED;
        t[size_t(s)][0] = A_IGNORE;
    }
    for (const auto& e : entries)
        t[size_t(e.state)][size_t(e.event - 32)] = e.action;
    return t;
}();

int activity_bit(int start_state) {
    switch (start_state) {
    case 's': return EXIT_SEND;
    case 'v':
    case 'r': return EXIT_RECEIVE;
    default: return EXIT_REMOTE;
    }
}

void show_error(const char* msg) {
    if (core.local && !core.quiet) console_message("?%s\n", msg);
}

// The data of the packet that gave the event: never null, and its length
// never negative.
const unsigned char* event_data() {
    static const unsigned char empty[1] = {0};
    return pkt.received_data ? pkt.received_data : empty;
}

int event_length() {
    return pkt.received_data_length < 0 ? 0 : pkt.received_data_length;
}

void set_block_check() {
    pkt.block_check_in_use = neg.block_check_agreed;
    pkt.block_check_length = neg.block_check_agreed == 4 ? 2 : neg.block_check_agreed;
}

// Keeps the shift state of the file data while a text beside it (a name in
// an acknowledgement, an error message) is encoded or decoded.
struct KeepShift {
    int shifted = enc.shifted, dle = enc.quote_next;
    ~KeepShift() {
        enc.shifted = shifted;
        enc.quote_next = dle;
    }
};

// Acknowledges with an encoded text (a name, a directory).
void ack_text(const std::string& s) {
    KeepShift keep;
    std::vector<unsigned char> b(size_t(neg.send_size) + MAX_GROUP_LENGTH + 8);
    if (encode_string_into(b.data(), s, neg.send_size) < 0) {
        ack();
        return;
    }
    ack_with_data(b.data());
}

// The end of a transaction: 1 stops the machine; a server gets ready for
// its next request.
int end_transaction() {
    if (xfer.xfer_started) {
        xfer.xfer_started = 0;
        transaction_stats();
    }
    screen(SCR_COMPLETE, 0, 0, "");
    if (!pkt.server) return 1;
    if (transaction_init() < 0) return 1;
    pkt.receiver_side = 1;
    pkt.activity = 0;
    xfer.transfer_as_name.clear();
    xfer.proto_state = S_SERVE;
    return 0;
}

int fail_end(const char* msg) {
    send_error(msg);
    return end_transaction();
}

// Sends the request after the 'I' exchange.
int send_request(bool acknowledged) {
    if (acknowledged) take_peer_init(event_data(), event_length());
    int r;
    pkt.window_low = 0;
    if (xfer.pending_request) {
        r = send_server_command(xfer.pending_request, xfer.transfer_arg);
        xfer.pending_request = 0;
    } else {
        r = send_get_request();
    }
    if (r < 0) {
        send_error("Command too long for server");
        error_message("Command too long for server");
        core.success = 0;
        return end_transaction();
    }
    if (!acknowledged) free_received_packet(pkt.window_low);
    if (acknowledged) timer_start();
    pkt.window_low = 0;
    pkt.receiver_side = 1;
    xfer.proto_state = xfer.after_init_state;
    return 0;
}

// The File header of the current file, or of the first one after it whose
// name fits a packet: 1 sent, 0 failed, -1 no file was left.
int announce() {
    for (;;) {
        int r = send_file_header(xfer.screen_transfer);
        if (r >= 0) return r;
        if (next_file() <= 0) return -1;
    }
}

// The group is over: the Break packet.
int end_group() {
    xfer.transaction_seconds = timer_seconds();
    send_break();
    xfer.proto_state = S_SENDEOT;
    return 0;
}

int start_data() {
    if (window(neg.window_slots_agreed) < 0) return fail_end("Can't open window");
    int r = send_data();
    if (r >= 0) {
        xfer.proto_state = S_SENDDATA;
        return 0;
    }
    close_input();
    window(1);
    send_eof("");
    xfer.proto_state = S_SENDEOF;
    return 0;
}

// Opens the output for the first data of a file; 0 failed.
int open_destination() {
    if (xfer.screen_transfer) return open_screen_output(xfer.in_attr);
    return open_incoming(xfer.file_name, xfer.in_attr);
}

int decode_data() {
    return decode_field(event_data(), event_length(), enc.capturing ? TO_SCREEN : TO_FILE, 1);
}

// What a server service answered, as the machine goes on.
int served(int r, const std::string& msg) {
    switch (r) {
    case SRV_REPLY: xfer.proto_state = S_SENDINIT; return 0;
    case SRV_REFUSE: return fail_end(msg.c_str());
    case SRV_FINISH: return 1;
    default: return end_transaction();
    }
}

// The generic commands a server carries out (server.cpp); the letter selects.
int serve_generic(const std::string& cmd) {
    std::string msg;
    return served(server_generic(cmd, msg), msg);
}

// The start events, which only a command's start state gives.
int start_event(int e) {
    if (e != 'a') core.success = 1;
    switch (e) {
    case 's':
        if (transaction_init() < 0) return 1;
        if (send_init()) {
            xfer.proto_state = S_SENDINIT;
            return 0;
        }
        // Nothing could be sent: the command failed.
        core.success = 0;
        core.exit_status |= EXIT_SEND;
        return end_transaction();
    case 'v':
        if (transaction_init() < 0) return 1;
        pkt.receiver_side = 1;
        xfer.proto_state = S_GETWAIT;
        return 0;
    case 'r':
    case 'c':
    case 'k':
    case 'g':
        if (transaction_init() < 0) return 1;
        xfer.after_init_state = e == 'r' ? S_GETWAIT : S_REPLYWAIT;
        xfer.pending_request = e == 'r' ? 0 : e == 'c' ? 'C' : e == 'k' ? 'K' : 'G';
        pkt.activity = e == 'r' ? 0 : 8;
        if (send_init_packet('I') < 0) {
            core.success = 0;
            core.exit_status |= activity_bit(e);
            return end_transaction();
        }
        xfer.proto_state = S_REQINIT;
        return 0;
    case 'x':
        if (transaction_init() < 0) return 1;
        pkt.receiver_side = 1;
        pkt.activity = 0;
        xfer.transfer_as_name.clear();
        xfer.proto_state = S_SERVE;
        return 0;
    case 'a': {
        if (!pkt.data && transaction_init() < 0) return 1;
        int bc = pkt.block_check_in_use, bl = pkt.block_check_length;
        bool one = xfer.error_packet_basic_check;
        if (one) pkt.block_check_in_use = pkt.block_check_length = 1;
        xfer.error_packet_basic_check = 0;
        send_error("User cancelled");
        if (one) {
            pkt.block_check_in_use = bc;
            pkt.block_check_length = bl;
        }
        show_error("User cancelled");
        core.success = 0;
        return 1;
    }
    default: return 1;
    }
}

} // namespace

int proto_action(int state, int e) {
    if (state < 0 || state >= S_NSTATES) return A_UNEXPECTED;
    int c = e - 32;
    if (c < 0 || c > 95) c = 0;
    // Only upper-case letters are packet types.
    if (c != 0 && !(e >= 'A' && e <= 'Z')) return state == S_SERVE ? A_SERVE_UNKNOWN : A_UNEXPECTED;
    return action_table[size_t(state)][size_t(c)];
}

namespace {

// ---- Actions of every state ----

// Not a packet type: dropped, and its slot with it.
int drop_non_packet() {
    if (pkt.received_seq >= 0) free_received_packet(pkt.received_seq);
    return 0;
}

int unexpected_packet() {
    send_error("Unexpected packet type");
    core.exit_status |= pkt.activity ? pkt.activity : xfer.cmd_bit;
    return end_transaction();
}

// The peer sent an Error packet (or the packet layer gave up with a text).
int peer_error() {
    std::string msg = pkt.error_text;
    if (msg.empty()) {
        KeepShift keep;
        decode_string(event_data(), event_length(), msg, 1024);
        if (msg.empty()) msg = "Unknown error";
        // The peer's text is shown and logged, never obeyed.
        msg = control_visible(msg);
    }
    error_message(msg.c_str());
    core.success = 0;
    int q = core.quiet;
    core.quiet = 1;
    close_input();
    close_output(1);
    core.quiet = q;
    xfer.transaction_seconds = timer_seconds();
    core.exit_status |= pkt.activity ? pkt.activity : xfer.cmd_bit;
    return end_transaction();
}

// ---- Starting a transaction ----

int repeat_get() {
    send_get_request();
    return 0;
}

int answer_init_info() {
    take_peer_init(event_data(), event_length());
    ack_with_data(build_init());
    reset_sequence();
    return 0;
}

int accept_send_init() {
    if (xfer.proto_state == S_SERVE && !settings.server_enabled[SERVE_SEND])
        return fail_end("SEND disabled");
    pkt.receiver_side = 1;
    receive_init(event_data(), event_length());
    set_block_check();
    pkt.activity = 4;
    reset_counts();
    timer_start();
    xfer.proto_state = S_RECVFILE;
    return 0;
}

// A short reply is a message: shown with its control characters made
// visible (a captured query answer keeps its bytes).
int show_short_reply() {
    std::string reply;
    {
        KeepShift keep;
        decode_string(event_data(), event_length(), reply, MAX_PACKET_LENGTH);
    }
    if (enc.capturing) enc.capture = reply.substr(0, 1024);
    if (!reply.empty()) std::fprintf(message_file(), "%s\n", control_visible(reply).c_str());
    return end_transaction();
}

// ---- Serving ----

int serve_get() {
    if (!settings.server_enabled[SERVE_GET]) return fail_end("GET disabled");
    if (neg.peer_modes & 32) {
        if (settings.binary != 3) settings.binary = (neg.peer_modes & 2) ? 1 : 0;
        xfer.saved_binary = -1;
        neg.convert_names = (neg.peer_modes & 4) ? 1 : 0;
    }
    std::string req;
    if (decode_string(event_data(), event_length(), req, 1024) < 0)
        return fail_end("Badly formed server command");
    xfer.transfer_as_name.clear();
    xfer.transfer_arg.clear();
    int n = parse_file_list(req);
    if (n == -2) return fail_end("Badly formed server command");
    if (n < 0) return fail_end("Too many files");
    // A client kept in the served directory learns nothing of what lies
    // outside: such a name is refused before anything is looked at.
    for (const auto& name : xfer.send_list)
        if (server_outside(name)) return fail_end("Access denied");
    xfer.send_file_count = n;
    pkt.receiver_side = 0;
    if (send_init()) {
        neg.read_timeout = fit_timeout(neg.send_timeout, neg.send_timeout_set);
        xfer.proto_state = S_SENDINIT;
        return 0;
    }
    return end_transaction();
}

int serve_generic_command() {
    std::string cmd;
    if (decode_string(event_data(), event_length(), cmd, MAX_PACKET_LENGTH) < 0 || cmd.empty())
        return fail_end("Badly formed server command");
    pkt.receiver_side = 0;
    pkt.activity = 8;
    if (neg.read_timeout < 1)
        neg.read_timeout = fit_timeout(neg.send_timeout, neg.send_timeout_set);
    return serve_generic(cmd);
}

int serve_host_command() {
    std::string cmd, msg;
    if (decode_string(event_data(), event_length(), cmd, MAX_PACKET_LENGTH) < 0)
        return fail_end("Badly formed server command");
    pkt.receiver_side = 0;
    int r = server_host(cmd, msg);
    if (r == SRV_REPLY) {
        pkt.activity = 8;
        if (neg.read_timeout < 1)
            neg.read_timeout = fit_timeout(neg.send_timeout, neg.send_timeout_set);
    }
    return served(r, msg);
}

int serve_nak() {
    return fail_end("Did you say RECEIVE instead of GET?");
}

int serve_unknown() {
    int t = pkt.last_event;
    if (t != 'E' && t != 'Y') send_error("Unimplemented server function");
    return end_transaction();
}

// ---- Receiving ----

int receive_file_header() {
    xfer.screen_transfer = 0;
    if (!accept_file_header(xfer.file_name)) {
        std::string m = xfer.refusal_message.empty() ? "Refused" : xfer.refusal_message;
        send_error(m.c_str());
        show_error(m.c_str());
        return end_transaction();
    }
    ack_text(xfer.file_name);
    clear_attributes(xfer.in_attr);
    if (window(neg.window_slots_agreed) < 0) return fail_end("Can't open window");
    xfer.proto_state = S_RECVATTR;
    return 0;
}

int receive_text_header() {
    xfer.screen_transfer = 1;
    ack();
    clear_attributes(xfer.in_attr);
    if (window(neg.window_slots_agreed) < 0) return fail_end("Can't open window");
    if (enc.capturing) enc.capture.clear();
    pkt.activity = 8;
    xfer.proto_state = S_RECVATTR;
    return 0;
}

int receive_attributes() {
    int r = take_attributes(event_data(), event_length(), xfer.in_attr);
    ack_with_data(reinterpret_cast<const unsigned char*>(xfer.in_attr.reply.c_str()));
    if (r < 0) debug(LOG_LABEL_TEXT, "gattr refused", xfer.in_attr.reply.c_str(), 0);
    return 0;
}

int receive_first_data() {
    if (xfer.discard) {
        ack_with_data(reinterpret_cast<const unsigned char*>("X"));
        xfer.proto_state = S_RECVDATA;
        return 0;
    }
    xfer.refusal_message.clear();
    if (!open_destination())
        return fail_end(xfer.refusal_message.empty() ? "Can't open file"
                                                     : xfer.refusal_message.c_str());
    if (decode_data() < 0) return fail_end("Error writing data");
    ack();
    xfer.proto_state = S_RECVDATA;
    return 0;
}

int receive_data() {
    if (xfer.file_cancelled || xfer.discard) {
        ack_with_data(reinterpret_cast<const unsigned char*>("X"));
    } else if (xfer.group_cancelled) {
        ack_with_data(reinterpret_cast<const unsigned char*>("Z"));
    } else {
        if (decode_data() < 0) {
            // send_error closes the output once, as interrupted.
            return fail_end("Error writing data");
        }
        ack();
    }
    return 0;
}

int receive_empty_file() {
    xfer.refusal_message.clear();
    // A file the sender cancelled before its first data is not created.
    if (event_data()[0] == 'D') xfer.file_cancelled = 1;
    bool opened = xfer.discard || xfer.file_cancelled || open_destination();
    if (opened && receive_eof(xfer.file_name, xfer.in_attr) >= 0) {
        ack();
        xfer.proto_state = S_RECVFILE;
        return 0;
    }
    return fail_end(xfer.refusal_message.empty() ? "Can't create file"
                                                 : xfer.refusal_message.c_str());
}

int receive_end_of_file() {
    int r = receive_eof(xfer.file_name, xfer.in_attr);
    if (r == 3) {
        // The file was received and printed: acknowledge it, but the
        // transaction did not leave things clean.
        show_error("Can't delete temp file");
        core.success = 0;
        core.exit_status |= EXIT_RECEIVE;
    } else if (r < 0) {
        std::string m = xfer.refusal_message.empty() ? "Can't close file" : xfer.refusal_message;
        show_error(m.c_str());
        return fail_end(m.c_str());
    }
    if (enc.capturing) std::fputc('\n', message_file());
    ack();
    xfer.proto_state = S_RECVFILE;
    return 0;
}

int receive_break() {
    ack();
    xfer.transaction_seconds = timer_seconds();
    clear_cancel();
    return end_transaction();
}

// ---- Sending ----

int send_init_acknowledged() {
    take_peer_init(event_data(), event_length());
    set_block_check();
    if (xfer.send_kind == 2 && !(neg.attributes_on && neg.resend_on)) {
        send_error("RESEND capabilities not negotiated");
        error_message("RESEND capabilities not negotiated");
        return end_transaction();
    }
    if (pkt.activity != 8) pkt.activity = 2;
    switch (announce()) {
    case 1:
        reset_counts();
        timer_start();
        xfer.proto_state = S_SENDFILE;
        return 0;
    case -1: return end_group();
    }
    if (!xfer.refusal_message.empty()) show_error(xfer.refusal_message.c_str());
    return fail_end(xfer.screen_transfer           ? "Can't execute command"
                    : xfer.refusal_message.empty() ? "Can't open file"
                                                   : xfer.refusal_message.c_str());
}

int repeat_send_init() {
    resend_init();
    return 0;
}

int header_acknowledged() {
    std::string remote;
    {
        KeepShift keep;
        decode_string(event_data(), event_length(), remote, 1024);
    }
    enc.file_chars = 0;
    if (!remote.empty()) transaction_log(LOG_LABEL_TEXT, " remote name:", remote.c_str(), 0);
    if (neg.attributes_on) {
        if (send_attributes(xfer.screen_transfer || xfer.send_source == 0) < 0)
            return fail_end("Can't send attributes");
        xfer.proto_state = S_SENDATTR;
        return 0;
    }
    return start_data();
}

int attributes_acknowledged() {
    enc.file_chars = 0;
    if (read_attributes_reply(event_data()) < 0) {
        // Refused: the file is skipped (the display says why), and the
        // group goes on with the next one.
        xfer.discard = 1;
        close_input();
        send_next_eof("D");
        xfer.proto_state = S_SENDEOF;
        return 0;
    }
    return start_data();
}

int data_acknowledged() {
    cancel_seen(event_data());
    int r = send_data();
    if (r >= 0) return 0;
    close_input();
    window(1);
    send_eof(xfer.file_cancelled || xfer.group_cancelled ? "D" : "");
    xfer.proto_state = S_SENDEOF;
    return 0;
}

int end_of_file_acknowledged() {
    bool failed = xfer.file_cancelled || xfer.group_cancelled;
    xfer.file_cancelled = 0;
    if (next_file() > 0) {
        int r = announce();
        if (r == 1) {
            xfer.proto_state = S_SENDFILE;
            return 0;
        }
        if (r == 0)
            return fail_end(xfer.refusal_message.empty() ? "Can't open file"
                                                         : xfer.refusal_message.c_str());
    }
    end_group();
    core.success = failed || files_failing() > 0 ? 0 : 1;
    return 0;
}

int break_acknowledged() {
    if (files_failing() > 0) {
        core.success = 0;
        core.exit_status |= pkt.activity == 8 ? EXIT_REMOTE : EXIT_SEND;
    } else {
        core.success = 1;
    }
    return end_transaction();
}

} // namespace

int proto_event(int e) {
    switch (proto_action(xfer.proto_state, e)) {
    case A_IGNORE: return drop_non_packet();
    case A_UNEXPECTED: return unexpected_packet();
    case A_ERROR: return peer_error();

    case A_INIT_ACCEPTED: return send_request(true);
    case A_INIT_REFUSED: return send_request(false);
    case A_REPEAT_GET: return repeat_get();
    case A_GOT_INIT_INFO: return answer_init_info();
    case A_GOT_SEND_INIT: return accept_send_init();
    case A_SHORT_REPLY: return show_short_reply();

    case A_SERVE_GET: return serve_get();
    case A_SERVE_GENERIC: return serve_generic_command();
    case A_SERVE_HOST: return serve_host_command();
    case A_SERVE_NAK: return serve_nak();
    case A_SERVE_UNKNOWN: return serve_unknown();

    case A_FILE_HEADER: return receive_file_header();
    case A_TEXT_HEADER: return receive_text_header();
    case A_ATTRIBUTES: return receive_attributes();
    case A_FIRST_DATA: return receive_first_data();
    case A_DATA: return receive_data();
    case A_EMPTY_FILE: return receive_empty_file();
    case A_EOF: return receive_end_of_file();
    case A_BREAK: return receive_break();

    case A_SEND_INIT_ACK: return send_init_acknowledged();
    case A_REPEAT_SEND_INIT: return repeat_send_init();
    case A_HEADER_ACK: return header_acknowledged();
    case A_ATTRIBUTES_ACK: return attributes_acknowledged();
    case A_DATA_ACK: return data_acknowledged();
    case A_EOF_ACK: return end_of_file_acknowledged();
    case A_BREAK_ACK: return break_acknowledged();
    }
    return 0;
}

int send_server_command(int type, const std::string& text) {
    if (encode_string(text) < 0) return -1;
    send_packet(type, pkt.packet_number, enc.size, pkt.data);
    return 0;
}

int send_get_request() {
    return send_server_command('R', xfer.transfer_arg);
}

int parse_file_list(const std::string& text) {
    constexpr size_t MAXNAMES = 1000;
    xfer.transfer_pattern = text.substr(0, 300);
    if (text.find('\0') != std::string::npos) return -2;
    size_t b = text.find_first_not_of(" \t");
    std::string t = b == std::string::npos ? "" : text.substr(b);
    while (t.size() > 1 && (t.back() == ' ' || t.back() == '\t'))
        t.pop_back();
    std::vector<std::string> list;
    std::string w;
    for (size_t i = 0; i < t.size(); ++i) {
        char c = t[i];
        if (c == ' ') {
            list.push_back(w);
            w.clear();
            while (i + 1 < t.size() && t[i + 1] == ' ')
                ++i;
        } else if (c == '\\' && i + 1 < t.size()) {
            // A numeric backslash code gives its byte; any other backslash
            // makes the next character literal (so a blank can be in a name).
            const char* p = t.c_str() + i;
            const char* q = p;
            int b = read_numeric_escape(q);
            if (b >= 0 && q > p) {
                if (b == 0) return -2; // a NUL would cut the name the system sees
                w += char(b);
                i += size_t(q - p) - 1;
            } else {
                w += t[++i];
            }
        } else {
            w += c;
        }
        // The list has a fixed capacity; a longer request is refused whole.
        if (list.size() > MAXNAMES) return -1;
    }
    list.push_back(w);
    if (list.size() > MAXNAMES) return -1;
    xfer.send_list = list;
    xfer.file_next = 0;
    return int(list.size());
}

void close_on_error() {
    int q = core.quiet;
    core.quiet = 1;
    close_input();
    close_output(1);
    core.quiet = q;
}

namespace {

// Remote mode: how the user at this terminal gets out (line_read_packet watches).
constexpr const char* cancel_hint = "To cancel, type Ctrl-C three times.";

// The command fails before anything was sent.
void fail_before_start(int what, const char* msg) {
    show_error(msg);
    core.success = 0;
    core.exit_status |= activity_bit(what);
    core.start_state = 0;
}

// Opens and conditions the line for packets; false (the command failed,
// the user told) when it cannot be had.
bool open_transfer_line(int what) {
    if (core.local && core.speed < 0 && !settings.network) {
        long sp = line_get_speed();
        if (sp < 0) {
            fail_before_start(what, "Sorry, you must 'set speed' first");
            return false;
        }
        core.speed = sp;
    }
    int local_line = -1;
    if (line.device_name.empty()) line.device_name = default_line_name;
    if (line_open(line.device_name.c_str(), &local_line, settings.modem_type, 0) < 0) {
        fail_before_start(what, "Can't open line");
        return false;
    }
    if (local_line >= 0) core.local = local_line;
    if (settings.network) {
        enc.control_prefixed[13] = enc.control_prefixed[255] = 1;
        if (settings.parity == PAR_EVEN || settings.parity == PAR_MARK)
            enc.control_prefixed[127] = 1;
    }
    if (line_packet_mode(core.local && !settings.network ? core.speed : -1, settings.flow,
                         settings.parity) < 0) {
        fail_before_start(what, "Can't condition line");
        return false;
    }
    return true;
}

// What the command asked for, taken over for this run.
void take_transfer_request(int what) {
    xfer.send_list = core.send_list;
    xfer.send_file_count = core.send_from_stdin ? 0 : core.send_file_count;
    xfer.transfer_arg = core.transfer_arg;
    if (what == 's' && xfer.send_file_count == -1) {
        // A file pattern not yet expanded: a list of one.
        xfer.send_list = {core.transfer_arg};
        xfer.send_file_count = 1;
    }
    // An as-name names one file once: from a command or the command line.
    xfer.transfer_as_name =
        !core.transfer_as_name.empty() ? core.transfer_as_name : core.alternate_name;
    core.transfer_as_name.clear();
    core.alternate_name.clear();
    if (what == 's') {
        xfer.send_kind = core.send_mode;
        xfer.send_disposition = core.mail_disposition ? 'M' : 0;
        xfer.mail_address = core.mail_options;
        core.mail_disposition = false;
    }
    xfer.error_packet_basic_check = core.send_error_packet;
    core.send_error_packet = false;
    xfer.file_next = 0;
    xfer.cmd_bit = activity_bit(what);
    // REMOTE PRINT asks for this one send to be printed.
    if (what == 's' && core.print_disposition) {
        xfer.send_disposition = 'P';
        xfer.print_options = core.print_options;
        core.print_disposition = false;
    }
}

// What the user is told before the first packet: the server banner, and
// in remote mode what to do at the other end.
void greet_user(int what) {
    if (pkt.server && !core.quiet) {
        if (!core.local) {
            console_put_line(
                "\r\nEntering server mode.  If your local Lorvet software is menu driven, use\r\n"
                "the menus to send commands to the server.  Otherwise, enter the escape\r\n"
                "sequence to return to your local Lorvet prompt and issue commands from\r\n"
                "there.  Use SEND and GET for file transfer.  Use REMOTE HELP for a list of\r\n"
                "other available services.  Use BYE or FINISH to end server mode.\r\n");
            console_put_line(cancel_hint);
            console_put_line("LORVET READY TO SERVE...");
        } else {
            console_put_string("Entering server mode on ");
            console_put_line(line.device_name.c_str());
            console_put_line("Type Ctrl-C to quit.");
        }
    }
    if (!core.local && !core.quiet) {
        switch (what) {
        case 'v':
            console_put_line("Return to your local Lorvet and give a SEND command.");
            console_put_line(cancel_hint);
            console_put_line("");
            console_put_line("LORVET READY TO RECEIVE...");
            break;
        case 's':
            console_put_line("Return to your local Lorvet and give a RECEIVE command.");
            console_put_line(cancel_hint);
            console_put_line("");
            console_put_line("LORVET READY TO SEND...");
            break;
        case 'g':
        case 'r':
        case 'c':
            console_put_line("Return to your local Lorvet and give a SERVER command.");
            console_put_line(cancel_hint);
            console_put_line("");
            console_put_line(what == 'r' ? "LORVET READY TO GET..."
                                         : "LORVET READY TO SEND SERVER COMMAND...");
            break;
        default: break;
        }
    }
}

// Puts back what a run changed, however it ended.
struct LineRestore {
    InterruptMode m;
    bool confine;
    ~LineRestore() {
        pkt.server = 0;
        file_layer.confine = confine;
        line_restore_console();
        plat_set_interrupt_mode(m);
        // This terminal as the line (remote mode) gets its own settings
        // back, however the transfer ended.
        if (line.ops && !std::strcmp(line.ops->kind, "con")) line_close();
        line.ctrl_c_run = 0;
    }
};

// Feeds the machine its events until it stops.
void run_transfer_loop() {
    try {
        for (;;) {
            bool start = core.start_state != 0;
            // A server waiting for its next command waits out a line that
            // hung up as a quiet one; a transfer on it still fails at once.
            line.hangup_waits = xfer.proto_state == S_SERVE;
            int e = input();
            line.hangup_waits = false;
            int stop = start ? start_event(e) : proto_event(e);
            if (stop) break;
        }
    } catch (const Interrupted&) {
        // Ctrl-C: the peer is told at once, instead of retrying until its
        // time-outs run out. The trap closes the files.
        if (xfer.proto_state != S_SERVE && xfer.proto_state != S_IDLE) {
            try {
                send_error_packet("User cancelled");
            } catch (...) {
            }
        }
        throw;
    }
}

} // namespace

void run_protocol() {
    int what = core.start_state;
    if (!open_transfer_line(what)) return;
    InterruptMode saved_mode = plat_signals.mode;
    if (!core.local) plat_set_interrupt_mode(InterruptMode::absorb);
    take_transfer_request(what);
    pkt.server = what == 'x';
    greet_user(what);
    timer_start();
    reset_counts();
    install_display();
    LineRestore restore{saved_mode, file_layer.confine};
    // A server with CD disabled keeps its client in the served directory,
    // whatever links lie there.
    file_layer.confine = pkt.server && !settings.server_enabled[SERVE_CD];
    run_transfer_loop();
    if (pkt.server && !core.quiet) {
        console_put_line("");
        console_put_line("Lorvet server done");
    }
    line_is_open();
    pkt.server = 0;
}

} // namespace lv
