// The test harness of the screen model: feed bytes, look at cells, cursor,
// modes and replies (vtref.h puts the same bytes through libvterm, the
// reference). Rows and columns 1-based.
#pragma once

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

// The model's row as it looks, in UTF-8 (DEC graphics as their glyphs).
inline std::string as_text(const lv::Vt& vt, int row) {
    std::string s;
    for (int c = 1; c <= vt.screen_cols; ++c)
        lv::append_utf8(s, lv::cell_unicode(lv::vt_cell(vt, row, c)));
    return s;
}

} // namespace vth
