// Two copies of the program moving files over a pseudo-terminal cable, as
// a user would run them: the files on disk and the exit statuses.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "lvtest.h"

using namespace lvtest;

namespace {

std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = char(rng() & 0xFF);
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
    std::pair<int, int> run(const std::vector<std::string>& sargs, const std::vector<std::string>& rargs,
                            int ms = 120000) {
        std::vector<std::string> ra = {"-l", cable.end_b()};
        ra.insert(ra.end(), rargs.begin(), rargs.end());
        Proc r = run_lorvet(ra, ro);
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
    for (int i = 0; i < 500; ++i) text += "line " + std::to_string(i) + " ~~~ ### &&& \t end\n";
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
