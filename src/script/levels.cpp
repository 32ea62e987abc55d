// The command levels: where the next command comes from (the keyboard, a
// command file or a macro), the stacks that record it, and the readers
// that take the next command from a macro (next_macro_command) or a command file
// (next_file_command). Also the commands that start and leave levels: TAKE, DO, END,
// STOP, RETURN, GOTO and labels, the loop commands' built-in macros, and
// the level dump of the test command.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "comm/line.h"
#include "command/fields.h"
#include "command/loop.h"
#include "core/platform/platform.h"
#include "core/program.h"
#include "core/settings.h"
#include "core/subsystems.h"
#include "script/macros.h"
#include "script/script_internal.h"

namespace lv {

using namespace script_internal;

// ---- Command levels -------------------------------------------------------------

bool push_command_level(int src, int lvl) {
    // Fails, changing nothing, when the new level would pass COMMAND_LEVEL_MAX.
    if (script.command_level + 1 > COMMAND_LEVEL_MAX) return false;
    int below = script.command_level;
    script.command_level++;
    size_t n = size_t(script.command_level);
    script.command_stack[n] = CommandLevel{src, lvl};
    // A new level starts with no IF pending and inherits the count and the INPUT and error
    // settings of the level below.
    script.if_pending[n] = 0;
    script.if_result[n] = 0;
    script.count[n] = script.count[size_t(below)];
    script.input_timeout_quits[n] = script.input_timeout_quits[size_t(below)];
    script.input_case_matters[n] = script.input_case_matters[size_t(below)];
    script.take_error_quits[n] = script.take_error_quits[size_t(below)];
    script.macro_error_quits[n] = script.macro_error_quits[size_t(below)];
    return true;
}

int do_macro(int x, const std::string& args) {
    // An index outside the macro table runs nothing.
    if (x < 0 || x >= int(script.macro_table.size())) return 0;
    if (script.macro_level + 1 > MACRO_LEVEL_MAX) {
        parser_printf("Macros nested too deeply\n");
        return 0;
    }
    script.macro_level++;
    // When the command stack is full, the macro level taken above is given back, so both stacks
    // stay in step.
    if (!push_command_level(CMD_MACRO, script.macro_level)) {
        script.macro_level--;
        parser_printf("?TAKE files and DO commands nested too deeply\n");
        return 0;
    }
    MacroLevel& m = script.macro_levels[size_t(script.macro_level)];
    m.name = script.macro_table[size_t(x)].name;
    m.def = script.macro_table[size_t(x)].def;
    m.pos = 0;
    // return_values[L] holds what the macro at level L returned; this clears the slot for any
    // macro this one calls.
    script.return_values[size_t(script.macro_level + 1)].clear();
    // Argument 0 is the macro's name. The other nine start empty, and argc counts only the name
    // until split_macro_words fills up to nine.
    m.args[0] = VarText{script.macro_table[size_t(x)].name};
    for (int i = 1; i < 10; i++)
        m.args[size_t(i)] = VarText{};
    m.argc = 1;
    split_macro_words(args, 9);
    return 1;
}

int take_file(const std::string& filename) {
    // The depth is checked before the file is opened, so a refused TAKE leaves no file open.
    if (script.take_level >= TAKE_FILES_MAX - 1) {
        parser_printf("?Take files nested too deeply\n");
        return -1;
    }
    std::FILE* f = std::fopen(filename.c_str(), "r");
    if (!f) {
        parser_printf("%s: %s\n", filename.c_str(), std::strerror(errno));
        return -1;
    }
    script.take_level++;
    // If the command stack is full, the file is closed and the take level given back.
    if (!push_command_level(CMD_FILE, script.take_level)) {
        std::fclose(f);
        script.take_level--;
        parser_printf("?TAKE files and/or DO commands nested too deeply\n");
        return -1;
    }
    script.take_streams[size_t(script.take_level)].reset(f);
    script.take_names[size_t(script.take_level)] = filename;
    return 1;
}

bool is_loop_level(int l) {
    // A level is a loop body when the level below runs a builtin (_xif, _forx or _while) and its
    // own name is that builtin's prefix followed only by digits. "_for3" below "_forx" counts;
    // "_for" alone or "_forz" does not. Level 0 has nothing below it and never counts.
    if (l < 1 || l > MACRO_LEVEL_MAX) return false;
    const std::string& below = script.macro_levels[size_t(l - 1)].name;
    const std::string& self = script.macro_levels[size_t(l)].name;
    auto loop_name = [&](const char* prefix) {
        size_t n = std::strlen(prefix);
        return self.size() > n && self.compare(0, n, prefix) == 0 &&
               self.find_first_not_of("0123456789", n) == std::string::npos;
    };
    return (below == "_xif" && loop_name("_if")) || (below == "_forx" && loop_name("_for")) ||
           (below == "_while" && loop_name("_whi"));
}

int pop_command_level() {
    if (script.command_level > 0) {
        CommandLevel& c = script.command_stack[size_t(script.command_level)];
        // The level being left closes its own file (never its parent's),
        // and the command level always goes down, so that unwinding ends
        // even when the stacks disagree.
        if (c.src == CMD_FILE) {
            // A take level that is already below zero is only set back to -1.
            if (script.take_level < 0) {
                script.take_level = -1;
            } else {
                script.take_names[size_t(script.take_level)].clear();
                script.take_streams[size_t(script.take_level)].reset();
                script.take_level--;
            }
        } else if (c.src == CMD_MACRO) {
            if (script.macro_level < 0) {
                script.macro_level = -1;
            } else {
                MacroLevel& m = script.macro_levels[size_t(script.macro_level)];
                // Moving pos to the end means nothing more can be read from this level.
                m.pos = m.def.size();
                // A loop left early (END, RETURN, GOTO, Ctrl-C) takes its
                // helper macro with it, so that none are left behind.
                if (is_loop_level(script.macro_level)) undefine(m.name);
                // Pending command text from the level being left is dropped, and the return slot
                // of any macro it called is cleared.
                parser_state.command_text.clear();
                script.return_values[size_t(script.macro_level + 1)].clear();
                script.macro_level--;
            }
        }
        script.command_level--;
    } else {
        script.command_level = 0;
        script.take_level = -1;
        script.macro_level = -1;
    }
    // Back at the prompt level, the interrupt trap is set up again, background state is checked,
    // and the console returns to cooked mode.
    if (script.command_level <= 0) {
        install_interrupt_trap();
        background_check();
        console_cooked_mode(settings.escape);
    }
    return script.command_level > 0 ? script.command_level : 0;
}

int unwind_levels() {
    // Every command level is popped, then the parser's stack, and the parser restarts with its
    // current echo setting.
    while (pop_command_level() > 0) {
    }
    while (parser_pop() >= 0) {
    }
    parser_init(parser_state.echo_on);
    return 0;
}

// Commands in a definition are separated by commas outside braces and parentheses. Example: "echo
// {a,b},stop" gives "echo {a,b}" with a CR added, and pos moves to "stop".
int next_macro_command(std::string& dest, int limit) {
    dest.clear();
    if (script.macro_level < 0) return -1;
    MacroLevel& m = script.macro_levels[size_t(script.macro_level)];
    // Only these characters matter to where a command ends.
    static constexpr auto special = [] {
        // Only these six bytes are examined; every other byte is passed over at once.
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
    m.pos = i < end && m.def[i] == ',' ? i + 1 : i; // a NUL ends the macro
    // A command too long for the buffer is passed over whole: no part of
    // it may run as a command.
    if (int(i - from) + 1 >= limit) return -2;
    dest.assign(m.def, from, i - from);
    // An empty piece ends the macro level and returns -1; that covers the end of the definition, a
    // NUL, and nothing between two commas.
    if (!dest.empty()) {
        dest.push_back('\r');
        if (script.macro_echo && core.prompt_on) parser_printf("%s\n", dest.c_str());
        return 0;
    }
    pop_command_level();
    return -1;
}

int next_file_command(std::string& dest, int n) {
    dest.clear();
    // Returns -1 when no command file is open at the current take level.
    if (script.take_level < 0 || !script.take_streams[size_t(script.take_level)]) return -1;
    std::FILE* fp = script.take_streams[size_t(script.take_level)].get();
    for (;;) {
        std::string ln;
        bool term = false, eof = false, nul = false;
        for (;;) {
            int c = getc_unlocked(fp);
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
            if (c == '\r') {
                // CR LF, or a lone CR as other systems end lines.
                int d = getc_unlocked(fp);
                if (d != '\n' && d != EOF) std::ungetc(d, fp);
                term = true;
                break;
            }
            if (c == 0) nul = true;
            ln.push_back(char(c));
            // A line is cut at n-1 characters; the rest stays in the stream for the next read.
            if (int(ln.size()) >= n - 1) break;
        }
        // Reaching the end of the file with nothing read ends the file's commands with -1.
        if (eof && ln.empty()) return -1;
        if (nul) {
            // A line that holds a NUL is cut at the first NUL and treated as unterminated, so it
            // is refused with -3.
            ln.resize(std::strlen(ln.c_str()));
            term = false;
        }
        if (script.take_echo && core.prompt_on) parser_printf("%s%s", ln.c_str(), term ? "\n" : "");
        // An unterminated line is accepted, with a warning, only as the last line of the file; a
        // cut line or a NUL line returns -3.
        if (!term) {
            if (eof && !nul && !ln.empty()) {
                parser_printf("Warning: Last line of TAKE file lacks terminator\n");
            } else {
                return -3;
            }
        }
        // Trailing blanks and NULs are removed, so a continuation mark before them is still seen.
        while (!ln.empty() && (ln.back() == ' ' || ln.back() == '\t' || ln.back() == 0))
            ln.pop_back();
        // Append, dropping a trailing comment.
        for (size_t i = 0; i < ln.size(); i++) {
            char c = ln[i];
            // A ";" or "#" starts a comment only after a space or tab: "echo a;b" keeps its ";",
            // and so does a command that begins with one. dest already holds any earlier
            // continuation lines.
            if ((c == ';' || c == '#') && !dest.empty() &&
                (dest.back() == ' ' || dest.back() == '\t')) {
                while (!dest.empty() && (dest.back() == ' ' || dest.back() == '\t'))
                    dest.pop_back();
                break;
            }
            // When the limit is passed, the command is reported and dropped, every level is
            // unwound, and 0 is returned with dest empty.
            if (int(dest.size()) + 3 > n) {
                report_too_long();
                dest.clear();
                unwind_levels();
                return 0;
            }
            dest.push_back(c);
        }
        // A final "-" or "\" joins the next line: "set x -" followed by "y" gives "set x y".
        if (!dest.empty() && (dest.back() == '-' || dest.back() == '\\')) {
            dest.pop_back();
            continue;
        }
        // Tabs become spaces only after comments are dropped, and a LF ends the command.
        for (auto& c : dest)
            if (c == '\t') c = ' ';
        dest.push_back('\n');
        return 0;
    }
}

int run_macro(const std::string& name, const std::string& def) {
    // base is the level to come back to; commands run one at a time until the new macro, and
    // anything it started, has ended.
    int base = script.macro_level;
    int x = macro_define(name, def);
    // Nothing ran: never report the previous command's success.
    if (x < 0 || do_macro(x, "") < 1) {
        core.success = 0;
        return 0;
    }
    while (script.macro_level > base) {
        // A nonzero result from parse_commands stops the loop, possibly with the macro still
        // running.
        int s = parse_commands(1);
        if (s != 0) {
            // The protocol is run by the caller's owner; the transfer
            // request stays in core.start_state for it.
            break;
        }
    }
    return core.success;
}

int loop_macro(const std::string& name) {
    // Defines the builtin for name and returns its macro index, or -1 for any other name. The body
    // macros these create use the prefixes _if, _whi and _for, which are the names is_loop_level
    // looks for.
    if (name == "_xif")
        macro_define_lines("_xif", {"_assign _if\\v(cmdlevel) {_getargs,\\%1,_putargs},",
                                    "do _if\\v(cmdlevel),_assign _if\\v(cmdlevel)", ""});
    else if (name == "_while")
        macro_define_lines("_while", {"_assign _whi\\v(cmdlevel) {_getargs,",
                                      ":inc,\\%1,\\%2,goto inc,:bot,_putargs},",
                                      "_def break goto bot, _def continue goto inc,",
                                      "do _whi\\v(cmdlevel),_assign _whi\\v(cmdlevel)", ""});
    else if (name == "_forx")
        macro_define_lines(
            "_forx",
            {"_assign _for\\v(cmdlevel) { _getargs,",
             "define \\\\\\%1 \\%2,:top,if \\%5 \\\\\\%1 \\%3 goto bot,",
             "\\%6,:inc,incr \\\\\\%1 \\%4,goto top,:bot,_putargs},",
             "def break goto bot, def continue goto inc,",
             "do _for\\v(cmdlevel) \\%1 \\%2 \\%3 \\%4 { \\%5 },_assign _for\\v(cmdlevel)", ""});
    else
        return -1;
    return macro_lookup_exact(name);
}

void define_builtin_macros() {
    // The three loop builtins are defined here, together with two plain macros.
    macro_define("ibm-linemode", "set parity mark, set dupl half, set handsh xon, set flow none");
    macro_define("fatal", "if def \\%1 echo \\%1, if not = \\v(local) 0 hangup, stop 1");
    loop_macro("_xif");
    loop_macro("_while");
    loop_macro("_forx");
}

// What start-up reads of the command levels.
int current_take_level() {
    return script.take_level;
}
int current_macro_level() {
    return script.macro_level;
}
int current_command_level() {
    return script.command_level;
}

// ---- Commands -------------------------------------------------------------------

int cmd_take() {
    // The depth is checked before parsing, so a TAKE that would be refused reads no file name.
    if (script.take_level >= TAKE_FILES_MAX - 1) {
        parser_printf("?Take files nested too deeply\n");
        return -2;
    }
    std::string name;
    int wild = 0;
    int x = field_one_file("Lorvet command file", "", name, wild, expand_escapes);
    // -3 means no file name was given.
    if (x == -3) {
        parser_printf("?A file name is required\n");
        return -9;
    }
    if (x < 0) return x;
    if (wild) {
        parser_printf("?Wildcards not allowed in command file name\n");
        return -9;
    }
    if ((x = field_confirm()) < 0) return x;
    // take_file only pushes the level; next_file_command reads the file's commands later.
    core.success = take_file(name) > 0 ? 1 : 0;
    return core.success;
}

int cmd_do() {
    if (script.macro_table.empty()) {
        parser_printf("\n?No macros defined\n");
        return -2;
    }
    std::vector<KeywordEntry> tab;
    tab.reserve(script.macro_table.size());
    // Each entry's value is its index in macro_table, so the result of field_keyword goes straight
    // to do_macro.
    for (size_t i = 0; i < script.macro_table.size(); i++)
        tab.push_back(
            KeywordEntry{script.macro_table[i].name.c_str(), int(i), script.macro_table[i].flags});
    int x = field_keyword(tab, "macro", "", expand_escapes);
    if (x == -3) {
        parser_printf("?Macro name required\n");
        return -9;
    }
    if (x < 0) return x;
    std::string args;
    // A change in outside_copies across field_text shows that outside text went into the
    // arguments.
    uint64_t outside = script.outside_copies;
    int y = field_text("optional arguments", "", args, expand_escapes);
    if (y < 0) return y;
    if (do_macro(x, args) > 0) {
        // Arguments made from outside text stay as they are.
        if (script.outside_copies != outside)
            for (size_t k = 1; k < 10; k++)
                script.macro_levels[size_t(script.macro_level)].args[k].verbatim =
                    !script.macro_levels[size_t(script.macro_level)].args[k].empty();
        return 1;
    }
    core.success = 0;
    return 0;
}

namespace {

// END and RETURN inside an XIF, WHILE or FOR body leave the whole
// construct: the loop macro and the macro that started it.
// Only a loop macro started by its builtin counts: a user's macro called
// from a loop body ends alone.
void leave_loop_levels() {
    // Each pass hands the arguments back, then pops the body and the builtin that ran it; the loop
    // repeats so that loops nested inside loops are all left.
    while (script.command_stack[size_t(script.command_level)].src == CMD_MACRO &&
           is_loop_level(script.macro_level)) {
        // _PUTARGS: hand the arguments back to the macro that contained the loop.
        for (size_t i = 0; i < 10; i++) {
            // Two levels down is the macro that called the builtin; below level 2, the globals
            // indexed by the characters '0' to '9' receive the arguments.
            VarText& to = script.macro_level >= 2
                              ? script.macro_levels[size_t(script.macro_level - 2)].args[i]
                              : script.globals[size_t('0' + i)];
            to = script.macro_levels[size_t(script.macro_level)].args[i];
        }
        pop_command_level();
        pop_command_level();
    }
}

} // namespace

int cmd_end(int stop) {
    int n = 0;
    // The status defaults to 0; any other value makes the command fail.
    int x = field_number("exit status code", "0", 10, n, expand_escapes);
    if (x < 0) return x;
    std::string msg;
    x = field_text("Message to print", "", msg, expand_escapes);
    if (x < 0) return x;
    msg = strip_braces(msg);
    if (!msg.empty()) parser_printf("%s\n", msg.c_str());
    // STOP unwinds every level; END leaves any loop it is in, then the level that holds it.
    if (stop) {
        unwind_levels();
    } else {
        leave_loop_levels();
        pop_command_level();
    }
    core.success = n == 0 ? 1 : 0;
    return core.success;
}

int cmd_label() {
    std::string s;
    int x = field_word("label", "", s, nullptr);
    if (x == -3) {
        parser_printf("?Label name required\n");
        return -9;
    }
    if (x < 0) return x;
    if ((x = field_confirm()) < 0) return x;
    // Running a label only checks its syntax; GOTO finds labels by scanning the text.
    return 0;
}

int cmd_return() {
    int src = script.command_stack[size_t(script.command_level)].src;
    // At the prompt level, RETURN only confirms and succeeds.
    if (script.command_level == 0 || src == CMD_PROMPT) {
        int x = field_confirm();
        if (x < 0) return x;
        core.success = 1;
        return 1;
    }
    std::string text;
    int x = field_text("optional return value", "", text, nullptr);
    if (x < 0) return x;
    // From a command file, the return value is read but not used.
    if (src == CMD_FILE) {
        pop_command_level();
        core.success = 1;
        return 1;
    }
    bool ok = false;
    // The value is expanded while the returning macro's level is still current, before any level
    // is left.
    std::string value = expand_text(text, &ok);
    leave_loop_levels();
    pop_command_level();
    // After the pops, macro_level+1 is the slot of the level that returned; an empty value makes
    // RETURN fail.
    script.return_values[size_t(script.macro_level + 1)] = value;
    core.success = value.empty() ? 0 : 1;
    return core.success;
}

namespace {

bool same_label(const std::string& a, const std::string& b) {
    // Labels compare without regard to case.
    return lower(a) == lower(b);
}

} // namespace

int cmd_goto(int forward) {
    std::string s;
    int x = field_word("label", "", s, expand_escapes);
    if (x == -3) {
        parser_printf("?Label name required\n");
        return -9;
    }
    if (x < 0) return x;
    if ((x = field_confirm()) < 0) return x;
    // A leading ":" is added if missing; ":" alone, ":." and ": " are refused.
    std::string label = s[0] == ':' ? s : ":" + s;
    if (label.size() < 2 || label[1] == '.' || label[1] == ' ') {
        parser_printf("?Bad label syntax - '%s'\n", label.c_str());
        core.success = 0;
        return 0;
    }
    // At the prompt level there is no text to search.
    if (script.command_level == 0) {
        parser_printf("?Sorry, GOTO only works in a command file or macro\n");
        core.success = 0;
        return 0;
    }
    // The current level is searched first. When the label is not there, the level is popped and
    // its caller searched, until no level is left.
    for (;;) {
        CommandLevel c = script.command_stack[size_t(script.command_level)];
        if (c.src == CMD_MACRO && script.macro_level >= 0) {
            MacroLevel& m = script.macro_levels[size_t(script.macro_level)];
            // A forward GOTO searches from the next command; otherwise the search starts at the
            // beginning. A label counts only at the start of a command, after spaces, and runs up
            // to the first comma, blank or control byte.
            size_t i = forward ? m.pos : 0;
            bool at_start = true;
            for (; i < m.def.size(); i++) {
                if (at_start) {
                    while (i < m.def.size() && m.def[i] == ' ')
                        i++;
                    if (i < m.def.size() && m.def[i] == ':') {
                        size_t j = i;
                        while (j < m.def.size() && (unsigned char)m.def[j] >= '!' &&
                               m.def[j] != ',')
                            j++;
                        if (same_label(m.def.substr(i, j - i), label)) {
                            // pos is left on the label, so the next command read is the label
                            // itself, which does nothing.
                            m.pos = i;
                            return 1;
                        }
                    }
                    at_start = false;
                    if (i >= m.def.size()) break;
                }
                if (m.def[i] == ',') at_start = true;
            }
        } else if (c.src == CMD_FILE && script.take_level >= 0) {
            std::FILE* fp = script.take_streams[size_t(script.take_level)].get();
            // Without forward, the file is searched from its start; a forward search goes on from
            // the current line.
            if (!forward) std::rewind(fp);
            // Whole lines (LF, CR LF or a lone CR), so that the tail of a
            // long line is never taken for a label.
            std::string ln;
            bool found = false;
            for (int ch = 0; ch != EOF && !found;) {
                ln.clear();
                while ((ch = std::getc(fp)) != EOF && ch != '\n' && ch != '\r' && ch != 26)
                    ln.push_back(char(ch));
                // Ctrl-Z ends the file here, as it does in next_file_command.
                if (ch == 26) ch = EOF;
                if (ch == '\r') {
                    int d = std::getc(fp);
                    if (d != '\n' && d != EOF) std::ungetc(d, fp);
                }
                size_t p = ln.find_first_not_of(" \t");
                if (p == std::string::npos || ln[p] != ':') continue;
                size_t e = p;
                while (e < ln.size() && (unsigned char)ln[e] >= '!')
                    e++;
                found = same_label(ln.substr(p, e - p), label);
            }
            // The stream is left just after the label line, so reading resumes with the command
            // that follows it.
            if (found) return 1;
        }
        // When every level has been popped, the label was found nowhere.
        if (pop_command_level() <= 0) {
            parser_printf("?Label '%s' not found\n", label.c_str());
            return 0;
        }
    }
}

int cmd_test() {
    int x = field_confirm();
    if (x < 0) return x;
    // Prints the three levels. Inside a macro, it also prints argument columns 0 to 9 for every
    // macro level from 0 to the current one.
    parser_printf("cmdlvl = %d, tlevel = %d, maclvl = %d\n", script.command_level,
                  script.take_level, script.macro_level);
    if (script.macro_level < 0) {
        parser_printf("%s\n", "Call me from inside a macro and I'll dump the argument stack");
        return 0;
    }
    parser_printf("Macro level: %d, ARGC = %d\n     ", script.macro_level,
                  script.macro_levels[size_t(script.macro_level)].argc);
    for (int i = 0; i < 10; i++)
        parser_printf("%7d", i);
    for (int l = 0; l <= script.macro_level; l++) {
        parser_printf("\n%2d:  ", l);
        for (size_t i = 0; i < 10; i++) {
            const std::string& a = script.macro_levels[size_t(l)].args[i].text;
            parser_printf("%7s", a.empty() ? "(none)" : a.c_str());
        }
    }
    parser_printf("\n");
    return 0;
}

} // namespace lv
