// SET against real devices and real transfers: the line settings as the
// terminal device shows them, and binary files sent with control
// characters unprefixed arriving byte for byte.
#include <gtest/gtest.h>

#include <random>
#include <termios.h>
#include <unistd.h>

#include "support/lvtest.h"

using namespace lvtest;

namespace {

std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = char(rng() & 0xFF);
    return s;
}

// `stty -F device -a`; empty when the device could not be opened (it is
// held exclusively, which only a privileged user gets past).
std::string stty_a(const std::string& dev, const TempDir& d) {
    RunOptions o;
    o.on_pty = false;
    o.stdout_file = d.file("stty.out");
    const char* stty = access("/usr/bin/stty", X_OK) == 0 ? "/usr/bin/stty" : "/bin/stty";
    Proc p = spawn({stty, "-F", dev, "-a"}, o);
    if (p.wait(20000) != 0) return "";
    return read_file(d.file("stty.out"));
}

bool has_word(const std::string& text, const std::string& w) {
    std::string cur;
    for (char c : text + " ") {
        if (c == ' ' || c == '\n' || c == ';') {
            if (cur == w) return true;
            cur.clear();
        } else {
            cur += c;
        }
    }
    return false;
}

} // namespace

TEST(SetE2E, LineSpeedParityAndFlowOnAPseudoTerminal) {
    TempDir d;
    PtyPair dev;
    RunOptions o;
    o.cwd = d.path;
    Proc p = run_lorvet({"-Y"}, o);
    ASSERT_TRUE(p.expect("Lorvet>")) << p.output;
    p.send("set line " + dev.slave_name + "\r");
    p.send("set speed 19200\r");
    ASSERT_TRUE(p.expect(dev.slave_name + ", 19200 bps")) << p.output;
    p.send("set parity even\rset flow rts/cts\rshow communications\r");
    ASSERT_TRUE(p.expect(" Parity: even, flow-control: rts/cts")) << p.output;

    // The master shares the slave's settings.
    termios t{};
    ASSERT_EQ(tcgetattr(dev.master, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), speed_t(B19200));
    EXPECT_TRUE(t.c_cflag & CRTSCTS);
    // Parity is made in software: the device stays 8 bits without parity.
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB), tcflag_t(CS8));
    std::string a = stty_a(dev.slave_name, d);
    if (!a.empty()) {
        EXPECT_NE(a.find("speed 19200 baud"), std::string::npos) << a;
        EXPECT_TRUE(has_word(a, "crtscts")) << a;
        EXPECT_TRUE(has_word(a, "-parenb")) << a;
        EXPECT_TRUE(has_word(a, "cs8")) << a;
    }

    p.send("set flow xon/xoff\rset speed 7200\r");
    ASSERT_TRUE(p.expect("?Unsupported line speed - 7200")) << p.output;
    p.send("set speed 0\r");
    ASSERT_TRUE(p.expect("?Unsupported line speed - 0")) << p.output;
    p.send("set speed 115200\r");
    ASSERT_TRUE(p.expect(dev.slave_name + ", 115200 bps")) << p.output;
    ASSERT_EQ(tcgetattr(dev.master, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), speed_t(B115200));
    EXPECT_FALSE(t.c_cflag & CRTSCTS);
    EXPECT_TRUE(t.c_iflag & IXON);
    a = stty_a(dev.slave_name, d);
    if (!a.empty()) {
        EXPECT_TRUE(has_word(a, "-crtscts")) << a;
        EXPECT_TRUE(has_word(a, "ixon")) << a;
    }

    p.send("set exit warning off\rexit\r");
    EXPECT_EQ(p.wait(20000), 0) << p.output;
}

TEST(SetE2E, ExitStatusWhoseLowByteIsZeroStillFails) {
    TempDir d;
    write_file(d.file("c"), "set exit status 512\nexit\n");
    RunOptions o;
    o.cwd = d.path;
    Proc p = run_lorvet({"c", "-Y"}, o);
    EXPECT_EQ(p.wait(20000), 255) << p.output;
}

namespace {

// Sends one binary file from a program that ran the given init file to a
// receiver that ran its own, and checks that it arrived byte for byte.
void transfer(const std::string& send_init, const std::string& rinit, const std::string& data) {
    TempDir sdir, rdir;
    Cable cable;
    write_file(sdir.file("init"), send_init);
    write_file(rdir.file("init"), rinit);
    write_file(sdir.file("f.bin"), data);
    RunOptions so, ro;
    so.cwd = sdir.path;
    ro.cwd = rdir.path;
    Proc r = run_lorvet({"-y", rdir.file("init"), "-l", cable.end_b(), "-i", "-r"}, ro);
    Proc s = run_lorvet({"-y", sdir.file("init"), "-l", cable.end_a(), "-i", "-s", "f.bin"}, so);
    EXPECT_EQ(s.wait(120000), 0) << s.output;
    EXPECT_EQ(r.wait(120000), 0) << r.output;
    ASSERT_TRUE(file_exists(rdir.file("f.bin")));
    EXPECT_TRUE(read_file(rdir.file("f.bin")) == data);
}

} // namespace

TEST(SetE2E, BinaryTransferWithEveryControlUnprefixed) {
    transfer(
        "set flow none\nset control unprefixed all\nset window 4\nset receive packet-length 2000\n",
        "set window 4\nset receive packet-length 2000\n", random_bytes(200000, 11));
}

TEST(SetE2E, BinaryTransferUnderXonXoffKeepsXonXoffPrefixed) {
    // With XON/XOFF on both ends a raw 17 or 19 would be eaten by the
    // terminal driver; they stay prefixed, so the file still arrives.
    std::string data = random_bytes(60000, 12);
    for (size_t i = 0; i < data.size(); i += 97)
        data[i] = char(i & 1 ? 17 : 19);
    transfer("set flow xon/xoff\nset control unprefixed all\n", "set flow xon/xoff\n", data);
}
