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
