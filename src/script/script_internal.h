// What the files of the macro machinery share among themselves and nobody
// else uses: small text helpers, the slots of variables and arrays, the
// expander's inner entry that works on a view, and the entries that the
// expander calls for \v(), \&x[] and \f...(). macros.h stays the header
// the rest of the program includes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "script/macros.h"

namespace lv::script_internal {

// ---- Text helpers ---------------------------------------------------------------

inline char lower_char(char c) {
    return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c;
}

inline std::string lower(std::string s) {
    for (auto& c : s)
        c = lower_char(c);
    return s;
}

inline bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

inline std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// The name without one leading backslash.
inline std::string unslashed(const std::string& name) {
    return !name.empty() && name[0] == '\\' ? name.substr(1) : name;
}

inline std::string number_text(int64_t v) {
    return std::to_string(v);
}

// A decimal number as is_decimal_number accepts it (blanks, a sign, digits), into 64
// bits; false when it is not one or does not fit.
bool decimal(std::string_view s, int64_t& v);
// Digits only, as a count: true with the value, saturated for very long
// runs of digits.
bool digits(std::string_view s, size_t& v);

// ---- Variables and arrays (variables.cpp) -----------------------------------------

// Index into script.arrays of the array named by its letter ('@' or 96 for
// the argument array, a..z either case); -1 for any other.
int array_index(int letter);
// Slot of \%c: a macro argument while a macro runs, else a global
// variable; none for a character outside "!" .. "~".
VarText* variable_slot(int c);
// array_reference, also telling how much of the text the reference took (up to
// and with the bracket that closes the subscript).
int array_reference_at(std::string_view text, int& letter, int& index, size_t& used);

// ---- The expander (expand.cpp) ----------------------------------------------------

// The expander proper, on a source that must stay unchanged while it runs
// (see expand.cpp).
int expand_into(std::string_view src, std::string& dst, int& room);

// Text from outside as it is kept inside a macro definition:
// \foutside(hex), which gives the text back, marked as from outside, when
// it is expanded, and holds nothing a macro's commas, braces or
// parentheses could act on.
std::string outside_escape(std::string_view text);

// While \fexecute runs a macro, each of the macro's commands is expanded
// afresh (its own budget), and the calling expansion carries on with its
// own state afterwards.
struct ExpandScope {
    int base = script.expand_base;
    int64_t work = script.expand_work;
    bool failed = script.expand_failed;
    ExpandScope() { script.expand_base = script.expand_depth; }
    ~ExpandScope() {
        script.expand_base = base;
        script.expand_work = work;
        script.expand_failed = failed;
    }
};

// ---- What the expander calls ------------------------------------------------------

// The value of the built-in variable \v(name) (builtin_vars.cpp); outside
// is set when the value is text from outside.
std::string builtin_variable_at(std::string_view name, bool* found, bool* outside);
// The result of the function \fname(args) (functions.cpp).
std::string call_function_at(std::string_view name, const std::string_view* args, size_t n);

} // namespace lv::script_internal
