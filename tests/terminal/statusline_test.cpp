// What CONNECT shows besides the emulated screen, without a terminal: the
// status line at several widths, its save stack, the roll-back view over a
// model that keeps receiving, and the help boxes on screens of every size.
#include <gtest/gtest.h>

#include <string>

#include "terminal/keymap.h"
#include "terminal/overlays.h"
#include "vtharness.h"

using namespace lv;

namespace {

std::string rtrim(std::string s) {
    // For an all-blank string, find_last_not_of returns npos, and npos + 1 wraps to 0, so the
    // whole string is erased.
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// The arguments are in field order: title, help, exit, line name and connection.
StatusTexts texts(const char* title, const char* help, const char* exit, const char* line,
                  const char* conn) {
    return {title, help, exit, line, conn};
}

// The model's row as text, trailing blanks removed.
std::string row_text(const Cell* cells, int cols) {
    std::string s;
    for (int c = 0; c < cols; ++c)
        s += char(cells[c].ch);
    return rtrim(s);
}

vth::Model numbered(int rows, int lines, int scrollback = ROLL_DEFAULT) {
    vth::Model m(rows, 80, VT102, [&](TermSettings& s) { s.scrollback = scrollback; });
    for (int i = 1; i <= lines; ++i)
        m.feed(std::to_string(i) + "\r\n");
    return m;
}

} // namespace

TEST(StatusLine, FieldsAtTheirColumnsFittedAndClipped) {
    const StatusTexts usual =
        texts(" Lorvet VT102", "Help: Alt-h", "Prompt: Alt-x", "/DEV/TTYS0", "Serial 9600");
    // The fields start at columns 0, 18, 32 and 47. The connection text is right-aligned so it
    // ends one column before the last, as the later rows confirm: "PRINTER ON" at 69 and "Serial
    // 115200" at 66.
    const std::string usual80 = " Lorvet VT102" + std::string(5, ' ') + "Help: Alt-h" +
                                std::string(3, ' ') + "Prompt: Alt-x" + std::string(2, ' ') +
                                "/DEV/TTYS0" + std::string(11, ' ') + "Serial 9600 ";
    const struct {
        StatusTexts t;
        int cols;
        std::string want; // trailing blanks removed
    } rows[] = {
        {usual, 80, rtrim(usual80)},
        {usual, 132, rtrim(usual80)},
        {usual, 40, rtrim(usual80.substr(0, 40))},
        // A line name cut at its last colon, or shortened with "..", beside
        // a long connection text.
        {texts("", "", "", "some.host.example:2323", "PRINTER ON"), 80,
         std::string(47, ' ') + "some.host.example" + std::string(5, ' ') + "PRINTER ON"},
        {texts("", "", "", "abcdefghijklmnopqrstuvwxyz0123", "Serial 115200"), 80,
         std::string(47, ' ') + "abcdefghijklmno.." + std::string(2, ' ') + "Serial 115200"},
        // Texts longer than their fields: later fields win, the screen clips.
        {texts(" Scroll: 240/240", "Ctrl-Page Up/Ctrl-Page Down", "", "Help: Alt-h", ""), 80,
         " Scroll: 240/240  Ctrl-Page Up/Ctrl-Page Down  Help: Alt-h"},
        {texts(std::string(200, 'x').c_str(), "", "", "", std::string(90, 'c').c_str()), 30,
         std::string(30, 'x')},
        {texts("", "", "", "", ""), 2, ""},
    };
    // Every composed line is exactly cols wide, including the width-2 case with no texts.
    for (const auto& r : rows) {
        std::string got = status_compose(r.t, r.cols);
        EXPECT_EQ(got.size(), size_t(r.cols));
        EXPECT_EQ(rtrim(got), r.want) << "cols " << r.cols;
    }
}

TEST(StatusLine, DefaultTexts) {
    StatusFacts f;
    f.speed = 9600;
    f.device_name = "/dev/ttyS0";
    f.help_key = "Alt-h";
    f.exit_key = "Alt-x";
    StatusTexts t = status_defaults(f);
    EXPECT_EQ(t.title, " Lorvet VT102");
    EXPECT_EQ(t.help, "Help: Alt-h");
    EXPECT_EQ(t.exit, "Prompt: Alt-x");
    EXPECT_EQ(t.line, "/DEV/TTYS0");
    EXPECT_EQ(t.conn, "Serial 9600");
    // No keys bound: the escape character's letter.
    f.help_key = f.exit_key = "";
    f.exit_hint = "Exit:";
    f.debug = true;
    f.hebrew = true;
    f.network = true;
    f.device_name = "host.example:2323";
    t = status_defaults(f);
    EXPECT_EQ(t.help, "Help: ^]?");
    EXPECT_EQ(t.exit, "Exit: ^]?");
    EXPECT_EQ(t.title, " Lorvet DEBUG-H");
    EXPECT_EQ(t.conn, "TELNET");
    EXPECT_EQ(t.line, "host.example:2323") << "a host name keeps its case";
    f.printing = true;
    EXPECT_EQ(status_defaults(f).conn, "PRINTER ON");
}

TEST(StatusLine, SavesNestAndComeBackPastTheDepth) {
    StatusLine s;
    // STATUS_DEPTH + 1 saves are made, one more than the stack keeps. The restore just after them
    // leaves the title unchanged, and then each kept title comes back newest first.
    for (int i = 0; i <= STATUS_DEPTH; ++i) {
        s.t.title = "T" + std::to_string(i);
        status_save(s);
    }
    s.t.title = "last";
    status_restore(s); // the tenth save kept nothing
    EXPECT_EQ(s.t.title, "last");
    for (int i = STATUS_DEPTH - 1; i >= 0; --i) {
        status_restore(s);
        EXPECT_EQ(s.t.title, "T" + std::to_string(i));
    }
    EXPECT_EQ(s.depth, -1);
    // At depth -1 a further restore changes nothing.
    status_restore(s); // one too many does nothing
    EXPECT_EQ(s.t.title, "T0");
}

TEST(RollView, PagesThroughTheLinesThatScrolledOff) {
    // 24 rows and 30 lines in the roll-back.
    vth::Model m = numbered(24, 53);
    ASSERT_EQ(m.vt.roll.line_count, 30);
    RollView v;
    // Setting seen to the current append count means nothing so far counts as newly arrived for
    // roll_follow.
    v.seen = m.vt.roll.appended;
    std::vector<const Cell*> rows;
    EXPECT_FALSE(roll_move(v, m.vt, KV_DNONE)) << "down at the live screen rings";
    EXPECT_FALSE(roll_move(v, m.vt, KV_ENDSCN));
    ASSERT_TRUE(roll_move(v, m.vt, KV_UPSCN));
    EXPECT_EQ(v.back, 24); // Scroll: 24/30
    roll_rows(v, m.vt, rows);
    EXPECT_EQ(row_text(rows[0], 80), "7");
    EXPECT_EQ(row_text(rows[23], 80), "30");
    ASSERT_TRUE(roll_move(v, m.vt, KV_UPSCN));
    EXPECT_EQ(v.back, 30);
    roll_rows(v, m.vt, rows);
    EXPECT_EQ(row_text(rows[0], 80), "1");
    EXPECT_FALSE(roll_move(v, m.vt, KV_UPSCN)) << "the top rings";
    ASSERT_TRUE(roll_move(v, m.vt, KV_DNONE));
    roll_rows(v, m.vt, rows);
    EXPECT_EQ(row_text(rows[0], 80), "2");
    ASSERT_TRUE(roll_move(v, m.vt, KV_DNSCN));
    roll_rows(v, m.vt, rows);
    EXPECT_EQ(v.back, 5);
    EXPECT_EQ(row_text(rows[0], 80), "26");
    EXPECT_EQ(row_text(rows[5], 80), "31") << "then the live screen's rows";
    ASSERT_TRUE(roll_move(v, m.vt, KV_ENDSCN));
    EXPECT_FALSE(v.viewing());
}

TEST(RollView, HomeOfAFullWrappedBufferIsItsOldestLines) {
    vth::Model m = numbered(24, 223, 100); // 200 lines scrolled off, 100 kept
    ASSERT_EQ(m.vt.roll.line_count, 100);
    RollView v;
    std::vector<const Cell*> rows;
    ASSERT_TRUE(roll_move(v, m.vt, KV_HOMSCN));
    EXPECT_EQ(v.back, 100);
    roll_rows(v, m.vt, rows);
    for (int r = 0; r < 24; ++r)
        EXPECT_EQ(row_text(rows[size_t(r)], 80), std::to_string(101 + r)) << r;
}

// Text that arrives while the roll-back is viewed goes into the live
// screen; the view stays on its lines, and returning shows all of it.
TEST(RollView, ArrivingTextUpdatesTheLiveScreenNotTheView) {
    vth::Model m = numbered(24, 53);
    RollView v;
    v.seen = m.vt.roll.appended;
    std::vector<const Cell*> rows;
    ASSERT_TRUE(roll_move(v, m.vt, KV_UPONE));
    roll_rows(v, m.vt, rows);
    std::string top = row_text(rows[0], 80);
    for (int i = 54; i <= 63; ++i)
        m.feed(std::to_string(i) + "\r\n");
    // Ten more lines scrolled off while viewing, and roll_follow adds them to back, changing 1
    // into 11, so the same top line stays in view.
    roll_follow(v, m.vt);
    roll_rows(v, m.vt, rows);
    EXPECT_EQ(row_text(rows[0], 80), top) << "the view did not move";
    EXPECT_EQ(v.back, 11);
    ASSERT_TRUE(roll_move(v, m.vt, KV_ENDSCN));
    roll_rows(v, m.vt, rows);
    EXPECT_EQ(row_text(rows[22], 80), "63");
    // A view whose lines went out of a full buffer stays at the oldest.
    vth::Model full = numbered(24, 150, 64);
    RollView w;
    ASSERT_TRUE(roll_move(w, full.vt, KV_HOMSCN));
    for (int i = 0; i < 200; ++i)
        full.feed("more\r\n");
    roll_follow(w, full.vt);
    // A view at the oldest line of a full buffer cannot move further back, so back stays at the
    // buffer's 64 lines.
    EXPECT_EQ(w.back, 64);
}

TEST(HelpBox, CentredWhereItFitsClippedWhereItDoesNot) {
    HelpFacts f;
    const struct {
        int kind, rows, cols;
        int top, left; // where the top-left corner lands
    } rows[] = {
        {HELP_ESCAPE, 24, 80, 0, 16}, {HELP_KEYS, 24, 80, 1, 15}, {HELP_COMPOSE, 24, 80, 2, 14},
        {HELP_ESCAPE, 23, 80, 0, 16}, {HELP_KEYS, 24, 40, 1, 0},  {HELP_ESCAPE, 5, 10, 0, 0},
        {HELP_KEYS, 60, 132, 19, 41}, {HELP_COMPOSE, 2, 2, 0, 0},
    };
    for (const auto& r : rows) {
        HelpBox b = help_box(r.kind, f);
        // Filling with '.' and attr 0x30 makes any cell the box touched distinguishable, and the
        // vector's size must not change.
        std::vector<Cell> screen(size_t(r.rows * r.cols), Cell{'.', 0x30, 0, 0});
        box_draw(screen, r.rows, r.cols, b, 0x27);
        ASSERT_EQ(screen.size(), size_t(r.rows * r.cols));
        auto at = [&](int row, int col) { return screen[size_t(row * r.cols + col)]; };
        EXPECT_EQ(at(r.top, r.left).ch, 201) << r.kind << " " << r.rows << "x" << r.cols;
        EXPECT_EQ(at(r.top, r.left).attr, 0x27);
        // The right and bottom corners are only checked when they fall inside the screen, because
        // clipped boxes lose them.
        int right = r.left + b.width + 1;
        if (right < r.cols) {
            EXPECT_EQ(at(r.top, right).ch, 187);
        }
        int bottom = r.top + int(b.lines.size()) + 1;
        if (bottom < r.rows) {
            EXPECT_EQ(at(bottom, r.left).ch, 200);
        }
        if (r.top > 0) {
            EXPECT_EQ(at(r.top - 1, r.left).ch, '.') << "nothing above the box";
        }
    }
}

TEST(HelpBox, KeysOfTheVerbsOrHowToReachThem) {
    // keymap_init resets the bindings, and it is called again at the end so the removals below do
    // not leak into other tests.
    keymap_init();
    HelpFacts f;
    HelpBox b = help_box(HELP_KEYS, f);
    // The lambda captures b by reference, so it checks whichever box was built last.
    auto has = [&](const std::string& s) {
        for (const auto& l : b.lines)
            if (l == s) return true;
        return false;
    };
    EXPECT_TRUE(has("  Alt-x          Return to the Lorvet prompt"));
    EXPECT_TRUE(has("  Alt-u          Hang up and return to the prompt"));
    EXPECT_TRUE(has("  Ctrl-Print Scr Turn printer ON")) << "names are cut at 14 characters";
    EXPECT_EQ(b.height, 19);
    // Storing an empty definition removes the binding, so the help text falls back to the
    // escape-character form, as "Ctrl-]U" shows.
    key_definition_store(278, ""); // Alt-u no longer hangs up
    key_definition_store(329, "");
    key_definition_store(585, ""); // no key rolls back a screen
    f.telnet = true;
    f.serial = false;
    b = help_box(HELP_KEYS, f);
    EXPECT_TRUE(has("  Ctrl-]U        Hang up and return to the prompt"));
    EXPECT_TRUE(has("  Alt-b          Send TELNET BREAK"));
    EXPECT_FALSE(has("  Alt-l          Send a Long BREAK signal")) << "serial lines only";
    EXPECT_EQ(b.height, 18);
    f.viewing = true;
    f.roll = true;
    b = help_box(HELP_KEYS, f);
    // While the roll-back is viewed only the roll keys are listed, which shrinks the box from 18
    // lines to 12.
    EXPECT_TRUE(has(" TERMINAL ROLL is ON: No other keys are valid."));
    EXPECT_TRUE(has(" Rollback buffer size: 240 lines."));
    EXPECT_EQ(b.height, 12);
    // The escape box names the escape character by its control letter, so 1 is shown as "^A".
    f.escape = 1;
    b = help_box(HELP_ESCAPE, f);
    EXPECT_TRUE(has("   ^A    to send the escape character"));
    keymap_init();
}
