// Parameter negotiation: rpar builds this side's Send-Init list, spar reads
// the peer's and settles what both sides use. Both sides apply the same
// rules to the same two lists, so they agree without a further exchange;
// the collision rules below are written so that each side reaches the same
// answer from its own point of view.
#include <algorithm>
#include <cstdio>

#include "comm/line.h"
#include "core/subsystems.h"
#include "core/settings.h"
#include "core/log.h"
#include "core/program.h"
#include "protocol/packet.h"

namespace lv {

NegState neg;

namespace {

bool prefix_ok(int c) {
    return (c >= 33 && c <= 62) || (c >= 96 && c <= 126);
}

void fill_pads() {
    int n = std::clamp(neg.npad, 0, MAXPADS);
    unsigned char c = (unsigned char)neg.padch;
    if (settings.parity) c = dopar(c, settings.parity);
    for (int i = 0; i < n; ++i)
        pkt.padbuf[i] = c;
}

// Longest data-plus-check the receive slots hold for the slots requested.
int receive_cap() {
    return rcvcap(neg.swcapr ? std::max(1, neg.wslotr) : 1);
}

void dump_line(const char* label, long v) {
    debug(F101, label, "", v);
}

} // namespace

void parreset() {
    neg.spsiz = neg.spmax = neg.send_packet_length;
    if (pkt.bigsbsiz > 0)
        neg.spsiz = neg.spmax = std::min(neg.spsiz, adjpkl(neg.spsiz, 1, pkt.bigsbsiz));
    neg.timint = chktimo(neg.send_timeout, neg.send_timeout_set);
    neg.npad = neg.send_padn;
    neg.padch = neg.send_padc;
    fill_pads();
    neg.seol = neg.send_eol;
    neg.ctlq = '#';
    neg.sq = 'Y';
    neg.rq = 0;
    neg.rqf = -1;
    neg.ebq = '&';
    neg.ebqflg = 0;
    neg.sent_qbin = 0;
    neg.rptq = neg.myrptq;
    neg.rptflg = 0;
    neg.bctu = neg.bctr;
    neg.atcapu = neg.lpcapu = neg.swcapu = neg.rscapu = 0;
    neg.lscapu = neg.lscapu_forced ? 2 : 0;
    neg.wslotn = 1;
    neg.whatru = 0;
    neg.init_ack.clear();
    pkt.block_check_in_use = pkt.bctl = 1;
    pkt.parity_auto = 0;
    pkt.sndtyp = 0;
    pkt.rcvtyp = 0;
    pkt.numerrs = 0;
    pkt.nakstate = 0;
    pkt.pktnum = 0;
    pkt.winlo = 0;
    pkt.retransmissions = 0;
    pkt.packets_sent = pkt.packets_received = 0;
    pkt.chars_sent = pkt.chars_received = 0;
    pkt.retry_limit = neg.retry_set;
    pkt.idle_timeouts = 0;
    pkt.srtt = pkt.rttvar = 0;
    pkt.rtt_samples = 0;
    pkt.backoff = 0;
    pkt.last_arrival = 0;
    pkt.timeout_ms = 0;
    pkt.error_text.clear();
}

int rcvcap(int slots) {
    int size = rbufsize_next();
    if (size <= 0) return MAXSP;
    return std::min(MAXSP, adjpkl(MAXSP, std::max(1, slots), size));
}

int fitrpsiz() {
    neg.urpsiz = std::clamp(neg.urpsiz, 10, MAXSP);
    // The window commands refuse a window whose slots cannot hold the
    // shortest packet, so the cap is below 10 only for buffers set smaller
    // than that by hand before; the length never goes below the minimum.
    int cap = std::max(10, receive_cap());
    if (neg.urpsiz > cap) neg.urpsiz = cap;
    if (neg.rpsiz > neg.urpsiz) neg.rpsiz = neg.urpsiz;
    if (neg.rpsiz > 94) neg.rpsiz = 94;
    return neg.urpsiz;
}

void refit_packet_length() {
    fitrpsiz();
}

namespace {

// After -e or -v: the buffers follow the window, and a length the receive
// slots cannot hold is lowered, saying so.
void refit_option(int asked) {
    fitbufs();
    int now = fitrpsiz();
    if (now < asked)
        conmsg(" Adjusting receive packet-length to %d for %d window slots\n", now, neg.wslotr);
}

} // namespace

void set_receive_length(int n) {
    neg.urpsiz = n;
    neg.rpsiz = n > 94 ? 94 : n;
    refit_option(n);
    debug(F101, "cmdlin urpsiz", "", neg.urpsiz);
    debug(F101, "cmdlin rpsiz", "", neg.rpsiz);
}

int set_window(int n) {
    if (pkt.buffers_set && rcvcap(n) < 10) return -1;
    int asked = neg.urpsiz;
    neg.wslotr = n;
    if (n > 1) neg.swcapr = 1;
    refit_option(asked);
    debug(F101, "cmdlin wslotr", "", neg.wslotr);
    debug(F101, "cmdlin swcapr", "", neg.swcapr);
    return 0;
}

const unsigned char* rpar() {
    unsigned char d[19];
    // The announced length must fit the receive slots.
    if (neg.urpsiz > 94) neg.rpsiz = neg.urpsiz - 1;
    neg.rpsiz = std::min(neg.rpsiz, receive_cap());
    d[0] = (unsigned char)(neg.rpsiz > 94 ? '~' : char_of(neg.rpsiz));
    d[1] = (unsigned char)char_of(std::clamp(chktimo(neg.rtimo, 0), 1, 94));
    d[2] = (unsigned char)char_of(std::clamp(neg.mypadn, 0, 94));
    d[3] = (unsigned char)ctl(neg.mypadc);
    d[4] = (unsigned char)char_of(pkt.eol);
    d[5] = (unsigned char)neg.myctlq;
    if ((neg.rqf == -1 || neg.rqf == 1) && settings.parity) neg.sq = neg.ebq = '&';
    d[6] = (unsigned char)(neg.lscapu == 2 ? 'N' : neg.sq);
    neg.sent_qbin = d[6];
    d[7] = (unsigned char)(neg.bctu == 4 ? 'B' : '0' + std::clamp(neg.bctu, 1, 3));
    if (!neg.rpt_enabled) {
        d[8] = ' ';
    } else if (neg.rptflg) {
        d[8] = (unsigned char)neg.rptq;
    } else if (neg.rqf != -1) {
        // Answering a list whose repeat prefix was not taken up: say so,
        // so that the peer does not turn repeat counts on by itself.
        d[8] = ' ';
    } else {
        neg.rptq = neg.myrptq;
        d[8] = (unsigned char)neg.rptq;
    }
    int capas = (neg.lscapr ? 32 : 0) | (neg.atcapr ? 8 : 0) | (neg.lpcapr ? 2 : 0) |
                (neg.swcapr ? 4 : 0) | (neg.rscapr ? 16 : 0);
    d[9] = (unsigned char)char_of(capas);
    d[10] = (unsigned char)char_of(neg.swcapr ? std::clamp(neg.wslotr, 1, MAXWS) : 1);
    d[11] = (unsigned char)char_of(neg.rpsiz / 95);
    d[12] = (unsigned char)char_of(neg.rpsiz % 95);
    d[13] = '0';
    d[14] = d[15] = d[16] = '_';
    d[17] = (unsigned char)char_of(32 + (pkt.server ? 1 : 0) + (settings.binary ? 2 : 0) +
                                   (neg.fnconv ? 4 : 0));
    d[18] = 0;
    neg.init_ack.assign(reinterpret_cast<const char*>(d), 18);
    if (logs.debug_log_on) {
        debug(F110, "rpar", neg.init_ack.c_str(), 0);
        debug(F100, "rpar: data", "", 0);
        dump_line(" rpsiz ", neg.rpsiz);
        dump_line(" rtimo ", neg.rtimo);
        dump_line(" mypadn", neg.mypadn);
        dump_line(" mypadc", neg.mypadc);
        dump_line(" eol   ", pkt.eol);
        dump_line(" ctlq  ", neg.myctlq);
        dump_line(" sq    ", neg.sq);
        dump_line(" ebq   ", neg.ebq);
        dump_line(" ebqflg", neg.ebqflg);
        dump_line(" bctr  ", neg.bctu);
        dump_line(" rptq  ", d[8]);
        dump_line(" rptflg", neg.rptflg);
        dump_line(" capas ", d[9]);
        dump_line(" bits  ", capas);
        dump_line(" lscapu", neg.lscapu);
        dump_line(" atcapu", neg.atcapu);
        dump_line(" lpcapu", neg.lpcapu);
        dump_line(" swcapu", neg.swcapu);
        dump_line(" wslotr", neg.wslotr);
        dump_line(" rpsiz(extended)", neg.rpsiz);
    }
    return reinterpret_cast<const unsigned char*>(neg.init_ack.c_str());
}

namespace {

// The peer's Send-Init list; fields are numbered from 1 as the protocol
// counts them, and one past the end is absent.
struct PeerList {
    const unsigned char* s;
    int n;
    bool has(int pos) const { return n >= pos; }
    int at(int pos) const { return int(s[pos - 1]); }
};

// Packet length, time-out, padding, terminator and control prefix.
void take_framing(const PeerList& p) {
    // Packet length; long lengths come only from the extended fields.
    int x = p.has(1) ? value_of(p.at(1)) : 80;
    if (x > 94) x = 94;
    if (x < 10) x = 80;
    neg.spsiz = neg.send_length_forced ? std::min(neg.send_packet_length, x) : x;
    neg.spmax = neg.spsiz;

    if (neg.send_timeout_set) {
        neg.timint = neg.send_timeout;
    } else {
        int t = p.has(2) ? value_of(p.at(2)) : 0;
        neg.timint = t < 1 ? neg.send_timeout : std::min(t, 94);
    }
    neg.timint = chktimo(neg.timint, neg.send_timeout_set);

    neg.npad = p.has(3) ? value_of(p.at(3)) : 0;
    if (neg.npad < 0 || neg.npad > 94) neg.npad = 0;
    neg.padch = p.has(4) ? ctl(p.at(4)) : 0;
    fill_pads();

    neg.seol = p.has(5) ? value_of(p.at(5)) : 13;
    if (neg.seol < 1 || neg.seol > 31) neg.seol = 13;

    int c = p.has(6) ? p.at(6) : 0;
    neg.ctlq = prefix_ok(c) ? c : '#';
}

// Eighth-bit prefixing, from what each side asked for.
void settle_eighth_bit(const PeerList& p) {
    bool parity = settings.parity != PAR_NONE;
    neg.rq = p.has(7) ? p.at(7) : 0;
    neg.rqf = neg.rq == 'Y' ? 1 : prefix_ok(neg.rq) ? 2 : 0;
    switch (neg.rqf) {
    case 0: neg.ebqflg = 0; break;
    case 1:
        if (parity && (neg.sent_qbin == 0 || neg.sent_qbin == '&')) {
            neg.ebqflg = 1;
            neg.ebq = '&';
        }
        break;
    case 2:
        neg.ebqflg = (neg.sq == neg.ebq || neg.sq == 'Y') ? 1 : 0;
        if (neg.ebqflg) neg.ebq = neg.rq;
        break;
    }
    if (neg.lscapu == 2) {
        neg.ebqflg = 0;
        neg.ebq = 'N';
    }
    // An eighth-bit prefix equal to either control prefix cannot be decoded.
    if (neg.ebqflg && (neg.ebq == neg.ctlq || neg.ebq == neg.myctlq)) neg.ebqflg = 0;
}

// Repeat counts: an answer takes this side's prefix or none; a request
// names the peer's.
void settle_repeat(const PeerList& p) {
    neg.rptflg = 0;
    if (p.has(9) && neg.rpt_enabled) {
        int c = p.at(9);
        if (pkt.rcvtyp == 'Y') {
            if (c == neg.myrptq) {
                neg.rptflg = 1;
                neg.rptq = neg.myrptq;
            }
        } else if (prefix_ok(c)) {
            neg.rptflg = 1;
            neg.rptq = c;
        }
    }
    // A repeat prefix equal to another active prefix would be ambiguous.
    if (neg.rptflg &&
        (neg.rptq == neg.ctlq || neg.rptq == neg.myctlq || (neg.ebqflg && neg.rptq == neg.ebq)))
        neg.rptflg = 0;
}

// The capabilities both sides have; returns the position of the first
// field after the capability bytes (the window size comes next).
int take_capabilities(const PeerList& p) {
    neg.rscapu = neg.swcapu = neg.lpcapu = neg.atcapu = 0;
    if (neg.lscapu != 2) neg.lscapu = 0;
    int cpos = 11;
    if (p.has(10)) {
        int b = value_of(p.at(10));
        neg.atcapu = (b & 8) && neg.atcapr;
        neg.lpcapu = (b & 2) && neg.lpcapr;
        neg.swcapu = (b & 4) && neg.swcapr;
        neg.rscapu = (b & 16) && neg.rscapr;
        if (neg.lscapu != 2) neg.lscapu = (b & 32) && neg.lscapr && neg.ebqflg;
        cpos = 10;
        while (cpos <= p.n && (value_of(p.at(cpos)) & 1))
            cpos++;
    }
    return cpos;
}

// A long packet length from the extended fields.
void take_long_length(const PeerList& p, int cpos) {
    if (neg.lpcapu && p.has(cpos + 2) && p.has(cpos + 3)) {
        int x1 = value_of(p.at(cpos + 2)), x2 = value_of(p.at(cpos + 3));
        if (x1 >= 0 && x2 >= 0) {
            int xl = x1 * 95 + x2;
            neg.spsiz =
                neg.send_length_forced ? std::min(neg.send_packet_length, xl) : std::min(xl, MAXSP);
            if (neg.spsiz < 10) neg.spsiz = 80;
        }
    }
}

// The window size, and the send length that one send slot of it holds.
void settle_window(const PeerList& p, int cpos) {
    if (neg.swcapr) {
        if (p.has(cpos + 1)) {
            int w = std::min(value_of(p.at(cpos + 1)), MAXWS);
            neg.wslotn = std::max(1, std::min(w, neg.wslotr));
            // Windows only with the capability bit; without it the peer
            // expects stop-and-wait.
            if (!neg.swcapu) neg.wslotn = 1;
            if (neg.wslotn > 1) {
                neg.swcapu = 1;
                if (neg.wslotn > pkt.retry_limit) pkt.retry_limit = neg.wslotn + 1;
            }
        } else {
            neg.wslotn = 1;
            neg.swcapu = 0;
        }
    }
    // Whatever the window, one send slot holds one packet.
    if (pkt.bigsbsiz > 0) {
        int cap = adjpkl(neg.spsiz, neg.wslotn, pkt.bigsbsiz);
        if (cap < neg.spsiz) neg.spsiz = neg.spmax = cap;
    }
}

void log_settled() {
    if (!logs.debug_log_on) return;
    debug(F100, "spar: data", "", 0);
    dump_line(" spsiz ", neg.spsiz);
    dump_line(" timint", neg.timint);
    dump_line(" npad  ", neg.npad);
    dump_line(" padch ", neg.padch);
    dump_line(" seol  ", neg.seol);
    dump_line(" ctlq  ", neg.ctlq);
    dump_line(" ebq   ", neg.ebq);
    dump_line(" ebqflg", neg.ebqflg);
    dump_line(" bctr  ", neg.bctu);
    dump_line(" rptq  ", neg.rptq);
    dump_line(" rptflg", neg.rptflg);
    dump_line(" lscapu", neg.lscapu);
    dump_line(" atcapu", neg.atcapu);
    dump_line(" lpcapu", neg.lpcapu);
    dump_line(" swcapu", neg.swcapu);
    dump_line(" wslotn", neg.wslotn);
    dump_line(" whatru", neg.whatru);
}

} // namespace

int spar(const unsigned char* s, int n) {
    if (!s || n < 0) n = 0;
    const PeerList p{s, n};
    take_framing(p);
    settle_eighth_bit(p);
    int c = p.has(8) ? p.at(8) : 0;
    neg.bctu = c == 'B' ? 4 : (c >= '1' && c <= '4') ? c - '0' : 1;
    settle_repeat(p);
    int cpos = take_capabilities(p);
    take_long_length(p, cpos);
    neg.spmax = neg.spsiz;
    neg.timint = chktimo(neg.timint, neg.send_timeout_set);
    settle_window(p, cpos);
    if (p.has(cpos + 8)) neg.whatru = value_of(p.at(cpos + 8));
    log_settled();
    pkt.numerrs = 0;
    return 0;
}

namespace {

bool in_range(long v, long lo, long hi) {
    return v >= lo && v <= hi;
}

} // namespace

int setsend(int which, long v) {
    switch (which) {
    case PP_PACKET_LENGTH:
        if (!in_range(v, 10, MAXSP)) return -1;
        neg.send_packet_length = int(v);
        neg.send_length_forced = 1;
        return 0;
    case PP_TIMEOUT:
        if (!in_range(v, 0, 94)) return -1;
        neg.send_timeout = int(v);
        neg.send_timeout_set = 1;
        return 0;
    case PP_PADDING:
        if (!in_range(v, 0, 94)) return -1;
        neg.send_padn = int(v);
        return 0;
    case PP_PAD_CHARACTER:
        if (!in_range(v, 0, 31) && v != 127) return -1;
        neg.send_padc = int(v);
        return 0;
    case PP_END_OF_PACKET:
        if (!in_range(v, 0, 31) || v == pkt.send_start) return -1;
        neg.send_eol = int(v);
        return 0;
    case PP_START_OF_PACKET:
        if (!in_range(v, 0, 31) || v == neg.send_eol) return -1;
        pkt.send_start = int(v);
        return 0;
    case PP_CONTROL_PREFIX:
        if (!prefix_ok(int(v))) return -1;
        neg.myctlq = int(v);
        return 0;
    case PP_PAUSE:
        if (!in_range(v, 0, 15000)) return -1;
        pkt.packet_pause_ms = int(v);
        return 0;
    }
    return -1;
}

int setrecv(int which, long v) {
    switch (which) {
    case PP_PACKET_LENGTH:
        if (!in_range(v, 10, MAXSP)) return -1;
        neg.urpsiz = int(v);
        neg.rpsiz = int(std::min(v, 94L));
        fitrpsiz();
        return 0;
    case PP_TIMEOUT:
        if (!in_range(v, 0, 94)) return -1;
        neg.rtimo = int(v);
        return 0;
    case PP_PADDING:
        if (!in_range(v, 0, 94)) return -1;
        neg.mypadn = int(v);
        return 0;
    case PP_PAD_CHARACTER:
        if (!in_range(v, 0, 31) && v != 127) return -1;
        neg.mypadc = int(v);
        return 0;
    case PP_END_OF_PACKET:
        if (!in_range(v, 0, 31) || v == pkt.recv_start) return -1;
        pkt.eol = int(v);
        return 0;
    case PP_START_OF_PACKET:
        if (!in_range(v, 0, 31) || v == pkt.eol) return -1;
        pkt.recv_start = int(v);
        return 0;
    case PP_CONTROL_PREFIX:
        // What the peer is asked to use is its own choice in its Send-Init;
        // the value only stands in until a Send-Init arrives.
        if (!prefix_ok(int(v))) return -1;
        neg.ctlq = int(v);
        return 0;
    case PP_PAUSE:
        if (!in_range(v, 0, 15000)) return -1;
        pkt.packet_pause_ms = int(v);
        return 0;
    }
    return -1;
}

} // namespace lv
