// INPUT, MINPUT, REINPUT and OUTPUT, with SET INPUT. INPUT reads the line
// (the console in remote mode) one character at a time into the ring that
// \v(input) and REINPUT read, and watches for its texts with precomputed
// fall-backs, so a text after megabytes of other output costs one step per
// byte. The deadline, INPUT SILENCE and the keyboard are checked on every
// pass, not only when the line goes quiet.
#include "script/converse.h"

#include <algorithm>
#include <cstring>

#include "comm/line.h"
#include "command/fields.h"
#include "command/loop.h"
#include "command/set.h"
#include "core/log.h"
#include "core/platform/platform.h"
#include "core/program.h"
#include "core/settings.h"
#include "protocol/packet.h"
#include "script/converse_shared.h"
#include "script/macros.h"
#include "terminal/term_settings.h"

namespace lv {

// The state that INPUT, MINPUT, REINPUT and SET INPUT share: the ring and its next slot, the
// counts, the number of the matched text, and the echo, silence and default-timeout settings.
// converse_reset replaces all of it with a fresh value.
ConverseState inp;

// ---- Matching ----------------------------------------------------------------------

TextMatcher::TextMatcher(std::string t) : text(std::move(t)), fail(text.size(), 0) {
    // fail[i] is the length of the longest proper prefix of text that also ends at text[i]. For
    // "abab": at i=1, 'b' differs from 'a', so 0; at i=2, 'a' equals text[0], so 1; at i=3, 'b'
    // equals text[1], so 2. The table is 0,0,1,2. An empty text leaves the table empty.
    for (size_t i = 1, k = 0; i < text.size(); ++i) {
        while (k > 0 && text[i] != text[k])
            k = size_t(fail[k - 1]);
        if (text[i] == text[k]) ++k;
        fail[i] = int(k);
    }
}

// pos is how many leading characters of the text the latest bytes match. A mismatch falls back
// through fail instead of re-reading earlier bytes, so each byte costs a bounded amortized number
// of steps. After a full match pos falls back as well, so overlapping matches count: with "aa",
// the bytes "aaa" return true on the second and on the third.
bool TextMatcher::feed(unsigned char c) {
    // An empty text never matches; this also keeps text[0] from being read out of range.
    if (text.empty()) return false;
    while (pos > 0 && (unsigned char)text[size_t(pos)] != c)
        pos = fail[size_t(pos - 1)];
    if ((unsigned char)text[size_t(pos)] == c) ++pos;
    if (pos == int(text.size())) {
        pos = fail[size_t(pos - 1)];
        return true;
    }
    return false;
}

// ---- Shared pieces -------------------------------------------------------------------

namespace converse_parts {

int receive_mask() {
    // With a 7-bit byte size, the high bit of each received byte is dropped.
    return terminal_settings.bytesize == 7 ? 0x7F : 0xFF;
}

int open_line() {
    // Returns 0 when the line is already open or opens now, and -1 when opening fails.
    if (line_is_open() >= 0) return 0;
    // line_open gets the address of a local copy, so anything it stores there leaves core.local
    // unchanged.
    int lcl = core.local;
    return line_open(line.device_name.c_str(), &lcl, settings.modem_type, 0) < 0 ? -1 : 0;
}

bool telnet() {
    // A negative open modem type, or the network setting, counts as a network connection; OUTPUT
    // uses this to decide on the telnet newline mode.
    return line.open_modem_type < 0 || settings.network;
}

void Hold::add(unsigned char c) {
    // Bytes collect until size of them are held, then go out in one write.
    buf.push_back(char(c));
    if (int(buf.size()) >= size) flush();
}

void Hold::flush() {
    if (buf.empty()) return;
    // A log hold writes its bytes raw to the session log; a console hold passes them through shown
    // first and writes what that returns.
    if (to_log) {
        log_write(LOG_SESSION, buf.data(), buf.size());
    } else {
        std::string v = shown.put(buf);
        console_write(int(v.size()), v.data());
    }
    buf.clear();
}

Hold::~Hold() {
    flush();
    // Only the console hold has a tail to write: whatever shown.finish still keeps back.
    if (to_log) return;
    std::string v = shown.finish();
    if (!v.empty()) console_write(int(v.size()), v.data());
}

bool key_pressed() {
    // Only a local session whose console is the keyboard can stop INPUT with a key.
    if (!core.local || !line.console_is_keyboard) return false;
    if (console_pending() <= 0) return false;
    console_read_char(1); // the key is consumed
    return true;
}

int64_t ms_left(int64_t deadline) {
    // A deadline already passed gives 0, so the read that follows waits for no time instead of a
    // negative one.
    int64_t l = deadline - plat_now_ms();
    return l < 0 ? 0 : l;
}

// A byte within ms: 0..255, -1 nothing arrived, -2 the line is gone.
int read_byte(int64_t ms) {
    int c = line_read_byte_ms(ms);
    if (c >= 0) return c;
    // Every negative result from the line other than -1 is reported as -2.
    return c == -1 ? -1 : -2;
}

} // namespace converse_parts

using namespace converse_parts;

std::string input_text() {
    // The ring is read in storage order, from slot 0 up to the first zero byte. strnlen stops at
    // INPUT_RING_SIZE when every slot is filled and no zero ends the ring. Zero bytes are never
    // stored, so a zero only marks a slot not yet filled.
    const char* p = reinterpret_cast<const char*>(inp.input_ring.data());
    return std::string(p, strnlen(p, INPUT_RING_SIZE));
}

void input_clear() {
    // Zeroing every slot makes \v(input) empty and makes REINPUT skip every slot.
    inp.input_ring.fill(0);
    inp.ring_next = 0;
}

void converse_reset() {
    inp = ConverseState{};
}

// ---- INPUT -----------------------------------------------------------------------------

int input_wait(int secs, const std::vector<std::string>& texts) {
    // Local mode conditions the line for terminal use; remote mode opens it if needed. Either
    // failure ends INPUT with 0, as a timeout would.
    if (core.local) {
        if (line_terminal_mode(core.speed, settings.flow) < 0) {
            parser_printf("?Can't condition line for INPUT\n");
            return 0;
        }
    } else if (open_line() < 0) {
        return 0;
    }
    if (secs < 1) secs = 1;
    // No texts, or an empty first text, means any byte ends the INPUT.
    bool anychar = texts.empty() || texts[0].empty();
    // The case setting of the current level decides; the clamp keeps the index inside the table
    // whatever command_level holds.
    bool fold =
        script.input_case_matters[size_t(std::clamp(script.command_level, 0, COMMAND_LEVEL_MAX))] ==
        0;
    std::vector<TextMatcher> m;
    m.reserve(texts.size());
    for (const auto& t : texts) {
        // Texts are lowered once here, and take lowers each incoming byte, so both sides compare
        // in lower case.
        std::string s = t;
        if (fold)
            for (auto& c : s)
                c = char(lower_byte((unsigned char)c));
        m.emplace_back(std::move(s));
    }
    // A result left by an earlier INPUT must not survive this one.
    inp.minput = 0;
    inp.incount = 0;

    // echo goes to the console and ses to the session log; both are batched, so a burst of bytes
    // costs one write each.
    Hold echo(INPUT_HOLD_SIZE, false), ses(INPUT_HOLD_SIZE, true);
    struct Flush {
        Hold &a, &b;
        ~Flush() {
            a.flush();
            b.flush();
        }
    } flush_on_exit{echo, ses};

    int mask = receive_mask();
    // Example: asking for 2 seconds when now is 1000 gives a deadline of 3001.
    int64_t now = plat_now_ms();
    // The clock counts whole milliseconds: one more makes sure the wait
    // lasts at least the seconds asked for.
    int64_t deadline = now + int64_t(secs) * 1000 + 1;
    int64_t last = now; // the last character, or the start
    // While bytes keep flowing, the keyboard and interrupt checks run at most every 100 ms; they
    // also run after every empty read.
    int64_t next_key = now + 100;
    // One character: 1 when the INPUT is done.
    auto take = [&](int c) {
        // Each byte is masked and kept in last_char. A NUL is neither stored nor echoed: it ends
        // an any-byte INPUT with incount 1 and is otherwise ignored.
        c &= mask;
        inp.last_char = c;
        if (c == 0) {
            if (!anychar) return 0;
            inp.incount = 1;
            return 1;
        }
        // The ring wraps at INPUT_RING_SIZE, so each new byte overwrites the oldest one.
        inp.input_ring[size_t(inp.ring_next)] = (unsigned char)c;
        inp.ring_next = (inp.ring_next + 1) % INPUT_RING_SIZE;
        inp.incount++;
        if (inp.input_echo) echo.add((unsigned char)c);
        if (logs.session_log_on) ses.add((unsigned char)c);
        if (anychar) return 1;
        unsigned char k = fold ? lower_byte((unsigned char)c) : (unsigned char)c;
        // Matchers are fed in order and the first to complete wins, so minput is its 1-based
        // number; matchers after it never see that byte.
        for (size_t i = 0; i < m.size(); ++i)
            if (m[i].feed(k)) {
                inp.minput = int(i) + 1;
                return 1;
            }
        return 0;
    };
    for (;;) {
        // Each read waits at most 100 ms, so the deadline, silence and keyboard checks below still
        // run when the line is quiet.
        int c = read_byte(std::min<int64_t>(ms_left(deadline), 100));
        if (c == -2) return 0; // hang-up, closed connection, dead device
        if (c >= 0) {
            if (take(c)) return 1;
            // The rest of what one read brought, without a clock reading
            // per byte; the limits are checked after each such burst.
            while (line.read_ahead_next < line.read_ahead_count)
                if (take(line_read_byte(0))) return 1;
        }
        now = plat_now_ms();
        // Silence is measured from the last byte that arrived, or from the start if none has.
        if (c >= 0) last = now;
        // Flushing on every pass shows echoed text promptly instead of only when a hold fills.
        echo.flush();
        ses.flush();
        if (now >= next_key || c < 0) {
            next_key = now + 100;
            plat_check_interrupt();
            if (key_pressed()) return 0;
        }
        if (now >= deadline) return 0;
        // Example: with silence 3 and the last byte at 10000 ms, the INPUT fails on the first pass
        // after 13000.
        if (inp.silence_seconds > 0 && now - last > int64_t(inp.silence_seconds) * 1000) return 0;
    }
}

int input_search(const std::string& text) {
    // For REINPUT, an empty text always succeeds.
    if (text.empty()) return 1;
    bool fold =
        script.input_case_matters[size_t(std::clamp(script.command_level, 0, COMMAND_LEVEL_MAX))] ==
        0;
    std::string s = text;
    if (fold)
        for (auto& c : s)
            c = char(lower_byte((unsigned char)c));
    TextMatcher m(s);
    // The walk starts at ring_next, which is the oldest byte once the ring has wrapped, so a text
    // split across the wrap point is still found. Zero slots are skipped, and the same case rule
    // as INPUT applies.
    for (int i = 0; i < INPUT_RING_SIZE; ++i) {
        unsigned char c = inp.input_ring[size_t((inp.ring_next + i) % INPUT_RING_SIZE)];
        if (c == 0) continue; // not filled yet
        if (m.feed(fold ? lower_byte(c) : c)) return 1;
    }
    return 0;
}

// ---- OUTPUT ---------------------------------------------------------------------------

bool output_protect(const std::string& s, std::string& out, size_t room) {
    // Copies s into out, adding a second backslash before b, B, l or L when a lone backslash
    // precedes it: "\b" becomes "\\b", while "\\b" is left alone because its backslash is already
    // doubled. Returns false as soon as out would pass room, leaving out partly filled.
    out.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        bool single = i > 0 && s[i - 1] == '\\' && (i < 2 || s[i - 2] != '\\');
        if (single && (c == 'b' || c == 'B' || c == 'l' || c == 'L')) {
            if (out.size() >= room) return false;
            out += '\\';
        }
        if (out.size() >= room) return false;
        out += c;
    }
    return true;
}

namespace {

// Sends OUTPUT's buffer: at once, or a character at a time with the pacing.
bool send_output_buffer(std::string& b) {
    // With pacing, each byte is written alone and followed by a pause of pacing milliseconds; the
    // loop stops at the first failed write.
    if (b.empty()) return true;
    bool ok = true;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(b.data());
    if (settings.pacing <= 0) {
        ok = line_write(p, int(b.size())) == int(b.size());
    } else {
        for (size_t i = 0; i < b.size() && ok; ++i) {
            ok = line_write_byte(p[i]) == 1;
            sleep_ms(settings.pacing);
        }
    }
    // The buffer is emptied even after a failure, so nothing in it is sent twice.
    b.clear();
    if (!ok && core.messages_on) parser_printf("OUTPUT error\n");
    return ok;
}

} // namespace

int output_send(const std::string& text) {
    // The line is made ready the same way as for INPUT; if that fails, nothing is sent and the
    // result is 0.
    if (core.local) {
        if (line_terminal_mode(core.speed, settings.flow) < 0) return 0;
    } else if (open_line() < 0) {
        return 0;
    }
    std::string obuf;
    bool ok = true;
    // A LF follows each CR when the terminal newline setting is on, or when a network connection
    // is in telnet newline mode.
    bool nlm = terminal_settings.newline || (telnet() && settings.telnet_newline_mode);
    auto out1 = [&](int c) {
        // Parity is applied to the byte that is sent; the session log, written only when duplex is
        // set, gets the byte without parity.
        obuf += char(apply_parity((unsigned char)c, settings.parity));
        if (logs.session_log_on && settings.duplex) {
            char b = char(c);
            log_write(LOG_SESSION, &b, 1);
        }
        if (int(obuf.size()) >= OUTPUT_BUFFER_SIZE) ok = send_output_buffer(obuf);
    };
    output_walk(text, [&](int c) {
        if (!ok) return;
        // A negative code from output_walk asks for a break: -1 means a normal break and any other
        // negative means a long one. Whatever is buffered goes out first, so the break comes after
        // it.
        if (c < 0) {
            if (!(ok = send_output_buffer(obuf))) return;
            if ((c == -1 ? line_send_break() : line_send_long_break()) < 0) {
                if (core.messages_on) parser_printf("OUTPUT error\n");
                ok = false;
            }
            return;
        }
        out1(c);
        // A CR sends the buffer, so each line leaves as soon as it ends instead of waiting for the
        // buffer to fill.
        if (c == '\r' && ok) {
            if (nlm) out1('\n');
            if (ok) ok = send_output_buffer(obuf);
        }
    });
    // This sends the tail that follows the last CR.
    if (ok) ok = send_output_buffer(obuf);
    return ok ? 1 : 0;
}

// ---- Commands ---------------------------------------------------------------------------

namespace {

// A text that begins with "{" and ends with "}" loses both.
std::string unbrace(const std::string& s) {
    // Both ends must be braces: "{a}" gives "a", while "{a" stays as it is.
    if (s.size() >= 2 && s.front() == '{' && s.back() == '}') return s.substr(1, s.size() - 2);
    return s;
}

int current_level() {
    // The clamp keeps indexes into the per-level tables in range.
    return std::clamp(script.command_level, 0, COMMAND_LEVEL_MAX);
}

} // namespace

int cmd_input(int cx) {
    int n = 0;
    // The default is the SET INPUT DEFAULT-TIMEOUT value; any number below 1 becomes 1.
    std::string d = std::to_string(inp.default_timeout);
    int x = field_number("seconds to wait for input", d.c_str(), 10, n, expand_command_text,
                         INT32_MIN, INT32_MAX);
    if (x < 0) return x;
    if (n < 1) n = 1;
    std::vector<std::string> texts;
    if (cx == XXMINP) {
        int i = 0;
        // MINPUT reads up to MINPUT_TEXTS_MAX words and stops early when field_word returns 1. A
        // word that begins with "{" loses it and its last "}".
        for (; i < MINPUT_TEXTS_MAX; ++i) {
            std::string w;
            int y = field_word("List of input strings", "", w, expand_command_text);
            if (y < 0) return y;
            if (!w.empty() && w[0] == '{') {
                w.erase(0, 1);
                size_t b = w.rfind('}');
                if (b != std::string::npos) w.erase(b, 1);
            }
            inp.minput_texts[size_t(i)] = w;
            texts.push_back(w);
            if (y == 1) break;
        }
        // Slots past the last word are emptied, so texts from an earlier MINPUT do not remain.
        for (int k = i + 1; k < MINPUT_TEXTS_MAX; ++k)
            inp.minput_texts[size_t(k)].clear();
        if (i == MINPUT_TEXTS_MAX) {
            // A seventeenth word is not read; the command ends here.
            std::string rest;
            // The rest of the line is read and dropped; -3, meaning nothing is there, is accepted.
            int y = field_text("", "", rest, nullptr);
            if (y < 0 && y != -3) return y;
        }
    } else {
        std::string t;
        int y = field_text("Material to be input", "", t, expand_command_text);
        if (y < 0 && y != -3) return y;
        texts.push_back(unbrace(t));
    }
    // REINPUT looks only at the first text, and only in what the ring already holds.
    int r = cx == XXREI ? input_search(texts[0]) : input_wait(n, texts);
    core.success = r;
    // With timeout-action quit, a failure leaves the current level. The message shows only once
    // back at level 0 with prompts on.
    if (r == 0 && script.input_timeout_quits[size_t(current_level())]) {
        pop_command_level();
        if (script.command_level == 0 && core.prompt_on)
            parser_printf("%s", cx == XXINP    ? "?INPUT timed out\n"
                                : cx == XXMINP ? "?MINPUT timed out\n"
                                               : "?REINPUT failed\n");
    }
    return r;
}

int cmd_output(int) {
    std::string t;
    // -3, meaning no text was given, is not an error: an empty text goes on to be sent.
    int x = field_text("Text to be output", "", t, nullptr);
    if (x < 0 && x != -3) return x;
    t = unbrace(t);
    // The expansion goes into what is left of the command buffer's room.
    constexpr size_t ROOM = 1033;
    std::string copy;
    // output_protect limits the copy to ROOM, and expand_escapes gets whatever room the copy
    // leaves.
    if (!output_protect(t, copy, ROOM)) {
        parser_printf("?OUTPUT text too long\n");
        core.success = 0;
        return 0;
    }
    std::string exp;
    int room = int(ROOM - copy.size());
    if (expand_escapes(copy, exp, room) < 0) {
        core.success = 0;
        return 0;
    }
    // The result of the send becomes the command's success.
    core.success = output_send(exp);
    return core.success;
}

// ---- SET INPUT ----------------------------------------------------------------------------

namespace {

// The numbers select the branch in set_input: 0 is default-timeout (marked invisible), 1 is
// timeout-action, 2 is case, 3 is echo and 4 is silence.
constexpr KeywordEntry input_options[] = {{"case", 2, 0},
                                          {"default-timeout", 0, KWF_INVISIBLE},
                                          {"echo", 3, 0},
                                          {"silence", 4, 0},
                                          {"timeout-action", 1, 0}};
// These values are stored as they are: quit is 1 and observe is 1.
constexpr KeywordEntry timeout_actions[] = {{"proceed", 0, 0}, {"quit", 1, 0}};
constexpr KeywordEntry case_options[] = {{"ignore", 0, 0}, {"observe", 1, 0}};

} // namespace

std::vector<NamedTable> converse_keyword_tables() {
    // Each name is paired with the keyword table the parser offers after it.
    return {{"input", input_options},
            {"input timeout-action", timeout_actions},
            {"input case", case_options},
            {"transmit", transmit_table()}};
}

void show_input() {
    // The timeout-action shown is the current level's setting.
    int lv = current_level();
    parser_printf(" Input timeout-action: %s, default-timeout: %d, echo: %s, silence: %d\n",
                  script.input_timeout_quits[size_t(lv)] ? "quit" : "proceed", inp.default_timeout,
                  inp.input_echo ? "on" : "off", inp.silence_seconds);
}

int set_input() {
    int x = field_keyword(input_options, "INPUT command parameter", "", expand_command_text);
    if (x < 0) return x;
    int n = 0, y = 0;
    switch (x) {
    case 0:
        y = field_number("Positive number", "", 10, n, expand_command_text);
        return set_number(inp.default_timeout, n, y, 94);
    case 1:
    // Both settings apply to the current level only. push_command_level copies them into each new
    // level, so deeper levels inherit them, but nothing flows back up when a level ends.
    case 2: {
        y = field_keyword(x == 1 ? KeyTable(timeout_actions) : KeyTable(case_options), "", "",
                          expand_command_text);
        if (y < 0) return y;
        int z = field_confirm();
        if (z < 0) return z;
        (x == 1 ? script.input_timeout_quits : script.input_case_matters)[size_t(current_level())] =
            y;
        core.success = 1;
        return 1;
    }
    case 3: return set_on_off(inp.input_echo);
    default:
        y = field_number("Seconds of inactivity before INPUT fails", "", 10, n,
                         expand_command_text);
        // input_wait tests for a value above zero, so 0 turns the silence check off.
        return set_number(inp.silence_seconds, n, y, -1);
    }
}

} // namespace lv
