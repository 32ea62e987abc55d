// The command loop fed with keystrokes: dispatch, errors and retry,
// macros, command files, and the transfer requests it hands back.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "comm/line.h"
#include "command/loop.h"
#include "core/program.h"
#include "core/settings.h"
#include "script/macros.h"
#include "support/lvsession.h"
#include "support/lvtest.h"
#include "terminal/term_settings.h"

using namespace lv;

namespace {

// A command processor set up as at start-up (without an init file) that
// reads the given keys. The keys should end with a command that asks for
// a transfer (SERVER), which makes parser return. The folder it started in
// is restored after.
struct Session : lvtest::CmdSession {
    // The folder at construction, restored by the destructor, since CD and RECEIVE move the whole
    // process.
    std::string cwd;
    Session() {
        char b[4096];
        // If getcwd fails, "." is kept, and the destructor's chdir then leaves the folder as it
        // is.
        cwd = getcwd(b, sizeof b) ? b : ".";
    }
    ~Session() {
        if (chdir(cwd.c_str()) != 0) ADD_FAILURE() << "cannot return to " << cwd;
    }
    // Returns the start-state letter of the transfer requested: 'x' for SERVER, 's' send, 'r' get,
    // 'v' receive, 'g' for BYE. Keys that never ask for a transfer would leave this loop running.
    char run(const std::string& keys) {
        parser_state.feed = keys;
        parser_state.feed_pos = 0;
        // parse_commands returns 0 when a command file ends at the top level; the
        // program's main loop calls it again, and so does this one.
        for (;;) {
            // The feed position is kept between calls, so reading resumes where the command file
            // ended.
            char r = char(parse_commands(0));
            if (r) return r;
        }
    }
};

} // namespace

// The transcript holds the prompt, the keys as echoed, then the text with braces removed and the
// double space kept.
TEST(Loop, PromptEchoAndTransferRequestEndsTheLoop) {
    Session s;
    EXPECT_EQ(s.run("echo {hello  world}\rserver\r"), 'x');
    EXPECT_TRUE(s.has("\rLorvet>echo {hello  world}\r\nhello  world\n")) << s.out;
    EXPECT_EQ(core.start_state, 'x');
}

// Each \x15 (Ctrl-U) comes after a failing command and erases whatever the retry put back, so the
// next command starts on an empty line.
TEST(Loop, UnknownWordsErrorsAndRetry) {
    lvtest::TempDir d;
    lvtest::write_file(d.file("p.txt"), "p");
    lvtest::write_file(d.file("q1"), "1");
    lvtest::write_file(d.file("q2"), "2");
    Session s;
    s.run("foo\r"
          "psend " +
          d.file("p.txt") +
          "\r\x15"
          "type " +
          d.path +
          "/q*\r\x15"
          "send /nonexistent/zz\r\x15"
          "server\r");
    // An unknown word as the first field leaves nothing to retry, so "psend" follows without a
    // Ctrl-U.
    EXPECT_TRUE(s.has("?No keywords match - foo\n")) << s.out;
    // PSEND always refuses; a -2 result adds "?Invalid".
    EXPECT_TRUE(s.has("?Sorry, this command needs 32-bit integers\n?Invalid: psend " +
                      d.file("p.txt") + "\n"))
        << s.out;
    EXPECT_TRUE(s.has("?A single file please\n?Invalid: type " + d.path + "/q*\n")) << s.out;
    // The retry puts the command back on the line without its last word.
    EXPECT_TRUE(s.has("?No files match - /nonexistent/zz\n\rLorvet>send ")) << s.out;
}

// 70000 is rejected as a number out of range for PAUSE.
TEST(Loop, OutOfRangeNumbersAreInvalid) {
    Session s;
    s.run("pause 70000\r\x15server\r");
    EXPECT_TRUE(s.has("?Invalid: pause 70000\n")) << s.out;
}

// Lines starting with ";" or "#" and label lines are skipped in silence; "<" as an argument to
// HELP is rejected as invalid, not taken as an unknown keyword.
TEST(Loop, TokensAndComments) {
    Session s;
    s.run("; a note\r# another\r:label\rhelp <x\r\x15server\r");
    EXPECT_TRUE(s.has("\n?Invalid - help <x")) << s.out;
    EXPECT_FALSE(s.has("No keywords match")) << s.out;
}

// "foo" is an abbreviation of the macro name. \%1 and \%2 take the arguments, with braces grouping
// "y z" into one; \%0 is the macro's name; a missing argument comes out empty. The comma inside
// braces is text, not a command separator.
TEST(Loop, MacrosByNameAbbreviationAndArguments) {
    Session s;
    s.run("define foobar echo <\\%1|\\%2|\\%0>, echo {b, c}\rfoo x {y z}\rdo foobar 1\rserver\r");
    EXPECT_TRUE(s.has("<x|y z|foobar>\nb, c\n")) << s.out;
    EXPECT_TRUE(s.has("<1||foobar>\n")) << s.out;
}

// The macro text holds a real tab and ESC, keys the keyboard would treat as editing; inside a
// macro the tab comes out as a space and ESC as itself.
TEST(Loop, TabsAndEscapesInMacrosNeverWaitForKeys) {
    Session s;
    macro_define("qqm", "echo a\tb\x1b"
                        "c, echo done");
    s.run("qqm\rserver\r");
    EXPECT_TRUE(s.has("a b\x1b"
                      "c\ndone\n"))
        << s.out;
}

// END 1 leaves only inner, at command level 2, and outer goes on with \v(macro) naming it again.
// STOP prints its text and ends every level, so the prompt is back at level 0. No "never" line may
// run.
TEST(Loop, EndStopAndLevelsInsideMacros) {
    Session s;
    s.run("define inner echo in \\v(cmdlevel), end 1, echo never\r"
          "define outer echo out, inner, echo back \\v(macro)\r"
          "outer\r"
          "define qqstop echo st, stop 0 {stopped}, echo never\r"
          "qqstop\r"
          "echo level \\v(cmdlevel)\r"
          "server\r");
    EXPECT_TRUE(s.has("out\nin 2\nback outer\n")) << s.out;
    EXPECT_TRUE(s.has("st\nstopped\n")) << s.out;
    EXPECT_TRUE(s.has("level 0\n")) << s.out;
    EXPECT_FALSE(s.has("\nnever\n")) << s.out;
}

// A command file may end lines in CR LF; a ";" comment is cut, a trailing "-" joins the next line
// ("con-" and "tinued"), and Ctrl-Z ends the file. A last line without a terminator still runs,
// after a warning.
TEST(Loop, CommandFileWithCrLfAndCtrlZ) {
    lvtest::TempDir d;
    lvtest::write_file(d.file("cmds.txt"), "echo one\r\n"
                                           "echo two ; trailing comment\r\n"
                                           "echo con-\r\n"
                                           "tinued\r\n"
                                           "echo in file \\v(cmdlevel) \\v(cmdsource)\r\n"
                                           "\x1a");
    lvtest::write_file(d.file("last.txt"), "echo no terminator");
    Session s;
    s.run("take " + d.file("cmds.txt") + "\rtake " + d.file("last.txt") +
          "\recho at \\v(cmdsource)\rserver\r");
    EXPECT_TRUE(s.has("one\ntwo\ncontinued\nin file 1 file\n")) << s.out;
    EXPECT_TRUE(s.has("Warning: Last line of TAKE file lacks terminator\nno terminator\n"))
        << s.out;
    EXPECT_TRUE(s.has("at prompt\n")) << s.out;
}

// The failed TAKE sets status 1 for the next command.
TEST(Loop, TakeOfAMissingFileFails) {
    Session s;
    s.run("take /nonexistent/file.cmd\r\x15"
          "echo status \\v(status)\rserver\r");
    EXPECT_TRUE(s.has("?No files match - /nonexistent/file.cmd\n")) << s.out;
    EXPECT_TRUE(s.has("status 1\n")) << s.out;
}

// GOTO finds a label with spaces before it; a missing label is reported and ends the file, so
// "gone" never shows.
TEST(Loop, GotoAndLabelsInACommandFile) {
    lvtest::TempDir d;
    lvtest::write_file(d.file("g.txt"),
                       "goto skip\necho skipped\n  :skip\necho after\ngoto nowhere\necho gone\n");
    Session s;
    s.run("take " + d.file("g.txt") + "\rserver\r");
    EXPECT_TRUE(s.has("after\n")) << s.out;
    EXPECT_FALSE(s.has("skipped")) << s.out;
    EXPECT_TRUE(s.has("?Label ':nowhere' not found\n")) << s.out;
    EXPECT_FALSE(s.has("gone")) << s.out;
}

// Each block uses a fresh Session, so no state carries from one transfer command to the next.
TEST(Loop, TransferCommandsRecordTheirArguments) {
    lvtest::TempDir d;
    lvtest::write_file(d.file("a.txt"), "a");
    lvtest::write_file(d.file("b.txt"), "b");
    {
        Session s;
        EXPECT_EQ(s.run("send " + d.file("a.txt") + " other.txt\r"), 's');
        EXPECT_EQ(core.transfer_arg, d.file("a.txt"));
        EXPECT_EQ(core.transfer_as_name, "other.txt");
        // A single named file is recorded with send_file_count -1, apart from MSEND's list count.
        EXPECT_EQ(core.send_file_count, -1);
    }
    {
        Session s;
        EXPECT_EQ(s.run("send " + d.path + "/*.txt\r"), 's');
        EXPECT_EQ(core.transfer_arg, d.path + "/*.txt");
        EXPECT_EQ(core.transfer_as_name, "");
    }
    {
        Session s;
        EXPECT_EQ(s.run("msend " + d.file("a.txt") + " " + d.file("b.txt") + "\r"), 's');
        EXPECT_EQ(core.send_file_count, 2);
        ASSERT_EQ(core.send_list.size(), 2u);
        EXPECT_EQ(core.send_list[1], d.file("b.txt"));
        EXPECT_EQ(core.send_mode, 1);
    }
    {
        Session s;
        // RECEIVE with a folder moves into it and flags that, and the next command moves back out.
        EXPECT_EQ(s.run("receive " + d.path + "\r"), 'v');
        EXPECT_TRUE(loop.in_receive_folder);
        EXPECT_EQ(core.transfer_as_name, "");
        char b[4096];
        EXPECT_EQ(std::string(getcwd(b, sizeof b)), d.path);
        // The next command goes back to where it was.
        EXPECT_EQ(s.run("server\r"), 'x');
        EXPECT_EQ(std::string(getcwd(b, sizeof b)), s.cwd);
    }
    {
        Session s;
        EXPECT_EQ(s.run("get remote.txt\r"), 'r');
        EXPECT_EQ(core.transfer_arg, "remote.txt");
        EXPECT_EQ(core.transfer_pattern, "remote.txt");
    }
    {
        Session s;
        EXPECT_EQ(s.run("bye\r"), 'g');
        // BYE is passed on as the argument "L".
        EXPECT_EQ(core.transfer_arg, "L");
    }
    {
        Session s;
        s.run("resend " + d.file("a.txt") + "\r\x15server\r");
        EXPECT_TRUE(s.has("?Sorry, FILE TYPE must be BINARY\n")) << s.out;
    }
}

// Six copies of a name over 200 characters, given through a variable, are refused whole while
// three fit.
TEST(Loop, MsendRefusesAListLongerThanItsBuffer) {
    // Names given through a variable can add up to more than the list holds.
    lvtest::TempDir d;
    std::string longname = d.file(std::string(200, 'n'));
    lvtest::write_file(longname, "x");
    Session s;
    s.run("define \\%a " + longname +
          "\r"
          "msend \\%a \\%a \\%a \\%a \\%a \\%a\r\x15"
          "server\r");
    EXPECT_TRUE(s.has("?MSEND list too long\n")) << s.out;
    // Still 'x': the refused MSEND asked for no transfer, so SERVER ended the loop.
    EXPECT_EQ(core.start_state, 'x'); // no transfer with a cut list
    Session ok;
    EXPECT_EQ(ok.run("define \\%a " + longname + "\rmsend \\%a \\%a \\%a\r"), 's');
    EXPECT_EQ(core.send_list.size(), 3u);
}

// A GET alone takes the remote and local names from the next two lines of a file, or the next two
// comma-separated commands of a macro. The remote name may hold a space. A macro with nothing
// after GET is an error.
TEST(Loop, MultiLineGetInACommandFile) {
    lvtest::TempDir d;
    lvtest::write_file(d.file("get.txt"), "get\nremote name.txt\n" + d.file("local.txt") + "\n");
    Session s;
    EXPECT_EQ(s.run("take " + d.file("get.txt") + "\r"), 'r');
    EXPECT_EQ(core.transfer_arg, "remote name.txt");
    EXPECT_EQ(core.transfer_as_name, d.file("local.txt"));
    Session m;
    macro_define("qqget", "get, remote.bin, " + d.file("mine.bin"));
    EXPECT_EQ(m.run("qqget\r"), 'r');
    EXPECT_EQ(core.transfer_arg, "remote.bin");
    EXPECT_EQ(core.transfer_as_name, d.file("mine.bin"));
    Session bad;
    macro_define("qqget", "get");
    bad.run("qqget\rserver\r");
    EXPECT_TRUE(bad.has("Macro definition ends prematurely in multiline GET\n")) << bad.out;
}

TEST(Loop, FileCommands) {
    lvtest::TempDir d;
    lvtest::write_file(d.file("x1.tmp"), "1");
    lvtest::write_file(d.file("x2.tmp"), "2");
    lvtest::write_file(d.file("keep.txt"), "k");
    Session s;
    // With messages on, DELETE names each file it removes.
    core.messages_on = 1;
    s.run("cd " + d.path + "\rpwd\rdelete x*.tmp\rrename keep.txt kept.txt\rspace\rserver\r");
    EXPECT_TRUE(s.has(d.path + "\n")) << s.out;
    EXPECT_TRUE(s.has("x1.tmp - deleted\nx2.tmp - deleted\n")) << s.out;
    EXPECT_FALSE(lvtest::file_exists(d.file("x1.tmp")));
    EXPECT_TRUE(lvtest::file_exists(d.file("kept.txt")));
    EXPECT_TRUE(s.has(" Free space: ")) << s.out;
}

// CONNECT fails for want of a line, SET with no parameter is refused, and INPUT fails too, as the
// status of 1 echoed after it shows.
TEST(Loop, NotYetAvailableCommandsSaySoAndFail) {
    Session s;
    s.run("connect\rset\r\x15input 5 x\recho \\v(status)\rshow features\rserver\r");
    // CONNECT is built: refused only for want of a line, and listed so.
    EXPECT_TRUE(s.has("connect\r\nSorry, you must SET LINE or SET HOST first.\n")) << s.out;
    EXPECT_TRUE(s.has(" Terminal emulation (CONNECT, -c, -n): available\n")) << s.out;
    EXPECT_TRUE(s.has("?You must specify a parameter to set\n")) << s.out;
    EXPECT_TRUE(s.has("echo \\v(status)\r\n1\n")) << s.out; // the command failed
}

TEST(Loop, HelpVersionAndCheck) {
    Session s;
    s.run("help echo\rhelp else\rversion\rcheck job\rcheck push\rserver\r");
    EXPECT_TRUE(s.has("\nSyntax: ECHO text\n")) << s.out;
    EXPECT_TRUE(s.has("Sorry, help not available for \"help else\"\n")) << s.out;
    // The version number is checked as the exact text shown.
    EXPECT_TRUE(s.has(" Numeric: 501190\n")) << s.out;
    EXPECT_TRUE(s.has(" job-control not available\n")) << s.out;
    EXPECT_TRUE(s.has(" push available\n")) << s.out;
}

TEST(Loop, EnableDisable) {
    Session s;
    // "as" is an abbreviation of assign.
    s.run("disable all\renable cd\rdisable as\rserver\r");
    EXPECT_EQ(settings.server_enabled[1], 1);  // cd
    EXPECT_EQ(settings.server_enabled[4], 0);  // get
    EXPECT_EQ(settings.server_enabled[16], 0); // assign
}

// do_macro enters level 1 and parser_push adds a level; command_interrupted must drop every level,
// leaving nothing for parser_pop and the last command marked failed.
TEST(Loop, InterruptUnwindsEveryLevel) {
    Session s;
    s.run("define m echo a\rserver\r");
    ASSERT_EQ(do_macro(macro_lookup("m"), ""), 1);
    ASSERT_EQ(script.command_level, 1);
    parser_push();
    command_interrupted();
    EXPECT_EQ(script.command_level, 0);
    EXPECT_EQ(script.macro_level, -1);
    EXPECT_EQ(parser_pop(), -1);
    EXPECT_EQ(core.success, 0);
}

TEST(Loop, ExitAsksWhileALineIsOpen) {
    FakeLine fake;
    // A fake line stands open, with local mode and carrier_watch set, so EXIT must ask first.
    ASSERT_EQ(line_open_fake(fake, "fake0"), 0);
    Session s;
    core.local = 1;
    line.carrier_watch = 2;
    // The keys answer EXIT's question: an empty answer and "maybe" are each expected to be
    // rejected, then "n" declines, so EXIT fails and the next command reports status 1.
    s.run("exit\r\rmaybe\rn\recho still here \\v(status)\rserver\r");
    line_close();
    EXPECT_TRUE(s.has(" A serial connection might still be active on fake0.\n")) << s.out;
    EXPECT_TRUE(s.has("OK to exit? ")) << s.out;
    EXPECT_TRUE(s.has(" Please respond Yes or No\n")) << s.out;
    EXPECT_TRUE(s.has("?No keywords match - maybe\n")) << s.out;
    EXPECT_TRUE(s.has("still here 1\n")) << s.out; // the EXIT failed
    // After the question the normal prompt is back.
    EXPECT_EQ(get_prompt_text(), "Lorvet>");
    // The answers are not commands to recall.
    for (const auto& e : parser_state.recall) {
        if (e) {
            EXPECT_NE(*e, "n");
        }
    }
}

// While an APC runs, DELETE and SERVER are refused and the file stays, but SEND is accepted and
// ends the loop with 's'.
TEST(Loop, CommandsRefusedWhileAnApcRuns) {
    lvtest::TempDir d;
    lvtest::write_file(d.file("x"), "x");
    Session s;
    loop.apc_active = 1;
    terminal_settings.apc = 1;
    // SERVER is not for a host to start; SEND is, and ends the loop.
    EXPECT_EQ(
        s.run("delete " + d.file("x") + "\recho \\v(status)\rserver\rsend " + d.file("x") + "\r"),
        's');
    EXPECT_TRUE(lvtest::file_exists(d.file("x")));
    EXPECT_TRUE(s.has("\r\n1\n")) << s.out;
    // The terminal settings are global, so they go back to their defaults for later tests.
    terminal_settings = TermSettings{};
}

// A bare GET asks for both names in turn and the prompt comes back after. An empty remote name
// cancels it.
TEST(Loop, InteractiveGetAsksForBothNames) {
    lvtest::TempDir d;
    Session s;
    EXPECT_EQ(s.run("get\rremote.dat\r" + d.file("local.dat") + "\r"), 'r');
    EXPECT_TRUE(s.has(" Remote file specification: ")) << s.out;
    EXPECT_TRUE(s.has(" Local name to store it under: ")) << s.out;
    EXPECT_EQ(core.transfer_arg, "remote.dat");
    EXPECT_EQ(core.transfer_as_name, d.file("local.dat"));
    EXPECT_EQ(get_prompt_text(), "Lorvet>");
    Session c;
    c.run("get\r\rserver\r");
    EXPECT_TRUE(c.has("(cancelled)\n")) << c.out;
}

// command_setup reads the new argument words; output and input are then pointed back at the
// session's string and key feed. \&@[] indexes the words and \v(args) counts them all, the
// program's name included.
TEST(Loop, ArgumentArrayHoldsTheCommandLine) {
    Session s;
    core.arg_words = {"lorvet16", "first", "second"};
    core.saved_arg_count = 3;
    command_setup();
    parser_state.sink = &s.out;
    parser_state.use_feed = true;
    s.run("echo <\\&@[1]|\\&@[2]|\\v(args)>\rserver\r");
    EXPECT_TRUE(s.has("<first|second|3>\n")) << s.out;
}

// Command retry: after an error the parser found in a field, the command
// up to that field comes back to be edited on. After an error of another
// kind nothing comes back, so the next command is not appended to it.
TEST(Loop, RetryKeepsTheCommandUpToTheFieldThatFailed) {
    {
        // "typo" fails in the third field, so "set file " comes back and "type binary" completes
        // it into SET FILE TYPE BINARY.
        Session s;
        s.run("set file typo binary\rtype binary\rserver\r");
        EXPECT_TRUE(s.has("?No keywords match - typo\n\rLorvet>set file ")) << s.out;
        EXPECT_EQ(settings.binary, 1);
    }
    {
        // A window over 32 fails on its value, not on a field, so nothing comes back and ECHO runs
        // alone.
        Session s;
        s.run("set window 40\recho next\rserver\r");
        EXPECT_TRUE(s.has("?Sorry, 32 is the maximum\n\rLorvet>echo next\r\nnext\n")) << s.out;
    }
}

// RESEND and REDIRECT read the whole command before refusing it (the
// refusal comes after the line end, not while the rest is being typed), and
// nothing of the line runs as a command of its own.
TEST(Loop, RefusedCommandsTakeTheirWholeLine) {
    // Each line must be echoed whole before its refusal, and no part of it may run as a command.
    lvtest::TempDir d;
    lvtest::write_file(d.file("a.bin"), "a");
    struct Case {
        std::string line, message;
    } cases[] = {
        {"resend " + d.file("a.bin") + " remote.bin", "?Sorry, FILE TYPE must be BINARY\n"},
        {"redirect echo leaked", "?SET LINE or SET HOST required first\n"},
    };
    for (const auto& c : cases) {
        Session s;
        s.run(c.line + "\rserver\r");
        EXPECT_TRUE(s.has(c.line + "\r\n" + c.message)) << s.out;
        EXPECT_FALSE(s.has("No keywords match")) << s.out;
        EXPECT_FALSE(s.has("\nleaked\n")) << s.out;
        EXPECT_EQ(core.start_state, 'x');
    }
}

// HELP knows SET and REMOTE subcommands and the "!" token, which must show RUN's help exactly once
// and never REDIRECT's; "@" and "<" are invalid.
TEST(Loop, HelpForSetParametersRemoteCommandsAndTokens) {
    Session s;
    s.run("help set window\rhelp set\rhelp remote host\rhelp remote\rhelp @\rhelp <\rhelp !\r"
          "server\r");
    EXPECT_TRUE(s.has("\nSyntax: SET WINDOW-SIZE number\n")) << s.out;
    EXPECT_TRUE(s.has("\nSyntax: SET parameter value\n")) << s.out;
    EXPECT_TRUE(s.has("\nSyntax: REMOTE HOST command\n")) << s.out;
    EXPECT_TRUE(s.has("\nSyntax: REMOTE command\n")) << s.out;
    EXPECT_TRUE(s.has("\n?Invalid - help @\n")) << s.out;
    EXPECT_TRUE(s.has("\n?Invalid - help <\n")) << s.out;
    EXPECT_TRUE(s.has("\nSyntax: RUN command")) << s.out; // "!" names RUN
    EXPECT_FALSE(s.has("Syntax: REDIRECT")) << s.out;
    EXPECT_EQ(s.out.find("Syntax: RUN"), s.out.rfind("Syntax: RUN")) << s.out;
}

// CHECK agrees with what the commands do, as features come and go: a
// feature it calls available is never refused as "not available", one it
// calls not available always is. SHOW NETWORK says the same.
TEST(Loop, CheckAgreesWithTheCommands) {
    // Each case pairs a CHECK feature with a command needing it; CHECK must say exactly one of
    // available and not available.
    struct Case {
        const char* feature;
        const char* command;
    } cases[] = {
        {"network", "set host example.invalid"}, {"dial", "dial 5551234"},
        {"script-command", "script x"},          {"transmit", "transmit /dev/null"},
        {"if-command", "if success echo x"},     {"push", "run true"},
        {"redirect", "redirect true"},
    };
    for (const auto& c : cases) {
        Session s;
        std::string f = c.feature;
        s.run("check " + f + "\r" + c.command + "\r\x15show network\rserver\r");
        bool yes = s.has(" " + f + " available\n"), no = s.has(" " + f + " not available\n");
        ASSERT_NE(yes, no) << s.out;
        size_t after = s.out.find(c.command);
        // A "not available" between the command's echo and SHOW NETWORK's list counts as the
        // command refusing itself.
        bool refused = s.out.find("not available", after) < s.out.find("Supported networks");
        EXPECT_EQ(refused, no) << s.out;
        if (f == "network") {
            EXPECT_EQ(s.has("TCP/IP: not available"), no) << s.out;
        }
    }
}

// A command whose subject is not built says so by the name the user knows:
// the keyword typed, never an alias or an internal code.
TEST(Loop, NotAvailableNamesTheCommand) {
    // Every full, non-token command reported as not built is typed with an argument, and the name
    // in its "?Sorry, X is not available" message is checked.
    KeyTable t = command_table();
    for (const auto& k : t) {
        if (!cmd_not_built(k.value) || (k.flags & KWF_ABBREV) || std::strchr(CMD_TOKENS, k.name[0]))
            continue;
        Session s;
        s.run(std::string(k.name) + " x\r\x15server\r");
        size_t at = s.out.find("?Sorry, ");
        ASSERT_NE(at, std::string::npos) << k.name << ": " << s.out;
        // The name sits after "?Sorry, ", 8 characters, up to " is not available".
        std::string shown = s.out.substr(at + 8, s.out.find(" is not available", at) - at - 8);
        std::string want;
        bool named = false, has_visible = false;
        for (const auto& e : t) {
            std::string up = e.name;
            for (auto& ch : up)
                ch = char(std::toupper((unsigned char)ch));
            // Visible entries are those with this command's value that are neither abbreviations
            // nor hidden.
            bool visible = e.value == k.value && !(e.flags & (KWF_ABBREV | KWF_INVISIBLE));
            has_visible = has_visible || visible;
            if (visible && up == shown) named = true;
            if (&e == &k) want = up;
        }
        // An alias is named by its command's own keyword; a command with no
        // other keyword by the one typed.
        if (!(k.flags & KWF_INVISIBLE) || !has_visible)
            EXPECT_EQ(shown, want) << s.out;
        else
            EXPECT_TRUE(named) << k.name << ": " << s.out;
    }
}

// With HOME set to a temporary folder, Tab completes "~/Doc" to Documents/ and "let" to letters/.
// "~/Do" matches two folders, so Tab only rings the bell, and Ctrl-U drops that line.
TEST(Loop, TildeIsTheHomeFolderAndCdCompletesDirectories) {
    lvtest::TempDir home;
    ASSERT_EQ(mkdir(home.file("Documents").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(home.file("Documents/letters").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(home.file("Downloads").c_str(), 0755), 0);
    lvtest::write_file(home.file("cmds"), "echo from the take file\n");
    const char* old = std::getenv("HOME");
    std::string saved = old ? old : "";
    setenv("HOME", home.path.c_str(), 1);
    {
        Session s;
        s.run("cd ~/Doc\tlet\t\rtake ~/cmds\rcd ~/Do\t\x15"
              "cd ~\rserver\r");
        EXPECT_TRUE(s.has("cd ~/Documents/letters/\r\n" + home.path + "/Documents/letters\n"))
            << s.out;
        EXPECT_TRUE(s.has("\nfrom the take file\n")) << s.out;
        EXPECT_TRUE(s.has("cd ~/Do\a")) << s.out; // Documents or Downloads: no choice made
        char b[4096];
        EXPECT_EQ(std::string(getcwd(b, sizeof b)), home.path);
    }
    // tilde_expand changes only a leading "~" or "~/"; a "~" elsewhere and an unknown user name
    // are left as they are.
    EXPECT_EQ(tilde_expand("~"), home.path);
    EXPECT_EQ(tilde_expand("~/a/b"), home.path + "/a/b");
    EXPECT_EQ(tilde_expand("a/~/b"), "a/~/b");
    EXPECT_EQ(tilde_expand("~no-such-user-here/x"), "~no-such-user-here/x");
    if (old)
        setenv("HOME", saved.c_str(), 1);
    else
        unsetenv("HOME");
}

// With PATH holding only an empty temporary folder, PING, PRINT (through lpr) and WHO cannot find
// their programs; each must say so and fail, so no status echoed after them is 0.
TEST(Loop, MissingProgramsSaySoAndFail) {
    lvtest::TempDir d;
    lvtest::write_file(d.file("doc.txt"), "x");
    const char* old = std::getenv("PATH");
    std::string saved = old ? old : "";
    setenv("PATH", d.path.c_str(), 1); // nothing to run here
    Session s;
    s.run("ping localhost\recho [\\v(status)]\rprint " + d.file("doc.txt") +
          "\recho [\\v(status)]\rwho\recho [\\v(status)]\rserver\r");
    setenv("PATH", saved.c_str(), 1);
    EXPECT_TRUE(s.has("?Can't run ping: program not found\n")) << s.out;
    EXPECT_TRUE(s.has("?Can't run lpr: program not found\n")) << s.out;
    EXPECT_TRUE(s.has("?Can't run who: program not found\n")) << s.out;
    EXPECT_EQ(s.out.find("[0]"), std::string::npos) << s.out;
}
