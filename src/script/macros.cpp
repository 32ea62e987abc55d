// Macro storage, variables, arrays and the backslash expander, the
// built-in variables and functions, plus the command-level stacks: which
// macro or command file the next command comes from, and the commands
// that start and leave those levels (TAKE, DO, END, STOP, RETURN, GOTO,
// labels, DEFINE, DECLARE).
#include "script/macros.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "comm/line.h"
#include "command/loop.h"
#include "core/subsystems.h"
#include "core/settings.h"
#include "core/program.h"
#include "core/platform/platform.h"
#include "dialer/dialer.h"
#include "files/files.h"
#include "protocol/encode.h"
#include "protocol/xfer_display.h"
#include "protocol/xfer.h"
#include "script/expr.h"
#include "script/converse.h"

namespace lv {

// The single instance of the scripting state. Every function in this file reaches it through the
// alias T, and script_reset replaces its whole value at once.
ScriptState script;

namespace {

// A reference to script, not a copy. Because script_reset assigns a fresh value to the same
// object, T stays valid after a reset.
ScriptState& T = script;

// Lowers only A..Z and leaves every other byte as it is. It ignores the C locale, so macro names
// and labels fold the same way everywhere.
char lowc(char c) {
    return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c;
}

// Takes its argument by value and returns the lowered copy. mlook, mxlook, store and label_eq use
// it to compare names without regard to case.
std::string lower(std::string s) {
    for (auto& c : s)
        c = lowc(c);
    return s;
}

// Only space and tab count as blanks here; a newline or a carriage return is part of a word.
bool isblank_tab(char c) {
    return c == ' ' || c == '\t';
}

// Returns a view into the caller's text with blanks and tabs removed from both ends. The view must
// not outlive the string it points into.
std::string_view trim(std::string_view s) {
    while (!s.empty() && isblank_tab(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isblank_tab(s.back()))
        s.remove_suffix(1);
    return s;
}

// A decimal number as chknum accepts it (blanks, a sign, digits), into 64
// bits; false when it is not one or does not fit.
bool decimal(std::string_view s, int64_t& v) {
    // Leading blanks are skipped but trailing ones are not: "12 " fails because the digit loop
    // rejects the space.
    while (!s.empty() && isblank_tab(s.front()))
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
        // Overflow test before each step. The limit is INT64_MAX + 1, so the magnitude of
        // INT64_MIN still fits. The check is u <= (2^63 - d) / 10, which is exactly the condition
        // for u * 10 + d <= 2^63.
        if (u > (uint64_t(INT64_MAX) + 1 - unsigned(c - '0')) / 10) return false;
        u = u * 10 + unsigned(c - '0');
    }
    // A positive number may not use that one extra value, so "9223372036854775808" fails while
    // "-9223372036854775808" passes.
    if (!neg && u > uint64_t(INT64_MAX)) return false;
    // Negation is done in unsigned arithmetic and then cast, so a magnitude of 2^63 becomes
    // INT64_MIN without signed overflow.
    v = neg ? int64_t(0 - u) : int64_t(u);
    return true;
}

// Digits only, as a count: true with the value, saturated for very long
// runs of digits.
bool digits(std::string_view s, size_t& v) {
    // An empty string is not a count, so callers such as fn_right and fn_substring treat it as a
    // missing argument before they reach this.
    if (s.empty()) return false;
    v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        // Once v passes (SIZE_MAX - 9) / 10, it becomes SIZE_MAX and stays there for any further
        // digits. A start of "99999999999999999999" in fn_substring therefore falls past the end
        // of the text and gives an empty result.
        v = v > (SIZE_MAX - 9) / 10 ? SIZE_MAX : v * 10 + size_t(c - '0');
    }
    return true;
}

// Maps an array letter to its slot in arrays and arraysize. '@' and 96 both give 0, because
// arrayref_at stores '@' as 96. Letters of either case give 1..26, and anything else gives -1.
int arrayindex(int letter) {
    if (letter == '@' || letter == 96) return 0;
    letter = std::tolower(letter);
    if (letter >= 'a' && letter <= 'z') return letter - 'a' + 1;
    return -1;
}

// Slot of \%c: a macro argument while a macro runs, else a global
// variable; none for a character outside "!" .. "~".
VarText* varslot(int c) {
    // Digit names are the current macro's arguments only while a macro runs. At top level (maclvl
    // -1) \%0..\%9 fall through to globals['0'..'9'].
    if (c >= '0' && c <= '9' && T.maclvl >= 0)
        return &T.macs[size_t(T.maclvl)].args[size_t(c - '0')];
    // A character outside '!'..'~' has no slot, so callers output nothing for it or reject it.
    if (c < '!' || c > '~') return nullptr;
    // tolower makes \%A and \%a share one slot. The largest index is '~' (126), which fits the 128
    // entries.
    return &T.globals[size_t(std::tolower(c))];
}

} // namespace

// ---- Expansion ------------------------------------------------------------------

namespace {

// Counts the nesting of xxstr. Because the decrement is in the destructor, every early return -1
// also restores the depth.
struct DepthGuard {
    DepthGuard() { T.xxdepth++; }
    ~DepthGuard() { T.xxdepth--; }
};

// Fails the expansion in progress for circularity, saying so once.
int circular() {
    // Only the first failure prints a message. xxfailed then stays set, so every enclosing xxstr
    // call returns -1 without printing again.
    if (!T.xxfailed) cmprintf("?definition is circular or too deep\n");
    T.xxfailed = true;
    return -1;
}

// Appends text as it stands.
bool putv(std::string_view v, std::string& dst, int& room) {
    // All or nothing: text longer than the remaining room appends nothing and fails. Copied
    // characters also count toward xxwork, the budget that stops runaway expansion.
    if (int64_t(v.size()) > room) return false;
    dst.append(v);
    room -= int(v.size());
    T.xxwork += int64_t(v.size());
    return true;
}

int arrayref_at(std::string_view text, int& letter, int& index, size_t& used);
std::string fneval_at(std::string_view name, const std::string_view* args, size_t n);
std::string varvalue_at(std::string_view name, bool* found, bool* outside);

// A stored value: verbatim text as it stands, anything else expanded again
// (from a copy: the expansion may run a macro that changes the value).
int xxstr(std::string_view src, std::string& dst, int& room);
// Verbatim values also bump xxoutside, so callers such as dodocmd and dodef can tell that outside
// text reached their result.
int expand_value(const VarText& v, std::string& dst, int& room) {
    if (v.verbatim) {
        T.xxoutside++;
        return putv(v.text, dst, room) ? 0 : -1;
    }
    // The copy matters because expanding may run a macro through \fexecute. That macro could
    // reassign this very variable and free the text a view would point into.
    std::string copy = v.text;
    return xxstr(copy, dst, room);
}

// The expander proper. The source must stay unchanged while it runs: the
// public xxstring hands it a private copy, and values are copied before
// they are expanded. Text between escapes is copied in one piece, and
// every escape moves past what it reads, so the work is linear in the
// length of the text (nested function calls re-read their arguments once
// per level).
int xxstr(std::string_view src, std::string& dst, int& room) {
    DepthGuard guard;
    // Only the outermost call for the current base resets the budget and the failure flag.
    // ExpandScope raises xxbase while \fexecute runs a macro, so each of that macro's commands
    // starts its own count.
    if (T.xxdepth == T.xxbase + 1) {
        T.xxwork = 0;
        T.xxfailed = false;
    }
    // Once any part of this expansion has failed, every later or nested call in it fails at once.
    if (T.xxfailed) return -1;
    // More than XXDEPLIM nested expansions counts as circular, for example \%a defined as "\%a".
    if (T.xxdepth > XXDEPLIM) return circular();
    size_t i = 0, n = src.size();
    while (i < n) {
        // The text up to the next backslash is copied with a single putv, so plain runs cost one
        // append.
        size_t bs = src.find('\\', i);
        if (bs == std::string_view::npos) bs = n;
        if (bs > i && !putv(src.substr(i, bs - i), dst, room)) return -1;
        i = bs;
        if (i >= n) break;

        // Each escape costs XXESCCOST on top of the characters it copies. When the total passes
        // XXBUDGET the expansion fails as circular. This catches definitions that grow very large
        // without nesting deeply.
        T.xxwork += XXESCCOST;
        if (T.xxwork > XXBUDGET) return circular();
        // A lone backslash at the very end is kept as a literal backslash.
        if (i + 1 >= n) { // a backslash at the very end
            if (!putv("\\", dst, room)) return -1;
            break;
        }
        // Escape letters are read without regard to case, so \M( works the same as \m(.
        char k = lowc(src[i + 1]);

        if (k == '$' || k == 'm' || k == 'v') {
            // Without "(", only the backslash is output and i moves one place. The letter is then
            // copied as plain text on the next pass.
            if (i + 2 >= n || src[i + 2] != '(') { // no name: an ordinary backslash
                if (!putv("\\", dst, room)) return -1;
                i++;
                continue;
            }
            // The name runs from after "(" to the first ")". With no ")", the rest of the source
            // is the name and the whole source is used up.
            size_t from = i + 3;
            size_t close = src.find(')', from);
            size_t end = close == std::string_view::npos ? n : close;
            i = close == std::string_view::npos ? n : close + 1;
            std::string name;
            int r20 = 20;
            // The name is itself expanded, so \v(\%a) works. A name is cut to 20 characters before
            // expansion, and an expansion longer than 20 characters fails the whole expansion.
            if (xxstr(src.substr(from, std::min<size_t>(end - from, 20)), name, r20) < 0) return -1;
            if (k == '$') {
                // An unset environment variable contributes nothing.
                const char* e = std::getenv(name.c_str());
                if (e && !putv(e, dst, room)) return -1;
            } else if (k == 'm') {
                // mlook accepts a unique abbreviation. The definition is copied as it is stored;
                // it is not expanded again.
                int x = mlook(name);
                if (x >= 0 && !putv(T.mactab[size_t(x)].def, dst, room)) return -1;
            } else {
                bool outside = false;
                // A value from a VR_OUTSIDE row is copied as it stands and is never expanded
                // again. xxoutside records that outside text was used.
                std::string v = varvalue_at(name, nullptr, &outside);
                // varvalue_at expands the name through xxstr, so a failure there must also stop
                // this level.
                if (T.xxfailed) return -1;
                if (outside) T.xxoutside++;
                if (!putv(v, dst, room)) return -1;
            }
            continue;
        }

        if (k == '%') {
            // This break ends the expansion quietly with nothing output for the "\%".
            if (i + 2 >= n) break; // "\%" at the end: the end of the source
            // A character without a slot yields nothing, but all three characters are still used
            // up.
            const VarText* v = varslot((unsigned char)src[i + 2]);
            i += 3;
            if (v && !v->empty() && expand_value(*v, dst, room) < 0) return -1;
            continue;
        }

        if (k == '&') {
            int letter = 0, index = 0;
            size_t used = 0;
            // arrayref_at has already printed any error and returns -9, which fails the whole
            // expansion. On success, used covers the reference through its closing bracket.
            if (arrayref_at(src.substr(i), letter, index, used) < 0) return -1;
            i += used;
            // An undeclared array or an out-of-range subscript gives a null pointer, so the
            // reference expands to nothing.
            const VarText* v = arrayget(letter, index);
            if (v && !v->empty() && expand_value(*v, dst, room) < 0) return -1;
            continue;
        }

        // Only \f followed by letters and "(" is a function call. Anything else, such as "\f"
        // alone, falls through to the numeric and literal handling below.
        if (k == 'f') {
            size_t j = i + 2;
            while (j < n && std::isalpha((unsigned char)src[j]))
                j++;
            if (j > i + 2 && j < n && src[j] == '(') {
                // The function name is cut to 20 characters before it is looked up.
                std::string_view name = src.substr(i + 2, std::min<size_t>(j - i - 2, 20));
                // Arguments end at commas outside inner parentheses; the
                // call ends at the parenthesis that closes it.
                std::array<std::string_view, 5> args;
                // a marks the start of the current argument and q scans forward. Inner parentheses
                // raise depth, so a comma inside them does not split arguments.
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
                        // A sixth argument fails the whole expansion rather than being dropped.
                        if (nargs == 5) return -1; // a sixth argument
                        args[nargs++] = src.substr(a, q - a);
                        a = q + 1;
                    }
                }
                // A call whose closing parenthesis never comes fails the expansion.
                if (!closed) return -1;
                if (nargs == 5) return -1;
                args[nargs++] = src.substr(a, q - a);
                // "\fname()" passes no arguments at all, rather than one empty argument.
                if (nargs == 1 && args[0].empty()) nargs = 0; // \fname()
                i = q + 1;
                // The arguments go on as raw views into the source. fneval_at expands them or
                // keeps them as typed, depending on the function's row flags.
                std::string r = fneval_at(name, args.data(), nargs);
                if (T.xxfailed) return -1;
                if (!putv(r, dst, room)) return -1;
                continue;
            }
        }

        // A numeric code (\65, \d65, \o101, \x41, \{65}) is at most 7
        // characters: read it from a short terminated copy.
        char code[9];
        // The copy is at most 8 characters and NUL-terminated, so xxesc cannot read past the end
        // of the source.
        size_t m = std::min<size_t>(8, n - i);
        std::memcpy(code, src.data() + i, m);
        code[m] = 0;
        const char* p = code;
        // xxesc returns the byte value, or a negative number when the text is not a numeric code,
        // and moves p past what it read. i then advances by that same distance.
        int byte = xxesc(p);
        if (byte >= 0) {
            char b = char(byte);
            if (!putv(std::string_view(&b, 1), dst, room)) return -1;
            i += size_t(p - code);
            continue;
        }
        // Anything else: the character itself, without its backslash.
        if (room < 2) return -1;
        // Any other escaped character, such as "\," or "\\", is output without its backslash.
        dst.push_back(src[i + 1]);
        room -= 2;
        T.xxwork += 1;
        i += 2;
    }
    return 0;
}

// While \fexecute runs a macro, each of the macro's commands is expanded
// afresh (its own budget), and the calling expansion carries on with its
// own state afterwards.
struct ExpandScope {
    // The members capture the calling expansion's base, work and failure flag as the object is
    // built, before the constructor body runs.
    int base = T.xxbase;
    int64_t work = T.xxwork;
    bool failed = T.xxfailed;
    // Setting xxbase to the current depth makes the next xxstr call (depth xxbase + 1) treat
    // itself as outermost and reset the budget and failure flag.
    ExpandScope() { T.xxbase = T.xxdepth; }
    ~ExpandScope() {
        T.xxbase = base;
        T.xxwork = work;
        T.xxfailed = failed;
    }
};

} // namespace

// Expands src into dst, using up room; returns 0, or -1 on failure.
int xxstring(const std::string& src, std::string& dst, int& room) {
    // The shortcut applies only at top level. A call made while an expansion is in progress, for
    // example from arrayref_at, must go through xxstr so the shared budget and failure state stay
    // in force.
    if (src.find('\\') == std::string::npos && T.xxdepth == 0) { // nothing to expand
        if (int64_t(src.size()) > room) return -1;
        dst += src;
        room -= int(src.size());
        return 0;
    }
    // Private copies: src and dst may be the parser's own buffers, which a
    // macro run by \fexecute reuses.
    std::string text = src, out;
    int r = xxstr(text, out, room);
    // Whatever was produced before a failure is still appended to dst. Callers must rely on the
    // return value, not on dst.
    dst += out;
    return r < 0 ? -1 : 0;
}

// Expands with CMDBL characters of room. On failure the result is the original text, unexpanded,
// and ok reports false.
std::string xxexpand(const std::string& text, bool* ok) {
    std::string out;
    int room = CMDBL;
    int r = xxstring(text, out, room);
    if (ok) *ok = r >= 0;
    return r >= 0 ? out : text;
}

// ---- Macro table ----------------------------------------------------------------

int mlook(const std::string& name) {
    // Lookup that allows abbreviations. It returns the index of an exact name or a unique prefix,
    // -2 when a prefix is ambiguous, -1 when nothing matches, and -3 for an empty name or an empty
    // table. Example with "foo" and "foobar": "fo" gives -2 and "foo" gives the index of "foo". It
    // relies on mactab being sorted, so names that share a prefix sit next to each other.
    std::string w = lower(name);
    int n = int(T.mactab.size());
    if (w.empty() || n < 1) return -3;
    auto prefix = [&](int i) { return T.mactab[size_t(i)].name.compare(0, w.size(), w) == 0; };
    // The loop stops before the last entry so that prefix(i + 1) stays in range. The last entry is
    // checked on its own after the loop.
    for (int i = 0; i < n - 1; i++) {
        if (T.mactab[size_t(i)].name == w) return i;
        if (prefix(i)) {
            if (prefix(i + 1)) {
                for (int j = i + 1; j < n && prefix(j); j++)
                    if (T.mactab[size_t(j)].name == w) return j;
                return -2;
            }
            return i;
        }
    }
    return prefix(n - 1) ? n - 1 : -1;
}

// Exact lookup only, used where an abbreviation must never select another macro.
int mxlook(const std::string& name) {
    std::string w = lower(name);
    if (w.empty()) return -3;
    for (size_t i = 0; i < T.mactab.size(); i++)
        if (T.mactab[i].name == w) return int(i);
    return -1;
}

namespace {

// addmac's work. Results: a macro's table index; 0 for a variable or an
// element; -1 bad name or full table; -2 array not declared or subscript
// out of range; -3 array without storage.
int store(const std::string& name_in, const std::string& def, bool verbatim) {
    // An empty name, or a lone backslash, is rejected with -1.
    if (name_in.empty()) return -1;
    // A leading backslash is dropped, so "\%a" and "%a" name the same variable.
    std::string name = name_in[0] == '\\' ? name_in.substr(1) : name_in;
    if (name.empty()) return -1;
    if (name[0] == '%') {
        if (name.size() < 2) return -1;
        VarText* v = varslot((unsigned char)name[1]);
        if (!v) return -1;
        *v = VarText{def, verbatim && !def.empty()};
        return 0;
    }
    if (name[0] == '&') {
        int letter = 0, index = 0;
        if (arrayref(name, letter, index) < 0) return -1;
        // Both an undeclared array and a subscript out of range map to -2 here.
        if (arraychk(letter, index) < 0) return -2;
        int ai = arrayindex(letter);
        if (ai < 0 || T.arrays[size_t(ai)].empty()) return -3;
        T.arrays[size_t(ai)][size_t(index)] = VarText{def, verbatim && !def.empty()};
        return 0;
    }
    std::string lname = lower(name);
    int old = mxlook(lname);
    // An existing entry is removed first, so redefining a macro in a full table still succeeds.
    // Only a new name can hit the MAC_MAX limit.
    if (old >= 0) T.mactab.erase(T.mactab.begin() + old);
    if (int(T.mactab.size()) >= MAC_MAX) return -1;
    // Inserting at lower_bound keeps the table sorted, as mlook needs. The returned index is the
    // new entry's position, and its flags start at 0.
    auto pos = std::lower_bound(T.mactab.begin(), T.mactab.end(), lname,
                                [](const Macro& m, const std::string& s) { return m.name < s; });
    auto it = T.mactab.insert(pos, Macro{lname, def, 0});
    return int(it - T.mactab.begin());
}

// Removes a variable or element (0; -1 bad array reference, -2 undeclared
// array, -3 subscript out of range); 1 when the name is a macro name.
int remove_variable(const std::string& name) {
    // "%" with no character after it returns 0 and changes nothing.
    if (!name.empty() && name[0] == '%') {
        if (name.size() < 2) return 0;
        if (VarText* v = varslot((unsigned char)name[1])) *v = VarText{};
        return 0;
    }
    if (!name.empty() && name[0] == '&') {
        int letter = 0, index = 0;
        if (arrayref(name, letter, index) < 0) return -1;
        int ai = arrayindex(letter);
        if (ai < 0 || T.arraysize[size_t(ai)] == 0) return -2;
        // Subscripts 0 through the declared size are valid, matching the size + 1 elements that
        // arraydecl allocates.
        if (index > T.arraysize[size_t(ai)]) return -3;
        T.arrays[size_t(ai)][size_t(index)] = VarText{};
        return 0;
    }
    // 1 tells delmac and undefine that the name is not a variable, so they go on to the macro
    // table.
    return 1;
}

std::string unslashed(const std::string& name) {
    return !name.empty() && name[0] == '\\' ? name.substr(1) : name;
}

} // namespace

// The definition is stored unexpanded; backslash references in it are resolved each time it is
// used.
int addmac(const std::string& name, const std::string& def) {
    return store(name, def, false);
}

// Stores text that xxstr copies as it stands instead of expanding it again. dodef uses it for
// ASSIGN values built from outside text.
int addmac_verbatim(const std::string& name, const std::string& text) {
    return store(name, text, true);
}

// Deletes by abbreviation, through mlook. A negative code from mlook is passed back: -1 none, -2
// ambiguous, -3 empty.
int delmac(const std::string& name_in) {
    std::string name = unslashed(name_in);
    int r = remove_variable(name);
    if (r <= 0) return r;
    int x = mlook(name);
    if (x < 0) return x;
    T.mactab.erase(T.mactab.begin() + x);
    return 0;
}

// Like delmac, but requires the exact name, so undefining "fo" can never remove "foo".
int undefine(const std::string& name_in) {
    std::string name = unslashed(name_in);
    int r = remove_variable(name);
    if (r <= 0) return r;
    int x = mxlook(name);
    if (x < 0) return x;
    T.mactab.erase(T.mactab.begin() + x);
    return 0;
}

// The lines are joined without any separator, so each line must end with its own comma. An empty
// line ends the list, which is why every caller ends with "". Returns 0 or -1, not the table
// index.
int addmmac(const std::string& name, const std::vector<std::string>& lines) {
    std::string joined;
    for (const auto& l : lines) {
        if (l.empty()) break;
        joined += l;
    }
    return addmac(name, joined) < 0 ? -1 : 0;
}

// ---- Arrays ---------------------------------------------------------------------

namespace {

// arrayref, also telling how much of the text the reference took (up to
// and with the bracket that closes the subscript).
int arrayref_at(std::string_view text, int& letter, int& index, size_t& used) {
    // Prints the message with the whole reference text and returns -9, which callers take as an
    // error already reported.
    auto fail = [&](const char* fmt) {
        cmprintf(fmt, int(text.size()), text.data());
        return -9;
    };
    // The text up to its first ']' may have at most 20 characters.
    size_t rb = text.substr(0, 21).find(']');
    size_t head = rb == std::string_view::npos ? std::min<size_t>(text.size(), 21) : rb + 1;
    if (head > 20) return fail("?Array reference too long - %.*s\n");
    size_t i = 0;
    // The leading backslash is optional, so both "\&a[1]" and "&a[1]" parse.
    if (i < text.size() && text[i] == '\\') i++;
    if (i >= text.size() || text[i] != '&') return fail("?Not an array - %.*s\n");
    i++;
    if (i + 1 >= text.size() || text[i + 1] != '[')
        return fail("?Invalid format for array name - %.*s\n");
    int l = (unsigned char)text[i];
    // '@' is stored as 96, which arrayindex maps to the argument array. Other letters are lowered.
    // A non-letter passes here and is rejected later by arrayindex.
    l = l == '@' ? 96 : std::tolower(l);
    i += 2;
    size_t from = i;
    int depth = 1;
    // Brackets may nest inside a subscript, for example \&a[\&b[2]]. The scan gives up after 20
    // characters.
    for (; i < text.size() && i - from <= 20; i++) {
        if (text[i] == '[') depth++;
        if (text[i] == ']' && --depth == 0) break;
    }
    if (depth != 0 || i - from > 20) return fail("?No closing bracket on array dimension - %.*s\n");
    std::string sub(text.substr(from, i - from)), v;
    int room = 19;
    int64_t x = 0;
    // The subscript is expanded with 19 characters of room and must then pass chknum.
    if (xxstring(sub, v, room) < 0 || !chknum(v.c_str())) {
        // After a circular expansion the message has already been printed, so no second message
        // follows.
        if (T.xxfailed) return -9;
        return fail("?Array dimension or subscript must be numeric - %.*s\n");
    }
    // When chknum accepts the number but it does not fit in 64 bits, it saturates by sign.
    // "99999999999999999999" becomes INT64_MAX, which is then clamped to INT_MAX, a subscript
    // every array rejects.
    if (!decimal(v, x)) x = v.find('-') == std::string::npos ? INT64_MAX : INT64_MIN;
    if (x < 0) {
        if (cmstate.cmflgs == 0) cmprintf("\n");
        return fail("?Array dimension or subscript must be positive or zero - %.*s\n");
    }
    letter = l;
    index = int(std::min<int64_t>(x, INT_MAX));
    // used counts from the start of the text, including any leading backslash, through the closing
    // ']'. xxstr advances by exactly this much.
    used = i + 1;
    return 0;
}

} // namespace

int arrayref(std::string_view text, int& letter, int& index) {
    size_t used = 0;
    return arrayref_at(text, letter, index, used);
}

// Redeclaring discards every element and frees the storage first. Size 0 leaves the array
// undeclared. Size n allocates n + 1 elements, subscripts 0..n, and anything above 32767 or below
// 0 fails. tolower changes only A..Z, so '@' reaches arrayindex unchanged and selects the argument
// array.
int arraydecl(int letter, int size) {
    if (letter >= '@' && letter <= '_') letter = std::tolower(letter);
    int ai = arrayindex(letter);
    if (ai < 0 || size < 0 || size > 32767) return -1;
    T.arrays[size_t(ai)].clear();
    T.arrays[size_t(ai)].shrink_to_fit();
    T.arraysize[size_t(ai)] = 0;
    if (size == 0) return 0;
    T.arrays[size_t(ai)].assign(size_t(size) + 1, VarText{});
    T.arraysize[size_t(ai)] = size;
    return 0;
}

// Returns the declared size (always positive) on success. It returns -1 for an undeclared array,
// and -2 for a letter that names no array, a negative index or an index above the size.
int arraychk(int letter, int index) {
    int ai = arrayindex(letter);
    if (ai < 0 || index < 0) return -2;
    if (T.arraysize[size_t(ai)] == 0) return -1;
    if (index > T.arraysize[size_t(ai)]) return -2;
    return T.arraysize[size_t(ai)];
}

// The pointer refers into the array's storage and holds only until that array is redeclared or the
// state is reset.
const VarText* arrayget(int letter, int index) {
    if (arraychk(letter, index) < 0) return nullptr;
    const auto& a = T.arrays[size_t(arrayindex(letter))];
    return size_t(index) < a.size() ? &a[size_t(index)] : nullptr;
}

// Returns 1 for a simple variable "%c" and 2 for a declared, in-range array element. Otherwise it
// prints why and returns -9.
int varparse(const std::string& name_in) {
    std::string name = unslashed(name_in);
    if (name.empty() || (name[0] != '%' && name[0] != '&')) {
        cmprintf("?Not a variable name - %s\n", name_in.c_str());
        return -9;
    }
    if (name.size() < 2) {
        cmprintf("?Incomplete variable name - %s\n", name_in.c_str());
        return -9;
    }
    if (name[0] == '%') {
        if (name.size() != 2) {
            cmprintf("?Only one character after '%%' in variable name, please\n");
            return -9;
        }
        return 1;
    }
    // "@" names the argument array.
    if (name.size() < 3 || !(std::isalpha((unsigned char)name[1]) || name[1] == '@') ||
        name[2] != '[') {
        cmprintf("?Array subscript expected - %s\n", name_in.c_str());
        return -9;
    }
    int letter = 0, index = 0;
    if (arrayref(name, letter, index) < 0) {
        cmprintf("?Invalid array reference - %s\n", name_in.c_str());
        return -9;
    }
    if (arraychk(letter, index) < 0) {
        cmprintf("?Array not declared or subscript out of range\n");
        return -9;
    }
    return 2;
}

// A backslash is added when missing, so "%a" is expanded as the reference \%a. The value may be at
// most 20 characters and must be a chknum number that fits in 64 bits.
int varnum(const std::string& name, int64_t& value) {
    std::string ref = !name.empty() && name[0] == '\\' ? name : "\\" + name;
    std::string v;
    int room = 20;
    if (xxstring(ref, v, room) < 0 || !chknum(v.c_str())) return -1;
    return decimal(v, value) ? 0 : -1;
}

int varinc(const std::string& name, int64_t amount, int direction) {
    int64_t v = 0;
    if (varnum(name, v) < 0) return -1;
    // The sum is taken in unsigned arithmetic, so overflow wraps instead of being undefined:
    // INT64_MAX + 1 stores INT64_MIN. A nonzero direction adds; zero subtracts.
    uint64_t r = direction ? uint64_t(v) + uint64_t(amount) : uint64_t(v) - uint64_t(amount);
    return addmac(name, std::to_string(int64_t(r))) < 0 ? -1 : 0;
}

// ---- Words ----------------------------------------------------------------------

void xwords(const std::string& text, int max, std::vector<std::string>* out) {
    std::vector<std::string> words;
    size_t i = 0, n = text.size();
    while (i < n && int(words.size()) < max) {
        while (i < n && isblank_tab(text[i]))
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
        // Outside a group, a word ends at a blank only at brace depth 0 or less, so "x{a b}y"
        // stays one word with its braces kept.
        int depth = 0;
        size_t start = i;
        while (i < n) {
            char c = text[i];
            if (c == '{') depth++;
            if (c == '}') depth--;
            if (isblank_tab(c) && depth <= 0) break;
            i++;
        }
        words.push_back(text.substr(start, i - start));
    }
    if (out) {
        *out = std::move(words);
        return;
    }
    // Only slots 1..9 are written, and slots beyond the word count are left as they were. dodo
    // clears them before it calls this.
    for (size_t k = 0; k < words.size() && k < 9; k++)
        addmac("%" + std::to_string(k + 1), words[k]);
    // At top level no macro level exists, so no argument count is kept.
    if (T.maclvl >= 0) T.macs[size_t(T.maclvl)].argc = int(words.size()) + 1;
}

// ---- Built-in variables -----------------------------------------------------------
//
// One row per variable, in ASCII order of the name (a test checks the
// order): the name, the function that computes the value, and VR_OUTSIDE
// when the value is text from outside (received from the line or a peer),
// which expansion then treats as verbatim.

namespace {

// Marks rows whose value came from outside. varvalue_at reports the flag, and xxstr then counts
// the value in xxoutside and copies it without expanding it.
enum : int { VR_OUTSIDE = 1 };

struct VarRow {
    const char* name;
    std::string (*value)();
    int flags;
};

// Shorthand for the decimal text of a number; most rows return numbers through it.
std::string num(int64_t v) {
    return std::to_string(v);
}

// The platform's date text "Www Mmm dd hh:mm:ss yyyy", cut into its fields;
// ok is false when there is none.
struct DateText {
    bool ok = false;
    std::string wday, mon, dd, hms, year;
};

// Any text shorter than 24 characters, or with blanks out of place, gives ok false and empty
// fields. The rows then return empty text.
DateText date_now() {
    DateText d;
    std::string t = datetime();
    if (t.size() < 24 || t[3] != ' ' || t[7] != ' ' || t[10] != ' ' || t[19] != ' ') return d;
    d.ok = true;
    d.wday = t.substr(0, 3);
    d.mon = t.substr(4, 3);
    d.dd = t.substr(8, 2);
    d.hms = t.substr(11, 8);
    d.year = t.substr(20, 4);
    return d;
}

// Returns the position of s in a name list, or -1. ndate and nday use it to turn names into
// numbers.
int index_of(const char* const* names, int n, const std::string& s) {
    for (int i = 0; i < n; i++)
        if (s == names[i]) return i;
    return -1;
}

constexpr const char* kdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kmonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// 0 selects the system name; any other value selects the machine name. If uname fails, the result
// is "unknown".
std::string uname_field(int which) {
    utsname u{};
    if (::uname(&u) != 0) return "unknown";
    return which == 0 ? u.sysname : u.machine;
}

// Queries standard output. When it is not a terminal, or reports a zero size, the result falls
// back to 80 columns by 24 rows.
int console_size(bool cols) {
    winsize ws{};
    if (ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
        return cols ? ws.ws_col : ws.ws_row;
    return cols ? 80 : 24;
}

// The first non-empty variable among LC_ALL, LC_CTYPE and LANG decides. Its value is searched
// without regard to case for "utf-8" or "utf8".
bool utf8_locale() {
    for (const char* n : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* v = std::getenv(n);
        if (!v || !*v) continue;
        std::string s = lower(v);
        return s.find("utf-8") != std::string::npos || s.find("utf8") != std::string::npos;
    }
    return false;
}

// Values are computed when they are looked up, never cached, so each reference sees the current
// state.
constexpr VarRow vars[] = {
    {"args", [] { return num(core.saved_argc); }, 0},
    // The console's character set in code-page form: UTF-8 is code page
    // 65001; other consoles are taken as code page 437 (as the transfer
    // display takes them).
    {"charset", [] { return std::string(utf8_locale() ? "cp65001" : "cp437"); }, 0},
    {"cmdfile", [] { return T.tlevel >= 0 ? T.tfnam[size_t(T.tlevel)] : std::string(); }, 0},
    {"cmdlevel", [] { return num(T.cmdlvl); }, 0},
    {"cmdsource",
     [] {
         // Reports the source of the current command level.
         switch (T.cmdstk[size_t(T.cmdlvl)].src) {
         case CMD_PROMPT: return std::string("prompt");
         case CMD_FILE: return std::string("file");
         case CMD_MACRO: return std::string("macro");
         }
         return std::string("unknown");
     },
     0},
    {"cols", [] { return num(console_size(true)); }, 0},
    {"connection",
     [] {
         if (!core.local) return std::string("remote");
         if (!settings.network) return std::string("serial");
         // nettype 1 is the only network type that gets a name here; any other is "unknown".
         return std::string(settings.nettype == 1 ? "tcp/ip_telnet" : "unknown");
     },
     0},
    {"count", [] { return num(T.count[size_t(T.cmdlvl)]); }, 0},
    {"cps",
     [] {
         // Integer division gives whole characters per second. A transfer of less than one second
         // reports 0, which also avoids dividing by zero.
         int64_t secs = xfer.transaction_seconds;
         return num(secs >= 1 ? stats.tfc / secs : 0);
     },
     0},
    {"cpu", [] { return uname_field(1); }, 0},
    {"date",
     [] {
         DateText d = date_now();
         return d.ok ? d.dd + " " + d.mon + " " + d.year : std::string();
     },
     0},
    {"day", [] { return date_now().wday; }, 0},
    {"dialstatus", [] { return num(dial.dialstatus); }, 0}, // -1 before any dial
    {"directory", [] { return zgtdir(); }, 0},
    {"exitstatus", [] { return num(core.exit_status); }, 0},
    {"filespec", [] { return core.fspec; }, 0},
    {"fsize", [] { return num(xfer.fsize); }, 0},
    {"ftype",
     [] {
         switch (settings.binary) {
         case 0: return std::string("text");
         case 1: return std::string("binary");
         }
         return std::string("unknown");
     },
     0},
    {"home", [] { return zhomedir(); }, 0},
    // As named by the environment at start-up, else the system's name.
    {"host",
     [] {
         if (!core.hostname.empty()) return core.hostname;
         char b[256] = {};
         return gethostname(b, sizeof b - 1) == 0 && b[0] ? std::string(b) : std::string("unknown");
     },
     0},
    // What INPUT received.
    {"inchar", [] { return inp.inchar < 0 ? std::string() : std::string(1, char(inp.inchar)); },
     VR_OUTSIDE},
    {"incount", [] { return num(inp.incount); }, 0},
    {"input", [] { return inp_text(); }, VR_OUTSIDE},
    {"keyboard", [] { return conkbg(); }, 0},
    {"line", [] { return line.ttname; }, 0},
    {"local", [] { return std::string(core.local ? "1" : "0"); }, 0},
    {"macro", [] { return T.maclvl >= 0 ? T.macs[size_t(T.maclvl)].args[0].text : std::string(); },
     0},
    {"minput", [] { return num(inp.minput); }, 0},
    {"ndate",
     [] {
         DateText d = date_now();
         if (!d.ok) return std::string();
         int m = index_of(kmonths, 12, d.mon);
         std::string dd = d.dd;
         // A single-digit day may begin with a blank, which becomes '0'. With the month's index,
         // the result has the form yyyymmdd, for example month "Mar" as "03".
         if (dd[0] == ' ') dd[0] = '0';
         char mm[3] = {'?', '?', 0};
         if (m >= 0) std::snprintf(mm, sizeof mm, "%02d", m + 1);
         return d.year + mm + dd;
     },
     0},
    {"nday",
     [] {
         DateText d = date_now();
         // Sunday is 0, following the order of kdays.
         return d.ok ? num(index_of(kdays, 7, d.wday)) : std::string();
     },
     0},
    {"newline", [] { return std::string("\r\n"); }, 0},
    {"ntime",
     [] {
         DateText d = date_now();
         if (!d.ok) return std::string();
         int h = 0, m = 0, s = 0;
         if (std::sscanf(d.hms.c_str(), "%d:%d:%d", &h, &m, &s) != 3) return std::string();
         // Seconds since midnight: "01:02:03" gives 3723.
         return num(h * 3600L + m * 60L + s);
     },
     0},
    {"parity",
     [] {
         switch (settings.parity) {
         case PAR_NONE: return std::string("none");
         case PAR_EVEN: return std::string("even");
         case PAR_MARK: return std::string("mark");
         case PAR_ODD: return std::string("odd");
         case PAR_SPACE: return std::string("space");
         }
         return std::string("unknown");
     },
     0},
    {"platform",
     [] {
         // Leading blanks are dropped and inner blanks become underscores, so the value is a
         // single word.
         std::string p = core.platform_text;
         size_t a = p.find_first_not_of(' ');
         p = a == std::string::npos ? std::string() : p.substr(a);
         std::replace(p.begin(), p.end(), ' ', '_');
         return p;
     },
     0},
    {"program", [] { return std::string("Lorvet"); }, 0},
    {"query", [] { return enc.capture; }, VR_OUTSIDE}, // the last REMOTE QUERY's answer
    {"return", [] { return T.mrval[size_t(T.maclvl + 1)]; }, 0},
    {"rows", [] { return num(console_size(false)); }, 0},
    {"space", [] { return num(zdiskfree(0)); }, 0},
    {"speed", [] { return core.speed > 0 ? num(core.speed) : std::string("unknown"); }, 0},
    {"startup", [] { return plat_program_dir(); }, 0},
    {"status", [] { return std::string(core.success ? "0" : "1"); }, 0},
    {"sysid", [] { return std::string("UO"); }, 0}, // as sent in attribute packets
    {"system", [] { return uname_field(0); }, 0},
    // The terminal emulator's type name; none while it is not built.
    {"terminal", [] { return std::string("unknown"); }, 0},
    {"tfsize", [] { return num(stats.tfc); }, 0},
    {"time", [] { return date_now().hms; }, 0},
    {"ttyfd", [] { return num(line.ttyfd); }, 0},
    {"version", [] { return num(vernum); }, 0},
};

// Each keyword's value is its row index, so the result of kwlookup indexes vars directly.
template <size_t N> constexpr std::array<keytab, N> var_keys(const VarRow (&rows)[N]) {
    std::array<keytab, N> t{};
    for (size_t i = 0; i < N; i++)
        t[i] = keytab{rows[i].name, int(i), 0};
    return t;
}
constexpr auto vartab = var_keys(vars);

// The name is expanded first, with 30 characters of room, so \v(\%a) works. An unknown name, or a
// failed expansion, gives empty text and leaves found false.
std::string varvalue_at(std::string_view name_in, bool* found, bool* outside) {
    if (found) *found = false;
    std::string name;
    int room = 30;
    if (xxstr(name_in, name, room) < 0) return {};
    int y = kwlookup(vartab, name);
    if (y < 0) return {};
    if (found) *found = true;
    // outside is written only for a found variable; callers start it at false.
    if (outside) *outside = vars[y].flags & VR_OUTSIDE;
    return vars[y].value();
}

} // namespace

KeyTable variable_table() {
    return vartab;
}

// Works on a copy, because xxstr reads through a view and a macro it runs might change the
// caller's string.
std::string varvalue(const std::string& name, bool* found) {
    std::string copy = name;
    return varvalue_at(copy, found, nullptr);
}

// ---- Built-in functions -----------------------------------------------------------
//
// One row per function, in ASCII order of the name: the name, the function
// that computes the result from the arguments, and flags. Arguments come
// expanded and without their surrounding blanks and tabs, unless the row
// says FN_RAW (as typed) or FN_KEEP1 (the first one keeps its blanks).
// Every result is cut at FNRESULT characters.

namespace {

// FN_ABBREV marks a hidden abbreviation row; FN_RAW and FN_KEEP1 change how fneval_at prepares the
// arguments.
enum : int { FN_ABBREV = 1, FN_RAW = 2, FN_KEEP1 = 4 };

struct FnArgs {
    std::array<std::string, 5> a; // missing arguments are empty
    size_t n = 0;                 // how many were given
    bool outside = false;         // their expansion copied text from outside
};

struct FnRow {
    const char* name;
    std::string (*fn)(const FnArgs&);
    int flags;
};

// A number as functions take it: what chknum accepts, within 16 bits.
bool number(const std::string& s, long& v) {
    int64_t x = 0;
    if (!chknum(s.c_str()) || !decimal(s, x) || x < -32768 || x > 32767) return false;
    v = long(x);
    return true;
}

// Reads the per-level inpcas setting, which pushclvl copies into each new level. Zero makes
// fn_index and fn_replace match without regard to case.
bool case_matters() {
    return T.inpcas[size_t(T.cmdlvl)] != 0;
}

std::string fold(const std::string& s) {
    return case_matters() ? s : lower(s);
}

// Text that stops growing just past the result size.
struct Capped {
    std::string s;
    bool full() const { return s.size() > FNRESULT; }
    void add(std::string_view v) {
        // The length of the piece is worked out so that s never grows past FNRESULT + 1.
        if (!full()) s.append(v.substr(0, FNRESULT + 1 - s.size()));
    }
};

std::string fn_character(const FnArgs& f) {
    long v = 0;
    // Code 0 would end the text it lands in: it gives nothing.
    if (!number(f.a[0], v) || v < 1 || v > 255) return {};
    return std::string(1, char(v));
}

std::string fn_code(const FnArgs& f) {
    // The first byte read as unsigned, so "A" gives 65 and a byte above 127 stays positive.
    return f.a[0].empty() ? std::string() : num((unsigned char)f.a[0][0]);
}

// FN_RAW hands over the name exactly as typed. The stored text comes back unexpanded, and a
// verbatim value still counts as outside.
std::string fn_contents(const FnArgs& f) {
    std::string_view s = f.a[0];
    if (!s.empty() && s[0] == '\\') s.remove_prefix(1);
    const VarText* v = nullptr;
    if (s.size() == 2 && s[0] == '%') {
        v = varslot((unsigned char)s[1]);
    } else if (!s.empty() && s[0] == '&') {
        int letter = 0, index = 0;
        if (arrayref(s, letter, index) < 0) return {};
        v = arrayget(letter, index);
    }
    if (!v) return {};
    if (v->verbatim) T.xxoutside++;
    return v->text;
}

std::string fn_date(const FnArgs& f) {
    return f.a[0].empty() ? std::string() : zfcdat(f.a[0]);
}

// Accepts an abbreviation, as mlook does. The definition is returned as stored.
std::string fn_definition(const FnArgs& f) {
    int x = mlook(f.a[0]);
    return x >= 0 ? T.mactab[size_t(x)].def : std::string();
}

std::string fn_evaluate(const FnArgs& f) {
    return evalexp(f.a[0]);
}

// Runs a macro through the command loop, as if its commands were typed,
// and gives the value it leaves with RETURN.
std::string fn_execute(const FnArgs& f) {
    // The first word is the macro name. The rest, after blanks, becomes its arguments.
    std::string_view s = trim(f.a[0]);
    size_t sp = s.find_first_of(" \t");
    std::string mname(s.substr(0, sp));
    std::string margs;
    if (sp != std::string_view::npos) {
        std::string_view rest = s.substr(sp);
        while (!rest.empty() && isblank_tab(rest.front()))
            rest.remove_prefix(1);
        margs = rest;
    }
    int x = mlook(mname);
    if (x < 0) return {};
    // Room on the parser stack first, so a failure leaves nothing started.
    size_t saved = cmstate.saved.size();
    if (cmpush() < 0) {
        cmprintf("\n?\\fexec() too deeply nested\n");
        return {};
    }
    int base = T.maclvl, caller = T.cmdlvl;
    // Cleared first, so a macro that ends without RETURN gives an empty value.
    T.mrval[size_t(base + 1)].clear();
    if (dodo(x, margs) < 1) {
        cmpop();
        return {};
    }
    // When the arguments of \fexecute copied outside text, the macro's arguments are marked
    // verbatim. Backslashes in them are then copied rather than expanded.
    if (f.outside)
        for (size_t k = 1; k < 10; k++)
            T.macs[size_t(T.maclvl)].args[k].verbatim = !T.macs[size_t(T.maclvl)].args[k].empty();
    // Running the macro's commands may change the caller's IF state. It is saved here and restored
    // after the run.
    int ifcmd = T.ifcmd[size_t(caller)], iftest = T.iftest[size_t(caller)];
    {
        ExpandScope scope;
        // Runs commands until the macro level falls back to base. It also stops when parser
        // returns 0 while the macro is still above base and no command level was left.
        while (T.maclvl > base) {
            int before = T.cmdlvl;
            // A nonzero result from parser means a transfer was requested. proto runs it, and the
            // macro then goes on.
            if (parser(1) != 0) {
                proto(); // a transfer the macro asked for, in its turn
                continue;
            }
            if (T.maclvl > base && T.cmdlvl >= before) break;
        }
    }
    // STOP unwinds every saved parser state; pop only our own.
    if (cmstate.saved.size() == saved + 1) cmpop();
    T.ifcmd[size_t(caller)] = ifcmd;
    T.iftest[size_t(caller)] = iftest;
    // If levels below base were left too, as with STOP, there is no value to give.
    return T.maclvl == base ? T.mrval[size_t(base + 1)] : std::string();
}

// Expands the pattern once and stores every matching name. \fnextfile hands them out one per call.
// The result is the number of matches.
std::string fn_files(const FnArgs& f) {
    T.files.clear();
    T.nextfile = 0;
    int r = zxpand(f.a[0]);
    for (int k = 0; k < r; k++) {
        std::string name;
        znext(name);
        T.files.push_back(name);
    }
    return num(r);
}

std::string fn_index(const FnArgs& f) {
    if (f.n < 2 || f.a[0].empty()) return "0";
    long v = 0;
    // Searching starts at the third argument when it is a number above 1, otherwise at 1. For
    // example, \findex(b,abcb,3) searches from offset 2 and gives 4. The result is 1-based, and 0
    // means not found.
    size_t start = f.n > 2 && number(f.a[2], v) && v > 1 ? size_t(v) : 1;
    std::string needle = fold(f.a[0]), hay = fold(f.a[1]);
    // Also covers a start beyond the end of the text, so find is never called with an offset past
    // the end.
    if (start - 1 + needle.size() > hay.size()) return "0";
    size_t pos = hay.find(needle, start - 1);
    return pos == std::string::npos ? "0" : num(int64_t(pos) + 1);
}

std::string fn_length(const FnArgs& f) {
    return num(int64_t(f.a[0].size()));
}

std::string fn_literal(const FnArgs& f) {
    return f.a[0];
}

std::string fn_lower(const FnArgs& f) {
    return lower(f.a[0]);
}

// With no width, the text comes back cut to 1000 characters. Otherwise the width is capped at 999,
// longer text is cut to the width, and the fill is the first character of the third argument or a
// blank. For example, \flpad(7,3,0) gives "007".
std::string pad(const FnArgs& f, bool left) {
    if (f.n < 2) return f.a[0].substr(0, 1000);
    long w = 0;
    if (!number(f.a[1], w) || w < 0) return {};
    size_t width = size_t(std::min(w, 999L));
    std::string s = f.a[0].substr(0, 999);
    if (s.size() >= width) return s.substr(0, width);
    std::string fill(width - s.size(), f.a[2].empty() ? ' ' : f.a[2][0]);
    return left ? fill + s : s + fill;
}

std::string fn_lpad(const FnArgs& f) {
    return pad(f, true);
}

std::string fn_rpad(const FnArgs& f) {
    return pad(f, false);
}

// Both arguments must be numbers in the 16-bit range, or the result is empty.
std::string maxmin(const FnArgs& f, bool max) {
    long a = 0, b = 0;
    if (!number(f.a[0], a) || !number(f.a[1], b)) return {};
    return num(max ? std::max(a, b) : std::min(a, b));
}

std::string fn_maximum(const FnArgs& f) {
    return maxmin(f, true);
}

std::string fn_minimim(const FnArgs& f) {
    return maxmin(f, false);
}

// Each stored name is returned once. After the last name the result is empty, until \ffiles runs
// again.
std::string fn_nextfile(const FnArgs&) {
    if (T.nextfile >= T.files.size()) return {};
    T.xxoutside++; // names on disk may have come from a peer
    return T.files[T.nextfile++];
}

std::string fn_repeat(const FnArgs& f) {
    long n = 0;
    // \frepeat(ab,3) gives "ababab". FN_KEEP1 keeps the text's blanks, so a single blank can be
    // repeated.
    if (!number(f.a[1], n) || n <= 0 || f.a[0].empty()) return {};
    Capped r;
    for (long k = 0; k < n && !r.full(); k++)
        r.add(f.a[0]);
    return r.s;
}

std::string fn_replace(const FnArgs& f) {
    const std::string &s = f.a[0], &a = f.a[1], &b = f.a[2];
    // With fewer than two arguments, an empty text or pattern, or a pattern longer than the text,
    // the text is returned unchanged.
    if (f.n < 2 || s.empty() || a.empty() || a.size() > s.size()) return s;
    // Matching uses the folded copies, but the output copies characters from the original s.
    // Folding keeps lengths, so positions agree. For example, when case does not matter,
    // \freplace(aXa,x,y) gives "aya". An empty third argument deletes each match.
    std::string fs = fold(s), fa = fold(a);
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

std::string fn_reverse(const FnArgs& f) {
    return std::string(f.a[0].rbegin(), f.a[0].rend());
}

std::string fn_right(const FnArgs& f) {
    const std::string& s = f.a[0];
    // With no count, the whole text comes back. A count that is not digits gives empty text. For
    // example, \fright(abcdef,2) gives "ef".
    if (f.n < 2 || f.a[1].empty()) return s;
    size_t k = 0;
    if (!digits(f.a[1], k)) return {};
    return k >= s.size() ? s : s.substr(s.size() - k);
}

// An empty name gives empty text; otherwise the result of zchki for the name, as a decimal number.
std::string fn_size(const FnArgs& f) {
    return f.a[0].empty() ? std::string() : num(zchki(f.a[0]));
}

std::string fn_substring(const FnArgs& f) {
    const std::string& s = f.a[0];
    // The start is 1-based and the length defaults to 1023. Start 0 acts as 1, and a start past
    // the end gives empty text. For example, \fsubstring(abcdef,2,3) gives "bcd".
    size_t start = 1, len = 1023;
    if (f.n > 1 && !f.a[1].empty() && !digits(f.a[1], start)) return {};
    if (f.n > 2 && !f.a[2].empty() && !digits(f.a[2], len)) return {};
    if (start < 1) start = 1;
    if (start > s.size()) return {};
    return s.substr(start - 1, len);
}

std::string fn_upper(const FnArgs& f) {
    std::string s = f.a[0];
    for (auto& c : s)
        c = char(std::toupper((unsigned char)c));
    return s;
}

// Rows must stay in ASCII order of name for kwlookup. "rep" is a hidden abbreviation row that
// shares the repeat function.
constexpr FnRow fns[] = {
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
    {"minimim", fn_minimim, 0},
    {"nextfile", fn_nextfile, 0},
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
template <size_t N> constexpr std::array<keytab, N> fn_keys(const FnRow (&rows)[N]) {
    // An abbreviation row takes the index of the full row with the same function. "rep" gets 17,
    // the index of "repeat", and is marked invisible.
    std::array<keytab, N> t{};
    for (size_t i = 0; i < N; i++) {
        int value = int(i), flags = 0;
        if (rows[i].flags & FN_ABBREV) {
            flags = KWF_INVISIBLE | KWF_ABBREV;
            for (size_t j = 0; j < N; j++)
                if (rows[j].fn == rows[i].fn && !(rows[j].flags & FN_ABBREV)) value = int(j);
        }
        t[i] = keytab{rows[i].name, value, flags};
    }
    return t;
}
constexpr auto fntab = fn_keys(fns);

std::string fneval_at(std::string_view name, const std::string_view* argv, size_t argc) {
    std::string nm(name);
    // An unknown function name gives empty text, but the whole call has already been consumed by
    // xxstr.
    int y = kwlookup(fntab, nm);
    if (y < 0) return {};
    const FnRow& row = fns[y];
    FnArgs f;
    // At most five arguments are taken. xxstr never passes more, and fneval's caller may.
    f.n = std::min<size_t>(argc, f.a.size());
    // Comparing xxoutside before and after shows whether expanding the arguments copied any
    // outside text. fn_execute uses this to protect the arguments it passes on.
    uint64_t before = T.xxoutside;
    for (size_t i = 0; i < f.n; i++) {
        if (row.flags & FN_RAW) {
            f.a[i] = argv[i];
            continue;
        }
        std::string_view s = i == 0 && (row.flags & FN_KEEP1) ? argv[i] : trim(argv[i]);
        int room = CMDBL;
        // Each argument is expanded in order, with CMDBL characters of room. A failure returns
        // empty, and xxfailed tells the calling xxstr to stop.
        if (xxstr(s, f.a[i], room) < 0) return {};
    }
    f.outside = T.xxoutside != before;
    std::string r = row.fn(f);
    if (r.size() > FNRESULT) r.resize(FNRESULT);
    return r;
}

} // namespace

KeyTable function_table() {
    return fntab;
}

std::string fneval(const std::string& name, const std::vector<std::string>& args) {
    // Views are built over a private copy, so a function that runs a macro cannot change the
    // strings they point into.
    std::vector<std::string> copy = args;
    std::vector<std::string_view> views(copy.begin(), copy.end());
    return fneval_at(name, views.data(), views.size());
}

// ---- Command levels -------------------------------------------------------------

bool pushclvl(int src, int lvl) {
    // The new level starts with a cleared IF state and inherits count, intime, inpcas, takerr and
    // merror from the level below it.
    if (T.cmdlvl + 1 > CMDSTKL) return false;
    int below = T.cmdlvl;
    T.cmdlvl++;
    size_t n = size_t(T.cmdlvl);
    T.cmdstk[n] = CmdLevel{src, lvl};
    T.ifcmd[n] = 0;
    T.iftest[n] = 0;
    T.count[n] = T.count[size_t(below)];
    T.intime[n] = T.intime[size_t(below)];
    T.inpcas[n] = T.inpcas[size_t(below)];
    T.takerr[n] = T.takerr[size_t(below)];
    T.merror[n] = T.merror[size_t(below)];
    return true;
}

// Returns 1 when the macro started and 0 when it did not: a bad index, or nesting too deep (with a
// message). The macro level is raised before the command level and lowered again if the command
// stack is full, so the two stay in step.
int dodo(int x, const std::string& args) {
    if (x < 0 || x >= int(T.mactab.size())) return 0;
    if (T.maclvl + 1 > MACLEVEL) {
        cmprintf("Macros nested too deeply\n");
        return 0;
    }
    T.maclvl++;
    if (!pushclvl(CMD_MACRO, T.maclvl)) {
        T.maclvl--;
        cmprintf("?TAKE files and DO commands nested too deeply\n");
        return 0;
    }
    MacLevel& m = T.macs[size_t(T.maclvl)];
    m.name = T.mactab[size_t(x)].name;
    m.def = T.mactab[size_t(x)].def;
    m.pos = 0;
    // The slot above the new level is cleared, so a callee's stale RETURN value cannot be read.
    T.mrval[size_t(T.maclvl + 1)].clear();
    // \%0 holds the macro's full table name. \%1..\%9 are cleared before xwords fills them from
    // args.
    m.args[0] = VarText{T.mactab[size_t(x)].name};
    for (int i = 1; i < 10; i++)
        m.args[size_t(i)] = VarText{};
    m.argc = 1;
    xwords(args, 9);
    return 1;
}

int dotake(const std::string& filename) {
    // tlevel indexes tfile, so MAXTAKE - 1 is the deepest usable slot.
    if (T.tlevel >= MAXTAKE - 1) {
        cmprintf("?Take files nested too deeply\n");
        return -1;
    }
    std::FILE* f = std::fopen(filename.c_str(), "r");
    if (!f) {
        cmprintf("%s: %s\n", filename.c_str(), std::strerror(errno));
        return -1;
    }
    T.tlevel++;
    // If the command stack is full, the file just opened is closed and tlevel is restored, leaving
    // no trace.
    if (!pushclvl(CMD_FILE, T.tlevel)) {
        std::fclose(f);
        T.tlevel--;
        cmprintf("?TAKE files and/or DO commands nested too deeply\n");
        return -1;
    }
    T.tfile[size_t(T.tlevel)].reset(f);
    T.tfnam[size_t(T.tlevel)] = filename;
    return 1;
}

// True when the macro at level l is a helper named "_if", "_for" or "_whi" followed by at least
// one digit and nothing else. The level below must run the matching builtin "_xif", "_forx" or
// "_while". For example, "_for3" under "_forx" counts.
bool is_loop_level(int l) {
    if (l < 1 || l > MACLEVEL) return false;
    const std::string& below = T.macs[size_t(l - 1)].name;
    const std::string& self = T.macs[size_t(l)].name;
    auto loop_name = [&](const char* prefix) {
        size_t n = std::strlen(prefix);
        return self.size() > n && self.compare(0, n, prefix) == 0 &&
               self.find_first_not_of("0123456789", n) == std::string::npos;
    };
    return (below == "_xif" && loop_name("_if")) || (below == "_forx" && loop_name("_for")) ||
           (below == "_while" && loop_name("_whi"));
}

// Leaves the current command level and returns the new one. A file level closes its own file. A
// macro level marks its definition consumed, removes a loop helper and clears the return slot
// above it.
int popclvl() {
    if (T.cmdlvl > 0) {
        CmdLevel& c = T.cmdstk[size_t(T.cmdlvl)];
        // The level being left closes its own file (never its parent's),
        // and the command level always goes down, so that unwinding ends
        // even when the stacks disagree.
        if (c.src == CMD_FILE) {
            if (T.tlevel < 0) {
                T.tlevel = -1;
            } else {
                T.tfnam[size_t(T.tlevel)].clear();
                T.tfile[size_t(T.tlevel)].reset();
                T.tlevel--;
            }
        } else if (c.src == CMD_MACRO) {
            if (T.maclvl < 0) {
                T.maclvl = -1;
            } else {
                MacLevel& m = T.macs[size_t(T.maclvl)];
                // Moving pos to the end means getncm finds nothing more, even if something later
                // reads this slot again.
                m.pos = m.def.size();
                // A loop left early (END, RETURN, GOTO, Ctrl-C) takes its
                // helper macro with it, so that none are left behind.
                if (is_loop_level(T.maclvl)) undefine(m.name);
                // Drops any partly parsed command from the macro being left.
                cmstate.cmdbuf.clear();
                T.mrval[size_t(T.maclvl + 1)].clear();
                T.maclvl--;
            }
        }
        T.cmdlvl--;
    } else {
        // At level 0 all three stacks are forced back to empty.
        T.cmdlvl = 0;
        T.tlevel = -1;
        T.maclvl = -1;
    }
    // Back at the prompt: the interrupt trap, the background check and the console's cooked mode
    // are set up again.
    if (T.cmdlvl <= 0) {
        install_interrupt_trap();
        background_check();
        concookedmode(settings.escape);
    }
    return T.cmdlvl > 0 ? T.cmdlvl : 0;
}

// Pops every command level, then every saved parser state, then reinitialises the parser. STOP and
// an overlong file command use it.
int cmdunwind() {
    while (popclvl() > 0) {
    }
    while (cmpop() >= 0) {
    }
    cminit(cmstate.echoflag);
    return 0;
}

// Takes the next command from the running macro. Commands are separated by commas outside braces
// and parentheses, so "echo a,if x {echo b,echo c},end" gives three commands. Returns 0 with the
// command plus '\r'. It returns -2 when the command is too long, and -1 at the end after popping
// the level.
int getncm(std::string& dest, int limit) {
    dest.clear();
    if (T.maclvl < 0) return -1;
    MacLevel& m = T.macs[size_t(T.maclvl)];
    // Only these characters matter to where a command ends.
    static constexpr auto special = [] {
        std::array<bool, 256> t{};
        for (unsigned char c : {'{', '}', '(', ')', ',', '\0'})
            t[c] = true;
        return t;
    }();
    int bdepth = 0, pdepth = 0;
    size_t from = m.pos, end = m.def.size(), i = from;
    for (; i < end; i++) {
        char c = m.def[i];
        if (!special[(unsigned char)c]) continue;
        if (c == 0) break;
        if (c == '{') bdepth++;
        if (c == '}') bdepth--;
        if (c == '(') pdepth++;
        if (c == ')') pdepth--;
        if (c == ',' && bdepth <= 0 && pdepth <= 0) break;
    }
    // The comma is consumed. A NUL is not, so the next call stops on it again with an empty
    // command.
    m.pos = i < end && m.def[i] == ',' ? i + 1 : i; // a NUL ends the macro
    // A command too long for the buffer is passed over whole: no part of
    // it may run as a command.
    if (int(i - from) + 1 >= limit) return -2;
    dest.assign(m.def, from, i - from);
    if (!dest.empty()) {
        dest.push_back('\r');
        if (T.macro_echo && core.prompt_on) cmprintf("%s\n", dest.c_str());
        return 0;
    }
    // An empty command ends the macro, so "a,,b" never runs b.
    popclvl();
    return -1;
}

// Reads one logical command from the current command file. It joins lines ending in '-' or '\',
// drops a trailing comment, turns tabs into blanks and ends the command with '\n'. Returns 0, or
// -1 at end of file (the level is not popped here). It returns -3 for a line with a NUL, or one
// that fills n - 1 characters without a terminator.
int getnct(std::string& dest, int n) {
    dest.clear();
    if (T.tlevel < 0 || !T.tfile[size_t(T.tlevel)]) return -1;
    std::FILE* fp = T.tfile[size_t(T.tlevel)].get();
    for (;;) {
        std::string ln;
        bool term = false, eof = false, nul = false;
        for (;;) {
            int c = getc_unlocked(fp);
            if (c == EOF) {
                eof = true;
                break;
            }
            // The rest of the file after Ctrl-Z is read and discarded.
            if (c == 26) { // a final Ctrl-Z from other systems ends the file
                while (std::getc(fp) != EOF) {
                }
                eof = true;
                break;
            }
            if (c == '\n') {
                term = true;
                break;
            }
            if (c == '\r') {
                // CR LF, or a lone CR as other systems end lines.
                int d = getc_unlocked(fp);
                if (d != '\n' && d != EOF) std::ungetc(d, fp);
                term = true;
                break;
            }
            if (c == 0) nul = true;
            ln.push_back(char(c));
            // A physical line is read only up to n - 1 characters. Such a line has no terminator,
            // so it gives -3 unless the file ends there.
            if (int(ln.size()) >= n - 1) break;
        }
        if (eof && ln.empty()) return -1;
        if (nul) {
            // Text after the first NUL is dropped. term is cleared, so the line is rejected with
            // -3.
            ln.resize(std::strlen(ln.c_str()));
            term = false;
        }
        if (T.take_echo && core.prompt_on) cmprintf("%s%s", ln.c_str(), term ? "\n" : "");
        if (!term) {
            // A last line without a newline is still used, with a warning.
            if (eof && !nul && !ln.empty()) {
                cmprintf("Warning: Last line of TAKE file lacks terminator\n");
            } else {
                return -3;
            }
        }
        // Trailing blanks and NULs go first, so "echo a -  " still counts as continued.
        while (!ln.empty() && (ln.back() == ' ' || ln.back() == '\t' || ln.back() == 0))
            ln.pop_back();
        // Append, dropping a trailing comment.
        for (size_t i = 0; i < ln.size(); i++) {
            char c = ln[i];
            // ';' or '#' starts a comment only after a blank, so "echo a;b" keeps its ';'. A line
            // that starts with one is passed on whole.
            if ((c == ';' || c == '#') && !dest.empty() &&
                (dest.back() == ' ' || dest.back() == '\t')) {
                while (!dest.empty() && (dest.back() == ' ' || dest.back() == '\t'))
                    dest.pop_back();
                break;
            }
            // A command too long for the buffer is reported and every level is unwound. The result
            // is 0 with an empty dest.
            if (int(dest.size()) + 3 > n) {
                cmtoolong();
                dest.clear();
                cmdunwind();
                return 0;
            }
            dest.push_back(c);
        }
        // The marker is removed and the next line is appended directly, with no blank in between.
        if (!dest.empty() && (dest.back() == '-' || dest.back() == '\\')) {
            dest.pop_back();
            continue;
        }
        for (auto& c : dest)
            if (c == '\t') c = ' ';
        dest.push_back('\n');
        return 0;
    }
}

// base is the level to return to; commands run until the macro level falls back to it.
int domac(const std::string& name, const std::string& def) {
    int base = T.maclvl;
    int x = addmac(name, def);
    // Nothing ran: never report the previous command's success.
    if (x < 0 || dodo(x, "") < 1) {
        core.success = 0;
        return 0;
    }
    // A nonzero parser result leaves the loop at once, with the macro still running.
    while (T.maclvl > base) {
        int s = parser(1);
        if (s != 0) {
            // The protocol is run by the caller's owner; the transfer
            // request stays in core.sstate for it.
            break;
        }
    }
    return core.success;
}

// Defines one of the three loop builtins from fixed lines, joined by addmmac. Each assigns a
// helper named after the current command level, runs it with DO and then assigns it empty. Returns
// the builtin's table index, or -1 for any other name.
int loop_macro(const std::string& name) {
    if (name == "_xif")
        addmmac("_xif", {"_assign _if\\v(cmdlevel) {_getargs,\\%1,_putargs},",
                         "do _if\\v(cmdlevel),_assign _if\\v(cmdlevel)", ""});
    else if (name == "_while")
        addmmac("_while",
                {"_assign _whi\\v(cmdlevel) {_getargs,", ":inc,\\%1,\\%2,goto inc,:bot,_putargs},",
                 "_def break goto bot, _def continue goto inc,",
                 "do _whi\\v(cmdlevel),_assign _whi\\v(cmdlevel)", ""});
    else if (name == "_forx")
        addmmac("_forx",
                {"_assign _for\\v(cmdlevel) { _getargs,",
                 "define \\\\\\%1 \\%2,:top,if \\%5 \\\\\\%1 \\%3 goto bot,",
                 "\\%6,:inc,incr \\\\\\%1 \\%4,goto top,:bot,_putargs},",
                 "def break goto bot, def continue goto inc,",
                 "do _for\\v(cmdlevel) \\%1 \\%2 \\%3 \\%4 { \\%5 },_assign _for\\v(cmdlevel)",
                 ""});
    else
        return -1;
    // Exact lookup, so the index is that of the builtin itself even if other names begin the same
    // way.
    return mxlook(name);
}

// Each loop_macro call needs only addmac and mxlook, so the three builtins can be defined in any
// order.
void define_builtin_macros() {
    addmac("ibm-linemode", "set parity mark, set dupl half, set handsh xon, set flow none");
    addmac("fatal", "if def \\%1 echo \\%1, if not = \\v(local) 0 hangup, stop 1");
    loop_macro("_xif");
    loop_macro("_while");
    loop_macro("_forx");
}

void script_reset() {
    // Assigning a fresh state destroys the old FilePtr entries, and their FileCloser closes every
    // open command file.
    script = ScriptState{};
}

// What start-up reads of the command levels.
int mlook_exact(const std::string& name) {
    // Every negative mxlook result becomes -1, so the caller sees only found or not found.
    int x = mxlook(name);
    return x < 0 ? -1 : x;
}
int cmd_tlevel() {
    return T.tlevel;
}
int cmd_maclvl() {
    return T.maclvl;
}
int cmd_cmdlvl() {
    return T.cmdlvl;
}

// ---- Commands -------------------------------------------------------------------

int dotakecmd() {
    // Nesting is checked before the file name is read, so no name is asked for when TAKE cannot
    // start. Returns core.success (1 or 0) once a name is confirmed.
    if (T.tlevel >= MAXTAKE - 1) {
        cmprintf("?Take files nested too deeply\n");
        return -2;
    }
    std::string name;
    int wild = 0;
    // The file name is expanded with xxstring, so variables may appear in it.
    int x = cmifi("Lorvet command file", "", name, wild, xxstring);
    if (x == -3) {
        cmprintf("?A file name is required\n");
        return -9;
    }
    if (x < 0) return x;
    if (wild) {
        cmprintf("?Wildcards not allowed in command file name\n");
        return -9;
    }
    if ((x = cmcfm()) < 0) return x;
    core.success = dotake(name) > 0 ? 1 : 0;
    return core.success;
}

int dodocmd() {
    if (T.mactab.empty()) {
        cmprintf("\n?No macros defined\n");
        return -2;
    }
    std::vector<keytab> tab;
    tab.reserve(T.mactab.size());
    // The keyword table shows the macro table's current names. Each row's value is the table index
    // that cmkey returns and dodo takes.
    for (size_t i = 0; i < T.mactab.size(); i++)
        tab.push_back(keytab{T.mactab[i].name.c_str(), int(i), T.mactab[i].flags});
    int x = cmkey(tab, "macro", "", xxstring);
    if (x == -3) {
        cmprintf("?Macro name required\n");
        return -9;
    }
    if (x < 0) return x;
    std::string args;
    // Comparing xxoutside before and after reading the arguments tells whether outside text went
    // into them.
    uint64_t outside = T.xxoutside;
    int y = cmtxt("optional arguments", "", args, xxstring);
    if (y < 0) return y;
    if (dodo(x, args) > 0) {
        // Arguments made from outside text stay as they are.
        if (T.xxoutside != outside)
            for (size_t k = 1; k < 10; k++)
                T.macs[size_t(T.maclvl)].args[k].verbatim =
                    !T.macs[size_t(T.maclvl)].args[k].empty();
        return 1;
    }
    // core.success is cleared only when the macro could not start.
    core.success = 0;
    return 0;
}

namespace {

// END and RETURN inside an XIF, WHILE or FOR body leave the whole
// construct: the loop macro and the macro that started it.
// Only a loop macro started by its builtin counts: a user's macro called
// from a loop body ends alone.
void leave_loop_levels() {
    // Each pass leaves one loop construct: the helper and the builtin that started it. Before
    // that, the helper's arguments go back to the macro two levels down, or to the globals
    // \%0..\%9 at the bottom.
    while (T.cmdstk[size_t(T.cmdlvl)].src == CMD_MACRO && is_loop_level(T.maclvl)) {
        // _PUTARGS: hand the arguments back to the macro that contained the loop.
        for (size_t i = 0; i < 10; i++) {
            VarText& to = T.maclvl >= 2 ? T.macs[size_t(T.maclvl - 2)].args[i]
                                        : T.globals[size_t('0' + i)];
            to = T.macs[size_t(T.maclvl)].args[i];
        }
        popclvl();
        popclvl();
    }
}

} // namespace

// With stop set (STOP), every level is unwound; otherwise END leaves any loop constructs and then
// one more level. The message after the status is printed first. Success is 1 only for status 0.
int doendcmd(int stop) {
    int n = 0;
    int x = cmnum("exit status code", "0", 10, n, xxstring);
    if (x < 0) return x;
    std::string msg;
    x = cmtxt("Message to print", "", msg, xxstring);
    if (x < 0) return x;
    // brstrip is applied before the empty test, so a message of "{}" prints nothing.
    msg = brstrip(msg);
    if (!msg.empty()) cmprintf("%s\n", msg.c_str());
    if (stop) {
        cmdunwind();
    } else {
        leave_loop_levels();
        popclvl();
    }
    core.success = n == 0 ? 1 : 0;
    return core.success;
}

// A label does nothing when it runs; it only has to parse. GOTO finds labels by scanning the text.
int dolabel() {
    std::string s;
    int x = cmfld("label", "", s, nullptr);
    if (x == -3) {
        cmprintf("?Label name required\n");
        return -9;
    }
    if (x < 0) return x;
    if ((x = cmcfm()) < 0) return x;
    return 0;
}

// At the prompt, RETURN only confirms. In a command file it pops the level with no value. In a
// macro, the value goes to the caller's slot, which \v(return) reads.
int doreturncmd() {
    int src = T.cmdstk[size_t(T.cmdlvl)].src;
    if (T.cmdlvl == 0 || src == CMD_PROMPT) {
        int x = cmcfm();
        if (x < 0) return x;
        core.success = 1;
        return 1;
    }
    std::string text;
    int x = cmtxt("optional return value", "", text, nullptr);
    if (x < 0) return x;
    if (src == CMD_FILE) {
        popclvl();
        core.success = 1;
        return 1;
    }
    bool ok = false;
    // The value is expanded before any level is popped, while the returning macro's arguments are
    // still in place. If expansion fails, the raw text is used.
    std::string value = xxexpand(text, &ok);
    leave_loop_levels();
    popclvl();
    T.mrval[size_t(T.maclvl + 1)] = value;
    // An empty return value reports failure.
    core.success = value.empty() ? 0 : 1;
    return core.success;
}

namespace {

bool label_eq(const std::string& a, const std::string& b) {
    return lower(a) == lower(b);
}

} // namespace

// The label is searched for at the current level and then in each enclosing level, popping levels
// until it is found or none remain. Forward searches start at the current position; others start
// at the beginning. Labels compare without regard to case.
int dogotocmd(int forward) {
    std::string s;
    int x = cmfld("label", "", s, xxstring);
    if (x == -3) {
        cmprintf("?Label name required\n");
        return -9;
    }
    if (x < 0) return x;
    if ((x = cmcfm()) < 0) return x;
    // The label is given a leading ':' so that "GOTO top" and "GOTO :top" match the same label.
    std::string label = s[0] == ':' ? s : ":" + s;
    // ":" alone, and a label whose second character is '.' or a blank, are rejected.
    if (label.size() < 2 || label[1] == '.' || label[1] == ' ') {
        cmprintf("?Bad label syntax - '%s'\n", label.c_str());
        core.success = 0;
        return 0;
    }
    if (T.cmdlvl == 0) {
        cmprintf("?Sorry, GOTO only works in a command file or macro\n");
        core.success = 0;
        return 0;
    }
    for (;;) {
        CmdLevel c = T.cmdstk[size_t(T.cmdlvl)];
        if (c.src == CMD_MACRO && T.maclvl >= 0) {
            MacLevel& m = T.macs[size_t(T.maclvl)];
            // Labels count only at the start of a command: after leading blanks, at the beginning
            // of the text or just after a comma.
            size_t i = forward ? m.pos : 0;
            bool at_start = true;
            for (; i < m.def.size(); i++) {
                if (at_start) {
                    while (i < m.def.size() && m.def[i] == ' ')
                        i++;
                    if (i < m.def.size() && m.def[i] == ':') {
                        size_t j = i;
                        // The label runs up to the first control character, blank or comma.
                        while (j < m.def.size() && (unsigned char)m.def[j] >= '!' &&
                               m.def[j] != ',')
                            j++;
                        if (label_eq(m.def.substr(i, j - i), label)) {
                            // pos points at the label itself, so the label command runs next and
                            // does nothing, and the commands after it follow.
                            m.pos = i;
                            return 1;
                        }
                    }
                    at_start = false;
                    if (i >= m.def.size()) break;
                }
                if (m.def[i] == ',') at_start = true;
            }
        } else if (c.src == CMD_FILE && T.tlevel >= 0) {
            std::FILE* fp = T.tfile[size_t(T.tlevel)].get();
            // A backward search rewinds the file. A forward one continues from where the next
            // command would have been read.
            if (!forward) std::rewind(fp);
            // Whole lines (LF, CR LF or a lone CR), so that the tail of a
            // long line is never taken for a label.
            std::string ln;
            bool found = false;
            for (int ch = 0; ch != EOF && !found;) {
                ln.clear();
                // Lines end at LF, CR LF, a lone CR or Ctrl-Z, as in getnct.
                while ((ch = std::getc(fp)) != EOF && ch != '\n' && ch != '\r' && ch != 26)
                    ln.push_back(char(ch));
                if (ch == 26) ch = EOF;
                if (ch == '\r') {
                    int d = std::getc(fp);
                    if (d != '\n' && d != EOF) std::ungetc(d, fp);
                }
                size_t p = ln.find_first_not_of(" \t");
                if (p == std::string::npos || ln[p] != ':') continue;
                size_t e = p;
                // The label ends at the first blank or control character, so ":top ; note" still
                // matches ":top".
                while (e < ln.size() && (unsigned char)ln[e] >= '!')
                    e++;
                found = label_eq(ln.substr(p, e - p), label);
            }
            // The file is left just after the label's line, so reading goes on from there.
            if (found) return 1;
        }
        // Not found at this level: the level is left and the enclosing one is searched. Running
        // out of levels reports the label as missing.
        if (popclvl() <= 0) {
            cmprintf("?Label '%s' not found\n", label.c_str());
            return 0;
        }
    }
}

// cx selects one of four forms. The internal ones (XXDFX, XXASX) expand the name and leave
// core.success untouched. The assigning ones (XXASS, XXASX) expand the definition now, while
// DEFINE stores it for later expansion.
int dodef(int cx) {
    bool internal = cx == XXDFX || cx == XXASX;
    bool assign = cx == XXASS || cx == XXASX;
    std::string name;
    int x = cmfld("Macro or variable name", "", name, internal ? xxstring : nullptr);
    if (x == -3) {
        cmprintf("?Variable name required\n");
        return -9;
    }
    if (x < 0) return x;
    // Only a backslash before '%' or '&' is dropped; a backslash before a macro name stays for
    // store to handle.
    if (name.size() > 1 && name[0] == '\\' && (name[1] == '%' || name[1] == '&')) name.erase(0, 1);
    // Cutting a long name would define another one.
    if (name.size() > NAMEMAX) {
        cmprintf("?Name too long\n");
        return -9;
    }
    std::string def;
    if (name[0] == '%' || name[0] == '&') {
        int y = varparse(name);
        if (y < 0) return y;
        // The argument array, stored as letter 96, may not be written.
        if (y == 2) {
            int letter = 0, index = 0;
            if (arrayref(name, letter, index) < 0) return -9;
            if (letter == 96) {
                cmprintf("?Argument vector array is read-only\n");
                return -9;
            }
        }
        x = cmtxt(y == 1 ? "Definition of variable" : "Definition of array element", "", def,
                  nullptr);
        if (x < 0) return x;
        // Braces are stripped only for a simple variable; array elements keep them.
        if (y == 1) def = brstrip(def);
    } else {
        x = cmtxt("Definition of macro", "", def, nullptr);
        if (x < 0) return x;
        // One pair of outer braces is removed, so "{echo a}" is stored as "echo a".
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
        // ASSIGN expands with CMDBL + 9 characters of room. A failed expansion returns -2 and
        // stores nothing.
        int room = CMDBL + 9;
        uint64_t outside = T.xxoutside;
        if (xxstring(def, out, room) < 0) return -2;
        def = out;
        // A value made from outside text is kept as it stands.
        verbatim = T.xxoutside != outside;
    }
    if ((verbatim ? addmac_verbatim(name, def) : addmac(name, def)) < 0) {
        cmprintf("?%s failed\n", assign ? "ASSIGN" : "DEFINE");
        core.success = 0;
        return 0;
    }
    if (internal) return 1;
    core.success = 1;
    return 1;
}

// The subscript is read as the size: "\&a[10]" declares elements 0..10. Success is reported
// through core.success.
int dodeclare() {
    std::string s;
    int x = cmfld("Array name", "", s, nullptr);
    if (x == -3) {
        cmprintf("?Array name required\n");
        return -9;
    }
    if (x < 0) return x;
    int letter = 0, size = 0;
    if ((x = arrayref(s, letter, size)) < 0) return x;
    if ((x = cmcfm()) < 0) return x;
    core.success = arraydecl(letter, size) < 0 ? 0 : 1;
    if (!core.success) cmprintf("?Declare failed\n");
    return core.success;
}

int dopause(int cx) {
    // The values are bit masks. WAIT ORs the chosen ones together and requires all of them to be
    // on at once.
    static constexpr keytab sigtab[] = {{"cd", 4, 0}, {"cts", 1, 0}, {"dsr", 2, 0}, {"ri", 8, 0}};
    const char* h = cx == XXMSL   ? "milliseconds to sleep"
                    : cx == XXWAI ? "seconds to wait"
                                  : "seconds to pause";
    int n = 0;
    // The default is 100 for milliseconds and 1 for seconds. A negative count is treated as 0.
    int x = cmnum(h, cx == XXMSL ? "100" : "1", 10, n, xxstring);
    if (x < 0) return x;
    if (n < 0) n = 0;
    int mask = 0;
    if (cx == XXWAI) {
        for (;;) {
            // Signal keywords are read until none is left, so WAIT with no signals simply waits
            // out its time.
            int y = cmkey(sigtab, "modem signal", "", xxstring);
            if (y == -3) break;
            if (y < 0) return y;
            mask |= y;
        }
    } else if ((x = cmcfm()) < 0) {
        return x;
    }
    // A millisecond sleep cannot be cut short and always succeeds.
    if (cx == XXMSL) {
        msleep(n);
        core.success = 1;
        return 0;
    }
    // The wait runs in one-second steps. Before each step a key press or a failed signal read ends
    // it with failure, and WAIT checks its signals.
    for (int i = 0; i < n; i++) {
        // Only a keyboard has keys: standard input from a file or a pipe
        // (at its end, or holding the script) never cuts a pause short.
        if (line.conkeybd && conchk() > 0) {
            core.success = 0;
            return 0;
        }
        if (cx == XXWAI && mask) {
            int sig = ttmodemsig();
            if (sig < 0) {
                core.success = 0;
                return 0;
            }
            if ((sig & mask) == mask) {
                core.success = 1;
                return 1;
            }
        }
        sleepsec(1);
    }
    // Running out of time fails WAIT but completes PAUSE successfully.
    core.success = cx == XXWAI ? 0 : 1;
    return 0;
}

// Prints the three level counters, then for each macro level from 0 up its ten argument slots in
// columns, with "(none)" for an empty slot.
int dotest() {
    int x = cmcfm();
    if (x < 0) return x;
    cmprintf("cmdlvl = %d, tlevel = %d, maclvl = %d\n", T.cmdlvl, T.tlevel, T.maclvl);
    if (T.maclvl < 0) {
        cmprintf("%s\n", "Call me from inside a macro and I'll dump the argument stack");
        return 0;
    }
    cmprintf("Macro level: %d, ARGC = %d\n     ", T.maclvl, T.macs[size_t(T.maclvl)].argc);
    for (int i = 0; i < 10; i++)
        cmprintf("%7d", i);
    for (int l = 0; l <= T.maclvl; l++) {
        cmprintf("\n%2d:  ", l);
        for (size_t i = 0; i < 10; i++) {
            const std::string& a = T.macs[size_t(l)].args[i].text;
            cmprintf("%7s", a.empty() ? "(none)" : a.c_str());
        }
    }
    cmprintf("\n");
    return 0;
}

} // namespace lv
