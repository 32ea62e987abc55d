// lvmodemsim: a modem on a pseudo-terminal, for trying DIAL without a
// modem and for the dialer's tests. It prints the name of the device to
// give the program (SET LINE), then answers commands like a
// Hayes-compatible modem (or a V.25bis one), as configured for the run:
// verbal or numeric results, echo, a chosen answer to each dial, a slow
// answer, silence, errors, identification answers. After CONNECT it relays
// the line to a program or a shell (or echoes it back); "+++" with the
// guard time of silence on both sides returns it to command state, where
// ATH hangs up. Closing the device is taken as DTR dropping: the call is
// hung up. Everything received and sent is logged with its time.
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

// Printed on standard output for -h, and on standard error after the message for any option error.
const char* usage_text =
    "Usage: lvmodemsim [options] [-- program [arguments...]]\n"
    "Makes a pseudo-terminal that behaves like a modem, prints the name of the\n"
    "device to use with SET LINE, and answers until it is stopped (Ctrl-C).\n"
    "\n"
    "  -n, --numeric          numeric result codes (as after ATV0)\n"
    "  -q, --no-echo          commands are not echoed (as after ATE0)\n"
    "  -r, --result LIST      answers to successive dials, separated by commas\n"
    "                         (the last one repeats): connect, busy, no-carrier,\n"
    "                         no-dialtone, no-answer, error, voice, ring, silence,\n"
    "                         or cfi-XX (a V.25bis call failure code)\n"
    "  -s, --speed BPS        speed in the CONNECT answer (default: the line's)\n"
    "  -x, --suffix TEXT      added after the CONNECT speed, e.g. /ARQ, or R with -n\n"
    "  -d, --answer-delay MS  time before the dial is answered (default 500)\n"
    "  -e, --errors N         answer ERROR to the first N commands\n"
    "  -S, --silent           never answer anything\n"
    "  -b, --v25bis           V.25bis commands and answers (CRN, HUP; VAL, CNX, CFI)\n"
    "  -p, --product CODE     answer to ATI (default 247)\n"
    "  -i, --ati3 TEXT        answer to ATI3\n"
    "  -g, --guard MS         escape guard time (default 1000; ATS12 changes it)\n"
    "  -l, --log FILE         log what is received and sent, with times in ms\n"
    "  -L, --link PATH        also make PATH a symbolic link to the device\n"
    "      --shell            after CONNECT, relay the line to your shell\n"
    "  -- program args        after CONNECT, relay the line to this program\n"
    "Without --shell or a program, what arrives after CONNECT is echoed back.\n";

// Set by the handler for SIGINT, SIGTERM and SIGHUP. run() checks it at the top of each pass, and
// a signal that interrupts poll sends the loop round at once.
volatile std::sig_atomic_t stop_requested = 0;
extern "C" void on_stop(int) {
    stop_requested = 1;
}

// Milliseconds on the monotonic clock, so log times and timers are not moved by changes to the
// wall clock.
int64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Settings from the command line. Sim copies them, and ATZ restores echo, result form and guard
// time from them.
struct Options {
    bool numeric = false, echo = true, silent = false, v25bis = false, shell = false;
    // Answers for successive dials. The last entry repeats, so the default answers every dial with
    // CONNECT.
    std::vector<std::string> results{"connect"};
    long speed = 0;
    std::string suffix;
    int answer_ms = 500;
    int errors = 0;
    std::string product = "247";
    std::string ati3 = "lvmodemsim modem simulator";
    int guard_ms = 1000;
    std::string log_path, link_path;
    std::vector<std::string> program;
};

// Maps a speed to its termios constant and to its numeric CONNECT code. A code of 0 marks a speed
// with no termios constant.
struct SpeedCode {
    long bps;
    speed_t code;
    int numeric; // result code of CONNECT at this speed
};
constexpr SpeedCode speeds[] = {
    {300, B300, 1},       {1200, B1200, 5},     {2400, B2400, 10},    {4800, B4800, 11},
    {7200, 0, 48},        {9600, B9600, 12},    {12000, 0, 49},       {14400, 0, 13},
    {19200, B19200, 14},  {38400, B38400, 15},  {57600, B57600, 16},  {115200, B115200, 1},
    {230400, B230400, 1}, {460800, B460800, 1}, {921600, B921600, 1},
};

// Finds the bit rate for a termios speed code; for example, B9600 gives 9600. Rows with code 0 are
// skipped so that a zero code does not give 7200, and an unknown code gives 0.
long bps_of(speed_t code) {
    for (const auto& s : speeds)
        if (s.code && s.code == code) return s.bps;
    return 0;
}

// Numeric result for CONNECT at a speed: 9600 gives 12 and 14400 gives 13. 300, speeds above 57600
// and speeds not in the table give 1, plain CONNECT.
int numeric_connect(long bps) {
    for (const auto& s : speeds)
        if (s.bps == bps) return s.numeric;
    return 1;
}

// Makes bytes readable in the log. Backslash, CR, LF and tab get two-character escapes, and other
// bytes outside 32..126 become hex escapes; for example, ESC becomes \x1B.
std::string escaped(const std::string& s) {
    std::string out;
    char b[8];
    for (unsigned char c : s) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c >= 32 && c < 127)
            out += char(c);
        else {
            std::snprintf(b, sizeof b, "\\x%02X", c);
            out += b;
        }
    }
    return out;
}

// command reads AT commands; dialing waits to answer a dial; online relays data with escape
// detection. escaped is command state after +++ with the call still up, from which ATO returns
// online.
enum class Mode { command, dialing, online, escaped };

// One modem. run() polls the device and the relay, received() routes each byte by mode, timers()
// fires the delayed answers, and send() writes to the device only while a program holds it open.
struct Sim {
    Options o;
    int master = -1;
    std::string device;
    std::FILE* log = nullptr;
    int64_t t0 = now_ms();

    // True while a program has the device open; send() discards output while it is false.
    bool open = false;
    Mode mode = Mode::command;
    bool echo = true, verbal = true, quiet = false;
    // S-registers indexed by number, 0..255. reset() gives the ones the code reads their values.
    int regs[256] = {};
    std::string command_text;
    int errors_left = 0;
    // Index into o.results for the next dial; it stops advancing at the last entry.
    size_t next_result = 0;
    // Starts at -1 so the first speed read while open is always logged.
    long last_speed = -1;

    int64_t answer_at = 0; // the pending dial is answered then
    std::string answer;
    int64_t val_at = 0; // V.25bis: "VAL" once the device has opened

    // Escape detection while online.
    int64_t last_rx = 0, last_plus = 0, esc_at = 0;
    // The number of escape characters seen in a row. last_plus is the time of the latest, esc_at
    // is when the escape completes after the third, and held keeps those characters back
    // meanwhile.
    int plus = 0;
    std::string held;

    // The relay's process and the master side of its pseudo-terminal; each is -1 when there is
    // none.
    pid_t child = -1;
    int cfd = -1;

    // Writes one log line: milliseconds since start, a kind (rx, tx or ev) and the text. It is
    // flushed at once so the log stays current while the simulator runs.
    void logf(const char* kind, const std::string& text) {
        if (!log) return;
        std::fprintf(log, "%lld %s %s\n", (long long)(now_ms() - t0), kind, text.c_str());
        std::fflush(log);
    }
    void event(const std::string& text) { logf("ev", text); }

    // Used at startup and for ATZ. Echo and result form come from the options, and quiet is turned
    // off. S2 gets the escape character, S3 the line end, S4 line feed and S5 backspace. S12 holds
    // the guard time in 20 ms units, so the default 1000 ms gives 50.
    void reset() {
        echo = o.echo;
        verbal = !o.numeric;
        quiet = false;
        std::memset(regs, 0, sizeof regs);
        regs[2] = '+';
        regs[3] = '\r';
        regs[4] = '\n';
        regs[5] = 8;
        regs[12] = o.guard_ms / 20;
    }

    // Echo of a received piece goes out in one write, ahead of any answer.
    std::string echo_out;

    // Any pending echo goes first, then the text. Writes are retried on EAGAIN with a short poll
    // for up to 2 seconds, and only what was actually written is logged. While the device is
    // closed, both echo and text are discarded.
    void send(const std::string& text) {
        std::string s = echo_out + text;
        echo_out.clear();
        if (!open || s.empty()) return;
        size_t off = 0;
        int64_t end = now_ms() + 2000;
        while (off < s.size() && now_ms() < end) {
            ssize_t w = write(master, s.data() + off, s.size() - off);
            if (w > 0) {
                off += size_t(w);
            } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
                break;
            } else {
                pollfd p{master, POLLOUT, 0};
                poll(&p, 1, 20);
            }
        }
        logf("tx", escaped(s.substr(0, off)));
    }

    // The device's speed as the program set it, read through the master side. It is 0 if the speed
    // cannot be read or is not in the table.
    long line_speed() {
        termios t{};
        if (tcgetattr(master, &t) != 0) return 0;
        return bps_of(cfgetospeed(&t));
    }

    // ---- Answers -----------------------------------------------------------------

    struct Word {
        // Option name for -r, then the verbal and numeric Hayes results and the V.25bis answer.
        const char* name;
        const char* verbal;
        int numeric;
        const char* v25;
    };
    // Looks a result name up in the table and gives null for a name not in it; split_results uses
    // this to reject a bad -r list.
    static const Word* word(const std::string& w) {
        static const Word words[] = {
            {"ok", "OK", 0, "VAL"},          {"connect", "CONNECT", 1, "CNX"},
            {"ring", "RING", 2, "INC"},      {"no-carrier", "NO CARRIER", 3, "CFI AB"},
            {"error", "ERROR", 4, "INV"},    {"no-dialtone", "NO DIALTONE", 6, "CFI CB"},
            {"busy", "BUSY", 7, "CFI ET"},   {"no-answer", "NO ANSWER", 8, "CFI NT"},
            {"voice", "VOICE", 8, "CFI RT"},
        };
        for (const auto& x : words)
            if (w == x.name) return &x;
        return nullptr;
    }

    // Sends a named result in the current form. V.25bis answers end in CR LF, and cfi-XX becomes
    // CFI XX. A verbal result is framed by CR LF on both sides; a numeric one is the number and
    // CR, so busy gives 7. Nothing is sent under -S or after ATQ1.
    void respond(const std::string& w) {
        if (o.silent || quiet) return;
        if (o.v25bis) {
            if (w.rfind("cfi-", 0) == 0) {
                send("CFI " + w.substr(4) + "\r\n");
                return;
            }
            const Word* x = word(w);
            // A name with no V.25bis answer in the table goes out as INV.
            send(std::string(x ? x->v25 : "INV") + "\r\n");
            return;
        }
        const Word* x = word(w);
        // An unknown name answers as ERROR.
        if (!x) x = word("error");
        if (verbal)
            send(std::string("\r\n") + x->verbal + "\r\n");
        else
            send(std::to_string(x->numeric) + "\r");
    }

    // Text answers to ATI and ATSn?. When verbal they are framed like verbal results; otherwise
    // they are just followed by CR LF.
    void info(const std::string& text) {
        if (o.silent || quiet) return;
        send(verbal ? "\r\n" + text + "\r\n" : text + "\r\n");
    }

    // The -s speed if given, else the device's speed, else 9600.
    long connect_speed() {
        long s = o.speed ? o.speed : line_speed();
        return s ? s : 9600;
    }

    // A verbal CONNECT names the speed except at 300; for example, 9600 with -x /ARQ gives CONNECT
    // 9600/ARQ. A numeric one uses the table, so the same call gives 12/ARQ.
    void connect_answer() {
        long s = connect_speed();
        if (o.silent || quiet) return;
        if (o.v25bis)
            send("CNX\r\n");
        else if (verbal)
            send("\r\nCONNECT" + (s == 300 ? std::string() : " " + std::to_string(s)) + o.suffix +
                 "\r\n");
        else
            send(std::to_string(numeric_connect(s)) + o.suffix + "\r");
    }

    // ---- Calls -------------------------------------------------------------------

    void dial(const std::string& number) {
        // Takes the next answer from the list and waits answer_ms before giving it. silence leaves
        // answer_at at 0, so that dial is never answered and lasts until a byte aborts it or the
        // device closes.
        event("dial " + number);
        answer = o.results[next_result];
        // For example, -r busy,connect answers the first dial BUSY and every later one CONNECT.
        if (next_result + 1 < o.results.size()) ++next_result;
        mode = Mode::dialing;
        answer_at = answer == "silence" ? 0 : now_ms() + o.answer_ms;
    }

    // Called by timers() when the delay is up. CONNECT goes online with fresh escape state and
    // starts the relay; any other answer returns to command state.
    void answer_dial() {
        answer_at = 0;
        if (answer == "connect") {
            long s = connect_speed();
            connect_answer();
            event("connect " + std::to_string(s));
            mode = Mode::online;
            // Counting silence from the moment of CONNECT means +++ is only taken after a full
            // guard time online.
            last_rx = now_ms();
            plus = 0;
            held.clear();
            start_relay();
            return;
        }
        event("answer " + answer);
        respond(answer);
        mode = Mode::command;
        // A V.25bis modem that has failed a call says it is ready again.
        if (o.v25bis && answer != "error") val_at = now_ms() + 300;
    }

    // Starts the program or shell on a new 24 x 80 pseudo-terminal; a program gets raw mode, a
    // shell the default settings. With neither, nothing is started and relay_out echoes instead.
    void start_relay() {
        if (o.program.empty() && !o.shell) return; // echo back
        termios raw{};
        cfmakeraw(&raw);
        winsize ws{24, 80, 0, 0};
        int fd = -1;
        pid_t pid = forkpty(&fd, nullptr, o.shell ? nullptr : &raw, &ws);
        if (pid < 0) {
            event(std::string("relay failed: ") + std::strerror(errno));
            return;
        }
        if (pid == 0) {
            // The parent ignores SIGPIPE, and an ignored signal stays ignored across exec, so the
            // relay is given the default back.
            signal(SIGPIPE, SIG_DFL);
            if (o.shell) {
                const char* sh = std::getenv("SHELL");
                if (!sh || !*sh) sh = "/bin/sh";
                execl(sh, sh, "-i", (char*)nullptr);
            } else {
                std::vector<char*> argv;
                for (auto& a : o.program)
                    argv.push_back(const_cast<char*>(a.c_str()));
                argv.push_back(nullptr);
                execvp(argv[0], argv.data());
            }
            // Reached only if exec failed. The child exits 127, and the parent notices when
            // reading the relay fails.
            std::fprintf(stderr, "lvmodemsim: cannot run the relay: %s\n", std::strerror(errno));
            _exit(127);
        }
        child = pid;
        cfd = fd;
        event("relay " + std::to_string(pid));
    }

    // Sends SIGHUP, closes the relay's terminal, then waits up to 2 seconds in 20 ms steps before
    // SIGKILL, so a relay that ignores the hang-up cannot stall the simulator.
    void stop_relay() {
        if (child <= 0) return;
        kill(child, SIGHUP);
        if (cfd >= 0) close(cfd);
        cfd = -1;
        int64_t end = now_ms() + 2000;
        while (waitpid(child, nullptr, WNOHANG) == 0) {
            if (now_ms() >= end) {
                kill(child, SIGKILL);
                waitpid(child, nullptr, 0);
                break;
            }
            usleep(20000);
        }
        child = -1;
    }

    // Ends any call or dial. In command state it does nothing, so ATH there only answers OK.
    void hang_up(const char* why) {
        if (mode == Mode::command) return;
        stop_relay();
        answer_at = 0;
        mode = Mode::command;
        event(std::string("hangup ") + why);
    }

    // Sends online data to the relay, retrying every millisecond while the write would block. With
    // no relay configured it echoes the data back to the device. If a relay was configured but is
    // not running, the data goes nowhere.
    void relay_out(const std::string& data) {
        if (data.empty()) return;
        if (cfd >= 0) {
            size_t off = 0;
            while (off < data.size()) {
                ssize_t w = write(cfd, data.data() + off, data.size() - off);
                if (w > 0)
                    off += size_t(w);
                else if (w < 0 && errno != EAGAIN && errno != EINTR)
                    break;
                else
                    usleep(1000);
            }
        } else if (o.program.empty() && !o.shell) {
            send(data);
        }
    }

    // ---- Commands ----------------------------------------------------------------

    int number(const std::string& s, size_t& i) {
        // Reads decimal digits at i and moves past them. No digits gives 0, so ATE is the same as
        // ATE0.
        int v = 0;
        while (i < s.size() && std::isdigit((unsigned char)s[i]))
            v = v * 10 + (s[i++] - '0');
        return v;
    }

    // Interprets one AT line letter by letter: each letter takes the number after it. The line
    // ends with OK unless a command has already answered. With -e N, the first N lines after start
    // answer ERROR instead.
    void at_command(const std::string& text) {
        event("cmd " + escaped(text));
        if (errors_left > 0) {
            --errors_left;
            respond("error");
            return;
        }
        // Skips the A and T, which command_byte placed at the start of text.
        std::string rest = text.substr(2);
        size_t i = 0;
        while (i < rest.size()) {
            char c = char(std::toupper((unsigned char)rest[i++]));
            switch (c) {
            case ' ': break;
            // Everything after D is the number, with trailing blanks removed. The line ends here
            // with no OK; the dial's own answer comes later.
            case 'D': {
                std::string n = rest.substr(i);
                while (!n.empty() && n.back() == ' ')
                    n.pop_back();
                dial(n);
                return;
            }
            case 'E': echo = number(rest, i) != 0; break;
            case 'V': verbal = number(rest, i) != 0; break;
            case 'Q': quiet = number(rest, i) != 0; break;
            case 'Z':
                number(rest, i);
                // ATZ restores registers and modes, but not the position in the dial list or the
                // remaining error count.
                reset();
                break;
            case 'H':
                number(rest, i);
                hang_up("ATH");
                break;
            // ATO returns online only from escaped state, sending the CONNECT answer again;
            // otherwise it answers ERROR.
            case 'O':
                number(rest, i);
                if (mode == Mode::escaped) {
                    mode = Mode::online;
                    last_rx = now_ms();
                    connect_answer();
                    event("online");
                    return;
                }
                respond("error");
                return;
            case 'I': {
                int n = number(rest, i);
                // ATI3 gives the -i text; ATI with any other number gives the product code.
                info(n == 3 ? o.ati3 : o.product);
                break;
            }
            // ATSn=v sets a register, and ATSn? prints it in three digits; by default, S12? gives
            // 050. Register numbers above 255 are taken as 255.
            case 'S': {
                int n = number(rest, i);
                if (n > 255) n = 255;
                if (i < rest.size() && rest[i] == '=') {
                    ++i;
                    regs[n] = number(rest, i);
                } else if (i < rest.size() && rest[i] == '?') {
                    ++i;
                    char b[8];
                    std::snprintf(b, sizeof b, "%03d", regs[n]);
                    info(b);
                }
                break;
            }
            // Extended commands such as &C1: the character after the prefix is skipped, then its
            // number, and nothing is changed.
            case '&':
            case '\\':
            case '%':
            case '*':
            case '#':
                if (i < rest.size()) ++i;
                number(rest, i);
                break;
            // Other letters are accepted with their number and ignored. Any other character
            // answers ERROR and ends the line.
            default:
                if (std::isalpha((unsigned char)c)) {
                    number(rest, i);
                    break;
                }
                respond("error");
                return;
            }
        }
        respond("ok");
    }

    // Handles one V.25bis line. Leading non-letters are dropped, so an empty line or the second
    // half of a CR LF pair does nothing. The command word is matched without regard to case.
    void v25_command(std::string text) {
        size_t a = 0;
        while (a < text.size() && !std::isalpha((unsigned char)text[a]))
            ++a;
        text = text.substr(a);
        if (text.empty()) return;
        event("cmd " + escaped(text));
        if (errors_left > 0) {
            --errors_left;
            respond("error");
            return;
        }
        std::string up;
        for (char c : text)
            up += char(std::toupper((unsigned char)c));
        if (up.rfind("CRN", 0) == 0) {
            respond("ok");
            // VAL is sent first, then the text after CRN is dialled; for example, CRN5551234 dials
            // 5551234.
            dial(text.substr(3));
        } else if (up.rfind("HUP", 0) == 0) {
            hang_up("HUP");
            respond("ok");
        } else if (up.rfind("CIC", 0) == 0 || up.rfind("DIC", 0) == 0 || up.rfind("PRN", 0) == 0 ||
                   up.rfind("RLN", 0) == 0) {
            // These commands are accepted with VAL and otherwise ignored.
            respond("ok");
        } else {
            respond("error");
        }
    }

    // In V.25bis mode, bytes are collected up to CR or LF without echo. Otherwise they are echoed
    // (unless -q, ATE0 or -S), ended by the S3 character and edited by the S5 one, with S4
    // ignored. Lines are capped at 256 bytes and later bytes are dropped.
    void command_byte(unsigned char c) {
        if (o.v25bis) {
            if (c == '\r' || c == '\n') {
                std::string t = command_text;
                command_text.clear();
                v25_command(t);
            } else if (command_text.size() < 256) {
                command_text += char(c);
            }
            return;
        }
        if (echo && !o.silent) echo_out += char(c);
        if (c == regs[3]) {
            std::string t = command_text;
            command_text.clear();
            // Whatever came before "AT" (noise, an escape typed in command
            // state, autobaud letters) is not part of the command.
            for (size_t k = 0; k + 1 < t.size(); ++k)
                if (std::toupper((unsigned char)t[k]) == 'A' &&
                    std::toupper((unsigned char)t[k + 1]) == 'T') {
                    // For example, xxATDT123 runs ATDT123. A line with no AT in it is dropped
                    // without an answer.
                    at_command(t.substr(k));
                    break;
                }
        } else if (c == regs[5]) {
            if (!command_text.empty()) command_text.pop_back();
        } else if (c != regs[4] && command_text.size() < 256) {
            command_text += char(c);
        }
    }

    // Online: everything goes to the far end except an escape: the escape
    // character three times, preceded and followed by the guard time of
    // silence. The characters are held until it is known which.
    void online_byte(unsigned char c, int64_t t) {
        // With the default 1000 ms: the first + counts only after 1000 ms with no byte, and each
        // next one only within 1000 ms of the last. After the third, esc_at is set 1000 ms ahead,
        // and any byte before then releases the held characters to the far end. An S2 above 127
        // turns escape detection off.
        int guard = regs[12] * 20;
        bool escape_char = regs[2] <= 127 && c == regs[2];
        if (escape_char && plus < 3 && (plus == 0 ? t - last_rx >= guard : t - last_plus < guard)) {
            ++plus;
            last_plus = t;
            held += char(c);
            esc_at = plus == 3 ? t + guard : 0;
        } else {
            relay_out(held);
            held.clear();
            plus = 0;
            esc_at = 0;
            relay_out(std::string(1, char(c)));
        }
        // Every byte, an escape character included, restarts the silence that the next first
        // escape character is measured against.
        last_rx = t;
    }

    // Every byte of one read gets the same time. The echo gathered by command_byte goes out in one
    // write through the final send("").
    void received(const std::string& data) {
        logf("rx", escaped(data));
        int64_t t = now_ms();
        for (unsigned char c : data) {
            switch (mode) {
            case Mode::dialing:
                // Any character but a line feed after the command stops a dial.
                if (c == '\n') break;
                answer_at = 0;
                mode = Mode::command;
                event("dial aborted");
                // The aborted dial answers NO CARRIER, and the byte that aborted it is not taken
                // as a command.
                respond("no-carrier");
                break;
            case Mode::online: online_byte(c, t); break;
            case Mode::command:
            case Mode::escaped: command_byte(c); break;
            }
        }
        send("");
    }

    // ---- The device opening and closing ---------------------------------------------

    void opened() {
        // A program opened the device: any half-typed command is dropped, and a V.25bis modem says
        // VAL after 300 ms.
        open = true;
        command_text.clear();
        event("open");
        if (o.v25bis) val_at = now_ms() + 300;
    }

    // Closing the device counts as DTR dropping: a pending VAL is cancelled and any call or dial
    // is hung up.
    void closed() {
        open = false;
        val_at = 0;
        event("close");
        hang_up("DTR");
    }

    // Taken as closed when the master reports a hang-up with no data waiting. The zero timeout
    // makes this a check, not a wait.
    bool device_closed() {
        pollfd p{master, POLLIN, 0};
        return poll(&p, 1, 0) > 0 && (p.revents & POLLHUP) && !(p.revents & POLLIN);
    }

    // Fires what is due: the dial's answer, a completed escape (OK and escaped state, with the
    // held characters discarded) and a pending V.25bis VAL. Each time is 0 when nothing is
    // pending.
    void timers(int64_t t) {
        if (answer_at && t >= answer_at && mode == Mode::dialing) answer_dial();
        if (esc_at && t >= esc_at && mode == Mode::online && plus == 3) {
            esc_at = 0;
            plus = 0;
            held.clear();
            mode = Mode::escaped;
            event("escape");
            respond("ok");
        }
        if (val_at && t >= val_at) {
            val_at = 0;
            respond("ok");
        }
    }

    // The deadline for poll: the nearest pending timer, but no more than 200 ms ahead while open
    // and 20 ms while closed. An opening is only noticed by device_closed at the top of each pass.
    int64_t next_timer(int64_t t) {
        int64_t n = t + (open ? 200 : 20);
        for (int64_t at : {answer_at, esc_at, val_at})
            if (at && at < n) n = at;
        return n;
    }

    // The relay has ended: its terminal is closed and the child reaped. A call that is still up is
    // lost with NO CARRIER.
    void child_gone() {
        if (cfd >= 0) close(cfd);
        cfd = -1;
        if (child > 0) waitpid(child, nullptr, 0);
        child = -1;
        if (mode == Mode::online || mode == Mode::escaped) {
            mode = Mode::command;
            event("carrier lost");
            respond("no-carrier");
        }
    }

    // Each pass checks for open and close, logs speed changes, fires timers, then waits for the
    // device or, while online, the relay. The relay is not read in escaped state, so its output
    // waits until ATO.
    int run() {
        reset();
        errors_left = o.errors;
        unsigned char buf[4096];
        while (!stop_requested) {
            int64_t t = now_ms();
            bool shut = device_closed();
            if (open && shut) closed();
            if (!open && !shut) opened();
            if (open) {
                long s = line_speed();
                if (s != last_speed) {
                    last_speed = s;
                    event("speed " + std::to_string(s));
                }
            }
            timers(t);
            pollfd fds[2];
            int n = 0;
            int mi = -1, ci = -1;
            if (open) {
                fds[n] = {master, POLLIN, 0};
                mi = n++;
            }
            if (cfd >= 0 && mode == Mode::online) {
                fds[n] = {cfd, POLLIN, 0};
                ci = n++;
            }
            int wait = int(next_timer(t) - t);
            if (wait < 0) wait = 0;
            // A timeout or an interrupted poll goes round again, which also checks stop_requested.
            if (poll(fds, nfds_t(n), wait) <= 0) continue;
            if (mi >= 0 && (fds[mi].revents & POLLIN)) {
                ssize_t r = read(master, buf, sizeof buf);
                if (r > 0) received(std::string(reinterpret_cast<char*>(buf), size_t(r)));
            }
            // End of file, or an error other than EAGAIN or EINTR, means the relay has gone.
            if (ci >= 0 && (fds[ci].revents & (POLLIN | POLLHUP | POLLERR))) {
                ssize_t r = read(cfd, buf, sizeof buf);
                if (r > 0)
                    send(std::string(reinterpret_cast<char*>(buf), size_t(r)));
                else if (r == 0 || (errno != EAGAIN && errno != EINTR))
                    child_gone();
            }
        }
        // Stops any relay on the way out.
        stop_relay();
        return 0;
    }
};

// Splits a -r list on commas and checks each word, so busy,connect gives two answers. An empty
// word, as in busy,,connect or after a trailing comma, fails the check.
bool split_results(const std::string& s, std::vector<std::string>& out) {
    out.clear();
    size_t a = 0;
    while (a <= s.size()) {
        size_t b = s.find(',', a);
        if (b == std::string::npos) b = s.size();
        std::string w = s.substr(a, b - a);
        if (w != "silence" && w.rfind("cfi-", 0) != 0 && !Sim::word(w)) return false;
        out.push_back(w);
        a = b + 1;
    }
    return !out.empty();
}

// The whole text must be a decimal number in lo..hi; for example, -s rejects both 9600x and
// 70000000.
bool parse_number(const char* s, long lo, long hi, long& v) {
    char* end = nullptr;
    errno = 0;
    v = std::strtol(s, &end, 10);
    return errno == 0 && end != s && *end == 0 && v >= lo && v <= hi;
}

} // namespace

// Parses the options, makes the pseudo-terminal and, if asked, a log and a link to it. It then
// prints the device name and runs until a stop signal.
int main(int argc, char** argv) {
    Options o;
    auto fail = [](const std::string& msg) {
        std::fprintf(stderr, "lvmodemsim: %s\n%s", msg.c_str(), usage_text);
        return 2;
    };
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument as the option's value; false if none is left.
        auto value = [&](std::string& v) {
            if (i + 1 >= argc) return false;
            v = argv[++i];
            return true;
        };
        auto num = [&](long lo, long hi, long& v) {
            std::string s;
            return value(s) && parse_number(s.c_str(), lo, hi, v);
        };
        long v = 0;
        std::string s;
        // Everything after -- is the relay program and its arguments.
        if (a == "--") {
            for (++i; i < argc; ++i)
                o.program.push_back(argv[i]);
        } else if (a == "-h" || a == "--help") {
            std::fputs(usage_text, stdout);
            return 0;
        } else if (a == "-n" || a == "--numeric") {
            o.numeric = true;
        } else if (a == "-q" || a == "--no-echo") {
            o.echo = false;
        } else if (a == "-S" || a == "--silent") {
            o.silent = true;
        } else if (a == "-b" || a == "--v25bis") {
            o.v25bis = true;
        } else if (a == "--shell") {
            o.shell = true;
        } else if (a == "-r" || a == "--result") {
            if (!value(s) || !split_results(s, o.results)) return fail("bad answer list");
        } else if (a == "-s" || a == "--speed") {
            if (!num(50, 4000000, v)) return fail("bad speed");
            o.speed = v;
        } else if (a == "-x" || a == "--suffix") {
            if (!value(o.suffix)) return fail("suffix missing");
        } else if (a == "-d" || a == "--answer-delay") {
            if (!num(0, 3600000, v)) return fail("bad answer delay");
            o.answer_ms = int(v);
        } else if (a == "-e" || a == "--errors") {
            if (!num(0, 1000000, v)) return fail("bad error count");
            o.errors = int(v);
        } else if (a == "-p" || a == "--product") {
            if (!value(o.product)) return fail("product code missing");
        } else if (a == "-i" || a == "--ati3") {
            if (!value(o.ati3)) return fail("ATI3 text missing");
        } else if (a == "-g" || a == "--guard") {
            // The range 20..5100 ms keeps S12, the guard time in 20 ms units, within 1..255.
            if (!num(20, 5100, v)) return fail("bad guard time");
            o.guard_ms = int(v);
        } else if (a == "-l" || a == "--log") {
            if (!value(o.log_path)) return fail("log file missing");
        } else if (a == "-L" || a == "--link") {
            if (!value(o.link_path)) return fail("link name missing");
        } else {
            return fail("unknown option " + a);
        }
    }

    Sim sim;
    sim.o = o;
    int slave = -1;
    termios raw{};
    cfmakeraw(&raw);
    // The device starts raw at 9600 until the program sets its own speed.
    cfsetispeed(&raw, B9600);
    cfsetospeed(&raw, B9600);
    if (openpty(&sim.master, &slave, nullptr, &raw, nullptr) != 0) {
        std::perror("lvmodemsim: openpty");
        return 1;
    }
    const char* name = ttyname(slave);
    sim.device = name ? name : "";
    close(slave); // the device is "on hook" until the program opens it
    if (!o.log_path.empty()) {
        sim.log = std::fopen(o.log_path.c_str(), "w");
        if (!sim.log) {
            std::perror(o.log_path.c_str());
            return 1;
        }
    }
    if (!o.link_path.empty()) {
        // Any old file at the link path is removed first, so a link left by an earlier run is
        // replaced.
        unlink(o.link_path.c_str());
        if (symlink(sim.device.c_str(), o.link_path.c_str()) != 0) {
            std::perror(o.link_path.c_str());
            return 1;
        }
    }
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &sa, nullptr);
    // Writes to a relay that has gone then fail with an error instead of ending the simulator.
    signal(SIGPIPE, SIG_IGN);

    // Flushed at once so that a script reading the output can open the device while the simulator
    // waits in its loop.
    std::printf("%s\n", sim.device.c_str());
    std::fflush(stdout);
    sim.event("device " + sim.device);
    int r = sim.run();
    if (!o.link_path.empty()) unlink(o.link_path.c_str());
    if (sim.log) std::fclose(sim.log);
    return r;
}
