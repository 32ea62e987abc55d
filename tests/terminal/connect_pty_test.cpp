// CONNECT as a user runs it: the real program on a pseudo-terminal of its
// own (the user's terminal), its line the slave of another pseudo-terminal
// whose master stands for the other computer. Each case checks what the
// host receives, what the user sees, how the session ends and that the
// user's terminal settings are exactly what they were before.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>

#include "support/lvtest.h"

namespace {

long long ms_now() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The other computer: the master side of the line.
struct Host {
    lvtest::PtyPair pty{true};
    std::string got;

    void send(const std::string& s) {
        ASSERT_EQ(write(pty.master, s.data(), s.size()), ssize_t(s.size()));
    }
    // Read what the program sent until text arrives or ms pass.
    bool expect(const std::string& text, int ms = 10000) {
        long long end = ms_now() + ms;
        char buf[1024];
        while (got.find(text) == std::string::npos) {
            long long left = end - ms_now();
            if (left <= 0) return false;
            pollfd p{pty.master, POLLIN, 0};
            if (poll(&p, 1, int(left)) <= 0) continue;
            ssize_t n = read(pty.master, buf, sizeof buf);
            if (n > 0) got.append(buf, size_t(n));
        }
        return true;
    }
    void hang_up() {
        close(pty.master);
        pty.master = -1;
        pty.close_slave();
    }
};

lvtest::RunOptions user_terminal() {
    lvtest::RunOptions o;
    o.env["TERM"] = "xterm";
    return o;
}

// The program at its prompt, in local mode on the host's line.
lvtest::Proc at_prompt(Host& host, const lvtest::RunOptions& o = user_terminal()) {
    lvtest::Proc p = lvtest::run_lorvet({"-Y"}, o);
    EXPECT_TRUE(p.expect("Lorvet>")) << p.output;
    p.output.clear();
    p.send("set exit warning off\rset line " + host.pty.slave_name + "\rset speed 9600\r");
    EXPECT_TRUE(p.expect("9600 bps")) << p.output;
    p.drain(300);
    return p;
}

// Start CONNECT and wait until the session's screen is up.
void connect(lvtest::Proc& p) {
    p.output.clear();
    p.send("connect\r");
    ASSERT_TRUE(p.expect("Serial 9600")) << p.output;
}

constexpr char ESC_CHAR = '\x1D'; // Ctrl-]

TEST(ConnectOnAPty, TypingReachesTheHostAndEscapeCReturnsWithTheTerminalAsItWas) {
    Host host;
    lvtest::Proc p = at_prompt(host);
    const std::string before = lvtest::stty_g(p.master);
    ASSERT_FALSE(before.empty());
    for (const char* letter : {"c", "C", "\x03"}) {
        connect(p);
        host.send("greetings-from-the-host\r\n");
        EXPECT_TRUE(p.expect("greetings-from-the-host")) << p.output;
        // Keys go out as they are typed, Ctrl-C included (it is the host's).
        host.got.clear();
        p.send("ls -l\r\x03");
        EXPECT_TRUE(host.expect("ls -l\r\x03")) << host.got;
        p.output.clear();
        p.send(std::string(1, ESC_CHAR) + letter);
        EXPECT_TRUE(p.expect("Lorvet>")) << letter << "\n" << p.output;
        EXPECT_EQ(lvtest::stty_g(p.master), before) << letter;
        // Neither the escape character nor its command reached the host.
        host.got.clear();
        EXPECT_FALSE(host.expect(std::string(1, ESC_CHAR), 200)) << host.got;
    }
    // The alternate screen was left and the keypad mode given back.
    EXPECT_NE(p.output.find("\x1B[?1049l"), std::string::npos);
    p.send("exit\r");
    EXPECT_EQ(p.wait(), 0);
}

// With terminal character sets, the host's Latin-1 or German 7-bit text
// shows as its letters on the user's UTF-8 terminal, letters typed there
// reach the host in its set, and escape sequences are left as they are.
TEST(ConnectOnAPty, TerminalCharacterSetsTranslateBothWays) {
    Host host;
    lvtest::RunOptions o = user_terminal();
    o.env["LANG"] = "C.UTF-8";
    lvtest::Proc p = at_prompt(host, o);
    p.send("set command bytesize 8\rset terminal character-set latin1-iso\r");
    connect(p);
    host.send("caf\xE9 na\xEFve\r\n");
    // (The renderer may move over the blank instead of drawing it.)
    EXPECT_TRUE(p.expect("caf\xC3\xA9")) << p.output;
    EXPECT_TRUE(p.expect("na\xC3\xAFve")) << p.output;
    host.got.clear();
    p.send("\xC3\xA9t\xC3\xA9");
    EXPECT_TRUE(host.expect("\xE9t\xE9")) << host.got;
    p.output.clear();
    p.send(std::string(1, ESC_CHAR) + "c");
    ASSERT_TRUE(p.expect("Lorvet>")) << p.output;

    p.send("set terminal character-set german\r");
    connect(p);
    // In German, '{' is a-umlaut and '[' A-umlaut.
    host.send("\x1B[1mK{se\x1B[0m\r\n");
    EXPECT_TRUE(p.expect("K\xC3\xA4se")) << p.output;
    EXPECT_EQ(p.output.find("\xC3\x84"), std::string::npos) << p.output;
    host.got.clear();
    p.send("gr\xC3\xBC\xC3\x9F");
    EXPECT_TRUE(host.expect("gr}~")) << host.got;
    p.output.clear();
    p.send(std::string(1, ESC_CHAR) + "c");
    ASSERT_TRUE(p.expect("Lorvet>")) << p.output;
    p.send("exit\r");
    EXPECT_EQ(p.wait(), 0);
}

TEST(ConnectOnAPty, TheHostHangingUpEndsTheSessionAtOnce) {
    Host host;
    lvtest::Proc p = at_prompt(host);
    const std::string before = lvtest::stty_g(p.master);
    connect(p);
    host.send("last-words\r\n");
    ASSERT_TRUE(p.expect("last-words")) << p.output;
    p.output.clear();
    long long t0 = ms_now();
    host.hang_up();
    ASSERT_TRUE(p.expect("Connection closed.")) << p.output;
    // Noticed at once, not after some long time-out (loose: a loaded machine).
    EXPECT_LT(ms_now() - t0, 5000);
    EXPECT_TRUE(p.expect("Lorvet>")) << p.output;
    EXPECT_EQ(lvtest::stty_g(p.master), before);
    // The program is still usable, and not spinning on the dead line.
    p.output.clear();
    p.send("echo still here\r");
    EXPECT_TRUE(p.expect("still here\r\n")) << p.output;
    p.send("exit\r");
    EXPECT_EQ(p.wait(), 0);
}

// A signal that ends the program in CONNECT gives the terminal back first;
// a storm of interrupts only reaches the host.
TEST(ConnectOnAPty, SignalsEndingTheProgramRestoreTheTerminal) {
    for (int sig : {SIGTERM, SIGHUP}) {
        Host host;
        lvtest::Proc p = at_prompt(host);
        // The program ends: its terminal goes back to how it started.
        lvtest::PtyPair fresh(false);
        const std::string before = lvtest::stty_g(fresh.slave);
        connect(p);
        p.send(std::string(40, '\x03'));
        ASSERT_TRUE(host.expect(std::string(40, '\x03'))) << sig;
        // Interrupt signals from elsewhere neither end the session nor
        // reach the host.
        for (int i = 0; i < 20; ++i)
            p.signal(SIGINT);
        host.got.clear();
        p.send("alive");
        ASSERT_TRUE(host.expect("alive")) << sig << " " << host.got;
        EXPECT_EQ(host.got, "alive");
        p.output.clear();
        p.signal(sig);
        p.wait(10000);
        ASSERT_TRUE(p.ended) << sig;
        EXPECT_EQ(lvtest::stty_g(p.master), before) << sig;
        EXPECT_NE(p.output.find("\x1B[?1049l"), std::string::npos) << sig << "\n" << p.output;
    }
}

// Nothing arriving and no key pressed: the session sleeps.
TEST(ConnectOnAPty, IdleCostsNoCpu) {
    Host host;
    lvtest::Proc p = at_prompt(host);
    connect(p);
    p.drain(300);
    long t0 = lvtest::cpu_ticks(p.pid);
    ASSERT_GE(t0, 0);
    p.drain(10000);
    long used = lvtest::cpu_ticks(p.pid) - t0;
    // Under 1% of one core over 10 s.
    EXPECT_LT(double(used) / double(sysconf(_SC_CLK_TCK)), 0.1) << used << " ticks";
    p.send(std::string(1, ESC_CHAR) + "c");
    EXPECT_TRUE(p.expect("Lorvet>"));
}

// -l and -b with -c: CONNECT at once; leaving it ends the program, which
// hands the terminal back as it found it.
TEST(ConnectOnAPty, FromTheCommandLine) {
    Host host;
    lvtest::Proc p =
        lvtest::run_lorvet({"-Y", "-l", host.pty.slave_name, "-b", "9600", "-c"}, user_terminal());
    ASSERT_TRUE(p.expect("Serial 9600")) << p.output;
    // How a new terminal starts, as the program's did.
    lvtest::PtyPair fresh(false);
    const std::string before = lvtest::stty_g(fresh.slave);
    EXPECT_TRUE(p.expect("Exit: Alt-x")) << p.output;
    host.send("\x1B[2J\x1B[3;5Hplaced");
    EXPECT_TRUE(p.expect("placed")) << p.output;
    p.send("typed");
    EXPECT_TRUE(host.expect("typed"));
    p.send(std::string(1, ESC_CHAR) + "c");
    EXPECT_EQ(p.wait(10000), 0) << p.output;
    EXPECT_NE(p.output.find("\x1B[?1049l"), std::string::npos);
    EXPECT_EQ(lvtest::stty_g(p.master), before);
}

} // namespace
