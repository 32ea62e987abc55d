// Inside the screen model: what its three parts share. The collection
// state machine (terminal/vt_parser.cpp) reads host bytes and hands
// complete sequences to the interpreter (terminal/screen_sequences.cpp);
// both act on the grid through the operations of terminal/screen.cpp.
// Only those three files include this; everyone else uses screen.h.
// Rows and columns are 1-based, as in the model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "terminal/screen.h"

namespace lv::screen_detail {

// The states of the collection state machine (Vt::state).
enum State : uint8_t { S_GROUND, S_ESC, S_INT, S_CSI, S_STR, S_STRESC, S_ESC52 };

// ---- Cells and rows --------------------------------------------------------------

inline uint8_t reverse_attr(uint8_t a) {
    return uint8_t(((a & 0x07) << 4) | ((a & 0x70) >> 4) | (a & 0x88));
}

inline Cell blank(uint8_t attr) {
    Cell c;
    c.attr = attr;
    return c;
}

// Marks a row changed for the renderer.
inline void touch(Vt& vt, int row) {
    vt.row_change[size_t(row - 1)] = ++vt.gen;
}

inline Cell* row_cells(Vt& vt, int row) {
    return vt.row_ptrs[size_t(row - 1)];
}

// The last column a character can be written to on a double-width row:
// the last odd column whose right half is on the screen.
inline int double_width_last_col(const Vt& vt) {
    return 2 * (vt.screen_cols / 2) - 1;
}

inline int last_col(const Vt& vt, int row) {
    return vt.double_width_rows[size_t(row - 1)] ? double_width_last_col(vt) : vt.screen_cols;
}

// ---- Grid operations (terminal/screen.cpp) ---------------------------------------------

void fill(Vt& vt, int row, int c1, int c2, Cell c);
void scroll_up(Vt& vt, int top, int bot, int n);
void scroll_down(Vt& vt, int top, int bot, int n);
void index(Vt& vt);
void reverse_index(Vt& vt);
void clear_screen(Vt& vt);
void clamp_cursor(Vt& vt);
void home(Vt& vt);
void cursor_to(Vt& vt, int row, int col);
void put_printable(Vt& vt, uint8_t b);
size_t put_run(Vt& vt, const unsigned char* p, size_t n);
bool fast_path_ok(const Vt& vt);
void move_left(Vt& vt, int n);
void set_gl(Vt& vt, int g);
void control(Vt& vt, uint8_t b);
void debug_show(Vt& vt, uint8_t b, bool in_sequence);
void set_double(Vt& vt, bool on);
void alignment(Vt& vt);
void save_cursor(Vt& vt, bool all);
void restore_cursor(Vt& vt, bool all);
void erase_display(Vt& vt, int how);
void erase_line(Vt& vt, int how);

// ---- Replies and sequences (terminal/screen_sequences.cpp) -----------------------------

void reply(Vt& vt, const std::string& s);
void esc_dispatch_vt52(Vt& vt);
void esc_dispatch(Vt& vt);
void csi_dispatch(Vt& vt);

// ---- Collection (terminal/vt_parser.cpp) -----------------------------------------------

int kept_length(const Vt& vt);

} // namespace lv::screen_detail
