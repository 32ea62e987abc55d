// REMOTE: the commands that ask a server for a service. Each one parses its
// fields, builds the request (a generic command, a host command, or a send
// transaction for PRINT) and leaves the start state for the protocol.
#include "command/remote.h"

#include <string>

#include "comm/line.h"
#include "command/commands.h"
#include "command/loop.h"
#include "command/set.h"
#include "core/log.h"
#include "core/program.h"
#include "files/files.h"
#include "protocol/encode.h"
#include "protocol/generic.h"
#include "protocol/packet.h"
#include "protocol/xfer.h"
#include "terminal/term_settings.h"

namespace lv {

namespace {

// The REMOTE subcommand codes that field_keyword returns from remote_keys and that cmd_remote
// switches on; remote_help_texts is searched by the same values.
enum : int {
    XZCWD = 1,
    XZDEL = 2,
    XZDIR = 3,
    XZHLP = 4,
    XZHOS = 5,
    XZKER = 6,
    XZLGI = 7,
    XZLGO = 8,
    XZPRI = 12,
    XZSET = 14,
    XZSPA = 15,
    XZTYP = 17,
    XZWHO = 18,
    XZPWD = 19,
    XZQUE = 20,
    XZASG = 21,
};

// Short names for the keyword flags, so the table entries below fit several to a line.
constexpr int INV = KWF_INVISIBLE, ABR = KWF_ABBREV;

// The names are in byte order, and several share one code: "as", "asg" and "assign" all give
// XZASG, "cd" and "cwd" give XZCWD, the extra spellings carrying the invisible flag.
constexpr KeywordEntry remote_keys[] = {
    {"as", XZASG, ABR | INV}, {"asg", XZASG, INV},  {"assign", XZASG, 0},    {"cd", XZCWD, 0},
    {"cwd", XZCWD, INV},      {"delete", XZDEL, 0}, {"directory", XZDIR, 0}, {"help", XZHLP, 0},
    {"host", XZHOS, 0},       {"login", XZLGI, 0},  {"logout", XZLGO, 0},    {"lorvet", XZKER, 0},
    {"print", XZPRI, 0},      {"pwd", XZPWD, 0},    {"query", XZQUE, 0},     {"set", XZSET, 0},
    {"space", XZSPA, 0},      {"type", XZTYP, 0},   {"who", XZWHO, 0},
};

// Pairs a subcommand code with its help text, for remote_help.
struct RemoteHelp {
    int value;
    const char* text;
};
// There is one entry for each of the sixteen codes that remote_keys gives, so remote_help finds a
// text for every subcommand in the table.
constexpr RemoteHelp remote_help_texts[] = {
    {XZCWD, "Syntax: REMOTE CD [ directory ]\nChange the server's working directory."},
    {XZDEL, "Syntax: REMOTE DELETE filespec\nDelete files on the server's computer."},
    {XZDIR, "Syntax: REMOTE DIRECTORY [ filespec ]\nList files on the server's computer."},
    {XZHLP, "Syntax: REMOTE HELP\nAsk the server which services it offers."},
    {XZHOS, "Syntax: REMOTE HOST command\nRun a command on the server's computer and show its "
            "output."},
    {XZKER, "Syntax: REMOTE LORVET command\nHave the server carry out one of its own commands."},
    {XZLGI, "Syntax: REMOTE LOGIN user [ password [ account ] ]\nLog in to a server that asks "
            "for it."},
    {XZLGO, "Syntax: REMOTE LOGOUT\nLog out from the server, which stays in server mode."},
    {XZPRI, "Syntax: REMOTE PRINT filename [ options ]\nSend a file to be printed on the "
            "server's computer."},
    {XZSET, "Syntax: REMOTE SET parameter value\nChange one of the server's transfer settings "
            "(FILE TYPE, WINDOW, ...)."},
    {XZSPA, "Syntax: REMOTE SPACE [ directory ]\nAsk how much disk space the server has."},
    {XZTYP, "Syntax: REMOTE TYPE filename\nShow a file of the server's computer on your "
            "screen."},
    {XZWHO, "Syntax: REMOTE WHO [ user ]\nAsk who is logged in on the server's computer."},
    {XZPWD, "Syntax: REMOTE PWD\nShow the server's working directory."},
    {XZQUE, "Syntax: REMOTE QUERY { LORVET, SYSTEM, USER } name\nShow the value of one of the "
            "server's variables."},
    {XZASG, "Syntax: REMOTE ASSIGN name value\nSet one of the server's variables."},
};

// Each kind's value is the character that QUERY puts into the request as its third argument;
// "global" and "user" both give 'G'.
constexpr KeywordEntry variable_kind_keys[] = {
    {"global", 'G', INV},
    {"lorvet", 'K', 0},
    {"system", 'S', 0},
    {"user", 'G', 0},
};

// Printed only while core.prompt_on is set; DIRECTORY, HOST, LORVET and TYPE call it.
void cancel_hint() {
    if (core.prompt_on) parser_printf(" Press the X or E key to cancel.\n");
}

// The request is ready: the start event, with the line's stale input gone.
int start_request(char event) {
    // The protocol starts from core.start_state; returning the same event lets cmd_remote pass it
    // straight back as its own result.
    core.start_state = event;
    if (core.local) line_flush_input();
    return event;
}

// The rest of the command as text, outer braces stripped.
int read_text(const char* help, std::string& out) {
    // Any negative parser code goes back untouched, and out is then not stripped.
    int x = field_text(help, "", out, expand_command_text);
    if (x < 0) return x;
    // The stripped text is what the callers put into the request.
    out = strip_braces(out);
    return 0;
}

// LOGIN's request: built here rather than by build_generic, whose debug line
// would show the password.
void login_request(const std::string& user, const std::string& pw, const std::string& acct) {
    // The request is 'I', then each field as one length character (its size plus 32) followed by
    // its text: user "bob" and password "pw" give 'I', '#' (3+32), "bob", '"' (2+32), "pw".
    std::string b(1, 'I');
    for (const std::string* f : {&user, &pw, &acct}) {
        // The first empty field ends the request, so an account typed after an empty password is
        // not sent.
        if (f->empty()) break;
        // A field of 95 or more characters gets a blank as its length character.
        b += f->size() < 95 ? char(f->size() + 32) : ' ';
        b += *f;
    }
    // The request goes out through core.transfer_arg; the debug line names the user and only says
    // that a password was given.
    core.transfer_arg = b;
    debug(LOG_LABEL_TEXT, "setgen",
          ("I " + user + (pw.empty() ? "" : " (password hidden)")).c_str(), 0);
}

int remote_print() {
    // PRINT needs the Disposition attribute both on for sending and wanted in the negotiation;
    // otherwise it stops with -2 before reading any field.
    if (!xfer.attributes_out[ATTR_DISPOSITION] || !neg.attributes_wanted) {
        parser_printf("?Disposition Attribute is Off\n");
        return -2;
    }
    // Cleared first, so nothing left from an earlier transfer goes along with this request.
    core.transfer_arg.clear();
    core.transfer_as_name.clear();
    std::string spec;
    int wild = 0;
    int x = field_one_file("Local file(s) to print on remote printer", "", spec, wild,
                           expand_command_text);
    // -3 means the file field was empty, and a file to print is required.
    if (x == -3) {
        parser_printf("?Name of local file(s) required\n");
        return -9;
    }
    if (x < 0) return x;
    std::string opts;
    if ((x = read_text("Options for remote print command", opts)) < 0) return x;
    // Options longer than 94 characters are refused before anything is stored.
    if (opts.size() > 94) {
        parser_printf("?Option string too long\n");
        return -9;
    }
    // A host reads only what a peer could name, inside the folder.
    if (apc_restricted() && !host_name_ok(spec)) return apc_refuse();
    // The file name is both the argument and the pattern of a send, whose start event is 's', with
    // the print disposition and its options set beside it.
    core.send_file_count = -1;
    core.transfer_arg = spec;
    core.transfer_pattern = spec;
    core.print_disposition = true;
    core.print_options = opts;
    if (core.local) core.transfer_display_on = true;
    return start_request('s');
}

} // namespace

// Returns build_generic's result for the letter, or 0 after a message when spec is empty;
// cmd_remote treats 0 as nothing to send.
int remote_file_request(const std::string& spec, char letter) {
    if (spec.empty()) {
        parser_printf("?File specification required\n");
        return 0;
    }
    debug(LOG_LABEL_TEXT_NUMBER, "rfilop", spec.c_str(), letter);
    return build_generic(letter, spec, "", "");
}

KeyTable remote_table() {
    return remote_keys;
}

// A linear search of remote_help_texts; nullptr for a value that has no text.
const char* remote_help(int value) {
    for (const auto& h : remote_help_texts)
        if (h.value == value) return h.text;
    return nullptr;
}

int cmd_remote(int) {
    int cx = field_keyword(remote_keys, "Remote Lorvet server command", "", expand_command_text);
    // -3 here means no subcommand was typed at all.
    if (cx == -3) {
        parser_printf("?You must specify a command for the remote server\n");
        return -9;
    }
    if (cx < 0) return cx;
    std::string s1, s2, s3;
    int x;
    switch (cx) {
    case XZCWD:
        if ((x = read_text("Remote directory name", s1)) < 0) return x;
        debug(LOG_LABEL_TEXT, "XZCWD: ", s1.c_str(), 0);
        debug(LOG_LABEL_TEXT, " password", "", 0);
        return start_request(build_generic('C', s1, "", ""));
    case XZDEL:
        if ((x = read_text("Name of remote file(s) to delete", s1)) < 0) return x;
        if (core.local) line_flush_input();
        // remote_file_request prints its own message for an empty name and returns 0, so no
        // request starts.
        if (!remote_file_request(s1, 'E')) return 0;
        return start_request('g');
    case XZDIR:
        if ((x = read_text("Remote directory or file specification", s1)) < 0) return x;
        if (core.local) line_flush_input();
        cancel_hint();
        return start_request(build_generic('D', s1, "", ""));
    case XZHLP:
        if ((x = field_confirm()) < 0) return x;
        return start_request(build_generic('H', "", "", ""));
    // HOST and LORVET share one parse: the text is required, goes into core.transfer_arg rather
    // than a generic request, and the start event is 'c' for HOST, 'k' for LORVET.
    case XZHOS:
    case XZKER:
        if ((x = read_text(cx == XZHOS ? "Command for remote system" : "Command for remote Lorvet",
                           s1)) < 0)
            return x;
        if (s1.empty()) {
            parser_printf(cx == XZHOS ? "?Remote host command required\n"
                                      : "?Remote Lorvet command required\n");
            return -9;
        }
        core.transfer_arg = s1;
        cancel_hint();
        return start_request(cx == XZHOS ? 'c' : 'k');
    case XZLGI:
        // User and password are single words; the account is the rest of the line, and
        // login_request builds the request itself before the 'g' start.
        if ((x = field_word("User ID", "", s1, expand_command_text)) < 0) return x;
        if ((x = field_word("Password", "", s2, expand_command_text)) < 0) return x;
        if ((x = read_text("Account or carriage return", s3)) < 0) return x;
        login_request(s1, s2, s3);
        return start_request('g');
    case XZLGO:
        if ((x = field_confirm()) < 0) return x;
        return start_request(build_generic('I', "", "", ""));
    case XZPRI: return remote_print();
    case XZSET: {
        // cmd_remote_set runs the SET parameter code in remote mode; a setter that built a request
        // has left build_generic's event in core.start_state, and any other result is returned as
        // it is.
        x = cmd_remote_set();
        // The request is built only when the parameter was understood.
        if (x > 0 && core.start_state == 'g') {
            if (core.local) line_flush_input();
            return 'g';
        }
        return x;
    }
    case XZSPA:
        if ((x = read_text("Confirm, or remote directory name", s1)) < 0) return x;
        return start_request(build_generic('U', s1, "", ""));
    case XZTYP:
        if ((x = read_text("Remote file specification", s1)) < 0) return x;
        // TYPE checks for an empty name itself, so its own message is printed and
        // remote_file_request's check is not reached from here.
        if (s1.empty()) {
            parser_printf("?Remote filename required\n");
            return -9;
        }
        cancel_hint();
        if (!remote_file_request(s1, 'T')) return 0;
        return start_request('g');
    case XZWHO:
        if ((x = read_text("Remote user name, or carriage return", s1)) < 0) return x;
        return start_request(build_generic('W', s1, "", ""));
    case XZPWD:
        if ((x = field_confirm()) < 0) return x;
        return start_request(build_generic('A', "", "", ""));
    case XZQUE: {
        // The kind keyword gives the character ('G', 'K' or 'S') sent in the request.
        int t = field_keyword(variable_kind_keys, "Remote variable type", "", expand_command_text);
        if (t == -3) {
            parser_printf("?Variable type required\n");
            return -9;
        }
        if (t < 0) return t;
        if ((x = read_text("Remote variable name", s1)) < 0) return x;
        if (s1.empty()) {
            parser_printf("?Variable name required\n");
            return -9;
        }
        // Capture is switched on and emptied and core.query_reply is set before the request
        // starts.
        enc.capturing = 1;
        enc.capture.clear();
        core.query_reply = true;
        // For kind "system" and name "path" the request is build_generic('V', "Q", "S", "path").
        return start_request(build_generic('V', "Q", std::string(1, char(t)), s1));
    }
    case XZASG:
        // A missing name (-3) is reported here; any other negative code passes back unchanged.
        if ((x = field_word("Remote variable name", "", s1, expand_command_text)) < 0) {
            if (x == -3) {
                parser_printf("?Variable name required\n");
                return -9;
            }
            return x;
        }
        if ((x = read_text("Assignment for remote variable", s2)) < 0) return x;
        // The value is the rest of the line with outer braces stripped, and may be empty.
        return start_request(build_generic('V', "S", s1, s2));
    }
    // Reached only for a code that no case above handles: the line is confirmed and the atom text
    // reported as not implemented.
    if ((x = field_confirm()) < 0) return x;
    parser_printf("?Not implemented - %s\n", parser_state.atom_text.c_str());
    return -2;
}

} // namespace lv
