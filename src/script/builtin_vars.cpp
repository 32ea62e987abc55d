// The built-in variables \v(name): one table row per variable with the
// function that computes its value. expand.cpp calls builtin_variable_at
// for \v(); SHOW lists the table, and the server and CONNECT read values
// by name through builtin_variable.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <sys/ioctl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "comm/line.h"
#include "command/fields.h"
#include "core/platform/platform.h"
#include "core/program.h"
#include "core/settings.h"
#include "dialer/dialer.h"
#include "files/files.h"
#include "protocol/encode.h"
#include "protocol/xfer.h"
#include "protocol/xfer_display.h"
#include "script/converse.h"
#include "script/macros.h"
#include "script/script_internal.h"

namespace lv {

using namespace script_internal;

// One row per variable, in ASCII order of the name (a test checks the
// order): the name, the function that computes the value, and VR_OUTSIDE
// when the value is text from outside (received from the line or a peer),
// which expansion then treats as verbatim.

namespace {

// Maps each built-in variable name to a function that computes its current text, mostly by reading
// the shared core, script, settings, transfer, input and line state, or by querying the clock, the
// system and the console. A compile-time pass turns the name-ordered rows into a keyword table
// whose values are row indices. builtin_variable_at expands the requested name, looks it up in
// that table, and calls the matching row's function. It reports whether the name was found and
// whether the value came from outside, so callers can tell an unknown variable from an empty
// value.
enum : int { VR_OUTSIDE = 1 };

// Each value is a captureless lambda, so it converts to a plain function pointer and the whole
// table stays constexpr; flags holds VR_OUTSIDE or 0.
struct VariableRow {
    const char* name;
    std::string (*value)();
    int flags;
};

// The platform's date text "Www Mmm dd hh:mm:ss yyyy", cut into its fields;
// ok is false when there is none.
struct DateText {
    bool ok = false;
    std::string wday, mon, dd, hms, year;
};

// Any text shorter than 24 characters, or without spaces at offsets 3, 7, 10 and 19, leaves ok
// false with every field empty. A single-digit day keeps its leading space in dd, e.g. " 5".
DateText date_now() {
    DateText d;
    std::string t = date_time_text();
    if (t.size() < 24 || t[3] != ' ' || t[7] != ' ' || t[10] != ' ' || t[19] != ' ') return d;
    d.ok = true;
    d.wday = t.substr(0, 3);
    d.mon = t.substr(4, 3);
    d.dd = t.substr(8, 2);
    d.hms = t.substr(11, 8);
    d.year = t.substr(20, 4);
    return d;
}

// Linear exact-match search over the first n names; returns -1 when s matches none.
int index_of(const char* const* names, int n, const std::string& s) {
    for (int i = 0; i < n; i++)
        if (s == names[i]) return i;
    return -1;
}

constexpr const char* day_names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// which 0 gives the system name and any other value gives the machine type; "unknown" when uname
// fails.
std::string uname_field(int which) {
    utsname u{};
    if (::uname(&u) != 0) return "unknown";
    return which == 0 ? u.sysname : u.machine;
}

// Asks the terminal on standard output; when that is not a terminal or reports a zero dimension,
// it falls back to 80 columns by 24 rows.
int console_size(bool cols) {
    winsize ws{};
    if (ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
        return cols ? ws.ws_col : ws.ws_row;
    return cols ? 80 : 24;
}

// Only the first of these variables that is set and non-empty decides, so a non-UTF-8 LC_ALL hides
// a UTF-8 LANG. The match is case-insensitive through lower.
bool utf8_locale() {
    for (const char* n : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* v = std::getenv(n);
        if (!v || !*v) continue;
        std::string s = lower(v);
        return s.find("utf-8") != std::string::npos || s.find("utf8") != std::string::npos;
    }
    return false;
}

// keyword_lookup returns a row's position, so that position must index this array directly; a new
// row has to be inserted at its ASCII place, not appended.
constexpr VariableRow variable_rows[] = {
    {"args", [] { return number_text(core.saved_arg_count); }, 0},
    // The console's character set in code-page form: UTF-8 is code page
    // 65001; other consoles are taken as code page 437 (as the transfer
    // display takes them).
    {"charset", [] { return std::string(utf8_locale() ? "cp65001" : "cp437"); }, 0},
    {"cmdfile",
     [] {
         // take_level is -1 when no command file is running, giving an empty name.
         return script.take_level >= 0 ? script.take_names[size_t(script.take_level)]
                                       : std::string();
     },
     0},
    {"cmdlevel", [] { return number_text(script.command_level); }, 0},
    {"cmdsource",
     [] {
         // command_level indexes the command stack, so the source reported is that of the level
         // now executing.
         switch (script.command_stack[size_t(script.command_level)].src) {
         case CMD_PROMPT: return std::string("prompt");
         case CMD_FILE: return std::string("file");
         case CMD_MACRO: return std::string("macro");
         }
         return std::string("unknown");
     },
     0},
    {"cols", [] { return number_text(console_size(true)); }, 0},
    {"connection",
     [] {
         // A remote session is reported first, whatever the network settings; a network of any
         // type other than 1 reads "unknown".
         if (!core.local) return std::string("remote");
         if (!settings.network) return std::string("serial");
         return std::string(settings.net_type == 1 ? "tcp/ip_telnet" : "unknown");
     },
     0},
    {"count", [] { return number_text(script.count[size_t(script.command_level)]); }, 0},
    {"cps",
     [] {
         // Integer division over whole seconds: 10000 characters in 4 seconds gives 2500, and a
         // transfer under one second gives 0.
         int64_t secs = xfer.transaction_seconds;
         return number_text(secs >= 1 ? stats.total_file_chars / secs : 0);
     },
     0},
    {"cpu", [] { return uname_field(1); }, 0},
    {"date",
     [] {
         DateText d = date_now();
         // Day, month, year in that order, e.g. " 5 Mar yyyy", with the day's leading space kept.
         return d.ok ? d.dd + " " + d.mon + " " + d.year : std::string();
     },
     0},
    {"day", [] { return date_now().wday; }, 0},
    {"dialstatus", [] { return number_text(dial.dial_status); }, 0}, // -1 before any dial
    {"directory", [] { return current_directory(); }, 0},
    {"exitstatus", [] { return number_text(core.exit_status); }, 0},
    {"filespec", [] { return core.transfer_pattern; }, 0},
    {"fsize", [] { return number_text(xfer.current_file_size); }, 0},
    {"ftype",
     [] {
         switch (settings.binary) {
         case 0: return std::string("text");
         case 1: return std::string("binary");
         }
         return std::string("unknown");
     },
     0},
    {"home", [] { return home_directory(); }, 0},
    // As named by the environment at start-up, else the system's name.
    {"host",
     [] {
         if (!core.hostname.empty()) return core.hostname;
         char b[256] = {};
         // The buffer is zeroed and one byte is withheld from gethostname, so the copy stays
         // terminated even when the name is cut short.
         return gethostname(b, sizeof b - 1) == 0 && b[0] ? std::string(b) : std::string("unknown");
     },
     0},
    // What INPUT received.
    {"inchar",
     [] { return inp.last_char < 0 ? std::string() : std::string(1, char(inp.last_char)); },
     VR_OUTSIDE},
    {"incount", [] { return number_text(inp.incount); }, 0},
    {"input", [] { return input_text(); }, VR_OUTSIDE},
    {"keyboard", [] { return console_keyboard_name(); }, 0},
    {"line", [] { return line.device_name; }, 0},
    {"local", [] { return std::string(core.local ? "1" : "0"); }, 0},
    {"macro",
     [] {
         // Slot 0 of the innermost macro's arguments is read as its name; empty outside any macro.
         return script.macro_level >= 0
                    ? script.macro_levels[size_t(script.macro_level)].args[0].text
                    : std::string();
     },
     0},
    {"minput", [] { return number_text(inp.minput); }, 0},
    {"ndate",
     [] {
         DateText d = date_now();
         if (!d.ok) return std::string();
         int m = index_of(month_names, 12, d.mon);
         std::string dd = d.dd;
         if (dd[0] == ' ') dd[0] = '0';
         char mm[3] = {'?', '?', 0};
         if (m >= 0) std::snprintf(mm, sizeof mm, "%02d", m + 1);
         return d.year + mm + dd;
     },
     0},
    {"nday",
     [] {
         DateText d = date_now();
         // Sunday is 0 and Saturday is 6; a day name not in the list yields -1.
         return d.ok ? number_text(index_of(day_names, 7, d.wday)) : std::string();
     },
     0},
    {"newline", [] { return std::string("\r\n"); }, 0},
    {"ntime",
     [] {
         DateText d = date_now();
         if (!d.ok) return std::string();
         int h = 0, m = 0, s = 0;
         // Seconds since midnight: "09:03:07" gives 9*3600 + 3*60 + 7 = 32587; long arithmetic
         // keeps the products wide.
         if (std::sscanf(d.hms.c_str(), "%d:%d:%d", &h, &m, &s) != 3) return std::string();
         return number_text(h * 3600L + m * 60L + s);
     },
     0},
    {"parity",
     [] {
         switch (settings.parity) {
         case PAR_NONE: return std::string("none");
         case PAR_EVEN: return std::string("even");
         case PAR_MARK: return std::string("mark");
         case PAR_ODD: return std::string("odd");
         case PAR_SPACE: return std::string("space");
         }
         return std::string("unknown");
     },
     0},
    {"platform",
     [] {
         // Leading spaces are dropped and every remaining space becomes '_', so "  Linux x86"
         // reads "Linux_x86"; trailing spaces turn into underscores too.
         std::string p = core.platform_text;
         size_t a = p.find_first_not_of(' ');
         p = a == std::string::npos ? std::string() : p.substr(a);
         std::replace(p.begin(), p.end(), ' ', '_');
         return p;
     },
     0},
    {"program", [] { return std::string("Lorvet"); }, 0},
    {"query", [] { return enc.capture; }, VR_OUTSIDE}, // the last REMOTE QUERY's answer
    {"return", [] { return script.return_values[size_t(script.macro_level + 1)]; }, 0},
    {"rows", [] { return number_text(console_size(false)); }, 0},
    {"space", [] { return number_text(disk_free(0)); }, 0},
    {"speed", [] { return core.speed > 0 ? number_text(core.speed) : std::string("unknown"); }, 0},
    {"startup", [] { return plat_program_dir(); }, 0},
    {"status", [] { return std::string(core.success ? "0" : "1"); }, 0},
    {"sysid", [] { return std::string("UO"); }, 0}, // as sent in attribute packets
    {"system", [] { return uname_field(0); }, 0},
    // The terminal emulator's type name; none while it is not built.
    {"terminal", [] { return std::string("unknown"); }, 0},
    {"tfsize", [] { return number_text(stats.total_file_chars); }, 0},
    {"time", [] { return date_now().hms; }, 0},
    {"ttyfd", [] { return number_text(line.device_fd); }, 0},
    {"version", [] { return number_text(version_number); }, 0},
};

// Runs at compile time, pairing each row's name with its index as the keyword value, so a lookup
// result indexes variable_rows with no second search.
template <size_t N>
constexpr std::array<KeywordEntry, N> variable_keys_of(const VariableRow (&rows)[N]) {
    std::array<KeywordEntry, N> t{};
    for (size_t i = 0; i < N; i++)
        t[i] = KeywordEntry{rows[i].name, int(i), 0};
    return t;
}
constexpr auto variable_keys = variable_keys_of(variable_rows);

} // namespace

// The name is expanded first, so it may itself hold escapes; room caps the expanded length at 30.
// An expansion failure or unknown name returns empty with *found false and *outside left
// untouched. *outside is written only on a match.
std::string script_internal::builtin_variable_at(std::string_view name_in, bool* found,
                                                 bool* outside) {
    if (found) *found = false;
    std::string name;
    int room = 30;
    if (expand_into(name_in, name, room) < 0) return {};
    int y = keyword_lookup(variable_keys, name);
    if (y < 0) return {};
    if (found) *found = true;
    if (outside) *outside = variable_rows[y].flags & VR_OUTSIDE;
    return variable_rows[y].value();
}

// Gives SHOW the names in table order, which is ASCII order.
KeyTable variable_table() {
    return variable_keys;
}

// Passes no outside flag, so callers reading by name cannot tell whether the value came from
// outside.
std::string builtin_variable(const std::string& name, bool* found) {
    std::string copy = name;
    return builtin_variable_at(copy, found, nullptr);
}

} // namespace lv
