// Packets on the wire: building one around an encoded data field (send_packet),
// taking one off the line and proving it whole (read_packet), the three block
// checks, software parity, parity sensing, the dynamic time-out, the
// adaptive send length and the packet log. Everything here works in place
// in the slot buffers: one pass per packet, no allocation.
#include "protocol/packet.h"
#include "protocol/xfer_display.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "comm/line.h"
#include "core/log.h"
#include "core/platform/platform.h"
#include "core/settings.h"

namespace lv {

PacketState pkt;

namespace {

// Byte table of the reflected CRC-16 with polynomial 0x1021 (0x8408): one
// lookup per byte on the packet path. The table is linear, so it also equals
// the classic pair of nibble tables, T[x] = T[x & 15] ^ T[x & 0xF0].
constexpr unsigned crc_byte(unsigned x) {
    for (int i = 0; i < 8; ++i)
        x = (x & 1) ? (x >> 1) ^ 0x8408 : x >> 1;
    return x;
}
constexpr std::array<unsigned, 256> make_crc_table() {
    std::array<unsigned, 256> t{};
    for (unsigned i = 0; i < 256; ++i)
        t[i] = crc_byte(i);
    return t;
}
constexpr auto crc_table = make_crc_table();
static_assert(crc_table[1] == 0x1189 && crc_table[0x10] == 0x1081);
static_assert(crc_table[0xA7] == (crc_table[0x07] ^ crc_table[0xA0]));

// Each 7-bit value with bit 7 set so that the byte has even parity.
constexpr std::array<unsigned char, 128> make_even_table() {
    std::array<unsigned char, 128> t{};
    for (int v = 0; v < 128; ++v) {
        int bits = 0;
        for (int b = v; b; b >>= 1)
            bits += b & 1;
        t[v] = (unsigned char)((bits & 1) ? v | 0x80 : v);
    }
    return t;
}
constexpr auto even_table = make_even_table();

bool telnet_line() {
    return (settings.network || line.open_modem_type < 0) && settings.net_type == 1;
}

void screen(int c, long n, const char* s) {
    if (pkt.screen) pkt.screen(7, c, n, s);
}

void marker(int dir, int seq, const char* text) {
    log_packet(dir, seq, reinterpret_cast<const unsigned char*>(text), int(std::strlen(text)));
}

} // namespace

int check_6bit(const unsigned char* s, int n, int mask) {
    int sum = check_12bit(s, n, mask);
    return (sum + ((sum & 0xC0) >> 6)) & 0x3F;
}

int check_12bit(const unsigned char* s, int n, int mask) {
    unsigned sum = 0;
    for (int i = 0; i < n && s[i]; ++i)
        sum += s[i] & unsigned(mask);
    return int(sum & 0xFFF);
}

unsigned check_crc16(const unsigned char* s, int n, int mask) {
    unsigned c = 0;
    for (int i = 0; i < n && s[i]; ++i) {
        unsigned q = (c ^ (s[i] & unsigned(mask))) & 0xFF;
        c = (c >> 8) ^ crc_table[q];
    }
    return c & 0xFFFF;
}

int block_check_6bit(const unsigned char* s) {
    return check_6bit(s, int(std::strlen(reinterpret_cast<const char*>(s))),
                      settings.parity ? 0x7F : 0xFF);
}
int block_check_12bit(const unsigned char* s) {
    return check_12bit(s, int(std::strlen(reinterpret_cast<const char*>(s))),
                       settings.parity ? 0x7F : 0xFF);
}
unsigned block_check_crc16(const unsigned char* s) {
    return check_crc16(s, int(std::strlen(reinterpret_cast<const char*>(s))),
                       settings.parity ? 0x7F : 0xFF);
}

unsigned char apply_parity(unsigned char c, int parity) {
    switch (parity) {
    case PAR_EVEN: return even_table[c & 0x7F];
    case PAR_ODD: return (unsigned char)(even_table[c & 0x7F] ^ 0x80);
    case PAR_MARK: return (unsigned char)(c | 0x80);
    case PAR_SPACE: return (unsigned char)(c & 0x7F);
    default: return c;
    }
}

void log_packet(int dir, int seq, const unsigned char* s, int n) {
    if (!logs.packet_log_on || n <= 0) return;
    char pre[32];
    int secs = int(std::time(nullptr) % 60);
    int m = seq < 0 ? std::snprintf(pre, sizeof pre, "%c-xx-%02d-", dir, secs)
                    : std::snprintf(pre, sizeof pre, "%c-%02d-%02d-", dir, seq, secs);
    std::string line(pre, size_t(m));
    line.append(reinterpret_cast<const char*>(s), size_t(n));
    hide_login_password(line, size_t(m));
    line += '\n';
    log_write(LOG_PACKET, line.data(), line.size());
}

int send_packet(int type, int n, int len, const unsigned char* d) {
    int block_check_length = pkt.block_check_length;
    int k = (n >= 0 && n < 64) ? pkt.send_slot_of[n] : -1;
    unsigned char* base;
    int room;
    if (k >= 0) {
        base = pkt.send_slots[k].buf;
        room = pkt.send_slots[k].size;
    } else {
        // Outside the window: built aside so that no packet awaiting its
        // acknowledgement is overwritten.
        base = pkt.scratch.data();
        room = int(pkt.scratch.size());
    }
    if (!base || len < 0 || n < 0 || n > 63 || len + block_check_length > MAX_PACKET_LENGTH ||
        PACKET_HEADER_ROOM + len + block_check_length + 2 > room) {
        debug(LOG_LABEL_NUMBER, "spack packet does not fit", "", len);
        return -1;
    }
    unsigned char* dp = base + PACKET_HEADER_ROOM;
    if (len > 0 && d != dp) std::memmove(dp, d, size_t(len));

    int mask = settings.parity ? 0x7F : 0xFF;
    bool ext = 2 + len + block_check_length > 94;
    unsigned char* p = ext ? base : base + 3;
    p[0] = (unsigned char)pkt.send_start;
    p[2] = (unsigned char)char_of(n);
    p[3] = (unsigned char)type;
    int i;
    if (ext) {
        int x = len + block_check_length;
        p[1] = ' ';
        p[4] = (unsigned char)char_of(x / 95);
        p[5] = (unsigned char)char_of(x % 95);
        p[6] = (unsigned char)char_of(check_6bit(p + 1, 5, mask));
        i = 7 + len;
    } else {
        p[1] = (unsigned char)char_of(len + block_check_length + 2);
        i = 4 + len;
    }
    switch (pkt.block_check_in_use) {
    case 1:
        p[i] = (unsigned char)char_of(check_6bit(p + 1, i - 1, mask));
        i += 1;
        break;
    case 2:
    case 4: {
        int s = check_12bit(p + 1, i - 1, mask);
        int off = pkt.block_check_in_use == 4 ? 33 : 32;
        p[i] = (unsigned char)(((s >> 6) & 0x3F) + off);
        p[i + 1] = (unsigned char)((s & 0x3F) + off);
        i += 2;
        break;
    }
    case 3: {
        unsigned c = check_crc16(p + 1, i - 1, mask);
        p[i] = (unsigned char)char_of(int((c >> 12) & 0x0F));
        p[i + 1] = (unsigned char)char_of(int((c >> 6) & 0x3F));
        p[i + 2] = (unsigned char)char_of(int(c & 0x3F));
        i += 3;
        break;
    }
    default: break;
    }
    int logged = i;
    p[i++] = (unsigned char)neg.send_end;
    if (telnet_line() && neg.send_end == 13) p[i++] = settings.telnet_newline_mode ? 10 : 0;
    log_packet('s', n, p, logged);

    if (settings.parity)
        for (int j = i - 1; j >= 0; --j)
            p[j] = apply_parity(p[j], settings.parity);

    if (pkt.packet_pause_ms > 0) sleep_ms(pkt.packet_pause_ms);
    if (neg.pad_count > 0 && neg.pad_count <= MAX_PADDING)
        line_write(pkt.pad_buffer.data(), neg.pad_count);

    if (k >= 0) {
        PktSlot& s = pkt.send_slots[k];
        s.sent_ms = plat_now_ms();
        s.pkt = p;
        s.seq = n;
        s.type = type;
        s.len = i;
    }
    if (line_write(p, i) < 0) return -1;
    debug(LOG_LABEL_NUMBER, "spack length", "", i);
    pkt.last_sent_type = type;
    pkt.packets_sent++;
    pkt.chars_sent += i;
    dump_send_slots();
    screen(type, n, "");
    return i;
}

namespace {

// The wait for the next packet as line_read_packet takes it: the negotiated seconds,
// or the measured wait in hundredths (negative) where there is one.
// Sending, that runs from the writing of the oldest packet not yet
// acknowledged.
int packet_wait() {
    int timo = neg.read_timeout;
    int64_t now = plat_now_ms();
    if (int64_t w = round_trip_wait(); w > 0) {
        int lo = pkt.send_slot_of[size_t(pkt.window_low)];
        if (!pkt.receiver_side && lo >= 0 && pkt.send_slots[size_t(lo)].sent_ms > 0)
            w = pkt.send_slots[size_t(lo)].sent_ms + w - now;
        timo = -int(std::clamp<int64_t>((w + 9) / 10, 1, 1000000)); // hundredths
    }
    return timo;
}

// Parity the line layer sensed is adopted only when none was set.
void adopt_sensed_parity() {
    if (settings.parity == PAR_NONE &&
        (line.data_parity == PAR_EVEN || line.data_parity == PAR_ODD ||
         line.data_parity == PAR_MARK)) {
        settings.parity = line.data_parity;
        pkt.parity_auto = 1;
    }
}

// The timing of one read (n bytes, negative for a time-out after timo).
void time_read(int n, int timo) {
    if (n >= 0) {
        // Receiving, the gap between two packets is the sample: the next one
        // is due within the usual gap and its variation.
        int64_t now = plat_now_ms();
        if (pkt.receiver_side && pkt.last_arrival > 0) round_trip_sample(now - pkt.last_arrival);
        pkt.last_arrival = now;
        pkt.backoff = 0;
    } else {
        if (pkt.backoff < 16) pkt.backoff++;
        pkt.last_arrival = 0; // the gap across a time-out is no sample
        pkt.timeout_ms += timo > 0 ? int64_t(timo) * 1000 : -int64_t(timo) * 10;
    }
}

// Nothing came in time: the slot goes back, and the event is 'T'.
int timed_out(int k, int timo) {
    debug(LOG_LABEL_NUMBER, "rpack timeout", "", timo);
    free_receive_slot(k);
    screen('T', 0, "");
    marker('r', -1, "<timeout>");
    if (settings.flow == FLOW_XON_XOFF) line_write_byte(17);
    return 'T';
}

// A damaged packet: the slot goes back, and the event is 'Q'.
int crunched(int k, const char* why, int seq) {
    debug(LOG_LABEL_TEXT, "rpack", why, 0);
    marker('r', seq, why);
    free_receive_slot(k);
    return int('Q');
}

// The length fields of the n bytes at b: where the data starts (hl) and
// how long data and check are together (payload). nullptr, or why the
// packet is damaged.
const char* read_length(const unsigned char* b, int n, int mask, int& hl, int& payload) {
    int lenc = b[1] & 0x7F; // as the line layer read it
    if (lenc == ' ') {
        if (n < 7) return "<crunched:hdr>";
        int x1 = b[4] & 0x7F, x2 = b[5] & 0x7F;
        if (x1 < 32 || x1 > 126 || x2 < 32 || x2 > 126) return "<crunched:len>";
        if (b[6] != char_of(check_6bit(b + 1, 5, mask))) return "<crunched:hdr>";
        payload = value_of(x1) * 95 + value_of(x2);
        hl = 7;
    } else {
        int l = value_of(lenc);
        if (l < 3 || l > 94) return "<crunched:len>";
        payload = l - 2;
        hl = 4;
    }
    // The length field must agree with what arrived (more only with the
    // turn-around handshake, which reads on to the terminator).
    if (n < hl + payload) return "<crunched:len>";
    return nullptr;
}

// The length of the block check a packet carries; outside 1..3 it cannot
// be proved.
int check_length(int type, int received_seq, int hl, int payload) {
    // A Send-Init or Init-Info is always packet 0 and carries the
    // one-character check. Under any other number it can only be a damaged
    // packet whose type changed, and the weaker check would let one in of
    // every 64.
    if ((type == 'I' || type == 'S') && received_seq == 0) return 1;
    if (type == 'N') return hl == 4 ? payload : -2;
    return pkt.block_check_length;
}

// Proves the block check of the packet at b, whose data (dlen bytes)
// starts at b + hl; the data is left NUL-terminated. nullptr when it holds,
// or why it failed.
const char* prove_check(unsigned char* b, int hl, int& dlen, int cklen, int type, int mask) {
    unsigned char* dp = b + hl;
    unsigned char cc[3];
    std::memcpy(cc, dp + dlen, size_t(cklen));
    dp[dlen] = 0;
    int cov = hl - 1 + dlen; // LEN through the last data character
    bool ok = false;
    const char* fail = "<crunched:chk1>";
    switch (cklen) {
    case 1: ok = cc[0] == char_of(check_6bit(b + 1, cov, mask)); break;
    case 2: {
        int s = check_12bit(b + 1, cov, mask);
        int off = 32;
        fail = "<crunched:chk2>";
        if (pkt.block_check_in_use == 4) {
            off = 33;
            fail = "<crunched:chkb>";
        }
        ok = cc[0] == ((s >> 6) & 0x3F) + off && cc[1] == (s & 0x3F) + off;
        break;
    }
    case 3: {
        unsigned c = check_crc16(b + 1, cov, mask);
        fail = "<crunched:chk3>";
        ok = cc[0] == char_of(int((c >> 12) & 0x0F)) && cc[1] == char_of(int((c >> 6) & 0x3F)) &&
             cc[2] == char_of(int(c & 0x3F));
        break;
    }
    }
    if (!ok && type == 'E' && cklen > 1) {
        // A peer may send an error before the check type was agreed.
        std::memcpy(dp + dlen, cc, size_t(cklen - 1));
        int alt = dlen + cklen - 1;
        dp[alt] = 0;
        if (cc[cklen - 1] == char_of(check_6bit(b + 1, hl - 1 + alt, mask))) {
            ok = true;
            dlen = alt;
        } else {
            dp[dlen] = 0;
        }
    }
    return ok ? nullptr : fail;
}

// Files a proven packet under its sequence number; an earlier copy is a
// duplicate, and its slot goes back.
void file_packet(int k, int received_seq, int type, unsigned char* dp, int dlen) {
    PktSlot& slot = pkt.receive_slots[k];
    int old = pkt.receive_slot_of[received_seq];
    if (old >= 0 && old != k) {
        pkt.duplicates++;
        pkt.retransmissions++;
        marker('r', received_seq, "<duplicate>");
        free_receive_slot(old);
        slot.retries++;
    }
    pkt.receive_slot_of[received_seq] = k;
    slot.seq = received_seq;
    slot.type = type;
    slot.pkt = dp;
    pkt.received_seq = received_seq;
    pkt.received_data_length = dlen;
    pkt.received_data = dp;
}

} // namespace

int read_packet() {
    int k = take_receive_slot();
    if (k < 0) return -1;
    pkt.error_text.clear();
    pkt.received_seq = pkt.received_data_length = -1;
    PktSlot& slot = pkt.receive_slots[k];
    unsigned char* b = slot.buf;

    int term = settings.turn ? settings.turn_char : pkt.eol;
    int timo = packet_wait();
    int n = line_read_packet(b, slot.size - 1, timo, term, pkt.recv_start, settings.turn);
    adopt_sensed_parity();
    time_read(n, timo);
    if (n < 0) return timed_out(k, timo);
    pkt.packets_received++;
    pkt.chars_received += n;

    if (n < 4) return crunched(k, "<crunched:len>", -1);
    int mask = settings.parity ? 0x7F : 0xFF;
    int hl, payload;
    if (const char* why = read_length(b, n, mask, hl, payload)) return crunched(k, why, -1);

    int received_seq = value_of(b[2]);
    log_packet('r', received_seq, b, n);
    if (received_seq < 0 || received_seq > 63) return crunched(k, "<crunched:seq>", received_seq);

    int type = b[3];
    if (type == pkt.last_sent_type || (pkt.receiver_side && type == 'N')) {
        free_receive_slot(k);
        marker('#', received_seq, "<echo:ignored>");
        return 'e';
    }
    // Packet types are capital letters; the letters this layer uses for its
    // own results never come from a peer. Anything else would reach the
    // state machine as an event it skips, and with several slots the same
    // packet would be handed on again and again.
    if (type < 'A' || type > 'Z' || type == 'T' || type == 'Q')
        return crunched(k, "<crunched:type>", received_seq);

    int cklen = check_length(type, received_seq, hl, payload);
    if (cklen < 1 || cklen > 3) return crunched(k, "<crunched:chkx>", -1);
    int dlen = payload - cklen;
    if (dlen < 0) return crunched(k, "<crunched:len>", -1);
    if (hl + payload >= slot.size) return crunched(k, "<overflow>", received_seq);
    if (const char* why = prove_check(b, hl, dlen, cklen, type, mask)) return crunched(k, why, -1);

    file_packet(k, received_seq, type, b + hl, dlen);
    screen(type, received_seq, "");
    return type;
}

int sense_parity(const unsigned char* s, int start, int n) {
    if (!s || n < 5 || (s[0] & 0x7F) != start) return -1;
    int high = 0, even = 0, odd = 0;
    for (int i = 0; i < 4; ++i) {
        if (s[i] & 0x80) high++;
        if (s[i] == even_table[s[i] & 0x7F])
            even++;
        else
            odd++;
    }
    if (high == 0) return 0;
    if (high == 4) return PAR_MARK;
    if (even == 4) return PAR_EVEN;
    if (odd == 4) return PAR_ODD;
    return -1;
}

int fit_timeout(int timo, int flag) {
    if (flag) return timo;
    long speed = line_get_speed();
    if (speed <= 0 || settings.network || line.open_modem_type < 0) return timo;
    long cps = speed / 10;
    if (cps <= 0) return timo;
    long plen =
        neg.send_size_limit > neg.receive_size_asked ? neg.send_size_limit : neg.receive_size_asked;
    long carry = long(timo) * cps;
    if (carry - carry / 10 >= plen) return timo;
    long x = plen / cps;
    long fresh = x + (x / 10 > 2 ? x / 10 : 2);
    return fresh > timo ? int(fresh) : timo;
}

void round_trip_sample(int64_t ms) {
    if (ms < 0) return;
    if (pkt.round_trip_samples++ == 0) {
        pkt.round_trip_ms = ms;
        pkt.round_trip_variation = ms / 2;
        return;
    }
    int64_t err = ms - pkt.round_trip_ms;
    pkt.round_trip_ms += err / 8;
    pkt.round_trip_variation += ((err < 0 ? -err : err) - pkt.round_trip_variation) / 4;
}

int64_t round_trip_wait() {
    if (neg.send_timeout_set || pkt.round_trip_samples == 0 || neg.read_timeout <= 0) return 0;
    int64_t w = pkt.round_trip_ms + 4 * pkt.round_trip_variation;
    // The longest packet's own time on the line, where the speed means
    // something; on a network the measured round trip alone decides.
    long speed = line_get_speed();
    if (speed > 0 && !settings.network && line.open_modem_type >= 0) {
        int64_t plen = std::max(neg.send_size_limit, neg.receive_size_asked) + 20;
        w += plen * 10 * 1000 / speed;
    }
    w = std::max(w, MIN_PACKET_WAIT_MS);
    int64_t ceiling = int64_t(neg.read_timeout) * 1000;
    for (int i = 0; i < pkt.backoff && w < ceiling; ++i)
        w *= 2;
    return std::min(w, ceiling);
}

void adapt_send_size() {
    if (pkt.packets_sent < 3) return;
    int s = pkt.error_count ? neg.send_size / 2 : (neg.send_size / 4) * 5;
    if (s < 20) s = 20;
    if (s > neg.send_size_limit) s = neg.send_size_limit;
    neg.send_size = s;
    pkt.error_count = 0;
}

} // namespace lv
