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
constexpr keytab block_check_keys[] = {
    {"1", 1, 0}, {"2", 2, 0}, {"3", 3, 0}, {"blank-free-2", 4, 0}};
constexpr keytab prefixing_keys[] = {{"prefixed", 1, 0}, {"unprefixed", 0, 0}};
constexpr keytab repeat_keys[] = {{"counts", 0, 0}, {"prefix", 2, 0}};
constexpr keytab server_keys[] = {{"display", 1, 0}, {"timeout", 0, 0}};
constexpr keytab transfer_keys[] = {{"character-set", 1, 0}, {"locking-shift", 2, 0}};
constexpr keytab transfer_charset_keys[] = {
    {"ascii", 1, 0},   {"cyrillic-iso", 4, 0}, {"hebrew-iso", 6, 0}, {"japanese-euc", 5, 0},
    {"l", 2, ABR},     {"la", 2, ABR},         {"lat", 2, ABR},      {"lati", 2, ABR},
    {"latin", 2, ABR}, {"latin1-iso", 2, 0},   {"latin2-iso", 3, 0}, {"transparent", 0, 0},
};
constexpr keytab locking_shift_keys[] = {{"forced", 2, 0}, {"off", 0, 0}, {"on", 1, 0}};

// SET SEND and SET RECEIVE.
enum { XYPATH = 71, XYPAUS = 21 };
constexpr keytab send_receive_keys[] = {
    {"control-prefix", XYQCTL, 0}, {"end-of-packet", XYEOL, 0}, {"packet-length", XYLEN, 0},
    {"pad-character", XYPADC, 0},  {"padding", XYNPAD, 0},      {"pathnames", XYPATH, 0},
    {"pause", XYPAUS, 0},          {"quote", XYQCTL, INV},      {"start-of-packet", XYMARK, 0},
    {"timeout", XYTIMO, 0},
};
constexpr keytab remote_receive_keys[] = {{"packet-length", XYLEN, 0}, {"timeout", XYTIMO, 0}};

// SET ATTRIBUTES.
constexpr keytab attribute_keys[] = {
    {"all", AT_XALL, 0},        {"character-set", AT_ENCO, 0},
    {"date", AT_DATE, 0},       {"disposition", AT_DISP, 0},
    {"encoding", AT_ENCO, INV}, {"length", AT_LENK, 0},
    {"off", AT_ALLN, 0},        {"on", AT_ALLY, 0},
    {"system-id", AT_SYSI, 0},  {"type", AT_FTYP, 0},
};

bool prefix_allowed(int n, int lo) {
    return (n >= lo && n <= 31) || (n >= 127 && n <= 159) || n == 255;
}

// A buffer size: missing, negative and overflowing values reported.
int buffer_size(const char* help, const char* dflt, int& n) {
    int y = cmnum(help, dflt, 10, n, cmdpreproc, -2147483647LL, 2147483647LL);
    if (y == -3) {
        cmprintf("?Buffer size required\n");
        return -9;
    }
    if (y == -2) {
        const std::string& a = cmstate.atmbuf;
        bool digits = !a.empty() && a.find_first_not_of("-0123456789") == std::string::npos;
        if (!digits) {
            cmprintf("%s?Not a number: %s\n", cmstate.cmflgs == 1 ? "" : "\n", a.c_str());
        } else if (a[0] == '-') {
            cmprintf("?Negative numbers can't be used here\n");
        } else {
            cmprintf("?Integer overflow, use a smaller number please\n");
        }
        return -9;
    }
    if (y < 0) return y;
    if (n < 0) {
        cmprintf("?Negative numbers can't be used here\n");
        return -9;
    }
    if (n <= 79) {
        cmprintf("?Too small\n");
        return -9;
    }
    return 1;
}

} // namespace

namespace set_command {

int set_blockcheck(int remote) {
    int x = keyword_confirmed(block_check_keys, "", "1");
    if (x < 0) return x;
    neg.bctr = x;
    if (remote) return remote_request("400", x == 4 ? "B" : std::string(1, char('0' + x)));
    return 1;
}

int set_incomplete(int remote) {
    int x = keyword_confirmed(keep_discard_keys, "", "discard");
    if (x < 0) return x;
    if (remote) return remote_request("310", x ? "1" : "0");
    xfer.keepincomplete = x;
    return 1;
}

int set_ctlprefix() {
    int z = cmkey(prefixing_keys, "control-character prefixing option", "", cmdpreproc);
    if (z < 0) return z;
    const char* help = z ? "\n Numeric ASCII value of control character that MUST BE prefixed,\n"
                           " or the word \"all\", or carriage return to complete the list"
                         : "\n Numeric ASCII value of control character that needs NO prefix,\n"
                           " or the word \"all\", or carriage return to complete the list";
    int lo = z ? 0 : 1;
    std::array<unsigned char, 256> work = enc.ctlprefix;
    for (;;) {
        int n = 0;
        int y = cmnum(help, "", 10, n, cmdpreproc);
        if (y == -3) break;
        if (y == -2) {
            std::string w = cmstate.atmbuf;
            for (char& c : w)
                c = char(std::tolower((unsigned char)c));
            if (w.empty() || w.size() > 3 || std::string("all").compare(0, w.size(), w) != 0) {
                cmprintf("?Please specify a number or the word ALL\n");
                return -9;
            }
            if ((y = cmcfm()) < 0) return y;
            for (int i = 1; i < 256; ++i)
                if (prefix_allowed(i, 1)) work[size_t(i)] = (unsigned char)z;
            if (!z && settings.flow == FLO_XONX) {
                for (int c : {17, 19, 145, 147})
                    work[size_t(c)] = 1;
                if (interactive()) {
                    cmprintf(" XON/XOFF characters 17, 19, 145, 147 not affected.\n");
                    cmprintf(
                        " SET FLOW NONE or RTS/CTS to transmit these characters unprefixed.\n");
                }
            }
            if (!z && settings.network && settings.nettype == 1) {
                work[255] = work[13] = 1;
                if (settings.parity == PAR_EVEN || settings.parity == PAR_MARK) work[127] = 1;
                cmprintf(" TELNET IAC = 255, CR = 13, not affected.\n");
            }
            break;
        }
        if (y < 0) return y;
        if (!prefix_allowed(n, lo)) {
            cmprintf("?Values allowed are: %d-31, 127-159, 255\n", lo);
            continue;
        }
        if (!z && settings.flow == FLO_XONX && ((n & 0x7F) == 17 || (n & 0x7F) == 19)) {
            if (interactive()) cmprintf("Sorry, not while Xon/Xoff is in effect.\n");
            return 0;
        }
        work[size_t(n)] = (unsigned char)z;
    }
    enc.ctlprefix = work;
    return 1;
}

int set_repeat() {
    int x = cmkey(repeat_keys, "repeat-count compression parameter", "", cmdpreproc);
    if (x < 0) return x;
    if (x == 0) return set_on_off(neg.rpt_enabled);
    int n = 0;
    int y = cmnum("ASCII value", "", 10, n, cmdpreproc);
    if (y < 0) return y;
    if ((y = cmcfm()) < 0) return y;
    if (!((n >= 33 && n <= 62) || (n >= 96 && n <= 126))) {
        cmprintf("?Illegal value for prefix character\n");
        return -9;
    }
    neg.myrptq = n;
    return 1;
}

int set_retry(int remote) {
    int x = 0;
    int y = cmnum("Maximum retries per packet", "10", 10, x, cmdpreproc);
    int tmp = neg.retry_set;
    int r = setnum(tmp, x, y, 999);
    if (r < 0) return r;
    if (tmp < 0) {
        cmprintf("?A positive number, please\n");
        return -9;
    }
    // A refused limit leaves the old one (and sends nothing).
    if (neg.wslotr >= tmp) {
        cmprintf("?Retry limit must be greater than window size\n");
        return 0;
    }
    neg.retry_set = tmp;
    if (remote) return remote_request("403", std::to_string(tmp));
    return 1;
}

int set_server(int remote) {
    int x = cmkey(server_keys, "", "", cmdpreproc);
    if (x < 0) return x;
    if (x == 1) {
        if (remote) return not_working_yet();
        return set_on_off(xfer.server_display);
    }
    int n = 0;
    int y = cmnum("interval for server NAKs, 0 = none", "0", 10, n, cmdpreproc);
    if (y == -2) {
        cmprintf("%s?Not a number: %s\n", cmstate.cmflgs == 1 ? "" : "\n", cmstate.atmbuf.c_str());
        return -9;
    }
    if (y < 0) return y;
    if (n < 0) {
        cmprintf("\n?Specify a positive number, or 0 for no server NAKs\n");
        return -9;
    }
    if ((y = cmcfm()) < 0) return y;
    if (remote) return remote_request("404", std::to_string(n));
    xfer.server_timeout = n;
    return 1;
}

int set_window_slots(int remote) {
    int x = 0;
    int y = cmnum("Number of sliding-window slots, 1 to 32", "", 10, x, cmdpreproc);
    int tmp = neg.wslotr;
    int r = setnum(tmp, x, y, 32);
    if (r < 0) return r;
    if (tmp < 1) tmp = 1;
    // Buffers chosen by SET BUFFERS must hold a window of the shortest
    // packets; otherwise they follow the window.
    if (pkt.buffers_set && rcvcap(tmp) < 10) {
        cmprintf("?Buffers too small for %d window slots\n", tmp);
        return -9;
    }
    neg.wslotr = tmp;
    neg.swcapr = tmp > 1 ? 1 : 0;
    if (remote) return remote_request("406", std::to_string(tmp));
    int old = neg.urpsiz;
    fitbufs();
    int now = fitrpsiz();
    if (now != old && interactive())
        cmprintf(" Adjusting receive packet-length to %d for %d window slots\n", now, tmp);
    return 1;
}

int set_transfer(int remote) {
    int x = cmkey(transfer_keys, "", "", cmdpreproc);
    if (x < 0) return x;
    if (x == 1) {
        int cs = keyword_confirmed(transfer_charset_keys, "", "transparent");
        if (cs < 0) return cs;
        if (remote) return remote_request("405", tcsinfo[size_t(cs)].designator);
        xfer.tcharset = cs;
        return 1;
    }
    if (remote) return not_working_yet();
    int ls = keyword_confirmed(locking_shift_keys, "", "on");
    if (ls < 0) return ls;
    neg.lscapr = ls == 1 ? 1 : 0;
    neg.lscapu_forced = ls == 2 ? 2 : 0;
    return 1;
}

int set_buffers() {
    int s = 0, r = 0;
    int y = buffer_size("Send buffer size", "", s);
    if (y < 0) return y;
    std::string sd = std::to_string(s);
    if ((y = buffer_size("Receive buffer size", sd.c_str(), r)) < 0) return y;
    if ((y = cmcfm()) < 0) return y;
    // Each direction must hold a window of the smallest packets.
    int64_t need = int64_t(std::max(1, neg.wslotr)) * pktroom(10) + 5;
    if (int64_t(s) < need || int64_t(r) < need) {
        cmprintf("?Too small for %d window slots\n", neg.wslotr);
        return -9;
    }
    if (s > maxbufsiz() || r > maxbufsiz()) {
        cmprintf("?Sorry, %d is the maximum\n", maxbufsiz());
        return -9;
    }
    if (inibufs(s, r) < 0) {
        cmprintf("?Can't allocate buffers of that size\n");
        return -9;
    }
    pkt.buffers_set = 1;
    fitrpsiz();
    int n = adjpkl(neg.send_packet_length, neg.wslotr, pkt.bigsbsiz);
    if (n != neg.send_packet_length) neg.send_packet_length = neg.spsiz = neg.spmax = n;
    return 1;
}

// Checks one SET SEND / SET RECEIVE number; the packet layer has the ranges.
int set_send_receive(int which_side, int remote) {
    int x = cmkey(remote ? KeyTable(remote_receive_keys) : KeyTable(send_receive_keys), "Parameter",
                  "", cmdpreproc);
    if (x < 0) return x;
    if (x == XYPATH) {
        int v = keyword_confirmed(on_off_keys, "", "on");
        if (v < 0) return v;
        (which_side == XYSEND ? xfer.sendstrip : xfer.recvstrip) = v ? 0 : 1;
        return 1;
    }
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
        rg = {PP_PACKET_LENGTH, 10, MAXSP, "Maximum number of characters in a packet"};
        break;
    case XYPADC:
        rg = {PP_PAD_CHARACTER, 0, 127, "Decimal ASCII code for packet padding character"};
        break;
    case XYNPAD: rg = {PP_PADDING, 0, 94, "How many padding characters for inbound packets"}; break;
    case XYPAUS: rg = {PP_PAUSE, 0, 15000, "Milliseconds to pause between packets"}; break;
    case XYMARK: rg = {PP_START_OF_PACKET, 0, 31, "Code for packet-start character"}; break;
    case XYTIMO: rg = {PP_TIMEOUT, 0, 94, "Packet timeout interval"}; break;
    default: return -2;
    }
    int n = 0;
    int y = cmnum(rg.help, "", 10, n, cmdpreproc);
    int tmp = 0;
    int r = setnum(tmp, n, y, rg.hi);
    if (r < 0) return r;
    if (tmp < rg.lo) {
        cmprintf("?Sorry, %d is the minimum\n", rg.lo);
        return -9;
    }
    if (remote) return remote_request(x == XYLEN ? "401" : "402", std::to_string(tmp));
    if ((which_side == XYSEND ? setsend(rg.param, tmp) : setrecv(rg.param, tmp)) < 0) {
        switch (x) {
        case XYQCTL: cmprintf("?Illegal value for prefix character\n"); break;
        case XYPADC: cmprintf("\n?Not in ASCII control range - %d\n", tmp); break;
        case XYEOL:
        case XYMARK: cmprintf("?Start and end of packet must differ\n"); break;
        default: cmprintf("?Value not accepted - %d\n", tmp);
        }
        return -9;
    }
    return 1;
}

int set_attributes(int remote) {
    int x = cmkey(attribute_keys, "", "", cmdpreproc);
    if (x < 0) return x;
    int v = 0;
    if (x == AT_ALLY || x == AT_ALLN) {
        int y = cmcfm();
        if (y < 0) return y;
        v = x == AT_ALLY ? 1 : 0;
        if (remote) return remote_request("132", v ? "1" : "0");
        neg.atcapr = v;
        return 1;
    }
    v = keyword_confirmed(on_off_keys, "", "on");
    if (v < 0) return v;
    if (remote) {
        const char* code = nullptr;
        switch (x) {
        case AT_LENK: code = "133"; break;
        case AT_FTYP: code = "134"; break;
        case AT_DATE: code = "135"; break;
        case AT_ENCO: code = "141"; break;
        case AT_DISP: code = "142"; break;
        case AT_SYSI: code = "145"; break;
        default: cmprintf("?Sorry, a server takes attributes one at a time\n"); return -9;
        }
        return remote_request(code, v ? "1" : "0");
    }
    if (x == AT_XALL) {
        xfer.atenci.fill(v);
        xfer.atenco.fill(v);
        return 1;
    }
    xfer.atenci[size_t(x)] = xfer.atenco[size_t(x)] = v;
    return 1;
}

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
