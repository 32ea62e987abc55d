// SCRIPT: a login dialog in one line of expect and send texts, with
// alternatives ("ogin:--ogin:" sends a bare carriage return and waits again
// when the first wait fails) and the "~" escapes. Each expect waits until a
// deadline (the ~w time-out, never disarmed), comparing the last seven
// characters received.
#include "script/converse.h"

#include <cerrno>
#include <cstring>

#include "comm/line.h"
#include "command/fields.h"
#include "command/loop.h"
#include "core/log.h"
#include "core/platform/platform.h"
#include "core/program.h"
#include "core/settings.h"
#include "protocol/packet.h"
#include "script/converse_shared.h"
#include "script/macros.h"
#include "terminal/term_settings.h"

namespace lv {

using namespace converse_parts;

std::string ScriptText::whole() const {
    std::string w;
    for (const auto& p : parts)
        w += p;
    return w;
}

ScriptText script_text_decode(const std::string& s, size_t& pos) {
    ScriptText t;
    size_t total = 0;
    bool content = false, had_w = false;
    // Texts are bounded while they are decoded: what passes the limit is
    // dropped, the rest of the field is still read.
    auto add = [&](int c) {
        content = true;
        if (total >= size_t(SCRIPT_TEXT_MAX)) return;
        t.parts.back() += char(c);
        ++total;
    };
    while (pos < s.size()) {
        char c = s[pos];
        if (c == '-' || c == ' ' || c == '\t') break;
        ++pos;
        if (c != '~') {
            add((unsigned char)c);
            continue;
        }
        if (pos >= s.size()) { // a lone tilde at the end is itself
            add('~');
            break;
        }
        char e = s[pos++];
        switch (e) {
        case 'b': add(8); break;
        case 'c':
            t.no_return = true;
            content = true;
            break;
        case 'd':
            t.parts.emplace_back();
            content = true;
            break;
        case 'n': add(10); break;
        case 'q': add('?'); break;
        case 'r': add(13); break;
        case 's': add(' '); break;
        case 't': add(9); break;
        case 'x': add(17); break;
        case 'w': {
            int v = 0, nd = 0;
            while (nd < 2 && pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
                v = v * 10 + (s[pos++] - '0');
                ++nd;
            }
            // No wait without a limit: ~w0 is the shortest real one.
            t.timeout = nd == 0 ? 15 : v < 1 ? 1 : v;
            had_w = true;
            break;
        }
        default:
            if (e >= '0' && e <= '9') {
                int v = (e - '0') % 8;
                for (int nd = 1; nd < 3 && pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; ++nd)
                    v = v * 8 + (s[pos++] - '0') % 8;
                add(v & 0xFF);
            } else {
                add((unsigned char)e); // ~~, ~-, ~", ~' and any other
            }
        }
    }
    t.timeout_only = had_w && !content;
    return t;
}

namespace {

struct DialogEcho {
    bool echo = false;
    Hold screen_hold{SCRIPT_HOLD_SIZE, false};
    Hold log_hold{SCRIPT_HOLD_SIZE, true};
    void take(unsigned char c) {
        if (echo) screen_hold.add(c);
        if (logs.session_log_on) log_hold.add(c);
    }
    void flush() {
        screen_hold.flush();
        log_hold.flush();
    }
};

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

void skip_blanks(const std::string& s, size_t& pos) {
    while (pos < s.size() && is_blank(s[pos]))
        ++pos;
}

// What waits on the line goes to the echo and the session log, or is
// discarded when neither wants it. Bounded in time: a host that never
// stops talking cannot hold it.
bool drain_input(DialogEcho& sc) {
    if (!logs.session_log_on && !sc.echo && !telnet()) {
        line_flush_input();
        return true;
    }
    int64_t deadline = plat_now_ms() + 1000;
    while (line_pending() > 0 && plat_now_ms() < deadline) {
        int c = read_byte(0);
        if (c == -2) return false;
        if (c < 0) break;
        sc.take((unsigned char)(c & 0x7F));
    }
    sc.flush();
    return true;
}

// Waits for one expect text: true when it arrived.
bool expect_text(DialogEcho& sc, const ScriptText& t) {
    std::string want = t.whole();
    if (want.empty()) {
        sleep_ms(2000);
        return true;
    }
    if (want.size() > 7) want.erase(0, want.size() - 7);
    std::string win;
    int64_t deadline = plat_now_ms() + int64_t(inp.expect_timeout) * 1000 + 1;
    struct Out {
        DialogEcho& s;
        ~Out() { s.flush(); }
    } out{sc};
    auto take = [&](int c) {
        c &= 0x7F;
        sc.take((unsigned char)c);
        win += char(c);
        if (win.size() > 7) win.erase(0, 1);
        return win.size() >= want.size() &&
               win.compare(win.size() - want.size(), want.size(), want) == 0;
    };
    for (;;) {
        int c = read_byte(std::min<int64_t>(ms_left(deadline), 100));
        if (c == -2) return false;
        if (c >= 0) {
            if (take(c)) return true;
            // The rest of one read's burst; the limit is checked after it.
            while (line.read_ahead_next < line.read_ahead_count)
                if (take(line_read_byte(0))) return true;
        }
        sc.flush();
        plat_check_interrupt();
        if (plat_now_ms() >= deadline) return false;
    }
}

void show_sent(DialogEcho& sc, const char* s, size_t n) {
    if (!sc.echo || !settings.duplex) return;
    std::string v = echo_visible(std::string_view(s, n));
    console_write(int(v.size()), v.data());
}

void log_sent(const char* s, size_t n) {
    if (logs.session_log_on && settings.duplex) log_write(LOG_SESSION, s, n);
}

// Sends one text: false when it could not be sent.
bool send_text(DialogEcho& sc, const ScriptText& t) {
    std::string w = t.whole();
    if (w == "EOT") {
        if (line_write_byte(apply_parity(4, settings.parity)) < 0) return false;
        if (sc.echo) console_put_string("<EOT>");
        log_sent("<EOT>", 5);
        return true;
    }
    if (w == "BREAK" || w == "\\b" || w == "\\B") {
        if (line_send_break() < 0) return false;
        if (sc.echo) console_put_string("<BREAK>");
        if (logs.session_log_on) log_write(LOG_SESSION, "{BREAK}", 7);
        return true;
    }
    for (size_t i = 0; i < t.parts.size(); ++i) {
        if (i > 0) sleep_ms(300);
        const std::string& p = t.parts[i];
        std::string b = p;
        for (auto& c : b)
            c = char(apply_parity((unsigned char)c, settings.parity));
        if (!b.empty() &&
            line_write(reinterpret_cast<const unsigned char*>(b.data()), int(b.size())) < 0)
            return false;
        show_sent(sc, p.data(), p.size());
        log_sent(p.data(), p.size());
    }
    if (!t.no_return) {
        if (line_write_byte(apply_parity(13, settings.parity)) < 0) return false;
        log_sent("\r", 1);
    }
    return true;
}

// The next expect text, after any fields that only set the time-out.
ScriptText next_expect(const std::string& s, size_t& pos) {
    for (;;) {
        ScriptText t = script_text_decode(s, pos);
        if (t.timeout > 0) inp.expect_timeout = t.timeout;
        if (!t.timeout_only || pos >= s.size() || !is_blank(s[pos])) return t;
        skip_blanks(s, pos);
        if (pos >= s.size()) return t;
    }
}

ScriptText next_send(const std::string& s, size_t& pos) {
    ScriptText t = script_text_decode(s, pos);
    if (t.timeout > 0) inp.expect_timeout = t.timeout;
    return t;
}

bool run_script(DialogEcho& sc, const std::string& s) {
    size_t pos = 0;
    for (;;) {
        skip_blanks(s, pos);
        if (pos >= s.size()) return true;
        ScriptText e = next_expect(s, pos);
        if (e.timeout_only && pos >= s.size()) return true;
        bool got = expect_text(sc, e);
        while (!got) {
            if (pos >= s.size() || s[pos] != '-') return false;
            ++pos;
            if (!drain_input(sc)) return false;
            if (!send_text(sc, next_send(s, pos))) return false;
            if (pos >= s.size() || s[pos] != '-') return false;
            ++pos;
            got = expect_text(sc, next_expect(s, pos));
        }
        // The rest of the field (alternatives not needed) is skipped.
        while (pos < s.size() && !is_blank(s[pos]))
            pos += s[pos] == '~' ? 2 : 1;
        skip_blanks(s, pos);
        if (!drain_input(sc)) return false;
        if (pos < s.size() && !send_text(sc, next_send(s, pos))) return false;
    }
}

} // namespace

int run_login_script(const std::string& text) {
    if (core.speed < 0) core.speed = line_get_speed();
    if (open_line() < 0) {
        int e = errno;
        parser_printf("Sorry, can't open %s: %s\n", line.device_name.c_str(),
                      std::strerror(e ? e : ENODEV));
        return 0;
    }
    if (core.speed < 0) core.speed = line_get_speed();
    DialogEcho sc;
    sc.echo = settings.script_echo && !core.quiet && core.background_mode <= 0;
    if (sc.echo && script.command_level > 1)
        sc.echo =
            script.command_stack[size_t(std::min(script.command_level, COMMAND_LEVEL_MAX))].src ==
                    CMD_FILE
                ? script.take_echo
                : script.macro_echo;
    if (sc.echo) {
        if (telnet())
            parser_printf("Executing SCRIPT to host %s.\n", line.device_name.c_str());
        else
            parser_printf("Executing SCRIPT through %s, speed %ld.\n", line.device_name.c_str(),
                          core.speed);
    }
    if (line_terminal_mode(core.speed, settings.flow) < 0) {
        parser_printf("Sorry, Can't condition communication line\n");
        return 0;
    }
    bool ok = drain_input(sc) && run_script(sc, text);
    sc.flush();
    if (sc.echo) parser_printf(ok ? "Script successful.\n" : "Sorry, script failed\n");
    return ok ? 1 : 0;
}

int cmd_script(int) {
    std::string t;
    int x = field_text("expect-send expect-send ...", "", t, expand_command_text);
    if (x < 0 && x != -3) return x;
    core.success = run_login_script(t);
    return core.success;
}

} // namespace lv
