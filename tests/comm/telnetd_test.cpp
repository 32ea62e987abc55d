// A real TELNET server: the system's telnetd on 127.0.0.1 behind socat,
// running a login program of this test's own (user name, password, then a
// shell). The program's network layer logs in, runs commands and logs out;
// then a copy of lorvet16 started from that shell serves files to copies of
// lorvet16 that reach it through the same session.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "comm/line.h"
#include "comm/net.h"
#include "core/platform/platform.h"
#include "core/settings.h"
#include "lvtest.h"
#include "nettest.h"
#include "terminal/term_settings.h"

using namespace lv;

namespace {

struct TelnetdSession : ::testing::Test {
    lvtest::TempDir dir;
    std::unique_ptr<nt::Telnetd> server;
    int port = 0;
    std::string seen; // everything the session showed

    void SetUp() override {
        server = std::make_unique<nt::Telnetd>(dir.path);
        ASSERT_TRUE(server->ok()) << server->why;
        port = server->port;
        nt::client_start(nt::module_dir() + "/LVO16I12.so");
        ASSERT_TRUE(net_tcp_available()) << net_description();
        // The type sent is the emulation's, not the user's terminal's.
        settings.telnet_terminal_type.clear();
        terminal_settings.type = VT220;
        setenv("TERM", "xterm", 1);
        tn_set_screen(24, 80);
    }
    void TearDown() override {
        nt::client_stop();
        if (server) server->service.stop();
    }

    // Reads until text has been shown (true), or ms pass, or the
    // connection ends.
    bool expect(const std::string& text, int ms = 15000) {
        int64_t end = plat_now_ms() + ms;
        size_t from = seen.size();
        while (seen.find(text, from) == std::string::npos) {
            if (plat_now_ms() >= end) return false;
            int c = line_read_byte(1);
            if (c == -2) return false;
            if (c >= 0) seen += char(c);
        }
        return true;
    }
    void type(const std::string& s) {
        ASSERT_EQ(line_write(reinterpret_cast<const unsigned char*>(s.data()), int(s.size())),
                  int(s.size()));
    }
    void log_in() {
        int lcl = 1;
        std::string name = "127.0.0.1:" + std::to_string(port);
        ASSERT_EQ(line_open(name.c_str(), &lcl, -NET_TCPIP, 0), 0);
        ASSERT_TRUE(expect("login: ")) << seen;
        type("tester\r");
        ASSERT_TRUE(expect("Password: ")) << seen;
        type("secret\r");
        ASSERT_TRUE(expect("Welcome, tester")) << seen;
        ASSERT_TRUE(expect("$ ")) << seen;
    }
};

std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = char(rng() & 0xFF);
    return s;
}

// Joins each connection made to the listener, in turn, to the socket fd
// byte for byte, until stop is set.
struct Relay {
    nt::Peer listener;
    int fd;
    std::atomic<bool> stop{false};
    std::thread th;
    explicit Relay(int to) : fd(to) {
        th = std::thread([this] { run(); });
    }
    ~Relay() {
        stop = true;
        th.join();
    }
    void run() {
        char buf[16384];
        while (!stop) {
            if (!listener.accept(100)) continue;
            int c = listener.fd;
            for (bool open = true; open && !stop;) {
                pollfd p[2] = {{c, POLLIN, 0}, {fd, POLLIN, 0}};
                if (poll(p, 2, 100) <= 0) continue;
                for (int k = 0; k < 2 && open; ++k) {
                    if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                    int from = k == 0 ? c : fd, to = k == 0 ? fd : c;
                    ssize_t n = recv(from, buf, sizeof buf, MSG_DONTWAIT);
                    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) open = false;
                    for (ssize_t off = 0; n > 0 && off < n;) {
                        ssize_t w = send(to, buf + off, size_t(n - off), MSG_NOSIGNAL);
                        if (w > 0) {
                            off += w;
                        } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
                            open = false;
                            break;
                        } else {
                            pollfd q{to, POLLOUT, 0};
                            poll(&q, 1, 100);
                        }
                    }
                }
            }
            listener.hang_up();
        }
    }
};

} // namespace

TEST_F(TelnetdSession, LogsInRunsACommandAndLogsOut) {
    log_in();
    // What was negotiated reached the other side: the terminal type and the
    // window size.
    type("echo \"term=$TERM\"; stty size; expr 6 \\* 7\r");
    ASSERT_TRUE(expect("42")) << seen;
    EXPECT_NE(seen.find("term=vt220"), std::string::npos) << seen;
    EXPECT_NE(seen.find("24 80"), std::string::npos) << seen;
    // The server echoes, so the echo here is off.
    EXPECT_EQ(tn_local_echo(), 0);
    // A changed window size reaches the shell too.
    tn_set_screen(30, 100);
    plat_sleep_ms(300);
    type("stty size\r");
    EXPECT_TRUE(expect("30 100")) << seen;
    type("exit\r");
    int64_t end = plat_now_ms() + 10000;
    int c = 0;
    while (plat_now_ms() < end && (c = line_read_byte(1)) != -2) {
    }
    EXPECT_EQ(c, -2);
    EXPECT_EQ(line_is_open(), -1);
}

TEST_F(TelnetdSession, WrongPasswordIsRefused) {
    int lcl = 1;
    std::string name = "127.0.0.1:" + std::to_string(port);
    ASSERT_EQ(line_open(name.c_str(), &lcl, -NET_TCPIP, 0), 0);
    ASSERT_TRUE(expect("login: ")) << seen;
    type("tester\r");
    ASSERT_TRUE(expect("Password: ")) << seen;
    type("wrong\r");
    EXPECT_TRUE(expect("Login incorrect")) << seen;
    EXPECT_EQ(seen.find("Welcome"), std::string::npos);
}

TEST_F(TelnetdSession, FilesCrossBothWaysThroughTheSession) {
    lvtest::TempDir sdir, cdir;
    std::string all;
    for (int k = 0; k < 40; ++k)
        for (int b = 0; b < 256; ++b)
            all += char((b + k) & 0xFF);
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += "line " + std::to_string(i) + " of the text file\n";
    lvtest::write_file(cdir.file("up.bin"), all + random_bytes(60000, 3));
    lvtest::write_file(cdir.file("up.txt"), text);
    lvtest::write_file(sdir.file("down.bin"), random_bytes(60000, 4) + all);
    lvtest::write_file(sdir.file("down.txt"), text + "last line\n");

    log_in();
    type(std::string("cd ") + sdir.path + " && " + lvtest::program() +
         " -Y -e 4000 -v 4 -x; s=$?\r");
    ASSERT_TRUE(expect("LORVET READY TO SERVE")) << seen;
    // From here the session's bytes go, untouched, to and from copies of
    // the program that connect to the relay: they speak TELNET with the
    // server's telnetd themselves.
    auto relay = std::make_unique<Relay>(line.device_fd);
    ASSERT_TRUE(relay->listener.ok());
    std::string host = "127.0.0.1:" + std::to_string(relay->listener.port);
    lvtest::RunOptions ro;
    ro.cwd = cdir.path;
    auto client = [&](std::vector<std::string> args) {
        std::vector<std::string> a = {"-Y", "-e", "4000", "-v", "4", "-j", host};
        a.insert(a.end(), args.begin(), args.end());
        lvtest::Proc p = lvtest::run_lorvet(a, ro);
        int st = p.wait(120000);
        EXPECT_EQ(st, 0) << p.output;
        return st;
    };
    client({"-i", "-s", "up.bin"});
    client({"-s", "up.txt"});
    client({"-i", "-g", "down.bin"});
    client({"-g", "down.txt"});
    client({"-f"});
    // Back in the shell, which tells how the server ended; then out.
    relay.reset();
    type("echo server=$s\r");
    EXPECT_TRUE(expect("server=0")) << seen;
    type("exit\r");
    EXPECT_TRUE(lvtest::read_file(sdir.file("up.bin")) == all + random_bytes(60000, 3));
    EXPECT_EQ(lvtest::read_file(sdir.file("up.txt")), text);
    EXPECT_TRUE(lvtest::read_file(cdir.file("down.bin")) == random_bytes(60000, 4) + all);
    EXPECT_EQ(lvtest::read_file(cdir.file("down.txt")), text + "last line\n");
}
