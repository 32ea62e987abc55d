// Packet buffers and sliding windows: one big allocation carved into send
// and receive slots, the sequence-to-slot tables, acknowledgement, NAK and
// retransmission, and input, which settles time-outs, damage, duplicates
// and out-of-order arrivals itself and hands the state machine one event
// at a time. With one slot the same code is stop-and-wait.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "comm/line.h"
#include "core/log.h"
#include "core/platform/platform.h"
#include "core/program.h"
#include "core/settings.h"
#include "protocol/packet.h"

namespace lv {

namespace {

// A one-byte empty string used wherever a packet is sent or delivered without data, so
// received_data can always be read with strlen.
const unsigned char empty_text[1] = {0};

// Sequence numbers run from 0 to 63 and wrap: next_seq(63) is 0.
bool seq_ok(int n) {
    return n >= 0 && n < 64;
}
int next_seq(int n) {
    return (n + 1) & 63;
}

// buf and size are left alone, so the slot keeps its place in the big buffer; seq -1 marks it
// unmapped, and type ' ' marks that nothing has been written into it, which resend checks.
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

// Activity bits 2 and 8 measure the send side and bit 4 the receive side; with none of them set,
// the count is left as it was. window_peak is what the statistics show as slots used.
void track_window() {
    if (pkt.activity & (2 | 8))
        pkt.window_in_use = pkt.window_slots - pkt.free_send_slots;
    else if (pkt.activity & 4)
        pkt.window_in_use = pkt.window_slots - pkt.free_receive_slots;
    else
        return;
    if (pkt.window_in_use > pkt.window_peak) pkt.window_peak = pkt.window_in_use;
}

// Packets written since the last call, to tell whether a time-out resent
// anything.
int64_t sent_mark() {
    return pkt.packets_sent + pkt.retransmissions;
}

void dump_slots(const char* title, const std::array<PktSlot, MAX_WINDOW_SLOTS>& slots,
                const std::array<int, MAX_WINDOW_SLOTS>& inuse, int nfree) {
    if (!logs.debug_log_on) return;
    std::string out = title;
    out += "buffer inuse address length data type seq flag retries\n";
    char line_buf[160];
    for (int i = 0; i < pkt.window_slots; ++i) {
        const PktSlot& s = slots[i];
        // The address column is the slot's offset from the start of the big buffer, not a pointer.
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
            // At most 72 characters are shown, with "..." when there are more; strnlen stops at
            // the slot end or at len, whichever is smaller.
            if (s.len > 0 && size_t(s.len) < room) room = size_t(s.len);
            size_t l = strnlen(reinterpret_cast<const char*>(s.pkt), room < 73 ? room : 73);
            out += "[";
            out.append(reinterpret_cast<const char*>(s.pkt), l > 72 ? 72 : l);
            out += l > 72 ? "...]\n" : "]\n";
        }
    }
    std::snprintf(line_buf, sizeof line_buf, "free: %d, winlo: %d\n", nfree, pkt.window_low);
    out += line_buf;
    log_write(LOG_DEBUG, out.data(), out.size());
}

} // namespace

// Bytes one slot needs for a data field of len characters: the header room, the data, what the
// encoder may write past it, and six more.
int slot_room(int len) {
    return PACKET_HEADER_ROOM + len + ENCODER_OVERRUN + 3 + 3;
}

// Shrinks len so that slots packets of that length fit in size bytes; a count below 1 is taken as
// 1. With size 4000 and 4 slots that do not fit, len becomes 1000 - slot_room(0).
int fit_packet_length(int len, int slots, int size) {
    if (slots < 1) slots = 1;
    if (size < slots * slot_room(len)) len = size / slots - slot_room(0);
    return len;
}

namespace {

// How one allocation of total bytes is divided between the send part and the
// receive part asked for (s and r): the send part, in steps of a twentieth.
int64_t send_part(int64_t s, int64_t r, int64_t total) {
    // The send share is s/(s+r), rounded down to twentieths. With s equal to r and total 3040 it
    // is 10 * 152 = 1520; with s three times r it is 15/20 of the total.
    return (s * 20 / (s + r)) * (total / 20);
}

} // namespace

// The largest size init_buffers accepts for either part: every slot filled at the maximum packet
// length, plus 5.
int max_buffer_size() {
    return MAX_WINDOW_SLOTS * slot_room(MAX_PACKET_LENGTH) + 5;
}

// One slot uses START_BUFFER_SIZE; a wider window gets enough for each slot at the maximum packet
// length, never less than START_BUFFER_SIZE.
int auto_buffer_size() {
    int n = neg.window_slots_asked < 1 ? 1 : neg.window_slots_asked;
    return n > 1 ? std::max(START_BUFFER_SIZE, n * slot_room(MAX_PACKET_LENGTH) + 5)
                 : START_BUFFER_SIZE;
}

int next_receive_buffer_size() {
    // A user-set size, or a size of zero or less, is returned as it stands.
    if (pkt.buffers_set || pkt.receive_buffer_size <= 0) return pkt.receive_buffer_size;
    int64_t a = auto_buffer_size(), total = 2 * a + 40;
    // Repeats the arithmetic of init_buffers(a, a) when the first allocation succeeds: total
    // 2a+40, minus the send share, minus 5.
    return int(total - send_part(a, a, total) - 5);
}

int fit_buffers() {
    if (pkt.buffers_set) return 0;
    int a = auto_buffer_size();
    // 2a+40 is what init_buffers(a, a) allocates when its first attempt succeeds, so an equal size
    // means the buffers already fit.
    if (pkt.big.size() == size_t(2 * int64_t(a) + 40)) return 0;
    return init_buffers(a, a);
}

int init_buffers(int s, int r) {
    if (s < 80 || r < 80) return -1;
    if (s > max_buffer_size() || r > max_buffer_size()) return -1;
    // Everything is computed and allocated first; only then are the new
    // buffers swapped in, so a refusal leaves the old ones working.
    int64_t total = int64_t(s) + r + 40;
    std::vector<unsigned char> big;
    for (;;) {
        try {
            big.assign(size_t(total), 0);
            break;
        } catch (const std::bad_alloc&) {
            // Each failed allocation tries two thirds of the size, as in 3000, then 2000, then
            // 1333, until it falls under 200; the call then fails with the old buffers untouched.
            total = total * 2 / 3;
            if (total < 200) return -1;
        }
    }
    int64_t t = send_part(s, r, total);
    int sbsiz = int(t - 5), rbsiz = int(total - t - 5);
    // A part under 10 bytes could not give make_slots even one slot of its minimum, so the call is
    // refused.
    if (sbsiz < 10 || rbsiz < 10) return -1;
    std::vector<unsigned char> decode, scratch;
    try {
        // A decoded field is at most about thirty times its packet (repeat
        // counts), and it is always one packet.
        if (pkt.decode_buf.empty()) decode.assign(size_t(MAX_PACKET_LENGTH) * 32 + 100, 0);
        if (pkt.scratch.empty()) scratch.assign(size_t(slot_room(MAX_PACKET_LENGTH)), 0);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    pkt.big.swap(big);
    if (!decode.empty()) pkt.decode_buf.swap(decode);
    if (!scratch.empty()) pkt.scratch.swap(scratch);
    pkt.send_buffer = pkt.big.data();
    pkt.receive_buffer = pkt.big.data() + t;
    pkt.send_buffer_size = sbsiz;
    pkt.receive_buffer_size = rbsiz;
    // The slots pointed into the old buffer.
    if (window(pkt.window_slots) < 0) window(1);
    fit_receive_size();
    return 0;
}

int make_slots(int slots, int bufsiz, unsigned char* buf, PktSlot* xx) {
    if (slots < 1 || slots > MAX_WINDOW_SLOTS) return -1;
    if (bufsiz < slots * 10) return -2;
    // Each slot gets an equal share, and any remainder goes unused: 3000 bytes for 4 slots give
    // 750 each, with slot 2 at buf+1500. Slots past the count get no buffer.
    int size = bufsiz / slots;
    for (int i = 0; i < MAX_WINDOW_SLOTS; ++i) {
        xx[i].buf = i < slots ? buf + i * size : nullptr;
        xx[i].size = i < slots ? size : 0;
        reset_slot(xx[i]);
    }
    return size;
}

// Needs the buffers to exist. It empties both windows, leaves no sequence number mapped, and
// points pkt.data past the header room of send slot 0.
int window(int n) {
    if (n < 1 || n > MAX_WINDOW_SLOTS || !pkt.send_buffer) return -1;
    if (make_slots(n, pkt.send_buffer_size, pkt.send_buffer, pkt.send_slots.data()) < 0) return -1;
    if (make_slots(n, pkt.receive_buffer_size, pkt.receive_buffer, pkt.receive_slots.data()) < 0)
        return -1;
    pkt.send_slot_of.fill(-1);
    pkt.receive_slot_of.fill(-1);
    pkt.ack_stash.fill(0);
    pkt.send_slot_used.fill(0);
    pkt.receive_slot_used.fill(0);
    pkt.free_send_slots = pkt.free_receive_slots = n;
    pkt.window_in_use = 0;
    pkt.window_slots = n;
    pkt.data = pkt.send_slots[0].buf + PACKET_HEADER_ROOM;
    return 0;
}

// Gives sequence n the first free send slot and points pkt.data at that slot's data area. Returns
// n on success. It returns -4 for a number outside 0..63, -2 for a negative free count and -1 when
// none is free. It returns -3 when the count said a slot was free but none was, after which the
// count is set to 0.
int take_send_slot(int n) {
    if (!seq_ok(n)) return -4;
    if (pkt.free_send_slots < 0) return -2;
    if (pkt.free_send_slots == 0) return -1;
    for (int k = 0; k < pkt.window_slots; ++k) {
        if (pkt.send_slot_used[k]) continue;
        pkt.send_slot_used[k] = 1;
        pkt.free_send_slots--;
        PktSlot& s = pkt.send_slots[k];
        reset_slot(s);
        s.seq = n;
        pkt.send_slot_of[n] = k;
        pkt.ack_stash[n] = 0;
        pkt.data = s.buf + PACKET_HEADER_ROOM;
        track_window();
        return n;
    }
    pkt.free_send_slots = 0;
    return -3;
}

int free_send_slot(int n) {
    if (!seq_ok(n)) return -1;
    int k = pkt.send_slot_of[n];
    if (k < 0 || k >= MAX_WINDOW_SLOTS) return -1;
    pkt.send_slot_of[n] = -1;
    // The free count rises only for a slot marked used, so freeing twice does not count twice.
    if (pkt.send_slot_used[k]) {
        pkt.send_slot_used[k] = 0;
        pkt.free_send_slots++;
    }
    reset_slot(pkt.send_slots[k]);
    track_window();
    return 1;
}

// Returns the slot index, not a sequence number; no sequence number is mapped to the slot here.
// Errors are as in take_send_slot.
int take_receive_slot() {
    if (pkt.free_receive_slots < 0) return -2;
    if (pkt.free_receive_slots == 0) return -1;
    for (int k = 0; k < pkt.window_slots; ++k) {
        if (pkt.receive_slot_used[k]) continue;
        pkt.receive_slot_used[k] = 1;
        pkt.free_receive_slots--;
        reset_slot(pkt.receive_slots[k]);
        track_window();
        return k;
    }
    pkt.free_receive_slots = 0;
    return -3;
}

int free_receive_slot(int k) {
    if (k < 0 || k >= MAX_WINDOW_SLOTS) return -1;
    PktSlot& s = pkt.receive_slots[k];
    // The mapping is removed only while it still points at this slot.
    if (seq_ok(s.seq) && pkt.receive_slot_of[s.seq] == k) pkt.receive_slot_of[s.seq] = -1;
    if (pkt.receive_slot_used[k]) {
        pkt.receive_slot_used[k] = 0;
        pkt.free_receive_slots++;
    }
    reset_slot(s);
    track_window();
    return 1;
}

void free_received_packet(int seq) {
    if (!seq_ok(seq)) return;
    int k = pkt.receive_slot_of[seq];
    if (k >= 0) free_receive_slot(k);
}

// Returns 0 when n lies in the window starting at lo, 1 in the slots just before it, and -1
// elsewhere. With lo 62 and 4 slots, 1 gives 0 ((1-62)&63 = 3), 60 gives 1 (back 2), and 10 gives
// -1.
int window_position(int n, int lo, int slots) {
    if (!seq_ok(n) || !seq_ok(lo)) return -2;
    if (((n - lo) & 63) < slots) return 0;
    int back = (lo - n) & 63;
    if (back >= 1 && back <= slots) return 1;
    return -1;
}

int next_packet() {
    int n = next_seq(pkt.packet_number);
    // The slot is taken before the number advances, so with a full window packet_number stays
    // where it was.
    if (take_send_slot(n) < 0) return -1;
    pkt.packet_number = n;
    return 0;
}

int ack_number(int n, const unsigned char* text) {
    if (!seq_ok(n)) return 0;
    if (!text) text = empty_text;
    int rk = pkt.receive_slot_of[n];
    // n gets a fresh send slot, which also points pkt.data at it, before the acknowledgement is
    // sent.
    free_send_slot(n);
    take_send_slot(n);
    send_packet('Y', n, int(std::strlen(reinterpret_cast<const char*>(text))), text);
    // Only an acknowledgement of the low edge moves the window, giving back the received packet's
    // slot and n's send slot. Others keep their send slot, so resend finds one for them.
    if (n == pkt.window_low) {
        if (rk >= 0) free_receive_slot(rk);
        free_send_slot(n);
        pkt.window_low = next_seq(pkt.window_low);
    }
    return 0;
}

int ack() {
    return ack_number(pkt.window_low, empty_text);
}
int ack_with_data(const unsigned char* text) {
    return ack_number(pkt.window_low, text);
}

// Each NAK for n is counted on n's send slot, which is taken if needed; when no slot can be had,
// nothing is sent and 0 is returned. Starting from a fresh slot with retry_limit 5, six NAKs go
// out and the seventh call returns -1.
int nack(int n) {
    if (!seq_ok(n)) return 0;
    int k = pkt.send_slot_of[n];
    if (k < 0) {
        if (take_send_slot(n) < 0) return 0;
        k = pkt.send_slot_of[n];
    }
    if (pkt.send_slots[k].retries++ > pkt.retry_limit) return -1;
    send_packet('N', n, 0, empty_text);
    return 0;
}

// Returns the slot's retry count after writing, 0 when nothing was written from a slot, and -1 on
// too many retries or a failed write.
int resend(int n) {
    int w = window_position(n, pkt.window_low, pkt.window_slots);
    int k = w == 0 ? pkt.send_slot_of[n] : -1;
    // A number outside the window, or in it without a slot, is not resent from a slot; only the
    // receiver answers one from the previous window, with an acknowledgement.
    if (w != 0 || k < 0) {
        if (pkt.receiver_side && w == 1) {
            // The peer did not get our acknowledgement: send it again.
            if (n == 0 && pkt.packets_sent < 63 && !neg.init_ack.empty()) {
                // Packet 0's acknowledgement is rebuilt from neg.init_ack only while fewer than 63
                // packets have been sent. It is written with block check type 1, and the agreed
                // check is put back afterwards.
                int bc = pkt.block_check_in_use, bl = pkt.block_check_length;
                pkt.block_check_in_use = pkt.block_check_length = 1;
                const char* reconstructed = "<reconstructed>";
                log_packet('#', 0, reinterpret_cast<const unsigned char*>(reconstructed),
                           int(std::strlen(reconstructed)));
                send_packet('Y', 0, int(neg.init_ack.size()),
                            reinterpret_cast<const unsigned char*>(neg.init_ack.c_str()));
                pkt.block_check_in_use = bc;
                pkt.block_check_length = bl;
            } else {
                send_packet('Y', n, 0, empty_text);
            }
            pkt.retransmissions++;
            screen('%', n, "(resend)");
        }
        return 0;
    }
    PktSlot& s = pkt.send_slots[k];
    if (s.retries++ > pkt.retry_limit) {
        pkt.error_text = "Too many retries.";
        return -1;
    }
    // A slot with nothing written in it: the sender has nothing to repeat, and the receiver sends
    // a NAK for it instead.
    if (s.type == ' ' || !s.pkt) {
        if (!pkt.receiver_side) return 0;
        nack(n);
    } else {
        if (line_write(s.pkt, s.len) < 0) return -1;
        s.sent_ms = plat_now_ms();
        // The logged length leaves off the packet's last byte.
        log_packet('S', n, s.pkt, s.len > 1 ? s.len - 1 : s.len);
    }
    pkt.retransmissions++;
    screen('%', n, "(resend)");
    return s.retries;
}

int send_error_packet(const char* msg) {
    // Control characters and active prefixes are prefixed; the message is
    // cut to what one packet carries.
    unsigned char buf[200];
    // Room in one packet is the send size, at most 94, less the block check and 2: a send size of
    // 90 with a one-character check leaves 87.
    int room = (neg.send_size < 94 ? neg.send_size : 94) - pkt.block_check_length - 2;
    int n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(msg); p && *p; ++p) {
        // The eighth bit is dropped. Control characters go as the control prefix followed by ctl()
        // of them, and the active prefix characters go behind the control prefix.
        unsigned char c = *p & 0x7F;
        unsigned char enc[2];
        int m = 0;
        if (c < 32 || c == 127) {
            enc[m++] = (unsigned char)neg.my_control_prefix;
            enc[m++] = (unsigned char)ctl(c);
        } else if (c == neg.my_control_prefix ||
                   (neg.eighth_bit_on && c == neg.eighth_bit_prefix) ||
                   (neg.repeat_on && c == neg.repeat_prefix)) {
            enc[m++] = (unsigned char)neg.my_control_prefix;
            enc[m++] = c;
        } else {
            enc[m++] = c;
        }
        // A character, together with its prefix, that does not fit ends the message, so a pair is
        // never split.
        if (n + m > room) break;
        for (int i = 0; i < m; ++i)
            buf[n++] = enc[i];
    }
    buf[n] = 0;
    return send_packet('E', pkt.packet_number, n, buf);
}

// Sends the error packet, closes, ORs the activity into the exit status when it is under 16, and
// marks the run failed; it returns what send_packet returned.
int send_error(const char* msg) {
    int r = send_error_packet(msg);
    close_on_error();
    if (pkt.activity < 16) core.exit_status |= pkt.activity;
    core.success = 0;
    return r;
}

void dump_send_slots() {
    dump_slots("SEND BUFFERS:\n", pkt.send_slots, pkt.send_slot_used, pkt.free_send_slots);
}
void dump_receive_slots() {
    dump_slots("RECEIVE BUFFERS:\n", pkt.receive_slots, pkt.receive_slot_used,
               pkt.free_receive_slots);
}

// Starts over with negotiation reset and one slot, and gives sequence 0 a send slot, so the first
// packet uses slot 0.
int packet_init() {
    reset_negotiation();
    if (window(1) < 0) return -1;
    if (take_send_slot(0) < 0) return -2;
    return 0;
}

namespace {

// The ending every produced event goes through.
int produce(int x) {
    // With one slot, what is still waiting is stale: a duplicate or noise.
    // Not after the acknowledgement of our end of transaction, though: that
    // ends the exchange, and what follows it is the peer's next request
    // (a client that asks again at once would otherwise wait out a time-out).
    if (pkt.window_slots == 1 && !(x == 'Y' && pkt.last_sent_type == 'B'))
        line_flush_stale(pkt.recv_start);
    // The sender adjusts its packet size after every event it hands on.
    if (!pkt.receiver_side) adapt_send_size();
    pkt.last_event = x;
    return x;
}

// The peer gets packet_text while the user is shown text; the event is always 'E'.
int give_up(const char* packet_text, const char* text) {
    send_error(packet_text);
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

// Sets up an event for seq that carries no data.
void set_empty_data(int seq) {
    pkt.received_seq = seq;
    pkt.received_data = const_cast<unsigned char*>(empty_text);
    pkt.received_data_length = 0;
}

// A time-out that resent nothing still counts towards the retry limit.
bool idle_timeout_exceeded(int64_t mark) {
    if (sent_mark() != mark) {
        pkt.idle_timeouts = 0;
        return false;
    }
    // A write since the mark resets the idle count; otherwise each such time-out adds one, until
    // the count passes retry_limit.
    return ++pkt.idle_timeouts > pkt.retry_limit;
}

bool received(int s) {
    int k = pkt.receive_slot_of[s];
    // The slot must still hold seq, not merely be mapped from it.
    return k >= 0 && pkt.receive_slots[k].seq == s;
}

bool nakked(int s) {
    int k = pkt.send_slot_of[s];
    // nack counts its NAKs on the send slot, so retries above 0 means a NAK went out for s.
    return k >= 0 && pkt.send_slots[k].retries > 0;
}

int input_sending() {
    for (;;) {
        // An acknowledgement stashed for a later packet is delivered as 'Y' once the low edge
        // reaches it, one per call, moving the edge each time.
        if (pkt.window_slots > 1 && pkt.ack_stash[pkt.window_low]) {
            pkt.ack_stash[pkt.window_low] = 0;
            set_empty_data(pkt.window_low);
            pkt.window_low = next_seq(pkt.window_low);
            return produce('Y');
        }
        int x;
        do
            x = read_packet();
        while (x == 'e');
        if (x == -1) return produce(give_up("Internal error 18", "Can't allocate receive buffer"));
        dump_receive_slots();
        if (pkt.keyboard_check && pkt.keyboard_check() < 0) {
            send_error("User cancelled.");
            pkt.error_text = "User cancelled.";
            return 'E';
        }
        // Any event other than a time-out resets the run of idle time-outs.
        if (x != 'T') pkt.idle_timeouts = 0;
        bool low_edge = false;
        switch (x) {
        case 'E': return produce('E');
        case 'Q':
            pkt.damaged_packets++;
            pkt.error_count++;
            low_edge = true;
            break;
        case 'T': {
            pkt.timeouts++;
            pkt.error_count++;
            // The mark taken before resend tells idle_timeout_exceeded whether the resend wrote
            // anything.
            int64_t mark = sent_mark();
            if (resend(pkt.window_low) < 0 || idle_timeout_exceeded(mark))
                return give_up_silent("Too many retries.");
            continue;
        }
        default: break;
        }
        if (!low_edge) {
            int received_seq = pkt.received_seq;
            int w = window_position(received_seq, pkt.window_low, pkt.window_slots);
            if (x == 'Y') {
                if (w == 0) {
                    int k = pkt.send_slot_of[received_seq];
                    if (k >= 0) {
                        // The first acknowledgement of a packet written once
                        // measures the round trip; a resent one's cannot tell
                        // which writing it answers.
                        PktSlot& sp = pkt.send_slots[k];
                        if (sp.flag == 0 && sp.retries == 0 && sp.sent_ms > 0 && sp.type != ' ')
                            round_trip_sample(plat_now_ms() - sp.sent_ms);
                        // flag counts acknowledgements of the slot, so a later one for the same
                        // slot gives no sample.
                        sp.flag++;
                    }
                    // The acknowledgement is stashed; at the low edge it is cleared and the window
                    // moves, otherwise it waits for the check at the top of the loop.
                    pkt.ack_stash[received_seq]++;
                    free_received_packet(received_seq);
                    free_send_slot(received_seq);
                    if (received_seq == pkt.window_low) {
                        pkt.ack_stash[received_seq] = 0;
                        pkt.window_low = next_seq(pkt.window_low);
                        return produce('Y');
                    }
                    continue;
                }
                // An ACK outside the window frees its packet. In stop-and-wait, an ACK for the
                // previous packet makes us resend the current one; any other such ACK is ignored.
                free_received_packet(received_seq);
                if (w == 1 && pkt.window_slots == 1) {
                    pkt.error_count++;
                    low_edge = true;
                } else {
                    continue;
                }
            } else if (x == 'N') {
                pkt.error_count++;
                free_received_packet(received_seq);
                // A NAK inside the window resends that packet when one was written there;
                // otherwise the low edge is resent.
                if (w == 0) {
                    int k = pkt.send_slot_of[received_seq];
                    if (k >= 0 && pkt.send_slots[k].type != ' ') {
                        if (resend(received_seq) < 0) {
                            send_error(pkt.error_text.c_str());
                            return produce('E');
                        }
                        continue;
                    }
                    low_edge = true;
                } else if (received_seq == next_seq(pkt.packet_number)) {
                    // A NAK for the packet not sent yet: the one before arrived.
                    if (pkt.window_slots > 1) {
                        low_edge = true;
                    } else {
                        // In stop-and-wait, the packet before the NAKed one is taken as
                        // acknowledged; for received_seq 0 that packet is 63. Packet 0 after an
                        // 'S' or 'I' is resent instead.
                        int p = received_seq == 0 ? 63 : received_seq - 1;
                        if (p == 0 && (pkt.last_sent_type == 'S' || pkt.last_sent_type == 'I')) {
                            resend(0);
                            continue;
                        }
                        int k = pkt.send_slot_of[p];
                        if (k >= 0) pkt.send_slots[k].flag++;
                        set_empty_data(p);
                        if (p == pkt.window_low) {
                            free_send_slot(p);
                            pkt.window_low = next_seq(pkt.window_low);
                        } else {
                            pkt.ack_stash[p]++;
                        }
                        return produce('Y');
                    }
                } else if (((received_seq - pkt.window_low) & 63) < 2 * pkt.window_slots) {
                    // When our acknowledgements are lost the receiver's
                    // window runs ahead of ours, by up to a window; a NAK
                    // for a packet not sent yet is then no error. With
                    // wide windows such numbers also look like the
                    // previous window, so they are taken as the future.
                    continue;
                } else if (w == 1) {
                    // With window_low 10 and 4 slots, and neither number being the next to send, a
                    // NAK for 15 is ignored as ahead (5 < 8), while one for 8 is in the previous
                    // window and ends the transfer. With 32 slots every number counts as ahead.
                    return produce(give_up("NAK out of window", "NAK out of window."));
                } else {
                    continue;
                }
            } else {
                // A packet of any other type is delivered only at the low edge.
                if (received_seq == pkt.window_low) return produce(x);
                // Ignored; its slot is given back so that it cannot fill the window.
                free_received_packet(received_seq);
                continue;
            }
        }
        // Damage, a stray ACK in stop-and-wait, or a NAK with nothing to resend all end here in a
        // resend of the low edge.
        if (low_edge && resend(pkt.window_low) < 0) {
            send_error(pkt.error_text.c_str());
            return produce('E');
        }
    }
}

int input_receiving() {
    for (;;) {
        // A packet already stored at the low edge is delivered from its slot, with its type as the
        // event and its length taken with strlen from the NUL-terminated data field. The slot is
        // not given back here.
        if (pkt.window_slots > 1 && received(pkt.window_low)) {
            PktSlot& s = pkt.receive_slots[pkt.receive_slot_of[pkt.window_low]];
            pkt.received_seq = pkt.window_low;
            pkt.received_data = s.pkt ? s.pkt : const_cast<unsigned char*>(empty_text);
            pkt.received_data_length =
                int(std::strlen(reinterpret_cast<const char*>(pkt.received_data)));
            return produce(s.type);
        }
        int x;
        do
            x = read_packet();
        while (x == 'e');
        // A -1 from read_packet is reported to both sides as a full receive window.
        if (x == -1) return produce(give_up("Receive window full.", "Receive window full."));
        dump_receive_slots();
        if (pkt.keyboard_check && pkt.keyboard_check() < 0) {
            send_error("User cancelled.");
            pkt.error_text = "User cancelled.";
            return produce('E');
        }
        if (x != 'T') pkt.idle_timeouts = 0;
        if (x == 'E') return produce('E');
        if (x == 'Q') {
            pkt.damaged_packets++;
            pkt.error_count++;
            bool done = false;
            // Damage brings a NAK for the first number of the window that is neither received nor
            // NAKed yet. When every number is one or the other, the low edge is NAKed again,
            // counting towards its retry limit.
            for (int i = 0; i < pkt.window_slots && !done; ++i) {
                int s = (pkt.window_low + i) & 63;
                if (!received(s) && !nakked(s)) {
                    nack(s);
                    done = true;
                }
            }
            if (!done && nack(pkt.window_low) < 0)
                return produce(give_up("Too many retries.", "Timed out."));
            continue;
        }
        if (x == 'T') {
            pkt.timeouts++;
            int64_t mark = sent_mark();
            // A time-out NAKs the low edge; running out of either its retries or idle time-outs
            // ends the transfer.
            if (nack(pkt.window_low) < 0 || idle_timeout_exceeded(mark))
                return produce(give_up_silent("Sent too many NAKs."));
            continue;
        }
        int received_seq = pkt.received_seq;
        // The packet the window waits for is handed on at once; any other must already sit in a
        // receive slot.
        if (received_seq == pkt.window_low) return produce(x);
        if (pkt.receive_slot_of[received_seq] < 0)
            return produce(give_up("Internal error 21", "Sliding windows protocol error."));
        int w = window_position(received_seq, pkt.window_low, pkt.window_slots);
        // A packet from the previous window means our acknowledgement was lost, so resend repeats
        // the acknowledgement and the copy is dropped.
        if (w == 1) {
            resend(received_seq);
            free_received_packet(received_seq);
            continue;
        }
        // A packet outside both windows is dropped; one ahead within the window is kept for later.
        if (w == -1) free_received_packet(received_seq);
        // One NAK per arrival, for the first gap before it. With low 5 and 4 slots, if 7 arrives
        // while 5 and 6 are missing, 5 is NAKed; when 8 arrives next, 6 is. With no slot free, the
        // low edge is NAKed again.
        if (pkt.free_receive_slots > 0) {
            for (int i = 0; i < pkt.window_slots; ++i) {
                int s = (pkt.window_low + i) & 63;
                if (s == received_seq) break;
                if (!received(s) && !nakked(s)) {
                    nack(s);
                    break;
                }
            }
        } else if (nack(pkt.window_low) < 0) {
            return produce(give_up("Too many retries.", "Timed out."));
        }
    }
}

} // namespace

int input() {
    // A pending start state is returned once as the first event, clearing the error count; after
    // that, the side chooses the input loop.
    if (core.start_state) {
        int c = (unsigned char)core.start_state;
        core.start_state = 0;
        pkt.error_count = 0;
        return c;
    }
    return pkt.receiver_side ? input_receiving() : input_sending();
}

} // namespace lv
