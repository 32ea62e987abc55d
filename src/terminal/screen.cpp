// The screen model and the escape-sequence interpreter. Bytes pass a small
// collection state machine (written as a table of byte ranges per state);
// completed sequences are interpreted against the grid of cells. Runs of
// printable bytes bypass the table and are written into the row in one
// step. Everything the host can push on us is bounded: parameters
// saturate, positions and counts are clamped to the screen or the region,
// sequences and control strings have length limits, replies have a budget.
#include "terminal/screen.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/program.h"
#include "core/platform/platform.h"
#include "terminal/glyphs.h"

namespace lv {

namespace {

enum State : uint8_t { S_GROUND, S_ESC, S_INT, S_CSI, S_STR, S_STRESC, S_ESC52 };

enum Action : uint8_t {
    A_PRINT,       // a printable character to the display
    A_CTRL,        // a C0 control to the display
    A_IGNORE,      // nothing
    A_ESC,         // start a sequence (the buffer is emptied)
    A_CANCEL,      // CAN, SUB: abandon the sequence or the control string
    A_BACK,        // BS inside a sequence: drop the last collected character
    A_COLLECT,     // keep the character, go on collecting
    A_ESCDISP,     // the sequence is complete: interpret it
    A_CSIDISP,     // the control sequence is complete: interpret it
    A_STRSTART,    // DCS, OSC, PM or APC begins
    A_STRPUT,      // a character of a control string
    A_STRBEL,      // BEL inside a control string (ends an OSC)
    A_STRESC,      // ESC inside a control string
    A_STREND,      // ESC \ ends the control string
    A_STRESCOTHER, // ESC and something else inside a control string
    A_COLLECT52,   // a character of a VT52 sequence
};

using Rows = std::vector<VtTransition>;

// The controls inside a sequence: BS, CAN, SUB and ESC act, the rest are
// ignored. `self` is the state they stay in.
Rows seq_controls(uint8_t self) {
    return {{0x00, 0x07, A_IGNORE, self}, {0x08, 0x08, A_BACK, self},
            {0x09, 0x17, A_IGNORE, self}, {0x18, 0x18, A_CANCEL, S_GROUND},
            {0x19, 0x19, A_IGNORE, self}, {0x1A, 0x1A, A_CANCEL, S_GROUND},
            {0x1B, 0x1B, A_ESC, S_ESC},   {0x1C, 0x1F, A_IGNORE, self}};
}

Rows join(Rows a, const Rows& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::array<Rows, VT_NSTATES>& state_rows() {
    static const std::array<Rows, VT_NSTATES> rows = {
        // S_GROUND
        Rows{{0x00, 0x1A, A_CTRL, S_GROUND},
             {0x1B, 0x1B, A_ESC, S_ESC},
             {0x1C, 0x1F, A_CTRL, S_GROUND},
             {0x20, 0x7E, A_PRINT, S_GROUND},
             {0x7F, 0x7F, A_IGNORE, S_GROUND},
             {0x80, 0xFF, A_PRINT, S_GROUND}},
        // S_ESC: FF completes "ESC FF" (clear screen), other controls as in
        // any sequence.
        join({{0x00, 0x07, A_IGNORE, S_ESC},
              {0x08, 0x08, A_BACK, S_ESC},
              {0x09, 0x0B, A_IGNORE, S_ESC},
              {0x0C, 0x0C, A_ESCDISP, S_GROUND},
              {0x0D, 0x17, A_IGNORE, S_ESC},
              {0x18, 0x18, A_CANCEL, S_GROUND},
              {0x19, 0x19, A_IGNORE, S_ESC},
              {0x1A, 0x1A, A_CANCEL, S_GROUND},
              {0x1B, 0x1B, A_ESC, S_ESC},
              {0x1C, 0x1F, A_IGNORE, S_ESC}},
             {{0x20, 0x2F, A_COLLECT, S_INT},
              {0x30, 0x4F, A_ESCDISP, S_GROUND},
              {0x50, 0x50, A_STRSTART, S_STR},
              {0x51, 0x5A, A_ESCDISP, S_GROUND},
              {0x5B, 0x5B, A_COLLECT, S_CSI},
              {0x5C, 0x5C, A_ESCDISP, S_GROUND},
              {0x5D, 0x5F, A_STRSTART, S_STR},
              {0x60, 0x7E, A_ESCDISP, S_GROUND},
              {0x7F, 0xFF, A_COLLECT, S_INT}}),
        // S_INT
        join(seq_controls(S_INT), {{0x20, 0x2F, A_COLLECT, S_INT},
                                   {0x30, 0x7E, A_ESCDISP, S_GROUND},
                                   {0x7F, 0xFF, A_COLLECT, S_INT}}),
        // S_CSI
        join(seq_controls(S_CSI), {{0x20, 0x3F, A_COLLECT, S_CSI},
                                   {0x40, 0x7E, A_CSIDISP, S_GROUND},
                                   {0x7F, 0xFF, A_COLLECT, S_CSI}}),
        // S_STR: CAN and SUB end it; BEL ends an OSC.
        Rows{{0x00, 0x06, A_STRPUT, S_STR},
             {0x07, 0x07, A_STRBEL, S_STR},
             {0x08, 0x17, A_STRPUT, S_STR},
             {0x18, 0x18, A_CANCEL, S_GROUND},
             {0x19, 0x19, A_STRPUT, S_STR},
             {0x1A, 0x1A, A_CANCEL, S_GROUND},
             {0x1B, 0x1B, A_STRESC, S_STRESC},
             {0x1C, 0xFF, A_STRPUT, S_STR}},
        // S_STRESC
        Rows{{0x00, 0x17, A_STRESCOTHER, S_STR},
             {0x18, 0x18, A_CANCEL, S_GROUND},
             {0x19, 0x19, A_STRESCOTHER, S_STR},
             {0x1A, 0x1A, A_CANCEL, S_GROUND},
             {0x1B, 0x1B, A_STRESC, S_STRESC},
             {0x1C, 0x5B, A_STRESCOTHER, S_STR},
             {0x5C, 0x5C, A_STREND, S_GROUND},
             {0x5D, 0xFF, A_STRESCOTHER, S_STR}},
        // S_ESC52: one character completes, "Y" wants two more.
        join(seq_controls(S_ESC52), {{0x20, 0xFF, A_COLLECT52, S_ESC52}}),
    };
    return rows;
}

struct Step {
    uint8_t action = A_IGNORE;
    uint8_t next = S_GROUND;
};

// The ranges compiled into one lookup per state.
struct Table {
    std::array<std::array<Step, 256>, VT_NSTATES> t{};
    Table() {
        for (int s = 0; s < VT_NSTATES; ++s)
            for (const auto& r : state_rows()[size_t(s)])
                for (int b = r.first; b <= r.last; ++b)
                    t[size_t(s)][size_t(b)] = {r.action, r.next};
    }
};
const Table& table() {
    static const Table t;
    return t;
}

// Special graphics 95..126 as screen codes.
constexpr uint8_t decmap[32] = {32,  4,   176, 26,  23,  27,  25,  248, 241, 21,  18,
                                217, 191, 218, 192, 197, 196, 196, 196, 196, 196, 195,
                                180, 193, 194, 179, 243, 242, 227, 157, 156, 250};

// PC colours of the ANSI colours 0..7.
constexpr uint8_t ansi_to_pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

uint8_t reverse_attr(uint8_t a) {
    return uint8_t(((a & 0x07) << 4) | ((a & 0x70) >> 4) | (a & 0x88));
}

int64_t now_ms(const Vt& vt) {
    return vt.clock ? vt.clock() : plat_msnow();
}

// ---- Rows and cells -----------------------------------------------------------

Cell blank(uint8_t attr) {
    Cell c;
    c.attr = attr;
    return c;
}

void touch(Vt& vt, int row) {
    vt.rowgen[size_t(row - 1)] = ++vt.gen;
}

Cell* rowp(Vt& vt, int row) {
    return vt.rowp[size_t(row - 1)];
}

// The last column a character can be written to on a double-width row:
// the last odd column whose right half is on the screen.
int dw_last(const Vt& vt) {
    return 2 * (vt.vtcols / 2) - 1;
}

int last_col(const Vt& vt, int row) {
    return vt.dwl[size_t(row - 1)] ? dw_last(vt) : vt.vtcols;
}

void fill(Vt& vt, int row, int c1, int c2, Cell c) {
    c1 = std::max(c1, 1);
    c2 = std::min(c2, vt.vtcols);
    if (c1 > c2) return;
    Cell* r = rowp(vt, row);
    std::fill(r + c1 - 1, r + c2, c);
    touch(vt, row);
}

bool row_blank(Vt& vt, int row) {
    const Cell* r = rowp(vt, row);
    for (int c = 0; c < vt.vtcols; ++c)
        if (r[c].ch != ' ') return false;
    return true;
}

// ---- Roll-back ----------------------------------------------------------------

void roll_append(Vt& vt, const Cell* row) {
    Rollback& rb = vt.roll;
    if (rb.capacity <= 0) return;
    if (rb.numlines < rb.capacity) {
        rb.botline = (rb.topline + rb.numlines) % rb.capacity;
        ++rb.numlines;
    } else {
        rb.topline = (rb.topline + 1) % rb.capacity;
        rb.botline = (rb.botline + 1) % rb.capacity;
    }
    std::copy(row, row + rb.cols, rb.buf.begin() + ptrdiff_t(rb.botline) * rb.cols);
    ++rb.appended;
}

// Rebuilds the ring for a capacity and a width, keeping the newest lines.
void roll_rebuild(Rollback& rb, int capacity, int cols) {
    Rollback n;
    n.cols = cols;
    n.capacity = capacity;
    n.buf.assign(size_t(capacity) * size_t(cols), blank(0x30));
    int keep = std::min(rb.numlines, capacity);
    for (int k = keep - 1; k >= 0; --k) {
        const Cell* src = rb.from_newest(k);
        n.botline = (n.topline + n.numlines) % capacity;
        ++n.numlines;
        Cell* dst = n.buf.data() + size_t(n.botline) * size_t(cols);
        int w = std::min(cols, rb.cols);
        std::copy(src, src + w, dst);
        if (w < cols) std::fill(dst + w, dst + cols, blank(w > 0 ? src[w - 1].attr : 0x30));
    }
    n.appended = rb.appended;
    rb = std::move(n);
}

// ---- Scrolling ------------------------------------------------------------------

void scroll_up(Vt& vt, int top, int bot, int n) {
    if (top > bot) return;
    n = std::clamp(n, 0, bot - top + 1);
    if (n == 0) return;
    auto first = vt.rowp.begin() + (top - 1), last = vt.rowp.begin() + bot;
    std::rotate(first, first + n, last);
    auto d1 = vt.dwl.begin() + (top - 1), d2 = vt.dwl.begin() + bot;
    std::rotate(d1, d1 + n, d2);
    for (int r = bot - n + 1; r <= bot; ++r) {
        vt.dwl[size_t(r - 1)] = 0;
        Cell* p = rowp(vt, r);
        std::fill(p, p + vt.vtcols, blank(vt.defattr));
    }
    for (int r = top; r <= bot; ++r)
        touch(vt, r);
}

void scroll_down(Vt& vt, int top, int bot, int n) {
    if (top > bot) return;
    n = std::clamp(n, 0, bot - top + 1);
    if (n == 0) return;
    auto first = vt.rowp.begin() + (top - 1), last = vt.rowp.begin() + bot;
    std::rotate(first, last - n, last);
    auto d1 = vt.dwl.begin() + (top - 1), d2 = vt.dwl.begin() + bot;
    std::rotate(d1, d2 - n, d2);
    for (int r = top; r < top + n; ++r) {
        vt.dwl[size_t(r - 1)] = 0;
        Cell* p = rowp(vt, r);
        std::fill(p, p + vt.vtcols, blank(vt.defattr));
    }
    for (int r = top; r <= bot; ++r)
        touch(vt, r);
}

// LF, IND, and the move to the next line when wrapping. Only a scroll of
// the region that starts at the top row loses a line worth keeping.
void fit_column(Vt& vt);

void index(Vt& vt) {
    if (vt.wherey == vt.marginbot) {
        if (vt.margintop == 1) roll_append(vt, rowp(vt, 1));
        scroll_up(vt, vt.margintop, vt.marginbot, 1);
    } else if (vt.wherey < vt.vtrows) {
        ++vt.wherey;
        fit_column(vt);
    }
}

void reverse_index(Vt& vt) {
    if (vt.wherey == vt.margintop)
        scroll_down(vt, vt.margintop, vt.marginbot, 1);
    else if (vt.wherey > 1)
        --vt.wherey, fit_column(vt);
}

// The rows down to the last non-blank one go to the roll-back, then every
// cell becomes a blank in the default attribute.
void clear_screen(Vt& vt) {
    int last = 0;
    for (int r = vt.vtrows; r >= 1; --r)
        if (!row_blank(vt, r)) {
            last = r;
            break;
        }
    for (int r = 1; r <= last; ++r)
        roll_append(vt, rowp(vt, r));
    for (int r = 1; r <= vt.vtrows; ++r) {
        fill(vt, r, 1, vt.vtcols, blank(vt.defattr));
        vt.dwl[size_t(r - 1)] = 0;
    }
}

// ---- Cursor -----------------------------------------------------------------------

// The cursor's column on its row. On a double-width row a character takes
// two columns and the cursor stands on its left one: a column reached from
// a row of the other kind is taken to the character that covers it.
void fit_column(Vt& vt) {
    vt.wherex = std::clamp(vt.wherex, 1, last_col(vt, vt.wherey));
    if (vt.dwl[size_t(vt.wherey - 1)] && vt.wherex % 2 == 0) --vt.wherex;
}

void clamp_cursor(Vt& vt) {
    vt.wherey = std::clamp(vt.wherey, 1, vt.vtrows);
    fit_column(vt);
}

void home(Vt& vt) {
    vt.wherey = vt.origin ? vt.margintop : 1;
    vt.wherex = 1;
    vt.wrap_pending = false;
}

// Cursor to a row, and a column counted in characters of that row (a
// double-width row has half as many).
void cursor_to(Vt& vt, int row, int col) {
    vt.wherey = std::clamp(row, 1, vt.vtrows);
    if (vt.dwl[size_t(vt.wherey - 1)]) col = 2 * std::clamp(col, 1, VT_MAXCOLS) - 1;
    vt.wherex = std::clamp(col, 1, last_col(vt, vt.wherey));
    vt.wrap_pending = false;
}

void default_tabs(Vt& vt) {
    vt.tabs.assign(size_t(vt.vtcols) + 1, 0);
    for (int c = 1; c <= vt.vtcols; ++c)
        vt.tabs[size_t(c)] = (c % 8) == 1;
}

// ---- Character sets ----------------------------------------------------------------

bool graphics_set(const Vt& vt, uint8_t set) {
    return vt.vttype >= VT100 ? set == '0' : vt.vt52graphics;
}

Cell glyph_in(const Vt& vt, uint8_t set, uint8_t b) {
    Cell c;
    c.ch = b;
    if (b >= 95 && b <= 126 && graphics_set(vt, set)) {
        c.ch = decmap[b - 95];
        c.dec = b;
    } else if (b == '#' && vt.vttype >= VT100 && set == 'A' && vt.tcs_transparent) {
        c.ch = 156;
    }
    return c;
}

void build_glyphs(Vt& vt) {
    uint8_t set = vt.cs.g[size_t(vt.cs.gl)];
    for (int b = 0; b < 256; ++b)
        vt.glyph[size_t(b)] = glyph_in(vt, set, uint8_t(b));
    vt.glyph_dirty = false;
}

// ---- Replies ------------------------------------------------------------------------

// Adds a reply within the budget: VT_REPLY_BURST bytes at most, refilled at
// VT_REPLY_RATE bytes a second. A reply that does not fit is dropped whole.
void reply(Vt& vt, const std::string& s) {
    int64_t now = now_ms(vt);
    if (vt.reply_stamp < 0 || vt.reply_tokens >= VT_REPLY_BURST) vt.reply_stamp = now;
    int64_t add = (now - vt.reply_stamp) * VT_REPLY_RATE / 1000;
    if (add > 0) {
        vt.reply_tokens = std::min<int64_t>(VT_REPLY_BURST, vt.reply_tokens + add);
        vt.reply_stamp += add * 1000 / VT_REPLY_RATE;
    }
    if (int64_t(s.size()) > vt.reply_tokens || vt.replies.size() + s.size() > VT_REPLY_BURST) {
        ++vt.replies_dropped;
        return;
    }
    vt.reply_tokens -= int64_t(s.size());
    vt.replies += s;
}

// A report: ESC and the text, or with 8-bit controls the single-byte CSI
// or SS3 in place of ESC [ and ESC O.
void sendseq(Vt& vt, const std::string& text) {
    std::string s;
    if (vt.ctl8 && !text.empty() && (text[0] == '[' || text[0] == 'O')) {
        s += char(text[0] == '[' ? 0x9B : 0x8F);
        s.append(text, 1, std::string::npos);
    } else {
        s = "\x1B" + text;
    }
    reply(vt, s);
}

void identify(Vt& vt) {
    sendseq(vt, vt_ident(vt.vttype));
}

int speed_code(long bps) {
    static const std::pair<long, int> codes[] = {
        {75, 8},     {110, 16},   {133, 14},    {150, 32},  {200, 40},  {300, 48},
        {600, 56},   {1200, 64},  {1800, 72},   {2000, 80}, {2400, 88}, {3600, 96},
        {4800, 104}, {9600, 112}, {19200, 120}, {50, 0},
    };
    for (const auto& [s, c] : codes)
        if (s == bps) return c;
    return 128;
}

void report_parameters(Vt& vt, int which) {
    int par = 1, bits = 1;
    switch (vt.line.parity) {
    case 'e': par = 5, bits = 2; break;
    case 'o': par = 4, bits = 2; break;
    case 'm':
    case 's': par = 1, bits = 2; break;
    }
    int sp = speed_code(vt.line.speed);
    sendseq(vt, "[" + std::to_string(which == 0 ? 2 : 3) + ";" + std::to_string(par) + ";" +
                    std::to_string(bits) + ";" + std::to_string(sp) + ";" + std::to_string(sp) +
                    ";1;0x");
}

// ---- Writing characters --------------------------------------------------------------

// Writes one cell at the cursor with automatic wrap; on a double-width row
// a blank follows it and the cursor moves two cells.
void write_cell(Vt& vt, Cell c) {
    if (vt.wrap_pending) {
        vt.wrap_pending = false;
        index(vt);
        vt.wherex = 1;
    }
    int row = vt.wherey;
    bool dw = vt.dwl[size_t(row - 1)] != 0;
    int last = last_col(vt, row);
    if (vt.wherex > last) vt.wherex = last;
    Cell* r = rowp(vt, row);
    int w = dw ? 2 : 1;
    if (vt.insert && vt.vttype >= VT102) {
        int from = vt.wherex - 1;
        if (from + w < vt.vtcols) std::copy_backward(r + from, r + vt.vtcols - w, r + vt.vtcols);
    }
    r[vt.wherex - 1] = c;
    if (dw && vt.wherex < vt.vtcols) r[vt.wherex] = blank(c.attr);
    touch(vt, row);
    if (vt.wherex >= last) {
        vt.wherex = last;
        if (vt.autowrap && !vt.col132) vt.wrap_pending = true;
    } else {
        vt.wherex += w;
    }
}

void put_printable(Vt& vt, uint8_t b) {
    if (vt.printing) vt.printout += char(b);
    if (vt.glyph_dirty) build_glyphs(vt);
    Cell c;
    if (vt.single_shift) {
        c = glyph_in(vt, vt.cs.g[size_t(vt.single_shift)], b);
        vt.single_shift = 0;
    } else {
        c = vt.glyph[b];
    }
    if (vt.aflags & AF_INVISIBLE) c.ch = ' ', c.dec = 0;
    c.attr = vt.attr;
    c.flags = vt.aflags;
    write_cell(vt, c);
}

// The fast path: a run of printable bytes written straight into rows.
// Returns how many it took; it leaves double-width rows to write_cell.
size_t put_run(Vt& vt, const unsigned char* p, size_t n) {
    if (vt.glyph_dirty) build_glyphs(vt);
    size_t i = 0;
    const uint8_t attr = vt.attr, fl = vt.aflags;
    const bool wraps = vt.autowrap && !vt.col132;
    while (i < n) {
        if (vt.wrap_pending) {
            vt.wrap_pending = false;
            index(vt);
            vt.wherex = 1;
        }
        int row = vt.wherey;
        if (vt.dwl[size_t(row - 1)]) break;
        Cell* r = rowp(vt, row) + (vt.wherex - 1);
        size_t room = size_t(vt.vtcols - vt.wherex + 1);
        size_t k = std::min(room, n - i);
        for (size_t m = 0; m < k; ++m) {
            Cell c = vt.glyph[p[i + m]];
            c.attr = attr;
            c.flags = fl;
            r[m] = c;
        }
        i += k;
        touch(vt, row);
        if (k < room) {
            vt.wherex += int(k);
        } else {
            vt.wherex = vt.vtcols;
            if (wraps) {
                vt.wrap_pending = true;
            } else if (i < n) {
                Cell c = vt.glyph[p[n - 1]];
                c.attr = attr;
                c.flags = fl;
                r[k - 1] = c;
                i = n;
            }
        }
    }
    return i;
}

bool fast_path_ok(const Vt& vt) {
    return !vt.debug && !(vt.insert && vt.vttype >= VT102) && !(vt.aflags & AF_INVISIBLE) &&
           !vt.printing && vt.single_shift == 0;
}

// ---- Controls ---------------------------------------------------------------------------

void move_left(Vt& vt, int n) {
    int step = vt.dwl[size_t(vt.wherey - 1)] ? 2 : 1;
    vt.wherex = std::max(1, vt.wherex - n * step);
    vt.wrap_pending = false;
}

void tab(Vt& vt) {
    int row = vt.wherey;
    int last = last_col(vt, row);
    if (vt.dwl[size_t(row - 1)]) {
        int half = (vt.wherex + 1) / 2, lim = (last + 1) / 2, s = half + 1;
        while (s < lim && !vt.tabs[size_t(s)])
            ++s;
        vt.wherex = std::min(2 * std::min(s, lim) - 1, last);
    } else {
        int c = vt.wherex + 1;
        while (c < last && !vt.tabs[size_t(c)])
            ++c;
        vt.wherex = std::min(c, last);
    }
    vt.wrap_pending = false;
}

void set_gl(Vt& vt, int g) {
    vt.cs.gl = g;
    vt.glyph_dirty = true;
}

void control(Vt& vt, uint8_t b) {
    if (vt.printing && b != 0x1B) vt.printout += char(b);
    switch (b) {
    case 5: // ENQ
        if (vt.cfg.answerback) reply(vt, vt.cfg.answerback_text);
        break;
    case 7:
        if (vt.cfg.bell) ++vt.bells;
        break;
    case 8: move_left(vt, 1); break;
    case 9: tab(vt); break;
    case 10:
    case 11:
    case 12:
        if (vt.newline) vt.wherex = 1;
        vt.wrap_pending = false;
        index(vt);
        break;
    case 13:
        vt.wherex = 1;
        vt.wrap_pending = false;
        if (vt.crdisplay) index(vt);
        break;
    case 14: set_gl(vt, 1); break;
    case 15: set_gl(vt, 0); break;
    }
}

// ---- Debug display ---------------------------------------------------------------------

void debug_show(Vt& vt, uint8_t b, bool in_sequence) {
    Cell c;
    c.ch = b;
    c.attr = vt.defattr;
    if (b < 32) {
        c.ch = uint8_t(64 + b);
        c.attr = vt.ulattr;
    } else if (b == 127) {
        c.ch = '?';
        c.attr = vt.ulattr;
    } else if (b >= 128 && b < 160) {
        c.attr = vt.ulattr;
    } else if (in_sequence) {
        c.attr = reverse_attr(vt.defattr);
    }
    write_cell(vt, c);
    if (b == 10 && vt.debug_after_cr) {
        vt.wherex = 1;
        vt.wrap_pending = false;
        index(vt);
    }
    vt.debug_after_cr = b == 13;
}

// ---- Double width, alignment ---------------------------------------------------------

void set_double(Vt& vt, bool on) {
    int row = vt.wherey;
    uint8_t& flag = vt.dwl[size_t(row - 1)];
    if (bool(flag) == on) return;
    Cell* r = rowp(vt, row);
    int half = vt.vtcols / 2;
    if (on) {
        for (int i = half; i >= 1; --i) {
            Cell c = r[i - 1];
            r[2 * i - 2] = c;
            r[2 * i - 1] = blank(c.attr);
        }
        for (int c = 2 * half + 1; c <= vt.vtcols; ++c)
            r[c - 1] = blank(vt.defattr);
        flag = 1;
        vt.wherex = std::min(2 * vt.wherex - 1, dw_last(vt));
    } else {
        for (int i = 1; i <= half; ++i)
            r[i - 1] = r[2 * i - 2];
        for (int c = half + 1; c <= vt.vtcols; ++c)
            r[c - 1] = blank(vt.defattr);
        flag = 0;
        vt.wherex = (vt.wherex - 1) / 2 + 1;
    }
    touch(vt, row);
    clamp_cursor(vt);
}

void alignment(Vt& vt) {
    Cell e;
    e.ch = 'E';
    e.attr = 7;
    for (int r = 1; r <= vt.vtrows; ++r) {
        fill(vt, r, 1, vt.vtcols, e);
        vt.dwl[size_t(r - 1)] = 0;
    }
    vt.margintop = 1;
    vt.marginbot = vt.vtrows;
    vt.wherex = vt.wherey = 1;
    vt.wrap_pending = false;
}

// ---- Saved cursor -----------------------------------------------------------------------

void save_cursor(Vt& vt, bool all) {
    vt.saved.valid = true;
    vt.saved.row = vt.wherey;
    vt.saved.col = vt.wherex;
    if (all) {
        vt.saved.attr = vt.attr;
        vt.saved.aflags = vt.aflags;
        vt.saved.origin = vt.origin;
        vt.saved.cs = vt.cs;
    }
}

void restore_cursor(Vt& vt, bool all) {
    if (!vt.saved.valid) {
        home(vt);
        return;
    }
    if (all) {
        vt.attr = vt.saved.attr;
        vt.aflags = vt.saved.aflags;
        vt.origin = vt.saved.origin;
        vt.cs = vt.saved.cs;
        vt.glyph_dirty = true;
    }
    vt.wherey = vt.saved.row;
    vt.wherex = vt.saved.col;
    vt.wrap_pending = false;
    clamp_cursor(vt);
}

// ---- Erasing --------------------------------------------------------------------------------

void erase_display(Vt& vt, int how) {
    Cell b = blank(vt.defattr);
    switch (how) {
    case 0:
        if (vt.wherex == 1 && vt.wherey == 1) {
            clear_screen(vt);
            break;
        }
        fill(vt, vt.wherey, vt.wherex, vt.vtcols, b);
        if (vt.wherex == 1) vt.dwl[size_t(vt.wherey - 1)] = 0;
        for (int r = vt.wherey + 1; r <= vt.vtrows; ++r) {
            fill(vt, r, 1, vt.vtcols, b);
            vt.dwl[size_t(r - 1)] = 0;
        }
        break;
    case 1:
        for (int r = 1; r < vt.wherey; ++r) {
            fill(vt, r, 1, vt.vtcols, b);
            vt.dwl[size_t(r - 1)] = 0;
        }
        fill(vt, vt.wherey, 1, vt.wherex, b);
        if (vt.wherex >= vt.vtcols) vt.dwl[size_t(vt.wherey - 1)] = 0;
        break;
    case 2:
        clear_screen(vt);
        if (vt.vttype == VTANSI) vt.wherex = vt.wherey = 1;
        break;
    }
    clamp_cursor(vt);
}

void erase_line(Vt& vt, int how) {
    Cell b = blank(vt.defattr);
    switch (how) {
    case 0: fill(vt, vt.wherey, vt.wherex, vt.vtcols, b); break;
    case 1: fill(vt, vt.wherey, 1, vt.wherex, b); break;
    case 2: fill(vt, vt.wherey, 1, vt.vtcols, b); break;
    }
}

// ---- Modes ------------------------------------------------------------------------------------

void set_mode(Vt& vt, int p, bool priv, bool on) {
    if (priv) {
        switch (p) {
        case 1: vt.ckeys_app = on; break;
        case 2:
            vt.vttype = on ? vt.cfg.type : VT52;
            vt.vt52graphics = false;
            vt.glyph_dirty = true;
            break;
        case 3:
            vt.col132 = on;
            clear_screen(vt);
            vt.wherex = vt.wherey = 1;
            vt.wrap_pending = false;
            break;
        case 5: vt_set_reversed(vt, on); break;
        case 6:
            vt.origin = on;
            vt.wherey = on ? vt.margintop : 1;
            vt.wherex = 1;
            vt.wrap_pending = false;
            break;
        case 7:
            vt.autowrap = on;
            if (!on) vt.wrap_pending = false;
            break;
        case 25: vt.cursor_visible = on; break;
        case 35: vt.hebrew = on; break;
        }
        return;
    }
    switch (p) {
    case 2: vt.kbd_locked = on; break;
    case 4:
        if (vt.vttype >= VT102 || !on) vt.insert = on;
        break;
    case 12: vt.local_echo = !on; break;
    case 20:
        vt.newline = on;
        vt.crdisplay = on;
        break;
    }
}

// ---- Attributes --------------------------------------------------------------------------------

// Bold, blink and reverse put back onto a fresh base attribute.
uint8_t reapply(const Vt& vt, uint8_t a) {
    if (vt.aflags & AF_BOLD) a ^= 0x08;
    if (vt.aflags & AF_BLINK) a ^= 0x80;
    if (vt.aflags & AF_REVERSE) a = reverse_attr(a);
    return a;
}

void sgr(Vt& vt, int p) {
    switch (p) {
    case 0:
        vt.attr = vt.defattr;
        vt.aflags = 0;
        break;
    case 1:
        if (!(vt.aflags & AF_BOLD)) vt.aflags |= AF_BOLD, vt.attr ^= 0x08;
        break;
    case 4:
        if (!(vt.aflags & AF_UNDERLINE)) {
            vt.aflags |= AF_UNDERLINE;
            vt.attr = reapply(vt, vt.ulattr);
        }
        break;
    case 5:
        if (!(vt.aflags & AF_BLINK)) vt.aflags |= AF_BLINK, vt.attr ^= 0x80;
        break;
    case 7:
        if (!(vt.aflags & AF_REVERSE)) vt.aflags |= AF_REVERSE, vt.attr = reverse_attr(vt.attr);
        break;
    case 8: vt.aflags |= AF_INVISIBLE; break;
    case 22:
        if (vt.aflags & AF_BOLD) vt.aflags &= uint8_t(~AF_BOLD), vt.attr ^= 0x08;
        break;
    case 24:
        if (vt.aflags & AF_UNDERLINE) {
            vt.aflags &= uint8_t(~AF_UNDERLINE);
            vt.attr = reapply(vt, vt.defattr);
        }
        break;
    case 25:
        if (vt.aflags & AF_BLINK) vt.aflags &= uint8_t(~AF_BLINK), vt.attr ^= 0x80;
        break;
    case 27:
        if (vt.aflags & AF_REVERSE)
            vt.aflags &= uint8_t(~AF_REVERSE), vt.attr = reverse_attr(vt.attr);
        break;
    case 28: vt.aflags &= uint8_t(~AF_INVISIBLE); break;
    default:
        if (p >= 30 && p <= 37) {
            uint8_t c = ansi_to_pc[p - 30];
            vt.attr = vt.reversed ? uint8_t((vt.attr & ~0x70) | (c << 4))
                                  : uint8_t((vt.attr & ~0x07) | c);
        } else if (p >= 40 && p <= 47) {
            uint8_t c = ansi_to_pc[p - 40];
            vt.attr = vt.reversed ? uint8_t((vt.attr & ~0x07) | c)
                                  : uint8_t((vt.attr & ~0x70) | (c << 4));
        }
    }
}

// ---- Sequences
// -----------------------------------------------------------------------------------

// The characters kept of the sequence just completed, or 0 when it was too
// long to keep whole (such a sequence is not interpreted).
int kept(const Vt& vt) {
    return vt.seqlen > VT_SEQMAX ? 0 : vt.seqlen;
}

void esc_dispatch_vt52(Vt& vt) {
    int n = kept(vt);
    if (n == 0) return;
    switch (vt.seq[0]) {
    case 'A': vt.wherey = std::max(1, vt.wherey - 1), vt.wrap_pending = false; break;
    case 'B': vt.wherey = std::min(vt.vtrows, vt.wherey + 1), vt.wrap_pending = false; break;
    case 'C':
        vt.wherex = std::min(last_col(vt, vt.wherey), vt.wherex + 1), vt.wrap_pending = false;
        break;
    case 'D': move_left(vt, 1); break;
    case 'F':
        vt.vt52graphics = true;
        vt.glyph_dirty = true;
        break;
    case 'G':
        vt.vt52graphics = false;
        vt.glyph_dirty = true;
        break;
    case 'H': vt.wherex = vt.wherey = 1, vt.wrap_pending = false; break;
    case 'I': reverse_index(vt); break;
    case 'J': erase_display(vt, 0); break;
    case 'K': erase_line(vt, 0); break;
    case 'Y': {
        // A coordinate off the screen leaves that coordinate alone.
        int r = n > 1 ? vt.seq[1] - 31 : 0, c = n > 2 ? vt.seq[2] - 31 : 0;
        if (r >= 1 && r <= vt.vtrows) vt.wherey = r;
        if (c >= 1 && c <= last_col(vt, vt.wherey)) vt.wherex = c;
        vt.wrap_pending = false;
        clamp_cursor(vt);
        break;
    }
    case 'Z': identify(vt); break;
    case '=': vt.keypad_app = true; break;
    case '>': vt.keypad_app = false; break;
    case '<':
        vt.vttype = vt.cfg.type;
        vt.glyph_dirty = true;
        break;
    }
}

void esc_dispatch(Vt& vt) {
    int n = kept(vt);
    if (n == 0) return;
    uint8_t c0 = vt.seq[0], c1 = n > 1 ? vt.seq[1] : 0;
    bool vt220 = vt.vttype == VT220;
    if (n > 2) return; // no sequence of ours has two intermediates
    switch (c0) {
    case ' ':
        if (vt220 && c1 == 'F') vt.ctl8 = false;
        if (vt220 && c1 == 'G' && vt.c1) vt.ctl8 = true;
        return;
    case '#':
        if (c1 == '3' || c1 == '4' || c1 == '6') set_double(vt, true);
        if (c1 == '5') set_double(vt, false);
        if (c1 == '8') alignment(vt);
        return;
    case '(':
    case ')':
    case '*':
    case '+':
        if (n == 2 && (c0 <= ')' || vt220)) {
            vt.cs.g[size_t(c0 - '(')] = c1;
            vt.glyph_dirty = true;
        }
        return;
    }
    if (n != 1) return;
    switch (c0) {
    case '7': save_cursor(vt, true); break;
    case '8': restore_cursor(vt, true); break;
    case '=': vt.keypad_app = true; break;
    case '>': vt.keypad_app = false; break;
    case 'D': vt.wrap_pending = false, index(vt); break;
    case 'E':
        vt.wherex = 1;
        vt.wrap_pending = false;
        index(vt);
        break;
    case 'H':
        if (vt.vttype == VTANSI)
            vt.wherex = vt.wherey = 1, vt.wrap_pending = false;
        else
            vt.tabs[size_t(vt.wherex)] = 1;
        break;
    case 'M':
        if (vt.vttype >= VT100) vt.wrap_pending = false, reverse_index(vt);
        break;
    case 'N':
    case 'O':
        if (vt220) vt.single_shift = c0 == 'N' ? 2 : 3;
        break;
    case 'n':
    case 'o':
        if (vt220) set_gl(vt, c0 == 'n' ? 2 : 3);
        break;
    case 'Z': identify(vt); break;
    case 'c': vtreset(vt, true); break;
    case 0x0C:
        clear_screen(vt);
        vt.wherex = vt.wherey = 1;
        vt.wrap_pending = false;
        break;
    }
}

struct Params {
    int count = 0; // parameters given (may exceed what is kept)
    std::array<int, VT_MAXPARAM> v{};
    bool priv = false;
    bool foreign = false; // a character no sequence of ours uses
    int get(int k, int missing) const {
        return k < std::min(count, VT_MAXPARAM) ? v[size_t(k)] : missing;
    }
    // A repeat count: missing or 0 is 1, at most limit.
    int rep(int limit) const { return std::clamp(get(0, 1), 1, std::max(1, limit)); }
};

Params parse_params(const Vt& vt, int n, uint8_t final) {
    Params p;
    int i = 1, end = n - 1;
    if (i < end && vt.seq[size_t(i)] == '?') p.priv = true, ++i;
    if (i == end) {
        // Directly after "[": one parameter 0 for these.
        if (std::strchr("chlnxJKgm}", final)) p.count = 1;
        return p;
    }
    int acc = 0;
    auto store = [&] {
        if (p.count < VT_MAXPARAM) p.v[size_t(p.count)] = acc;
        if (p.count < INT_MAX) ++p.count;
        acc = 0;
    };
    for (; i < end; ++i) {
        uint8_t c = vt.seq[size_t(i)];
        if (c >= '0' && c <= '9') {
            acc = std::min(acc * 10 + (c - '0'), 65535);
        } else if (c == ';') {
            store();
            if (i + 1 < end && vt.seq[size_t(i + 1)] == '?') ++i;
        } else {
            p.foreign = true;
        }
    }
    store();
    return p;
}

void csi_dispatch(Vt& vt) {
    int n = kept(vt);
    if (n < 2) return;
    uint8_t final = vt.seq[size_t(n - 1)];
    Params p = parse_params(vt, n, final);
    if (p.foreign) return;
    int row = vt.wherey;
    bool dw = vt.dwl[size_t(row - 1)] != 0;
    switch (final) {
    case '@': { // ICH
        int k = p.rep(vt.vtcols) * (dw ? 2 : 1);
        int from = vt.wherex;
        k = std::min(k, vt.vtcols - from + 1);
        Cell* r = rowp(vt, row);
        std::copy_backward(r + from - 1, r + vt.vtcols - k, r + vt.vtcols);
        std::fill(r + from - 1, r + from - 1 + k, blank(vt.attr));
        touch(vt, row);
        break;
    }
    case 'A': { // CUU
        int stop = vt.origin && vt.wherey >= vt.margintop ? vt.margintop : 1;
        vt.wherey = std::max(stop, vt.wherey - p.rep(vt.vtrows));
        vt.wrap_pending = false;
        break;
    }
    case 'B': { // CUD
        int stop = vt.origin && vt.wherey <= vt.marginbot ? vt.marginbot : vt.vtrows;
        vt.wherey = std::min(stop, vt.wherey + p.rep(vt.vtrows));
        vt.wrap_pending = false;
        break;
    }
    case 'C': // CUF
        vt.wherex = std::min(last_col(vt, row), vt.wherex + p.rep(vt.vtcols) * (dw ? 2 : 1));
        vt.wrap_pending = false;
        break;
    case 'D': move_left(vt, p.rep(vt.vtcols)); break; // CUB
    case 'H':
    case 'f': // CUP
        if (p.count == 0) {
            home(vt);
        } else {
            int r = std::max(1, p.get(0, 1)) + (vt.origin ? vt.margintop - 1 : 0);
            cursor_to(vt, r, std::max(1, p.get(1, 1)));
        }
        break;
    case 'J': erase_display(vt, p.get(0, 0)); break;
    case 'K': erase_line(vt, p.get(0, 0)); break;
    case 'L': // IL: only inside the scrolling region
    case 'M': // DL
        if (row >= vt.margintop && row <= vt.marginbot) {
            int k = p.rep(vt.marginbot - row + 1);
            if (final == 'L')
                scroll_down(vt, row, vt.marginbot, k);
            else
                scroll_up(vt, row, vt.marginbot, k);
        }
        break;
    case 'P': { // DCH
        int k = p.rep(vt.vtcols) * (dw ? 2 : 1);
        int from = vt.wherex;
        k = std::min(k, vt.vtcols - from + 1);
        Cell* r = rowp(vt, row);
        std::copy(r + from - 1 + k, r + vt.vtcols, r + from - 1);
        std::fill(r + vt.vtcols - k, r + vt.vtcols, blank(vt.defattr));
        touch(vt, row);
        break;
    }
    case 'c':
        if (p.get(0, 1) == 0) identify(vt);
        break;
    case 'g':
        if (p.get(0, 0) == 0) vt.tabs[size_t(vt.wherex)] = 0;
        if (p.get(0, 0) == 3) std::fill(vt.tabs.begin(), vt.tabs.end(), 0);
        break;
    case 'h':
    case 'l':
        for (int k = 0; k < std::min(p.count, VT_MAXPARAM); ++k)
            set_mode(vt, p.v[size_t(k)], p.priv, final == 'h');
        break;
    case 'm':
    case '}':
        for (int k = 0; k < std::min(p.count, VT_MAXPARAM); ++k)
            sgr(vt, p.v[size_t(k)]);
        break;
    case 'n':
        switch (p.get(0, 1)) {
        case 5: sendseq(vt, "[0n"); break;
        case 6:
            sendseq(vt, "[" + std::to_string(vt.wherey) + ";" + std::to_string(vt.wherex) + "R");
            break;
        case 15: sendseq(vt, "[?10n"); break;
        case 25: sendseq(vt, "[?21n"); break;
        case 26: sendseq(vt, vt.cs.g[0] == 'A' ? "[?27;2n" : "[?27;1n"); break;
        }
        break;
    case 'r': { // DECSTBM: a missing bottom is the last row
        if (p.count == 0) {
            vt.margintop = 1, vt.marginbot = vt.vtrows;
            vt.wherex = vt.wherey = 1;
            vt.wrap_pending = false;
            break;
        }
        int top = std::max(1, p.get(0, 1));
        int bot = p.count < 2 || p.get(1, 0) == 0 ? vt.vtrows : p.get(1, 0);
        if (top < bot && bot <= vt.vtrows) {
            vt.margintop = top, vt.marginbot = bot;
            home(vt);
        }
        break;
    }
    case 's': save_cursor(vt, false); break;
    case 'u': restore_cursor(vt, false); break;
    case 'x': {
        int q = p.get(0, 1);
        if (q == 0 || q == 1) report_parameters(vt, q);
        break;
    }
    }
    clamp_cursor(vt);
}

void collect(Vt& vt, uint8_t b) {
    if (vt.seqlen < VT_SEQMAX) vt.seq[size_t(vt.seqlen)] = b;
    if (vt.seqlen <= VT_SEQMAX) ++vt.seqlen;
}

void print_sequence(Vt& vt) {
    int n = kept(vt);
    vt.printout += '\x1B';
    vt.printout.append(reinterpret_cast<const char*>(vt.seq.data()), size_t(n));
}

void apc_put(Vt& vt, uint8_t b) {
    if (vt.apcbuf.size() < size_t(VT_APCMAX))
        vt.apcbuf += char(b);
    else
        vt.apc_overflow = true;
}

void string_abandon(Vt& vt) {
    if (vt.apc_collecting) {
        vt.apc_collecting = false;
        vt.apcbuf.clear();
    }
}

// One byte through the state machine. Returns true when it completed an
// APC that now waits to be taken.
bool step(Vt& vt, uint8_t b) {
    const Step& t = table().t[vt.state][b];
    const bool dbg = vt.debug;
    if (dbg) debug_show(vt, b, vt.state != S_GROUND && b >= 32);
    switch (t.action) {
    case A_PRINT:
        if (!dbg) put_printable(vt, b);
        return false;
    case A_CTRL:
        if (!dbg) control(vt, b);
        return false;
    case A_IGNORE: return false;
    case A_ESC:
        if (vt.state == S_STR || vt.state == S_STRESC) string_abandon(vt);
        vt.seqlen = 0;
        vt.state = vt.vttype == VT52 ? S_ESC52 : S_ESC;
        return false;
    case A_CANCEL:
        string_abandon(vt);
        vt.state = S_GROUND;
        return false;
    case A_BACK:
        if (vt.seqlen > 0 && vt.seqlen <= VT_SEQMAX) --vt.seqlen;
        return false;
    case A_COLLECT: collect(vt, b); break;
    case A_COLLECT52: {
        collect(vt, b);
        bool done = (vt.seq[0] != 'Y' && vt.seqlen >= 1) || vt.seqlen >= 3;
        if (done) {
            vt.state = S_GROUND;
            if (!dbg) {
                if (vt.printing) print_sequence(vt);
                esc_dispatch_vt52(vt);
            }
        }
        return false;
    }
    case A_ESCDISP:
    case A_CSIDISP:
        collect(vt, b);
        vt.state = S_GROUND;
        if (!dbg) {
            if (vt.printing) print_sequence(vt);
            if (t.action == A_ESCDISP)
                esc_dispatch(vt);
            else
                csi_dispatch(vt);
        }
        return false;
    case A_STRSTART:
        vt.strkind = b;
        vt.state = S_STR;
        // An APC still waiting to run is never replaced: a second one is
        // read and dropped.
        if (b == '_' && !dbg && !vt.apc_ready) {
            vt.apc_collecting = true;
            vt.apc_overflow = false;
            vt.apcbuf.clear();
        }
        return false;
    case A_STRPUT:
        if (vt.apc_collecting) apc_put(vt, b);
        return false;
    case A_STRBEL:
        if (vt.strkind == ']') {
            vt.state = S_GROUND;
            return false;
        }
        if (vt.apc_collecting) apc_put(vt, b);
        return false;
    case A_STRESC:
        if (vt.state == S_STRESC && vt.apc_collecting) apc_put(vt, 0x1B);
        vt.state = S_STRESC;
        return false;
    case A_STRESCOTHER:
        if (vt.apc_collecting) apc_put(vt, 0x1B), apc_put(vt, b);
        vt.state = S_STR;
        return false;
    case A_STREND:
        vt.state = S_GROUND;
        if (vt.apc_collecting) {
            vt.apc_collecting = false;
            if (!vt.apc_overflow && vt.cfg.apc != 0) {
                vt.apc_ready = true;
                return true;
            }
            vt.apcbuf.clear();
        }
        return false;
    }
    vt.state = t.next;
    return false;
}

} // namespace

// ---- Public
// ---------------------------------------------------------------------------------------

const Cell* Rollback::from_newest(int k) const {
    int idx = ((botline - k) % capacity + capacity) % capacity;
    return line(idx);
}

const std::vector<VtTransition>& vt_state_rows(int state) {
    return state_rows()[size_t(state)];
}

const char* vt_ident(int type) {
    switch (type) {
    case VT52: return "/Z";
    case VTANSI: return "";
    case VT100: return "[?1c";
    case VT220: return "[?62;2;15c";
    default: return "[?6c";
    }
}

const char* vt_type_name(int type) {
    switch (type) {
    case VT52: return "VT52";
    case VTANSI: return "ANSI";
    case VT100: return "VT100";
    case VT220: return "VT220";
    default: return "VT102";
    }
}

void vt_roll_setup(Vt& vt) {
    int cap = std::clamp(vt.cfg.scrollback, ROLL_MIN, ROLL_MAX);
    if (vt.roll.capacity != cap || vt.roll.cols != vt.vtcols) {
        roll_rebuild(vt.roll, cap, vt.vtcols);
        vt.roll.viewing = false;
    }
}

void vt_configure(Vt& vt, const TermSettings& s) {
    vt.cfg = s;
    if (vt.vtrows > 0) vt_roll_setup(vt);
    vt_set_debug(vt, s.debug != 0);
}

std::string vt_answerback(int type) {
    return "Linux Lorvet " + std::to_string(vernum) + " " + vt_type_name(type) + "\n";
}

void vt_init(Vt& vt, int rows, int cols) {
    vt.vtrows = 0;
    vt_resize(vt, rows, cols);
    vt.debug = vt.cfg.debug != 0;
    vtreset(vt, true);
}

void vt_resize(Vt& vt, int rows, int cols) {
    rows = std::clamp(rows, VT_MINROWS, VT_MAXROWS);
    cols = std::clamp(cols, VT_MINCOLS, VT_MAXCOLS);
    if (rows == vt.vtrows && cols == vt.vtcols) return;
    int oldrows = vt.vtrows, oldcols = vt.vtcols;
    // A shorter screen keeps the rows nearest the cursor; the ones that no
    // longer fit above it go to the roll-back.
    int drop = oldrows > 0 ? std::max(0, vt.wherey - rows) : 0;
    for (int r = 1; r <= drop; ++r)
        roll_append(vt, rowp(vt, r));
    std::vector<Cell> store(size_t(rows) * size_t(cols), blank(vt.defattr));
    std::vector<uint8_t> dwl(size_t(rows), 0);
    for (int r = 1; r <= rows && r + drop <= oldrows; ++r) {
        const Cell* src = vt.rowp[size_t(r + drop - 1)];
        std::copy(src, src + std::min(cols, oldcols), store.begin() + ptrdiff_t(r - 1) * cols);
        dwl[size_t(r - 1)] = vt.dwl[size_t(r + drop - 1)];
    }
    vt.store = std::move(store);
    vt.dwl = std::move(dwl);
    vt.rowp.resize(size_t(rows));
    for (int r = 0; r < rows; ++r)
        vt.rowp[size_t(r)] = vt.store.data() + size_t(r) * size_t(cols);
    vt.rowgen.assign(size_t(rows), ++vt.gen);
    std::vector<uint8_t> oldtabs = vt.tabs;
    vt.vtrows = rows;
    vt.vtcols = cols;
    default_tabs(vt);
    for (int c = 1; c <= std::min(cols, oldcols) && size_t(c) < oldtabs.size(); ++c)
        vt.tabs[size_t(c)] = oldtabs[size_t(c)];
    vt.margintop = 1;
    vt.marginbot = rows;
    vt.wherey -= drop;
    vt.wrap_pending = false;
    clamp_cursor(vt);
    vt_roll_setup(vt);
}

void vtreset(Vt& vt, bool clear) {
    const TermSettings& c = vt.cfg;
    vt.defattr = c.color_screen;
    vt.ulattr = c.color_underline;
    vt.attr = vt.defattr;
    vt.aflags = 0;
    vt.cs = Charsets{};
    vt.single_shift = 0;
    vt.printing = false;
    vt.apc_collecting = false;
    vt.apc_ready = false;
    vt.apc_overflow = false;
    vt.apcbuf.clear();
    vt.vt52graphics = false;
    vt.saved = SavedCursor{};
    vt.crdisplay = c.crdisplay != 0;
    vt.newline = c.newline != 0;
    vt.insert = false;
    vt.ckeys_app = c.arrow_keys != 0;
    vt.keypad_app = c.keypad != 0;
    vt.autowrap = c.wrap != 0;
    vt.vttype = std::clamp(c.type, int(VT52), int(VT220));
    vt.ctl8 = false;
    vt.kbd_locked = false;
    vt.col132 = false;
    vt.reversed = false;
    vt.local_echo = c.echo != 0;
    std::fill(vt.dwl.begin(), vt.dwl.end(), 0);
    default_tabs(vt);
    vt.origin = false;
    vt.margintop = 1;
    vt.marginbot = vt.vtrows;
    vt.state = S_GROUND;
    vt.seqlen = 0;
    vt.cursor_visible = true;
    vt.hebrew = false;
    vt.wrap_pending = false;
    vt.glyph_dirty = true;
    vt.roll.viewing = false;
    if (clear) {
        clear_screen(vt);
        vt.wherex = vt.wherey = 1;
    }
    for (int r = 1; r <= vt.vtrows; ++r)
        touch(vt, r);
    clamp_cursor(vt);
}

size_t vtwrite(Vt& vt, const unsigned char* p, size_t n) {
    size_t i = 0;
    while (i < n) {
        if (vt.state == S_GROUND && fast_path_ok(vt)) {
            size_t j = i;
            const unsigned char lo = vt.c1 ? 0xA0 : 0x80;
            while (j < n && ((p[j] >= 0x20 && p[j] < 0x7F) || p[j] >= lo))
                ++j;
            if (j > i) {
                size_t used = put_run(vt, p + i, j - i);
                i += used;
                if (used) continue;
            }
        }
        uint8_t b = p[i++];
        if (vt.c1 && b >= 0x80 && b < 0xA0) {
            // An 8-bit control stands for ESC and its 7-bit form.
            if (step(vt, 0x1B)) return i;
            b = uint8_t((b & 0x3F) | 0x40);
        }
        if (step(vt, b)) return i;
    }
    return n;
}

std::string vt_take_replies(Vt& vt) {
    std::string s;
    s.swap(vt.replies);
    return s;
}

std::string vt_take_print(Vt& vt) {
    std::string s;
    s.swap(vt.printout);
    return s;
}

bool vt_take_apc(Vt& vt, std::string& text) {
    if (!vt.apc_ready) return false;
    text = std::move(vt.apcbuf);
    vt.apcbuf.clear();
    vt.apc_ready = false;
    return true;
}

int vt_take_bells(Vt& vt) {
    int b = vt.bells;
    vt.bells = 0;
    return b;
}

void vt_set_reversed(Vt& vt, bool on) {
    if (vt.reversed == on) return;
    vt.reversed = on;
    for (int r = 1; r <= vt.vtrows; ++r) {
        Cell* p = rowp(vt, r);
        for (int c = 0; c < vt.vtcols; ++c)
            p[c].attr = reverse_attr(p[c].attr);
        touch(vt, r);
    }
    vt.defattr = reverse_attr(vt.defattr);
    vt.attr = reverse_attr(vt.attr);
    vt.ulattr = reverse_attr(vt.ulattr);
}

void vt_set_debug(Vt& vt, bool on) {
    vt.debug = on;
    vt.debug_after_cr = false;
    if (!on) {
        vt.attr = vt.defattr;
        vt.aflags = 0;
    }
}

std::string vt_print_rows(const Vt& vt, int first, int last) {
    std::string out;
    first = std::max(first, 1);
    last = std::min(last, vt.vtrows);
    for (int r = first; r <= last; ++r) {
        const Cell* p = vt_row(vt, r);
        int end = vt.vtcols;
        while (end > 0 && p[end - 1].ch == ' ')
            --end;
        for (int c = 0; c < end; ++c)
            out += char(p[c].ch);
        out += "\r\n";
    }
    return out;
}

std::string vt_row_utf8(const Vt& vt, int row) {
    std::string s;
    const Cell* p = vt_row(vt, row);
    for (int c = 0; c < vt.vtcols; ++c)
        append_glyph(s, p[c], true);
    return s;
}

std::string vt_dump(const Vt& vt) {
    std::string s = "+" + std::string(size_t(vt.vtcols), '-') + "+\n";
    for (int r = 1; r <= vt.vtrows; ++r)
        s += "|" + vt_row_utf8(vt, r) + "|" + (r == vt.wherey ? " <" : "") + "\n";
    s += "+" + std::string(size_t(vt.vtcols), '-') + "+\n";
    s += "cursor " + std::to_string(vt.wherey) + "," + std::to_string(vt.wherex) +
         (vt.wrap_pending ? " (wrap pending)" : "") + "  region " + std::to_string(vt.margintop) +
         "-" + std::to_string(vt.marginbot) + "  " + vt_type_name(vt.vttype) +
         (vt.origin ? " origin" : "") + (vt.insert ? " insert" : "") +
         (vt.autowrap ? "" : " nowrap") + (vt.debug ? " debug" : "") + "\n";
    return s;
}

size_t vt_memory(const Vt& vt) {
    return vt.store.capacity() * sizeof(Cell) + vt.rowp.capacity() * sizeof(Cell*) +
           vt.dwl.capacity() + vt.rowgen.capacity() * sizeof(uint64_t) + vt.tabs.capacity() +
           vt.roll.buf.capacity() * sizeof(Cell) + sizeof(Vt);
}

} // namespace lv
