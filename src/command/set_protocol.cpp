// SET for the packet protocol and the transfer: block check, control
// prefixing, repeat counts, retries, window, buffers, the server's
// options, the transfer character set and locking shifts, SEND and
// RECEIVE packet parameters, and the attributes. The values go to the
// packet layer's NegState and the transfer's XferState; with the remote
// flag the ones a server takes become a REMOTE SET request instead.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>

#include "charsets/charsets.h"
#include "command/fields.h"
#include "command/set_internal.h"
#include "core/settings.h"
#include "protocol/encode.h"
#include "protocol/packet.h"
#include "protocol/xfer.h"

namespace lv {

using namespace set_command;

namespace {

// All tables sorted by byte value.
constexpr KeywordEntry block_check_keys[] = {
    {"1", 1, 0}, {"2", 2, 0}, {"3", 3, 0}, {"blank-free-2", 4, 0}};
// A value of 1 means prefixed and 0 unprefixed. set_ctlprefix stores that value directly into each
// chosen code's entry of the control-prefix table.
constexpr KeywordEntry prefixing_keys[] = {{"prefixed", 1, 0}, {"unprefixed", 0, 0}};
// "counts" (0) goes on to an on/off choice for repeat compression. "prefix" (2) goes on to read
// the prefix character's ASCII value.
constexpr KeywordEntry repeat_keys[] = {{"counts", 0, 0}, {"prefix", 2, 0}};
// "display" (1) is an on/off choice. "timeout" (0) reads the server's NAK interval. set_server
// tests only for 1, so any other value is handled as the timeout.
constexpr KeywordEntry server_keys[] = {{"display", 1, 0}, {"timeout", 0, 0}};
// set_transfer tests only for 1 (character-set). Every other value, here only 2, is handled as
// locking-shift.
constexpr KeywordEntry transfer_keys[] = {{"character-set", 1, 0}, {"locking-shift", 2, 0}};
// Each value indexes transfer_sets, whose designator is sent on a remote request. The invisible
// abbreviations "l" through "latin" all give 2, the same as latin1-iso.
constexpr KeywordEntry transfer_charset_keys[] = {
    {"ascii", 1, 0},   {"cyrillic-iso", 4, 0}, {"hebrew-iso", 6, 0}, {"japanese-euc", 5, 0},
    {"l", 2, ABR},     {"la", 2, ABR},         {"lat", 2, ABR},      {"lati", 2, ABR},
    {"latin", 2, ABR}, {"latin1-iso", 2, 0},   {"latin2-iso", 3, 0}, {"transparent", 0, 0},
};
// set_transfer turns these three values into two flags: on sets only locking_shifts_wanted, forced
// sets only locking_shifts_forced (to 2), and off clears both.
constexpr KeywordEntry locking_shift_keys[] = {{"forced", 2, 0}, {"off", 0, 0}, {"on", 1, 0}};

// SET SEND and SET RECEIVE.
enum { XYPATH = 71, XYPAUS = 21 };
// "quote" is an invisible alias for control-prefix. XYPATH and XYPAUS are defined just above.
// set_send_receive handles pathnames before its range switch, because it is an on/off choice
// rather than a number.
constexpr KeywordEntry send_receive_keys[] = {
    {"control-prefix", XYQCTL, 0}, {"end-of-packet", XYEOL, 0}, {"packet-length", XYLEN, 0},
    {"pad-character", XYPADC, 0},  {"padding", XYNPAD, 0},      {"pathnames", XYPATH, 0},
    {"pause", XYPAUS, 0},          {"quote", XYQCTL, INV},      {"start-of-packet", XYMARK, 0},
    {"timeout", XYTIMO, 0},
};
// A remote SET SEND/RECEIVE offers only these two keys. set_send_receive sends packet-length as
// request "401" and timeout as "402".
constexpr KeywordEntry remote_receive_keys[] = {{"packet-length", XYLEN, 0},
                                                {"timeout", XYTIMO, 0}};

// SET ATTRIBUTES.
constexpr KeywordEntry attribute_keys[] = {
    {"all", ATTR_ALL, 0},
    {"character-set", ATTR_ENCODING, 0},
    {"date", ATTR_DATE, 0},
    {"disposition", ATTR_DISPOSITION, 0},
    {"encoding", ATTR_ENCODING, INV},
    {"length", ATTR_LENGTH, 0},
    {"off", ATTR_ALL_OFF, 0},
    {"on", ATTR_ALL_ON, 0},
    {"system-id", ATTR_SYSTEM_ID, 0},
    {"type", ATTR_TYPE, 0},
};

// Accepts lo..31, 127..159 and 255. For example, with lo = 1 the code 0 is refused, and 160 is
// always refused.
bool prefix_allowed(int n, int lo) {
    return (n >= lo && n <= 31) || (n >= 127 && n <= 159) || n == 255;
}

// A buffer size: missing, negative and overflowing values reported.
int buffer_size(const char* help, const char* dflt, int& n) {
    // The parse range is the full 32-bit signed range, so negatives get through the parse and are
    // rejected below. A result of -3 means nothing was typed, and -2 means the atom was not an
    // acceptable number.
    int y = field_number(help, dflt, 10, n, expand_command_text, -2147483647LL, 2147483647LL);
    if (y == -3) {
        parser_printf("?Buffer size required\n");
        return -9;
    }
    // A rejected atom is sorted by its characters. "abc" is not a number. "-99999999999", made
    // only of digits and minus signs and starting with '-', is negative. Any other all-digit atom,
    // such as "99999999999", is reported as overflow.
    if (y == -2) {
        const std::string& a = parser_state.atom_text;
        bool digits = !a.empty() && a.find_first_not_of("-0123456789") == std::string::npos;
        if (!digits) {
            // The leading newline is left out only when field_status is 1.
            parser_printf("%s?Not a number: %s\n", parser_state.field_status == 1 ? "" : "\n",
                          a.c_str());
        } else if (a[0] == '-') {
            parser_printf("?Negative numbers can't be used here\n");
        } else {
            parser_printf("?Integer overflow, use a smaller number please\n");
        }
        return -9;
    }
    // Any other failure code is passed up unchanged, so the caller can tell it apart from the -9
    // used for reported errors.
    if (y < 0) return y;
    if (n < 0) {
        parser_printf("?Negative numbers can't be used here\n");
        return -9;
    }
    // The smallest size accepted is 80. Values 0 through 79 are reported as too small.
    if (n <= 79) {
        parser_printf("?Too small\n");
        return -9;
    }
    return 1;
}

} // namespace

namespace set_command {

// The keyword value is stored locally even when the setting is also sent to a server. The remote
// value is the digit for types 1 to 3 (3 becomes "3") and "B" for blank-free-2.
int set_blockcheck(int remote) {
    int x = keyword_confirmed(block_check_keys, "", "1");
    if (x < 0) return x;
    neg.block_check_asked = x;
    if (remote) return remote_request("400", x == 4 ? "B" : std::string(1, char('0' + x)));
    return 1;
}

// Unlike block check, a remote request here leaves the local keep_incomplete untouched. The local
// and remote branches are exclusive.
int set_incomplete(int remote) {
    int x = keyword_confirmed(keep_discard_keys, "", "discard");
    if (x < 0) return x;
    if (remote) return remote_request("310", x ? "1" : "0");
    xfer.keep_incomplete = x;
    return 1;
}

// Reads prefixed or unprefixed, then a list of codes ended by an empty field or by ALL. The edits
// are made to a copy, and enc.control_prefixed is replaced only at the end. Any error return
// therefore discards the whole list, including codes entered before the error.
int set_ctlprefix() {
    int z = field_keyword(prefixing_keys, "control-character prefixing option", "",
                          expand_command_text);
    if (z < 0) return z;
    const char* help = z ? "\n Numeric ASCII value of control character that MUST BE prefixed,\n"
                           " or the word \"all\", or carriage return to complete the list"
                         : "\n Numeric ASCII value of control character that needs NO prefix,\n"
                           " or the word \"all\", or carriage return to complete the list";
    // When marking codes unprefixed, 0 is outside the allowed range, so NUL can never be made
    // unprefixed.
    int lo = z ? 0 : 1;
    std::array<unsigned char, 256> work = enc.control_prefixed;
    for (;;) {
        int n = 0;
        int y = field_number(help, "", 10, n, expand_command_text);
        // An empty field ends the list normally and commits the codes gathered so far.
        if (y == -3) break;
        if (y == -2) {
            std::string w = parser_state.atom_text;
            for (char& c : w)
                c = char(std::tolower((unsigned char)c));
            // Any 1- to 3-letter start of "all", in either case, is taken: "A", "al" and "ALL" all
            // pass, while "alll" and "b" do not.
            if (w.empty() || w.size() > 3 || std::string("all").compare(0, w.size(), w) != 0) {
                parser_printf("?Please specify a number or the word ALL\n");
                return -9;
            }
            if ((y = field_confirm()) < 0) return y;
            // Starts at 1, so ALL never changes code 0. It covers every other code prefix_allowed
            // accepts.
            for (int i = 1; i < 256; ++i)
                if (prefix_allowed(i, 1)) work[size_t(i)] = (unsigned char)z;
            // With XON/XOFF flow, unprefixing everything still keeps both 7-bit and 8-bit XON/XOFF
            // codes prefixed.
            if (!z && settings.flow == FLOW_XON_XOFF) {
                for (int c : {17, 19, 145, 147})
                    work[size_t(c)] = 1;
                if (interactive()) {
                    parser_printf(" XON/XOFF characters 17, 19, 145, 147 not affected.\n");
                    parser_printf(
                        " SET FLOW NONE or RTS/CTS to transmit these characters unprefixed.\n");
                }
            }
            // On a network connection of type 1, 255 and CR stay prefixed. DEL also stays prefixed
            // under even or mark parity.
            if (!z && settings.network && settings.net_type == 1) {
                work[255] = work[13] = 1;
                if (settings.parity == PAR_EVEN || settings.parity == PAR_MARK) work[127] = 1;
                parser_printf(" TELNET IAC = 255, CR = 13, not affected.\n");
            }
            // ALL finishes the list; no further numbers are read after it.
            break;
        }
        if (y < 0) return y;
        // An out-of-range code is reported, and the loop asks again instead of failing the
        // command.
        if (!prefix_allowed(n, lo)) {
            parser_printf("?Values allowed are: %d-31, 127-159, 255\n", lo);
            continue;
        }
        // Masking to 7 bits makes 145 and 147 refused along with 17 and 19. The return of 0 drops
        // the whole list.
        if (!z && settings.flow == FLOW_XON_XOFF && ((n & 0x7F) == 17 || (n & 0x7F) == 19)) {
            if (interactive()) parser_printf("Sorry, not while Xon/Xoff is in effect.\n");
            return 0;
        }
        work[size_t(n)] = (unsigned char)z;
    }
    enc.control_prefixed = work;
    return 1;
}

// Only "prefix" reads a number. It must be confirmed before the range is checked, so a bad value
// is reported only after the whole command is complete.
int set_repeat() {
    int x =
        field_keyword(repeat_keys, "repeat-count compression parameter", "", expand_command_text);
    if (x < 0) return x;
    if (x == 0) return set_on_off(neg.rpt_enabled);
    int n = 0;
    int y = field_number("ASCII value", "", 10, n, expand_command_text);
    if (y < 0) return y;
    if ((y = field_confirm()) < 0) return y;
    // Allowed prefixes are 33-62 and 96-126. For example, 63 and 95 are refused, and 126 is
    // accepted.
    if (!((n >= 33 && n <= 62) || (n >= 96 && n <= 126))) {
        parser_printf("?Illegal value for prefix character\n");
        return -9;
    }
    neg.my_repeat_prefix = n;
    return 1;
}

// The default is 10 and the cap passed to set_number is 999. set_number works on a copy, tmp, so
// the stored limit changes only after every check passes.
int set_retry(int remote) {
    int x = 0;
    int y = field_number("Maximum retries per packet", "10", 10, x, expand_command_text);
    int tmp = neg.retry_set;
    int r = set_number(tmp, x, y, 999);
    if (r < 0) return r;
    if (tmp < 0) {
        parser_printf("?A positive number, please\n");
        return -9;
    }
    // A refused limit leaves the old one (and sends nothing).
    if (neg.window_slots_asked >= tmp) {
        parser_printf("?Retry limit must be greater than window size\n");
        return 0;
    }
    neg.retry_set = tmp;
    if (remote) return remote_request("403", std::to_string(tmp));
    return 1;
}

// A remote SET SERVER DISPLAY is not supported. A remote timeout is sent to the server without
// changing the local value.
int set_server(int remote) {
    int x = field_keyword(server_keys, "", "", expand_command_text);
    if (x < 0) return x;
    if (x == 1) {
        if (remote) return not_working_yet();
        return set_on_off(xfer.server_display);
    }
    int n = 0;
    // The default 0 means no server NAKs. Only negative numbers are rejected.
    int y = field_number("interval for server NAKs, 0 = none", "0", 10, n, expand_command_text);
    if (y == -2) {
        parser_printf("%s?Not a number: %s\n", parser_state.field_status == 1 ? "" : "\n",
                      parser_state.atom_text.c_str());
        return -9;
    }
    if (y < 0) return y;
    if (n < 0) {
        parser_printf("\n?Specify a positive number, or 0 for no server NAKs\n");
        return -9;
    }
    if ((y = field_confirm()) < 0) return y;
    if (remote) return remote_request("404", std::to_string(n));
    xfer.server_timeout = n;
    return 1;
}

// The cap is 32, and a result below 1, such as 0, is raised to 1. windows_wanted is 1 only for
// more than one slot.
int set_window_slots(int remote) {
    int x = 0;
    int y = field_number("Number of sliding-window slots, 1 to 32", "", 10, x, expand_command_text);
    int tmp = neg.window_slots_asked;
    int r = set_number(tmp, x, y, 32);
    if (r < 0) return r;
    if (tmp < 1) tmp = 1;
    // Buffers chosen by SET BUFFERS must hold a window of the shortest
    // packets; otherwise they follow the window.
    if (pkt.buffers_set && receive_capacity(tmp) < 10) {
        parser_printf("?Buffers too small for %d window slots\n", tmp);
        return -9;
    }
    neg.window_slots_asked = tmp;
    neg.windows_wanted = tmp > 1 ? 1 : 0;
    // A remote request returns before the local buffers and receive size are refitted.
    if (remote) return remote_request("406", std::to_string(tmp));
    // The old receive size is kept so that only a real change is reported. The buffers are fitted
    // before the receive size.
    int old = neg.receive_size_asked;
    fit_buffers();
    int now = fit_receive_size();
    if (now != old && interactive())
        parser_printf(" Adjusting receive packet-length to %d for %d window slots\n", now, tmp);
    return 1;
}

// The chosen index selects the designator sent to a server. Locking shifts cannot be set remotely.
int set_transfer(int remote) {
    int x = field_keyword(transfer_keys, "", "", expand_command_text);
    if (x < 0) return x;
    if (x == 1) {
        int cs = keyword_confirmed(transfer_charset_keys, "", "transparent");
        if (cs < 0) return cs;
        if (remote) return remote_request("405", transfer_sets[size_t(cs)].designator);
        xfer.transfer_charset = cs;
        return 1;
    }
    if (remote) return not_working_yet();
    int ls = keyword_confirmed(locking_shift_keys, "", "on");
    if (ls < 0) return ls;
    neg.locking_shifts_wanted = ls == 1 ? 1 : 0;
    neg.locking_shifts_forced = ls == 2 ? 2 : 0;
    return 1;
}

// The receive size defaults to the send size just typed, so "SET BUFFERS 4000" sets both
// directions to 4000.
int set_buffers() {
    int s = 0, r = 0;
    int y = buffer_size("Send buffer size", "", s);
    if (y < 0) return y;
    std::string sd = std::to_string(s);
    if ((y = buffer_size("Receive buffer size", sd.c_str(), r)) < 0) return y;
    if ((y = field_confirm()) < 0) return y;
    // Each direction must hold a window of the smallest packets.
    int64_t need = int64_t(std::max(1, neg.window_slots_asked)) * slot_room(10) + 5;
    if (int64_t(s) < need || int64_t(r) < need) {
        parser_printf("?Too small for %d window slots\n", neg.window_slots_asked);
        return -9;
    }
    if (s > max_buffer_size() || r > max_buffer_size()) {
        parser_printf("?Sorry, %d is the maximum\n", max_buffer_size());
        return -9;
    }
    if (init_buffers(s, r) < 0) {
        parser_printf("?Can't allocate buffers of that size\n");
        return -9;
    }
    // This flag makes later SET WINDOW changes check the receive buffer instead of resizing it.
    pkt.buffers_set = 1;
    fit_receive_size();
    // After new buffers, the send packet length is refitted. If it changes, the length, send size
    // and size limit are all set to the new value together.
    int n = fit_packet_length(neg.send_packet_length, neg.window_slots_asked, pkt.send_buffer_size);
    if (n != neg.send_packet_length)
        neg.send_packet_length = neg.send_size = neg.send_size_limit = n;
    return 1;
}

// Checks one SET SEND / SET RECEIVE number; the packet layer has the ranges.
int set_send_receive(int which_side, int remote) {
    // which_side picks the SEND fields when it equals XYSEND and the RECEIVE fields otherwise.
    int x = field_keyword(remote ? KeyTable(remote_receive_keys) : KeyTable(send_receive_keys),
                          "Parameter", "", expand_command_text);
    if (x < 0) return x;
    // PATHNAMES ON stores 0 in the strip flag, and OFF stores 1.
    if (x == XYPATH) {
        int v = keyword_confirmed(on_off_keys, "", "on");
        if (v < 0) return v;
        (which_side == XYSEND ? xfer.send_strip_paths : xfer.recv_strip_paths) = v ? 0 : 1;
        return 1;
    }
    // Each numeric parameter's packet-layer code, its inclusive range and its help text.
    struct Range {
        int param;
        int lo, hi;
        const char* help;
    };
    Range rg{};
    switch (x) {
    case XYQCTL: rg = {PP_CONTROL_PREFIX, 33, 126, "ASCII value of control prefix"}; break;
    case XYEOL: rg = {PP_END_OF_PACKET, 0, 31, "Decimal ASCII code for packet terminator"}; break;
    case XYLEN:
        rg = {PP_PACKET_LENGTH, 10, MAX_PACKET_LENGTH, "Maximum number of characters in a packet"};
        break;
    case XYPADC:
        rg = {PP_PAD_CHARACTER, 0, 127, "Decimal ASCII code for packet padding character"};
        break;
    case XYNPAD: rg = {PP_PADDING, 0, 94, "How many padding characters for inbound packets"}; break;
    case XYPAUS: rg = {PP_PAUSE, 0, 15000, "Milliseconds to pause between packets"}; break;
    case XYMARK: rg = {PP_START_OF_PACKET, 0, 31, "Code for packet-start character"}; break;
    case XYTIMO: rg = {PP_TIMEOUT, 0, 94, "Packet timeout interval"}; break;
    // A key with no range here returns -2.
    default: return -2;
    }
    int n = 0;
    int y = field_number(rg.help, "", 10, n, expand_command_text);
    int tmp = 0;
    // set_number applies the upper bound. The lower bound is checked separately just below, so for
    // example a packet length of 9 is refused with "10 is the minimum".
    int r = set_number(tmp, n, y, rg.hi);
    if (r < 0) return r;
    if (tmp < rg.lo) {
        parser_printf("?Sorry, %d is the minimum\n", rg.lo);
        return -9;
    }
    // The only keys reachable remotely are packet-length and timeout, so anything other than XYLEN
    // is the timeout.
    if (remote) return remote_request(x == XYLEN ? "401" : "402", std::to_string(tmp));
    // The packet layer can still refuse a value in range. The message is chosen by parameter. For
    // end-of-packet and start-of-packet, it says the two must differ.
    if ((which_side == XYSEND ? set_send_param(rg.param, tmp) : set_receive_param(rg.param, tmp)) <
        0) {
        switch (x) {
        case XYQCTL: parser_printf("?Illegal value for prefix character\n"); break;
        case XYPADC: parser_printf("\n?Not in ASCII control range - %d\n", tmp); break;
        case XYEOL:
        case XYMARK: parser_printf("?Start and end of packet must differ\n"); break;
        default: parser_printf("?Value not accepted - %d\n", tmp);
        }
        return -9;
    }
    return 1;
}

// ON and OFF switch attribute packets as a whole, through attributes_wanted. Every other keyword
// takes an on/off value for one attribute or for all of them.
int set_attributes(int remote) {
    int x = field_keyword(attribute_keys, "", "", expand_command_text);
    if (x < 0) return x;
    int v = 0;
    if (x == ATTR_ALL_ON || x == ATTR_ALL_OFF) {
        int y = field_confirm();
        if (y < 0) return y;
        v = x == ATTR_ALL_ON ? 1 : 0;
        if (remote) return remote_request("132", v ? "1" : "0");
        neg.attributes_wanted = v;
        return 1;
    }
    v = keyword_confirmed(on_off_keys, "", "on");
    if (v < 0) return v;
    // A server is sent one attribute per request. ALL has no request code and is refused.
    if (remote) {
        const char* code = nullptr;
        switch (x) {
        case ATTR_LENGTH: code = "133"; break;
        case ATTR_TYPE: code = "134"; break;
        case ATTR_DATE: code = "135"; break;
        case ATTR_ENCODING: code = "141"; break;
        case ATTR_DISPOSITION: code = "142"; break;
        case ATTR_SYSTEM_ID: code = "145"; break;
        default: parser_printf("?Sorry, a server takes attributes one at a time\n"); return -9;
        }
        return remote_request(code, v ? "1" : "0");
    }
    // Locally, ALL sets both the receive and send entries of every attribute, but it does not
    // change attributes_wanted.
    if (x == ATTR_ALL) {
        xfer.attributes_in.fill(v);
        xfer.attributes_out.fill(v);
        return 1;
    }
    // A single attribute is set the same way for both receiving and sending.
    xfer.attributes_in[size_t(x)] = xfer.attributes_out[size_t(x)] = v;
    return 1;
}

// Pairs each keyword table with the name it can be looked up by, such as "transfer charset".
std::vector<NamedTable> protocol_keyword_tables() {
    return {
        {"block-check", block_check_keys},
        {"control prefixing", prefixing_keys},
        {"repeat", repeat_keys},
        {"server", server_keys},
        {"transfer", transfer_keys},
        {"transfer charset", transfer_charset_keys},
        {"locking-shift", locking_shift_keys},
        {"send/receive", send_receive_keys},
        {"remote receive", remote_receive_keys},
        {"attributes", attribute_keys},
    };
}

} // namespace set_command

} // namespace lv
