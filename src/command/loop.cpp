// The command loop: set-up at start, the loop that takes one command at a
// time from the keyboard, a command file or a macro, and the dispatcher.
// The top-level command table lives here; the handlers of the commands are
// in commands.cpp (and the script subsystem for the flow commands).
#include "command/loop.h"
#include "core/log_commands.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/ioctl.h>
#include <unistd.h>

#include "comm/line.h"
#include "command/remote.h"
#include "command/set.h"
#include "command/commands.h"
#include "core/settings.h"
#include "core/program.h"
#include "core/platform/platform.h"
#include "dialer/dialer.h"
#include "protocol/encode.h"
#include "files/files.h"
#include "script/expr.h"
#include "script/converse.h"
#include "script/macros.h"
#include "terminal/connect.h"
#include "terminal/term_settings.h"

namespace lv {

LoopState loop;

namespace {

constexpr int INV = KWF_INVISIBLE;
constexpr int ABR = KWF_INVISIBLE | KWF_ABBREV;

// Sorted by byte value; token characters and "_" entries sort before letters.
constexpr keytab top_level_keys[] = {
    {"!", XXSHE, INV},        {"#", XXCOM, INV},         {":", XXLBL, INV},
    {"<", XXREDI, INV},       {"@", XXSHE, INV},         {"_assign", XXASX, INV},
    {"_define", XXDFX, INV},  {"_getargs", XXGETA, INV}, {"_putargs", XXPUTA, INV},
    {"apc", XXAPC, 0},        {"asg", XXASS, INV},       {"ask", XXASK, 0},
    {"askq", XXASKQ, 0},      {"assign", XXASS, 0},      {"bug", XXBUG, 0},
    {"bye", XXBYE, 0},        {"c", XXCON, ABR},         {"cat", XXTYP, INV},
    {"cd", XXCWD, 0},         {"check", XXCHK, 0},       {"clear", XXCLE, 0},
    {"close", XXCLS, 0},      {"comment", XXCOM, 0},     {"connect", XXCON, 0},
    {"cwd", XXCWD, INV},      {"dcl", XXDCL, INV},       {"declare", XXDCL, 0},
    {"decrement", XXDEC, 0},  {"define", XXDEF, 0},      {"delete", XXDEL, 0},
    {"dial", XXDIAL, 0},      {"directory", XXDIR, 0},   {"disable", XXDIS, 0},
    {"do", XXDO, 0},          {"e-packet", XXERR, INV},  {"echo", XXECH, 0},
    {"else", XXELS, INV},     {"enable", XXENA, 0},      {"end", XXEND, 0},
    {"evaluate", XXEVAL, 0},  {"ex", XXEXI, ABR},        {"exit", XXEXI, 0},
    {"extproc", XXCOM, INV},  {"f", XXFIN, ABR},         {"finish", XXFIN, 0},
    {"fo", XXFOR, ABR},       {"for", XXFOR, 0},         {"forward", XXFWD, INV},
    {"fot", XXDIR, INV},      {"g", XXGET, ABR},         {"ge", XXGET, ABR},
    {"get", XXGET, 0},        {"getc", XXGETC, 0},       {"getok", XXGOK, 0},
    {"goto", XXGOTO, 0},      {"hangup", XXHAN, 0},      {"help", XXHLP, 0},
    {"i", XXINP, ABR},        {"if", XXIF, 0},           {"in", XXINP, ABR},
    {"increment", XXINC, 0},  {"input", XXINP, 0},       {"introduction", XXINT, 0},
    {"l", XXLOG, ABR},        {"log", XXLOG, 0},         {"ls", XXDIR, INV},
    {"mail", XXMAI, 0},       {"man", XXHLP, INV},       {"mget", XXGET, INV},
    {"minput", XXMINP, 0},    {"mpause", XXMSL, INV},    {"mput", XXMSE, INV},
    {"ms", XXMSE, ABR},       {"msend", XXMSE, 0},       {"msleep", XXMSL, 0},
    {"mv", XXREN, INV},       {"news", XXNEW, 0},        {"o", XXOUT, ABR},
    {"open", XXOPE, 0},       {"output", XXOUT, 0},      {"pause", XXPAU, 0},
    {"ping", XXPNG, 0},       {"pop", XXEND, INV},       {"print", XXPRI, 0},
    {"psend", XXPSEN, 0},     {"pu", XXSHE, INV},        {"push", XXSHE, 0},
    {"put", XXSEN, INV},      {"pwd", XXPWD, 0},         {"quit", XXQUI, 0},
    {"r", XXREC, ABR},        {"read", XXREA, 0},        {"receive", XXREC, 0},
    {"red", XXRED, ABR},      {"redi", XXRED, ABR},      {"redial", XXRED, 0},
    {"redirect", XXREDI, 0},  {"reinput", XXREI, 0},     {"remote", XXREM, 0},
    {"rename", XXREN, 0},     {"replay", XXTYP, INV},    {"resend", XXRSEN, 0},
    {"return", XXRET, 0},     {"rm", XXDEL, INV},        {"run", XXSHE, 0},
    {"s", XXSEN, ABR},        {"script", XXLOGI, 0},     {"send", XXSEN, 0},
    {"server", XXSER, 0},     {"set", XXSET, 0},         {"show", XXSHO, 0},
    {"sleep", XXPAU, INV},    {"sp", XXSPA, ABR},        {"spa", XXSPA, ABR},
    {"space", XXSPA, 0},      {"spawn", XXSHE, INV},     {"statistics", XXSTA, 0},
    {"stop", XXSTO, 0},       {"take", XXTAK, 0},        {"telnet", XXTEL, 0},
    {"test", XXTES, INV},     {"translate", XXXLA, 0},   {"transmit", XXTRA, 0},
    {"type", XXTYP, 0},       {"version", XXVER, 0},     {"wait", XXWAI, 0},
    {"while", XXWHI, 0},      {"who", XXWHO, 0},         {"wr", XXWRI, ABR},
    {"wri", XXWRI, ABR},      {"writ", XXWRI, ABR},      {"write", XXWRI, 0},
    {"write-line", XXWRL, 0}, {"writeln", XXWRL, INV},   {"xif", XXIFX, 0},
    {"xlate", XXXLA, INV},    {"xmit", XXTRA, INV},      {"z", XXSUS, INV},
};

constexpr keytab yes_no_keys[] = {{"no", 0, 0}, {"ok", 1, 0}, {"yes", 1, 0}};

using Handler = int (*)(int cx);

Handler handler_for(int cx) {
    switch (cx) {
    case XXBYE:
    case XXFIN: return dobye;
    case XXCLE: return doclear;
    case XXCWD: return docd;
    case XXDEL: return dodelete;
    case XXDIR: return dodirectory;
    case XXDIS:
    case XXENA: return doenable;
    case XXECH:
    case XXAPC: return doecho;
    case XXEXI:
    case XXQUI: return doexitcmd;
    case XXGET: return doget;
    case XXHLP: return dohelpcmd;
    case XXMAI:
    case XXSEN:
    case XXRSEN:
    case XXPSEN: return dosend;
    case XXMSE: return domsend;
    case XXPRI: return doprint;
    case XXREC: return doreceive;
    case XXREN: return dorename;
    case XXSER: return doserver;
    case XXSHE: return dorun;
    case XXSPA: return dospace;
    case XXTYP: return dotype;
    case XXWHO: return dowho;
    case XXCOM: return docomment;
    case XXHAN: return dohangup;
    case XXDIAL:
    case XXRED: return dodial;
    case XXPWD: return dopwd;
    case XXVER: return doversion;
    case XXSUS: return dosuspend;
    case XXERR: return doepacket;
    case XXBUG: return dobug;
    case XXPNG: return doping;
    case XXINT:
    case XXNEW: return dotexts;
    case XXCHK: return docheck;
    case XXREDI: return doredirect;
    case XXTAK: return [](int) { return dotakecmd(); };
    case XXDO: return [](int) { return dodocmd(); };
    case XXEND: return [](int) { return doendcmd(0); };
    case XXSTO: return [](int) { return doendcmd(1); };
    case XXLBL: return [](int) { return dolabel(); };
    case XXRET: return [](int) { return doreturncmd(); };
    case XXGOTO: return [](int) { return dogotocmd(0); };
    case XXFWD: return [](int) { return dogotocmd(1); };
    case XXTES: return [](int) { return dotest(); };
    case XXPAU:
    case XXWAI:
    case XXMSL: return dopause;
    case XXDEF:
    case XXASS:
    case XXASX:
    case XXDFX: return dodef;
    case XXDCL: return [](int) { return dodeclare(); };
    case XXEVAL: return [](int) { return doevaluate(); };
    case XXLOG: return dolog;
    case XXCLS: return doclose;
    case XXSTA: return dostatistics;
    case XXSET: return doset;
    case XXSHO: return doshow;
    case XXREM: return doremote;
    case XXINP:
    case XXMINP:
    case XXREI: return doinputcmd;
    case XXOUT: return dooutputcmd;
    case XXTRA: return dotransmitcmd;
    case XXXLA: return dotranslatecmd;
    case XXLOGI: return doscriptcmd;
    case XXCON: return doconect;
    case XXTEL: return dotelnet;
    case XXIF:
    case XXIFX:
    case XXWHI: return doif;
    case XXELS: return [](int) { return doelse(); };
    case XXFOR: return [](int) { return dofor(); };
    case XXGETA: return [](int) { return doargs(0); };
    case XXPUTA: return [](int) { return doargs(1); };
    case XXINC:
    case XXDEC: return doincr;
    case XXASK:
    case XXASKQ:
    case XXGETC:
    case XXGOK:
    case XXREA: return doask;
    case XXOPE: return [](int) { return doopen(); };
    case XXWRI:
    case XXWRL: return dowrite;
    }
    return nullptr;
}

} // namespace

KeyTable command_table() {
    return top_level_keys;
}

bool cmd_has_handler(int cx) {
    return handler_for(cx) != nullptr;
}

bool cmd_not_built(int cx) {
    return handler_for(cx) == donotyet;
}

std::vector<NamedTable> command_keyword_tables() {
    std::vector<NamedTable> v{{"commands", top_level_keys},
                              {"okexit answers", yes_no_keys},
                              {"built-in variables", variable_table()},
                              {"functions", function_table()}};
    for (const auto& t : top_keyword_tables())
        v.push_back(t);
    for (const auto& t : log_keyword_tables())
        v.push_back(t);
    for (const auto& t : set_keyword_tables())
        v.push_back(t);
    for (const auto& [name, table] : flow_keyword_tables())
        v.push_back({name, table});
    return v;
}

int cmdpreproc(const std::string& src, std::string& dst, int& room) {
    return xxstring(src, dst, room);
}

// ---- Set-up ---------------------------------------------------------------------

void cmdini() {
    if (cmbufalloc() < 0) fatal("Can't allocate command buffers!");
    script_reset();
    loop.msfiles.clear();
    script.cmdlvl = 0;
    script.cmdstk[0] = CmdLevel{CMD_PROMPT, 0};
    script.tlevel = -1;
    script.maclvl = -1;
    cmsetprompt("Lorvet>");
    define_builtin_macros();

    // The argument array \&@[].
    int argc = core.saved_argc > 0 ? core.saved_argc : int(core.xargv.size());
    if (argc > 0) {
        arraydecl('@', argc);
        for (int i = 0; i < argc && i < int(core.xargv.size()); i++)
            script.arrays[0][size_t(i)].text = core.xargv[size_t(i)];
    }

    winsize ws{};
    if (ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        loop.rows = ws.ws_row;
        loop.cols = ws.ws_col;
    }
    loop.homedir = zhomedir();

    if (core.no_init_file) return;

    // The initialisation file: as named on the command line, else in the
    // home directory, then beside the program. Never the current directory
    // or PATH: a file received into the current directory must not run.
    std::string name;
    if (core.init_file_given) {
        name = core.lorvrc;
    } else {
        std::vector<std::string> tries;
        const char* home = std::getenv("HOME");
        if (home && *home) tries.push_back(std::string(home) + "/" + core.lorvrc);
        std::string dir = plat_program_dir();
        if (!dir.empty()) {
            tries.push_back(dir + core.lorvrc);
            std::string prog = core.program_name;
            size_t slash = prog.rfind('/');
            if (slash != std::string::npos) prog = prog.substr(slash + 1);
            size_t dot = prog.rfind('.');
            if (dot != std::string::npos) prog = prog.substr(0, dot);
            if (!prog.empty()) tries.push_back(dir + prog + ".ini");
        }
        for (const auto& t : tries)
            if (cm_chki(t) >= 0) {
                name = t;
                break;
            }
    }
    if (name.empty()) return;
    if (!core.init_file_given && access(name.c_str(), R_OK) != 0) return;
    dotake(name);
}

void herald() {
    if (core.backgrd > 0) return;
    cmprintf("%s, for%s\n\rType ? or HELP for help\n", versio, core.platform_text.c_str());
    cmflush();
}

void cmdinterrupted() {
    cmdunwind();
    background_check();
    if (loop.prompt_saved) {
        cmsetprompt(loop.saved_prompt);
        loop.prompt_saved = false;
    }
    cmstate.recall_store = false;
    core.success = 0;
}

// ---- The loop -------------------------------------------------------------------

namespace {

int current_source() {
    return script.cmdstk[size_t(script.cmdlvl)].src;
}

bool file_at_end() {
    if (current_source() != CMD_FILE || script.tlevel < 0) return false;
    std::FILE* f = script.tfile[size_t(script.tlevel)].get();
    return !f || std::feof(f);
}

// Command retry puts the command back on the line after an error the
// parser found in one of its fields, for someone typing at a terminal who
// has typed nothing further yet. Not from a pipe or file, and not when more
// was typed ahead: the next line would be appended to the failed one. Not
// after errors of another kind (the command was whole; what the user types
// next is a new command) or a command too long for the buffer.
bool retry_allowed(bool interactive) {
    if (!loop.cmdretry || script.cmdlvl != 0 || !interactive) return false;
    if (!cmstate.use_feed && !plat_stdin_is_tty()) return false;
    if (cmstate.toolong || cmstate.errfield < 0) return false;
    return !cmtypeahead();
}

// What the loop does after one of its steps.
enum class Next {
    go_on,  // on with this command
    again,  // on to the next round of the loop
    leave,  // out of the loop (a nested loop is done)
    finish, // back to the prompt: parser returns 0
};

// Before the first command: back from the folder RECEIVE or GET changed
// into, and the requests of the last command cleared.
void start_parsing() {
    background_check();
    if (loop.tmpdir) {
        loop.tmpdir = false;
        if (zchdir(loop.savedir) != 1)
            cmprintf("?Can't change back to %s: %s\n", loop.savedir.c_str(), std::strerror(errno));
    }
}

void clear_requests() {
    core.sstate = 0;
    core.print_disposition = false;
    core.mail_disposition = false;
    core.print_options.clear();
    core.mail_options.clear();
    core.query_reply = false;
    enc.capturing = 0; // only REMOTE QUERY collects its reply
}

// After a command that failed, the command file or macro ends when it
// was set to end on an error.
Next end_level_on_error(int m, int inlevel) {
    if (current_source() == CMD_FILE && script.takerr[size_t(script.cmdlvl)]) {
        cmprintf("Command file terminated by error.\n");
        popclvl();
        if (script.cmdlvl == 0) return Next::finish;
    }
    if (current_source() == CMD_MACRO && script.merror[size_t(script.cmdlvl)]) {
        cmprintf("Command error: macro terminated.\n");
        popclvl();
        if (m != 0 && script.cmdlvl < inlevel) return Next::leave;
    }
    return Next::go_on;
}

// The command pushcmd handed on, with a line end; false when there is none.
bool take_pushed_command(std::string& next) {
    if (cmstate.savbuf.empty()) return false;
    next = cmstate.savbuf;
    cmstate.savbuf.clear();
    if (next.empty() || (next.back() != '\n' && next.back() != '\r')) next += '\n';
    return true;
}

Next next_from_macro(int m, int inlevel) {
    script.maclvl = script.cmdstk[size_t(script.cmdlvl)].lvl;
    std::string next;
    if (!take_pushed_command(next)) {
        if (int r = getncm(next, CMDBL); r < 0) {
            if (r == -2) { // too long: refused whole
                cmtoolong();
                core.success = 0;
            }
            if (m != 0 && script.cmdlvl < inlevel) return Next::leave;
            return Next::again;
        }
    }
    cminit(0);
    cmstate.cmdbuf = next;
    return Next::go_on;
}

Next next_from_file() {
    std::string next;
    if (!take_pushed_command(next)) {
        int r = getnct(next, CMDBL);
        if (r < -1) {
            cmprintf("?Error in TAKE command file: %s\n",
                     r == -2 ? "Memory allocation failure"
                             : "Line too long or contains NUL characters");
            popclvl();
        }
        if (r < 0) return Next::again;
    }
    cminit(0);
    cmstate.cmdbuf = next;
    return Next::go_on;
}

// The next command into the buffer, from the macro or command file that
// is running or from the keyboard (then interactive is set).
Next next_command(int m, int inlevel, bool& interactive) {
    if (current_source() == CMD_MACRO) return next_from_macro(m, inlevel);
    if (current_source() == CMD_FILE) return next_from_file();
    interactive = true;
    // A nested loop runs only the files and macros below it.
    if (m != 0) return Next::leave;
    std::string pending = cmstate.savbuf;
    conrawmode(settings.escape);
    if (core.prompt_on) cmshowprompt(cmdpreproc);
    cminit(1);
    cmstate.cmdbuf = pending;
    cmstate.recall_store = true;
    return Next::go_on;
}

// A command that begins with a token character: the command it stands for.
int token_command() {
    char t = 0;
    for (char c : cmstate.atmbuf)
        if (std::strchr(CMD_TOKENS, c)) {
            t = c;
            break;
        }
    ungword();
    switch (t) {
    case '!':
    case '@': return XXSHE;
    case '#':
    case ';': return XXCOM;
    case ':': return XXLBL;
    case '<': return XXREDI;
    default: cmprintf("\n?Invalid - %s\n", cmstate.cmdbuf.c_str()); return -2;
    }
}

// An IF of this level stays open for the ELSE that may follow the command
// after it (comments between do not count).
void count_after_if(int cx) {
    size_t lv = size_t(script.cmdlvl);
    if (script.ifcmd[lv]) {
        script.ifcmd[lv]++;
        if (script.ifcmd[lv] > 2 && cx != XXELS && cx != XXCOM) script.ifcmd[lv] = 0;
    }
}

// The handler said the command was wrong (r): the message, then either
// command retry puts it back on the line to be edited (parsed again), or
// it is done with.
void command_failed(int r, bool interactive) {
    if (r != -9) {
        std::string shown = cmstate.cmdbuf;
        while (!shown.empty() && (shown.back() == '\r' || shown.back() == '\n'))
            shown.pop_back();
        cmprintf("?Invalid: %s\n", shown.c_str());
    }
    core.success = 0;
    if (!core.prompt_on && script.tlevel < 0 && script.maclvl < 0)
        fatal("Lorvet command error in background execution");
    if (retry_allowed(interactive)) {
        // The command up to the field that failed, to be edited on.
        std::string copy =
            cmstate.cmdbuf.substr(0, std::min(size_t(cmstate.errfield), cmstate.cmdbuf.size()));
        cminit(1);
        cmstate.cmdbuf = copy;
        cmstate.recall_store = true;
        cmshowprompt(cmdpreproc);
        cmprintf("%s", copy.c_str());
        cmflush();
        loop.reparse = true;
    } else {
        // The rest of the line with the error goes with it,
        // rather than being read as a new command.
        if (script.cmdlvl == 0 && interactive) cmdiscardline();
        cminit(cmstate.echoflag);
        loop.reparse = false;
    }
}

// The command in the buffer: its keyword, then its handler, again as long
// as the handler asks for a reparse.
void run_command(bool skip, bool interactive) {
    loop.reparse = true;
    core.transfer_display_on = false;
    while (loop.reparse) {
        cmreset();
        int cx = cmkey2(top_level_keys, "Command", "", CMD_TOKENS, cmdpreproc);
        if (cx == -5) cx = token_command();
        count_after_if(cx);
        int r = docmd(skip ? XXCOM : cx);
        switch (r) {
        case -1: break; // parse again
        case -3: loop.reparse = false; break;
        case -4: doexit(0, core.exit_status);
        case -6:
        case -2:
        case -9: command_failed(r, interactive); break;
        default: loop.reparse = false;
        }
    }
}

} // namespace

int parser(int m) {
    start_parsing();
    int inlevel = script.cmdlvl;
    clear_requests();

    while (core.sstate == 0) {
        // Every command boundary is a place to stop: SIGTERM and SIGHUP end
        // the program, Ctrl-C goes back to the prompt, even in a loop of
        // commands that never wait for anything.
        plat_check_interrupt();
        background_check();
        if (core.success == 0) {
            Next n = end_level_on_error(m, inlevel);
            if (n == Next::finish) return 0;
            if (n == Next::leave) break;
        }
        bool skip = m == 2;
        while (file_at_end()) {
            popclvl();
            cminit(0);
            if (script.cmdlvl == 0) return 0;
        }
        bool interactive = false;
        // Ctrl-C must stop a loop that never waits for anything.
        if (current_source() != CMD_PROMPT) plat_check_interrupt();
        Next n = next_command(m, inlevel, interactive);
        if (n == Next::leave) break;
        if (n == Next::again) continue;

        run_command(skip, interactive);
        cmstate.recall_store = false;
        if (m != 0 && script.cmdlvl < inlevel) break;
    }
    return core.sstate;
}

int docmd(int cx) {
    if (cx == -9 || cx == -1) return cx;
    if (cx == -6) {
        cmstate.cmdbuf += '\r';
        cx = -2;
    }
    if (cx == -2) {
        // An unknown first word names a macro: parse the command as DO.
        if (script.ifcmd[size_t(script.cmdlvl)] == 2) script.ifcmd[size_t(script.cmdlvl)]--;
        loop.reparse = true;
        cmreset();
        cx = XXDO;
    }
    if (cx == -4) {
        if (core.messages_on) cmprintf("\r\n");
        doexit(0, core.exit_status);
    }
    if (cx == -3) return 0;
    if (cx < 0) return cx;
    Handler h = handler_for(cx);
    if (!h) return -2;
    if (apc_restricted() && !apc_allows_command(cx)) return apc_parse_and_refuse(cx);
    return h(cx);
}

// ---- Leaving --------------------------------------------------------------------

int okexit(int flag) {
    if (!core.local || !settings.xitwarn) return 1;
    bool active;
    if (settings.network) {
        // A peer that has closed (and left nothing unread) is not asked about.
        active = ttisopen() >= 0 && ttchk() >= 0;
    } else if (line.carrwatch == 1) {
        int s = ttmodemsig();
        active = s >= 0 && (s & 16);
    } else {
        active = ttisopen() >= 0;
    }
    if (!active) return 1;
    if (settings.network)
        cmprintf(" A network connection to %s might still be active.\n", line.ttname.c_str());
    else
        cmprintf(" A serial connection might still be active on %s.\n", line.ttname.c_str());

    loop.saved_prompt = cmgetprompt(81);
    loop.prompt_saved = true;
    cmsetprompt(flag ? "OK to close? " : "OK to exit? ");
    bool store = cmstate.recall_store;
    cmstate.recall_store = false;
    int answer = 0;
    for (;;) {
        cminit(1);
        cmshowprompt(nullptr);
        int x = cmkey(yes_no_keys, "", "", nullptr);
        if (x == -3) {
            cmprintf(" Please respond Yes or No\n");
            continue;
        }
        // End of input can never bring an answer: take it as no.
        if (x == -4) break;
        if (x < 0) continue;
        int c = cmcfm();
        if (c == -4) break;
        if (c < 0) continue;
        answer = x;
        break;
    }
    cmstate.recall_store = store;
    cmsetprompt(loop.saved_prompt);
    loop.prompt_saved = false;
    return answer;
}

// ---- Paging ---------------------------------------------------------------------

int moreprompt() {
    for (;;) {
        cmprintf("more? (Y or space-bar for yes, N for no) ");
        cmflush();
        int c = cmgetch();
        if (c < 0) return 0;
        if (c == '\r' || c == '\n' || c == ' ' || c == 'Y' || c == 'y') {
            cmprintf("\r      \r");
            cmprintf("\r%41s\r", "");
            return 1;
        }
        if (c == 'N' || c == 'n' || c == 'Q' || c == 'q') {
            cmprintf("\r\n");
            cmprintf("\r%41s\r", "");
            return 0;
        }
        cmprintf("Y or space-bar for yes, N for no\n");
    }
}

int printlines(const std::vector<const char*>& lines) {
    int x = cmcfm();
    if (x < 0) return x;
    int rows = loop.rows;
    winsize ws{};
    if (ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0) rows = ws.ws_row;
    bool paging = plat_stdin_is_tty() && plat_stdout_is_tty();
    cmprintf("\n");
    int count = 0;
    for (const char* l : lines) {
        if (!l) break;
        cmprintf("%s\n", l);
        count += 1;
        for (const char* p = l; *p; p++)
            if (*p == '\n') count++;
        if (paging && count > rows - 3) {
            if (!moreprompt()) return 0;
            count = 0;
        }
    }
    cmprintf("\n");
    return 0;
}

} // namespace lv
