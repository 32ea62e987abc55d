// The built-in functions \fname(args): one table row per function with
// the code that computes its result and how its arguments are read.
// expand.cpp calls call_function_at for \f...(); \fexecute runs a macro
// through the command loop (levels.cpp) and gives its RETURN value.
#include <algorithm>
#include <array>
#include <cctype>

#include "command/fields.h"
#include "command/loop.h"
#include "core/program.h"
#include "core/subsystems.h"
#include "files/files.h"
#include "script/expr.h"
#include "script/macros.h"
#include "script/script_internal.h"

namespace lv {

using namespace script_internal;

// One row per function, in ASCII order of the name: the name, the function
// that computes the result from the arguments, and flags. Arguments come
// expanded and without their surrounding blanks and tabs, unless the row
// says FN_RAW (as typed) or FN_KEEP1 (the first one keeps its blanks).
// FN_HIDDEN keeps a row out of the lists (the form macros keep outside text
// in). Every result is cut at FUNCTION_RESULT_MAX characters.

namespace {

enum : int { FN_ABBREV = 1, FN_RAW = 2, FN_KEEP1 = 4, FN_HIDDEN = 8 };

struct FunctionArgs {
    std::array<std::string, 5> a; // missing arguments are empty
    size_t n = 0;                 // how many were given
    bool outside = false;         // their expansion copied text from outside
};

struct FunctionRow {
    const char* name;
    std::string (*fn)(const FunctionArgs&);
    int flags;
};

// A number as functions take it: what is_decimal_number accepts, within 16 bits.
bool number(const std::string& s, long& v) {
    int64_t x = 0;
    if (!is_decimal_number(s.c_str()) || !decimal(s, x) || x < -32768 || x > 32767) return false;
    v = long(x);
    return true;
}

bool case_matters() {
    return script.input_case_matters[size_t(script.command_level)] != 0;
}

std::string fold_case(const std::string& s) {
    return case_matters() ? s : lower(s);
}

// Text that stops growing just past the result size.
struct Capped {
    std::string s;
    bool full() const { return s.size() > FUNCTION_RESULT_MAX; }
    void add(std::string_view v) {
        if (!full()) s.append(v.substr(0, FUNCTION_RESULT_MAX + 1 - s.size()));
    }
};

std::string fn_character(const FunctionArgs& f) {
    long v = 0;
    // Code 0 would end the text it lands in: it gives nothing.
    if (!number(f.a[0], v) || v < 1 || v > 255) return {};
    return std::string(1, char(v));
}

std::string fn_code(const FunctionArgs& f) {
    return f.a[0].empty() ? std::string() : number_text((unsigned char)f.a[0][0]);
}

std::string fn_contents(const FunctionArgs& f) {
    std::string_view s = f.a[0];
    if (!s.empty() && s[0] == '\\') s.remove_prefix(1);
    const VarText* v = nullptr;
    if (s.size() == 2 && s[0] == '%') {
        v = variable_slot((unsigned char)s[1]);
    } else if (!s.empty() && s[0] == '&') {
        int letter = 0, index = 0;
        if (array_reference(s, letter, index) < 0) return {};
        v = array_element_text(letter, index);
    }
    if (!v) return {};
    if (v->verbatim) script.outside_copies++;
    return v->text;
}

std::string fn_date(const FunctionArgs& f) {
    return f.a[0].empty() ? std::string() : file_date(f.a[0]);
}

std::string fn_definition(const FunctionArgs& f) {
    int x = macro_lookup(f.a[0]);
    if (x < 0) return {};
    bool outside = false;
    std::string def = macro_text(script.macro_table[size_t(x)].def, &outside);
    if (outside) script.outside_copies++;
    return def;
}

std::string fn_evaluate(const FunctionArgs& f) {
    return evaluate_expression(f.a[0]);
}

// Runs a macro through the command loop, as if its commands were typed,
// and gives the value it leaves with RETURN.
std::string fn_execute(const FunctionArgs& f) {
    std::string_view s = trim(f.a[0]);
    size_t sp = s.find_first_of(" \t");
    std::string mname(s.substr(0, sp));
    std::string margs;
    if (sp != std::string_view::npos) {
        std::string_view rest = s.substr(sp);
        while (!rest.empty() && is_blank(rest.front()))
            rest.remove_prefix(1);
        margs = rest;
    }
    int x = macro_lookup(mname);
    if (x < 0) return {};
    // Room on the parser stack first, so a failure leaves nothing started.
    size_t saved = parser_state.saved.size();
    if (parser_push() < 0) {
        parser_printf("\n?\\fexec() too deeply nested\n");
        return {};
    }
    int base = script.macro_level, caller = script.command_level;
    script.return_values[size_t(base + 1)].clear();
    if (do_macro(x, margs) < 1) {
        parser_pop();
        return {};
    }
    if (f.outside)
        for (size_t k = 1; k < 10; k++)
            script.macro_levels[size_t(script.macro_level)].args[k].verbatim =
                !script.macro_levels[size_t(script.macro_level)].args[k].empty();
    int if_pending = script.if_pending[size_t(caller)],
        if_result = script.if_result[size_t(caller)];
    {
        ExpandScope scope;
        while (script.macro_level > base) {
            int before = script.command_level;
            if (parse_commands(1) != 0) {
                run_protocol(); // a transfer the macro asked for, in its turn
                continue;
            }
            if (script.macro_level > base && script.command_level >= before) break;
        }
    }
    // STOP unwinds every saved parser state; pop only our own.
    if (parser_state.saved.size() == saved + 1) parser_pop();
    script.if_pending[size_t(caller)] = if_pending;
    script.if_result[size_t(caller)] = if_result;
    return script.macro_level == base ? script.return_values[size_t(base + 1)] : std::string();
}

std::string fn_files(const FunctionArgs& f) {
    script.files.clear();
    script.next_file_index = 0;
    int r = wildcard_expand(f.a[0]);
    for (int k = 0; k < r; k++) {
        std::string name;
        wildcard_next(name);
        script.files.push_back(name);
    }
    return number_text(r);
}

std::string fn_index(const FunctionArgs& f) {
    if (f.n < 2 || f.a[0].empty()) return "0";
    long v = 0;
    size_t start = f.n > 2 && number(f.a[2], v) && v > 1 ? size_t(v) : 1;
    std::string needle = fold_case(f.a[0]), hay = fold_case(f.a[1]);
    if (start - 1 + needle.size() > hay.size()) return "0";
    size_t pos = hay.find(needle, start - 1);
    return pos == std::string::npos ? "0" : number_text(int64_t(pos) + 1);
}

std::string fn_length(const FunctionArgs& f) {
    return number_text(int64_t(f.a[0].size()));
}

std::string fn_literal(const FunctionArgs& f) {
    return f.a[0];
}

std::string fn_lower(const FunctionArgs& f) {
    return lower(f.a[0]);
}

std::string pad(const FunctionArgs& f, bool left) {
    if (f.n < 2) return f.a[0].substr(0, 1000);
    long w = 0;
    if (!number(f.a[1], w) || w < 0) return {};
    size_t width = size_t(std::min(w, 999L));
    std::string s = f.a[0].substr(0, 999);
    if (s.size() >= width) return s.substr(0, width);
    std::string fill(width - s.size(), f.a[2].empty() ? ' ' : f.a[2][0]);
    return left ? fill + s : s + fill;
}

std::string fn_lpad(const FunctionArgs& f) {
    return pad(f, true);
}

std::string fn_rpad(const FunctionArgs& f) {
    return pad(f, false);
}

std::string max_or_min(const FunctionArgs& f, bool max) {
    long a = 0, b = 0;
    if (!number(f.a[0], a) || !number(f.a[1], b)) return {};
    return number_text(max ? std::max(a, b) : std::min(a, b));
}

std::string fn_maximum(const FunctionArgs& f) {
    return max_or_min(f, true);
}

std::string fn_minimum(const FunctionArgs& f) {
    return max_or_min(f, false);
}

std::string fn_nextfile(const FunctionArgs&) {
    if (script.next_file_index >= script.files.size()) return {};
    script.outside_copies++; // names on disk may have come from a peer
    return script.files[script.next_file_index++];
}

// The marked form of outside text inside a macro (outside_escape): the
// text again, as outside text. Anything but pairs of hex digits gives
// nothing.
std::string fn_outside(const FunctionArgs& f) {
    const std::string& h = f.a[0];
    auto value = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    if (f.n != 1 || h.size() % 2 != 0) return {};
    std::string r;
    for (size_t i = 0; i < h.size(); i += 2) {
        int hi = value(h[i]), lo = value(h[i + 1]);
        if (hi < 0 || lo < 0) return {};
        r += char(hi * 16 + lo);
    }
    script.outside_copies++;
    return r;
}

std::string fn_repeat(const FunctionArgs& f) {
    long n = 0;
    if (!number(f.a[1], n) || n <= 0 || f.a[0].empty()) return {};
    Capped r;
    for (long k = 0; k < n && !r.full(); k++)
        r.add(f.a[0]);
    return r.s;
}

std::string fn_replace(const FunctionArgs& f) {
    const std::string &s = f.a[0], &a = f.a[1], &b = f.a[2];
    if (f.n < 2 || s.empty() || a.empty() || a.size() > s.size()) return s;
    std::string fs = fold_case(s), fa = fold_case(a);
    Capped r;
    size_t i = 0;
    while (i < s.size() && !r.full()) {
        if (fs.compare(i, fa.size(), fa) == 0) {
            r.add(b);
            i += fa.size();
        } else {
            r.add(std::string_view(&s[i], 1));
            i++;
        }
    }
    return r.s;
}

std::string fn_reverse(const FunctionArgs& f) {
    return std::string(f.a[0].rbegin(), f.a[0].rend());
}

std::string fn_right(const FunctionArgs& f) {
    const std::string& s = f.a[0];
    if (f.n < 2 || f.a[1].empty()) return s;
    size_t k = 0;
    if (!digits(f.a[1], k)) return {};
    return k >= s.size() ? s : s.substr(s.size() - k);
}

std::string fn_size(const FunctionArgs& f) {
    return f.a[0].empty() ? std::string() : number_text(file_check_input(f.a[0]));
}

std::string fn_substring(const FunctionArgs& f) {
    const std::string& s = f.a[0];
    size_t start = 1, len = 1023;
    if (f.n > 1 && !f.a[1].empty() && !digits(f.a[1], start)) return {};
    if (f.n > 2 && !f.a[2].empty() && !digits(f.a[2], len)) return {};
    if (start < 1) start = 1;
    if (start > s.size()) return {};
    return s.substr(start - 1, len);
}

std::string fn_upper(const FunctionArgs& f) {
    std::string s = f.a[0];
    for (auto& c : s)
        c = char(std::toupper((unsigned char)c));
    return s;
}

constexpr FunctionRow function_rows[] = {
    {"character", fn_character, 0},
    {"code", fn_code, 0},
    {"contents", fn_contents, FN_RAW},
    {"date", fn_date, 0},
    {"definition", fn_definition, 0},
    {"evaluate", fn_evaluate, 0},
    {"execute", fn_execute, 0},
    {"files", fn_files, 0},
    {"index", fn_index, 0},
    {"length", fn_length, 0},
    {"literal", fn_literal, FN_RAW},
    {"lower", fn_lower, 0},
    {"lpad", fn_lpad, 0},
    {"maximum", fn_maximum, 0},
    {"minimim", fn_minimum, 0},
    {"nextfile", fn_nextfile, 0},
    {"outside", fn_outside, FN_RAW | FN_HIDDEN},
    {"rep", fn_repeat, FN_ABBREV | FN_KEEP1},
    {"repeat", fn_repeat, FN_KEEP1},
    {"replace", fn_replace, 0},
    {"reverse", fn_reverse, 0},
    {"right", fn_right, 0},
    {"rpad", fn_rpad, 0},
    {"size", fn_size, 0},
    {"substring", fn_substring, 0},
    {"upper", fn_upper, 0},
};

// The keyword table: an abbreviation row takes the value of the row it
// abbreviates.
template <size_t N>
constexpr std::array<KeywordEntry, N> function_keys_of(const FunctionRow (&rows)[N]) {
    std::array<KeywordEntry, N> t{};
    for (size_t i = 0; i < N; i++) {
        int value = int(i), flags = 0;
        if (rows[i].flags & FN_ABBREV) {
            flags = KWF_INVISIBLE | KWF_ABBREV;
            for (size_t j = 0; j < N; j++)
                if (rows[j].fn == rows[i].fn && !(rows[j].flags & FN_ABBREV)) value = int(j);
        }
        if (rows[i].flags & FN_HIDDEN) flags |= KWF_INVISIBLE;
        t[i] = KeywordEntry{rows[i].name, value, flags};
    }
    return t;
}
constexpr auto function_keys = function_keys_of(function_rows);

} // namespace

std::string script_internal::call_function_at(std::string_view name, const std::string_view* argv,
                                              size_t argc) {
    std::string nm(name);
    int y = keyword_lookup(function_keys, nm);
    if (y < 0) return {};
    const FunctionRow& row = function_rows[y];
    FunctionArgs f;
    f.n = std::min<size_t>(argc, f.a.size());
    uint64_t before = script.outside_copies;
    for (size_t i = 0; i < f.n; i++) {
        if (row.flags & FN_RAW) {
            f.a[i] = argv[i];
            continue;
        }
        std::string_view s = i == 0 && (row.flags & FN_KEEP1) ? argv[i] : trim(argv[i]);
        int room = COMMAND_MAX;
        if (expand_into(s, f.a[i], room) < 0) return {};
    }
    f.outside = script.outside_copies != before;
    std::string r = row.fn(f);
    if (r.size() > FUNCTION_RESULT_MAX) r.resize(FUNCTION_RESULT_MAX);
    return r;
}

KeyTable function_table() {
    return function_keys;
}

std::string call_function(const std::string& name, const std::vector<std::string>& args) {
    std::vector<std::string> copy = args;
    std::vector<std::string_view> views(copy.begin(), copy.end());
    return call_function_at(name, views.data(), views.size());
}

} // namespace lv
