// What CONNECT shows besides the emulated screen: the status line on the
// last row, the roll-back view over the lines that scrolled off, and the
// help boxes. All of it is plain data over the screen model's cells, so it
// is built and tested without a terminal; CONNECT puts it into frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "terminal/screen.h"

namespace lv {

// ---- The status line -----------------------------------------------------------

// Its texts. Each holds its whole value; only what fits on the screen is
// shown.
struct StatusTexts {
    std::string title; // column 0: program and terminal type, or a prompt
    std::string help;  // column 18: how to get help
    std::string exit;  // column 32: how to leave
    std::string line;  // column 47: the line name (fitted beside the connection)
    std::string conn;  // ends in column 78: the connection, or "PRINTER ON"
};

inline constexpr int STATUS_DEPTH = 9; // saved lines kept

struct StatusLine {
    StatusTexts t;
    std::string connection_saved; // the connection text while "PRINTER ON" replaces it
    std::vector<StatusTexts> saved;
    int depth = -1;
};

// The line as cols characters: each text at its column, later texts over
// earlier ones, the line name cut to the room beside the connection (at
// its last colon, or shortened with ".."), then clipped to cols.
std::string status_compose(const StatusTexts& t, int cols);
// Push and pop (prompts and notices save the line, write their own
// texts, and restore it). Past the depth nothing is kept, and the restore
// only counts down.
void status_save(StatusLine& s);
void status_restore(StatusLine& s);

// What the default texts are made of.
struct StatusFacts {
    bool debug = false;
    int type = VT102;
    bool hebrew = false;
    bool printing = false;
    bool network = false;
    int net_type = 1;   // 1 TCP/IP
    bool telnet = true; // the network connection speaks TELNET
    long speed = -1;
    std::string device_name;
    std::string help_key; // names of the keys bound to help and exit ("" none)
    std::string exit_key;
    int escape = 29;
    const char* exit_hint = "Prompt:";
};
StatusTexts status_defaults(const StatusFacts& f);

// ---- The roll-back view -------------------------------------------------------------

// The view shows screen_rows lines of the roll-back followed by the live screen,
// `back` roll-back lines above the live screen's top (0: the live screen).
// Text that arrives while viewing updates the live model; the view keeps
// showing the same lines while new ones are appended below it.
struct RollView {
    int back = 0;
    uint64_t seen = 0; // vt.roll.appended when the view last followed it
    bool viewing() const { return back > 0; }
};

// A roll-back verb (the KV_* numbers 110..115): moves the view; false when
// it could not move (the bell rings).
bool roll_move(RollView& v, const Vt& vt, int verb);
// Keeps the view on its lines after lines were appended (or the buffer
// shrank); call before drawing.
void roll_follow(RollView& v, const Vt& vt);
// The rows the view shows (screen_rows pointers to screen_cols cells each).
void roll_rows(const RollView& v, const Vt& vt, std::vector<const Cell*>& rows);

// ---- Help boxes -----------------------------------------------------------------------

struct HelpBox {
    int width = 0;  // inside the frame
    int height = 0; // the height it is placed by
    std::vector<std::string> lines;
};

// What the help texts depend on.
struct HelpFacts {
    int escape = 29;
    bool viewing = false;
    bool roll = false; // SET TERMINAL ROLL
    int scrollback = ROLL_DEFAULT;
    bool serial = true;
    bool telnet = false;
    bool printing = false;
    bool reversed = false;
    bool debug = false;
};

enum : int { HELP_KEYS = 0, HELP_ESCAPE = 1, HELP_COMPOSE = 2 };
// The box of a kind; key names come from the key map.
HelpBox help_box(int kind, const HelpFacts& f);
// Draws the box over a screen of rows x cols cells (row-major), centred as
// far as it fits and clipped to the screen; code-page-437 frame characters.
void box_draw(std::vector<Cell>& screen, int rows, int cols, const HelpBox& b, uint8_t attr);

// Cells of a text in one attribute, exactly cols wide.
std::vector<Cell> text_cells(const std::string& text, int cols, uint8_t attr);

} // namespace lv
