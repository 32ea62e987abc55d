// The renderer: draws frames of cells on the user's own terminal, sending
// only what differs from what that terminal already shows. The screen
// model never writes to a terminal; CONNECT builds a Frame (the model's
// rows, plus its status line, a roll-back view or a help box) and asks for
// the bytes that bring the terminal there:
//
//   TermCaps caps; term_caps_load(caps, getenv("TERM"), 1);
//   Renderer r; render_init(r, caps, locale_is_utf8());
//   Frame f = vt_frame(vt);  f.row.push_back(status_cells);  ++f.rows;
//   if (render_due(r, now, more_input_waiting)) {
//       render_draw(r, f);            // appends to r.out
//       render_flush(r, 1);           // writes r.out to the terminal
//   }
//
// Capabilities come from terminfo (cursor addressing, colours, bold,
// underline, cursor on and off, auto-margins); a terminal terminfo does
// not know gets plain ANSI sequences. Cells are shown in UTF-8 when the
// locale uses it (code page 437 and the DEC special graphics as their
// Unicode glyphs) and as ASCII stand-ins otherwise. The PC attribute byte
// becomes the terminal's colours (bright colours for the intensity and the
// bright-background bits where the terminal has 16), underline is added
// where the terminal can show it; a terminal without colours gets bold,
// underline, reverse and blink from the attribute flags.
//
// Frames may be skipped: while more host output waits, render_due lets one
// frame through per interval, so a flood of output costs a few frames, not
// one per read. A window size change: term_size() gives the new size,
// vt_resize() the model's, and render_invalidate() makes the next frame a
// full redraw. SIGWINCH only sets a flag (render_watch_resize, render_take_resize).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "terminal/screen.h"

namespace lv {

struct TermCaps {
    std::string name;
    bool from_terminfo = false; // false: the ANSI defaults
    std::string cup, clear, sgr0, bold, smul, rev, blink, civis, cnorm, setaf, setab;
    int colors = 8;
    bool am = true, xenl = true;
    // Taking the terminal over for CONNECT: the alternate screen (empty when
    // the terminal has none) and the keypad's application mode.
    std::string smcup, rmcup, smkx, rmkx;
    bool cursor_style = false; // it takes the cursor-shape sequence (CSI n SP q)
};

// Reads the capabilities of the terminal type (null: $TERM). Returns false
// when terminfo does not know it; caps then hold the ANSI defaults.
bool term_caps_load(TermCaps& caps, const char* term);
// The ANSI (xterm-like) defaults.
TermCaps term_caps_ansi();
// A parametrised capability filled in (cup with row and column from 0).
std::string terminfo_param(const std::string& cap, int a, int b);

// One picture for the terminal: rows of cols cells, and the cursor.
struct Frame {
    int rows = 0, cols = 0;
    std::vector<const Cell*> row; // rows pointers, each to cols cells
    int cur_row = 1, cur_col = 1; // 1-based
    bool cursor_on = true;
    bool invert = false; // the whole frame shown reversed (visible bell)
};
// The model's rows and cursor.
Frame vt_frame(const Vt& vt);

struct Renderer {
    TermCaps caps;
    bool utf8 = true;
    int interval_ms = 20; // at most one frame per interval while output flows
    std::string out;      // bytes waiting to be written to the terminal

    // What the terminal shows, as far as we know.
    int rows = 0, cols = 0;
    std::vector<Cell> shown;
    bool valid = false;                             // false: clear and draw everything next time
    int term_cursor_row = -1, term_cursor_col = -1; // terminal cursor, -1 unknown
    int pen = -1;                                   // attribute and underline in effect, -1 unknown
    int cursor_state = -1;                          // 1 shown, 0 hidden, -1 unknown
    int64_t last_draw = -1;
    uint64_t frames = 0; // frames drawn
    std::vector<std::string> sgr_cache;
};

void render_init(Renderer& r, const TermCaps& caps, bool utf8);
// Forget what the terminal shows: the next frame clears it and draws all.
void render_invalidate(Renderer& r);
// Whether to draw now: always when no more output waits, otherwise once
// per interval.
bool render_due(const Renderer& r, int64_t now_ms, bool more_input);
// Appends to r.out what brings the terminal from what it shows to f.
void render_draw(Renderer& r, const Frame& f, int64_t now_ms = 0);
// Writes r.out to fd (waiting while the terminal is slow); 0, or -1 on an
// error (r.out is then dropped and the next frame redraws everything).
int render_flush(Renderer& r, int fd);

// The locale's character set is UTF-8.
bool locale_is_utf8();
// Size of the terminal on fd; false when it is not a terminal.
bool term_size(int fd, int& rows, int& cols);
// SIGWINCH sets a flag; take() reads and clears it.
void render_watch_resize();
bool render_take_resize();

} // namespace lv
