// The backslash expander: expand_escapes turns the escapes of a command field
// (\%c, \&x[n], \$(env), \m(macro), \v(variable), \fname(args), numeric
// codes) into their values. Expansion nests (a variable's value is
// expanded again, a function's arguments are expanded before it runs), so
// it keeps a depth and a work budget per command in ScriptState and fails
// cleanly past either. The values come from variables.cpp, builtin_vars.cpp
// and functions.cpp. Every copy of text from outside goes through
// put_outside, which counts it and, for a macro's definition, keeps it
// marked.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "command/fields.h"
#include "script/macros.h"
#include "script/script_internal.h"

namespace lv {

using namespace script_internal;

namespace {

struct DepthGuard {
    DepthGuard() { script.expand_depth++; }
    ~DepthGuard() { script.expand_depth--; }
};

// Fails the expansion in progress for circularity, saying so once.
int circular() {
    if (!script.expand_failed) parser_printf("?definition is circular or too deep\n");
    script.expand_failed = true;
    return -1;
}

// Appends text as it stands.
bool put_text(std::string_view v, std::string& dst, int& room) {
    if (int64_t(v.size()) > room) return false;
    dst.append(v);
    room -= int(v.size());
    script.expand_work += int64_t(v.size());
    return true;
}

// Text from outside: counted, and where a macro's definition is being
// made, kept marked.
bool put_outside(std::string_view v, std::string& dst, int& room) {
    script.outside_copies++;
    if (&dst == script.keep_marks_in) return put_text(outside_escape(v), dst, room);
    return put_text(v, dst, room);
}

// A stored value: verbatim text as it stands, anything else expanded again
// (from a copy: the expansion may run a macro that changes the value).
int expand_value(const VarText& v, std::string& dst, int& room) {
    if (v.verbatim) return put_outside(v.text, dst, room) ? 0 : -1;
    std::string copy = v.text;
    return expand_into(copy, dst, room);
}

// The escapes below each start at src[i] (a backslash with at least one
// character after it), move i past what they read and give 0, or -1 when
// the expansion fails.

// \$(name), \m(name), \v(name): an environment variable, a macro's
// definition as it stands, a built-in variable; kind is '$', 'm' or 'v'.
// Without the parenthesis the backslash is an ordinary character.
int expand_named(std::string_view src, size_t& i, char kind, std::string& dst, int& room) {
    size_t n = src.size();
    if (i + 2 >= n || src[i + 2] != '(') { // no name: an ordinary backslash
        if (!put_text("\\", dst, room)) return -1;
        i++;
        return 0;
    }
    size_t from = i + 3;
    size_t close = src.find(')', from);
    size_t end = close == std::string_view::npos ? n : close;
    i = close == std::string_view::npos ? n : close + 1;
    std::string name;
    int r20 = 20;
    if (expand_into(src.substr(from, std::min<size_t>(end - from, 20)), name, r20) < 0) return -1;
    if (kind == '$') {
        const char* e = std::getenv(name.c_str());
        if (e && !put_text(e, dst, room)) return -1;
    } else if (kind == 'm') {
        int x = macro_lookup(name);
        if (x < 0) return 0;
        bool outside = false;
        std::string def = macro_text(script.macro_table[size_t(x)].def, &outside);
        if (!(outside ? put_outside(def, dst, room) : put_text(def, dst, room))) return -1;
    } else {
        bool outside = false;
        std::string v = builtin_variable_at(name, nullptr, &outside);
        if (script.expand_failed) return -1;
        if (!(outside ? put_outside(v, dst, room) : put_text(v, dst, room))) return -1;
    }
    return 0;
}

// \%c, with at least one character after the "%".
int expand_variable(std::string_view src, size_t& i, std::string& dst, int& room) {
    const VarText* v = variable_slot((unsigned char)src[i + 2]);
    i += 3;
    if (v && !v->empty() && expand_value(*v, dst, room) < 0) return -1;
    return 0;
}

// \&x[n].
int expand_element(std::string_view src, size_t& i, std::string& dst, int& room) {
    int letter = 0, index = 0;
    size_t used = 0;
    if (array_reference_at(src.substr(i), letter, index, used) < 0) return -1;
    i += used;
    const VarText* v = array_element_text(letter, index);
    if (v && !v->empty() && expand_value(*v, dst, room) < 0) return -1;
    return 0;
}

// \fname(args): 1, with i unmoved, when the text there is not shaped as a
// function call (it is then read as a numeric code or a character).
int expand_call(std::string_view src, size_t& i, std::string& dst, int& room) {
    size_t n = src.size();
    size_t j = i + 2;
    while (j < n && std::isalpha((unsigned char)src[j]))
        j++;
    if (!(j > i + 2 && j < n && src[j] == '(')) return 1;
    std::string_view name = src.substr(i + 2, std::min<size_t>(j - i - 2, 20));
    // Arguments end at commas outside inner parentheses; the call ends at
    // the parenthesis that closes it.
    std::array<std::string_view, 5> args;
    size_t nargs = 0, a = j + 1, q = a;
    int depth = 0;
    bool closed = false;
    for (; q < n; q++) {
        char ch = src[q];
        if (ch != '(' && ch != ')' && ch != ',') continue;
        if (ch == '(') {
            depth++;
        } else if (ch == ')') {
            if (depth == 0) {
                closed = true;
                break;
            }
            depth--;
        } else if (ch == ',' && depth == 0) {
            if (nargs == 5) return -1; // a sixth argument
            args[nargs++] = src.substr(a, q - a);
            a = q + 1;
        }
    }
    if (!closed) return -1;
    if (nargs == 5) return -1;
    args[nargs++] = src.substr(a, q - a);
    if (nargs == 1 && args[0].empty()) nargs = 0; // \fname()
    i = q + 1;
    uint64_t before = script.outside_copies;
    std::string r = call_function_at(name, args.data(), nargs);
    if (script.expand_failed) return -1;
    // A result made from outside text is outside text.
    bool outside = script.outside_copies != before;
    if (!(outside ? put_outside(r, dst, room) : put_text(r, dst, room))) return -1;
    return 0;
}

// A numeric code (\65, \d65, \o101, \x41, \{65}) as its byte; anything
// else as the character itself, without its backslash.
int expand_code(std::string_view src, size_t& i, std::string& dst, int& room) {
    // A code is at most 7 characters: read it from a short terminated copy.
    char code[9];
    size_t m = std::min<size_t>(8, src.size() - i);
    std::memcpy(code, src.data() + i, m);
    code[m] = 0;
    const char* p = code;
    int byte = read_numeric_escape(p);
    if (byte >= 0) {
        char b = char(byte);
        if (!put_text(std::string_view(&b, 1), dst, room)) return -1;
        i += size_t(p - code);
        return 0;
    }
    if (room < 2) return -1;
    dst.push_back(src[i + 1]);
    room -= 2;
    script.expand_work += 1;
    i += 2;
    return 0;
}

} // namespace

// The expander proper. The source must stay unchanged while it runs: the
// public expand_escapes hands it a private copy, and values are copied before
// they are expanded. Text between escapes is copied in one piece, and
// every escape moves past what it reads, so the work is linear in the
// length of the text (nested function calls re-read their arguments once
// per level).
int script_internal::expand_into(std::string_view src, std::string& dst, int& room) {
    DepthGuard guard;
    if (script.expand_depth == script.expand_base + 1) {
        script.expand_work = 0;
        script.expand_failed = false;
    }
    if (script.expand_failed) return -1;
    if (script.expand_depth > EXPAND_DEPTH_MAX) return circular();
    size_t i = 0, n = src.size();
    while (i < n) {
        size_t bs = src.find('\\', i);
        if (bs == std::string_view::npos) bs = n;
        if (bs > i && !put_text(src.substr(i, bs - i), dst, room)) return -1;
        i = bs;
        if (i >= n) break;

        script.expand_work += EXPAND_ESCAPE_COST;
        if (script.expand_work > EXPAND_BUDGET) return circular();
        if (i + 1 >= n) { // a backslash at the very end
            if (!put_text("\\", dst, room)) return -1;
            break;
        }
        char k = lower_char(src[i + 1]);
        int r;
        if (k == '$' || k == 'm' || k == 'v') {
            r = expand_named(src, i, k, dst, room);
        } else if (k == '%') {
            if (i + 2 >= n) break; // "\%" at the end: the end of the source
            r = expand_variable(src, i, dst, room);
        } else if (k == '&') {
            r = expand_element(src, i, dst, room);
        } else {
            r = k == 'f' ? expand_call(src, i, dst, room) : 1;
            if (r > 0) r = expand_code(src, i, dst, room);
        }
        if (r < 0) return -1;
    }
    return 0;
}

int expand_escapes(const std::string& src, std::string& dst, int& room) {
    if (src.find('\\') == std::string::npos && script.expand_depth == 0) { // nothing to expand
        if (int64_t(src.size()) > room) return -1;
        dst += src;
        room -= int(src.size());
        return 0;
    }
    // Private copies: src and dst may be the parser's own buffers, which a
    // macro run by \fexecute reuses.
    std::string text = src, out;
    int r = expand_into(text, out, room);
    dst += out;
    return r < 0 ? -1 : 0;
}

int expand_for_macro(const std::string& src, std::string& dst, int& room) {
    std::string text = src, out;
    struct Marks {
        const std::string* outer = script.keep_marks_in;
        explicit Marks(const std::string& in) { script.keep_marks_in = &in; }
        ~Marks() { script.keep_marks_in = outer; }
    } marks(out);
    int r = expand_into(text, out, room);
    dst += out;
    return r < 0 ? -1 : 0;
}

std::string script_internal::outside_escape(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string s = "\\foutside(";
    for (unsigned char c : text) {
        s += hex[c >> 4];
        s += hex[c & 15];
    }
    s += ')';
    return s;
}

std::string macro_text(const std::string& def, bool* outside) {
    static constexpr std::string_view mark = "\\foutside(";
    if (outside) *outside = false;
    if (def.find(mark) == std::string::npos) return def;
    std::string out;
    size_t i = 0;
    for (;;) {
        size_t at = def.find(mark, i);
        size_t close = at == std::string::npos ? at : def.find(')', at);
        if (close == std::string::npos) break;
        out.append(def, i, at - i);
        std::vector<std::string> arg{def.substr(at + mark.size(), close - at - mark.size())};
        uint64_t before = script.outside_copies;
        out += call_function("outside", arg);
        script.outside_copies = before;
        if (outside) *outside = true;
        i = close + 1;
    }
    out.append(def, i);
    return out;
}

std::string expand_text(const std::string& text, bool* ok) {
    std::string out;
    int room = COMMAND_MAX;
    int r = expand_escapes(text, out, room);
    if (ok) *ok = r >= 0;
    return r >= 0 ? out : text;
}

} // namespace lv
