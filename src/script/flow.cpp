// Control flow and the commands that give variables their values from the
// user or a file: the IF family with its conditions, XIF, WHILE and FOR
// (rewritten into helper macros that the command loop runs), _GETARGS and
// _PUTARGS, INCREMENT and DECREMENT, the questions, and OPEN, READ and
// WRITE on the script's own files.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "comm/line.h"
#include "command/loop.h"
#include "core/program.h"
#include "core/settings.h"
#include "files/files.h"
#include "script/macros.h"

namespace lv {

namespace {

// A field that must be there: the parse's code, or -9 after saying missing
// when nothing was given.
int required_field(const char* h, std::string& p, const char* missing, Preprocessor f) {
    // field_word reports -3 when nothing was typed, and only that case gets the message; other
    // negative codes pass through for the caller to return.
    int x = field_word(h, "", p, f);
    if (x == -3) {
        parser_printf("%s\n", missing);
        return -9;
    }
    return x;
}

// The values that condition_keywords lookups return; if_condition switches on them, and IF_NOT is
// used up in its prefix loop rather than tested.
enum : int {
    IF_COUNT = 0,
    IF_EXIST = 2,
    IF_FAILURE = 3,
    IF_SUCCESS = 4,
    IF_NOT = 5,
    IF_DEFINED = 6,
    IF_EQUAL = 7,
    IF_EQ = 8,
    IF_LT = 9,
    IF_GT = 10,
    IF_LLT = 11,
    IF_LGT = 12,
    IF_BACKGROUND = 14,
    IF_NUMERIC = 15,
    IF_FOREGROUND = 16,
    IF_DIRECTORY = 17,
    IF_NEWER = 18,
    IF_REMOTE = 19,
};

// Marks the alias entries (error, ok, append-file, sys$output), which share a value with a listed
// keyword.
constexpr int HIDDEN = KWF_INVISIBLE;

// Sorted by byte value.
constexpr KeywordEntry condition_keywords[] = {
    {"<", IF_LT, 0},
    {"=", IF_EQ, 0},
    {">", IF_GT, 0},
    {"background", IF_BACKGROUND, 0},
    {"count", IF_COUNT, 0},
    {"defined", IF_DEFINED, 0},
    {"directory", IF_DIRECTORY, 0},
    {"equal", IF_EQUAL, 0},
    {"error", IF_FAILURE, HIDDEN},
    {"exist", IF_EXIST, 0},
    {"failure", IF_FAILURE, 0},
    {"foreground", IF_FOREGROUND, 0},
    {"lgt", IF_LGT, 0},
    {"llt", IF_LLT, 0},
    {"newer", IF_NEWER, 0},
    {"not", IF_NOT, 0},
    {"numeric", IF_NUMERIC, 0},
    {"ok", IF_SUCCESS, HIDDEN},
    {"remote-only", IF_REMOTE, 0},
    {"success", IF_SUCCESS, 0},
};

// The value becomes both core.success and GETOK's result, so "ok" and "yes" both give 1.
constexpr KeywordEntry yes_no_answers[] = {{"no", 0, 0}, {"ok", 1, 0}, {"yes", 1, 0}};

// READ and !READ fill the read slot and the others the write slot; the "!" forms take a system
// command instead of a file name.
enum : int { OPEN_WRITE = 0, OPEN_APPEND = 1, OPEN_READ = 2, OPEN_PWRITE = 3, OPEN_PREAD = 4 };
constexpr KeywordEntry open_modes[] = {
    {"!read", OPEN_PREAD, 0}, {"!write", OPEN_PWRITE, 0}, {"append", OPEN_APPEND, 0},
    {"read", OPEN_READ, 0},   {"write", OPEN_WRITE, 0},
};

// Every value except WR_SCREEN and WR_ERROR picks a file slot in cmd_write; "file" and
// "append-file" both write to the slot that OPEN WRITE or APPEND filled.
enum : int {
    WR_DEBUG = 0,
    WR_PACKET = 1,
    WR_SESSION = 2,
    WR_TRANS = 3,
    WR_SCREEN = 4,
    WR_FILE = 6,
    WR_ERROR = 7
};
constexpr KeywordEntry write_targets[] = {
    {"append-file", WR_FILE, HIDDEN}, {"debug-log", WR_DEBUG, 0},
    {"error", WR_ERROR, 0},           {"file", WR_FILE, 0},
    {"packet-log", WR_PACKET, 0},     {"screen", WR_SCREEN, 0},
    {"session-log", WR_SESSION, 0},   {"sys$output", WR_SCREEN, HIDDEN},
    {"transaction-log", WR_TRANS, 0},
};

} // namespace

// Gives each of the four keyword tables of this file with a label.
std::vector<std::pair<const char*, KeyTable>> flow_keyword_tables() {
    return {{"if conditions", condition_keywords},
            {"getok answers", yes_no_answers},
            {"open modes", open_modes},
            {"write destinations", write_targets}};
}

namespace {

// The level is clamped into 0..COMMAND_LEVEL_MAX before it indexes the per-level arrays.
size_t current_level() {
    return size_t(std::clamp(script.command_level, 0, COMMAND_LEVEL_MAX));
}

// A numeric operand: COUNT, VERSION and ARGC by their first letters, else
// a decimal number of up to 64 bits (never wrapped to 16).
int if_operand(const std::string& w, int64_t& v) {
    // Each keyword test compares only as many characters as the keyword has, ignoring case, so any
    // word that begins with "count", "version" or "argc" matches it.
    if (strncasecmp(w.c_str(), "count", 5) == 0) {
        v = script.count[current_level()];
    } else if (strncasecmp(w.c_str(), "version", 7) == 0) {
        v = version_number;
    } else if (strncasecmp(w.c_str(), "argc", 4) == 0) {
        // At the keyboard level no macro has arguments.
        v = script.macro_level >= 0 ? script.macro_levels[size_t(script.macro_level)].argc : 0;
    } else {
        // is_decimal_number screens the text first; from_chars must then use every character after
        // the blanks and plus sign, so "12x" or a value beyond int64_t gives -2.
        if (!is_decimal_number(w.c_str())) return -2;
        const char* p = w.c_str();
        while (*p == ' ' || *p == '\t')
            p++;
        // from_chars takes a leading minus but not a plus, so the plus is skipped here: "+5" gives
        // 5 and "-5" stays negative.
        if (*p == '+') p++;
        auto r = std::from_chars(p, w.c_str() + w.size(), v);
        if (r.ec != std::errc() || r.ptr != w.c_str() + w.size()) return -2;
    }
    return 0;
}

// IF EQUAL, LLT and LGT compare exactly when case matters at the current level, and otherwise
// ignore ASCII case, so "ABC" then equals "abc".
int fold_compare(const std::string& a, const std::string& b) {
    if (script.input_case_matters[current_level()]) return a.compare(b);
    return strcasecmp(a.c_str(), b.c_str());
}

// Expanded, or empty when the expansion fails.
std::string expanded(const std::string& s) {
    std::string out;
    // A failed expansion gives an empty string, which exists and is_directory both treat as false.
    int room = COMMAND_MAX + 9;
    if (expand_escapes(s, out, room) < 0) return {};
    return out;
}

// An empty name is never a directory; is_directory and exists take the same argument so IF EXIST
// and IF DIRECTORY can pick one of them at run time.
bool is_directory(const std::string& s) {
    return !s.empty() && is_a_directory(s) == 1;
}

bool exists(const std::string& s) {
    return !s.empty() && file_check_input(s) >= 0;
}

} // namespace

// ---- The condition ----------------------------------------------------------------

int if_condition(int cx) {
    // NOT may be repeated before the condition and each one flips negate, so "not not exist x"
    // tests plain EXIST.
    bool negate = false;
    int which;
    for (;;) {
        which = field_keyword(condition_keywords, "", "", expand_escapes);
        // -3 means the line ended with no condition keyword.
        if (which == -3) {
            parser_printf("?Condition required\n");
            return -9;
        }
        if (which < 0) return which;
        if (which != IF_NOT) break;
        negate = !negate;
    }
    bool value = false;
    std::string a, b;
    int x;
    switch (which) {
    // SUCCESS and FAILURE read the status that the previous command left in core.success.
    case IF_SUCCESS: value = core.success != 0; break;
    case IF_FAILURE: value = core.success == 0; break;
    case IF_REMOTE: value = core.remote_only; break;
    case IF_BACKGROUND:
    case IF_FOREGROUND:
        // background_check is called before prompt_on is read; FOREGROUND is true when prompt_on
        // is set, BACKGROUND when it is clear.
        background_check();
        value = (core.prompt_on != 0) == (which == IF_FOREGROUND);
        break;
    case IF_COUNT: {
        // COUNT decrements the level's counter and is true while it stays positive: from 3 the
        // tests give true, true, false. Under WHILE the added 2 leaves it one above its old value,
        // so 3 becomes 4.
        int& c = script.count[current_level()];
        c--;
        value = c > 0;
        if (cx == XXWHI) c += 2;
        break;
    }
    case IF_EXIST:
    case IF_DIRECTORY: {
        // Read without expansion; the test at 215 tries the name as typed, then its expansion.
        x = field_word(which == IF_EXIST ? "File" : "Directory name", "", a, nullptr);
        if (x == -3) {
            parser_printf("?File or directory name required\n");
            return -9;
        }
        if (x < 0) return x;
        // The name as it stands first: it may contain a backslash.
        auto test = which == IF_EXIST ? exists : is_directory;
        value = test(a) || test(expanded(a));
        break;
    }
    case IF_DEFINED: {
        x = field_word("Macro or variable name", "", a, nullptr);
        if (x == -3) return -2;
        if (x < 0) return x;
        // A backslash name counts as defined only when its kind letter is one of % & $ v m f and
        // its expansion is not empty; k is also tested because strchr finds the terminating null
        // when k is 0.
        if (a[0] == '\\') {
            char k = a.size() > 1 ? char(std::tolower((unsigned char)a[1])) : 0;
            value = std::strchr("%&$vmf", k) && k && !expanded(a).empty();
        } else {
            // Any other name must match a macro exactly.
            value = macro_lookup_exact(a) >= 0;
        }
        break;
    }
    case IF_EQUAL:
    case IF_LLT:
    case IF_LGT: {
        x = required_field("first word or variable name", a, "?Text required", expand_escapes);
        if (x < 0) return x;
        x = required_field("second word or variable name", b, "?Text required", expand_escapes);
        if (x < 0) return x;
        // Over-long operands end the condition with -2 before any comparison.
        if (a.size() > size_t(COMMAND_MAX + 9) ||
            a.size() + b.size() + 2 > size_t(COMMAND_MAX + 10)) {
            parser_printf("?IF: strings too long\n");
            return -2;
        }
        int c = fold_compare(a, b);
        value = which == IF_EQUAL ? c == 0 : which == IF_LLT ? c < 0 : c > 0;
        break;
    }
    case IF_EQ:
    case IF_LT:
    case IF_GT: {
        x = required_field("first number or variable name", a, "?Quantity required",
                           expand_escapes);
        if (x < 0) return x;
        x = required_field("second number or variable name", b, "?Quantity required",
                           expand_escapes);
        if (x < 0) return x;
        int64_t n1 = 0, n2 = 0;
        // Either operand may be COUNT, VERSION, ARGC or a decimal number; anything else fails the
        // whole command with -2 instead of making the condition false.
        if (if_operand(a, n1) < 0 || if_operand(b, n2) < 0) return -2;
        value = which == IF_EQ ? n1 == n2 : which == IF_LT ? n1 < n2 : n1 > n2;
        break;
    }
    case IF_NUMERIC:
        x = required_field("variable name or constant", a, "?Quantity required", expand_escapes);
        if (x < 0) return x;
        // The test applies to the expanded text, so "\%a" counts as numeric when the variable
        // holds a decimal number.
        value = is_decimal_number(a.c_str());
        break;
    case IF_NEWER: {
        // field_one_file fills wild, and nothing here reads it.
        int wild = 0;
        x = field_one_file("First file", "", a, wild, expand_escapes);
        if (x < 0) return x;
        x = field_one_file("Second file", "", b, wild, expand_escapes);
        if (x < 0) return x;
        std::string d1 = file_date(a), d2 = file_date(b);
        // Both dates must be 17 characters; NEWER then compares the two strings character by
        // character, so it relies on both having the same layout.
        if (d1.size() != 17 || d2.size() != 17) {
            parser_printf("?Failure to get file date\n");
            return -9;
        }
        value = d1 > d2;
        break;
    }
    default: return -2;
    }
    // value XOR negate gives 1 or 0; parse errors have already returned negative codes above.
    return (value != negate) ? 1 : 0;
}

namespace {

// The rest of the command line, which a true IF or ELSE runs.
int run_rest() {
    // In a macro or a TAKE file the rest is pushed back, and the command loop runs it next.
    if (script.macro_level >= 0 || script.take_level >= 0) {
        push_command_rest();
        return 0;
    }
    // At the keyboard the rest may not even be typed yet: the loop reads
    // it as the next command.
    push_command_rest();
    // When nothing was pushed, a newline ends the prompt line.
    if (parser_state.pushed_command.empty()) parser_printf("\n");
    return 0;
}

int ignore_rest() {
    std::string s;
    // A false IF or a skipped ELSE still reads and throws away the rest of the line, so that text
    // is never run.
    int x = field_text("command to be ignored", "", s, nullptr);
    return x < 0 ? x : 0;
}

// The text that _ASSIGN will make of a rewritten body may not be longer
// than its expansion room.
bool fits(size_t raw) {
    // 40 characters are kept in reserve on top of raw: raw 60 passes only when COMMAND_MAX is at
    // least 100.
    if (raw + 40 <= size_t(COMMAND_MAX)) return true;
    parser_printf("?Command too long, maximum length: %d.\n", COMMAND_MAX);
    return false;
}

} // namespace

// ---- Rewriting blocks -------------------------------------------------------------

int literal_block(const std::string& src, size_t& pos, std::string& dst, size_t* raw) {
    // Copies one block of src, starting at pos, onto dst and moves pos past it; raw adds up the
    // source characters taken plus one for each comma and two for the braces.
    size_t n = src.size(), count = 0;
    while (pos < n && src[pos] == ' ')
        pos++;
    // An object with no brace is copied whole and uses up the rest of src.
    if (pos >= n || src[pos] != '{') {
        count = n - pos;
        dst.append(src, pos, std::string::npos);
        pos = n;
        if (raw) *raw += count;
        return 0;
    }
    dst += '{';
    pos++;
    while (pos < n && src[pos] == ' ')
        pos++;
    dst += "\\flit(";
    // bdepth counts nested braces so an inner { } stays inside the block; pdepth keeps commas
    // within parentheses, such as function arguments, from splitting commands.
    int bdepth = 1, pdepth = 0;
    for (; pos < n; pos++) {
        char c = src[pos];
        if (c == '{') bdepth++;
        if (c == '(') pdepth++;
        if (c == ')') pdepth--;
        if (c == '}' && --bdepth == 0) {
            dst += ")}";
            pos++;
            if (raw) *raw += count + 2;
            return 0;
        }
        // Each top-level comma ends one command: "{ echo a, echo b }" becomes "{\flit(echo
        // a),\flit(echo b )}", dropping the blanks after the comma and keeping the blank before
        // the brace.
        if (c == ',' && pdepth == 0) {
            dst += "),\\flit(";
            count++;
            while (pos + 1 < n && src[pos + 1] == ' ')
                pos++;
            continue;
        }
        dst += c;
        count++;
    }
    // The text ended before the closing brace: dst holds part of a block and -1 reports the
    // imbalance.
    if (raw) *raw += count;
    return -1;
}

// ---- IF, XIF, WHILE ---------------------------------------------------------------

int cmd_if(int cx) {
    // A negative value is a parse error; 0 or 1 is the condition's result.
    int value = if_condition(cx);
    if (value < 0) return value;
    size_t lv = current_level();
    switch (cx) {
    case XXIF:
        // Saved per level for an ELSE that follows at the same level.
        script.if_pending[lv] = 1;
        script.if_result[lv] = value;
        return value ? run_rest() : ignore_rest();
    case XXIFX: {
        std::string obj;
        int x = field_text("Object command", "", obj, nullptr);
        if (x < 0) return x;
        std::string body;
        size_t pos = 0, raw = 0;
        // When the condition is true only the first block is used, and whatever follows it, such
        // as an ELSE part, is not examined.
        if (literal_block(obj, pos, body, &raw) < 0) return -2;
        if (!value) {
            body.clear();
            raw = 0;
            while (pos < obj.size() && obj[pos] == ' ')
                pos++;
            if (pos < obj.size()) {
                // When false, the first block may be followed only by "else" (any case, with no
                // blank needed after it) and a second block, then nothing more.
                if (obj.size() - pos < 4 || strncasecmp(obj.c_str() + pos, "else", 4) != 0)
                    return -2;
                pos += 4;
                if (literal_block(obj, pos, body, &raw) < 0) return -2;
                while (pos < obj.size() && obj[pos] == ' ')
                    pos++;
                if (pos < obj.size()) return -2;
            }
        }
        // A false XIF with no ELSE part, or an empty block, does nothing and leaves core.success
        // as it was.
        if (body.empty()) return 0;
        if (!fits(raw)) {
            core.success = 0;
            return 0;
        }
        // The block becomes the arguments of the _xif helper macro, which the command loop then
        // runs.
        int m = loop_macro("_xif");
        if (m < 0) {
            parser_printf("?XIF macro gone!\n");
            core.success = 0;
            return 0;
        }
        do_macro(m, body);
        return 0;
    }
    case XXWHI: {
        // The condition as typed, tested again on every pass.
        const std::string& cb = parser_state.command_text;
        // The condition is cut from the raw command text so it can be tested on every pass: skip
        // the leading blanks and the command word, then take everything up to the first brace.
        size_t p = cb.find_first_not_of(' ');
        p = p == std::string::npos ? cb.size() : cb.find(' ', p);
        if (p == std::string::npos) p = cb.size();
        size_t brace = cb.find('{', p);
        std::string cond = cb.substr(p, brace == std::string::npos ? std::string::npos : brace - p);
        while (!cond.empty() && (cond.back() == '\r' || cond.back() == '\n'))
            cond.pop_back();
        std::string obj;
        int x = field_text("Object command", "", obj, nullptr);
        if (x < 0) return x;
        std::string body;
        // The 20 adds the fixed text wrapped around cond at 433 to the length that fits checks.
        size_t pos = 0, raw = cond.size() + 20;
        if (literal_block(obj, pos, body, &raw) < 0) return -2;
        if (body.empty()) return 0;
        if (!fits(raw)) {
            core.success = 0;
            return 0;
        }
        int m = loop_macro("_while");
        if (m < 0) {
            parser_printf("?WHILE macro definition gone!\n");
            core.success = 0;
            return 0;
        }
        // The first block tests the condition and jumps to bot when it fails: "while < \%i 5
        // {...}" gives "{ \flit(if not  < \%i 5  goto bot) } {...}", since cond keeps the blank
        // after the command word and the blank before the brace.
        do_macro(m, "{ \\flit(if not " + cond + " goto bot) } " + body);
        return 0;
    }
    }
    return -2;
}

int cmd_else() {
    size_t lv = current_level();
    // ELSE needs an IF saved at this level; XIF and WHILE never set if_pending.
    if (!script.if_pending[lv]) {
        parser_printf("?ELSE doesn't follow IF\n");
        return -2;
    }
    return script.if_result[lv] ? ignore_rest() : run_rest();
}

// ---- FOR --------------------------------------------------------------------------

int cmd_for() {
    std::string name;
    // Read without expansion, so the name itself becomes the loop variable, not its value.
    int x = required_field("Variable name", name, "?Variable name required", nullptr);
    if (x < 0) return x;
    if ((x = parse_variable_name(name)) < 0) return x;
    // The backslash is dropped: "\%i" enters the arguments as "%i".
    std::string args = (name[0] == '\\' ? name.substr(1) : name) + " ";
    const char* helps[] = {"initial value", "final value", "increment"};
    int by = 1;
    for (int i = 0; i < 3; i++) {
        int n = 0;
        // Only the increment has a default, so a missing initial or final value gives -2.
        x = field_number(helps[i], i == 2 ? "1" : "", 10, n, expand_escapes, INT_MIN, INT_MAX);
        if (x == -3) return -2;
        if (x < 0) return x;
        // The number itself, not its text: the loop macro is defined one
        // level further in, where \%1..\%9 would name other arguments.
        args += std::to_string(n) + " ";
        if (i == 2) by = n;
    }
    // ">" for an increment of zero or more, "<" for a negative one: "for \%i 1 10 2 { echo \%i }"
    // builds "%i 1 10 2 > {\flit(echo \%i )}".
    args += by >= 0 ? "> " : "< ";
    std::string obj;
    x = field_text("Command to execute", "", obj, nullptr);
    if (x < 0) return x;
    if (obj.empty()) return -2;
    // The 40 adds the wrapper text around the block to the length that fits checks.
    size_t pos = 0, raw = args.size() + 40;
    if (literal_block(obj, pos, args, &raw) < 0) {
        parser_printf("?Unbalanced brackets\n");
        return 0;
    }
    // Tested after the block is parsed, so unbalanced braces are reported first; both cases return
    // 0 and leave core.success as it was.
    if (by == 0) {
        parser_printf("?Zero increment not allowed\n");
        return 0;
    }
    if (!fits(raw)) {
        core.success = 0;
        return 0;
    }
    int m = loop_macro("_forx");
    if (m < 0) {
        parser_printf("?FOR macro definition gone!\n");
        core.success = 0;
        return 0;
    }
    // FOR's status is whatever do_macro returns.
    core.success = do_macro(m, args);
    return core.success;
}

// ---- _GETARGS, _PUTARGS -----------------------------------------------------------

int cmd_args(int put) {
    int x = field_confirm();
    if (x < 0) return x;
    // At the keyboard, or in a macro one level in, there is no outer set of arguments, so the
    // command fails without a message.
    if (script.macro_level < 1) {
        core.success = 0;
        return 0;
    }
    // Level macro_level - 2 is the macro that holds the loop; at 1 it is the
    // keyboard level, whose arguments are the global \%0..\%9.
    MacroLevel& self = script.macro_levels[size_t(script.macro_level)];
    for (size_t i = 0; i < 10; i++) {
        VarText& other = script.macro_level >= 2
                             ? script.macro_levels[size_t(script.macro_level - 2)].args[i]
                             : script.globals[size_t('0' + i)];
        // _PUTARGS copies this level's ten arguments outward, and _GETARGS copies them inward.
        if (put)
            other = self.args[i];
        else
            self.args[i] = other;
    }
    // The global variables have no argument count, so argc is exchanged only with a macro level.
    if (script.macro_level >= 2) {
        if (put)
            script.macro_levels[size_t(script.macro_level - 2)].argc = self.argc;
        else
            self.argc = script.macro_levels[size_t(script.macro_level - 2)].argc;
    }
    // Success returns 1 and leaves core.success unchanged.
    return 1;
}

// ---- INCREMENT, DECREMENT ---------------------------------------------------------

int cmd_increment(int cx) {
    std::string name;
    int x = required_field("Variable name", name, "?Variable name required", nullptr);
    if (x < 0) return x;
    // The backslash is added when missing, so "%a" and "\%a" name the same variable; the length
    // limit does not count it.
    if (name[0] != '\\') name.insert(0, 1, '\\');
    if (name.size() - 1 > NAME_LENGTH_MAX) {
        parser_printf("?Name too long\n");
        return -9;
    }
    if ((x = parse_variable_name(name)) < 0) return x;
    int by = 1;
    // The amount is expanded, defaults to 1 and may be negative.
    x = field_number("by amount", "1", 10, by, expand_escapes, INT_MIN, INT_MAX);
    if (x < 0) return x;
    if ((x = field_confirm()) < 0) return x;
    // The third argument is 1 for INCREMENT and 0 for DECREMENT; a missing or non-numeric variable
    // makes the command fail, not a parse error.
    if (variable_add(name, by, cx == XXINC ? 1 : 0) < 0) {
        parser_printf("?Variable %s not defined or not numeric\n", name.c_str());
        core.success = 0;
        return 0;
    }
    core.success = 1;
    return 1;
}

// ---- ASK, ASKQ, GETC, GETOK, READ -------------------------------------------------

namespace {

// Puts back the prompt, the recall switch and the console on every way out.
struct PromptScope {
    // The members are captured when the scope is built, before the constructor changes any of
    // them.
    std::string saved = get_prompt_text();
    bool recall = parser_state.recall_store;
    bool was_raw = line.console_raw;
    int quoting = parser_state.backslash_quoting;
    PromptScope() {
        // Answers (maybe passwords) never go into command recall.
        parser_state.recall_store = false;
        console_raw_mode(settings.escape);
    }
    ~PromptScope() {
        set_prompt_text(saved);
        parser_state.recall_store = recall;
        parser_state.backslash_quoting = quoting;
        // The console goes back to cooked mode only if it was cooked when the scope began.
        if (!was_raw) console_cooked_mode(settings.escape);
    }
};

int read_into_variable(const std::string& name) {
    int x = field_confirm();
    if (x < 0) return x;
    // READ needs a file opened by OPEN READ or !READ first.
    if (file_is_open(SLOT_READ) < 1) {
        parser_printf("?Read file not open\n");
        core.success = 0;
        return 0;
    }
    std::string text;
    // The room is COMMAND_MAX + 10 less the name's length and 2, so for "\%a" it is COMMAND_MAX +
    // 5.
    int room = COMMAND_MAX + 10 - int(name.size() + 1) - 1;
    if (file_read_line(SLOT_READ, text, room) < 0) {
        // A failed read closes the file and leaves the variable undefined.
        file_close(SLOT_READ);
        undefine(name);
        core.success = 0;
        return 0;
    }
    // A line from a file is text from outside: stored as it stands.
    if (text.empty()) {
        undefine(name);
        core.success = 1;
    } else {
        core.success = macro_define_verbatim(name, text) < 0 ? 0 : 1;
    }
    return core.success;
}

} // namespace

int cmd_ask(int cx) {
    std::string name;
    // GETOK takes no variable: its answer lives only in core.success and its return value.
    if (cx != XXGOK) {
        int x = required_field("Variable name", name, "?Variable name required", nullptr);
        if (x < 0) return x;
        if ((x = parse_variable_name(name)) < 0) return x;
    }
    // READ takes its answer from the read file, so no prompt is set up.
    if (cx == XXREA) return read_into_variable(name);

    std::string prompt;
    int x = field_text(
        "Prompt, enclose in { braces } to preserve\nleading and trailing spaces, precede "
        "question mark with backslash (\\).",
        cx == XXGOK ? "{ Yes or no? }" : "", prompt, expand_escapes);
    if (x < 0) return x;
    // From here on, every return puts back the prompt, recall, quoting and console state.
    PromptScope scope;
    // The braces let a prompt keep leading and trailing blanks; only one pair is stripped.
    if (prompt.size() >= 2 && prompt.front() == '{' && prompt.back() == '}')
        prompt = prompt.substr(1, prompt.size() - 2);
    set_prompt_text(prompt);
    // ASKQ: no echo at all (the terminal's own echo stays off too).
    parser_init(cx == XXASKQ ? 0 : 1);
    for (;;) {
        if (core.prompt_on) show_prompt(expand_escapes);
        switch (cx) {
        case XXGOK: {
            // A keyword, then a confirmed line end; a failure at either step leads to another try.
            int y = field_keyword(yes_no_answers, "", "", expand_escapes);
            if (y >= 0) {
                int z = field_confirm();
                if (z >= 0) {
                    core.success = y;
                    return y;
                }
                y = z;
            }
            // End of input: no answer can come.
            if (y == -4) {
                core.success = 0;
                return 0;
            }
            // Only an empty reply gets the reminder; other errors simply ask again after
            // parser_init.
            if (y == -3) parser_printf("Please respond Yes or No\n");
            parser_init(1);
            continue;
        }
        case XXGETC: {
            // One key becomes a one-character value; a negative result fails the command.
            int c = read_command_key();
            if (c < 0) {
                core.success = 0;
                return 0;
            }
            parser_printf("\r\n");
            core.success = macro_define_verbatim(name, std::string(1, char(c))) < 0 ? 0 : 1;
            return core.success;
        }
        default: { // ASK, ASKQ
            // Backslashes in the answer are taken as they stand; the scope restores quoting
            // afterwards.
            parser_state.backslash_quoting = 0;
            std::string answer;
            int y;
            // A -1 from field_text starts the field over after parser_reset, until some other
            // result comes.
            while ((y = field_text("Please respond.", "", answer, nullptr)) == -1)
                parser_reset();
            // ASKQ echoes nothing, so the line end is written here.
            if (cx == XXASKQ) parser_printf("\r\n");
            if (y == -4) { // end of input: nothing was answered
                core.success = 0;
                return 0;
            }
            if (y < 0) return y;
            // An empty answer undefines the variable but still counts as success.
            if (answer.empty()) {
                undefine(name);
                core.success = 1;
            } else {
                core.success = macro_define_verbatim(name, answer) < 0 ? 0 : 1;
            }
            return core.success;
        }
        }
    }
}

// ---- OPEN -------------------------------------------------------------------------

namespace {

bool shell_word(const std::string& w) {
    // can_start accepts these words at once, without a PATH search.
    static constexpr const char* words[] = {
        ".",        ":",       "[",     "alias", "bg",    "break",  "case",  "cd",   "command",
        "continue", "echo",    "eval",  "exec",  "exit",  "export", "false", "fg",   "for",
        "getopts",  "hash",    "if",    "jobs",  "kill",  "printf", "pwd",   "read", "readonly",
        "return",   "set",     "shift", "test",  "times", "trap",   "true",  "type", "ulimit",
        "umask",    "unalias", "unset", "until", "wait",  "while",
    };
    for (const char* s : words)
        if (w == s) return true;
    return false;
}

// Whether the shell can start the command's program: false only when its
// first word plainly names nothing (no such program on PATH, not a shell
// word). Anything the shell must interpret first is left to the shell.
bool can_start(const std::string& cmd) {
    size_t a = cmd.find_first_not_of(" \t");
    if (a == std::string::npos) return false;
    // The first word ends at a blank or at shell punctuation, so "ls|wc" gives "ls".
    size_t b = cmd.find_first_of(" \t;|&<>()", a);
    std::string w = cmd.substr(a, b == std::string::npos ? std::string::npos : b - a);
    // Assignments, expansions, quotes and globs need the shell to interpret them first, so they
    // are accepted unchecked.
    if (w.empty() || w.find_first_of("=$`'\"\\*?[{}~!") != std::string::npos) return true;
    if (shell_word(w)) return true;
    auto runnable = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
               ::access(path.c_str(), X_OK) == 0;
    };
    // A word with a slash is checked as a path by itself: it must be a regular, executable file,
    // and PATH is not searched.
    if (w.find('/') != std::string::npos) return runnable(w);
    const char* path = std::getenv("PATH");
    // With no PATH set, /usr/bin and /bin are searched.
    std::string dirs = path ? path : "/usr/bin:/bin";
    // i runs up to dirs.size() inclusive, so a trailing colon gives one last empty entry, which
    // means the current directory: PATH "/bin:" tries /bin/w, then ./w.
    for (size_t i = 0; i <= dirs.size();) {
        size_t j = dirs.find(':', i);
        if (j == std::string::npos) j = dirs.size();
        std::string d = dirs.substr(i, j - i);
        if (runnable((d.empty() ? "." : d) + "/" + w)) return true;
        i = j + 1;
    }
    return false;
}

} // namespace

int cmd_open() {
    int mode = field_keyword(open_modes, "mode", "", expand_escapes);
    if (mode == -3) {
        parser_printf("?Mode required\n");
        return -9;
    }
    if (mode < 0) return mode;
    std::string name;
    int x;
    switch (mode) {
    case OPEN_READ: {
        // Checked before the name is read, so a second OPEN READ fails with nothing parsed.
        if (file_is_open(SLOT_READ) > 0) {
            parser_printf("?Read file already open\n");
            return -2;
        }
        int wild = 0;
        x = field_one_file("File to read", "", name, wild, expand_escapes);
        if (x == -3) {
            parser_printf("?Input filename required\n");
            return -9;
        }
        if (x < 0) return x;
        // A wildcard that matches several files is refused.
        if (wild) {
            parser_printf("\n?Please specify a single file\n");
            return -2;
        }
        if (name.empty()) return -2;
        if ((x = field_confirm()) < 0) return x;
        core.success = file_open_input(SLOT_READ, name) > 0 ? 1 : 0;
        return core.success;
    }
    case OPEN_PREAD:
    case OPEN_PWRITE: {
        int n = mode == OPEN_PREAD ? SLOT_READ : SLOT_WRITE;
        if (file_is_open(n) > 0) {
            parser_printf(mode == OPEN_PREAD ? "?Read file already open\n"
                                             : "?Write file already open\n");
            return -2;
        }
        x = field_text(mode == OPEN_PREAD ? "System command to read from"
                                          : "System command to write to",
                       "", name, expand_escapes);
        if (x < 0) return x;
        if (name.empty()) {
            parser_printf("?Command name required\n");
            return -9;
        }
        // The user typed it: it goes through the shell. A program that is
        // not there is reported now, not as an empty read later.
        core.success = can_start(name) && file_run_command(n, name) > 0 ? 1 : 0;
        if (!core.success && core.messages_on)
            parser_printf("Can't open process for %s: %s\n",
                          mode == OPEN_PREAD ? "reading" : "writing", name.c_str());
        return core.success;
    }
    default: { // WRITE, APPEND
        x = field_output_file("Name of local file to create", "", name, expand_escapes);
        if (x == -3) {
            parser_printf("?Filename required\n");
            return -9;
        }
        if (x < 0) return x;
        // field_output_file gives 2 when the name is a directory.
        if (x == 2) {
            parser_printf("?Sorry, %s is a directory name\n", name.c_str());
            return -9;
        }
        // Unlike READ, the write slot is checked only after the name is parsed.
        if (file_is_open(SLOT_WRITE) > 0) {
            parser_printf("?Write/Append file already open\n");
            return -2;
        }
        if (name.empty()) return -2;
        if ((x = field_confirm()) < 0) return x;
        OutputRequest fcb;
        // APPEND keeps the file's contents; WRITE opens it new.
        fcb.disp = mode == OPEN_APPEND ? OUTPUT_APPEND : OUTPUT_NEW;
        core.success = file_open_output(SLOT_WRITE, name, &fcb) > 0 ? 1 : 0;
        return core.success;
    }
    }
}

// ---- WRITE, WRITE-LINE ------------------------------------------------------------

int cmd_write(int cx) {
    int to = field_keyword(write_targets, "to file or log", "", expand_escapes);
    if (to == -3) {
        parser_printf("?Write to what?\n");
        // This returns -3 where the other commands here return -9 after their message.
        return -3;
    }
    if (to < 0) return to;
    std::string text;
    int x = field_text("text", "", text, expand_escapes);
    if (x < 0) return x;
    text = strip_braces(text);
    if (to == WR_SCREEN || to == WR_ERROR) {
        // A line written with WRITE-LINE always ends; plain WRITE ends one
        // only at the keyboard level.
        if (cx == XXWRL || script.command_level == 0) text += '\n';
        // When a sink is set it collects the text in place of stdout or stderr.
        if (parser_state.sink) {
            parser_state.sink->append(text);
        } else {
            std::FILE* f = to == WR_SCREEN ? stdout : stderr;
            std::fputs(text.c_str(), f);
            std::fflush(f);
        }
        core.success = 1;
        return 1;
    }
    // WR_TRANS, and any value not named here, goes to the transaction log.
    int n = to == WR_FILE      ? SLOT_WRITE
            : to == WR_DEBUG   ? SLOT_DEBUG_LOG
            : to == WR_PACKET  ? SLOT_PACKET_LOG
            : to == WR_SESSION ? SLOT_SESSION_LOG
                               : SLOT_TRANSACTION_LOG;
    // A closed slot gives -1 without calling either write function, so one message covers a file
    // that isn't open and a write that failed.
    int r = file_is_open(n) < 1 ? -1
            : cx == XXWRL       ? file_write_line(n, text)
                                : file_write_string(n, text);
    if (r < 0) parser_printf("?File or log not open\n");
    core.success = r < 0 ? 0 : 1;
    return core.success;
}

} // namespace lv
