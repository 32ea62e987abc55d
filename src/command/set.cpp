// The SET command: one keyword from the parameter table, then that
// parameter's own fields. Each value is stored where the subsystem that
// uses it keeps it (the packet layer's NegState, the transfer's XferState,
// the shared Settings, the line, the command levels); SET keeps no copies.
// With the remote flag the parameters a server takes are encoded into a
// generic "set" request instead, and only the ones documented as such are
// stored locally as well. Subjects whose subsystem is not built yet parse
// their keyword and say plainly that they are not working yet.
//
// This file holds the parameter table and the dispatcher, the setters
// every part shares, and the parameters of the command processor itself
// (prompt, command levels, debugging, exit); the line and connection are
// in set_line.cpp, the protocol and transfer in set_protocol.cpp, files in
// set_file.cpp.
#include "command/set.h"

#include <algorithm>
#include <climits>
#include <strings.h>

#include "charsets/charsets.h"
#include "command/commands.h"
#include "command/fields.h"
#include "command/set_internal.h"
#include "core/log.h"
#include "core/program.h"
#include "core/settings.h"
#include "core/subsystems.h"
#include "protocol/xfer.h"
#include "script/converse.h"
#include "script/macros.h"
#include "terminal/term_settings.h"

namespace lv {

SetState set_state;

using namespace set_command;

namespace {

// All tables sorted by byte value.
constexpr KeywordEntry parameter_keys[] = {
    {"attributes", XYATTR, 0},
    {"b", XYBACK, ABR},
    {"ba", XYBACK, ABR},
    {"background", XYBACK, 0},
    {"baud", XYSPEE, INV},
    {"block-check", XYBCHK, 0},
    {"buffers", XYBUF, 0},
    {"carrier", XYCARR, 0},
    {"case", XYCASE, 0},
    {"command", XYCMD, 0},
    {"con", XYQCTL, ABR},
    {"console", XYCMD, INV},
    {"control-character", XYQCTL, 0},
    {"count", XYCOUN, 0},
    {"d", XYDELA, ABR},
    {"de", XYDELA, ABR},
    {"debug", XYDEBU, INV},
    {"default", XYDFLT, INV},
    {"delay", XYDELA, 0},
    {"dial", XYDIAL, 0},
    {"duplex", XYDUPL, 0},
    {"escape-character", XYESC, 0},
    {"exit", XYEXIT, 0},
    {"file", XYFILE, 0},
    {"flow-control", XYFLOW, 0},
    {"handshake", XYHAND, 0},
    {"host", XYHOST, 0},
    {"i", XYINPU, ABR},
    {"in", XYINPU, ABR},
    {"incomplete", XYIFD, INV},
    {"input", XYINPU, 0},
    {"key", XYKEY, 0},
    {"l", XYLINE, ABR},
    {"language", XYLANG, 0},
    {"line", XYLINE, 0},
    {"local-echo", XYLCLE, INV},
    {"macro", XYMACR, 0},
    {"modem-dialer", XYMODM, 0},
    {"network", XYNET, 0},
    {"output", XYOUTP, 0},
    {"parity", XYPARI, 0},
    {"port", XYLINE, INV},
    {"pr", XYPROM, ABR},
    {"printer", XYPRTR, 0},
    {"prompt", XYPROM, 0},
    {"quiet", XYQUIE, 0},
    {"receive", XYRECV, 0},
    {"repeat", XYREPT, 0},
    {"retry-limit", XYRETR, 0},
    {"script", XYSCRI, 0},
    {"send", XYSEND, 0},
    {"server", XYSERV, 0},
    {"speed", XYSPEE, 0},
    {"take", XYTAKE, 0},
    {"telnet", XYTEL, 0},
    {"terminal", XYTERM, 0},
    {"transfer", XYXFER, 0},
    {"transmit", XYXMIT, 0},
    {"unknown-char-set", XYUNCS, 0},
    {"window-size", XYWIND, 0},
    {"xfer", XYXFER, INV},
    {"xmit", XYXMIT, INV},
};

// What REMOTE SET offers.
constexpr KeywordEntry remote_parameter_keys[] = {
    {"attributes", XYATTR, 0}, {"block-check", XYBCHK, 0}, {"file", XYFILE, 0},
    {"incomplete", XYIFD, 0},  {"receive", XYRECV, 0},     {"retry", XYRETR, 0},
    {"server", XYSERV, 0},     {"transfer", XYXFER, 0},    {"window", XYWIND, 0},
};

// set_debug's values: 0 turns session debugging off and closes the debug log, 1 opens debug.log, 2
// turns session debugging on.
constexpr KeywordEntry debug_keys[] = {{"off", 0, 0}, {"on", 1, 0}, {"session", 2, 0}};
// Each value goes through lang_index before it is stored; several names share a value (ascii,
// english and none; russian and ukrainian).
constexpr KeywordEntry language_keys[] = {
    {"ascii", 0, INV},     {"danish", 12, 0},    {"dutch", 1, 0},        {"english", 0, INV},
    {"finnish", 2, 0},     {"french", 3, 0},     {"german", 4, 0},       {"hebrew", 16, INV},
    {"hungarian", 5, INV}, {"icelandic", 13, 0}, {"italian", 6, INV},    {"japanese", 15, INV},
    {"none", 0, 0},        {"norwegian", 7, 0},  {"portuguese", 8, INV}, {"russian", 14, 0},
    {"spanish", 9, INV},   {"swedish", 10, 0},   {"ukrainian", 14, 0},
};
// echo and error pick a setting that then takes an on/off value; the hidden off and on set level
// 0's take_error_quits directly, on as 1 and off as 0.
constexpr KeywordEntry take_keys[] = {
    {"echo", 0, 0}, {"error", 1, 0}, {"off", 2, INV}, {"on", 3, INV}};
constexpr KeywordEntry macro_keys[] = {{"echo", 0, 0}, {"error", 1, 0}};
// The values are not in name order; set_command switches on them: 0 bytesize, 1
// recall-buffer-size, 2 retry, 3 quoting.
constexpr KeywordEntry command_keys[] = {
    {"bytesize", 0, 0}, {"quoting", 3, 0}, {"recall-buffer-size", 1, 0}, {"retry", 2, 0}};
constexpr KeywordEntry script_keys[] = {{"echo", 0, 0}};
constexpr KeywordEntry output_keys[] = {{"pacing", 0, 0}};
// status reads a number, warning an on/off keyword (set_exit).
constexpr KeywordEntry exit_keys[] = {{"status", 0, 0}, {"warning", 1, 0}};

// The typed command with trailing CR, LF and blanks removed, for messages: "set foo bar \r" gives
// "set foo bar".
std::string typed_command() {
    std::string s = parser_state.command_text;
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

// A group whose subsystem is not built: its keyword, then "not working yet".
[[maybe_unused]] int group_not_working_yet(KeyTable t, const char* help) {
    // The keyword is still checked against its table, so a mistyped subject is reported as such
    // before the "not working yet" line.
    int x = field_keyword(t, help, "", expand_command_text);
    if (x < 0) return x;
    return not_working_yet();
}

} // namespace

namespace set_command {

// Typed at the prompt, not from a command file or macro.
bool interactive() {
    // Level 0 is the prompt; any other level means a command file or macro.
    return script.command_level == 0;
}

int current_level() {
    // The result indexes script's per-level arrays (count, take and macro error settings, input
    // case), so it is kept within 0..COMMAND_LEVEL_MAX.
    return std::clamp(script.command_level, 0, COMMAND_LEVEL_MAX);
}

// The generic "set" request for a server.
int remote_request(const char* code, const std::string& value) {
    // Returns 1 so the setter counts as done; cmd_remote finds the event in core.start_state.
    core.start_state = build_generic('S', code, value, "");
    return 1;
}

// Confirms and stores one keyword's value.
int set_keyword(int& var, KeyTable t, const char* help, const char* dflt) {
    // var changes only after both the keyword and the confirmation succeeded, so an error leaves
    // the old value.
    int x = field_keyword(t, help, dflt, expand_command_text);
    if (x < 0) return x;
    int y = field_confirm();
    if (y < 0) return y;
    var = x;
    return 1;
}

// Reads a keyword and confirms; the value or a parser code.
int keyword_confirmed(KeyTable t, const char* help, const char* dflt) {
    // Returns the keyword's value rather than 1, so callers can switch on it; a failed
    // confirmation returns its code instead.
    int x = field_keyword(t, help, dflt, expand_command_text);
    if (x < 0) return x;
    int y = field_confirm();
    return y < 0 ? y : x;
}

// A number and confirmation; missing and not-a-number reported as set_number does.
int number_confirmed(const char* help, const char* dflt, int& n) {
    // set_number gets no maximum (-1); the value reaches n only through tmp, after set_number
    // succeeded.
    int x = 0;
    int y = field_number(help, dflt, 10, x, expand_command_text);
    int tmp = 0;
    int r = set_number(tmp, x, y, -1);
    if (r < 0) return r;
    n = tmp;
    return 1;
}

// The control-character setter: only 0..31 and 127 (a negative value
// would leave no way out of CONNECT).
int set_control_char(int& var, const char* help, const char* dflt) {
    // Nothing typed (-3) and not a number (-2) are reported here; the "Not a number" line starts
    // with a newline unless field_status is 1.
    int x = 0;
    int y = field_number(help, dflt, 10, x, expand_command_text);
    if (y == -3) {
        parser_printf("\n?Value required\n");
        return -9;
    }
    if (y == -2) {
        parser_printf("%s?Not a number: %s\n", parser_state.field_status == 1 ? "" : "\n",
                      parser_state.atom_text.c_str());
        return -9;
    }
    if (y < 0) return y;
    // 0, 29 and 127 pass; 32 and -1 are refused.
    if (!((x >= 0 && x <= 31) || x == 127)) {
        parser_printf("\n?Not in ASCII control range - %d\n", x);
        return -9;
    }
    if ((y = field_confirm()) < 0) return y;
    var = x;
    return 1;
}

// The rest of the command for a subject this build does not carry.
int not_working_yet() {
    // The rest is read with no expansion and an empty rest (-3) is no error; the message quotes
    // the whole typed command, and the result 0 leaves core.success at 0.
    std::string rest;
    int x = field_text("", "", rest, nullptr);
    if (x < 0 && x != -3) return x;
    parser_printf("Not working yet - %s\n", typed_command().c_str());
    return 0;
}

} // namespace set_command

namespace {

// ---- Parameters --------------------------------------------------------------------

int set_debug() {
    int x = keyword_confirmed(debug_keys, "", "");
    if (x < 0) return x;
    switch (x) {
    case 0:
        settings.session_debug = 0;
        if (logs.debug_log_on) log_close(LOG_DEBUG);
        return 1;
    // The result is 0 when log_open does not report success.
    case 1: return log_open(LOG_DEBUG, "debug.log", false) > 0 ? 1 : 0;
    default: settings.session_debug = 1; return 1;
    }
}

int set_delay() {
    int x = 0;
    int y =
        field_number("Number of seconds before starting to send", "", 10, x, expand_command_text);
    // Starts from the current delay, with 999 as the limit; a negative number is refused after
    // set_number, while 0 passes.
    int tmp = settings.delay;
    int r = set_number(tmp, x, y, 999);
    if (r < 0) return r;
    if (tmp < 0) {
        parser_printf("?A positive number, please\n");
        return -9;
    }
    settings.delay = tmp;
    return 1;
}

int set_prompt() {
    std::string s;
    // An empty field gives the default "Lorvet>".
    int x = field_text("Program's command prompt", "Lorvet>", s, nullptr);
    if (x < 0 && x != -3) return x;
    if (x == -3) s = "Lorvet>";
    // Braces come off only when both ends have one, so "{Lorvet> }" becomes "Lorvet> " with its
    // trailing blank kept; set_prompt_text then cuts it to PROMPT_MAX characters.
    if (s.size() >= 2 && s.front() == '{' && s.back() == '}') s = s.substr(1, s.size() - 2);
    set_prompt_text(s);
    return 1;
}

int set_language() {
    int x = keyword_confirmed(language_keys, "", "none");
    if (x < 0) return x;
    // lang_index turns the keyword value into the stored index; a negative index is reported and
    // nothing is stored.
    int i = lang_index(x);
    if (i >= 0) {
        settings.language = i;
        return 1;
    }
    parser_printf("?internal error, sorry\n");
    return -9;
}

int set_count() {
    int x = 0;
    int y = field_number("Positive number", "", 10, x, expand_command_text);
    // -3 and -2 go on to set_number, which reports them; a parsed negative number is confirmed and
    // then refused with result 0 rather than -9.
    if (y < 0 && y != -3 && y != -2) return y;
    if (y == 0 && x < 0) {
        if ((y = field_confirm()) < 0) return y;
        parser_printf("?A positive number, please\n");
        return 0;
    }
    // The count of the current command level is set, at most 10000.
    return set_number(script.count[size_t(current_level())], x, y, 10000);
}

int set_take() {
    int x = field_keyword(take_keys, "", "", expand_command_text);
    if (x < 0) return x;
    switch (x) {
    // The echo setting is one for all levels, the error setting the current level's.
    case 0: return set_on_off(script.take_echo);
    case 1: return set_on_off(script.take_error_quits[size_t(current_level())]);
    default: {
        int y = field_confirm();
        if (y < 0) return y;
        // The hidden off and on set only level 0's error setting, after confirmation.
        script.take_error_quits[0] = x == 3 ? 1 : 0;
        return 1;
    }
    }
}

int set_macro() {
    int x = field_keyword(macro_keys, "", "", expand_command_text);
    if (x < 0) return x;
    // The same echo/error split as TAKE, for macros.
    return x == 0 ? set_on_off(script.macro_echo)
                  : set_on_off(script.macro_error_quits[size_t(current_level())]);
}

int set_background() {
    int v = core.background_mode > 0 ? 1 : 0;
    int r = set_on_off(v);
    if (r < 0) return r;
    // The mode is stored only after set_on_off succeeded, and background_check runs after it.
    core.background_mode = v;
    background_check();
    return 1;
}

int set_command() {
    int x = field_keyword(command_keys, "", "", expand_command_text);
    if (x < 0) return x;
    switch (x) {
    case 0: {
        int n = 0;
        int y =
            field_number("bytesize for command characters, 7 or 8", "", 10, n, expand_command_text);
        if (y < 0 && y != -2) return y;
        // -2 and any number other than 7 or 8 get the same message.
        if (y == -2 || (n != 7 && n != 8)) {
            parser_printf("\n?The choices are 7 and 8\n");
            return -9;
        }
        if ((y = field_confirm()) < 0) return y;
        // 7 gives the mask 127 (the low seven bits), 8 gives 255.
        parser_state.command_char_mask = n == 7 ? 127 : 255;
        return 1;
    }
    case 1: {
        int n = 0;
        // The default is 10 and the limit 10000.
        int y = field_number("maximum number of commands in recall buffer", "10", 10, n,
                             expand_command_text);
        int tmp = 0;
        int r = set_number(tmp, n, y, 10000);
        if (r < 0) return r;
        if (tmp < 0) {
            parser_printf("?A positive number, please\n");
            return -9;
        }
        // set_recall_size clears the recall buffer, so after any change, even to the same size, no
        // earlier command can be recalled.
        return set_recall_size(tmp) < 0 ? 0 : 1;
    }
    case 2: return set_on_off(loop.command_retry);
    default: return set_on_off(parser_state.backslash_quoting);
    }
}

int set_output() {
    int x = field_keyword(output_keys, "", "", expand_command_text);
    if (x < 0) return x;
    int n = 0;
    int y = field_number("Milliseconds to pause between each OUTPUT character", "100", 10, n,
                         expand_command_text);
    int tmp = 0;
    int r = set_number(tmp, n, y, 16383);
    if (r < 0) return r;
    // A negative pacing is stored as 0; 16383 is the largest accepted.
    settings.pacing = std::max(0, tmp);
    return 1;
}

int set_exit() {
    int x = field_keyword(exit_keys, "", "", expand_command_text);
    if (x < 0) return x;
    if (x == 0) {
        int n = 0;
        // The whole int range is accepted, and set_number gets no maximum.
        int y = field_number("EXIT status code", "", 10, n, expand_command_text, INT_MIN, INT_MAX);
        // The shell sees a status whose low byte is 0 as 255 (exit_program).
        return set_number(core.exit_status, n, y, -1);
    }
    return set_keyword(settings.exit_warning, on_off_keys, "", "on");
}

int set_printer() {
    std::string s;
    int x = field_output_file("printer file", "PRN", s, expand_command_text);
    if (x < 0) return x;
    // A result of 2 from field_output_file means a directory was named.
    if (x == 2) {
        parser_printf("?Directory names not allowed\n");
        return -9;
    }
    if ((x = field_confirm()) < 0) return x;
    // PRN in any case is stored as an empty printer name, any other name as typed.
    settings.printer = strcasecmp(s.c_str(), "PRN") == 0 ? std::string() : s;
    return 1;
}

// ---- Dispatch ----------------------------------------------------------------------

int apply_parameter(int x, int remote) {
    // Serves both SET and REMOTE SET; only the setters that take remote can act on it. LINE and
    // HOST share set_connection, DEFAULT runs the CD command, and any code without a case ends in
    // not_working_yet.
    switch (x) {
    case XYBCHK: return set_blockcheck(remote);
    case XYDEBU: return set_debug();
    case XYDELA: return set_delay();
    case XYDUPL: return set_duplex();
    case XYESC:
        return set_control_char(settings.escape,
                                "Decimal ASCII code for CONNECT-mode escape character", "29");
    case XYFILE: return set_file(remote);
    case XYFLOW: return set_flow();
    case XYHAND: return set_handshake();
    case XYIFD: return set_incomplete(remote);
    case XYINPU: return set_input();
    case XYLINE:
    case XYHOST: return set_connection(x, 1);
    case XYPARI: return set_parity();
    case XYPROM: return set_prompt();
    case XYQCTL: return set_ctlprefix();
    case XYREPT: return set_repeat();
    case XYRETR: return set_retry(remote);
    case XYSPEE: return set_speed();
    case XYMODM: return set_modem();
    case XYSEND:
    case XYRECV: return set_send_receive(x, remote);
    case XYTERM: return set_terminal();
    case XYATTR: return set_attributes(remote);
    case XYSERV: return set_server(remote);
    case XYWIND: return set_window_slots(remote);
    case XYXFER: return set_transfer(remote);
    case XYLANG: return set_language();
    case XYCOUN: return set_count();
    case XYTAKE: return set_take();
    case XYUNCS: return set_keyword(xfer.keep_unknown_charset, keep_discard_keys, "", "discard");
    case XYKEY: return set_key();
    case XYMACR: return set_macro();
    case XYNET: return set_network();
    case XYCARR: return set_carrier();
    case XYXMIT: return set_transmit();
    case XYDIAL: return set_dial();
    case XYBUF: return set_buffers();
    case XYBACK: return set_background();
    case XYDFLT: return cmd_cd(XXCWD);
    case XYCMD: return set_command();
    case XYCASE: return set_on_off(script.input_case_matters[size_t(current_level())]);
    case XYQUIE: return set_on_off(core.quiet);
    // LOCAL-ECHO stores its on/off value straight in settings.duplex.
    case XYLCLE: return set_on_off(settings.duplex);
    case XYSCRI: {
        // SCRIPT takes its one keyword, echo, then an on/off value.
        int y = field_keyword(script_keys, "", "", expand_command_text);
        return y < 0 ? y : set_on_off(settings.script_echo);
    }
    case XYTEL: return set_telnet();
    case XYOUTP: return set_output();
    case XYEXIT: return set_exit();
    case XYPRTR: return set_printer();
    // These codes only point to SET SEND and SET RECEIVE and return 0.
    case XYEOL:
    case XYLEN:
    case XYMARK:
    case XYNPAD:
    case XYPADC:
    case XYTIMO:
        parser_printf("...Use SET SEND or SET RECEIVE instead.\n");
        parser_printf("Type HELP SET SEND or HELP SET RECEIVE for more info.\n");
        return 0;
    }
    return not_working_yet();
}

} // namespace

// ---- Shared setters ------------------------------------------------------------------

int set_number(int& var, int x, int y, int max) {
    // y is field_number's code for x: -3 nothing typed, -2 unreadable; other negatives pass back.
    // max -1 means no limit.
    if (y == -3) {
        parser_printf("\n?Value required\n");
        return -9;
    }
    if (y == -2) {
        // A number too big for the field is no "not a number".
        const std::string& a = parser_state.atom_text;
        // One leading sign is skipped, so "-12" and "+12" count as digits while a lone "-" does
        // not.
        size_t d = !a.empty() && (a[0] == '-' || a[0] == '+') ? 1 : 0;
        bool digits = a.size() > d && a.find_first_not_of("0123456789", d) == std::string::npos;
        // A digit string that failed to parse was too big: with max 999, "5000000000" gives
        // "Sorry, 999 is the maximum"; "-5000000000", or any digits with max -1, give the overflow
        // message; "12a" is not a number.
        if (digits && a[0] != '-' && max > -1)
            parser_printf("?Sorry, %d is the maximum\n", max);
        else if (digits)
            parser_printf("?Integer overflow, use a smaller number please\n");
        else
            parser_printf("%s?Not a number: %s\n", parser_state.field_status == 1 ? "" : "\n",
                          a.c_str());
        return -9;
    }
    if (y < 0) return y;
    // A number that parsed but is too big: with max 999, 1000 is refused and 999 goes on to
    // confirmation.
    if (max > -1 && x > max) {
        parser_printf("?Sorry, %d is the maximum\n", max);
        return -9;
    }
    // var changes only after the confirmation succeeded.
    if ((y = field_confirm()) < 0) return y;
    var = x;
    return 1;
}

int set_on_off(int& var) {
    return set_keyword(var, on_off_keys, "", "on");
}

std::string speed_text(long bps) {
    // 8880 is shown as "75/1200"; every other speed as its decimal number.
    if (bps == 8880) return "75/1200";
    return std::to_string(bps);
}

int set_parameter(int x, int remote) {
    // Under apc_restricted a local SET runs only for parameters that apc_allows_set accepts; the
    // rest are parsed and refused as SET. REMOTE SET skips this check.
    if (!remote && apc_restricted() && !apc_allows_set(x)) return apc_parse_and_refuse(XXSET);
    int r = apply_parameter(x, remote);
    // core.success is 1 only for a positive result.
    core.success = r > 0 ? 1 : 0;
    return r;
}

// ---- Commands -------------------------------------------------------------------------

KeyTable set_table() {
    return parameter_keys;
}

int cmd_set(int) {
    int x = field_keyword(parameter_keys, "Parameter", "", expand_command_text);
    // -3 from the parameter keyword means no parameter was typed.
    if (x == -3) {
        parser_printf("?You must specify a parameter to set\n");
        return -9;
    }
    if (x < 0) return x;
    x = set_parameter(x, 0);
    // A setter's -3 means the line ended before its fields; it becomes a message and -9.
    if (x == -3) {
        parser_printf("?More fields required\n");
        return -9;
    }
    return x;
}

int cmd_remote_set() {
    // Only the parameters a server takes; a -3 from a setter goes back to cmd_remote unchanged.
    int x = field_keyword(remote_parameter_keys, "Parameter", "", expand_command_text);
    if (x == -3) {
        parser_printf("?Parameter name required\n");
        return -9;
    }
    if (x < 0) return x;
    return set_parameter(x, 1);
}

std::vector<NamedTable> set_keyword_tables() {
    // This file's tables come first, then those of the line, protocol, file, terminal and converse
    // parts, in that order.
    std::vector<NamedTable> v = {
        {"set", parameter_keys},
        {"remote set", remote_parameter_keys},
        {"on/off", on_off_keys},
        {"debug", debug_keys},
        {"incomplete", keep_discard_keys},
        {"language", language_keys},
        {"take", take_keys},
        {"macro", macro_keys},
        {"command", command_keys},
        {"script", script_keys},
        {"output", output_keys},
        {"exit", exit_keys},
        {"show", show_table()},
    };
    for (const auto& part :
         {line_keyword_tables(), protocol_keyword_tables(), file_keyword_tables()})
        for (const auto& t : part)
            v.push_back(t);
    for (const auto& t : terminal_keyword_tables())
        v.push_back(t);
    for (const auto& t : converse_keyword_tables())
        v.push_back(t);
    return v;
}

} // namespace lv
