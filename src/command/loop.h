// The command loop and the top-level commands: command_setup sets the command
// processor up, parse_commands obtains one command at a time (keyboard, command
// file or macro) and dispatch_command runs its handler. Transfer commands only record
// what is to be done (core.start_state and the arguments) and parse_commands returns.
#pragma once

#include <string>
#include <vector>

#include "command/fields.h"

namespace lv {

// Values of the top-level command table.
enum : int {
    XXBYE = 0,
    XXCLE = 1,
    XXCLS = 2,
    XXCON = 3,
    XXCWD = 5,
    XXDEF = 6,
    XXDEL = 7,
    XXDIR = 8,
    XXDIS = 9,
    XXECH = 10,
    XXEXI = 11,
    XXFIN = 12,
    XXGET = 13,
    XXHLP = 14,
    XXINP = 15,
    XXLOG = 17,
    XXMAI = 18,
    XXOUT = 21,
    XXPAU = 22,
    XXPRI = 23,
    XXQUI = 24,
    XXREC = 25,
    XXREM = 26,
    XXREN = 27,
    XXSEN = 28,
    XXSER = 29,
    XXSET = 30,
    XXSHE = 31,
    XXSHO = 32,
    XXSPA = 33,
    XXSTA = 34,
    XXTAK = 36,
    XXTRA = 37,
    XXTYP = 38,
    XXWHO = 39,
    XXDIAL = 40,
    XXLOGI = 41,
    XXCOM = 42,
    XXHAN = 43,
    XXXLA = 44,
    XXIF = 45,
    XXLBL = 46,
    XXGOTO = 47,
    XXEND = 48,
    XXSTO = 49,
    XXDO = 50,
    XXPWD = 51,
    XXTES = 52,
    XXASK = 53,
    XXASKQ = 54,
    XXASS = 55,
    XXREI = 56,
    XXINC = 57,
    XXDEC = 59,
    XXELS = 60,
    XXWAI = 62,
    XXVER = 63,
    XXENA = 64,
    XXWRI = 65,
    XXRET = 67,
    XXOPE = 68,
    XXREA = 69,
    XXDCL = 71,
    XXFOR = 72,
    XXWHI = 73,
    XXIFX = 74,
    XXSUS = 78,
    XXERR = 79,
    XXMSE = 80,
    XXBUG = 81,
    XXRED = 83,
    XXGETA = 84,
    XXPUTA = 85,
    XXGOK = 86,
    XXTEL = 87,
    XXASX = 88,
    XXDFX = 89,
    XXPNG = 90,
    XXINT = 91,
    XXCHK = 92,
    XXMSL = 93,
    XXNEW = 94,
    XXAPC = 95,
    XXREDI = 96,
    XXWRL = 97,
    XXMINP = 100,
    XXRSEN = 101,
    XXPSEN = 102,
    XXGETC = 103,
    XXEVAL = 104,
    XXFWD = 105,
};

inline constexpr const char* CMD_TOKENS = "!#;:<@";

struct LoopState {
    bool reparse = false;           // parse the command again (set by dispatch_command for DO)
    int command_retry = 1;          // SET COMMAND RETRY
    int apc_active = 0;             // an APC from the host is executing
    std::vector<std::string> apc_refusals; // what the running APC was refused (shown)
    bool in_receive_folder = false; // RECEIVE/GET changed into a directory
    std::string folder_to_restore;  // where to change back to
    bool prompt_saved = false;      // a prompting command replaced the prompt
    std::string saved_prompt;
    int rows = 24, cols = 80;             // console size for paging
    std::string home_folder;              // default of CD
    std::vector<std::string> msend_files; // MSEND list
};
extern LoopState loop;

// The top-level command table and the other tables of this subsystem.
KeyTable command_table();
struct NamedTable {
    const char* name;
    KeyTable table;
};
std::vector<NamedTable> command_keyword_tables();
// True when dispatch_command has a handler for the command value.
bool cmd_has_handler(int cx);
// True while the command's subject is not built (it answers "not available").
bool cmd_not_built(int cx);

void command_setup();
int parse_commands(int m);
int dispatch_command(int cx);
void herald();
int confirm_exit(int flag);
void command_interrupted();
int show_command_help(int cx);
int print_lines(const std::vector<const char*>& lines);
int more_prompt();

// The preprocessor the loop hands to field parsers. The commands of a
// host's APC get no escapes expanded.
int expand_command_text(const std::string& src, std::string& dst, int& room);

} // namespace lv
