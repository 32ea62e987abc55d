// The reference for the screen model: libvterm fed the same bytes, so that
// a screen can be compared row by row. Only the tests built when libvterm
// is installed include this. Rows and columns 1-based.
#pragma once

#include <vterm.h>

#include <string>

#include "terminal/glyphs.h"

namespace vth {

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

} // namespace vth
