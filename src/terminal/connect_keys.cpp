// CONNECT's keyboard and what goes to the host: waiting for keys (the
// only place the main thread takes signals during a session), decoding
// them (UTF-8 characters typed with terminal character sets, escape
// sequences of special keys), the key map, key definitions with their \K
// verbs, \v() variables and macro calls, and sending: typed characters
// through the masks, character sets, locking shifts and newline rules,
// reports and replies with pacing, and one character at a time while a
// held line counts down its time-out. Everything here runs on the main
// thread.
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "charsets/charsets.h"
#include "comm/line.h"
#include "command/fields.h"
#include "core/log.h"
#include "core/platform/platform.h"
#include "core/settings.h"
#include "core/subsystems.h"
#include "protocol/packet.h"
#include "script/macros.h"
#include "terminal/connect_state.h"
#include "terminal/glyphs.h"
#include "terminal/keymap.h"
#include "terminal/term_settings.h"

namespace lv::connect_detail {

// ---- Sending -------------------------------------------------------------------------------

static int pacing_ms() {
    return terminal_settings.pacing < 0 ? 50 : terminal_settings.pacing;
}

void pause_ms(int ms) {
    if (ms > 0) {
        timespec ts{ms / 1000, (ms % 1000) * 1000000L};
        nanosleep(&ts, nullptr);
    }
}

// "Serial port blocked" and the reasons the line gives.
static std::string blocked_message(int bits) {
    static const char* why[8] = {
        "\nTx waiting for CTS to be turned ON",        "\nTx waiting for DSR to be turned ON",
        "\nTx waiting for DCD to be turned ON",        "\nTx waiting because XOFF received",
        "\nTx waiting because XOFF transmitted",       "\nTx because BREAK is being transmitted",
        "\nCharacter waiting to transmit immediately", "\nRx waiting for DSR to be turned ON"};
    std::string s = "Serial port blocked";
    for (int i = 0; i < 8; ++i)
        if (bits & (1 << i)) s += why[i];
    return s + "\n";
}

// One character to the host, with parity. While the line holds it, the
// status line counts down the transmit time-out; the exit key, or the
// escape character and C, leave at once.
int send_char(int c) {
    if (!session.active) return -1;
    unsigned char b = apply_parity((unsigned char)c, settings.parity);
    int r = line_send_byte_now(b);
    if (r == 0) return 0;
    if (r < 0) {
        end_session(MSG_CLOSED);
        return -1;
    }
    status_save(session.status);
    int64_t deadline = now_ms() + session.xmit_timeout_ms;
    for (;;) {
        int64_t left = deadline - now_ms();
        if (left <= 0) break;
        session.status.t = StatusTexts{};
        session.status.t.title = " TRANSMISSION BLOCKED: " + std::to_string((left + 999) / 1000);
        draw();
        int k = key_wait(100);
        if (k >= 0) {
            int v = mapped(k);
            if (v == KV_BASE + KV_EXIT) {
                end_session(nullptr);
                status_restore(session.status);
                return -1;
            }
            if (v == settings.escape) {
                int k2 = key_wait(int(std::max<int64_t>(deadline - now_ms(), 0)));
                int v2 = k2 >= 0 ? mapped(k2) : -1;
                if (v2 == 'c' || v2 == 'C' || v2 == 3) {
                    end_session(nullptr);
                    status_restore(session.status);
                    return -1;
                }
            }
            console_bell();
        } else if (k == KEY_SIGNAL || k == KEY_WAKE) {
            if (!session.active) break;
        }
        r = line_send_byte_now(b);
        if (r == 0) {
            status_restore(session.status);
            draw();
            return 0;
        }
        if (r < 0) {
            status_restore(session.status);
            end_session(MSG_CLOSED);
            return -1;
        }
    }
    // Timed out: what was typed meanwhile is thrown away.
    line.key_byte_count = 0;
    tcflush(line.console_in, TCIFLUSH);
    status_restore(session.status);
    std::string msg = session.network
                          ? "Can't transmit to network, error status: " + std::to_string(r) + "\n"
                          : blocked_message(r);
    end_session(msg.c_str());
    return -1;
}

// Local echo of what was sent: shown and logged as host output is.
static void echo(int c) {
    unsigned char b = (unsigned char)c;
    size_t used = vt_write(emulated_screen, &b, 1);
    (void)used;
    if (logs.session_log_on) log_write(LOG_SESSION, reinterpret_cast<const char*>(&b), 1);
    after_model();
}

bool echoing() {
    return emulated_screen.local_echo;
}

static void send_typed_byte(int c);

// A typed character: masks, the terminal character sets, locking shifts,
// the newline rules, echo.
void send_typed(int c) {
    c &= parser_state.command_char_mask;
    if (translating() && !in_sequence(session.seq_state_out, (unsigned char)c)) {
        unsigned char two[2];
        int k = cs_byte(session.cs_out, (unsigned char)c, two);
        send_typed_byte(two[0]);
        if (k == 2) send_typed_byte(two[1]);
        return;
    }
    send_typed_byte(c);
}

static void send_typed_byte(int c) {
    int tmask = terminal_settings.bytesize == 7 ? 0x7F : 0xFF;
    if (terminal_settings.locking_shift && tmask == 0x7F) {
        if (c == 14 || c == 15) {
            session.typed_shifted = c == 14;
        } else if (c & 0x80) {
            if (!session.typed_shifted && send_char(14) < 0) return;
            session.typed_shifted = true;
        } else if (session.typed_shifted) {
            if (send_char(15) < 0) return;
            session.typed_shifted = false;
        }
    }
    c &= tmask;
    if (c == '\r' && (session.telnet || emulated_screen.newline)) {
        // Enter sends CR LF once: here and nowhere else.
        if (send_char('\r') < 0) return;
        if (echoing()) echo('\r');
        int second =
            session.telnet && !emulated_screen.newline && !settings.telnet_newline_mode ? 0 : '\n';
        if (send_char(second) < 0) return;
        if (echoing() && second) echo('\n');
        return;
    }
    if (send_char(c) < 0) return;
    if (echoing()) {
        echo(c);
        if (c == '\r' && emulated_screen.cr_display) echo('\n');
    }
}

// A report (a key's escape sequence): ESC, or the 8-bit CSI or SS3 of a
// VT220 that sends them, then the rest, paced on serial lines.
void send_sequence(const std::string& text) {
    std::string s;
    if (emulated_screen.send_8bit_controls && !text.empty() && (text[0] == '[' || text[0] == 'O')) {
        s += char(text[0] == '[' ? 0x9B : 0x8F);
        s += text.substr(1);
    } else {
        s = "\x1B" + text;
    }
    for (size_t i = 0; i < s.size() && session.active; ++i) {
        if (i > 0 && is_serial()) pause_ms(pacing_ms());
        if (send_char((unsigned char)s[i]) < 0) return;
        if (echoing()) echo((unsigned char)s[i]);
    }
}

// Replies the reader queued for the host.
void send_replies() {
    std::string q;
    q.swap(session.host_replies);
    for (size_t i = 0; i < q.size() && session.active; ++i) {
        if (i > 0 && is_serial()) pause_ms(pacing_ms());
        if (send_char((unsigned char)q[i]) < 0) return;
        if (echoing()) echo((unsigned char)q[i]);
    }
}

// ---- Keys ----------------------------------------------------------------------------------

// Reads what the console has into the key buffer (called when poll said
// it is readable, so the read does not wait).
static bool read_keyboard() {
    int room = int(sizeof line.key_bytes) - line.key_byte_count;
    if (room <= 0) return true;
    ssize_t n = read(line.console_in, line.key_bytes + line.key_byte_count, size_t(room));
    if (n > 0) {
        line.key_byte_count += int(n);
        return true;
    }
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) session.keyboard_gone = true;
    return false;
}

static void drop_keys(int n) {
    n = std::min(n, line.key_byte_count);
    std::memmove(line.key_bytes, line.key_bytes + n, size_t(line.key_byte_count - n));
    line.key_byte_count -= n;
}

// The length of the UTF-8 character that b begins when typed keys are
// decoded (terminal character sets on a UTF-8 terminal), else 0.
static int utf8_lead(unsigned char b) {
    if (!translating() || !session.renderer.utf8 || b < 0xC2 || b > 0xF4) return 0;
    return b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
}

// The code page 437 code of the UTF-8 character in s[0..n), -1 when it is
// broken or has none.
static int utf8_key(const unsigned char* s, int n) {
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
        if (line.key_byte_count > 0 && utf8_lead(line.key_bytes[0])) {
            // With terminal character sets, a character typed on a UTF-8
            // terminal is the key of its code in the screen's code page.
            int need = utf8_lead(line.key_bytes[0]);
            pollfd p{line.console_in, POLLIN, 0};
            if (line.key_byte_count < need && poll(&p, 1, KEY_ESC_WAIT_MS) > 0 && read_keyboard())
                continue;
            int used = std::min(need, line.key_byte_count);
            int code = utf8_key(line.key_bytes, used);
            if (raw) raw->assign(reinterpret_cast<char*>(line.key_bytes), size_t(used));
            drop_keys(used);
            if (code >= 0) return code;
            ring();
            continue;
        }
        if (line.key_byte_count > 0) {
            int used = 0;
            int code = key_decode(line.key_bytes, line.key_byte_count, &used);
            if (code == -1) {
                // The start of a sequence: its rest follows at once, or it was a key.
                pollfd p{line.console_in, POLLIN, 0};
                if (poll(&p, 1, KEY_ESC_WAIT_MS) > 0 && read_keyboard()) continue;
                code = key_decode_lone(line.key_bytes, line.key_byte_count);
                used = line.key_byte_count;
            }
            if (raw) raw->assign(reinterpret_cast<char*>(line.key_bytes), size_t(used));
            drop_keys(used);
            if (code >= 0 && code < KEYMAP_SIZE) return code;
            continue;
        }
        int wait = -1;
        if (deadline >= 0) {
            int64_t left = deadline - now_ms();
            if (left <= 0) return KEY_NONE;
            wait = int(left);
        }
        pollfd p[2] = {{session.keyboard_gone ? -1 : line.console_in, POLLIN, 0},
                       {session.wake_main[0], POLLIN, 0}};
        timespec ts{}, *tsp = nullptr;
        if (wait >= 0) {
            ts = {wait / 1000, (wait % 1000) * 1000000L};
            tsp = &ts;
        }
        int r = ppoll(p, 2, tsp, &session.open_mask);
        if (r < 0) {
            if (errno == EINTR) return KEY_SIGNAL;
            return KEY_NONE;
        }
        if (r == 0) return KEY_NONE;
        if (p[1].revents) {
            drain_pipe(session.wake_main[0]);
            return KEY_WAKE;
        }
        if (p[0].revents) {
            if (!read_keyboard() && session.keyboard_gone && line.key_byte_count == 0) continue;
        }
    }
}

int mapped(int code) {
    if (code < 0 || code >= KEYMAP_SIZE) return -1;
    return keys.keymap[size_t(code)];
}

// A key for a prompt: waits without limit; -1 when the session must end.
int prompt_key() {
    for (;;) {
        int k = key_wait(-1);
        if (k >= 0) return k;
        if (k == KEY_SIGNAL && (plat_signals.terminate_signal)) {
            end_session(nullptr);
            return -1;
        }
        if (!session.active || session.reader_done) return -1;
        // A new window size is taken once the prompt is over.
        if (k == KEY_SIGNAL && render_take_resize()) session.resize_pending = true;
    }
}

// ---- Key definitions ------------------------------------------------------------------

static void send_key_definition(const std::string& text) {
    bool first = true;
    auto out = [&](int c) {
        if (!first && is_serial()) pause_ms(pacing_ms());
        first = false;
        send_typed(c);
    };
    size_t i = 0;
    while (i < text.size() && session.active) {
        char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            char n = text[i + 1];
            bool braced =
                n == '{' && i + 2 < text.size() && (text[i + 2] == 'k' || text[i + 2] == 'K');
            if (n == 'k' || n == 'K' || braced) {
                size_t j = i + (braced ? 3 : 2);
                std::string name;
                bool too_long = false;
                while (j < text.size() && (unsigned char)text[j] > ' ' && text[j] != '\\' &&
                       !(braced && text[j] == '}')) {
                    if (int(name.size()) < VERB_NAME_MAX)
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
                    run_verb(v);
                    continue;
                }
                if (macro_index_of(name) >= 0) {
                    // The macro runs at the prompt; the rest waits, as a copy.
                    session.key_macro = name;
                    session.key_macro_rest = text.substr(i);
                    session.key_macro_rest_pending = !session.key_macro_rest.empty();
                    end_session(nullptr);
                    return;
                }
                continue; // an unknown name is skipped
            }
            if ((n == 'v' || n == 'V') && i + 2 < text.size() && text[i + 2] == '(') {
                size_t close = text.find(')', i + 3);
                if (close == std::string::npos || close - (i + 3) > size_t(KEYDEF_VAR_MAX)) {
                    if (close != std::string::npos) ring();
                    out('\\');
                    ++i;
                    continue;
                }
                std::string value = builtin_variable(text.substr(i + 3, close - (i + 3)));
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

// ---- Key actions --------------------------------------------------------------------------

void key_action(int code, const std::string& raw) {
    if (code < 0 || code >= KEYMAP_SIZE) return;
    if (session.key_macro_rest_pending) {
        session.key_macro_rest_pending = false;
        std::string rest = std::move(session.key_macro_rest);
        session.key_macro_rest.clear();
        send_key_definition(rest);
        return;
    }
    int v = mapped(code);
    if (session.view.viewing() && terminal_settings.roll) {
        // The view keeps the keyboard: only its keys work.
        int verb = v >= KV_BASE ? v - KV_BASE : -1;
        bool ok = (verb >= KV_DNONE && verb <= KV_HOMSCN) || verb == KV_HELP || verb == KV_DUMP;
        if (!ok || !keys.key_definitions[size_t(code)].empty()) {
            ring();
            draw();
            return;
        }
        run_verb(verb);
        return;
    }
    if (!keys.key_definitions[size_t(code)].empty()) {
        std::string def = keys.key_definitions[size_t(code)]; // a copy: SET KEY may change it
        send_key_definition(def);
        return;
    }
    if (v >= KV_BASE) {
        run_verb(v - KV_BASE);
        return;
    }
    if (v > 255) {
        // Alt with a key the map leaves alone: what the terminal sent
        // (Esc and the character), as Meta reaches the host on a terminal.
        if (raw.size() == 2 && raw[0] == 27 && code >= 256) {
            send_typed(27);
            send_typed((unsigned char)raw[1]);
            return;
        }
        ring();
        draw();
        return;
    }
    send_typed(v);
    if (terminal_settings.pacing > 0 && is_serial()) pause_ms(terminal_settings.pacing);
}

} // namespace lv::connect_detail
