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
#include "command/commands.h"
#include "command/remote.h"
#include "command/set.h"
#include "core/platform/platform.h"
#include "core/program.h"
#include "core/settings.h"
#include "dialer/dialer.h"
#include "files/files.h"
#include "protocol/encode.h"
#include "protocol/xfer.h"
#include "script/converse.h"
#include "script/expr.h"
#include "script/macros.h"
#include "terminal/connect.h"
#include "terminal/render.h"
#include "terminal/term_settings.h"

namespace lv {

LoopState loop;

namespace {

constexpr int INV = KWF_INVISIBLE;
constexpr int ABR = KWF_INVISIBLE | KWF_ABBREV;

// Sorted by byte value; token characters and "_" entries sort before letters.
constexpr KeywordEntry top_level_keys[] = {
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

constexpr KeywordEntry yes_no_keys[] = {{"no", 0, 0}, {"ok", 1, 0}, {"yes", 1, 0}};

using Handler = int (*)(int cx);

Handler handler_for(int cx) {
    switch (cx) {
    case XXBYE:
    case XXFIN: return cmd_bye;
    case XXCLE: return cmd_clear;
    case XXCWD: return cmd_cd;
    case XXDEL: return cmd_delete;
    case XXDIR: return cmd_directory;
    case XXDIS:
    case XXENA: return cmd_enable;
    case XXECH:
    case XXAPC: return cmd_echo;
    case XXEXI:
    case XXQUI: return cmd_exit;
    case XXGET: return cmd_get;
    case XXHLP: return cmd_help;
    case XXMAI:
    case XXSEN:
    case XXRSEN:
    case XXPSEN: return cmd_send;
    case XXMSE: return cmd_msend;
    case XXPRI: return cmd_print;
    case XXREC: return cmd_receive;
    case XXREN: return cmd_rename;
    case XXSER: return cmd_server;
    case XXSHE: return cmd_run;
    case XXSPA: return cmd_space;
    case XXTYP: return cmd_type;
    case XXWHO: return cmd_who;
    case XXCOM: return cmd_comment;
    case XXHAN: return cmd_hangup;
    case XXDIAL:
    case XXRED: return do_dial;
    case XXPWD: return cmd_pwd;
    case XXVER: return cmd_version;
    case XXSUS: return cmd_suspend;
    case XXERR: return cmd_epacket;
    case XXBUG: return cmd_bug;
    case XXPNG: return cmd_ping;
    case XXINT:
    case XXNEW: return cmd_texts;
    case XXCHK: return cmd_check;
    case XXREDI: return cmd_redirect;
    case XXTAK: return [](int) { return cmd_take(); };
    case XXDO: return [](int) { return cmd_do(); };
    case XXEND: return [](int) { return cmd_end(0); };
    case XXSTO: return [](int) { return cmd_end(1); };
    case XXLBL: return [](int) { return cmd_label(); };
    case XXRET: return [](int) { return cmd_return(); };
    case XXGOTO: return [](int) { return cmd_goto(0); };
    case XXFWD: return [](int) { return cmd_goto(1); };
    case XXTES: return [](int) { return cmd_test(); };
    case XXPAU:
    case XXWAI:
    case XXMSL: return cmd_pause;
    case XXDEF:
    case XXASS:
    case XXASX:
    case XXDFX: return cmd_define;
    case XXDCL: return [](int) { return cmd_declare(); };
    case XXEVAL: return [](int) { return cmd_evaluate(); };
    case XXLOG: return do_log;
    case XXCLS: return do_close;
    case XXSTA: return do_statistics;
    case XXSET: return cmd_set;
    case XXSHO: return cmd_show;
    case XXREM: return cmd_remote;
    case XXINP:
    case XXMINP:
    case XXREI: return cmd_input;
    case XXOUT: return cmd_output;
    case XXTRA: return cmd_transmit;
    case XXXLA: return cmd_translate;
    case XXLOGI: return cmd_script;
    case XXCON: return cmd_connect;
    case XXTEL: return cmd_telnet;
    case XXIF:
    case XXIFX:
    case XXWHI: return cmd_if;
    case XXELS: return [](int) { return cmd_else(); };
    case XXFOR: return [](int) { return cmd_for(); };
    case XXGETA: return [](int) { return cmd_args(0); };
    case XXPUTA: return [](int) { return cmd_args(1); };
    case XXINC:
    case XXDEC: return cmd_increment;
    case XXASK:
    case XXASKQ:
    case XXGETC:
    case XXGOK:
    case XXREA: return cmd_ask;
    case XXOPE: return [](int) { return cmd_open(); };
    case XXWRI:
    case XXWRL: return cmd_write;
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
    return handler_for(cx) == cmd_not_yet;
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

int expand_command_text(const std::string& src, std::string& dst, int& room) {
    // A host names files and settings; it does not read variables, files
    // or the environment, nor run macros through functions.
    if (apc_restricted()) {
        if (int64_t(src.size()) > room) return -1;
        dst += src;
        room -= int(src.size());
        return 0;
    }
    return expand_escapes(src, dst, room);
}

// ---- Set-up ---------------------------------------------------------------------

void command_setup() {
    if (parser_alloc_buffers() < 0) fatal("Can't allocate command buffers!");
    script_reset();
    loop.msend_files.clear();
    script.command_level = 0;
    script.command_stack[0] = CommandLevel{CMD_PROMPT, 0};
    script.take_level = -1;
    script.macro_level = -1;
    set_prompt_text("Lorvet>");
    define_builtin_macros();

    // The argument array \&@[].
    int argc = core.saved_arg_count > 0 ? core.saved_arg_count : int(core.arg_words.size());
    if (argc > 0) {
        array_declare('@', argc);
        for (int i = 0; i < argc && i < int(core.arg_words.size()); i++)
            script.arrays[0][size_t(i)].text = core.arg_words[size_t(i)];
    }

    winsize ws{};
    if (ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        loop.rows = ws.ws_row;
        loop.cols = ws.ws_col;
    }
    loop.home_folder = home_directory();
    // Text files on a UTF-8 system are UTF-8; the init file may say otherwise.
    if (locale_is_utf8()) xfer.file_charset = FC_UTF8;

    if (core.no_init_file) return;

    // The initialisation file: as named on the command line, else in the
    // home directory, then beside the program. Never the current directory
    // or PATH: a file received into the current directory must not run.
    std::string name;
    if (core.init_file_given) {
        name = core.init_file_name;
    } else {
        std::vector<std::string> tries;
        const char* home = std::getenv("HOME");
        if (home && *home) tries.push_back(std::string(home) + "/" + core.init_file_name);
        std::string dir = plat_program_dir();
        if (!dir.empty()) {
            tries.push_back(dir + core.init_file_name);
            std::string prog = core.program_name;
            size_t slash = prog.rfind('/');
            if (slash != std::string::npos) prog = prog.substr(slash + 1);
            size_t dot = prog.rfind('.');
            if (dot != std::string::npos) prog = prog.substr(0, dot);
            if (!prog.empty()) tries.push_back(dir + prog + ".ini");
        }
        for (const auto& t : tries)
            if (input_file_status(t) >= 0) {
                name = t;
                break;
            }
    }
    if (name.empty()) return;
    if (!core.init_file_given && access(name.c_str(), R_OK) != 0) return;
    take_file(name);
}

void herald() {
    if (core.background_mode > 0) return;
    parser_printf("%s, for%s\n\rType ? or HELP for help\n", version_text,
                  core.platform_text.c_str());
    parser_flush();
}

void command_interrupted() {
    unwind_levels();
    background_check();
    if (loop.prompt_saved) {
        set_prompt_text(loop.saved_prompt);
        loop.prompt_saved = false;
    }
    parser_state.recall_store = false;
    core.success = 0;
}

// ---- The loop -------------------------------------------------------------------

namespace {

int current_source() {
    return script.command_stack[size_t(script.command_level)].src;
}

bool file_at_end() {
    if (current_source() != CMD_FILE || script.take_level < 0) return false;
    std::FILE* f = script.take_streams[size_t(script.take_level)].get();
    return !f || std::feof(f);
}

// Command retry puts the command back on the line after an error the
// parser found in one of its fields, for someone typing at a terminal who
// has typed nothing further yet. Not from a pipe or file, and not when more
// was typed ahead: the next line would be appended to the failed one. Not
// after errors of another kind (the command was whole; what the user types
// next is a new command) or a command too long for the buffer.
bool retry_allowed(bool interactive) {
    if (!loop.command_retry || script.command_level != 0 || !interactive) return false;
    if (!parser_state.use_feed && !plat_stdin_is_tty()) return false;
    if (parser_state.command_too_long || parser_state.error_field_pos < 0) return false;
    return !keys_waiting();
}

// What the loop does after one of its steps.
enum class Next {
    go_on,  // on with this command
    again,  // on to the next round of the loop
    leave,  // out of the loop (a nested loop is done)
    finish, // back to the prompt: parse_commands returns 0
};

// Before the first command: back from the folder RECEIVE or GET changed
// into, and the requests of the last command cleared.
void start_parsing() {
    background_check();
    if (loop.in_receive_folder) {
        loop.in_receive_folder = false;
        if (change_directory(loop.folder_to_restore) != 1)
            parser_printf("?Can't change back to %s: %s\n", loop.folder_to_restore.c_str(),
                          std::strerror(errno));
    }
}

void clear_requests() {
    core.start_state = 0;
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
    if (current_source() == CMD_FILE && script.take_error_quits[size_t(script.command_level)]) {
        parser_printf("Command file terminated by error.\n");
        pop_command_level();
        if (script.command_level == 0) return Next::finish;
    }
    if (current_source() == CMD_MACRO && script.macro_error_quits[size_t(script.command_level)]) {
        parser_printf("Command error: macro terminated.\n");
        pop_command_level();
        if (m != 0 && script.command_level < inlevel) return Next::leave;
    }
    return Next::go_on;
}

// The command push_command_rest handed on, with a line end; false when there is none.
bool take_pushed_command(std::string& next) {
    if (parser_state.pushed_command.empty()) return false;
    next = parser_state.pushed_command;
    parser_state.pushed_command.clear();
    if (next.empty() || (next.back() != '\n' && next.back() != '\r')) next += '\n';
    return true;
}

Next next_from_macro(int m, int inlevel) {
    script.macro_level = script.command_stack[size_t(script.command_level)].lvl;
    std::string next;
    if (!take_pushed_command(next)) {
        if (int r = next_macro_command(next, COMMAND_MAX); r < 0) {
            if (r == -2) { // too long: refused whole
                report_too_long();
                core.success = 0;
            }
            if (m != 0 && script.command_level < inlevel) return Next::leave;
            return Next::again;
        }
    }
    parser_init(0);
    parser_state.command_text = next;
    return Next::go_on;
}

Next next_from_file() {
    std::string next;
    if (!take_pushed_command(next)) {
        int r = next_file_command(next, COMMAND_MAX);
        if (r < -1) {
            parser_printf("?Error in TAKE command file: %s\n",
                          r == -2 ? "Memory allocation failure"
                                  : "Line too long or contains NUL characters");
            pop_command_level();
        }
        if (r < 0) return Next::again;
    }
    parser_init(0);
    parser_state.command_text = next;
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
    std::string pending = parser_state.pushed_command;
    console_raw_mode(settings.escape);
    if (core.prompt_on) show_prompt(expand_command_text);
    parser_init(1);
    parser_state.command_text = pending;
    parser_state.recall_store = true;
    return Next::go_on;
}

// A command that begins with a token character: the command it stands for.
int token_command() {
    char t = 0;
    for (char c : parser_state.atom_text)
        if (std::strchr(CMD_TOKENS, c)) {
            t = c;
            break;
        }
    unget_word();
    switch (t) {
    case '!':
    case '@': return XXSHE;
    case '#':
    case ';': return XXCOM;
    case ':': return XXLBL;
    case '<': return XXREDI;
    default: parser_printf("\n?Invalid - %s\n", parser_state.command_text.c_str()); return -2;
    }
}

// An IF of this level stays open for the ELSE that may follow the command
// after it (comments between do not count).
void count_after_if(int cx) {
    size_t lv = size_t(script.command_level);
    if (script.if_pending[lv]) {
        script.if_pending[lv]++;
        if (script.if_pending[lv] > 2 && cx != XXELS && cx != XXCOM) script.if_pending[lv] = 0;
    }
}

// The handler said the command was wrong (r): the message, then either
// command retry puts it back on the line to be edited (parsed again), or
// it is done with.
void command_failed(int r, bool interactive) {
    if (r != -9) {
        std::string shown = parser_state.command_text;
        while (!shown.empty() && (shown.back() == '\r' || shown.back() == '\n'))
            shown.pop_back();
        parser_printf("?Invalid: %s\n", shown.c_str());
    }
    core.success = 0;
    if (!core.prompt_on && script.take_level < 0 && script.macro_level < 0)
        fatal("Lorvet command error in background execution");
    if (retry_allowed(interactive)) {
        // The command up to the field that failed, to be edited on.
        std::string copy = parser_state.command_text.substr(
            0, std::min(size_t(parser_state.error_field_pos), parser_state.command_text.size()));
        parser_init(1);
        parser_state.command_text = copy;
        parser_state.recall_store = true;
        show_prompt(expand_command_text);
        parser_printf("%s", copy.c_str());
        parser_flush();
        loop.reparse = true;
    } else {
        // The rest of the line with the error goes with it,
        // rather than being read as a new command.
        if (script.command_level == 0 && interactive) discard_typed_line();
        parser_init(parser_state.echo_on);
        loop.reparse = false;
    }
}

// The command in the buffer: its keyword, then its handler, again as long
// as the handler asks for a reparse.
void run_command(bool skip, bool interactive) {
    loop.reparse = true;
    core.transfer_display_on = false;
    while (loop.reparse) {
        parser_reset();
        uint64_t outside = script.outside_copies;
        int cx =
            field_keyword_or_token(top_level_keys, "Command", "", CMD_TOKENS, expand_command_text);
        // Text from outside (what a host sent, a line of a file) never
        // names the command or the macro to run.
        if (cx != -1 && script.outside_copies != outside) {
            parser_printf("?Text from outside is not a command\n");
            cx = -9;
        }
        if (cx == -5) cx = token_command();
        count_after_if(cx);
        int r = dispatch_command(skip ? XXCOM : cx);
        switch (r) {
        case -1: break; // parse again
        case -3: loop.reparse = false; break;
        case -4: exit_program(0, core.exit_status);
        case -6:
        case -2:
        case -9: command_failed(r, interactive); break;
        default: loop.reparse = false;
        }
    }
}

} // namespace

int parse_commands(int m) {
    start_parsing();
    int inlevel = script.command_level;
    clear_requests();

    while (core.start_state == 0) {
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
            pop_command_level();
            parser_init(0);
            if (script.command_level == 0) return 0;
        }
        bool interactive = false;
        // Ctrl-C must stop a loop that never waits for anything.
        if (current_source() != CMD_PROMPT) plat_check_interrupt();
        Next n = next_command(m, inlevel, interactive);
        if (n == Next::leave) break;
        if (n == Next::again) continue;

        run_command(skip, interactive);
        parser_state.recall_store = false;
        if (m != 0 && script.command_level < inlevel) break;
    }
    return core.start_state;
}

int dispatch_command(int cx) {
    if (cx == -9 || cx == -1) return cx;
    if (cx == -6) {
        parser_state.command_text += '\r';
        cx = -2;
    }
    if (cx == -2) {
        // An unknown first word names a macro: parse the command as DO.
        if (script.if_pending[size_t(script.command_level)] == 2)
            script.if_pending[size_t(script.command_level)]--;
        loop.reparse = true;
        parser_reset();
        cx = XXDO;
    }
    if (cx == -4) {
        if (core.messages_on) parser_printf("\r\n");
        exit_program(0, core.exit_status);
    }
    if (cx == -3) return 0;
    if (cx < 0) return cx;
    Handler h = handler_for(cx);
    if (!h) return -2;
    if (apc_restricted() && !apc_allows_command(cx)) return apc_parse_and_refuse(cx);
    return h(cx);
}

// ---- Leaving --------------------------------------------------------------------

int confirm_exit(int flag) {
    if (!core.local || !settings.exit_warning) return 1;
    bool active;
    if (settings.network) {
        // A peer that has closed (and left nothing unread) is not asked about.
        active = line_is_open() >= 0 && line_pending() >= 0;
    } else if (line.carrier_watch == 1) {
        int s = line_modem_signals();
        active = s >= 0 && (s & 16);
    } else {
        active = line_is_open() >= 0;
    }
    if (!active) return 1;
    if (settings.network)
        parser_printf(" A network connection to %s might still be active.\n",
                      line.device_name.c_str());
    else
        parser_printf(" A serial connection might still be active on %s.\n",
                      line.device_name.c_str());

    loop.saved_prompt = get_prompt_text(81);
    loop.prompt_saved = true;
    set_prompt_text(flag ? "OK to close? " : "OK to exit? ");
    bool store = parser_state.recall_store;
    parser_state.recall_store = false;
    int answer = 0;
    for (;;) {
        parser_init(1);
        show_prompt(nullptr);
        int x = field_keyword(yes_no_keys, "", "", nullptr);
        if (x == -3) {
            parser_printf(" Please respond Yes or No\n");
            continue;
        }
        // End of input can never bring an answer: take it as no.
        if (x == -4) break;
        if (x < 0) continue;
        int c = field_confirm();
        if (c == -4) break;
        if (c < 0) continue;
        answer = x;
        break;
    }
    parser_state.recall_store = store;
    set_prompt_text(loop.saved_prompt);
    loop.prompt_saved = false;
    return answer;
}

// ---- Paging ---------------------------------------------------------------------

int more_prompt() {
    for (;;) {
        parser_printf("more? (Y or space-bar for yes, N for no) ");
        parser_flush();
        int c = read_command_key();
        if (c < 0) return 0;
        if (c == '\r' || c == '\n' || c == ' ' || c == 'Y' || c == 'y') {
            parser_printf("\r      \r");
            parser_printf("\r%41s\r", "");
            return 1;
        }
        if (c == 'N' || c == 'n' || c == 'Q' || c == 'q') {
            parser_printf("\r\n");
            parser_printf("\r%41s\r", "");
            return 0;
        }
        parser_printf("Y or space-bar for yes, N for no\n");
    }
}

int print_lines(const std::vector<const char*>& lines) {
    int x = field_confirm();
    if (x < 0) return x;
    int rows = loop.rows;
    winsize ws{};
    if (ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0) rows = ws.ws_row;
    bool paging = plat_stdin_is_tty() && plat_stdout_is_tty();
    parser_printf("\n");
    int count = 0;
    for (const char* l : lines) {
        if (!l) break;
        parser_printf("%s\n", l);
        count += 1;
        for (const char* p = l; *p; p++)
            if (*p == '\n') count++;
        if (paging && count > rows - 3) {
            if (!more_prompt()) return 0;
            count = 0;
        }
    }
    parser_printf("\n");
    return 0;
}

} // namespace lv
