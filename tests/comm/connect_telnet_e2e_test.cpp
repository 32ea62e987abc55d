// CONNECT over TELNET, the program on a terminal of its own: a scripted
// peer checks the bytes the host gets (Are You There, Interrupt Process, a
// typed CR as CR NUL or CR LF, the window size again on a resize, local
// echo following the peer's ECHO), and the system's telnetd shows a login
// as the user sees it: the password never on the screen, and a shell that
// knows the window's size before and after a resize.
#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <termios.h>

#include <string>

#include "lvtest.h"
#include "nettest.h"

using namespace lvtest;

namespace {

void set_size(int fd, int rows, int cols) {
    winsize ws{};
    ws.ws_row = (unsigned short)rows;
    ws.ws_col = (unsigned short)cols;
    ioctl(fd, TIOCSWINSZ, &ws);
}

// IAC SB NAWS width height IAC SE, for sizes below 255.
std::string naws(int cols, int rows) {
    return std::string("\xff\xfa\x1f", 3) + char(0) + char(cols) + char(0) + char(rows) +
           "\xff\xf0";
}

bool has(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

// The program at its prompt on an 80 x 25 terminal.
Proc start(const TempDir& d) {
    RunOptions o;
    o.cwd = d.path;
    o.env["TERM"] = "xterm";
    Proc p = run_lorvet({"-Y"}, o);
    set_size(p.master, 25, 80);
    EXPECT_TRUE(p.expect("Lorvet>")) << p.output;
    p.send("set exit warning off\r");
    return p;
}

} // namespace

TEST(TelnetConnect, WhatTheHostGets) {
    TempDir d;
    nt::Peer peer;
    ASSERT_TRUE(peer.ok());
    Proc p = start(d);
    p.send("telnet 127.0.0.1 " + std::to_string(peer.port) + "\r");
    ASSERT_TRUE(peer.accept(15000));

    // Asked for the window size (on a port other than TELNET's the client
    // offers nothing itself), it agrees and sends the rows above the status
    // line.
    peer.send("\xff\xfd\x1fREADY\r\n");
    std::string got = peer.read_until(naws(80, 24), 5000);
    EXPECT_TRUE(has(got, "\xff\xfb\x1f" + naws(80, 24))) << nt::shown(got);
    ASSERT_TRUE(p.expect("READY")) << p.output;
    set_size(p.master, 31, 100);
    got = peer.read_until(naws(100, 30), 5000);
    EXPECT_TRUE(has(got, naws(100, 30))) << nt::shown(got);

    // Escape A and I: Are You There and Interrupt Process.
    p.send("\x1d"
           "A");
    got = peer.read_until("\xff\xf6", 5000);
    EXPECT_TRUE(has(got, "\xff\xf6")) << nt::shown(got);
    p.send("\x1d"
           "I");
    got = peer.read_until("\xff\xf4", 5000);
    EXPECT_TRUE(has(got, "\xff\xf4")) << nt::shown(got);

    // The host echoes: what is typed is not shown here, only sent.
    peer.send("\xff\xfb\x01");
    got = peer.read_until("\xff\xfd\x01", 5000);
    ASSERT_TRUE(has(got, "\xff\xfd\x01")) << nt::shown(got);
    peer.send("MARK1");
    ASSERT_TRUE(p.expect("MARK1")) << p.output;
    p.output.clear();
    p.send("zyx");
    got = peer.read_until("zyx", 5000);
    EXPECT_TRUE(has(got, "zyx")) << nt::shown(got);
    peer.send("MARK2");
    ASSERT_TRUE(p.expect("MARK2")) << p.output;
    EXPECT_FALSE(has(p.output, "zyx")) << p.output;
    // It stops echoing: what is typed is shown here again.
    peer.send("\xff\xfc\x01");
    got = peer.read_until("\xff\xfe\x01", 5000);
    ASSERT_TRUE(has(got, "\xff\xfe\x01")) << nt::shown(got);
    peer.send("MARK3");
    ASSERT_TRUE(p.expect("MARK3")) << p.output;
    p.send("wvu");
    EXPECT_TRUE(p.expect("wvu")) << p.output;

    // A typed CR goes out as CR NUL; with newline mode, as CR LF.
    p.send("a\r");
    got = peer.read_until(std::string("a\r\0", 3), 5000);
    EXPECT_TRUE(has(got, std::string("a\r\0", 3))) << nt::shown(got);
    p.send("\x1d"
           "c");
    ASSERT_TRUE(p.expect("Lorvet>")) << p.output;
    p.send("set telnet newline-mode on\r");
    p.send("connect\r");
    ASSERT_TRUE(p.expect("TELNET")) << p.output;
    p.send("b\r");
    got = peer.read_until("b\r", 5000);
    got += peer.read_for(300);
    EXPECT_TRUE(has(got, "b\r\n")) << nt::shown(got);

    // The host hangs up: the session ends and the prompt comes back.
    peer.hang_up();
    EXPECT_TRUE(p.expect("Connection closed.")) << p.output;
    EXPECT_TRUE(p.expect("Lorvet>")) << p.output;
    p.send("exit\r");
    EXPECT_EQ(p.wait(10000), 0) << p.output;
}

TEST(TelnetConnect, LogInThroughTelnetdAsTheUserSeesIt) {
    TempDir d;
    nt::Telnetd server(d.path);
    ASSERT_TRUE(server.ok()) << server.why;
    Proc p = start(d);
    p.send("telnet 127.0.0.1 " + std::to_string(server.port) + "\r");
    // The screen is drawn with cursor moves in place of trailing blanks.
    ASSERT_TRUE(p.expect("login:", 20000)) << p.output;
    p.send("tester\r");
    ASSERT_TRUE(p.expect("Password:")) << p.output;
    p.send("secret\r");
    ASSERT_TRUE(p.expect("Welcome,")) << p.output;
    // The server did the echoing and turned it off for the password.
    EXPECT_FALSE(has(p.output, "secret")) << p.output;

    // The shell's terminal has the window's size, and follows a resize.
    p.send("stty size | tr ' ' x\r");
    EXPECT_TRUE(p.expect("24x80")) << p.output;
    p.output.clear();
    set_size(p.master, 31, 100);
    ASSERT_TRUE(p.expect("TELNET")) << p.output; // redrawn, the status line too
    p.send("stty size | tr ' ' x\r");
    EXPECT_TRUE(p.expect("30x100")) << p.output;

    // Logging out ends the connection and the session.
    p.send("exit\r");
    EXPECT_TRUE(p.expect("Connection closed.")) << p.output;
    EXPECT_TRUE(p.expect("Lorvet>")) << p.output;
    p.send("exit\r");
    EXPECT_EQ(p.wait(10000), 0) << p.output;
    server.service.stop();
}
