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

inline constexpr int MAXWS = 32;   // most window slots per direction
inline constexpr int MAXSP = 9024; // longest packet (data plus check)
inline constexpr int MAXPADS = 98; // room of the pad buffer
inline constexpr int PKTHDR = 7;   // room left in front of the data
inline constexpr int ENCROOM = 12; // an encoder may write this far past its limit
inline constexpr int IBUFL = 9050; // start-up size of each buffer part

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
    int block_check_in_use = 1, bctl = 1;
    int parity_auto = 0; // parity was adopted from what the line saw

    // Transaction.
    int sndtyp = 0;         // type of the last packet sent
    int rcvtyp = 0;         // last event handed to the state machine
    int nakstate = 0;       // 1 while this side receives
    int numerrs = 0;        // errors since the last packet-size adjustment
    int activity = 0;       // 0 none, 2 sending, 4 receiving, 8 server command
    int server = 0;         // in server mode
    std::string error_text; // message of an Error packet about to be sent (80 at most)

    // What rpack left.
    int rsn = -1;
    int rdata_len = -1;
    unsigned char* rdatap = nullptr;

    // Buffers.
    std::vector<unsigned char> big; // send part, then receive part
    int bigsbsiz = 0, bigrbsiz = 0;
    unsigned char* bigsbuf = nullptr;
    unsigned char* bigrbuf = nullptr;
    std::vector<unsigned char> decode_buf; // decoded commands, names, messages
    std::vector<unsigned char> scratch;    // packets that have no send slot
    std::array<unsigned char, MAXPADS> padbuf{};

    // Slots and windows.
    std::array<PktSlot, MAXWS> s_pkt{}, r_pkt{};
    std::array<int, MAXWS> sbuf_inuse{}, rbuf_inuse{};
    int sbufnum = 0, rbufnum = 0;
    std::array<int, 64> sseqtbl{}, rseqtbl{};
    std::array<int, 64> ack_stash{};
    unsigned char* data = nullptr; // data position of the current send slot
    int winlo = 0;
    int pktnum = 0;
    int wslots = 1;
    int retry_limit = 10; // in force; reset from the user's retry setting
    int window_in_use = 0, window_peak = 0;
    int idle_timeouts = 0; // time-outs in a row that resent nothing
    int buffers_set = 0;   // SET BUFFERS chose the sizes; else they follow the window

    // Round trip, measured while a transaction runs (ms), for the read
    // time-out: sending, from a packet's first writing to its acknowledgement;
    // receiving, between the arrivals of packets. Reset per transaction.
    int64_t srtt = 0, rttvar = 0;
    int rtt_samples = 0;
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
    int urpsiz = 90; // packet length the user asked to receive
    int send_packet_length = 90;
    int send_length_forced = 0;
    int rtimo = 10; // time-out asked of the peer
    int send_timeout = 7;
    int send_timeout_set = 0;
    int mypadn = 0, mypadc = 0; // padding asked of the peer
    int send_eol = 13;          // terminator sent until the peer names one
    int send_padn = 0, send_padc = 0;
    int myctlq = '#';
    int rpt_enabled = 1, myrptq = '~';
    int bctr = 1; // block check the user asked for
    int atcapr = 1, lpcapr = 1, swcapr = 1, rscapr = 1, lscapr = 1;
    int lscapu_forced = 0; // SET TRANSFER LOCKING-SHIFT FORCED
    int wslotr = 1;
    int retry_set = 10; // SET RETRY
    int fnconv = 1;     // file names are converted

    // Negotiated, reset at the start of every transaction.
    int rpsiz = 90;
    int spsiz = 90, spmax = 90;
    int timint = 7;
    int npad = 0, padch = 0;
    int seol = 13;
    int ctlq = '#';
    int sq = 'Y', rq = 0, rqf = -1, ebq = '&', ebqflg = 0;
    int sent_qbin = 0;
    int rptq = '~', rptflg = 0;
    int bctu = 1; // block check agreed for the transaction
    int atcapu = 0, lpcapu = 0, swcapu = 0, rscapu = 0, lscapu = 0;
    int wslotn = 1;
    int whatru = 0;
    std::string init_ack; // this side's list as last built (for resends)
};
extern NegState neg;

// ---- Framing and checks ------------------------------------------------------

int block_check_6bit(const unsigned char* s);
int block_check_12bit(const unsigned char* s);
unsigned block_check_crc16(const unsigned char* s);
// The same over n bytes (stopping early at a NUL), each byte masked.
int chk1(const unsigned char* s, int n, int mask);
int chk2(const unsigned char* s, int n, int mask);
unsigned chk3(const unsigned char* s, int n, int mask);
// One character with the current parity applied.
unsigned char dopar(unsigned char c, int parity);

int spack(int type, int n, int len, const unsigned char* d);
int rpack();
int parchk(const unsigned char* s, int start, int n);
int chktimo(int timo, int flag);
// One round-trip sample (ms) into the smoothed estimate and its variation.
void rttsample(int64_t ms);
// The wait for one packet in milliseconds: the measured round trip with four
// times its variation, plus the time the longest packet takes at a known line
// speed, at least RTTFLOOR, doubled for each time-out in a row, and never
// more than the negotiated time-out. 0 when nothing is measured yet (or a
// fixed time-out was set): the negotiated time-out then applies as it stands.
int64_t rttwait();
inline constexpr int64_t RTTFLOOR = 1000;
void rcalcpsiz();
void log_packet(int dir, int seq, const unsigned char* s, int n);

// ---- Buffers and windows --------------------------------------------------------

// Bytes a slot needs to hold a packet whose data plus check is len long.
int pktroom(int len);
int adjpkl(int len, int slots, int size);
int inibufs(int s, int r);
// The most SET BUFFERS takes for one direction: a full window of the
// longest packets.
int maxbufsiz();
// The size of each direction's buffer that follows the window asked for
// (unless SET BUFFERS chose one): the start-up size, or room for the whole
// window of the longest packets.
int autobufsiz();
// The receive part the next transaction will have.
int rbufsize_next();
// Puts the buffers at the size the window asks for, unless SET BUFFERS chose
// them; run before a transaction starts and by the commands that change the
// window. 0, or -1 when they cannot be had (the old ones stay).
int fitbufs();
int makebuf(int slots, int bufsiz, unsigned char* buf, PktSlot* xx);
int window(int n);
int getsbuf(int n);
int freesbuf(int n);
int getrbuf();
int freerbuf(int k);
void freerpkt(int seq);
int chkwin(int n, int lo, int slots);
int nxtpkt();
int ackns(int n, const unsigned char* text);
int ack();
int ack1(const unsigned char* text);
int nack(int n);
int resend(int n);
int input();
int errpkt(const char* msg);
// Only the Error packet of errpkt: the files and the outcome are left alone
// (for an interrupt, whose trap closes them).
int epacket(const char* msg);
// The transfer side's part of an Error packet: closes the file being sent
// and the file being received (as interrupted). Defined with the state machine.
void errpkt_files();
void dumpsbuf();
void dumprbuf();
// The packet layer's part of a transaction start: parameters reset, one
// send slot (packet 0) ready, one receive slot. 0, or negative on failure.
int pktinit();

// ---- Negotiation -------------------------------------------------------------

const unsigned char* rpar();
int spar(const unsigned char* s, int n);
// Puts every negotiated value back to the user's settings; part of the
// transaction start.
void parreset();
// Refits the receive packet length to the window (SET WINDOW, SET RECEIVE
// PACKET-LENGTH, SET BUFFERS, -e, -v): urpsiz so that wslotr receive slots
// each hold one packet, rpsiz at most 94. Returns urpsiz.
int fitrpsiz();
// The longest receive packet that `slots` receive slots can hold in the
// buffers of the next transaction (below 10: the window does not fit).
int rcvcap(int slots);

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
int setsend(int which, long v);
int setrecv(int which, long v);

} // namespace lv
