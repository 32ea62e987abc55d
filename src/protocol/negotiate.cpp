// Parameter negotiation: build_init builds this side's Send-Init list, take_peer_init reads
// the peer's and settles what both sides use. Both sides apply the same
// rules to the same two lists, so they agree without a further exchange;
// the collision rules below are written so that each side reaches the same
// answer from its own point of view.
#include <algorithm>
#include <cstdio>

#include "comm/line.h"
#include "core/log.h"
#include "core/program.h"
#include "core/settings.h"
#include "core/subsystems.h"
#include "protocol/packet.h"

namespace lv {

NegState neg;

namespace {

bool prefix_ok(int c) {
    return (c >= 33 && c <= 62) || (c >= 96 && c <= 126);
}

void fill_pads() {
    int n = std::clamp(neg.pad_count, 0, MAX_PADDING);
    unsigned char c = (unsigned char)neg.pad_char;
    if (settings.parity) c = apply_parity(c, settings.parity);
    for (int i = 0; i < n; ++i)
        pkt.pad_buffer[i] = c;
}

// Longest data-plus-check the receive slots hold for the slots requested.
int receive_cap() {
    return receive_capacity(neg.windows_wanted ? std::max(1, neg.window_slots_asked) : 1);
}

void dump_line(const char* label, long v) {
    debug(LOG_LABEL_NUMBER, label, "", v);
}

} // namespace

void reset_negotiation() {
    neg.send_size = neg.send_size_limit = neg.send_packet_length;
    if (pkt.send_buffer_size > 0)
        neg.send_size = neg.send_size_limit =
            std::min(neg.send_size, fit_packet_length(neg.send_size, 1, pkt.send_buffer_size));
    neg.read_timeout = fit_timeout(neg.send_timeout, neg.send_timeout_set);
    neg.pad_count = neg.send_padding;
    neg.pad_char = neg.send_pad_char;
    fill_pads();
    neg.send_end = neg.send_end_asked;
    neg.control_prefix = '#';
    neg.sq = 'Y';
    neg.rq = 0;
    neg.peer_eighth_bit_kind = -1;
    neg.eighth_bit_prefix = '&';
    neg.eighth_bit_on = 0;
    neg.sent_eighth_bit = 0;
    neg.repeat_prefix = neg.my_repeat_prefix;
    neg.repeat_on = 0;
    neg.block_check_agreed = neg.block_check_asked;
    neg.attributes_on = neg.long_packets_on = neg.windows_on = neg.resend_on = 0;
    neg.locking_shifts_on = neg.locking_shifts_forced ? 2 : 0;
    neg.window_slots_agreed = 1;
    neg.peer_modes = 0;
    neg.init_ack.clear();
    pkt.block_check_in_use = pkt.block_check_length = 1;
    pkt.parity_auto = 0;
    pkt.last_sent_type = 0;
    pkt.last_event = 0;
    pkt.error_count = 0;
    pkt.receiver_side = 0;
    pkt.packet_number = 0;
    pkt.window_low = 0;
    pkt.retransmissions = 0;
    pkt.packets_sent = pkt.packets_received = 0;
    pkt.chars_sent = pkt.chars_received = 0;
    pkt.retry_limit = neg.retry_set;
    pkt.idle_timeouts = 0;
    pkt.round_trip_ms = pkt.round_trip_variation = 0;
    pkt.round_trip_samples = 0;
    pkt.backoff = 0;
    pkt.last_arrival = 0;
    pkt.timeout_ms = 0;
    pkt.error_text.clear();
}

int receive_capacity(int slots) {
    int size = next_receive_buffer_size();
    if (size <= 0) return MAX_PACKET_LENGTH;
    return std::min(MAX_PACKET_LENGTH,
                    fit_packet_length(MAX_PACKET_LENGTH, std::max(1, slots), size));
}

int fit_receive_size() {
    neg.receive_size_asked = std::clamp(neg.receive_size_asked, 10, MAX_PACKET_LENGTH);
    // The window commands refuse a window whose slots cannot hold the
    // shortest packet, so the cap is below 10 only for buffers set smaller
    // than that by hand before; the length never goes below the minimum.
    int cap = std::max(10, receive_cap());
    if (neg.receive_size_asked > cap) neg.receive_size_asked = cap;
    if (neg.receive_size > neg.receive_size_asked) neg.receive_size = neg.receive_size_asked;
    if (neg.receive_size > 94) neg.receive_size = 94;
    return neg.receive_size_asked;
}

void refit_packet_length() {
    fit_receive_size();
}

namespace {

// After -e or -v: the buffers follow the window, and a length the receive
// slots cannot hold is lowered, saying so.
void refit_option(int asked) {
    fit_buffers();
    int now = fit_receive_size();
    if (now < asked)
        console_message(" Adjusting receive packet-length to %d for %d window slots\n", now,
                        neg.window_slots_asked);
}

} // namespace

void set_receive_length(int n) {
    neg.receive_size_asked = n;
    neg.receive_size = n > 94 ? 94 : n;
    refit_option(n);
    debug(LOG_LABEL_NUMBER, "cmdlin urpsiz", "", neg.receive_size_asked);
    debug(LOG_LABEL_NUMBER, "cmdlin rpsiz", "", neg.receive_size);
}

int set_window(int n) {
    if (pkt.buffers_set && receive_capacity(n) < 10) return -1;
    int asked = neg.receive_size_asked;
    neg.window_slots_asked = n;
    if (n > 1) neg.windows_wanted = 1;
    refit_option(asked);
    debug(LOG_LABEL_NUMBER, "cmdlin wslotr", "", neg.window_slots_asked);
    debug(LOG_LABEL_NUMBER, "cmdlin swcapr", "", neg.windows_wanted);
    return 0;
}

const unsigned char* build_init() {
    unsigned char d[19];
    // The announced length must fit the receive slots.
    if (neg.receive_size_asked > 94) neg.receive_size = neg.receive_size_asked - 1;
    neg.receive_size = std::min(neg.receive_size, receive_cap());
    d[0] = (unsigned char)(neg.receive_size > 94 ? '~' : char_of(neg.receive_size));
    d[1] = (unsigned char)char_of(std::clamp(fit_timeout(neg.receive_timeout, 0), 1, 94));
    d[2] = (unsigned char)char_of(std::clamp(neg.receive_padding, 0, 94));
    d[3] = (unsigned char)ctl(neg.receive_pad_char);
    d[4] = (unsigned char)char_of(pkt.eol);
    d[5] = (unsigned char)neg.my_control_prefix;
    if ((neg.peer_eighth_bit_kind == -1 || neg.peer_eighth_bit_kind == 1) && settings.parity)
        neg.sq = neg.eighth_bit_prefix = '&';
    d[6] = (unsigned char)(neg.locking_shifts_on == 2 ? 'N' : neg.sq);
    neg.sent_eighth_bit = d[6];
    d[7] = (unsigned char)(neg.block_check_agreed == 4
                               ? 'B'
                               : '0' + std::clamp(neg.block_check_agreed, 1, 3));
    if (!neg.rpt_enabled) {
        d[8] = ' ';
    } else if (neg.repeat_on) {
        d[8] = (unsigned char)neg.repeat_prefix;
    } else if (neg.peer_eighth_bit_kind != -1) {
        // Answering a list whose repeat prefix was not taken up: say so,
        // so that the peer does not turn repeat counts on by itself.
        d[8] = ' ';
    } else {
        neg.repeat_prefix = neg.my_repeat_prefix;
        d[8] = (unsigned char)neg.repeat_prefix;
    }
    int capas = (neg.locking_shifts_wanted ? 32 : 0) | (neg.attributes_wanted ? 8 : 0) |
                (neg.long_packets_wanted ? 2 : 0) | (neg.windows_wanted ? 4 : 0) |
                (neg.resend_wanted ? 16 : 0);
    d[9] = (unsigned char)char_of(capas);
    d[10] = (unsigned char)char_of(
        neg.windows_wanted ? std::clamp(neg.window_slots_asked, 1, MAX_WINDOW_SLOTS) : 1);
    d[11] = (unsigned char)char_of(neg.receive_size / 95);
    d[12] = (unsigned char)char_of(neg.receive_size % 95);
    d[13] = '0';
    d[14] = d[15] = d[16] = '_';
    d[17] = (unsigned char)char_of(32 + (pkt.server ? 1 : 0) + (settings.binary ? 2 : 0) +
                                   (neg.convert_names ? 4 : 0));
    d[18] = 0;
    neg.init_ack.assign(reinterpret_cast<const char*>(d), 18);
    if (logs.debug_log_on) {
        debug(LOG_LABEL_TEXT, "rpar", neg.init_ack.c_str(), 0);
        debug(LOG_LABEL, "rpar: data", "", 0);
        dump_line(" rpsiz ", neg.receive_size);
        dump_line(" rtimo ", neg.receive_timeout);
        dump_line(" mypadn", neg.receive_padding);
        dump_line(" mypadc", neg.receive_pad_char);
        dump_line(" eol   ", pkt.eol);
        dump_line(" ctlq  ", neg.my_control_prefix);
        dump_line(" sq    ", neg.sq);
        dump_line(" ebq   ", neg.eighth_bit_prefix);
        dump_line(" ebqflg", neg.eighth_bit_on);
        dump_line(" bctr  ", neg.block_check_agreed);
        dump_line(" rptq  ", d[8]);
        dump_line(" rptflg", neg.repeat_on);
        dump_line(" capas ", d[9]);
        dump_line(" bits  ", capas);
        dump_line(" lscapu", neg.locking_shifts_on);
        dump_line(" atcapu", neg.attributes_on);
        dump_line(" lpcapu", neg.long_packets_on);
        dump_line(" swcapu", neg.windows_on);
        dump_line(" wslotr", neg.window_slots_asked);
        dump_line(" rpsiz(extended)", neg.receive_size);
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
    neg.send_size = neg.send_length_forced ? std::min(neg.send_packet_length, x) : x;
    neg.send_size_limit = neg.send_size;

    if (neg.send_timeout_set) {
        neg.read_timeout = neg.send_timeout;
    } else {
        int t = p.has(2) ? value_of(p.at(2)) : 0;
        neg.read_timeout = t < 1 ? neg.send_timeout : std::min(t, 94);
    }
    neg.read_timeout = fit_timeout(neg.read_timeout, neg.send_timeout_set);

    neg.pad_count = p.has(3) ? value_of(p.at(3)) : 0;
    if (neg.pad_count < 0 || neg.pad_count > 94) neg.pad_count = 0;
    neg.pad_char = p.has(4) ? ctl(p.at(4)) : 0;
    fill_pads();

    neg.send_end = p.has(5) ? value_of(p.at(5)) : 13;
    if (neg.send_end < 1 || neg.send_end > 31) neg.send_end = 13;

    int c = p.has(6) ? p.at(6) : 0;
    neg.control_prefix = prefix_ok(c) ? c : '#';
}

// Eighth-bit prefixing, from what each side asked for.
void settle_eighth_bit(const PeerList& p) {
    bool parity = settings.parity != PAR_NONE;
    neg.rq = p.has(7) ? p.at(7) : 0;
    neg.peer_eighth_bit_kind = neg.rq == 'Y' ? 1 : prefix_ok(neg.rq) ? 2 : 0;
    switch (neg.peer_eighth_bit_kind) {
    case 0: neg.eighth_bit_on = 0; break;
    case 1:
        if (parity && (neg.sent_eighth_bit == 0 || neg.sent_eighth_bit == '&')) {
            neg.eighth_bit_on = 1;
            neg.eighth_bit_prefix = '&';
        }
        break;
    case 2:
        neg.eighth_bit_on = (neg.sq == neg.eighth_bit_prefix || neg.sq == 'Y') ? 1 : 0;
        if (neg.eighth_bit_on) neg.eighth_bit_prefix = neg.rq;
        break;
    }
    if (neg.locking_shifts_on == 2) {
        neg.eighth_bit_on = 0;
        neg.eighth_bit_prefix = 'N';
    }
    // An eighth-bit prefix equal to either control prefix cannot be decoded.
    if (neg.eighth_bit_on && (neg.eighth_bit_prefix == neg.control_prefix ||
                              neg.eighth_bit_prefix == neg.my_control_prefix))
        neg.eighth_bit_on = 0;
}

// Repeat counts: an answer takes this side's prefix or none; a request
// names the peer's.
void settle_repeat(const PeerList& p) {
    neg.repeat_on = 0;
    if (p.has(9) && neg.rpt_enabled) {
        int c = p.at(9);
        if (pkt.last_event == 'Y') {
            if (c == neg.my_repeat_prefix) {
                neg.repeat_on = 1;
                neg.repeat_prefix = neg.my_repeat_prefix;
            }
        } else if (prefix_ok(c)) {
            neg.repeat_on = 1;
            neg.repeat_prefix = c;
        }
    }
    // A repeat prefix equal to another active prefix would be ambiguous.
    if (neg.repeat_on &&
        (neg.repeat_prefix == neg.control_prefix || neg.repeat_prefix == neg.my_control_prefix ||
         (neg.eighth_bit_on && neg.repeat_prefix == neg.eighth_bit_prefix)))
        neg.repeat_on = 0;
}

// The capabilities both sides have; returns the position of the first
// field after the capability bytes (the window size comes next).
int take_capabilities(const PeerList& p) {
    neg.resend_on = neg.windows_on = neg.long_packets_on = neg.attributes_on = 0;
    if (neg.locking_shifts_on != 2) neg.locking_shifts_on = 0;
    int cpos = 11;
    if (p.has(10)) {
        int b = value_of(p.at(10));
        neg.attributes_on = (b & 8) && neg.attributes_wanted;
        neg.long_packets_on = (b & 2) && neg.long_packets_wanted;
        neg.windows_on = (b & 4) && neg.windows_wanted;
        neg.resend_on = (b & 16) && neg.resend_wanted;
        if (neg.locking_shifts_on != 2)
            neg.locking_shifts_on = (b & 32) && neg.locking_shifts_wanted && neg.eighth_bit_on;
        cpos = 10;
        while (cpos <= p.n && (value_of(p.at(cpos)) & 1))
            cpos++;
    }
    return cpos;
}

// A long packet length from the extended fields.
void take_long_length(const PeerList& p, int cpos) {
    if (neg.long_packets_on && p.has(cpos + 2) && p.has(cpos + 3)) {
        int x1 = value_of(p.at(cpos + 2)), x2 = value_of(p.at(cpos + 3));
        if (x1 >= 0 && x2 >= 0) {
            int xl = x1 * 95 + x2;
            neg.send_size = neg.send_length_forced ? std::min(neg.send_packet_length, xl)
                                                   : std::min(xl, MAX_PACKET_LENGTH);
            if (neg.send_size < 10) neg.send_size = 80;
        }
    }
}

// The window size, and the send length that one send slot of it holds.
void settle_window(const PeerList& p, int cpos) {
    if (neg.windows_wanted) {
        if (p.has(cpos + 1)) {
            int w = std::min(value_of(p.at(cpos + 1)), MAX_WINDOW_SLOTS);
            neg.window_slots_agreed = std::max(1, std::min(w, neg.window_slots_asked));
            // Windows only with the capability bit; without it the peer
            // expects stop-and-wait.
            if (!neg.windows_on) neg.window_slots_agreed = 1;
            if (neg.window_slots_agreed > 1) {
                neg.windows_on = 1;
                if (neg.window_slots_agreed > pkt.retry_limit)
                    pkt.retry_limit = neg.window_slots_agreed + 1;
            }
        } else {
            neg.window_slots_agreed = 1;
            neg.windows_on = 0;
        }
    }
    // Whatever the window, one send slot holds one packet.
    if (pkt.send_buffer_size > 0) {
        int cap = fit_packet_length(neg.send_size, neg.window_slots_agreed, pkt.send_buffer_size);
        if (cap < neg.send_size) neg.send_size = neg.send_size_limit = cap;
    }
}

void log_settled() {
    if (!logs.debug_log_on) return;
    debug(LOG_LABEL, "spar: data", "", 0);
    dump_line(" spsiz ", neg.send_size);
    dump_line(" timint", neg.read_timeout);
    dump_line(" npad  ", neg.pad_count);
    dump_line(" padch ", neg.pad_char);
    dump_line(" seol  ", neg.send_end);
    dump_line(" ctlq  ", neg.control_prefix);
    dump_line(" ebq   ", neg.eighth_bit_prefix);
    dump_line(" ebqflg", neg.eighth_bit_on);
    dump_line(" bctr  ", neg.block_check_agreed);
    dump_line(" rptq  ", neg.repeat_prefix);
    dump_line(" rptflg", neg.repeat_on);
    dump_line(" lscapu", neg.locking_shifts_on);
    dump_line(" atcapu", neg.attributes_on);
    dump_line(" lpcapu", neg.long_packets_on);
    dump_line(" swcapu", neg.windows_on);
    dump_line(" wslotn", neg.window_slots_agreed);
    dump_line(" whatru", neg.peer_modes);
}

} // namespace

int take_peer_init(const unsigned char* s, int n) {
    if (!s || n < 0) n = 0;
    const PeerList p{s, n};
    take_framing(p);
    settle_eighth_bit(p);
    int c = p.has(8) ? p.at(8) : 0;
    neg.block_check_agreed = c == 'B' ? 4 : (c >= '1' && c <= '4') ? c - '0' : 1;
    settle_repeat(p);
    int cpos = take_capabilities(p);
    take_long_length(p, cpos);
    neg.send_size_limit = neg.send_size;
    neg.read_timeout = fit_timeout(neg.read_timeout, neg.send_timeout_set);
    settle_window(p, cpos);
    if (p.has(cpos + 8)) neg.peer_modes = value_of(p.at(cpos + 8));
    log_settled();
    pkt.error_count = 0;
    return 0;
}

namespace {

bool in_range(long v, long lo, long hi) {
    return v >= lo && v <= hi;
}

} // namespace

int set_send_param(int which, long v) {
    switch (which) {
    case PP_PACKET_LENGTH:
        if (!in_range(v, 10, MAX_PACKET_LENGTH)) return -1;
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
        neg.send_padding = int(v);
        return 0;
    case PP_PAD_CHARACTER:
        if (!in_range(v, 0, 31) && v != 127) return -1;
        neg.send_pad_char = int(v);
        return 0;
    case PP_END_OF_PACKET:
        if (!in_range(v, 0, 31) || v == pkt.send_start) return -1;
        neg.send_end_asked = int(v);
        return 0;
    case PP_START_OF_PACKET:
        if (!in_range(v, 0, 31) || v == neg.send_end_asked) return -1;
        pkt.send_start = int(v);
        return 0;
    case PP_CONTROL_PREFIX:
        if (!prefix_ok(int(v))) return -1;
        neg.my_control_prefix = int(v);
        return 0;
    case PP_PAUSE:
        if (!in_range(v, 0, 15000)) return -1;
        pkt.packet_pause_ms = int(v);
        return 0;
    }
    return -1;
}

int set_receive_param(int which, long v) {
    switch (which) {
    case PP_PACKET_LENGTH:
        if (!in_range(v, 10, MAX_PACKET_LENGTH)) return -1;
        neg.receive_size_asked = int(v);
        neg.receive_size = int(std::min(v, 94L));
        fit_receive_size();
        return 0;
    case PP_TIMEOUT:
        if (!in_range(v, 0, 94)) return -1;
        neg.receive_timeout = int(v);
        return 0;
    case PP_PADDING:
        if (!in_range(v, 0, 94)) return -1;
        neg.receive_padding = int(v);
        return 0;
    case PP_PAD_CHARACTER:
        if (!in_range(v, 0, 31) && v != 127) return -1;
        neg.receive_pad_char = int(v);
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
        neg.control_prefix = int(v);
        return 0;
    case PP_PAUSE:
        if (!in_range(v, 0, 15000)) return -1;
        pkt.packet_pause_ms = int(v);
        return 0;
    }
    return -1;
}

} // namespace lv
