// SET TERMINAL, SHOW TERMINAL and the APC allow-list.
#include "terminal/term_settings.h"

#include <algorithm>
#include <cstring>

#include "charsets/charsets.h"
#include "command/commands.h"
#include "command/fields.h"
#include "command/set.h"
#include "core/program.h"
#include "core/settings.h"
#include "core/subsystems.h"
#include "protocol/xfer.h"
#include "script/macros.h"

namespace lv {

// This is the one settings record that SET TERMINAL writes and that SHOW TERMINAL and the APC
// checks read.
TermSettings terminal_settings;

namespace {

// Entries with this flag are still accepted as input, but name_of skips them, so SHOW names a
// visible synonym. For example, normal and terminal-screen share CP_SCREEN, and terminal-screen is
// the one shown.
constexpr int INVISIBLE = KWF_INVISIBLE;

// Keyword values of SET TERMINAL.
enum : int {
    TT_BYTESIZE = 0,
    TT_TYPE = 1,
    TT_CHARSET = 2,
    TT_LOCKING = 3,
    TT_NEWLINE = 4,
    TT_COLOR = 5,
    TT_ECHO = 6,
    TT_CURSOR = 7,
    TT_ARROWS = 8,
    TT_KEYPAD = 9,
    TT_WRAP = 10,
    TT_CRDISPLAY = 11,
    TT_ANSWERBACK = 12,
    TT_SCROLLBACK = 13,
    TT_APC = 14,
    TT_BELL = 15,
    TT_DEBUG = 16,
    TT_ROLL = 17,
    TT_XMITTIMEOUT = 18,
    TT_CODEPAGE = 19,
    TT_HIDECURSOR = 20,
    TT_PACING = 21,
};

constexpr KeywordEntry terminal_keywords[] = {
    {"answerback", TT_ANSWERBACK, 0},
    {"apc", TT_APC, 0},
    {"arrow-keys", TT_ARROWS, 0},
    {"bell", TT_BELL, 0},
    {"bytesize", TT_BYTESIZE, 0},
    {"character-set", TT_CHARSET, 0},
    {"code-page", TT_CODEPAGE, 0},
    {"color", TT_COLOR, 0},
    {"cr-display", TT_CRDISPLAY, 0},
    {"cursor", TT_CURSOR, 0},
    {"debug", TT_DEBUG, 0},
    {"echo", TT_ECHO, 0},
    {"hide-cursor", TT_HIDECURSOR, 0},
    {"keypad-mode", TT_KEYPAD, 0},
    {"locking-shift", TT_LOCKING, 0},
    {"newline-mode", TT_NEWLINE, 0},
    {"output-pacing", TT_PACING, 0},
    {"roll", TT_ROLL, 0},
    {"scrollback", TT_SCROLLBACK, 0},
    {"transmit-timeout", TT_XMITTIMEOUT, 0},
    {"type", TT_TYPE, 0},
    {"wrap", TT_WRAP, 0},
};
constexpr KeywordEntry terminal_types[] = {
    {"ansi", VTANSI, 0}, {"vt100", VT100, 0}, {"vt102", VT102, 0},
    {"vt220", VT220, 0}, {"vt52", VT52, 0},
};
// The values 0, 1 and 2 are the ones that apc_run and apc_restricted test for off and unchecked.
constexpr KeywordEntry apc_keywords[] = {{"off", 0, 0}, {"on", 1, 0}, {"unchecked", 2, 0}};
constexpr KeywordEntry arrow_keywords[] = {{"application", 1, 0}, {"cursor", 0, 0}};
constexpr KeywordEntry keypad_keywords[] = {{"application", 1, 0}, {"numeric", 0, 0}};
constexpr KeywordEntry bell_keywords[] = {{"audible", 1, 0}, {"none", 0, 0}, {"visible", 2, 0}};
constexpr KeywordEntry cr_display_keywords[] = {{"crlf", 1, 0}, {"normal", 0, 0}};
constexpr KeywordEntry echo_keywords[] = {{"local", 1, 0}, {"remote", 0, 0}};
constexpr KeywordEntry cursor_keywords[] = {{"full", 2, 0}, {"half", 1, 0}, {"underline", 0, 0}};
// Screen parts of SET TERMINAL COLOR.
enum : int {
    CP_SCREEN = 0,
    CP_REVERSE = 1,
    CP_UNDERLINE = 2,
    CP_STATUS = 3,
    CP_HELP = 4,
    CP_BORDER = 5
};
constexpr KeywordEntry colour_part_keywords[] = {
    {"border", CP_BORDER, 0},
    {"help-text", CP_HELP, 0},
    {"normal", CP_SCREEN, INVISIBLE},
    {"reverse-video", CP_REVERSE, INVISIBLE},
    {"status-line", CP_STATUS, 0},
    {"terminal-screen", CP_SCREEN, 0},
    {"underlined-text", CP_UNDERLINE, 0},
};
// The numbers are PC colours 0 to 15, and set_colour and attr_text treat 8 and above as the bright
// half.
constexpr KeywordEntry colour_keywords[] = {
    {"black", 0, 0},   {"blue", 1, 0},    {"brown", 6, 0},     {"cyan", 3, 0},
    {"dgray", 8, 0},   {"green", 2, 0},   {"lblue", 9, 0},     {"lcyan", 11, 0},
    {"lgray", 7, 0},   {"lgreen", 10, 0}, {"lmagenta", 13, 0}, {"lred", 12, 0},
    {"magenta", 5, 0}, {"red", 4, 0},     {"white", 15, 0},    {"yellow", 14, 0},
};

// Gives the name of the first visible entry with the value, or ? when no entry has it.
// show_terminal relies on this for the cursor and colour names.
const char* name_of(KeyTable t, int value) {
    for (const auto& k : t)
        if (k.value == value && !(k.flags & INVISIBLE)) return k.name;
    return "?";
}

const char* colour_name(int c) {
    return name_of(colour_keywords, c);
}

Preprocessor command_preproc() {
    return expand_command_text;
}

int set_keyword(int& var, KeyTable t, const char* dflt) {
    // var is written only after both the keyword and the end of the command parse. Any negative
    // result is passed up unchanged.
    int x = field_keyword(t, "", dflt, command_preproc());
    if (x < 0) return x;
    int y = field_confirm();
    if (y < 0) return y;
    var = x;
    return 1;
}

// COLOR part foreground [background]: the PC attribute byte (background
// colours 8..15 set the bright-background bit). The border takes one colour.
int set_colour() {
    int part = field_keyword(colour_part_keywords, "", "terminal-screen", command_preproc());
    if (part < 0) return part;
    int fg = field_keyword(colour_keywords, "foreground color", "", command_preproc());
    if (fg < 0) return fg;
    if (part == CP_BORDER) {
        int y = field_confirm();
        if (y < 0) return y;
        terminal_settings.color_border = uint8_t(fg);
        return 1;
    }
    int bg = field_keyword(colour_keywords, "background color", "black", command_preproc());
    if (bg < 0) return bg;
    int y = field_confirm();
    if (y < 0) return y;
    uint8_t a = uint8_t(((bg & 7) << 4) | (bg & 8 ? 0x80 : 0) | fg);
    switch (part) {
    case CP_SCREEN: terminal_settings.color_screen = a; break;
    case CP_REVERSE:
        // REVERSE-VIDEO swaps the two colours before packing and stores the result as the screen
        // colour.
        terminal_settings.color_screen = uint8_t(((fg & 7) << 4) | (fg & 8 ? 0x80 : 0) | bg);
        break;
    case CP_UNDERLINE: terminal_settings.color_underline = a; break;
    case CP_STATUS: terminal_settings.color_status = a; break;
    case CP_HELP: terminal_settings.color_help = a; break;
    }
    return 1;
}

int set_scrollback() {
    // set_number caps the value at ROLL_MAX, and the minimum is checked afterwards, refusing with
    // -9.
    int n = 0;
    int y = field_number("Number of lines in the roll-back buffer, 64 to 240", "240", 10, n,
                         command_preproc());
    int v = 0;
    int r = set_number(v, n, y, ROLL_MAX);
    if (r < 1) return r;
    if (v < ROLL_MIN) {
        parser_printf("?Sorry, %d is the minimum\n", ROLL_MIN);
        return -9;
    }
    terminal_settings.scrollback = v;
    return 1;
}

// The remote terminal set's keywords: the file character sets and
// `transparent`, in alphabetical order like every keyword table.
constexpr int TCS_TRANSPARENT = 99;
KeyTable remote_cs_table() {
    // The table is built on first call: the file character sets plus transparent, sorted by name.
    // stable_sort keeps equal names in their first order.
    static const std::vector<KeywordEntry> t = [] {
        KeyTable f = file_charset_table();
        std::vector<KeywordEntry> v(f.begin(), f.end());
        v.push_back({"transparent", TCS_TRANSPARENT, 0});
        std::stable_sort(v.begin(), v.end(), [](const KeywordEntry& a, const KeywordEntry& b) {
            return std::strcmp(a.name, b.name) < 0;
        });
        return v;
    }();
    return t;
}

// CHARACTER-SET remote [local]: the host's set, and ours (the screen's).
int set_term_charsets() {
    int r = field_keyword(remote_cs_table(), "remote terminal character-set", "transparent",
                          command_preproc());
    if (r < 0) return r;
    int l = FC_CP437;
    // Choosing transparent skips the local prompt. It stores remote -1, which show_terminal reads
    // as transparent, and local FC_CP437.
    if (r != TCS_TRANSPARENT) {
        l = field_keyword(file_charset_table(), "local terminal character-set", "cp437",
                          command_preproc());
        if (l < 0) return l;
    }
    int y = field_confirm();
    if (y < 0) return y;
    terminal_settings.remote_charset = r == TCS_TRANSPARENT ? -1 : r;
    terminal_settings.local_charset = l;
    return 1;
}

std::string attr_text(uint8_t a) {
    // Undoes set_colour's packing, so 0x1E reads back as yellow on blue and 0x9E as yellow on
    // lblue.
    std::string s = colour_name(a & 0x0F);
    s += " on ";
    s += colour_name(((a >> 4) & 7) | (a & 0x80 ? 8 : 0));
    return s;
}

} // namespace

int set_terminal() {
    // Each keyword hands its field parsing to a helper and returns that helper's result. A value
    // with no case gives -2.
    int x = field_keyword(terminal_keywords, "", "", command_preproc());
    if (x < 0) return x;
    switch (x) {
    case TT_TYPE: return set_keyword(terminal_settings.type, terminal_types, "vt102");
    case TT_APC:
        // The host must not lift its own restriction.
        if (apc_restricted()) return apc_parse_and_refuse(XXSET);
        return set_keyword(terminal_settings.apc, apc_keywords, "");
    case TT_ANSWERBACK: return set_on_off(terminal_settings.answerback);
    case TT_WRAP: return set_on_off(terminal_settings.wrap);
    case TT_DEBUG: return set_on_off(terminal_settings.debug);
    case TT_NEWLINE: return set_on_off(terminal_settings.newline);
    case TT_BELL: return set_keyword(terminal_settings.bell, bell_keywords, "audible");
    case TT_ARROWS: return set_keyword(terminal_settings.arrow_keys, arrow_keywords, "");
    case TT_KEYPAD: return set_keyword(terminal_settings.keypad, keypad_keywords, "");
    case TT_CRDISPLAY:
        return set_keyword(terminal_settings.cr_display, cr_display_keywords, "normal");
    // ECHO writes the general duplex setting, not a terminal field.
    case TT_ECHO: return set_keyword(settings.duplex, echo_keywords, "");
    case TT_COLOR: return set_colour();
    case TT_SCROLLBACK: return set_scrollback();
    case TT_BYTESIZE: {
        int n = 0;
        int v = 0;
        int y =
            field_number("bytesize for terminal characters, 7 or 8", "8", 10, n, command_preproc());
        // set_number is given -1 as its limit here and for the code page. The allowed values are
        // then checked by hand, and other values are refused with -9.
        int r = set_number(v, n, y, -1);
        if (r < 1) return r;
        if (v != 7 && v != 8) {
            parser_printf("\n?The choices are 7 and 8\n");
            return -9;
        }
        terminal_settings.bytesize = v;
        return 1;
    }
    case TT_CURSOR: return set_keyword(terminal_settings.cursor, cursor_keywords, "underline");
    case TT_HIDECURSOR: return set_on_off(terminal_settings.hide_cursor);
    case TT_LOCKING: return set_on_off(terminal_settings.locking_shift);
    case TT_ROLL: return set_on_off(terminal_settings.roll);
    case TT_PACING: {
        int n = 0;
        // The prompt accepts -1 to 1000, and set_number stores the result straight into the
        // setting.
        int y =
            field_number("Milliseconds to pause before each character sent by a key definition or "
                         "a report, -1 for 50",
                         "0", 10, n, command_preproc(), -1, 1000);
        return set_number(terminal_settings.pacing, n, y, 1000);
    }
    case TT_XMITTIMEOUT: {
        int n = 0;
        int y = field_number("Seconds to wait while the line holds a typed character", "15", 10, n,
                             command_preproc(), 0, 3600);
        return set_number(terminal_settings.xmit_timeout, n, y, 3600);
    }
    case TT_CHARSET: return set_term_charsets();
    case TT_CODEPAGE: {
        int n = 0;
        int v = 0;
        int y = field_number("Code page of the screen", "437", 10, n, command_preproc(), 0, 32767);
        int r = set_number(v, n, y, -1);
        if (r < 1) return r;
        // Only 437 is accepted, although the prompt allows 0 to 32767.
        if (v != 437) {
            parser_printf("?Sorry, only code page 437 is shown\n");
            return -9;
        }
        terminal_settings.code_page = v;
        return 1;
    }
    }
    return -2;
}

void show_terminal() {
    // Values are printed with the words the keyword tables use. These are spelled out by hand,
    // except for the cursor and colours, which go through name_of.
    parser_printf(" Terminal type: %s, wrap: %s, newline-mode: %s, cr-display: %s\n",
                  vt_type_name(terminal_settings.type), terminal_settings.wrap ? "on" : "off",
                  terminal_settings.newline ? "on" : "off",
                  terminal_settings.cr_display ? "crlf" : "normal");
    parser_printf(" Arrow keys: %s, keypad: %s, echo: %s, bell: %s\n",
                  terminal_settings.arrow_keys ? "application" : "cursor",
                  terminal_settings.keypad ? "application" : "numeric",
                  settings.duplex ? "local" : "remote",
                  terminal_settings.bell == 0   ? "none"
                  : terminal_settings.bell == 2 ? "visible"
                                                : "audible");
    parser_printf(" APC: %s, answerback: %s, debug: %s, scrollback: %d lines\n",
                  terminal_settings.apc == 0   ? "off"
                  : terminal_settings.apc == 1 ? "on"
                                               : "unchecked",
                  terminal_settings.answerback ? "on" : "off",
                  terminal_settings.debug ? "on" : "off", terminal_settings.scrollback);
    parser_printf(" Bytesize: %d, locking-shift: %s, roll: %s, cursor: %s, hide-cursor: %s\n",
                  terminal_settings.bytesize, terminal_settings.locking_shift ? "on" : "off",
                  terminal_settings.roll ? "on" : "off",
                  name_of(cursor_keywords, terminal_settings.cursor),
                  terminal_settings.hide_cursor ? "on" : "off");
    parser_printf(" Output pacing: %d ms, transmit timeout: %d s, code page: %d\n",
                  terminal_settings.pacing, terminal_settings.xmit_timeout,
                  terminal_settings.code_page);
    if (terminal_settings.remote_charset < 0)
        parser_printf(" Character set: transparent\n");
    else
        parser_printf(" Character sets: remote %s, local %s\n",
                      name_of(file_charset_table(), terminal_settings.remote_charset),
                      name_of(file_charset_table(), terminal_settings.local_charset));
    parser_printf(" Colors: terminal screen %s, underlined text %s,\n",
                  attr_text(terminal_settings.color_screen).c_str(),
                  attr_text(terminal_settings.color_underline).c_str());
    // The border holds only a foreground, so only its low nibble is named.
    parser_printf("  status line %s, help text %s, border %s\n",
                  attr_text(terminal_settings.color_status).c_str(),
                  attr_text(terminal_settings.color_help).c_str(),
                  colour_name(terminal_settings.color_border & 15));
}

std::vector<NamedTable> terminal_keyword_tables() {
    // Pairs each keyword table with a label, including the verb table and the merged remote
    // character-set table.
    return {{"terminal", terminal_keywords},
            {"terminal type", terminal_types},
            {"terminal apc", apc_keywords},
            {"arrow keys", arrow_keywords},
            {"keypad", keypad_keywords},
            {"bell", bell_keywords},
            {"cr-display", cr_display_keywords},
            {"terminal echo", echo_keywords},
            {"color parts", colour_part_keywords},
            {"colors", colour_keywords},
            {"cursor", cursor_keywords},
            {"kverbs", verb_table()},
            {"remote terminal character-set", remote_cs_table()}};
}

// ---- APC ------------------------------------------------------------------------

bool apc_restricted() {
    // True only while an APC runs with the setting other than unchecked. UNCHECKED lets the APC's
    // commands through without these limits.
    return loop.apc_active && terminal_settings.apc != 2;
}

bool apc_allows_command(int cx) {
    // SEND, RECEIVE and GET check the host's local names themselves,
    // REMOTE PRINT its file, SET its parameter.
    switch (cx) {
    case XXSEN:
    case XXREC:
    case XXGET:
    case XXREM:
    case XXECH:
    case XXSET:
    case XXCOM: return true;
    }
    return false;
}

bool apc_allows_set(int xy) {
    // What serves the transfer the host asks for, nothing that outlasts it
    // in the session (SET KEY, DEFAULT, DEBUG, PROMPT, LINE, HOST, logs, the
    // printer, the terminal).
    switch (xy) {
    case XYATTR:
    case XYBCHK:
    case XYDELA:
    case XYFILE: // FILE COLLISION also asks apc_allows_collision
    case XYIFD:
    case XYLANG:
    case XYQCTL:
    case XYRECV:
    case XYREPT:
    case XYRETR:
    case XYSEND:
    case XYUNCS:
    case XYWIND:
    case XYXFER: return true;
    }
    return false;
}

namespace {

// How much of an existing file a collision action can cost: nothing
// (the incoming file is dropped or takes a new name), its name (moved to a
// backup), or its contents.
int collision_cost(int action) {
    switch (action) {
    case COLLISION_DISCARD:
    case COLLISION_RENAME: return 0;
    case COLLISION_BACKUP: return 1;
    case COLLISION_APPEND:
    case COLLISION_UPDATE: return 2;
    // Any action not known ranks with overwrite, the highest cost.
    default: return 3; // overwrite, and anything not known
    }
}

} // namespace

bool apc_allows_collision(int action) {
    // The host may pick a collision action no costlier than the user's own. With BACKUP set (cost
    // 1), discard, rename and backup pass, but append and update do not.
    return collision_cost(action) <= collision_cost(settings.collision_action);
}

int apc_run(const std::string& text) {
    // Returns -1 when APC is off or an APC is already running, so APC text cannot start another.
    if (terminal_settings.apc == 0 || loop.apc_active) return -1;
    // The text becomes a macro, and the level at entry marks when that macro has finished.
    int base = current_macro_level();
    int x = macro_define("apc_commands", text);
    if (x < 0) return -1;
    // Refusals are cleared at the start of each run.
    loop.apc_refusals.clear();
    // For the APC's run: its commands are restricted (unless UNCHECKED),
    // the names its transfers use are held to a peer's rules, what it
    // makes the program print shows control characters; afterwards no
    // macro of its text is left for a key or the prompt to run.
    struct Active {
        // These members hold the values from before the constructor body changes them, since
        // initializers run first. The destructor restores them on every return, including when
        // do_macro fails.
        bool names = core.names_from_host;
        bool visible = parser_state.controls_visible;
        explicit Active(bool checked) {
            loop.apc_active = 1;
            if (checked) {
                core.names_from_host = true;
                parser_state.controls_visible = true;
            }
        }
        ~Active() {
            loop.apc_active = 0;
            core.names_from_host = names;
            parser_state.controls_visible = visible;
            undefine("apc_commands");
        }
    } active(terminal_settings.apc != 2);
    if (do_macro(x, "") < 1) return -1;
    // Runs commands until the macro stack falls back to its entry level. A nonzero state from
    // parse_commands starts a transfer before the next command.
    while (current_macro_level() > base) {
        core.start_state = char(parse_commands(1));
        if (core.start_state) run_protocol();
    }
    // Returns core.success as the run left it.
    return core.success;
}

} // namespace lv
