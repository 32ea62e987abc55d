// The network line against a scripted TELNET peer on the loopback: the
// program's own network layer (loaded module, TELNET, the line operations)
// runs in this process; the peer is a plain socket that sends offers and
// checks the exact bytes that come back.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <random>
#include <string>
#include <thread>

#include "comm/line.h"
#include "comm/net.h"
#include "core/platform/platform.h"
#include "core/program.h"
#include "core/settings.h"
#include "nettest.h"

using namespace lv;

namespace {

// Each int becomes one char, so 255 gives the byte 0xFF; the TELNET command bytes in the tables
// below are built this way.
std::string B(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes)
        s += char(b);
    return s;
}

// Concatenates n copies of s; for n of zero or less the result is empty.
std::string times(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i)
        r += s;
    return r;
}

using nt::shown;

// Each test loads the LVO16F13 module into this process and fails at once if it reports no TCP/IP;
// TearDown stops the client again, so no connection or module state carries over to the next test.
struct NetLine : ::testing::Test {
    void SetUp() override {
        nt::client_start(nt::module_dir() + "/LVO16F13.so");
        ASSERT_TRUE(net_tcp_available()) << net_description();
        // Terminal type and screen size are fixed here so that the expected replies always carry
        // the name VT100 and the window size bytes 0 80 0 24 (width first, then height).
        settings.telnet_terminal_type = "vt100";
        tn_set_screen(24, 80);
    }
    void TearDown() override { nt::client_stop(); }

    // Opens host:port (the peer's), and the peer takes the connection.
    void open(nt::Peer& p, const std::string& host = "127.0.0.1") {
        int lcl = 1;
        std::string name = host + ":" + std::to_string(p.port);
        // The connect completes against the peer's listen queue, so line_open can return 0 before
        // the peer has called accept.
        ASSERT_EQ(line_open(name.c_str(), &lcl, -NET_TCPIP, 0), 0) << name;
        ASSERT_TRUE(p.accept());
    }

    // Data bytes read until '!' (not included); "<-2>" and the like mark
    // what line_read_byte said instead of a byte.
    static std::string read_data(int timo = 5) {
        // Negative results end the read: for example, data "ab" followed by a closed connection
        // gives "ab<-2>". TELNET commands never appear here, because the network layer consumes
        // them.
        std::string got;
        for (;;) {
            int c = line_read_byte(timo);
            if (c == '!') return got;
            if (c < 0) return got + "<" + std::to_string(c) + ">";
            got += char(c);
        }
    }

    // What the client sent since the last call: it sends '#' after its
    // answers, and the peer reads up to it.
    static std::string answers(nt::Peer& p) {
        // Replies and the '#' go out in order on one socket, so everything the peer reads before
        // '#' is what the client sent since the last call. An empty result, or one not ending in
        // '#', means read_until gave up.
        EXPECT_EQ(line_write_byte('#'), 1);
        std::string got = p.read_until("#");
        EXPECT_FALSE(got.empty() || got.back() != '#') << shown(got);
        if (!got.empty()) got.pop_back();
        return got;
    }
};

} // namespace

// These are the TELNET command codes from RFC 854. The option numbers used below are 0 BINARY, 1
// ECHO, 3 SGA, 24 terminal type and 31 window size.
enum : int { IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240 };

TEST_F(NetLine, NegotiationTable) {
    // Each row gives a script for the peer, the data the client must pass through, the exact reply
    // bytes, and the local echo state afterwards. settings.duplex must equal that echo state, so
    // the two are expected to move together.
    struct Row {
        const char* what;
        std::string peer_sends;
        std::string client_answers;
        std::string data;
        int echo;
    } rows[] = {
        {"DO ECHO is refused", B({IAC, DO, 1}), B({IAC, WONT, 1}), "", 1},
        {"WILL ECHO is taken and local echo goes off", B({IAC, WILL, 1}), B({IAC, DO, 1}), "", 0},
        {"WILL then WONT ECHO: echo comes back", B({IAC, WILL, 1, IAC, WONT, 1}),
         B({IAC, DO, 1, IAC, DONT, 1}), "", 1},
        {"DONT ECHO restates what is so", B({IAC, DONT, 1}), "", "", 1},
        {"terminal type asked for", B({IAC, DO, 24, IAC, SB, 24, 1, IAC, SE}),
         B({IAC, WILL, 24, IAC, SB, 24, 0, 'V', 'T', '1', '0', '0', IAC, SE}), "", 1},
        {"window size", B({IAC, DO, 31}), B({IAC, WILL, 31, IAC, SB, 31, 0, 80, 0, 24, IAC, SE}),
         "", 1},
        {"SGA agreed, then refused twice", B({IAC, DO, 3, IAC, DONT, 3, IAC, DONT, 3}),
         B({IAC, WILL, 3, IAC, WONT, 3}), "", 1},
        {"WILL SGA", B({IAC, WILL, 3}), B({IAC, DO, 3}), "", 1},
        {"an option nobody here knows",
         B({IAC, WILL, 200, IAC, DO, 200, IAC, WONT, 200, IAC, DONT, 200}),
         B({IAC, DONT, 200, IAC, WONT, 200}), "", 1},
        {"BINARY is not taken", B({IAC, DO, 0, IAC, WILL, 0}), B({IAC, WONT, 0, IAC, DONT, 0}), "",
         1},
        {"IAC IAC is data; other commands are dropped",
         B({'a', IAC, IAC, 'b', IAC, 241, IAC, 249, IAC, 246, IAC, 242, 'c'}), "",
         "a\xff"
         "bc",
         1},
        {"an unknown subnegotiation is read through IAC SE and dropped",
         B({'x', IAC, SB, 99, 1, 2, IAC, IAC, 3, IAC, SE, 'y'}), "", "xy", 1},
        {"a peer that keeps asking gets a bounded number of refusals", times(B({IAC, DO, 1}), 25),
         times(B({IAC, WONT, 1}), TN_MAX_REPLIES), "", 1},
        {"a flood of terminal-type requests gets a bounded number of answers",
         times(B({IAC, SB, 24, 1, IAC, SE}), 1000),
         times(B({IAC, SB, 24, 0, 'V', 'T', '1', '0', '0', IAC, SE}), TN_MAX_REPLIES), "", 1},
        {"a peer that flips SGA for ever gets a bounded number of answers",
         times(B({IAC, DO, 3, IAC, DONT, 3}), 25),
         times(B({IAC, WILL, 3, IAC, WONT, 3}), TN_MAX_REPLIES / 2), "", 1},
    };
    nt::Peer peer;
    ASSERT_TRUE(peer.ok());
    // The bounded rows depend on TN_MAX_REPLIES. 25 DO ECHO get TN_MAX_REPLIES refusals, while 25
    // DO/DONT SGA flips get TN_MAX_REPLIES/2 pairs, because each flip costs two replies.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // The same listener serves every row; line_close at the end of each row ends the
        // connection before the next open.
        open(peer);
        // Not the TELNET port: nothing is offered first.
        EXPECT_EQ(peer.read_for(200), "");
        // The '!' marks the end of the script, so read_data returns only what came before it.
        peer.send(r.peer_sends + "!");
        EXPECT_EQ(shown(read_data()), shown(r.data));
        EXPECT_EQ(shown(answers(peer)), shown(r.client_answers));
        EXPECT_EQ(tn_local_echo(), r.echo);
        EXPECT_EQ(settings.duplex, r.echo);
        line_close();
    }
}

TEST_F(NetLine, OffersOnTheTelnetPortOnly) {
    // 5888 is 23 with its bytes swapped: a port compared in network order
    // would take it for the TELNET port.
    for (int port : {5888, 23}) {
        SCOPED_TRACE(port);
        nt::Peer peer(port);
        if (!peer.ok()) GTEST_SKIP() << "cannot listen on 127.0.0.1:" << port;
        int lcl = 1;
        // Without a port the name connects to 23, which shows the default port is the TELNET one.
        std::string name = port == 23 ? "127.0.0.1" : "127.0.0.1:5888";
        ASSERT_EQ(line_open(name.c_str(), &lcl, -NET_TCPIP, 0), 0);
        ASSERT_TRUE(peer.accept());
        if (port != 23) {
            EXPECT_EQ(peer.read_for(300), "");
        } else {
            // DO SGA is the last of the three offers, so reading up to it collects the whole
            // opening.
            EXPECT_EQ(shown(peer.read_until(B({IAC, DO, 3}))),
                      shown(B({IAC, WILL, 24, IAC, WILL, 31, IAC, DO, 3})));
            // Confirmations get no answer; DO NAWS gets the size; WONT SGA
            // after it was agreed is acknowledged and turns echo back on.
            peer.send(B({IAC, DO, 24, IAC, DO, 31, IAC, WILL, 3, IAC, WILL, 1}) + "!");
            EXPECT_EQ(read_data(), "");
            EXPECT_EQ(shown(answers(peer)),
                      shown(B({IAC, SB, 31, 0, 80, 0, 24, IAC, SE, IAC, DO, 1})));
            EXPECT_EQ(tn_local_echo(), 0);
            peer.send(B({IAC, WONT, 3}) + "!");
            EXPECT_EQ(read_data(), "");
            EXPECT_EQ(shown(answers(peer)), shown(B({IAC, DONT, 3})));
            EXPECT_EQ(tn_local_echo(), 1);
        }
        line_close();
    }
}

// The pauses make each piece arrive in a separate read. An IAC alone at the end of one read, and
// an SB cut before its SEND byte, must be held until the rest comes.
TEST_F(NetLine, CommandSplitAcrossReadsIsParsedWhenItsRestArrives) {
    nt::Peer peer;
    open(peer);
    std::thread slow([&] {
        peer.send(B({'a', IAC}));
        plat_sleep_ms(1500);
        peer.send(B({WILL, 1, 'b', IAC, SB, 24}));
        plat_sleep_ms(1200);
        peer.send(B({1, IAC, SE, 'c', '!'}));
    });
    std::string got = read_data(5);
    slow.join();
    EXPECT_EQ(shown(got), "abc");
    // WILL ECHO gets DO ECHO, and the terminal type request gets its answer without a WILL first,
    // as in the flood row of the table.
    EXPECT_EQ(shown(answers(peer)),
              shown(B({IAC, DO, 1, IAC, SB, 24, 0, 'V', 'T', '1', '0', '0', IAC, SE})));
    EXPECT_EQ(tn_local_echo(), 0);
}

TEST_F(NetLine, OverlongSubnegotiationEndsTheConnectionAfterTheDataBeforeIt) {
    nt::Peer peer;
    open(peer);
    // One byte over TN_SUBNEG_MAX ends the connection. "ab" before it is still delivered, but "cd"
    // after it never is.
    std::string sb = B({IAC, SB, 24}) + std::string(TN_SUBNEG_MAX + 1, 'x') + B({IAC, SE});
    peer.send("ab" + sb + "cd!");
    EXPECT_EQ(read_data(), "ab<-2>");
    EXPECT_TRUE(peer.sees_close(3000));
    // Once ended, reads keep returning -2 and line_is_open reports -1.
    EXPECT_EQ(line_read_byte(1), -2);
    EXPECT_EQ(line_is_open(), -1);

    // TN_SUBNEG_MAX bytes are still a subnegotiation.
    open(peer);
    // Option 99 is unknown, so this subnegotiation of exactly TN_SUBNEG_MAX bytes is dropped whole
    // and the data goes on.
    peer.send("ab" + B({IAC, SB, 99}) + std::string(TN_SUBNEG_MAX, 'x') + B({IAC, SE}) + "cd!");
    EXPECT_EQ(read_data(), "abcd");
}

TEST_F(NetLine, BytesBeforeTheCloseAreDeliveredThenTheCloseReported) {
    nt::Peer peer;
    open(peer);
    peer.send("bye\r\n");
    peer.hang_up();
    // The pause lets the data and the peer's close both arrive before line_pending looks.
    plat_sleep_ms(200);
    // The liveness test counts what waits and takes nothing.
    EXPECT_EQ(line_pending(), 5);
    EXPECT_EQ(line_pending(), 5);
    std::string got;
    int c;
    // The loop stops at the first negative result, which after a peer close is -2.
    while ((c = line_read_byte(2)) >= 0)
        got += char(c);
    EXPECT_EQ(got, "bye\r\n");
    EXPECT_EQ(c, -2);
    // After the peer's close has been read, line_pending gives -1, reads give -2 and writes give
    // -1.
    EXPECT_EQ(line_pending(), -1);
    EXPECT_EQ(line_read_byte(1), -2);
    EXPECT_EQ(line_write(reinterpret_cast<const unsigned char*>("x"), 1), -1);
}

// Opening a second host closes the first and throws away its read-ahead. Only "fresh" may come
// back, never "tale bytes".
TEST_F(NetLine, AnotherHostGetsNoStaleBytes) {
    nt::Peer a, b;
    open(a);
    a.send("stale bytes");
    // One byte read: the rest sits in the read-ahead buffer.
    EXPECT_EQ(line_read_byte(5), 's');
    open(b);
    EXPECT_TRUE(a.sees_close(3000));
    b.send("fresh!");
    EXPECT_EQ(read_data(), "fresh");
    // And closing empties it too.
    b.send("more!");
    EXPECT_EQ(line_read_byte(5), 'm');
    line_close();
    // With no connection at all, line_pending gives 0 and a read gives -1, unlike the -2 seen
    // after a peer close.
    EXPECT_EQ(line_pending(), 0);
    EXPECT_EQ(line_read_byte(1), -1);
}

TEST_F(NetLine, WritesDoubleEveryIacAndSurviveSignalsAndSlowReaders) {
    nt::Peer peer;
    open(peer);
    std::mt19937 rng(15);
    // About one byte in 256 of this 3 MiB of random data is 255, and each must go out as 255 255.
    std::string data(3 * 1024 * 1024, '\0');
    for (auto& ch : data)
        ch = char(rng() & 0xFF);
    // A handler without SA_RESTART makes the signals interrupt calls.
    struct sigaction sa {
    }, old{};
    // sa is zero-initialised, so SA_RESTART is not set; old keeps the previous action so that it
    // can be restored afterwards.
    sa.sa_handler = [](int) {};
    sigaction(SIGUSR1, &sa, &old);
    bool done = false;
    pthread_t me = pthread_self();
    // SIGUSR1 is sent to the writing thread every 2 ms until done is set, so the sends made by
    // line_write keep being interrupted.
    std::thread pester([&] {
        while (!done) {
            pthread_kill(me, SIGUSR1);
            plat_sleep_ms(2);
        }
    });
    std::string got;
    std::thread reader([&] {
        // Slow at first, so that the socket's buffers fill and sends come
        // back short or find no room.
        plat_sleep_ms(1500);
        got = peer.read_until(std::string(16, '\x01') + "END", 60000);
    });
    std::string tail = std::string(16, '\x01') + "END";
    // Despite interruptions and short sends, line_write must report the whole length written.
    EXPECT_EQ(line_write(reinterpret_cast<const unsigned char*>(data.data()), int(data.size())),
              int(data.size()));
    EXPECT_EQ(line_write(reinterpret_cast<const unsigned char*>(tail.data()), int(tail.size())),
              int(tail.size()));
    // The reader is joined before done is set, so signals keep arriving for the whole transfer.
    reader.join();
    done = true;
    pester.join();
    sigaction(SIGUSR1, &old, nullptr);
    std::string undoubled;
    // Any 255 must be followed by another 255, and the pair counts as one data byte; a lone 255
    // fails with its offset.
    for (size_t i = 0; i < got.size(); ++i) {
        undoubled += got[i];
        if ((unsigned char)got[i] == 255) {
            ASSERT_LT(i + 1, got.size());
            ASSERT_EQ((unsigned char)got[i + 1], 255) << "lone IAC at " << i;
            ++i;
        }
    }
    EXPECT_TRUE(undoubled == data + tail)
        << undoubled.size() << " bytes against " << data.size() + tail.size();

    // The peer gone, a write fails, and no SIGPIPE ends this program.
    signal(SIGPIPE, SIG_DFL);
    peer.hang_up();
    int r = 0;
    // The first writes after the hang-up may still land in the socket buffer, so up to 50 writes
    // are tried 10 ms apart until one fails.
    for (int i = 0; i < 50 && r >= 0; ++i) {
        r = line_write(reinterpret_cast<const unsigned char*>(data.data()), 4096);
        plat_sleep_ms(10);
    }
    EXPECT_EQ(r, -1);
}

TEST_F(NetLine, WhatConnectModeSends) {
    nt::Peer peer;
    open(peer);
    peer.send(B({IAC, DO, 31}) + "!");
    EXPECT_EQ(read_data(), "");
    EXPECT_EQ(shown(answers(peer)), shown(B({IAC, WILL, 31, IAC, SB, 31, 0, 80, 0, 24, IAC, SE})));
    // The arguments are rows then columns: 24, 80 gave 0 80 0 24. Here 255 rows give the height
    // bytes 0 255 255, with 255 doubled, after width 0 100.
    tn_set_screen(255, 100);
    EXPECT_EQ(tn_are_you_there(), 1);
    EXPECT_EQ(tn_interrupt_process(), 1);
    EXPECT_EQ(line_send_break(), 1);
    unsigned char ff = 255;
    EXPECT_EQ(line_write_byte(ff), 1);
    // After the new size come IAC 246 (are you there), IAC 244 (interrupt process) and IAC 243
    // (break), then the data byte 255 doubled.
    EXPECT_EQ(shown(answers(peer)), shown(B({IAC, SB, 31, 0, 100, 0, 255, 255, IAC, SE, IAC, 246,
                                             IAC, 244, IAC, 243, 255, 255})));
}

TEST_F(NetLine, TerminalTypeNames) {
    struct Row {
        const char* setting;
        const char* emulation;
        const char* term;
        std::string sent;
    } rows[] = {
        {"vt100", "", "xterm", "VT100"},
        {"", "vt220", "xterm", "VT220"},
        {"", "", "xterm-256color", "XTERM-256COLOR"},
        {"", "", nullptr, "UNKNOWN"},
    };
    // The setting comes first, then the emulation, then the terminal name; the result is
    // upper-cased, and with none of them given it is UNKNOWN.
    for (const auto& r : rows)
        EXPECT_EQ(tn_terminal_type_name(r.setting, r.emulation, r.term), r.sent) << r.setting;
    // At most 40 characters, from whichever source.
    EXPECT_EQ(tn_terminal_type_name("", "", std::string(40, 't').c_str()), std::string(40, 'T'));
    EXPECT_EQ(tn_terminal_type_name("", "", std::string(41, 't').c_str()), "UNKNOWN");
    // An overlong setting gives UNKNOWN and does not fall through to the next source.
    EXPECT_EQ(tn_terminal_type_name(std::string(41, 't'), "", "vt100"), "UNKNOWN");

    // A 255 in the name goes out doubled.
    settings.telnet_terminal_type = "a\xff"
                                    "b";
    nt::Peer peer;
    open(peer);
    peer.send(B({IAC, DO, 24, IAC, SB, 24, 1, IAC, SE}) + "!");
    EXPECT_EQ(read_data(), "");
    EXPECT_EQ(shown(answers(peer)),
              shown(B({IAC, WILL, 24, IAC, SB, 24, 0, 'A', 255, 255, 'B', IAC, SE})));
}

TEST_F(NetLine, HostNamesAndServices) {
    std::FILE* msgs = std::tmpfile();
    // Messages go to a temporary file so that each row can check what line_open reported.
    core.message_out = msgs;
    core.quiet = 0;
    nt::Peer peer;
    std::string host253 = std::string(249, 'a') + ".bad";
    struct Row {
        std::string name;
        int result;
        std::string says;
    } rows[] = {
        {"127.0.0.1:" + std::to_string(peer.port), 0, " Trying 127.0.0.1..."},
        {"127.0.0.1:nosuchservice", -1, "Cannot find port for service nosuchservice"},
        {"127.0.0.1:70000", -1, "Cannot find port for service 70000"},
        {"no-such-host.invalid:23", -1, "Can't get address for no-such-host.invalid"},
        {host253 + ":23", -1, "Can't get address for " + host253},
        {"x" + host253 + ":23", -1, "Host name too long: 254 characters, at most 253"},
        {"[::1", -1, "Can't get address for [::1"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::rewind(msgs);
        // Rewinding and truncating empties the file before each row, so only that row's messages
        // are read back.
        ftruncate(fileno(msgs), 0);
        int lcl = 1;
        EXPECT_EQ(line_open(r.name.c_str(), &lcl, -NET_TCPIP, 0), r.result);
        // The messages may still be buffered, so they are flushed before the file is read.
        std::fflush(msgs);
        std::rewind(msgs);
        char buf[1024] = {};
        size_t n = std::fread(buf, 1, sizeof buf - 1, msgs);
        // The row passes if its text appears anywhere in the messages, which are read back as at
        // most 1023 bytes.
        EXPECT_NE(std::string(buf, n).find(r.says), std::string::npos) << std::string(buf, n);
        // The hosts are 249 + 4 = 253 characters, which pass the length check but do not resolve,
        // and 254, which is refused before any lookup. Port 70000 is over 65535, so it is reported
        // as an unknown service.
        EXPECT_EQ(line_is_open(), r.result);
        line_close();
    }
    // A port nobody listens on: refused, nothing left open.
    int lcl = 1;
    std::string closed = "127.0.0.1:" + std::to_string(nt::free_port());
    EXPECT_EQ(line_open(closed.c_str(), &lcl, -NET_TCPIP, 0), -1);
    // The refusal is kept in net.last_errno as ECONNREFUSED.
    EXPECT_EQ(net.last_errno, ECONNREFUSED);
    EXPECT_EQ(line_is_open(), -1);
    // The message stream is reset before the file is closed, so nothing later writes to a closed
    // FILE.
    core.message_out = nullptr;
    std::fclose(msgs);
}

TEST_F(NetLine, Ipv6Loopback) {
    if (!nt::ipv6_loopback()) GTEST_SKIP() << "no IPv6 loopback on this machine";
    nt::Peer peer(0, true);
    ASSERT_TRUE(peer.ok());
    {
        int lcl = 1;
        // The address in brackets is kept apart from the port; net.address_shown then holds it
        // without the brackets.
        std::string name = "[::1]:" + std::to_string(peer.port);
        ASSERT_EQ(line_open(name.c_str(), &lcl, -NET_TCPIP, 0), 0);
        ASSERT_TRUE(peer.accept());
        EXPECT_EQ(net.address_shown, "::1");
        peer.send(B({IAC, DO, 1}) + "six!");
        EXPECT_EQ(read_data(), "six");
        // DO ECHO is refused over IPv6 just as in the first row of the IPv4 table.
        EXPECT_EQ(shown(answers(peer)), shown(B({IAC, WONT, 1})));
        line_close();
    }
}
