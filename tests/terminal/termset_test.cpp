// SET TERMINAL and SHOW TERMINAL at the command prompt, and what an APC
// from the host may do: the allow-list run through the real command loop.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "command/loop.h"
#include "core/log.h"
#include "core/program.h"
#include "core/settings.h"
#include "core/subsystems.h"
#include "files/files.h"
#include "protocol/packet.h"
#include "script/macros.h"
#include "support/lvsession.h"
#include "support/lvtest.h"
#include "terminal/keymap.h"
#include "terminal/term_settings.h"
#include "vtharness.h"

using namespace lv;

namespace {

// Local mode, as the program starts on a terminal.
struct Session : lvtest::CmdSession {
    Session() : CmdSession(1) {}
};

// Each row runs one command in a fresh Session and reads one setting back through get. A refused
// command must print its message and leave the setting at the value a fresh Session gives it. For
// example, scrollback 63 and 241 both leave 240, and code-page 850 leaves 437.
TEST(SetTerminal, ValuesAndRefusals) {
    struct {
        const char* cmd;
        // Matched as a substring of the output, so "?" alone accepts any error message.
        const char* msg; // expected text, or "" for no error
        // Reads the global the command should have changed. The captureless lambdas in the rows
        // convert to this plain function pointer.
        int (*get)();
        int want;
    } rows[] = {
        {"set terminal type vt220", "", [] { return terminal_settings.type; }, VT220},
        {"set terminal type vt5", "", [] { return terminal_settings.type; }, VT52},
        {"set terminal type ansi", "", [] { return terminal_settings.type; }, VTANSI},
        {"set terminal type vt320", "?No keywords match", [] { return terminal_settings.type; },
         VT102},
        {"set terminal apc on", "", [] { return terminal_settings.apc; }, 1},
        {"set terminal apc unchecked", "", [] { return terminal_settings.apc; }, 2},
        {"set terminal apc", "?", [] { return terminal_settings.apc; }, 0},
        {"set terminal scrollback 100", "", [] { return terminal_settings.scrollback; }, 100},
        {"set terminal scrollback 63", "?Sorry, 64 is the minimum",
         [] { return terminal_settings.scrollback; }, 240},
        {"set terminal scrollback 241", "?Sorry, 240 is the maximum",
         [] { return terminal_settings.scrollback; }, 240},
        {"set terminal color terminal-screen lgray black", "",
         [] { return int(terminal_settings.color_screen); }, 0x07},
        {"set terminal color underlined-text yellow blue", "",
         [] { return int(terminal_settings.color_underline); }, 0x1E},
        {"set terminal color status-line white lred", "",
         [] { return int(terminal_settings.color_status); }, 0xCF},
        {"set terminal color reverse-video lgray black", "",
         [] { return int(terminal_settings.color_screen); }, 0x70},
        {"set terminal color border blue", "", [] { return int(terminal_settings.color_border); },
         1},
        {"set terminal color help-text purple", "?No keywords match",
         [] { return int(terminal_settings.color_help); }, 0x27},
        {"set terminal wrap off", "", [] { return terminal_settings.wrap; }, 0},
        {"set terminal bell visible", "", [] { return terminal_settings.bell; }, 2},
        {"set terminal cr-display crlf", "", [] { return terminal_settings.cr_display; }, 1},
        {"set terminal arrow-keys application", "", [] { return terminal_settings.arrow_keys; }, 1},
        {"set terminal keypad-mode application", "", [] { return terminal_settings.keypad; }, 1},
        {"set terminal newline-mode on", "", [] { return terminal_settings.newline; }, 1},
        {"set terminal answerback on", "", [] { return terminal_settings.answerback; }, 1},
        {"set terminal debug on", "", [] { return terminal_settings.debug; }, 1},
        {"set terminal echo local", "", [] { return settings.duplex; }, 1},
        {"set terminal locking-shift on", "", [] { return terminal_settings.locking_shift; }, 1},
        {"set terminal bytesize 7", "", [] { return terminal_settings.bytesize; }, 7},
        {"set terminal bytesize 6", "?The choices are 7 and 8",
         [] { return terminal_settings.bytesize; }, 8},
        {"set terminal cursor full", "", [] { return terminal_settings.cursor; }, 2},
        {"set terminal hide-cursor off", "", [] { return terminal_settings.hide_cursor; }, 0},
        {"set terminal roll on", "", [] { return terminal_settings.roll; }, 1},
        {"set terminal output-pacing 20", "", [] { return terminal_settings.pacing; }, 20},
        {"set terminal output-pacing 2000", "?", [] { return terminal_settings.pacing; }, 0},
        {"set terminal transmit-timeout 3", "", [] { return terminal_settings.xmit_timeout; }, 3},
        {"set terminal code-page 437", "", [] { return terminal_settings.code_page; }, 437},
        {"set terminal code-page 850", "?Sorry, only code page 437 is shown",
         [] { return terminal_settings.code_page; }, 437},
        {"set terminal character-set latin1", "", [] { return terminal_settings.remote_charset; },
         14},
        {"set terminal character-set latin1", "", [] { return terminal_settings.local_charset; },
         18},
        {"set terminal character-set german cp850", "",
         [] { return terminal_settings.local_charset; }, 19},
        {"set terminal character-set transparent", "",
         [] { return terminal_settings.remote_charset; }, -1},
        {"set terminal character-set klingon", "?No keywords match",
         [] { return terminal_settings.remote_charset; }, -1},
    };
    // A new Session per row keeps one row's setting from reaching the next, so every row starts
    // from the same values.
    for (const auto& r : rows) {
        Session s;
        // The carriage return ends the command line.
        s.run(std::string(r.cmd) + "\r\x15");
        // With no expected message the output must hold no '?' at all, since each error message
        // checked in the rows begins with one.
        if (*r.msg)
            EXPECT_TRUE(s.has(r.msg)) << r.cmd << "\n" << s.out;
        else
            EXPECT_FALSE(s.has("?")) << r.cmd << "\n" << s.out;
        // Checked in both cases: an accepted value must be stored, a refused one must leave the
        // field as it was. The two latin1 rows show that one keyword sets both the remote and the
        // local character set.
        EXPECT_EQ(r.get(), r.want) << r.cmd;
    }
}

// SHOW TERMINAL must report what SET changed. A screen model configured from the same global
// settings must also behave that way: VT100 type and no autowrap.
TEST(SetTerminal, ShowTellsTheValuesAndTheModelTakesThem) {
    Session s;
    // Several commands in one run, each ended by a carriage return, as if typed.
    s.run("set terminal type vt100\rset terminal wrap off\rset terminal apc on\rshow terminal\r");
    EXPECT_TRUE(s.has(" Terminal type: VT100, wrap: off")) << s.out;
    // With no character set chosen, SHOW prints a single transparent line. Once remote and local
    // are set it prints both on one plural line.
    EXPECT_TRUE(s.has(" Character set: transparent\n")) << s.out;
    s.run("set terminal character-set cyrillic-iso cp866-cyrillic\rshow terminal\r");
    EXPECT_TRUE(s.has(" Character sets: remote cyrillic-iso, local cp866-cyrillic\n")) << s.out;
    EXPECT_TRUE(s.has(" APC: on,")) << s.out;
    EXPECT_TRUE(s.has("black on cyan")) << s.out;
    Vt vt;
    vt_init(vt, 24, 80);
    // Here the model takes its type and wrap from the global terminal_settings, not from a
    // settings copy of its own as the harness Model does.
    vt_configure(vt, terminal_settings);
    vt_reset(vt, true);
    EXPECT_EQ(vt.term_type, VT100);
    EXPECT_FALSE(vt.autowrap);
    // A primary device-attributes request. The reply shows that the configured VT100 type was
    // taken.
    vt_write(vt, "\x1B[c");
    EXPECT_EQ(vt_take_replies(vt), "\x1B[?1c");
}

// What a host may run with APC ON, and that UNCHECKED and OFF mean what
// they say.
TEST(Apc, OnlyTheAllowListRuns) {
    // The APC text is one comma-separated list of commands. With APC ON each allowed command runs,
    // and each refused one is skipped without ending the list.
    lvtest::TempDir d;
    lvtest::write_file(d.file("keep"), "k");
    lvtest::write_file(d.file("cmds"), "echo taken\n");
    // Between the two echoes are commands that would run a program, open a shell, widen APC, name
    // a printer, define macros, read a command file, delete or write a file, and redirect a
    // transfer. Each is checked below by its visible effect.
    std::string text = "echo one, run touch " + d.file("ran") +
                       ", push, set terminal apc unchecked, "
                       "set printer " +
                       d.file("prn") +
                       ", define on_exit echo bye, define x y, "
                       "assign fatal stop, take " +
                       d.file("cmds") + ", delete " + d.file("keep") + ", translate " +
                       d.file("keep") + " ascii latin1-iso " + d.file("t") +
                       ", redirect send x, set block-check 3, echo two";
    {
        Session s;
        terminal_settings.apc = 1;
        EXPECT_EQ(apc_run(text), 1);
        // Output starting with "one" shows that nothing was printed before the first command ran.
        EXPECT_EQ(s.out.substr(0, 4), "one\n") << s.out;
        // The final echo still runs, so refusals in the middle do not stop the rest of the list.
        EXPECT_TRUE(s.has("\ntwo\n")) << s.out;
        // The take file's echo would print "taken"; its absence shows TAKE did not run.
        EXPECT_FALSE(s.has("taken")) << s.out;
        EXPECT_FALSE(lvtest::file_exists(d.file("ran")));
        EXPECT_TRUE(lvtest::file_exists(d.file("keep")));
        EXPECT_FALSE(lvtest::file_exists(d.file("t")));
        // The SET TERMINAL APC UNCHECKED inside the text did not take effect.
        EXPECT_EQ(terminal_settings.apc, 1);
        EXPECT_TRUE(settings.printer.empty());
        EXPECT_LT(macro_index_of("on_exit"), 0);
        EXPECT_LT(macro_index_of("x"), 0);
        EXPECT_EQ(neg.block_check_asked, 3); // SET is allowed
        // The running-APC marker is cleared once the list has finished.
        EXPECT_EQ(loop.apc_active, 0);
    }
    {
        Session s;
        // UNCHECKED lets through commands that ON refused, such as SET PRINTER and DEFINE.
        terminal_settings.apc = 2;
        EXPECT_EQ(apc_run("set printer " + d.file("prn") + ", define x y, echo done"), 1);
        EXPECT_EQ(settings.printer, d.file("prn"));
        EXPECT_GE(macro_index_of("x"), 0);
        EXPECT_TRUE(s.has("done")) << s.out;
    }
    {
        Session s;
        terminal_settings.apc = 0;
        // With APC OFF nothing runs and the call returns -1.
        EXPECT_EQ(apc_run("echo never"), -1);
        EXPECT_FALSE(s.has("never"));
    }
}

// What a host's APC may name and change: the local names of its transfers
// are held to a peer's rules (inside the folder, through no link, no
// hidden file, never the initialisation file), its collision action never
// costs more than the user's, nothing that outlasts the transfer is set,
// its escapes are not expanded and what it prints shows its controls.
// Each refusal is said and kept for CONNECT's status line, and no macro of
// its text is left behind.
TEST(Apc, HostCommandsAreConfinedAndEachRefusalIsShown) {
    lvtest::TempDir root;
    std::string home = root.file("home");
    // home holds a subfolder, the initialisation file, a hidden file and two links leading out of
    // it: one to the parent folder and one to a file beside home.
    ASSERT_EQ(mkdir(home.c_str(), 0777), 0);
    ASSERT_EQ(mkdir((home + "/sub").c_str(), 0777), 0);
    for (const char* f : {"secret.txt", "lorvet.ini", ".bashrc"})
        lvtest::write_file(home + "/" + f, f);
    lvtest::write_file(root.file("outside.txt"), "outside");
    ASSERT_EQ(symlink("..", (home + "/linkdir").c_str()), 0);
    ASSERT_EQ(symlink("../outside.txt", (home + "/linkfile").c_str()), 0);
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    // The working folder and HOME are both home, so relative names and ~ resolve inside the folder
    // the checks confine transfers to. Both are restored at the end.
    ASSERT_EQ(chdir(home.c_str()), 0);
    std::string old_home = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", home.c_str(), 1);

    Session s;
    // The key table is initialised so that the check of key 13 at the end sees only what the APC
    // could have changed.
    keymap_init();
    terminal_settings.apc = 1;
    // A user macro that the host must not be able to run by naming it.
    macro_define("evil", "echo PWNED");
    // Kept to show that SET PROMPT from the host left the prompt as the user set it.
    std::string prompt = parser_state.prompt_as_set;
    const char* refused[] = {
        "receive ~/lorvet.ini",
        "receive lorvet.ini",
        "receive /tmp/x",
        "receive ../x",
        "receive .profile",
        "receive linkdir/x",
        "receive linkdir",
        "send ~/secret.txt",
        "send ../outside.txt",
        "send lorvet.ini",
        "send .bashrc",
        "send linkfile",
        "set file collision overwrite",
        "set file collision append",
        "set file collision update",
        "set file warning off",
        "set key 13 \\Kexit",
        "set key 13 \\Kapc_commands",
        "set default ..",
        "set debug on",
        "set prompt HACKED>",
        "set line /dev/null",
        "set host 127.0.0.1",
        "set terminal apc unchecked",
        "set take error on",
        "log session s.log",
        "take lorvet.ini",
        "define x y",
        "assign x y",
        "run touch ran",
        "!touch ran",
        "push",
        "evil",
    };
    // Each command is sent alone. A refusal returns 0, is the only entry in apc_refusals for that
    // run, is printed with its text, and leaves no apc_commands macro behind.
    for (const char* r : refused) {
        SCOPED_TRACE(r);
        // Cleared so that has() sees only this command's output.
        s.out.clear();
        EXPECT_EQ(apc_run(r), 0);
        EXPECT_EQ(loop.apc_refusals, std::vector<std::string>{r});
        EXPECT_TRUE(s.has(std::string("Host command refused: ") + r + "\n")) << s.out;
        EXPECT_LT(macro_index_of("apc_commands"), 0);
    }
    // The multi-line GET's local name is checked as well.
    s.out.clear();
    // The comma-separated pieces form one GET, reported joined by spaces. The remote name passes,
    // but the local name ../x leads out of the folder.
    EXPECT_EQ(apc_run("get, remote.txt, ../x"), 0);
    EXPECT_TRUE(s.has("Host command refused: get remote.txt ../x\n")) << s.out;
    // A cheaper collision action is taken; then the old one costs more.
    EXPECT_EQ(apc_run("set file collision rename, set file collision backup"), 0);
    EXPECT_EQ(loop.apc_refusals, std::vector<std::string>{"set file collision backup"});
    EXPECT_EQ(settings.collision_action, COLLISION_RENAME);
    // Escapes stay as they are; controls are shown, not sent.
    s.out.clear();
    // The function and variable escapes print exactly as written, so neither is evaluated. ESC and
    // BEL appear in caret form as ^[ and ^G.
    EXPECT_EQ(apc_run("echo \\fexecute(evil) \\v(home) \x1b[2J\x07"), 0);
    EXPECT_EQ(s.out, "\\fexecute(evil) \\v(home) ^[[2J^G\n");

    // After every refusal, the working folder, prompt, key 13, logs and APC mode are as they were,
    // and no file was made or overwritten.
    EXPECT_EQ(current_directory(), home);
    EXPECT_EQ(parser_state.prompt_as_set, prompt);
    EXPECT_TRUE(keys.key_definitions[13].empty());
    EXPECT_EQ(logs.debug_log_on, 0);
    EXPECT_EQ(logs.session_log_on, 0);
    EXPECT_EQ(terminal_settings.apc, 1);
    EXPECT_LT(macro_index_of("x"), 0);
    EXPECT_FALSE(lvtest::file_exists(home + "/ran"));
    EXPECT_FALSE(lvtest::file_exists(root.file("x")));
    EXPECT_EQ(lvtest::read_file(home + "/lorvet.ini"), "lorvet.ini");
    EXPECT_EQ(lvtest::read_file(root.file("outside.txt")), "outside");
    // Neither flag is left set once the APC has run.
    EXPECT_FALSE(core.names_from_host);
    EXPECT_FALSE(parser_state.controls_visible);

    // HOME and the working folder are restored so that later tests in the process do not run
    // inside the temporary folder.
    if (old_home.empty())
        unsetenv("HOME");
    else
        setenv("HOME", old_home.c_str(), 1);
    ASSERT_EQ(chdir(cwd), 0);
}

// A second APC while one runs is refused and leaves the running one alone.
TEST(Apc, SecondWhileOneRunsIsRefused) {
    Session s;
    terminal_settings.apc = 1;
    // Stands for an APC already running; the test sets the marker directly.
    loop.apc_active = 1;
    // The second APC returns -1 without running, and the marker stays at 1 rather than being
    // cleared.
    EXPECT_EQ(apc_run("echo second"), -1);
    EXPECT_EQ(loop.apc_active, 1);
    EXPECT_FALSE(s.has("second"));
}

// From the host's bytes to the command loop.
TEST(Apc, FromTheScreenModelToTheCommandLoop) {
    lvtest::TempDir d;
    Session s;
    terminal_settings.apc = 1;
    // The model enables APC in its own settings through the tune hook. The command loop checks the
    // global terminal_settings.apc set just above.
    vth::Model m(24, 80, VT102, [](TermSettings& t) { t.apc = 1; });
    // ESC _ opens an application program command and ESC backslash, the string terminator, closes
    // it. The text before and after goes to the screen.
    std::string host = "ready\x1B_echo from the host, run touch " + d.file("x") + "\x1B\\more";
    size_t used = vt_write(m.vt, host);
    // vt_write stops after the terminator and returns how many bytes it used, leaving "more" for
    // the caller to feed once the APC is handled.
    EXPECT_EQ(host.substr(used), "more");
    std::string text;
    // vt_take_apc hands over the text collected between the two sequences.
    ASSERT_TRUE(vt_take_apc(m.vt, text));
    EXPECT_EQ(apc_run(text), 0); // it ran; its last command was refused
    EXPECT_TRUE(s.has("from the host")) << s.out;
    EXPECT_FALSE(lvtest::file_exists(d.file("x")));
    // Only the text before the APC reached row 1.
    EXPECT_EQ(m.text(1), "ready");
}

} // namespace
