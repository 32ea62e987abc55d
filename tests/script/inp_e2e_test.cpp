// The real program logging in to a host on a pseudo-terminal: the host
// prints a login prompt, checks the user name and password, and runs one
// command. The program's script does what a user would do with INPUT and
// OUTPUT (and with SCRIPT), and reports through its exit status.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <poll.h>
#include <thread>
#include <unistd.h>

#include "lvtest.h"

using namespace lvtest;

namespace {

void put(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        ssize_t w = write(fd, s.data() + done, s.size() - done);
        if (w > 0)
            done += size_t(w);
        else if (w < 0 && errno != EAGAIN && errno != EINTR)
            return;
    }
}

// A small host on the master side: reads a line ended by CR, answers.
struct Host {
    int fd;
    std::atomic<bool> stop{false};
    std::string log; // everything received
    std::thread t;
    std::string line(int ms) {
        std::string l;
        for (int waited = 0; waited < ms && !stop;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) {
                waited += 50;
                continue;
            }
            char c;
            if (read(fd, &c, 1) != 1) break;
            log += c;
            if (c == '\r') return l;
            l += c;
        }
        return "\x01timeout";
    }
    explicit Host(int master) : fd(master) {
        t = std::thread([this] {
            // Like many consoles, it answers once Return is pressed.
            if (line(20000) != "") return;
            put(fd, "\r\nDebian GNU/Linux 12\r\n\r\nhost login: ");
            std::string user = line(20000);
            put(fd, "\r\nPassword: ");
            std::string pass = line(20000);
            if (user != "guest" || pass != "s3cret") {
                put(fd, "\r\nLogin incorrect\r\n");
                return;
            }
            put(fd, "\r\nLast login: today\r\n$ ");
            std::string cmd = line(20000);
            if (cmd == "echo $((6*7))")
                put(fd, "\r\n42\r\n$ ");
            else
                put(fd, "\r\nsh: not found\r\n$ ");
            if (line(20000) == "exit") put(fd, "\r\nlogout\r\n");
        });
    }
    // Waits for the dialogue to end (the host's last answer given).
    void join() {
        if (t.joinable()) t.join();
    }
    ~Host() {
        stop = true;
        join();
    }
};

Proc run_script(const TempDir& d, const std::string& text) {
    write_file(d.file("login.cmd"), text);
    RunOptions o;
    o.cwd = d.path;
    o.on_pty = false; // no keyboard: nothing typed can end an INPUT
    o.stdin_file = "/dev/null";
    return run_lorvet({d.file("login.cmd"), "-Y"}, o);
}

// The start of every script: the line, no question at EXIT, and Return
// when asked for.
std::string opening(const std::string& dev, bool wake = true) {
    return "set line " + dev + "\nset exit warning off\n" + (wake ? "output \\13\n" : "");
}

} // namespace

TEST(LoginE2E, InputAndOutputLogInRunACommandAndCheckItsAnswer) {
    TempDir d;
    PtyPair pty;
    Host host(pty.master);
    // A failed INPUT leaves the command file (TIMEOUT-ACTION QUIT), so the
    // exit status 3 is reached only when every step succeeded.
    Proc p = run_script(d, opening(pty.slave_name) +
                               "set input timeout-action quit\n"
                               "log session " +
                               d.file("session.log") + "\n" +
                               "input 10 login:\n"
                               "output guest\\13\n"
                               "input 10 Password:\n"
                               "output s3cret\\13\n"
                               "input 10 {$ }\n"
                               "output echo $((6*7))\\13\n"
                               "input 10 42\n"
                               "echo GOT [\\v(incount)]\n"
                               "output exit\\13\n"
                               "input 10 logout\n"
                               "close session\n"
                               "exit 3\n");
    EXPECT_EQ(p.wait(60000), 3) << p.output;
    EXPECT_NE(p.output.find("GOT [4]"), std::string::npos) << p.output; // CR LF 4 2
    host.join();
    EXPECT_EQ(host.log, "\rguest\rs3cret\recho $((6*7))\rexit\r");
    std::string log = read_file(d.file("session.log"));
    EXPECT_NE(log.find("host login:"), std::string::npos) << log;
    EXPECT_NE(log.find("$ \r\n42"), std::string::npos) << log;
}

TEST(LoginE2E, MinputTellsAWrongPasswordFromAPrompt) {
    TempDir d;
    PtyPair pty;
    Host host(pty.master);
    Proc p = run_script(d, opening(pty.slave_name) + "set input echo off\n"
                                                     "input 10 login:\n"
                                                     "output guest\\13\n"
                                                     "input 10 Password:\n"
                                                     "output wrong\\13\n"
                                                     "minput 10 {$ } incorrect\n"
                                                     "echo MINPUT \\v(minput) \\v(status)\n"
                                                     "exit 5\n");
    EXPECT_EQ(p.wait(60000), 5) << p.output;
    EXPECT_NE(p.output.find("MINPUT 2 0"), std::string::npos) << p.output;
}

TEST(LoginE2E, ScriptLogsInAndRunsTheCommand) {
    TempDir d;
    PtyPair pty;
    Host host(pty.master);
    // The host is silent until it gets Return: the alternative sends one.
    Proc p = run_script(
        d, opening(pty.slave_name, false) +
               "script ~w3 login:--login: guest ssword: s3cret $~s echo~s$((6*7)) 42 exit\n"
               "echo SCRIPT \\v(status)\n"
               "exit 3\n");
    EXPECT_EQ(p.wait(60000), 3) << p.output;
    EXPECT_NE(p.output.find("Executing SCRIPT through " + pty.slave_name), std::string::npos)
        << p.output;
    EXPECT_NE(p.output.find("Script successful.\n"), std::string::npos) << p.output;
    EXPECT_NE(p.output.find("SCRIPT 0"), std::string::npos) << p.output;
    host.join();
    EXPECT_EQ(host.log, "\rguest\rs3cret\recho $((6*7))\rexit\r");
}

// What the host sends while INPUT and SCRIPT wait reaches the user's
// terminal with its control characters made visible: no window title,
// clipboard write, cleared screen, hidden text or identification request
// (whose answer would arrive as typed input) gets through, while tabs,
// backspaces and line ends keep the layout.
TEST(LoginE2E, EchoShowsTheHostsEscapeSequencesInsteadOfObeyingThem) {
    TempDir d;
    PtyPair pty;
    const std::string hostile = "<\x1b]0;title\x07|\x1b]52;c;aGk=\x07|\x1b[2J|\x1b[8m|\x1b[c|\x9b"
                                "1m|\ttab\bx\r\nEND";
    std::atomic<bool> stop{false};
    std::thread host([&] {
        // Sends the text each time Return comes (INPUT's, then SCRIPT's).
        for (int round = 0; round < 2 && !stop;) {
            pollfd pf{pty.master, POLLIN, 0};
            if (poll(&pf, 1, 50) <= 0) continue;
            char c;
            if (read(pty.master, &c, 1) != 1) break;
            if (c == '\r') put(pty.master, hostile), ++round;
        }
    });
    Proc p = run_script(d, opening(pty.slave_name) + "input 10 END\n"
                                                     "echo INPUT \\v(status)\n"
                                                     "script ~w3 END--END\n"
                                                     "echo SCRIPT \\v(status)\n"
                                                     "exit\n");
    EXPECT_EQ(p.wait(60000), 0) << p.output;
    stop = true;
    host.join();
    EXPECT_NE(p.output.find("INPUT 0"), std::string::npos) << p.output;
    EXPECT_NE(p.output.find("SCRIPT 0"), std::string::npos) << p.output;
    for (const char* raw :
         {"\x1b]0;title", "\x1b]52;", "\x1b[2J", "\x1b[8m", "\x1b[c", "\x9b", "\x07"})
        EXPECT_EQ(p.output.find(raw), std::string::npos) << "raw on the terminal: " << raw;
    // INPUT keeps the eighth bit (a C1 control shows as ~^[), SCRIPT strips it.
    EXPECT_NE(p.output.find("<^[]0;title^G|^[]52;c;aGk=^G|^[[2J|^[[8m|^[[c|~^[1m|\ttab\bx"),
              std::string::npos)
        << p.output;
    EXPECT_NE(p.output.find("<^[]0;title^G|^[]52;c;aGk=^G|^[[2J|^[[8m|^[[c|^[1m|\ttab\bx"),
              std::string::npos)
        << p.output;
}

TEST(ConsoleE2E, TextWaitingOnStandardInputIsNoKeyPress) {
    // Standard input is a file (as under CI or in a pipe): neither PAUSE nor
    // INPUT may take what waits there, or its end, for a key.
    TempDir d;
    PtyPair pty;
    write_file(d.file("typed.txt"), "not a key\n");
    write_file(d.file("p.cmd"), "set line " + pty.slave_name +
                                    "\nset exit warning off\n"
                                    "pause 2\n"
                                    "echo PAUSE \\v(status)\n"
                                    "input 2 never\n"
                                    "echo INPUT \\v(status)\n"
                                    "exit\n");
    RunOptions o;
    o.cwd = d.path;
    o.on_pty = false;
    o.stdin_file = d.file("typed.txt");
    auto t0 = std::chrono::steady_clock::now();
    Proc p = run_lorvet({d.file("p.cmd"), "-Y"}, o);
    EXPECT_EQ(p.wait(30000), 0) << p.output;
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    EXPECT_GE(ms, 4000);
    EXPECT_NE(p.output.find("PAUSE 0\n"), std::string::npos) << p.output;
    EXPECT_NE(p.output.find("INPUT 1\n"), std::string::npos) << p.output;
}

TEST(ConsoleE2E, InRemoteModeInputReadsStandardInput) {
    // No line: the console is the line, and what waits on standard input is
    // what INPUT reads.
    TempDir d;
    write_file(d.file("in.txt"), "hello there\n");
    write_file(d.file("r.cmd"), "set input echo off\n"
                                "input 3 THERE\n"
                                "echo RESULT \\v(status) [\\v(input)] \\v(incount)\n"
                                "exit\n");
    RunOptions o;
    o.cwd = d.path;
    o.on_pty = false;
    o.stdin_file = d.file("in.txt");
    Proc p = run_lorvet({d.file("r.cmd"), "-Y"}, o);
    EXPECT_EQ(p.wait(30000), 0) << p.output;
    EXPECT_NE(p.output.find("RESULT 0 [hello there] 11"), std::string::npos) << p.output;
}

TEST(TranslateE2E, ToTheScreenWhenNoOutputFileIsNamed) {
    // Standard output carries the translated file alone; the heading goes
    // with the messages (to the terminal, here standard error).
    TempDir d;
    write_file(d.file("in.txt"), "Gr\xFC\xDF Gott\n");
    write_file(d.file("t.cmd"), "translate " + d.file("in.txt") + " latin1-iso cp437\nexit\n");
    RunOptions o;
    o.cwd = d.path;
    o.on_pty = false;
    o.stdin_file = "/dev/null";
    o.stdout_file = d.file("out.txt");
    Proc p = run_lorvet({d.file("t.cmd"), "-Y"}, o);
    EXPECT_EQ(p.wait(30000), 0) << p.output;
    EXPECT_EQ(read_file(d.file("out.txt")), "Gr\x81\xE1 Gott\n");
    EXPECT_NE(p.output.find("(ISO 8859-1 Latin-1) => con (IBM Code Page 437)"), std::string::npos)
        << p.output;
    EXPECT_FALSE(file_exists(d.file("con")));
}
