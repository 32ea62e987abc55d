// The screen model, sequence family by sequence family: bytes in, then the
// cells, the cursor and the replies out, each family with its edge rows
// (margins, last column, wrap pending, origin mode). Screens are 24 x 80
// unless a row says otherwise.
#include <gtest/gtest.h>

#include <random>

#include "vtharness.h"

using lv::Cell;
using lv::TermSettings;
using vth::Model;

namespace {

struct Tune {
    std::function<void(TermSettings&)> f;
};

// ---- The state machine ----------------------------------------------------

TEST(Parser, EveryStateHasOneRowForEveryByte) {
    // In every parser state the rows from vt_state_rows must be ordered byte ranges, each starting
    // just after the previous one ends and never empty. Each next state must also be a valid state
    // index.
    for (int s = 0; s < lv::VT_STATE_COUNT; ++s) {
        int next = 0;
        for (const auto& r : lv::vt_state_rows(s)) {
            EXPECT_EQ(r.first, next) << "state " << s << ": gap or overlap at " << next;
            EXPECT_LE(r.first, r.last);
            EXPECT_LT(r.next, lv::VT_STATE_COUNT);
            next = r.last + 1;
        }
        // After the last row, next must be 256: the ranges end at 255, so every byte value has
        // exactly one row.
        EXPECT_EQ(next, 256) << "state " << s;
    }
}

// ---- Cursor movement --------------------------------------------------------

struct CursorCase {
    int type;
    const char* bytes;
    const char* at; // "row,col"
};

TEST(Cursor, Moves) {
    // Each case gives a terminal type, the bytes, and the cursor as "row,col" counted from 1. For
    // VT52, ESC Y takes row and column minus 31: "%(" is 37 and 40, which gives 6,9.
    const CursorCase cases[] = {
        {lv::VT102, "\x1B[5;10H", "5,10"},
        {lv::VT102, "\x1B[;5H", "1,5"},
        {lv::VT102, "\x1B[5;H", "5,1"},
        {lv::VT102, "\x1B[0;0H", "1,1"},
        {lv::VT102, "\x1B[5;5f\x1B[H", "1,1"},
        {lv::VT102, "\x1B[99;999H", "24,80"},
        {lv::VT102, "\x1B[40000;40000H", "24,80"}, // past 16 bits signed
        {lv::VT102, "\x1B[99999999999999999999;5H", "24,5"},
        // Origin mode: addressing and homing relative to the region.
        {lv::VT102, "\x1B[5;10r\x1B[?6h\x1B[1;1H", "5,1"},
        {lv::VT102, "\x1B[5;10r\x1B[?6h\x1B[3;4H\x1B[H", "5,1"},
        {lv::VT102, "\x1B[5;10r\x1B[?6h\x1B[30;1H", "24,1"},
        {lv::VT102, "\x1B[5;10r\x1B[?6h\x1B[?6l", "1,1"},
        // Up and down: at the margin in origin mode, else at the screen edge.
        {lv::VT102, "\x1B[10;10H\x1B[3A", "7,10"},
        {lv::VT102, "\x1B[10;10H\x1B[A", "9,10"},
        {lv::VT102, "\x1B[10;10H\x1B[0A", "9,10"},
        {lv::VT102, "\x1B[10;10H\x1B[65535A", "1,10"},
        {lv::VT102, "\x1B[5;10r\x1B[?6h\x1B[3;1H\x1B[9A", "5,1"},
        {lv::VT102, "\x1B[5;10r\x1B[7;1H\x1B[9A", "1,1"},
        {lv::VT102, "\x1B[5;10r\x1B[?6h\x1B[2;1H\x1B[99B", "10,1"},
        {lv::VT102, "\x1B[20;1H\x1B[99B", "24,1"},
        // Right and left: never past the last column or column 1.
        {lv::VT102, "\x1B[1;70H\x1B[99C", "1,80"},
        {lv::VT102, "\x1B[1;5H\x1B[99D", "1,1"},
        {lv::VT102, "\x1B[1;5H\x08\x08", "1,3"},
        {lv::VT102, "\x08", "1,1"},
        // Tabs: every eighth column, never past the last one.
        {lv::VT102, "\t", "1,9"},
        {lv::VT102, "\x1B[1;79H\t", "1,80"},
        {lv::VT102, "\x1B[1;80H\t", "1,80"},
        {lv::VT102, "\x1B[3g\t", "1,80"},
        {lv::VT102, "\x1B[1;5H\x1BH\x1B[1;1H\t", "1,5"},
        {lv::VT102, "\x1B[1;9H\x1B[g\x1B[1;1H\t", "1,17"},
        {lv::VT102, "\x1B[1;80H\x1BH\x1B[1;75H\t", "1,80"},
        {lv::VT102, "abc\r", "1,1"},
        {lv::VT102, "\x1B[24;5H\n", "24,5"},
        {lv::VT102,
         "\x1B[5;5H\x1B"
         "E",
         "6,1"},
        {lv::VT102, "\x1B[5;5H\x1BM", "4,5"},
        {lv::VTANSI, "\x1B[5;5H\x1BM", "5,5"},
        // Double width: columns count in characters, the cursor stays on
        // the screen.
        {lv::VT102, "\x1B[3;1H\x1B#6\x1B[3;5H", "3,9"},
        {lv::VT102, "\x1B[3;1H\x1B#6\x1B[3;99H", "3,79"},
        {lv::VT102, "\x1B[3;1H\x1B#6\x1B[99C", "3,79"},
        {lv::VT102, "\x1B[3;60H\x1B#6", "3,79"},
        {lv::VT102, "\x1B[3;1H\x1B#6\x1B[3;10H\x1B#5", "3,10"},
        {lv::VT102, "\x1B[3;1H\x1B#6\t", "3,17"},
        // Moving down or up onto a double-width row from the right half.
        {lv::VT102, "\x1B[3;1H\x1B#6\x1B[2;80H\n", "3,79"},
        {lv::VT102,
         "\x1B[3;1H\x1B#6\x1B[2;80H\x1B"
         "D",
         "3,79"},
        {lv::VT102, "\x1B[3;1H\x1B#6\x1B[4;80H\x1BM", "3,79"},
        {lv::VT102, "\x1B[3;1H\x1B#6\x1B[2;4H\v", "3,3"},
        {lv::VT102, "\x1B[3;1H\x1B#6\x1B[4;4H\x1B[A", "3,3"},
        {lv::VT102, "\x1B[3;1H\x1B#6\x1B[2;78H\na", "3,79"},
        // Saved positions.
        {lv::VT102,
         "\x1B[5;7H\x1B"
         "7\x1B[H\x1B"
         "8",
         "5,7"},
        {lv::VT102,
         "\x1B[5;7H\x1B"
         "8",
         "1,1"},
        {lv::VT102, "\x1B[5;7H\x1B[s\x1B[H\x1B[u", "5,7"},
        // ESC H: home on ANSI, a tab stop on the others.
        {lv::VTANSI, "\x1B[5;5H\x1BH", "1,1"},
        {lv::VT102, "\x1B[5;5H\x1BH", "5,5"},
        // VT52: ESC Y takes row and column + 31; one off the screen is
        // ignored, the other still taken.
        {lv::VT52, "\x1BY%(", "6,9"},
        {lv::VT52, "\x1BY%(\x1BY~*", "6,11"},
        {lv::VT52, "\x1BY%(\x1BY'\xFF", "8,9"},
        {lv::VT52, "\x1BY  ", "1,1"},
        {lv::VT52,
         "\x1BY%(\x1B"
         "A\x1B"
         "A\x1B"
         "C\x1B"
         "D\x1B"
         "D\x1B"
         "B",
         "5,8"},
        {lv::VT52, "\x1BY%(\x1BH", "1,1"},
        {lv::VT52, "\x1BY%(\x1B[5;5H", "6,13"}, // no control sequences in VT52 mode
        // Backspace inside a sequence takes back a character; other
        // controls there are ignored.
        {lv::VT102, "\x1B[12\x08;5H", "1,5"},
        {lv::VT102, "\x1B[3\r;5H", "3,5"},
        {lv::VT102, "\x1B[3;5\x18H", "1,2"},
    };
    // Each case gets a fresh 24 x 80 model of its own type, so no cursor, region or mode carries
    // over.
    for (const auto& k : cases) {
        Model m(24, 80, k.type);
        m.feed(k.bytes);
        // On failure the message names the terminal type and prints the bytes with their escapes
        // visible.
        EXPECT_EQ(m.cursor(), k.at)
            << lv::vt_type_name(k.type) << " " << testing::PrintToString(std::string(k.bytes));
    }
}

// The stops cover every column, the last one included, whatever the width.
TEST(Cursor, TabStopsCoverEveryColumn) {
    // Widths 9 and 2 have a last column that is not a multiple of eight, so the last-column stop
    // cannot come from the eight-column rule.
    for (int cols : {80, 132, 9, 2}) {
        Model m(24, cols);
        // tabs is indexed by column number from 1, so it needs at least cols + 1 entries.
        ASSERT_GE(m.vt.tabs.size(), size_t(cols) + 1);
        // Clears every stop, sets one at the last column with ESC H, homes the cursor, and a tab
        // must then reach exactly that column.
        m.feed("\x1B[3g\x1B[1;" + std::to_string(cols) + "H\x1BH\x1B[1;1H\t");
        EXPECT_EQ(m.vt.tabs[size_t(cols)], 1) << cols;
        EXPECT_EQ(m.cursor(), "1," + std::to_string(cols)) << cols;
        // ESC [ g with no parameter clears only the stop at the cursor's column.
        m.feed("\x1B[1;" + std::to_string(cols) + "H\x1B[g");
        EXPECT_EQ(m.vt.tabs[size_t(cols)], 0) << cols;
    }
}

// ---- Writing and wrapping ------------------------------------------------------

std::string at(int col, const char* text) {
    // Pads with col - 1 blanks so that text starts at column col: at(79, "ab") is 78 blanks
    // followed by "ab".
    return std::string(size_t(col - 1), ' ') + text;
}

struct TextCase {
    int type;
    const char* bytes;
    // Only the listed rows are checked, so a case can state that a row is empty without listing
    // the rest.
    std::vector<std::pair<int, std::string>> rows; // row -> text (trailing blanks cut)
    const char* at;
    bool pending;
};

TEST(Text, WrapAndInsert) {
    const TextCase cases[] = {
        // The last column keeps its character until the next one arrives.
        {lv::VT102, "\x1B[1;79Hab", {{1, at(79, "ab")}, {2, ""}}, "1,80", true},
        {lv::VT102, "\x1B[1;79Habc", {{2, "c"}}, "2,2", false},
        {lv::VT102, "\x1B[1;80Hx\r", {{1, at(80, "x")}}, "1,1", false},
        {lv::VT102, "\x1B[1;80Hx\x1B[1;5Hy", {{2, ""}}, "1,6", false},
        {lv::VT102, "\x1B[24;80Hxy", {{23, at(80, "x")}, {24, "y"}}, "24,2", false},
        // Automatic wrap off, and the 132-column flag: the last column is
        // overwritten.
        {lv::VT102, "\x1B[?7l\x1B[1;79Habc", {{1, at(79, "ac")}, {2, ""}}, "1,80", false},
        {lv::VT102, "\x1B[?3h\x1B[1;79Habc", {{1, at(79, "ac")}, {2, ""}}, "1,80", false},
        // Insert mode (VT102 and VT220 only).
        {lv::VT102, "abcdef\x1B[1;3H\x1B[4hXY", {{1, "abXYcdef"}}, "1,5", false},
        {lv::VT100, "abcdef\x1B[1;3H\x1B[4hXY", {{1, "abXYef"}}, "1,5", false},
        {lv::VT102, "abcdef\x1B[1;3H\x1B[4hX\x1B[4lY", {{1, "abXYdef"}}, "1,5", false},
        // Double-width rows: a blank after each character, wrap at 79.
        {lv::VT102, "\x1B#6ab", {{1, "a b"}}, "1,5", false},
        {lv::VT102, "xy\x1B#6", {{1, "x y"}}, "1,5", false},
        {lv::VT102, "xy\x1B#6\x1B#5", {{1, "xy"}}, "1,3", false},
        {lv::VT102, "\x1B#6\x1B[1;40Hpq", {{1, at(79, "p")}, {2, "q"}}, "2,2", false},
        // DEL and the controls without a meaning leave no trace.
        {lv::VT102,
         "a\x7F\x01\x02\x03\x04\x06\x10\x1C\x1F"
         "b",
         {{1, "ab"}},
         "1,3",
         false},
        // Alignment display: E everywhere, region and cursor reset.
        {lv::VT102,
         "\x1B[5;10r\x1B[3;1H\x1B#6\x1B#8",
         {{1, std::string(80, 'E')},
          {3, "EEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEE"},
          {24, std::string(80, 'E')}},
         "1,1",
         false},
    };
    // Each case checks the listed rows, the cursor, and whether a wrap is pending.
    for (const auto& k : cases) {
        Model m(24, 80, k.type);
        m.feed(k.bytes);
        std::string what = testing::PrintToString(std::string(k.bytes));
        for (auto [r, t] : k.rows)
            EXPECT_EQ(m.text(r), t) << what << " row " << r;
        EXPECT_EQ(m.cursor(), k.at) << what;
        // wrap_pending is set when the last column has just been written: "ab" from column 79
        // leaves the cursor at 1,80 with a wrap pending, and only a further "c" moves to row 2.
        EXPECT_EQ(m.vt.wrap_pending, k.pending) << what;
    }
}

TEST(Text, AlignmentFillsWhateverTheSize) {
    // The sizes include 2 x 2, where the fill must reach the edges without stepping past them.
    for (auto [rows, cols] : {std::pair{24, 80}, {5, 10}, {60, 132}, {2, 2}}) {
        Model m(rows, cols);
        m.feed("\x1B#8");
        // codes(r) gives the raw screen codes of row r, so every column is compared, trailing ones
        // included.
        for (int r = 1; r <= rows; ++r)
            EXPECT_EQ(m.codes(r), std::string(size_t(cols), 'E')) << rows << "x" << cols;
        // The last cell's attribute and a bottom margin equal to the row count show that the fill
        // also resets the attribute and the region.
        EXPECT_EQ(m.cell(rows, cols).attr, 7);
        EXPECT_EQ(m.vt.margin_bottom, rows);
    }
}

// Fast path and the character-by-character path give the same screen: the
// printer copy forces the second.
TEST(Text, RunsAndSingleCharactersAgree) {
    // A fixed seed makes every round the same on each run.
    std::mt19937 rng(16);
    // The parts mix text with attributes, wrap toggles, double width, line-drawing sets, insert
    // mode, regions, tabs, shifts and bytes above 0x7F, so both paths get exercised on each of
    // them.
    const std::vector<std::string> parts = {"The quick brown fox ",
                                            "jumps\r\n",
                                            "\x1B[1m",
                                            "\x1B[0m",
                                            "\x1B[5;60H",
                                            "\x1B[?7l",
                                            "\x1B[?7h",
                                            "\x1B#6",
                                            "\x1B#5",
                                            "\x1B(0lqqk\x1B(B",
                                            "\x1B[4h",
                                            "\x1B[4l",
                                            "\t",
                                            "\x1B[3;20r",
                                            "\x1B[24;75H",
                                            "\x1B[8m",
                                            "\x1B[28m",
                                            "\x0E",
                                            "\x0F",
                                            "\x1B)0",
                                            "\x85\xC9\xFE"};
    // 50 rounds of 300 random parts each.
    for (int round = 0; round < 50; ++round) {
        std::string s;
        for (int i = 0; i < 300; ++i)
            s += parts[rng() % parts.size()];
        Model a(24, 80), b(24, 80);
        // Per the comment above, the printer copy pushes b onto the character-by-character path,
        // and b is also fed one byte at a time.
        b.vt.printing = true;
        a.feed(s);
        for (char c : s)
            b.feed(std::string(1, c));
        // ASSERT stops at the first difference, so a failing round reports one cell rather than
        // hundreds.
        ASSERT_EQ(a.vt.cursor_row, b.vt.cursor_row);
        ASSERT_EQ(a.vt.cursor_col, b.vt.cursor_col);
        ASSERT_EQ(a.vt.wrap_pending, b.vt.wrap_pending);
        for (int r = 1; r <= 24; ++r)
            for (int c = 1; c <= 80; ++c)
                ASSERT_EQ(a.cell(r, c), b.cell(r, c))
                    << "round " << round << " at " << r << "," << c;
    }
}

// ---- Erasing, scrolling, insert and delete -----------------------------------------

// Rows a..f on rows 1..6, then the bytes.
struct EditCase {
    int type;
    const char* bytes;
    // Rows 1..7 joined by '|'. The seventh shows whether text was pushed down past row 6.
    const char* rows; // rows 1..7, '|' between them
    const char* at;
    // Counted from the roll-back's appended total before and after the case's bytes.
    int rolled; // lines appended to the roll-back
};

// Joins the text of rows 1..n with '|': six rows "aaa" to "fff" and a blank seventh give
// "aaa|bbb|ccc|ddd|eee|fff|".
std::string rows_of(const Model& m, int n) {
    std::string s;
    for (int r = 1; r <= n; ++r)
        s += (r > 1 ? "|" : "") + m.text(r);
    return s;
}

TEST(Edit, EraseScrollInsertDelete) {
    const EditCase cases[] = {
        // ED: 2 clears all (the rows with text go to the roll-back); only
        // ANSI homes the cursor.
        {lv::VT102, "\x1B[3;2H\x1B[2J", "||||||", "3,2", 6},
        {lv::VTANSI, "\x1B[3;2H\x1B[2J", "||||||", "1,1", 6},
        {lv::VT102, "\x1B[3;2H\x1B[J", "aaa|bbb|c||||", "3,2", 0},
        {lv::VT102, "\x1B[3;2H\x1B[1J", "||  c|ddd|eee|fff|", "3,2", 0},
        {lv::VT102, "\x1B[H\x1B[0J", "||||||", "1,1", 6},
        // EL.
        {lv::VT102, "\x1B[2;2H\x1B[K", "aaa|b|ccc|ddd|eee|fff|", "2,2", 0},
        {lv::VT102, "\x1B[2;2H\x1B[1K", "aaa|  b|ccc|ddd|eee|fff|", "2,2", 0},
        {lv::VT102, "\x1B[2;2H\x1B[2K", "aaa||ccc|ddd|eee|fff|", "2,2", 0},
        // IL and DL: from the cursor row to the bottom margin, counts
        // bounded by the region, nothing outside it.
        {lv::VT102, "\x1B[2;1H\x1B[L", "aaa||bbb|ccc|ddd|eee|fff", "2,1", 0},
        {lv::VT102, "\x1B[2;1H\x1B[65535L", "aaa||||||", "2,1", 0},
        {lv::VT102, "\x1B[2;1H\x1B[2M", "aaa|ddd|eee|fff|||", "2,1", 0},
        {lv::VT102, "\x1B[1;4r\x1B[2;1H\x1B[M", "aaa|ccc|ddd||eee|fff|", "2,1", 0},
        {lv::VT102, "\x1B[1;2r\x1B[4;1H\x1B[L", "aaa|bbb|ccc|ddd|eee|fff|", "4,1", 0},
        {lv::VT102, "\x1B[1;2r\x1B[4;1H\x1B[M", "aaa|bbb|ccc|ddd|eee|fff|", "4,1", 0},
        {lv::VT102, "\x1B[3;6r\x1B[1;1H\x1B[9L", "aaa|bbb|ccc|ddd|eee|fff|", "1,1", 0},
        // ICH and DCH, limited to the row.
        {lv::VT102, "\x1B[1;2H\x1B[@", "a aa|bbb|ccc|ddd|eee|fff|", "1,2", 0},
        {lv::VT102, "\x1B[1;2H\x1B[9999@", "a|bbb|ccc|ddd|eee|fff|", "1,2", 0},
        {lv::VT102, "\x1B[1;2H\x1B[P", "aa|bbb|ccc|ddd|eee|fff|", "1,2", 0},
        {lv::VT102, "\x1B[1;2H\x1B[9999P", "a|bbb|ccc|ddd|eee|fff|", "1,2", 0},
        // Scrolling regions: index at the bottom margin scrolls only the
        // region; only a region starting at the top feeds the roll-back.
        {lv::VT102, "\x1B[2;4r\x1B[4;1H\n", "aaa|ccc|ddd||eee|fff|", "4,1", 0},
        {lv::VT102, "\x1B[1;4r\x1B[4;1H\n", "bbb|ccc|ddd||eee|fff|", "4,1", 1},
        {lv::VT102, "\x1B[2;4r\x1B[2;1H\x1BM", "aaa||bbb|ccc|eee|fff|", "2,1", 0},
        {lv::VT102,
         "\x1B[2;4r\x1B[4;1H\x1B"
         "D",
         "aaa|ccc|ddd||eee|fff|", "4,1", 0},
        {lv::VT102, "\x1B[2;4r\x1B[6;1H\n\n\n", "aaa|bbb|ccc|ddd|eee|fff|", "9,1", 0},
        {lv::VT102, "\x1B[24;1H\n", "bbb|ccc|ddd|eee|fff||", "24,1", 1},
        // DECSTBM: valid, reversed, too low, missing bottom, none.
        {lv::VT102, "\x1B[3;3H\x1B[10;5r\x1B[1;1H\x1BM", "|aaa|bbb|ccc|ddd|eee|fff", "1,1", 0},
        {lv::VT102, "\x1B[5;99r\x1B[1;1H\x1BM", "|aaa|bbb|ccc|ddd|eee|fff", "1,1", 0},
        {lv::VT102, "\x1B[3r\x1B[3;1H\x1BM", "aaa|bbb||ccc|ddd|eee|fff", "3,1", 0},
        {lv::VT102, "\x1B[3;5r\x1B[r\x1B[1;1H\x1BM", "|aaa|bbb|ccc|ddd|eee|fff", "1,1", 0},
    };
    for (const auto& k : cases) {
        Model m(24, 80, k.type);
        // Writes "aaa" to "fff" on rows 1 to 6 and homes the cursor before each case's own bytes.
        m.feed("aaa\r\nbbb\r\nccc\r\nddd\r\neee\r\nfff\x1B[H");
        // Taking appended before the case means only lines pushed by k.bytes are counted, not the
        // setup's.
        uint64_t before = m.vt.roll.appended;
        m.feed(k.bytes);
        std::string what = testing::PrintToString(std::string(k.bytes));
        EXPECT_EQ(rows_of(m, 7), k.rows) << what;
        EXPECT_EQ(m.cursor(), k.at) << what;
        // Two clears, for example, must report 6: only the six rows holding text are appended to
        // the roll-back.
        EXPECT_EQ(int(m.vt.roll.appended - before), k.rolled) << what;
    }
}

TEST(Edit, RegionIsSetOnlyWhenSound) {
    struct {
        const char* bytes;
        int top, bot;
        const char* at;
    } cases[] = {
        {"\x1B[5;10r", 5, 10, "1,1"}, {"\x1B[?6h\x1B[5;10r", 5, 10, "5,1"},
        {"\x1B[10;5r", 1, 24, "3,3"}, {"\x1B[5;5r", 1, 24, "3,3"},
        {"\x1B[5;99r", 1, 24, "3,3"}, {"\x1B[0;10r", 1, 10, "1,1"},
        {"\x1B[5r", 5, 24, "1,1"},    {"\x1B[5;0r", 5, 24, "1,1"},
        {"\x1B[;5r", 1, 5, "1,1"},    {"\x1B[65535;65535r", 1, 24, "3,3"},
    };
    // Starting from 3,3 shows whether a region was accepted. An accepted one homes the cursor (to
    // the region's top in origin mode) and a refused one leaves it at 3,3. A top of 0 is taken as
    // 1, and a bottom of 0 or a missing bottom as the last row.
    for (const auto& k : cases) {
        Model m;
        // feed returns the model, so calls chain.
        m.feed("\x1B[3;3H").feed(k.bytes);
        EXPECT_EQ(m.vt.margin_top, k.top) << k.bytes + 1;
        EXPECT_EQ(m.vt.margin_bottom, k.bot) << k.bytes + 1;
        EXPECT_EQ(m.cursor(), k.at) << k.bytes + 1;
    }
}

// ---- Character sets ------------------------------------------------------------------

TEST(Charsets, GraphicsNationalAndShifts) {
    struct {
        int type;
        const char* bytes;
        // Only the listed columns are compared, so a short list checks just the first cells.
        std::vector<uint8_t> codes; // screen codes of row 1 from column 1
        bool transparent;
    } cases[] = {
        {lv::VT102,
         "\x1B(0qxlkmjntuvw`afg~_",
         {196, 179, 218, 191, 192, 217, 197, 195, 180, 193, 194, 4, 176, 248, 241, 250, 32},
         true},
        {lv::VT102, "\x1B(0q\x1B(Bq", {196, 'q'}, true},
        {lv::VT102, "\x1B)0q\x0Eq\x0Fq", {'q', 196, 'q'}, true},
        {lv::VT102, "\x1B(A#a", {156, 'a'}, true},
        {lv::VT102, "\x1B(A#", {'#'}, false},
        {lv::VT102, "\x1B(K#q", {'#', 'q'}, true}, // other sets are ASCII
        {lv::VTANSI, "\x1B(0q", {'q'}, true},
        {lv::VT52,
         "\x1B"
         "Fq\x1BGq",
         {196, 'q'},
         true},
        {lv::VT52, "\x1B(0q", {'0', 'q'}, true},
        {lv::VT220, "\x1B*0\x1BNqq", {196, 'q'}, true},
        {lv::VT220, "\x1B+0\x1Boqq", {196, 196}, true},
        {lv::VT102, "\x1B*0\x1BNq", {'q'}, true}, // G2 is the VT220's
        // ESC 7 keeps the sets, ESC 8 brings them back.
        {lv::VT102,
         "\x1B(0\x1B"
         "7\x1B(B\x1B"
         "8q",
         {196},
         true},
    };
    for (const auto& k : cases) {
        Model m(24, 80, k.type);
        // Some rows turn charset_transparent off: with it off, "\x1B(A#" gives a plain '#', and
        // with it on the same bytes give 156.
        m.vt.charset_transparent = k.transparent;
        m.feed(k.bytes);
        // Columns are counted from 1, so entry i of codes is column i + 1.
        for (size_t i = 0; i < k.codes.size(); ++i)
            EXPECT_EQ(m.cell(1, int(i) + 1).ch, k.codes[i])
                << testing::PrintToString(std::string(k.bytes)) << " column " << i + 1;
    }
}

// ---- Attributes -----------------------------------------------------------------------

TEST(Attributes, SgrGivesTheAttributeByte) {
    struct {
        // Every case writes an X after its bytes, so cell 1,1 holds the attribute in force at that
        // moment.
        const char* bytes; // then "X" is written
        uint8_t attr;
        uint8_t flags;
        uint8_t ch;
    } cases[] = {
        {"", 0x30, 0, 'X'},
        {"\x1B[1m", 0x38, lv::AF_BOLD, 'X'},
        {"\x1B[1;1m", 0x38, lv::AF_BOLD, 'X'},
        {"\x1B[4m", 0x3E, lv::AF_UNDERLINE, 'X'},
        {"\x1B[1;4m", 0x36, lv::AF_BOLD | lv::AF_UNDERLINE, 'X'},
        {"\x1B[5m", 0xB0, lv::AF_BLINK, 'X'},
        {"\x1B[7m", 0x03, lv::AF_REVERSE, 'X'},
        {"\x1B[7;1m", 0x0B, lv::AF_REVERSE | lv::AF_BOLD, 'X'},
        {"\x1B[1m\x1B[22m", 0x30, 0, 'X'},
        {"\x1B[4;24m", 0x30, 0, 'X'},
        {"\x1B[7m\x1B[27m", 0x30, 0, 'X'},
        {"\x1B[5;25m", 0x30, 0, 'X'},
        {"\x1B[1;4;5;7m\x1B[m", 0x30, 0, 'X'},
        {"\x1B[31m", 0x34, 0, 'X'},
        {"\x1B[44m", 0x10, 0, 'X'},
        {"\x1B[37;40m", 0x07, 0, 'X'},
        {"\x1B[38;39;90m", 0x30, 0, 'X'}, // not ours: ignored
        {"\x1B[8m", 0x30, lv::AF_INVISIBLE, ' '},
        {"\x1B[8;28m", 0x30, 0, 'X'},
        {"\x1B[}\x1B[1}", 0x38, lv::AF_BOLD, 'X'},
        // Screen reversed: colours go to the other half.
        {"\x1B[?5h", 0x03, 0, 'X'},
        {"\x1B[?5h\x1B[31m", 0x43, 0, 'X'},
        // Only nine parameters count.
        {"\x1B[0;0;0;0;0;0;0;0;0;1m", 0x30, 0, 'X'},
        {"\x1B[1;1;1;1;1;1;1;1;4;7m", 0x36, lv::AF_BOLD | lv::AF_UNDERLINE, 'X'},
    };
    // A fresh model for each case starts from the default attribute 0x30 that the empty row
    // expects.
    for (const auto& k : cases) {
        Model m;
        m.feed(std::string(k.bytes) + "X");
        std::string what = testing::PrintToString(std::string(k.bytes));
        EXPECT_EQ(int(m.cell(1, 1).attr), int(k.attr)) << what;
        EXPECT_EQ(int(m.cell(1, 1).flags), int(k.flags)) << what;
        // Under the invisible attribute the cell stores a blank in place of the X, while the flags
        // still show AF_INVISIBLE.
        EXPECT_EQ(m.cell(1, 1).ch, k.ch) << what;
    }
}

TEST(Attributes, ScreenReverseTurnsEveryCell) {
    Model m;
    // Cells 1 and 2 carry the default attribute; cell 3 has 0x34 from SGR 31.
    m.feed("ab\x1B[31mc");
    // Reversing the screen rewrites every cell already on it, blank ones included: 0x30 becomes
    // 0x03 and 0x34 becomes 0x43.
    m.feed("\x1B[?5h");
    EXPECT_EQ(m.cell(1, 1).attr, 0x03);
    EXPECT_EQ(m.cell(1, 3).attr, 0x43);
    EXPECT_EQ(m.cell(24, 80).attr, 0x03);
    // A second set of the same mode must not swap the cells back.
    m.feed("\x1B[?5h"); // already so: nothing
    EXPECT_EQ(m.cell(1, 1).attr, 0x03);
    // Resetting the mode turns the cells back, so cell 3 is 0x34 again.
    m.feed("\x1B[?5l");
    EXPECT_EQ(m.cell(1, 3).attr, 0x34);
}

// ---- Reports ----------------------------------------------------------------------------

struct ReportCase {
    int type;
    std::function<void(lv::Vt&)> setup;
    const char* bytes;
    std::string replies;
};

TEST(Reports, AnswersToTheHost) {
    auto none = [](lv::Vt&) {};
    // The rows set line as a speed with a parity letter or 0. In the parameter reports the second
    // and third fields follow the parity and the fourth and fifth the speed, as the 9600, 19200
    // 'e' and 57600 'o' rows show.
    auto at9600 = [](lv::Vt& v) { v.line = {9600, 0}; };
    const ReportCase cases[] = {
        {lv::VT102, none, "\x1B[c", "\x1B[?6c"},
        {lv::VT102, none, "\x1B[0c", "\x1B[?6c"},
        {lv::VT102, none, "\x1B[1c", ""},
        {lv::VT102, none, "\x1BZ", "\x1B[?6c"},
        {lv::VT100, none, "\x1B[c", "\x1B[?1c"},
        {lv::VT220, none, "\x1B[c", "\x1B[?62;2;15c"},
        {lv::VTANSI, none, "\x1B[c\x1BZ", "\x1B\x1B"},
        {lv::VT52, none, "\x1BZ", "\x1B/Z"},
        {lv::VT102, none, "\x1B[?2l\x1BZ\x1B<\x1BZ", "\x1B/Z\x1B[?6c"},
        {lv::VT102, none, "\x1B[5n", "\x1B[0n"},
        {lv::VT102, none, "\x1B[3;12H\x1B[6n", "\x1B[3;12R"},
        {lv::VT102, none, "\x1B[5;10r\x1B[?6h\x1B[2;3H\x1B[6n", "\x1B[6;3R"},
        {lv::VT102, none, "\x1B[15n\x1B[25n\x1B[26n", "\x1B[?10n\x1B[?21n\x1B[?27;1n"},
        {lv::VT102, none, "\x1B(A\x1B[26n", "\x1B[?27;2n"},
        {lv::VT102, none, "\x1B[7n\x1B[n", ""},
        {lv::VT102, at9600, "\x1B[x", "\x1B[2;1;1;112;112;1;0x"},
        {lv::VT102, at9600, "\x1B[1x", "\x1B[3;1;1;112;112;1;0x"},
        {lv::VT102, at9600, "\x1B[2x", ""},
        {lv::VT102,
         [](lv::Vt& v) {
             v.line = {19200, 'e'};
         },
         "\x1B[x", "\x1B[2;5;2;120;120;1;0x"},
        {lv::VT102,
         [](lv::Vt& v) {
             v.line = {57600, 'o'};
         },
         "\x1B[x", "\x1B[2;4;2;128;128;1;0x"},
        {lv::VT102, none, "\x05", ""},
        {lv::VT102, [](lv::Vt& v) { v.cfg.answerback = 1, v.cfg.answerback_text = "hello\n"; },
         "\x05", "hello\n"},
        // 8-bit controls: only a VT220 that recognises them switches.
        {lv::VT220, [](lv::Vt& v) { v.c1 = true; }, "\x1B G\x1B[c\x1B[6n",
         "\x9B?62;2;15c\x9B"
         "1;1R"},
        {lv::VT220, none, "\x1B G\x1B[c", "\x1B[?62;2;15c"},
        {lv::VT220, [](lv::Vt& v) { v.c1 = true; }, "\x1B G\x1B F\x1B[c", "\x1B[?62;2;15c"},
        {lv::VT102, [](lv::Vt& v) { v.c1 = true; }, "\x1B G\x1B[c", "\x1B[?6c"},
        // C1 controls received as single bytes.
        {lv::VT220, [](lv::Vt& v) { v.c1 = true; },
         "\x9B"
         "5n",
         "\x1B[0n"},
    };
    // Each case gets a fresh model, runs its setup on the Vt, and compares everything replies()
    // drains.
    for (const auto& k : cases) {
        Model m(24, 80, k.type);
        k.setup(m.vt);
        m.feed(k.bytes);
        EXPECT_EQ(m.replies(), k.replies) << testing::PrintToString(std::string(k.bytes));
    }
}

// A host that asks a million times gets a bounded answer, and the model
// does not stall on it.
TEST(Reports, RepliesAreBoundedAndRateLimited) {
    // The clock is a lambda with no captures, so the fake time lives in a static the lambda can
    // reach without capturing it.
    static int64_t fake_now = 0;
    Model m;
    m.vt.clock = [] { return fake_now; };
    std::string burst;
    // A million device status requests, each answered with the 4-byte "\x1B[0n". This is why the
    // length must be a multiple of 4.
    for (int i = 0; i < 1000000; ++i)
        burst += "\x1B[5n";
    m.feed(burst);
    std::string r = m.replies();
    // The first burst is answered only up to VT_REPLY_BURST bytes, and never with part of a reply.
    EXPECT_LE(r.size(), size_t(lv::VT_REPLY_BURST));
    EXPECT_GT(r.size(), 0u);
    EXPECT_EQ(r.size() % 4, 0u); // whole replies only
    m.feed(burst);
    // With the clock unchanged the budget stays spent, so a second burst gets no answer at all.
    EXPECT_EQ(m.replies(), ""); // no time has passed: nothing more
    // Once the clock moves on, replies flow again, but no more than VT_REPLY_RATE bytes.
    fake_now += 1000;
    m.feed(burst);
    size_t second = m.replies().size();
    EXPECT_GT(second, 0u);
    EXPECT_LE(second, size_t(lv::VT_REPLY_RATE));
    // Undrained replies never pile up beyond the budget either.
    fake_now += 100000;
    m.feed(burst);
    m.feed(burst);
    EXPECT_LE(m.vt.replies.size(), size_t(lv::VT_REPLY_BURST));
    EXPECT_GT(m.vt.replies_dropped, 0u);
}

// ---- Control strings and APC ------------------------------------------------------------

TEST(Strings, SwallowedToTheirEnd) {
    // A 1 MiB string body, far past any sequence buffer, must still be skipped without reaching
    // the screen.
    std::string big(1 << 20, 'x');
    struct {
        std::string bytes;
        // Each case writes "a", then a control string, then "b", so the row reads "ab" only when
        // the whole string in between was swallowed.
        const char* row;
    } cases[] = {
        {"a\x1BP1;2|xyz\x1B\\b", "ab"},
        {"a\x1B]0;title\x07"
         "b",
         "ab"},
        {"a\x1B]0;title\x1B\\b", "ab"},
        {"a\x1B]0;title\x18"
         "b",
         "ab"},
        {"a\x1BPjunk\x1A"
         "b",
         "ab"},
        {"a\x1B^pm\x1B\\b", "ab"},
        {"a\x1BP\x07q\x1B\\b", "ab"},
        {"a\x1BPx\x1Byz\x1B\\b", "ab"},
        {"a\x1B]" + big +
             "\x07"
             "b",
         "ab"},
        {"a\x1B[" + std::string(300, '1') + "Cb", "ab"}, // too long: ignored
        {"a\x1B[1;5;3;4;5;6;7;8;9;10;11;12Hb", "a   b"},
    };
    // None of these is an APC, so apc_collected must stay empty after each.
    for (const auto& k : cases) {
        Model m;
        m.feed(k.bytes);
        EXPECT_EQ(m.text(1), k.row) << testing::PrintToString(k.bytes.substr(0, 40));
        EXPECT_TRUE(m.vt.apc_collected.empty());
    }
}

TEST(Apc, OffDiscardsOnStopsForTheCaller) {
    // Exactly VT_APCMAX bytes, the longest APC kept. One byte more makes the whole APC discarded.
    const std::string full(size_t(lv::VT_APCMAX), 'x');
    struct {
        int mode;
        std::string bytes;
        bool has;        // an APC waits afterwards
        std::string apc; // its text
        size_t used;     // bytes the first write takes
    } cases[] = {
        {0, "a\x1B_echo hi\x1B\\b", false, "", 13},
        {1, "a\x1B_echo hi\x1B\\b", true, "echo hi", 12},
        {2, "a\x1B_echo hi\x1B\\b", true, "echo hi", 12},
        {1,
         "\x1B_a\x1B"
         "bc\x1B\\",
         true,
         "a\x1B"
         "bc",
         8},
        {1, "\x1B_echo\x18 hi\x1B\\", false, "", 12},
        {1, "\x1B_" + full + "\x1B\\", true, full, full.size() + 4},
        {1, "\x1B_" + full + "y\x1B\\", false, "", full.size() + 5},
    };
    for (const auto& k : cases) {
        Model m(24, 80, lv::VT102, [&](TermSettings& s) { s.apc = k.mode; });
        // vt_write returns how many bytes it took, which shows where it stopped for the caller.
        size_t used = lv::vt_write(m.vt, k.bytes);
        std::string text;
        // vt_take_apc reports whether an APC was waiting and hands over its text. A CAN inside the
        // APC, or one byte past VT_APCMAX, leaves none.
        bool got = lv::vt_take_apc(m.vt, text);
        std::string what = testing::PrintToString(k.bytes.substr(0, 20));
        EXPECT_EQ(used, k.used) << what;
        EXPECT_EQ(got, k.has) << what;
        EXPECT_EQ(text, k.apc) << what;
    }
}

TEST(Apc, SecondOneNeverReplacesTheWaitingOne) {
    // APC mode 1 with C1 recognised, so 0x9F and 0x9C start and end the first APC as single bytes.
    Model m(24, 80, lv::VT220, [](TermSettings& s) { s.apc = 1; });
    m.vt.c1 = true;
    m.feed("\x9F"
           "first\x9C");
    // A second APC while the first is still waiting is dropped, but writing continues, so "after"
    // still reaches row 1.
    m.feed("\x1B_second\x1B\\after");
    std::string t;
    ASSERT_TRUE(lv::vt_take_apc(m.vt, t));
    EXPECT_EQ(t, "first");
    EXPECT_FALSE(lv::vt_take_apc(m.vt, t));
    EXPECT_EQ(m.text(1), "after");
    // Once the waiting one has been taken, a new APC is collected again.
    m.feed("\x1B_third\x1B\\");
    ASSERT_TRUE(lv::vt_take_apc(m.vt, t));
    EXPECT_EQ(t, "third");
}

// ---- Modes, reset, debug, printer ---------------------------------------------------------

TEST(Modes, SetAndReset) {
    Model m(24, 80, lv::VT102);
    // Sets cursor keys, keypad, keyboard lock, mode 12, newline, cursor hide and mode 35 in one
    // write. Mode 12 set means local_echo is off.
    m.feed("\x1B[?1h\x1B=\x1B[2h\x1B[12h\x1B[20h\x1B[?25l\x1B[?35h");
    EXPECT_TRUE(m.vt.cursor_keys_app);
    EXPECT_TRUE(m.vt.keypad_app);
    EXPECT_TRUE(m.vt.keyboard_locked);
    EXPECT_FALSE(m.vt.local_echo);
    EXPECT_TRUE(m.vt.newline);
    EXPECT_TRUE(m.vt.cr_display);
    EXPECT_FALSE(m.vt.cursor_visible);
    EXPECT_TRUE(m.vt.hebrew);
    m.feed("\x1B[12l\x1B>");
    EXPECT_TRUE(m.vt.local_echo);
    EXPECT_FALSE(m.vt.keypad_app);
    // Newline mode: LF also returns the carriage.
    m.feed("\x1B[H\x1B[2Jab\ncd");
    EXPECT_EQ(m.text(2), "cd");
    m.feed("\x1B[20l\x1B[H\x1B[2Jab\ncd");
    EXPECT_EQ(m.text(2), "  cd");
    // A full reset takes the SET TERMINAL values back.
    m.feed("\x1B[?7l\x1B[4h\x1B[?6h\x1B[5;6r\x1B[1m\x1B(0\x1B"
           "c");
    EXPECT_TRUE(m.vt.autowrap);
    EXPECT_FALSE(m.vt.insert);
    EXPECT_FALSE(m.vt.origin);
    EXPECT_EQ(m.vt.margin_bottom, 24);
    EXPECT_EQ(m.vt.attr, 0x30);
    EXPECT_FALSE(m.vt.cursor_keys_app);
    EXPECT_TRUE(m.vt.cursor_visible);
    EXPECT_EQ(m.cursor(), "1,1");
    // The settings callback sets the start-up values: wrap 0 gives autowrap off, and arrow_keys 1
    // gives cursor keys in application mode.
    Model w(24, 80, lv::VT100, [](TermSettings& s) { s.wrap = 0, s.arrow_keys = 1; });
    EXPECT_FALSE(w.vt.autowrap);
    EXPECT_TRUE(w.vt.cursor_keys_app);
}

TEST(Modes, DebugShowsBytesAndInterpretsNothing) {
    // With debug on, bytes are shown rather than acted on. ESC shows as a letter in the attribute
    // 0x3E, the rest of its sequence reversed (0x03), and plain text as 0x30.
    Model m(24, 80, lv::VT102, [](TermSettings& s) { s.debug = 1; });
    m.feed("\x1B[5;5Ha\r\nb\x7F\x85");
    // Columns 2 to 6 hold "[5;5H", 7 the plain 'a', and 8 and 9 the M and J that stand for CR and
    // LF. No cursor move took place.
    EXPECT_EQ(m.text(1), "[[5;5HaMJ");
    EXPECT_EQ(m.cell(1, 1).attr, 0x3E); // ESC as a letter in the underline colour
    EXPECT_EQ(m.cell(1, 2).attr, 0x03); // inside the sequence: reversed
    EXPECT_EQ(m.cell(1, 7).attr, 0x30);
    EXPECT_EQ(m.cell(1, 8).attr, 0x3E);
    // On row 2, DEL shows as '?' and 0x85 is stored as itself, in the same attribute as other
    // controls.
    EXPECT_EQ(m.codes(2).substr(0, 3), "b?\x85");
    EXPECT_EQ(m.cell(2, 3).attr, 0x3E);
    // Once debug is off, the same sequence moves the cursor again and 'z' lands at 5,5.
    lv::vt_set_debug(m.vt, false);
    m.feed("\x1B[5;5Hz");
    EXPECT_EQ(m.cell(5, 5).ch, 'z');
}

TEST(Modes, PrinterGetsWhatIsShown) {
    Model m;
    m.vt.printing = true;
    m.feed("ab\x1B[1mc\x1B]0;t\x07"
           "d\r\n");
    // The print copy keeps text and SGR sequences but not the OSC string.
    EXPECT_EQ(lv::vt_take_print(m.vt), "ab\x1B[1mcd\r\n");
    m.feed("\x1B[Hhello   \x1B[2;1Hworld");
    // vt_print_rows gives rows 1 to 3 with trailing blanks cut and each ended by CRLF, so the
    // blank third row is a bare "\r\n".
    EXPECT_EQ(lv::vt_print_rows(m.vt, 1, 3), "hello\r\nworld\r\n\r\n");
}

// ---- Roll-back and size ------------------------------------------------------------------

std::string rolled(const Model& m, int k) {
    // from_newest(0) is the newest roll-back line. Each line holds roll.cols cells.
    const Cell* p = m.vt.roll.from_newest(k);
    std::string s;
    for (int c = 0; c < m.vt.roll.cols; ++c)
        s += char(p[c].ch);
    // Trailing blanks are cut. For an all-blank line find_last_not_of gives npos, and npos + 1
    // wraps to 0, so the whole line is erased and the result is "".
    return s.erase(s.find_last_not_of(' ') + 1);
}

TEST(Rollback, LinesThatLeaveTheScreen) {
    // The tune callback limits the roll-back to 64 lines.
    Model m(24, 80, lv::VT102, [](TermSettings& s) { s.scrollback = 64; });
    for (int i = 1; i <= 200; ++i)
        m.feed("L" + std::to_string(i) + "\r\n");
    EXPECT_EQ(m.vt.roll.line_count, 64);
    EXPECT_EQ(m.vt.roll.appended, 177u);
    EXPECT_EQ(rolled(m, 0), "L177");
    EXPECT_EQ(rolled(m, 63), "L114");
    EXPECT_EQ(m.text(1), "L178");
    // A cleared screen keeps its text up to the last non-blank row.
    Model c;
    // The cleared rows go to the roll-back up to the last one with text: "a", an empty row and "b"
    // make three, while the blank rows below are not kept.
    c.feed("a\r\n\r\nb\r\n\x1B[2J");
    EXPECT_EQ(c.vt.roll.line_count, 3);
    EXPECT_EQ(rolled(c, 0), "b");
    EXPECT_EQ(rolled(c, 1), "");
    EXPECT_EQ(rolled(c, 2), "a");
    // A reset of a screen that is already blank appends nothing.
    c.feed("\x1B"
           "c");
    EXPECT_EQ(c.vt.roll.line_count, 3); // nothing on the screen to keep
}

TEST(Rollback, ResizeKeepsTheCursorLineAndTheLines) {
    Model m(24, 80);
    // The last line has no CRLF, so the cursor stays after "row24" at column 6 of row 24.
    for (int i = 1; i <= 24; ++i)
        m.feed("row" + std::to_string(i) + (i < 24 ? "\r\n" : ""));
    // Shrinking to 10 rows keeps the cursor line at the bottom: rows 15 to 24 stay, rows 1 to 14
    // go to the roll-back, the newest being row14. The roll-back takes the new width.
    lv::vt_resize(m.vt, 10, 40);
    EXPECT_EQ(m.vt.screen_rows, 10);
    EXPECT_EQ(m.text(10), "row24");
    EXPECT_EQ(m.text(1), "row15");
    EXPECT_EQ(m.cursor(), "10,6");
    EXPECT_EQ(m.vt.roll.line_count, 14);
    EXPECT_EQ(rolled(m, 0), "row14");
    EXPECT_EQ(m.vt.roll.cols, 40);
    // Sizes past the limits are clamped, and the grown screen still shows the same line on row 10.
    lv::vt_resize(m.vt, 300, 500); // clamped to the limits
    EXPECT_EQ(m.vt.screen_rows, lv::VT_MAXROWS);
    EXPECT_EQ(m.vt.screen_cols, lv::VT_MAXCOLS);
    EXPECT_EQ(m.text(10), "row24");
    EXPECT_TRUE(m.vt.tabs.size() > size_t(lv::VT_MAXCOLS));
    // Sets and clears a stop at column 132 of the large screen before shrinking to 1 x 1, which is
    // then clamped to the minimum size.
    m.feed("\x1B[1;132H\x1BH\x1B[3g\x1B[1;132H\x1B[g");
    lv::vt_resize(m.vt, 1, 1);
    EXPECT_EQ(m.vt.screen_rows, lv::VT_MINROWS);
    EXPECT_EQ(m.vt.screen_cols, lv::VT_MINCOLS);
}

// ---- Hostile input ---------------------------------------------------------------------------

void check_invariants(const lv::Vt& vt, const std::string& where) {
    ASSERT_GE(vt.cursor_row, 1) << where;
    ASSERT_LE(vt.cursor_row, vt.screen_rows) << where;
    ASSERT_GE(vt.cursor_col, 1) << where;
    ASSERT_LE(vt.cursor_col, vt.screen_cols) << where;
    // double_width_rows is indexed from 0, hence cursor_row - 1. On such a row the cursor may not
    // reach the last column.
    if (vt.double_width_rows[size_t(vt.cursor_row - 1)]) {
        ASSERT_LE(vt.cursor_col, vt.screen_cols - 1) << where;
    }
    ASSERT_GE(vt.margin_top, 1) << where;
    // Top must be above bottom. The (screen_rows == 1) term adds one on a one-row screen, where
    // top and bottom are both 1.
    ASSERT_LT(vt.margin_top, vt.margin_bottom + (vt.screen_rows == 1)) << where;
    ASSERT_LE(vt.margin_bottom, vt.screen_rows) << where;
    ASSERT_LE(vt.replies.size(), size_t(lv::VT_REPLY_BURST)) << where;
    ASSERT_LE(vt.apc_collected.size(), size_t(lv::VT_APCMAX)) << where;
    // seq_length may sit one past VT_SEQMAX, as the sequences it records grow no further than
    // that.
    ASSERT_LE(vt.seq_length, lv::VT_SEQMAX + 1) << where;
}

TEST(Hostile, RandomAndBiasedBytesKeepTheCursorOnTheScreen) {
    // A fixed seed makes every run feed the same bytes.
    std::mt19937 rng(1616);
    // The alphabet favours bytes that start, continue and end sequences, so random input reaches
    // deep parser states more often than plain noise would.
    const std::string alphabet = "\x1B[;?0123456789#()YHABCDfJKLMP@"
                                 "rhlmnxgcZ78DEM\x05\x08\t\n\r\x0E\x0F\x18\x1A_P]\\ \x9B\x9F";
    const int sizes[][2] = {{24, 80}, {2, 2}, {5, 3}, {60, 132}, {7, 9}};
    // Each round takes one of five sizes and terminal types 1 to 5 in turn, with C1 on in odd
    // rounds.
    for (int round = 0; round < 40; ++round) {
        auto [rows, cols] = sizes[round % 5];
        int type = 1 + round % 5;
        Model m(rows, cols, type, [](TermSettings& s) { s.apc = 1, s.answerback = 1; });
        m.vt.c1 = round % 2;
        for (int i = 0; i < 20000; ++i) {
            // Two bytes in three come from the alphabet and the rest are any byte value.
            unsigned char b =
                (rng() % 3) ? uint8_t(alphabet[rng() % alphabet.size()]) : uint8_t(rng());
            // One byte per write, so the invariants are checked after every single byte.
            lv::vt_write(m.vt, &b, 1);
            // Replies are drained only about once in 64 bytes, so the bound on undrained replies
            // is also tested.
            if (rng() % 64 == 0) m.replies();
            std::string t;
            lv::vt_take_apc(m.vt, t);
            check_invariants(m.vt, "round " + std::to_string(round) + " byte " + std::to_string(i));
            // Stops at the first broken invariant instead of reporting it again for every later
            // byte.
            if (HasFatalFailure()) return;
        }
    }
}

TEST(Hostile, HugeParametersAndCounts) {
    const char* cases[] = {
        "\x1B[65535L",
        "\x1B[65535M",
        "\x1B[65535@",
        "\x1B[65535P",
        "\x1B[65535A",
        "\x1B[65535B",
        "\x1B[65535C",
        "\x1B[65535D",
        "\x1B[4294967296;4294967296H",
        "\x1B[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20m",
        "\x1B[65535;65535r",
        "\x1B[?65535h",
        "\x1B[65535g",
        "\x1B[65535n",
        "\x1B[65535x",
        "\x1B[65535J",
        "\x1B[65535K",
        "\x1BY\xFF\xFF",
        "\x1B#6\x1B[65535C\x1B#3\x1B#5",
        "\x1B[65535;65535H\x1B#6",
    };
    // One model per type and size keeps its state from case to case, so each case starts wherever
    // the previous one left the screen.
    for (int type = lv::VT52; type <= lv::VT220; ++type)
        for (auto [rows, cols] : {std::pair{24, 80}, {2, 2}, {3, 5}}) {
            Model m(rows, cols, type);
            for (const char* c : cases) {
                // Each case starts at 2;2 and ends with "xyz", so text is written right after the
                // extreme parameters.
                m.feed(std::string("\x1B[2;2H") + c + "xyz");
                check_invariants(m.vt, c);
                if (HasFatalFailure()) return;
            }
        }
}

} // namespace
