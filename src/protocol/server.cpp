// Server services. Every generic command is split into its fields by one
// bounds-checked reader (generic_fields), so no service ever reads past what the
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
#include "core/log.h"
#include "core/program.h"
#include "core/settings.h"
#include "files/files.h"
#include "protocol/encode.h"
#include "protocol/packet.h"
#include "protocol/xfer.h"
#include "script/macros.h"

namespace lv {

// Server state shared across services: a query's value is kept in last_query, and REMOTE SET codes
// 311 to 315 write into file_record.
SrvState srv;

// Sent whole as a text reply by the 'H' command; lines end in CR LF, as on the client's screen.
const char* const server_help = "Lorvet Server REMOTE Commands:\r\n"
                                "\r\n"
                                "GET files  REMOTE CD [dir]     REMOTE DIRECTORY [files]\r\n"
                                "SEND files REMOTE SPACE [dir]  REMOTE HOST command\r\n"
                                "FINISH     REMOTE DELETE files REMOTE TYPE files\r\n"
                                "BYE        REMOTE HELP         REMOTE SET parameter value\r\n"
                                "                               REMOTE QUERY type variable\r\n"
                                "                               REMOTE ASSIGN variable value\r\n"
                                "\r\n";

namespace {

// reply_mode cuts each reply title to this length, and run_system_command logs at most this much
// of a command.
constexpr size_t TITLE_MAX = 255;            // room of the reply title
// A longer value is refused outright rather than sent in pieces.
constexpr size_t QUERY_MAX = 4096;           // room for a queried value
// The total cap across all files: once the text reaches it, no more bytes are read, and later
// files are opened but add nothing.
constexpr size_t TYPE_MAX = 4 * 1024 * 1024; // several files typed at once are held in memory
constexpr const char* WHO_TEXT = " Lorvet for Linux Server";

// The service number indexes settings.server_enabled; any nonzero entry allows the service.
bool permitted(int sv) {
    return settings.server_enabled[sv] != 0;
}

// Sets the client's message and returns SRV_REFUSE, so a service can refuse and return in one
// statement.
int refuse(std::string& msg, const char* text) {
    msg = text;
    return SRV_REFUSE;
}

// Local names and the client's own text go back to its screen without
// control characters.
std::string printable(const std::string& s) {
    // The cast keeps bytes 128 to 255 from looking negative, so only C0 controls and DEL become
    // '?'.
    std::string r = s;
    for (auto& c : r)
        if ((unsigned char)c < 32 || c == 127) c = '?';
    return r;
}

// Acknowledges with a text; -1 when it does not fit one packet.
int ack_with(const std::string& s) {
    // The extra MAX_GROUP_LENGTH + 8 bytes leave room for an encoder that writes one group past
    // send_size before it sees the limit.
    std::vector<unsigned char> b(size_t(neg.send_size) + MAX_GROUP_LENGTH + 8);
    if (encode_string_into(b.data(), s, neg.send_size) < 0) return -1;
    ack_with_data(b.data());
    return 0;
}

// A text reply goes as text whatever the file mode; transaction_init restores it.
void reply_mode(const std::string& title) {
    // No file list follows; the reply goes to the client's screen, under no as-name.
    xfer.send_file_count = 0;
    xfer.screen_transfer = 1;
    xfer.transfer_as_name.clear();
    xfer.reply_title = title.substr(0, TITLE_MAX);
    // Only the first reply saves the mode (saved_binary below 0 means nothing is saved yet), so a
    // second reply cannot save the text mode it set itself.
    if (settings.binary) {
        if (xfer.saved_binary < 0) xfer.saved_binary = settings.binary;
        settings.binary = 0;
    }
}

// The encoder is pointed at the string from position 0 as the first data; the result is
// send_init's, which callers treat as zero for failure.
int reply_from_string(const std::string& text, const std::string& title) {
    reply_mode(title);
    enc.first = 1;
    enc.string_source = 1;
    enc.source_string = text;
    enc.source_pos = 0;
    enc.source_queued = 0;
    return send_init();
}

// The reply's data is what is open on SLOT_SEND (a command's output or a file).
int reply_from_zin(const std::string& title) {
    // On failure the file or command output already open on SLOT_SEND is closed, so nothing stays
    // open after a refusal.
    reply_mode(title);
    enc.string_source = 0;
    if (!send_init()) {
        file_close(SLOT_SEND);
        return 0;
    }
    // The one source is on SLOT_SEND: that is what close_input closes, and no
    // other file follows it.
    xfer.send_source = 1;
    return 1;
}

// The names a file pattern matches, sorted.
std::vector<std::string> expand(const std::string& spec) {
    // A pattern with no matches, or one that fails to expand, gives an empty list; matches are
    // sorted in byte order.
    std::vector<std::string> v;
    if (wildcard_expand(spec) <= 0) return v;
    std::string n;
    while (wildcard_next(n) > 0)
        v.push_back(n);
    std::sort(v.begin(), v.end());
    return v;
}

// With follow false, lstat is used, so a symbolic link is never taken for a regular file even when
// it leads to one.
bool regular(const std::string& name, bool follow) {
    struct stat st {};
    int r = follow ? ::stat(name.c_str(), &st) : ::lstat(name.c_str(), &st);
    return r == 0 && S_ISREG(st.st_mode);
}

// The date stays empty if localtime_r fails; the size is right-aligned in 14 columns, for example
// 1234 as ten spaces then 1234, or "<DIR>" for a directory.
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

// Builds the whole listing as one string, with a summary line, and sends it as a text reply.
int serve_directory(const std::string& spec, std::string& msg) {
    std::string text;
    int64_t files = 0, bytes = 0;
    // Only non-directories add to the file count and byte total.
    auto count = [&](bool dir, int64_t size) {
        if (!dir) {
            files++;
            bytes += size;
        }
    };
    // An empty spec lists the current directory; a directory name lists its contents rather than
    // the name itself.
    if (spec.empty() || is_a_directory(spec)) {
        DirList list;
        if (!dir_open(spec.empty() ? "." : spec, list)) return refuse(msg, "Can't list directory");
        std::vector<DirEntry> es;
        while (const DirEntry* e = dir_next(list))
            if (!e->name.empty() && e->name[0] != '.') es.push_back(*e);
        dir_close(list);
        std::sort(es.begin(), es.end(),
                  [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
        for (const auto& e : es) {
            text += listing_line(e.name, e.size, e.mtime, e.is_a_directory);
            count(e.is_a_directory, e.size);
        }
    } else {
        // Any other spec is a pattern; each match is listed by its own name, sizes following
        // symbolic links.
        std::vector<std::string> names = expand(spec);
        if (names.empty()) return refuse(msg, "Can't list directory");
        for (const auto& n : names) {
            struct stat st {};
            // A link that leads outside the served directory is not listed.
            if (!stays_beneath(n) || ::stat(n.c_str(), &st) != 0) continue;
            bool dir = S_ISDIR(st.st_mode);
            text += listing_line(n, st.st_size, st.st_mtime, dir);
            count(dir, st.st_size);
        }
    }
    // For example, two files of 10 and 20 bytes give " 2 file(s), 30 bytes".
    char b[80];
    std::snprintf(b, sizeof b, " %lld file(s), %lld bytes\r\n", (long long)files, (long long)bytes);
    text += b;
    if (!reply_from_string(text, "dir " + spec)) return refuse(msg, "Can't list directory");
    return SRV_REPLY;
}

int serve_delete(const std::string& spec, std::string& msg) {
    // An empty spec is refused before any pattern is expanded.
    if (spec.empty()) return refuse(msg, "Can't remove file");
    std::string text;
    int removed = 0;
    // Each match gets a line: its name when removed, "?Not removed:" otherwise.
    for (const auto& n : expand(spec)) {
        // Only files: a directory or a device named by the client stays.
        if (regular(n, false) && file_remove(n) == 0) {
            text += printable(n) + "\r\n";
            removed++;
            transaction_log(LOG_LABEL_TEXT, "Deleted by client:", n.c_str(), 0);
        } else {
            text += "?Not removed: " + printable(n) + "\r\n";
        }
    }
    // When nothing was removed, the lines naming failures are dropped and only the refusal goes
    // back.
    if (removed == 0) return refuse(msg, "Can't remove file");
    if (!reply_from_string(text, "del " + spec)) return refuse(msg, "Can't remove file");
    return SRV_REPLY;
}

// Only names for which file_kind returns 1 are typed; if none remain, the request is refused.
int serve_type(const std::string& spec, std::string& msg) {
    std::vector<std::string> names;
    if (!spec.empty())
        for (const auto& n : expand(spec))
            if (file_kind(n) == 1) names.push_back(n);
    if (names.empty()) return refuse(msg, "Can't type file");
    std::string title = "type " + spec;
    if (names.size() == 1) {
        // One file goes straight from disk, however long it is.
        if (file_open_input(SLOT_SEND, names[0]) != 1) return refuse(msg, "Can't type file");
        if (!reply_from_zin(title)) return refuse(msg, "Can't type file");
        return SRV_REPLY;
    }
    // Several files are joined in memory; files that cannot be opened are skipped, and each LF
    // becomes CR LF.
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
    // Rejects empty names and names with controls, DEL, backslashes or parentheses, so a name
    // cannot carry another reference.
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
    // A digit is a macro argument only inside a macro (macro_level 0 or more); outside one, digits
    // go to the globals like any other printable character.
    if (c >= '0' && c <= '9' && script.macro_level >= 0)
        return &script.macro_levels[size_t(script.macro_level)].args[size_t(c - '0')];
    // Characters outside '!' to '~' have no slot; inside that range the slot is chosen by the
    // lowercased character.
    if (c < '!' || c > '~') return nullptr;
    return &script.globals[size_t(std::tolower(c))];
}

// "x[n]" of an array reference: the array's index and the element.
bool array_element(const std::string& s, int& ai, int& elem) {
    // Accepts forms like "b[7]": at least four characters, '[' second, ']' last; that one gives
    // array 2, element 7.
    if (s.size() < 4 || s[1] != '[' || s.back() != ']') return false;
    int l = std::tolower((unsigned char)s[0]);
    // '@' is array 0 and a to z are arrays 1 to 26, case ignored.
    if (l == '@')
        ai = 0;
    else if (l >= 'a' && l <= 'z')
        ai = l - 'a' + 1;
    else
        return false;
    std::string digits = s.substr(2, s.size() - 3);
    // One to five digits, so the element is between 0 and 99999 before the bounds check.
    if (digits.empty() || digits.size() > 5) return false;
    for (char c : digits)
        if (!std::isdigit((unsigned char)c)) return false;
    elem = std::atoi(digits.c_str());
    return true;
}

// The kind letter picks the source: 'v' built-in variables, '$' the environment, 'm' a macro by
// exact name; any other kind fails.
int lookup(char kind, const std::string& name, std::string& val) {
    if (!plain_name(name)) return -1;
    switch (kind) {
    case 'v': {
        bool found = false;
        val = builtin_variable(name, &found);
        return found ? 0 : -1;
    }
    case '$': {
        const char* e = std::getenv(name.c_str());
        if (!e) return -1;
        val = e;
        return 0;
    }
    case 'm': {
        int x = macro_lookup_exact(name);
        if (x < 0) return -1;
        val = macro_text(script.macro_table[size_t(x)].def);
        return 0;
    }
    }
    return -1;
}

} // namespace

// The value of a queried variable: the type letter and name, or a plain
// reference (\%c, \&x[n], \v(name), \$(name), \m(name)).
int query_value(const std::string& type, const std::string& name, std::string& val) {
    // A leading backslash means a reference; the type field is then ignored.
    if (!name.empty() && name[0] == '\\') {
        // "\%c" is exactly three characters.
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
            // The array must have a nonzero size and the element must lie inside its storage.
            if (script.array_sizes[size_t(ai)] == 0 || elem < 0 || size_t(elem) >= a.size())
                return -1;
            val = a[size_t(elem)].text;
            return 0;
        }
        // For example "\m(foo)" (7 characters) gives kind 'm' and name substr(3, 3), "foo"; the
        // kind letter is lowercased.
        if (name.size() > 4 && name[2] == '(' && name.back() == ')') {
            char k = char(std::tolower((unsigned char)name[1]));
            return lookup(k, name.substr(3, name.size() - 4), val);
        }
        return -1;
    }
    // Without a reference, the type must be one letter: K built-in, S environment, G macro.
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
    // One leading backslash is dropped; plain_name then refuses an empty rest, so indexing l[0]
    // below is in bounds.
    std::string n = !given.empty() && given[0] == '\\' ? given.substr(1) : given;
    if (!plain_name(n)) return false;
    std::string l = lower(n);
    if (l == "on_exit" || l == "apc_commands" || l == "cl_commands" || l[0] == '_') return false;
    // "%" names must be exactly two characters, as in "%a".
    if (l[0] == '%') return l.size() == 2;
    // "&" names must have the full array-element form.
    if (l[0] == '&') {
        int ai = 0, elem = 0;
        return array_element(l.substr(1), ai, elem);
    }
    return true;
}

namespace {

int serve_variable(const GenFields& g, std::string& msg) {
    // f[0] picks the operation: "Q" queries with type f[1] and name f[2]; "S" assigns value f[2]
    // to name f[1].
    if (g.f[0] == "Q") {
        if (!permitted(SERVE_QUERY)) return refuse(msg, "REMOTE QUERY disabled");
        std::string val;
        if (query_value(g.f[1], g.f[2], val) < 0) return refuse(msg, "Can't get value");
        if (val.size() > QUERY_MAX) return refuse(msg, "Value too long");
        srv.last_query = val;
        // A value that fits one acknowledgement ends the exchange there; a longer one goes as a
        // text reply transaction.
        if (ack_with(val) == 0) return SRV_DONE;
        if (!send_text_reply(val)) return refuse(msg, "Can't send value");
        return SRV_REPLY;
    }
    if (g.f[0] == "S") {
        if (!permitted(SERVE_ASSIGN)) return refuse(msg, "REMOTE ASSIGN disabled");
        if (!assignable(g.f[1])) return refuse(msg, "REMOTE ASSIGN failed");
        // The peer's text is kept as it stands, never run as escapes.
        if (macro_define_verbatim(g.f[1], g.f[2]) < 0) return refuse(msg, "REMOTE ASSIGN failed");
        ack();
        return SRV_DONE;
    }
    return refuse(msg, "Badly formed server command");
}

// ---- Settings -------------------------------------------------------------------

// A whole decimal number (no sign, at most 18 digits).
bool number(const std::string& s, int64_t& v) {
    // Eighteen digits at most keeps v * 10 + digit inside int64_t, whose maximum has 19 digits.
    if (s.empty() || s.size() > 18) return false;
    v = 0;
    for (char c : s) {
        if (!std::isdigit((unsigned char)c)) return false;
        v = v * 10 + (c - '0');
    }
    return true;
}

// Codes 133 and 148 both name the length attribute; remote_set calls this only with the codes
// listed, so -1 is not used as an index there.
int attribute_switch(int code) {
    switch (code) {
    case 133:
    case 148: return ATTR_LENGTH;
    case 134: return ATTR_TYPE;
    case 135: return ATTR_DATE;
    case 139: return ATTR_BLOCKSIZE;
    case 141: return ATTR_ENCODING;
    case 142: return ATTR_DISPOSITION;
    case 145: return ATTR_SYSTEM_ID;
    case 147: return ATTR_SYSTEM_PARAMS;
    }
    return -1;
}

} // namespace

// With REMOTE CD allowed, no name counts as outside. Otherwise any path part (strip_path changes
// the name), "." or "..", or a name that does not stay beneath the served directory is outside.
bool server_outside(const std::string& name) {
    if (permitted(SERVE_CD)) return false;
    std::string s;
    strip_path(name, s);
    return s != name || name == ".." || name == "." || !stays_beneath(name);
}

// ---- Field reader ---------------------------------------------------------------

int generic_fields(const std::string& cmd, size_t pos, GenFields& out) {
    // Reads up to three fields starting at pos; fields left unread stay empty. Each field starts
    // with a length character, char_of(length). For example "#abc": '#' is 35, so the field is 3
    // bytes long, "abc". A space instead takes the rest of the data. The fields end early, with 0,
    // at the end or at a NUL.
    out = GenFields{};
    while (out.n < 3) {
        if (pos >= cmd.size() || cmd[pos] == '\0') return 0;
        unsigned char c = (unsigned char)cmd[pos++];
        size_t left = cmd.size() - pos;
        size_t len;
        if (c == ' ') {
            len = left; // a long field: the rest of the data
        } else {
            // A length character outside 32 to 126, or a length running past the data, fails the
            // whole command with -1.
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

int send_text_reply(const std::string& text) {
    return reply_from_string(text, version_text);
}

int send_space_reply(int drive) {
    // A drive letter maps to its number by subtracting 64 ('A' gives 1); 0 is the default. Free
    // space is shown in whole kilobytes, rounded down.
    long long k = (long long)(disk_free(drive ? drive - 64 : 0) / 1024);
    char b[80];
    if (drive)
        std::snprintf(b, sizeof b, " Drive %c: %lldK free\n", drive, k);
    else
        std::snprintf(b, sizeof b, " Free space: %lldK\n", k);
    return reply_from_string(b, "free space");
}

// On success the new directory goes back in the acknowledgement, or a bare ACK if it does not fit
// one packet; 1 on success, 0 if the change failed.
int cwd(const GenFields& g) {
    const std::string& dir = g.f[0];
    transaction_log(LOG_LABEL_TEXT, "Directory requested: ", dir.c_str(), 0);
    if (!change_directory(dir)) {
        debug(LOG_LABEL_TEXT, "cwd failed", dir.c_str(), 0);
        transaction_log(LOG_LABEL_TEXT, "Failed to change directory to", dir.c_str(), 0);
        return 0;
    }
    std::string now = current_directory();
    debug(LOG_LABEL_TEXT, "cwd", now.c_str(), 0);
    if (ack_with(now) < 0) ack();
    transaction_log(LOG_LABEL_TEXT, "Changed directory to", now.c_str(), 0);
    return 1;
}

int run_system_command(const std::string& prefix, const std::string& arg) {
    // An empty prefix runs nothing and fails.
    if (prefix.empty()) return 0;
    std::string cmd = prefix + arg;
    debug(LOG_LABEL_TEXT, "syscmd", cmd.substr(0, TITLE_MAX).c_str(), 0);
    if (file_run_command(SLOT_SEND, cmd) <= 0) {
        debug(LOG_LABEL, "syscmd zxcmd failed", "", 0);
        return 0;
    }
    debug(LOG_LABEL, "syscmd zxcmd ok", "", 0);
    // The command's output, opened on SLOT_SEND, becomes the reply; the command text is its title.
    return reply_from_zin(cmd);
}

int remote_set(const std::string& codetext, const std::string& value) {
    int64_t code = 0, v = 0;
    // A non-numeric code becomes -1 and falls to the default case, 0.
    if (!number(codetext, code)) code = -1;
    debug(LOG_LABEL_TEXT_NUMBER, "remset", codetext.c_str(), long(code));
    debug(LOG_LABEL_TEXT, "remset", value.c_str(), 0);
    // Codes 232 to 248 are folded onto 132 to 148, so 241 acts as 141.
    if (code >= 232 && code <= 248) code -= 100;
    bool isnum = number(value, v);
    // On/off settings take only the numbers 0 and 1.
    auto flag = [&]() { return isnum && (v == 0 || v == 1); };
    switch (code) {
    case 132:
        if (!flag()) return 0;
        neg.attributes_wanted = int(v);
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
        // One attribute switch sets both incoming and outgoing use.
        xfer.attributes_in[size_t(s)] = xfer.attributes_out[size_t(s)] = int(v);
        return 1;
    }
    case 300:
        if (!isnum || v > 4) return 0;
        settings.binary = int(v);
        // Any mode saved by reply_mode is dropped, so restoring it cannot replace the value just
        // set.
        xfer.saved_binary = -1;
        return 1;
    case 301:
        if (!flag()) return 0;
        // The value is inverted: 1 turns name conversion off.
        neg.convert_names = 1 - int(v);
        return 1;
    case 302:
        // Accepts 0 to 4 or 6; 0 turns the collision warning on, 1 turns it off, and other values
        // leave it as it is.
        if (!isnum || !(v <= 4 || v == 6)) return 0;
        settings.collision_action = int(v);
        if (v == 0) settings.collision_warning = 1;
        if (v == 1) settings.collision_warning = 0;
        return 1;
    case 310:
        if (!flag()) return 0;
        xfer.keep_incomplete = int(v);
        return 1;
    case 311:
    case 312:
    case 313:
    case 314:
    case 315:
        if (!isnum) return 0;
        // Codes 311 to 315 index file_record 0 to 4; 311 also sets the file block size.
        srv.file_record[size_t(code - 311)] = v;
        if (code == 311) xfer.file_block_size = v;
        return 1;
    case 400:
        // 1 to 4 is taken as given; a value starting with B or b asks for check 4.
        if (isnum && v >= 1 && v <= 4)
            neg.block_check_asked = int(v);
        else if (!value.empty() && (value[0] == 'B' || value[0] == 'b'))
            neg.block_check_asked = 4;
        else
            return 0;
        return 1;
    case 401:
        // For example 2000 gives receive_size_asked 2000 (never above MAX_PACKET_LENGTH) and
        // receive_size 94, before fit_receive_size refits both to the window.
        if (!isnum || v < 10) return 0;
        neg.receive_size_asked = int(std::min<int64_t>(v, MAX_PACKET_LENGTH));
        neg.receive_size = int(std::min<int64_t>(v, 94));
        fit_receive_size();
        return 1;
    case 402:
        if (!isnum || v > 998) return 0;
        neg.receive_timeout = fit_timeout(int(v), neg.send_timeout_set);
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
        int cs = transfer_set_by_designator(value);
        debug(LOG_LABEL_TEXT_NUMBER, "remset xfer charset lookup", value.c_str(), cs);
        if (cs < 0) return 0;
        xfer.transfer_charset = cs;
        return 1;
    }
    case 406:
        if (!isnum || v > MAX_WINDOW_SLOTS) return 0;
        // A window of 0 counts as 1. Under SET BUFFERS, a window whose slots cannot hold packets
        // of at least 10 is refused, leaving everything as it was.
        if (pkt.buffers_set && receive_capacity(v == 0 ? 1 : int(v)) < 10) return 0;
        neg.window_slots_asked = v == 0 ? 1 : int(v);
        neg.windows_wanted = 1;
        fit_receive_size();
        return 1;
    }
    return 0;
}

// ---- Dispatch -------------------------------------------------------------------

int server_generic(const std::string& cmd, std::string& msg) {
    // cmd[0] is the command letter and its fields start at position 1; a malformed field list
    // refuses every command.
    GenFields g;
    if (cmd.empty() || generic_fields(cmd, 1, g) < 0)
        return refuse(msg, "Badly formed server command");
    const std::string& arg = g.f[0];
    switch (cmd[0]) {
    case 'A':
        if (!permitted(SERVE_CD)) return refuse(msg, "REMOTE CD disabled");
        if (ack_with(current_directory()) < 0) ack();
        return SRV_DONE;
    case 'C':
        if (!permitted(SERVE_CD)) return refuse(msg, "REMOTE CD disabled");
        return cwd(g) ? SRV_DONE : refuse(msg, "Can't change directory");
    case 'D':
        if (!permitted(SERVE_DIRECTORY)) return refuse(msg, "REMOTE DIRECTORY disabled");
        if (server_outside(arg)) return refuse(msg, "Access denied");
        return serve_directory(arg, msg);
    case 'E':
        if (!permitted(SERVE_DELETE)) return refuse(msg, "REMOTE DELETE disabled");
        if (server_outside(arg)) return refuse(msg, "Access denied");
        return serve_delete(arg, msg);
    case 'T':
        if (!permitted(SERVE_TYPE)) return refuse(msg, "REMOTE TYPE disabled");
        if (server_outside(arg)) return refuse(msg, "Access denied");
        return serve_type(arg, msg);
    case 'W':
        if (!permitted(SERVE_WHO)) return refuse(msg, "REMOTE WHO disabled");
        // The client's text is sanitized in the reply body; the title gets it unchanged.
        if (!reply_from_string(WHO_TEXT + printable(arg) + "\r\n",
                               std::string("@echo ") + WHO_TEXT + arg))
            return refuse(msg, "Can't do who command");
        return SRV_REPLY;
    case 'U': {
        if (!permitted(SERVE_SPACE)) return refuse(msg, "REMOTE SPACE disabled");
        int drive = 0;
        // An empty or one-character argument, or one with ':' second, is a drive. "c:" gives drive
        // 'C'; any other non-empty argument, even ".", is refused unless REMOTE CD is allowed.
        bool isdrive = arg.size() <= 1 || arg[1] == ':';
        if (isdrive && !arg.empty() && std::isalpha((unsigned char)arg[0]))
            drive = std::toupper((unsigned char)arg[0]);
        else if (!arg.empty() && !permitted(SERVE_CD))
            return refuse(msg, "Access denied");
        if (!send_space_reply(drive)) return refuse(msg, "Can't send space");
        return SRV_REPLY;
    }
    case 'H':
        if (!send_text_reply(server_help)) return refuse(msg, "Can't send help");
        return SRV_REPLY;
    case 'S':
        if (!permitted(SERVE_SET)) return refuse(msg, "REMOTE SET disabled");
        // f[0] is the numeric parameter code, f[1] its value.
        if (!remote_set(g.f[0], g.f[1])) return refuse(msg, "Unknown REMOTE SET parameter");
        ack();
        return SRV_DONE;
    // serve_variable makes its own permission checks, for query and assign separately.
    case 'V': return serve_variable(g, msg);
    case 'F':
        if (!permitted(SERVE_FINISH)) return refuse(msg, "FINISH disabled");
        ack();
        return SRV_FINISH;
    case 'L':
        if (!permitted(SERVE_BYE)) return refuse(msg, "BYE disabled");
        // The client gets its acknowledgement before the program exits with code 3.
        ack();
        line_is_open();
        if (!core.quiet && core.local) console_message("\n");
        exit_program(3, -1);
    }
    return refuse(msg, "Unimplemented REMOTE command");
}

// The client's whole text is run as the command, with an empty argument; its output goes back as
// the reply.
int server_host(const std::string& command, std::string& msg) {
    if (!permitted(SERVE_HOST)) return refuse(msg, "REMOTE HOST disabled");
    if (!run_system_command(command, "")) return refuse(msg, "Can't do system command");
    return SRV_REPLY;
}

} // namespace lv
