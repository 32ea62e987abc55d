// The renderer: a model screen, changed at random, drawn into a
// pseudo-terminal; what comes out of the other end goes into libvterm as
// the user's terminal, which must then show the model: every glyph (UTF-8
// or the ASCII stand-ins), the colours or attributes, the cursor.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <random>
#include <thread>

#include <vterm.h>

#include "support/lvtest.h"
#include "terminal/render.h"
#include "vtharness.h"

using namespace lv;

namespace {

// Swaps bit 0 with bit 2 of a three-bit colour: index 1 becomes 4, 4 becomes 1, 3 becomes 6, and
// 0, 2, 5 and 7 stay the same. This turns the model's attribute colour into the indexed colour
// libvterm reports.
constexpr int pc_to_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The user's terminal: a pseudo-terminal whose far end feeds libvterm.
struct UserTerminal {
    // The renderer writes to the slave side, and the reader thread below collects everything that
    // appears on the master side.
    lvtest::PtyPair pty;
    VTerm* vt;
    VTermScreen* screen;
    std::mutex m;
    // got holds every byte read so far and is guarded by m, and fed is how many of those bytes
    // libvterm has already consumed.
    std::string got;
    std::atomic<bool> stop{false};
    std::thread reader;
    size_t fed = 0;

    UserTerminal(int rows, int cols, bool utf8) {
        vt = vterm_new(rows, cols);
        vterm_set_utf8(vt, utf8);
        screen = vterm_obtain_screen(vt);
        vterm_screen_reset(screen, 1);
        // The 50 ms poll timeout lets the loop notice stop even when no output comes, and a failed
        // or empty read ends the thread.
        reader = std::thread([this] {
            char buf[4096];
            while (!stop) {
                pollfd p{pty.master, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0) continue;
                ssize_t n = read(pty.master, buf, sizeof buf);
                if (n <= 0) break;
                std::lock_guard<std::mutex> g(m);
                got.append(buf, size_t(n));
            }
        });
    }
    ~UserTerminal() {
        // stop must be set before join, or the reader loop would never end and join would block.
        stop = true;
        reader.join();
        vterm_free(vt);
    }
    // Writes what the renderer has, and lets libvterm read all of it.
    void show(Renderer& r) {
        // The target is computed before the flush: every byte libvterm has already taken, plus the
        // renderer's pending output. It assumes nothing else arrived on the master side since the
        // last call.
        size_t want = fed + r.out.size();
        ASSERT_EQ(render_flush(r, pty.slave), 0);
        // Waits at most about two seconds, 1000 rounds of 2 ms, for the reader thread to catch up.
        for (int i = 0; i < 1000; ++i) {
            {
                std::lock_guard<std::mutex> g(m);
                if (got.size() >= want) break;
            }
            usleep(2000);
        }
        std::lock_guard<std::mutex> g(m);
        // The count must match exactly. Too few bytes means they did not arrive in time, and too
        // many means unexpected bytes came back from the pseudo-terminal.
        ASSERT_EQ(got.size(), want);
        // Only the new bytes go to libvterm, so each show continues the same byte stream rather
        // than replaying it.
        vterm_input_write(vt, got.data() + fed, got.size() - fed);
        fed = got.size();
    }
    VTermScreenCell cell(int row, int col) {
        VTermScreenCell c;
        // libvterm positions count from 0, while the model and the test count from 1.
        vterm_screen_get_cell(screen, VTermPos{row - 1, col - 1}, &c);
        return c;
    }
    std::pair<int, int> cursor() {
        VTermPos p;
        vterm_state_get_cursorpos(vterm_obtain_state(vt), &p);
        return {p.row + 1, p.col + 1};
    }
};

// Host output of every kind the renderer must show.
std::string random_update(std::mt19937& rng) {
    static const std::vector<std::string> parts = {
        "plain text ",
        "\r\n",
        "\x1B[1m",
        "\x1B[4m",
        "\x1B[5m",
        "\x1B[7m",
        "\x1B[0m",
        "\x1B[31m",
        "\x1B[42m",
        "\x1B[37;44m",
        "\x1B(0lqqqk x x mqqqj\x1B(B",
        "\x1B(0`afgjklmnopqrstuvwxyz{|}~\x1B(B",
        "\x82\x9C\xB0\xB1\xB2\xC4\xC9\xCD\xDB\xE1\xE3\xF8\xFB\x01\x03\x1B[0m",
        "\x1B[K",
        "\x1B[2J",
        "\x1B[1J",
        "\x1B[5;10r\x1B[10;1H\n\n\x1B[r",
        "\x1B[3L",
        "\x1B[2M",
        "\x1B[4@",
        "\x1B[3P",
        "\x1B#6wide",
        "\x1B#5",
        "\x1B[?25l",
        "\x1B[?25h",
        "\x1B[?5h",
        "\x1B[?5l",
        "\x1B(A#",
        "\x1B[24;80HZ",
        "\x1B[8mhidden\x1B[28m",
        "\t|"};
    std::string s;
    // Builds 1 to 8 parts. About a third of them are preceded by a cursor move to a random row
    // 1–24 and column 1–80, matching the 24x80 screens the tests use.
    int n = 1 + int(rng() % 8);
    for (int i = 0; i < n; ++i) {
        if (rng() % 3 == 0)
            s += "\x1B[" + std::to_string(1 + rng() % 24) + ";" + std::to_string(1 + rng() % 80) +
                 "H";
        s += parts[rng() % parts.size()];
    }
    return s;
}

struct Variant {
    const char* term;
    bool utf8;
};

// Checks every cell's glyph and colours or attributes, then the cursor. The first failing ASSERT
// only returns from this helper, so the caller has to check HasFatalFailure.
void expect_same(UserTerminal& t, const Vt& vt, const Renderer& r, const std::string& where) {
    for (int row = 1; row <= vt.screen_rows; ++row) {
        for (int col = 1; col <= vt.screen_cols; ++col) {
            // The last cell of a terminal that scrolls when it is written is
            // never drawn.
            if (r.caps.am && !r.caps.xenl && row == vt.screen_rows && col == vt.screen_cols)
                continue;
            const Cell& c = vt_cell(vt, row, col);
            VTermScreenCell s = t.cell(row, col);
            std::string mine, theirs;
            // An empty libvterm cell counts as a space. Without UTF-8, libvterm's code point is
            // taken as a single byte.
            append_glyph(mine, c, r.utf8);
            if (r.utf8)
                append_utf8(theirs, s.chars[0] ? char32_t(s.chars[0]) : U' ');
            else
                theirs = s.chars[0] ? std::string(1, char(s.chars[0])) : " ";
            std::string at = where + " at " + std::to_string(row) + "," + std::to_string(col);
            ASSERT_EQ(theirs, mine) << at;
            // Example: attr 0x1C has foreground bits 4, which map to 1, and bit 3 set. With 16
            // colours the foreground is 9 and bold is off; with 8 colours it is 1 and bold is on.
            // The background (0x1C>>4)&7 = 1 maps to 4.
            if (r.caps.colors >= 8) {
                bool sixteen = r.caps.colors >= 16;
                int fg = pc_to_ansi[c.attr & 7] + (sixteen && (c.attr & 8) ? 8 : 0);
                int bg = pc_to_ansi[(c.attr >> 4) & 7] + (sixteen && (c.attr & 0x80) ? 8 : 0);
                ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&s.fg)) << at;
                ASSERT_EQ(int(s.fg.indexed.idx), fg) << at;
                ASSERT_EQ(int(s.bg.indexed.idx), bg) << at;
                ASSERT_EQ(bool(s.attrs.bold), !sixteen && (c.attr & 8)) << at;
                ASSERT_EQ(bool(s.attrs.underline), bool(c.flags & AF_UNDERLINE)) << at;
            } else {
                ASSERT_EQ(bool(s.attrs.bold), bool(c.flags & AF_BOLD)) << at;
                ASSERT_EQ(bool(s.attrs.underline), bool(c.flags & AF_UNDERLINE)) << at;
                ASSERT_EQ(bool(s.attrs.reverse), bool(c.flags & AF_REVERSE)) << at;
                ASSERT_EQ(bool(s.attrs.blink), bool(c.flags & AF_BLINK)) << at;
            }
        }
    }
    // The cursor position is only compared when the model shows the cursor.
    if (vt.cursor_visible) {
        EXPECT_EQ(t.cursor(), std::make_pair(vt.cursor_row, vt.cursor_col)) << where;
    }
}

TEST(Render, DrawnIntoAPtyTheTerminalShowsTheModel) {
    const Variant variants[] = {
        {"xterm-256color", true},    // 16 colours and more, UTF-8
        {"linux", true},             // 8 colours: bold for the bright ones
        {"vt100", false},            // no colours: attribute flags, ASCII
        {"no-such-terminal", false}, // unknown: ANSI defaults
    };
    for (const auto& v : variants) {
        TermCaps caps;
        bool known = term_caps_load(caps, v.term);
        // term_caps_load reports false only for the unknown name, and the renderer still runs with
        // whatever caps it filled in.
        EXPECT_EQ(known, std::string(v.term) != "no-such-terminal") << v.term;
        Renderer r;
        render_init(r, caps, v.utf8);
        UserTerminal t(24, 80, v.utf8);
        vth::Model m(24, 80);
        // The fixed seed gives every variant the same 60 updates, so a failure can be reproduced.
        std::mt19937 rng(17);
        for (int step = 0; step < 60; ++step) {
            m.feed(random_update(rng));
            render_draw(r, vt_frame(m.vt));
            t.show(r);
            expect_same(t, m.vt, r, std::string(v.term) + " step " + std::to_string(step));
            // Stops at the first fatal mismatch so one bad cell does not flood the log.
            if (HasFatalFailure()) return;
        }
    }
}

TEST(Render, OnlyTheDifferenceIsSent) {
    TermCaps caps;
    term_caps_load(caps, "xterm-256color");
    Renderer r;
    render_init(r, caps, true);
    vth::Model m(24, 80);
    m.feed("\x1B[2J\x1B[1;1Hsome text on the screen\x1B[10;5Hmore");
    render_draw(r, vt_frame(m.vt));
    size_t full = r.out.size();
    // Clearing out leaves only later draws in the buffer. The identical second frame must add
    // nothing.
    r.out.clear();
    render_draw(r, vt_frame(m.vt));
    EXPECT_EQ(r.out, ""); // nothing changed, the cursor is where it was
    m.feed("\x1B[20;30HX");
    render_draw(r, vt_frame(m.vt));
    // One changed character plus a cursor move must cost under 30 bytes, while the first full draw
    // exceeded one byte per cell of 24x80.
    EXPECT_LT(r.out.size(), 30u) << testing::PrintToString(r.out);
    EXPECT_GT(full, 24u * 80u);
    EXPECT_NE(r.out.find('X'), std::string::npos);
}

TEST(Render, SizeChangeDrawsEverythingAgain) {
    TermCaps caps;
    term_caps_load(caps, "xterm-256color");
    Renderer r;
    render_init(r, caps, true);
    UserTerminal t(24, 80, true);
    vth::Model m(24, 80);
    for (int i = 1; i <= 30; ++i)
        m.feed("line " + std::to_string(i) + "\r\n");
    render_draw(r, vt_frame(m.vt));
    t.show(r);
    vt_resize(m.vt, 10, 40);
    // The model and the user's terminal are both resized to 10x40 so the comparison below uses the
    // same size.
    vterm_set_size(t.vt, 10, 40);
    render_draw(r, vt_frame(m.vt));
    // The clear string must begin exactly sgr0.size() bytes into the output, which means the
    // redraw after the size change starts by clearing.
    EXPECT_EQ(r.out.rfind(caps.clear, 0 + caps.sgr0.size()), caps.sgr0.size());
    t.show(r);
    expect_same(t, m.vt, r, "after the size change");
    // Thirty lines with CRLF leave the cursor on an empty bottom row, so after shrinking, row 10
    // is blank and row 9 holds the last line.
    EXPECT_EQ(m.text(10), "");
    EXPECT_EQ(m.text(9), "line 30");
}

TEST(Render, FramesAreSkippedWhileOutputFlows) {
    Renderer r;
    render_init(r, term_caps_ansi(), true);
    // With a 20 ms interval and a draw at 1000, a frame is not due at 1010 while output flows. It
    // is due at 1010 once the output stops, and due at 1020 regardless.
    r.interval_ms = 20;
    EXPECT_TRUE(render_due(r, 1000, true)); // nothing drawn yet
    vth::Model m(4, 10);
    render_draw(r, vt_frame(m.vt), 1000);
    EXPECT_FALSE(render_due(r, 1010, true));
    EXPECT_TRUE(render_due(r, 1010, false)); // the output has stopped: draw
    EXPECT_TRUE(render_due(r, 1020, true));
}

TEST(Render, TheLastCellOfAScrollingTerminalIsLeftAlone) {
    TermCaps caps = term_caps_ansi();
    // With automatic margins and no xenl, writing the bottom-right cell would scroll the terminal,
    // so of "abcde" on the last row only "abcd" may be sent.
    caps.am = true;
    caps.xenl = false;
    Renderer r;
    render_init(r, caps, true);
    vth::Model m(3, 5);
    m.feed("\x1B[3;1Habcde");
    render_draw(r, vt_frame(m.vt));
    EXPECT_NE(r.out.find("abcd"), std::string::npos);
    EXPECT_EQ(r.out.find("abcde"), std::string::npos);
}

TEST(Render, WindowSizeOfATerminal) {
    lvtest::PtyPair p;
    winsize ws{33, 101, 0, 0};
    ASSERT_EQ(ioctl(p.slave, TIOCSWINSZ, &ws), 0);
    int rows = 0, cols = 0;
    ASSERT_TRUE(term_size(p.slave, rows, cols));
    EXPECT_EQ(rows, 33);
    EXPECT_EQ(cols, 101);
    int fd[2];
    ASSERT_EQ(pipe(fd), 0);
    // A pipe has no window size, so term_size must fail.
    EXPECT_FALSE(term_size(fd[0], rows, cols));
    close(fd[0]);
    close(fd[1]);
    render_watch_resize();
    // The first take clears any resize already pending, so the raised SIGWINCH is seen exactly
    // once.
    render_take_resize();
    raise(SIGWINCH);
    EXPECT_TRUE(render_take_resize());
    EXPECT_FALSE(render_take_resize());
}

} // namespace
