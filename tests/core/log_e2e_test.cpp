// LOG and CLOSE typed at the program's prompt: default names, NEW and
// APPEND, the messages, and the transaction log's last line at exit.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "lvtest.h"

#include "core/program.h"

namespace {

// The program runs in the work directory with HOME set to a separate, empty directory.
struct LogCommands : ::testing::Test {
    lvtest::TempDir work, home;
    lvtest::RunOptions opts() {
        lvtest::RunOptions o;
        o.cwd = work.path;
        o.env["HOME"] = home.path;
        return o;
    }
    // Runs the commands (one a line) and EXIT; returns what was shown.
    std::string run(const std::string& cmds, int* status = nullptr) {
        // "exit" is appended so the program ends after the commands. The program gets "cmds" as
        // its only argument, and the wait is limited to 30000. status is filled only when a
        // pointer is given.
        lvtest::write_file(work.file("cmds"), cmds + "exit\n");
        auto p = lvtest::run_lorvet({"cmds"}, opts());
        int st = p.wait(30000);
        if (status) *status = st;
        return p.output;
    }
};

} // namespace

// rfind(x, 0) == 0 is used as a starts-with check. The trailer test takes the last 23 characters,
// which are "Transaction Log Closed" (22) plus the newline; this line is written when the program
// exits. mine.log was opened with APPEND and nothing was logged to it, so its text must stay
// exactly as it was.
TEST_F(LogCommands, DefaultNamesNewTruncatesAppendKeeps) {
    lvtest::write_file(work.file("debug.log"), "old debug text\n");
    lvtest::write_file(work.file("mine.log"), "kept line\n");
    int st = -1;
    std::string out =
        run("log debugging\nlog transactions\nlog packets mine.log append\nlog session\n", &st);
    EXPECT_EQ(st, 0) << out;

    std::string d = lvtest::read_file(work.file("debug.log"));
    EXPECT_EQ(d.find("old debug text"), std::string::npos) << "NEW is the default and truncates";
    EXPECT_EQ(d.rfind(std::string("Debug Log [") + lv::version_text + "]\n", 0), 0u) << d;

    std::string t = lvtest::read_file(work.file("transact.log"));
    EXPECT_EQ(t.rfind(std::string("Transaction Log: ") + lv::version_text + "\n Linux ", 0), 0u) << t;
    EXPECT_EQ(t.substr(t.size() - 23), "Transaction Log Closed\n") << t;

    EXPECT_EQ(lvtest::read_file(work.file("mine.log")), "kept line\n");
    EXPECT_TRUE(lvtest::file_exists(work.file("session.log")));
    // Files the logs create are the owner's only; debug.log existed and
    // keeps its mode.
    for (const char* f : {"transact.log", "session.log"}) {
        struct stat s {};
        ASSERT_EQ(stat(work.file(f).c_str(), &s), 0) << f;
        EXPECT_EQ(s.st_mode & 0777, 0600u) << f;
    }
}

TEST_F(LogCommands, CloseMessagesAndDirectories) {
    std::string out = run("close packet-log\n"
                          "close debug-log\nclose session-log\nclose transaction-log\n"
                          "log transactions t.log\nclose transaction-log\n"
                          "close read-file\nclose write-file\n"
                          "log debugging .\n");
    // Each CLOSE of a log that was never opened prints its own message, and naming "." as a log
    // file is refused.
    for (const char* m :
         {"?Packet log wasn't open", "?Debugging log wasn't open", "?Session log wasn't open",
          "?Transaction log wasn't open", "?Sorry, . is a directory name"})
        EXPECT_NE(out.find(m), std::string::npos) << m << "\n" << out;
    // No "wasn't open" message may follow the first mention of t.log, which shows that closing an
    // opened transaction log succeeds silently.
    EXPECT_EQ(out.find("?Transaction log wasn't open", out.find("t.log")), std::string::npos)
        << out;
    std::string t = lvtest::read_file(work.file("t.log"));
    // The closing trailer in the previous test appears only when the program exits.
    EXPECT_EQ(t.find("Transaction Log Closed"), std::string::npos) << "CLOSE writes no trailer";
}
