// CONNECT mode: the session, its reader thread, the keyboard loop, the
// key actions and verbs, the escape commands, and the printer.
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
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "charsets/charsets.h"
#include "comm/net.h"
#include "comm/line.h"
#include "command/fields.h"
#include "command/loop.h"
#include "core/subsystems.h"
#include "core/settings.h"
#include "core/log.h"
#include "core/program.h"
#include "core/platform/platform.h"
#include "files/files.h"
#include "protocol/packet.h"
#include "script/macros.h"
#include "terminal/glyphs.h"
#include "terminal/keymap.h"
#include "terminal/render.h"
#include "terminal/overlays.h"
#include "terminal/term_settings.h"

extern char** environ;

namespace lv {

Vt vtm;

namespace {

// What a key wait can return besides a key code.
enum : int { KEY_NONE = -1, KEY_WAKE = -2, KEY_SIGNAL = -3 };

// The printer: a file (SET PRINTER) or the print program reading a pipe.
struct Printer {
    std::FILE* file = nullptr;
    int fd = -1;
    pid_t pid = -1;
    bool open() const { return file || fd >= 0; }
};

struct Session {
    std::atomic<bool> active{false};
    bool hangup = false, quit = false;
    std::string message;
    // A key's definition named a macro: it runs after the session, and
    // the rest of the definition (a copy) goes out at the next key action.
    std::string kverb;
    std::string kverb_rest;
    bool kverb_pending = false;
    // An APC ended the session: its text, and the host's bytes after it,
    // shown when the session starts again.
    std::string apc_text;
    bool apc_ready = false;
    std::string held_input;
    bool from_cmdline = false;

    bool started = false; // the model has been set up
    bool network = false, telnet = false;
    int tn_echo = -1; // the TELNET echo state last followed
    int wake_reader[2] = {-1, -1};
    int wake_main[2] = {-1, -1};
    std::atomic<bool> reader_done{false};
    std::string outq; // replies for the host, sent by the main thread
    bool so_out = false; // SO sent (locking shift, typed side)
    bool so_in = false;  // shifted (locking shift, received side)
    // The terminal character sets in effect: host to screen, keys to host,
    // and where each stream stands in an escape sequence.
    bool xlate = false;
    CsTable cs_in, cs_out;
    int esc_in = 0, esc_out = 0;
    bool kbd_gone = false;
    bool resize_pending = false; // the window changed during a prompt
    sigset_t open_mask{}; // the signal mask ppoll waits with

    // The screen.
    Renderer rend;
    int term_rows = 25, term_cols = 80;
    StatusLine status;
    RollView view;
    std::vector<Cell> status_row;
    std::vector<Cell> overlay; // a help box over the screen, when shown
    bool overlay_on = false;
    std::vector<const Cell*> rows;
    int64_t bell_until = 0;

    Printer printer;
    int64_t xmit_ms = 15000;
    int last_duplex = -1;
};
Session S;

std::recursive_mutex& crit() {
    return plat_critsec();
}
using Lock = std::lock_guard<std::recursive_mutex>;

int64_t now_ms() {
    return plat_msnow();
}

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

void wake(int fd) {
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
    if (msg && S.message.empty()) S.message = msg;
    S.active = false;
    wake(S.wake_main[1]);
    wake(S.wake_reader[1]);
}

// ---- The printer ---------------------------------------------------------------------

bool printer_start() {
    Printer& p = S.printer;
    if (p.open()) return true;
    if (!settings.printer.empty()) {
        p.file = std::fopen(settings.printer.c_str(), "ab");
        return p.file != nullptr;
    }
    // The print program, by name on PATH, reading a pipe: never a shell.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
    std::string prog = zfs.print_program.empty() ? "lpr" : zfs.print_program;
    char* argv[] = {prog.data(), nullptr};
    pid_t pid = -1;
    int r = posix_spawnp(&pid, prog.c_str(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[0]);
    if (r != 0) {
        close(fds[1]);
        return false;
    }
    p.fd = fds[1];
    p.pid = pid;
    return true;
}

void printer_write(const std::string& s) {
    Printer& p = S.printer;
    if (s.empty()) return;
    if (p.file) {
        std::fwrite(s.data(), 1, s.size(), p.file);
        std::fflush(p.file);
    } else if (p.fd >= 0) {
        write_all(p.fd, s.data(), s.size());
    }
}

void printer_stop() {
    Printer& p = S.printer;
    if (p.file) std::fclose(p.file);
    if (p.fd >= 0) close(p.fd);
    if (p.pid > 0) {
        int st = 0;
        while (waitpid(p.pid, &st, 0) < 0 && errno == EINTR) {
        }
    }
    p = Printer{};
}

// ---- The screen ------------------------------------------------------------------------

bool is_serial() {
    return !S.network;
}

void status_init();

// Draws what the terminal should show now, unless output is flowing and a
// frame was drawn a moment ago.
void draw(bool more_input = false) {
    int64_t now = now_ms();
    if (!rend_due(S.rend, now, more_input)) return;
    roll_follow(S.view, vtm);
    Frame f;
    f.cols = vtm.vtcols;
    if (S.view.viewing()) {
        roll_rows(S.view, vtm, S.rows);
    } else {
        S.rows.assign(vtm.rowp.begin(), vtm.rowp.end());
    }
    if (S.overlay_on) {
        for (int r = 0; r < vtm.vtrows && r < int(S.rows.size()); ++r)
            S.rows[size_t(r)] = S.overlay.data() + size_t(r) * size_t(vtm.vtcols);
    }
    S.status_row = text_cells(status_compose(S.status.t, vtm.vtcols), vtm.vtcols, tset.color_status);
    S.rows.push_back(S.status_row.data());
    // Nothing is drawn outside the window.
    f.rows = std::min(int(S.rows.size()), S.term_rows);
    f.cols = std::min(vtm.vtcols, S.term_cols);
    f.row.assign(S.rows.begin(), S.rows.begin() + f.rows);
    f.cur_row = vtm.wherey;
    f.cur_col = std::min(vtm.wherex, f.cols);
    bool hide = tset.hide_cursor && more_input;
    f.cursor_on = vtm.cursor_visible && !S.view.viewing() && !S.overlay_on && !hide &&
                  f.cur_row <= f.rows;
    f.invert = S.bell_until > now;
    rend_draw(S.rend, f, now);
    rend_flush(S.rend, line.con_out);
}

// The bell of SET TERMINAL BELL.
void ring() {
    switch (tset.bell) {
    case 1: S.rend.out += '\a'; break;
    case 2: S.bell_until = now_ms() + 250; break;
    }
}

// Character 7 to the console, whatever the bell setting.
void console_bell() {
    write_all(line.con_out, "\a", 1);
}

// ---- Host output ------------------------------------------------------------------------

// Takes the reports the model made, the printer copy and the bells.
void after_model() {
    std::string r = vt_take_replies(vtm);
    if (!r.empty()) {
        S.outq += r;
        wake(S.wake_main[1]);
    }
    if (S.printer.open()) printer_write(vt_take_print(vtm));
    if (!vtm.printing && S.printer.open()) {
        // A reset turned printing off.
        printer_stop();
        status_init();
    }
    for (int b = vt_take_bells(vtm); b > 0; --b)
        ring();
}

// Follows a stream through escape sequences; true when the byte belongs to
// one (or is a control), so it passes untranslated: a national set's
// letters are the brackets and finals of sequences.
enum : int { ES_GROUND, ES_ESC, ES_CSI, ES_STRING, ES_STRING_ESC };
bool in_sequence(int& st, unsigned char b) {
    if (b == 0x1B) {
        st = st == ES_STRING ? ES_STRING_ESC : ES_ESC;
        return true;
    }
    if (b == 0x18 || b == 0x1A) { // CAN and SUB cancel a sequence
        st = ES_GROUND;
        return true;
    }
    switch (st) {
    case ES_ESC:
        if (b == '[') st = ES_CSI;
        else if (b == ']' || b == 'P' || b == '_' || b == '^' || b == 'X') st = ES_STRING;
        else if (b < 0x20 || b > 0x2F) st = ES_GROUND; // else an intermediate
        return true;
    case ES_CSI:
        if (b >= 0x40 && b <= 0x7E) st = ES_GROUND;
        return true;
    case ES_STRING:
        if (b == 7) st = ES_GROUND;
        return true;
    case ES_STRING_ESC: st = b == '\\' ? ES_GROUND : ES_STRING; return true;
    default: return b < 0x20 || b == 0x7F;
    }
}

bool translating() {
    return S.xlate && !vtm.debug;
}

// Host bytes as the screen is given them: the terminal bytesize mask, 8-bit
// controls split for a VT220, locking shifts, the terminal character sets,
// the command bytesize mask.
size_t transform(const unsigned char* in, size_t n, std::string& out) {
    const int tmask = (tset.bytesize == 7 || line.ttprty) ? 0x7F : 0xFF;
    const int cmask = cmstate.cmdmask;
    const bool lshift = tset.lshift && !vtm.debug;
    const bool c1 = vtm.c1 && vtm.vttype == VT220 && cmask == 0x7F && tmask == 0xFF;
    const bool xl = translating();
    out.clear();
    out.reserve(n + 16);
    auto put = [&](int b) {
        if (xl && !in_sequence(S.esc_in, (unsigned char)b)) {
            unsigned char two[2];
            int k = cs_byte(S.cs_in, (unsigned char)b, two);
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
        if (lshift) {
            if (b == 14 || b == 15) {
                S.so_in = b == 14;
                continue;
            }
            if (S.so_in) b |= 0x80;
        }
        put(b);
    }
    return out.size();
}

// Shows host bytes (under the critical section). Stops at a complete APC:
// the session ends and the rest waits for the next one.
void show_input(const unsigned char* p, size_t n, bool transformed) {
    std::string tmp;
    if (!transformed) {
        bool plain = tset.bytesize == 8 && !line.ttprty && cmstate.cmdmask == 0xFF &&
                     !(tset.lshift && !vtm.debug) && !translating();
        if (!plain) {
            transform(p, n, tmp);
            p = reinterpret_cast<const unsigned char*>(tmp.data());
            n = tmp.size();
        }
    }
    size_t used = vtwrite(vtm, p, n);
    if (logs.session_log_on) log_write(LOG_SESSION, reinterpret_cast<const char*>(p), used);
    if (used < n || vtm.apc_ready) {
        std::string text;
        if (vt_take_apc(vtm, text)) {
            S.apc_text = text;
            S.apc_ready = true;
            S.held_input.assign(reinterpret_cast<const char*>(p) + used, n - used);
            after_model();
            end_session(nullptr);
            return;
        }
    }
    after_model();
}

void tn_follow_echo();

void reader_main() {
    std::vector<unsigned char> buf(16384);
    while (S.active) {
        int n = ttchk() > 0 ? ttrdblk(buf.data(), int(buf.size()), 0) : RD_TIMEOUT;
        if (n == RD_TIMEOUT) {
            int64_t wait = 500;
            {
                Lock lk(crit());
                if (S.bell_until) wait = std::clamp<int64_t>(S.bell_until - now_ms(), 0, 500);
            }
            pollfd p[2] = {{line.ttyfd, POLLIN, 0}, {S.wake_reader[0], POLLIN, 0}};
            int r = poll(p, 2, int(wait));
            if (!S.active) break;
            if (r > 0 && p[1].revents) drain_pipe(S.wake_reader[0]);
            if (r > 0 && p[0].revents) {
                n = ttrdblk(buf.data(), int(buf.size()), 0);
            } else {
                // Quiet: the visible bell ends; a line whose end nothing
                // signals (the test line) is asked now and then.
                Lock lk(crit());
                if (!S.active) break;
                if (S.bell_until && now_ms() >= S.bell_until) {
                    S.bell_until = 0;
                    draw();
                }
                if (r == 0) n = ttrdblk(buf.data(), int(buf.size()), 0);
            }
        }
        if (n == RD_TIMEOUT) continue;
        Lock lk(crit());
        if (!S.active) break;
        if (n < 0) {
            // A dead line: hang-up, I/O error, closed connection.
            end_session(MSG_CLOSED);
            break;
        }
        show_input(buf.data(), size_t(n), false);
        tn_follow_echo();
        draw(ttchk() > 0);
    }
    // Every way out tells the main thread; no lock is held from here on.
    S.reader_done = true;
    wake(S.wake_main[1]);
}

// ---- Sending -------------------------------------------------------------------------------

int pacing_ms() {
    return tset.pacing < 0 ? 50 : tset.pacing;
}

void pause_ms(int ms) {
    if (ms > 0) {
        timespec ts{ms / 1000, (ms % 1000) * 1000000L};
        nanosleep(&ts, nullptr);
    }
}

int key_wait(int ms, std::string* raw = nullptr);
int mapped(int code);

// "Serial port blocked" and the reasons the line gives.
std::string blocked_message(int bits) {
    static const char* why[8] = {"\nTx waiting for CTS to be turned ON",
                                 "\nTx waiting for DSR to be turned ON",
                                 "\nTx waiting for DCD to be turned ON",
                                 "\nTx waiting because XOFF received",
                                 "\nTx waiting because XOFF transmitted",
                                 "\nTx because BREAK is being transmitted",
                                 "\nCharacter waiting to transmit immediately",
                                 "\nRx waiting for DSR to be turned ON"};
    std::string s = "Serial port blocked";
    for (int i = 0; i < 8; ++i)
        if (bits & (1 << i)) s += why[i];
    return s + "\n";
}

// One character to the host, with parity. While the line holds it, the
// status line counts down the transmit time-out; the exit key, or the
// escape character and C, leave at once.
int sendchar(int c) {
    if (!S.active) return -1;
    unsigned char b = dopar((unsigned char)c, settings.parity);
    int r = ttxchr(b);
    if (r == 0) return 0;
    if (r < 0) {
        end_session(MSG_CLOSED);
        return -1;
    }
    status_save(S.status);
    int64_t deadline = now_ms() + S.xmit_ms;
    for (;;) {
        int64_t left = deadline - now_ms();
        if (left <= 0) break;
        S.status.t = StatusTexts{};
        S.status.t.title = " TRANSMISSION BLOCKED: " + std::to_string((left + 999) / 1000);
        draw();
        int k = key_wait(100);
        if (k >= 0) {
            int v = mapped(k);
            if (v == KV_BASE + KV_EXIT) {
                end_session(nullptr);
                status_restore(S.status);
                return -1;
            }
            if (v == settings.escape) {
                int k2 = key_wait(int(std::max<int64_t>(deadline - now_ms(), 0)));
                int v2 = k2 >= 0 ? mapped(k2) : -1;
                if (v2 == 'c' || v2 == 'C' || v2 == 3) {
                    end_session(nullptr);
                    status_restore(S.status);
                    return -1;
                }
            }
            console_bell();
        } else if (k == KEY_SIGNAL || k == KEY_WAKE) {
            if (!S.active) break;
        }
        r = ttxchr(b);
        if (r == 0) {
            status_restore(S.status);
            draw();
            return 0;
        }
        if (r < 0) {
            status_restore(S.status);
            end_session(MSG_CLOSED);
            return -1;
        }
    }
    // Timed out: what was typed meanwhile is thrown away.
    line.kcount = 0;
    tcflush(line.con_in, TCIFLUSH);
    status_restore(S.status);
    std::string msg = S.network
                          ? "Can't transmit to network, error status: " + std::to_string(r) + "\n"
                          : blocked_message(r);
    end_session(msg.c_str());
    return -1;
}

// Local echo of what was sent: shown and logged as host output is.
void echo(int c) {
    unsigned char b = (unsigned char)c;
    size_t used = vtwrite(vtm, &b, 1);
    (void)used;
    if (logs.session_log_on) log_write(LOG_SESSION, reinterpret_cast<const char*>(&b), 1);
    after_model();
}

bool echoing() {
    return vtm.local_echo;
}

void keysend_one(int c);

// A typed character: masks, the terminal character sets, locking shifts,
// the newline rules, echo.
void keysend(int c) {
    c &= cmstate.cmdmask;
    if (translating() && !in_sequence(S.esc_out, (unsigned char)c)) {
        unsigned char two[2];
        int k = cs_byte(S.cs_out, (unsigned char)c, two);
        keysend_one(two[0]);
        if (k == 2) keysend_one(two[1]);
        return;
    }
    keysend_one(c);
}

void keysend_one(int c) {
    int tmask = tset.bytesize == 7 ? 0x7F : 0xFF;
    if (tset.lshift && tmask == 0x7F) {
        if (c == 14 || c == 15) {
            S.so_out = c == 14;
        } else if (c & 0x80) {
            if (!S.so_out && sendchar(14) < 0) return;
            S.so_out = true;
        } else if (S.so_out) {
            if (sendchar(15) < 0) return;
            S.so_out = false;
        }
    }
    c &= tmask;
    if (c == '\r' && (S.telnet || vtm.newline)) {
        // Enter sends CR LF once: here and nowhere else.
        if (sendchar('\r') < 0) return;
        if (echoing()) echo('\r');
        int second = S.telnet && !vtm.newline && !settings.tn_nlm ? 0 : '\n';
        if (sendchar(second) < 0) return;
        if (echoing() && second) echo('\n');
        return;
    }
    if (sendchar(c) < 0) return;
    if (echoing()) {
        echo(c);
        if (c == '\r' && vtm.crdisplay) echo('\n');
    }
}

// A report (a key's escape sequence): ESC, or the 8-bit CSI or SS3 of a
// VT220 that sends them, then the rest, paced on serial lines.
void sendseq(const std::string& text) {
    std::string s;
    if (vtm.ctl8 && !text.empty() && (text[0] == '[' || text[0] == 'O')) {
        s += char(text[0] == '[' ? 0x9B : 0x8F);
        s += text.substr(1);
    } else {
        s = "\x1B" + text;
    }
    for (size_t i = 0; i < s.size() && S.active; ++i) {
        if (i > 0 && is_serial()) pause_ms(pacing_ms());
        if (sendchar((unsigned char)s[i]) < 0) return;
        if (echoing()) echo((unsigned char)s[i]);
    }
}

// Replies the reader queued for the host.
void send_replies() {
    std::string q;
    q.swap(S.outq);
    for (size_t i = 0; i < q.size() && S.active; ++i) {
        if (i > 0 && is_serial()) pause_ms(pacing_ms());
        if (sendchar((unsigned char)q[i]) < 0) return;
        if (echoing()) echo((unsigned char)q[i]);
    }
}

// ---- TELNET (the network layer's) --------------------------------------------------------

// Are-you-there and interrupt-process: 1 sent, 0 when the connection is
// not TELNET (or the command could not go).
int tn_verb(int verb) {
    if (!S.telnet) return 0;
    int r = verb == KV_TN_AYT ? tn_ayt() : verb == KV_TN_IP ? tn_ip() : 0;
    return r > 0 ? 1 : 0;
}

// The emulated screen's size changed: a TELNET peer that asked is told.
void tn_resized() {
    if (S.network) tn_set_screen(S.term_rows - 1, S.term_cols);
}

// Local echo follows what the TELNET peer negotiated (it echoes, or not).
void tn_follow_echo() {
    if (!S.telnet) return;
    int e = tn_local_echo();
    if (e != S.tn_echo) {
        S.tn_echo = e;
        vtm.local_echo = e != 0;
    }
}

// ---- Keys ----------------------------------------------------------------------------------

// Reads what the console has into the key buffer (called when poll said
// it is readable, so the read does not wait).
bool kbd_fill() {
    int room = int(sizeof line.kbuf) - line.kcount;
    if (room <= 0) return true;
    ssize_t n = read(line.con_in, line.kbuf + line.kcount, size_t(room));
    if (n > 0) {
        line.kcount += int(n);
        return true;
    }
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) S.kbd_gone = true;
    return false;
}

void kbd_drop(int n) {
    n = std::min(n, line.kcount);
    std::memmove(line.kbuf, line.kbuf + n, size_t(line.kcount - n));
    line.kcount -= n;
}

// The length of the UTF-8 character that b begins when typed keys are
// decoded (terminal character sets on a UTF-8 terminal), else 0.
int utf8_lead(unsigned char b) {
    if (!translating() || !S.rend.utf8 || b < 0xC2 || b > 0xF4) return 0;
    return b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
}

// The code page 437 code of the UTF-8 character in s[0..n), -1 when it is
// broken or has none.
int utf8_key(const unsigned char* s, int n) {
    int need = s[0] >= 0xF0 ? 4 : s[0] >= 0xE0 ? 3 : 2;
    if (n < need) return -1;
    char32_t u = s[0] & (0x7F >> need);
    for (int i = 1; i < need; ++i) {
        if ((s[i] & 0xC0) != 0x80) return -1;
        u = (u << 6) | (s[i] & 0x3F);
    }
    // Pictures of the control codes are not typed characters.
    for (int c = 128; c < 256; ++c)
        if (cp437_unicode(uint8_t(c)) == u) return c;
    return -1;
}

// A key within ms (-1: no limit), with its raw bytes; KEY_NONE on time-out,
// KEY_WAKE when the reader ended or queued replies, KEY_SIGNAL when a
// signal arrived. Signals are taken only here.
int key_wait(int ms, std::string* raw) {
    int64_t deadline = ms < 0 ? -1 : now_ms() + ms;
    for (;;) {
        if (line.kcount > 0 && utf8_lead(line.kbuf[0])) {
            // With terminal character sets, a character typed on a UTF-8
            // terminal is the key of its code in the screen's code page.
            int need = utf8_lead(line.kbuf[0]);
            pollfd p{line.con_in, POLLIN, 0};
            if (line.kcount < need && poll(&p, 1, KEY_ESC_WAIT_MS) > 0 && kbd_fill()) continue;
            int used = std::min(need, line.kcount);
            int code = utf8_key(line.kbuf, used);
            if (raw) raw->assign(reinterpret_cast<char*>(line.kbuf), size_t(used));
            kbd_drop(used);
            if (code >= 0) return code;
            ring();
            continue;
        }
        if (line.kcount > 0) {
            int used = 0;
            int code = key_decode(line.kbuf, line.kcount, &used);
            if (code == -1) {
                // The start of a sequence: its rest follows at once, or it was a key.
                pollfd p{line.con_in, POLLIN, 0};
                if (poll(&p, 1, KEY_ESC_WAIT_MS) > 0 && kbd_fill()) continue;
                code = key_decode_lone(line.kbuf, line.kcount);
                used = line.kcount;
            }
            if (raw) raw->assign(reinterpret_cast<char*>(line.kbuf), size_t(used));
            kbd_drop(used);
            if (code >= 0 && code < KMSIZE) return code;
            continue;
        }
        int wait = -1;
        if (deadline >= 0) {
            int64_t left = deadline - now_ms();
            if (left <= 0) return KEY_NONE;
            wait = int(left);
        }
        pollfd p[2] = {{S.kbd_gone ? -1 : line.con_in, POLLIN, 0}, {S.wake_main[0], POLLIN, 0}};
        timespec ts{}, *tsp = nullptr;
        if (wait >= 0) {
            ts = {wait / 1000, (wait % 1000) * 1000000L};
            tsp = &ts;
        }
        int r = ppoll(p, 2, tsp, &S.open_mask);
        if (r < 0) {
            if (errno == EINTR) return KEY_SIGNAL;
            return KEY_NONE;
        }
        if (r == 0) return KEY_NONE;
        if (p[1].revents) {
            drain_pipe(S.wake_main[0]);
            return KEY_WAKE;
        }
        if (p[0].revents) {
            if (!kbd_fill() && S.kbd_gone && line.kcount == 0) continue;
        }
    }
}

int mapped(int code) {
    if (code < 0 || code >= KMSIZE) return -1;
    return keys.keymap[size_t(code)];
}

void doverb(int verb);
void scrollback(int verb);
int show_help(int kind);
void key_action(int code, const std::string& raw);

// A key for a prompt: waits without limit; -1 when the session must end.
int prompt_key() {
    for (;;) {
        int k = key_wait(-1);
        if (k >= 0) return k;
        if (k == KEY_SIGNAL && (plat_signals.term_sig)) {
            end_session(nullptr);
            return -1;
        }
        if (!S.active || S.reader_done) return -1;
        // A new window size is taken once the prompt is over.
        if (k == KEY_SIGNAL && rend_winch_take()) S.resize_pending = true;
    }
}

// ---- Key definitions ------------------------------------------------------------------

void sendkeydef(const std::string& text) {
    bool first = true;
    auto out = [&](int c) {
        if (!first && is_serial()) pause_ms(pacing_ms());
        first = false;
        keysend(c);
    };
    size_t i = 0;
    while (i < text.size() && S.active) {
        char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            char n = text[i + 1];
            bool braced = n == '{' && i + 2 < text.size() && (text[i + 2] == 'k' || text[i + 2] == 'K');
            if (n == 'k' || n == 'K' || braced) {
                size_t j = i + (braced ? 3 : 2);
                std::string name;
                bool too_long = false;
                while (j < text.size() && (unsigned char)text[j] > ' ' && text[j] != '\\' &&
                       !(braced && text[j] == '}')) {
                    if (int(name.size()) < KVNAME_MAX)
                        name += text[j];
                    else
                        too_long = true;
                    ++j;
                }
                if (braced && j < text.size() && text[j] == '}') ++j;
                i = j;
                if (too_long) {
                    ring();
                    continue;
                }
                int v = verb_lookup(name);
                if (v >= 0) {
                    doverb(v);
                    continue;
                }
                if (mlook_exact(name) >= 0) {
                    // The macro runs at the prompt; the rest waits, as a copy.
                    S.kverb = name;
                    S.kverb_rest = text.substr(i);
                    S.kverb_pending = !S.kverb_rest.empty();
                    end_session(nullptr);
                    return;
                }
                continue; // an unknown name is skipped
            }
            if ((n == 'v' || n == 'V') && i + 2 < text.size() && text[i + 2] == '(') {
                size_t close = text.find(')', i + 3);
                if (close == std::string::npos || close - (i + 3) > size_t(KVVAR_MAX)) {
                    if (close != std::string::npos) ring();
                    out('\\');
                    ++i;
                    continue;
                }
                std::string value = varvalue(text.substr(i + 3, close - (i + 3)));
                for (char vc : value)
                    out((unsigned char)vc);
                i = close + 1;
                continue;
            }
        }
        out((unsigned char)c);
        ++i;
    }
}

// ---- Status line -------------------------------------------------------------------------

void status_init() {
    StatusFacts f;
    f.debug = vtm.debug;
    f.type = vtm.vttype;
    f.hebrew = vtm.hebrew;
    f.printing = S.printer.open();
    f.network = S.network;
    f.nettype = settings.nettype;
    f.telnet = S.telnet;
    f.speed = core.speed;
    f.ttname = line.ttname;
    int hk = verb_key(KV_HELP), xk = verb_key(KV_EXIT);
    f.help_key = hk >= 0 ? key_name(hk) : "";
    f.exit_key = xk >= 0 ? key_name(xk) : "";
    f.escape = settings.escape;
    f.exit_hint = S.from_cmdline && !core.stay_after_action ? "Exit:" : "Prompt:";
    S.status.t = status_defaults(f);
}

std::string keyname_or(int verb, const char* none) {
    int k = verb_key(verb);
    return k >= 0 ? std::string(key_name(k)) : std::string(none);
}

// The status texts while roll-back lines are shown.
void status_viewing() {
    StatusTexts& t = S.status.t;
    t.title = " Scroll: " + std::to_string(S.view.back) + "/" + std::to_string(vtm.roll.numlines);
    std::string up = keyname_or(KV_UPSCN, ""), dn = keyname_or(KV_DNSCN, "");
    if (up.empty())
        t.help = "\\KupScn,\\KdnScn";
    else if (!dn.empty() && up.size() + dn.size() < 41)
        t.help = up + "/" + dn;
    else
        t.help = up;
    std::string help = keyname_or(KV_HELP, "");
    std::string home = keyname_or(KV_HOMSCN, ""), end = keyname_or(KV_ENDSCN, "");
    if (!help.empty() && help.size() < 35)
        t.line = "Help: " + help;
    else if (home.empty())
        t.line = "\\KhomScn,\\KendScn";
    else if (!end.empty() && home.size() + end.size() < 40)
        t.line = home + "/" + end;
    else
        t.line = home;
    t.exit.clear();
}

// ---- Help -------------------------------------------------------------------------------

HelpFacts help_facts() {
    HelpFacts f;
    f.escape = settings.escape;
    f.viewing = S.view.viewing();
    f.roll = tset.roll != 0;
    f.scrollback = tset.scrollback;
    f.serial = is_serial();
    f.telnet = S.telnet;
    f.printing = S.printer.open();
    f.reversed = vtm.reversed;
    f.debug = vtm.debug;
    return f;
}

// A help box over the screen until a key: returns that key (handled next
// by the caller), or -1 when the session must end.
int show_help(int kind) {
    status_save(S.status);
    if (kind == HELP_KEYS) {
        S.status.t.title = " Press (almost) any key to restore the screen";
        S.status.t.help.clear();
        S.status.t.exit.clear();
        S.status.t.line.clear();
        S.status.t.conn.clear();
    }
    const int rows = vtm.vtrows, cols = vtm.vtcols;
    std::vector<const Cell*> under;
    if (S.view.viewing())
        roll_rows(S.view, vtm, under);
    else
        under.assign(vtm.rowp.begin(), vtm.rowp.end());
    S.overlay.assign(size_t(rows) * size_t(cols), Cell{});
    for (int r = 0; r < rows; ++r)
        std::copy(under[size_t(r)], under[size_t(r)] + cols, S.overlay.begin() + ptrdiff_t(r) * cols);
    box_draw(S.overlay, rows, cols, help_box(kind, help_facts()), tset.color_help);
    S.overlay_on = true;
    draw();
    int k = prompt_key();
    S.overlay_on = false;
    status_restore(S.status);
    draw();
    return k;
}

// ---- Compose ------------------------------------------------------------------------------

void compose() {
    status_save(S.status);
    StatusTexts& t = S.status.t;
    t = StatusTexts{};
    t.exit = "Cancel: Space";
    std::string hk = keyname_or(KV_HELP, "");
    if (!hk.empty()) t.help = "Help: " + hk;
    t.title = " COMPOSE: [  ]";
    draw();
    auto read_one = [&]() -> int {
        for (;;) {
            int k = prompt_key();
            if (k < 0) return -1;
            int v = mapped(k);
            if (v == KV_BASE + KV_HELP) {
                if (show_help(HELP_COMPOSE) < 0) return -1;
                continue;
            }
            if (!keys.macrotab[size_t(k)].empty() || v < 33 || v > 126) {
                if (v != ' ') ring();
                return 0;
            }
            return v;
        }
    };
    int a = read_one();
    if (a > 0) {
        t.title = std::string(" COMPOSE: [") + char(a) + " ]";
        draw();
        int b = read_one();
        if (b > 0) {
            t.title = std::string(" COMPOSE: [") + char(a) + char(b) + "]";
            draw();
            int r = compose_lookup(a, b);
            if (r >= 0) {
                // The table is Latin-1: with terminal character sets it is
                // taken into the local set first, and keysend goes on to the
                // remote one.
                if (translating() && tset.local_cs != FC_1LATIN) {
                    unsigned char two[2];
                    CsTable t = cs_between(FC_1LATIN, tset.local_cs, -1, L_NONE);
                    int k = cs_byte(t, (unsigned char)r, two);
                    keysend(two[0]);
                    if (k == 2) keysend(two[1]);
                } else {
                    keysend(r);
                }
                pause_ms(333);
            } else {
                ring();
            }
        }
    }
    status_restore(S.status);
    draw();
}

// ---- Verbs ----------------------------------------------------------------------------------

// Turns the printer on or off for the prtscn verb.
void printer_toggle() {
    if (S.printer.open()) {
        printer_write(vt_take_print(vtm));
        vtm.printing = false;
        printer_stop();
    } else if (printer_start()) {
        vtm.printing = true;
    } else {
        ring();
    }
    if (!S.view.viewing()) status_init();
}

// Prints text on the printer: the open one, or one opened for it.
void print_text(const std::string& text) {
    bool was_open = S.printer.open();
    if (!was_open && !printer_start()) {
        ring();
        return;
    }
    printer_write(text);
    if (!was_open) printer_stop();
}

// The command shell, with the terminal given back meanwhile.
void shell_out();

void doverb(int verb) {
    const int type = vtm.vttype;
    const bool dec = type >= VT100;
    switch (verb) {
    case KV_UPARR:
    case KV_DNARR:
    case KV_RTARR:
    case KV_LFARR: {
        char dir = "ABCD"[verb - KV_UPARR];
        if (!dec)
            sendseq(std::string(1, dir));
        else
            sendseq(std::string(vtm.ckeys_app ? "O" : "[") + dir);
        return;
    }
    case KV_PF1:
    case KV_PF2:
    case KV_PF3:
    case KV_PF4: {
        char f = char('P' + (verb - KV_PF1));
        sendseq(dec ? std::string("O") + f : std::string(1, f));
        return;
    }
    case KV_KPCOMA:
    case KV_KPMINUS:
    case KV_KPDOT:
    case 20:
    case 21:
    case 22:
    case 23:
    case 24:
    case 25:
    case 26:
    case 27:
    case 28:
    case 29: {
        int idx = verb - 20; // 0..9 digits, 10 comma, 11 minus, 12 dot
        if (vtm.keypad_app) {
            char fin = idx < 10 ? char('p' + idx) : "lmn"[idx - 10];
            // A VT52 (and the ANSI type) marks the keypad with "?".
            sendseq(std::string(dec ? "O" : "?") + fin);
        } else {
            keysend(idx < 10 ? '0' + idx : ",-."[idx - 10]);
        }
        return;
    }
    case KV_KPENTER:
        if (vtm.keypad_app)
            sendseq(dec ? "OM" : "?M");
        else
            keysend('\r'); // keysend adds the LF of newline mode
        return;
    case KV_DNONE:
    case KV_DNSCN:
    case KV_UPONE:
    case KV_UPSCN:
    case KV_ENDSCN:
    case KV_HOMSCN: scrollback(verb); return;
    case KV_EXIT: end_session(nullptr); return;
    case KV_IGNORE:
    case KV_LOGOFF:
    case KV_LOGON: return;
    case KV_BREAK:
        if (ttbreak() < 0) ring();
        return;
    case KV_LBREAK:
        if (ttlongbreak() < 0) ring();
        return;
    case KV_RESET:
        vtreset(vtm, true);
        S.view = RollView{};
        S.view.seen = vtm.roll.appended;
        if (S.printer.open()) printer_stop();
        status_init();
        draw();
        return;
    case KV_DOS: shell_out(); return;
    case KV_HANGUP:
        S.hangup = true;
        end_session(MSG_HANGUP);
        return;
    case KV_DUMP: print_text(vt_print_rows(vtm, 1, vtm.vtrows)); return;
    case KV_NULL: sendchar(0); return;
    case KV_HELP: {
        int k = show_help(HELP_KEYS);
        if (k >= 0) key_action(k, std::string());
        return;
    }
    case KV_HOLDSCRN: {
        status_save(S.status);
        S.status.t = StatusTexts{};
        S.status.t.title = " Scroll-Lock      Press (almost) any key to unlock";
        draw();
        prompt_key();
        status_restore(S.status);
        draw();
        return;
    }
    case KV_PRTSCN: printer_toggle(); return;
    case KV_PRINTFF: print_text("\f"); return;
    case KV_FLIPSCN: vt_set_reversed(vtm, !vtm.reversed); return;
    case KV_DEBUG:
        tset.debug = !vtm.debug;
        vt_set_debug(vtm, !vtm.debug);
        if (!S.view.viewing()) status_init();
        return;
    case KV_TN_AYT:
    case KV_TN_IP:
        if (tn_verb(verb) <= 0) ring();
        return;
    case KV_KBHEBREW:
    case KV_KBENGLISH:
        vtm.hebrew = verb == KV_KBHEBREW;
        if (!S.view.viewing()) status_init();
        return;
    case KV_COMPOSE: compose(); return;
    }
    if (verb >= KV_DECF6 && verb <= KV_DECF20) {
        static const char* seq[] = {"[17~", "[18~", "[19~", "[20~", "[21~", "[23~", "[24~", "[25~",
                                    "[26~", "[28~", "[29~", "[31~", "[32~", "[33~", "[34~"};
        if (type == VT220) {
            sendseq(seq[verb - KV_DECF6]);
        } else if (verb == 51) {
            keysend(27);
        } else if (verb == 52) {
            keysend(8);
        } else if (verb == 53) {
            keysend(10);
        } else {
            ring();
        }
        return;
    }
    if (verb >= KV_DECFIND && verb <= KV_DECNEXT) {
        if (type == VT220)
            sendseq("[" + std::to_string(verb - KV_DECFIND + 1) + "~");
        else
            ring();
        return;
    }
    ring();
}

void scrollback(int verb) {
    if (!roll_move(S.view, vtm, verb)) {
        ring();
        draw();
        return;
    }
    if (S.view.viewing())
        status_viewing();
    else
        status_init();
    draw();
}

// ---- Escape commands ---------------------------------------------------------------------

// A backslash code typed on the status line, sent when valid.
void backslash_code() {
    status_save(S.status);
    S.status.t = StatusTexts{};
    S.status.t.exit = "Exit: ENTER";
    std::string typed;
    for (;;) {
        S.status.t.title = " \\" + typed;
        draw();
        int k = prompt_key();
        if (k < 0) break;
        int v = mapped(k);
        if (v == '\r' || v == '\n') {
            const char* p = nullptr;
            std::string text = "\\" + typed;
            p = text.c_str();
            int c = typed.empty() ? -1 : xxesc(p);
            if (c >= 0 && *p == 0)
                keysend(c);
            else
                console_bell();
            break;
        }
        if (v == 8 || v == 127) {
            if (!typed.empty()) typed.pop_back();
            continue;
        }
        if (v >= 32 && v < 127 && int(typed.size()) < BSCODE_MAX)
            typed += char(v);
        else
            console_bell();
    }
    status_restore(S.status);
    draw();
}

void escape_command() {
    status_save(S.status);
    StatusTexts& t = S.status.t;
    t.title = " Command:";
    t.help = "Help: h";
    bool exits = S.from_cmdline && !core.stay_after_action;
    t.exit = exits ? "Exit: c" : "Prompt: c";
    draw();
    int k = prompt_key();
    int v = k >= 0 ? mapped(k) : -1;
    if (v == '?' || v == 'H' || v == 'h') {
        k = show_help(HELP_ESCAPE);
        v = k >= 0 ? mapped(k) : -1;
    }
    status_restore(S.status);
    draw();
    if (v < 0) return;
    if (v == settings.escape) {
        sendchar(v);
        return;
    }
    int c = v < 256 ? std::tolower(v) : v;
    switch (c) {
    case 'c':
    case 3: end_session(nullptr); return;
    case 'b':
    case 2:
        if (ttbreak() < 0) console_bell();
        return;
    case 'l':
    case 12:
        if (ttlongbreak() < 0) console_bell();
        return;
    case 'u':
        S.hangup = true;
        end_session(MSG_HANGUP);
        return;
    case 'q':
        S.hangup = true;
        S.quit = true;
        end_session(MSG_QUIT);
        return;
    case '!':
    case 'p': shell_out(); return;
    case '0': sendchar(0); return;
    case 'f': print_text(vt_print_rows(vtm, 1, vtm.vtrows)); return;
    case 'a':
        if (tn_verb(KV_TN_AYT) <= 0) console_bell();
        return;
    case 'i':
        if (tn_verb(KV_TN_IP) <= 0) console_bell();
        return;
    case 's': {
        // The connection's state, on the status line until a key.
        status_save(S.status);
        StatusTexts& st = S.status.t;
        st = StatusTexts{};
        int sig = ttmodemsig();
        std::string s = " " + line.ttname + (S.network ? "" : ", " + std::to_string(core.speed) + " bps");
        if (sig >= 0)
            s += std::string(", carrier ") + (sig & MS_CD ? "on" : "off") + ", CTS " +
                 (sig & MS_CTS ? "on" : "off") + ", DSR " + (sig & MS_DSR ? "on" : "off");
        s += std::string(", echo ") + (echoing() ? "local" : "remote");
        if (logs.session_log_on) s += ", session log " + logs.session_name;
        if (S.printer.open()) s += ", printer on";
        st.title = s;
        draw();
        prompt_key();
        status_restore(S.status);
        draw();
        return;
    }
    case '\\': backslash_code(); return;
    case ' ': return;
    }
    console_bell();
}

// ---- Key actions --------------------------------------------------------------------------

void key_action(int code, const std::string& raw) {
    if (code < 0 || code >= KMSIZE) return;
    if (S.kverb_pending) {
        S.kverb_pending = false;
        std::string rest = std::move(S.kverb_rest);
        S.kverb_rest.clear();
        sendkeydef(rest);
        return;
    }
    int v = mapped(code);
    if (S.view.viewing() && tset.roll) {
        // The view keeps the keyboard: only its keys work.
        int verb = v >= KV_BASE ? v - KV_BASE : -1;
        bool ok = (verb >= KV_DNONE && verb <= KV_HOMSCN) || verb == KV_HELP || verb == KV_DUMP;
        if (!ok || !keys.macrotab[size_t(code)].empty()) {
            ring();
            draw();
            return;
        }
        doverb(verb);
        return;
    }
    if (!keys.macrotab[size_t(code)].empty()) {
        std::string def = keys.macrotab[size_t(code)]; // a copy: SET KEY may change it
        sendkeydef(def);
        return;
    }
    if (v >= KV_BASE) {
        doverb(v - KV_BASE);
        return;
    }
    if (v > 255) {
        // Alt with a key the map leaves alone: what the terminal sent
        // (Esc and the character), as Meta reaches the host on a terminal.
        if (raw.size() == 2 && raw[0] == 27 && code >= 256) {
            keysend(27);
            keysend((unsigned char)raw[1]);
            return;
        }
        ring();
        draw();
        return;
    }
    keysend(v);
    if (tset.pacing > 0 && is_serial()) pause_ms(tset.pacing);
}

// ---- The session's terminal ----------------------------------------------------------------

struct TermGuard {
    termios saved{};
    bool have = false;
    sigset_t old_mask{};
    IntMode old_mode = IntMode::system;
    std::string leave; // bytes that give the terminal back
};
TermGuard G;

void take_terminal() {
    G = TermGuard{};
    if (tcgetattr(line.con_in, &G.saved) == 0) {
        G.have = true;
        termios t = G.saved;
        t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                               IXOFF);
        t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        tcsetattr(line.con_in, TCSANOW, &t);
    }
    // Interrupt keys reach the host; a signal interrupt is ignored.
    G.old_mode = plat_signals.mode;
    plat_set_interrupt_mode(IntMode::absorb);
    rend_winch_install();
    sigset_t block;
    sigemptyset(&block);
    for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGWINCH})
        sigaddset(&block, s);
    pthread_sigmask(SIG_BLOCK, &block, &G.old_mask);
    S.open_mask = G.old_mask;
    for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGWINCH})
        sigdelset(&S.open_mask, s);
    const TermCaps& c = S.rend.caps;
    std::string enter = c.smcup + c.smkx;
    static const char* shapes[] = {"\x1B[4 q", "\x1B[6 q", "\x1B[2 q"};
    if (c.cursor_style) enter += shapes[std::clamp(tset.cursor, 0, 2)];
    write_all(line.con_out, enter.data(), enter.size());
    G.leave = c.sgr0 + c.cnorm + c.rmkx + (c.cursor_style ? "\x1B[0 q" : "");
    if (!c.rmcup.empty()) {
        G.leave += c.rmcup;
    } else {
        // No alternate screen: the command screen goes on below.
        G.leave += ti_param(c.cup, S.term_rows - 1, 0) + "\r\n";
    }
}

void give_terminal_back() {
    write_all(line.con_out, G.leave.data(), G.leave.size());
    if (G.have) tcsetattr(line.con_in, TCSANOW, &G.saved);
    line.kcount = 0;
    pthread_sigmask(SIG_SETMASK, &G.old_mask, nullptr);
    plat_set_interrupt_mode(G.old_mode);
    G.have = false;
}

void shell_out() {
    give_terminal_back();
    std::fflush(stdout);
    conputs("Enter EXIT to return to Lorvet.\r\n");
    zshcmd("");
    take_terminal();
    rend_invalidate(S.rend);
    draw();
}

// The window's size: the model's rows are those above the status line.
void read_size() {
    int r = 0, c = 0;
    if (!term_size(line.con_out, r, c)) r = 25, c = 80;
    S.term_rows = r;
    S.term_cols = c;
}

void resized() {
    read_size();
    vt_resize(vtm, S.term_rows - 1, S.term_cols);
    rend_invalidate(S.rend);
    roll_follow(S.view, vtm);
    if (S.view.viewing())
        status_viewing();
    draw();
}

// ---- The session ------------------------------------------------------------------------

bool carrier_watched() {
    return !S.network && line.carrwatch != 0 && ttmodemsig() >= 0;
}

bool carrier_present() {
    int s = ttmodemsig();
    return s < 0 || (s & MS_CD);
}

int start_checks() {
    S.network = settings.network != 0 || line.ttmodem < 0;
    if (!core.local) {
        cmprintf("Sorry, you must SET LINE or SET HOST first.\n");
        return 0;
    }
    if (!S.network && core.speed < 0) {
        cmprintf("Sorry, you must set speed first.\n");
        return 0;
    }
    if (settings.escape < 0 || settings.escape > 127) {
        cmprintf("Escape character out of range: %d\n", settings.escape);
        return 0;
    }
    int lcl = core.local;
    errno = 0;
    int modem = S.network ? -settings.nettype : settings.mdmtyp;
    if (ttopen(line.ttname.c_str(), &lcl, modem, 0) < 0) {
        cmprintf("Sorry, can't open %s: %s\n", line.ttname.c_str(),
                 errno ? std::strerror(errno) : "not a terminal device");
        return 0;
    }
    if (ttvtmode(core.speed, settings.flow) < 0) {
        cmprintf("Sorry, Can't condition communication line\n");
        return 0;
    }
    if (!S.network && line.carrwatch != 0 && !carrier_present()) {
        cmprintf("No carrier detected on %s.\n", line.ttname.c_str());
        cmprintf("Hint: Use the DIAL command, or else SET CARRIER OFF.\n");
        cmprintf("If you want to make a network connection, use SET HOST or TELNET.\n");
        return 0;
    }
    return 1;
}

} // namespace

int vtconnect() {
    vtm.apc_ready = false;
    if (!start_checks()) return 0;
    S.telnet = S.network && net.ttnet && net.ttnproto == NP_TELNET;
    S.tn_echo = -1;
    // The screen.
    TermCaps caps;
    term_caps_load(caps, nullptr);
    read_size();
    rend_init(S.rend, caps, locale_is_utf8());
    if (S.last_duplex != settings.duplex) {
        vtm.local_echo = settings.duplex != 0;
        S.last_duplex = settings.duplex;
    }
    tset.echo = settings.duplex;
    tset.answerback_text = vt_answerback(tset.type);
    vt_configure(vtm, tset);
    vtm.line = {core.speed, settings.parity};
    // The terminal character sets: none when the two are the same. The
    // language plays no part here.
    S.xlate = false;
    if (tset.remote_cs >= 0 && tset.remote_cs != tset.local_cs) {
        int via = xferset(tset.remote_cs, tset.local_cs);
        S.cs_in = cs_between(tset.remote_cs, tset.local_cs, via, L_NONE);
        S.cs_out = cs_between(tset.local_cs, tset.remote_cs, via, L_NONE);
        S.xlate = !S.cs_in.ident || !S.cs_out.ident;
    }
    S.esc_in = S.esc_out = ES_GROUND;
    vtm.tcs_transparent = !S.xlate;
    vtm.c1 = tset.type == VT220;
    if (!S.started) {
        vt_init(vtm, S.term_rows - 1, S.term_cols);
        vtm.local_echo = settings.duplex != 0;
        S.started = true;
        S.view = RollView{};
    } else {
        vt_resize(vtm, S.term_rows - 1, S.term_cols);
    }
    S.view.seen = vtm.roll.appended;
    S.view.back = 0;
    S.xmit_ms = int64_t(std::max(tset.xmit_timeout, 0)) * 1000;
    S.message.clear();
    S.hangup = S.quit = false;
    S.kverb.clear();
    S.outq.clear();
    S.reader_done = false;
    S.kbd_gone = false;
    S.resize_pending = false;
    S.overlay_on = false;
    S.bell_until = 0;
    status_init();
    tn_resized();
    tn_follow_echo();

    if (pipe2(S.wake_reader, O_CLOEXEC | O_NONBLOCK) != 0 ||
        pipe2(S.wake_main, O_CLOEXEC | O_NONBLOCK) != 0) {
        cmprintf("Sorry, can't create thread\n");
        return 0;
    }
    take_terminal();
    S.active = true;
    std::thread reader;
    {
        Lock lk(crit());
        rend_invalidate(S.rend);
        if (!S.held_input.empty()) {
            // What followed an APC, already through the masks.
            std::string held;
            held.swap(S.held_input);
            show_input(reinterpret_cast<const unsigned char*>(held.data()), held.size(), true);
        }
        draw();
    }
    try {
        reader = std::thread(reader_main);
    } catch (...) {
        S.active = false;
        give_terminal_back();
        cmprintf("Sorry, can't create thread\n");
        return 0;
    }

    // The keyboard loop.
    const bool watch = carrier_watched();
    int64_t next_carrier = now_ms() + 500;
    while (S.active) {
        {
            Lock lk(crit());
            if (!S.outq.empty()) {
                send_replies();
                draw();
            }
        }
        int wait = watch ? int(std::max<int64_t>(next_carrier - now_ms(), 0)) : -1;
        std::string raw;
        int k = key_wait(wait, &raw);
        if (!S.active) break;
        if (k == KEY_SIGNAL && plat_signals.term_sig) {
            end_session(nullptr);
            break;
        }
        if (k == KEY_SIGNAL && rend_winch_take()) S.resize_pending = true;
        if (k >= 0) {
            Lock lk(crit());
            int v = mapped(k);
            if (v == settings.escape && keys.macrotab[size_t(k)].empty())
                escape_command();
            else if (!vtm.kbd_locked)
                key_action(k, raw);
            draw();
        }
        if (S.resize_pending && S.active) {
            Lock lk(crit());
            S.resize_pending = false;
            resized();
            tn_resized();
        }
        if (watch && now_ms() >= next_carrier) {
            next_carrier = now_ms() + 500;
            if (!carrier_present()) end_session(MSG_CARRIER);
        }
    }

    // Leaving: the reader stops and is joined, then the terminal goes back.
    end_session(nullptr);
    if (reader.joinable()) reader.join();
    {
        Lock lk(crit());
        if (S.printer.open()) printer_write(vt_take_print(vtm));
    }
    give_terminal_back();
    for (int* p : {S.wake_reader, S.wake_main})
        for (int i = 0; i < 2; ++i)
            if (p[i] >= 0) close(p[i]), p[i] = -1;
    if (!S.message.empty()) conputs(S.message.c_str());
    if (S.hangup) tthangup();
    if (plat_signals.term_sig) plat_check_interrupt(); // the orderly exit
    if (S.quit) doexit(0, -1);
    return 1;
}

namespace {

// Sessions until one ends for a reason other than an APC; then the macro a
// key asked for is started (the command loop runs it).
int connect_loop(bool from_cmdline) {
    bool was = S.from_cmdline;
    S.from_cmdline = from_cmdline;
    int r = 0;
    for (;;) {
        r = vtconnect();
        if (r <= 0 || !S.apc_ready) break;
        S.apc_ready = false;
        std::string text;
        text.swap(S.apc_text);
        if (tset.apc == 0) break;
        apc_run(text);
    }
    S.from_cmdline = was;
    if (r > 0 && !S.kverb.empty()) {
        int m = mlook_exact(S.kverb);
        if (m >= 0) dodo(m, "");
    }
    return r;
}

constexpr keytab contab[] = {{"/quietly", 1, 0}};

} // namespace

int conect() {
    return connect_loop(true) > 0 ? 1 : -1;
}

int doconect(int) {
    int x = cmkey(contab, "Carriage return to confirm, or option", "", cmdpreproc);
    if (x < 0 && x != -3) return x;
    if (x >= 0) {
        int y = cmcfm();
        if (y < 0) return y;
    }
    core.success = connect_loop(false) > 0 ? 1 : 0;
    return core.success;
}

ConnectInfo connect_info() {
    std::lock_guard<std::recursive_mutex> lk(plat_critsec());
    return {S.active.load(), S.message, S.kverb, S.kverb_rest, S.view.back};
}

void connect_reset() {
    S.started = false;
    S.held_input.clear();
    S.apc_ready = false;
    S.kverb.clear();
    S.kverb_rest.clear();
    S.kverb_pending = false;
    S.last_duplex = -1;
    S.so_in = S.so_out = false;
    vtm = Vt{};
}

} // namespace lv
