// The real program running scripts at a pseudo-terminal: Ctrl-C inside a
// loop inside a command file, an ASKQ answer that leaves no trace, and
// questions with standard input at its end.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/lvtest.h"

using namespace lvtest;

namespace {

size_t count_of(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1))
        n++;
    return n;
}

bool expect_nth(Proc& p, const std::string& text, size_t n, int ms = 20000) {
    for (int waited = 0; waited < ms; waited += 100) {
        if (count_of(p.output, text) >= n) return true;
        if (p.ended) break;
        p.drain(100);
    }
    return count_of(p.output, text) >= n;
}

} // namespace

TEST(FlowE2E, CtrlCInALoopInACommandFileReturnsToThePrompt) {
    TempDir d;
    write_file(d.file("loop.cmd"), "define m {while = 1 1 { incr \\%n }}\n"
                                   "echo looping\ndo m\necho never\n");
    RunOptions o;
    o.cwd = d.path;
    Proc p = run_lorvet({"-Y"}, o);
    ASSERT_TRUE(expect_nth(p, "Lorvet>", 1)) << p.output;
    p.send("define \\%n 0\rtake loop.cmd\r");
    ASSERT_TRUE(p.expect("looping")) << p.output;
    p.drain(300);
    p.send("\x03");
    ASSERT_TRUE(p.expect("^C...")) << p.output;
    ASSERT_TRUE(expect_nth(p, "Lorvet>", 3)) << p.output;
    p.send("if > \\%n 0 if failure echo level=\\v(cmdlevel)/\\v(cmdsource)\r");
    EXPECT_TRUE(p.expect("level=0/prompt")) << p.output;
    EXPECT_EQ(p.output.find("never"), std::string::npos) << p.output;
    p.send("exit 0\r");
    EXPECT_EQ(p.wait(), 0) << p.output;
}

TEST(FlowE2E, AskqLeavesNoTraceOnScreenOrInRecall) {
    TempDir d;
    RunOptions o;
    o.cwd = d.path;
    Proc p = run_lorvet({"-Y"}, o);
    ASSERT_TRUE(expect_nth(p, "Lorvet>", 1)) << p.output;
    p.send("askq \\%p {Secret: }\r");
    ASSERT_TRUE(p.expect("Secret: ")) << p.output;
    p.send("hunter2\r");
    ASSERT_TRUE(expect_nth(p, "Lorvet>", 2)) << p.output;
    p.send("if equal \\%p hunter2 echo matched\r");
    ASSERT_TRUE(p.expect("\nmatched")) << p.output;
    ASSERT_TRUE(expect_nth(p, "Lorvet>", 3)) << p.output;
    // Two steps back in recall: the ASKQ command, never its answer.
    p.send("\x10\x10");
    ASSERT_TRUE(p.expect("askq \\%p {Secret: }", 5000)) << p.output;
    p.send("\x15"
           "exit 0\r");
    EXPECT_EQ(p.wait(), 0) << p.output;
    EXPECT_EQ(p.output.find("hunter2"), p.output.rfind("hunter2"))
        << p.output; // typed once, in the IF
    EXPECT_EQ(count_of(p.output, "hunter2"), 1u) << p.output;
}

TEST(FlowE2E, QuestionsEndAndPausesLastWhenInputIsAtItsEnd) {
    TempDir d;
    write_file(d.file("q.cmd"), "getok {OK? }\necho getok \\v(status)\n"
                                "define \\%a old\nask \\%a {Name? }\necho ask \\v(status) [\\%a]\n"
                                "getc \\%c {Key? }\necho getc \\v(status)\n"
                                "echo t0 \\v(ntime)\npause 2\necho pause \\v(status)\n"
                                "echo t1 \\v(ntime)\nexit 3\n");
    RunOptions o;
    o.cwd = d.path;
    o.on_pty = false;
    o.stdin_file = "/dev/null";
    Proc p = run_lorvet({d.file("q.cmd"), "-Y"}, o);
    EXPECT_EQ(p.wait(), 3) << p.output;
    // \v(status) 1: each failed, and ASK left the variable alone.
    EXPECT_NE(p.output.find("getok 1\n"), std::string::npos) << p.output;
    EXPECT_NE(p.output.find("ask 1 [old]\n"), std::string::npos) << p.output;
    EXPECT_NE(p.output.find("getc 1\n"), std::string::npos) << p.output;
    // The pause ran its whole time: no key can come from /dev/null.
    EXPECT_NE(p.output.find("pause 0\n"), std::string::npos) << p.output;
    size_t t0 = p.output.find("t0 "), t1 = p.output.find("t1 ");
    ASSERT_TRUE(t0 != std::string::npos && t1 != std::string::npos) << p.output;
    long a = std::atol(p.output.c_str() + t0 + 3), b = std::atol(p.output.c_str() + t1 + 3);
    if (b >= a) { // (unless midnight passed)
        EXPECT_GE(b - a, 1) << p.output;
    }
}

TEST(FlowE2E, AKeyEndsPauseAndStaysForTheNextCommand) {
    TempDir d;
    RunOptions o;
    o.cwd = d.path;
    Proc p = run_lorvet({"-Y"}, o);
    ASSERT_TRUE(expect_nth(p, "Lorvet>", 1)) << p.output;
    p.send("pause 30\r");
    p.drain(1200);
    p.send("e");
    // Long before the 30 seconds are up: the key ended the pause.
    ASSERT_TRUE(expect_nth(p, "Lorvet>", 2, 15000)) << p.output;
    p.send("cho st=\\v(status)\r");
    EXPECT_TRUE(p.expect("st=1")) << p.output;
    p.send("exit 0\r");
    EXPECT_EQ(p.wait(), 0) << p.output;
}
