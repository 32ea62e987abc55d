// The real program at a pseudo-terminal, used as a new user would:
// completion, help, typos, recall, Ctrl-C, the initialisation file, and
// file commands given hostile names.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

#include "support/lvtest.h"

using namespace lvtest;

namespace {

const char* PROMPT = "Lorvet>";

size_t count_of(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1))
        n++;
    return n;
}

// Proc::expect looks at everything printed so far; this waits for the
// n-th appearance of the text.
bool expect_nth(Proc& p, const std::string& text, size_t n, int ms = 20000) {
    for (int waited = 0; waited < ms; waited += 100) {
        if (count_of(p.output, text) >= n) return true;
        if (p.ended) break;
        p.drain(100);
    }
    return count_of(p.output, text) >= n;
}

bool contains(const std::string& s, const std::string& t) {
    return s.find(t) != std::string::npos;
}

} // namespace

TEST(PromptE2E, CompletionHelpTyposRecallAndInterrupt) {
    TempDir home;
    RunOptions o;
    o.cwd = home.path;
    Proc p = run_lorvet({}, o);
    ASSERT_TRUE(p.expect("Type ? or HELP for help")) << p.output;
    ASSERT_TRUE(expect_nth(p, PROMPT, 1));

    p.send("sen\x1b");
    ASSERT_TRUE(p.expect("Lorvet>send ")) << p.output;
    p.send("?");
    ASSERT_TRUE(p.expect(" File(s) to send\r\nLorvet>send ")) << p.output;
    p.send("\x15"); // erase the line

    p.send("frobnicate\r");
    ASSERT_TRUE(p.expect("?No keywords match - frobnicate\r\n")) << p.output;
    ASSERT_TRUE(expect_nth(p, PROMPT, 3)) << p.output;

    p.send("echo first one\r");
    ASSERT_TRUE(expect_nth(p, "\nfirst one\r\n", 1)) << p.output;
    ASSERT_TRUE(expect_nth(p, PROMPT, 4)) << p.output;
    p.send("\x10"); // Ctrl-P
    ASSERT_TRUE(expect_nth(p, "\rLorvet>echo first one", 2)) << p.output;
    p.send("\r");
    ASSERT_TRUE(expect_nth(p, "\nfirst one\r\n", 2)) << p.output;
    ASSERT_TRUE(expect_nth(p, PROMPT, 6)) << p.output;
    p.send("\x1b[A"); // the Up-arrow key
    ASSERT_TRUE(expect_nth(p, "\rLorvet>echo first one", 3)) << p.output;
    p.send("\x15");

    p.send("echo never printed");
    ASSERT_TRUE(p.expect("echo never printed")) << p.output;
    p.send("\x03"); // Ctrl-C abandons the command
    ASSERT_TRUE(p.expect("^C...")) << p.output;
    ASSERT_TRUE(expect_nth(p, PROMPT, 8)) << p.output;
    p.send("echo after interrupt\r");
    ASSERT_TRUE(expect_nth(p, "\nafter interrupt\r\n", 1)) << p.output;
    EXPECT_EQ(p.output.find("never printed\r\n"), std::string::npos);

    p.send("?");
    ASSERT_TRUE(p.expect("or one of the tokens: !#;:<@")) << p.output;
    p.send("exit 3\r");
    EXPECT_EQ(p.wait(), 3) << p.output;
}

TEST(PromptE2E, ExitStatusAbove255ReadsAsFailure) {
    TempDir home;
    RunOptions o;
    o.cwd = home.path;
    Proc p = run_lorvet({}, o);
    ASSERT_TRUE(p.expect(PROMPT));
    p.send("exit 300\r");
    EXPECT_EQ(p.wait(), 255);
}

TEST(PromptE2E, InitFileRunsFromHomeNotFromTheCurrentDirectory) {
    TempDir home, cwd;
    write_file(home.file("lorvet.ini"), "echo HOME-INIT \\v(cmdfile)\r\n\x1a");
    write_file(cwd.file("lorvet.ini"), "echo CWD-INIT\n");
    RunOptions o;
    o.cwd = cwd.path;
    o.env["HOME"] = home.path;
    Proc p = run_lorvet({}, o);
    ASSERT_TRUE(p.expect(PROMPT)) << p.output;
    size_t init = p.output.find("HOME-INIT " + home.file("lorvet.ini"));
    size_t greeting = p.output.find("Type ? or HELP for help");
    EXPECT_NE(init, std::string::npos) << p.output;
    EXPECT_LT(init, greeting) << p.output;
    EXPECT_EQ(p.output.find("CWD-INIT"), std::string::npos) << p.output;
    p.send("exit\r");
    EXPECT_EQ(p.wait(), 0);
}

TEST(PromptE2E, FileNamesNeverReachAShell) {
    TempDir d;
    write_file(d.file("x;touch PWNED"), "bad name\n");
    write_file(d.file("a1.tmp"), "1");
    write_file(d.file("a2.tmp"), "2");
    write_file(d.file("keep.txt"), "keep");
    write_file(d.file("$(touch PWNED)"), "dollar name contents\n");
    RunOptions o;
    o.cwd = d.path;
    Proc p = run_lorvet({}, o);
    ASSERT_TRUE(p.expect(PROMPT));
    p.send("delete {x;touch PWNED}\r");
    ASSERT_TRUE(p.expect("x;touch PWNED - deleted\r\n")) << p.output;
    p.send("delete a*.tmp\r");
    ASSERT_TRUE(p.expect("a1.tmp - deleted\r\na2.tmp - deleted\r\n")) << p.output;
    p.send("type {$(touch PWNED)}\r");
    ASSERT_TRUE(p.expect("dollar name contents")) << p.output;
    ASSERT_TRUE(p.expect(PROMPT));
    p.send("pwd\r");
    ASSERT_TRUE(p.expect(d.path + "\r\n")) << p.output;
    p.send("exit\r");
    EXPECT_EQ(p.wait(), 0);
    EXPECT_FALSE(file_exists(d.file("PWNED")));
    EXPECT_FALSE(file_exists(d.file("x;touch PWNED")));
    EXPECT_FALSE(file_exists(d.file("a1.tmp")));
    EXPECT_FALSE(file_exists(d.file("a2.tmp")));
    EXPECT_TRUE(file_exists(d.file("keep.txt")));
    EXPECT_TRUE(file_exists(d.file("$(touch PWNED)")));
}

TEST(PromptE2E, DeleteOfAPatternFailsUnlessEveryMatchIsGone) {
    TempDir d;
    mkdir(d.file("dsub").c_str(), 0755); // matched, but not a file DELETE removes
    write_file(d.file("d1.txt"), "x");
    RunOptions o;
    o.cwd = d.path;
    Proc p = run_lorvet({}, o);
    ASSERT_TRUE(p.expect(PROMPT));
    p.send("delete d*\r");
    ASSERT_TRUE(p.expect("d1.txt - deleted\r\ndsub - not deleted\r\n")) << p.output;
    p.send("echo status \\v(status)\r");
    ASSERT_TRUE(p.expect("status 1\r\n")) << p.output;
    p.send("exit\r");
    EXPECT_EQ(p.wait(), 0);
    EXPECT_FALSE(file_exists(d.file("d1.txt")));
}

TEST(PromptE2E, FileNameCompletionAtTheTerminal) {
    TempDir d;
    write_file(d.file("report-2024.txt"), "quarterly figures\n");
    RunOptions o;
    o.cwd = d.path;
    Proc p = run_lorvet({}, o);
    ASSERT_TRUE(p.expect(PROMPT));
    p.send("type rep\x1b");
    ASSERT_TRUE(p.expect("type report-2024.txt ")) << p.output;
    p.send("\r");
    ASSERT_TRUE(p.expect("quarterly figures")) << p.output;
    p.send("clear \x1b"); // a keyword field's default
    ASSERT_TRUE(p.expect("clear both ")) << p.output;
    p.send("\r");
    p.send("exit\r");
    EXPECT_EQ(p.wait(), 0);
}

// Commands piped in: an error costs only its own line. The rest of that
// line is not read as a command, and the next line is not appended to what
// was typed (there is nobody to go on editing it).
TEST(PromptE2E, PipedCommandsLoseOnlyTheLineWithTheError) {
    TempDir home;
    write_file(home.file("cmds"),
               "set exit warning off\nset fiel type binary\nfoo\nset file type b\n"
               "set file displa fullscreen sideways\nshow file\nexit\n");
    RunOptions o;
    o.cwd = home.path;
    o.on_pty = false;
    o.stdin_file = home.file("cmds");
    Proc p = run_lorvet({"-Y"}, o);
    EXPECT_EQ(p.wait(30000), 0) << p.output;
    EXPECT_TRUE(contains(p.output, "?No keywords match - fiel")) << p.output;
    EXPECT_TRUE(contains(p.output, "?No keywords match - foo")) << p.output;
    EXPECT_FALSE(contains(p.output, "?No files match")) << p.output; // "type binary" as a command
    // The lines after the errors ran as they stand.
    EXPECT_TRUE(contains(p.output, " Type: binary")) << p.output;
    EXPECT_TRUE(contains(p.output, " Display: serial")) << p.output;
}
