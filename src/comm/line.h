// The communication line: every byte exchanged with the other side passes
// through these operations, whatever kind of line is open. The open line is
// a small table of operations (LineOps) chosen at open time: a terminal
// device (serial port or pseudo-terminal), the program's own console in
// remote mode, an in-memory fake for tests, and later the network. Also the
// platform helpers the rest of the program shares: sleeps, the alarm,
// elapsed time, console output and keys, the title, REDIRECT, start-up.
#pragma once

#include <array>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <termios.h>
#include <vector>

namespace lv {

inline constexpr int DEVNAMLEN = 128;

// Modem-signal bits returned by ttmodemsig.
enum : int { MS_CTS = 1, MS_DSR = 2, MS_CD = 4, MS_RI = 8, MS_DTR = 16, MS_RTS = 32 };

// Transmit-held bits returned by ttoci (nonzero: the byte was not written).
enum : int { TX_HELD_CTS = 0x01, TX_HELD_CD = 0x04, TX_HELD_FULL = 0x08 };

// What a read from a back end can report besides a byte count.
enum : int { RD_TIMEOUT = 0, RD_FAIL = -1, RD_HANGUP = -2 };

// One kind of line. Every operation works on the open line in lv::line.
// read: waits at most ms (negative: no limit) and returns the bytes read,
// RD_TIMEOUT, RD_FAIL or RD_HANGUP. write: waits at most ms for room and
// returns the bytes written (0 when nothing could move), or -1.
struct LineOps {
    const char* kind;
    // Network back ends only: ttopen with modem < 0 calls it with the
    // network type (-modem); on success it has stored its handle in
    // line.ttyfd, and the table becomes the line's.
    int (*open)(const char* name, int* lcl, int nettype);
    void (*close)();
    // Speed (-1 keep), flow code, carrier wait, packet (raw) or terminal use.
    int (*condition)(long speed, int flow, bool cdwait);
    int (*read)(unsigned char* buf, int max, int64_t ms);
    int (*write)(const unsigned char* buf, int n, int64_t ms);
    int (*held)();    // TX_HELD_* bits while output is held, else 0
    int (*pending)(); // bytes waiting in the device, -1 unknown
    int (*flush_input)();
    int (*setspeed)(long bps);
    long (*getspeed)();
    int (*setdtr)(int on);
    int (*brk)(int ms); // BREAK held for ms
    int (*modemsig)();  // MS_* bits, -1 unknown
};

// Filled by the network layer when it exists; ttopen with a negative modem
// type fails while it is null.
extern const LineOps* netops;

// The fake back end's record of one modem-signal change.
struct FakeEvent {
    int64_t ms; // monotonic clock
    char sig;   // 'D' DTR, 'R' RTS, 'B' BREAK
    int on;
};

// An in-memory line for tests: what a test writes to feed_fd comes out of
// the line's reads; everything the line writes collects in out. Carrier and
// CTS are supplied by the test; DTR, RTS and BREAK changes are recorded.
struct FakeLine {
    int pipefd[2] = {-1, -1};
    std::string out;
    std::vector<FakeEvent> events;
    bool carrier = true, cts = true, dsr = true, ri = false;
    bool dtr = true, rts = true;
    bool hungup = false; // reads report a hang-up once the feed is empty
    bool refuse = false; // conditioning requests are refused
    long speed = 9600;
    int flow = 0;
    bool cdwait = false;
    FakeLine();
    ~FakeLine();
    FakeLine(const FakeLine&) = delete;
    FakeLine& operator=(const FakeLine&) = delete;
    bool feed(const std::string& bytes); // false when the pipe stayed full
    int feed_fd() const { return pipefd[1]; }
};

// Key codes that a Linux terminal can report, beyond the characters.
enum : int {
    K_BACKSPACE = 127,
    K_TAB = 256 + 9,
    K_BACKTAB = 256 + 0x0F,
    K_UP = 512 + 0x48,
    K_DOWN = 512 + 0x50,
    K_LEFT = 512 + 0x4B,
    K_RIGHT = 512 + 0x4D,
    K_HOME = 512 + 0x47,
    K_END = 512 + 0x4F,
    K_PGUP = 512 + 0x49,
    K_PGDN = 512 + 0x51,
    K_INSERT = 512 + 0x52,
    K_DELETE = 512 + 0x53,
    K_F1 = 256 + 0x3B, // F1..F10 are consecutive
    K_F11 = 256 + 0x85,
    K_F12 = 256 + 0x86,
    K_KPENTER = 512 + 13,
    K_CTRLSPACE = 512 + 32,
};

struct LineState {
    int ttyfd = -1;         // open line, -1 none
    std::string ttname;     // name given to ttopen
    std::string open_error; // why the last ttopen failed, as the system says it
    int ttmodem = 0;        // modem type, negative: network type
    bool ttinherit = false; // adopted descriptor (number or console): never closed
    bool ttsaved = false;   // settings found at open are kept in saved
    int ttprty = 0;         // parity of received data
    int ttpmsk = 0xFF;      // mask applied to packet bytes
    int ttpflg = 0;         // packets since ttpktmode
    int carrwatch = 2;      // 0 off, 1 on, 2 auto
    int ctrlc_run = 0;      // Ctrl-C typed in a row outside packets (remote mode)
    int conkeybd = 0;       // the console is a keyboard
    const LineOps* ops = nullptr;

    // Terminal devices: settings as found, and what open added.
    termios saved{};
    int saved_mctl = -1;      // DTR/RTS as found, -1 unknown
    bool set_excl = false;    // TIOCEXCL was set by us
    int wfd = -1;             // where writes go (the console writes to its output)
    bool nbio = false;        // ttyfd is non-blocking
    bool wnbio = false;       // wfd is non-blocking
    bool cdwait = false;      // output waits while carrier is absent
    bool hangup_waits = false; // packet reads wait out their time on a hung-up line
    int flow = 0;             // flow code in effect
    int64_t wtimo_ms = 15000; // write time-out: no byte moved for this long
    FakeLine* fake = nullptr;

    // Read-ahead buffer: a whole long packet in one read where the device
    // has it.
    std::vector<unsigned char> rbuf = std::vector<unsigned char>(9216); // grows when bytes are put back
    int rcount = 0, ridx = 0;
    int64_t reads = 0; // device reads made (a burst should cost one)

    // Elapsed time.
    int64_t timer_start_ms = 0;

    // Console: descriptors (a test may point them at a pseudo-terminal),
    // the bytes read but not yet decoded into a key, and whether the command
    // parser is reading a command (arrow keys then edit the command line).
    int con_in = 0;
    int con_out = 1;
    unsigned char kbuf[32] = {};
    int kcount = 0;
    bool atprompt = false;
    bool con_raw = false;
    termios con_saved{}; // settings before conrawmode

    // Title.
    std::string title;
    bool title_pushed = false;
};
extern LineState line;

// ---- The line ------------------------------------------------------------------

// 0 open; -1 failure; -4 not a terminal device; -5 in use by another program.
// "con" adopts the program's own terminal (remote mode), digits adopt an
// inherited descriptor, comN names /dev/ttyS(N-1), anything else is a path.
int ttopen(const char* name, int* lcl, int modem, int timo);
// Makes the fake the open line (closing any other).
int ttopen_fake(FakeLine& f, const char* name = "fake");
int ttclos();
int tthangup();
int ttpktmode(long speed, int flow, int parity); // speed -1: leave it alone
int ttvtmode(long speed, int flow);
int ttsetspeed(long speed);
int ttsetcps(long cps);
long ttgetspeed();
// Why the open line's speed is no real line rate ("pseudo-terminal", "not
// a serial line", "network connection"); empty when it is one, or when no
// line is open.
std::string ttspeednote();
int ttsetdtr(int on);
int ttflui();
// Drops what waits on the line, except an error packet (one that begins with
// start): after a packet on a one-slot window what waits is stale (a
// duplicate, noise), but an error sent right behind the peer's last packet
// ends the transfer and must be seen.
int ttflstale(int start);
int ttchk();
// Character, -1 time-out or failure, -2 the other side hung up.
int ttinc(int timo);
// A character within ms milliseconds (0: only what is there), -1 time-out,
// -2 the other side hung up, -3 the line failed or is not open.
int ttinc_ms(int64_t ms);
// Bytes stored (NUL follows) or -1: time-out, failure, full buffer.
int ttinl(unsigned char* dest, int max, int timo, int eol, int start, int turn);
// How long the line may go quiet inside a short packet that holds another
// start character before the read starts again there (milliseconds).
inline constexpr int TTQUIET = 300;
int ttreadn(int n, unsigned char* buf);
// What the line has, at most max bytes (the read-ahead buffer first),
// waiting at most ms (0: not at all). A count, RD_TIMEOUT, RD_HANGUP or
// RD_FAIL. It neither consults the alarm nor acts on interrupts, so a
// thread other than the main one (the CONNECT reader) may call it.
int ttrdblk(unsigned char* buf, int max, int64_t ms);
int ttol(const unsigned char* buf, int n);
int ttoc(int c);
int ttoci(int c);
// One byte out without waiting: 0 written, TX_HELD_* bits while output is
// held (TX_HELD_FULL: the device took nothing), -1 when the line failed.
int ttxchr(int c);
int ttbreak();
int ttlongbreak();
int ttmodemsig();
int ttscarr(int mode);
int ttisopen();
// After a transfer on the console (remote mode): the console's own modes
// again (output processing, echo, line editing); other lines are left as
// they are until closed.
void ttres();

// Parity the packet shows (0, 'e', 'o', 'm', -1): the packet layer's.
int parchk(const unsigned char* s, int start, int n);

// ---- Time ----------------------------------------------------------------------

void msleep(int ms);
void sleepsec(unsigned n);
void timerset();
int timerget();
int alarm(int n);
// "Www Mmm dd hh:mm:ss yyyy\n" for now, local time.
std::string datetime();

// ---- Console -------------------------------------------------------------------

int conputc(int c);
int conputn(int n, const char* s);
int conputs(const char* s);
int conputv(std::initializer_list<const char*> list);
int conputln(const char* s);
int congetkey(int timo);
int coninc(int timo);
int conchk();
void conrawmode(int esc);
void concookedmode(int esc);
std::string conkbg();
// Decodes the key at the start of s: its code, with *used the bytes it took;
// -1 when s is only the start of a sequence, -2 for a sequence not known
// (*used covers it, so it can be dropped). Without alt_keys an Esc that
// begins no key sequence is a key of its own.
int key_decode(const unsigned char* s, int n, int* used, bool alt_keys = true);
// The key of a sequence start that nothing completed in time (all n bytes):
// Esc alone, or Alt with '[' or 'O' (which begin longer sequences); -2 for
// a fragment of a longer sequence that lost its end.
int key_decode_lone(const unsigned char* s, int n);
// How long the rest of a key's sequence may take to follow its Esc.
inline constexpr int KEY_ESC_WAIT_MS = 60;

void settitle(const char* text);
int gettitle(char* buf, int n);

// ---- System --------------------------------------------------------------------

int redirectcmd(const char* command);
int sysstart();
void sysend();

} // namespace lv
