// The terminal screen model and its escape-sequence interpreter: bytes
// from the host go in, a grid of cells comes out. It does no I/O at all:
//
//   Vt vt;  vt_init(vt, rows, cols);           // allocate and reset
//   size_t used = vt_write(vt, bytes, n);       // interpret host output
//   std::string r = vt_take_replies(vt);       // reports for the host
//   std::string a; vt_take_apc(vt, a);         // an Application Program Command
//   std::string p = vt_take_print(vt);         // the printer copy
//   int b = vt_take_bells(vt);                 // BEL count since last asked
//   vt_row(vt, row)[col - 1]                   // a cell (rows, columns 1-based)
//
// vt_write stops right after an APC string is complete, so the caller can
// leave CONNECT and run it; what follows stays unread (`used` < n).
// Replies to the host are bounded and rate-limited here: the caller drains
// them (with its own pacing) and never sees more than the budget allows.
// Lines that scroll off the top of the screen, and screens that are cleared,
// are appended to `vt.roll`; `vt.roll.appended` counts every line ever
// added, so a viewer can tell how far the buffer moved under it.
// Every change to a row bumps `vt.row_change[row]` to a new value of `vt.gen`,
// so a renderer (or CONNECT) can see what changed since the last frame.
//
// Cells hold a screen code of the PC code page (437) and a PC attribute
// byte (colours, intensity, bright background), as the emulated screen
// does; `flags` keeps the attribute flags in effect when the cell was
// written and `dec` the DEC special-graphics character it was drawn for,
// so a renderer can show the exact glyph.
//
// The model has no locks: CONNECT serialises the reader and the keyboard.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lv {

// Terminal types (SET TERMINAL TYPE).
enum : int { VT52 = 1, VTANSI = 2, VT100 = 3, VT102 = 4, VT220 = 5 };

// Attribute flags.
enum : uint8_t { AF_REVERSE = 1, AF_BLINK = 2, AF_UNDERLINE = 4, AF_BOLD = 8, AF_INVISIBLE = 16 };

// Geometry limits: 132 columns, a 255-line screen less the status line.
inline constexpr int VT_MAXCOLS = 132;
inline constexpr int VT_MAXROWS = 254;
inline constexpr int VT_MINCOLS = 2;
inline constexpr int VT_MINROWS = 2;
// Roll-back size limits (SET TERMINAL SCROLLBACK) and the default.
inline constexpr int ROLL_MIN = 64, ROLL_MAX = 240, ROLL_DEFAULT = 240;
// Collection limits.
inline constexpr int VT_SEQMAX = 128;  // characters kept of one escape sequence
inline constexpr int VT_MAXPARAM = 9;  // parameters kept of one control sequence
inline constexpr int VT_APCMAX = 1032; // bytes of one APC; a longer one is dropped
// Replies: at most this many bytes waiting, refilled at this many per second.
inline constexpr int VT_REPLY_BURST = 1024;
inline constexpr int VT_REPLY_RATE = 256;

struct Cell {
    uint8_t ch = ' ';    // screen code (code page 437)
    uint8_t attr = 0x30; // PC attribute byte
    uint8_t flags = 0;   // AF_* in effect when written
    uint8_t dec = 0;     // DEC special-graphics source character, or 0
    bool operator==(const Cell&) const = default;
};

// SET TERMINAL values that the model reads (at reset, and as noted).
// CONNECT-side settings live with CONNECT.
struct TermSettings {
    int type = VT102;   // configured type
    int wrap = 1;       // automatic wrap initially on
    int answerback = 0; // ENQ answered
    int apc = 0;        // 0 off, 1 on (allow-list), 2 unchecked
    int bell = 1;       // 0 none, 1 audible, 2 visible
    int debug = 0;      // show received bytes instead of interpreting them
    int scrollback = ROLL_DEFAULT;
    int arrow_keys = 0;             // cursor-key mode initially application (1) or normal
    int keypad = 0;                 // keypad initially application (1) or numeric
    int newline = 0;                // newline mode initially on
    int cr_display = 0;             // CR shown as CR LF initially
    int echo = 0;                   // local echo initially on (CONNECT copies the duplex)
    uint8_t color_screen = 0x30;    // terminal screen (black on cyan)
    uint8_t color_underline = 0x3E; // underlined text
    uint8_t color_status = 0x74;    // status line (CONNECT)
    uint8_t color_help = 0x27;      // help text (CONNECT)
    uint8_t color_border = 0;       // no equivalent on a Linux terminal; kept for SHOW
    std::string answerback_text;    // set by CONNECT when it starts
    // CONNECT's own settings.
    int bytesize = 8;      // received and typed characters: 7 or 8 bits
    int cursor = 0;        // shape: 0 underline, 1 half, 2 full
    int hide_cursor = 1;   // hidden while output flows
    int locking_shift = 0; // SO and SI switch the shift state (locking shift)
    int pacing = 0;        // ms before each character of reports and definitions; <0: 50
    int roll = 0;          // while roll-back is viewed only its keys work
    int xmit_timeout = 15; // seconds a held line may keep a typed character
    int code_page = 437;   // the screen's code page (the one drawn)
    // SET TERMINAL CHARACTER-SET: the host's file character set (-1:
    // transparent, nothing translated) and the local one, which the screen
    // and the keyboard are taken to use (code page 437, file set 18).
    int remote_charset = -1;
    int local_charset = 18;
};

// The roll-back buffer: a ring of screen lines of `cols` cells each.
// Index 0..capacity-1; `oldest_line` is the oldest, `newest_line` the newest.
struct Rollback {
    int cols = 0;
    int capacity = 0;
    int line_count = 0;
    int oldest_line = 0;
    int newest_line = -1;
    bool viewing = false;  // CONNECT shows roll-back lines
    uint64_t appended = 0; // lines ever appended
    std::vector<Cell> buf; // capacity * cols

    const Cell* line(int index) const { return buf.data() + size_t(index) * size_t(cols); }
    // The k-th newest line (0 = newest), k < line_count.
    const Cell* from_newest(int k) const;
};

// Character sets designated into G0..G3.
struct Charsets {
    std::array<uint8_t, 4> g{{'B', 'B', 'B', 'B'}};
    int gl = 0; // 0..3
};

struct SavedCursor {
    bool valid = false;
    int row = 1, col = 1;
    uint8_t attr = 0, attr_flags = 0;
    bool origin = false;
    Charsets cs;
};

// Facts about the line that reports use (DECREQTPARM).
struct LineFacts {
    long speed = -1; // bits per second, -1 unknown
    int parity = 0;  // 0 none, 'e', 'o', 'm', 's'
};

struct Vt {
    TermSettings cfg; // copied in by CONNECT before a session / reset
    LineFacts line;
    bool c1 = false;                 // received 8-bit C1 controls are recognised (VT220)
    bool charset_transparent = true; // the terminal character set passes bytes unchanged
    int64_t (*clock)() = nullptr;    // milliseconds; null: the monotonic clock

    // Geometry, cursor and region (1-based).
    int screen_rows = 0, screen_cols = 0;
    int cursor_col = 1, cursor_row = 1;
    int margin_top = 1, margin_bottom = 1;
    bool wrap_pending = false;

    // Rows: row_ptrs[r-1] points into store; scrolling rotates the pointers.
    std::vector<Cell> store;
    std::vector<Cell*> row_ptrs;
    std::vector<uint8_t> double_width_rows; // double-width flag per row (index r-1)
    std::vector<uint64_t> row_change;       // generation of the last change per row
    uint64_t gen = 0;
    std::vector<uint8_t> tabs; // index 1..screen_cols (0 unused)

    // Attributes.
    uint8_t default_attr = 0x30, underline_attr = 0x3E, attr = 0x30, attr_flags = 0;
    bool reversed = false; // whole screen reversed

    // Modes.
    int term_type = VT102;
    bool cursor_keys_app = false, keypad_app = false, autowrap = true, insert = false;
    bool columns_132 = false, keyboard_locked = false, newline = false, cr_display = false;
    bool local_echo = false, send_8bit_controls = false, cursor_visible = true, hebrew = false;
    bool debug = false, origin = false;

    // Character sets.
    Charsets cs;
    int single_shift = 0; // 2 or 3 for the next printable character (VT220)
    bool vt52_graphics = false;

    // Escape-sequence collection.
    int state = 0;
    int seq_length = 0; // characters received (may exceed what is kept)
    std::array<uint8_t, VT_SEQMAX> seq{};
    int string_kind = 0; // 'P', ']', '^' or '_' while in a control string
    bool debug_after_cr = false;

    // Application Program Command.
    std::string apc_collected;
    bool apc_collecting = false;
    bool apc_overflow = false;
    bool apc_ready = false; // complete, waiting to be taken

    SavedCursor saved;

    // Outputs the caller drains.
    std::string replies;
    int64_t reply_tokens = VT_REPLY_BURST;
    int64_t reply_stamp = -1;
    uint64_t replies_dropped = 0;
    bool printing = false;
    std::string print_copy;
    int bells = 0;

    Rollback roll;

    // Glyph table for the printable fast path (rebuilt when sets change).
    std::array<Cell, 256> glyph{};
    bool glyph_dirty = true;
};

// Allocates for rows x cols (clamped to the limits) and resets with the
// screen cleared.
void vt_init(Vt& vt, int rows, int cols);
// Takes the SET TERMINAL values (at the start of each CONNECT): debug mode
// and the roll-back size act at once, the rest at the next reset.
void vt_configure(Vt& vt, const TermSettings& s);
// The answerback text CONNECT sets: "Linux Lorvet <version> <type>\n".
std::string vt_answerback(int type);
// New size, keeping the top-left of the screen and the roll-back lines.
void vt_resize(Vt& vt, int rows, int cols);
// Full reset (RIS, start of CONNECT); with clear the screen is cleared too
// (its non-blank rows go to the roll-back first).
void vt_reset(Vt& vt, bool clear);
// Reallocates the roll-back buffer when its size setting changed (lines
// kept, newest first).
void vt_roll_setup(Vt& vt);

// Interprets host bytes. Returns how many were used: all of them, or up to
// and including the byte that completed an APC.
size_t vt_write(Vt& vt, const unsigned char* p, size_t n);
inline size_t vt_write(Vt& vt, const std::string& s) {
    return vt_write(vt, reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

// Drains.
std::string vt_take_replies(Vt& vt);
std::string vt_take_print(Vt& vt);
bool vt_take_apc(Vt& vt, std::string& text);
int vt_take_bells(Vt& vt);

// Accessors (row 1..screen_rows).
inline const Cell* vt_row(const Vt& vt, int row) {
    return vt.row_ptrs[size_t(row - 1)];
}
inline const Cell& vt_cell(const Vt& vt, int row, int col) {
    return vt.row_ptrs[size_t(row - 1)][col - 1];
}

// Whole-screen reverse (DECSCNM, the flipscn verb, the visible bell).
void vt_set_reversed(Vt& vt, bool on);
// Terminal debug mode on or off (off resets the current attribute).
void vt_set_debug(Vt& vt, bool on);
// The identification answer of the current type (without the ESC).
const char* vt_ident(int type);
// The terminal type's name as the status line shows it ("VT102").
const char* vt_type_name(int type);
// Screen codes of rows first..last, trailing blanks removed, each followed
// by CR LF: the text of a screen print.
std::string vt_print_rows(const Vt& vt, int first, int last);
// A human-readable picture of the screen in UTF-8: a frame, the rows, and
// a line with cursor, region and modes.
std::string vt_dump(const Vt& vt);
// The characters of one row as UTF-8 (trailing blanks kept).
std::string vt_row_utf8(const Vt& vt, int row);
// Bytes the model's cells and roll-back hold (for the memory figures).
size_t vt_memory(const Vt& vt);

// The collection state machine, as data: for each state, byte ranges with
// an action and the next state. Exposed for the test that every state has
// exactly one row for every byte value.
struct VtTransition {
    uint8_t first, last;
    uint8_t action;
    uint8_t next;
};
inline constexpr int VT_STATE_COUNT = 7;
const std::vector<VtTransition>& vt_state_rows(int state);

} // namespace lv
