// The console: text out, keys in, the keyboard modes and the title.
// Keys arrive from Linux terminals as bytes and escape sequences (xterm,
// VT220, the Linux console); they are decoded into the key codes the rest
// of the program uses: characters 0..255, 256 + scan code for keys with no
// character, 512 + scan code for the separate cursor and editing keys and
// the keypad. A lone Esc is told apart from a sequence by a short wait.
// Terminals do not report Num Lock or Scroll Lock changes, a Shift key
// alone, or Shift with Esc (except through xterm's modifyOtherKeys), so
// codes 510, 511, 766 and 767 never occur here.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "comm/line_backends.h"
#include "core/platform/platform.h"
#include "core/program.h"

namespace lv {

namespace {

constexpr int ESC = 27;
constexpr int ESC_WAIT_MS = KEY_ESC_WAIT_MS;

// Scan codes of the cursor and editing keys: plain, with Ctrl, with Alt.
struct EditKey {
    char final; // CSI/SS3 final byte, or 0 when reached through "CSI n ~"
    int tilde;  // n of "CSI n ~", 0 when none
    int plain, ctrl, alt;
};

constexpr EditKey edit_keys[] = {
    {'A', 0, 0x48, 0x8D, 0x98}, // Up
    {'B', 0, 0x50, 0x91, 0xA0}, // Down
    {'C', 0, 0x4D, 0x74, 0x9D}, // Right
    {'D', 0, 0x4B, 0x73, 0x9B}, // Left
    {'H', 1, 0x47, 0x77, 0x97}, // Home (also CSI 7 ~)
    {'F', 4, 0x4F, 0x75, 0x9F}, // End (also CSI 8 ~)
    {0, 2, 0x52, 0x92, 0xA2},   // Insert
    {0, 3, 0x53, 0x93, 0xA3},   // Delete
    {0, 5, 0x49, 0x84, 0x99},   // Page Up
    {0, 6, 0x51, 0x76, 0xA1},   // Page Down
};

// Function keys F1..F12: the "CSI n ~" number, and the scan codes plain,
// shifted, with Ctrl, with Alt.
struct FnKey {
    int tilde;
    char ss3; // SS3 final of F1..F4, else 0
    int plain, shift, ctrl, alt;
};

constexpr FnKey fn_keys[] = {
    {11, 'P', 0x3B, 0x54, 0x5E, 0x68}, {12, 'Q', 0x3C, 0x55, 0x5F, 0x69},
    {13, 'R', 0x3D, 0x56, 0x60, 0x6A}, {14, 'S', 0x3E, 0x57, 0x61, 0x6B},
    {15, 0, 0x3F, 0x58, 0x62, 0x6C},   {17, 0, 0x40, 0x59, 0x63, 0x6D},
    {18, 0, 0x41, 0x5A, 0x64, 0x6E},   {19, 0, 0x42, 0x5B, 0x65, 0x6F},
    {20, 0, 0x43, 0x5C, 0x66, 0x70},   {21, 0, 0x44, 0x5D, 0x67, 0x71},
    {23, 0, 0x85, 0x87, 0x89, 0x8B},   {24, 0, 0x86, 0x88, 0x8A, 0x8C},
};

// Keypad in application mode: SS3 final → the key's character.
constexpr char keypad_finals[] = "jklmnopqrstuvwxyM";
constexpr char keypad_chars[] = "*+,-./0123456789\r";

// Alt with a key that gives a character (sent as Esc before it): scan
// codes. '[' and 'O' begin longer sequences; they count as Alt keys only
// when nothing follows in time (key_decode_lone).
int alt_scan(int c) {
    static constexpr char rows[3][11] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    static constexpr int first[3] = {0x10, 0x1E, 0x2C};
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    for (int r = 0; r < 3; ++r)
        if (const char* p = std::strchr(rows[r], c); p && c) return first[r] + int(p - rows[r]);
    if (c >= '1' && c <= '9') return 0x78 + (c - '1');
    switch (c) {
    case '0': return 0x81;
    case '-': return 0x82;
    case '=': return 0x83;
    case 127:
    case 8: return 0x0E; // Backspace
    case '\r': return 0x1C;
    case ';': return 0x27;
    case '\'': return 0x28;
    case '`': return 0x29;
    case '\\': return 0x2B;
    case ',': return 0x33;
    case '.': return 0x34;
    case '/': return 0x35;
    case '\t': return 0xA5;
    }
    return 0;
}

// xterm modifier parameter: 1 + (1 shift, 2 alt, 4 ctrl).
enum { MOD_SHIFT = 1, MOD_ALT = 2, MOD_CTRL = 4 };

int edit_code(const EditKey& k, int mods) {
    if (mods & MOD_CTRL) return 512 + k.ctrl;
    if (mods & MOD_ALT) return 256 + k.alt; // Alt with these keys gives no 0xE0
    return 512 + k.plain;
}

int fn_code(const FnKey& k, int mods) {
    if (mods & MOD_CTRL) return 256 + k.ctrl;
    if (mods & MOD_ALT) return 256 + k.alt;
    if (mods & MOD_SHIFT) return 256 + k.shift;
    return 256 + k.plain;
}

// A single byte as a key.
int byte_code(int c) {
    switch (c) {
    case 0: return K_CTRLSPACE; // what terminals send for Ctrl-Space
    case 9: return K_TAB;
    default: return c; // Backspace arrives as DEL, which is its code
    }
}

// xterm's modifyOtherKeys and the "CSI code ; mods u" form.
int other_key(int code, int mods) {
    if (code == 32 && (mods & MOD_CTRL)) return K_CTRLSPACE;
    if ((code == 127 || code == 8) && (mods & MOD_CTRL)) return 512 + 127;
    if (code == 9 && (mods & MOD_SHIFT)) return K_BACKTAB;
    if (code == 27 && (mods & MOD_SHIFT)) return 256 + 27;
    if ((mods & MOD_ALT) && alt_scan(code)) return 256 + alt_scan(code);
    if (code >= 0 && code < 256) return byte_code(code);
    return -2;
}

// The modifier bits of an xterm modifier parameter; none when out of range.
int mods_of(int param) {
    return param >= 2 && param <= 16 ? param - 1 : 0;
}

int csi_code(const int* p, int np, char final) {
    int mods = np >= 2 ? mods_of(p[1]) : 0;
    if (final == '~') {
        if (np >= 3 && p[0] == 27) return other_key(p[2], mods);
        int n = np ? p[0] : 0;
        if (n == 7) n = 1;
        if (n == 8) n = 4;
        for (const auto& k : edit_keys)
            if (k.tilde == n) return edit_code(k, mods);
        for (const auto& k : fn_keys)
            if (k.tilde == n) return fn_code(k, mods);
        return -2;
    }
    if (final == 'u' && np >= 1) return other_key(p[0], mods);
    if (final == 'Z') return K_BACKTAB;
    for (const auto& k : edit_keys)
        if (k.final == final) return edit_code(k, mods);
    for (const auto& k : fn_keys)
        if (k.ss3 && k.ss3 == final) return fn_code(k, mods);
    return -2;
}

int ss3_code(char final) {
    if (const char* q = std::strchr(keypad_finals, final); q && final) {
        int c = keypad_chars[q - keypad_finals];
        return c == '\r' ? K_KPENTER : 512 + c;
    }
    for (const auto& k : edit_keys)
        if (k.final == final) return edit_code(k, 0);
    for (const auto& k : fn_keys)
        if (k.ss3 == final && final) return fn_code(k, 0);
    return -2;
}

// ---- Reading bytes from the console ---------------------------------------------

// Adds what the console has to the key buffer, waiting at most ms.
// Returns bytes added, 0 on time-out, -1 at the end of input or on failure.
int fill_key_buffer(int64_t ms) {
    int room = int(sizeof line.key_bytes) - line.key_byte_count;
    if (room <= 0) return 0;
    int n = fd_read(line.console_in, line.key_bytes + line.key_byte_count, room, ms, false);
    if (n > 0) {
        line.key_byte_count += n;
        return n;
    }
    return n == RD_TIMEOUT ? 0 : -1;
}

void drop_key_bytes(int n) {
    if (n > line.key_byte_count) n = line.key_byte_count;
    std::memmove(line.key_bytes, line.key_bytes + n, size_t(line.key_byte_count - n));
    line.key_byte_count -= n;
}

int64_t key_wait_left(int64_t deadline) {
    int64_t left = -1;
    if (deadline) {
        left = deadline - plat_now_ms();
        if (left < 0) left = 0;
    }
    int64_t a = plat_alarm_left_ms();
    if (a >= 0 && (left < 0 || a < left)) left = a;
    return left;
}

// Where messages go: standard output, unless that carries data.
int msg_fd() {
    if (line.console_out != 1) return line.console_out;
    return stdout_is_data() ? 2 : 1;
}

int put(const char* s, size_t n) {
    std::fflush(stdout);
    int d = msg_fd();
    size_t off = 0;
    while (off < n) {
        ssize_t w = write(d, s + off, n - off);
        if (w < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd p{d, POLLOUT, 0};
                poll(&p, 1, 100);
                continue;
            }
            return -1;
        }
        off += size_t(w);
    }
    return 0;
}

} // namespace

int key_decode(const unsigned char* s, int n, int* used, bool alt_keys) {
    *used = 0;
    if (n <= 0) return -1;
    if (s[0] != ESC) {
        *used = 1;
        return byte_code(s[0]);
    }
    if (n == 1) return -1;
    unsigned char c1 = s[1];
    if (c1 == '[' && n >= 3 && s[2] == '[') { // Linux console F1..F5
        if (n < 4) return -1;
        *used = 4;
        if (s[3] >= 'A' && s[3] <= 'E') return fn_code(fn_keys[s[3] - 'A'], 0);
        return -2;
    }
    if (c1 == '[') {
        int p[4] = {0, 0, 0, 0}, np = 0;
        bool digits = false;
        for (int i = 2; i < n; ++i) {
            unsigned char c = s[i];
            if (c >= '0' && c <= '9') {
                if (np < 4) p[np] = p[np] * 10 + (c - '0') > 9999 ? 9999 : p[np] * 10 + (c - '0');
                digits = true;
            } else if (c == ';') {
                if (np < 4) ++np;
                digits = false;
            } else if (c >= 0x40 && c <= 0x7E) {
                if (digits || np > 0) np = np < 4 ? np + 1 : 4;
                *used = i + 1;
                return csi_code(p, np, char(c));
            } else if (c < 0x20 || c > 0x7E) {
                *used = i; // broken sequence: drop what came before this byte
                return -2;
            }
            // other intermediate bytes: ignored
        }
        if (n >= int(sizeof line.key_bytes)) {
            *used = n;
            return -2;
        }
        return -1;
    }
    if (c1 == 'O') {
        if (n < 3) return -1;
        int code = ss3_code(char(s[2]));
        // Without Alt keys (the command prompt), Esc and an O that begins
        // no key are what was typed: completion, then the letters.
        if (code == -2 && !alt_keys) {
            *used = 1;
            return ESC;
        }
        *used = 3;
        return code;
    }
    if (int scan = alt_scan(c1); scan && alt_keys) {
        *used = 2;
        return 256 + scan;
    }
    // Esc followed by some other key typed at once: Esc alone.
    *used = 1;
    return ESC;
}

int key_decode_lone(const unsigned char* s, int n) {
    if (n == 1 && s[0] == ESC) return ESC;
    if (n == 2 && s[0] == ESC && s[1] == '[') return 256 + 0x1A; // Alt-[
    if (n == 2 && s[0] == ESC && s[1] == 'O') return 256 + 0x18; // Alt-O
    return -2;
}

int console_get_key(int timo) {
    if (!line.console_is_keyboard) {
        // The console is the line (remote mode) or no keyboard: one byte,
        // with the time-out honoured either way.
        if (line.device_fd >= 0 && line.ops == &console_ops) {
            int c = line_read_byte(timo > 0 ? timo : 0);
            return c < 0 ? -1 : c;
        }
        unsigned char b;
        int64_t deadline = timo > 0 ? plat_now_ms() + int64_t(timo) * 1000 : 0;
        for (;;) {
            int n = fd_read(line.console_in, &b, 1, key_wait_left(deadline), false);
            if (n > 0) return b;
            if (n != RD_TIMEOUT) return -1;
            if ((deadline && plat_now_ms() >= deadline) || plat_alarm_expired()) return -1;
        }
    }
    int64_t deadline = timo > 0 ? plat_now_ms() + int64_t(timo) * 1000 : 0;
    for (;;) {
        if (line.key_byte_count > 0) {
            int used = 0;
            // At the command prompt Esc and a key typed together are the
            // two keys (completion, then the key), never Alt with the key.
            int code =
                key_decode(line.key_bytes, line.key_byte_count, &used, !line.reading_command);
            if (code == -1) {
                int r = fill_key_buffer(ESC_WAIT_MS);
                if (r > 0) continue;
                if (r < 0 && line.key_byte_count == 0) return -1;
                // Nothing followed: a lone Esc (or Alt-[, Alt-O), or the
                // rest of a sequence was lost (then the fragment is dropped).
                code = key_decode_lone(line.key_bytes, line.key_byte_count);
                used = line.key_byte_count;
            }
            drop_key_bytes(used);
            if (code >= 0) return code;
            continue;
        }
        if ((deadline && plat_now_ms() >= deadline) || plat_alarm_expired()) return -1;
        int r = fill_key_buffer(key_wait_left(deadline));
        if (r < 0) return -1;
    }
}

int console_read_char(int timo) {
    for (;;) {
        int k = console_get_key(timo);
        if (k < 256) return k;
        if (k > 512 && (k & 0xFF) >= '0' && (k & 0xFF) <= '9') return k & 0xFF;
        if (k == K_TAB) return 9;
        if (line.reading_command) {
            if (k == 256 + 0x48 || k == K_UP) return 2;
            if (k == 256 + 0x50 || k == K_DOWN) return 14;
            if (k == K_LEFT || k == K_RIGHT || k == K_HOME || k == K_END || k == K_DELETE) return k;
        }
    }
}

int console_pending() {
    if (line.key_byte_count > 0) return 1;
    if (!line.console_is_keyboard && line.device_fd >= 0 && line.ops == &console_ops)
        return line_pending() > 0 ? 1 : 0;
    // Standard input that is no keyboard (a pipe, a file, end of file) has
    // no keys: what waits there is script text, not a key press.
    if (!line.console_is_keyboard) return 0;
    pollfd p{line.console_in, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLIN) ? 1 : 0;
}

// Keys one by one without echo. Ctrl-C still interrupts; the suspend
// character is disabled so that Ctrl-Z arrives as a key.
void console_raw_mode(int /*esc*/) {
    if (!line.console_is_keyboard) return;
    termios t{};
    if (tcgetattr(line.console_in, &t) != 0) return;
    if (!line.console_raw) {
        line.console_saved = t;
    } else {
        // Built again from the settings found, so that whatever a transfer
        // on this terminal changed (remote mode) is undone; only the speed
        // it was given stays.
        speed_t in = cfgetispeed(&t), out = cfgetospeed(&t);
        t = line.console_saved;
        cfsetispeed(&t, in);
        cfsetospeed(&t, out);
    }
    t.c_iflag &= ~(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
    t.c_lflag &= ~(ICANON | ECHO | ECHONL | IEXTEN);
    t.c_lflag |= ISIG;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    t.c_cc[VSUSP] = _POSIX_VDISABLE;
    if (tcsetattr(line.console_in, TCSADRAIN, &t) == 0) line.console_raw = true;
}

void console_cooked_mode(int /*esc*/) {
    if (!line.console_is_keyboard || !line.console_raw) return;
    tcsetattr(line.console_in, TCSADRAIN, &line.console_saved);
    line.console_raw = false;
}

// A terminal does not tell what keyboard is behind it.
std::string console_keyboard_name() {
    return "";
}

int console_put_char(int c) {
    char b = char(c);
    return put(&b, 1);
}

int console_write(int n, const char* s) {
    return n <= 0 ? 0 : put(s, size_t(n));
}
int console_put_string(const char* s) {
    return put(s, std::strlen(s));
}

int console_put_list(std::initializer_list<const char*> list) {
    for (const char* s : list) {
        if (!s || !*s) break;
        if (console_put_string(s) < 0) return -1;
    }
    return 0;
}

int console_put_line(const char* s) {
    if (console_put_string(s) < 0) return -1;
    return put("\r\n", 2);
}

// The window title, only when messages go to a terminal. The first change
// saves the terminal's own title on its title stack; system_end pops it.
void set_title(const char* text) {
    std::string t;
    for (const char* p = text; p && *p; ++p) {
        unsigned char c = (unsigned char)*p;
        if (c >= 0x20 && c != 0x7F) t += char(c);
    }
    line.title = t;
    int d = msg_fd();
    const char* term = getenv("TERM");
    if (!isatty(d) || !term || !std::strcmp(term, "dumb")) return;
    std::string seq;
    if (!line.title_pushed) {
        seq = "\033[22;0t";
        line.title_pushed = true;
    }
    seq += "\033]2;" + t + "\007";
    put(seq.data(), seq.size());
}

int get_title(char* buf, int n) {
    if (!buf || n <= 0) return -1;
    std::snprintf(buf, size_t(n), "%s", line.title.c_str());
    buf[n - 1] = 0;
    return 0;
}

void title_restore() {
    if (!line.title_pushed) return;
    line.title_pushed = false;
    put("\033[23;0t", 7);
}

} // namespace lv
