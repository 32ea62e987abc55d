// The SHOW command: one report per subject, listing the settings in force
// under the names SET gives them. Reports read the owning subsystems'
// state directly, so what SHOW prints is what the program uses.
#include <algorithm>
#include <iterator>
#include <unistd.h>

#include "charsets/charsets.h"
#include "comm/line.h"
#include "comm/net.h"
#include "command/fields.h"
#include "command/set.h"
#include "core/features.h"
#include "core/log.h"
#include "core/program.h"
#include "core/settings.h"
#include "dialer/dialer.h"
#include "protocol/encode.h"
#include "protocol/packet.h"
#include "protocol/xfer.h"
#include "script/converse.h"
#include "script/macros.h"
#include "terminal/term_settings.h"

namespace lv {

namespace {

// Subject codes for the show_keys table and the show_subject switch. Several keywords share one
// code, such as parameters and status.
enum : int {
    SHPAR = 0,
    SHVER = 1,
    SHCOM = 2,
    SHPRO = 3,
    SHFIL = 4,
    SHLNG = 5,
    SHCOU = 6,
    SHMAC = 7,
    SHKEY = 8,
    SHSCR = 9,
    SHSER = 12,
    SHXMI = 13,
    SHATT = 14,
    SHMOD = 15,
    SHDFLT = 16,
    SHGLO = 17,
    SHARG = 18,
    SHARR = 19,
    SHVAR = 20,
    SHFUN = 21,
    SHTER = 23,
    SHESC = 24,
    SHDIA = 25,
    SHNET = 26,
    SHCSE = 29,
    SHFEA = 30,
    SHCTL = 31,
    SHEXI = 32,
    SHPRT = 33,
    SHCMD = 34,
    SHKVB = 35,
    SHSTA = 11,
};

// INV entries are accepted but not listed. ABR marks hidden abbreviations such as "com" and "k".
constexpr int INV = KWF_INVISIBLE;
constexpr int ABR = KWF_INVISIBLE | KWF_ABBREV;

// Entries are in alphabetical order. The invisible "default" and "parameters" still work when
// typed, and "parameters" is cmd_show's default.
constexpr KeywordEntry show_keys[] = {
    {"arguments", SHARG, 0},
    {"arrays", SHARR, 0},
    {"attributes", SHATT, 0},
    {"character-sets", SHCSE, 0},
    {"com", SHCOM, ABR},
    {"comm", SHCOM, ABR},
    {"command", SHCMD, 0},
    {"communications", SHCOM, 0},
    {"control-prefixing", SHCTL, 0},
    {"count", SHCOU, 0},
    {"default", SHDFLT, INV},
    {"dial", SHDIA, 0},
    {"escape", SHESC, 0},
    {"exit", SHEXI, 0},
    {"features", SHFEA, 0},
    {"file", SHFIL, 0},
    {"functions", SHFUN, 0},
    {"globals", SHGLO, 0},
    {"k", SHKEY, ABR},
    {"key", SHKEY, 0},
    {"kverbs", SHKVB, 0},
    {"languages", SHLNG, 0},
    {"macros", SHMAC, 0},
    {"modem-signals", SHMOD, 0},
    {"network", SHNET, 0},
    {"parameters", SHPAR, INV},
    {"pr", SHPRT, ABR},
    {"printer", SHPRT, 0},
    {"protocol", SHPRO, 0},
    {"scripts", SHSCR, 0},
    {"server", SHSER, 0},
    {"status", SHSTA, 0},
    {"terminal", SHTER, 0},
    {"transmit", SHXMI, 0},
    {"variables", SHVAR, 0},
    {"versions", SHVER, 0},
    {"xmit", SHXMI, INV},
};

const char* on_off_text(int v) {
    return v ? "on" : "off";
}

// The visible keyword of a SET table with this value.
std::string keyword_name(const char* table, int value, const char* none = "?") {
    // The first pass skips invisible entries, so a visible name wins over a hidden abbreviation.
    // In a table like transfer_charset_keys, value 2 gives "latin1-iso" rather than "l". The
    // second pass falls back to an invisible name.
    for (const auto& t : set_keyword_tables()) {
        if (std::string(t.name) != table) continue;
        for (const auto& k : t.table)
            if (k.value == value && !(k.flags & KWF_INVISIBLE)) return k.name;
        for (const auto& k : t.table)
            if (k.value == value) return k.name;
    }
    // Returned when no table has that name or no entry has that value.
    return none;
}

// Codes 0-31 are shown with their letter (code + 64) and mnemonic, so 13 gives "Ctrl-M (ASCII 13,
// CR)". 127 has its own text, and any other value is printed as a plain number.
std::string control_char_name(int c) {
    static constexpr const char* names[] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL",
                                            "BS",  "HT",  "LF",  "VT",  "FF",  "CR",  "SO",  "SI",
                                            "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB",
                                            "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};
    if (c == 127) return "Ctrl-? (ASCII 127, DEL)";
    if (c < 0 || c > 31) return std::to_string(c);
    return std::string("Ctrl-") + char(c + 64) + " (ASCII " + std::to_string(c) + ", " + names[c] +
           ")";
}

// Any value that is not one of the four known parities prints as "none".
const char* parity_name(int p) {
    switch (p) {
    case PAR_EVEN: return "even";
    case PAR_MARK: return "mark";
    case PAR_ODD: return "odd";
    case PAR_SPACE: return "space";
    default: return "none";
    }
}

const char* flow_name(int f) {
    switch (f) {
    case FLOW_XON_XOFF: return "xon/xoff";
    case FLOW_RTS_CTS: return "rts/cts";
    case FLOW_KEEP: return "keep";
    default: return "none";
    }
}

const char* carrier_name(int c) {
    // 0 is off, 1 is on, and every other value is auto.
    return c == 0 ? "off" : c == 1 ? "on" : "auto";
}

// Type 1 and any unknown value both print as the 6-bit checksum.
const char* block_check_name(int b) {
    switch (b) {
    case 2: return "2 (12-bit checksum)";
    case 3: return "3 (16-bit CRC)";
    case 4: return "blank-free-2";
    default: return "1 (6-bit checksum)";
    }
}

// An index outside the language records prints "?".
const char* language_name(int i) {
    return i >= 0 && i < LANGUAGE_COUNT ? language_records[size_t(i)].name : "?";
}

// A line counts as open when line_is_open returns zero or more. Network lines show their type, and
// serial lines show a speed, which reads "unknown" at 0 or below.
void show_communications() {
    parser_printf("Line: %s, %s mode, %s\n", line.device_name.c_str(),
                  core.local ? "local" : "remote", line_is_open() >= 0 ? "open" : "not open");
    if (settings.network) {
        parser_printf(" Network connection, type %s\n",
                      keyword_name("network", settings.net_type).c_str());
    } else {
        long s = core.speed;
        parser_printf(" Speed: %s\n", s > 0 ? (speed_text(s) + " bps").c_str() : "unknown");
    }
    parser_printf(" Parity: %s, flow-control: %s, duplex: %s\n", parity_name(settings.parity),
                  flow_name(settings.flow), settings.duplex ? "half" : "full");
    parser_printf(" Carrier: %s", carrier_name(settings.carrier));
    // The carrier timeout is printed only when carrier is on.
    if (settings.carrier == 1) parser_printf(", timeout %d seconds", settings.carrier_timeout);
    parser_printf("\n Handshake: %s\n",
                  settings.turn ? std::to_string(settings.turn_char).c_str() : "none");
    show_modem();
    parser_printf(" Escape character: %s\n", control_char_name(settings.escape).c_str());
    parser_printf(" Session debugging: %s\n", on_off_text(settings.session_debug));
}

// Send and receive values come from different fields. Packet length uses receive_size_asked for
// receive, and packet end uses neg.send_end_asked for send but pkt.eol for receive.
void show_protocol() {
    parser_printf("Protocol parameters:      Send    Receive\n");
    parser_printf(" Packet length         %6d     %6d\n", neg.send_packet_length,
                  neg.receive_size_asked);
    parser_printf(" Timeout               %6d     %6d\n", neg.send_timeout, neg.receive_timeout);
    parser_printf(" Padding               %6d     %6d\n", neg.send_padding, neg.receive_padding);
    parser_printf(" Pad character         %6d     %6d\n", neg.send_pad_char, neg.receive_pad_char);
    parser_printf(" Packet start          %6d     %6d\n", pkt.send_start, pkt.recv_start);
    parser_printf(" Packet end            %6d     %6d\n", neg.send_end_asked, pkt.eol);
    // Both prefixes are printed as characters, not codes.
    parser_printf(" Control prefix        %6c     %6c\n", char(neg.my_control_prefix),
                  char(neg.control_prefix));
    // A set strip flag means pathnames off.
    parser_printf(" Pathnames             %6s     %6s\n", xfer.send_strip_paths ? "off" : "on",
                  xfer.recv_strip_paths ? "off" : "on");
    parser_printf(" Block check: %s\n", block_check_name(neg.block_check_asked));
    parser_printf(" Window size: %d, retry limit: %d\n", neg.window_slots_asked, neg.retry_set);
    parser_printf(" Repeat counts: %s, prefix: %c\n", on_off_text(neg.rpt_enabled),
                  char(neg.my_repeat_prefix));
    parser_printf(" Packet pause: %d ms, send delay: %d seconds\n", pkt.packet_pause_ms,
                  settings.delay);
    // Forced locking shifts are reported as "forced" whatever the on/off flag says.
    parser_printf(" Locking shift: %s\n", neg.locking_shifts_forced == 2
                                              ? "forced"
                                              : on_off_text(neg.locking_shifts_wanted));
    parser_printf(" Attribute packets: %s\n", on_off_text(neg.attributes_wanted));
    parser_printf(" Buffers: send %d, receive %d\n", pkt.send_buffer_size, pkt.receive_buffer_size);
}

void show_file() {
    parser_printf("File parameters:\n");
    parser_printf(" Type: %s\n", settings.binary ? "binary" : "text");
    parser_printf(" Names: %s\n", neg.convert_names ? "converted" : "literal");
    parser_printf(" Collision: %s\n", keyword_name("collision", settings.collision_action).c_str());
    parser_printf(" Incomplete: %s\n", xfer.keep_incomplete ? "keep" : "discard");
    // Display codes: 3 is crt, 2 fullscreen, 1 serial, and anything else none.
    parser_printf(" Display: %s\n", settings.transfer_display == 3   ? "crt"
                                    : settings.transfer_display == 2 ? "fullscreen"
                                    : settings.transfer_display == 1 ? "serial"
                                                                     : "none");
    // A 7-bit mask reads as bytesize 7. Every other mask reads as 8.
    parser_printf(" Bytesize: %d\n", xfer.file_byte_mask == 0x7F ? 7 : 8);
    parser_printf(" Character-set: %s\n", keyword_name("file charset", xfer.file_charset).c_str());
    parser_printf(" Unknown-char-set: %s\n", xfer.keep_unknown_charset ? "keep" : "discard");
}

// The designator is printed only for an index inside transfer_sets with a non-empty designator.
void show_charsets() {
    int f = xfer.file_charset, t = xfer.transfer_charset;
    parser_printf(" File character-set: %s (%s)\n", keyword_name("file charset", f).c_str(),
                  file_set_title(f));
    parser_printf(" Transfer character-set: %s (%s)", keyword_name("transfer charset", t).c_str(),
                  transfer_set_title(t));
    if (t >= 0 && t < TRANSFER_SET_COUNT && *transfer_sets[size_t(t)].designator)
        parser_printf(", designator %s", transfer_sets[size_t(t)].designator);
    parser_printf("\n Language: %s\n", language_name(settings.language));
    parser_printf(" Unknown-char-set: %s\n", xfer.keep_unknown_charset ? "keep" : "discard");
    // Cases are checked in order: transparent, then Japanese EUC unless the file set is UTF-8,
    // then no translation function in either direction. A UTF-8 file set always reaches the final
    // summary.
    if (t == TC_TRANSP)
        parser_printf(" Text files are not translated\n");
    else if (t == TC_JEUC && f != FC_UTF8)
        parser_printf(" Japanese text files are converted to and from EUC\n");
    else if (f != FC_UTF8 && !send_translation_fn(t, f) && !receive_translation_fn(t, f))
        parser_printf(" No translation between these sets\n");
    else
        parser_printf(" Sending: %s => %s; receiving: %s => %s\n", file_set_title(f),
                      transfer_set_title(t), transfer_set_title(t), file_set_title(f));
}

// ALL is not listed separately, because it is only a way to set all six entries at once.
void show_attributes() {
    parser_printf("Attribute packets: %s\n", on_off_text(neg.attributes_wanted));
    struct A {
        const char* name;
        int at;
    };
    for (A a : {A{"length", ATTR_LENGTH}, A{"type", ATTR_TYPE}, A{"date", ATTR_DATE},
                A{"character-set", ATTR_ENCODING}, A{"disposition", ATTR_DISPOSITION},
                A{"system-id", ATTR_SYSTEM_ID}})
        parser_printf(" %-14s receive %-3s send %s\n", a.name,
                      on_off_text(xfer.attributes_in[size_t(a.at)]),
                      on_off_text(xfer.attributes_out[size_t(a.at)]));
}

// Prints the same codes SET CONTROL accepts: 0-31 and 127-159 in rows of eight, then 255.
void show_ctlprefix() {
    parser_printf("control quote = %d, applied to (0 = unprefixed, 1 = prefixed):\n",
                  neg.my_control_prefix);
    // For example, row(127, 159) starts rows at 127, 135, 143 and 151, and a final row holding
    // only 159.
    auto row = [](int from, int to) {
        for (int i = from; i <= to; i += 8) {
            parser_printf(" ");
            for (int j = i; j < i + 8 && j <= to; ++j)
                parser_printf("%4d: %d ", j, enc.control_prefixed[size_t(j)]);
            parser_printf("\n");
        }
    };
    row(0, 31);
    row(127, 159);
    parser_printf(" %4d: %d\n", 255, enc.control_prefixed[255]);
}

// Services are split into enabled and disabled lists by settings.server_enabled. An empty list
// prints " none".
void show_server() {
    parser_printf("Server timeout: %d\n", xfer.server_timeout);
    parser_printf("Server display: %s\n", on_off_text(xfer.server_display));
    // What a client may do here (ENABLE and DISABLE).
    static const struct {
        const char* name;
        int sv;
    } services[] = {{"assign", SERVE_ASSIGN},
                    {"bye", SERVE_BYE},
                    {"cd", SERVE_CD},
                    {"delete", SERVE_DELETE},
                    {"directory", SERVE_DIRECTORY},
                    {"finish", SERVE_FINISH},
                    {"get", SERVE_GET},
                    {"host", SERVE_HOST},
                    {"query", SERVE_QUERY},
                    {"send", SERVE_SEND},
                    {"set", SERVE_SET},
                    {"space", SERVE_SPACE},
                    {"type", SERVE_TYPE},
                    {"who", SERVE_WHO}};
    std::string on, off;
    for (const auto& v : services)
        (settings.server_enabled[size_t(v.sv)] ? on : off) += std::string(" ") + v.name;
    parser_printf("Enabled services:%s\n", on.empty() ? " none" : on.c_str());
    parser_printf("Disabled services:%s\n", off.empty() ? " none" : off.c_str());
}

// The "not available " prefix appears only when no module path is recorded. A load error is shown
// only in that case too.
void show_network() {
    parser_printf("Supported networks:\n");
    // A module that loaded but failed says why in its description.
    parser_printf("TCP/IP: %s%s\n", net.module_path.empty() ? "not available " : "",
                  net_description().c_str());
    if (!net.module_path.empty()) parser_printf(" Module: %s\n", net.module_path.c_str());
    if (!net.module_text.empty()) parser_printf(" %s\n", net.module_text.c_str());
    if (net.module_path.empty() && !net.load_error.empty())
        parser_printf(" Not loaded: %s\n", net.load_error.c_str());
    parser_printf("DECnet LAT: not available\n");
    parser_printf("Network type for SET HOST: %s\n",
                  settings.net_type ? keyword_name("network", settings.net_type).c_str() : "none");
    // A connection is reported as live only when a network line is both selected and open.
    if (settings.network && line_is_open() >= 0)
        parser_printf("Connected to: %s (%s port %d), TELNET, local echo %s\n",
                      line.device_name.c_str(), net.address_shown.c_str(), net.port,
                      on_off_text(tn_local_echo()));
    else if (settings.network)
        parser_printf("Connection to %s closed\n", line.device_name.c_str());
    else
        parser_printf("No network connection\n");
    // The note is appended when no TELNET terminal type was set.
    parser_printf("TELNET echo: %s, newline-mode: %s, terminal-type: %s%s\n",
                  settings.initial_telnet_echo ? "local" : "remote",
                  on_off_text(settings.telnet_newline_mode), net_terminal_type().c_str(),
                  settings.telnet_terminal_type.empty() ? " (the terminal type)" : "");
}

// The command level is clamped to 0..COMMAND_LEVEL_MAX before it indexes the per-level arrays, so
// an out-of-range level still reads a valid entry.
void show_scripts() {
    int lv = std::clamp(script.command_level, 0, COMMAND_LEVEL_MAX);
    parser_printf(" Take echo: %s, take error: %s\n", on_off_text(script.take_echo),
                  on_off_text(script.take_error_quits[size_t(lv)]));
    parser_printf(" Macro echo: %s, macro error: %s\n", on_off_text(script.macro_echo),
                  on_off_text(script.macro_error_quits[size_t(lv)]));
    parser_printf(" Script echo: %s\n", on_off_text(settings.script_echo));
    parser_printf(" Input case: %s\n",
                  script.input_case_matters[size_t(lv)] ? "observe" : "ignore");
    parser_printf(" Output pacing: %d ms\n", settings.pacing);
    show_input();
}

void show_command() {
    // A mask of 127 reads as 7 bits. Every other mask reads as 8.
    parser_printf(" Command bytesize: %d\n", parser_state.command_char_mask == 127 ? 7 : 8);
    parser_printf(" Command recall-buffer-size: %d\n", parser_state.recall_size);
    parser_printf(" Command retry: %s\n", on_off_text(loop.command_retry));
    parser_printf(" Command quoting: %s\n", on_off_text(parser_state.backslash_quoting));
    parser_printf(" Prompt: %s\n", parser_state.prompt_as_set.c_str());
    parser_printf(" Quiet: %s, background: %s\n", on_off_text(core.quiet),
                  on_off_text(core.background_mode > 0));
}

// Unnamed macros and names starting with '_' are left out.
void show_macros() {
    for (const auto& m : script.macro_table) {
        if (m.name.empty() || m.name[0] == '_') continue;
        parser_printf("%s = %s\n", m.name.c_str(), macro_text(m.def).c_str());
    }
}

// Only indexes 33 to 126 are scanned, and each is printed as its own character after \%.
void show_globals() {
    bool any = false;
    for (size_t i = 33; i < 127; ++i) {
        if (script.globals[i].empty()) continue;
        parser_printf(" \\%%%c = %s\n", char(i), script.globals[i].text.c_str());
        any = true;
    }
    if (!any) parser_printf(" No variables defined\n");
}

// A negative macro_level means no macro is running. Otherwise arguments 0 to 9 of the current
// level are printed, skipping empty ones.
void show_arguments() {
    if (script.macro_level < 0) {
        parser_printf(" No macro arguments at top level\n");
        return;
    }
    const MacroLevel& m = script.macro_levels[size_t(script.macro_level)];
    for (int i = 0; i < 10; ++i)
        if (!m.args[size_t(i)].empty())
            parser_printf(" \\%%%d = %s\n", i, m.args[size_t(i)].text.c_str());
}

// Index 0 prints as '@' and 1-26 as 'a'-'z', so 3 prints as \&c. A size of 0 means not declared.
void show_arrays() {
    bool any = false;
    for (int i = 0; i < 27; ++i) {
        if (!script.array_sizes[size_t(i)]) continue;
        parser_printf(" \\&%c[%d]\n", i == 0 ? '@' : char('a' + i - 1),
                      script.array_sizes[size_t(i)]);
        any = true;
    }
    if (!any) parser_printf(" No arrays declared\n");
}

// Hidden variables are skipped, and each visible one is evaluated by name when printed.
void show_variables() {
    for (const auto& k : variable_table()) {
        if (k.flags & KWF_INVISIBLE) continue;
        parser_printf(" \\v(%s) = %s\n", k.name, builtin_variable(k.name).c_str());
    }
}

void show_functions() {
    for (const auto& k : function_table())
        if (!(k.flags & KWF_INVISIBLE)) parser_printf(" \\f%s()\n", k.name);
}

// Signals are read only from an open line in local mode. A negative result means the line cannot
// report them.
void show_modem_signals() {
    if (line_is_open() < 0 || !core.local) {
        parser_printf(" Communication device not open\n");
        return;
    }
    int s = line_modem_signals();
    if (s < 0) {
        parser_printf(" Modem signals unavailable in this version\n");
        return;
    }
    parser_printf(" Carrier Detect      (CD):  %s\n", s & MS_CD ? "On" : "Off");
    parser_printf(" Dataset Ready       (DSR): %s\n", s & MS_DSR ? "On" : "Off");
    parser_printf(" Clear To Send       (CTS): %s\n", s & MS_CTS ? "On" : "Off");
    parser_printf(" Ring Indicator      (RI):  %s\n", s & MS_RI ? "On" : "Off");
    parser_printf(" Data Terminal Ready (DTR): %s\n", s & MS_DTR ? "On" : "Off");
    parser_printf(" Request To Send     (RTS): %s\n", s & MS_RTS ? "On" : "Off");
}

// Returns 1 after printing, the key reports' own results for KEY and KVERBS, and -2 for a code
// with no case. PARAMETERS and STATUS print the same three reports, as do LANGUAGES and
// CHARACTER-SETS.
int show_subject(int x) {
    switch (x) {
    case SHPAR:
    case SHSTA:
        show_communications();
        show_protocol();
        show_file();
        return 1;
    case SHVER: parser_printf("%s, for%s\n", version_text, core.platform_text.c_str()); return 1;
    case SHCOM: show_communications(); return 1;
    case SHPRO: show_protocol(); return 1;
    case SHFIL: show_file(); return 1;
    case SHLNG:
    case SHCSE: show_charsets(); return 1;
    // The count is read at the command level clamped to the same range show_scripts uses.
    case SHCOU:
        parser_printf(" Count = %d\n",
                      script.count[size_t(std::clamp(script.command_level, 0, COMMAND_LEVEL_MAX))]);
        return 1;
    case SHMAC: show_macros(); return 1;
    case SHSCR: show_scripts(); return 1;
    case SHSER: show_server(); return 1;
    case SHATT: show_attributes(); return 1;
    case SHMOD: show_modem_signals(); return 1;
    // The current directory is read into a 4096-byte buffer. "?" is printed when getcwd fails.
    case SHDFLT: {
        char b[4096];
        parser_printf("%s\n", getcwd(b, sizeof b) ? b : "?");
        return 1;
    }
    case SHGLO: show_globals(); return 1;
    case SHARG: show_arguments(); return 1;
    case SHARR: show_arrays(); return 1;
    case SHVAR: show_variables(); return 1;
    case SHFUN: show_functions(); return 1;
    case SHESC:
        parser_printf(" Escape character: %s\n", control_char_name(settings.escape).c_str());
        return 1;
    case SHNET: show_network(); return 1;
    // Each feature is listed as available or not by have_feature.
    case SHFEA:
        parser_printf(" Sliding windows, long packets, attribute packets, locking shifts\n");
        for (const auto& f : feature_table())
            parser_printf(" %s: %savailable\n", f.what, have_feature(f.id) ? "" : "not ");
        parser_printf(" DECnet LAT: not available\n");
        return 1;
    case SHCTL: show_ctlprefix(); return 1;
    case SHEXI:
        parser_printf(" Exit status: %d\n Exit warning: %s\n", core.exit_status,
                      on_off_text(settings.exit_warning));
        return 1;
    case SHPRT:
        parser_printf(" Printer: %s\n", settings.printer.empty() ? "PRN (the print program)"
                                                                 : settings.printer.c_str());
        return 1;
    case SHCMD: show_command(); return 1;
    case SHDIA: show_dial(); return 1;
    case SHTER: show_terminal(); return 1;
    case SHXMI: show_transmit(); return 1;
    case SHKEY: return show_key();
    case SHKVB:
        return show_key_verbs();
        // Their subsystems are not built yet.
        parser_printf("Not working yet - %s\n", keyword_name("show", x).c_str());
        return 0;
    }
    return -2;
}

} // namespace

// Gives the SHOW keyword table to other modules.
KeyTable show_table() {
    return show_keys;
}

// The subject defaults to "parameters" and must be confirmed. Success is recorded only when the
// report returns a positive result, so a 0 from a key report counts as failure.
int cmd_show(int) {
    int x = field_keyword(show_keys, "", "parameters", expand_command_text);
    if (x < 0) return x;
    int y = field_confirm();
    if (y < 0) return y;
    int r = show_subject(x);
    core.success = r > 0 ? 1 : 0;
    return r;
}

} // namespace lv
