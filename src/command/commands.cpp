// Top-level commands of the command loop. File names never reach a shell
// line unquoted: DELETE unlinks in-process, TYPE, WHO, PRINT and PING run
// their program from an argument vector, DIRECTORY quotes every name.
// Only RUN, PUSH and REDIRECT hand the user's text to the shell: that is
// what they are for.
#include "command/commands.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "comm/line.h"
#include "comm/net.h"
#include "core/features.h"
#include "core/log.h"
#include "core/platform/platform.h"
#include "core/program.h"
#include "core/settings.h"
#include "dialer/dialer.h"
#include "files/files.h"
#include "protocol/generic.h"
#include "protocol/packet.h"
#include "protocol/xfer.h"
#include "script/converse.h"
#include "script/macros.h"
#include "terminal/term_settings.h"

namespace lv {

namespace {

// Entries flagged INV stay out of listings but can still be matched. ABR also marks an entry that
// abbreviates another keyword, and command_name skips such entries when it looks for a full
// keyword.
constexpr int INV = KWF_INVISIBLE;
constexpr int ABR = KWF_INVISIBLE | KWF_ABBREV;

// Each value is a bit mask that cmd_clear tests: bit 1 flushes the line's device input, bit 2
// clears the input buffer, and "both" is 3 = 1|2.
constexpr KeywordEntry clear_keys[] = {
    {"both", 3, 0}, {"device-buffer", 1, 0}, {"input-buffer", 2, 0}};

// Each value is an index into settings.server_enabled. Indexes 6 and 7 have no keyword, but ENABLE
// ALL and DISABLE ALL still set them, because cmd_enable walks indexes 0 to 16.
enum : int {
    EN_ALL = 0,
    EN_CWD = 1,
    EN_DIR = 2,
    EN_FIN = 3,
    EN_GET = 4,
    EN_HOS = 5,
    EN_SEN = 8,
    EN_SET = 9,
    EN_SPA = 10,
    EN_TYP = 11,
    EN_WHO = 12,
    EN_DEL = 13,
    EN_BYE = 14,
    EN_QUE = 15,
    EN_ASG = 16,
};
// "as" is a hidden abbreviation and "asg" and "cwd" are hidden aliases, so only assign and cd are
// listed for those services. Every entry's value is one of the EN_ indexes above.
constexpr KeywordEntry enable_keys[] = {
    {"all", EN_ALL, 0},       {"as", EN_ASG, ABR},   {"asg", EN_ASG, INV}, {"assign", EN_ASG, 0},
    {"bye", EN_BYE, 0},       {"cd", EN_CWD, 0},     {"cwd", EN_CWD, INV}, {"delete", EN_DEL, 0},
    {"directory", EN_DIR, 0}, {"finish", EN_FIN, 0}, {"get", EN_GET, 0},   {"host", EN_HOS, 0},
    {"query", EN_QUE, 0},     {"send", EN_SEN, 0},   {"set", EN_SET, 0},   {"space", EN_SPA, 0},
    {"type", EN_TYP, 0},      {"who", EN_WHO, 0},
};

// Features for CHECK; whether each is there comes from the feature table.
constexpr KeywordEntry feature_keys[] = {
    {"character-sets", FT_CHARSETS, 0},
    {"cyrillic", FT_CYRILLIC, 0},
    {"debug", FT_DEBUG, 0},
    {"dial", FT_DIAL, 0},
    {"dynamic-memory", FT_DYNMEM, 0},
    {"forward", FT_FORWARD, 0},
    {"fullscreen-display", FT_FULLSCREEN, 0},
    {"hebrew", FT_HEBREW, 0},
    {"help", FT_HELP, 0},
    {"if-command", FT_IF, 0},
    {"job-control", FT_JOBCONTROL, 0},
    {"kanji", FT_KANJI, 0},
    {"latin1", FT_LATIN1, 0},
    {"latin2", FT_LATIN2, 0},
    {"network", FT_NETWORK, 0},
    {"push", FT_PUSH, 0},
    {"redirect", FT_REDIRECT, 0},
    {"rts/cts", FT_RTSCTS, 0},
    {"script-command", FT_SCRIPT, 0},
    {"server-mode", FT_SERVER, 0},
    {"show-command", FT_SHOW, 0},
    {"transmit", FT_TRANSMIT, 0},
};

// The only connect option is /quietly, with value 1. This table is exposed only through
// top_keyword_tables.
constexpr KeywordEntry connect_option_keys[] = {{"/quietly", 1, 0}};

// The console goes back to line mode while another program has it.
struct ConsoleLent {
    // Pending parser output and stdio buffers are written out before the console changes mode, so
    // that text printed earlier appears before the other program's output. The raw state is saved
    // first, so the destructor restores raw mode only if it was on.
    ConsoleLent() {
        parser_flush();
        std::fflush(stdout);
        std::fflush(stderr);
        was_raw = line.console_raw;
        console_cooked_mode(settings.escape);
    }
    // Raw mode comes back only if the console was raw when the object was built. A console that
    // was already cooked is left as it is.
    ~ConsoleLent() {
        if (was_raw) console_raw_mode(settings.escape);
    }
    bool was_raw = false;
};

// Words are split on spaces and tabs only, with no quote handling, and runs of separators give no
// empty words. For example, "  ping -c 3 " gives {"ping", "-c", "3"}.
std::vector<std::string> split_words(const std::string& s) {
    std::vector<std::string> v;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
            i++;
        size_t j = i;
        while (j < s.size() && s[j] != ' ' && s[j] != '\t')
            j++;
        if (j > i) v.push_back(s.substr(i, j - i));
        i = j;
    }
    return v;
}

// A program named by an environment variable (with its own options) or
// the default, plus arguments each kept whole.
// A program that is not there is reported (and the result is -1).
bool program_missing(const std::string& prog) {
    // The message is printed here, so callers only need to return on true.
    if (plat_program_exists(prog)) return false;
    parser_printf("?Can't run %s: program not found\n", prog.c_str());
    return true;
}

// A non-empty environment value wins over dflt, and either one is split into words so it can carry
// options. The user's arguments are appended whole: with LV_TYPE="less -R" and the name "my file",
// argv is {"less", "-R", "my file"}. The result is -1 when there are no words or the program is
// missing; otherwise it is plat_run's result, with the console lent for the duration.
int run_program(const char* envname, const char* dflt, const std::vector<std::string>& args) {
    const char* e = envname ? std::getenv(envname) : nullptr;
    std::vector<std::string> argv = split_words(e && *e ? e : dflt);
    if (argv.empty() || program_missing(argv[0])) return -1;
    for (const auto& a : args)
        argv.push_back(a);
    ConsoleLent lent;
    return plat_run(argv);
}

// The string is wrapped in single quotes, and each embedded quote becomes '\'' (close, escaped
// quote, reopen). For example, it's becomes 'it'\''s'.
std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q.push_back(c);
    }
    return q + "'";
}

std::string current_dir() {
    return current_directory();
}

// True only for exactly two characters, a letter then a colon, such as "C:".
bool is_drive(const std::string& s) {
    return s.size() == 2 && std::isalpha((unsigned char)s[0]) && s[1] == ':';
}

// RECEIVE and GET into a directory: change there now, back before the
// next command. The saved directory is kept whole.
int enter_tmpdir(const std::string& dir) {
    // The current directory is captured before the change so it can be restored. The loop's
    // restore state is set only after change_directory succeeds, so a failure leaves nothing to
    // undo. The as-name is cleared because the directory is now the target.
    std::string here = current_dir();
    if (here.empty()) {
        parser_printf("?Can't get current directory\n");
        return -9;
    }
    if (change_directory(dir) != 1) {
        parser_printf("?Can't access %s\n", dir.c_str());
        return -9;
    }
    loop.folder_to_restore = here;
    loop.in_receive_folder = true;
    core.transfer_as_name.clear();
    return 0;
}

// The command as the user knows it: the keyword typed, written out in full
// (an abbreviation entry stands for the keyword it abbreviates); failing
// that, the command's listed keyword.
std::string command_name(int cx) {
    // The typed word is the first blank-delimited token of the command text. If it resolves to cx,
    // the scan runs forward from its entry to the first non-abbreviation entry with the same
    // value. A visible entry gives its name; a hidden one is an alias, so the second loop picks
    // the name instead.
    KeyTable t = command_table();
    size_t from = parser_state.command_text.find_first_not_of(" \t");
    std::string typed;
    if (from != std::string::npos)
        typed = parser_state.command_text.substr(
            from, parser_state.command_text.find_first_of(" \t\r\n", from) - from);
    int idx = -1;
    if (!typed.empty() && keyword_lookup(t, typed, &idx) == cx && idx >= 0) {
        for (int j = idx; j < int(t.size()); j++)
            if (t[j].value == cx && !(t[j].flags & KWF_ABBREV)) {
                if (!(t[j].flags & KWF_INVISIBLE)) return t[j].name;
                break; // an alias: the command's own name below
            }
    }
    // Abbreviations and token entries whose name begins with a character in CMD_TOKENS are
    // skipped. The first visible entry wins, then the first hidden one; when none matches, the
    // result is the empty string.
    const char* any = nullptr;
    for (const auto& k : t) {
        if (k.value != cx || (k.flags & KWF_ABBREV) || std::strchr(CMD_TOKENS, k.name[0])) continue;
        if (!(k.flags & KWF_INVISIBLE)) return k.name;
        if (!any) any = k.name;
    }
    return any ? any : "";
}

// The transfer display is switched on only in local mode.
void start_transfer(char state) {
    core.start_state = state;
    if (core.local) core.transfer_display_on = true;
}

} // namespace

// Each table is paired with the label it is known by to callers.
std::vector<NamedTable> top_keyword_tables() {
    return {{"clear", clear_keys},
            {"services", enable_keys},
            {"features", feature_keys},
            {"connect options", connect_option_keys}};
}

// ---- Commands not yet available -------------------------------------------------

int cmd_not_yet(int cx) {
    // The rest of the line is read as text first, so the whole command is consumed before the
    // refusal. An empty rest gives a command-specific -9 for four commands. Everything else
    // reports the name in upper case, sets success to 0 and returns 0.
    std::string rest;
    int x = field_text("Text string", "", rest, nullptr);
    if (x < 0) return x;
    if (rest.empty()) {
        switch (cx) {
        case XXSET: parser_printf("?You must specify a parameter to set\n"); return -9;
        case XXREM: parser_printf("?You must specify a command for the remote server\n"); return -9;
        case XXLOG: parser_printf("?Type of log required\n"); return -9;
        case XXCLS: parser_printf("?You must say which file or log\n"); return -9;
        }
    }
    std::string name = command_name(cx);
    for (auto& c : name)
        c = char(std::toupper((unsigned char)c));
    parser_printf("?Sorry, %s is not available in this version yet\n", name.c_str());
    core.success = 0;
    return 0;
}

// The line's text is consumed only so the refusal covers the whole command. The refusal then shows
// the command text itself.
int apc_parse_and_refuse(int) {
    std::string rest;
    int x = field_text("Text string", "", rest, nullptr);
    if (x < 0) return x;
    return apc_refuse();
}

// With no argument, the shown text is the command line trimmed of leading spaces and tabs and
// trailing spaces, tabs, CR and LF; a blank line gives the empty string. The text is made
// control-visible, recorded in loop.apc_refusals and printed, and 0 is returned with success 0.
int apc_refuse(const std::string& what) {
    std::string shown = what;
    if (shown.empty()) {
        shown = parser_state.command_text;
        size_t b = shown.find_first_not_of(" \t");
        size_t e = shown.find_last_not_of(" \t\r\n");
        shown = b == std::string::npos ? std::string() : shown.substr(b, e - b + 1);
    }
    shown = control_visible(shown);
    loop.apc_refusals.push_back(shown);
    parser_printf("Host command refused: %s\n", shown.c_str());
    core.success = 0;
    return 0;
}

// ---- Transfer requests ----------------------------------------------------------

int cmd_bye(int cx) {
    int x = field_confirm();
    if (x < 0) return x;
    core.start_state =
        build_generic(cx == XXBYE ? 'L' : 'F', "", "", ""); // generic logout or finish
    // In local mode, bytes already waiting on the line are discarded before the request starts.
    if (core.local) line_flush_input();
    return 0;
}

int cmd_server(int) {
    int x = field_confirm();
    if (x < 0) return x;
    // The state 'x' starts server operation through the same path as the other transfers.
    start_transfer('x');
    return 0;
}

int cmd_epacket(int) {
    int x = field_confirm();
    if (x < 0) return x;
    // Waiting input is discarded before the state 'a' sends the error packet that the flag
    // requests.
    line_flush_input();
    core.send_error_packet = true;
    core.start_state = 'a';
    return 0;
}

// Preconditions are checked once the whole command has been parsed, so a
// refused command takes the rest of its line with it.
int cmd_send(int cx) {
    // Both names are cleared before parsing, so a command that fails leaves no names from the
    // previous one. A result of -3 means the field was empty.
    core.transfer_arg.clear();
    core.transfer_as_name.clear();
    std::string name;
    int wild = 0;
    int x = field_one_file("File(s) to send", "", name, wild, expand_command_text);
    if (x == -3) {
        parser_printf("?A file specification is required\n");
        return -9;
    }
    if (x < 0) return x;
    // A count of -1 marks a single specification, wild or not, whereas cmd_msend counts its list
    // from 0. The pattern kept is at most 300 characters.
    core.send_file_count = -1;
    core.send_list.clear();
    core.transfer_pattern = name.substr(0, 300);
    // With a wildcard there is no as-name and only confirmation follows. Otherwise an optional
    // as-name is read, with braces stripped.
    if (cx == XXSEN || cx == XXRSEN) {
        if (wild) {
            if ((x = field_confirm()) < 0) return x;
        } else {
            std::string as;
            if ((x = field_text("Name to send it with", "", as, expand_command_text)) < 0) return x;
            core.transfer_as_name = strip_braces(as);
        }
    } else if (cx == XXPSEN) {
        // PSEND is always refused with -2; the message depends only on whether the name was wild.
        if (wild)
            parser_printf("?Sorry, wildcards not permitted in this command\n");
        else
            parser_printf("?Sorry, this command needs 32-bit integers\n");
        return -2;
    } else { // MAIL
        core.mail_options.clear();
        std::string addr;
        if ((x = field_text("Address to mail to", "", addr, expand_command_text)) < 0) return x;
        if (addr.empty()) {
            parser_printf("?Address required\n");
            return -9;
        }
        // An address longer than 94 characters is refused rather than cut.
        if (addr.size() > 94) {
            parser_printf("?Option string too long\n");
            return -2;
        }
        core.mail_options = addr;
        core.mail_disposition = true;
    }
    // RESEND requires settings.binary to equal 1.
    if (cx == XXRSEN && settings.binary != 1) {
        parser_printf("?Sorry, FILE TYPE must be BINARY\n");
        return -9;
    }
    // Without the disposition attribute a MAIL would arrive as a plain file.
    if ((cx == XXMAI || cx == XXRSEN) &&
        !(neg.attributes_wanted && xfer.attributes_out[ATTR_DISPOSITION])) {
        parser_printf("?Sorry, ATTRIBUTE DISPOSITION must be ON\n");
        return -9;
    }
    // A host reads only what a peer could name, inside the folder.
    if (apc_restricted() && !host_name_ok(name)) {
        core.transfer_as_name.clear();
        core.mail_disposition = false;
        return apc_refuse();
    }
    core.transfer_arg = name;
    // RESEND gives mode 2 and PSEND gives 3; a plain SEND or MAIL gives 0, while cmd_msend uses 1.
    core.send_mode = cx == XXRSEN ? 2 : cx == XXPSEN ? 3 : 0;
    start_transfer('s');
    return 0;
}

// The list holds at most the 1034 characters of the work buffer; a longer
// list is refused rather than cut.
int cmd_msend(int) {
    // Each pass reads one name. The running size counts the name plus one separator; for example,
    // names of 400, 400 and 300 characters give 401, 802 and then 1103, which is over 1034, so the
    // whole list is cleared and -9 is returned.
    core.send_file_count = 0;
    core.send_list.clear();
    core.transfer_pattern.clear();
    size_t used = 0;
    for (;;) {
        std::string name;
        int wild = 0;
        int x = field_one_file("Names of files to send, separated by spaces", "", name, wild,
                               expand_command_text);
        // A result of -3 means no more names. A result of 1 ends the list after the current name
        // has been kept.
        if (x == -3) break;
        if (x < 0) return x;
        used += name.size() + 1;
        if (used > 1034) {
            parser_printf("?MSEND list too long\n");
            core.send_list.clear();
            core.send_file_count = 0;
            return -9;
        }
        core.send_list.push_back(name);
        core.send_file_count++;
        // A name that would bring the pattern to 300 characters or more is left out of the
        // pattern, but it stays in the send list.
        if (core.transfer_pattern.size() + name.size() + 1 < 300)
            core.transfer_pattern += name + " ";
        if (x == 1) break;
    }
    if (core.send_file_count == 0) {
        parser_printf("?A file specification is required\n");
        return -9;
    }
    core.transfer_as_name.clear();
    core.send_mode = 1;
    start_transfer('s');
    if (core.local) line_flush_input();
    return 0;
}

// With -3 (nothing typed) the name is cleared, so the files are stored in the current directory
// under their own names. The four error codes listed are returned at once.
int cmd_receive(int) {
    core.transfer_as_name.clear();
    std::string name;
    int x = field_output_file("\nName under which to store the (first) incoming file, or:\n"
                              " name of directory in which to store all the file(s), or:\n"
                              " confirm the command now to store the files in the current\n"
                              " directory under their own names.",
                              "", name, expand_command_text);
    if (x == -9 || x == -2 || x == -1 || x == -4) return x;
    if (x == -3) name.clear();
    if ((x = field_confirm()) < 0) return x;
    // A host stores only under a name a peer could give, inside the folder.
    if (apc_restricted() && !name.empty() && !host_name_ok(name)) return apc_refuse();
    // A drive or an existing folder becomes the working directory for the transfer. Any other name
    // is stored as the as-name of the first file.
    if (!name.empty() && (is_drive(name) || is_folder(name))) {
        int r = enter_tmpdir(name);
        if (r < 0) return r;
    } else {
        core.transfer_as_name = name;
    }
    start_transfer('v');
    return 0;
}

namespace {

// The local-name field of a multi-line GET, parsed from the text given.
int get_local_name_from(const std::string& text) {
    // The parser is reset and fed this one line, with a newline appended when it is missing, so
    // the field parser sees the end of the line. The remote name is the default. A result of -3
    // leaves the as-name as cmd_get cleared it.
    parser_init(0);
    parser_state.command_text = text;
    if (parser_state.command_text.empty() || parser_state.command_text.back() != '\n')
        parser_state.command_text += '\n';
    std::string local;
    int x = field_output_file("Mupeen", core.transfer_arg.c_str(), local, expand_command_text);
    if (x < 0 && x != -3) return x;
    if (x != -3) core.transfer_as_name = local;
    return 0;
}

// The line is parsed like a command line of its own. An empty name after the braces are stripped
// is an error for the multi-line GET.
int get_remote_name_from(const std::string& text) {
    parser_init(0);
    parser_state.command_text = text;
    if (parser_state.command_text.empty() || parser_state.command_text.back() != '\n')
        parser_state.command_text += '\n';
    std::string remote;
    int x = field_text("Oofa", "", remote, expand_command_text);
    if (x < 0) return x;
    core.transfer_arg = strip_braces(remote);
    if (core.transfer_arg.empty()) {
        parser_printf("Remote filename missing in multiline GET\n");
        return -9;
    }
    return 0;
}

// The prompt and the recall-store flag are saved, and the restore lambda puts them back on every
// return path. A field result of -1 resets the parser and asks again. An empty remote name, or -3
// at the local prompt, cancels and returns 0 with transfer_arg cleared. The return value is 1 only
// when both names are set.
int get_interactive() {
    loop.saved_prompt = get_prompt_text(81);
    loop.prompt_saved = true;
    bool store = parser_state.recall_store;
    parser_state.recall_store = false;
    auto restore = [&] {
        set_prompt_text(loop.saved_prompt);
        loop.prompt_saved = false;
        parser_state.recall_store = store;
    };
    set_prompt_text(" Remote file specification: ");
    parser_init(1);
    if (core.prompt_on) show_prompt(nullptr);
    std::string remote;
    int x;
    while ((x = field_text("Name of remote file(s)", "", remote, expand_command_text)) == -1)
        parser_reset();
    if (x < 0) {
        restore();
        return x;
    }
    remote = strip_braces(remote);
    if (remote.empty()) {
        parser_printf("(cancelled)\n");
        restore();
        return 0;
    }
    core.transfer_arg = remote;
    set_prompt_text(" Local name to store it under: ");
    parser_init(1);
    if (core.prompt_on) show_prompt(nullptr);
    std::string local;
    while ((x = field_output_file("Local file name", "", local, expand_command_text)) == -1)
        parser_reset();
    if (x == -3) {
        parser_printf("(cancelled)\n");
        core.transfer_arg.clear();
        restore();
        return 0;
    }
    if (x < 0) {
        restore();
        return x;
    }
    while ((x = field_confirm()) == -1)
        parser_reset();
    restore();
    if (x < 0) return x;
    core.transfer_as_name = local;
    return 1;
}

} // namespace

// An empty remote name selects the multi-line form, where the next lines of the current command
// source supply the names.
int cmd_get(int) {
    std::string remote;
    int x =
        field_text("Name of remote file(s), or carriage return", "", remote, expand_command_text);
    if (x == -1 || x == -2) return x;
    if (x < 0) return x;
    core.transfer_arg = strip_braces(remote);
    core.transfer_as_name.clear();
    if (core.transfer_arg.empty()) {
        // The source of the current command level decides where those lines come from: a command
        // file, a macro or the keyboard.
        int src = script.command_stack[size_t(script.command_level)].src;
        if (src == CMD_FILE) {
            std::string ln;
            if (next_file_command(ln, COMMAND_MAX) < 0) {
                parser_printf("Command file ends prematurely in multiline GET\n");
                pop_command_level();
                return -9;
            }
            if ((x = get_remote_name_from(ln)) < 0) return x;
            std::string ln2;
            // A second line that does not start with a printable ASCII character (32 to 126) is
            // consumed but not used as the local name. When the file ends here, its command level
            // is popped and the GET goes ahead with the remote name only.
            int r = next_file_command(ln2, COMMAND_MAX);
            if (r < 0) {
                pop_command_level();
            } else if (!ln2.empty() && (unsigned char)ln2[0] >= ' ' &&
                       (unsigned char)ln2[0] < 127) {
                if ((x = get_local_name_from(ln2)) < 0) return x;
            }
        } else if (src == CMD_MACRO) {
            std::string ln;
            if (next_macro_command(ln, COMMAND_MAX) < 0) {
                parser_printf("Macro definition ends prematurely in multiline GET\n");
                return -9;
            }
            if ((x = get_remote_name_from(ln)) < 0) return x;
            std::string ln2;
            // Unlike the file case, the local line is expanded here after a trailing CR is
            // removed, and the raw line is used if expansion fails. Only the lower bound is
            // checked on the first character.
            if (next_macro_command(ln2, COMMAND_MAX) >= 0 && !ln2.empty() &&
                (unsigned char)ln2[0] >= ' ') {
                if (ln2.back() == '\r') ln2.pop_back();
                std::string expanded;
                int room = COMMAND_MAX;
                if (expand_command_text(ln2, expanded, room) < 0) expanded = ln2;
                if (!expanded.empty())
                    if ((x = get_local_name_from(expanded)) < 0) return x;
            }
        } else {
            x = get_interactive();
            // A result of 0 (cancelled) or an error returns without starting a transfer.
            if (x <= 0) return x;
        }
    }
    // Only the local name is checked. The refusal shows the whole request as "get remote local",
    // because the command text holds just the first line of a multi-line GET.
    if (apc_restricted() && !core.transfer_as_name.empty() &&
        !host_name_ok(core.transfer_as_name)) {
        std::string what = "get " + core.transfer_arg + " " + core.transfer_as_name;
        core.transfer_arg.clear();
        core.transfer_as_name.clear();
        return apc_refuse(what);
    }
    core.transfer_pattern = core.transfer_arg.substr(0, 300);
    start_transfer('r');
    if (core.local) line_flush_input();
    if (!core.transfer_as_name.empty() &&
        (is_drive(core.transfer_as_name) || is_folder(core.transfer_as_name))) {
        // The transfer state is set before the directory change, so a failed change resets
        // start_state to 0 to cancel it.
        int r = enter_tmpdir(core.transfer_as_name);
        if (r < 0) {
            core.start_state = 0;
            return r;
        }
    }
    return 0;
}

// ---- Files ----------------------------------------------------------------------

int cmd_cd(int) {
    std::string dir;
    // Enter with no name chooses loop.home_folder. A result of 2 means the name held a wildcard.
    int x = field_directory(
        "Name of local disk and/or directory,\n       or press the Enter key for the default",
        loop.home_folder.c_str(), dir, expand_command_text);
    if (x == 2) {
        parser_printf("?Wildcards not allowed in directory name\n");
        return -9;
    }
    if (x < 0) return x;
    if ((x = field_confirm()) < 0) return x;
    // errno is cleared first, so the message shows the change's own error, or ENOENT when none was
    // set. The current directory is printed whether or not the change worked.
    errno = 0;
    bool ok = change_directory(dir) == 1;
    if (!ok) parser_printf("%s: %s\n", dir.c_str(), std::strerror(errno ? errno : ENOENT));
    parser_printf("%s\n", current_directory().c_str());
    core.success = ok ? 1 : 0;
    return core.success;
}

int cmd_pwd(int) {
    int x = field_confirm();
    if (x < 0) return x;
    // An empty string means the directory could not be determined; this gives -9 and success 0.
    std::string d = current_dir();
    if (d.empty()) {
        parser_printf("?Can't get current directory\n");
        core.success = 0;
        return -9;
    }
    parser_printf("%s\n", d.c_str());
    core.success = 1;
    return 1;
}

// Every matching regular file is unlinked here; success only when every
// one is gone.
int cmd_delete(int) {
    std::string name;
    int wild = 0;
    int x = field_one_file("File(s) to delete", "", name, wild, expand_command_text);
    if (x == -3) {
        parser_printf("?A file specification is required\n");
        return -9;
    }
    if (x < 0) return x;
    if ((x = field_confirm()) < 0) return x;
    std::vector<std::string> names;
    if (expand_file_pattern(name, names) < 0) {
        parser_printf("?Too many files match - %s\n", name.c_str());
        return -9;
    }
    // An empty match list leaves all false, so nothing deleted means failure.
    bool all = !names.empty();
    for (const auto& n : names) {
        struct stat st {};
        bool gone = false;
        // lstat is used, so a symbolic link itself is removed, not its target, and a directory is
        // never removed. Deletion is judged by a second lstat, so a name that is already gone
        // counts as deleted, while a directory that still exists makes the result 0.
        if (lstat(n.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
            file_remove(n);
        gone = lstat(n.c_str(), &st) != 0;
        if (!gone) all = false;
        if (core.messages_on) parser_printf("%s - %sdeleted\n", n.c_str(), gone ? "" : "not ");
    }
    core.success = all ? 1 : 0;
    return core.success;
}

// The user's switches may go to the shell; the file name is quoted.
int cmd_directory(int) {
    std::string name;
    int wild = 0;
    std::string args;
    int x = field_one_file_or_folder(
        "Device, directory, and/or file specification,\n or switch(es), or '> file'", "", name,
        wild, 1, expand_command_text);
    // A result of -3 means no argument, and ls lists the current directory.
    if (x == -3) {
        // List the current directory.
    } else if (x == -2) {
        // A result of -2 means the word did not match a file. It is then treated as switches,
        // redirection or a bare name, taken from atom_text.
        std::string typed = parser_state.atom_text;
        // Switches and redirection are the user's own text for the shell;
        // anything else is a name and is quoted.
        if (!typed.empty() && (typed[0] == '-' || typed[0] == '>')) {
            std::string more;
            if ((x = field_text("Optional switches and/or redirect for the ls command", "", more,
                                expand_command_text)) < 0)
                return x;
            args = typed + (more.empty() ? "" : " " + more);
        } else if (typed.find('.') != std::string::npos) {
            parser_printf("%s not found\n", typed.c_str());
            return -9;
        } else {
            std::string more;
            if ((x = field_text("Optional switches and/or redirect for the ls command", "", more,
                                expand_command_text)) < 0)
                return x;
            args = shell_quote(typed) + (more.empty() ? "" : " " + more);
        }
    } else if (x < 0) {
        return x;
    } else {
        std::string more;
        // Switches are read only when the field returned 0.
        if (x == 0) {
            if ((x = field_text("Optional switches and/or redirect for the ls command", "", more,
                                expand_command_text)) < 0)
                return x;
        }
        std::string quoted;
        // Each match of a wild pattern is quoted separately and joined with spaces.
        if (wild) {
            std::vector<std::string> names;
            expand_file_pattern(name, names);
            for (const auto& n : names)
                quoted += (quoted.empty() ? "" : " ") + shell_quote(n);
        } else {
            quoted = shell_quote(name);
        }
        args = quoted + (more.empty() ? "" : " " + more);
    }
    // A non-empty LV_DIR replaces "ls -l". Success is set to 1 whatever run_system returns.
    const char* e = std::getenv("LV_DIR");
    std::string cmd = (e && *e) ? e : "ls -l";
    if (!args.empty()) cmd += " " + args;
    ConsoleLent lent;
    run_system(cmd);
    core.success = 1;
    return 1;
}

int cmd_type(int) {
    std::string name;
    int x = field_one_file_no_wildcards("File to type", name, "?Name of an existing file",
                                        "?A single file please", -2, expand_command_text);
    if (x < 0 || (x = field_confirm()) < 0) return x;
    // The name is passed as one argument. Success requires a result of 0 from run_program.
    int r = run_program("LV_TYPE", "cat", {name});
    core.success = r == 0 ? 1 : 0;
    return core.success;
}

int cmd_who(int) {
    std::string who;
    int x = field_text("user name", "", who, expand_command_text);
    if (x < 0) return x;
    std::vector<std::string> args;
    if (!who.empty()) args.push_back(who);
    // Success is 0 only when run_program returns a negative value.
    core.success = run_program("LV_WHO", "who", args) < 0 ? 0 : 1;
    return core.success;
}

int cmd_rename(int) {
    std::string from, to;
    int x = field_one_file_no_wildcards("File to rename", from, "?Name of existing file required",
                                        "\n?Please specify a single file", -9, expand_command_text);
    if (x < 0) return x;
    x = field_output_file("New name", "", to, expand_command_text);
    // A result of -3 means the new name was left empty.
    if (x == -3) {
        parser_printf("?New name for file required\n");
        return -9;
    }
    if (x < 0) return x;
    if ((x = field_confirm()) < 0) return x;
    if (file_rename(from, to) != 0) { // a directory as the new name moves the file into it
        parser_printf("?Can't rename %s to %s\n", from.c_str(), to.c_str());
        return -9;
    }
    core.success = 1;
    return 1;
}

int cmd_space(int) {
    std::string where;
    int x =
        field_text("Press Enter for the current directory's file system,\n or specify a directory",
                   "", where, expand_command_text);
    if (x < 0) return x;
    // Without a directory, the figure is disk_free(0) in bytes divided by 1024.
    if (where.empty()) {
        parser_printf(" Free space: %lldK\n", (long long)(disk_free(0) / 1024));
    } else {
        // There are no drive letters: a directory names the file system.
        struct statvfs sv {};
        if (statvfs(where.c_str(), &sv) != 0) {
            parser_printf("%s: %s\n", where.c_str(), std::strerror(errno));
            core.success = 0;
            return -9;
        }
        // Blocks available to unprivileged users times the fragment size gives the bytes. For
        // example, 1,000,000 × 4096 = 4,096,000,000 bytes, which shows as 4000000K.
        parser_printf(" %s: %lldK free\n", where.c_str(),
                      (long long)(sv.f_bavail * (unsigned long long)sv.f_frsize / 1024));
    }
    core.success = 1;
    return 1;
}

int cmd_print(int) {
    std::string name, opts;
    int wild = 0;
    int x = field_one_file("File to print", "", name, wild, expand_command_text);
    if (x == -3) {
        parser_printf("?A file specification is required\n");
        return -9;
    }
    if (x < 0) return x;
    // Wildcards are refused before the options field is read.
    if (wild) {
        parser_printf("?Wildcards not allowed\n");
        return -9;
    }
    if ((x = field_text("Local print command options, or carriage return", "", opts,
                        expand_command_text)) < 0)
        return x;
    // A missing print program gives success 0 but a return of 0, unlike the -9 returned for parse
    // errors.
    if (program_missing(file_layer.print_program)) {
        core.success = 0;
        return 0;
    }
    int r;
    {
        // The scope ends the console loan before success is recorded.
        ConsoleLent lent;
        r = print_file(opts, name);
    }
    core.success = r == 0 ? 1 : 0;
    return core.success;
}

// ---- External programs ----------------------------------------------------------

int cmd_run(int) {
    std::string text;
    int x = field_text("System command to execute", "", text, expand_command_text);
    if (x < 0) return x;
    int r;
    {
        ConsoleLent lent;
        r = run_shell(text);
    }
    // Only a positive result from run_shell counts as success.
    core.success = r > 0 ? 1 : 0;
    return core.success;
}

int cmd_ping(int) {
    std::string dflt;
    // On a network connection the default host is the device name up to its first colon; for
    // example, "name:23" gives "name".
    if (settings.network && !line.device_name.empty())
        dflt = line.device_name.substr(0, line.device_name.find(':'));
    std::string host;
    int x = field_text("IP host name or number", dflt.c_str(), host, expand_command_text);
    if (x < 0) return x;
    // The typed text is split into words, so options for ping can follow the host.
    std::vector<std::string> args = split_words(host);
    core.success = run_program(nullptr, "ping", args) < 0 ? 0 : 1;
    return core.success;
}

int cmd_redirect(int) {
    std::string help = "Local command to run,\nwith its standard input/output redirected to " +
                       line.device_name + "\n";
    std::string text;
    int x = field_text(help.c_str(), "", text, expand_command_text);
    if (x < 0) return x;
    // Checked after the whole command is read, so none of it runs as a
    // command of its own.
    if (!core.local || line.device_fd < 0) {
        parser_printf("?SET LINE or SET HOST required first\n");
        return -9;
    }
    // A negative open_modem_type is refused the same way as a network connection.
    if (settings.network || line.open_modem_type < 0) {
        parser_printf("?Sorry, REDIRECT doesn't work on network connections\n");
        return -9;
    }
    int r;
    {
        ConsoleLent lent;
        r = redirect_command(text.c_str());
    }
    // Whatever redirect_command returns is both the success value and the return value.
    core.success = r;
    return r;
}

// ---- Settings, information ------------------------------------------------------

int cmd_clear(int) {
    // The default is "both", which is value 3.
    int x = field_keyword(clear_keys, "buffer(s) to clear", "both", expand_command_text);
    if (x < 0) return x;
    int y = field_confirm();
    if (y < 0) return y;
    bool ok = true;
    // The device flush counts as successful when no device is open.
    if (x & 1) ok = line_flush_input() == 0 || line.device_fd < 0;
    if (x & 2) input_clear();
    core.success = ok ? 1 : 0;
    return core.success;
}

int cmd_enable(int cx) {
    int x = field_keyword(enable_keys,
                          cx == XXDIS ? "Server function to disable" : "Server function to enable",
                          "", expand_command_text);
    if (x == -3) {
        parser_printf("?Name of server function required\n");
        return -9;
    }
    if (x < 0) return x;
    int y = field_confirm();
    if (y < 0) return y;
    // Any command other than XXENA disables.
    int v = cx == XXENA ? 1 : 0;
    // ALL sets indexes 0 through 15 in the loop, and the branch below sets EN_ASG (16) as well.
    if (x == EN_ALL) {
        for (int i = 0; i < 17; i++)
            if (i != EN_ASG) settings.server_enabled[i] = v;
    }
    if (x == EN_ALL || x == EN_ASG)
        settings.server_enabled[EN_ASG] = v;
    else
        settings.server_enabled[x] = v;
    // The return is 1 without touching core.success.
    return 1;
}

int cmd_echo(int cx) {
    std::string text;
    int x = field_text(cx == XXAPC ? "Application Program Command text" : "Text to be echoed", "",
                       text, expand_command_text);
    if (x < 0) return x;
    // For APC the text is framed by ESC _ and ESC \, the control-string introducer and string
    // terminator. The output is flushed at once.
    text = strip_braces(text);
    if (cx == XXAPC)
        parser_printf("%c_%s%c\\", 27, text.c_str(), 27);
    else
        parser_printf("%s\n", text.c_str());
    parser_flush();
    return 1;
}

int cmd_exit(int) {
    int n = 0;
    int x = field_number("exit status code", "", 10, n, expand_command_text);
    // With no number given, the existing core.exit_status is used.
    if (x == -3)
        n = core.exit_status;
    else if (x < 0)
        return x;
    if ((x = field_confirm()) < 0) return x;
    // When confirm_exit(0) returns false, the program stays running with success 0.
    if (!confirm_exit(0)) {
        core.success = 0;
        return 0;
    }
    exit_program(n, -1);
}

int cmd_comment(int) {
    std::string text;
    // This field is given no expander, unlike most text fields here. The text is read only so the
    // line is consumed, and then it is discarded.
    int x = field_text("Text of comment line", "", text, nullptr);
    return x < 0 ? x : 0;
}

int cmd_hangup(int) {
    int x = field_confirm();
    if (x < 0) return x;
    // The modem hang-up is tried first. line_hangup is used only when that does not return 1 or
    // more.
    int r = hangup_modem();
    if (r < 1 && line_hangup() > 0) r = 1;
    core.success = r > 0 ? 1 : 0;
    return core.success;
}

int cmd_suspend(int) {
    int x = field_confirm();
    if (x < 0) return x;
    parser_printf("Sorry, this version of Lorvet cannot be suspended\n");
    // The return is 0 and core.success is left unchanged.
    return 0;
}

int cmd_check(int) {
    int x = field_keyword(feature_keys, "", "", expand_command_text);
    if (x < 0) return x;
    // atom_text is copied before field_confirm parses further, so the typed word is kept.
    std::string word = parser_state.atom_text;
    int y = field_confirm();
    if (y < 0) return y;
    int idx = -1;
    // The lookup turns an abbreviation into the full name that is shown; for example, a unique
    // "cyr" shows as "cyrillic".
    keyword_lookup(feature_keys, word, &idx);
    const char* full = idx >= 0 ? feature_keys[idx].name : word.c_str();
    bool there = have_feature(Feature(x));
    // With messages off, only a missing feature is reported.
    if (core.messages_on)
        parser_printf(" %s%s available\n", full, there ? "" : " not");
    else if (!there)
        parser_printf(" CHECK: %s not available\n", full);
    core.success = there ? 1 : 0;
    return core.success;
}

int cmd_help(int) {
    int x = field_keyword_or_token(command_table(), "Lorvet command", "help", CMD_TOKENS,
                                   expand_command_text);
    // "@" and "<" are in the command table (for RUN and REDIRECT) but as
    // topics of HELP they are tokens like any other: only "!", "#", ";"
    // and ":" name a command there.
    if (x >= 0 && !parser_state.atom_text.empty() &&
        (parser_state.atom_text[0] == '@' || parser_state.atom_text[0] == '<')) {
        parser_printf("\n?Invalid - %s\n", parser_state.command_text.c_str());
        return -2;
    }
    // A result of -5 means a token character was typed. The word is pushed back, then the token is
    // mapped to the command it stands for, and any other token is invalid.
    if (x == -5) {
        char t = parser_state.atom_text.empty() ? 0 : parser_state.atom_text[0];
        unget_word();
        if (t == '!')
            x = XXSHE;
        else if (t == '#' || t == ';')
            x = XXCOM;
        else if (t == ':')
            x = XXLBL;
        else {
            parser_printf("\n?Invalid - %s\n", parser_state.command_text.c_str());
            return -2;
        }
        // The rest of the line is the topic's own text; nothing to confirm.
        std::string rest;
        // The rest of the line is consumed as text and its value is ignored.
        field_text("", "", rest, nullptr);
    }
    return show_command_help(x);
}

} // namespace lv
