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

inline constexpr int DEVICE_NAME_MAX = 128;

// Modem-signal bits returned by line_modem_signals.
enum : int { MS_CTS = 1, MS_DSR = 2, MS_CD = 4, MS_RI = 8, MS_DTR = 16, MS_RTS = 32 };

// Transmit-held bits returned by line_write_byte_now (nonzero: the byte was not written).
enum : int { TX_HELD_CTS = 0x01, TX_HELD_CD = 0x04, TX_HELD_FULL = 0x08 };

// What a read from a back end can report besides a byte count.
enum : int { RD_TIMEOUT = 0, RD_FAIL = -1, RD_HANGUP = -2 };

// One kind of line. Every operation works on the open line in lv::line.
// read: waits at most ms (negative: no limit) and returns the bytes read,
// RD_TIMEOUT, RD_FAIL or RD_HANGUP. write: waits at most ms for room and
// returns the bytes written (0 when nothing could move), or -1.
struct LineOps {
    const char* kind;
    // Network back ends only: line_open with modem < 0 calls it with the
    // network type (-modem); on success it has stored its handle in
    // line.device_fd, and the table becomes the line's.
    int (*open)(const char* name, int* lcl, int net_type);
    void (*close)();
    // Speed (-1 keep), flow code, carrier wait, packet (raw) or terminal use.
    int (*condition)(long speed, int flow, bool waits_for_carrier);
    int (*read)(unsigned char* buf, int max, int64_t ms);
    int (*write)(const unsigned char* buf, int n, int64_t ms);
    int (*held)();    // TX_HELD_* bits while output is held, else 0
    int (*pending)(); // bytes waiting in the device, -1 unknown
    int (*flush_input)();
    int (*set_bps)(long bps);
    long (*get_bps)();
    int (*set_dtr)(int on);
    int (*brk)(int ms);          // BREAK held for ms
    int (*read_modem_signals)(); // MS_* bits, -1 unknown
};

// Filled by the network layer when it exists; line_open with a negative modem
// type fails while it is null.
extern const LineOps* net_line_ops;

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
    int feed_pipe[2] = {-1, -1};
    std::string out;
    std::vector<FakeEvent> events;
    bool carrier = true, cts = true, dsr = true, ri = false;
    bool dtr = true, rts = true;
    bool hungup = false; // reads report a hang-up once the feed is empty
    bool refuse = false; // conditioning requests are refused
    long speed = 9600;
    int flow = 0;
    bool waits_for_carrier = false;
    FakeLine();
    ~FakeLine();
    FakeLine(const FakeLine&) = delete;
    FakeLine& operator=(const FakeLine&) = delete;
    bool feed(const std::string& bytes); // false when the pipe stayed full
    int feed_fd() const { return feed_pipe[1]; }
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
    int device_fd = -1;          // open line, -1 none
    std::string device_name;     // name given to line_open
    std::string open_error;      // why the last line_open failed, as the system says it
    int open_modem_type = 0;     // modem type, negative: network type
    bool inherited_fd = false;   // adopted descriptor (number or console): never closed
    bool settings_saved = false; // settings found at open are kept in saved
    int data_parity = 0;         // parity of received data
    int packet_mask = 0xFF;      // mask applied to packet bytes
    int packets_read = 0;        // packets since line_packet_mode
    int carrier_watch = 2;       // 0 off, 1 on, 2 auto
    int ctrl_c_run = 0;          // Ctrl-C typed in a row outside packets (remote mode)
    int console_is_keyboard = 0; // the console is a keyboard
    const LineOps* ops = nullptr;

    // Terminal devices: settings as found, and what open added.
    termios saved{};
    int saved_modem_lines = -1;       // DTR/RTS as found, -1 unknown
    bool exclusive_set = false;       // TIOCEXCL was set by us
    int write_fd = -1;                // where writes go (the console writes to its output)
    bool read_nonblocking = false;    // device_fd is non-blocking
    bool write_nonblocking = false;   // write_fd is non-blocking
    bool waits_for_carrier = false;   // output waits while carrier is absent
    bool hangup_waits = false;        // packet reads wait out their time on a hung-up line
    int flow = 0;                     // flow code in effect
    int64_t write_timeout_ms = 15000; // write time-out: no byte moved for this long
    FakeLine* fake = nullptr;

    // Read-ahead buffer: a whole long packet in one read where the device
    // has it.
    std::vector<unsigned char> rbuf =
        std::vector<unsigned char>(9216); // grows when bytes are put back
    int read_ahead_count = 0, read_ahead_next = 0;
    int64_t device_reads = 0; // device reads made (a burst should cost one)

    // Elapsed time.
    int64_t timer_start_ms = 0;

    // Console: descriptors (a test may point them at a pseudo-terminal),
    // the bytes read but not yet decoded into a key, and whether the command
    // parser is reading a command (arrow keys then edit the command line).
    int console_in = 0;
    int console_out = 1;
    unsigned char key_bytes[32] = {};
    int key_byte_count = 0;
    bool reading_command = false;
    bool console_raw = false;
    termios console_saved{}; // settings before console_raw_mode

    // Title.
    std::string title;
    bool title_pushed = false;
};
extern LineState line;

// ---- The line ------------------------------------------------------------------

// 0 open; -1 failure; -4 not a terminal device; -5 in use by another program.
// "con" adopts the program's own terminal (remote mode), digits adopt an
// inherited descriptor, comN names /dev/ttyS(N-1), anything else is a path.
int line_open(const char* name, int* lcl, int modem, int timo);
// Makes the fake the open line (closing any other).
int line_open_fake(FakeLine& f, const char* name = "fake");
int line_close();
int line_hangup();
int line_packet_mode(long speed, int flow, int parity); // speed -1: leave it alone
int line_terminal_mode(long speed, int flow);
int line_set_speed(long speed);
int line_set_cps(long cps);
long line_get_speed();
// Why the open line's speed is no real line rate ("pseudo-terminal", "not
// a serial line", "network connection"); empty when it is one, or when no
// line is open.
std::string line_speed_note();
int line_set_dtr(int on);
int line_flush_input();
// Drops what waits on the line, except an error packet (one that begins with
// start): after a packet on a one-slot window what waits is stale (a
// duplicate, noise), but an error sent right behind the peer's last packet
// ends the transfer and must be seen.
int line_flush_stale(int start);
int line_pending();
// Character, -1 time-out or failure, -2 the other side hung up.
int line_read_byte(int timo);
// A character within ms milliseconds (0: only what is there), -1 time-out,
// -2 the other side hung up, -3 the line failed or is not open.
int line_read_byte_ms(int64_t ms);
// Bytes stored (NUL follows) or -1: time-out, failure, full buffer.
int line_read_packet(unsigned char* dest, int max, int timo, int eol, int start, int turn);
// How long the line may go quiet inside a short packet that holds another
// start character before the read starts again there (milliseconds).
inline constexpr int PACKET_QUIET_MS = 300;
int line_read_bytes(int n, unsigned char* buf);
// What the line has, at most max bytes (the read-ahead buffer first),
// waiting at most ms (0: not at all). A count, RD_TIMEOUT, RD_HANGUP or
// RD_FAIL. It neither consults the alarm nor acts on interrupts, so a
// thread other than the main one (the CONNECT reader) may call it.
int line_read_block(unsigned char* buf, int max, int64_t ms);
int line_write(const unsigned char* buf, int n);
int line_write_byte(int c);
int line_write_byte_now(int c);
// One byte out without waiting: 0 written, TX_HELD_* bits while output is
// held (TX_HELD_FULL: the device took nothing), -1 when the line failed.
int line_send_byte_now(int c);
int line_send_break();
int line_send_long_break();
int line_modem_signals();
int line_set_carrier_watch(int mode);
int line_is_open();
// After a transfer on the console (remote mode): the console's own modes
// again (output processing, echo, line editing); other lines are left as
// they are until closed.
void line_restore_console();

// Parity the packet shows (0, 'e', 'o', 'm', -1): the packet layer's.
int sense_parity(const unsigned char* s, int start, int n);

// ---- Time ----------------------------------------------------------------------

void sleep_ms(int ms);
void sleep_seconds(unsigned n);
void timer_start();
int timer_seconds();
int set_alarm(int n);
// "Www Mmm dd hh:mm:ss yyyy\n" for now, local time.
std::string date_time_text();

// ---- Console -------------------------------------------------------------------

int console_put_char(int c);
int console_write(int n, const char* s);
int console_put_string(const char* s);
int console_put_list(std::initializer_list<const char*> list);
int console_put_line(const char* s);
int console_get_key(int timo);
int console_read_char(int timo);
int console_pending();
void console_raw_mode(int esc);
void console_cooked_mode(int esc);
std::string console_keyboard_name();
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

void set_title(const char* text);
int get_title(char* buf, int n);

// ---- System --------------------------------------------------------------------

int redirect_command(const char* command);
int system_start();
void system_end();

} // namespace lv
