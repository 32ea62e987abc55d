// The screen model's grid: rows of cells, the roll-back ring, scrolling,
// the cursor, writing characters (one at a time, and runs of printable
// bytes straight into the row), the C0 controls, double-width rows,
// erasing, and the public calls that set up, reset, resize and read the
// model. The collection state machine (terminal/vt_parser.cpp) feeds it,
// and the interpreter of complete sequences (terminal/screen_sequences.cpp)
// acts on the grid through the operations here. Everything the host can
// push on us is bounded: positions and counts are clamped to the screen or
// the region. No I/O.
#include "terminal/screen.h"

#include <algorithm>

#include "core/program.h"
#include "terminal/glyphs.h"
#include "terminal/screen_internal.h"

namespace lv {

namespace screen_detail {

// Special graphics 95..126 as screen codes.
constexpr uint8_t dec_graphics[32] = {32,  4,   176, 26,  23,  27,  25,  248, 241, 21,  18,
                                      217, 191, 218, 192, 197, 196, 196, 196, 196, 196, 195,
                                      180, 193, 194, 179, 243, 242, 227, 157, 156, 250};

// ---- Rows and cells -----------------------------------------------------------

void fill(Vt& vt, int row, int c1, int c2, Cell c) {
    // The column range is clamped to 1..screen_cols before writing, so out-of-range requests are
    // cut down; for example, fill(row, 0, 200) on an 80-column screen writes columns 1..80. A
    // range left empty after clamping returns without touching the row.
    c1 = std::max(c1, 1);
    c2 = std::min(c2, vt.screen_cols);
    if (c1 > c2) return;
    Cell* r = row_cells(vt, row);
    std::fill(r + c1 - 1, r + c2, c);
    touch(vt, row);
}

// Only the character code is compared with a space, so a row of spaces in reverse video or another
// attribute still counts as blank. clear_screen relies on this to find the last row worth keeping.
static bool row_blank(Vt& vt, int row) {
    const Cell* r = row_cells(vt, row);
    for (int c = 0; c < vt.screen_cols; ++c)
        if (r[c].ch != ' ') return false;
    return true;
}

// ---- Roll-back ----------------------------------------------------------------

static void roll_append(Vt& vt, const Cell* row) {
    // A ring with capacity 0 drops the line. Otherwise the row must have at least rb.cols cells,
    // which holds while the ring width follows screen_cols.
    Rollback& rb = vt.roll;
    if (rb.capacity <= 0) return;
    // Until the ring is full, the new line goes just past the last used slot. Once it is full,
    // oldest and newest both advance, so the oldest line is overwritten. With capacity 64, the
    // 65th line lands in slot 0 and oldest becomes 1.
    if (rb.line_count < rb.capacity) {
        rb.newest_line = (rb.oldest_line + rb.line_count) % rb.capacity;
        ++rb.line_count;
    } else {
        rb.oldest_line = (rb.oldest_line + 1) % rb.capacity;
        rb.newest_line = (rb.newest_line + 1) % rb.capacity;
    }
    std::copy(row, row + rb.cols, rb.buf.begin() + ptrdiff_t(rb.newest_line) * rb.cols);
    // This counts every append, including overwrites, so a viewer can measure how far the ring
    // moved.
    ++rb.appended;
}

// Rebuilds the ring for a capacity and a width, keeping the newest lines.
static void roll_rebuild(Rollback& rb, int capacity, int cols) {
    // The k loop runs from the oldest kept line to the newest, so order is preserved. Shrinking
    // keeps only the newest lines: 100 lines into capacity 64 keeps the newest 64, in slots 0..63.
    Rollback n;
    n.cols = cols;
    n.capacity = capacity;
    n.buf.assign(size_t(capacity) * size_t(cols), blank(0x30));
    int keep = std::min(rb.line_count, capacity);
    for (int k = keep - 1; k >= 0; --k) {
        const Cell* src = rb.from_newest(k);
        n.newest_line = (n.oldest_line + n.line_count) % capacity;
        ++n.line_count;
        Cell* dst = n.buf.data() + size_t(n.newest_line) * size_t(cols);
        // Lines are cut at the right when the width shrinks. When it grows, the new cells are
        // blanks that carry the attribute of the last copied cell.
        int w = std::min(cols, rb.cols);
        std::copy(src, src + w, dst);
        if (w < cols) std::fill(dst + w, dst + cols, blank(w > 0 ? src[w - 1].attr : 0x30));
    }
    // The appended count carries over, so a rebuild does not look like movement to a viewer.
    n.appended = rb.appended;
    rb = std::move(n);
}

// ---- Scrolling ------------------------------------------------------------------

void scroll_up(Vt& vt, int top, int bot, int n) {
    if (top > bot) return;
    // Rows are 1-based and n is clamped to the region height. Rotating row_ptrs moves pointers,
    // not cells: the n row buffers leaving the top are reused at the bottom and blanked.
    n = std::clamp(n, 0, bot - top + 1);
    if (n == 0) return;
    auto first = vt.row_ptrs.begin() + (top - 1), last = vt.row_ptrs.begin() + bot;
    std::rotate(first, first + n, last);
    // The double-width flags rotate by the same amount so each flag stays with its row.
    auto d1 = vt.double_width_rows.begin() + (top - 1), d2 = vt.double_width_rows.begin() + bot;
    std::rotate(d1, d1 + n, d2);
    for (int r = bot - n + 1; r <= bot; ++r) {
        vt.double_width_rows[size_t(r - 1)] = 0;
        Cell* p = row_cells(vt, r);
        std::fill(p, p + vt.screen_cols, blank(vt.default_attr));
    }
    // Every row in the region now shows different content, so all of them are touched, not only
    // the blanked ones.
    for (int r = top; r <= bot; ++r)
        touch(vt, r);
}

void scroll_down(Vt& vt, int top, int bot, int n) {
    if (top > bot) return;
    n = std::clamp(n, 0, bot - top + 1);
    if (n == 0) return;
    auto first = vt.row_ptrs.begin() + (top - 1), last = vt.row_ptrs.begin() + bot;
    // This mirrors scroll_up: the last n row buffers rotate to the front of the region and are
    // blanked as the new top rows.
    std::rotate(first, last - n, last);
    auto d1 = vt.double_width_rows.begin() + (top - 1), d2 = vt.double_width_rows.begin() + bot;
    std::rotate(d1, d2 - n, d2);
    for (int r = top; r < top + n; ++r) {
        vt.double_width_rows[size_t(r - 1)] = 0;
        Cell* p = row_cells(vt, r);
        std::fill(p, p + vt.screen_cols, blank(vt.default_attr));
    }
    for (int r = top; r <= bot; ++r)
        touch(vt, r);
}

// LF, IND, and the move to the next line when wrapping. Only a scroll of
// the region that starts at the top row loses a line worth keeping.
static void fit_column(Vt& vt);

void index(Vt& vt) {
    // When the region starts at row 1, row 1 is copied to the roll-back before the scroll, because
    // the scroll reuses and blanks that buffer. A cursor below the bottom margin moves down until
    // the last screen row and then stays there without scrolling.
    if (vt.cursor_row == vt.margin_bottom) {
        if (vt.margin_top == 1) roll_append(vt, row_cells(vt, 1));
        scroll_up(vt, vt.margin_top, vt.margin_bottom, 1);
    } else if (vt.cursor_row < vt.screen_rows) {
        ++vt.cursor_row;
        // The new row may have a different width kind, so the column is snapped to it again.
        fit_column(vt);
    }
}

void reverse_index(Vt& vt) {
    // Scrolling down pushes lines off the bottom, so nothing is added to the roll-back. A cursor
    // above the region stops at row 1.
    if (vt.cursor_row == vt.margin_top)
        scroll_down(vt, vt.margin_top, vt.margin_bottom, 1);
    else if (vt.cursor_row > 1)
        --vt.cursor_row, fit_column(vt);
}

// The rows down to the last non-blank one go to the roll-back, then every
// cell becomes a blank in the default attribute.
void clear_screen(Vt& vt) {
    int last = 0;
    // The scan runs from the bottom up. Blank rows between non-blank ones are still appended,
    // which keeps the screen's layout in the roll-back. A wholly blank screen appends nothing,
    // while text on rows 1 and 5 appends rows 1..5.
    for (int r = vt.screen_rows; r >= 1; --r)
        if (!row_blank(vt, r)) {
            last = r;
            break;
        }
    for (int r = 1; r <= last; ++r)
        roll_append(vt, row_cells(vt, r));
    for (int r = 1; r <= vt.screen_rows; ++r) {
        fill(vt, r, 1, vt.screen_cols, blank(vt.default_attr));
        vt.double_width_rows[size_t(r - 1)] = 0;
    }
}

// ---- Cursor -----------------------------------------------------------------------

// The cursor's column on its row. On a double-width row a character takes
// two columns and the cursor stands on its left one: a column reached from
// a row of the other kind is taken to the character that covers it.
static void fit_column(Vt& vt) {
    // On a double-width row an even column is moved to the odd column on its left, the cell where
    // the character starts: column 10 becomes 9.
    vt.cursor_col = std::clamp(vt.cursor_col, 1, last_col(vt, vt.cursor_row));
    if (vt.double_width_rows[size_t(vt.cursor_row - 1)] && vt.cursor_col % 2 == 0) --vt.cursor_col;
}

void clamp_cursor(Vt& vt) {
    vt.cursor_row = std::clamp(vt.cursor_row, 1, vt.screen_rows);
    fit_column(vt);
}

void home(Vt& vt) {
    // In origin mode, home is the top of the scrolling region. A pending wrap is cancelled so the
    // next character is written here.
    vt.cursor_row = vt.origin ? vt.margin_top : 1;
    vt.cursor_col = 1;
    vt.wrap_pending = false;
}

// Cursor to a row, and a column counted in characters of that row (a
// double-width row has half as many).
void cursor_to(Vt& vt, int row, int col) {
    vt.cursor_row = std::clamp(row, 1, vt.screen_rows);
    // Character column c maps to cell 2c-1, so column 5 becomes cell 9. The column is clamped to
    // VT_MAXCOLS first so a huge value from the host cannot overflow the doubling.
    if (vt.double_width_rows[size_t(vt.cursor_row - 1)])
        col = 2 * std::clamp(col, 1, VT_MAXCOLS) - 1;
    vt.cursor_col = std::clamp(col, 1, last_col(vt, vt.cursor_row));
    vt.wrap_pending = false;
}

static void default_tabs(Vt& vt) {
    // The vector has screen_cols+1 entries because index 0 is unused. Default stops sit at columns
    // 1, 9, 17 and so on.
    vt.tabs.assign(size_t(vt.screen_cols) + 1, 0);
    for (int c = 1; c <= vt.screen_cols; ++c)
        vt.tabs[size_t(c)] = (c % 8) == 1;
}

// ---- Character sets ----------------------------------------------------------------

static bool graphics_set(const Vt& vt, uint8_t set) {
    // From VT100 up, the graphics set is the one designated as '0'. Below that, the VT52 graphics
    // mode applies whatever set is designated.
    return vt.term_type >= VT100 ? set == '0' : vt.vt52_graphics;
}

static Cell glyph_in(const Vt& vt, uint8_t set, uint8_t b) {
    Cell c;
    c.ch = b;
    // dec keeps the source byte so a renderer can still tell which DEC character produced the
    // screen code.
    if (b >= 95 && b <= 126 && graphics_set(vt, set)) {
        c.ch = dec_graphics[b - 95];
        c.dec = b;
    } else if (b == '#' && vt.term_type >= VT100 && set == 'A' && vt.charset_transparent) {
        c.ch = 156;
    }
    return c;
}

static void build_glyphs(Vt& vt) {
    // The table covers only the set currently invoked into GL. Single shifts bypass it, in
    // put_printable.
    uint8_t set = vt.cs.g[size_t(vt.cs.gl)];
    for (int b = 0; b < 256; ++b)
        vt.glyph[size_t(b)] = glyph_in(vt, set, uint8_t(b));
    vt.glyph_dirty = false;
}

// ---- Writing characters --------------------------------------------------------------

// Writes one cell at the cursor with automatic wrap; on a double-width row
// a blank follows it and the cursor moves two cells.
static void write_cell(Vt& vt, Cell c) {
    // The wrap is deferred: writing into the last column only sets wrap_pending, and the line feed
    // happens when the next character arrives. A line that exactly fills the row therefore does
    // not scroll early.
    if (vt.wrap_pending) {
        vt.wrap_pending = false;
        index(vt);
        vt.cursor_col = 1;
    }
    int row = vt.cursor_row;
    bool dw = vt.double_width_rows[size_t(row - 1)] != 0;
    int last = last_col(vt, row);
    if (vt.cursor_col > last) vt.cursor_col = last;
    Cell* r = row_cells(vt, row);
    int w = dw ? 2 : 1;
    // Insert mode shifts the rest of the row right by w, and cells pushed past the right edge are
    // lost. With 80 columns, cursor 10 and w 1, cells 10..79 move to 11..80 and the old cell 80 is
    // gone.
    if (vt.insert && vt.term_type >= VT102) {
        int from = vt.cursor_col - 1;
        if (from + w < vt.screen_cols)
            std::copy_backward(r + from, r + vt.screen_cols - w, r + vt.screen_cols);
    }
    r[vt.cursor_col - 1] = c;
    if (dw && vt.cursor_col < vt.screen_cols) r[vt.cursor_col] = blank(c.attr);
    touch(vt, row);
    // At the last column the cursor stays put. Without autowrap, or in 132-column mode, later
    // characters keep overwriting that cell.
    if (vt.cursor_col >= last) {
        vt.cursor_col = last;
        if (vt.autowrap && !vt.columns_132) vt.wrap_pending = true;
    } else {
        vt.cursor_col += w;
    }
}

void put_printable(Vt& vt, uint8_t b) {
    // The printer copy gets the raw byte before any translation.
    if (vt.printing) vt.print_copy += char(b);
    if (vt.glyph_dirty) build_glyphs(vt);
    Cell c;
    // A single shift takes G2 or G3 for this one character only, then clears.
    if (vt.single_shift) {
        c = glyph_in(vt, vt.cs.g[size_t(vt.single_shift)], b);
        vt.single_shift = 0;
    } else {
        c = vt.glyph[b];
    }
    // Invisible text is stored as a space with dec cleared, so no glyph leaks through.
    if (vt.attr_flags & AF_INVISIBLE) c.ch = ' ', c.dec = 0;
    c.attr = vt.attr;
    c.flags = vt.attr_flags;
    write_cell(vt, c);
}

// The fast path: a run of printable bytes written straight into rows.
// Returns how many it took; it leaves double-width rows to write_cell.
size_t put_run(Vt& vt, const unsigned char* p, size_t n) {
    if (vt.glyph_dirty) build_glyphs(vt);
    size_t i = 0;
    const uint8_t attr = vt.attr, fl = vt.attr_flags;
    const bool wraps = vt.autowrap && !vt.columns_132;
    while (i < n) {
        if (vt.wrap_pending) {
            vt.wrap_pending = false;
            index(vt);
            vt.cursor_col = 1;
        }
        int row = vt.cursor_row;
        // Double-width rows stop the run. The caller writes the remaining bytes one at a time
        // through put_printable and write_cell.
        if (vt.double_width_rows[size_t(row - 1)]) break;
        Cell* r = row_cells(vt, row) + (vt.cursor_col - 1);
        // room is the number of cells from the cursor to the right edge. Double-width rows are
        // excluded, so screen_cols is the row's real width here.
        size_t room = size_t(vt.screen_cols - vt.cursor_col + 1);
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
            vt.cursor_col += int(k);
        } else {
            vt.cursor_col = vt.screen_cols;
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
    // These are the conditions under which put_run matches put_printable: no debug display, no
    // insert shifting, no invisible substitution, no printer copy and no pending single shift.
    return !vt.debug && !(vt.insert && vt.term_type >= VT102) && !(vt.attr_flags & AF_INVISIBLE) &&
           !vt.printing && vt.single_shift == 0;
}

// ---- Controls ---------------------------------------------------------------------------

void move_left(Vt& vt, int n) {
    // There is no reverse wrap: the cursor stops at column 1. On a double-width row each character
    // step is two cells.
    int step = vt.double_width_rows[size_t(vt.cursor_row - 1)] ? 2 : 1;
    vt.cursor_col = std::max(1, vt.cursor_col - n * step);
    vt.wrap_pending = false;
}

static void tab(Vt& vt) {
    int row = vt.cursor_row;
    int last = last_col(vt, row);
    if (vt.double_width_rows[size_t(row - 1)]) {
        // Double-width rows are handled in character positions. The tab stops are indexed by
        // character number and the result maps back to cell 2s-1. Cursor cell 5 is character 3, so
        // the search starts at 4; a stop at 9 (within the limit) gives cell 17.
        int half = (vt.cursor_col + 1) / 2, lim = (last + 1) / 2, s = half + 1;
        while (s < lim && !vt.tabs[size_t(s)])
            ++s;
        vt.cursor_col = std::min(2 * std::min(s, lim) - 1, last);
    } else {
        // The search looks for the next stop strictly after the cursor. With no stop before the
        // last column, the cursor goes to the last column; for example, from column 3 with a stop
        // at 9 it goes to 9.
        int c = vt.cursor_col + 1;
        while (c < last && !vt.tabs[size_t(c)])
            ++c;
        vt.cursor_col = std::min(c, last);
    }
    vt.wrap_pending = false;
}

void set_gl(Vt& vt, int g) {
    vt.cs.gl = g;
    // The glyph table is rebuilt lazily, at the next printable byte, not here.
    vt.glyph_dirty = true;
}

void control(Vt& vt, uint8_t b) {
    // Every control except ESC goes to the printer copy.
    if (vt.printing && b != 0x1B) vt.print_copy += char(b);
    switch (b) {
    case 5: // ENQ
        if (vt.cfg.answerback) reply(vt, vt.cfg.answerback_text);
        break;
    case 7:
        // Bells are only counted here, for vt_take_bells to drain. A disabled bell is not counted
        // at all.
        if (vt.cfg.bell) ++vt.bells;
        break;
    case 8: move_left(vt, 1); break;
    case 9: tab(vt); break;
    case 10:
    case 11:
    case 12:
        // LF, VT and FF act the same way. Newline mode adds a carriage return.
        if (vt.newline) vt.cursor_col = 1;
        vt.wrap_pending = false;
        index(vt);
        break;
    case 13:
        vt.cursor_col = 1;
        vt.wrap_pending = false;
        // In cr_display mode a CR also feeds a line. Controls not listed in this switch are
        // ignored.
        if (vt.cr_display) index(vt);
        break;
    case 14: set_gl(vt, 1); break;
    case 15: set_gl(vt, 0); break;
    }
}

// ---- Debug display ---------------------------------------------------------------------

void debug_show(Vt& vt, uint8_t b, bool in_sequence) {
    Cell c;
    c.ch = b;
    c.attr = vt.default_attr;
    // A C0 byte is shown as the letter 64+b in the underline attribute, so 13 shows as 'M'. DEL
    // shows as '?', C1 bytes keep their own code underlined, and bytes inside a sequence are
    // reversed.
    if (b < 32) {
        c.ch = uint8_t(64 + b);
        c.attr = vt.underline_attr;
    } else if (b == 127) {
        c.ch = '?';
        c.attr = vt.underline_attr;
    } else if (b >= 128 && b < 160) {
        c.attr = vt.underline_attr;
    } else if (in_sequence) {
        c.attr = reverse_attr(vt.default_attr);
    }
    write_cell(vt, c);
    // An LF right after a CR starts a new display line, so CR LF pairs break the debug display
    // where the host meant a line end.
    if (b == 10 && vt.debug_after_cr) {
        vt.cursor_col = 1;
        vt.wrap_pending = false;
        index(vt);
    }
    vt.debug_after_cr = b == 13;
}

// ---- Double width, alignment ---------------------------------------------------------

void set_double(Vt& vt, bool on) {
    int row = vt.cursor_row;
    uint8_t& flag = vt.double_width_rows[size_t(row - 1)];
    // Setting the mode the row already has returns early, so a repeated sequence does not spread
    // the cells twice.
    if (bool(flag) == on) return;
    Cell* r = row_cells(vt, row);
    int half = vt.screen_cols / 2;
    if (on) {
        // Cell i moves to 2i-1 with a blank after it. Going from high i to low reads each source
        // before it is overwritten. An odd last column is blanked. The cursor maps the same way:
        // column 5 becomes 9.
        for (int i = half; i >= 1; --i) {
            Cell c = r[i - 1];
            r[2 * i - 2] = c;
            r[2 * i - 1] = blank(c.attr);
        }
        for (int c = 2 * half + 1; c <= vt.screen_cols; ++c)
            r[c - 1] = blank(vt.default_attr);
        flag = 1;
        vt.cursor_col = std::min(2 * vt.cursor_col - 1, double_width_last_col(vt));
    } else {
        // Turning the mode off gathers every other cell back into the left half and blanks the
        // right half. Cursor column 9 becomes 5.
        for (int i = 1; i <= half; ++i)
            r[i - 1] = r[2 * i - 2];
        for (int c = half + 1; c <= vt.screen_cols; ++c)
            r[c - 1] = blank(vt.default_attr);
        flag = 0;
        vt.cursor_col = (vt.cursor_col - 1) / 2 + 1;
    }
    touch(vt, row);
    clamp_cursor(vt);
}

void alignment(Vt& vt) {
    Cell e;
    e.ch = 'E';
    e.attr = 7;
    // The screen is filled with 'E' in attribute 7, double width is dropped, the region becomes
    // the whole screen and the cursor goes home.
    for (int r = 1; r <= vt.screen_rows; ++r) {
        fill(vt, r, 1, vt.screen_cols, e);
        vt.double_width_rows[size_t(r - 1)] = 0;
    }
    vt.margin_top = 1;
    vt.margin_bottom = vt.screen_rows;
    vt.cursor_col = vt.cursor_row = 1;
    vt.wrap_pending = false;
}

// ---- Saved cursor -----------------------------------------------------------------------

void save_cursor(Vt& vt, bool all) {
    vt.saved.valid = true;
    vt.saved.row = vt.cursor_row;
    vt.saved.col = vt.cursor_col;
    // A partial save keeps only the position. A full save also keeps the attributes, origin mode
    // and character sets.
    if (all) {
        vt.saved.attr = vt.attr;
        vt.saved.attr_flags = vt.attr_flags;
        vt.saved.origin = vt.origin;
        vt.saved.cs = vt.cs;
    }
}

void restore_cursor(Vt& vt, bool all) {
    // Restoring with nothing saved homes the cursor.
    if (!vt.saved.valid) {
        home(vt);
        return;
    }
    if (all) {
        vt.attr = vt.saved.attr;
        vt.attr_flags = vt.saved.attr_flags;
        vt.origin = vt.saved.origin;
        vt.cs = vt.saved.cs;
        // Restored character sets may differ from the current ones, so the glyph table must be
        // rebuilt.
        vt.glyph_dirty = true;
    }
    vt.cursor_row = vt.saved.row;
    vt.cursor_col = vt.saved.col;
    vt.wrap_pending = false;
    // The screen may have shrunk since the save, so the saved position is clamped.
    clamp_cursor(vt);
}

// ---- Erasing --------------------------------------------------------------------------------

void erase_display(Vt& vt, int how) {
    Cell b = blank(vt.default_attr);
    switch (how) {
    case 0:
        // Erasing from the home position is handled as a whole-screen clear, so the old content
        // goes to the roll-back.
        if (vt.cursor_col == 1 && vt.cursor_row == 1) {
            clear_screen(vt);
            break;
        }
        fill(vt, vt.cursor_row, vt.cursor_col, vt.screen_cols, b);
        // The row's double-width flag is dropped only when the whole row is erased, that is from
        // column 1.
        if (vt.cursor_col == 1) vt.double_width_rows[size_t(vt.cursor_row - 1)] = 0;
        for (int r = vt.cursor_row + 1; r <= vt.screen_rows; ++r) {
            fill(vt, r, 1, vt.screen_cols, b);
            vt.double_width_rows[size_t(r - 1)] = 0;
        }
        break;
    case 1:
        for (int r = 1; r < vt.cursor_row; ++r) {
            fill(vt, r, 1, vt.screen_cols, b);
            vt.double_width_rows[size_t(r - 1)] = 0;
        }
        // The erase includes the cursor cell. The flag is dropped only when the cursor is at or
        // past the last column.
        fill(vt, vt.cursor_row, 1, vt.cursor_col, b);
        if (vt.cursor_col >= vt.screen_cols) vt.double_width_rows[size_t(vt.cursor_row - 1)] = 0;
        break;
    case 2:
        clear_screen(vt);
        // Only the ANSI type also homes the cursor. Other values of how change nothing except
        // clamping the cursor.
        if (vt.term_type == VTANSI) vt.cursor_col = vt.cursor_row = 1;
        break;
    }
    clamp_cursor(vt);
}

void erase_line(Vt& vt, int how) {
    Cell b = blank(vt.default_attr);
    switch (how) {
    // Erasing uses the default attribute and leaves wrap_pending as it is. Unknown values of how
    // do nothing.
    case 0: fill(vt, vt.cursor_row, vt.cursor_col, vt.screen_cols, b); break;
    case 1: fill(vt, vt.cursor_row, 1, vt.cursor_col, b); break;
    case 2: fill(vt, vt.cursor_row, 1, vt.screen_cols, b); break;
    }
}

} // namespace screen_detail

using namespace screen_detail;

// ---- Public ---------------------------------------------------------------------------

const Cell* Rollback::from_newest(int k) const {
    // In C++, % of a negative number is negative, hence the second modulo. With capacity 64,
    // newest 2 and k 5: -3 % 64 is -3, plus 64 gives 61.
    int idx = ((newest_line - k) % capacity + capacity) % capacity;
    return line(idx);
}

const char* vt_type_name(int type) {
    switch (type) {
    case VT52: return "VT52";
    case VTANSI: return "ANSI";
    case VT100: return "VT100";
    case VT220: return "VT220";
    // Any value not listed, VT102 included, is named VT102.
    default: return "VT102";
    }
}

void vt_roll_setup(Vt& vt) {
    // The ring is rebuilt only when the clamped capacity or the screen width differs. Viewing is
    // turned off because line positions move.
    int cap = std::clamp(vt.cfg.scrollback, ROLL_MIN, ROLL_MAX);
    if (vt.roll.capacity != cap || vt.roll.cols != vt.screen_cols) {
        roll_rebuild(vt.roll, cap, vt.screen_cols);
        vt.roll.viewing = false;
    }
}

void vt_configure(Vt& vt, const TermSettings& s) {
    vt.cfg = s;
    // Before the first vt_init there is no screen width, and vt_resize sets up the roll-back there
    // instead.
    if (vt.screen_rows > 0) vt_roll_setup(vt);
    vt_set_debug(vt, s.debug != 0);
}

std::string vt_answerback(int type) {
    // version_number comes from core/program.h.
    return "Linux Lorvet " + std::to_string(version_number) + " " + vt_type_name(type) + "\n";
}

void vt_init(Vt& vt, int rows, int cols) {
    // A zero row count makes vt_resize treat the model as new: nothing goes to the roll-back, no
    // rows are copied, and the size check cannot match.
    vt.screen_rows = 0;
    vt_resize(vt, rows, cols);
    vt.debug = vt.cfg.debug != 0;
    vt_reset(vt, true);
}

void vt_resize(Vt& vt, int rows, int cols) {
    rows = std::clamp(rows, VT_MINROWS, VT_MAXROWS);
    cols = std::clamp(cols, VT_MINCOLS, VT_MAXCOLS);
    if (rows == vt.screen_rows && cols == vt.screen_cols) return;
    int oldrows = vt.screen_rows, oldcols = vt.screen_cols;
    // A shorter screen keeps the rows nearest the cursor; the ones that no
    // longer fit above it go to the roll-back.
    int drop = oldrows > 0 ? std::max(0, vt.cursor_row - rows) : 0;
    for (int r = 1; r <= drop; ++r)
        roll_append(vt, row_cells(vt, r));
    std::vector<Cell> store(size_t(rows) * size_t(cols), blank(vt.default_attr));
    std::vector<uint8_t> double_width_rows(size_t(rows), 0);
    for (int r = 1; r <= rows && r + drop <= oldrows; ++r) {
        const Cell* src = vt.row_ptrs[size_t(r + drop - 1)];
        // Narrowing cuts each row at the right. New cells and new rows start as blanks in the
        // default attribute.
        std::copy(src, src + std::min(cols, oldcols), store.begin() + ptrdiff_t(r - 1) * cols);
        double_width_rows[size_t(r - 1)] = vt.double_width_rows[size_t(r + drop - 1)];
    }
    vt.store = std::move(store);
    vt.double_width_rows = std::move(double_width_rows);
    vt.row_ptrs.resize(size_t(rows));
    for (int r = 0; r < rows; ++r)
        vt.row_ptrs[size_t(r)] = vt.store.data() + size_t(r) * size_t(cols);
    // Every row gets the same new generation, so a renderer redraws everything.
    vt.row_change.assign(size_t(rows), ++vt.gen);
    std::vector<uint8_t> oldtabs = vt.tabs;
    vt.screen_rows = rows;
    vt.screen_cols = cols;
    default_tabs(vt);
    // Old tab stops are kept within the common width. Columns beyond it get the defaults.
    for (int c = 1; c <= std::min(cols, oldcols) && size_t(c) < oldtabs.size(); ++c)
        vt.tabs[size_t(c)] = oldtabs[size_t(c)];
    vt.margin_top = 1;
    vt.margin_bottom = rows;
    vt.cursor_row -= drop;
    vt.wrap_pending = false;
    clamp_cursor(vt);
    vt_roll_setup(vt);
}

void vt_reset(Vt& vt, bool clear) {
    const TermSettings& c = vt.cfg;
    vt.default_attr = c.color_screen;
    vt.underline_attr = c.color_underline;
    vt.attr = vt.default_attr;
    vt.attr_flags = 0;
    vt.cs = Charsets{};
    vt.single_shift = 0;
    vt.printing = false;
    vt.apc_collecting = false;
    vt.apc_ready = false;
    vt.apc_overflow = false;
    vt.apc_collected.clear();
    vt.vt52_graphics = false;
    vt.saved = SavedCursor{};
    vt.cr_display = c.cr_display != 0;
    vt.newline = c.newline != 0;
    vt.insert = false;
    vt.cursor_keys_app = c.arrow_keys != 0;
    vt.keypad_app = c.keypad != 0;
    vt.autowrap = c.wrap != 0;
    // Out-of-range configured types are clamped to the known range.
    vt.term_type = std::clamp(c.type, int(VT52), int(VT220));
    vt.send_8bit_controls = false;
    vt.keyboard_locked = false;
    vt.columns_132 = false;
    vt.reversed = false;
    vt.local_echo = c.echo != 0;
    std::fill(vt.double_width_rows.begin(), vt.double_width_rows.end(), 0);
    default_tabs(vt);
    vt.origin = false;
    vt.margin_top = 1;
    vt.margin_bottom = vt.screen_rows;
    // Returning to the ground state abandons any partly collected sequence.
    vt.state = S_GROUND;
    vt.seq_length = 0;
    vt.cursor_visible = true;
    vt.hebrew = false;
    vt.wrap_pending = false;
    vt.glyph_dirty = true;
    vt.roll.viewing = false;
    // Without clear, the cells stay and only the cursor is clamped. With clear, the cursor also
    // goes home.
    if (clear) {
        clear_screen(vt);
        vt.cursor_col = vt.cursor_row = 1;
    }
    for (int r = 1; r <= vt.screen_rows; ++r)
        touch(vt, r);
    clamp_cursor(vt);
}

std::string vt_take_replies(Vt& vt) {
    std::string s;
    // Swapping hands over the buffer without copying and leaves the field empty for the next
    // replies.
    s.swap(vt.replies);
    return s;
}

std::string vt_take_print(Vt& vt) {
    std::string s;
    s.swap(vt.print_copy);
    return s;
}

bool vt_take_apc(Vt& vt, std::string& text) {
    // Until a command is complete, text is left untouched.
    if (!vt.apc_ready) return false;
    text = std::move(vt.apc_collected);
    // The field is cleared after the move because a moved-from string is valid but in an
    // unspecified state. Clearing apc_ready keeps the same command from being taken twice.
    vt.apc_collected.clear();
    vt.apc_ready = false;
    return true;
}

int vt_take_bells(Vt& vt) {
    int b = vt.bells;
    vt.bells = 0;
    return b;
}

void vt_set_reversed(Vt& vt, bool on) {
    // Asking for the current state does nothing. Otherwise every cell's attribute and the three
    // current attributes pass through reverse_attr.
    if (vt.reversed == on) return;
    vt.reversed = on;
    for (int r = 1; r <= vt.screen_rows; ++r) {
        Cell* p = row_cells(vt, r);
        for (int c = 0; c < vt.screen_cols; ++c)
            p[c].attr = reverse_attr(p[c].attr);
        touch(vt, r);
    }
    vt.default_attr = reverse_attr(vt.default_attr);
    vt.attr = reverse_attr(vt.attr);
    vt.underline_attr = reverse_attr(vt.underline_attr);
}

void vt_set_debug(Vt& vt, bool on) {
    vt.debug = on;
    vt.debug_after_cr = false;
    // Leaving debug mode drops whatever attribute the debug display left behind.
    if (!on) {
        vt.attr = vt.default_attr;
        vt.attr_flags = 0;
    }
}

std::string vt_print_rows(const Vt& vt, int first, int last) {
    std::string out;
    // The range is clamped to the screen, and first > last gives an empty string. Trailing blanks
    // are judged by character only, and a blank row still yields CR LF.
    first = std::max(first, 1);
    last = std::min(last, vt.screen_rows);
    for (int r = first; r <= last; ++r) {
        const Cell* p = vt_row(vt, r);
        int end = vt.screen_cols;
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
    for (int c = 0; c < vt.screen_cols; ++c)
        append_glyph(s, p[c], true);
    return s;
}

std::string vt_dump(const Vt& vt) {
    // The dump is a frame the width of the screen with a " <" marker on the cursor's row, followed
    // by a status line.
    std::string s = "+" + std::string(size_t(vt.screen_cols), '-') + "+\n";
    for (int r = 1; r <= vt.screen_rows; ++r)
        s += "|" + vt_row_utf8(vt, r) + "|" + (r == vt.cursor_row ? " <" : "") + "\n";
    s += "+" + std::string(size_t(vt.screen_cols), '-') + "+\n";
    s += "cursor " + std::to_string(vt.cursor_row) + "," + std::to_string(vt.cursor_col) +
         (vt.wrap_pending ? " (wrap pending)" : "") + "  region " + std::to_string(vt.margin_top) +
         "-" + std::to_string(vt.margin_bottom) + "  " + vt_type_name(vt.term_type) +
         (vt.origin ? " origin" : "") + (vt.insert ? " insert" : "") +
         (vt.autowrap ? "" : " nowrap") + (vt.debug ? " debug" : "") + "\n";
    return s;
}

size_t vt_memory(const Vt& vt) {
    // The figures are capacities, not sizes. sizeof(Vt) covers inline arrays such as glyph and
    // seq, but not the contents of strings like replies.
    return vt.store.capacity() * sizeof(Cell) + vt.row_ptrs.capacity() * sizeof(Cell*) +
           vt.double_width_rows.capacity() + vt.row_change.capacity() * sizeof(uint64_t) +
           vt.tabs.capacity() + vt.roll.buf.capacity() * sizeof(Cell) + sizeof(Vt);
}

} // namespace lv
