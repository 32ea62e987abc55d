// CONNECT sessions run in this process: the line is the fake line (what
// the program sends is recorded, carrier and CTS are the test's), the
// user's terminal is a pseudo-terminal whose other side a test thread
// types into and reads. Each test checks the bytes the host receives, the
// screen model, how the session ends and that the terminal settings come
// back exactly.
#include <gtest/gtest.h>

#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "comm/line.h"
#include "command/fields.h"
#include "command/loop.h"
#include "core/log.h"
#include "core/platform/platform.h"
#include "core/program.h"
#include "core/settings.h"
#include "core/subsystems.h"
#include "script/macros.h"
#include "support/lvtest.h"
#include "terminal/connect.h"
#include "terminal/keymap.h"
#include "terminal/term_settings.h"
#include "vtharness.h"

using namespace lv;
using namespace std::chrono_literals;

namespace {

int64_t now() {
    return plat_now_ms();
}

// The user's terminal: a pseudo-terminal in its ordinary (cooked) state,
// whose slave is the program's console. What the program draws is kept.
struct UserTerminal {
    lvtest::PtyPair pty{false};
    std::thread reader;
    std::atomic<bool> stop{false};
    std::mutex mu;
    std::string shown;

    explicit UserTerminal(int rows = 25, int cols = 80) {
        resize(rows, cols);
        line.console_in = line.console_out = pty.slave;
        line.console_is_keyboard = 1;
        reader = std::thread([this] {
            char buf[4096];
            while (!stop) {
                pollfd p{pty.master, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0) continue;
                ssize_t n = read(pty.master, buf, sizeof buf);
                if (n <= 0) continue;
                std::lock_guard<std::mutex> lk(mu);
                shown.append(buf, size_t(n));
            }
        });
    }
    ~UserTerminal() {
        stop = true;
        reader.join();
        line.console_in = 0;
        line.console_out = 1;
        line.console_is_keyboard = 0;
    }
    void resize(int rows, int cols) {
        winsize ws{};
        ws.ws_row = (unsigned short)rows;
        ws.ws_col = (unsigned short)cols;
        ioctl(pty.master, TIOCSWINSZ, &ws);
    }
    void type(const std::string& keys) {
        ASSERT_EQ(write(pty.master, keys.data(), keys.size()), ssize_t(keys.size()));
    }
    bool saw(const std::string& text) {
        std::lock_guard<std::mutex> lk(mu);
        return shown.find(text) != std::string::npos;
    }
    std::string settings() const { return lvtest::stty_g(pty.slave); }
};

bool wait_until(const std::function<bool()>& pred, int ms = 5000) {
    int64_t end = now() + ms;
    while (now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return pred();
}

// Looks at the model under the critical section the session uses.
bool screen(const std::function<bool(const Vt&)>& pred, int ms = 5000) {
    return wait_until(
        [&] {
            std::lock_guard<std::recursive_mutex> lk(plat_critical_section());
            return pred(emulated_screen);
        },
        ms);
}

std::string row(int r) {
    std::lock_guard<std::recursive_mutex> lk(plat_critical_section());
    std::string s;
    for (int c = 1; c <= emulated_screen.screen_cols; ++c)
        s += char(vt_cell(emulated_screen, r, c).ch);
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

bool active() {
    return connect_info().active;
}

struct Connect : ::testing::Test {
    FakeLine fake;
    std::unique_ptr<UserTerminal> user;
    pthread_t main_thread = pthread_self();

    void SetUp() override {
        user.reset();
        fake.out.clear();
        fake.events.clear();
        fake.carrier = fake.cts = true;
        fake.hungup = false;
        core = CoreState{};
        core.local = 1;
        settings = Settings{};
        terminal_settings = TermSettings{};
        parser_state = ParserState{};
        script_reset();
        keymap_init();
        connect_reset();
        line_open_fake(fake);
        core.speed = fake.speed;
        line.carrier_watch = 2;
        user = std::make_unique<UserTerminal>();
    }
    void TearDown() override {
        user.reset();
        line_close();
        connect_reset();
        keymap_init();
        script_reset();
        parser_state = ParserState{};
        terminal_settings = TermSettings{};
        settings = Settings{};
        core = CoreState{};
    }

    // Host output, then a marker drawn at the top: once it shows, the
    // reader has taken everything before it. (A session after another needs
    // a marker of its own: the screen still shows the last one.)
    void host(const std::string& bytes, const std::string& marker = "READY") {
        bool vt52 = terminal_settings.type == VT52;
        ASSERT_TRUE(fake.feed(bytes + (vt52 ? "\x1BH\x1BK" : "\x1B[1;1H\x1B[2K") + marker));
        ASSERT_TRUE(screen([&](const Vt& vt) {
            for (size_t i = 0; i < marker.size(); ++i)
                if (vt_cell(vt, 1, int(i) + 1).ch != (unsigned char)marker[i]) return false;
            return true;
        })) << "the host's bytes were not shown";
    }

    // One session: the user's part runs on its own thread once the session
    // is up; the session is ended with the escape character and C if the
    // user's part did not end it, or by a hang-up as the last resort.
    int session(const std::function<void()>& user_part) {
        std::thread t([&] {
            if (!wait_until(active)) return;
            user_part();
            if (!active()) return;
            user->type("\x1D"
                       "c");
            if (!wait_until([] { return !active(); }, 5000)) fake.hungup = true;
        });
        int r = connect_session();
        t.join();
        // Keys typed after the session ended do not reach the next one.
        tcflush(user->pty.slave, TCIFLUSH);
        return r;
    }
};

// What keys send to the host, on each terminal type and in each mode.
TEST_F(Connect, KeysSendWhatTheTerminalWould) {
    const struct Row {
        const char* what;
        std::function<void()> setup;
        const char* host; // the host's bytes before the keys
        std::string keys;
        std::string want;
    } rows[] = {
        {"arrows", {}, "", "\x1B[A\x1B[D", "\x1B[A\x1B[D"},
        {"arrows in application mode", {}, "\x1B[?1h", "\x1B[A\x1BOD", "\x1BOA\x1BOD"},
        {"arrows of a VT52", [] { terminal_settings.type = VT52; }, "", "\x1B[A",
         "\x1B"
         "A"},
        {"PF1..PF4", {}, "", "\x1BOP\x1BOS", "\x1BOP\x1BOS"},
        {"PF1 of a VT52", [] { terminal_settings.type = VT52; }, "", "\x1BOP", "\x1BP"},
        // The keypad's keys send their characters; the DEC keypad is on the
        // Alt keys (kp0..kp9, kpminus, kpcoma, kpdot, kpenter).
        {"keypad keys", {}, "\x1B=", "\x1BOp\x1BOl\x1BOM", "0,\r"},
        {"DEC keypad, numeric",
         {},
         "",
         "\x1B"
         "5\x1B-\x1B\r",
         "5-\r"},
        {"DEC keypad, application",
         {},
         "\x1B=",
         "\x1B"
         "5\x1B-\x1B,\x1B.\x1B\r",
         "\x1BOu\x1BOm\x1BOl\x1BOn\x1BOM"},
        {"DEC keypad of a VT52, application", [] { terminal_settings.type = VT52; }, "\x1B=",
         "\x1B"
         "0\x1B\r",
         "\x1B?p\x1B?M"},
        {"Enter, keypad Enter, kpenter in newline mode: CR LF once",
         {},
         "\x1B[20h",
         "\r\x1BOM\x1B\r",
         "\r\n\r\n\r\n"},
        {"VT220 function and editing keys",
         [] {
             terminal_settings.type = VT220;
             key_definition_store(319, "\\Kdecf6");
             key_definition_store(320, "\\Kdecfind");
             key_definition_store(321, "\\Kdechelp");
         },
         "", "\x1B[15~\x1B[17~\x1B[18~", "\x1B[17~\x1B[1~\x1B[28~"},
        {"decf11 of a VT102 is ESC", [] { key_definition_store(319, "\\Kdecf11"); }, "", "\x1B[15~",
         "\x1B"},
        {"Ctrl-Space, Delete, Shift-Tab, Tab, Backspace",
         {},
         "",
         std::string("\0\x1B[3~\x1B[Z\t\x7F", 10),
         std::string("\0\x7F\b\t\x7F", 5)},
        {"Ctrl-C is a character for the host", {}, "", "\x03", "\x03"},
        {"Alt with an unbound key is Esc and the key", {}, "", "\x1Bj", "\x1Bj"},
        {"backslash code after the escape character",
         {},
         "",
         "\x1D\\65\r\x1D\\x4a\r\x1D\\z\r",
         "AJ"},
        {"escape 0 sends NUL, escape escape sends it",
         {},
         "",
         "\x1D"
         "0\x1D\x1D\x1Dz\x1D ",
         std::string("\0\x1D", 2)},
        {"a definition with a verb", [] { key_definition_store('a', "ab\\Kuparr"); }, "", "a",
         "ab\x1B[A"},
        {"a definition with a variable", [] { key_definition_store('a', "x\\v(cmdlevel)y"); }, "",
         "a", "x0y"},
        {"an over-long variable name is sent as text",
         [] { key_definition_store('a', "\\v(abcdefghijklmnopqrstuvwxyz)"); }, "", "a",
         "\\v(abcdefghijklmnopqrstuvwxyz)"},
        {"an over-long verb name is skipped",
         [] { key_definition_store('a', "a\\K" + std::string(40, 'x') + " b"); }, "", "a", "a b"},
        {"compose, 8-bit commands", [] { parser_state.command_char_mask = 255; }, "",
         "\x1B"
         "cA`\x1B"
         "cqq",
         "\xC0"},
        {"compose with 7-bit commands",
         {},
         "",
         "\x1B"
         "ca'",
         "a"},
        {"even parity", [] { settings.parity = PAR_EVEN; }, "", "ab", "\xE1\xE2"},
        {"locking shifts on a 7-bit terminal",
         [] {
             parser_state.command_char_mask = 255;
             terminal_settings.locking_shift = 1;
             terminal_settings.bytesize = 7;
         },
         "",
         "\xE9\xE9"
         "a",
         "\x0Eii\x0F"
         "a"},
        {"a report's 8-bit CSI on a VT220", [] { terminal_settings.type = VT220; }, "\x1B G",
         "\x1B[A",
         "\x9B"
         "A"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        SetUp();
        if (r.setup) r.setup();
        int got = session([&] {
            if (*r.host) host(r.host);
            user->type(r.keys);
        });
        EXPECT_EQ(got, 1);
        EXPECT_EQ(fake.out, r.want);
        TearDown();
    }
}

TEST_F(Connect, RepliesAnswerbackAndLocalEchoReachTheHost) {
    terminal_settings.answerback = 1;
    session([&] {
        host("\x1B[5;10H\x1B[6n\x05");
        EXPECT_TRUE(wait_until([&] {
            std::lock_guard<std::recursive_mutex> lk(plat_critical_section());
            return fake.out.find("\n") != std::string::npos;
        }));
    });
    EXPECT_EQ(fake.out, "\x1B[5;10RLinux Lorvet 501190 VT102\n");
    fake.out.clear();
    settings.duplex = 1; // local echo: what is typed is shown as well as sent
    session([&] {
        host("", "ready");
        user->type("hi");
        EXPECT_TRUE(screen([](const Vt& vt) { return vt_cell(vt, 1, 7).ch == 'i'; }));
    });
    EXPECT_EQ(fake.out, "hi");
    EXPECT_EQ(row(1), "readyhi");
}

// Each way a session ends by itself: the message, within a second, and
// the terminal settings as they were.
TEST_F(Connect, EndsOnCarrierLossHangUpAndABlockedLine) {
    const struct {
        const char* what;
        std::function<void(FakeLine&)> prepare;
        std::function<void(Connect&)> act;
        const char* message;
        int64_t within_ms;
    } rows[] = {
        {"carrier lost", {}, [](Connect& c) { c.fake.carrier = false; }, "Carrier lost.\r\n", 1000},
        {"the other side hung up",
         {},
         [](Connect& c) { c.fake.hungup = true; },
         "Connection closed.\r\n",
         1000},
        {"a line held past the transmit time-out",
         [](FakeLine& f) {
             settings.flow = FLOW_RTS_CTS;
             terminal_settings.xmit_timeout = 1;
             f.cts = false;
         },
         [](Connect& c) { c.user->type("x"); },
         "Serial port blocked\r\nTx waiting for CTS to be turned ON\r\n", 1000 + 1000},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        SetUp();
        if (r.prepare) r.prepare(fake);
        std::string before = user->settings();
        int64_t t0 = 0;
        session([&] {
            host("");
            t0 = now();
            r.act(*this);
            wait_until([] { return !active(); }, 5000);
        });
        int64_t took = now() - t0;
        // A loaded machine may be slow to schedule; the session's own
        // limits are the second (a half-second check) and the time-out.
        EXPECT_LT(took, r.within_ms + 500) << "ended after " << took << " ms";
        EXPECT_TRUE(wait_until([&] { return user->saw(r.message); }, 2000)) << r.message;
        EXPECT_EQ(user->settings(), before);
        EXPECT_EQ(fake.out.find('x'), std::string::npos) << "a held character never went";
        TearDown();
    }
}

TEST_F(Connect, AHeldCharacterGoesWhenTheLineFreesAndTheSessionGoesOn) {
    settings.flow = FLOW_RTS_CTS;
    terminal_settings.xmit_timeout = 5;
    fake.cts = false;
    session([&] {
        host("");
        user->type("x");
        std::this_thread::sleep_for(300ms);
        fake.cts = true;
        ASSERT_TRUE(wait_until([&] {
            std::lock_guard<std::recursive_mutex> lk(plat_critical_section());
            return fake.out == "x";
        }));
        EXPECT_TRUE(active());
        user->type("y");
    });
    EXPECT_EQ(fake.out, "xy");
    EXPECT_TRUE(connect_info().message.empty());
}

TEST_F(Connect, BreaksAndHangUpOnTheLine) {
    session([&] {
        user->type("\x1D"
                   "b\x1B"
                   "b");
    });
    int breaks = 0;
    for (const auto& e : fake.events)
        if (e.sig == 'B' && e.on) ++breaks;
    EXPECT_EQ(breaks, 2);
    // Escape U: the line is hung up (DTR dropped) after leaving.
    fake.events.clear();
    session([&] {
        user->type("\x1D"
                   "U");
    });
    EXPECT_EQ(connect_info().message, "Hangup.\n");
    bool dropped = false;
    for (const auto& e : fake.events)
        dropped = dropped || (e.sig == 'D' && !e.on);
    EXPECT_TRUE(dropped);
}

// A key whose definition names a macro ends the session; the rest of the
// definition goes out at the next key, even after SET KEY CLEAR freed the
// definition it came from.
TEST_F(Connect, TheRestOfADefinitionAfterAMacroIsKept) {
    macro_define("mymac", "set key clear");
    key_definition_store('a', "one\\Kmymac two");
    session([&] { user->type("a"); });
    ConnectInfo info = connect_info();
    EXPECT_EQ(info.key_macro, "mymac");
    EXPECT_EQ(info.key_macro_rest, " two");
    EXPECT_EQ(fake.out, "one");
    keymap_init(); // what the macro does
    fake.out.clear();
    session([&] { user->type("z"); });
    EXPECT_EQ(fake.out, " two") << "the next key sent the rest, not itself";
}

// An APC ends the session (APC ON); what the host sent after it is shown
// when the session starts again.
TEST_F(Connect, AnApcEndsTheSessionAndWhatFollowsWaits) {
    terminal_settings.apc = 1;
    session([&] {
        host("");
        fake.feed("\x1B[2;1H\x1B_echo hi\x1B\\AFTER");
        wait_until([] { return !active(); });
    });
    EXPECT_NE(row(2), "AFTER");
    session([&] { EXPECT_TRUE(screen([](const Vt& vt) { return vt_cell(vt, 2, 1).ch == 'A'; })); });
    EXPECT_EQ(row(2), "AFTER");
}

// While the roll-back is viewed the host keeps writing to the live screen;
// the view stays on its lines, and End shows everything that came.
TEST_F(Connect, RollBackWhileTheHostWrites) {
    session([&] {
        std::string lines;
        for (int i = 1; i <= 53; ++i)
            lines += std::to_string(i) + "\r\n";
        host(lines);
        user->type("\x1B[5~"); // Page Up
        ASSERT_TRUE(wait_until([] { return connect_info().roll_back == 24; }));
        std::string more = "\x1B[24;1H";
        for (int i = 54; i <= 63; ++i)
            more += "\r\n" + std::to_string(i);
        ASSERT_TRUE(fake.feed(more));
        EXPECT_TRUE(screen([](const Vt& vt) { return vt_cell(vt, 24, 2).ch == '3'; }));
        EXPECT_TRUE(wait_until([] { return connect_info().roll_back == 34; }))
            << "the view keeps its lines: " << connect_info().roll_back;
        user->type("\x1B[F"); // End
        EXPECT_TRUE(wait_until([] { return connect_info().roll_back == 0; }));
    });
    EXPECT_EQ(row(24), "63");
}

TEST_F(Connect, RollOnKeepsTheKeyboardUntilTheLiveScreen) {
    terminal_settings.roll = 1;
    session([&] {
        std::string lines;
        for (int i = 1; i <= 40; ++i)
            lines += std::to_string(i) + "\r\n";
        host(lines);
        user->type("\x1B[5~"
                   "abc");
        ASSERT_TRUE(wait_until([] { return connect_info().roll_back > 0; }));
        user->type("\x1B[F"
                   "d");
    });
    EXPECT_EQ(fake.out, "d") << "keys other than the roll-back's were refused while viewing";
}

TEST_F(Connect, ResizingRedrawsAtTheNewSize) {
    session([&] {
        host("");
        user->resize(31, 100);
        pthread_kill(main_thread, SIGWINCH);
        EXPECT_TRUE(
            screen([](const Vt& vt) { return vt.screen_rows == 30 && vt.screen_cols == 100; }));
        user->resize(10, 40);
        pthread_kill(main_thread, SIGWINCH);
        EXPECT_TRUE(
            screen([](const Vt& vt) { return vt.screen_rows == 9 && vt.screen_cols == 40; }));
    });
}

// Leaving never waits on the reader, however busy the line is.
TEST_F(Connect, LeavingWhileTheHostFloodsIsPrompt) {
    std::atomic<bool> flood{true};
    std::thread host_side([&] {
        std::string chunk;
        for (int i = 0; i < 200; ++i)
            chunk += "the quick brown fox " + std::to_string(i) + "\r\n";
        while (flood)
            fake.feed(chunk);
    });
    for (int i = 0; i < 10; ++i) {
        int64_t took = 0;
        session([&] {
            std::this_thread::sleep_for(20ms);
            int64_t t0 = now();
            user->type("\x1D"
                       "c");
            wait_until([] { return !active(); });
            took = now() - t0;
        });
        EXPECT_LT(took, 2000) << "session " << i;
    }
    flood = false;
    host_side.join();
}

TEST_F(Connect, SessionLogAndPrinterFile) {
    lvtest::TempDir dir;
    ASSERT_GT(log_open(LOG_SESSION, dir.file("session.log"), false), 0);
    settings.printer = dir.file("printer.txt");
    session([&] {
        host("\x1B[2;1Hsecond row\x1B[3;1Hthird");
        user->type("\x1D"
                   "f");     // print the screen
        user->type("\x1Bp"); // Alt-p: the same
    });
    log_close(LOG_SESSION);
    EXPECT_NE(lvtest::read_file(dir.file("session.log")).find("second row"), std::string::npos);
    std::string printed = lvtest::read_file(dir.file("printer.txt"));
    std::string screen_text = "READY\r\nsecond row\r\nthird\r\n";
    EXPECT_EQ(printed.substr(0, screen_text.size()), screen_text);
    EXPECT_NE(printed.find(screen_text, screen_text.size()), std::string::npos) << "twice";
}

} // namespace
