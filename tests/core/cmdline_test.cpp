// The command-line walk: actions, settings and every fatal message, run
// in-process (errors through death tests, since fatal ends the program).
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "comm/line.h"
#include "core/program.h"
#include "core/settings.h"
#include "lvtest.h"
#include "protocol/packet.h"

using namespace lv;

namespace {

// parse_command_line works on the globals core, settings and neg, so each is reset to a
// default-constructed value before every test. The test then changes into a fresh temporary
// directory holding a.txt and b.txt, so relative file names in the options resolve there.
struct CmdLine : ::testing::Test {
    lvtest::TempDir dir;
    std::string oldcwd;
    void SetUp() override {
        core = CoreState{};
        settings = Settings{};
        neg = NegState{};
        ASSERT_GE(init_buffers(9050, 9050), 0);
        char buf[4096];
        // The starting directory is saved so TearDown can return to it, since options such as -a
        // change the working directory.
        oldcwd = getcwd(buf, sizeof buf);
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
        lvtest::write_file("a.txt", "hello\n");
        lvtest::write_file("b.txt", "world\n");
    }
    void TearDown() override {
        // Any line a test opened is closed here, so the next test starts without one.
        line_close();
        if (chdir(oldcwd.c_str()) != 0) ADD_FAILURE() << "chdir back";
    }
    // The program name is prepended as the first word, so callers pass only options. The result is
    // parse_command_line's action character, or 0 when no action is chosen. For example,
    // walk({"-r"}) sets arg_words to {"lorvet16","-r"} and arg_count to 2.
    int walk(std::vector<std::string> words) {
        words.insert(words.begin(), "lorvet16");
        core.arg_words = words;
        core.arg_count = int(words.size());
        return parse_command_line();
    }
};

// Standard input replaced for the length of a test.
struct StdinFrom {
    int saved;
    // dup(0) keeps a copy of the real standard input, and dup2 puts fd in its place; the
    // destructor restores descriptor 0 and closes the copy. The caller keeps ownership of fd.
    explicit StdinFrom(int fd) : saved(dup(0)) { dup2(fd, 0); }
    ~StdinFrom() {
        dup2(saved, 0);
        close(saved);
    }
};

} // namespace

TEST_F(CmdLine, ErrorsAreFatalWithTheirMessages) {
    struct Case {
        std::vector<std::string> words;
        const char* message;
    } cases[] = {
        {{"-sr", "a.txt"}, "invalid argument bundling after -s"},
        {{"-rs", "a.txt"}, "conflicting actions"},
        {{"-r", "-x"}, "conflicting actions"},
        {{"-s", "missing.txt"}, "No files for -s"},
        {{"-s"}, "No files for -s"},
        {{"-s", "-", "-"}, "-s: too many -'s"},
        {{"-s", "a.txt", "-"}, "invalid mixture of filenames and '-' in -s"},
        {{"-g"}, "missing filename for -g"},
        {{"-gq", "x"}, "invalid argument bundling after -g"},
        {{"-a"}, "missing name in -a"},
        {{"-l"}, "communication line device name missing"},
        {{"-l", "-r"}, "communication line device name missing"},
        {{"-lq", "x"}, "invalid argument bundling after -l or -j"},
        {{"-l", "/no/such/device"},
         "\"/no/such/device\" - can't open device: No such file or directory"},
        {{"-b"}, "missing bps"},
        {{"-b", "0"}, "unsupported transmission rate"},
        {{"-b", "fast"}, "unsupported transmission rate"},
        {{"-p", "x"}, "invalid parity"},
        {{"-p"}, "missing parity"},
        {{"-m", "nosuchmodem"}, "unknown modem type"},
        {{"-m", "att"}, "unknown modem type"}, // ambiguous
        {{"-m"}, "modem type missing"},
        {{"-e", "10"}, "Unsupported packet length"},
        {{"-e", "9025"}, "Unsupported packet length"},
        {{"-e"}, "missing length"},
        {{"-eq", "100"}, "invalid argument bundling after -e"},
        {{"-v", "32"}, "missing or bad window size"},
        {{"-v", "0"}, "missing or bad window size"},
        {{"-v", "many"}, "missing or bad window size"},
        {{"-D"}, "missing delay value"},
        {{"-C"}, "No commands given for -C"},
        {{"-y"}, "missing filename in -y"},
        {{"-Q"}, "\"-Q\" - invalid command-line option, type \"lorvet -h\" for help"},
        {{"stray"}, "\"stray\" - invalid command-line option"},
        {{"-c"}, "-l or -j or -X required"},
        {{"-x", "-a", "name"}, "-a without -s, -r, or -g"},
    };
    // EXPECT_EXIT runs each walk in a child process, so globals changed by one case do not reach
    // the next. core.local is set to 0 inside the child. shown joins the words only for the
    // failure message.
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& w : c.words)
            shown += w + " ";
        EXPECT_EXIT(
            {
                core.local = 0;
                walk(c.words);
            },
            ::testing::ExitedWithCode(1), ::testing::HasSubstr(c.message))
            << shown;
    }
}

// Each action option maps to its own return character: -r gives 'v', -x gives 'x', -g gives 'r',
// and -f gives 'g'. -g stores its pattern in transfer_arg, and -f stores "F". Options that only
// change settings return 0. Only core is reset between walks; settings carries over, but the last
// walk sets parity itself.
TEST_F(CmdLine, ActionsAndSettings) {
    EXPECT_EQ(walk({"-r"}), 'v');
    core = CoreState{};
    EXPECT_EQ(walk({"-x", "-q"}), 'x');
    EXPECT_EQ(core.quiet, 1);
    core = CoreState{};
    EXPECT_EQ(walk({"-g", "*.c"}), 'r');
    EXPECT_EQ(core.transfer_arg, "*.c");
    core = CoreState{};
    EXPECT_EQ(walk({"-f"}), 'g');
    EXPECT_EQ(core.transfer_arg, "F");
    core = CoreState{};
    EXPECT_EQ(walk({"-p", "even", "-t", "-i", "-w", "-D", "7", "-m", "hayes"}), 0);
    EXPECT_EQ(settings.parity, 'e');
    EXPECT_EQ(settings.duplex, 1);
    EXPECT_EQ(settings.turn_char, 17);
    EXPECT_EQ(settings.binary, 1);
    EXPECT_EQ(settings.collision_action, 1);
    EXPECT_EQ(settings.collision_warning, 0);
    EXPECT_EQ(settings.delay, 7);
    EXPECT_EQ(settings.modem_type, 10);
    core = CoreState{};
    walk({"-p", "n"});
    EXPECT_EQ(settings.parity, 0);
}

// The pseudo-terminal gives -b a real line to act on. missing.txt is skipped, so the count is 2. A
// single "*.txt" word counts as 1 even though two .txt files exist.
TEST_F(CmdLine, SendListCountsOnlyExistingFiles) {
    // A missing name is passed over; the speed option after the list still applies.
    lvtest::PtyPair pty;
    int lcl = 1;
    ASSERT_EQ(line_open(pty.slave_name.c_str(), &lcl, 0, 0), 0);
    core.local = 1;
    EXPECT_EQ(walk({"-s", "missing.txt", "a.txt", "b.txt", "-b", "9600"}), 's');
    EXPECT_EQ(core.send_file_count, 2);
    EXPECT_EQ(core.send_list, (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_TRUE(core.transfer_display_on);

    core = CoreState{};
    EXPECT_EQ(walk({"-s", "*.txt"}), 's');
    EXPECT_EQ(core.send_file_count, 1);
}

// -b applies to the line once the line is known, whichever option comes
// first; with no line named the line is this terminal. A rate the line
// refuses is an error.
TEST_F(CmdLine, SpeedAppliesToTheLineOnceItIsKnown) {
    // Both option orders are tried. line_close between the two runs lets the second -l open the
    // device again.
    lvtest::PtyPair pty;
    for (const auto& words : {std::vector<std::string>{"-b", "9600", "-l", pty.slave_name},
                              std::vector<std::string>{"-l", pty.slave_name, "-b", "9600"}}) {
        core = CoreState{};
        EXPECT_EQ(walk(words), 0);
        EXPECT_EQ(line_get_speed(), 9600) << words[0];
        EXPECT_EQ(core.speed, 9600) << words[0];
        line_close();
    }
    // The death test runs in a child, so this failing walk leaves the parent's state untouched.
    EXPECT_EXIT(walk({"-b", "12345", "-l", pty.slave_name}), ::testing::ExitedWithCode(1),
                ::testing::HasSubstr("unsupported transmission rate"));
    // With no -l and remote mode, the rate goes to standard input. Here that is a second
    // pseudo-terminal, whose output speed is then read back through tcgetattr.
    lvtest::PtyPair term;
    StdinFrom in(term.slave);
    core = CoreState{};
    core.local = 0;
    EXPECT_EQ(walk({"-b", "2400"}), 0);
    termios t{};
    ASSERT_EQ(tcgetattr(term.slave, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), speed_t(B2400));
    line_close();
    EXPECT_EXIT(
        {
            core.local = 0;
            walk({"-b", "12345"});
        },
        ::testing::ExitedWithCode(1), ::testing::HasSubstr("unsupported transmission rate"));
}

// Walking stops at "=", so "more" and "words" are never parsed. The result is 0 even though -s
// named a file. A word such as "=x" also ends the walk with 0.
TEST_F(CmdLine, EqualsEndsTheWalkWithoutAction) {
    EXPECT_EQ(walk({"-s", "a.txt", "=", "more", "words"}), 0);
    EXPECT_EQ(core.send_file_count, 1);
    core = CoreState{};
    EXPECT_EQ(walk({"-s", "a.txt", "=x"}), 0);
}

// Each StdinFrom sits in its own block, so standard input is restored before the next part. The
// file descriptor is closed only after that restore.
TEST_F(CmdLine, SendFromStandardInput) {
    lvtest::PtyPair pty;
    {
        StdinFrom in(pty.slave);
        EXPECT_EXIT(walk({"-s", "-"}), ::testing::ExitedWithCode(1),
                    ::testing::HasSubstr("sending from terminal not allowed"));
    }
    int fd = open("a.txt", O_RDONLY);
    ASSERT_GE(fd, 0);
    {
        StdinFrom in(fd);
        EXPECT_EQ(walk({"-s", "-"}), 's');
        EXPECT_TRUE(core.send_from_stdin);
    }
    close(fd);
}

// An existing directory named by -a is entered and alternate_name is left empty. The new working
// directory must be dir.path plus "/inbox"; TearDown moves back to the saved directory.
TEST_F(CmdLine, AlternateNameDirectoryIsEntered) {
    ASSERT_EQ(mkdir("inbox", 0755), 0);
    EXPECT_EQ(walk({"-r", "-a", "inbox"}), 'v');
    EXPECT_TRUE(core.alternate_name.empty());
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    EXPECT_EQ(std::string(buf), dir.path + "/inbox");
}

TEST_F(CmdLine, ReceiveToStdoutRules) {
    // Standard output is a terminal: -k in remote mode is refused (the
    // message, like every fatal one, on standard error).
    lvtest::PtyPair pty;
    // Standard output is pointed at the pseudo-terminal so the program sees a terminal there. It
    // is restored before the local-mode walk below.
    int saved = dup(1);
    dup2(pty.slave, 1);
    EXPECT_EXIT(
        {
            core.local = 0;
            walk({"-k"});
        },
        ::testing::ExitedWithCode(1),
        ::testing::HasSubstr("unredirected -k can only be used in local mode"));
    dup2(saved, 1);
    close(saved);
    core = CoreState{};
    core.local = 1;
    EXPECT_EQ(walk({"-k"}), 'v');
    EXPECT_EQ(core.quiet, 1);
    EXPECT_FALSE(core.transfer_display_on);
}

// receive_size_asked keeps the requested length, while receive_size is capped at 94: -e 500 and -e
// 9024 both give 94, and -e 11 keeps 11. A -v option alone leaves both lengths at 90 and sets only
// window_slots_asked.
TEST_F(CmdLine, PacketLengthAndWindowAreRefittedTogether) {
    struct Case {
        std::vector<std::string> words;
        int receive_size_asked, receive_size, window_slots_asked;
    } cases[] = {
        {{"-e", "11"}, 11, 11, 1}, {{"-e", "500"}, 500, 94, 1}, {{"-e", "9024"}, 9024, 94, 1},
        {{"-v", "4"}, 90, 90, 4},  {{"-v", "1"}, 90, 90, 1},
    };
    for (const auto& c : cases) {
        core = CoreState{};
        neg = NegState{};
        walk(c.words);
        EXPECT_EQ(neg.receive_size_asked, c.receive_size_asked) << c.words[0] << " " << c.words[1];
        EXPECT_EQ(neg.receive_size, c.receive_size) << c.words[0] << " " << c.words[1];
        EXPECT_EQ(neg.window_slots_asked, c.window_slots_asked) << c.words[0] << " " << c.words[1];
    }
    // A long packet and a wide window: the buffers follow the window, so
    // -e 9024 -v 31 gives 31 slots of 9,024 bytes whichever comes first.
    for (auto words : {std::vector<std::string>{"-e", "9024", "-v", "31"},
                       std::vector<std::string>{"-v", "31", "-e", "9024"}}) {
        core = CoreState{};
        neg = NegState{};
        walk(words);
        EXPECT_EQ(neg.receive_size_asked, 9024) << words[0];
        EXPECT_EQ(neg.window_slots_asked, 31) << words[0];
        EXPECT_EQ(neg.windows_wanted, 1);
        // Each of the 31 slots in both buffers must have at least slot_room(9024) bytes.
        EXPECT_GE(pkt.receive_buffer_size / 31, slot_room(9024)) << words[0];
        EXPECT_GE(pkt.send_buffer_size / 31, slot_room(9024)) << words[0];
    }
    // Sizes are refitted from a default negotiation state so the enlarged buffers do not carry
    // over into later tests.
    neg = NegState{};
    fit_buffers();
}
