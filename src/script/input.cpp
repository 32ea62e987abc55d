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
#include "core/settings.h"
#include "core/log.h"
#include "core/program.h"
#include "core/platform/platform.h"
#include "protocol/packet.h"
#include "script/converse_shared.h"
#include "script/macros.h"
#include "terminal/term_settings.h"

namespace lv {

InpState inp;

// ---- Matching ----------------------------------------------------------------------

InpMatch::InpMatch(std::string t) : text(std::move(t)), fail(text.size(), 0) {
    for (size_t i = 1, k = 0; i < text.size(); ++i) {
        while (k > 0 && text[i] != text[k])
            k = size_t(fail[k - 1]);
        if (text[i] == text[k]) ++k;
        fail[i] = int(k);
    }
}

bool InpMatch::feed(unsigned char c) {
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

namespace inpx {

int term_mask() {
    return tset.bytesize == 7 ? 0x7F : 0xFF;
}

int open_line() {
    if (ttisopen() >= 0) return 0;
    int lcl = core.local;
    return ttopen(line.ttname.c_str(), &lcl, settings.mdmtyp, 0) < 0 ? -1 : 0;
}

bool telnet() {
    return line.ttmodem < 0 || settings.network;
}

void Hold::add(unsigned char c) {
    buf.push_back(char(c));
    if (int(buf.size()) >= size) flush();
}

void Hold::flush() {
    if (buf.empty()) return;
    if (to_log) {
        log_write(LOG_SESSION, buf.data(), buf.size());
    } else {
        conputn(int(buf.size()), buf.data());
    }
    buf.clear();
}

bool key_pressed() {
    if (!core.local || !line.conkeybd) return false;
    if (conchk() <= 0) return false;
    coninc(1); // the key is consumed
    return true;
}

int64_t ms_left(int64_t deadline) {
    int64_t l = deadline - plat_msnow();
    return l < 0 ? 0 : l;
}

// A byte within ms: 0..255, -1 nothing arrived, -2 the line is gone.
int read_byte(int64_t ms) {
    int c = ttinc_ms(ms);
    if (c >= 0) return c;
    return c == -1 ? -1 : -2;
}

} // namespace inpx

using namespace inpx;

std::string inp_text() {
    const char* p = reinterpret_cast<const char*>(inp.inpbuf.data());
    return std::string(p, strnlen(p, INPBUFSIZ));
}

void inp_clear() {
    inp.inpbuf.fill(0);
    inp.inpbp = 0;
}

void inp_reset() {
    inp = InpState{};
}

// ---- INPUT -----------------------------------------------------------------------------

int doinput(int secs, const std::vector<std::string>& texts) {
    if (core.local) {
        if (ttvtmode(core.speed, settings.flow) < 0) {
            cmprintf("?Can't condition line for INPUT\n");
            return 0;
        }
    } else if (open_line() < 0) {
        return 0;
    }
    if (secs < 1) secs = 1;
    bool anychar = texts.empty() || texts[0].empty();
    bool fold = script.inpcas[size_t(std::clamp(script.cmdlvl, 0, CMDSTKL))] == 0;
    std::vector<InpMatch> m;
    m.reserve(texts.size());
    for (const auto& t : texts) {
        std::string s = t;
        if (fold)
            for (auto& c : s)
                c = char(inp_lower((unsigned char)c));
        m.emplace_back(std::move(s));
    }
    inp.minput = 0;
    inp.incount = 0;

    Hold echo(INPHOLD, false), ses(INPHOLD, true);
    struct Flush {
        Hold &a, &b;
        ~Flush() {
            a.flush();
            b.flush();
        }
    } flush_on_exit{echo, ses};

    int mask = term_mask();
    int64_t now = plat_msnow();
    // The clock counts whole milliseconds: one more makes sure the wait
    // lasts at least the seconds asked for.
    int64_t deadline = now + int64_t(secs) * 1000 + 1;
    int64_t last = now; // the last character, or the start
    int64_t next_key = now + 100;
    // One character: 1 when the INPUT is done.
    auto take = [&](int c) {
        c &= mask;
        inp.inchar = c;
        if (c == 0) {
            if (!anychar) return 0;
            inp.incount = 1;
            return 1;
        }
        inp.inpbuf[size_t(inp.inpbp)] = (unsigned char)c;
        inp.inpbp = (inp.inpbp + 1) % INPBUFSIZ;
        inp.incount++;
        if (inp.inecho) echo.add((unsigned char)c);
        if (logs.session_log_on) ses.add((unsigned char)c);
        if (anychar) return 1;
        unsigned char k = fold ? inp_lower((unsigned char)c) : (unsigned char)c;
        for (size_t i = 0; i < m.size(); ++i)
            if (m[i].feed(k)) {
                inp.minput = int(i) + 1;
                return 1;
            }
        return 0;
    };
    for (;;) {
        int c = read_byte(std::min<int64_t>(ms_left(deadline), 100));
        if (c == -2) return 0; // hang-up, closed connection, dead device
        if (c >= 0) {
            if (take(c)) return 1;
            // The rest of what one read brought, without a clock reading
            // per byte; the limits are checked after each such burst.
            while (line.ridx < line.rcount)
                if (take(ttinc(0))) return 1;
        }
        now = plat_msnow();
        if (c >= 0) last = now;
        echo.flush();
        ses.flush();
        if (now >= next_key || c < 0) {
            next_key = now + 100;
            plat_check_interrupt();
            if (key_pressed()) return 0;
        }
        if (now >= deadline) return 0;
        if (inp.insilence > 0 && now - last > int64_t(inp.insilence) * 1000) return 0;
    }
}

int doreinput(const std::string& text) {
    if (text.empty()) return 1;
    bool fold = script.inpcas[size_t(std::clamp(script.cmdlvl, 0, CMDSTKL))] == 0;
    std::string s = text;
    if (fold)
        for (auto& c : s)
            c = char(inp_lower((unsigned char)c));
    InpMatch m(s);
    for (int i = 0; i < INPBUFSIZ; ++i) {
        unsigned char c = inp.inpbuf[size_t((inp.inpbp + i) % INPBUFSIZ)];
        if (c == 0) continue; // not filled yet
        if (m.feed(fold ? inp_lower(c) : c)) return 1;
    }
    return 0;
}

// ---- OUTPUT ---------------------------------------------------------------------------

bool output_protect(const std::string& s, std::string& out, size_t room) {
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
    if (b.empty()) return true;
    bool ok = true;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(b.data());
    if (settings.pacing <= 0) {
        ok = ttol(p, int(b.size())) == int(b.size());
    } else {
        for (size_t i = 0; i < b.size() && ok; ++i) {
            ok = ttoc(p[i]) == 1;
            msleep(settings.pacing);
        }
    }
    b.clear();
    if (!ok && core.messages_on) cmprintf("OUTPUT error\n");
    return ok;
}

} // namespace

int dooutput(const std::string& text) {
    if (core.local) {
        if (ttvtmode(core.speed, settings.flow) < 0) return 0;
    } else if (open_line() < 0) {
        return 0;
    }
    std::string obuf;
    bool ok = true;
    bool nlm = tset.newline || (telnet() && settings.tn_nlm);
    auto out1 = [&](int c) {
        obuf += char(dopar((unsigned char)c, settings.parity));
        if (logs.session_log_on && settings.duplex) {
            char b = char(c);
            log_write(LOG_SESSION, &b, 1);
        }
        if (int(obuf.size()) >= OBUFL) ok = send_output_buffer(obuf);
    };
    output_walk(text, [&](int c) {
        if (!ok) return;
        if (c < 0) {
            if (!(ok = send_output_buffer(obuf))) return;
            if ((c == -1 ? ttbreak() : ttlongbreak()) < 0) {
                if (core.messages_on) cmprintf("OUTPUT error\n");
                ok = false;
            }
            return;
        }
        out1(c);
        if (c == '\r' && ok) {
            if (nlm) out1('\n');
            if (ok) ok = send_output_buffer(obuf);
        }
    });
    if (ok) ok = send_output_buffer(obuf);
    return ok ? 1 : 0;
}

// ---- Commands ---------------------------------------------------------------------------

namespace {

// A text that begins with "{" and ends with "}" loses both.
std::string unbrace(const std::string& s) {
    if (s.size() >= 2 && s.front() == '{' && s.back() == '}') return s.substr(1, s.size() - 2);
    return s;
}

int current_level() {
    return std::clamp(script.cmdlvl, 0, CMDSTKL);
}

} // namespace

int doinputcmd(int cx) {
    int n = 0;
    std::string d = std::to_string(inp.indef);
    int x = cmnum("seconds to wait for input", d.c_str(), 10, n, cmdpreproc, INT32_MIN, INT32_MAX);
    if (x < 0) return x;
    if (n < 1) n = 1;
    std::vector<std::string> texts;
    if (cx == XXMINP) {
        int i = 0;
        for (; i < MINPMAX; ++i) {
            std::string w;
            int y = cmfld("List of input strings", "", w, cmdpreproc);
            if (y < 0) return y;
            if (!w.empty() && w[0] == '{') {
                w.erase(0, 1);
                size_t b = w.rfind('}');
                if (b != std::string::npos) w.erase(b, 1);
            }
            inp.mtexts[size_t(i)] = w;
            texts.push_back(w);
            if (y == 1) break;
        }
        for (int k = i + 1; k < MINPMAX; ++k)
            inp.mtexts[size_t(k)].clear();
        if (i == MINPMAX) {
            // A seventeenth word is not read; the command ends here.
            std::string rest;
            int y = cmtxt("", "", rest, nullptr);
            if (y < 0 && y != -3) return y;
        }
    } else {
        std::string t;
        int y = cmtxt("Material to be input", "", t, cmdpreproc);
        if (y < 0 && y != -3) return y;
        texts.push_back(unbrace(t));
    }
    int r = cx == XXREI ? doreinput(texts[0]) : doinput(n, texts);
    core.success = r;
    if (r == 0 && script.intime[size_t(current_level())]) {
        popclvl();
        if (script.cmdlvl == 0 && core.prompt_on)
            cmprintf("%s", cx == XXINP    ? "?INPUT timed out\n"
                           : cx == XXMINP ? "?MINPUT timed out\n"
                                          : "?REINPUT failed\n");
    }
    return r;
}

int dooutputcmd(int) {
    std::string t;
    int x = cmtxt("Text to be output", "", t, nullptr);
    if (x < 0 && x != -3) return x;
    t = unbrace(t);
    // The expansion goes into what is left of the command buffer's room.
    constexpr size_t ROOM = 1033;
    std::string copy;
    if (!output_protect(t, copy, ROOM)) {
        cmprintf("?OUTPUT text too long\n");
        core.success = 0;
        return 0;
    }
    std::string exp;
    int room = int(ROOM - copy.size());
    if (xxstring(copy, exp, room) < 0) {
        core.success = 0;
        return 0;
    }
    core.success = dooutput(exp);
    return core.success;
}

// ---- SET INPUT ----------------------------------------------------------------------------

namespace {

constexpr keytab input_options[] = {{"case", 2, 0},
                                    {"default-timeout", 0, KWF_INVISIBLE},
                                    {"echo", 3, 0},
                                    {"silence", 4, 0},
                                    {"timeout-action", 1, 0}};
constexpr keytab timeout_actions[] = {{"proceed", 0, 0}, {"quit", 1, 0}};
constexpr keytab case_options[] = {{"ignore", 0, 0}, {"observe", 1, 0}};

} // namespace

std::vector<NamedTable> inp_keyword_tables() {
    return {{"input", input_options},
            {"input timeout-action", timeout_actions},
            {"input case", case_options},
            {"transmit", xmit_table()}};
}

void show_input() {
    int lv = current_level();
    cmprintf(" Input timeout-action: %s, default-timeout: %d, echo: %s, silence: %d\n",
             script.intime[size_t(lv)] ? "quit" : "proceed", inp.indef, inp.inecho ? "on" : "off",
             inp.insilence);
}

int set_input() {
    int x = cmkey(input_options, "INPUT command parameter", "", cmdpreproc);
    if (x < 0) return x;
    int n = 0, y = 0;
    switch (x) {
    case 0: y = cmnum("Positive number", "", 10, n, cmdpreproc); return setnum(inp.indef, n, y, 94);
    case 1:
    case 2: {
        y = cmkey(x == 1 ? KeyTable(timeout_actions) : KeyTable(case_options), "", "", cmdpreproc);
        if (y < 0) return y;
        int z = cmcfm();
        if (z < 0) return z;
        (x == 1 ? script.intime : script.inpcas)[size_t(current_level())] = y;
        core.success = 1;
        return 1;
    }
    case 3: return set_on_off(inp.inecho);
    default:
        y = cmnum("Seconds of inactivity before INPUT fails", "", 10, n, cmdpreproc);
        return setnum(inp.insilence, n, y, -1);
    }
}

} // namespace lv
