// The renderer: differences between two grids of cells, as terminal
// output. It remembers what it drew and trusts nothing it did not draw:
// after a size change or a write error everything is drawn again.
#include "terminal/render.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "terminal/glyphs.h"

namespace lv {

namespace {

// Set by the signal handler and cleared by render_take_resize; sig_atomic_t lets both sides touch
// it without tearing.
volatile std::sig_atomic_t winch_seen = 0;

void on_winch(int) {
    winch_seen = 1;
}

// ANSI colour numbers of the PC colours 0..7.
constexpr int pc_to_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// A cell no frame holds: what the terminal shows after a clear.
constexpr Cell unknown_cell{0, 0, 0xFF, 0};

// Swaps the foreground (bits 0..2) and background (bits 4..6) colours and keeps bits 3 and 7: 0x17
// becomes 0x71.
uint8_t reversed(uint8_t a) {
    return uint8_t(((a & 0x07) << 4) | ((a & 0x70) >> 4) | (a & 0x88));
}

// What decides the look of a cell besides its glyph.
int pen_of(const Renderer& r, const Cell& c) {
    // With colours the pen is the attribute byte plus 0x100 for underline; without, 0x200 marks a
    // pen built from flags alone.
    if (r.caps.colors >= 8) return c.attr | (c.flags & AF_UNDERLINE ? 0x100 : 0);
    return 0x200 | (c.flags & (AF_REVERSE | AF_BLINK | AF_UNDERLINE | AF_BOLD));
}

std::string make_sgr(const Renderer& r, int pen) {
    const TermCaps& k = r.caps;
    // Each pen string starts with a reset, so it is complete whatever pen preceded it.
    std::string s = k.sgr0;
    if (pen & 0x200) {
        if (pen & AF_BOLD) s += k.bold;
        if (pen & AF_UNDERLINE) s += k.smul;
        if (pen & AF_REVERSE) s += k.rev;
        if (pen & AF_BLINK) s += k.blink;
        return s;
    }
    int fg = pc_to_ansi[pen & 7], bg = pc_to_ansi[(pen >> 4) & 7];
    bool bright = pen & 0x08, bright_bg = pen & 0x80;
    bool sixteen = k.colors >= 16;
    // Eight-colour terminals show the bright foreground as bold; bright backgrounds need 16
    // colours and are otherwise dropped. Attribute 0x1E on 16 colours gives setaf 11 and setab 4.
    if (bright && !sixteen) s += k.bold;
    s += terminfo_param(k.setaf, bright && sixteen ? fg + 8 : fg, 0);
    s += terminfo_param(k.setab, bright_bg && sixteen ? bg + 8 : bg, 0);
    if (pen & 0x100) s += k.smul;
    return s;
}

void set_pen(Renderer& r, int pen) {
    if (r.pen == pen) return;
    // Each pen's sequence is built once and cached by pen value; an empty entry means not yet
    // built.
    std::string& s = r.sgr_cache[size_t(pen)];
    if (s.empty()) s = make_sgr(r, pen);
    r.out += s;
    r.pen = pen;
}

// cup counts from 0, hence the subtractions.
void move_to(Renderer& r, int row, int col) {
    if (r.term_cursor_row == row && r.term_cursor_col == col) return;
    r.out += terminfo_param(r.caps.cup, row - 1, col - 1);
    r.term_cursor_row = row;
    r.term_cursor_col = col;
}

} // namespace

Frame vt_frame(const Vt& vt) {
    Frame f;
    f.rows = vt.screen_rows;
    f.cols = vt.screen_cols;
    // The frame borrows the model's row pointers; the cells are read when it is drawn.
    f.row.assign(vt.row_ptrs.begin(), vt.row_ptrs.end());
    f.cur_row = vt.cursor_row;
    f.cur_col = vt.cursor_col;
    f.cursor_on = vt.cursor_visible;
    return f;
}

void render_init(Renderer& r, const TermCaps& caps, bool utf8) {
    r = Renderer{};
    r.caps = caps;
    r.utf8 = utf8;
    // One entry per possible pen value below 0x400.
    r.sgr_cache.assign(0x400, std::string());
}

void render_invalidate(Renderer& r) {
    r.valid = false;
}

bool render_due(const Renderer& r, int64_t now_ms, bool more_input) {
    // With more input waiting, 20 ms interval and last draw at 100: not due at 115, due at 120.
    return !more_input || r.last_draw < 0 || now_ms - r.last_draw >= r.interval_ms;
}

void render_draw(Renderer& r, const Frame& f, int64_t now_ms) {
    r.last_draw = now_ms;
    ++r.frames;
    if (!r.valid || f.rows != r.rows || f.cols != r.cols) {
        r.rows = f.rows;
        r.cols = f.cols;
        // Filling with a cell no frame holds makes every cell differ, so all are drawn after the
        // clear.
        r.shown.assign(size_t(r.rows) * size_t(r.cols), unknown_cell);
        r.out += r.caps.sgr0;
        r.out += r.caps.clear;
        r.pen = -1;
        r.term_cursor_row = r.term_cursor_col = -1;
        r.valid = true;
    }
    // Such a terminal scrolls as soon as its bottom-right cell is written.
    const bool scrolls_at_end = r.caps.am && !r.caps.xenl;
    for (int row = 1; row <= r.rows; ++row) {
        const Cell* src = f.row[size_t(row - 1)];
        Cell* dst = r.shown.data() + size_t(row - 1) * size_t(r.cols);
        // Whole unchanged rows are skipped; inverted frames differ from their source, so they are
        // compared cell by cell.
        if (!f.invert && std::memcmp(src, dst, sizeof(Cell) * size_t(r.cols)) == 0) continue;
        for (int col = 1; col <= r.cols; ++col) {
            Cell want = src[col - 1];
            if (f.invert) want.attr = reversed(want.attr);
            if (want == dst[col - 1]) continue;
            dst[col - 1] = want;
            // The last cell of a terminal that scrolls when it is written
            // stays as it is.
            if (scrolls_at_end && row == r.rows && col == r.cols) continue;
            // Move, then pen, then glyph: the move can be skipped only when the cursor is known to
            // be there.
            move_to(r, row, col);
            set_pen(r, pen_of(r, want));
            append_glyph(r.out, want, r.utf8);
            // After the last column the terminal's cursor is not reliable.
            r.term_cursor_col = col < r.cols ? col + 1 : -1;
        }
    }
    // The cursor is shown only when wanted and inside the grid; cnorm and civis are sent only on a
    // change.
    bool on = f.cursor_on && f.cur_row >= 1 && f.cur_row <= r.rows && f.cur_col >= 1 &&
              f.cur_col <= r.cols;
    if (on) move_to(r, f.cur_row, f.cur_col);
    if (on && r.cursor_state != 1) r.out += r.caps.cnorm, r.cursor_state = 1;
    if (!on && r.cursor_state != 0) r.out += r.caps.civis, r.cursor_state = 0;
}

int render_flush(Renderer& r, int fd) {
    size_t done = 0;
    while (done < r.out.size()) {
        ssize_t n = write(fd, r.out.data() + done, r.out.size() - done);
        // Partial writes continue from where they stopped.
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A non-blocking terminal that is full is waited on for up to a second, then written
        // again.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 1000);
            continue;
        }
        // A zero write or any other error leaves the terminal's content unknown, so the next frame
        // redraws everything.
        r.out.clear();
        render_invalidate(r);
        return -1;
    }
    r.out.clear();
    return 0;
}

bool locale_is_utf8() {
    const char* v = nullptr;
    // The first non-empty variable wins; "en_US.UTF-8" matches after lowercasing, and with all
    // unset the answer is false.
    for (const char* n : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        v = std::getenv(n);
        if (v && *v) break;
    }
    std::string s = v ? v : "";
    for (auto& c : s)
        c = char(std::tolower((unsigned char)c));
    return s.find("utf-8") != std::string::npos || s.find("utf8") != std::string::npos;
}

bool term_size(int fd, int& rows, int& cols) {
    winsize ws{};
    // A zero size counts as failure; rows and cols are then left unchanged.
    if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return false;
    rows = ws.ws_row;
    cols = ws.ws_col;
    return true;
}

void render_watch_resize() {
    struct sigaction sa {};
    sa.sa_handler = on_winch;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART lets most calls interrupted by the signal resume instead of failing with EINTR.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &sa, nullptr);
}

bool render_take_resize() {
    // Reading and clearing together reports one resize however many signals arrived since the last
    // call.
    if (!winch_seen) return false;
    winch_seen = 0;
    return true;
}

} // namespace lv
