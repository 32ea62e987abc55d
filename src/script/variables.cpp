// The macro table, the variables \%c and the arrays \&x[]: storing,
// finding and removing them, checking variable names, numeric values
// (INCREMENT), splitting a text into macro arguments, and the commands
// that give them values directly: DEFINE, ASSIGN and DECLARE. The
// subsystem's state (tables, variables and command levels together) is
// defined here; expand.cpp reads the values back when it expands \%c and
// \&x[n].
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>

#include "command/fields.h"
#include "command/loop.h"
#include "core/program.h"
#include "core/subsystems.h"
#include "script/macros.h"
#include "script/script_internal.h"

namespace lv {

// The one instance of the subsystem's state; every function here reads and writes it directly, and
// script_reset replaces it whole.
ScriptState script;

// Every table, variable and level back to its start value.
void script_reset() {
    // Assigning a value-initialised ScriptState empties the macro table, all variables and arrays,
    // and the macro levels in one step.
    script = ScriptState{};
}

using namespace script_internal;

namespace script_internal {

// Accepts leading blanks, one optional sign and then only digits; trailing blanks or other
// characters fail. On failure v is left unchanged.
bool decimal(std::string_view s, int64_t& v) {
    while (!s.empty() && is_blank(s.front()))
        s.remove_prefix(1);
    bool neg = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        neg = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return false;
    uint64_t u = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        // Stops before u*10+d would pass 2^63, the magnitude of INT64_MIN, so
        // "-9223372036854775808" still parses while one more digit fails.
        if (u > (uint64_t(INT64_MAX) + 1 - unsigned(c - '0')) / 10) return false;
        u = u * 10 + unsigned(c - '0');
    }
    // A positive value may reach only INT64_MAX; 2^63 is kept only for the negative case.
    if (!neg && u > uint64_t(INT64_MAX)) return false;
    // Negating in unsigned arithmetic and converting back gives INT64_MIN for u = 2^63 without
    // signed overflow.
    v = neg ? int64_t(0 - u) : int64_t(u);
    return true;
}

// Digits only, no sign or blanks; an empty text fails and leaves v untouched.
bool digits(std::string_view s, size_t& v) {
    if (s.empty()) return false;
    v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        // Saturates at SIZE_MAX instead of failing, and stays there once reached, because SIZE_MAX
        // is above the bound.
        v = v > (SIZE_MAX - 9) / 10 ? SIZE_MAX : v * 10 + size_t(c - '0');
    }
    return true;
}

// Gives 27 slots: '@' and 96 (the code array_reference_at stores for '@') share slot 0, and
// letters of either case give 1 to 26.
int array_index(int letter) {
    if (letter == '@' || letter == 96) return 0;
    letter = std::tolower(letter);
    if (letter >= 'a' && letter <= 'z') return letter - 'a' + 1;
    return -1;
}

// While a macro runs, the digits 0 to 9 name that level's arguments; with no level they fall
// through to the globals. Other printable characters index the globals by their lower-case form,
// so %A and %a share a slot.
VarText* variable_slot(int c) {
    if (c >= '0' && c <= '9' && script.macro_level >= 0)
        return &script.macro_levels[size_t(script.macro_level)].args[size_t(c - '0')];
    if (c < '!' || c > '~') return nullptr;
    return &script.globals[size_t(std::tolower(c))];
}

} // namespace script_internal

// ---- Macro table ----------------------------------------------------------------

int macro_lookup(const std::string& name) {
    std::string w = lower(name);
    int n = int(script.macro_table.size());
    // An empty name and an empty table both give -3, not -1.
    if (w.empty() || n < 1) return -3;
    // True when entry i begins with w. Because the table is kept sorted, all names that share a
    // prefix lie next to each other.
    auto prefix = [&](int i) {
        return script.macro_table[size_t(i)].name.compare(0, w.size(), w) == 0;
    };
    // Stops one short of the end so that i + 1 is always valid; the last entry is checked alone
    // below.
    for (int i = 0; i < n - 1; i++) {
        if (script.macro_table[size_t(i)].name == w) return i;
        if (prefix(i)) {
            // Two prefix matches in a row mean an abbreviation only when an exact name lies in
            // that run. With {"echo", "echoes"}, "ech" gives -2, while "echo" gives 0.
            if (prefix(i + 1)) {
                for (int j = i + 1; j < n && prefix(j); j++)
                    if (script.macro_table[size_t(j)].name == w) return j;
                return -2;
            }
            return i;
        }
    }
    return prefix(n - 1) ? n - 1 : -1;
}

// Linear scan for the exact lower-cased name: -3 empty name, -1 not found.
int macro_lookup_exact(const std::string& name) {
    std::string w = lower(name);
    if (w.empty()) return -3;
    for (size_t i = 0; i < script.macro_table.size(); i++)
        if (script.macro_table[i].name == w) return int(i);
    return -1;
}

// macro_lookup_exact for start-up: -1 for no name too.
int macro_index_of(const std::string& name) {
    int x = macro_lookup_exact(name);
    return x < 0 ? -1 : x;
}

namespace {

// macro_define's work. Results: a macro's table index; 0 for a variable or an
// element; -1 bad name or full table; -2 array not declared or subscript
// out of range; -3 array without storage.
int store(const std::string& name_in, const std::string& def, bool verbatim) {
    if (name_in.empty()) return -1;
    // One leading backslash is dropped, so "\%a" and "%a" name the same variable.
    std::string name = name_in[0] == '\\' ? name_in.substr(1) : name_in;
    if (name.empty()) return -1;
    if (name[0] == '%') {
        if (name.size() < 2) return -1;
        // Only the character after '%' is used here; any check on the length is the caller's.
        VarText* v = variable_slot((unsigned char)name[1]);
        if (!v) return -1;
        *v = VarText{def, verbatim && !def.empty()};
        return 0;
    }
    if (name[0] == '&') {
        int letter = 0, index = 0;
        if (array_reference(name, letter, index) < 0) return -1;
        // array_check's -1 (undeclared) and -2 (out of range) both become -2 here.
        if (array_check(letter, index) < 0) return -2;
        int ai = array_index(letter);
        if (ai < 0 || script.arrays[size_t(ai)].empty()) return -3;
        script.arrays[size_t(ai)][size_t(index)] = VarText{def, verbatim && !def.empty()};
        return 0;
    }
    std::string lname = lower(name);
    // An existing macro of that name is removed first, so a redefinition never leaves a duplicate
    // and never fails for a full table.
    int old = macro_lookup_exact(lname);
    if (old >= 0) script.macro_table.erase(script.macro_table.begin() + old);
    if (int(script.macro_table.size()) >= MACRO_TABLE_MAX) return -1;
    // Inserting at the lower bound keeps the table sorted, which the prefix scan in macro_lookup
    // depends on.
    auto pos = std::lower_bound(script.macro_table.begin(), script.macro_table.end(), lname,
                                [](const Macro& m, const std::string& s) { return m.name < s; });
    // Outside text stored as a macro is one marked piece: running the macro
    // never runs it as commands.
    auto it = script.macro_table.insert(
        pos, Macro{lname, verbatim && !def.empty() ? outside_escape(def) : def, 0});
    return int(it - script.macro_table.begin());
}

// Removes a variable or element (0; -1 bad array reference, -2 undeclared
// array, -3 subscript out of range); 1 when the name is a macro name.
int remove_variable(const std::string& name) {
    if (!name.empty() && name[0] == '%') {
        // A bare "%" removes nothing and still reports 0.
        if (name.size() < 2) return 0;
        if (VarText* v = variable_slot((unsigned char)name[1])) *v = VarText{};
        return 0;
    }
    if (!name.empty() && name[0] == '&') {
        int letter = 0, index = 0;
        if (array_reference(name, letter, index) < 0) return -1;
        int ai = array_index(letter);
        if (ai < 0 || script.array_sizes[size_t(ai)] == 0) return -2;
        // A subscript equal to the size is allowed, because array_declare keeps size + 1 elements.
        if (index > script.array_sizes[size_t(ai)]) return -3;
        script.arrays[size_t(ai)][size_t(index)] = VarText{};
        return 0;
    }
    // 1 tells the caller to look for a macro of that name instead.
    return 1;
}

} // namespace

int macro_define(const std::string& name, const std::string& def) {
    return store(name, def, false);
}

int macro_define_verbatim(const std::string& name, const std::string& text) {
    return store(name, text, true);
}

int macro_delete(const std::string& name_in) {
    std::string name = unslashed(name_in);
    int r = remove_variable(name);
    if (r <= 0) return r;
    // Unlike undefine, an unambiguous abbreviation is enough here, so "ech" deletes "echo" when no
    // other name begins with "ech".
    int x = macro_lookup(name);
    if (x < 0) return x;
    script.macro_table.erase(script.macro_table.begin() + x);
    return 0;
}

int undefine(const std::string& name_in) {
    std::string name = unslashed(name_in);
    int r = remove_variable(name);
    if (r <= 0) return r;
    // Exact name only: an empty DEFINE must never remove some other macro by abbreviation.
    int x = macro_lookup_exact(name);
    if (x < 0) return x;
    script.macro_table.erase(script.macro_table.begin() + x);
    return 0;
}

int macro_define_lines(const std::string& name, const std::vector<std::string>& lines) {
    std::string joined;
    for (const auto& l : lines) {
        // The first empty line ends the definition; lines are joined with no separator between
        // them.
        if (l.empty()) break;
        joined += l;
    }
    // Collapses macro_define's table index to 0, so callers see only success or -1.
    return macro_define(name, joined) < 0 ? -1 : 0;
}

// ---- Arrays ---------------------------------------------------------------------

int script_internal::array_reference_at(std::string_view text, int& letter, int& index,
                                        size_t& used) {
    auto fail = [&](const char* fmt) {
        // The text is printed with its length because a string_view need not end in a null.
        parser_printf(fmt, int(text.size()), text.data());
        return -9;
    };
    // The text up to its first ']' may have at most 20 characters.
    size_t rb = text.substr(0, 21).find(']');
    // With "\&a[12]" the ']' is at 6, so head is 7; with no ']' in the first 21 characters, head
    // is 21 and the reference is too long.
    size_t head = rb == std::string_view::npos ? std::min<size_t>(text.size(), 21) : rb + 1;
    if (head > 20) return fail("?Array reference too long - %.*s\n");
    size_t i = 0;
    if (i < text.size() && text[i] == '\\') i++;
    if (i >= text.size() || text[i] != '&') return fail("?Not an array - %.*s\n");
    i++;
    if (i + 1 >= text.size() || text[i + 1] != '[')
        return fail("?Invalid format for array name - %.*s\n");
    int l = (unsigned char)text[i];
    // '@' is stored as 96, which array_index maps to slot 0 and cmd_define refuses as read-only.
    l = l == '@' ? 96 : std::tolower(l);
    i += 2;
    size_t from = i;
    int depth = 1;
    // Counts nested brackets so that a subscript such as [\&b[1]] ends at its own ']'; the
    // subscript may be at most 20 characters.
    for (; i < text.size() && i - from <= 20; i++) {
        if (text[i] == '[') depth++;
        if (text[i] == ']' && --depth == 0) break;
    }
    if (depth != 0 || i - from > 20) return fail("?No closing bracket on array dimension - %.*s\n");
    std::string sub(text.substr(from, i - from)), v;
    int room = 19;
    int64_t x = 0;
    // The subscript is expanded first, so \%i may stand for a number; the result may use at most
    // 19 characters.
    if (expand_escapes(sub, v, room) < 0 || !is_decimal_number(v.c_str())) {
        // When the expansion has already reported its own error, no second message is printed.
        if (script.expand_failed) return -9;
        return fail("?Array dimension or subscript must be numeric - %.*s\n");
    }
    // When is_decimal_number accepts the text but decimal does not, the sign decides: a '-' gives
    // INT64_MIN, which is refused next, and otherwise INT64_MAX, which becomes INT_MAX below and
    // fails later range checks.
    if (!decimal(v, x)) x = v.find('-') == std::string::npos ? INT64_MAX : INT64_MIN;
    if (x < 0) {
        if (parser_state.field_status == 0) parser_printf("\n");
        return fail("?Array dimension or subscript must be positive or zero - %.*s\n");
    }
    letter = l;
    index = int(std::min<int64_t>(x, INT_MAX));
    // Counts every character consumed, up to and including the closing ']'.
    used = i + 1;
    return 0;
}

int array_reference(std::string_view text, int& letter, int& index) {
    size_t used = 0;
    return array_reference_at(text, letter, index, used);
}

int array_declare(int letter, int size) {
    if (letter >= '@' && letter <= '_') letter = std::tolower(letter);
    int ai = array_index(letter);
    // Sizes run from 0 to 32767; size 0 undeclares the array.
    if (ai < 0 || size < 0 || size > 32767) return -1;
    // Old contents are always discarded, so redeclaring an array empties it even at the same size.
    script.arrays[size_t(ai)].clear();
    script.arrays[size_t(ai)].shrink_to_fit();
    script.array_sizes[size_t(ai)] = 0;
    if (size == 0) return 0;
    // size + 1 elements, so DECLARE \&a[10] allows subscripts 0 to 10.
    script.arrays[size_t(ai)].assign(size_t(size) + 1, VarText{});
    script.array_sizes[size_t(ai)] = size;
    return 0;
}

int array_check(int letter, int index) {
    int ai = array_index(letter);
    if (ai < 0 || index < 0) return -2;
    if (script.array_sizes[size_t(ai)] == 0) return -1;
    if (index > script.array_sizes[size_t(ai)]) return -2;
    // Returns the declared size (above 0) when the element exists; -1 when the array is
    // undeclared; -2 for a bad letter, a negative subscript or one above the size.
    return script.array_sizes[size_t(ai)];
}

const VarText* array_element_text(int letter, int index) {
    if (array_check(letter, index) < 0) return nullptr;
    const auto& a = script.arrays[size_t(array_index(letter))];
    // Also checks against the stored vector, so a size without storage gives null instead of an
    // out-of-range read.
    return size_t(index) < a.size() ? &a[size_t(index)] : nullptr;
}

int parse_variable_name(const std::string& name_in) {
    std::string name = unslashed(name_in);
    if (name.empty() || (name[0] != '%' && name[0] != '&')) {
        parser_printf("?Not a variable name - %s\n", name_in.c_str());
        return -9;
    }
    if (name.size() < 2) {
        parser_printf("?Incomplete variable name - %s\n", name_in.c_str());
        return -9;
    }
    if (name[0] == '%') {
        // Exactly one character may follow '%'.
        if (name.size() != 2) {
            parser_printf("?Only one character after '%%' in variable name, please\n");
            return -9;
        }
        return 1;
    }
    // "@" names the argument array.
    if (name.size() < 3 || !(std::isalpha((unsigned char)name[1]) || name[1] == '@') ||
        name[2] != '[') {
        parser_printf("?Array subscript expected - %s\n", name_in.c_str());
        return -9;
    }
    int letter = 0, index = 0;
    if (array_reference(name, letter, index) < 0) {
        parser_printf("?Invalid array reference - %s\n", name_in.c_str());
        return -9;
    }
    if (array_check(letter, index) < 0) {
        parser_printf("?Array not declared or subscript out of range\n");
        return -9;
    }
    // 1 means a simple variable, 2 an array element; every refusal prints its reason and returns
    // -9.
    return 2;
}

int variable_number(const std::string& name, int64_t& value) {
    // A backslash is added when missing, so "%a" is expanded as "\%a".
    std::string ref = !name.empty() && name[0] == '\\' ? name : "\\" + name;
    std::string v;
    // The value may expand to at most 20 characters, which is enough for any int64 in decimal.
    int room = 20;
    if (expand_escapes(ref, v, room) < 0 || !is_decimal_number(v.c_str())) return -1;
    return decimal(v, value) ? 0 : -1;
}

int variable_add(const std::string& name, int64_t amount, int direction) {
    int64_t v = 0;
    if (variable_number(name, v) < 0) return -1;
    // Unsigned arithmetic wraps instead of overflowing: INT64_MAX plus 1 is stored as INT64_MIN. A
    // nonzero direction adds, zero subtracts.
    uint64_t r = direction ? uint64_t(v) + uint64_t(amount) : uint64_t(v) - uint64_t(amount);
    return macro_define(name, std::to_string(int64_t(r))) < 0 ? -1 : 0;
}

// ---- Words ----------------------------------------------------------------------

void split_macro_words(const std::string& text, int max, std::vector<std::string>* out) {
    std::vector<std::string> words;
    size_t i = 0, n = text.size();
    // max limits how many words are taken; any text left after the last one is ignored.
    while (i < n && int(words.size()) < max) {
        while (i < n && is_blank(text[i]))
            i++;
        if (i >= n) break;
        if (text[i] == '{') {
            // A group: its outer braces go, its blanks stay.
            int depth = 0;
            size_t j = i;
            for (; j < n; j++) {
                if (text[j] == '{')
                    depth++;
                else if (text[j] == '}' && --depth == 0)
                    break;
            }
            if (j < n) {
                // "a {b c} d" gives the words "a", "b c" and "d".
                words.push_back(text.substr(i + 1, j - i - 1));
                i = j + 1;
            } else {
                // Still open at the end: with more than one level open and
                // no word yet, the rest of the text is the word.
                words.push_back(depth > 1 && words.empty() ? text.substr(i) : text.substr(i + 1));
                i = n;
            }
            continue;
        }
        int depth = 0;
        size_t start = i;
        while (i < n) {
            char c = text[i];
            if (c == '{') depth++;
            if (c == '}') depth--;
            // Blanks inside braces do not end a plain word, so "x{y z}w" is one word.
            if (is_blank(c) && depth <= 0) break;
            i++;
        }
        words.push_back(text.substr(start, i - start));
    }
    if (out) {
        *out = std::move(words);
        return;
    }
    // Only the first nine words become %1 to %9, in the running level's arguments or in the
    // globals when no macro runs.
    for (size_t k = 0; k < words.size() && k < 9; k++)
        macro_define("%" + std::to_string(k + 1), words[k]);
    if (script.macro_level >= 0)
        script.macro_levels[size_t(script.macro_level)].argc = int(words.size()) + 1;
}

// ---- DEFINE, ASSIGN, DECLARE -------------------------------------------------------

int cmd_define(int cx) {
    // XXDFX and XXASX are the internal forms: their names are expanded and they leave core.success
    // alone. XXASS and XXASX expand the definition before storing it.
    bool internal = cx == XXDFX || cx == XXASX;
    bool assign = cx == XXASS || cx == XXASX;
    std::string name;
    int x = field_word("Macro or variable name", "", name, internal ? expand_escapes : nullptr);
    // -3 from field_word means no name was given.
    if (x == -3) {
        parser_printf("?Variable name required\n");
        return -9;
    }
    if (x < 0) return x;
    if (name.size() > 1 && name[0] == '\\' && (name[1] == '%' || name[1] == '&')) name.erase(0, 1);
    // Cutting a long name would define another one.
    if (name.size() > NAME_LENGTH_MAX) {
        parser_printf("?Name too long\n");
        return -9;
    }
    std::string def;
    if (name[0] == '%' || name[0] == '&') {
        int y = parse_variable_name(name);
        if (y < 0) return y;
        if (y == 2) {
            int letter = 0, index = 0;
            if (array_reference(name, letter, index) < 0) return -9;
            // 96 is the code for \&@, the argument array.
            if (letter == 96) {
                parser_printf("?Argument vector array is read-only\n");
                return -9;
            }
        }
        x = field_text(y == 1 ? "Definition of variable" : "Definition of array element", "", def,
                       nullptr);
        if (x < 0) return x;
        // A simple variable has its braces removed by strip_braces; a macro loses only one leading
        // '{' and then a final '}', so "{abc}" stores "abc".
        if (y == 1) def = strip_braces(def);
    } else {
        x = field_text("Definition of macro", "", def, nullptr);
        if (x < 0) return x;
        if (!def.empty() && def[0] == '{') {
            def.erase(0, 1);
            if (!def.empty() && def.back() == '}') def.pop_back();
        }
    }
    if (def.empty()) {
        // Exactly the name given: never another macro by abbreviation.
        undefine(name);
        if (!internal) core.success = 1;
        return internal ? 1 : core.success;
    }
    bool verbatim = false;
    if (assign) {
        std::string out;
        int room = COMMAND_MAX + 9;
        // Copying outside text raises script.outside_copies, so a change during the expansion
        // shows that the value held outside text.
        uint64_t outside = script.outside_copies;
        bool macro = name[0] != '%' && name[0] != '&';
        // A variable made from outside text is kept as it stands; a macro
        // keeps each piece of outside text marked in its definition.
        if ((macro ? expand_for_macro(def, out, room) : expand_escapes(def, out, room)) < 0)
            return -2;
        def = out;
        verbatim = !macro && script.outside_copies != outside;
    }
    // A failed store is reported and leaves core.success at 0, but the command returns 0 instead
    // of an error code.
    if ((verbatim ? macro_define_verbatim(name, def) : macro_define(name, def)) < 0) {
        parser_printf("?%s failed\n", assign ? "ASSIGN" : "DEFINE");
        core.success = 0;
        return 0;
    }
    if (internal) return 1;
    core.success = 1;
    return 1;
}

int cmd_declare() {
    std::string s;
    int x = field_word("Array name", "", s, nullptr);
    if (x == -3) {
        parser_printf("?Array name required\n");
        return -9;
    }
    if (x < 0) return x;
    int letter = 0, size = 0;
    // The subscript given is taken as the size; \&@[n] also reaches slot 0 through array_declare.
    if ((x = array_reference(s, letter, size)) < 0) return x;
    if ((x = field_confirm()) < 0) return x;
    core.success = array_declare(letter, size) < 0 ? 0 : 1;
    if (!core.success) parser_printf("?Declare failed\n");
    return core.success;
}

} // namespace lv
