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
    for (auto& c : s)
        c = char(rng() & 0xFF);
    return s;
}

std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> v;
    size_t b = 0;
    for (size_t e; (e = s.find('\n', b)) != std::string::npos; b = e + 1)
        v.push_back(s.substr(b, e - b));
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
    Proc s = run_lorvet({"cmds", "-i", "-l", cable.end_a(), "-S", "-s", "a.bin", "b.bin"}, so);
    // -S: the prompt after the transfer, where STATISTICS reports it.
    ASSERT_TRUE(s.expect("Lorvet>", 120000)) << s.output;
    s.send("statistics\r");
    ASSERT_TRUE(s.expect(" transmission rate      : ", 20000)) << s.output;
    s.send("exit\r");
    // The line is still open: EXIT asks first.
    if (s.expect("OK to exit?", 20000)) s.send("yes\r");
    EXPECT_EQ(s.wait(120000), 0) << s.output;
    for (const char* line :
         {" files transferred      : 2\r\n", " files not transferred  : 0\r\n",
          " characters last file   : 3000\r\n", " total file characters  : 8000\r\n",
          " damaged packets rec'd  : 0\r\n", " window slots used      : 1 of 1\r\n"})
        EXPECT_NE(s.output.find(line), std::string::npos) << line << s.output;
    EXPECT_EQ(s.output.find(" packets sent           : 0\r\n"), std::string::npos) << s.output;
    // A pseudo-terminal's speed is no line rate: no efficiency from it.
    EXPECT_NE(s.output.find(" transmission rate      : unknown (pseudo-terminal)\r\n"),
              std::string::npos)
        << s.output;
    EXPECT_EQ(s.output.find("efficiency"), std::string::npos) << s.output;
    EXPECT_EQ(r.wait(120000), 0) << r.output;
    // The receiver's header names each file with its own local name and size.
    EXPECT_NE(r.output.find("Receiving: A.BIN => a.bin\r\nSize: 5000, Type: binary"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("Receiving: B.BIN => b.bin\r\nSize: 3000, Type: binary"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(read_file(rdir.file("a.bin")), read_file(sdir.file("a.bin")));

    // Serial style: the header, four dots for 5,000 bytes, the packet
    // letters, [OK].
    EXPECT_NE(s.output.find("Sending: a.bin => A.BIN"), std::string::npos) << s.output;
    EXPECT_NE(s.output.find("Size: 5000, Type: binary"), std::string::npos) << s.output;
    EXPECT_NE(s.output.find("A.... [OK]"), std::string::npos) << s.output;
    EXPECT_NE(s.output.find("Sending: b.bin"), std::string::npos) << s.output;

    struct stat st {};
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
    EXPECT_NE(t.find("Transaction Log: lorvet16 "), std::string::npos) << t;
    EXPECT_NE(t.find(" complete, size: 5000"), std::string::npos) << t;
    EXPECT_NE(t.find(" files transferred       : 2"), std::string::npos) << t;
    EXPECT_NE(t.find(" total file characters   : 8000"), std::string::npos) << t;
    EXPECT_NE(t.find("Transaction Log Closed"), std::string::npos) << t;
}

// A text file's counts are the bytes stored (LF), not those on the line
// (CR LF): in the receiver's log, its STATISTICS and its display.
TEST(DisplayE2E, TextFileCountsTheBytesStored) {
    TempDir sdir, rdir;
    Cable cable;
    RunOptions so, ro;
    so.cwd = sdir.path;
    ro.cwd = rdir.path;
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += "line " + std::to_string(i % 10) + "\n";
    write_file(sdir.file("t.txt"), text);
    write_file(rdir.file("cmds"), "log transactions t.log\n");
    Proc r = run_lorvet({"cmds", "-l", cable.end_b(), "-S", "-r"}, ro);
    Proc s = run_lorvet({"-l", cable.end_a(), "-s", "t.txt"}, so);
    EXPECT_EQ(s.wait(120000), 0) << s.output;
    ASSERT_TRUE(r.expect("Lorvet>", 120000)) << r.output;
    r.send("statistics\r");
    ASSERT_TRUE(r.expect(" retransmissions ", 20000)) << r.output;
    r.send("close transaction-log\r");
    r.send("exit\r");
    if (r.expect("OK to exit?", 20000)) r.send("yes\r");
    r.wait(60000);
    EXPECT_EQ(read_file(rdir.file("t.txt")), text);
    std::string size = std::to_string(text.size());
    EXPECT_NE(r.output.find(" characters last file   : " + size + "\r\n"), std::string::npos)
        << r.output;
    EXPECT_NE(read_file(rdir.file("t.log")).find(" complete, size: " + size + "\n"),
              std::string::npos)
        << read_file(rdir.file("t.log"));
    EXPECT_NE(r.output.find("Size: " + size + ", Type: text"), std::string::npos) << r.output;
}

// ---- The fullscreen display of a real transfer ------------------------------------

#include <dirent.h>

#include <optional>

#include "vtgrid.h"

namespace {

// The sending program runs on a pseudo-terminal that stands for the user's
// terminal, with SET FILE DISPLAY FULLSCREEN; a receiving program is at the
// other end of the cable. The test reads that terminal and may type keys.
struct FullscreenSend {
    TempDir sdir, rdir;
    Cable cable;
    std::optional<Proc> sender, receiver;

    void start(const std::string& name, size_t size, const std::string& lang) {
        write_file(sdir.file(name), random_bytes(size, 3));
        write_file(sdir.file("cmds"), "set file display fullscreen\n");
        RunOptions ro, so;
        ro.cwd = rdir.path;
        so.cwd = sdir.path;
        so.env["LC_ALL"] = lang;
        receiver.emplace(run_lorvet({"-i", "-l", cable.end_b(), "-e", "1000", "-r"}, ro));
        sender.emplace(run_lorvet({"cmds", "-i", "-l", cable.end_a(), "-s", name}, so));
    }
    int finish() {
        int st = sender->wait(120000);
        receiver->wait(60000);
        return st;
    }
    const std::string& shown() const { return sender->output; }
};

} // namespace

TEST(DisplayE2E, FullscreenDisplayOfATransferOnAUtf8Terminal) {
    FullscreenSend f;
    f.start("n\x1b"
            "ame.bin",
            200000, "C.UTF-8");
    ASSERT_TRUE(f.sender->expect("Percent Done:", 30000)) << f.shown();
    f.sender->send("\x0c"); // Ctrl-L: paint everything again
    EXPECT_EQ(f.finish(), 0) << f.shown();
    // The receiver chose its own local name; the data is what was sent.
    std::string got;
    if (DIR* d = opendir(f.rdir.path.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') got = read_file(f.rdir.file(e->d_name));
        closedir(d);
    }
    EXPECT_TRUE(got == read_file(f.sdir.file("n\x1b"
                                             "ame.bin")));

    vt::Grid g;
    g.feed(f.shown());
    EXPECT_TRUE(g.stray.empty()) << g.stray;
    EXPECT_EQ(g.line(7).substr(0, 32), "             Sending: n^[ame.bin") << g.line(7);
    EXPECT_EQ(g.line(9), "           File Size: 200000");
    EXPECT_EQ(g.line(10), "        Percent Done: 100");
    EXPECT_EQ(g.count(11, "\xE2\x96\x88"), 50) << g.line(11);
    EXPECT_NE(g.line(20).find("Files: 1, Total Bytes: 200000"), std::string::npos) << g.line(20);
    EXPECT_NE(g.line(12).find("Elapsed Time: 00:00:"), std::string::npos) << g.line(12);
    EXPECT_EQ(g.line(3).rfind("Communication Device: /dev/pts/", 0), 0u) << g.line(3);
    EXPECT_EQ(g.line(4), " Communication Speed: unknown (pseudo-terminal)");
    EXPECT_EQ(g.line(20).find("Efficiency"), std::string::npos) << g.line(20);
    // The screen was painted at the first event and again for Ctrl-L.
    size_t paints = 0;
    for (size_t p = 0; (p = f.shown().find("\x1b[1;1H\x1b[J", p)) != std::string::npos; ++p)
        ++paints;
    EXPECT_GE(paints, 2u);
    // On the way the bar grew: more than one length was drawn.
    EXPECT_NE(f.shown().find("\x1b[12;27H\xE2\x96\x88"), std::string::npos);
}

TEST(DisplayE2E, FullscreenKeyXCancelsTheFile) {
    FullscreenSend f;
    f.start("big.bin", 3000000, "C");
    ASSERT_TRUE(f.sender->expect("Packet Count:", 30000)) << f.shown();
    f.sender->send("x");
    f.finish();
    vt::Grid g;
    g.feed(f.shown());
    EXPECT_EQ(g.line(19), "          Last Error: Transfer interrupted")
        << f.shown().substr(0, 2000);
    EXPECT_FALSE(file_exists(f.rdir.file("big.bin")) &&
                 read_file(f.rdir.file("big.bin")).size() == 3000000u);
    // Not a UTF-8 terminal: the code-page blocks.
    EXPECT_EQ(f.shown().find("\xE2\x96"), std::string::npos);
}
