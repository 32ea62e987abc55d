// The transfer display and the logs of a real transfer between two copies
// of the program over a pseudo-terminal cable.
#include <gtest/gtest.h>

#include <sys/stat.h>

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

std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> v;
    size_t b = 0;
    for (size_t e; (e = s.find('\n', b)) != std::string::npos; b = e + 1) v.push_back(s.substr(b, e - b));
    return v;
}

} // namespace

// The sender shows the serial display and keeps a packet log and a
// transaction log; the receiver keeps a packet log too. Every packet the
// sender wrote appears once in its log, in order, and the receiver logged
// the same packets as received.
TEST(DisplayE2E, SerialDisplayPacketAndTransactionLogs) {
    TempDir sdir, rdir;
    Cable cable;
    RunOptions so, ro;
    so.cwd = sdir.path;
    ro.cwd = rdir.path;
    write_file(sdir.file("a.bin"), random_bytes(5000, 7));
    write_file(sdir.file("b.bin"), random_bytes(3000, 8));
    write_file(rdir.file("cmds"), "log packets r.log\n");
    write_file(sdir.file("cmds"), "log packets s.log\nlog transactions\n");
    Proc r = run_lorvet({"cmds", "-i", "-l", cable.end_b(), "-r"}, ro);
    Proc s = run_lorvet({"cmds", "-i", "-l", cable.end_a(), "-s", "a.bin", "b.bin"}, so);
    EXPECT_EQ(s.wait(120000), 0) << s.output;
    EXPECT_EQ(r.wait(120000), 0) << r.output;
    EXPECT_EQ(read_file(rdir.file("a.bin")), read_file(sdir.file("a.bin")));

    // Serial style: the header, four dots for 5,000 bytes, the packet
    // letters, [OK].
    EXPECT_NE(s.output.find("Sending: a.bin => A.BIN"), std::string::npos) << s.output;
    EXPECT_NE(s.output.find("Size: 5000, Type: binary"), std::string::npos) << s.output;
    EXPECT_NE(s.output.find("A.... [OK]"), std::string::npos) << s.output;
    EXPECT_NE(s.output.find("Sending: b.bin"), std::string::npos) << s.output;

    struct stat st{};
    ASSERT_EQ(stat(sdir.file("s.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto sent = lines_of(read_file(sdir.file("s.log")));
    auto got = lines_of(read_file(rdir.file("r.log")));
    std::vector<std::string> s_out, r_in;
    for (auto& l : sent)
        if (l.rfind("s-", 0) == 0) s_out.push_back(l.substr(8));
    for (auto& l : got)
        if (l.rfind("r-", 0) == 0) r_in.push_back(l.substr(8));
    ASSERT_GE(s_out.size(), 12u); // S F A D.. Z F A D.. Z B
    // Sequence numbers of the sent packets go up by one (mod 64).
    for (size_t i = 1; i < sent.size(); ++i) {
        if (sent[i].rfind("s-", 0) != 0 || sent[i - 1].rfind("s-", 0) != 0) continue;
        int a = std::stoi(sent[i - 1].substr(2, 2)), b = std::stoi(sent[i].substr(2, 2));
        EXPECT_EQ(b, (a + 1) % 64) << sent[i - 1] << "\n" << sent[i];
    }
    EXPECT_EQ(s_out, r_in);

    std::string t = read_file(sdir.file("transact.log"));
    EXPECT_NE(t.find("Transaction Log: Lorvet"), std::string::npos) << t;
    EXPECT_NE(t.find(" complete, size: 5000"), std::string::npos) << t;
    EXPECT_NE(t.find(" files transferred       : 2"), std::string::npos) << t;
    EXPECT_NE(t.find(" total file characters   : 8000"), std::string::npos) << t;
    EXPECT_NE(t.find("Transaction Log Closed"), std::string::npos) << t;
}
