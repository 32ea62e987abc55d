// Command files and control flow as scripts use them, through the command
// loop: IF and its conditions, ELSE, XIF, WHILE, FOR, GOTO searching
// outward, END, STOP and RETURN, the command-file reader, and the file,
// variable and prompt commands.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "command/loop.h"
#include "core/program.h"
#include "core/settings.h"
#include "core/subsystems.h"
#include "files/files.h"
#include "script/macros.h"
#include "support/lvsession.h"
#include "support/lvtest.h"

using namespace lv;

namespace {

// The command processor, with what OPEN READ/WRITE leave open closed after.
struct Session : lvtest::CmdSession {
    // A derived destructor runs before the lvtest::CmdSession one, so the script files are closed
    // while the base session still exists.
    ~Session() { close_script_files(); }
};

// One script and its result: what labels a failure, lines are run one command each, and expect
// must equal the whole output, error messages included and in order.
struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::string expect;
};

} // namespace

TEST(Flow, ScriptsGiveTheirOutput) {
    const std::vector<Case> cases = {
        {"numeric conditions beyond 16 bits, and the words they know",
         {"if = 10 10 echo eq", "if < 40000 32767 echo wrong", "if > 40000 32767 echo gt",
          "if > version 400000 echo new", "if = argc 0 echo top", "if < -5 3 echo neg",
          "if > 99999999999 1 echo big", "if = abc 10 echo no", "define \\%a",
          "if = \\%a 10 echo no", "if numeric -12 echo num", "if not numeric 1x echo notnum"},
         "eq\ngt\nnew\ntop\nneg\nbig\n?Invalid: if = abc 10 echo no\n?Quantity required\n"
         "num\nnotnum\n"},
        {"NOT, SUCCESS and FAILURE; IF leaves success alone",
         {"echo x", "if not not success echo s1", "if failure echo bad", "define \\%a {x",
          "if success if not failure echo s2", "take /nonexistent/file.cmd", "if failure echo f1",
          "if error echo f2", "if = 1 2 echo no", "if failure echo still"},
         "x\ns1\ns2\n?No files match - /nonexistent/file.cmd\nf1\nf2\nstill\n"},
        {"text comparisons follow SET CASE",
         {"if equal abc ABC echo same", "if llt abc abd echo before", "if lgt b a echo after",
          "set case on", "if equal abc ABC echo wrong", "if equal abc abc echo exact",
          "if equal abc"},
         "same\nbefore\nafter\nexact\n?Text required\n"},
        {"DEFINED: exact macro names and variables with values",
         {"define foobar x", "if defined foo echo wrong", "if defined foobar echo macro",
          "if defined \\%q echo wrong", "define \\%q 1", "if defined \\%q echo var",
          "if defined \\v(date) echo builtin", "if defined \\x echo wrong"},
         "macro\nvar\nbuiltin\n"},
        {"ELSE after a false IF, and where ELSE is refused",
         {"if = 1 2 echo a", "else echo b", "if = 1 1 echo c", "else echo d", "if = 1 2 echo e",
          "echo between", "else echo f", "echo g", "else echo h"},
         "b\nc\nbetween\nf\ng\n?ELSE doesn't follow IF\n?Invalid: else echo h\n"},
        {"XIF with and without ELSE",
         {"xif = 1 1 { echo a, echo b } else { echo c }",
          "xif = 1 2 { echo a } else { echo c, echo d }", "xif = 1 2 { echo a }",
          "xif = 1 2 { echo a } otherwise", "echo end"},
         "a\nb\nc\nd\n?Invalid: xif = 1 2 { echo a } otherwise\nend\n"},
        {"FOR up and down; the variable keeps its last value",
         {"for \\%i 1 3 1 { echo up \\%i }", "echo after \\%i",
          "for \\%i 3 1 -1 { echo down \\%i }", "echo after \\%i", "for \\%j 1 10 4 { echo \\%j }",
          "for \\%i 1 3 0 { echo x }", "for \\%i 1 0 1 { echo never }", "echo status \\v(status)",
          "define rep {for \\%i \\%2 \\%1 \\%3 { echo r\\%i }}", "do rep 2 1 1", "do rep 0 2 -2"},
         "up 1\nup 2\nup 3\nafter 4\ndown 3\ndown 2\ndown 1\nafter 0\n1\n5\n9\n"
         "?Zero increment not allowed\nstatus 0\nr1\nr2\nr2\nr0\n"},
        {"WHILE with BREAK and CONTINUE, and nested loops",
         {"define \\%i 0", "while < \\%i 5 { incr \\%i }", "echo i=\\%i", "define \\%i 0",
          "while < \\%i 10 { incr \\%i, if = \\%i 3 continue, if > \\%i 5 break, echo \\%i }",
          "for \\%a 1 2 1 { for \\%b 1 2 1 { echo \\%a\\%b } }", "define \\%i 0",
          "while not = \\%i 2 { incr \\%i, xif = \\%i 1 { echo one } else { echo two } }"},
         "i=5\n1\n2\n4\n5\n11\n12\n21\n22\none\ntwo\n"},
        {"a loop body sees and changes the arguments of the macro holding it",
         {"define m {for \\%i 1 3 1 { echo \\%1-\\%i, assign \\%1 \\%1+ }, echo last \\%1}",
          "do m a", "define \\%1 top", "for \\%i 1 1 1 { echo \\%1 }"},
         "a-1\na+-2\na++-3\nlast a+++\ntop\n"},
        {"RETURN and END inside loops leave the construct and its macro",
         {"define r {for \\%i 1 10 1 { if = \\%i 3 return got\\%i }, echo never}",
          "echo [\\fexecute(r)]", "define e {while = 1 1 { echo once, end 0 }, echo never}", "do e",
          "if success echo ok", "define inner {echo inner, end 0}",
          "define outer {for \\%i 1 2 1 { do inner, echo body \\%i }, echo outer done}",
          "do outer"},
         "[got3]\nonce\nok\n"
         "inner\nbody 1\ninner\nbody 2\nouter done\n"},
        {"END sets success from its status",
         {"define m {end 0 fine}", "do m", "if success echo s", "define n {end 3}", "do n",
          "if failure echo f"},
         "fine\ns\nf\n"},
        {"GOTO searches outward",
         {"define a {do b, echo not here, :lab, echo in a}",
          "define b {echo in b, goto lab, echo no}", "do a",
          "define c {:up, incr \\%n, if < \\%n 3 goto up, echo n=\\%n}", "define \\%n 0", "do c"},
         "in b\nin a\nn=3\n"},
        {"a DEFINE cannot change what the loop commands run",
         {"define _while echo hijacked", "define _forx echo hijacked", "define _xif echo hijacked",
          "define \\%i 0", "while < \\%i 2 { incr \\%i }", "for \\%j 1 2 1 { echo \\%j }",
          "xif = 1 1 { echo x }", "echo i=\\%i"},
         "1\n2\nx\ni=2\n"},
        {"INCREMENT and DECREMENT in 32 bits and more",
         {"define \\%n 32767", "incr \\%n", "echo \\%n", "decr \\%n 40000", "echo \\%n",
          "incr \\%n 2147483647", "echo \\%n", "define \\%x abc", "incr \\%x", "if failure echo f",
          "incr \\%u", "increment \\&q[1]"},
         "32768\n-7232\n2147476415\n?Variable \\%x not defined or not numeric\nf\n"
         "?Variable \\%u not defined or not numeric\n"
         "?Array not declared or subscript out of range\n"},
        {"WAIT for modem signals without a line fails at once; MSLEEP succeeds",
         {"wait 30 cd cts", "if failure echo nowait", "msleep", "echo \\v(status)"},
         "nowait\n0\n"},
        {"IF COUNT counts down what SET COUNT gave",
         {"define m {set count 3, :a, echo x, if count goto a, echo done}", "do m"},
         "x\nx\nx\ndone\n"},
        {"WRITE to the screen ends a line only at the keyboard or when asked",
         {"define w {write screen x, write sys$output y, write-line screen z}", "do w",
          "write screen {  a  }"},
         "xyz\n  a  "},
        {"long names are refused, never cut to another name",
         {"define abcdefghijklmnopqrs 1", "define abcdefghijklmnopqrst 2",
          "echo [\\m(abcdefghijklmnopqrs)]", "assign abcdefghijklmnopqrstuvwxyz 3",
          "define m {_getargs}", "do m", "if failure echo f"},
         "?Name too long\n[1]\n?Name too long\nf\n"},
    };
    // Each case gets its own Session, so macros, variables and SET CASE from one case cannot reach
    // the next; the text-comparison case, for one, turns case on.
    for (const auto& c : cases) {
        Session s;
        std::string got = s.script(c.lines);
        EXPECT_EQ(got, c.expect) << c.what;
        // Whatever a case did with RETURN, END, GOTO or an error, the stacks must end at the
        // keyboard: command level 0, no macro running.
        EXPECT_EQ(script.command_level, 0) << c.what;
        // The table check below fails only for a name of four or more characters that starts with
        // '_' and holds a digit. So the '_while' and '_forx' macros from the hijack case pass, but
        // a name shaped like '_w12' would not.
        EXPECT_EQ(script.macro_level, -1) << c.what;
        // However a loop ended, its helper macro went with it.
        for (const auto& m : script.macro_table)
            EXPECT_TRUE(m.name.size() < 4 ||
                        m.name.find_first_of("0123456789") == std::string::npos || m.name[0] != '_')
                << c.what << ": " << m.name;
    }
}

TEST(Flow, StopAndMissingLabelsGoBackToTheKeyboard) {
    Session s;
    // STOP runs two macro levels deep inside the command file, and the keyboard line after it must
    // report failure at level 0.
    std::string out = s.take("define n {do o, echo no}\ndefine o {stop 1 {stopped here}}\ndo n\n"
                             "echo never\n",
                             "if failure echo f \\v(cmdlevel)\r");
    EXPECT_NE(out.find("stopped here\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nf 0\n"), std::string::npos) << out;
    // The absence of "never" shows that STOP left the command file as well as both macros.
    EXPECT_EQ(out.find("never"), std::string::npos) << out;
    // FORWARD never finds a label above; every level searched is left.
    out = s.take("define c {:up, forward up}\ndo c\necho never\n");
    EXPECT_NE(out.find("?Label ':up' not found\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("never"), std::string::npos) << out;
    // Every stack is empty after FORWARD fails. Both -1 values mean nothing is left on the take
    // and macro stacks.
    EXPECT_EQ(script.command_level, 0);
    EXPECT_EQ(script.macro_level, -1);
    EXPECT_EQ(script.take_level, -1);
}

TEST(Flow, FileConditions) {
    Session s;
    std::string a = s.dir.file("a.txt"), b = s.dir.file("b.txt");
    lvtest::write_file(a, "a");
    lvtest::write_file(b, "b");
    // Both access and modification time are set far in the past, so a is older than b, which was
    // just written. NEWER b a holds and NEWER a b does not.
    timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, a.c_str(), old, 0), 0);
    // A bare "if exist" asks for a name. NEWER against a missing file reports it as unmatched
    // instead of treating it as old.
    EXPECT_EQ(
        s.script({"if exist " + a + " echo e1", "define \\%f " + a, "if exist \\%f echo e2",
                  "if exist " + s.dir.file("nosuch") + " echo wrong",
                  "if directory " + s.dir.path + " echo d1", "if directory " + a + " echo wrong",
                  "if newer " + b + " " + a + " echo newer",
                  "if newer " + a + " " + b + " echo wrong", "if exist",
                  "if newer " + a + " " + s.dir.file("nosuch") + " echo wrong"}),
        "e1\ne2\nd1\nnewer\n?File or directory name required\n?No files match - " +
            s.dir.file("nosuch") + "\n");
}

TEST(Flow, LoopsAtTheOld16BitEdgesEnd) {
    Session s;
    // The first FOR runs 40000 times and leaves \%i one past its end, at 40001. The second adds 8
    // passes (32760 to 32767), giving 40008, and ends at 32768 instead of wrapping at 16 bits.
    EXPECT_EQ(s.script({"define \\%n 0", "for \\%i 1 40000 1 { incr \\%n }", "echo \\%n \\%i",
                        "for \\%i 32760 32767 1 { incr \\%n }", "echo \\%n \\%i"}),
              "40000 40001\n40008 32768\n");
}

TEST(Flow, GotoComparesWholeLabels) {
    Session s;
    // The two labels share a 60-character stem and differ only in their last character, so
    // comparing only a prefix would land on the wrong one. At script level the GOTO jumps forward
    // past ":...a", and inside m it skips "echo bad".
    std::string stem(60, 'x');
    EXPECT_EQ(
        s.script(
            {"goto " + stem + "b", ":" + stem + "a", "echo wrong", ":" + stem + "b", "echo right",
             "define m {goto " + stem + "a, :" + stem + "b, echo bad, :" + stem + "a, echo good}",
             "do m"}),
        "right\ngood\n");
}

TEST(Flow, GotoMissingLabelLeavesEveryLevel) {
    Session s;
    // The label is searched in m and then in the file. Once neither has it, both levels end and
    // "never" does not run.
    std::string out = s.take("define m {goto x}\ndo m\necho never\n");
    EXPECT_NE(out.find("?Label ':x' not found\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("never"), std::string::npos) << out;
    EXPECT_EQ(script.command_level, 0);
    EXPECT_EQ(script.take_level, -1);
    EXPECT_EQ(script.macro_level, -1);
}

TEST(Flow, CommandFilesFromOtherSystems) {
    Session s;
    // CR LF, a lone CR, continuation with '-' and '\', comments, a Ctrl-Z.
    std::string got = s.take("echo {<<}\r\necho a\r\necho b\recho c -\r\n d\r\necho e\\\n f\n"
                             "echo g ; comment\necho h;i # comment\n\techo\tj\r\necho {>>}\r\n"
                             "\x1a"
                             "echo after ctrl-z\r\n");
    EXPECT_NE(got.find("<<\na\nb\nc  d\ne f\ng\nh;i\nj\n>>\n"), std::string::npos) << got;
    EXPECT_EQ(got.find("after"), std::string::npos) << got;
    // No line, however it ended, may produce an error message.
    EXPECT_EQ(got.find("?"), std::string::npos) << got;

    // A last line without terminator is run after the warning, even one
    // of a single character.
    got = s.take("define k echo last\nk");
    EXPECT_NE(got.find("Warning: Last line of TAKE file lacks terminator\nlast\n"),
              std::string::npos)
        << got;
}

TEST(Flow, NestedTakeReturnsToItsParent) {
    Session s;
    lvtest::write_file(s.dir.file("child.cmd"), "echo child\ngoto parentlabel\necho no\n");
    lvtest::write_file(s.dir.file("grand.cmd"), "echo grand\n");
    // child.cmd has no parentlabel, so its GOTO searches outward, ends child and jumps in the
    // parent past "echo skipped". grand.cmd returns normally first.
    std::string got = s.take("echo parent\ntake " + s.dir.file("grand.cmd") + "\ntake " +
                             s.dir.file("child.cmd") + "\necho skipped\n:parentlabel\necho back\n");
    EXPECT_NE(got.find("\nparent\ngrand\nchild\nback\n"), std::string::npos) << got;
    EXPECT_EQ(script.take_level, -1);
}

TEST(Flow, TakeNestingLimitLeavesLevelsAsTheyWere) {
    Session s;
    // A file that takes itself until refused, then reports its level.
    std::string self = s.dir.file("s.cmd");
    // Each copy of s.cmd takes itself while \v(cmdlevel) is below 31. At level 30 the TAKE is
    // refused, and the third line tries once more at level 30.
    std::string got =
        s.take("if = \\v(cmdlevel) 31 echo LEVEL \\v(cmdlevel)\nif < \\v(cmdlevel) 31 take " +
               self + "\nif = \\v(cmdlevel) 30 take " + self + "\n");
    EXPECT_NE(got.find("?Take files nested too deeply\n"), std::string::npos) << got;
    // No LEVEL line means no file ever ran at level 31. After the refusals every level unwinds
    // back to the keyboard.
    EXPECT_EQ(got.find("LEVEL"), std::string::npos) << got;
    EXPECT_EQ(script.take_level, -1);
    EXPECT_EQ(script.command_level, 0);
}

TEST(Flow, ErrorsEndFilesAndMacrosWhenAsked) {
    Session s;
    lvtest::write_file(s.dir.file("e.cmd"), "set take error on\necho one\nfrobnicate\necho two\n");
    // SET TAKE ERROR ON ends e.cmd at the unknown command, so "two" never prints. SET MACRO ERROR
    // ON ends m at its bad IF. n has no such setting, so it goes on to n2.
    EXPECT_EQ(s.script({"take " + s.dir.file("e.cmd"), "echo after file",
                        "define m {set macro error on, echo m1, if = x 1 echo no, echo m2}", "do m",
                        "define n {echo n1, if = x 1 echo no, echo n2}", "do n", "echo end"}),
              "one\n?No keywords match - frobnicate\nCommand file terminated by error.\n"
              "after file\nm1\n?Invalid:  if = x 1 echo no\nCommand error: macro terminated.\n"
              "n1\n?Invalid:  if = x 1 echo no\nn2\nend\n");
}

TEST(Flow, OverlongTextIsRefusedNeverSplit) {
    Session s;
    // A loop body whose rewriting would not fit, and a macro command
    // longer than the command buffer (built with ASSIGN).
    std::string many;
    // 200 copies of "echo," make 1000 characters, so each loop body below goes over the
    // 1024-character command buffer once it is rewritten.
    for (int i = 0; i < 200; i++)
        many += "echo,";
    // Cut at the buffer's length, the first command of m would leave
    // "zzztop" to run as a command of its own.
    macro_define("zzztop", "echo TAIL RAN");
    // \m(a) is "echo " plus 595 b's, 600 characters. \m(b) is 424 c's plus "zzztop", 430
    // characters. Together that is 1030, and the first 1024 would end exactly before "zzztop".
    std::string got =
        s.script({"while = 1 1 {" + many + "break}", "for \\%i 1 2 1 {" + many + "echo}",
                  "xif = 1 1 {" + many + "echo}", "define a {echo " + std::string(595, 'b') + "}",
                  "define b {" + std::string(424, 'c') + "zzztop}", "assign m {\\m(a)\\m(b)}",
                  "do m", "echo next"});
    std::string msg = "?Command too long, maximum length: 1024.\n";
    // The first three messages are the refused WHILE, FOR and XIF. The bell and the fourth come
    // from "do m", and "next" shows that the command loop went on.
    EXPECT_EQ(got, msg + msg + msg + "\a" + msg + "next\n");
}

TEST(Flow, SelfModifyingMacroInsideALoop) {
    Session s;
    // Each pass redefines m while m is still running, yet the loop keeps its own body, so "old"
    // prints three times. Only the second "do m" runs the new definition.
    EXPECT_EQ(s.script({"define m {for \\%i 1 3 1 { define m {echo new}, echo old \\%i }}", "do m",
                        "do m"}),
              "old 1\nold 2\nold 3\nnew\n");
}

TEST(Flow, DomacReportsFailureWhenNothingRan) {
    Session s;
    // Fill the macro table to its limit so that a macro with a new name cannot be added.
    for (int i = 0; int(script.macro_table.size()) < MACRO_TABLE_MAX; i++)
        macro_define("m" + std::to_string(i), "echo x");
    // Success is set first, so the 0 checked afterwards can only come from run_macro.
    core.success = 1;
    EXPECT_EQ(run_macro("onemore", "echo ran"), 0);
    EXPECT_EQ(core.success, 0);
    EXPECT_EQ(s.out.find("ran"), std::string::npos);
}

TEST(Flow, PopclvlEndsWhenTheStacksDisagree) {
    Session s;
    // A file level with a macro level above it on the command stack.
    ASSERT_TRUE(push_command_level(CMD_FILE, 0));
    ASSERT_TRUE(push_command_level(CMD_MACRO, 0));
    script.take_level = -1; // as if interrupted half-way through an update
    script.macro_level = -1;
    // The take and macro stacks no longer match the command stack, yet unwind_levels still returns
    // 0 and leaves command level 0.
    EXPECT_EQ(unwind_levels(), 0);
    EXPECT_EQ(script.command_level, 0);
}

TEST(Flow, ReadAndWriteFiles) {
    Session s;
    std::string w = s.dir.file("w.txt");
    // The file has CR LF ends, and its last line has no terminator at all.
    lvtest::write_file(s.dir.file("noend.txt"), "first\r\nsecond\r\nlast without end");
    EXPECT_EQ(
        s.script({"write file nothing open", "if failure echo f0", "open write " + w,
                  "write-line file one", "write file {  two }", "write-line file \\fupper(three)",
                  "open write " + w, "close write-file", "open append " + w, "write-line file four",
                  "close write-file", "open read " + s.dir.file("noend.txt"),
                  "while success { read \\%l, "
                  "if success echo [\\%l] }",
                  "read \\%l", "echo <\\%l>", "open read " + s.dir.file("*.txt")}),
        "?File or log not open\nf0\n?Write/Append file already open\n"
        "?Invalid: open write " +
            w +
            "\n"
            "[first]\n[second]\n[last without end]\n?Read file not open\n<>\n"
            "\n?Please specify a single file\n?Invalid: open read " +
            s.dir.file("*.txt") + "\n");
    // "write file {  two }" adds "  two " with no line end, so the next WRITE-LINE continues it as
    // "  two THREE". OPEN APPEND then adds "four" after what was written.
    EXPECT_EQ(lvtest::read_file(w), "one\n  two THREE\nfour\n");
}

TEST(Flow, WriteToTheLogs) {
    Session s;
    std::string t = s.dir.file("t.log");
    EXPECT_EQ(s.script({"write debug-log x", "if failure echo f", "log transactions " + t,
                        "write transaction-log {from the script }",
                        "write-line transaction-log end", "close transaction-log"}),
              "?File or log not open\nf\n");
    // WRITE puts no line end after "from the script ", so WRITE-LINE finishes that line with
    // "end".
    EXPECT_NE(lvtest::read_file(t).find("from the script end\n"), std::string::npos)
        << lvtest::read_file(t);
}

TEST(Flow, AskKeepsALongPromptWhole) {
    Session s;
    std::string longp(150, 'p');
    // The prompt is 150 characters. ASK shows its own question, and the prompt must come back with
    // all 150.
    set_prompt_text(longp);
    s.run("ask \\%a {Q: }\ranswer\r");
    EXPECT_EQ(get_prompt_text(), longp);
    EXPECT_NE(s.out.find("Q: answer"), std::string::npos) << s.out;
}

TEST(Flow, ReadIsTextFromOutside) {
    Session s;
    lvtest::write_file(s.dir.file("hostile.txt"), "\\fexecute(evil)\n");
    // If the text read were expanded again, \fexecute would run evil and print PWNED.
    macro_define("evil", "echo PWNED");
    EXPECT_EQ(s.script({"open read " + s.dir.file("hostile.txt"), "read \\%l", "echo \\%l"}),
              "\\fexecute(evil)\n");
}

TEST(Flow, CommandsThroughPipes) {
    Session s;
    std::string out = s.dir.file("piped.txt");
    // READ takes the printf output one line at a time into \%a and \%b, and the third READ fails
    // at end. WRITE without a line end leaves "world" unterminated in the file. Opening a pipe to
    // a program that cannot run fails at the OPEN.
    EXPECT_EQ(s.script({"open !read printf 'a\\\\nb\\\\n'", "read \\%a", "read \\%b", "read \\%c",
                        "if failure echo eof", "echo \\%a\\%b", "open !write cat > " + out,
                        "write-line file hello", "write file world", "close write-file",
                        "open !read no-such-program-here -x", "if failure echo refused",
                        "open !write ./nowhere/prog", "if failure echo refused"}),
              "eof\nab\nrefused\nrefused\n");
    EXPECT_EQ(lvtest::read_file(out), "hello\nworld");
}

// Gone, or dead and waiting only for its parent's parent to collect it.
static bool process_gone(pid_t pid) {
    // Up to 100 polls 50 ms apart, about 5 seconds in all.
    for (int i = 0; i < 100; i++) {
        std::string stat = lvtest::read_file("/proc/" + std::to_string(pid) + "/stat");
        // The state letter comes after the last ')' and one space. The command name in parentheses
        // can itself hold ')' or spaces, so the search starts from the right.
        size_t close = stat.rfind(')');
        // An empty read means the /proc entry is gone. 'Z' means the process has ended and only
        // waits to be collected.
        if (stat.empty() ||
            (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z'))
            return true;
        usleep(50000);
    }
    return false;
}

TEST(Flow, PipeClosedEarlyStopsItsCommandAndWhatItStarted) {
    Session s;
    // The reader never ends by itself; CLOSE must stop it and the command
    // it started in the background.
    EXPECT_EQ(s.script({"open !read sh -c 'sleep 60 & echo $!; wait'", "read \\%p",
                        "close read-file", "echo closed"}),
              "closed\n");
    // \%p got the line the shell printed for $!, the process ID of the background sleep.
    std::string pid = script.globals['p'].text;
    ASSERT_FALSE(pid.empty());
    // The sleep asks for 60 seconds, so a process that is gone within about 5 shows that CLOSE
    // stopped it.
    EXPECT_TRUE(process_gone(pid_t(std::stol(pid)))) << pid;
}

TEST(Flow, QuestionsTakeTheirAnswers) {
    Session s;
    // GETOK refuses "maybe" and asks again until "y". The second GETOK gets "n". GETC takes the
    // single key Q without an Enter, so the ECHO follows it straight away. The last ASK gets an
    // empty answer.
    s.run("ask \\%a { Name: }\rJoe Smith\r"
          "askq \\%p Password:\rsecret\\x\r"
          "getok Continue\\?\rmaybe\ry\r"
          "echo [\\%a][\\%p] \\v(status)\r"
          "getok\rn\recho \\v(status)\r"
          "getc \\%c Key:\rQ"
          "echo [\\%c]\r"
          "ask \\%a {Again: }\r\r"
          "echo [\\%a] \\v(status)\r");
    const std::string& o = s.out;
    EXPECT_NE(o.find(" Name: Joe Smith"), std::string::npos) << o;
    EXPECT_NE(o.find("Password:\r\n"), std::string::npos) << o;
    // Only the ECHO shows the answer to ASKQ.
    EXPECT_EQ(o.find("secret"), o.rfind("secret")) << o;
    // \v(status) is 0 after success.
    EXPECT_NE(o.find("?No keywords match - maybe\n"), std::string::npos) << o;
    EXPECT_NE(o.find("[Joe Smith][secret\\x] 0"), std::string::npos) << o;
    size_t no = o.find(" Yes or no? n");
    ASSERT_NE(no, std::string::npos) << o;
    // The first "\n1\n" after the "n" answer must be the line end of the typed "echo \v(status)",
    // so the 1 printed is that command's output.
    EXPECT_EQ(o.find("\n1\n", no), o.find("\n", o.find("echo \\v(status)", no))) << o;
    EXPECT_NE(o.find("[Q]"), std::string::npos) << o;
    EXPECT_NE(o.find("\n[] 0\n"), std::string::npos) << o;
    // The prompt set for the questions is gone again.
    EXPECT_EQ(get_prompt_text(), "Lorvet>");
    // No answer went into command recall.
    bool asked = false;
    for (const auto& r : parser_state.recall) {
        // Recall can hold empty entries, and these are skipped.
        if (!r) continue;
        asked |= *r == "askq \\%p Password:";
        EXPECT_TRUE(r->find("Joe") == std::string::npos && r->find("secret") == std::string::npos &&
                    *r != "y" && *r != "n")
            << *r;
    }
    EXPECT_TRUE(asked); // the commands themselves are recalled
}
