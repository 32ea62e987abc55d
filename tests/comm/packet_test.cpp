// The packet reader and the fake line: byte streams in, packets out; and
// what the fake records of DTR, RTS and BREAK.
#include "commtest.h"

using namespace lv;
using lvtest::LineTest;

namespace {

// A packet with length character for the given body (SEQ TYPE DATA CHECK).
std::string pkt(const std::string& body) {
    return "\x01" + std::string(1, char(32 + body.size())) + body;
}

std::string with_parity(const std::string& s, char kind) {
    std::string r;
    for (unsigned char c : s) {
        int ones = __builtin_popcount(c & 0x7F);
        unsigned char top = 0;
        if (kind == 'm') top = 0x80;
        if (kind == 'e') top = (ones & 1) ? 0x80 : 0;
        if (kind == 'o') top = (ones & 1) ? 0 : 0x80;
        r += char((c & 0x7F) | top);
    }
    return r;
}

} // namespace

using PacketRead = LineTest;

TEST_F(PacketRead, StreamsToPackets) {
    const std::string norm = pkt("0Yhello!");
    const std::string soh = pkt("0Dab\x01"
                                "cd");
    // Extended length: LEN blank, then SEQ TYPE LENX1 LENX2 HCHECK; L = 95*x1 + x2 + 5.
    const std::string ext_body(95 * 1 + 3, 'd');
    const std::string ext = std::string("\x01 0D") + char(32 + 1) + char(32 + 3) + "H" + ext_body;
    struct Case {
        const char* what;
        std::string in;
        int max, turn;
        int want;           // result
        std::string packet; // bytes returned when want > 0
        bool twice = false; // the first read fails and the second gives the packet
    } cases[] = {
        {"plain", norm + "\r", 100, 0, int(norm.size()), norm},
        {"noise before start", "junk\x02\r" + norm, 100, 0, int(norm.size()), norm},
        {"NULs dropped",
         std::string("\0\x01\0", 3) + norm.substr(1, 3) + std::string(1, '\0') + norm.substr(4),
         100, 0, int(norm.size()), norm},
        {"extended length", ext + "\r", 200, 0, int(ext.size()), ext},
        {"turn waits for eol", norm + "xy\r", 100, 1, int(norm.size()) + 3, norm + "xy\r"},
        {"length ! never completes", "\x01!0Yabcdefghij", 8, 0, -1, ""},
        {"buffer full", norm, 5, 0, -1, ""},
        // A start character is data inside a packet whose length holds:
        // control characters may travel unprefixed.
        {"start as data", soh + "\r" + norm, 100, 0, int(soh.size()), soh},
        // A damaged length costs only its own packet: the read starts
        // again at a start character inside it that may begin a packet,
        // when the line goes quiet with the packet short or when it cannot
        // be completed.
        {"start inside a long packet", "\x01~0Dab" + norm + "\r", 100, 0, int(norm.size()), norm},
        {"only a header may start one", "\x01~0Dab\x01\x01x" + norm + "\r", 100, 0,
         int(norm.size()), norm},
        {"start inside an extended header", "\x01 0D" + norm, 100, 0, int(norm.size()), norm},
        {"packet longer than the buffer", "\x01~0Dab" + norm + "\r", 12, 0, int(norm.size()), norm,
         true},
    };
    for (const auto& c : cases) {
        LineTest::reset();
        FakeLine f;
        line_open_fake(f);
        f.feed(c.in);
        unsigned char buf[300];
        int n = line_read_packet(buf, c.max, 2, 13, 1, c.turn);
        if (c.twice) {
            EXPECT_EQ(n, -1) << c.what;
            n = line_read_packet(buf, c.max, 2, 13, 1, c.turn);
        }
        EXPECT_EQ(n, c.want) << c.what;
        if (n > 0) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), size_t(n)), c.packet) << c.what;
            EXPECT_EQ(buf[n], 0) << c.what;
        }
    }
}

TEST_F(PacketRead, SensesParityOnTheFirstPacketOnly) {
    for (char kind : {'e', 'o', 'm'}) {
        LineTest::reset();
        FakeLine f;
        line_open_fake(f);
        ASSERT_EQ(line_packet_mode(-1, 0, 0), 0);
        std::string p = pkt("0Ytext1");
        f.feed(with_parity(p, kind));
        unsigned char buf[100];
        ASSERT_EQ(line_read_packet(buf, 100, 2, 13, 1, 0), int(p.size())) << kind;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), p.size()), p) << kind;
        EXPECT_EQ(line.data_parity, kind);
    }
    // No parity on the first packet: the next one is taken as it comes.
    LineTest::reset();
    FakeLine f;
    line_open_fake(f);
    ASSERT_EQ(line_packet_mode(-1, 0, 0), 0);
    std::string p = pkt("0Ytext1");
    f.feed(p + with_parity(p, 'm'));
    unsigned char buf[100];
    ASSERT_EQ(line_read_packet(buf, 100, 2, 13, 1, 0), int(p.size()));
    EXPECT_EQ(line.data_parity, 0);
    ASSERT_EQ(line_read_packet(buf, 100, 2, 13, 1, 0), int(p.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), p.size()), with_parity(p, 'm'));
    EXPECT_EQ(line.data_parity, 0);
}

TEST_F(PacketRead, ReturnsAsSoonAsTheLastByteArrives) {
    FakeLine f;
    line_open_fake(f);
    std::string p = pkt("0Yabc");
    f.feed(p); // no terminator follows
    unsigned char buf[100];
    int64_t t0 = plat_now_ms();
    EXPECT_EQ(line_read_packet(buf, 100, 5, 13, 1, 0), int(p.size()));
    EXPECT_LT(plat_now_ms() - t0, 1000);
    EXPECT_EQ(line.device_reads, 1); // the burst cost one read
    // A hung-up line gives no packet and no wait.
    f.hungup = true;
    t0 = plat_now_ms();
    EXPECT_EQ(line_read_packet(buf, 100, 5, 13, 1, 0), -1);
    EXPECT_EQ(line_read_byte(0), -2);
    EXPECT_LT(plat_now_ms() - t0, 1000);
}

using FakeSignals = LineTest;

// Time between an event and the next one on the same signal.
int64_t held_for(const std::vector<FakeEvent>& ev, char sig, int on) {
    for (size_t i = 0; i < ev.size(); ++i)
        if (ev[i].sig == sig && ev[i].on == on)
            for (size_t j = i + 1; j < ev.size(); ++j)
                if (ev[j].sig == sig) return ev[j].ms - ev[i].ms;
    return -1;
}

TEST_F(FakeSignals, HangupDropsDtrForHalfASecond) {
    FakeLine f;
    line_open_fake(f);
    EXPECT_EQ(line_hangup(), 1);
    ASSERT_EQ(f.events.size(), 2u);
    EXPECT_EQ(f.events[0].sig, 'D');
    EXPECT_EQ(f.events[0].on, 0);
    int64_t low = held_for(f.events, 'D', 0);
    EXPECT_GE(low, 500);
    EXPECT_LT(low, 2500);
    EXPECT_TRUE(f.dtr);
    f.refuse = true;
    EXPECT_EQ(line_hangup(), -1);
}

TEST_F(FakeSignals, BreaksLastTheirTimes) {
    FakeLine f;
    line_open_fake(f);
    EXPECT_EQ(line_send_break(), 0);
    EXPECT_EQ(line_send_long_break(), 0);
    std::vector<int64_t> held;
    for (size_t i = 0; i + 1 < f.events.size(); ++i)
        if (f.events[i].sig == 'B' && f.events[i].on && f.events[i + 1].sig == 'B')
            held.push_back(f.events[i + 1].ms - f.events[i].ms);
    ASSERT_EQ(held.size(), 2u);
    EXPECT_GE(held[0], 275);
    EXPECT_LT(held[0], 1800);
    EXPECT_GE(held[1], 1800);
    EXPECT_LT(held[1], 4000);
}

TEST_F(FakeSignals, SignalsAndHeldOutput) {
    FakeLine f;
    line_open_fake(f);
    f.ri = true;
    EXPECT_EQ(line_modem_signals(), MS_CTS | MS_DSR | MS_CD | MS_RI | MS_DTR | MS_RTS);
    f.carrier = false;
    EXPECT_EQ(line_modem_signals() & MS_CD, 0);
    line.write_timeout_ms = 300;
    // Carrier watch on: output waits for the carrier, then gives up.
    line_set_carrier_watch(1);
    ASSERT_EQ(line_packet_mode(9600, 0, 0), 0);
    EXPECT_EQ(line_write_byte_now('a'), TX_HELD_CD);
    int64_t t0 = plat_now_ms();
    EXPECT_EQ(line_write_byte('a'), -1);
    EXPECT_GE(plat_now_ms() - t0, 300);
    // Carrier watch off for packets in auto mode; terminal use watches it.
    line_set_carrier_watch(2);
    ASSERT_EQ(line_packet_mode(9600, 0, 0), 0);
    EXPECT_EQ(line_write_byte('b'), 1);
    ASSERT_EQ(line_terminal_mode(9600, 0), 0);
    EXPECT_EQ(line_write_byte_now('c'), TX_HELD_CD);
    // Dialing never watches it.
    line_set_carrier_watch(1);
    ASSERT_EQ(line_packet_mode(9600, 6, 0), 0);
    EXPECT_EQ(line_write_byte('d'), 1);
    // RTS/CTS: CTS low holds output.
    f.carrier = true;
    f.cts = false;
    ASSERT_EQ(line_packet_mode(9600, 2, 0), 0);
    EXPECT_EQ(line_write_byte_now('e'), TX_HELD_CTS);
    EXPECT_EQ(line_write_byte('e'), -1);
    f.cts = true;
    EXPECT_EQ(line_write_byte('f'), 1);
    EXPECT_EQ(f.out, "bdf");
    EXPECT_EQ(f.speed, 9600);
    f.refuse = true;
    EXPECT_EQ(line_packet_mode(9600, 0, 0), -1);
}
