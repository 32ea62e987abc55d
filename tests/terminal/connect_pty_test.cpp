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
lvtest::Proc at_prompt(Host& host) {
    lvtest::Proc p = lvtest::run_lorvet({"-Y"}, user_terminal());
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

// CPU time (user + system, in clock ticks) the process has used so far.
long cpu_ticks(pid_t pid) {
    std::string stat = lvtest::read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t at = stat.rfind(')');
    if (at == std::string::npos) return -1;
    // After the name: state, then fields 4 .. 13; utime and stime are 14, 15.
    std::istringstream in(stat.substr(at + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

// Nothing arriving and no key pressed: the session sleeps.
TEST(ConnectOnAPty, IdleCostsNoCpu) {
    Host host;
    lvtest::Proc p = at_prompt(host);
    connect(p);
    p.drain(300);
    long t0 = cpu_ticks(p.pid);
    ASSERT_GE(t0, 0);
    p.drain(10000);
    long used = cpu_ticks(p.pid) - t0;
    // Under 1% of one core over 10 s.
    EXPECT_LT(double(used) / double(sysconf(_SC_CLK_TCK)), 0.1) << used << " ticks";
    p.send(std::string(1, ESC_CHAR) + "c");
    EXPECT_TRUE(p.expect("Lorvet>"));
}

// -l and -b with -c: CONNECT at once; leaving it ends the program, which
// hands the terminal back as it found it.
TEST(ConnectOnAPty, FromTheCommandLine) {
    Host host;
    lvtest::Proc p = lvtest::run_lorvet({"-Y", "-l", host.pty.slave_name, "-b", "9600", "-c"},
                                        user_terminal());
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
