// Macro storage, variables, arrays and the backslash expander, plus the
// command-level stacks: which macro or command file the next command
// comes from, and the commands that start and leave those levels (TAKE,
// DO, END, STOP, RETURN, GOTO, labels, DEFINE).
#include "script/lvomac.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

#include "comm/lvotio.h"
#include "command/lvoloop.h"
#include "core/lvoext.h"
#include "core/lvoglob.h"
#include "core/lvomain.h"
#include "core/platform/lvoplat.h"
#include "protocol/lvoenc.h"

namespace lv {

// The one shared state for macros, variables, arrays, TAKE files and command levels; every routine
// here reads and writes it through the alias T, and script_reset replaces it as a whole.
ScriptState script;

namespace {

ScriptState& T = script;

// Returns a lowercased copy. addmac stores macro names through this, and mlook and mxlook fold the
// name they look up the same way, so macro lookups ignore case.
std::string lower(std::string s) {
    for (auto& c : s)
        c = char(std::tolower((unsigned char)c));
    return s;
}

// Counts the expansions in progress, also when one fails.
struct DepthGuard {
    // Raises xxdepth on entry and lowers it on every return path, including the early -1 returns,
    // so nested xxstring calls always leave the depth as they found it.
    DepthGuard() { T.xxdepth++; }
    ~DepthGuard() { T.xxdepth--; }
};
// Keeps a too-deep expansion from printing its message once per nested call. Only the outermost
// call (depth 1) clears it again.
bool circular_reported = false;

// Maps an array letter to its slot: '@' and 96 (the value arrayref stores for '@') go to 0, and
// letters of either case go to 1..26, so 'C' gives 3. Anything else gives -1.
int arrayindex(int letter) {
    if (letter == '@' || letter == 96) return 0;
    letter = std::tolower(letter);
    if (letter >= 'a' && letter <= 'z') return letter - 'a' + 1;
    return -1;
}

// Variable slot for \%c: a macro argument while a macro runs, else global.
std::string* varslot(int c) {
    // Digits are the running macro's arguments, so \%0 is its name (dodo puts the name in
    // args[0]). Outside any macro, digits fall through to the globals. Printable characters are
    // folded to lowercase, so \%A and \%a share one entry. Control characters, space and DEL get
    // nullptr.
    if (c >= '0' && c <= '9' && T.maclvl >= 0) return &T.macs[T.maclvl].args[c - '0'];
    if (c < '!' || c > '~') return nullptr;
    return &T.globals[std::tolower(c)];
}

} // namespace

// ---- Expansion ------------------------------------------------------------------

int xxstring(const std::string& src, std::string& dst, int& room) {
    // Appends src to dst with backslash escapes expanded. room is the number of characters still
    // allowed and each one written costs one. The result is -1 when room runs out, when nesting
    // passes XXDEPLIM, or when a nested expansion fails, and dst may then hold partial output.
    // Variable and array values are expanded again recursively. Results of \$, \m, \v and \f are
    // copied as they are.
    DepthGuard guard;
    // The guard has already counted this call, so the outermost call sees 1 here.
    if (T.xxdepth > XXDEPLIM) {
        if (!circular_reported) cmprintf("?definition is circular or too deep\n");
        circular_reported = true;
        return -1;
    }
    if (T.xxdepth == 1) circular_reported = false;
    auto put = [&](char c) -> bool {
        if (room <= 0) return false;
        dst.push_back(c);
        room--;
        return true;
    };
    size_t i = 0, n = src.size();
    while (i < n) {
        char c = src[i];
        if (c != '\\') {
            if (!put(c)) return -1;
            i++;
            continue;
        }
        // A backslash that ends the text is copied literally.
        if (i + 1 >= n) {
            if (!put(c)) return -1;
            break;
        }
        // The escape letter is folded, so \V( and \v( behave the same.
        char k = char(std::tolower((unsigned char)src[i + 1]));
        // For \$(name), \m(name) and \v(name), the name is read up to ')', keeping at most 20
        // characters, and is itself expanded into at most 20. Without a closing ')' the rest of
        // src is taken as the name.
        if ((k == '$' || k == 'm' || k == 'v') && i + 2 < n && src[i + 2] == '(') {
            size_t j = i + 3;
            std::string raw;
            while (j < n && src[j] != ')') {
                if (raw.size() < 20) raw.push_back(src[j]);
                j++;
            }
            i = j < n ? j + 1 : n;
            std::string name;
            int r20 = 20;
            if (xxstring(raw, name, r20) < 0) return -1;
            std::string value;
            // An unset environment variable expands to nothing.
            if (k == '$') {
                const char* e = std::getenv(name.c_str());
                if (e) value = e;
            } else if (k == 'm') {
                // mlook accepts a unique abbreviation, so \m(fo) gives the definition of "foo"
                // when no other macro name starts with "fo".
                int x = mlook(name);
                if (x >= 0) value = T.mactab[size_t(x)].def;
            } else {
                value = varvalue(name);
            }
            for (char vc : value)
                if (!put(vc)) return -1;
            continue;
        }
        // \%c always consumes three characters. A "\%" at the very end stops the loop and is
        // dropped. An empty or unknown slot expands to nothing. The value is expanded recursively,
        // so a variable defined in terms of itself ends at the depth limit.
        if (k == '%') {
            if (i + 2 >= n) break;
            std::string* v = varslot((unsigned char)src[i + 2]);
            i += 3;
            if (v && !v->empty())
                if (xxstring(*v, dst, room) < 0) return -1;
            continue;
        }
        // A malformed array reference makes arrayref fail, and that aborts the whole expansion.
        // Otherwise the subscript is skipped up to its matching ']', counting nested brackets, and
        // an undeclared or out-of-range element expands to nothing.
        if (k == '&') {
            int letter = 0, index = 0;
            if (arrayref(src.substr(i), letter, index) < 0) return -1;
            size_t lb = src.find('[', i);
            int depth = 0;
            size_t j = lb;
            for (; j < n; j++) {
                if (src[j] == '[')
                    depth++;
                else if (src[j] == ']' && --depth == 0)
                    break;
            }
            i = j < n ? j + 1 : n;
            int ai = arrayindex(letter);
            // arraychk accepts indexes 0..size. The vector check also needs storage to exist,
            // since arraydecl allocates size+1 entries.
            if (arraychk(letter, index) >= 0 && ai >= 0 &&
                size_t(index) < T.arrays[size_t(ai)].size()) {
                std::string v = T.arrays[size_t(ai)][size_t(index)];
                if (xxstring(v, dst, room) < 0) return -1;
            }
            continue;
        }
        // \fname(...) is taken only when every character between \f and the first '(' is a letter
        // and there is at least one. Otherwise the text falls through to xxesc. Arguments are
        // split at commas outside nested parentheses.
        if (k == 'f') {
            size_t lp = src.find('(', i + 2);
            bool plain_name = lp != std::string::npos;
            for (size_t q = i + 2; plain_name && q < lp; q++)
                if (!std::isalpha((unsigned char)src[q])) plain_name = false;
            if (plain_name && lp > i + 2) {
                std::string fname = src.substr(i + 2, std::min<size_t>(lp - i - 2, 20));
                std::vector<std::string> args;
                std::string cur;
                int pdepth = 0;
                size_t j = lp + 1;
                bool closed = false;
                for (; j < n; j++) {
                    char ch = src[j];
                    if (ch == '(') pdepth++;
                    if (ch == ')') {
                        if (pdepth == 0) {
                            closed = true;
                            break;
                        }
                        pdepth--;
                    }
                    if (ch == ',' && pdepth == 0) {
                        args.push_back(cur);
                        cur.clear();
                        // A fifth comma means a sixth argument, and the whole expansion fails.
                        if (args.size() >= 5) return -1; // a sixth argument
                        continue;
                    }
                    cur.push_back(ch);
                }
                // An unclosed argument list fails the whole expansion.
                if (!closed) return -1;
                args.push_back(cur);
                // A call with empty parentheses passes no arguments at all rather than one empty
                // one, so fneval sees nargs 0.
                if (args.size() == 1 && args[0].empty()) args.clear();
                i = j + 1;
                // Arguments go to fneval raw. fneval expands them itself, after trimming, and its
                // result is not expanded again here.
                std::string result = fneval(fname, args);
                for (char rc : result)
                    if (!put(rc)) return -1;
                continue;
            }
        }
        // xxesc gets a pointer at the backslash. When it returns a byte of 0 or more, scanning
        // resumes where it left p.
        const char* p = src.c_str() + i;
        int byte = xxesc(p);
        if (byte >= 0) {
            if (!put(char(byte))) return -1;
            i = size_t(p - src.c_str());
            continue;
        }
        // For any other escape, the backslash is dropped and the next character is copied. The
        // pair is charged two units of room, so at least 2 must be left.
        if (room < 2) return -1;
        put(src[i + 1]);
        room--;
        i += 2;
    }
    return 0;
}

// Expands with CMDBL of room. On failure it returns the original text unchanged and sets *ok
// false, so callers that ignore ok get raw text.
std::string xxexpand(const std::string& text, bool* ok) {
    std::string out;
    int room = CMDBL;
    int r = xxstring(text, out, room);
    if (ok) *ok = r >= 0;
    return r >= 0 ? out : text;
}

// ---- Macro table ----------------------------------------------------------------

int mlook(const std::string& name) {
    std::string w = lower(name);
    int n = int(T.mactab.size());
    if (w.empty() || n < 1) return -3;
    auto prefix = [&](int i) { return T.mactab[size_t(i)].name.compare(0, w.size(), w) == 0; };
    // The loop stops one short of the end so prefix(i + 1) stays in range. The last entry is
    // checked after the loop.
    for (int i = 0; i < n - 1; i++) {
        if (T.mactab[size_t(i)].name == w) return i;
        if (prefix(i)) {
            // Two adjacent prefix matches are ambiguous unless one entry in that run equals the
            // name exactly.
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

// Exact lookup only, with case folded, by linear search. An empty name gives -3 and a missing one
// -1.
int mxlook(const std::string& name) {
    std::string w = lower(name);
    if (w.empty()) return -3;
    for (size_t i = 0; i < T.mactab.size(); i++)
        if (T.mactab[i].name == w) return int(i);
    return -1;
}

// A leading backslash is dropped. \%c sets a variable. \&x[n] sets a declared array element,
// giving -2 when it is undeclared or out of range. Any other name defines a macro under its
// lowercase name, and the result is the macro's index in the sorted table.
int addmac(const std::string& name_in, const std::string& def) {
    if (name_in.empty()) return -1;
    std::string name = name_in[0] == '\\' ? name_in.substr(1) : name_in;
    if (name.empty()) return -1;
    if (name[0] == '%') {
        if (name.size() < 2) return -1;
        std::string* v = varslot((unsigned char)name[1]);
        if (!v) return -1;
        *v = def;
        return 0;
    }
    if (name[0] == '&') {
        int letter = 0, index = 0;
        if (arrayref(name, letter, index) < 0) return -1;
        if (arraychk(letter, index) < 0) return -2;
        int ai = arrayindex(letter);
        if (ai < 0 || T.arrays[size_t(ai)].empty()) return -3;
        T.arrays[size_t(ai)][size_t(index)] = def;
        return 0;
    }
    std::string lname = lower(name);
    int old = mxlook(lname);
    // An existing macro is removed before the capacity check, so redefining a macro works even
    // when the table is full.
    if (old >= 0) T.mactab.erase(T.mactab.begin() + old);
    if (int(T.mactab.size()) >= MAC_MAX) return -1;
    // Insertion keeps mactab sorted by name, which mlook's adjacent-prefix logic relies on.
    auto pos = std::lower_bound(T.mactab.begin(), T.mactab.end(), lname,
                                [](const Macro& m, const std::string& s) { return m.name < s; });
    auto it = T.mactab.insert(pos, Macro{lname, def, 0});
    // The returned index is valid only until the table changes again. domac passes it straight to
    // dodo.
    return int(it - T.mactab.begin());
}

// Variables are cleared, and the result is 0 even for a bad name. Array elements are cleared after
// checks (-2 undeclared, -3 index past the size). Macros are found through mlook, so an
// unambiguous abbreviation deletes the full-named macro, and mlook's negative results are passed
// back.
int delmac(const std::string& name_in) {
    std::string name = !name_in.empty() && name_in[0] == '\\' ? name_in.substr(1) : name_in;
    if (!name.empty() && name[0] == '%') {
        if (name.size() < 2) return 0;
        if (std::string* v = varslot((unsigned char)name[1])) v->clear();
        return 0;
    }
    if (!name.empty() && name[0] == '&') {
        int letter = 0, index = 0;
        if (arrayref(name, letter, index) < 0) return -1;
        int ai = arrayindex(letter);
        if (ai < 0 || T.arraysize[size_t(ai)] == 0) return -2;
        if (index > T.arraysize[size_t(ai)]) return -3;
        T.arrays[size_t(ai)][size_t(index)].clear();
        return 0;
    }
    int x = mlook(name);
    if (x < 0) return x;
    T.mactab.erase(T.mactab.begin() + x);
    return 0;
}

// The lines are concatenated with no separator up to the first empty one, which ends the list in
// define_builtin_macros, so each line carries its own trailing commas.
int addmmac(const std::string& name, const std::vector<std::string>& lines) {
    std::string joined;
    for (const auto& l : lines) {
        if (l.empty()) break;
        joined += l;
    }
    return addmac(name, joined) < 0 ? -1 : 0;
}

// ---- Arrays ---------------------------------------------------------------------

int arrayref(const std::string& text, int& letter, int& index) {
    size_t rb = text.find(']');
    std::string head = text.substr(0, rb == std::string::npos ? text.size() : rb + 1);
    // The part up to the first ']' may be at most 20 characters long.
    if (head.size() > 20) {
        cmprintf("?Array reference too long - %s\n", text.c_str());
        return -9;
    }
    size_t i = 0;
    if (i < text.size() && text[i] == '\\') i++;
    if (i >= text.size() || text[i] != '&') {
        cmprintf("?Not an array - %s\n", text.c_str());
        return -9;
    }
    i++;
    if (i + 1 >= text.size() || text[i + 1] != '[') {
        cmprintf("?Invalid format for array name - %s\n", text.c_str());
        return -9;
    }
    int l = (unsigned char)text[i];
    // '@' is stored as 96, which arrayindex also maps to slot 0. Other letters are lowercased.
    l = l == '@' ? 96 : std::tolower(l);
    i += 2;
    int depth = 1;
    std::string sub;
    for (; i < text.size(); i++) {
        if (text[i] == '[') depth++;
        if (text[i] == ']' && --depth == 0) break;
        sub.push_back(text[i]);
    }
    if (depth != 0 || sub.size() > 20) {
        cmprintf("?No closing bracket on array dimension - %s\n", text.c_str());
        return -9;
    }
    std::string v;
    int room = 19;
    if (xxstring(sub, v, room) < 0 || !chknum(v.c_str())) {
        cmprintf("?Array dimension or subscript must be numeric - %s\n", text.c_str());
        return -9;
    }
    long long x = std::strtoll(v.c_str(), nullptr, 10);
    if (x < 0 || x > 32767) {
        cmprintf("?Array dimension or subscript must be positive or zero - %s\n", text.c_str());
        return -9;
    }
    letter = l;
    index = int(x);
    return 0;
}

// Declaring discards the old contents. A size of 0 undeclares the array. Otherwise size+1 empty
// strings are allocated, so indexes 0..size are valid: a size of 10 allows index 10.
int arraydecl(int letter, int size) {
    // Only characters in '@'..'_' are folded, so uppercase letters reach arrayindex lowercased and
    // other characters fail there.
    if (letter >= '@' && letter <= '_') letter = std::tolower(letter);
    int ai = arrayindex(letter);
    if (ai < 0 || size < 0) return -1;
    T.arrays[size_t(ai)].clear();
    T.arraysize[size_t(ai)] = 0;
    if (size == 0) return 0;
    T.arrays[size_t(ai)].assign(size_t(size) + 1, std::string());
    T.arraysize[size_t(ai)] = size;
    return 0;
}

// Returns the declared size when index is in 0..size, -1 when the array is undeclared, and -2 for
// a bad letter, a negative index or an index past the size. With size 10, index 10 gives 10 and
// index 11 gives -2.
int arraychk(int letter, int index) {
    int ai = arrayindex(letter);
    if (ai < 0 || index < 0) return -2;
    if (T.arraysize[size_t(ai)] == 0) return -1;
    if (index > T.arraysize[size_t(ai)]) return -2;
    return T.arraysize[size_t(ai)];
}

// Returns 1 for a \%c variable name and 2 for an element of a declared array, and prints a message
// and returns -9 otherwise. The array letter must be alphabetic, and the element must already be
// in range.
int varparse(const std::string& name_in) {
    std::string name = !name_in.empty() && name_in[0] == '\\' ? name_in.substr(1) : name_in;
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
    if (name.size() < 3 || !std::isalpha((unsigned char)name[1]) || name[2] != '[') {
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

// ---- Words ----------------------------------------------------------------------

void xwords(const std::string& text, int max) {
    std::vector<std::string> words;
    size_t i = 0, n = text.size();
    while (i < n && int(words.size()) < max) {
        while (i < n && (text[i] == ' ' || text[i] == '\t'))
            i++;
        if (i >= n) break;
        std::string w;
        if (text[i] == '{') {
            int depth = 0;
            size_t j = i;
            for (; j < n; j++) {
                if (text[j] == '{')
                    depth++;
                else if (text[j] == '}' && --depth == 0)
                    break;
            }
            if (j < n) {
                w = text.substr(i + 1, j - i - 1);
                i = j + 1;
            } else {
                w = text.substr(i); // unbalanced: the rest is the word
                i = n;
            }
        } else {
            int depth = 0;
            while (i < n) {
                char c = text[i];
                if (c == '{') depth++;
                if (c == '}') depth--;
                if ((c == ' ' || c == '\t') && depth <= 0) break;
                w.push_back(c);
                i++;
            }
        }
        words.push_back(w);
    }
    // Outside any macro the words are parsed and then dropped.
    if (T.maclvl < 0) return;
    MacLevel& m = T.macs[size_t(T.maclvl)];
    // Only args 1..9 are written and later ones are not cleared here. dodo clears them first, and
    // argc counts the macro name as well.
    for (size_t k = 0; k < words.size() && k < 9; k++)
        m.args[k + 1] = words[k];
    m.argc = int(words.size()) + 1;
}

// ---- Built-in variables and functions ------------------------------------------

namespace {

// Codes for the built-in \v() names. vartab maps each name to one of these, and varvalue switches
// on the code.
enum : int {
    VN_ARGS,
    VN_CHARSET,
    VN_CMDFILE,
    VN_CMDLEVEL,
    VN_CMDSRC,
    VN_COLS,
    VN_CONN,
    VN_COUNT,
    VN_CPS,
    VN_CPU,
    VN_DATE,
    VN_DAY,
    VN_DIALSTATUS,
    VN_DIRECTORY,
    VN_EXITSTAT,
    VN_FILESPEC,
    VN_FSIZE,
    VN_FTYPE,
    VN_HOME,
    VN_HOST,
    VN_INCHAR,
    VN_INCOUNT,
    VN_INPUT,
    VN_KEYBOARD,
    VN_LINE,
    VN_LOCAL,
    VN_MACRO,
    VN_MINPUT,
    VN_NDATE,
    VN_NDAY,
    VN_NEWLINE,
    VN_NTIME,
    VN_PARITY,
    VN_PLATFORM,
    VN_PROGRAM,
    VN_QUERY,
    VN_RETURN,
    VN_ROWS,
    VN_SPACE,
    VN_SPEED,
    VN_STARTUP,
    VN_STATUS,
    VN_SYSID,
    VN_SYSTEM,
    VN_TERMINAL,
    VN_TFSIZE,
    VN_TIME,
    VN_TTYFD,
    VN_VERSION,
};

// All flags are 0. Names without a case in varvalue resolve but yield nothing.
constexpr keytab vartab[] = {
    {"args", VN_ARGS, 0},
    {"charset", VN_CHARSET, 0},
    {"cmdfile", VN_CMDFILE, 0},
    {"cmdlevel", VN_CMDLEVEL, 0},
    {"cmdsource", VN_CMDSRC, 0},
    {"cols", VN_COLS, 0},
    {"connection", VN_CONN, 0},
    {"count", VN_COUNT, 0},
    {"cps", VN_CPS, 0},
    {"cpu", VN_CPU, 0},
    {"date", VN_DATE, 0},
    {"day", VN_DAY, 0},
    {"dialstatus", VN_DIALSTATUS, 0},
    {"directory", VN_DIRECTORY, 0},
    {"exitstatus", VN_EXITSTAT, 0},
    {"filespec", VN_FILESPEC, 0},
    {"fsize", VN_FSIZE, 0},
    {"ftype", VN_FTYPE, 0},
    {"home", VN_HOME, 0},
    {"host", VN_HOST, 0},
    {"inchar", VN_INCHAR, 0},
    {"incount", VN_INCOUNT, 0},
    {"input", VN_INPUT, 0},
    {"keyboard", VN_KEYBOARD, 0},
    {"line", VN_LINE, 0},
    {"local", VN_LOCAL, 0},
    {"macro", VN_MACRO, 0},
    {"minput", VN_MINPUT, 0},
    {"ndate", VN_NDATE, 0},
    {"nday", VN_NDAY, 0},
    {"newline", VN_NEWLINE, 0},
    {"ntime", VN_NTIME, 0},
    {"parity", VN_PARITY, 0},
    {"platform", VN_PLATFORM, 0},
    {"program", VN_PROGRAM, 0},
    {"query", VN_QUERY, 0},
    {"return", VN_RETURN, 0},
    {"rows", VN_ROWS, 0},
    {"space", VN_SPACE, 0},
    {"speed", VN_SPEED, 0},
    {"startup", VN_STARTUP, 0},
    {"status", VN_STATUS, 0},
    {"sysid", VN_SYSID, 0},
    {"system", VN_SYSTEM, 0},
    {"terminal", VN_TERMINAL, 0},
    {"tfsize", VN_TFSIZE, 0},
    {"time", VN_TIME, 0},
    {"ttyfd", VN_TTYFD, 0},
    {"version", VN_VERSION, 0},
};

// Codes for the \f functions, which fneval switches on.
enum : int {
    FN_CHAR,
    FN_CODE,
    FN_CONTENTS,
    FN_DATE,
    FN_DEFINITION,
    FN_EVAL,
    FN_EXECUTE,
    FN_FILES,
    FN_INDEX,
    FN_LENGTH,
    FN_LITERAL,
    FN_LOWER,
    FN_LPAD,
    FN_MAX,
    FN_MIN,
    FN_NEXTFILE,
    FN_REPEAT,
    FN_REPLACE,
    FN_REVERSE,
    FN_RIGHT,
    FN_RPAD,
    FN_SIZE,
    FN_SUBSTR,
    FN_UPPER,
};

// Names are matched as spelled here. "rep" is a second, hidden entry for the same code as
// "repeat".
constexpr keytab fntab[] = {
    {"character", FN_CHAR, 0},
    {"code", FN_CODE, 0},
    {"contents", FN_CONTENTS, 0},
    {"date", FN_DATE, 0},
    {"definition", FN_DEFINITION, 0},
    {"evaluate", FN_EVAL, 0},
    {"execute", FN_EXECUTE, 0},
    {"files", FN_FILES, 0},
    {"index", FN_INDEX, 0},
    {"length", FN_LENGTH, 0},
    {"literal", FN_LITERAL, 0},
    {"lower", FN_LOWER, 0},
    {"lpad", FN_LPAD, 0},
    {"maximum", FN_MAX, 0},
    {"minimim", FN_MIN, 0},
    {"nextfile", FN_NEXTFILE, 0},
    {"rep", FN_REPEAT, KWF_INVISIBLE | KWF_ABBREV},
    {"repeat", FN_REPEAT, 0},
    {"replace", FN_REPLACE, 0},
    {"reverse", FN_REVERSE, 0},
    {"right", FN_RIGHT, 0},
    {"rpad", FN_RPAD, 0},
    {"size", FN_SIZE, 0},
    {"substring", FN_SUBSTR, 0},
    {"upper", FN_UPPER, 0},
};

// Formats the current local time with strftime into a 64-byte buffer.
std::string timefield(const char* fmt) {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char b[64];
    std::strftime(b, sizeof b, fmt, &tm);
    return b;
}

// Needs at least one character and allows no sign, so a negative start or length in \fsubstr or
// \fright makes the result empty.
bool all_digits(const std::string& s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Strips blanks and tabs from both ends. A string of blanks only becomes empty.
std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return {};
    size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

// Accepts only what chknum accepts and what fits in -32768..32767. On failure v is left unchanged.
bool number(const std::string& s, long& v) {
    if (!chknum(s.c_str())) return false;
    long long x = std::strtoll(s.c_str(), nullptr, 10);
    if (x < -32768 || x > 32767) return false;
    v = long(x);
    return true;
}

} // namespace

KeyTable variable_table() {
    return vartab;
}
KeyTable function_table() {
    return fntab;
}

// The name is first expanded into at most 30 characters and then looked up in vartab. An unknown
// name gives an empty result with *found false, and so does a known name that has no case below.
std::string varvalue(const std::string& name_in, bool* found) {
    if (found) *found = false;
    std::string name;
    int room = 30;
    if (xxstring(name_in, name, room) < 0) return {};
    int y = kwlookup(vartab, name);
    if (y < 0) return {};
    if (found) *found = true;
    switch (y) {
    case VN_ARGS: return std::to_string(core.saved_argc);
    case VN_CMDFILE: return T.tlevel >= 0 ? T.tfnam[size_t(T.tlevel)] : std::string();
    case VN_CMDLEVEL: return std::to_string(T.cmdlvl);
    case VN_CMDSRC:
        // Reports how the current level was entered. pushclvl records that for every level it
        // creates.
        switch (T.cmdstk[size_t(T.cmdlvl)].src) {
        case CMD_PROMPT: return "prompt";
        case CMD_FILE: return "file";
        case CMD_MACRO: return "macro";
        }
        return "unknown";
    case VN_COLS: return std::to_string(loop.cols);
    case VN_ROWS: return std::to_string(loop.rows);
    // The counter for the current level, which pushclvl copies from the level below.
    case VN_COUNT: return std::to_string(T.count[size_t(T.cmdlvl)]);
    case VN_CPU: return "i286";
    case VN_DATE: {
        std::string d = timefield("%d %b %Y");
        // A leading zero in the day of the month becomes a space, so day 05 shows as " 5".
        if (!d.empty() && d[0] == '0') d[0] = ' ';
        return d;
    }
    case VN_DAY: return timefield("%a");
    case VN_NDATE: return timefield("%Y%m%d");
    case VN_NDAY: return timefield("%w");
    case VN_TIME: return timefield("%H:%M:%S");
    case VN_NTIME: {
        std::time_t t = std::time(nullptr);
        std::tm tm{};
        localtime_r(&t, &tm);
        // Seconds since local midnight: 13:02:05 gives 46800 + 120 + 5 = 46925.
        return std::to_string(tm.tm_hour * 3600L + tm.tm_min * 60L + tm.tm_sec);
    }
    case VN_DIRECTORY: {
        char b[4096];
        // Empty when getcwd fails, for example when the path does not fit in 4096 bytes.
        return getcwd(b, sizeof b) ? std::string(b) : std::string();
    }
    case VN_EXITSTAT: return std::to_string(core.exit_status);
    case VN_FILESPEC: return core.fspec;
    case VN_HOME: return loop.homedir;
    case VN_HOST: return core.hostname.empty() ? "unknown" : core.hostname;
    case VN_LOCAL: return core.local ? "1" : "0";
    case VN_MACRO: return T.maclvl >= 0 ? T.macs[size_t(T.maclvl)].args[0] : std::string();
    case VN_NEWLINE: return "\r\n";
    case VN_PLATFORM: {
        std::string p = core.platform_text;
        size_t a = p.find_first_not_of(' ');
        // Leading spaces are removed and inner spaces become underscores.
        p = a == std::string::npos ? std::string() : p.substr(a);
        for (auto& c : p)
            if (c == ' ') c = '_';
        return p;
    }
    case VN_PROGRAM: return "Lorvet";
    case VN_QUERY: return enc.capture; // the last REMOTE QUERY's answer
    // The return slot one above the current macro level. doreturncmd stores a macro's value there
    // after popping it, and dodo clears it when a macro starts, so it holds the value of the last
    // macro called from this level.
    case VN_RETURN: return T.mrval[size_t(T.maclvl + 1)];
    case VN_STARTUP: return plat_program_dir();
    case VN_STATUS: return core.success ? "0" : "1";
    case VN_SYSID: return "UO";
    case VN_SYSTEM: return "Linux";
    case VN_VERSION: return std::to_string(vernum);
    default:
        // Values kept by subsystems that are not built yet.
        if (found) *found = false;
        return {};
    }
}

// \fliteral returns its first argument unexpanded. \fcontents returns a variable's or array
// element's stored text without expanding it. Other functions get five arguments, trimmed and each
// expanded with CMDBL of room, with missing ones empty, so a[0..4] always exist. Any failed
// expansion makes the result empty.
std::string fneval(const std::string& name, const std::vector<std::string>& argv) {
    std::string nm = name;
    int y = kwlookup(fntab, nm);
    if (y < 0) return {};
    if (y == FN_LITERAL) return argv.empty() ? std::string() : argv[0];
    if (y == FN_CONTENTS) {
        if (argv.empty()) return {};
        std::string a = argv[0];
        if (!a.empty() && a[0] == '\\') a.erase(0, 1);
        if (a.size() == 2 && a[0] == '%') {
            std::string* v = varslot((unsigned char)a[1]);
            return v ? *v : std::string();
        }
        if (!a.empty() && a[0] == '&') {
            int letter = 0, index = 0;
            if (arrayref(a, letter, index) < 0 || arraychk(letter, index) < 0) return {};
            return T.arrays[size_t(arrayindex(letter))][size_t(index)];
        }
        return {};
    }
    std::vector<std::string> a;
    for (size_t i = 0; i < 5; i++) {
        std::string s = i < argv.size() ? argv[i] : std::string();
        // The first argument of \frepeat is not trimmed, so its blanks are repeated too.
        if (!(y == FN_REPEAT && i == 0)) s = trim(s);
        std::string out;
        int room = CMDBL;
        if (xxstring(s, out, room) < 0) return {};
        a.push_back(out);
    }
    size_t nargs = argv.size();
    // When the current level's inpcas is 0, \findex and \freplace compare lowercased copies.
    bool casesens = T.inpcas[size_t(T.cmdlvl)] != 0;
    auto fold = [&](std::string s) { return casesens ? s : lower(s); };
    long v1 = 0, v2 = 0;
    switch (y) {
    case FN_LENGTH: return std::to_string(a[0].size());
    case FN_LOWER: return lower(a[0]);
    case FN_UPPER: {
        std::string s = a[0];
        for (auto& c : s)
            c = char(std::toupper((unsigned char)c));
        return s;
    }
    case FN_REVERSE: return std::string(a[0].rbegin(), a[0].rend());
    case FN_CHAR:
        // Only a number in 0..255 is accepted, and it gives that single byte. Anything else gives
        // an empty result.
        if (!number(a[0], v1) || v1 < 0 || v1 > 255) return {};
        return std::string(1, char(v1));
    // The first byte as an unsigned decimal number, or nothing for an empty string.
    case FN_CODE: return a[0].empty() ? std::string() : std::to_string((unsigned char)a[0][0]);
    case FN_DEFINITION: {
        int x = mlook(a[0]);
        return x >= 0 ? T.mactab[size_t(x)].def : std::string();
    }
    case FN_MAX:
    case FN_MIN:
        // Both arguments must be numbers in the 16-bit range, or the result is empty.
        if (!number(a[0], v1) || !number(a[1], v2)) return {};
        return std::to_string(y == FN_MAX ? std::max(v1, v2) : std::min(v1, v2));
    case FN_SUBSTR: {
        // The start is 1-based, defaults to 1 and is raised to 1 when 0. The length defaults to
        // 1023. \fsubstr(hello,2,3) gives substr(1,3) = "ell". A start past the end gives nothing.
        long start = 1, len = 1023;
        if (nargs > 1 && !a[1].empty()) {
            if (!all_digits(a[1])) return {};
            start = std::max(1L, std::atol(a[1].c_str()));
        }
        if (nargs > 2 && !a[2].empty()) {
            if (!all_digits(a[2])) return {};
            len = std::atol(a[2].c_str());
        }
        if (size_t(start) > a[0].size()) return {};
        return a[0].substr(size_t(start - 1), size_t(len));
    }
    case FN_RIGHT: {
        // Gives the last k characters, or all of them when k is missing or at least the length.
        // \fright(hello,2) gives "lo".
        if (nargs < 2 || a[1].empty()) return a[0];
        if (!all_digits(a[1])) return {};
        size_t k = size_t(std::atol(a[1].c_str()));
        return k >= a[0].size() ? a[0] : a[0].substr(a[0].size() - k);
    }
    case FN_INDEX: {
        // Gives a 1-based position or "0". \findex(l,hello) finds index 2 and returns "3". A start
        // beyond the end, or an empty needle, gives "0".
        if (nargs < 2) return "0";
        long start = 1;
        if (nargs > 2 && number(a[2], v1)) start = std::max(1L, v1);
        std::string needle = fold(a[0]), hay = fold(a[1]);
        if (size_t(start - 1) > hay.size()) return "0";
        size_t pos = hay.find(needle, size_t(start - 1));
        return pos == std::string::npos || needle.empty() ? "0" : std::to_string(pos + 1);
    }
    case FN_REPEAT: {
        // The count must be a number from 1 upward. A result that would pass 1023 characters gives
        // nothing at all rather than a cut result. \frepeat(ab,3) gives "ababab".
        if (!number(a[1], v1) || v1 <= 0) return {};
        std::string r;
        for (long k = 0; k < v1; k++) {
            if (r.size() + a[0].size() > 1023) return {}; // the result buffer's limit
            r += a[0];
        }
        return r;
    }
    case FN_LPAD:
    case FN_RPAD: {
        // Without a width it returns up to 1000 characters. The width is capped at 999, the pad
        // defaults to a space, and a longer string is cut to the width. \flpad(7,3,0) gives "007".
        if (nargs < 2) return a[0].substr(0, 1000);
        if (!number(a[1], v1) || v1 < 0) return {};
        size_t w = size_t(std::min(v1, 999L));
        char pad = a[2].empty() ? ' ' : a[2][0];
        std::string s = a[0].substr(0, 999);
        if (s.size() >= w) return s.substr(0, w);
        return y == FN_LPAD ? std::string(w - s.size(), pad) + s
                            : s + std::string(w - s.size(), pad);
    }
    case FN_REPLACE: {
        // Matching uses the folded copies while the output copies characters from the original, so
        // with case folding \freplace(Hello,h,j) gives "jello". An empty pattern, or one longer
        // than the text, returns the text unchanged.
        if (nargs < 2 || a[0].empty() || a[1].empty() || a[1].size() > a[0].size()) return a[0];
        std::string s = a[0], fs = fold(a[0]), pat = fold(a[1]), r;
        size_t i = 0;
        while (i < s.size()) {
            if (fs.compare(i, pat.size(), pat) == 0) {
                r += a[2];
                i += pat.size();
            } else {
                r.push_back(s[i++]);
            }
        }
        return r;
    }
    case FN_SIZE: {
        if (nargs < 1 || a[0].empty()) return {};
        // The name's value from cm_chki, as a decimal number.
        return std::to_string(cm_chki(a[0]));
    }
    case FN_DATE: {
        struct stat st {};
        // The file's modification time in local time. A missing name or a failed stat gives
        // nothing.
        if (a[0].empty() || stat(a[0].c_str(), &st) != 0) return {};
        std::tm tm{};
        localtime_r(&st.st_mtime, &tm);
        char b[32];
        std::strftime(b, sizeof b, "%Y%m%d %H:%M:%S", &tm);
        return b;
    }
    // The first word names the macro, abbreviations allowed, and the rest becomes its arguments.
    // The macro runs to completion right here: dodo pushes its level, cmpush saves the parser
    // state, and parser(1) runs until the macro level falls back to base.
    case FN_EXECUTE: {
        std::string s = trim(a[0]);
        size_t sp = s.find_first_of(" \t");
        std::string mname = s.substr(0, sp);
        std::string margs = sp == std::string::npos ? std::string() : trim(s.substr(sp));
        int x = mlook(mname);
        if (x < 0) return {};
        int base = T.maclvl;
        if (dodo(x, margs) < 1) return {};
        if (cmpush() < 0) {
            cmprintf("\n?\\fexec() too deeply nested\n");
            // When the parser state cannot be saved, every saved state is discarded.
            while (cmpop() >= 0) {
            }
            return {};
        }
        int r = 0;
        while (T.maclvl > base) {
            r = parser(1);
            if (r != 0) break;
        }
        cmpop();
        // Any nonzero parser result gives nothing. Otherwise the result is the slot that RETURN
        // filled when it popped the macro.
        return r == 0 ? T.mrval[size_t(T.maclvl + 1)] : std::string();
    }
    default:
        // \fevaluate, \ffiles and \fnextfile come with the expression
        // evaluator and the file layer.
        return {};
    }
}

// ---- Command levels -------------------------------------------------------------

bool pushclvl(int src, int lvl) {
    // Fails when the stack is full, and then changes nothing, so callers must undo their own
    // counters, as dodo and dotake do. The new level starts with its IF state cleared and inherits
    // count, intime, inpcas, takerr and merror from the level below.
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

// Returns 1 when the macro level was entered and 0 otherwise. maclvl is raised before pushclvl so
// the command level records the new macro level. Once entered, getncm reads the commands of that
// level.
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
    // The definition is copied into the level, so redefining the macro while it runs does not
    // change the running text.
    m.def = T.mactab[size_t(x)].def;
    m.pos = 0;
    T.mrval[size_t(T.maclvl + 1)].clear();
    m.args[0] = T.mactab[size_t(x)].name;
    for (int i = 1; i < 10; i++)
        m.args[size_t(i)].clear();
    m.argc = 1;
    xwords(args, 9);
    return 1;
}

// Returns 1 with the file pushed as a new command level, or -1 after a message. The nesting limit
// is checked before the file is opened.
int dotake(const std::string& filename) {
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
    if (!pushclvl(CMD_FILE, T.tlevel)) {
        std::fclose(f);
        T.tlevel--;
        cmprintf("?TAKE files and/or DO commands nested too deeply\n");
        return -1;
    }
    // The open file is kept in tfile and released by popclvl when this level ends.
    T.tfile[size_t(T.tlevel)].reset(f);
    T.tfnam[size_t(T.tlevel)] = filename;
    return 1;
}

// Ends the top level and returns the new level, or 0. A file level releases its file. A macro
// level moves its position to the end, clears the pending command buffer and clears the return
// slot one above it. Back at level 0, the interrupt trap, background check and cooked console mode
// are set up again.
int popclvl() {
    if (T.cmdlvl > 0) {
        CmdLevel& c = T.cmdstk[size_t(T.cmdlvl)];
        if (c.src == CMD_FILE) {
            if (T.tlevel < 0) {
                T.tlevel = -1;
            } else {
                T.tfnam[size_t(T.tlevel)].clear();
                T.tfile[size_t(T.tlevel)].reset();
                T.tlevel--;
                T.cmdlvl--;
            }
        } else if (c.src == CMD_MACRO) {
            if (T.maclvl < 0) {
                T.maclvl = -1;
            } else {
                MacLevel& m = T.macs[size_t(T.maclvl)];
                m.pos = m.def.size();
                cmstate.cmdbuf.clear();
                T.mrval[size_t(T.maclvl + 1)].clear();
                T.maclvl--;
                T.cmdlvl--;
            }
        }
    } else {
        // Called at the prompt, it resets all three counters.
        T.cmdlvl = 0;
        T.tlevel = -1;
        T.maclvl = -1;
    }
    if (T.cmdlvl <= 0) {
        install_interrupt_trap();
        background_check();
        concookedmode(settings.escape);
    }
    return T.cmdlvl > 0 ? T.cmdlvl : 0;
}

// Pops every level back to the prompt, then drops every saved parser state and starts the parser
// again with its current echo setting. STOP and over-long TAKE lines use it.
int cmdunwind() {
    while (popclvl() > 0) {
    }
    while (cmpop() >= 0) {
    }
    cminit(cmstate.echoflag);
    return 0;
}

// Gives the running macro's next command: characters up to a comma outside braces and parentheses
// (the comma is consumed), a NUL or the end, plus a carriage return. "echo a,echo {b,c}" gives
// "echo a" and then "echo {b,c}". When nothing is left, the level is popped and -1 is returned.
int getncm(std::string& dest, int limit) {
    dest.clear();
    if (T.maclvl < 0) return -1;
    MacLevel& m = T.macs[size_t(T.maclvl)];
    int bdepth = 0, pdepth = 0;
    while (m.pos < m.def.size() && int(dest.size()) < limit) {
        char c = m.def[m.pos];
        if (c == 0) break;
        if (c == '{') bdepth++;
        if (c == '}') bdepth--;
        if (c == '(') pdepth++;
        if (c == ')') pdepth--;
        m.pos++;
        if (c == ',' && bdepth <= 0 && pdepth <= 0) break;
        dest.push_back(c);
    }
    // An empty command, as between two adjacent commas, also ends the macro.
    if (!dest.empty()) {
        dest.push_back('\r');
        if (T.macro_echo && core.prompt_on) cmprintf("%s\n", dest.c_str());
        return 0;
    }
    popclvl();
    return -1;
}

// Reads the next command from the current TAKE file, with n as the buffer limit. It returns 0 with
// the command plus '\n', and -1 at end of file with nothing read. It returns -3 for a line without
// a terminator, and 0 with an empty command after an over-long one has unwound every level.
int getnct(std::string& dest, int n) {
    dest.clear();
    if (T.tlevel < 0 || !T.tfile[size_t(T.tlevel)]) return -1;
    std::FILE* fp = T.tfile[size_t(T.tlevel)].get();
    for (;;) {
        std::string ln;
        bool term = false, eof = false, nul = false;
        for (;;) {
            int c = std::getc(fp);
            if (c == EOF) {
                eof = true;
                break;
            }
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
            if (c == 0) nul = true;
            ln.push_back(char(c));
            // A line reaching n-1 bytes stops there without a newline, so unless it ends in CR it
            // counts as unterminated.
            if (int(ln.size()) >= n - 1) break;
        }
        if (eof && ln.empty()) return -1;
        // A CR before LF is dropped. A CR last in a line cut by the limit also counts as a
        // terminator.
        if (!ln.empty() && ln.back() == '\r') {
            ln.pop_back(); // CR LF line ends
            if (!term && !eof) term = true;
        }
        // A NUL cuts the line at that point and makes it count as unterminated.
        if (nul) {
            ln.resize(std::strlen(ln.c_str()));
            term = false;
        }
        if (T.take_echo && core.prompt_on) cmprintf("%s%s", ln.c_str(), term ? "\n" : "");
        // A final line at end of file without a newline is used, with a warning, only when it has
        // at least 2 characters and no NUL. Every other unterminated line gives -3.
        if (!term) {
            if (eof && !nul && ln.size() >= 2) {
                cmprintf("Warning: Last line of TAKE file lacks terminator\n");
            } else {
                return -3;
            }
        }
        while (!ln.empty() && (ln.back() == ' ' || ln.back() == '\t' || ln.back() == 0))
            ln.pop_back();
        // Append, dropping a trailing comment.
        for (size_t i = 0; i < ln.size(); i++) {
            char c = ln[i];
            // ';' or '#' starts a comment only right after a blank already in the command, so
            // "echo a ;b" becomes "echo a" while "echo a;b" is kept whole.
            if ((c == ';' || c == '#') && !dest.empty() &&
                (dest.back() == ' ' || dest.back() == '\t')) {
                while (!dest.empty() && (dest.back() == ' ' || dest.back() == '\t'))
                    dest.pop_back();
                break;
            }
            // The command must stay 3 bytes under n, and past that every level is unwound.
            if (int(dest.size()) + 3 > n) {
                cmprintf("?Command too long, maximum length: %d.\n", CMDBL);
                dest.clear();
                cmdunwind();
                return 0;
            }
            dest.push_back(c);
        }
        // A trailing '-' or '\' is removed and the next line is appended to the same command.
        // Trailing blanks were stripped first, so "abc -" continues as "abc ".
        if (!dest.empty() && (dest.back() == '-' || dest.back() == '\\')) {
            dest.pop_back();
            continue;
        }
        // Tabs become spaces only once the whole command is assembled.
        for (auto& c : dest)
            if (c == '\t') c = ' ';
        dest.push_back('\n');
        return 0;
    }
}

// Defines the macro and runs it to completion from the caller, reading commands until the macro
// level falls back to base. When either step fails, core.success is returned unchanged.
int domac(const std::string& name, const std::string& def) {
    int base = T.maclvl;
    int x = addmac(name, def);
    if (x < 0) return core.success;
    if (dodo(x, "") < 1) return core.success;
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

// The bodies of _xif, _while and _forx name helper macros after \v(cmdlevel), so loops running at
// different levels use different helpers. leave_loop_levels recognises these three by the name
// prefixes of the macro below the body.
void define_builtin_macros() {
    addmac("ibm-linemode", "set parity mark, set dupl half, set handsh xon, set flow none");
    addmac("fatal", "if def \\%1 echo \\%1, if not = \\v(local) 0 hangup, stop 1");
    addmmac("_xif", {"_assign _if\\v(cmdlevel) {_getargs,\\%1,_putargs},",
                     "do _if\\v(cmdlevel),_assign _if\\v(cmdlevel)", ""});
    addmmac("_while",
            {"_assign _whi\\v(cmdlevel) {_getargs,", ":inc,\\%1,\\%2,goto inc,:bot,_putargs},",
             "_def break goto bot, _def continue goto inc,",
             "do _whi\\v(cmdlevel),_assign _whi\\v(cmdlevel)", ""});
    addmmac("_forx",
            {"_assign _for\\v(cmdlevel) { _getargs,",
             "define \\\\\\%1 \\%2,:top,if \\%5 \\\\\\%1 \\%3 goto bot,",
             "\\%6,:inc,incr \\\\\\%1 \\%4,goto top,:bot,_putargs},",
             "def break goto bot, def continue goto inc,",
             "do _for\\v(cmdlevel) \\%1 \\%2 \\%3 \\%4 { \\%5 },_assign _for\\v(cmdlevel)", ""});
}

// Replaces all state with a default-constructed ScriptState, discarding everything added since,
// the built-in macros included.
void script_reset() {
    script = ScriptState{};
}

// What start-up reads of the command levels.
int mlook_exact(const std::string& name) {
    // Exact match only, with every failure reported as -1.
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
    // The nesting limit is checked before a name is parsed. The file name is expanded with
    // xxstring, and -3 means none was typed. core.success becomes 1 only when the file was opened
    // and pushed.
    if (T.tlevel >= MAXTAKE - 1) {
        cmprintf("?Take files nested too deeply\n");
        return -2;
    }
    std::string name;
    int wild = 0;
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

// Offers the current macros as keywords, each with its table index as value, so cmkey returns the
// index dodo needs. The table points into the macro names and holds only while mactab is
// unchanged.
int dodocmd() {
    if (T.mactab.empty()) {
        cmprintf("\n?No macros defined\n");
        return -2;
    }
    std::vector<keytab> tab;
    tab.reserve(T.mactab.size());
    for (size_t i = 0; i < T.mactab.size(); i++)
        tab.push_back(keytab{T.mactab[i].name.c_str(), int(i), T.mactab[i].flags});
    int x = cmkey(tab, "macro", "", xxstring);
    if (x == -3) {
        cmprintf("?Macro name required\n");
        return -9;
    }
    if (x < 0) return x;
    std::string args;
    int y = cmtxt("optional arguments", "", args, xxstring);
    if (y < 0) return y;
    if (dodo(x, args) > 0) return 1;
    core.success = 0;
    return 0;
}

namespace {

// END and RETURN inside an XIF, WHILE or FOR body leave the whole
// construct: the loop macro and the macro that started it.
void leave_loop_levels() {
    // Runs while the current level is a macro and the macro below it is a loop starter. The body's
    // arguments are copied two levels down, to the macro that used the loop, and then the body and
    // starter levels are popped. With a user macro at level 0, _while at 1 and its body at 2, END
    // copies the arguments from 2 to 0 and leaves level 0 on top.
    while (T.maclvl > 0 && T.cmdstk[size_t(T.cmdlvl)].src == CMD_MACRO) {
        const std::string& below = T.macs[size_t(T.maclvl - 1)].args[0];
        if (below.compare(0, 4, "_xif") != 0 && below.compare(0, 4, "_for") != 0 &&
            below.compare(0, 4, "_whi") != 0)
            break;
        // _PUTARGS: hand the arguments back to the macro that contained the loop.
        if (T.maclvl >= 2)
            for (size_t i = 0; i < 10; i++)
                T.macs[size_t(T.maclvl - 2)].args[i] = T.macs[size_t(T.maclvl)].args[i];
        popclvl();
        popclvl();
    }
}

} // namespace

// Reads an exit status and an optional message. STOP unwinds every level. END leaves the current
// macro or file, and any loop around it. core.success is 1 only when the status is 0.
int doendcmd(int stop) {
    int n = 0;
    int x = cmnum("exit status code", "0", 10, n, xxstring);
    if (x < 0) return x;
    std::string msg;
    x = cmtxt("Message to print", "", msg, xxstring);
    if (x < 0) return x;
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

// A label line executes as a command that only parses its name. dogotocmd finds labels by scanning
// the text.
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

// At the prompt it only confirms. In a TAKE file it ends the file and ignores the value. In a
// macro it expands the value, keeping the raw text when expansion fails, leaves any loop levels,
// pops the macro and stores the value in the caller's return slot. core.success is 1 only for a
// non-empty value.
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
    std::string value = xxexpand(text, &ok);
    leave_loop_levels();
    popclvl();
    T.mrval[size_t(T.maclvl + 1)] = value;
    core.success = value.empty() ? 0 : 1;
    return core.success;
}

namespace {

// Compares labels without regard to case.
bool label_eq(const std::string& a, const std::string& b) {
    return lower(a) == lower(b);
}

} // namespace

// The label is cut to 50 characters and given a ':' when it lacks one, and ":", ":." and ": " are
// refused. The current level is searched first, from the current point when forward and from the
// start otherwise. When the label is not found, that level is popped and the one below is
// searched, until the prompt is reached and the label is reported missing.
int dogotocmd(int forward) {
    std::string s;
    int x = cmfld("label", "", s, xxstring);
    if (x == -3) {
        cmprintf("?Label name required\n");
        return -9;
    }
    if (x < 0) return x;
    s = s.substr(0, 50);
    if ((x = cmcfm()) < 0) return x;
    std::string label = s[0] == ':' ? s : ":" + s;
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
            size_t i = forward ? m.pos : 0;
            bool at_start = true;
            for (; i < m.def.size(); i++) {
                if (at_start) {
                    while (i < m.def.size() && m.def[i] == ' ')
                        i++;
                    // A label is a command that starts with ':' after spaces and ends before a
                    // comma or a character below '!'.
                    if (i < m.def.size() && m.def[i] == ':') {
                        size_t j = i;
                        while (j < m.def.size() && (unsigned char)m.def[j] >= '!' &&
                               m.def[j] != ',')
                            j++;
                        if (label_eq(m.def.substr(i, j - i), label)) {
                            // The position is left on the label, so the next getncm returns the
                            // label itself and dolabel consumes it.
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
            // In a file, a backward search rewinds first. After a match the file is positioned
            // after the label line.
            if (!forward) std::rewind(fp);
            char buf[1034];
            while (std::fgets(buf, sizeof buf, fp)) {
                const char* p = buf;
                while (*p == ' ' || *p == '\t')
                    p++;
                if (*p != ':') continue;
                const char* e = p;
                while ((unsigned char)*e >= '!')
                    e++;
                if (label_eq(std::string(p, size_t(e - p)), label)) return 1;
            }
        }
        if (popclvl() <= 0) {
            cmprintf("?Label '%s' not found\n", label.c_str());
            return 0;
        }
    }
}

// For XXDFX and XXASX the name is expanded and core.success is not touched. For XXASS and XXASX
// the definition is expanded once now, with CMDBL+9 of room, and kept raw when that fails. An
// empty definition deletes the name.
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
    if (name.size() > 1 && name[0] == '\\' && (name[1] == '%' || name[1] == '&')) name.erase(0, 1);
    std::string def;
    if (name[0] == '%' || name[0] == '&') {
        int y = varparse(name);
        if (y < 0) return y;
        // An array element also needs a letter other than the one arrayref stores as 96.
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
        // Braces around a variable's definition are stripped by brstrip.
        if (y == 1) def = brstrip(def);
    } else {
        x = cmtxt("Definition of macro", "", def, nullptr);
        if (x < 0) return x;
        // One outer brace pair is stripped from a macro definition, so "{a,b}" becomes "a,b".
        // Without a closing brace only the opening one goes.
        if (!def.empty() && def[0] == '{') {
            def.erase(0, 1);
            if (!def.empty() && def.back() == '}') def.pop_back();
        }
    }
    if (def.empty()) {
        delmac(name);
        if (!internal) core.success = 1;
        return internal ? 1 : core.success;
    }
    if (assign) {
        std::string out;
        int room = CMDBL + 9;
        if (xxstring(def, out, room) >= 0) def = out;
    }
    if (addmac(name, def) < 0) {
        cmprintf("?%s failed\n", assign ? "ASSIGN" : "DEFINE");
        core.success = 0;
        return -9;
    }
    if (internal) return 1;
    core.success = 1;
    return 1;
}

// MSLEEP sleeps n milliseconds (default 100). PAUSE and WAIT loop once a second for n seconds
// (default 1), and a negative n counts as 0. A key waiting on the console ends either one with
// failure.
int dopause(int cx) {
    static constexpr keytab sigtab[] = {{"cd", 4, 0}, {"cts", 1, 0}, {"dsr", 2, 0}, {"ri", 8, 0}};
    const char* h = cx == XXMSL   ? "milliseconds to sleep"
                    : cx == XXWAI ? "seconds to wait"
                                  : "seconds to pause";
    int n = 0;
    int x = cmnum(h, cx == XXMSL ? "100" : "1", 10, n, xxstring);
    if (x < 0) return x;
    if (n < 0) n = 0;
    int mask = 0;
    if (cx == XXWAI) {
        // Signal names are read until none is left, and their bits are ORed: "cd cts" gives 4|1 =
        // 5.
        for (;;) {
            int y = cmkey(sigtab, "modem signal", "", xxstring);
            if (y == -3) break;
            if (y < 0) return y;
            mask |= y;
        }
    } else if ((x = cmcfm()) < 0) {
        return x;
    }
    if (cx == XXMSL) {
        msleep(n);
        core.success = 1;
        return 0;
    }
    for (int i = 0; i < n; i++) {
        if (conchk() > 0) {
            core.success = 0;
            return 0;
        }
        if (cx == XXWAI && mask) {
            int sig = ttmodemsig();
            if (sig < 0) {
                core.success = 0;
                return 0;
            }
            // WAIT succeeds as soon as every requested signal is on. A failed signal read fails
            // it.
            if ((sig & mask) == mask) {
                core.success = 1;
                return 1;
            }
        }
        sleepsec(1);
    }
    // When the time runs out, WAIT fails and PAUSE succeeds. WAIT without signal names therefore
    // only waits and fails.
    core.success = cx == XXWAI ? 0 : 1;
    return 0;
}

// Prints the three level counters and, inside a macro, a table of arguments 0..9 for each macro
// level, showing "(none)" for empty ones.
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
            const std::string& a = T.macs[size_t(l)].args[i];
            cmprintf("%7s", a.empty() ? "(none)" : a.c_str());
        }
    }
    cmprintf("\n");
    return 0;
}

} // namespace lv
