// Server services. Every generic command is split into its fields by one
// bounds-checked reader (genfields), so no service ever reads past what the
// client sent. Listings, deletions, typing a file and WHO are done here in
// the program: the client's text names files, it is never a command line.
// Queries look values up by name and never run the backslash expander on
// the client's text; assignments refuse the macros the program runs on
// its own.
#include "protocol/server.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "comm/line.h"
#include "core/settings.h"
#include "core/log.h"
#include "core/program.h"
#include "files/files.h"
#include "protocol/encode.h"
#include "protocol/packet.h"
#include "protocol/xfer.h"
#include "script/macros.h"

namespace lv {

SrvState srv;

const char* const srvhelp = "Lorvet Server REMOTE Commands:\r\n"
                            "\r\n"
                            "GET files  REMOTE CD [dir]     REMOTE DIRECTORY [files]\r\n"
                            "SEND files REMOTE SPACE [dir]  REMOTE HOST command\r\n"
                            "FINISH     REMOTE DELETE files REMOTE TYPE files\r\n"
                            "BYE        REMOTE HELP         REMOTE SET parameter value\r\n"
                            "                               REMOTE QUERY type variable\r\n"
                            "                               REMOTE ASSIGN variable value\r\n"
                            "\r\n";

namespace {

constexpr size_t TITLE_MAX = 255;            // room of the reply title
constexpr size_t QUERY_MAX = 4096;           // room for a queried value
constexpr size_t TYPE_MAX = 4 * 1024 * 1024; // several files typed at once are held in memory
constexpr const char* WHO_TEXT = " Lorvet for Linux Server";

bool permitted(int sv) {
    return settings.server_enabled[sv] != 0;
}

int refuse(std::string& msg, const char* text) {
    msg = text;
    return SRV_REFUSE;
}

// Local names and the client's own text go back to its screen without
// control characters.
std::string printable(const std::string& s) {
    std::string r = s;
    for (auto& c : r)
        if ((unsigned char)c < 32 || c == 127) c = '?';
    return r;
}

// Acknowledges with a text; -1 when it does not fit one packet.
int ack_with(const std::string& s) {
    std::vector<unsigned char> b(size_t(neg.spsiz) + MAXGROUP + 8);
    if (encstr_into(b.data(), s, neg.spsiz) < 0) return -1;
    ack1(b.data());
    return 0;
}

// A text reply goes as text whatever the file mode; tinit restores it.
void reply_mode(const std::string& title) {
    xfer.nfils = 0;
    xfer.displaymode = 1;
    xfer.cmarg2.clear();
    xfer.replytitle = title.substr(0, TITLE_MAX);
    if (settings.binary) {
        if (xfer.saved_binary < 0) xfer.saved_binary = settings.binary;
        settings.binary = 0;
    }
}

int reply_from_string(const std::string& text, const std::string& title) {
    reply_mode(title);
    enc.first = 1;
    enc.fromstring = 1;
    enc.strsrc = text;
    enc.strpos = 0;
    enc.nsrcq = 0;
    return sinit();
}

// The reply's data is what is open on ZINFN (a command's output or a file).
int reply_from_zin(const std::string& title) {
    reply_mode(title);
    enc.fromstring = 0;
    if (!sinit()) {
        zfclose(ZINFN);
        return 0;
    }
    // The one source is on ZINFN: that is what closein closes, and no
    // other file follows it.
    xfer.sndsrc = 1;
    return 1;
}

// The names a file pattern matches, sorted.
std::vector<std::string> expand(const std::string& spec) {
    std::vector<std::string> v;
    if (zxpand(spec) <= 0) return v;
    std::string n;
    while (znext(n) > 0)
        v.push_back(n);
    std::sort(v.begin(), v.end());
    return v;
}

bool regular(const std::string& name, bool follow) {
    struct stat st {};
    int r = follow ? ::stat(name.c_str(), &st) : ::lstat(name.c_str(), &st);
    return r == 0 && S_ISREG(st.st_mode);
}

std::string listing_line(const std::string& name, int64_t size, time_t mtime, bool dir) {
    char when[32] = "";
    std::tm tmv{};
    if (localtime_r(&mtime, &tmv)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &tmv);
    char b[64];
    if (dir)
        std::snprintf(b, sizeof b, "%s %14s  ", when, "<DIR>");
    else
        std::snprintf(b, sizeof b, "%s %14lld  ", when, (long long)size);
    return b + printable(name) + "\r\n";
}

int serve_directory(const std::string& spec, std::string& msg) {
    std::string text;
    int64_t files = 0, bytes = 0;
    auto count = [&](bool dir, int64_t size) {
        if (!dir) {
            files++;
            bytes += size;
        }
    };
    if (spec.empty() || isdir(spec)) {
        ZDirList list;
        if (!zdiropen(spec.empty() ? "." : spec, list)) return refuse(msg, "Can't list directory");
        std::vector<ZDirEntry> es;
        while (const ZDirEntry* e = zdirnext(list))
            if (!e->name.empty() && e->name[0] != '.') es.push_back(*e);
        zdirclose(list);
        std::sort(es.begin(), es.end(),
                  [](const ZDirEntry& a, const ZDirEntry& b) { return a.name < b.name; });
        for (const auto& e : es) {
            text += listing_line(e.name, e.size, e.mtime, e.isdir);
            count(e.isdir, e.size);
        }
    } else {
        std::vector<std::string> names = expand(spec);
        if (names.empty()) return refuse(msg, "Can't list directory");
        for (const auto& n : names) {
            struct stat st {};
            // A link that leads outside the served directory is not listed.
            if (!zbeneath(n) || ::stat(n.c_str(), &st) != 0) continue;
            bool dir = S_ISDIR(st.st_mode);
            text += listing_line(n, st.st_size, st.st_mtime, dir);
            count(dir, st.st_size);
        }
    }
    char b[80];
    std::snprintf(b, sizeof b, " %lld file(s), %lld bytes\r\n", (long long)files, (long long)bytes);
    text += b;
    if (!reply_from_string(text, "dir " + spec)) return refuse(msg, "Can't list directory");
    return SRV_REPLY;
}

int serve_delete(const std::string& spec, std::string& msg) {
    if (spec.empty()) return refuse(msg, "Can't remove file");
    std::string text;
    int removed = 0;
    for (const auto& n : expand(spec)) {
        // Only files: a directory or a device named by the client stays.
        if (regular(n, false) && zremove(n) == 0) {
            text += printable(n) + "\r\n";
            removed++;
            tlog(F110, "Deleted by client:", n.c_str(), 0);
        } else {
            text += "?Not removed: " + printable(n) + "\r\n";
        }
    }
    if (removed == 0) return refuse(msg, "Can't remove file");
    if (!reply_from_string(text, "del " + spec)) return refuse(msg, "Can't remove file");
    return SRV_REPLY;
}

int serve_type(const std::string& spec, std::string& msg) {
    std::vector<std::string> names;
    if (!spec.empty())
        for (const auto& n : expand(spec))
            if (zkind(n) == 1) names.push_back(n);
    if (names.empty()) return refuse(msg, "Can't type file");
    std::string title = "type " + spec;
    if (names.size() == 1) {
        // One file goes straight from disk, however long it is.
        if (zopeni(ZINFN, names[0]) != 1) return refuse(msg, "Can't type file");
        if (!reply_from_zin(title)) return refuse(msg, "Can't type file");
        return SRV_REPLY;
    }
    std::string text;
    for (const auto& n : names) {
        std::FILE* f = std::fopen(n.c_str(), "rb");
        if (!f) continue;
        int c;
        while (text.size() < TYPE_MAX && (c = std::fgetc(f)) != EOF) {
            if (c == '\n') text += '\r';
            text += char(c);
        }
        std::fclose(f);
    }
    if (!reply_from_string(text, title)) return refuse(msg, "Can't type file");
    return SRV_REPLY;
}

// ---- Variables ------------------------------------------------------------------

bool plain_name(const std::string& s) {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (c < 32 || c == 127 || c == '\\' || c == '(' || c == ')') return false;
    return true;
}

std::string lower(std::string s) {
    for (auto& c : s)
        c = char(std::tolower((unsigned char)c));
    return s;
}

// \%c as the expander reads it: a macro argument while a macro runs, else
// a global variable.
VarText* global_slot(int c) {
    if (c >= '0' && c <= '9' && script.maclvl >= 0)
        return &script.macs[size_t(script.maclvl)].args[size_t(c - '0')];
    if (c < '!' || c > '~') return nullptr;
    return &script.globals[size_t(std::tolower(c))];
}

// "x[n]" of an array reference: the array's index and the element.
bool array_element(const std::string& s, int& ai, int& elem) {
    if (s.size() < 4 || s[1] != '[' || s.back() != ']') return false;
    int l = std::tolower((unsigned char)s[0]);
    if (l == '@')
        ai = 0;
    else if (l >= 'a' && l <= 'z')
        ai = l - 'a' + 1;
    else
        return false;
    std::string digits = s.substr(2, s.size() - 3);
    if (digits.empty() || digits.size() > 5) return false;
    for (char c : digits)
        if (!std::isdigit((unsigned char)c)) return false;
    elem = std::atoi(digits.c_str());
    return true;
}

int lookup(char kind, const std::string& name, std::string& val) {
    if (!plain_name(name)) return -1;
    switch (kind) {
    case 'v': {
        bool found = false;
        val = varvalue(name, &found);
        return found ? 0 : -1;
    }
    case '$': {
        const char* e = std::getenv(name.c_str());
        if (!e) return -1;
        val = e;
        return 0;
    }
    case 'm': {
        int x = mxlook(name);
        if (x < 0) return -1;
        val = script.mactab[size_t(x)].def;
        return 0;
    }
    }
    return -1;
}

} // namespace

// The value of a queried variable: the type letter and name, or a plain
// reference (\%c, \&x[n], \v(name), \$(name), \m(name)).
int query_value(const std::string& type, const std::string& name, std::string& val) {
    if (!name.empty() && name[0] == '\\') {
        if (name.size() == 3 && name[1] == '%') {
            VarText* v = global_slot((unsigned char)name[2]);
            if (!v) return -1;
            val = v->text;
            return 0;
        }
        if (name.size() > 2 && name[1] == '&') {
            int ai = 0, elem = 0;
            if (!array_element(name.substr(2), ai, elem)) return -1;
            const auto& a = script.arrays[size_t(ai)];
            if (script.arraysize[size_t(ai)] == 0 || elem < 0 || size_t(elem) >= a.size())
                return -1;
            val = a[size_t(elem)].text;
            return 0;
        }
        if (name.size() > 4 && name[2] == '(' && name.back() == ')') {
            char k = char(std::tolower((unsigned char)name[1]));
            return lookup(k, name.substr(3, name.size() - 4), val);
        }
        return -1;
    }
    if (type.size() != 1) return -1;
    switch (type[0]) {
    case 'K': return lookup('v', name, val);
    case 'S': return lookup('$', name, val);
    case 'G': return lookup('m', name, val);
    }
    return -1;
}

// Names a client may define: not the ones the program runs by itself
// (on exit, for the command line, for APC, the loop machinery).
bool assignable(const std::string& given) {
    std::string n = !given.empty() && given[0] == '\\' ? given.substr(1) : given;
    if (!plain_name(n)) return false;
    std::string l = lower(n);
    if (l == "on_exit" || l == "apc_commands" || l == "cl_commands" || l[0] == '_') return false;
    if (l[0] == '%') return l.size() == 2;
    if (l[0] == '&') {
        int ai = 0, elem = 0;
        return array_element(l.substr(1), ai, elem);
    }
    return true;
}

namespace {

int serve_variable(const GenFields& g, std::string& msg) {
    if (g.f[0] == "Q") {
        if (!permitted(SV_QUE)) return refuse(msg, "REMOTE QUERY disabled");
        std::string val;
        if (query_value(g.f[1], g.f[2], val) < 0) return refuse(msg, "Can't get value");
        if (val.size() > QUERY_MAX) return refuse(msg, "Value too long");
        srv.querybuf = val;
        if (ack_with(val) == 0) return SRV_DONE;
        if (!sndtext(val)) return refuse(msg, "Can't send value");
        return SRV_REPLY;
    }
    if (g.f[0] == "S") {
        if (!permitted(SV_ASG)) return refuse(msg, "REMOTE ASSIGN disabled");
        if (!assignable(g.f[1])) return refuse(msg, "REMOTE ASSIGN failed");
        // The peer's text is kept as it stands, never run as escapes.
        if (addmac_verbatim(g.f[1], g.f[2]) < 0) return refuse(msg, "REMOTE ASSIGN failed");
        ack();
        return SRV_DONE;
    }
    return refuse(msg, "Badly formed server command");
}

// ---- Settings -------------------------------------------------------------------

// A whole decimal number (no sign, at most 18 digits).
bool number(const std::string& s, int64_t& v) {
    if (s.empty() || s.size() > 18) return false;
    v = 0;
    for (char c : s) {
        if (!std::isdigit((unsigned char)c)) return false;
        v = v * 10 + (c - '0');
    }
    return true;
}

int attribute_switch(int code) {
    switch (code) {
    case 133:
    case 148: return AT_LENK;
    case 134: return AT_FTYP;
    case 135: return AT_DATE;
    case 139: return AT_BLKS;
    case 141: return AT_ENCO;
    case 142: return AT_DISP;
    case 145: return AT_SYSI;
    case 147: return AT_SYSP;
    }
    return -1;
}

} // namespace

bool srv_outside(const std::string& name) {
    if (permitted(SV_CWD)) return false;
    std::string s;
    zstrip(name, s);
    return s != name || name == ".." || name == "." || !zbeneath(name);
}

// ---- Field reader ---------------------------------------------------------------

int genfields(const std::string& cmd, size_t pos, GenFields& out) {
    out = GenFields{};
    while (out.n < 3) {
        if (pos >= cmd.size() || cmd[pos] == '\0') return 0;
        unsigned char c = (unsigned char)cmd[pos++];
        size_t left = cmd.size() - pos;
        size_t len;
        if (c == ' ') {
            len = left; // a long field: the rest of the data
        } else {
            if (c < 32 || c > 126) return -1;
            len = size_t(c - 32);
            if (len > left) return -1;
        }
        std::string f = cmd.substr(pos, len);
        // A NUL inside a field would cut the name the system sees.
        if (f.find('\0') != std::string::npos) return -1;
        out.f[size_t(out.n++)] = f;
        pos += len;
    }
    return 0;
}

// ---- Replies --------------------------------------------------------------------

int sndtext(const std::string& text) {
    return reply_from_string(text, versio);
}

int sndspace(int drive) {
    long long k = (long long)(zdiskfree(drive ? drive - 64 : 0) / 1024);
    char b[80];
    if (drive)
        std::snprintf(b, sizeof b, " Drive %c: %lldK free\n", drive, k);
    else
        std::snprintf(b, sizeof b, " Free space: %lldK\n", k);
    return reply_from_string(b, "free space");
}

int cwd(const GenFields& g) {
    const std::string& dir = g.f[0];
    tlog(F110, "Directory requested: ", dir.c_str(), 0);
    if (!zchdir(dir)) {
        debug(F110, "cwd failed", dir.c_str(), 0);
        tlog(F110, "Failed to change directory to", dir.c_str(), 0);
        return 0;
    }
    std::string now = zgtdir();
    debug(F110, "cwd", now.c_str(), 0);
    if (ack_with(now) < 0) ack();
    tlog(F110, "Changed directory to", now.c_str(), 0);
    return 1;
}

int syscmd(const std::string& prefix, const std::string& arg) {
    if (prefix.empty()) return 0;
    std::string cmd = prefix + arg;
    debug(F110, "syscmd", cmd.substr(0, TITLE_MAX).c_str(), 0);
    if (zxcmd(ZINFN, cmd) <= 0) {
        debug(F100, "syscmd zxcmd failed", "", 0);
        return 0;
    }
    debug(F100, "syscmd zxcmd ok", "", 0);
    return reply_from_zin(cmd);
}

int remset(const std::string& codetext, const std::string& value) {
    int64_t code = 0, v = 0;
    if (!number(codetext, code)) code = -1;
    debug(F111, "remset", codetext.c_str(), long(code));
    debug(F110, "remset", value.c_str(), 0);
    if (code >= 232 && code <= 248) code -= 100;
    bool isnum = number(value, v);
    auto flag = [&]() { return isnum && (v == 0 || v == 1); };
    switch (code) {
    case 132:
        if (!flag()) return 0;
        neg.atcapr = int(v);
        return 1;
    case 133:
    case 134:
    case 135:
    case 139:
    case 141:
    case 142:
    case 145:
    case 147:
    case 148: {
        if (!flag()) return 0;
        int s = attribute_switch(int(code));
        xfer.atenci[size_t(s)] = xfer.atenco[size_t(s)] = int(v);
        return 1;
    }
    case 300:
        if (!isnum || v > 4) return 0;
        settings.binary = int(v);
        xfer.saved_binary = -1;
        return 1;
    case 301:
        if (!flag()) return 0;
        neg.fnconv = 1 - int(v);
        return 1;
    case 302:
        if (!isnum || !(v <= 4 || v == 6)) return 0;
        settings.fncact = int(v);
        if (v == 0) settings.fncwarn = 1;
        if (v == 1) settings.fncwarn = 0;
        return 1;
    case 310:
        if (!flag()) return 0;
        xfer.keepincomplete = int(v);
        return 1;
    case 311:
    case 312:
    case 313:
    case 314:
    case 315:
        if (!isnum) return 0;
        srv.frecord[size_t(code - 311)] = v;
        if (code == 311) xfer.fblksize = v;
        return 1;
    case 400:
        if (isnum && v >= 1 && v <= 4)
            neg.bctr = int(v);
        else if (!value.empty() && (value[0] == 'B' || value[0] == 'b'))
            neg.bctr = 4;
        else
            return 0;
        return 1;
    case 401:
        if (!isnum || v < 10) return 0;
        neg.urpsiz = int(std::min<int64_t>(v, MAXSP));
        neg.rpsiz = int(std::min<int64_t>(v, 94));
        fitrpsiz();
        return 1;
    case 402:
        if (!isnum || v > 998) return 0;
        neg.rtimo = chktimo(int(v), neg.send_timeout_set);
        return 1;
    case 403:
        if (!isnum || v > 94) return 0;
        neg.retry_set = int(v);
        return 1;
    case 404:
        if (!isnum || v > 32767) return 0;
        xfer.server_timeout = int(v);
        return 1;
    case 405: {
        int cs = tcs_by_designator(value);
        debug(F111, "remset xfer charset lookup", value.c_str(), cs);
        if (cs < 0) return 0;
        xfer.tcharset = cs;
        return 1;
    }
    case 406:
        if (!isnum || v > MAXWS) return 0;
        if (pkt.buffers_set && rcvcap(v == 0 ? 1 : int(v)) < 10) return 0;
        neg.wslotr = v == 0 ? 1 : int(v);
        neg.swcapr = 1;
        fitrpsiz();
        return 1;
    }
    return 0;
}

// ---- Dispatch -------------------------------------------------------------------

int srvgen(const std::string& cmd, std::string& msg) {
    GenFields g;
    if (cmd.empty() || genfields(cmd, 1, g) < 0) return refuse(msg, "Badly formed server command");
    const std::string& arg = g.f[0];
    switch (cmd[0]) {
    case 'A':
        if (!permitted(SV_CWD)) return refuse(msg, "REMOTE CD disabled");
        if (ack_with(zgtdir()) < 0) ack();
        return SRV_DONE;
    case 'C':
        if (!permitted(SV_CWD)) return refuse(msg, "REMOTE CD disabled");
        return cwd(g) ? SRV_DONE : refuse(msg, "Can't change directory");
    case 'D':
        if (!permitted(SV_DIR)) return refuse(msg, "REMOTE DIRECTORY disabled");
        if (srv_outside(arg)) return refuse(msg, "Access denied");
        return serve_directory(arg, msg);
    case 'E':
        if (!permitted(SV_DEL)) return refuse(msg, "REMOTE DELETE disabled");
        if (srv_outside(arg)) return refuse(msg, "Access denied");
        return serve_delete(arg, msg);
    case 'T':
        if (!permitted(SV_TYP)) return refuse(msg, "REMOTE TYPE disabled");
        if (srv_outside(arg)) return refuse(msg, "Access denied");
        return serve_type(arg, msg);
    case 'W':
        if (!permitted(SV_WHO)) return refuse(msg, "REMOTE WHO disabled");
        if (!reply_from_string(WHO_TEXT + printable(arg) + "\r\n",
                               std::string("@echo ") + WHO_TEXT + arg))
            return refuse(msg, "Can't do who command");
        return SRV_REPLY;
    case 'U': {
        if (!permitted(SV_SPA)) return refuse(msg, "REMOTE SPACE disabled");
        int drive = 0;
        bool isdrive = arg.size() <= 1 || arg[1] == ':';
        if (isdrive && !arg.empty() && std::isalpha((unsigned char)arg[0]))
            drive = std::toupper((unsigned char)arg[0]);
        else if (!arg.empty() && !permitted(SV_CWD))
            return refuse(msg, "Access denied");
        if (!sndspace(drive)) return refuse(msg, "Can't send space");
        return SRV_REPLY;
    }
    case 'H':
        if (!sndtext(srvhelp)) return refuse(msg, "Can't send help");
        return SRV_REPLY;
    case 'S':
        if (!permitted(SV_SET)) return refuse(msg, "REMOTE SET disabled");
        if (!remset(g.f[0], g.f[1])) return refuse(msg, "Unknown REMOTE SET parameter");
        ack();
        return SRV_DONE;
    case 'V': return serve_variable(g, msg);
    case 'F':
        if (!permitted(SV_FIN)) return refuse(msg, "FINISH disabled");
        ack();
        return SRV_FINISH;
    case 'L':
        if (!permitted(SV_BYE)) return refuse(msg, "BYE disabled");
        ack();
        ttisopen();
        if (!core.quiet && core.local) conmsg("\n");
        doexit(3, -1);
    }
    return refuse(msg, "Unimplemented REMOTE command");
}

int srvhost(const std::string& command, std::string& msg) {
    if (!permitted(SV_HOS)) return refuse(msg, "REMOTE HOST disabled");
    if (!syscmd(command, "")) return refuse(msg, "Can't do system command");
    return SRV_REPLY;
}

} // namespace lv
