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

#include "comm/net.h"
#include "comm/line.h"
#include "core/features.h"
#include "core/settings.h"
#include "core/program.h"
#include "core/platform/platform.h"
#include "dialer/dialer.h"
#include "files/files.h"
#include "protocol/generic.h"
#include "protocol/packet.h"
#include "protocol/xfer.h"
#include "script/converse.h"
#include "script/macros.h"

namespace lv {

namespace {

constexpr int INV = KWF_INVISIBLE;
constexpr int ABR = KWF_INVISIBLE | KWF_ABBREV;

constexpr keytab clear_keys[] = {{"both", 3, 0}, {"device-buffer", 1, 0}, {"input-buffer", 2, 0}};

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
constexpr keytab enable_keys[] = {
    {"all", EN_ALL, 0},       {"as", EN_ASG, ABR},   {"asg", EN_ASG, INV}, {"assign", EN_ASG, 0},
    {"bye", EN_BYE, 0},       {"cd", EN_CWD, 0},     {"cwd", EN_CWD, INV}, {"delete", EN_DEL, 0},
    {"directory", EN_DIR, 0}, {"finish", EN_FIN, 0}, {"get", EN_GET, 0},   {"host", EN_HOS, 0},
    {"query", EN_QUE, 0},     {"send", EN_SEN, 0},   {"set", EN_SET, 0},   {"space", EN_SPA, 0},
    {"type", EN_TYP, 0},      {"who", EN_WHO, 0},
};

// Features for CHECK; whether each is there comes from the feature table.
constexpr keytab feature_keys[] = {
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

constexpr keytab connect_option_keys[] = {{"/quietly", 1, 0}};

// The console goes back to line mode while another program has it.
struct ConsoleLent {
    ConsoleLent() {
        cmflush();
        std::fflush(stdout);
        std::fflush(stderr);
        was_raw = line.con_raw;
        concookedmode(settings.escape);
    }
    ~ConsoleLent() {
        if (was_raw) conrawmode(settings.escape);
    }
    bool was_raw = false;
};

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
    if (plat_program_exists(prog)) return false;
    cmprintf("?Can't run %s: program not found\n", prog.c_str());
    return true;
}

int run_program(const char* envname, const char* dflt, const std::vector<std::string>& args) {
    const char* e = envname ? std::getenv(envname) : nullptr;
    std::vector<std::string> argv = split_words(e && *e ? e : dflt);
    if (argv.empty() || program_missing(argv[0])) return -1;
    for (const auto& a : args)
        argv.push_back(a);
    ConsoleLent lent;
    return plat_run(argv);
}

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
    return zgtdir();
}

bool is_drive(const std::string& s) {
    return s.size() == 2 && std::isalpha((unsigned char)s[0]) && s[1] == ':';
}

// RECEIVE and GET into a directory: change there now, back before the
// next command. The saved directory is kept whole.
int enter_tmpdir(const std::string& dir) {
    std::string here = current_dir();
    if (here.empty()) {
        cmprintf("?Can't get current directory\n");
        return -9;
    }
    if (zchdir(dir) != 1) {
        cmprintf("?Can't access %s\n", dir.c_str());
        return -9;
    }
    loop.savedir = here;
    loop.tmpdir = true;
    core.cmarg2.clear();
    return 0;
}

// The command as the user knows it: the keyword typed, written out in full
// (an abbreviation entry stands for the keyword it abbreviates); failing
// that, the command's listed keyword.
std::string command_name(int cx) {
    KeyTable t = command_table();
    size_t from = cmstate.cmdbuf.find_first_not_of(" \t");
    std::string typed;
    if (from != std::string::npos)
        typed = cmstate.cmdbuf.substr(from, cmstate.cmdbuf.find_first_of(" \t\r\n", from) - from);
    int idx = -1;
    if (!typed.empty() && kwlookup(t, typed, &idx) == cx && idx >= 0) {
        for (int j = idx; j < int(t.size()); j++)
            if (t[j].value == cx && !(t[j].flags & KWF_ABBREV)) {
                if (!(t[j].flags & KWF_INVISIBLE)) return t[j].name;
                break; // an alias: the command's own name below
            }
    }
    const char* any = nullptr;
    for (const auto& k : t) {
        if (k.value != cx || (k.flags & KWF_ABBREV) || std::strchr(CMD_TOKENS, k.name[0])) continue;
        if (!(k.flags & KWF_INVISIBLE)) return k.name;
        if (!any) any = k.name;
    }
    return any ? any : "";
}

void start_transfer(char state) {
    core.sstate = state;
    if (core.local) core.transfer_display_on = true;
}

} // namespace

std::vector<NamedTable> top_keyword_tables() {
    return {{"clear", clear_keys},
            {"services", enable_keys},
            {"features", feature_keys},
            {"connect options", connect_option_keys}};
}

// ---- Commands not yet available -------------------------------------------------

int donotyet(int cx) {
    std::string rest;
    int x = cmtxt("Text string", "", rest, nullptr);
    if (x < 0) return x;
    if (rest.empty()) {
        switch (cx) {
        case XXSET: cmprintf("?You must specify a parameter to set\n"); return -9;
        case XXREM: cmprintf("?You must specify a command for the remote server\n"); return -9;
        case XXLOG: cmprintf("?Type of log required\n"); return -9;
        case XXCLS: cmprintf("?You must say which file or log\n"); return -9;
        }
    }
    std::string name = command_name(cx);
    for (auto& c : name)
        c = char(std::toupper((unsigned char)c));
    cmprintf("?Sorry, %s is not available in this version yet\n", name.c_str());
    core.success = 0;
    return 0;
}

int apc_parse_and_refuse(int) {
    std::string rest;
    int x = cmtxt("Text string", "", rest, nullptr);
    if (x < 0) return x;
    core.success = 0;
    return 0;
}

// ---- Transfer requests ----------------------------------------------------------

int dobye(int cx) {
    int x = cmcfm();
    if (x < 0) return x;
    core.sstate = setgen(cx == XXBYE ? 'L' : 'F', "", "", ""); // generic logout or finish
    if (core.local) ttflui();
    return 0;
}

int doserver(int) {
    int x = cmcfm();
    if (x < 0) return x;
    start_transfer('x');
    return 0;
}

int doepacket(int) {
    int x = cmcfm();
    if (x < 0) return x;
    ttflui();
    core.epacket = true;
    core.sstate = 'a';
    return 0;
}

// Preconditions are checked once the whole command has been parsed, so a
// refused command takes the rest of its line with it.
int dosend(int cx) {
    core.cmarg.clear();
    core.cmarg2.clear();
    std::string name;
    int wild = 0;
    int x = cmifi("File(s) to send", "", name, wild, cmdpreproc);
    if (x == -3) {
        cmprintf("?A file specification is required\n");
        return -9;
    }
    if (x < 0) return x;
    core.nfils = -1;
    core.cmlist.clear();
    core.fspec = name.substr(0, 300);
    if (cx == XXSEN || cx == XXRSEN) {
        if (wild) {
            if ((x = cmcfm()) < 0) return x;
        } else {
            std::string as;
            if ((x = cmtxt("Name to send it with", "", as, cmdpreproc)) < 0) return x;
            core.cmarg2 = brstrip(as);
        }
    } else if (cx == XXPSEN) {
        if (wild)
            cmprintf("?Sorry, wildcards not permitted in this command\n");
        else
            cmprintf("?Sorry, this command needs 32-bit integers\n");
        return -2;
    } else { // MAIL
        core.mail_options.clear();
        std::string addr;
        if ((x = cmtxt("Address to mail to", "", addr, cmdpreproc)) < 0) return x;
        if (addr.empty()) {
            cmprintf("?Address required\n");
            return -9;
        }
        if (addr.size() > 94) {
            cmprintf("?Option string too long\n");
            return -2;
        }
        core.mail_options = addr;
        core.mail_disposition = true;
    }
    if (cx == XXRSEN && settings.binary != 1) {
        cmprintf("?Sorry, FILE TYPE must be BINARY\n");
        return -9;
    }
    // Without the disposition attribute a MAIL would arrive as a plain file.
    if ((cx == XXMAI || cx == XXRSEN) && !(neg.atcapr && xfer.atenco[AT_DISP])) {
        cmprintf("?Sorry, ATTRIBUTE DISPOSITION must be ON\n");
        return -9;
    }
    core.cmarg = name;
    core.sendmode = cx == XXRSEN ? 2 : cx == XXPSEN ? 3 : 0;
    start_transfer('s');
    return 0;
}

// The list holds at most the 1034 characters of the work buffer; a longer
// list is refused rather than cut.
int domsend(int) {
    core.nfils = 0;
    core.cmlist.clear();
    core.fspec.clear();
    size_t used = 0;
    for (;;) {
        std::string name;
        int wild = 0;
        int x = cmifi("Names of files to send, separated by spaces", "", name, wild, cmdpreproc);
        if (x == -3) break;
        if (x < 0) return x;
        used += name.size() + 1;
        if (used > 1034) {
            cmprintf("?MSEND list too long\n");
            core.cmlist.clear();
            core.nfils = 0;
            return -9;
        }
        core.cmlist.push_back(name);
        core.nfils++;
        if (core.fspec.size() + name.size() + 1 < 300) core.fspec += name + " ";
        if (x == 1) break;
    }
    if (core.nfils == 0) {
        cmprintf("?A file specification is required\n");
        return -9;
    }
    core.cmarg2.clear();
    core.sendmode = 1;
    start_transfer('s');
    if (core.local) ttflui();
    return 0;
}

int doreceive(int) {
    core.cmarg2.clear();
    std::string name;
    int x = cmofi("\nName under which to store the (first) incoming file, or:\n"
                  " name of directory in which to store all the file(s), or:\n"
                  " confirm the command now to store the files in the current\n"
                  " directory under their own names.",
                  "", name, cmdpreproc);
    if (x == -9 || x == -2 || x == -1 || x == -4) return x;
    if (x == -3) name.clear();
    if ((x = cmcfm()) < 0) return x;
    if (!name.empty() && (is_drive(name) || cm_isdir(name))) {
        int r = enter_tmpdir(name);
        if (r < 0) return r;
    } else {
        core.cmarg2 = name;
    }
    start_transfer('v');
    return 0;
}

namespace {

// The local-name field of a multi-line GET, parsed from the text given.
int get_local_name_from(const std::string& text) {
    cminit(0);
    cmstate.cmdbuf = text;
    if (cmstate.cmdbuf.empty() || cmstate.cmdbuf.back() != '\n') cmstate.cmdbuf += '\n';
    std::string local;
    int x = cmofi("Mupeen", core.cmarg.c_str(), local, cmdpreproc);
    if (x < 0 && x != -3) return x;
    if (x != -3) core.cmarg2 = local;
    return 0;
}

int get_remote_name_from(const std::string& text) {
    cminit(0);
    cmstate.cmdbuf = text;
    if (cmstate.cmdbuf.empty() || cmstate.cmdbuf.back() != '\n') cmstate.cmdbuf += '\n';
    std::string remote;
    int x = cmtxt("Oofa", "", remote, cmdpreproc);
    if (x < 0) return x;
    core.cmarg = brstrip(remote);
    if (core.cmarg.empty()) {
        cmprintf("Remote filename missing in multiline GET\n");
        return -9;
    }
    return 0;
}

int get_interactive() {
    loop.saved_prompt = cmgetprompt(81);
    loop.prompt_saved = true;
    bool store = cmstate.recall_store;
    cmstate.recall_store = false;
    auto restore = [&] {
        cmsetprompt(loop.saved_prompt);
        loop.prompt_saved = false;
        cmstate.recall_store = store;
    };
    cmsetprompt(" Remote file specification: ");
    cminit(1);
    if (core.prompt_on) cmshowprompt(nullptr);
    std::string remote;
    int x;
    while ((x = cmtxt("Name of remote file(s)", "", remote, cmdpreproc)) == -1)
        cmreset();
    if (x < 0) {
        restore();
        return x;
    }
    remote = brstrip(remote);
    if (remote.empty()) {
        cmprintf("(cancelled)\n");
        restore();
        return 0;
    }
    core.cmarg = remote;
    cmsetprompt(" Local name to store it under: ");
    cminit(1);
    if (core.prompt_on) cmshowprompt(nullptr);
    std::string local;
    while ((x = cmofi("Local file name", "", local, cmdpreproc)) == -1)
        cmreset();
    if (x == -3) {
        cmprintf("(cancelled)\n");
        core.cmarg.clear();
        restore();
        return 0;
    }
    if (x < 0) {
        restore();
        return x;
    }
    while ((x = cmcfm()) == -1)
        cmreset();
    restore();
    if (x < 0) return x;
    core.cmarg2 = local;
    return 1;
}

} // namespace

int doget(int) {
    std::string remote;
    int x = cmtxt("Name of remote file(s), or carriage return", "", remote, cmdpreproc);
    if (x == -1 || x == -2) return x;
    if (x < 0) return x;
    core.cmarg = brstrip(remote);
    core.cmarg2.clear();
    if (core.cmarg.empty()) {
        int src = script.cmdstk[size_t(script.cmdlvl)].src;
        if (src == CMD_FILE) {
            std::string ln;
            if (getnct(ln, CMDBL) < 0) {
                cmprintf("Command file ends prematurely in multiline GET\n");
                popclvl();
                return -9;
            }
            if ((x = get_remote_name_from(ln)) < 0) return x;
            std::string ln2;
            int r = getnct(ln2, CMDBL);
            if (r < 0) {
                popclvl();
            } else if (!ln2.empty() && (unsigned char)ln2[0] >= ' ' &&
                       (unsigned char)ln2[0] < 127) {
                if ((x = get_local_name_from(ln2)) < 0) return x;
            }
        } else if (src == CMD_MACRO) {
            std::string ln;
            if (getncm(ln, CMDBL) < 0) {
                cmprintf("Macro definition ends prematurely in multiline GET\n");
                return -9;
            }
            if ((x = get_remote_name_from(ln)) < 0) return x;
            std::string ln2;
            if (getncm(ln2, CMDBL) >= 0 && !ln2.empty() && (unsigned char)ln2[0] >= ' ') {
                if (ln2.back() == '\r') ln2.pop_back();
                std::string expanded = xxexpand(ln2);
                if (!expanded.empty())
                    if ((x = get_local_name_from(expanded)) < 0) return x;
            }
        } else {
            x = get_interactive();
            if (x <= 0) return x;
        }
    }
    core.fspec = core.cmarg.substr(0, 300);
    start_transfer('r');
    if (core.local) ttflui();
    if (!core.cmarg2.empty() && (is_drive(core.cmarg2) || cm_isdir(core.cmarg2))) {
        int r = enter_tmpdir(core.cmarg2);
        if (r < 0) {
            core.sstate = 0;
            return r;
        }
    }
    return 0;
}

// ---- Files ----------------------------------------------------------------------

int docd(int) {
    std::string dir;
    int x =
        cmdir("Name of local disk and/or directory,\n       or press the Enter key for the default",
              loop.homedir.c_str(), dir, cmdpreproc);
    if (x == 2) {
        cmprintf("?Wildcards not allowed in directory name\n");
        return -9;
    }
    if (x < 0) return x;
    if ((x = cmcfm()) < 0) return x;
    errno = 0;
    bool ok = zchdir(dir) == 1;
    if (!ok) cmprintf("%s: %s\n", dir.c_str(), std::strerror(errno ? errno : ENOENT));
    cmprintf("%s\n", zgtdir().c_str());
    core.success = ok ? 1 : 0;
    return core.success;
}

int dopwd(int) {
    int x = cmcfm();
    if (x < 0) return x;
    std::string d = current_dir();
    if (d.empty()) {
        cmprintf("?Can't get current directory\n");
        core.success = 0;
        return -9;
    }
    cmprintf("%s\n", d.c_str());
    core.success = 1;
    return 1;
}

// Every matching regular file is unlinked here; success only when every
// one is gone.
int dodelete(int) {
    std::string name;
    int wild = 0;
    int x = cmifi("File(s) to delete", "", name, wild, cmdpreproc);
    if (x == -3) {
        cmprintf("?A file specification is required\n");
        return -9;
    }
    if (x < 0) return x;
    if ((x = cmcfm()) < 0) return x;
    std::vector<std::string> names;
    if (cm_expand(name, names) < 0) {
        cmprintf("?Too many files match - %s\n", name.c_str());
        return -9;
    }
    bool all = !names.empty();
    for (const auto& n : names) {
        struct stat st {};
        bool gone = false;
        if (lstat(n.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) zdelet(n);
        gone = lstat(n.c_str(), &st) != 0;
        if (!gone) all = false;
        if (core.messages_on) cmprintf("%s - %sdeleted\n", n.c_str(), gone ? "" : "not ");
    }
    core.success = all ? 1 : 0;
    return core.success;
}

// The user's switches may go to the shell; the file name is quoted.
int dodirectory(int) {
    std::string name;
    int wild = 0;
    std::string args;
    int x = cmifi2("Device, directory, and/or file specification,\n or switch(es), or '> file'", "",
                   name, wild, 1, cmdpreproc);
    if (x == -3) {
        // List the current directory.
    } else if (x == -2) {
        std::string typed = cmstate.atmbuf;
        // Switches and redirection are the user's own text for the shell;
        // anything else is a name and is quoted.
        if (!typed.empty() && (typed[0] == '-' || typed[0] == '>')) {
            std::string more;
            if ((x = cmtxt("Optional switches and/or redirect for the ls command", "", more,
                           cmdpreproc)) < 0)
                return x;
            args = typed + (more.empty() ? "" : " " + more);
        } else if (typed.find('.') != std::string::npos) {
            cmprintf("%s not found\n", typed.c_str());
            return -9;
        } else {
            std::string more;
            if ((x = cmtxt("Optional switches and/or redirect for the ls command", "", more,
                           cmdpreproc)) < 0)
                return x;
            args = shell_quote(typed) + (more.empty() ? "" : " " + more);
        }
    } else if (x < 0) {
        return x;
    } else {
        std::string more;
        if (x == 0) {
            if ((x = cmtxt("Optional switches and/or redirect for the ls command", "", more,
                           cmdpreproc)) < 0)
                return x;
        }
        std::string quoted;
        if (wild) {
            std::vector<std::string> names;
            cm_expand(name, names);
            for (const auto& n : names)
                quoted += (quoted.empty() ? "" : " ") + shell_quote(n);
        } else {
            quoted = shell_quote(name);
        }
        args = quoted + (more.empty() ? "" : " " + more);
    }
    const char* e = std::getenv("LV_DIR");
    std::string cmd = (e && *e) ? e : "ls -l";
    if (!args.empty()) cmd += " " + args;
    ConsoleLent lent;
    zsystem(cmd);
    core.success = 1;
    return 1;
}

int dotype(int) {
    std::string name;
    int x = cmifi1("File to type", name, "?Name of an existing file", "?A single file please", -2,
                   cmdpreproc);
    if (x < 0 || (x = cmcfm()) < 0) return x;
    int r = run_program("LV_TYPE", "cat", {name});
    core.success = r == 0 ? 1 : 0;
    return core.success;
}

int dowho(int) {
    std::string who;
    int x = cmtxt("user name", "", who, cmdpreproc);
    if (x < 0) return x;
    std::vector<std::string> args;
    if (!who.empty()) args.push_back(who);
    core.success = run_program("LV_WHO", "who", args) < 0 ? 0 : 1;
    return core.success;
}

int dorename(int) {
    std::string from, to;
    int x = cmifi1("File to rename", from, "?Name of existing file required",
                   "\n?Please specify a single file", -9, cmdpreproc);
    if (x < 0) return x;
    x = cmofi("New name", "", to, cmdpreproc);
    if (x == -3) {
        cmprintf("?New name for file required\n");
        return -9;
    }
    if (x < 0) return x;
    if ((x = cmcfm()) < 0) return x;
    if (zrename(from, to) != 0) { // a directory as the new name moves the file into it
        cmprintf("?Can't rename %s to %s\n", from.c_str(), to.c_str());
        return -9;
    }
    core.success = 1;
    return 1;
}

int dospace(int) {
    std::string where;
    int x = cmtxt("Press Enter for the current directory's file system,\n or specify a directory",
                  "", where, cmdpreproc);
    if (x < 0) return x;
    if (where.empty()) {
        cmprintf(" Free space: %lldK\n", (long long)(zdiskfree(0) / 1024));
    } else {
        // There are no drive letters: a directory names the file system.
        struct statvfs sv {};
        if (statvfs(where.c_str(), &sv) != 0) {
            cmprintf("%s: %s\n", where.c_str(), std::strerror(errno));
            core.success = 0;
            return -9;
        }
        cmprintf(" %s: %lldK free\n", where.c_str(),
                 (long long)(sv.f_bavail * (unsigned long long)sv.f_frsize / 1024));
    }
    core.success = 1;
    return 1;
}

int doprint(int) {
    std::string name, opts;
    int wild = 0;
    int x = cmifi("File to print", "", name, wild, cmdpreproc);
    if (x == -3) {
        cmprintf("?A file specification is required\n");
        return -9;
    }
    if (x < 0) return x;
    if (wild) {
        cmprintf("?Wildcards not allowed\n");
        return -9;
    }
    if ((x = cmtxt("Local print command options, or carriage return", "", opts, cmdpreproc)) < 0)
        return x;
    if (program_missing(zfs.print_program)) {
        core.success = 0;
        return 0;
    }
    int r;
    {
        ConsoleLent lent;
        r = zprintfile(opts, name);
    }
    core.success = r == 0 ? 1 : 0;
    return core.success;
}

// ---- External programs ----------------------------------------------------------

int dorun(int) {
    std::string text;
    int x = cmtxt("System command to execute", "", text, cmdpreproc);
    if (x < 0) return x;
    int r;
    {
        ConsoleLent lent;
        r = zshcmd(text);
    }
    core.success = r > 0 ? 1 : 0;
    return core.success;
}

int doping(int) {
    std::string dflt;
    if (settings.network && !line.ttname.empty())
        dflt = line.ttname.substr(0, line.ttname.find(':'));
    std::string host;
    int x = cmtxt("IP host name or number", dflt.c_str(), host, cmdpreproc);
    if (x < 0) return x;
    std::vector<std::string> args = split_words(host);
    core.success = run_program(nullptr, "ping", args) < 0 ? 0 : 1;
    return core.success;
}

int doredirect(int) {
    std::string help =
        "Local command to run,\nwith its standard input/output redirected to " + line.ttname + "\n";
    std::string text;
    int x = cmtxt(help.c_str(), "", text, cmdpreproc);
    if (x < 0) return x;
    // Checked after the whole command is read, so none of it runs as a
    // command of its own.
    if (!core.local || line.ttyfd < 0) {
        cmprintf("?SET LINE or SET HOST required first\n");
        return -9;
    }
    if (settings.network || line.ttmodem < 0) {
        cmprintf("?Sorry, REDIRECT doesn't work on network connections\n");
        return -9;
    }
    int r;
    {
        ConsoleLent lent;
        r = redirectcmd(text.c_str());
    }
    core.success = r;
    return r;
}

// ---- Settings, information ------------------------------------------------------

int doclear(int) {
    int x = cmkey(clear_keys, "buffer(s) to clear", "both", cmdpreproc);
    if (x < 0) return x;
    int y = cmcfm();
    if (y < 0) return y;
    bool ok = true;
    if (x & 1) ok = ttflui() == 0 || line.ttyfd < 0;
    if (x & 2) inp_clear();
    core.success = ok ? 1 : 0;
    return core.success;
}

int doenable(int cx) {
    int x =
        cmkey(enable_keys, cx == XXDIS ? "Server function to disable" : "Server function to enable",
              "", cmdpreproc);
    if (x == -3) {
        cmprintf("?Name of server function required\n");
        return -9;
    }
    if (x < 0) return x;
    int y = cmcfm();
    if (y < 0) return y;
    int v = cx == XXENA ? 1 : 0;
    if (x == EN_ALL) {
        for (int i = 0; i < 17; i++)
            if (i != EN_ASG) settings.server_enabled[i] = v;
    }
    if (x == EN_ALL || x == EN_ASG)
        settings.server_enabled[EN_ASG] = v;
    else
        settings.server_enabled[x] = v;
    return 1;
}

int doecho(int cx) {
    std::string text;
    int x = cmtxt(cx == XXAPC ? "Application Program Command text" : "Text to be echoed", "", text,
                  cmdpreproc);
    if (x < 0) return x;
    text = brstrip(text);
    if (cx == XXAPC)
        cmprintf("%c_%s%c\\", 27, text.c_str(), 27);
    else
        cmprintf("%s\n", text.c_str());
    cmflush();
    return 1;
}

int doexitcmd(int) {
    int n = 0;
    int x = cmnum("exit status code", "", 10, n, cmdpreproc);
    if (x == -3)
        n = core.exit_status;
    else if (x < 0)
        return x;
    if ((x = cmcfm()) < 0) return x;
    if (!okexit(0)) {
        core.success = 0;
        return 0;
    }
    doexit(n, -1);
}

int docomment(int) {
    std::string text;
    int x = cmtxt("Text of comment line", "", text, nullptr);
    return x < 0 ? x : 0;
}

int dohangup(int) {
    int x = cmcfm();
    if (x < 0) return x;
    int r = mdmhup();
    if (r < 1 && tthangup() > 0) r = 1;
    core.success = r > 0 ? 1 : 0;
    return core.success;
}

int dosuspend(int) {
    int x = cmcfm();
    if (x < 0) return x;
    cmprintf("Sorry, this version of Lorvet cannot be suspended\n");
    return 0;
}

int docheck(int) {
    int x = cmkey(feature_keys, "", "", cmdpreproc);
    if (x < 0) return x;
    std::string word = cmstate.atmbuf;
    int y = cmcfm();
    if (y < 0) return y;
    int idx = -1;
    kwlookup(feature_keys, word, &idx);
    const char* full = idx >= 0 ? feature_keys[idx].name : word.c_str();
    bool there = have_feature(Feature(x));
    if (core.messages_on)
        cmprintf(" %s%s available\n", full, there ? "" : " not");
    else if (!there)
        cmprintf(" CHECK: %s not available\n", full);
    core.success = there ? 1 : 0;
    return core.success;
}

int dohelpcmd(int) {
    int x = cmkey2(command_table(), "Lorvet command", "help", CMD_TOKENS, cmdpreproc);
    // "@" and "<" are in the command table (for RUN and REDIRECT) but as
    // topics of HELP they are tokens like any other: only "!", "#", ";"
    // and ":" name a command there.
    if (x >= 0 && !cmstate.atmbuf.empty() &&
        (cmstate.atmbuf[0] == '@' || cmstate.atmbuf[0] == '<')) {
        cmprintf("\n?Invalid - %s\n", cmstate.cmdbuf.c_str());
        return -2;
    }
    if (x == -5) {
        char t = cmstate.atmbuf.empty() ? 0 : cmstate.atmbuf[0];
        ungword();
        if (t == '!')
            x = XXSHE;
        else if (t == '#' || t == ';')
            x = XXCOM;
        else if (t == ':')
            x = XXLBL;
        else {
            cmprintf("\n?Invalid - %s\n", cmstate.cmdbuf.c_str());
            return -2;
        }
        // The rest of the line is the topic's own text; nothing to confirm.
        std::string rest;
        cmtxt("", "", rest, nullptr);
    }
    return dohelp(x);
}

} // namespace lv
