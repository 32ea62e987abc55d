// CONNECT mode: the entry (the command, the start-up actions), the session
// with its reader thread and keyboard loop, drawing, and the user's
// terminal taken over for the session. Reading and sending keys is in
// terminal/connect_keys.cpp, the verbs and escape commands in
// terminal/connect_verbs.cpp, the printer in terminal/printer.cpp; they
// share the session's state of terminal/connect_state.h.
//
// Threads. The reader waits on the line (and on a pipe the main thread
// writes to when the session ends), reads a block, and under the critical
// section passes it through the bytesize masks and locking shifts into the
// model, the session log and the printer, then draws. Replies the model
// makes for the host go to a queue that the main thread sends, so every
// byte to the host leaves from one thread. The main thread waits for keys
// with ppoll, the only place it takes signals during a session: SIGTERM,
// SIGHUP, SIGWINCH and the interrupts are blocked elsewhere (and in the
// reader always), so a signal never lands in the middle of a key action.
// Every way out (a key, the escape commands, a dead line, a lost carrier,
// an APC, a signal) ends in one place that stops the reader, joins it and
// gives the terminal back.
#include "terminal/connect.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "charsets/charsets.h"
#include "comm/line.h"
#include "comm/net.h"
#include "command/fields.h"
#include "command/loop.h"
#include "core/log.h"
#include "core/platform/platform.h"
#include "core/program.h"
#include "core/settings.h"
#include "core/subsystems.h"
#include "files/files.h"
#include "script/macros.h"
#include "terminal/connect_state.h"
#include "terminal/keymap.h"
#include "terminal/overlays.h"
#include "terminal/render.h"
#include "terminal/term_settings.h"

namespace lv {

Vt emulated_screen;

namespace connect_detail {

Session session;

void write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w > 0) {
            p += w;
            n -= size_t(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno == EAGAIN) {
            pollfd pf{fd, POLLOUT, 0};
            poll(&pf, 1, 100);
            continue;
        }
        return;
    }
}

static void wake(int fd) {
    if (fd >= 0) {
        char c = 1;
        if (write(fd, &c, 1) < 0) {
        }
    }
}

void drain_pipe(int fd) {
    char b[64];
    while (read(fd, b, sizeof b) > 0) {
    }
}

// Ends the session from either thread.
void end_session(const char* msg) {
    if (msg && session.message.empty()) session.message = msg;
    session.active = false;
    wake(session.wake_main[1]);
    wake(session.wake_reader[1]);
}

// ---- The screen ------------------------------------------------------------------------

bool is_serial() {
    return !session.network;
}

// Draws what the terminal should show now, unless output is flowing and a
// frame was drawn a moment ago.
void draw(bool more_input) {
    int64_t now = now_ms();
    if (!render_due(session.renderer, now, more_input)) return;
    roll_follow(session.view, emulated_screen);
    Frame f;
    f.cols = emulated_screen.screen_cols;
    if (session.view.viewing()) {
        roll_rows(session.view, emulated_screen, session.rows);
    } else {
        session.rows.assign(emulated_screen.row_ptrs.begin(), emulated_screen.row_ptrs.end());
    }
    if (session.overlay_on) {
        for (int r = 0; r < emulated_screen.screen_rows && r < int(session.rows.size()); ++r)
            session.rows[size_t(r)] =
                session.overlay.data() + size_t(r) * size_t(emulated_screen.screen_cols);
    }
    session.status_row = text_cells(status_compose(session.status.t, emulated_screen.screen_cols),
                                    emulated_screen.screen_cols, terminal_settings.color_status);
    session.rows.push_back(session.status_row.data());
    // Nothing is drawn outside the window.
    f.rows = std::min(int(session.rows.size()), session.term_rows);
    f.cols = std::min(emulated_screen.screen_cols, session.term_cols);
    f.row.assign(session.rows.begin(), session.rows.begin() + f.rows);
    f.cur_row = emulated_screen.cursor_row;
    f.cur_col = std::min(emulated_screen.cursor_col, f.cols);
    bool hide = terminal_settings.hide_cursor && more_input;
    f.cursor_on = emulated_screen.cursor_visible && !session.view.viewing() &&
                  !session.overlay_on && !hide && f.cur_row <= f.rows;
    f.invert = session.bell_until > now;
    render_draw(session.renderer, f, now);
    render_flush(session.renderer, line.console_out);
}

// The bell of SET TERMINAL BELL.
void ring() {
    switch (terminal_settings.bell) {
    case 1: session.renderer.out += '\a'; break;
    case 2: session.bell_until = now_ms() + 250; break;
    }
}

// Character 7 to the console, whatever the bell setting.
void console_bell() {
    write_all(line.console_out, "\a", 1);
}

// ---- Host output ------------------------------------------------------------------------

// Takes the reports the model made, the printer copy and the bells.
void after_model() {
    std::string r = vt_take_replies(emulated_screen);
    if (!r.empty()) {
        session.host_replies += r;
        wake(session.wake_main[1]);
    }
    if (session.printer.open()) printer_write(vt_take_print(emulated_screen));
    if (!emulated_screen.printing && session.printer.open()) {
        // A reset turned printing off.
        printer_stop();
        status_init();
    }
    for (int b = vt_take_bells(emulated_screen); b > 0; --b)
        ring();
}

// Follows a stream through escape sequences; true when the byte belongs to
// one (or is a control), so it passes untranslated: a national set's
// letters are the brackets and finals of sequences.
bool in_sequence(int& st, unsigned char b) {
    if (b == 0x1B) {
        st = st == SEQ_STRING ? SEQ_STRING_ESC : SEQ_ESC;
        return true;
    }
    if (b == 0x18 || b == 0x1A) { // CAN and SUB cancel a sequence
        st = SEQ_GROUND;
        return true;
    }
    switch (st) {
    case SEQ_ESC:
        if (b == '[')
            st = SEQ_CSI;
        else if (b == ']' || b == 'P' || b == '_' || b == '^' || b == 'X')
            st = SEQ_STRING;
        else if (b < 0x20 || b > 0x2F)
            st = SEQ_GROUND; // else an intermediate
        return true;
    case SEQ_CSI:
        if (b >= 0x40 && b <= 0x7E) st = SEQ_GROUND;
        return true;
    case SEQ_STRING:
        if (b == 7) st = SEQ_GROUND;
        return true;
    case SEQ_STRING_ESC: st = b == '\\' ? SEQ_GROUND : SEQ_STRING; return true;
    default: return b < 0x20 || b == 0x7F;
    }
}

bool translating() {
    return session.translate_sets && !emulated_screen.debug;
}

// Host bytes as the screen is given them: the terminal bytesize mask, 8-bit
// controls split for a VT220, locking shifts, the terminal character sets,
// the command bytesize mask.
static size_t transform(const unsigned char* in, size_t n, std::string& out) {
    const int tmask = (terminal_settings.bytesize == 7 || line.data_parity) ? 0x7F : 0xFF;
    const int cmask = parser_state.command_char_mask;
    const bool locking_shift = terminal_settings.locking_shift && !emulated_screen.debug;
    const bool c1 =
        emulated_screen.c1 && emulated_screen.term_type == VT220 && cmask == 0x7F && tmask == 0xFF;
    const bool xl = translating();
    out.clear();
    out.reserve(n + 16);
    auto put = [&](int b) {
        if (xl && !in_sequence(session.seq_state_in, (unsigned char)b)) {
            unsigned char two[2];
            int k = cs_byte(session.cs_in, (unsigned char)b, two);
            out += char(two[0] & cmask);
            if (k == 2) out += char(two[1] & cmask);
            return;
        }
        out += char(b & cmask);
    };
    for (size_t i = 0; i < n; ++i) {
        int b = in[i] & tmask;
        if (c1 && b >= 0x80 && b < 0xA0) {
            put(0x1B);
            put((b & 0x3F) | 0x40);
            continue;
        }
        if (locking_shift) {
            if (b == 14 || b == 15) {
                session.received_shifted = b == 14;
                continue;
            }
            if (session.received_shifted) b |= 0x80;
        }
        put(b);
    }
    return out.size();
}

// Shows host bytes (under the critical section). Stops at a complete APC:
// the session ends and the rest waits for the next one.
static void show_input(const unsigned char* p, size_t n, bool transformed) {
    std::string tmp;
    if (!transformed) {
        bool plain = terminal_settings.bytesize == 8 && !line.data_parity &&
                     parser_state.command_char_mask == 0xFF &&
                     !(terminal_settings.locking_shift && !emulated_screen.debug) && !translating();
        if (!plain) {
            transform(p, n, tmp);
            p = reinterpret_cast<const unsigned char*>(tmp.data());
            n = tmp.size();
        }
    }
    size_t used = vt_write(emulated_screen, p, n);
    if (logs.session_log_on) log_write(LOG_SESSION, reinterpret_cast<const char*>(p), used);
    if (used < n || emulated_screen.apc_ready) {
        std::string text;
        if (vt_take_apc(emulated_screen, text)) {
            session.apc_text = text;
            session.apc_ready = true;
            session.held_input.assign(reinterpret_cast<const char*>(p) + used, n - used);
            after_model();
            end_session(nullptr);
            return;
        }
    }
    after_model();
}

// ---- TELNET (the network layer's) --------------------------------------------------------

// The emulated screen's size changed: a TELNET peer that asked is told.
static void tn_resized() {
    if (session.network) tn_set_screen(session.term_rows - 1, session.term_cols);
}

// Local echo follows what the TELNET peer negotiated (it echoes, or not).
static void tn_follow_echo() {
    if (!session.telnet) return;
    int e = tn_local_echo();
    if (e != session.telnet_echo) {
        session.telnet_echo = e;
        emulated_screen.local_echo = e != 0;
    }
}

static void reader_main() {
    std::vector<unsigned char> buf(16384);
    while (session.active) {
        int n = line_pending() > 0 ? line_read_block(buf.data(), int(buf.size()), 0) : RD_TIMEOUT;
        if (n == RD_TIMEOUT) {
            int64_t wait = 500;
            {
                Lock lk(critical_section());
                if (session.bell_until)
                    wait = std::clamp<int64_t>(session.bell_until - now_ms(), 0, 500);
            }
            pollfd p[2] = {{line.device_fd, POLLIN, 0}, {session.wake_reader[0], POLLIN, 0}};
            int r = poll(p, 2, int(wait));
            if (!session.active) break;
            if (r > 0 && p[1].revents) drain_pipe(session.wake_reader[0]);
            if (r > 0 && p[0].revents) {
                n = line_read_block(buf.data(), int(buf.size()), 0);
            } else {
                // Quiet: the visible bell ends; a line whose end nothing
                // signals (the test line) is asked now and then.
                Lock lk(critical_section());
                if (!session.active) break;
                if (session.bell_until && now_ms() >= session.bell_until) {
                    session.bell_until = 0;
                    draw();
                }
                if (r == 0) n = line_read_block(buf.data(), int(buf.size()), 0);
            }
        }
        if (n == RD_TIMEOUT) continue;
        Lock lk(critical_section());
        if (!session.active) break;
        if (n < 0) {
            // A dead line: hang-up, I/O error, closed connection.
            end_session(MSG_CLOSED);
            break;
        }
        show_input(buf.data(), size_t(n), false);
        tn_follow_echo();
        draw(line_pending() > 0);
    }
    // Every way out tells the main thread; no lock is held from here on.
    session.reader_done = true;
    wake(session.wake_main[1]);
}

// ---- The session's terminal ----------------------------------------------------------------

namespace {

struct TermGuard {
    termios saved{};
    bool have_saved = false;
    sigset_t old_mask{};
    InterruptMode old_mode = InterruptMode::system;
    std::string leave; // bytes that give the terminal back
};
TermGuard term_guard;

} // namespace

static void take_terminal() {
    term_guard = TermGuard{};
    if (tcgetattr(line.console_in, &term_guard.saved) == 0) {
        term_guard.have_saved = true;
        termios t = term_guard.saved;
        t.c_iflag &=
            ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
        t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        tcsetattr(line.console_in, TCSANOW, &t);
    }
    // Interrupt keys reach the host; a signal interrupt is ignored.
    term_guard.old_mode = plat_signals.mode;
    plat_set_interrupt_mode(InterruptMode::absorb);
    render_watch_resize();
    sigset_t block;
    sigemptyset(&block);
    for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGWINCH})
        sigaddset(&block, s);
    pthread_sigmask(SIG_BLOCK, &block, &term_guard.old_mask);
    session.open_mask = term_guard.old_mask;
    for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGWINCH})
        sigdelset(&session.open_mask, s);
    const TermCaps& c = session.renderer.caps;
    std::string enter = c.smcup + c.smkx;
    static const char* shapes[] = {"\x1B[4 q", "\x1B[6 q", "\x1B[2 q"};
    if (c.cursor_style) enter += shapes[std::clamp(terminal_settings.cursor, 0, 2)];
    write_all(line.console_out, enter.data(), enter.size());
    term_guard.leave = c.sgr0 + c.cnorm + c.rmkx + (c.cursor_style ? "\x1B[0 q" : "");
    if (!c.rmcup.empty()) {
        term_guard.leave += c.rmcup;
    } else {
        // No alternate screen: the command screen goes on below.
        term_guard.leave += terminfo_param(c.cup, session.term_rows - 1, 0) + "\r\n";
    }
}

static void give_terminal_back() {
    write_all(line.console_out, term_guard.leave.data(), term_guard.leave.size());
    if (term_guard.have_saved) tcsetattr(line.console_in, TCSANOW, &term_guard.saved);
    line.key_byte_count = 0;
    pthread_sigmask(SIG_SETMASK, &term_guard.old_mask, nullptr);
    plat_set_interrupt_mode(term_guard.old_mode);
    term_guard.have_saved = false;
}

void shell_out() {
    give_terminal_back();
    std::fflush(stdout);
    console_put_string("Enter EXIT to return to Lorvet.\r\n");
    run_shell("");
    take_terminal();
    render_invalidate(session.renderer);
    draw();
}

// The window's size: the model's rows are those above the status line.
static void read_size() {
    int r = 0, c = 0;
    if (!term_size(line.console_out, r, c)) r = 25, c = 80;
    session.term_rows = r;
    session.term_cols = c;
}

static void resized() {
    read_size();
    vt_resize(emulated_screen, session.term_rows - 1, session.term_cols);
    render_invalidate(session.renderer);
    roll_follow(session.view, emulated_screen);
    if (session.view.viewing()) status_viewing();
    draw();
}

// ---- The session ------------------------------------------------------------------------

static bool carrier_watched() {
    return !session.network && line.carrier_watch != 0 && line_modem_signals() >= 0;
}

static bool carrier_present() {
    int s = line_modem_signals();
    return s < 0 || (s & MS_CD);
}

static int start_checks() {
    session.network = settings.network != 0 || line.open_modem_type < 0;
    if (!core.local) {
        parser_printf("Sorry, you must SET LINE or SET HOST first.\n");
        return 0;
    }
    if (!session.network && core.speed < 0) {
        parser_printf("Sorry, you must set speed first.\n");
        return 0;
    }
    if (settings.escape < 0 || settings.escape > 127) {
        parser_printf("Escape character out of range: %d\n", settings.escape);
        return 0;
    }
    int lcl = core.local;
    errno = 0;
    int modem = session.network ? -settings.net_type : settings.modem_type;
    if (line_open(line.device_name.c_str(), &lcl, modem, 0) < 0) {
        parser_printf("Sorry, can't open %s: %s\n", line.device_name.c_str(),
                      errno ? std::strerror(errno) : "not a terminal device");
        return 0;
    }
    if (line_terminal_mode(core.speed, settings.flow) < 0) {
        parser_printf("Sorry, Can't condition communication line\n");
        return 0;
    }
    if (!session.network && line.carrier_watch != 0 && !carrier_present()) {
        parser_printf("No carrier detected on %s.\n", line.device_name.c_str());
        parser_printf("Hint: Use the DIAL command, or else SET CARRIER OFF.\n");
        parser_printf("If you want to make a network connection, use SET HOST or TELNET.\n");
        return 0;
    }
    return 1;
}

// ---- Starting, running and leaving a session -----------------------------------------------

// The user's terminal, the renderer and the model's settings for this
// session.
static void setup_screen() {
    TermCaps caps;
    term_caps_load(caps, nullptr);
    read_size();
    render_init(session.renderer, caps, locale_is_utf8());
    if (session.last_duplex != settings.duplex) {
        emulated_screen.local_echo = settings.duplex != 0;
        session.last_duplex = settings.duplex;
    }
    terminal_settings.echo = settings.duplex;
    terminal_settings.answerback_text = vt_answerback(terminal_settings.type);
    vt_configure(emulated_screen, terminal_settings);
    emulated_screen.line = {core.speed, settings.parity};
}

// The terminal character sets: none when the two are the same. The
// language plays no part here.
static void setup_charsets() {
    session.translate_sets = false;
    if (terminal_settings.remote_charset >= 0 &&
        terminal_settings.remote_charset != terminal_settings.local_charset) {
        int via =
            transfer_set_between(terminal_settings.remote_charset, terminal_settings.local_charset);
        session.cs_in = cs_between(terminal_settings.remote_charset,
                                   terminal_settings.local_charset, via, L_NONE);
        session.cs_out = cs_between(terminal_settings.local_charset,
                                    terminal_settings.remote_charset, via, L_NONE);
        session.translate_sets = !session.cs_in.is_identity || !session.cs_out.is_identity;
    }
    session.seq_state_in = session.seq_state_out = SEQ_GROUND;
    emulated_screen.charset_transparent = !session.translate_sets;
    emulated_screen.c1 = terminal_settings.type == VT220;
}

// The model: set up by the first session, fitted to the window by the
// later ones; the view shows the live screen.
static void setup_model() {
    if (!session.started) {
        vt_init(emulated_screen, session.term_rows - 1, session.term_cols);
        emulated_screen.local_echo = settings.duplex != 0;
        session.started = true;
        session.view = RollView{};
    } else {
        vt_resize(emulated_screen, session.term_rows - 1, session.term_cols);
    }
    session.view.seen = emulated_screen.roll.appended;
    session.view.back = 0;
}

// What the last session left behind is forgotten.
static void reset_session_state() {
    session.xmit_timeout_ms = int64_t(std::max(terminal_settings.xmit_timeout, 0)) * 1000;
    session.message.clear();
    session.hangup = session.quit = false;
    session.key_macro.clear();
    session.host_replies.clear();
    session.reader_done = false;
    session.keyboard_gone = false;
    session.resize_pending = false;
    session.overlay_on = false;
    session.bell_until = 0;
    status_init();
    session.notice_shown = !session.notice.empty();
    if (session.notice_shown) {
        session.status.t = StatusTexts{};
        session.status.t.title = " " + session.notice;
        session.notice.clear();
    }
    tn_resized();
    tn_follow_echo();
}

// Takes the terminal, draws the first frame (with what followed an APC)
// and starts the reader; false, with the terminal given back and the
// reason printed, when it cannot.
static bool start_reader(std::thread& reader) {
    if (pipe2(session.wake_reader, O_CLOEXEC | O_NONBLOCK) != 0 ||
        pipe2(session.wake_main, O_CLOEXEC | O_NONBLOCK) != 0) {
        parser_printf("Sorry, can't create thread\n");
        return false;
    }
    take_terminal();
    session.active = true;
    {
        Lock lk(critical_section());
        render_invalidate(session.renderer);
        if (!session.held_input.empty()) {
            // What followed an APC, already through the masks.
            std::string held;
            held.swap(session.held_input);
            show_input(reinterpret_cast<const unsigned char*>(held.data()), held.size(), true);
        }
        draw();
    }
    try {
        reader = std::thread(reader_main);
    } catch (...) {
        session.active = false;
        give_terminal_back();
        parser_printf("Sorry, can't create thread\n");
        return false;
    }
    return true;
}

// The keyboard loop: replies the reader queued, keys, a new window size,
// the carrier; until the session ends.
static void keyboard_loop() {
    const bool watch = carrier_watched();
    int64_t next_carrier = now_ms() + 500;
    while (session.active) {
        {
            Lock lk(critical_section());
            if (!session.host_replies.empty()) {
                send_replies();
                draw();
            }
        }
        int wait = watch ? int(std::max<int64_t>(next_carrier - now_ms(), 0)) : -1;
        std::string raw;
        int k = key_wait(wait, &raw);
        if (!session.active) break;
        if (k == KEY_SIGNAL && plat_signals.terminate_signal) {
            end_session(nullptr);
            break;
        }
        if (k == KEY_SIGNAL && render_take_resize()) session.resize_pending = true;
        if (k >= 0) {
            Lock lk(critical_section());
            if (session.notice_shown) {
                session.notice_shown = false;
                if (!session.view.viewing()) status_init();
            }
            int v = mapped(k);
            if (v == settings.escape && keys.key_definitions[size_t(k)].empty())
                escape_command();
            else if (!emulated_screen.keyboard_locked)
                key_action(k, raw);
            draw();
        }
        if (session.resize_pending && session.active) {
            Lock lk(critical_section());
            session.resize_pending = false;
            resized();
            tn_resized();
        }
        if (watch && now_ms() >= next_carrier) {
            next_carrier = now_ms() + 500;
            if (!carrier_present()) end_session(MSG_CARRIER);
        }
    }
}

// Leaving: the reader stops and is joined, then the terminal goes back.
static void leave_session(std::thread& reader) {
    end_session(nullptr);
    if (reader.joinable()) reader.join();
    {
        Lock lk(critical_section());
        if (session.printer.open()) printer_write(vt_take_print(emulated_screen));
    }
    give_terminal_back();
    for (int* p : {session.wake_reader, session.wake_main})
        for (int i = 0; i < 2; ++i)
            if (p[i] >= 0) close(p[i]), p[i] = -1;
    if (!session.message.empty()) console_put_string(session.message.c_str());
    if (session.hangup) line_hangup();
    if (plat_signals.terminate_signal) plat_check_interrupt(); // the orderly exit
    if (session.quit) exit_program(0, -1);
}

} // namespace connect_detail

using namespace connect_detail;

int connect_session() {
    emulated_screen.apc_ready = false;
    if (!start_checks()) return 0;
    session.telnet = session.network && net.open_type && net.open_protocol == NET_PROTOCOL_TELNET;
    session.telnet_echo = -1;
    setup_screen();
    setup_charsets();
    setup_model();
    reset_session_state();
    std::thread reader;
    if (!start_reader(reader)) return 0;
    keyboard_loop();
    leave_session(reader);
    return 1;
}

namespace {

// Sessions until one ends for a reason other than an APC; then the macro a
// key asked for is started (the command loop runs it).
int run_connect(bool from_cmdline) {
    bool was = session.from_cmdline;
    session.from_cmdline = from_cmdline;
    int r = 0;
    for (;;) {
        r = connect_session();
        if (r <= 0 || !session.apc_ready) break;
        session.apc_ready = false;
        std::string text;
        text.swap(session.apc_text);
        if (terminal_settings.apc == 0) break;
        apc_run(text);
        if (!loop.apc_refusals.empty()) {
            std::string all;
            for (const auto& r : loop.apc_refusals)
                all += (all.empty() ? "" : "; ") + r;
            session.notice = (loop.apc_refusals.size() == 1 ? "Host command refused: "
                                                            : "Host commands refused: ") +
                             all;
            loop.apc_refusals.clear();
        }
    }
    session.from_cmdline = was;
    if (r > 0 && !session.key_macro.empty()) {
        int m = macro_index_of(session.key_macro);
        if (m >= 0) do_macro(m, "");
    }
    return r;
}

constexpr KeywordEntry connect_options[] = {{"/quietly", 1, 0}};

} // namespace

int connect_action() {
    return run_connect(true) > 0 ? 1 : -1;
}

int cmd_connect(int) {
    int x = field_keyword(connect_options, "Carriage return to confirm, or option", "",
                          expand_command_text);
    if (x < 0 && x != -3) return x;
    if (x >= 0) {
        int y = field_confirm();
        if (y < 0) return y;
    }
    core.success = run_connect(false) > 0 ? 1 : 0;
    return core.success;
}

ConnectInfo connect_info() {
    std::lock_guard<std::recursive_mutex> lk(plat_critical_section());
    return {session.active.load(), session.message, session.key_macro, session.key_macro_rest,
            session.view.back};
}

void connect_reset() {
    session.started = false;
    session.held_input.clear();
    session.apc_ready = false;
    session.notice.clear();
    session.notice_shown = false;
    session.key_macro.clear();
    session.key_macro_rest.clear();
    session.key_macro_rest_pending = false;
    session.last_duplex = -1;
    session.received_shifted = session.typed_shifted = false;
    emulated_screen = Vt{};
}

} // namespace lv
