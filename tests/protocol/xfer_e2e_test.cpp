// Two copies of the program moving files over a pseudo-terminal cable, as
// a user would run them: the files on disk and the exit statuses.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include <random>
#include <string>
#include <vector>

#include "core/platform/platform.h"
#include "lvtest.h"

#include <csignal>

using namespace lvtest;

namespace {

std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = char(rng() & 0xFF);
    return s;
}

struct Pair {
    TempDir sdir, rdir;
    Cable cable;
    RunOptions so, ro;
    Pair() {
        so.cwd = sdir.path;
        ro.cwd = rdir.path;
    }
    // Runs the receiver and the sender; returns {sender status, receiver status}.
    std::pair<int, int> run(const std::vector<std::string>& sargs,
                            const std::vector<std::string>& rargs, int ms = 120000) {
        std::vector<std::string> ra = {"-l", cable.end_b()};
        ra.insert(ra.end(), rargs.begin(), rargs.end());
        Proc r = run_lorvet(ra, ro);
        // A Send-Init that arrives before the receiver has set up its line
        // is lost and costs a time-out; give it a moment.
        lv::plat_sleep_ms(400);
        std::vector<std::string> sa = {"-l", cable.end_a()};
        sa.insert(sa.end(), sargs.begin(), sargs.end());
        Proc s = run_lorvet(sa, so);
        int ss = s.wait(ms);
        int rs = r.wait(ms);
        sout = s.output;
        rout = r.output;
        return {ss, rs};
    }
    std::string sout, rout;
};

} // namespace

TEST(TransferE2E, BinaryFilesOfEdgeSizesArriveByteForByte) {
    Pair p;
    std::vector<std::string> names;
    const size_t sizes[] = {0, 1, 94, 95, 9024, 3 * 1024 * 1024 + 17};
    for (size_t i = 0; i < std::size(sizes); ++i) {
        std::string n = "f" + std::to_string(sizes[i]) + ".bin";
        write_file(p.sdir.file(n), random_bytes(sizes[i], unsigned(i + 1)));
        names.push_back(n);
    }
    std::vector<std::string> sargs = {"-i", "-e", "9024", "-v", "4", "-s"};
    sargs.insert(sargs.end(), names.begin(), names.end());
    auto [ss, rs] = p.run(sargs, {"-i", "-e", "9024", "-v", "4", "-r"}, 240000);
    EXPECT_EQ(ss, 0) << p.sout;
    EXPECT_EQ(rs, 0) << p.rout;
    for (const auto& n : names) {
        ASSERT_TRUE(file_exists(p.rdir.file(n))) << n;
        EXPECT_TRUE(read_file(p.rdir.file(n)) == read_file(p.sdir.file(n))) << n;
    }
}

TEST(TransferE2E, TextFileKeepsLfOnDiskWithDefaultPackets) {
    Pair p;
    std::string text;
    for (int i = 0; i < 500; ++i)
        text += "line " + std::to_string(i) + " ~~~ ### &&& \t end\n";
    text += "last line without end\r";
    write_file(p.sdir.file("t.txt"), text);
    auto [ss, rs] = p.run({"-s", "t.txt"}, {"-r"});
    EXPECT_EQ(ss, 0) << p.sout;
    EXPECT_EQ(rs, 0) << p.rout;
    EXPECT_EQ(read_file(p.rdir.file("t.txt")), text);
}

TEST(TransferE2E, ServerAnswersGetAndFinish) {
    TempDir sdir, cdir;
    Cable cable;
    write_file(sdir.file("a.bin"), random_bytes(5000, 7));
    write_file(sdir.file("b.bin"), random_bytes(300, 8));
    write_file(sdir.file("c.txt"), "not asked for\n");
    RunOptions so, co;
    so.cwd = sdir.path;
    co.cwd = cdir.path;
    Proc server = run_lorvet({"-i", "-l", cable.end_a(), "-x"}, so);
    ASSERT_TRUE(server.expect("Entering server mode on " + cable.end_a()));

    // A wildcard GET brings every match.
    Proc get = run_lorvet({"-i", "-l", cable.end_b(), "-g", "*.bin"}, co);
    EXPECT_EQ(get.wait(60000), 0) << get.output;
    EXPECT_TRUE(read_file(cdir.file("a.bin")) == read_file(sdir.file("a.bin")));
    EXPECT_TRUE(read_file(cdir.file("b.bin")) == read_file(sdir.file("b.bin")));
    EXPECT_FALSE(file_exists(cdir.file("c.txt")));

    // A GET of nothing: the client fails its receive; the server goes on.
    Proc miss = run_lorvet({"-l", cable.end_b(), "-g", "missing.txt"}, co);
    EXPECT_EQ(miss.wait(60000), 4) << miss.output;
    EXPECT_NE(miss.output.find("File not found"), std::string::npos) << miss.output;

    Proc fin = run_lorvet({"-l", cable.end_b(), "-f"}, co);
    EXPECT_EQ(fin.wait(60000), 0) << fin.output;
    EXPECT_EQ(server.wait(60000), 0) << server.output;
    EXPECT_NE(server.output.find("Lorvet server done"), std::string::npos) << server.output;
}

TEST(TransferE2E, CollisionAndAsNameAndStandardOutput) {
    // Default action backup: the existing file is kept under a new name.
    {
        Pair p;
        write_file(p.sdir.file("x.txt"), "new\n");
        write_file(p.rdir.file("x.txt"), "old\n");
        auto [ss, rs] = p.run({"-s", "x.txt"}, {"-r"});
        EXPECT_EQ(ss, 0) << p.sout;
        EXPECT_EQ(rs, 0) << p.rout;
        EXPECT_EQ(read_file(p.rdir.file("x.txt")), "new\n");
        EXPECT_EQ(read_file(p.rdir.file("x.txt.~1~")), "old\n");
    }
    // -w overwrites.
    {
        Pair p;
        write_file(p.sdir.file("x.txt"), "new\n");
        write_file(p.rdir.file("x.txt"), "old old old\n");
        auto [ss, rs] = p.run({"-s", "x.txt"}, {"-w", "-r"});
        EXPECT_EQ(ss, 0) << p.sout;
        EXPECT_EQ(rs, 0) << p.rout;
        EXPECT_EQ(read_file(p.rdir.file("x.txt")), "new\n");
        EXPECT_FALSE(file_exists(p.rdir.file("x.txt.~1~")));
    }
    // -a on both sides: sent as one name, stored under another.
    {
        Pair p;
        write_file(p.sdir.file("x.txt"), "payload\n");
        auto [ss, rs] = p.run({"-s", "x.txt", "-a", "sent-as.txt"}, {"-r", "-a", "Stored.TXT"});
        EXPECT_EQ(ss, 0) << p.sout;
        EXPECT_EQ(rs, 0) << p.rout;
        EXPECT_EQ(read_file(p.rdir.file("Stored.TXT")), "payload\n");
    }
    // -k: received data on standard output, messages elsewhere.
    {
        Pair p;
        write_file(p.sdir.file("x.bin"), random_bytes(20000, 3));
        p.ro.on_pty = false;
        p.ro.stdout_file = p.rdir.file("out");
        auto [ss, rs] = p.run({"-i", "-s", "x.bin"}, {"-i", "-k"});
        EXPECT_EQ(ss, 0) << p.sout;
        EXPECT_EQ(rs, 0) << p.rout;
        EXPECT_TRUE(read_file(p.rdir.file("out")) == read_file(p.sdir.file("x.bin")));
    }
}

TEST(TransferE2E, SendingFromStandardInput) {
    Pair p;
    std::string data = random_bytes(7000, 11);
    write_file(p.sdir.file("in"), data);
    p.so.on_pty = false;
    p.so.stdin_file = p.sdir.file("in");
    auto [ss, rs] = p.run({"-i", "-s", "-", "-a", "piped.bin"}, {"-i", "-r"});
    EXPECT_EQ(ss, 0) << p.sout;
    EXPECT_EQ(rs, 0) << p.rout;
    EXPECT_TRUE(read_file(p.rdir.file("piped.bin")) == data);
}

TEST(TransferE2E, InterruptedReceiveKeepsThePartAndFails) {
    Pair p;
    write_file(p.sdir.file("big.bin"), random_bytes(4 * 1024 * 1024, 5));
    Proc r = run_lorvet({"-i", "-l", p.cable.end_b(), "-r"}, p.ro);
    Proc s = run_lorvet({"-i", "-l", p.cable.end_a(), "-s", "big.bin"}, p.so);
    // Wait until some of the file has arrived.
    for (int i = 0; i < 200 && !(file_exists(p.rdir.file("big.bin")) &&
                                 read_file(p.rdir.file("big.bin")).size() > 20000);
         ++i)
        lv::plat_sleep_ms(50);
    r.signal(SIGINT);
    EXPECT_EQ(r.wait(30000), 4) << r.output;
    std::string part = read_file(p.rdir.file("big.bin"));
    EXPECT_GT(part.size(), 0u);
    EXPECT_LT(part.size(), size_t(4 * 1024 * 1024));
    EXPECT_EQ(part, read_file(p.sdir.file("big.bin")).substr(0, part.size()));
    // The sender is told at once and stops by itself, instead of retrying
    // until its time-outs run out.
    EXPECT_EQ(s.wait(30000), 2) << s.output;
    EXPECT_NE(s.output.find("User cancelled"), std::string::npos) << s.output;
}

// A file the receiver refuses, in the middle of a group, is skipped: the
// next file arrives, and when skips are all that went wrong both sides
// end with status 0 and say once why the file was skipped.
TEST(TransferE2E, RefusedFileInTheMiddleOfAGroupIsSkipped) {
    struct Row {
        const char* what;
        std::string rcmds, scmds; // commands before the transfer
        const char* middle;       // the file refused
        const char* sreason;      // as the sender shows it (what the receiver's reply tells)
        const char* rreason;      // as the receiver shows it
    } rows[] = {
        {"collision discard", "set file collision discard\n", "", "g2.txt", "Refused",
         "Refused: name"},
        {"update, older file", "set file collision update\n", "", "g2.txt", "Refused: date",
         "Refused: date"},
        {"hidden file", "", "set file names literal\n", ".g2.txt", "Refused",
         "Refused: unsafe name"},
    };
    for (const auto& r : rows) {
        TempDir sdir, rdir;
        Cable cable;
        std::vector<std::string> names = {"g1.txt", r.middle, "g3.txt"};
        for (const auto& n : names)
            write_file(sdir.file(n), "new " + n + "\n");
        write_file(rdir.file("g2.txt"), "kept\n");
        ASSERT_EQ(system(("touch -d 2030-01-01 '" + rdir.file("g2.txt") + "'").c_str()), 0);
        write_file(rdir.file("cmds"), r.rcmds + "log transactions t.log\n");
        write_file(sdir.file("cmds"), "; before the transfer\n" + r.scmds);
        RunOptions so, ro;
        so.cwd = sdir.path;
        ro.cwd = rdir.path;
        Proc rp = run_lorvet({"cmds", "-l", cable.end_b(), "-r"}, ro);
        lv::plat_sleep_ms(400);
        std::vector<std::string> sargs = {"cmds", "-l", cable.end_a(), "-s"};
        sargs.insert(sargs.end(), names.begin(), names.end());
        Proc sp = run_lorvet(sargs, so);
        EXPECT_EQ(sp.wait(120000), 0) << r.what << sp.output;
        EXPECT_EQ(rp.wait(120000), 0) << r.what << rp.output;
        EXPECT_EQ(read_file(rdir.file("g1.txt")), "new g1.txt\n") << r.what;
        EXPECT_EQ(read_file(rdir.file("g3.txt")), "new g3.txt\n") << r.what;
        EXPECT_EQ(read_file(rdir.file("g2.txt")), "kept\n") << r.what;
        EXPECT_FALSE(file_exists(rdir.file(".g2.txt"))) << r.what;
        for (const auto& [out, reason] :
             {std::pair{sp.output, r.sreason}, {rp.output, r.rreason}}) {
            size_t at = out.find(reason);
            EXPECT_NE(at, std::string::npos) << r.what << out;
            EXPECT_EQ(out.find("Refused", at + 1), std::string::npos) << r.what << out;
        }
        EXPECT_EQ(sp.output.find("interrupted"), std::string::npos) << r.what << sp.output;
        EXPECT_EQ(rp.output.find("interrupted"), std::string::npos) << r.what << rp.output;
        EXPECT_EQ(read_file(rdir.file("t.log")).find("interrupted"), std::string::npos) << r.what;
    }
}

// A name too long for one packet fails that file alone; the files after
// it are sent, and the exit status says a file failed.
TEST(TransferE2E, NameTooLongForAPacketFailsOnlyThatFile) {
    Pair p;
    ::mkdir(p.sdir.file("lg").c_str(), 0700);
    std::string longname;
    while (longname.size() < 120)
        longname += "bcdefghijk"; // no runs for repeat counts to shorten
    longname += ".txt";
    for (const std::string& n : {std::string("a.txt"), longname, std::string("c.txt")})
        write_file(p.sdir.file("lg/" + n), n + "\n");
    auto [ss, rs] = p.run({"-s", "lg/*"}, {"-r"});
    EXPECT_EQ(ss, 2) << p.sout;
    EXPECT_EQ(rs, 0) << p.rout;
    EXPECT_NE(p.sout.find(longname + ": name too long for the negotiated packet length"),
              std::string::npos)
        << p.sout;
    EXPECT_EQ(read_file(p.rdir.file("a.txt")), "a.txt\n");
    EXPECT_EQ(read_file(p.rdir.file("c.txt")), "c.txt\n");
}

TEST(TransferE2E, ServerCommandToAReceiverFailsBothSides) {
    Pair p;
    auto [cs, rs] = p.run({"-f"}, {"-r"});
    EXPECT_EQ(cs, 8) << p.sout;
    EXPECT_EQ(rs, 4) << p.rout;
}

namespace {

// Joins two descriptors both ways until stopped (the remote program's own
// terminal and the other program's line).
struct Relay {
    int a, b;
    int stop[2] = {-1, -1};
    std::thread t;
    Relay(int fa, int fb) : a(fa), b(fb) {
        if (pipe(stop) != 0) std::abort();
        t = std::thread([this] {
            char buf[8192];
            for (;;) {
                pollfd p[3] = {{a, POLLIN, 0}, {b, POLLIN, 0}, {stop[0], POLLIN, 0}};
                if (poll(p, 3, 1000) < 0) return;
                if (p[2].revents) return;
                for (int i = 0; i < 2; ++i) {
                    if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
                    ssize_t n = read(p[i].fd, buf, sizeof buf);
                    if (n <= 0) {
                        lv::plat_sleep_ms(20);
                        continue;
                    }
                    int to = i == 0 ? b : a;
                    for (ssize_t off = 0; off < n;) {
                        ssize_t w = write(to, buf + off, size_t(n - off));
                        if (w <= 0) break;
                        off += w;
                    }
                }
            }
        });
    }
    ~Relay() {
        if (write(stop[1], "x", 1) < 0) {
        }
        t.join();
        close(stop[0]);
        close(stop[1]);
    }
};

} // namespace

TEST(TransferE2E, OneSideInRemoteModeOnItsOwnTerminal) {
    TempDir ldir, rdir;
    PtyPair line;
    std::string data = random_bytes(50000, 21);
    write_file(ldir.file("up.bin"), data);
    write_file(rdir.file("down.txt"), "from the remote side\nsecond line\n");
    RunOptions lo, ro;
    lo.cwd = ldir.path;
    ro.cwd = rdir.path;
    {
        // The remote copy receives: its terminal is the line.
        Proc remote = run_lorvet({"-i", "-r"}, ro);
        ASSERT_TRUE(remote.expect("LORVET READY TO RECEIVE..."));
        Relay relay(remote.master, line.master);
        Proc local = run_lorvet({"-i", "-l", line.slave_name, "-s", "up.bin"}, lo);
        EXPECT_EQ(local.wait(60000), 0) << local.output;
        EXPECT_EQ(remote.wait(60000), 0);
    }
    EXPECT_TRUE(read_file(rdir.file("up.bin")) == data);
    {
        // The remote copy sends (after its delay for the user to switch).
        Proc remote = run_lorvet({"-s", "down.txt"}, ro);
        ASSERT_TRUE(remote.expect("LORVET READY TO SEND..."));
        Relay relay(remote.master, line.master);
        Proc local = run_lorvet({"-l", line.slave_name, "-r"}, lo);
        EXPECT_EQ(local.wait(60000), 0) << local.output;
        EXPECT_EQ(remote.wait(60000), 0);
    }
    EXPECT_EQ(read_file(ldir.file("down.txt")), "from the remote side\nsecond line\n");
}

TEST(TransferE2E, EightBitDataOverASevenBitLine) {
    // With parity both sides prefix the eighth bit; the bytes still arrive whole.
    Pair p;
    std::string data = random_bytes(30000, 31);
    write_file(p.sdir.file("p.bin"), data);
    auto [ss, rs] =
        p.run({"-p", "e", "-i", "-v", "3", "-s", "p.bin"}, {"-p", "e", "-i", "-v", "3", "-r"});
    EXPECT_EQ(ss, 0) << p.sout;
    EXPECT_EQ(rs, 0) << p.rout;
    EXPECT_TRUE(read_file(p.rdir.file("p.bin")) == data);
}

TEST(TransferE2E, ResendCompletesAnInterruptedFile) {
    Pair p;
    std::string data = random_bytes(200000, 41);
    write_file(p.sdir.file("r.bin"), data);
    write_file(p.rdir.file("r.bin"), data.substr(0, 70001));
    Proc r = run_lorvet({"-i", "-l", p.cable.end_b(), "-r"}, p.ro);
    lv::plat_sleep_ms(400);
    Proc s = run_lorvet({"-i", "-l", p.cable.end_a(), "-C", "resend r.bin, exit"}, p.so);
    // Leaving with the line open asks first.
    ASSERT_TRUE(s.expect("OK to exit?", 60000)) << s.output;
    s.send("y\r");
    EXPECT_EQ(s.wait(), 0) << s.output;
    EXPECT_EQ(r.wait(), 0) << r.output;
    EXPECT_TRUE(read_file(p.rdir.file("r.bin")) == data);
    EXPECT_FALSE(file_exists(p.rdir.file("r.bin.~1~")));
}

TEST(TransferE2E, DisabledServiceIsRefused) {
    TempDir sdir, cdir;
    Cable cable;
    write_file(sdir.file("a.txt"), "a\n");
    RunOptions so, co;
    so.cwd = sdir.path;
    co.cwd = cdir.path;
    Proc server = run_lorvet({"-l", cable.end_a(), "-C", "disable get, server"}, so);
    ASSERT_TRUE(server.expect("Entering server mode"));
    Proc get = run_lorvet({"-l", cable.end_b(), "-g", "a.txt"}, co);
    EXPECT_EQ(get.wait(60000), 4) << get.output;
    EXPECT_NE(get.output.find("GET disabled"), std::string::npos) << get.output;
    EXPECT_FALSE(file_exists(cdir.file("a.txt")));
    Proc fin = run_lorvet({"-l", cable.end_b(), "-f"}, co);
    EXPECT_EQ(fin.wait(60000), 0) << fin.output;
    server.send("exit\r");
    ASSERT_TRUE(server.expect("OK to exit?"));
    server.send("y\r");
    EXPECT_EQ(server.wait(60000), 0) << server.output;
}

// A server on a terminal that hangs up without a hang-up signal reaching it
// (it is not the terminal's controlling process): every read fails at once,
// and the server, which waits for commands for ever, must not turn that
// into a loop that uses a whole processor.
TEST(TransferE2E, ServerOnAHungUpTerminalDoesNotSpin) {
    TempDir dir;
    PtyPair term;
    RunOptions o;
    o.cwd = dir.path;
    o.on_pty = false;
    o.stdin_file = o.stdout_file = term.slave_name;
    Proc srv = run_lorvet({"-Y", "-x"}, o);
    std::string seen;
    for (int64_t end = lv::plat_now_ms() + 20000;
         seen.find("Use BYE or FINISH") == std::string::npos && lv::plat_now_ms() < end;) {
        pollfd p{term.master, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        char b[512];
        ssize_t n = read(term.master, b, sizeof b);
        if (n > 0) seen.append(b, size_t(n));
    }
    ASSERT_NE(seen.find("Use BYE or FINISH"), std::string::npos) << seen << srv.output;
    term.close_slave();
    close(term.master);
    term.master = -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    long before = cpu_ticks(srv.pid);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    long after = cpu_ticks(srv.pid);
    ASSERT_GE(before, 0);
    // A spinning server uses about 100 ticks a second; a waiting one next to none.
    EXPECT_LT(after - before, 60) << srv.output;
}
