// Macros, variables and arrays as scripts use them, through the command
// loop: DEFINE and ASSIGN, text from outside, undefining, macros that
// change themselves while they run, \fexecute, DECLARE and EVALUATE.
#include <gtest/gtest.h>

#include <unistd.h>

#include "command/loop.h"
#include "core/program.h"
#include "core/settings.h"
#include "protocol/encode.h"
#include "script/converse.h"
#include "script/macros.h"
#include "support/lvsession.h"
#include "support/lvtest.h"

using namespace lv;

namespace {

using Session = lvtest::CmdSession;

} // namespace

TEST(Script, AssignStoresTheValueDefineStoresTheText) {
    Session s;
    EXPECT_EQ(s.script({"define \\%a x", "define \\%b \\%a", "assign \\%c \\%a", "define \\%a y",
                        "echo \\%b \\%c", "define \\%d {  x  }", "echo [\\%d]"}),
              "y x\n[  x  ]\n");
}

TEST(Script, TextFromOutsideIsNeverRunAsEscapes) {
    Session s;
    macro_define("evil", "echo PWNED");
    enc.capture = "\\fexecute(evil)"; // a peer's answer to REMOTE QUERY
    lvtest::write_file(s.dir.file("x\\fexecute(evil)"), "");
    // As READ, ASK or a peer's REMOTE ASSIGN store what they received.
    ASSERT_EQ(macro_define_verbatim("%r", "\\fexecute(evil)"), 0);
    EXPECT_EQ(s.script({
                  "define show {echo [\\%1]}",
                  "echo 1 \\%r",
                  "assign \\%b \\%r", // copies of it stay as they are
                  "echo 2 \\%b",
                  "assign \\%c x\\fupper(\\%r)",
                  "echo 3 \\%c",
                  "define \\%d \\%r",
                  "echo 4 \\%d",
                  "do show \\%r",
                  "echo 5[\\fexecute(show \\%r)]",
                  "echo 6 \\fcontents(\\%r)",
                  "assign \\%q \\v(query)",
                  "echo q \\%q",
                  "echo \\ffiles(" + s.dir.file("x*") + ")",
                  "assign \\%f \\fnextfile()",
                  "echo f \\%f",
                  "define \\%e \\fexecute(evil)", // the user's own text keeps working
                  "echo 7 \\%e",
              }),
              "1 \\fexecute(evil)\n"
              "2 \\fexecute(evil)\n"
              "3 x\\FEXECUTE(EVIL)\n"
              "4 \\fexecute(evil)\n"
              "[\\fexecute(evil)]\n"
              "[\\fexecute(evil)]\n"
              "5[]\n"
              "6 \\fexecute(evil)\n"
              "q \\fexecute(evil)\n"
              "1\n"
              "f " +
                  s.dir.file("x\\fexecute(evil)") +
                  "\n"
                  "PWNED\n"
                  "7\n");
    enc.capture.clear();
}

// Host text ASSIGNed into a macro keeps its mark: when the macro runs, the
// host's commas split nothing and its escapes are not expanded again,
// while the user's own commas and escapes in the same macro still work.
// The mark travels with the text (through DEFINE run from such a macro,
// \m(), a copy into a variable), and text from outside stored as a macro
// (READ, ASK, a peer's REMOTE ASSIGN) never runs as commands.
TEST(Script, OutsideTextInAMacroIsNeitherSplitNorExpandedAgain) {
    Session s;
    macro_define("evil", "echo PWNED");
    const std::string host = "Welcome, echo SPLIT \\fexecute(evil) {x} (y";
    input_clear();
    std::copy(host.begin(), host.end(), inp.input_ring.begin());
    inp.ring_next = int(host.size());
    ASSERT_GE(macro_define_verbatim("stored", "echo READ1, echo READ2 \\fexecute(evil)"), 0);
    std::string got = s.script({
        "assign banner echo Host said: \\v(input)",
        "banner",
        "assign two {echo [\\v(input)], echo second \\\\%1}",
        "two arg",
        "assign outer define inner echo inner: \\v(input)",
        "outer",
        "inner",
        "echo m: \\m(banner)",
        "assign \\%v \\m(banner)",
        "echo v: \\%v",
        "assign copy \\m(banner)",
        "copy",
        "stored",
        "echo d: \\fdefinition(stored)",
    });
    EXPECT_EQ(got.find("PWNED"), std::string::npos) << got;
    EXPECT_EQ(got.find("\nSPLIT"), std::string::npos) << got;
    EXPECT_EQ(got.find("READ1\n"), std::string::npos) << got;
    std::string want_lines[] = {
        "Host said: " + host + "\n",
        "[" + host + "]\nsecond arg\n",
        "inner: " + host + "\n",
        "m: echo Host said: " + host + "\n",
        "v: echo Host said: " + host + "\n",
        "?Text from outside is not a command\n", // copy: wholly the host's
        "?Text from outside is not a command\n", // stored
        "d: echo READ1, echo READ2 \\fexecute(evil)\n",
    };
    size_t at = 0;
    for (const auto& w : want_lines) {
        size_t f = got.find(w, at);
        EXPECT_NE(f, std::string::npos) << "missing: " << w << "in:\n" << got;
        if (f != std::string::npos) at = f + w.size();
    }
    input_clear();
}

TEST(Script, EmptyDefinitionRemovesExactlyThatName) {
    Session s;
    EXPECT_EQ(s.script({"define foobar x", "define foo", "assign foob", "echo [\\m(foobar)]",
                        "define foobar", "echo [\\m(foobar)]", "define \\%a 1", "assign \\%a",
                        "echo [\\%a]"}),
              "[x]\n[]\n[]\n");
}

TEST(Script, RunningMacroMayRedefineOrDeleteItselfAndItsCaller) {
    Session s;
    std::string longer(600, 'b');
    EXPECT_EQ(s.script({
                  "define m {echo a, define m {echo " + longer + "}, echo c}",
                  "do m",
                  "do m",
                  "define inner {define outer, define inner, echo gone}",
                  "define outer {echo start, do inner, echo after}",
                  "do outer",
                  "echo [\\m(outer)][\\m(inner)]",
              }),
              "a\nc\n" + longer + "\nstart\ngone\nafter\n[][]\n");
}

TEST(Script, ExecuteRunsTheMacroAndGivesItsReturnValue) {
    Session s;
    EXPECT_EQ(s.script({
                  "define m {echo in \\%1 \\%2, return r-\\%1}",
                  "echo [\\fexecute(m a b)]",
                  "define n {echo no return}",
                  "echo [\\fexecute(n)][\\fexecute(nosuch)]",
                  "echo [\\fexecute(  m   {x y}  z)]",
              }),
              "in a b\n[r-a]\nno return\n[][]\nin x y z\n[r-x y]\n");
}

TEST(Script, ExecuteTooDeepPopsOnlyWhatItStarted) {
    Session s;
    std::string got = s.script(
        {"define r {return x\\fexecute(r)}", "echo [\\fexecute(r)]", "echo level \\v(cmdlevel)"});
    // Twenty-one saved parser states: the 22nd call is refused, once.
    EXPECT_EQ(got, "\n?\\fexec() too deeply nested\n[" + std::string(21, 'x') + "]\nlevel 1\n");
    EXPECT_EQ(script.macro_level, -1);
    EXPECT_EQ(script.command_level, 0);
    EXPECT_TRUE(parser_state.saved.empty());
    EXPECT_EQ(script.expand_depth, 0);
}

TEST(Script, CircularDefinitionTwiceThenTheNextCommandWorks) {
    Session s;
    std::string msg = "?definition is circular or too deep\n";
    EXPECT_EQ(s.script({"define \\%a \\%a", "echo 1 \\%a", "echo 2 \\%a",
                        "define \\%b \\flower(\\%b\\%b)", "echo 3 \\%b", "echo ok"}),
              msg + "?Invalid: echo 1 \\%a\n" + msg + "?Invalid: echo 2 \\%a\n" + msg +
                  "?Invalid: echo 3 \\%b\n" + "ok\n");
    EXPECT_EQ(script.expand_depth, 0);
}

TEST(Script, ArraysDeclaredAndBounded) {
    Session s;
    EXPECT_EQ(s.script({
                  "declare \\&a[3]",
                  "define \\&a[3] three",
                  "define \\&A[1] {one}", // elements keep their braces
                  "assign \\%i 3",
                  "echo \\&a[\\%i]|\\&a[1]|\\&a[2]|\\&a[4]|\\&a[999999999999999]|",
                  "echo [\\fcontents(\\&a[1])]",
                  "declare \\&b[32767]",
                  "echo \\v(status)",
                  "declare \\&c[32768]",
                  "echo \\v(status)",
                  "declare \\&c[-1]",
                  "define \\&z[1] x",
                  "declare \\&a[0]", // undeclares
                  "echo [\\&a[3]]",
              }),
              "three|{one}||||\n[{one}]\n0\n?Declare failed\n1\n"
              "?Array dimension or subscript must be positive or zero - \\&c[-1]\n"
              "?Array not declared or subscript out of range\n"
              "[]\n");
}

TEST(Script, EvaluateSpeaksOnlyAtTheKeyboard) {
    Session s;
    s.run("evaluate 2+3*4\revaluate 1+\recho status \\v(status)\r");
    EXPECT_NE(s.out.find("\n14\n"), std::string::npos) << s.out;
    EXPECT_NE(s.out.find("\noperator unexpected\n"), std::string::npos) << s.out;
    EXPECT_NE(s.out.find("status 1\n"), std::string::npos) << s.out;
    EXPECT_EQ(s.script({"evaluate 1+", "echo status \\v(status)", "evaluate 7/2",
                        "echo \\fevaluate(1 2)|\\fevaluate(-7%2)"}),
              "status 1\n3\n|-1\n");
}
