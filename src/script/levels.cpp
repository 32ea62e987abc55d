// The command levels: where the next command comes from (the keyboard, a
// command file or a macro), the stacks that record it, and the readers
// that take the next command from a macro (getncm) or a command file
// (getnct). Also the commands that start and leave levels: TAKE, DO, END,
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

bool pushclvl(int src, int lvl) {
    if (script.cmdlvl + 1 > CMDSTKL) return false;
    int below = script.cmdlvl;
    script.cmdlvl++;
    size_t n = size_t(script.cmdlvl);
    script.cmdstk[n] = CmdLevel{src, lvl};
    script.ifcmd[n] = 0;
    script.iftest[n] = 0;
    script.count[n] = script.count[size_t(below)];
    script.intime[n] = script.intime[size_t(below)];
    script.inpcas[n] = script.inpcas[size_t(below)];
    script.takerr[n] = script.takerr[size_t(below)];
    script.merror[n] = script.merror[size_t(below)];
    return true;
}

int dodo(int x, const std::string& args) {
    if (x < 0 || x >= int(script.mactab.size())) return 0;
    if (script.maclvl + 1 > MACLEVEL) {
        cmprintf("Macros nested too deeply\n");
        return 0;
    }
    script.maclvl++;
    if (!pushclvl(CMD_MACRO, script.maclvl)) {
        script.maclvl--;
        cmprintf("?TAKE files and DO commands nested too deeply\n");
        return 0;
    }
    MacLevel& m = script.macs[size_t(script.maclvl)];
    m.name = script.mactab[size_t(x)].name;
    m.def = script.mactab[size_t(x)].def;
    m.pos = 0;
    script.mrval[size_t(script.maclvl + 1)].clear();
    m.args[0] = VarText{script.mactab[size_t(x)].name};
    for (int i = 1; i < 10; i++)
        m.args[size_t(i)] = VarText{};
    m.argc = 1;
    xwords(args, 9);
    return 1;
}

int dotake(const std::string& filename) {
    if (script.tlevel >= MAXTAKE - 1) {
        cmprintf("?Take files nested too deeply\n");
        return -1;
    }
    std::FILE* f = std::fopen(filename.c_str(), "r");
    if (!f) {
        cmprintf("%s: %s\n", filename.c_str(), std::strerror(errno));
        return -1;
    }
    script.tlevel++;
    if (!pushclvl(CMD_FILE, script.tlevel)) {
        std::fclose(f);
        script.tlevel--;
        cmprintf("?TAKE files and/or DO commands nested too deeply\n");
        return -1;
    }
    script.tfile[size_t(script.tlevel)].reset(f);
    script.tfnam[size_t(script.tlevel)] = filename;
    return 1;
}

bool is_loop_level(int l) {
    if (l < 1 || l > MACLEVEL) return false;
    const std::string& below = script.macs[size_t(l - 1)].name;
    const std::string& self = script.macs[size_t(l)].name;
    auto loop_name = [&](const char* prefix) {
        size_t n = std::strlen(prefix);
        return self.size() > n && self.compare(0, n, prefix) == 0 &&
               self.find_first_not_of("0123456789", n) == std::string::npos;
    };
    return (below == "_xif" && loop_name("_if")) || (below == "_forx" && loop_name("_for")) ||
           (below == "_while" && loop_name("_whi"));
}

int popclvl() {
    if (script.cmdlvl > 0) {
        CmdLevel& c = script.cmdstk[size_t(script.cmdlvl)];
        // The level being left closes its own file (never its parent's),
        // and the command level always goes down, so that unwinding ends
        // even when the stacks disagree.
        if (c.src == CMD_FILE) {
            if (script.tlevel < 0) {
                script.tlevel = -1;
            } else {
                script.tfnam[size_t(script.tlevel)].clear();
                script.tfile[size_t(script.tlevel)].reset();
                script.tlevel--;
            }
        } else if (c.src == CMD_MACRO) {
            if (script.maclvl < 0) {
                script.maclvl = -1;
            } else {
                MacLevel& m = script.macs[size_t(script.maclvl)];
                m.pos = m.def.size();
                // A loop left early (END, RETURN, GOTO, Ctrl-C) takes its
                // helper macro with it, so that none are left behind.
                if (is_loop_level(script.maclvl)) undefine(m.name);
                cmstate.cmdbuf.clear();
                script.mrval[size_t(script.maclvl + 1)].clear();
                script.maclvl--;
            }
        }
        script.cmdlvl--;
    } else {
        script.cmdlvl = 0;
        script.tlevel = -1;
        script.maclvl = -1;
    }
    if (script.cmdlvl <= 0) {
        install_interrupt_trap();
        background_check();
        concookedmode(settings.escape);
    }
    return script.cmdlvl > 0 ? script.cmdlvl : 0;
}

int cmdunwind() {
    while (popclvl() > 0) {
    }
    while (cmpop() >= 0) {
    }
    cminit(cmstate.echoflag);
    return 0;
}

int getncm(std::string& dest, int limit) {
    dest.clear();
    if (script.maclvl < 0) return -1;
    MacLevel& m = script.macs[size_t(script.maclvl)];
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
    m.pos = i < end && m.def[i] == ',' ? i + 1 : i; // a NUL ends the macro
    // A command too long for the buffer is passed over whole: no part of
    // it may run as a command.
    if (int(i - from) + 1 >= limit) return -2;
    dest.assign(m.def, from, i - from);
    if (!dest.empty()) {
        dest.push_back('\r');
        if (script.macro_echo && core.prompt_on) cmprintf("%s\n", dest.c_str());
        return 0;
    }
    popclvl();
    return -1;
}

int getnct(std::string& dest, int n) {
    dest.clear();
    if (script.tlevel < 0 || !script.tfile[size_t(script.tlevel)]) return -1;
    std::FILE* fp = script.tfile[size_t(script.tlevel)].get();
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
            if (int(ln.size()) >= n - 1) break;
        }
        if (eof && ln.empty()) return -1;
        if (nul) {
            ln.resize(std::strlen(ln.c_str()));
            term = false;
        }
        if (script.take_echo && core.prompt_on) cmprintf("%s%s", ln.c_str(), term ? "\n" : "");
        if (!term) {
            if (eof && !nul && !ln.empty()) {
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
            if ((c == ';' || c == '#') && !dest.empty() &&
                (dest.back() == ' ' || dest.back() == '\t')) {
                while (!dest.empty() && (dest.back() == ' ' || dest.back() == '\t'))
                    dest.pop_back();
                break;
            }
            if (int(dest.size()) + 3 > n) {
                cmtoolong();
                dest.clear();
                cmdunwind();
                return 0;
            }
            dest.push_back(c);
        }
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

int domac(const std::string& name, const std::string& def) {
    int base = script.maclvl;
    int x = addmac(name, def);
    // Nothing ran: never report the previous command's success.
    if (x < 0 || dodo(x, "") < 1) {
        core.success = 0;
        return 0;
    }
    while (script.maclvl > base) {
        int s = parser(1);
        if (s != 0) {
            // The protocol is run by the caller's owner; the transfer
            // request stays in core.sstate for it.
            break;
        }
    }
    return core.success;
}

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
    return mxlook(name);
}

void define_builtin_macros() {
    addmac("ibm-linemode", "set parity mark, set dupl half, set handsh xon, set flow none");
    addmac("fatal", "if def \\%1 echo \\%1, if not = \\v(local) 0 hangup, stop 1");
    loop_macro("_xif");
    loop_macro("_while");
    loop_macro("_forx");
}

// What start-up reads of the command levels.
int cmd_tlevel() {
    return script.tlevel;
}
int cmd_maclvl() {
    return script.maclvl;
}
int cmd_cmdlvl() {
    return script.cmdlvl;
}

// ---- Commands -------------------------------------------------------------------

int dotakecmd() {
    if (script.tlevel >= MAXTAKE - 1) {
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

int dodocmd() {
    if (script.mactab.empty()) {
        cmprintf("\n?No macros defined\n");
        return -2;
    }
    std::vector<keytab> tab;
    tab.reserve(script.mactab.size());
    for (size_t i = 0; i < script.mactab.size(); i++)
        tab.push_back(keytab{script.mactab[i].name.c_str(), int(i), script.mactab[i].flags});
    int x = cmkey(tab, "macro", "", xxstring);
    if (x == -3) {
        cmprintf("?Macro name required\n");
        return -9;
    }
    if (x < 0) return x;
    std::string args;
    uint64_t outside = script.xxoutside;
    int y = cmtxt("optional arguments", "", args, xxstring);
    if (y < 0) return y;
    if (dodo(x, args) > 0) {
        // Arguments made from outside text stay as they are.
        if (script.xxoutside != outside)
            for (size_t k = 1; k < 10; k++)
                script.macs[size_t(script.maclvl)].args[k].verbatim =
                    !script.macs[size_t(script.maclvl)].args[k].empty();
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
    while (script.cmdstk[size_t(script.cmdlvl)].src == CMD_MACRO && is_loop_level(script.maclvl)) {
        // _PUTARGS: hand the arguments back to the macro that contained the loop.
        for (size_t i = 0; i < 10; i++) {
            VarText& to = script.maclvl >= 2 ? script.macs[size_t(script.maclvl - 2)].args[i]
                                             : script.globals[size_t('0' + i)];
            to = script.macs[size_t(script.maclvl)].args[i];
        }
        popclvl();
        popclvl();
    }
}

} // namespace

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

int doreturncmd() {
    int src = script.cmdstk[size_t(script.cmdlvl)].src;
    if (script.cmdlvl == 0 || src == CMD_PROMPT) {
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
    script.mrval[size_t(script.maclvl + 1)] = value;
    core.success = value.empty() ? 0 : 1;
    return core.success;
}

namespace {

bool same_label(const std::string& a, const std::string& b) {
    return lower(a) == lower(b);
}

} // namespace

int dogotocmd(int forward) {
    std::string s;
    int x = cmfld("label", "", s, xxstring);
    if (x == -3) {
        cmprintf("?Label name required\n");
        return -9;
    }
    if (x < 0) return x;
    if ((x = cmcfm()) < 0) return x;
    std::string label = s[0] == ':' ? s : ":" + s;
    if (label.size() < 2 || label[1] == '.' || label[1] == ' ') {
        cmprintf("?Bad label syntax - '%s'\n", label.c_str());
        core.success = 0;
        return 0;
    }
    if (script.cmdlvl == 0) {
        cmprintf("?Sorry, GOTO only works in a command file or macro\n");
        core.success = 0;
        return 0;
    }
    for (;;) {
        CmdLevel c = script.cmdstk[size_t(script.cmdlvl)];
        if (c.src == CMD_MACRO && script.maclvl >= 0) {
            MacLevel& m = script.macs[size_t(script.maclvl)];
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
                            m.pos = i;
                            return 1;
                        }
                    }
                    at_start = false;
                    if (i >= m.def.size()) break;
                }
                if (m.def[i] == ',') at_start = true;
            }
        } else if (c.src == CMD_FILE && script.tlevel >= 0) {
            std::FILE* fp = script.tfile[size_t(script.tlevel)].get();
            if (!forward) std::rewind(fp);
            // Whole lines (LF, CR LF or a lone CR), so that the tail of a
            // long line is never taken for a label.
            std::string ln;
            bool found = false;
            for (int ch = 0; ch != EOF && !found;) {
                ln.clear();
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
                while (e < ln.size() && (unsigned char)ln[e] >= '!')
                    e++;
                found = same_label(ln.substr(p, e - p), label);
            }
            if (found) return 1;
        }
        if (popclvl() <= 0) {
            cmprintf("?Label '%s' not found\n", label.c_str());
            return 0;
        }
    }
}

int dotest() {
    int x = cmcfm();
    if (x < 0) return x;
    cmprintf("cmdlvl = %d, tlevel = %d, maclvl = %d\n", script.cmdlvl, script.tlevel,
             script.maclvl);
    if (script.maclvl < 0) {
        cmprintf("%s\n", "Call me from inside a macro and I'll dump the argument stack");
        return 0;
    }
    cmprintf("Macro level: %d, ARGC = %d\n     ", script.maclvl,
             script.macs[size_t(script.maclvl)].argc);
    for (int i = 0; i < 10; i++)
        cmprintf("%7d", i);
    for (int l = 0; l <= script.maclvl; l++) {
        cmprintf("\n%2d:  ", l);
        for (size_t i = 0; i < 10; i++) {
            const std::string& a = script.macs[size_t(l)].args[i].text;
            cmprintf("%7s", a.empty() ? "(none)" : a.c_str());
        }
    }
    cmprintf("\n");
    return 0;
}

} // namespace lv
