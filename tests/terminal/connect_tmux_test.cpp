// What a user sees in CONNECT, read back from a real terminal emulator: the
// program runs in a tmux pane, its line joined by a cable of two
// pseudo-terminals to a shell on the far side. Keys go in with send-keys,
// the screen comes back with capture-pane.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/lvtest.h"

namespace {

long long ms_now() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string run(const std::string& cmd) {
    std::string out;
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    pclose(f);
    return out;
}

bool have_tmux() {
    return system("tmux -V >/dev/null 2>&1") == 0;
}

// A tmux server of the test's own, with one 80 x 25 pane running cmd.
struct Tmux {
    std::string sock;
    explicit Tmux(const std::string& cmd, int cols = 80, int rows = 25) {
        sock = "lvtest" + std::to_string(getpid()) + "_" + std::to_string(ms_now() % 100000);
        run("tmux -L " + sock + " -f /dev/null new-session -d -x " + std::to_string(cols) + " -y " +
            std::to_string(rows) + " " + quote(cmd));
    }
    ~Tmux() { run("tmux -L " + sock + " kill-server 2>/dev/null"); }
    void command(const std::string& c) { run("tmux -L " + sock + " " + c); }
    void keys(const std::string& k) { command("send-keys " + k); }
    void type(const std::string& text) { keys("-l " + quote(text)); }
    std::vector<std::string> screen() {
        std::vector<std::string> rows;
        std::istringstream in(run("tmux -L " + sock + " capture-pane -p"));
        for (std::string l; std::getline(in, l);)
            rows.push_back(l);
        return rows;
    }
    std::string text() {
        std::string all;
        for (auto& r : screen())
            all += r + "\n";
        return all;
    }
    // Wait until the screen shows text.
    bool wait_for(const std::string& t, int ms = 15000) {
        long long end = ms_now() + ms;
        for (;;) {
            if (text().find(t) != std::string::npos) return true;
            if (ms_now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    bool wait_gone(const std::string& t, int ms = 15000) {
        long long end = ms_now() + ms;
        for (;;) {
            if (text().find(t) == std::string::npos) return true;
            if (ms_now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    // The screen once it has stopped changing.
    std::string stable() {
        std::string a = text(), b;
        for (int i = 0; i < 50; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            b = text();
            if (a == b) break;
            a = b;
        }
        return a;
    }
    // Wait until the whole screen is want (drawing may arrive in pieces).
    std::string settle_on(const std::string& want, int ms = 5000) {
        long long end = ms_now() + ms;
        std::string now = text();
        while (now != want && ms_now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            now = text();
        }
        return now;
    }
    std::string row(int n) {
        auto s = screen();
        return n >= 1 && n <= int(s.size()) ? s[size_t(n - 1)] : "";
    }
    // Row n once it starts with want, or as it is when ms have passed: a
    // full-screen program draws its rows one at a time.
    std::string wait_row(int n, const std::string& want, int ms = 5000) {
        long long end = ms_now() + ms;
        std::string now = row(n);
        while (now.compare(0, want.size(), want) != 0 && ms_now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            now = row(n);
        }
        return now;
    }
};

// A shell on the far end of the cable, on its own terminal like a login.
struct FarShell {
    pid_t pid = -1;
    explicit FarShell(const std::string& tty) {
        pid = fork();
        if (pid == 0) {
            setsid();
            int fd = open(tty.c_str(), O_RDWR);
            if (fd < 0) _exit(127);
            ioctl(fd, TIOCSCTTY, 0);
            termios t{};
            tcgetattr(fd, &t);
            t.c_iflag = ICRNL | IXON;
            t.c_oflag = OPOST | ONLCR;
            t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN | ECHOCTL | ECHOKE;
            tcsetattr(fd, TCSANOW, &t);
            winsize ws{};
            ws.ws_row = 24;
            ws.ws_col = 80;
            ioctl(fd, TIOCSWINSZ, &ws);
            dup2(fd, 0);
            dup2(fd, 1);
            dup2(fd, 2);
            if (fd > 2) close(fd);
            execle("/bin/sh", "sh", "-i", nullptr,
                   (char* const[]){(char*)"PS1=far$ ", (char*)"TERM=vt102",
                                   (char*)"PATH=/usr/bin:/bin", nullptr});
            _exit(127);
        }
    }
    ~FarShell() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

TEST(ConnectInTmux, AShellOnTheFarSideAsTheUserSeesIt) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    lvtest::TempDir dir;
    lvtest::Cable cable;
    FarShell far(cable.end_b());
    const std::string before = dir.file("before"), after = dir.file("after");
    Tmux tm("cd " + dir.path + " && stty -g > before && TERM=xterm HOME=" + dir.path + " " +
            lvtest::program() + " -Y; stty -g > after; echo program-ended; sleep 60");
    ASSERT_TRUE(tm.wait_for("Lorvet>")) << tm.text();
    tm.type("set exit warning off");
    tm.keys("Enter");
    tm.type("set line " + cable.end_a());
    tm.keys("Enter");
    tm.type("connect");
    tm.keys("Enter");
    ASSERT_TRUE(tm.wait_for("Serial")) << tm.text();
    // The status line is the last row; the far shell answers on the screen.
    ASSERT_TRUE(tm.wait_for("Prompt: Alt-x")) << tm.text();
    EXPECT_NE(tm.row(25).find("Lorvet VT102"), std::string::npos) << tm.text();
    EXPECT_NE(tm.row(25).find("Prompt: Alt-x"), std::string::npos) << tm.text();
    tm.keys("Enter");
    ASSERT_TRUE(tm.wait_for("far$")) << tm.text();

    // Escape sequences from the far side place text where they say.
    tm.type("clear; printf '\\033[2J\\033[10;20HCENTRE\\033[12;1H\\033[7mreversed\\033[m\\n'");
    tm.keys("Enter");
    ASSERT_TRUE(tm.wait_for("reversed\nfar$")) << tm.text(); // the output, not the command
    EXPECT_EQ(tm.row(10).substr(0, 25), std::string(19, ' ') + "CENTRE") << tm.text();
    EXPECT_EQ(tm.row(12).substr(0, 8), "reversed") << tm.text();

    // Lines that scroll off can be looked back at, and End returns.
    tm.type("seq 1 60");
    tm.keys("Enter");
    ASSERT_TRUE(tm.wait_for("60\nfar$")) << tm.text();
    const std::string live = tm.stable();
    tm.keys("PPage");
    ASSERT_TRUE(tm.wait_for("Scroll: 24/")) << tm.text();
    // One screen up: the 24 lines above the live screen's 38 .. 60 and prompt.
    EXPECT_EQ(tm.wait_row(1, "14"), "14") << tm.text();
    EXPECT_EQ(tm.wait_row(24, "37"), "37") << tm.text();
    EXPECT_EQ(tm.text().find("60\nfar$"), std::string::npos) << tm.text(); // below the view
    tm.keys("Home");
    ASSERT_TRUE(tm.wait_for("CENTRE")) << tm.text(); // the oldest lines
    tm.keys("End");
    ASSERT_TRUE(tm.wait_for("Prompt: Alt-x")) << tm.text();
    EXPECT_EQ(tm.settle_on(live), live);

    // The escape commands' help in a box, and the screen as it was after.
    tm.keys("C-]");
    ASSERT_TRUE(tm.wait_for(" Command:")) << tm.text();
    tm.type("?");
    ASSERT_TRUE(tm.wait_for("to return to the Lorvet prompt")) << tm.text();
    EXPECT_TRUE(tm.wait_for("to send a BREAK signal")) << tm.text();
    tm.keys("Space");
    ASSERT_TRUE(tm.wait_for("Prompt: Alt-x")) << tm.text();
    EXPECT_EQ(tm.settle_on(live), live);

    // A backslash code goes out as the character: the far shell echoes it.
    tm.keys("C-]");
    ASSERT_TRUE(tm.wait_for(" Command:")) << tm.text();
    tm.type("\\");
    tm.type("65");
    tm.keys("Enter");
    ASSERT_TRUE(tm.wait_for("far$ A")) << tm.text();
    tm.keys("C-u");

    // Back to the prompt: the command screen is there again.
    tm.keys("C-]");
    ASSERT_TRUE(tm.wait_for(" Command:")) << tm.text();
    tm.type("c");
    ASSERT_TRUE(tm.wait_for("Lorvet>connect")) << tm.text();
    EXPECT_EQ(tm.text().find("CENTRE"), std::string::npos) << tm.text();

    // And again: the session's screen is as it was left.
    tm.type("connect");
    tm.keys("Enter");
    ASSERT_TRUE(tm.wait_for("Serial")) << tm.text();
    EXPECT_TRUE(tm.wait_for("60\n")) << tm.text();

    // A smaller window: the session is drawn at the new size, the status
    // line on its last row, and the help box over it leaves it as it was.
    tm.command("resize-window -x 60 -y 20");
    ASSERT_TRUE(tm.wait_for("Lorvet VT102")) << tm.text();
    long long end = ms_now() + 15000;
    while (tm.row(20).find("Lorvet VT102") == std::string::npos && ms_now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_NE(tm.row(20).find("Lorvet VT102"), std::string::npos) << tm.text();
    EXPECT_EQ(tm.screen().size(), 20u) << tm.text();
    for (const auto& r : tm.screen())
        EXPECT_LE(r.size(), 60u) << tm.text();
    const std::string small = tm.stable();
    tm.keys("C-]");
    ASSERT_TRUE(tm.wait_for(" Command:")) << tm.text();
    tm.type("?");
    ASSERT_TRUE(tm.wait_for("to return to the Lorvet prompt")) << tm.text();
    tm.keys("Space");
    ASSERT_TRUE(tm.wait_for("Prompt: Alt-x")) << tm.text();
    EXPECT_EQ(tm.settle_on(small), small);

    tm.keys("C-]");
    tm.type("C");
    ASSERT_TRUE(tm.wait_for("Lorvet>")) << tm.text();
    tm.type("exit");
    tm.keys("Enter");
    ASSERT_TRUE(tm.wait_for("program-ended")) << tm.text();
    EXPECT_EQ(lvtest::read_file(after), lvtest::read_file(before));
    EXPECT_FALSE(lvtest::read_file(before).empty());
}

// A full-screen editor on the far side: its screen, Esc alone as a key, and
// what was typed saved in the file.
TEST(ConnectInTmux, ViOnTheFarSide) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    if (system("command -v vi >/dev/null 2>&1") != 0) GTEST_SKIP() << "vi is not installed";
    lvtest::TempDir dir;
    lvtest::write_file(dir.file("notes.txt"), "first line\nsecond line\n");
    lvtest::Cable cable;
    FarShell far(cable.end_b());
    Tmux tm("cd " + dir.path + " && TERM=xterm HOME=" + dir.path + " " + lvtest::program() +
            " -Y -l " + cable.end_a() + " -c; echo program-ended; sleep 60");
    ASSERT_TRUE(tm.wait_for("Serial")) << tm.text();
    tm.keys("Enter");
    ASSERT_TRUE(tm.wait_for("far$")) << tm.text();
    tm.type("cd " + dir.path + " && stty rows 24 cols 80 && vi -c 'set showmode' notes.txt");
    tm.keys("Enter");
    ASSERT_TRUE(tm.wait_for("second line")) << tm.text();
    EXPECT_EQ(tm.wait_row(1, "first line"), "first line") << tm.text();
    EXPECT_EQ(tm.wait_row(3, "~").substr(0, 1), "~") << tm.text();
    // Esc alone is a key (as a person types it, apart from what follows):
    // vi leaves insert mode, and the next letters are its commands.
    // vi itself waits a moment after Esc for the rest of a key's sequence,
    // so the next keys go only once its screen has settled without
    // "-- INSERT --" (a row drawn in pieces can hide it for a moment).
    auto leave_insert = [&] {
        tm.keys("Escape");
        ASSERT_TRUE(tm.wait_gone("-- INSERT --")) << tm.text();
        EXPECT_EQ(tm.stable().find("-- INSERT --"), std::string::npos) << tm.text();
    };
    tm.type("jAxy");
    ASSERT_TRUE(tm.wait_for("-- INSERT --")) << tm.text();
    leave_insert();
    tm.type("Onew");
    ASSERT_TRUE(tm.wait_for("-- INSERT --")) << tm.text();
    leave_insert();
    EXPECT_EQ(tm.wait_row(1, "first line"), "first line") << tm.text();
    EXPECT_EQ(tm.wait_row(2, "new"), "new") << tm.text();
    EXPECT_EQ(tm.wait_row(3, "second linexy"), "second linexy") << tm.text();
    tm.type(":wq");
    tm.keys("Enter");
    ASSERT_TRUE(tm.wait_for("far$")) << tm.text();
    EXPECT_EQ(lvtest::read_file(dir.file("notes.txt")), "first line\nnew\nsecond linexy\n");
    tm.keys("C-]");
    tm.type("c");
    EXPECT_TRUE(tm.wait_for("program-ended")) << tm.text();
}

} // namespace
