// The console: keys decoded from what Linux terminals send, the keyboard
// modes, the console as the line in remote mode, the title, REDIRECT and
// the date text.
#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>

#include <cstring>
#include <regex>
#include <thread>

#include "commtest.h"
#include "support/lvtest.h"

using namespace lv;
using lvtest::LineTest;

namespace {

struct KeyCase {
    const char* seq;
    int code;
};

// What xterm, VT220 and the Linux console send, and the key codes.
const KeyCase key_cases[] = {
    {"a", 'a'},
    {"\x7f", 127}, // Backspace
    {"\t", 265},   // Tab key
    {"\r", 13},
    {"\xe9", 0xE9},         // a byte of a non-ASCII character
    {"\033[A", 512 + 0x48}, // Up
    {"\033OA", 512 + 0x48}, // Up, application cursor mode
    {"\033[B", 512 + 0x50},
    {"\033[C", 512 + 0x4D},
    {"\033[D", 512 + 0x4B},
    {"\033[1;2A", 512 + 0x48}, // Shift-Up is Up
    {"\033[1;5A", 512 + 0x8D}, // Ctrl-Up
    {"\033[1;3D", 256 + 0x9B}, // Alt-Left
    {"\033[H", 512 + 0x47},
    {"\033OH", 512 + 0x47},
    {"\033[1~", 512 + 0x47},
    {"\033[7~", 512 + 0x47},
    {"\033[F", 512 + 0x4F},
    {"\033[4~", 512 + 0x4F},
    {"\033[1;5F", 512 + 0x75}, // Ctrl-End
    {"\033[2~", 512 + 0x52},
    {"\033[3~", 512 + 0x53},
    {"\033[3;5~", 512 + 0x93}, // Ctrl-Delete
    {"\033[5~", 512 + 0x49},
    {"\033[6~", 512 + 0x51},
    {"\033[6;5~", 512 + 0x76}, // Ctrl-PgDn
    {"\033OP", 256 + 0x3B},    // F1
    {"\033[11~", 256 + 0x3B},
    {"\033[[A", 256 + 0x3B},    // F1 on the Linux console
    {"\033[[E", 256 + 0x3F},    // F5 on the Linux console
    {"\033OS", 256 + 0x3E},     // F4
    {"\033[15~", 256 + 0x3F},   // F5
    {"\033[21~", 256 + 0x44},   // F10
    {"\033[23~", 256 + 0x85},   // F11
    {"\033[24~", 256 + 0x86},   // F12
    {"\033[1;2P", 256 + 0x54},  // Shift-F1
    {"\033[15;5~", 256 + 0x62}, // Ctrl-F5
    {"\033[24;3~", 256 + 0x8C}, // Alt-F12
    {"\033Op", 512 + '0'},      // keypad 0..9
    {"\033Oy", 512 + '9'},
    {"\033OM", 512 + 13}, // keypad Enter
    {"\033Oj", 512 + '*'},
    {"\033Ok", 512 + '+'},
    {"\033Ol", 512 + ','},
    {"\033Om", 512 + '-'},
    {"\033On", 512 + '.'},
    {"\033Oo", 512 + '/'},
    {"\033[Z", 256 + 0x0F}, // Shift-Tab
    {"\033x", 256 + 0x2D},  // Alt-X
    {"\0331", 256 + 0x78},  // Alt-1
    {"\033,", 256 + 0x33},  // Alt-, Alt-. Alt-/ Alt-; Alt-Enter, Alt-Backspace, Alt-Tab
    {"\033.", 256 + 0x34},
    {"\033/", 256 + 0x35},
    {"\033;", 256 + 0x27},
    {"\033\r", 256 + 0x1C},
    {"\033\x7F", 256 + 0x0E},
    {"\033\t", 256 + 0xA5},
    {"\033[27;5;32~", 512 + 32}, // Ctrl-Space (modifyOtherKeys)
    {"\033[27;5;127~", 512 + 127},
    {"\033[27;2;27~", 256 + 27}, // Shift-Esc
    {"\033[32;5u", 512 + 32},    // Ctrl-Space, CSI u form
};

void send(int fd, const std::string& s) {
    ASSERT_EQ(write(fd, s.data(), s.size()), ssize_t(s.size()));
}

// The pseudo-terminal as this program's keyboard.
void use_as_keyboard(const lvtest::PtyPair& pty) {
    line.console_in = pty.slave;
    line.console_is_keyboard = 1;
}

} // namespace

TEST(KeyDecode, SequencesToCodes) {
    for (const auto& c : key_cases) {
        const auto* s = reinterpret_cast<const unsigned char*>(c.seq);
        int n = int(std::strlen(c.seq)), used = 0;
        EXPECT_EQ(key_decode(s, n, &used), c.code) << c.seq + 1;
        EXPECT_EQ(used, n) << c.seq + 1;
        if (n > 1) {
            EXPECT_EQ(key_decode(s, n - 1, &used), -1) << "prefix of " << c.seq + 1;
        }
    }
    int used = 0;
    const unsigned char nul[] = {0};
    EXPECT_EQ(key_decode(nul, 1, &used), 512 + 32); // Ctrl-Space sends NUL
    const unsigned char unknown[] = "\033[99~z";
    EXPECT_EQ(key_decode(unknown, 6, &used), -2);
    EXPECT_EQ(used, 5);
    // Hostile input: huge parameters and a sequence that never ends.
    std::string big = "\033[" + std::string(40, '9') + ";" + std::string(40, '9') + "A";
    EXPECT_EQ(
        key_decode(reinterpret_cast<const unsigned char*>(big.data()), int(big.size()), &used),
        512 + 0x48);
    // Begun and never completed: Esc alone, Alt-[ and Alt-O, or a lost end.
    EXPECT_EQ(key_decode_lone(reinterpret_cast<const unsigned char*>("\033"), 1), 27);
    EXPECT_EQ(key_decode_lone(reinterpret_cast<const unsigned char*>("\033["), 2), 256 + 0x1A);
    EXPECT_EQ(key_decode_lone(reinterpret_cast<const unsigned char*>("\033O"), 2), 256 + 0x18);
    EXPECT_EQ(key_decode_lone(reinterpret_cast<const unsigned char*>("\033[1;"), 4), -2);
    std::string endless = "\033[" + std::string(30, ';');
    EXPECT_EQ(key_decode(reinterpret_cast<const unsigned char*>(endless.data()),
                         int(endless.size()), &used),
              -2);
    EXPECT_EQ(used, int(endless.size()));
}

// At the command prompt there are no Alt keys: Esc typed together with
// the next key is the two keys (completion, then the key); an Esc that
// begins a key's sequence is still that key.
TEST(KeyDecode, AtThePromptEscAndAKeyAreTwoKeys) {
    struct Case {
        const char* seq;
        int with_alt, used_alt; // as CONNECT decodes them
        int at_prompt, used_prompt;
    } cases[] = {
        {"\033file", 256 + 0x21, 2, 27, 1}, // Alt-F, or Esc then "file"
        {"\033x", 256 + 0x2D, 2, 27, 1},
        {"\033OK", -2, 3, 27, 1},               // no SS3 key: Esc then "OK"
        {"\033Ok", 512 + '+', 3, 512 + '+', 3}, // keypad +
        {"\033[D", K_LEFT, 3, K_LEFT, 3},
        {"\033[3~", K_DELETE, 4, K_DELETE, 4},
        {"\033\033[A", 27, 1, 27, 1},
    };
    for (const auto& c : cases) {
        const auto* s = reinterpret_cast<const unsigned char*>(c.seq);
        int n = int(std::strlen(c.seq)), used = 0;
        EXPECT_EQ(key_decode(s, n, &used, true), c.with_alt) << c.seq + 1;
        EXPECT_EQ(used, c.used_alt) << c.seq + 1;
        EXPECT_EQ(key_decode(s, n, &used, false), c.at_prompt) << c.seq + 1;
        EXPECT_EQ(used, c.used_prompt) << c.seq + 1;
    }
    // Split anywhere inside a sequence, the decoder waits for the rest.
    for (const char* seq : {"\033[D", "\033[3~", "\033O"}) {
        int used = 0;
        for (int n = 1; n < int(std::strlen(seq)); n++)
            EXPECT_EQ(key_decode(reinterpret_cast<const unsigned char*>(seq), n, &used, false), -1)
                << seq + 1 << " cut at " << n;
    }
}

using Console = LineTest;

TEST_F(Console, KeysTypedIntoTheTerminal) {
    lvtest::PtyPair pty;
    use_as_keyboard(pty);
    std::string all;
    for (const auto& c : key_cases)
        all += c.seq;
    send(pty.master, all + "\033[99~" + "b"); // an unknown sequence is dropped
    for (const auto& c : key_cases)
        EXPECT_EQ(console_get_key(2), c.code) << c.seq + 1;
    EXPECT_EQ(console_get_key(2), 'b');
    // A lone Esc is told apart by the short wait.
    send(pty.master, "\033");
    EXPECT_EQ(console_get_key(2), 27);
    send(pty.master, "\033\033[A");
    EXPECT_EQ(console_get_key(2), 27);
    EXPECT_EQ(console_get_key(2), 512 + 0x48);
    EXPECT_EQ(console_pending(), 0);
    int64_t t0 = plat_now_ms();
    EXPECT_EQ(console_get_key(1), -1);
    EXPECT_GE(plat_now_ms() - t0, 1000);
}

TEST_F(Console, CharactersForTheCommandParser) {
    lvtest::PtyPair pty;
    use_as_keyboard(pty);
    send(pty.master, "\033Op\t\033OP\033[A\033OMq");
    EXPECT_EQ(console_pending(), 1);
    EXPECT_EQ(console_read_char(2), '0'); // keypad digit
    EXPECT_EQ(console_read_char(2), 9);   // Tab key
    EXPECT_EQ(console_read_char(2), 'q'); // F1, Up (not at the prompt), keypad Enter dropped
    line.reading_command = true;
    send(pty.master, "\033[A\033OB\033[Bx");
    EXPECT_EQ(console_read_char(2), 2);
    EXPECT_EQ(console_read_char(2), 14);
    EXPECT_EQ(console_read_char(2), 14);
    EXPECT_EQ(console_read_char(2), 'x');
    // The editing keys reach the parser; Esc and a letter in one read are
    // both kept.
    send(pty.master, "\033[D\033[C\033[H\033OF\033[3~\033[5~\033fy");
    for (int k : {int(K_LEFT), int(K_RIGHT), int(K_HOME), int(K_END), int(K_DELETE), 27, int('f'),
                  int('y')})
        EXPECT_EQ(console_read_char(2), k);
    EXPECT_EQ(console_read_char(1), -1);
}

TEST_F(Console, RawModeKeepsCtrlCAndFreesCtrlZ) {
    lvtest::PtyPair pty(false);
    use_as_keyboard(pty);
    std::string before = lvtest::stty_g(pty.slave);
    console_raw_mode(0);
    termios t{};
    ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO));
    EXPECT_TRUE(t.c_lflag & ISIG);
    EXPECT_EQ(t.c_cc[VINTR], 3);
    EXPECT_EQ(t.c_cc[VSUSP], _POSIX_VDISABLE);
    EXPECT_FALSE(t.c_iflag & IXON);
    console_raw_mode(0); // twice: cooked mode is still the one found first
    send(pty.master, "\x1a");
    EXPECT_EQ(console_get_key(2), 26);
    console_cooked_mode(0);
    EXPECT_EQ(lvtest::stty_g(pty.slave), before);
}

TEST_F(Console, ConsoleAsTheLineInRemoteMode) {
    lvtest::PtyPair pty(false);
    line.console_in = line.console_out = pty.slave;
    line.console_is_keyboard = 0;
    std::string before = lvtest::stty_g(pty.slave);
    int lcl = 0;
    ASSERT_EQ(line_open("con", &lcl, 0, 0), 0);
    EXPECT_EQ(lcl, 0);
    ASSERT_EQ(line_packet_mode(-1, 0, 0), 0); // speed left alone, as transfers in remote mode ask
    termios t{};
    ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(t.c_oflag & OPOST);
    const unsigned char out[] = "\x01#0Y\r\n";
    ASSERT_EQ(line_write(out, 6), 6);
    EXPECT_EQ(lvtest::read_for(pty.master, 2000, 6), "\x01#0Y\r\n");
    send(pty.master, "k");
    EXPECT_EQ(console_get_key(2), 'k');
    int64_t t0 = plat_now_ms();
    EXPECT_EQ(console_get_key(1), -1); // the time-out holds here too
    EXPECT_GE(plat_now_ms() - t0, 1000);
    line_close();
    EXPECT_EQ(lvtest::stty_g(pty.slave), before);
    EXPECT_GE(fcntl(pty.slave, F_GETFD), 0); // adopted, never closed
}

// Remote mode: three Ctrl-C typed in a row outside a packet end the
// transfer (as an interrupt); fewer, or Ctrl-C split by a packet or by
// other bytes, do not.
TEST_F(Console, ThreeCtrlCOutsideAPacketInterrupt) {
    lvtest::PtyPair pty;
    line.console_in = line.console_out = pty.slave;
    int lcl = 0;
    ASSERT_EQ(line_open("con", &lcl, 0, 0), 0);
    ASSERT_EQ(line_packet_mode(-1, 0, 0), 0);
    plat_set_interrupt_mode(InterruptMode::absorb); // as a remote-mode transfer runs
    unsigned char buf[100];
    send(pty.master, "\x03\x03x\x03\x03\x01#0YA\x03");
    EXPECT_EQ(line_read_packet(buf, sizeof buf, 2, 13, 1, 0), 5);
    EXPECT_EQ(line_read_packet(buf, sizeof buf, 1, 13, 1, 0), -1); // one Ctrl-C after the packet
    send(pty.master, "\x03\x03");
    EXPECT_THROW(line_read_packet(buf, sizeof buf, 5, 13, 1, 0), Interrupted);
    send(pty.master, "\x03\x03\x03");
    EXPECT_THROW(line_read_packet(buf, sizeof buf, 5, 13, 1, 0), Interrupted);
}

TEST_F(Console, TitleOnlyOnATerminalWithoutControls) {
    lvtest::PtyPair pty;
    line.console_out = pty.slave;
    setenv("TERM", "xterm", 1);
    set_title("Lorvet \033]0;x\007/DEV/TTYS0");
    std::string want = "\033[22;0t\033]2;Lorvet ]0;x/DEV/TTYS0\007";
    EXPECT_EQ(lvtest::read_for(pty.master, 1000, want.size()), want);
    char buf[8];
    get_title(buf, sizeof buf);
    EXPECT_STREQ(buf, "Lorvet ");
    set_title("B");
    EXPECT_EQ(lvtest::read_for(pty.master, 1000, 6), "\033]2;B\007");
    system_end();
    EXPECT_EQ(lvtest::read_for(pty.master, 1000, 7), "\033[23;0t");
    // Output that is not a terminal gets no escape sequences.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    line.console_out = p[1];
    set_title("C");
    system_end();
    close(p[1]);
    EXPECT_EQ(lvtest::read_for(p[0], 200), "");
    close(p[0]);
}

TEST(DateTime, StandardDateText) {
    std::string d = date_time_text();
    EXPECT_EQ(d.size(), 25u);
    EXPECT_TRUE(
        std::regex_match(d, std::regex("(Sun|Mon|Tue|Wed|Thu|Fri|Sat) [A-Z][a-z]{2} [ 123][0-9] "
                                       "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}\n")))
        << d;
}

// ---- REDIRECT ------------------------------------------------------------------------

struct Redirect : LineTest {
    lvtest::PtyPair pty;
    int msgs[2] = {-1, -1};
    void SetUp() override {
        LineTest::SetUp();
        ASSERT_EQ(pipe(msgs), 0);
        line.console_out = msgs[1];
        int lcl = 1;
        ASSERT_EQ(line_open(pty.slave_name.c_str(), &lcl, 0, 0), 0);
        ASSERT_EQ(line_packet_mode(-1, 0, 0), 0);
    }
    void TearDown() override {
        LineTest::TearDown();
        close(msgs[0]);
        close(msgs[1]);
    }
    std::string messages() { return lvtest::read_for(msgs[0], 300); }
};

bool no_children() {
    return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

TEST_F(Redirect, ExitStatusMessages) {
    plat_set_interrupt_mode(InterruptMode::absorb); // SIGPIPE ignored here, default in the command
    struct Case {
        const char* cmd;
        int result;
        const char* msg;
    } cases[] = {
        {"exit 3", 0, "?Command exit status: 3\r\n"},
        {"kill -9 $$", 0, "?Command terminated abnormally: 9\r\n"},
        {"kill -PIPE $$", 0, "?Command terminated abnormally: 13\r\n"},
        {"true", 1, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(redirect_command(c.cmd), c.result) << c.cmd;
        EXPECT_EQ(messages(), c.msg) << c.cmd;
        EXPECT_TRUE(no_children()) << c.cmd;
    }
}

TEST_F(Redirect, StandardHandlesAreTheLine) {
    send(pty.master, "yes\n");
    int r = redirect_command("read x; echo got $x; echo err >&2; "
                             "test \"$(cut -d' ' -f5 /proc/$$/stat)\" = $$ && echo leader");
    EXPECT_EQ(r, 1);
    EXPECT_EQ(lvtest::read_for(pty.master, 2000, 19), "got yes\nerr\nleader\n");
    EXPECT_TRUE(fcntl(line.device_fd, F_GETFL) & O_NONBLOCK); // put back for the line's own use
    EXPECT_TRUE(no_children());
    line_close();
    EXPECT_EQ(redirect_command("true"), 0);
    EXPECT_EQ(messages(), "?Sorry, device is not open\n");
}

TEST_F(Redirect, InterruptEndsTheCommand) {
    plat_set_interrupt_mode(InterruptMode::trap);
    pthread_t self = pthread_self();
    std::thread t([&] {
        sleep_ms(300);
        pthread_kill(self, SIGINT);
    });
    int64_t t0 = plat_now_ms();
    EXPECT_THROW(redirect_command("sleep 30"), Interrupted);
    t.join();
    EXPECT_LT(plat_now_ms() - t0, 5000);
    EXPECT_TRUE(no_children());
}
