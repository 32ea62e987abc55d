// The status line, the roll-back view and the help boxes of CONNECT.
#include "terminal/overlays.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "terminal/keymap.h"

namespace lv {

// ---- The status line -----------------------------------------------------------

namespace {

// Pads buf with spaces when text would run past its end, then overwrites from col; for example an
// 80-column buffer and a 40-character text at column 47 grows the buffer to 87 before the replace.
void put_at(std::string& buf, size_t col, const std::string& text) {
    if (buf.size() < col + text.size()) buf.resize(col + text.size(), ' ');
    buf.replace(col, text.size(), text);
}

// The line name in the room left beside a connection text of length L.
std::string fit_line(const std::string& name, int room) {
    // The name is kept whole only when it leaves at least one blank before the connection text.
    if (int(name.size()) <= room - 1) return name;
    // Cuts at the last colon found scanning down from index room; for example "host:port:extra"
    // with room 10 finds the colon at index 9 and gives "host:port".
    for (int i = std::min(room, int(name.size()) - 1); i >= 1; --i)
        if (name[size_t(i)] == ':') return name.substr(0, size_t(i));
    // With no colon and too little room for even one character plus "..", the name is dropped.
    if (room < 3) return "";
    // Keeps room-3 characters plus "..", room-1 in all; room 10 gives 7 characters and "..".
    return name.substr(0, size_t(room - 3)) + "..";
}

// The format takes the one string argument; output longer than the 128-byte buffer is cut by
// snprintf.
std::string format_text(const char* f, const std::string& a) {
    char b[128];
    std::snprintf(b, sizeof b, f, a.c_str());
    return b;
}

// Flipping bit 6 turns a control code into its letter: the default escape 29 gives ']' (shown as
// ^]), and 1 gives 'A'.
std::string letter_of(int escape) {
    return std::string(1, char((escape ^ 64) & 0x7F));
}

} // namespace

// The buffer is at least 80 wide so every fixed column up to 79 exists while texts are placed; it
// is clipped to cols only at the end.
std::string status_compose(const StatusTexts& t, int cols) {
    std::string buf(size_t(std::max(cols, 80)), ' ');
    put_at(buf, 0, t.title);
    put_at(buf, 18, t.help);
    put_at(buf, 32, t.exit);
    std::string line = t.line;
    if (!t.conn.empty()) {
        int L = int(t.conn.size());
        // The connection text ends in column 78; "TCP/IP" (L 6) starts at 73. A text longer than
        // 79 is not placed at all.
        if (L <= 79) put_at(buf, size_t(79 - L), t.conn);
        // Room is the gap from column 47 to the connection text's start: with L 6 it is 25, so the
        // name keeps at most 24 characters, ending before column 71. With L over 79 the room is
        // negative and fit_line returns an empty name.
        line = fit_line(line, 31 - L);
    }
    // Placed last, so it overwrites whatever earlier text reaches column 47.
    put_at(buf, 47, line);
    // A negative cols yields an empty line.
    buf.resize(size_t(std::max(cols, 0)));
    return buf;
}

// depth starts at -1, so the first save stores at index 0; the resize drops entries deeper than
// the new one. Past STATUS_DEPTH depth still counts up, so each later restore still pairs with its
// save.
void status_save(StatusLine& s) {
    ++s.depth;
    if (s.depth >= 0 && s.depth < STATUS_DEPTH) {
        s.saved.resize(size_t(s.depth) + 1);
        s.saved[size_t(s.depth)] = s.t;
    }
}

// Restores only a level that was actually stored, then counts down, stopping at -1, so an
// unmatched restore changes nothing. saved itself is not shrunk here; the next save trims it.
void status_restore(StatusLine& s) {
    if (s.depth >= 0 && s.depth < STATUS_DEPTH && size_t(s.depth) < s.saved.size())
        s.t = s.saved[size_t(s.depth)];
    if (s.depth >= 0) --s.depth;
}

// The connection text is picked in order of priority: the printer over a serial line over a
// network kind.
StatusTexts status_defaults(const StatusFacts& f) {
    StatusTexts t;
    t.title = std::string(" Lorvet ") + (f.debug ? "DEBUG" : vt_type_name(f.type));
    if (f.hebrew) t.title += "-H";
    if (f.printing) {
        t.conn = "PRINTER ON";
    } else if (!f.network) {
        t.conn = "Serial " + std::to_string(f.speed);
    } else {
        // Only net_type 1, 4, 6 and 8 have names; any other value shows "Network".
        switch (f.net_type) {
        case 1: t.conn = f.telnet ? "TELNET" : "TCP/IP"; break;
        case 4: t.conn = "DECnet"; break;
        case 6: t.conn = "Named Pipe"; break;
        case 8: t.conn = "NetBIOS"; break;
        default: t.conn = "Network"; break;
        }
    }
    std::string esc = letter_of(f.escape);
    // Without a bound key the hint spells the escape sequence: with escape 29 it reads "Help:
    // ^]?".
    t.help = f.help_key.empty() ? "Help: ^" + esc + "?" : "Help: " + f.help_key;
    // Same fallback as help, e.g. "Prompt: ^]?" with the default hint and escape.
    t.exit = std::string(f.exit_hint) + " " + (f.exit_key.empty() ? "^" + esc + "?" : f.exit_key);
    // At most 40 characters; serial device names are uppercased, network names stay as given.
    t.line = f.device_name.substr(0, 40);
    if (!f.network)
        for (auto& c : t.line)
            c = char(std::toupper((unsigned char)c));
    return t;
}

// ---- The roll-back view -------------------------------------------------------------

bool roll_move(RollView& v, const Vt& vt, int verb) {
    // Following first brings back and seen up to date with lines appended since the last call, so
    // left is computed against the current buffer.
    roll_follow(v, vt);
    const int line_count = vt.roll.line_count;
    const int left = line_count - v.back; // roll-back lines above the view
    int n = 0;
    switch (verb) {
    case KV_UPONE:
    case KV_UPSCN:
    case KV_HOMSCN:
        if (left < 1) return false;
        // One screen moves screen_rows lines and home moves all that are left; for example, with
        // 100 lines, back 95 and 24 rows, page up stops at back 100.
        n = verb == KV_UPONE ? 1 : verb == KV_UPSCN ? vt.screen_rows : left;
        v.back += std::min(n, left);
        return true;
    case KV_DNONE:
    case KV_DNSCN:
        // Downward moves fail on the live screen; back never goes below 0, so back 10 with a
        // screen step of 24 lands on 0.
        if (!v.viewing()) return false;
        n = verb == KV_DNONE ? 1 : vt.screen_rows;
        v.back -= std::min(n, v.back);
        return true;
    case KV_ENDSCN:
        if (!v.viewing()) return false;
        v.back = 0;
        return true;
    }
    // Any other verb leaves the view as roll_follow set it and reports no move.
    return false;
}

// appended is a running count of lines added; while viewing, back grows by the new lines so the
// same text stays in view: back 10, seen 500, appended 503 gives back 13. On the live screen back
// stays 0.
void roll_follow(RollView& v, const Vt& vt) {
    uint64_t now = vt.roll.appended;
    if (v.viewing() && now > v.seen) {
        uint64_t grow = now - v.seen;
        v.back = int(std::min<uint64_t>(uint64_t(v.back) + grow, uint64_t(vt.roll.line_count)));
    }
    // The clamp also covers a buffer that shrank below back.
    v.back = std::clamp(v.back, 0, vt.roll.line_count);
    // Recorded even on the live screen, so lines appended before viewing starts are never counted.
    v.seen = now;
}

void roll_rows(const RollView& v, const Vt& vt, std::vector<const Cell*>& rows) {
    rows.clear();
    const Rollback& rb = vt.roll;
    const int top = rb.line_count - std::clamp(v.back, 0, rb.line_count); // virtual index
    for (int r = 0; r < vt.screen_rows; ++r) {
        int i = top + r;
        if (i < rb.line_count)
            rows.push_back(rb.from_newest(rb.line_count - 1 - i));
        else
            rows.push_back(vt_row(vt, i - rb.line_count + 1));
    }
}

// ---- Help boxes -----------------------------------------------------------------------

namespace {

// The name is padded to 15 columns but cut to 14, so a blank always separates it from the
// description; lines past the 160-byte buffer are cut.
std::string key_line(const std::string& name, const std::string& desc) {
    char b[160];
    std::snprintf(b, sizeof b, "  %-15.14s%s", name.c_str(), desc.c_str());
    return b;
}

// An empty name marks a verb with no key bound.
std::string name_of_verb_key(int verb) {
    int k = verb_key(verb);
    return k < 0 ? std::string() : key_name(k);
}

HelpBox keys_box(const HelpFacts& f) {
    HelpBox b;
    b.width = 50;
    std::string esc = letter_of(f.escape);
    auto has = [](int verb) { return verb_key(verb) >= 0; };
    // The roll-back layout lists only verbs that have a key.
    if (f.viewing) {
        b.lines = {" LINUX LORVET - SCREEN ROLLBACK KEYS", ""};
        struct Row {
            int verb;
            const char* desc;
        };
        for (Row r : {Row{KV_UPSCN, "Roll backward one screen"}, Row{KV_UPONE, "Backward one line"},
                      Row{KV_DNSCN, "Roll forward one screen"}, Row{KV_DNONE, "Forward one line"},
                      Row{KV_HOMSCN, "Back to beginning"}, Row{KV_ENDSCN, "Forward to end"},
                      Row{KV_DUMP, "Print the current screen"}})
            if (has(r.verb)) b.lines.push_back(key_line(name_of_verb_key(r.verb), r.desc));
        b.lines.push_back("");
        b.lines.push_back(f.roll ? " TERMINAL ROLL is ON: No other keys are valid."
                                 : " TERMINAL ROLL is OFF: All keys are valid.");
        b.lines.push_back(" Rollback buffer size: " + std::to_string(f.scrollback) + " lines.");
        b.lines.push_back(" Use SET TERMINAL SCROLLBACK to change it.");
        // The height starts at 13 and drops by one for each listed verb without a key; it only
        // places the box, the lines drawn are b.lines.
        b.height = 13;
        for (int v : {KV_UPSCN, KV_UPONE, KV_DNSCN, KV_DNONE, KV_HOMSCN, KV_ENDSCN, KV_PRTSCN})
            if (!has(v)) --b.height;
        return b;
    }
    b.lines = {" LINUX LORVET - IMPORTANT KEYS", ""};
    // These rows appear even without a bound key, named instead by the escape sequence, e.g.
    // "Ctrl-]?" for exit with escape 29.
    auto always = [&](int verb, const char* letter, const std::string& desc) {
        std::string k = name_of_verb_key(verb);
        if (k.empty()) k = "Ctrl-" + esc + letter;
        b.lines.push_back(key_line(k, desc));
    };
    always(KV_EXIT, "?", "Return to the Lorvet prompt");
    // U hangs up; H would show this help again.
    always(KV_HANGUP, "U", "Hang up and return to the prompt");
    always(KV_DOS, "!", "Enter Linux command processor");
    always(KV_BREAK, "B", f.telnet ? "Send TELNET BREAK" : "Send a BREAK signal");
    if (f.serial) always(KV_LBREAK, "L", "Send a Long BREAK signal");
    always(KV_DUMP, "F", "Print the current screen");
    // These rows appear only when the verb has a key.
    auto when = [&](int verb, const std::string& desc) {
        if (has(verb)) b.lines.push_back(key_line(name_of_verb_key(verb), desc));
    };
    // Toggle rows offer the opposite of the current state.
    when(KV_PRTSCN, std::string("Turn printer ") + (f.printing ? "OFF" : "ON"));
    when(KV_PRINTFF, "Print formeed / page eject");
    when(KV_UPSCN, "Roll backward one screen");
    when(KV_DNSCN, "Roll forward one screen");
    when(KV_FLIPSCN, std::string(f.reversed ? "Normal" : "Reverse") + " screen video");
    when(KV_DEBUG, std::string("Turn terminal debugging ") + (f.debug ? "OFF" : "ON"));
    when(KV_RESET, "Reset the terminal emulator");
    when(KV_COMPOSE, "Compose a special character");
    b.lines.push_back("");
    b.lines.push_back(" or the CONNECT-mode escape character Ctrl-" + esc);
    b.lines.push_back(" followed by ? for additional commands.");
    // Starts at 19, one less for each optional verb in the list without a key.
    b.height = 19;
    for (int v :
         {KV_UPSCN, KV_DNSCN, KV_FLIPSCN, KV_DEBUG, KV_RESET, KV_PRTSCN, KV_PRINTFF, KV_COMPOSE})
        if (!has(v)) --b.height;
    return b;
}

} // namespace

HelpBox help_box(int kind, const HelpFacts& f) {
    // Any kind other than HELP_KEYS and HELP_ESCAPE yields the compose box.
    if (kind == HELP_KEYS) return keys_box(f);
    HelpBox b;
    if (kind == HELP_ESCAPE) {
        b.width = 47;
        b.height = 22;
        // Fixed text except the escape line, which reads "   ^]" with escape 29.
        b.lines = {"",
                   " Command:   (SPACE to cancel)",
                   "",
                   "    C    to return to the Lorvet prompt",
                   "    U    to hangUp and return to the prompt",
                   "    Q    to hangup and Quit Lorvet",
                   "    !    to enter the Linux command processor",
                   "    F    to print or File the current screen",
                   "",
                   "    0    (zero) to send a null",
                   format_text("   ^%s    to send the escape character", letter_of(f.escape)),
                   "    B    to send a BREAK signal",
                   "    L    to send a Long BREAK",
                   "",
                   "    I    to Interrupt process (TELNET)",
                   "    A    to send \"Are you there?\" (TELNET)",
                   "",
                   "    \\    backslash escape (end with ENTER):",
                   "         \\nnn   decimal code, like \\199",
                   "         \\Onnn  octal code, like \\o307",
                   "         \\Xhh   hexadecimal code, like \\xC7",
                   ""};
        return b;
    }
    b.width = 52;
    b.height = 17;
    b.lines = {" COMPOSE SEQUENCES FOR MULTINATIONAL CHARACTERS",
               "",
               " Press two keys to compose the desired character:",
               "",
               " First  Second  Result",
               "   '     Vowel   Vowel with acute accent",
               "   `     Vowel   Vowel with grave accent",
               "   \"     Vowel   Vowel with diaeresis/trema/umlaut",
               "   ^     Vowel   Vowel with circumflex",
               "   *       A     A ring",
               "   ,       C     C cedilla",
               "   ~     N,A,O   Letter with tilde",
               "   A       E     AE digraph",
               "   O       /     O with stroke",
               "   s       s     German sharp s",
               "",
               " And others; see the documentation."};
    return b;
}

void box_draw(std::vector<Cell>& screen, int rows, int cols, const HelpBox& b, uint8_t attr) {
    // Centred across; vertically one row above centre. On 80x25 a 50-wide, 13-high box gets left
    // 15 and top 5. The frame spans width+2 columns.
    const int left = std::max(0, (cols - b.width) / 2);
    const int top = std::max(0, (rows - b.height) / 2 - 1);
    // Cells outside the screen are dropped, which clips the box; screen must hold rows*cols cells.
    auto put = [&](int r, int c, uint8_t ch) {
        if (r < 0 || r >= rows || c < 0 || c >= cols) return;
        Cell& cell = screen[size_t(r) * size_t(cols) + size_t(c)];
        cell = Cell{ch, attr, 0, 0};
    };
    auto border = [&](int r, uint8_t l, uint8_t m, uint8_t rt) {
        put(r, left, l);
        for (int i = 0; i < b.width; ++i)
            put(r, left + 1 + i, m);
        put(r, left + b.width + 1, rt);
    };
    border(top, 201, 205, 187);
    int r = top + 1;
    // Each line is padded with spaces or cut to the width; the row count comes from b.lines, not
    // b.height.
    for (const auto& text : b.lines) {
        put(r, left, 186);
        for (int i = 0; i < b.width; ++i)
            put(r, left + 1 + i, i < int(text.size()) ? uint8_t(text[size_t(i)]) : uint8_t(' '));
        put(r, left + b.width + 1, 186);
        ++r;
    }
    // The bottom edge goes under the last line drawn.
    border(r, 200, 205, 188);
}

std::vector<Cell> text_cells(const std::string& text, int cols, uint8_t attr) {
    // Text beyond cols is dropped; negative cols gives no cells.
    std::vector<Cell> v(size_t(std::max(cols, 0)), Cell{' ', attr, 0, 0});
    for (size_t i = 0; i < v.size() && i < text.size(); ++i)
        v[i].ch = uint8_t(text[i]);
    return v;
}

} // namespace lv
