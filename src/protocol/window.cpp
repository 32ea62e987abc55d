// Packet buffers and sliding windows: one big allocation carved into send
// and receive slots, the sequence-to-slot tables, acknowledgement, NAK and
// retransmission, and input, which settles time-outs, damage, duplicates
// and out-of-order arrivals itself and hands the state machine one event
// at a time. With one slot the same code is stop-and-wait.
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <new>

#include "comm/line.h"
#include "core/settings.h"
#include "core/log.h"
#include "core/platform/platform.h"
#include "core/program.h"
#include "protocol/packet.h"

namespace lv {

namespace {

const unsigned char empty_text[1] = {0};

bool seq_ok(int n) {
    return n >= 0 && n < 64;
}
int next_seq(int n) {
    return (n + 1) & 63;
}

void reset_slot(PktSlot& s) {
    s.pkt = nullptr;
    s.len = 0;
    s.type = ' ';
    s.seq = -1;
    s.flag = 0;
    s.retries = 0;
    s.sent_ms = 0;
}

void screen(int c, long n, const char* s) {
    if (pkt.screen) pkt.screen(7, c, n, s);
}

void track_window() {
    if (pkt.activity & (2 | 8))
        pkt.window_in_use = pkt.wslots - pkt.sbufnum;
    else if (pkt.activity & 4)
        pkt.window_in_use = pkt.wslots - pkt.rbufnum;
    else
        return;
    if (pkt.window_in_use > pkt.window_peak) pkt.window_peak = pkt.window_in_use;
}

// Packets written since the last call, to tell whether a time-out resent
// anything.
int64_t sent_mark() {
    return pkt.packets_sent + pkt.retransmissions;
}

void dump_slots(const char* title, const std::array<PktSlot, MAXWS>& slots,
          const std::array<int, MAXWS>& inuse, int nfree) {
    if (!logs.debug_log_on) return;
    std::string out = title;
    out += "buffer inuse address length data type seq flag retries\n";
    char line_buf[160];
    for (int i = 0; i < pkt.wslots; ++i) {
        const PktSlot& s = slots[i];
        std::snprintf(line_buf, sizeof line_buf, "%4d%6d%10ld%5d%6d%4c%5d%5d%6d\n", i, inuse[i],
                      long(s.buf ? s.buf - pkt.big.data() : 0), s.size, s.len, s.type, s.seq,
                      s.flag, s.retries);
        out += line_buf;
        if (!s.pkt) {
            out += "[(null pointer)]\n";
        } else if (!*s.pkt) {
            out += "[(empty string)]\n";
        } else {
            // Send slots hold the packet as written (no NUL), receive slots
            // a NUL-terminated data field; neither is read past its slot.
            size_t room = size_t(s.buf + s.size - s.pkt);
            if (s.len > 0 && size_t(s.len) < room) room = size_t(s.len);
            size_t l = strnlen(reinterpret_cast<const char*>(s.pkt), room < 73 ? room : 73);
            out += "[";
            out.append(reinterpret_cast<const char*>(s.pkt), l > 72 ? 72 : l);
            out += l > 72 ? "...]\n" : "]\n";
        }
    }
    std::snprintf(line_buf, sizeof line_buf, "free: %d, winlo: %d\n", nfree, pkt.winlo);
    out += line_buf;
    log_write(LOG_DEBUG, out.data(), out.size());
}

} // namespace

int pktroom(int len) {
    return PKTHDR + len + ENCROOM + 3 + 3;
}

int adjpkl(int len, int slots, int size) {
    if (slots < 1) slots = 1;
    if (size < slots * pktroom(len)) len = size / slots - pktroom(0);
    return len;
}

namespace {

// How one allocation of total bytes is divided between the send part and the
// receive part asked for (s and r): the send part, in steps of a twentieth.
int64_t send_part(int64_t s, int64_t r, int64_t total) {
    return (s * 20 / (s + r)) * (total / 20);
}

} // namespace

int maxbufsiz() {
    return MAXWS * pktroom(MAXSP) + 5;
}

int autobufsiz() {
    int n = neg.wslotr < 1 ? 1 : neg.wslotr;
    return n > 1 ? std::max(IBUFL, n * pktroom(MAXSP) + 5) : IBUFL;
}

int rbufsize_next() {
    if (pkt.buffers_set || pkt.bigrbsiz <= 0) return pkt.bigrbsiz;
    int64_t a = autobufsiz(), total = 2 * a + 40;
    return int(total - send_part(a, a, total) - 5);
}

int fitbufs() {
    if (pkt.buffers_set) return 0;
    int a = autobufsiz();
    if (pkt.big.size() == size_t(2 * int64_t(a) + 40)) return 0;
    return inibufs(a, a);
}

int inibufs(int s, int r) {
    if (s < 80 || r < 80) return -1;
    if (s > maxbufsiz() || r > maxbufsiz()) return -1;
    // Everything is computed and allocated first; only then are the new
    // buffers swapped in, so a refusal leaves the old ones working.
    int64_t total = int64_t(s) + r + 40;
    std::vector<unsigned char> big;
    for (;;) {
        try {
            big.assign(size_t(total), 0);
            break;
        } catch (const std::bad_alloc&) {
            total = total * 2 / 3;
            if (total < 200) return -1;
        }
    }
    int64_t t = send_part(s, r, total);
    int sbsiz = int(t - 5), rbsiz = int(total - t - 5);
    if (sbsiz < 10 || rbsiz < 10) return -1;
    std::vector<unsigned char> decode, scratch;
    try {
        // A decoded field is at most about thirty times its packet (repeat
        // counts), and it is always one packet.
        if (pkt.decode_buf.empty()) decode.assign(size_t(MAXSP) * 32 + 100, 0);
        if (pkt.scratch.empty()) scratch.assign(size_t(pktroom(MAXSP)), 0);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    pkt.big.swap(big);
    if (!decode.empty()) pkt.decode_buf.swap(decode);
    if (!scratch.empty()) pkt.scratch.swap(scratch);
    pkt.bigsbuf = pkt.big.data();
    pkt.bigrbuf = pkt.big.data() + t;
    pkt.bigsbsiz = sbsiz;
    pkt.bigrbsiz = rbsiz;
    // The slots pointed into the old buffer.
    if (window(pkt.wslots) < 0) window(1);
    fitrpsiz();
    return 0;
}

int makebuf(int slots, int bufsiz, unsigned char* buf, PktSlot* xx) {
    if (slots < 1 || slots > MAXWS) return -1;
    if (bufsiz < slots * 10) return -2;
    int size = bufsiz / slots;
    for (int i = 0; i < MAXWS; ++i) {
        xx[i].buf = i < slots ? buf + i * size : nullptr;
        xx[i].size = i < slots ? size : 0;
        reset_slot(xx[i]);
    }
    return size;
}

int window(int n) {
    if (n < 1 || n > MAXWS || !pkt.bigsbuf) return -1;
    if (makebuf(n, pkt.bigsbsiz, pkt.bigsbuf, pkt.s_pkt.data()) < 0) return -1;
    if (makebuf(n, pkt.bigrbsiz, pkt.bigrbuf, pkt.r_pkt.data()) < 0) return -1;
    pkt.sseqtbl.fill(-1);
    pkt.rseqtbl.fill(-1);
    pkt.ack_stash.fill(0);
    pkt.sbuf_inuse.fill(0);
    pkt.rbuf_inuse.fill(0);
    pkt.sbufnum = pkt.rbufnum = n;
    pkt.window_in_use = 0;
    pkt.wslots = n;
    pkt.data = pkt.s_pkt[0].buf + PKTHDR;
    return 0;
}

int getsbuf(int n) {
    if (!seq_ok(n)) return -4;
    if (pkt.sbufnum < 0) return -2;
    if (pkt.sbufnum == 0) return -1;
    for (int k = 0; k < pkt.wslots; ++k) {
        if (pkt.sbuf_inuse[k]) continue;
        pkt.sbuf_inuse[k] = 1;
        pkt.sbufnum--;
        PktSlot& s = pkt.s_pkt[k];
        reset_slot(s);
        s.seq = n;
        pkt.sseqtbl[n] = k;
        pkt.ack_stash[n] = 0;
        pkt.data = s.buf + PKTHDR;
        track_window();
        return n;
    }
    pkt.sbufnum = 0;
    return -3;
}

int freesbuf(int n) {
    if (!seq_ok(n)) return -1;
    int k = pkt.sseqtbl[n];
    if (k < 0 || k >= MAXWS) return -1;
    pkt.sseqtbl[n] = -1;
    if (pkt.sbuf_inuse[k]) {
        pkt.sbuf_inuse[k] = 0;
        pkt.sbufnum++;
    }
    reset_slot(pkt.s_pkt[k]);
    track_window();
    return 1;
}

int getrbuf() {
    if (pkt.rbufnum < 0) return -2;
    if (pkt.rbufnum == 0) return -1;
    for (int k = 0; k < pkt.wslots; ++k) {
        if (pkt.rbuf_inuse[k]) continue;
        pkt.rbuf_inuse[k] = 1;
        pkt.rbufnum--;
        reset_slot(pkt.r_pkt[k]);
        track_window();
        return k;
    }
    pkt.rbufnum = 0;
    return -3;
}

int freerbuf(int k) {
    if (k < 0 || k >= MAXWS) return -1;
    PktSlot& s = pkt.r_pkt[k];
    if (seq_ok(s.seq) && pkt.rseqtbl[s.seq] == k) pkt.rseqtbl[s.seq] = -1;
    if (pkt.rbuf_inuse[k]) {
        pkt.rbuf_inuse[k] = 0;
        pkt.rbufnum++;
    }
    reset_slot(s);
    track_window();
    return 1;
}

void freerpkt(int seq) {
    if (!seq_ok(seq)) return;
    int k = pkt.rseqtbl[seq];
    if (k >= 0) freerbuf(k);
}

int chkwin(int n, int lo, int slots) {
    if (!seq_ok(n) || !seq_ok(lo)) return -2;
    if (((n - lo) & 63) < slots) return 0;
    int back = (lo - n) & 63;
    if (back >= 1 && back <= slots) return 1;
    return -1;
}

int nxtpkt() {
    int n = next_seq(pkt.pktnum);
    if (getsbuf(n) < 0) return -1;
    pkt.pktnum = n;
    return 0;
}

int ackns(int n, const unsigned char* text) {
    if (!seq_ok(n)) return 0;
    if (!text) text = empty_text;
    int rk = pkt.rseqtbl[n];
    freesbuf(n);
    getsbuf(n);
    spack('Y', n, int(std::strlen(reinterpret_cast<const char*>(text))), text);
    if (n == pkt.winlo) {
        if (rk >= 0) freerbuf(rk);
        freesbuf(n);
        pkt.winlo = next_seq(pkt.winlo);
    }
    return 0;
}

int ack() {
    return ackns(pkt.winlo, empty_text);
}
int ack1(const unsigned char* text) {
    return ackns(pkt.winlo, text);
}

int nack(int n) {
    if (!seq_ok(n)) return 0;
    int k = pkt.sseqtbl[n];
    if (k < 0) {
        if (getsbuf(n) < 0) return 0;
        k = pkt.sseqtbl[n];
    }
    if (pkt.s_pkt[k].retries++ > pkt.retry_limit) return -1;
    spack('N', n, 0, empty_text);
    return 0;
}

int resend(int n) {
    int w = chkwin(n, pkt.winlo, pkt.wslots);
    int k = w == 0 ? pkt.sseqtbl[n] : -1;
    if (w != 0 || k < 0) {
        if (pkt.nakstate && w == 1) {
            // The peer did not get our acknowledgement: send it again.
            if (n == 0 && pkt.packets_sent < 63 && !neg.init_ack.empty()) {
                int bc = pkt.block_check_in_use, bl = pkt.bctl;
                pkt.block_check_in_use = pkt.bctl = 1;
                const char* reconstructed = "<reconstructed>";
                log_packet('#', 0, reinterpret_cast<const unsigned char*>(reconstructed),
                           int(std::strlen(reconstructed)));
                spack('Y', 0, int(neg.init_ack.size()),
                      reinterpret_cast<const unsigned char*>(neg.init_ack.c_str()));
                pkt.block_check_in_use = bc;
                pkt.bctl = bl;
            } else {
                spack('Y', n, 0, empty_text);
            }
            pkt.retransmissions++;
            screen('%', n, "(resend)");
        }
        return 0;
    }
    PktSlot& s = pkt.s_pkt[k];
    if (s.retries++ > pkt.retry_limit) {
        pkt.error_text = "Too many retries.";
        return -1;
    }
    if (s.type == ' ' || !s.pkt) {
        if (!pkt.nakstate) return 0;
        nack(n);
    } else {
        if (ttol(s.pkt, s.len) < 0) return -1;
        s.sent_ms = plat_msnow();
        log_packet('S', n, s.pkt, s.len > 1 ? s.len - 1 : s.len);
    }
    pkt.retransmissions++;
    screen('%', n, "(resend)");
    return s.retries;
}

int epacket(const char* msg) {
    // Control characters and active prefixes are prefixed; the message is
    // cut to what one packet carries.
    unsigned char buf[200];
    int room = (neg.spsiz < 94 ? neg.spsiz : 94) - pkt.bctl - 2;
    int n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(msg); p && *p; ++p) {
        unsigned char c = *p & 0x7F;
        unsigned char enc[2];
        int m = 0;
        if (c < 32 || c == 127) {
            enc[m++] = (unsigned char)neg.myctlq;
            enc[m++] = (unsigned char)ctl(c);
        } else if (c == neg.myctlq || (neg.ebqflg && c == neg.ebq) ||
                   (neg.rptflg && c == neg.rptq)) {
            enc[m++] = (unsigned char)neg.myctlq;
            enc[m++] = c;
        } else {
            enc[m++] = c;
        }
        if (n + m > room) break;
        for (int i = 0; i < m; ++i)
            buf[n++] = enc[i];
    }
    buf[n] = 0;
    return spack('E', pkt.pktnum, n, buf);
}

int errpkt(const char* msg) {
    int r = epacket(msg);
    errpkt_files();
    if (pkt.activity < 16) core.exit_status |= pkt.activity;
    core.success = 0;
    return r;
}

void dumpsbuf() {
    dump_slots("SEND BUFFERS:\n", pkt.s_pkt, pkt.sbuf_inuse, pkt.sbufnum);
}
void dumprbuf() {
    dump_slots("RECEIVE BUFFERS:\n", pkt.r_pkt, pkt.rbuf_inuse, pkt.rbufnum);
}

int pktinit() {
    parreset();
    if (window(1) < 0) return -1;
    if (getsbuf(0) < 0) return -2;
    return 0;
}

namespace {

// The ending every produced event goes through.
int produce(int x) {
    // With one slot, what is still waiting is stale: a duplicate or noise.
    // Not after the acknowledgement of our end of transaction, though: that
    // ends the exchange, and what follows it is the peer's next request
    // (a client that asks again at once would otherwise wait out a time-out).
    if (pkt.wslots == 1 && !(x == 'Y' && pkt.sndtyp == 'B')) ttflstale(pkt.recv_start);
    if (!pkt.nakstate) rcalcpsiz();
    pkt.rcvtyp = x;
    return x;
}

int give_up(const char* packet_text, const char* text) {
    errpkt(packet_text);
    pkt.error_text = text;
    return 'E';
}

// Retries ran out on time-outs: when nothing at all came from the other
// side in this transaction, that is what the user is told.
int give_up_silent(const char* text) {
    int r = give_up("Too many retries.", text);
    if (pkt.packets_received == 0) pkt.error_text += " The other side did not answer.";
    return r;
}

void set_empty_data(int seq) {
    pkt.rsn = seq;
    pkt.rdatap = const_cast<unsigned char*>(empty_text);
    pkt.rdata_len = 0;
}

// A time-out that resent nothing still counts towards the retry limit.
bool idle_timeout_exceeded(int64_t mark) {
    if (sent_mark() != mark) {
        pkt.idle_timeouts = 0;
        return false;
    }
    return ++pkt.idle_timeouts > pkt.retry_limit;
}

bool received(int s) {
    int k = pkt.rseqtbl[s];
    return k >= 0 && pkt.r_pkt[k].seq == s;
}

bool nakked(int s) {
    int k = pkt.sseqtbl[s];
    return k >= 0 && pkt.s_pkt[k].retries > 0;
}

int input_sending() {
    for (;;) {
        if (pkt.wslots > 1 && pkt.ack_stash[pkt.winlo]) {
            pkt.ack_stash[pkt.winlo] = 0;
            set_empty_data(pkt.winlo);
            pkt.winlo = next_seq(pkt.winlo);
            return produce('Y');
        }
        int x;
        do
            x = rpack();
        while (x == 'e');
        if (x == -1) return produce(give_up("Internal error 18", "Can't allocate receive buffer"));
        dumprbuf();
        if (pkt.keyboard_check && pkt.keyboard_check() < 0) {
            errpkt("User cancelled.");
            pkt.error_text = "User cancelled.";
            return 'E';
        }
        if (x != 'T') pkt.idle_timeouts = 0;
        bool low_edge = false;
        switch (x) {
        case 'E': return produce('E');
        case 'Q':
            pkt.damaged_packets++;
            pkt.numerrs++;
            low_edge = true;
            break;
        case 'T': {
            pkt.timeouts++;
            pkt.numerrs++;
            int64_t mark = sent_mark();
            if (resend(pkt.winlo) < 0 || idle_timeout_exceeded(mark))
                return give_up_silent("Too many retries.");
            continue;
        }
        default: break;
        }
        if (!low_edge) {
            int rsn = pkt.rsn;
            int w = chkwin(rsn, pkt.winlo, pkt.wslots);
            if (x == 'Y') {
                if (w == 0) {
                    int k = pkt.sseqtbl[rsn];
                    if (k >= 0) {
                        // The first acknowledgement of a packet written once
                        // measures the round trip; a resent one's cannot tell
                        // which writing it answers.
                        PktSlot& sp = pkt.s_pkt[k];
                        if (sp.flag == 0 && sp.retries == 0 && sp.sent_ms > 0 && sp.type != ' ')
                            rttsample(plat_msnow() - sp.sent_ms);
                        sp.flag++;
                    }
                    pkt.ack_stash[rsn]++;
                    freerpkt(rsn);
                    freesbuf(rsn);
                    if (rsn == pkt.winlo) {
                        pkt.ack_stash[rsn] = 0;
                        pkt.winlo = next_seq(pkt.winlo);
                        return produce('Y');
                    }
                    continue;
                }
                freerpkt(rsn);
                if (w == 1 && pkt.wslots == 1) {
                    pkt.numerrs++;
                    low_edge = true;
                } else {
                    continue;
                }
            } else if (x == 'N') {
                pkt.numerrs++;
                freerpkt(rsn);
                if (w == 0) {
                    int k = pkt.sseqtbl[rsn];
                    if (k >= 0 && pkt.s_pkt[k].type != ' ') {
                        if (resend(rsn) < 0) {
                            errpkt(pkt.error_text.c_str());
                            return produce('E');
                        }
                        continue;
                    }
                    low_edge = true;
                } else if (rsn == next_seq(pkt.pktnum)) {
                    // A NAK for the packet not sent yet: the one before arrived.
                    if (pkt.wslots > 1) {
                        low_edge = true;
                    } else {
                        int p = rsn == 0 ? 63 : rsn - 1;
                        if (p == 0 && (pkt.sndtyp == 'S' || pkt.sndtyp == 'I')) {
                            resend(0);
                            continue;
                        }
                        int k = pkt.sseqtbl[p];
                        if (k >= 0) pkt.s_pkt[k].flag++;
                        set_empty_data(p);
                        if (p == pkt.winlo) {
                            freesbuf(p);
                            pkt.winlo = next_seq(pkt.winlo);
                        } else {
                            pkt.ack_stash[p]++;
                        }
                        return produce('Y');
                    }
                } else if (((rsn - pkt.winlo) & 63) < 2 * pkt.wslots) {
                    // When our acknowledgements are lost the receiver's
                    // window runs ahead of ours, by up to a window; a NAK
                    // for a packet not sent yet is then no error. With
                    // wide windows such numbers also look like the
                    // previous window, so they are taken as the future.
                    continue;
                } else if (w == 1) {
                    return produce(give_up("NAK out of window", "NAK out of window."));
                } else {
                    continue;
                }
            } else {
                if (rsn == pkt.winlo) return produce(x);
                // Ignored; its slot is given back so that it cannot fill the window.
                freerpkt(rsn);
                continue;
            }
        }
        if (low_edge && resend(pkt.winlo) < 0) {
            errpkt(pkt.error_text.c_str());
            return produce('E');
        }
    }
}

int input_receiving() {
    for (;;) {
        if (pkt.wslots > 1 && received(pkt.winlo)) {
            PktSlot& s = pkt.r_pkt[pkt.rseqtbl[pkt.winlo]];
            pkt.rsn = pkt.winlo;
            pkt.rdatap = s.pkt ? s.pkt : const_cast<unsigned char*>(empty_text);
            pkt.rdata_len = int(std::strlen(reinterpret_cast<const char*>(pkt.rdatap)));
            return produce(s.type);
        }
        int x;
        do
            x = rpack();
        while (x == 'e');
        if (x == -1) return produce(give_up("Receive window full.", "Receive window full."));
        dumprbuf();
        if (pkt.keyboard_check && pkt.keyboard_check() < 0) {
            errpkt("User cancelled.");
            pkt.error_text = "User cancelled.";
            return produce('E');
        }
        if (x != 'T') pkt.idle_timeouts = 0;
        if (x == 'E') return produce('E');
        if (x == 'Q') {
            pkt.damaged_packets++;
            pkt.numerrs++;
            bool done = false;
            for (int i = 0; i < pkt.wslots && !done; ++i) {
                int s = (pkt.winlo + i) & 63;
                if (!received(s) && !nakked(s)) {
                    nack(s);
                    done = true;
                }
            }
            if (!done && nack(pkt.winlo) < 0)
                return produce(give_up("Too many retries.", "Timed out."));
            continue;
        }
        if (x == 'T') {
            pkt.timeouts++;
            int64_t mark = sent_mark();
            if (nack(pkt.winlo) < 0 || idle_timeout_exceeded(mark))
                return produce(give_up_silent("Sent too many NAKs."));
            continue;
        }
        int rsn = pkt.rsn;
        if (rsn == pkt.winlo) return produce(x);
        if (pkt.rseqtbl[rsn] < 0)
            return produce(give_up("Internal error 21", "Sliding windows protocol error."));
        int w = chkwin(rsn, pkt.winlo, pkt.wslots);
        if (w == 1) {
            resend(rsn);
            freerpkt(rsn);
            continue;
        }
        if (w == -1) freerpkt(rsn);
        if (pkt.rbufnum > 0) {
            for (int i = 0; i < pkt.wslots; ++i) {
                int s = (pkt.winlo + i) & 63;
                if (s == rsn) break;
                if (!received(s) && !nakked(s)) {
                    nack(s);
                    break;
                }
            }
        } else if (nack(pkt.winlo) < 0) {
            return produce(give_up("Too many retries.", "Timed out."));
        }
    }
}

} // namespace

int input() {
    if (core.sstate) {
        int c = (unsigned char)core.sstate;
        core.sstate = 0;
        pkt.numerrs = 0;
        return c;
    }
    return pkt.nakstate ? input_receiving() : input_sending();
}

} // namespace lv
