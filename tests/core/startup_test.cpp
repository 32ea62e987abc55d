// Start-up order, the ways out, and the user's terminal afterwards: the
// real program on a pseudo-terminal.
#include <csignal>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "lvtest.h"

#include "core/program.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The exact -h output, which follows "Usage: " and the program name.
const char* const usage_lines =
    " [cmdfile] [-x arg [-x arg]...[-yyy]..] [ = text ] ]\n"
    "  -x is an option requiring an argument, -y an option with no argument.\n"
    "actions:\n"
    "  -s files  send files                    -r  receive files\n"
    "  -s -      send from stdin               -k  receive files to stdout\n"
    "  -x        enter server mode             -f  finish remote server\n"
    "  -g files  get remote files from server (quote wildcards)\n"
    "  -a name   alternate file name, used with -s, -r, -g\n"
    "  -c        connect (before file transfer), used with -l and -b\n"
    "  -n        connect (after file transfer), used with -l and -b\n"
    "settings:\n"
    "  -l dev    communication line device     -q  quiet during file transfer\n"
    "  -j host   network host name             -i  binary file transfer\n"
    "  -b bps    line speed, e.g. 19200        -t  half duplex, xon handshake\n"
    "  -p x      parity, x = e,o,m,s, or n     -d  log debug info to debug.log\n"
    "  -y name   alternate init file name      -Y  no init file\n"
    "  -e n      receive packet length         -w  write over files\n"
    "  -v n      sliding window slots\n"
    "  -m name   modem type                    -R  remote-only advisory\n"
    "other:\n"
    "  -C \"command, command, ...\"  (interactive-mode commands to execute)\n"
    "   =  means ignore following words, but place them in array \\&@[].\n"
    "If no action command is included, or -S is, enter interactive dialog.\n";

// These lines are printed after the usage text only for --help (see the help string below).
const char* const long_option_lines = "  --help     print this text and exit\n"
                                      "  --version  print the version and exit\n"
                                      "The manual: man lorvet16\n";

const char* const greeting_tail = "Type ? or HELP for help";

// HOME and the working directory are separate temporary directories, so the test can tell which
// lorvet.ini is read. Only the one under HOME is expected.
struct Startup : ::testing::Test {
    lvtest::TempDir home, work;
    lvtest::RunOptions opts() {
        lvtest::RunOptions o;
        o.cwd = work.path;
        o.env["HOME"] = home.path;
        return o;
    }
};

// The settings every fresh pseudo-terminal starts with.
std::string fresh_terminal_settings() {
    // The stty -g settings of a newly made pseudo-terminal. A run's terminal must match these
    // after it ends.
    lvtest::PtyPair p(false);
    return lvtest::stty_g(p.master);
}

} // namespace

// The order expected is the init file from HOME, then the command file named as the first
// argument, then each -C command in turn, then the greeting. Each found position must exceed the
// one before. The command file ends in CRLF and a Ctrl-Z byte, and both must be tolerated.
TEST_F(Startup, OrderIsInitFileCommandFileCommandsGreeting) {
    lvtest::write_file(home.file("lorvet.ini"), "echo step-init\n");
    lvtest::write_file(work.file("lorvet.ini"), "echo step-wrong-init\n");
    lvtest::write_file(work.file("cmds"), "echo step-cmdfile\r\n\x1a");
    auto p = lvtest::run_lorvet({"cmds", "-C", "echo step-c1, echo step-c2"}, opts());
    ASSERT_TRUE(p.expect(greeting_tail)) << p.output;
    p.send("exit\r");
    EXPECT_EQ(p.wait(), 0);
    const std::string& out = p.output;
    size_t a = out.find("step-init"), b = out.find("step-cmdfile"), c = out.find("step-c1"),
           d = out.find("step-c2"), e = out.find(greeting_tail);
    ASSERT_NE(a, std::string::npos) << out;
    EXPECT_LT(a, b) << out;
    EXPECT_LT(b, c) << out;
    EXPECT_LT(c, d) << out;
    EXPECT_LT(d, e) << out;
    EXPECT_THAT(out, Not(HasSubstr("step-wrong-init")));
}

TEST_F(Startup, NoInitFileWithY) {
    lvtest::write_file(home.file("lorvet.ini"), "echo step-init\n");
    lvtest::write_file(work.file("other.ini"), "echo step-other\n");
    auto p = lvtest::run_lorvet({"-Y", "-C", "exit"}, opts());
    EXPECT_EQ(p.wait(), 0);
    EXPECT_THAT(p.output, Not(HasSubstr("step-init")));
    auto q = lvtest::run_lorvet({"-y", "other.ini", "-C", "exit"}, opts());
    EXPECT_EQ(q.wait(), 0);
    EXPECT_THAT(q.output, HasSubstr("step-other"));
    EXPECT_THAT(q.output, Not(HasSubstr("step-init")));
}

// The on_exit macro itself runs exit 7: the program must end with that status and print the
// macro's text only once, so the nested exit does not run on_exit again.
TEST_F(Startup, OnExitRunsOnceEvenWhenItExits) {
    lvtest::write_file(home.file("lorvet.ini"), "define on_exit echo on-exit-ran, exit 7\n");
    auto p = lvtest::run_lorvet({}, opts());
    ASSERT_TRUE(p.expect(greeting_tail)) << p.output;
    p.send("exit\r");
    EXPECT_EQ(p.wait(), 7);
    size_t first = p.output.find("on-exit-ran");
    ASSERT_NE(first, std::string::npos) << p.output;
    EXPECT_EQ(p.output.find("on-exit-ran", first + 1), std::string::npos) << p.output;
}

// drain(300) gives the pause time to begin before Ctrl-C is sent. The interrupt must end the
// program with status 0 and skip the rest of the file.
TEST_F(Startup, InterruptDuringFirstArgumentCommandFileExitsZero) {
    lvtest::write_file(work.file("cmds"), "echo started-file\npause 60\necho not-reached\n");
    auto p = lvtest::run_lorvet({"cmds"}, opts());
    ASSERT_TRUE(p.expect("started-file")) << p.output;
    p.drain(300);
    p.send("\x03");
    EXPECT_EQ(p.wait(20000), 0);
    EXPECT_THAT(p.output, Not(HasSubstr("not-reached")));
}

// Without a pseudo-terminal, -h writes the usage text to standard output and exits 0. Adding -S
// keeps the program running into the interactive greeting.
TEST_F(Startup, UsageTextExactlyAndStayWithS) {
    lvtest::RunOptions o = opts();
    o.on_pty = false;
    o.stdout_file = work.file("usage.txt");
    auto p = lvtest::run_lorvet({"-h"}, o);
    EXPECT_EQ(p.wait(), 0);
    EXPECT_EQ(lvtest::read_file(work.file("usage.txt")),
              std::string("Usage: ") + lvtest::program() + usage_lines);

    auto q = lvtest::run_lorvet({"-h", "-S"}, opts());
    ASSERT_TRUE(q.expect(greeting_tail)) << q.output;
    q.send("exit\r");
    EXPECT_EQ(q.wait(), 0);
}

// Every case ends with status 0 and exactly the version or help text, with no init file output and
// no error from the line. With both words present, as in the case with --version before --help,
// help is printed, and other options around them are ignored.
TEST_F(Startup, HelpAndVersionAnsweredBeforeStartUp) {
    // An initialisation file that speaks and a line that cannot be opened:
    // asking for the help or the version must touch neither.
    lvtest::write_file(home.file("lorvet.ini"), "echo step-init\n");
    lvtest::RunOptions o = opts();
    o.on_pty = false;
    o.env["LV_LINE"] = work.file("no-such-device");
    const std::string version = std::string(lv::version_text) + "\n";
    const std::string help =
        std::string("Usage: ") + lvtest::program() + usage_lines + long_option_lines;
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"--version"}, version},
        {{"--help"}, help},
        {{"-i", "--version", "-w"}, version},
        {{"--version", "--help"}, help},
        {{"-y", "x.ini", "-Y", "--help"}, help},
    };
    for (const auto& c : cases) {
        auto p = lvtest::run_lorvet(c.args, o);
        EXPECT_EQ(p.wait(), 0) << c.args[0];
        EXPECT_EQ(p.output, c.out) << c.args[0];
    }

    // Output that cannot be written is a failure.
    o.stdout_file = "/dev/full";
    auto full = lvtest::run_lorvet({"--version"}, o);
    EXPECT_EQ(full.wait(), 1);
}

// Only --help and --version are special; any other long word is an invalid option with status 1.
TEST_F(Startup, OtherLongWordsAndTextAfterEqualsAreNotHelpOrVersion) {
    lvtest::RunOptions o = opts();
    o.on_pty = false;
    auto bad = lvtest::run_lorvet({"--verbose"}, o);
    EXPECT_EQ(bad.wait(), 1);
    EXPECT_THAT(bad.output, HasSubstr("\"--verbose\" - invalid command-line option"));
    // After '=' the words are text for the script (\&@[] holds every word),
    // and -y's argument is a name.
    auto text = lvtest::run_lorvet({"-C", "echo \\&@[4], exit", "=", "--version"}, o);
    EXPECT_EQ(text.wait(), 0);
    EXPECT_THAT(text.output, HasSubstr("--version"));
    EXPECT_THAT(text.output, Not(HasSubstr(lv::version_text)));
    // "--help" here is the name of an init file, so no usage text appears.
    auto init = lvtest::run_lorvet({"-y", "--help", "-C", "exit"}, o);
    init.wait();
    EXPECT_THAT(init.output, Not(HasSubstr("Usage:")));
}

TEST_F(Startup, VersionTextAndNumberComeFromTheBuild) {
    // "lorvet16 5.1.190", then the commit when built from a checkout; the
    // number packs the same version as major * 100000 + minor * 1000 + patch.
    std::smatch m;
    const std::string text = lv::version_text;
    ASSERT_TRUE(std::regex_match(text, m, std::regex(R"(lorvet16 (\d+)\.(\d+)\.(\d+)( \(git [^()]+\))?)")))
        << text;
    // For example, 5.1.190 packs to 5×100000 + 1×1000 + 190 = 501190.
    EXPECT_EQ(lv::version_number,
              std::stol(m[1]) * 100000 + std::stol(m[2]) * 1000 + std::stol(m[3]));

    lvtest::RunOptions o = opts();
    o.on_pty = false;
    auto p = lvtest::run_lorvet({"-C", "echo [\\v(version)], show version, exit"}, o);
    EXPECT_EQ(p.wait(), 0);
    EXPECT_THAT(p.output, HasSubstr("[" + std::to_string(lv::version_number) + "]"));
    EXPECT_THAT(p.output, HasSubstr(text + ", for Linux"));
}

TEST_F(Startup, FatalExitStatusAndMessage) {
    // 9025 is one past the 9024 that -e accepts below, so it is a fatal error with status 1.
    auto p = lvtest::run_lorvet({"-e", "9025"}, opts());
    EXPECT_EQ(p.wait(), 1);
    EXPECT_THAT(p.output, HasSubstr("?Unsupported packet length"));
    // A -C command asking for the greeting does not hide an option error.
    auto q = lvtest::run_lorvet({"-C", "echo x", "-Z"}, opts());
    EXPECT_EQ(q.wait(), 1);
    EXPECT_THAT(q.output, HasSubstr("\"-Z\" - invalid command-line option"));
}

TEST_F(Startup, TerminalRestoredOnEveryWayOut) {
    const std::string fresh = fresh_terminal_settings();
    // Each way out must leave the pseudo-terminal with the settings of a fresh one. Signals are
    // expected to end the program with 128 plus the signal number.
    struct Way {
        const char* name;
        std::vector<std::string> args;
        int sig;         // 0: type exit
        int want_status; // expected exit status
    } ways[] = {
        {"exit", {}, 0, 0},
        {"fatal", {"-v", "99"}, 0, 1},
        {"sigterm", {}, SIGTERM, 128 + SIGTERM},
        {"sighup", {}, SIGHUP, 128 + SIGHUP},
    };
    for (const auto& w : ways) {
        auto p = lvtest::run_lorvet(w.args, opts());
        // The fatal case exits before any greeting, so there is nothing to wait for or send.
        if (w.want_status != 1) {
            ASSERT_TRUE(p.expect(greeting_tail)) << w.name << ": " << p.output;
            p.drain(200);
            if (w.sig)
                p.signal(w.sig);
            else
                p.send("exit\r");
        }
        EXPECT_EQ(p.wait(), w.want_status) << w.name << ": " << p.output;
        EXPECT_EQ(lvtest::stty_g(p.master), fresh) << w.name;
    }
}

TEST_F(Startup, InterruptedCommandLineSendFails) {
    // Nobody answers on the other end: the sender waits until Ctrl-C.
    lvtest::PtyPair line;
    // With the slave end closed on this side, nothing answers the program's packets.
    line.close_slave();
    lvtest::write_file(work.file("data.bin"), std::string(50000, 'x'));
    auto p = lvtest::run_lorvet({"-Y", "-l", line.slave_name, "-s", "data.bin"}, opts());
    p.drain(1500);
    p.send("\x03");
    int st = p.wait(20000);
    EXPECT_NE(st, 0) << p.output;
    // Bit 2 of the exit status must be set for an interrupted send.
    EXPECT_EQ(st & 2, 2) << p.output;
    EXPECT_THAT(p.output, HasSubstr("^C..."));
}

TEST_F(Startup, ExitQuestionAtEndOfInputEnds) {
    // With a line open, EXIT asks "OK to exit?"; standard input at its end
    // can never answer, so the program must not ask for ever.
    lvtest::PtyPair line;
    lvtest::RunOptions o = opts();
    o.on_pty = false;
    auto p = lvtest::run_lorvet({"-Y", "-l", line.slave_name, "-C", "exit"}, o);
    // Standard input is not a terminal and is already at its end. EXIT must finish with status 0,
    // and the short output shows the exit question was not repeated.
    int st = p.wait(20000);
    EXPECT_EQ(st, 0) << p.output.substr(0, 500);
    EXPECT_LT(p.output.size(), 2000u);
}

// -e and -v say so when buffers set by hand (here in the init file) cannot
// hold the length asked for; with buffers that follow the window they hold it.
TEST_F(Startup, WindowAndLengthOptionsSayWhenTheLengthIsLowered) {
    // Buffers fixed at 9050 by the init file cannot hold 9024-byte packets in 31 window slots, so
    // -e and -v must report the lowered length. With -Y there is no init file, the buffers follow
    // the window, and no message is expected.
    lvtest::write_file(home.file("lorvet.ini"), "set buffers 9050\n");
    auto p = lvtest::run_lorvet({"-e", "9024", "-v", "31", "-C", "exit"}, opts());
    EXPECT_EQ(p.wait(), 0);
    EXPECT_THAT(p.output, HasSubstr(" Adjusting receive packet-length to "));
    EXPECT_THAT(p.output, HasSubstr(" for 31 window slots"));
    auto q = lvtest::run_lorvet({"-Y", "-e", "9024", "-v", "31", "-C", "exit"}, opts());
    EXPECT_EQ(q.wait(), 0);
    EXPECT_THAT(q.output, Not(HasSubstr("Adjusting")));
}
