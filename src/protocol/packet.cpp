// Packets on the wire: building one around an encoded data field (spack),
// taking one off the line and proving it whole (rpack), the three block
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
#include "core/settings.h"
#include "core/log.h"
#include "core/platform/platform.h"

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
    return (settings.network || line.ttmodem < 0) && settings.nettype == 1;
}

void screen(int c, long n, const char* s) {
    if (pkt.screen) pkt.screen(7, c, n, s);
}

void marker(int dir, int seq, const char* text) {
    log_packet(dir, seq, reinterpret_cast<const unsigned char*>(text), int(std::strlen(text)));
}

} // namespace

int chk1(const unsigned char* s, int n, int mask) {
    int sum = chk2(s, n, mask);
    return (sum + ((sum & 0xC0) >> 6)) & 0x3F;
}

int chk2(const unsigned char* s, int n, int mask) {
    unsigned sum = 0;
    for (int i = 0; i < n && s[i]; ++i)
        sum += s[i] & unsigned(mask);
    return int(sum & 0xFFF);
}

unsigned chk3(const unsigned char* s, int n, int mask) {
    unsigned c = 0;
    for (int i = 0; i < n && s[i]; ++i) {
        unsigned q = (c ^ (s[i] & unsigned(mask))) & 0xFF;
        c = (c >> 8) ^ crc_table[q];
    }
    return c & 0xFFFF;
}

int block_check_6bit(const unsigned char* s) {
    return chk1(s, int(std::strlen(reinterpret_cast<const char*>(s))),
                settings.parity ? 0x7F : 0xFF);
}
int block_check_12bit(const unsigned char* s) {
    return chk2(s, int(std::strlen(reinterpret_cast<const char*>(s))),
                settings.parity ? 0x7F : 0xFF);
}
unsigned block_check_crc16(const unsigned char* s) {
    return chk3(s, int(std::strlen(reinterpret_cast<const char*>(s))),
                settings.parity ? 0x7F : 0xFF);
}

unsigned char dopar(unsigned char c, int parity) {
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
    pktlog_hide_password(line, size_t(m));
    line += '\n';
    log_write(LOG_PACKET, line.data(), line.size());
}

int spack(int type, int n, int len, const unsigned char* d) {
    int bctl = pkt.bctl;
    int k = (n >= 0 && n < 64) ? pkt.sseqtbl[n] : -1;
    unsigned char* base;
    int room;
    if (k >= 0) {
        base = pkt.s_pkt[k].buf;
        room = pkt.s_pkt[k].size;
    } else {
        // Outside the window: built aside so that no packet awaiting its
        // acknowledgement is overwritten.
        base = pkt.scratch.data();
        room = int(pkt.scratch.size());
    }
    if (!base || len < 0 || n < 0 || n > 63 || len + bctl > MAXSP ||
        PKTHDR + len + bctl + 2 > room) {
        debug(F101, "spack packet does not fit", "", len);
        return -1;
    }
    unsigned char* dp = base + PKTHDR;
    if (len > 0 && d != dp) std::memmove(dp, d, size_t(len));

    int mask = settings.parity ? 0x7F : 0xFF;
    bool ext = 2 + len + bctl > 94;
    unsigned char* p = ext ? base : base + 3;
    p[0] = (unsigned char)pkt.send_start;
    p[2] = (unsigned char)char_of(n);
    p[3] = (unsigned char)type;
    int i;
    if (ext) {
        int x = len + bctl;
        p[1] = ' ';
        p[4] = (unsigned char)char_of(x / 95);
        p[5] = (unsigned char)char_of(x % 95);
        p[6] = (unsigned char)char_of(chk1(p + 1, 5, mask));
        i = 7 + len;
    } else {
        p[1] = (unsigned char)char_of(len + bctl + 2);
        i = 4 + len;
    }
    switch (pkt.block_check_in_use) {
    case 1:
        p[i] = (unsigned char)char_of(chk1(p + 1, i - 1, mask));
        i += 1;
        break;
    case 2:
    case 4: {
        int s = chk2(p + 1, i - 1, mask);
        int off = pkt.block_check_in_use == 4 ? 33 : 32;
        p[i] = (unsigned char)(((s >> 6) & 0x3F) + off);
        p[i + 1] = (unsigned char)((s & 0x3F) + off);
        i += 2;
        break;
    }
    case 3: {
        unsigned c = chk3(p + 1, i - 1, mask);
        p[i] = (unsigned char)char_of(int((c >> 12) & 0x0F));
        p[i + 1] = (unsigned char)char_of(int((c >> 6) & 0x3F));
        p[i + 2] = (unsigned char)char_of(int(c & 0x3F));
        i += 3;
        break;
    }
    default: break;
    }
    int logged = i;
    p[i++] = (unsigned char)neg.seol;
    if (telnet_line() && neg.seol == 13) p[i++] = settings.tn_nlm ? 10 : 0;
    log_packet('s', n, p, logged);

    if (settings.parity)
        for (int j = i - 1; j >= 0; --j)
            p[j] = dopar(p[j], settings.parity);

    if (pkt.packet_pause_ms > 0) msleep(pkt.packet_pause_ms);
    if (neg.npad > 0 && neg.npad <= MAXPADS) ttol(pkt.padbuf.data(), neg.npad);

    if (k >= 0) {
        PktSlot& s = pkt.s_pkt[k];
        s.sent_ms = plat_msnow();
        s.pkt = p;
        s.seq = n;
        s.type = type;
        s.len = i;
    }
    if (ttol(p, i) < 0) return -1;
    debug(F101, "spack length", "", i);
    pkt.sndtyp = type;
    pkt.packets_sent++;
    pkt.chars_sent += i;
    dumpsbuf();
    screen(type, n, "");
    return i;
}

namespace {

// The wait for the next packet as ttinl takes it: the negotiated seconds,
// or the measured wait in hundredths (negative) where there is one.
// Sending, that runs from the writing of the oldest packet not yet
// acknowledged.
int packet_wait() {
    int timo = neg.timint;
    int64_t now = plat_msnow();
    if (int64_t w = rttwait(); w > 0) {
        int lo = pkt.sseqtbl[size_t(pkt.winlo)];
        if (!pkt.nakstate && lo >= 0 && pkt.s_pkt[size_t(lo)].sent_ms > 0)
            w = pkt.s_pkt[size_t(lo)].sent_ms + w - now;
        timo = -int(std::clamp<int64_t>((w + 9) / 10, 1, 1000000)); // hundredths
    }
    return timo;
}

// Parity the line layer sensed is adopted only when none was set.
void adopt_sensed_parity() {
    if (settings.parity == PAR_NONE &&
        (line.ttprty == PAR_EVEN || line.ttprty == PAR_ODD || line.ttprty == PAR_MARK)) {
        settings.parity = line.ttprty;
        pkt.parity_auto = 1;
    }
}

// The timing of one read (n bytes, negative for a time-out after timo).
void time_read(int n, int timo) {
    if (n >= 0) {
        // Receiving, the gap between two packets is the sample: the next one
        // is due within the usual gap and its variation.
        int64_t now = plat_msnow();
        if (pkt.nakstate && pkt.last_arrival > 0) rttsample(now - pkt.last_arrival);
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
    debug(F101, "rpack timeout", "", timo);
    freerbuf(k);
    screen('T', 0, "");
    marker('r', -1, "<timeout>");
    if (settings.flow == FLO_XONX) ttoc(17);
    return 'T';
}

// A damaged packet: the slot goes back, and the event is 'Q'.
int crunched(int k, const char* why, int seq) {
    debug(F110, "rpack", why, 0);
    marker('r', seq, why);
    freerbuf(k);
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
        if (b[6] != char_of(chk1(b + 1, 5, mask))) return "<crunched:hdr>";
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
int check_length(int type, int rsn, int hl, int payload) {
    // A Send-Init or Init-Info is always packet 0 and carries the
    // one-character check. Under any other number it can only be a damaged
    // packet whose type changed, and the weaker check would let one in of
    // every 64.
    if ((type == 'I' || type == 'S') && rsn == 0) return 1;
    if (type == 'N') return hl == 4 ? payload : -2;
    return pkt.bctl;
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
    case 1: ok = cc[0] == char_of(chk1(b + 1, cov, mask)); break;
    case 2: {
        int s = chk2(b + 1, cov, mask);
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
        unsigned c = chk3(b + 1, cov, mask);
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
        if (cc[cklen - 1] == char_of(chk1(b + 1, hl - 1 + alt, mask))) {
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
void file_packet(int k, int rsn, int type, unsigned char* dp, int dlen) {
    PktSlot& slot = pkt.r_pkt[k];
    int old = pkt.rseqtbl[rsn];
    if (old >= 0 && old != k) {
        pkt.duplicates++;
        pkt.retransmissions++;
        marker('r', rsn, "<duplicate>");
        freerbuf(old);
        slot.retries++;
    }
    pkt.rseqtbl[rsn] = k;
    slot.seq = rsn;
    slot.type = type;
    slot.pkt = dp;
    pkt.rsn = rsn;
    pkt.rdata_len = dlen;
    pkt.rdatap = dp;
}

} // namespace

int rpack() {
    int k = getrbuf();
    if (k < 0) return -1;
    pkt.error_text.clear();
    pkt.rsn = pkt.rdata_len = -1;
    PktSlot& slot = pkt.r_pkt[k];
    unsigned char* b = slot.buf;

    int term = settings.turn ? settings.turnch : pkt.eol;
    int timo = packet_wait();
    int n = ttinl(b, slot.size - 1, timo, term, pkt.recv_start, settings.turn);
    adopt_sensed_parity();
    time_read(n, timo);
    if (n < 0) return timed_out(k, timo);
    pkt.packets_received++;
    pkt.chars_received += n;

    if (n < 4) return crunched(k, "<crunched:len>", -1);
    int mask = settings.parity ? 0x7F : 0xFF;
    int hl, payload;
    if (const char* why = read_length(b, n, mask, hl, payload)) return crunched(k, why, -1);

    int rsn = value_of(b[2]);
    log_packet('r', rsn, b, n);
    if (rsn < 0 || rsn > 63) return crunched(k, "<crunched:seq>", rsn);

    int type = b[3];
    if (type == pkt.sndtyp || (pkt.nakstate && type == 'N')) {
        freerbuf(k);
        marker('#', rsn, "<echo:ignored>");
        return 'e';
    }
    // Packet types are capital letters; the letters this layer uses for its
    // own results never come from a peer. Anything else would reach the
    // state machine as an event it skips, and with several slots the same
    // packet would be handed on again and again.
    if (type < 'A' || type > 'Z' || type == 'T' || type == 'Q')
        return crunched(k, "<crunched:type>", rsn);

    int cklen = check_length(type, rsn, hl, payload);
    if (cklen < 1 || cklen > 3) return crunched(k, "<crunched:chkx>", -1);
    int dlen = payload - cklen;
    if (dlen < 0) return crunched(k, "<crunched:len>", -1);
    if (hl + payload >= slot.size) return crunched(k, "<overflow>", rsn);
    if (const char* why = prove_check(b, hl, dlen, cklen, type, mask)) return crunched(k, why, -1);

    file_packet(k, rsn, type, b + hl, dlen);
    screen(type, rsn, "");
    return type;
}

int parchk(const unsigned char* s, int start, int n) {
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

int chktimo(int timo, int flag) {
    if (flag) return timo;
    long speed = ttgetspeed();
    if (speed <= 0 || settings.network || line.ttmodem < 0) return timo;
    long cps = speed / 10;
    if (cps <= 0) return timo;
    long plen = neg.spmax > neg.urpsiz ? neg.spmax : neg.urpsiz;
    long carry = long(timo) * cps;
    if (carry - carry / 10 >= plen) return timo;
    long x = plen / cps;
    long fresh = x + (x / 10 > 2 ? x / 10 : 2);
    return fresh > timo ? int(fresh) : timo;
}

void rttsample(int64_t ms) {
    if (ms < 0) return;
    if (pkt.rtt_samples++ == 0) {
        pkt.srtt = ms;
        pkt.rttvar = ms / 2;
        return;
    }
    int64_t err = ms - pkt.srtt;
    pkt.srtt += err / 8;
    pkt.rttvar += ((err < 0 ? -err : err) - pkt.rttvar) / 4;
}

int64_t rttwait() {
    if (neg.send_timeout_set || pkt.rtt_samples == 0 || neg.timint <= 0) return 0;
    int64_t w = pkt.srtt + 4 * pkt.rttvar;
    // The longest packet's own time on the line, where the speed means
    // something; on a network the measured round trip alone decides.
    long speed = ttgetspeed();
    if (speed > 0 && !settings.network && line.ttmodem >= 0) {
        int64_t plen = std::max(neg.spmax, neg.urpsiz) + 20;
        w += plen * 10 * 1000 / speed;
    }
    w = std::max(w, RTTFLOOR);
    int64_t ceiling = int64_t(neg.timint) * 1000;
    for (int i = 0; i < pkt.backoff && w < ceiling; ++i)
        w *= 2;
    return std::min(w, ceiling);
}

void rcalcpsiz() {
    if (pkt.packets_sent < 3) return;
    int s = pkt.numerrs ? neg.spsiz / 2 : (neg.spsiz / 4) * 5;
    if (s < 20) s = 20;
    if (s > neg.spmax) s = neg.spmax;
    neg.spsiz = s;
    pkt.numerrs = 0;
}

} // namespace lv
