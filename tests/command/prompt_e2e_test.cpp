// The real program at a pseudo-terminal, used as a new user would:
// completion, help, typos, recall, Ctrl-C, the initialisation file, and
// file commands given hostile names.
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <sys/stat.h>

#include "protocol/vtgrid.h"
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

// A command too long for the buffer is refused whole, wherever it comes
// from: no tail of it runs as a command, and what follows runs as usual.
TEST(PromptE2E, OverLongLineRunsNothingOfIt) {
    TempDir d;
    const std::string A(1030, 'a');
    write_file(d.file("long.cmd"), "echo " + A + " TAIL\necho in-file\n");
    struct Case {
        const char* name;
        bool pty;
        std::string input; // typed, or standard input
        std::vector<std::string> args;
    } cases[] = {
        {"prompt", true, "echo " + A + " TAIL\recho next\r", {"-Y"}},
        {"pipe", false, "echo " + A + " TAIL\necho next\nexit\n", {"-Y"}},
        {"take file", false, "take long.cmd\necho next\nexit\n", {"-Y"}},
        {"macro", false, "", {"-Y", "-C", "echo " + A + " TAIL, echo next, exit"}},
    };
    for (const auto& c : cases) {
        RunOptions o;
        o.cwd = d.path;
        o.on_pty = c.pty;
        if (!c.pty) {
            write_file(d.file("stdin"), c.input);
            o.stdin_file = d.file("stdin");
        }
        Proc p = run_lorvet(c.args, o);
        if (c.pty) {
            ASSERT_TRUE(p.expect(PROMPT)) << c.name;
            p.send(c.input);
            ASSERT_TRUE(p.expect("\nnext\r\n")) << c.name << ": " << p.output;
            p.send("exit\r");
        }
        EXPECT_EQ(p.wait(), 0) << c.name << ": " << p.output;
        EXPECT_TRUE(contains(p.output, "?Command too long, maximum length: 1024.") ||
                    contains(p.output, "Line too long"))
            << c.name << ": " << p.output;
        EXPECT_TRUE(contains(p.output, "next")) << c.name << ": " << p.output;
        EXPECT_FALSE(contains(p.output, "TAIL")) << c.name << ": " << p.output;
        EXPECT_FALSE(contains(p.output, "No keywords match")) << c.name << ": " << p.output;
        EXPECT_FALSE(contains(p.output, "\naaaaaaaaaa")) << c.name << ": " << p.output;
        EXPECT_FALSE(contains(p.output, "in-file")) << c.name << ": " << p.output;
    }
}

// Commands from a pipe and output to a file, as in a shell script: the
// last line counts without its line end, and what the commands print goes
// to standard output.
TEST(PromptE2E, PipedCommandsAndRedirectedOutput) {
    TempDir d;
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> args;
        int status;
        std::vector<std::string> in_stdout;
    } cases[] = {
        {"last line without line end", "echo a\nexit 7", {"-Y"}, 7, {"a\n"}},
        {"-C output to a file",
         "",
         {"-Y", "-C", "echo hi, show file, exit"},
         0,
         {"hi\n", "File parameters:\n", " Type: text\n"}},
    };
    for (const auto& c : cases) {
        RunOptions o;
        o.cwd = d.path;
        o.on_pty = false;
        write_file(d.file("in"), c.input);
        o.stdin_file = d.file("in");
        o.stdout_file = d.file("out");
        Proc p = run_lorvet(c.args, o);
        EXPECT_EQ(p.wait(), c.status) << c.name << ": " << p.output;
        std::string out = read_file(d.file("out"));
        for (const auto& s : c.in_stdout)
            EXPECT_TRUE(contains(out, s)) << c.name << ": [" << out << "] stderr: " << p.output;
        EXPECT_EQ(p.output, "") << c.name; // nothing on standard error
    }
}

// Editing keys, typed as a terminal sends them: the line shown when Return
// is pressed is the line that runs.
TEST(PromptE2E, EditingKeysChangeTheLineThatRuns) {
    const std::string L = "\x1b[D", R = "\x1b[C", H = "\x1b[H", E = "\x1b[F", DEL = "\x1b[3~";
    struct Case {
        std::string keys, line, out;
    } cases[] = {
        {"echo abc" + L + L + "X", "echo aXbc", "aXbc"},
        {"echo abc" + H + R + R + R + R + R + "Y", "echo Yabc", "Yabc"},
        {"xecho" + H + DEL + E + " one", "echo one", "one"},
        {"echo two three" + L + L + L + L + L + "\x0b", "echo two", "two"},
        {"echo fou" + H + "\x05r", "echo four", "four"},
        {"echo fxive" + L + L + L + "\x7f", "echo five", "five"},
        {"echo six seven" + L + L + L + L + L + "\x17", "echo seven", "seven"},
        {"cho" + H + "e" + E + " ten", "echo ten", "ten"},
        {"ech\x1b"
         "eight",
         "echo eight", "eight"},                      // Esc and a key in one read
        {"echo nine\x1bOK", "echo nineOK", "nineOK"}, // Esc and an O that is no key
    };
    TempDir d;
    RunOptions o;
    o.cwd = d.path;
    Proc p = run_lorvet({"-Y"}, o);
    size_t n = 1;
    for (const auto& c : cases) {
        ASSERT_TRUE(expect_nth(p, "\rLorvet>", n)) << p.output;
        size_t from = 0;
        for (size_t i = 0; i < n; i++)
            from = p.output.find("\rLorvet>", i ? from + 1 : 0);
        p.send(c.keys + "\r");
        std::string ran = "\r\n" + c.out + "\r\n";
        ASSERT_TRUE(p.expect(ran)) << c.line << ": " << p.output.substr(from);
        vt::Grid g;
        g.feed(p.output.substr(from, p.output.find(ran, from) - from));
        EXPECT_EQ(g.line(0), "Lorvet>" + c.line) << p.output.substr(from);
        n++;
    }
    p.send("exit\r");
    EXPECT_EQ(p.wait(), 0);
}

// Command retry at a terminal: after a typo found while typing, the command
// up to it comes back, visibly; after a line typed ahead in one go, nothing
// comes back and no piece of the failed line runs.
TEST(PromptE2E, RetryOnlyForSomeoneTyping) {
    TempDir d;
    RunOptions o;
    o.cwd = d.path;
    Proc p = run_lorvet({"-Y"}, o);
    ASSERT_TRUE(p.expect(PROMPT));
    p.send("set fiel ");
    ASSERT_TRUE(p.expect("?No keywords match - fiel\r\n\rLorvet>set ")) << p.output;
    p.send("file type binary\r");
    ASSERT_TRUE(expect_nth(p, PROMPT, 3)) << p.output;
    p.send("set fiel type text\recho after\r");
    ASSERT_TRUE(p.expect("\r\nafter\r\n")) << p.output;
    p.send("show file\r");
    ASSERT_TRUE(p.expect(" Type: binary")) << p.output;
    EXPECT_FALSE(contains(p.output, "No keywords match - type")) << p.output;
    EXPECT_FALSE(contains(p.output, "No keywords match - text")) << p.output;
    p.send("exit\r");
    EXPECT_EQ(p.wait(), 0);
}

// Remote mode with no line named: three Ctrl-C typed at the terminal leave
// SERVER or RECEIVE; after those, and after a remote-mode transfer that
// ends by itself (E-PACKET), the terminal is as it was at the prompt.
TEST(PromptE2E, RemoteModeTransfersGiveTheTerminalBack) {
    for (std::string cmd : {"e-packet", "server", "receive"}) {
        TempDir d;
        RunOptions o;
        o.cwd = d.path;
        Proc p = run_lorvet({"-Y"}, o);
        ASSERT_TRUE(p.expect(PROMPT)) << p.output;
        std::string at_prompt = stty_g(p.master);
        p.send(cmd + "\r");
        if (cmd != "e-packet") {
            ASSERT_TRUE(p.expect("To cancel, type Ctrl-C three times.")) << p.output;
            ASSERT_TRUE(p.expect("LORVET READY TO ")) << p.output;
            p.send("\x03\x03\x03");
            ASSERT_TRUE(p.expect("^C...")) << cmd << ": " << p.output;
        }
        ASSERT_TRUE(expect_nth(p, PROMPT, 2)) << p.output;
        EXPECT_EQ(stty_g(p.master), at_prompt) << cmd;
        if (cmd != "e-packet") {
            p.send("echo [\\v(status)]\r");
            EXPECT_TRUE(p.expect("[1]")) << p.output; // the transfer failed
        }
        p.send("exit\r");
        EXPECT_EQ(p.wait(), 0) << p.output;
    }
}

// A command file that loops with every command failing never waits for
// anything; Ctrl-C still brings the prompt back and SIGTERM still ends the
// program, with the terminal restored.
TEST(PromptE2E, LoopsStopForCtrlCAndSigterm) {
    TempDir d;
    write_file(d.file("loop.cmd"), ":top\nfrobnicate\ngoto top\n");
    RunOptions o;
    o.cwd = d.path;
    std::string fresh;
    {
        PtyPair pp(false);
        fresh = stty_g(pp.master);
    }
    Proc p = run_lorvet({"-Y"}, o);
    ASSERT_TRUE(p.expect(PROMPT));
    p.send("take loop.cmd\r");
    ASSERT_TRUE(p.expect("?No keywords match - frobnicate")) << p.output;
    p.send("\x03");
    ASSERT_TRUE(p.expect("^C...")) << p.output.substr(p.output.size() - 200);
    p.send("echo back at the prompt\r");
    ASSERT_TRUE(p.expect("\r\nback at the prompt\r\n"));
    p.output.clear();
    p.send("take loop.cmd\r");
    ASSERT_TRUE(p.expect("?No keywords match - frobnicate"));
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(10000), 128 + SIGTERM);
    EXPECT_EQ(stty_g(p.master), fresh);
}

// Without a line the program is in remote mode: someone at a terminal is
// told so after the greeting. A line named in LV_LINE that cannot be
// opened is reported with the system's reason.
TEST(PromptE2E, RemoteModeIsAnnounced) {
    const std::string notice = "No line given: this terminal is the communication line (remote "
                               "mode). Use -l or SET LINE for a serial device.";
    PtyPair line;
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        bool shown;
        std::string also;
    } cases[] = {
        {"no line", {"-Y"}, {}, true, ""},
        {"quiet", {"-Y", "-q"}, {}, false, ""},
        {"line named", {"-Y", "-l", line.slave_name}, {}, false, ""},
        {"bad LV_LINE",
         {"-Y"},
         {{"LV_LINE", "/no/such/tty"}},
         false,
         "?LV_LINE: \"/no/such/tty\" - can't open device: No such file or directory"},
    };
    for (const auto& c : cases) {
        TempDir d;
        RunOptions o;
        o.cwd = d.path;
        o.env = c.env;
        Proc p = run_lorvet(c.args, o);
        ASSERT_TRUE(p.expect("Type ? or HELP for help")) << c.name << ": " << p.output;
        ASSERT_TRUE(p.expect(PROMPT)) << c.name << ": " << p.output;
        EXPECT_EQ(contains(p.output, notice), c.shown) << c.name << ": " << p.output;
        if (!c.also.empty()) {
            EXPECT_TRUE(contains(p.output, c.also)) << c.name << ": " << p.output;
        }
    }
    // Standard input not a terminal: nobody to tell.
    TempDir d;
    write_file(d.file("in"), "exit\n");
    RunOptions o;
    o.cwd = d.path;
    o.on_pty = false;
    o.stdin_file = d.file("in");
    Proc p = run_lorvet({"-Y"}, o);
    EXPECT_EQ(p.wait(), 0);
    EXPECT_TRUE(contains(p.output, "Type ? or HELP for help")) << p.output;
    EXPECT_FALSE(contains(p.output, notice)) << p.output;
}
