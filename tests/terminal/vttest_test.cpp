// The vttest screens (cursor movement, screen features, character sets,
// double size, VT102 insert and delete), recorded once, replayed through
// the model and through libvterm: at every point where vttest waited for
// Return the two screens must look the same. Where this terminal is meant
// to behave otherwise, the row of the table says why: either the reference
// is given the bytes with our rule applied, or the rows where the reference
// is known to be wrong are named (and must indeed differ).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "vtharness.h"
#include "vtref.h"

namespace {

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// What the reference is fed instead of the recorded bytes, chunk by chunk.
using Rule = std::string (*)(const std::string&, int& state);

std::string as_recorded(const std::string& s, int&) {
    return s;
}

// Inside an escape sequence a backspace takes back the last character
// collected and other controls (CR, VT, ...) are ignored; a VT100 would
// act on them.
std::string controls_in_sequences(const std::string& s, int& st) {
    std::string out;
    for (unsigned char c : s) {
        if (st == 0) {
            out += char(c);
            if (c == 0x1B) st = 1;
            continue;
        }
        if (c == 8) {
            if (out.back() != '\x1B') out.pop_back();
        } else if (c == 0x1B || c == 0x18 || c == 0x1A) {
            out += char(c);
            st = c == 0x1B ? 1 : 0;
        } else if (c >= 0x20) {
            out += char(c);
            bool csi = st == 2;
            if (st == 1 && c == '[')
                st = 2;
            else if (st == 1 && c >= 0x30)
                st = 0;
            else if (csi && c >= 0x40)
                st = 0;
        }
    }
    return out;
}

// DECCOLM clears the screen and homes the cursor (as a VT100 does, which
// libvterm does not), but the width stays; while the 132-column flag is
// set a character at the last column overwrites it instead of wrapping.
std::string deccolm_keeps_width(const std::string& s, int&) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        out += s[i];
        if (s.compare(i, 5, "\x1B[?3h") == 0 || s.compare(i, 5, "\x1B[?3l") == 0) {
            bool on = s[i + 4] == 'h';
            out += s.substr(i + 1, 4);
            out += on ? "\x1B[?7l\x1B[H\x1B[2J" : "\x1B[?7h\x1B[H\x1B[2J";
            i += 4;
        }
    }
    return out;
}

// Glyph variants that mean the same character.
std::string same_glyphs(std::string s) {
    for (auto [from, to] :
         {std::pair<const char*, const char*>{"\u2A7D", "\u2264"}, {"\u2A7E", "\u2265"}}) {
        for (size_t p; (p = s.find(from)) != std::string::npos;)
            s.replace(p, std::strlen(from), to);
    }
    return s;
}

struct Case {
    int menu;
    std::set<int> screens; // empty: all of the menu's screens
    Rule rule;
    std::set<int> ref_wrong; // rows where the reference is known to be wrong
    const char* why;
};

const Case cases[] = {
    {1, {1, 2, 6}, as_recorded, {}, "cursor movements, the box of E's and the margins"},
    {1, {3, 4}, deccolm_keeps_width, {}, "autowrap: DECCOLM clears but keeps 80 columns"},
    {1, {5}, controls_in_sequences, {}, "controls inside sequences: BS takes back a character"},
    {2,
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14},
     deccolm_keeps_width,
     {},
     "screen features: tabs, scrolling regions, origin mode, attributes"},
    {2,
     {15},
     as_recorded,
     {12, 16},
     "ESC 8 restores the character sets saved by ESC 7 (libvterm 0.1.4 keeps the current ones)"},
    {3,
     {},
     as_recorded,
     {13},
     "character sets: '_' of the special graphics is a blank (libvterm shows '_')"},
    {4, {}, deccolm_keeps_width, {}, "double-width and double-height lines"},
    {8, {}, as_recorded, {}, "VT102 insert and delete of characters and lines"},
};

TEST(Vttest, ScreensEqualTheReference) {
    for (const Case& k : cases) {
        std::string base = std::string(LV_VTTEST_DIR) + "/menu" + std::to_string(k.menu);
        std::string bytes = slurp(base + ".bin");
        std::istringstream idx(slurp(base + ".idx"));
        ASSERT_FALSE(bytes.empty()) << base;
        vth::Model model(24, 80);
        vth::Ref ref(24, 80);
        int rstate = 0;
        size_t pos = 0, off = 0;
        int screen = 0, compared = 0;
        while (idx >> off) {
            ++screen;
            std::string chunk = bytes.substr(pos, off - pos);
            pos = off;
            model.feed(chunk);
            ref.feed(k.rule(chunk, rstate));
            ref.replies();
            model.replies();
            if (!k.screens.empty() && !k.screens.count(screen)) continue;
            ++compared;
            SCOPED_TRACE("menu " + std::to_string(k.menu) + " screen " + std::to_string(screen) +
                         ": " + k.why + "\n" + model.dump());
            for (int r = 1; r <= 24; ++r) {
                std::string mine = vth::as_text(model.vt, r), theirs = same_glyphs(ref.text(r));
                if (k.ref_wrong.count(r))
                    EXPECT_NE(mine, theirs) << "row " << r << " now agrees: update the table";
                else
                    EXPECT_EQ(mine, theirs) << "row " << r;
            }
            if (k.ref_wrong.empty()) {
                EXPECT_EQ(model.cursor(), ref.cursor());
            }
        }
        EXPECT_GT(compared, 0) << "menu " << k.menu;
    }
}

} // namespace
