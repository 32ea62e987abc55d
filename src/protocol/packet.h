// The packet layer of the transfer protocol: packets on the wire (framing,
// block checks, parity), the buffer slots and sliding windows that hold
// them, retransmission, and the negotiation of the parameters both sides
// use. Two state structs: PacketState (buffers, windows, counters, what the
// last packet read left behind) and NegState (this side's wishes and the
// parameters in force). A test resets both by assigning fresh instances.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace lv {

inline constexpr int MAX_WINDOW_SLOTS = 32;    // most window slots per direction
inline constexpr int MAX_PACKET_LENGTH = 9024; // longest packet (data plus check)
inline constexpr int MAX_PADDING = 98;         // room of the pad buffer
inline constexpr int PACKET_HEADER_ROOM = 7;   // room left in front of the data
inline constexpr int ENCODER_OVERRUN = 12;     // an encoder may write this far past its limit
inline constexpr int START_BUFFER_SIZE = 9050; // start-up size of each buffer part

inline constexpr int char_of(int x) {
    return x + 32;
}
inline constexpr int value_of(int c) {
    return c - 32;
}
inline constexpr int ctl(int c) {
    return c ^ 64;
}

// One buffer slot. "Emptying" a slot resets this record only; the bytes
// in its buffer stay, so the data of a packet that was just handed on can
// still be read after its slot was freed.
struct PktSlot {
    unsigned char* buf = nullptr; // start of this slot's part of the big buffer
    int size = 0;                 // bytes in the slot
    unsigned char* pkt = nullptr; // send: where the packet starts; receive: its data
    int len = 0;                  // send: length of the packet as written
    int type = ' ';               // packet type, space: no packet yet
    int seq = -1;                 // sequence number, -1 free
    int flag = 0;                 // send: acknowledgements received
    int retries = 0;              // send: retransmissions and NAKs; receive: duplicates
    int64_t sent_ms = 0;          // send: when it was last written (monotonic ms)
};

struct PacketState {
    // Framing.
    int send_start = 1, recv_start = 1; // start-of-packet characters
    int eol = 13;                       // terminator expected on input
    int packet_pause_ms = 0;
    int block_check_in_use = 1, block_check_length = 1;
    int parity_auto = 0; // parity was adopted from what the line saw

    // Transaction.
    int last_sent_type = 0; // type of the last packet sent
    int last_event = 0;     // last event handed to the state machine
    int receiver_side = 0;  // 1 while this side receives
    int error_count = 0;    // errors since the last packet-size adjustment
    int activity = 0;       // 0 none, 2 sending, 4 receiving, 8 server command
    int server = 0;         // in server mode
    std::string error_text; // message of an Error packet about to be sent (80 at most)

    // What read_packet left.
    int received_seq = -1;
    int received_data_length = -1;
    unsigned char* received_data = nullptr;

    // Buffers.
    std::vector<unsigned char> big; // send part, then receive part
    int send_buffer_size = 0, receive_buffer_size = 0;
    unsigned char* send_buffer = nullptr;
    unsigned char* receive_buffer = nullptr;
    std::vector<unsigned char> decode_buf; // decoded commands, names, messages
    std::vector<unsigned char> scratch;    // packets that have no send slot
    std::array<unsigned char, MAX_PADDING> pad_buffer{};

    // Slots and windows.
    std::array<PktSlot, MAX_WINDOW_SLOTS> send_slots{}, receive_slots{};
    std::array<int, MAX_WINDOW_SLOTS> send_slot_used{}, receive_slot_used{};
    int free_send_slots = 0, free_receive_slots = 0;
    std::array<int, 64> send_slot_of{}, receive_slot_of{};
    std::array<int, 64> ack_stash{};
    unsigned char* data = nullptr; // data position of the current send slot
    int window_low = 0;
    int packet_number = 0;
    int window_slots = 1;
    int retry_limit = 10; // in force; reset from the user's retry setting
    int window_in_use = 0, window_peak = 0;
    int idle_timeouts = 0; // time-outs in a row that resent nothing
    int buffers_set = 0;   // SET BUFFERS chose the sizes; else they follow the window

    // Round trip, measured while a transaction runs (ms), for the read
    // time-out: sending, from a packet's first writing to its acknowledgement;
    // receiving, between the arrivals of packets. Reset per transaction.
    int64_t round_trip_ms = 0, round_trip_variation = 0;
    int round_trip_samples = 0;
    int backoff = 0;          // time-outs in a row, each doubling the wait
    int64_t last_arrival = 0; // receiving: when the last good packet arrived
    int64_t timeout_ms = 0;   // time spent in reads that timed out

    // Statistics.
    int64_t timeouts = 0, damaged_packets = 0, retransmissions = 0;
    int64_t packets_sent = 0, packets_received = 0, duplicates = 0;
    int64_t chars_sent = 0, chars_received = 0;

    // Transfer display and keyboard check (the display installs them).
    void (*screen)(int status, int c, long n, const char* s) = nullptr;
    int (*keyboard_check)() = nullptr;
};
extern PacketState pkt;

struct NegState {
    // User settings (SET SEND / SET RECEIVE / SET WINDOW / SET BLOCK-CHECK ...).
    int receive_size_asked = 90; // packet length the user asked to receive
    int send_packet_length = 90;
    int send_length_forced = 0;
    int receive_timeout = 10; // time-out asked of the peer
    int send_timeout = 7;
    int send_timeout_set = 0;
    int receive_padding = 0, receive_pad_char = 0; // padding asked of the peer
    int send_end_asked = 13;                       // terminator sent until the peer names one
    int send_padding = 0, send_pad_char = 0;
    int my_control_prefix = '#';
    int rpt_enabled = 1, my_repeat_prefix = '~';
    int block_check_asked = 1; // block check the user asked for
    int attributes_wanted = 1, long_packets_wanted = 1, windows_wanted = 1, resend_wanted = 1,
        locking_shifts_wanted = 1;
    int locking_shifts_forced = 0; // SET TRANSFER LOCKING-SHIFT FORCED
    int window_slots_asked = 1;
    int retry_set = 10;    // SET RETRY
    int convert_names = 1; // file names are converted

    // Negotiated, reset at the start of every transaction.
    int receive_size = 90;
    int send_size = 90, send_size_limit = 90;
    int read_timeout = 7;
    int pad_count = 0, pad_char = 0;
    int send_end = 13;
    int control_prefix = '#';
    int sq = 'Y', rq = 0, peer_eighth_bit_kind = -1, eighth_bit_prefix = '&', eighth_bit_on = 0;
    int sent_eighth_bit = 0;
    int repeat_prefix = '~', repeat_on = 0;
    int block_check_agreed = 1; // block check agreed for the transaction
    int attributes_on = 0, long_packets_on = 0, windows_on = 0, resend_on = 0,
        locking_shifts_on = 0;
    int window_slots_agreed = 1;
    int peer_modes = 0;
    std::string init_ack; // this side's list as last built (for resends)
};
extern NegState neg;

// ---- Framing and checks ------------------------------------------------------

int block_check_6bit(const unsigned char* s);
int block_check_12bit(const unsigned char* s);
unsigned block_check_crc16(const unsigned char* s);
// The same over n bytes (stopping early at a NUL), each byte masked.
int check_6bit(const unsigned char* s, int n, int mask);
int check_12bit(const unsigned char* s, int n, int mask);
unsigned check_crc16(const unsigned char* s, int n, int mask);
// One character with the current parity applied.
unsigned char apply_parity(unsigned char c, int parity);

int send_packet(int type, int n, int len, const unsigned char* d);
int read_packet();
int sense_parity(const unsigned char* s, int start, int n);
int fit_timeout(int timo, int flag);
// One round-trip sample (ms) into the smoothed estimate and its variation.
void round_trip_sample(int64_t ms);
// The wait for one packet in milliseconds: the measured round trip with four
// times its variation, plus the time the longest packet takes at a known line
// speed, at least MIN_PACKET_WAIT_MS, doubled for each time-out in a row, and never
// more than the negotiated time-out. 0 when nothing is measured yet (or a
// fixed time-out was set): the negotiated time-out then applies as it stands.
int64_t round_trip_wait();
inline constexpr int64_t MIN_PACKET_WAIT_MS = 1000;
void adapt_send_size();
void log_packet(int dir, int seq, const unsigned char* s, int n);

// ---- Buffers and windows --------------------------------------------------------

// Bytes a slot needs to hold a packet whose data plus check is len long.
int slot_room(int len);
int fit_packet_length(int len, int slots, int size);
int init_buffers(int s, int r);
// The most SET BUFFERS takes for one direction: a full window of the
// longest packets.
int max_buffer_size();
// The size of each direction's buffer that follows the window asked for
// (unless SET BUFFERS chose one): the start-up size, or room for the whole
// window of the longest packets.
int auto_buffer_size();
// The receive part the next transaction will have.
int next_receive_buffer_size();
// Puts the buffers at the size the window asks for, unless SET BUFFERS chose
// them; run before a transaction starts and by the commands that change the
// window. 0, or -1 when they cannot be had (the old ones stay).
int fit_buffers();
int make_slots(int slots, int bufsiz, unsigned char* buf, PktSlot* xx);
int window(int n);
int take_send_slot(int n);
int free_send_slot(int n);
int take_receive_slot();
int free_receive_slot(int k);
void free_received_packet(int seq);
int window_position(int n, int lo, int slots);
int next_packet();
int ack_number(int n, const unsigned char* text);
int ack();
int ack_with_data(const unsigned char* text);
int nack(int n);
int resend(int n);
int input();
int send_error(const char* msg);
// Only the Error packet of send_error: the files and the outcome are left alone
// (for an interrupt, whose trap closes them).
int send_error_packet(const char* msg);
// The transfer side's part of an Error packet: closes the file being sent
// and the file being received (as interrupted). Defined with the state machine.
void close_on_error();
void dump_send_slots();
void dump_receive_slots();
// The packet layer's part of a transaction start: parameters reset, one
// send slot (packet 0) ready, one receive slot. 0, or negative on failure.
int packet_init();

// ---- Negotiation -------------------------------------------------------------

const unsigned char* build_init();
int take_peer_init(const unsigned char* s, int n);
// Puts every negotiated value back to the user's settings; part of the
// transaction start.
void reset_negotiation();
// Refits the receive packet length to the window (SET WINDOW, SET RECEIVE
// PACKET-LENGTH, SET BUFFERS, -e, -v): receive_size_asked so that window_slots_asked receive slots
// each hold one packet, receive_size at most 94. Returns receive_size_asked.
int fit_receive_size();
// The longest receive packet that `slots` receive slots can hold in the
// buffers of the next transaction (below 10: the window does not fit).
int receive_capacity(int slots);

// Range checks of SET SEND / SET RECEIVE values; 0 accepted (and set),
// -1 out of range (nothing changed).
enum PktParam : int {
    PP_PACKET_LENGTH,
    PP_TIMEOUT,
    PP_PADDING,
    PP_PAD_CHARACTER,
    PP_END_OF_PACKET,
    PP_START_OF_PACKET,
    PP_CONTROL_PREFIX,
    PP_PAUSE
};
int set_send_param(int which, long v);
int set_receive_param(int which, long v);

} // namespace lv
