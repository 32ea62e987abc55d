// The test harness of the screen model: feed bytes, look at cells, cursor,
// modes and replies; and the same bytes through libvterm, the reference,
// so that a screen can be compared row by row. Rows and columns 1-based.
#pragma once

#include <vterm.h>

#include <functional>
#include <string>

#include "terminal/glyphs.h"
#include "terminal/screen.h"

namespace vth {

// A model with its own settings. Replies are not rate-limited in tests
// unless a test sets a clock itself.
struct Model {
    lv::Vt vt;
    explicit Model(int rows = 24, int cols = 80, int type = lv::VT102,
                   const std::function<void(lv::TermSettings&)>& tune = {}) {
        lv::TermSettings s;
        s.type = type;
        if (tune) tune(s);
        vt.cfg = s;
        vt_init(vt, rows, cols);
        vt.debug = s.debug != 0;
    }
    Model& feed(const std::string& bytes) {
        lv::vt_write(vt, bytes);
        return *this;
    }
    // The row's characters: screen codes as they are (trailing blanks kept).
    std::string codes(int row) const {
        std::string s;
        for (int c = 1; c <= vt.screen_cols; ++c)
            s += char(lv::vt_cell(vt, row, c).ch);
        return s;
    }
    // The same without trailing blanks.
    std::string text(int row) const {
        std::string s = codes(row);
        s.erase(s.find_last_not_of(' ') + 1);
        return s;
    }
    const lv::Cell& cell(int row, int col) const { return lv::vt_cell(vt, row, col); }
    std::string cursor() const {
        return std::to_string(vt.cursor_row) + "," + std::to_string(vt.cursor_col);
    }
    std::string replies() { return lv::vt_take_replies(vt); }
    std::string dump() const { return lv::vt_dump(vt); }
};

// libvterm with its screen layer, 8-bit (no UTF-8 decoding), as a VT100.
struct Ref {
    VTerm* vt;
    VTermScreen* screen;
    int rows, cols;
    Ref(int r = 24, int c = 80) : rows(r), cols(c) {
        vt = vterm_new(r, c);
        vterm_set_utf8(vt, 0);
        screen = vterm_obtain_screen(vt);
        vterm_screen_reset(screen, 1);
    }
    ~Ref() { vterm_free(vt); }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref& feed(const std::string& bytes) {
        vterm_input_write(vt, bytes.data(), bytes.size());
        return *this;
    }
    bool double_width(int row) const {
        return vterm_state_get_lineinfo(vterm_obtain_state(vt), row - 1)->doublewidth;
    }
    // The row as it looks, in UTF-8: an empty cell is a blank, and each
    // character of a double-width row is followed by a blank (its right
    // half), as the model keeps such a row.
    std::string text(int row) const {
        std::string s;
        bool dw = double_width(row);
        for (int c = 0; c < (dw ? cols / 2 : cols); ++c) {
            VTermScreenCell cell;
            vterm_screen_get_cell(screen, VTermPos{row - 1, c}, &cell);
            lv::append_utf8(s, cell.chars[0] ? char32_t(cell.chars[0]) : U' ');
            if (dw) s += ' ';
        }
        if (dw && cols % 2) s += ' ';
        return s;
    }
    // Row and column of the cursor (a double-width row counted in cells).
    std::string cursor() const {
        VTermPos p;
        vterm_state_get_cursorpos(vterm_obtain_state(vt), &p);
        int col = double_width(p.row + 1) ? 2 * p.col + 1 : p.col + 1;
        return std::to_string(p.row + 1) + "," + std::to_string(col);
    }
    std::string replies() {
        std::string s;
        char buf[256];
        size_t n;
        while ((n = vterm_output_read(vt, buf, sizeof buf)) > 0)
            s.append(buf, n);
        return s;
    }
};

// The model's row as it looks, in UTF-8 (DEC graphics as their glyphs).
inline std::string as_text(const lv::Vt& vt, int row) {
    std::string s;
    for (int c = 1; c <= vt.screen_cols; ++c)
        lv::append_utf8(s, lv::cell_unicode(lv::vt_cell(vt, row, c)));
    return s;
}

} // namespace vth
