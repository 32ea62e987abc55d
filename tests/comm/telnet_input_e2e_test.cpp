// INPUT, OUTPUT and SCRIPT over TELNET: a login through the system's
// telnetd (behind socat on 127.0.0.1, running this test's own login
// program), and a scripted peer that checks the bytes: a BREAK is IAC BRK,
// a data byte 255 reaches INPUT as one character, a closed connection
// ends INPUT at once.
#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "lvtest.h"
#include "nettest.h"

using namespace lvtest;

namespace {

// The program on a command file, no keyboard, the network module found
// beside it as at any start.
Proc run_file(const TempDir& d, const std::string& text) {
    write_file(d.file("t.cmd"), text);
    RunOptions o;
    o.cwd = d.path;
    o.on_pty = false;
    o.stdin_file = "/dev/null";
    o.env["HOME"] = d.path;
    o.env["LV_LINE"] = "";
    return run_lorvet({d.file("t.cmd"), "-Y"}, o);
}

int64_t ms_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 t)
        .count();
}

} // namespace

TEST(TelnetInputE2E, InputAndOutputLogInComputeAndLogOut) {
    TempDir d;
    nt::Telnetd server(d.path);
    ASSERT_TRUE(server.ok()) << server.why;
    int port = server.port;
    // A failed INPUT leaves the command file: status 3 only when all went well.
    Proc p = run_file(d, "set host 127.0.0.1 " + std::to_string(port) +
                             "\n"
                             "set exit warning off\n"
                             "set input timeout-action quit\n"
                             "set input echo off\n"
                             "input 20 login:\n"
                             "output tester\\13\n"
                             "input 20 Password:\n"
                             "output secret\\13\n"
                             "input 20 {$ }\n"
                             "output echo $((6*7))\\13\n"
                             "input 20 42\n"
                             "output exit\\13\n"
                             "input 10\n"
                             "exit 3\n");
    EXPECT_EQ(p.wait(60000), 3) << p.output;
    server.service.stop();
}

TEST(TelnetInputE2E, ScriptLogsInThroughTelnetd) {
    TempDir d;
    nt::Telnetd server(d.path);
    ASSERT_TRUE(server.ok()) << server.why;
    int port = server.port;
    Proc p = run_file(d, "set host 127.0.0.1 " + std::to_string(port) +
                             "\n"
                             "set exit warning off\n"
                             "script ~w20 login: tester ssword: secret $~s echo~s$((6*7)) 42 exit\n"
                             "echo SCRIPT \\v(status)\n"
                             "exit 3\n");
    EXPECT_EQ(p.wait(60000), 3) << p.output;
    EXPECT_NE(p.output.find("Executing SCRIPT to host 127.0.0.1"), std::string::npos) << p.output;
    EXPECT_NE(p.output.find("Script successful."), std::string::npos) << p.output;
    EXPECT_NE(p.output.find("SCRIPT 0"), std::string::npos) << p.output;
    server.service.stop();
}

TEST(TelnetInputE2E, BreakIsIacBrkByte255IsDataCloseEndsInput) {
    TempDir d;
    nt::Peer peer;
    ASSERT_TRUE(peer.ok());
    std::string sent;
    bool closed_fast = false;
    std::thread host([&] {
        if (!peer.accept(20000)) return;
        sent = peer.read_until("END", 20000);
        peer.send(std::string("x\xff\xffy", 4));
        peer.read_until("NEXT", 20000);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        peer.hang_up();
    });
    auto t0 = std::chrono::steady_clock::now();
    Proc p = run_file(d, "set host 127.0.0.1 " + std::to_string(peer.port) +
                             "\n"
                             "set exit warning off\n"
                             "set input echo off\n"
                             "output a\\bbEND\n"
                             "input 20 y\n"
                             "echo IN \\v(status) \\v(incount) \\flength(\\v(input))\n"
                             "output NEXT\n"
                             "input 60 never\n"
                             "echo CLOSED \\v(status)\n"
                             "exit 3\n");
    EXPECT_EQ(p.wait(60000), 3) << p.output;
    closed_fast = ms_since(t0) < 30000;
    host.join();
    // Options negotiated first may come before the data.
    size_t a = sent.find('a');
    ASSERT_NE(a, std::string::npos) << sent;
    EXPECT_EQ(sent.substr(a), "a\xff\xf3"
                              "bEND");
    EXPECT_NE(p.output.find("IN 0 3 3"), std::string::npos) << p.output;
    EXPECT_NE(p.output.find("CLOSED 1"), std::string::npos) << p.output;
    EXPECT_TRUE(closed_fast);
}
