// SET TERMINAL, SHOW TERMINAL and the APC allow-list.
#include "terminal/term_settings.h"

#include <algorithm>
#include <cstring>

#include "charsets/charsets.h"
#include "command/fields.h"
#include "command/set.h"
#include "command/commands.h"
#include "core/subsystems.h"
#include "core/settings.h"
#include "core/program.h"
#include "protocol/xfer.h"
#include "script/macros.h"

namespace lv {

TermSettings tset;

namespace {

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

constexpr keytab terminal_keywords[] = {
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
constexpr keytab terminal_types[] = {
    {"ansi", VTANSI, 0}, {"vt100", VT100, 0}, {"vt102", VT102, 0},
    {"vt220", VT220, 0}, {"vt52", VT52, 0},
};
constexpr keytab apc_keywords[] = {{"off", 0, 0}, {"on", 1, 0}, {"unchecked", 2, 0}};
constexpr keytab arrow_keywords[] = {{"application", 1, 0}, {"cursor", 0, 0}};
constexpr keytab keypad_keywords[] = {{"application", 1, 0}, {"numeric", 0, 0}};
constexpr keytab bell_keywords[] = {{"audible", 1, 0}, {"none", 0, 0}, {"visible", 2, 0}};
constexpr keytab cr_display_keywords[] = {{"crlf", 1, 0}, {"normal", 0, 0}};
constexpr keytab echo_keywords[] = {{"local", 1, 0}, {"remote", 0, 0}};
constexpr keytab cursor_keywords[] = {{"full", 2, 0}, {"half", 1, 0}, {"underline", 0, 0}};
// Screen parts of SET TERMINAL COLOR.
enum : int {
    CP_SCREEN = 0,
    CP_REVERSE = 1,
    CP_UNDERLINE = 2,
    CP_STATUS = 3,
    CP_HELP = 4,
    CP_BORDER = 5
};
constexpr keytab colour_part_keywords[] = {
    {"border", CP_BORDER, 0},
    {"help-text", CP_HELP, 0},
    {"normal", CP_SCREEN, INVISIBLE},
    {"reverse-video", CP_REVERSE, INVISIBLE},
    {"status-line", CP_STATUS, 0},
    {"terminal-screen", CP_SCREEN, 0},
    {"underlined-text", CP_UNDERLINE, 0},
};
constexpr keytab colour_keywords[] = {
    {"black", 0, 0},   {"blue", 1, 0},    {"brown", 6, 0},     {"cyan", 3, 0},
    {"dgray", 8, 0},   {"green", 2, 0},   {"lblue", 9, 0},     {"lcyan", 11, 0},
    {"lgray", 7, 0},   {"lgreen", 10, 0}, {"lmagenta", 13, 0}, {"lred", 12, 0},
    {"magenta", 5, 0}, {"red", 4, 0},     {"white", 15, 0},    {"yellow", 14, 0},
};

const char* name_of(KeyTable t, int value) {
    for (const auto& k : t)
        if (k.value == value && !(k.flags & INVISIBLE)) return k.name;
    return "?";
}

const char* colour_name(int c) {
    return name_of(colour_keywords, c);
}

Preproc command_preproc() {
    return cmdpreproc;
}

int set_keyword(int& var, KeyTable t, const char* dflt) {
    int x = cmkey(t, "", dflt, command_preproc());
    if (x < 0) return x;
    int y = cmcfm();
    if (y < 0) return y;
    var = x;
    return 1;
}

// COLOR part foreground [background]: the PC attribute byte (background
// colours 8..15 set the bright-background bit). The border takes one colour.
int set_colour() {
    int part = cmkey(colour_part_keywords, "", "terminal-screen", command_preproc());
    if (part < 0) return part;
    int fg = cmkey(colour_keywords, "foreground color", "", command_preproc());
    if (fg < 0) return fg;
    if (part == CP_BORDER) {
        int y = cmcfm();
        if (y < 0) return y;
        tset.color_border = uint8_t(fg);
        return 1;
    }
    int bg = cmkey(colour_keywords, "background color", "black", command_preproc());
    if (bg < 0) return bg;
    int y = cmcfm();
    if (y < 0) return y;
    uint8_t a = uint8_t(((bg & 7) << 4) | (bg & 8 ? 0x80 : 0) | fg);
    switch (part) {
    case CP_SCREEN: tset.color_screen = a; break;
    case CP_REVERSE: tset.color_screen = uint8_t(((fg & 7) << 4) | (fg & 8 ? 0x80 : 0) | bg); break;
    case CP_UNDERLINE: tset.color_underline = a; break;
    case CP_STATUS: tset.color_status = a; break;
    case CP_HELP: tset.color_help = a; break;
    }
    return 1;
}

int set_scrollback() {
    int n = 0;
    int y = cmnum("Number of lines in the roll-back buffer, 64 to 240", "240", 10, n,
                  command_preproc());
    int v = 0;
    int r = setnum(v, n, y, ROLL_MAX);
    if (r < 1) return r;
    if (v < ROLL_MIN) {
        cmprintf("?Sorry, %d is the minimum\n", ROLL_MIN);
        return -9;
    }
    tset.scrollback = v;
    return 1;
}

// The remote terminal set's keywords: the file character sets and
// `transparent`, in alphabetical order like every keyword table.
constexpr int TCS_TRANSPARENT = 99;
KeyTable remote_cs_table() {
    static const std::vector<keytab> t = [] {
        KeyTable f = file_charset_table();
        std::vector<keytab> v(f.begin(), f.end());
        v.push_back({"transparent", TCS_TRANSPARENT, 0});
        std::stable_sort(v.begin(), v.end(), [](const keytab& a, const keytab& b) {
            return std::strcmp(a.name, b.name) < 0;
        });
        return v;
    }();
    return t;
}

// CHARACTER-SET remote [local]: the host's set, and ours (the screen's).
int set_term_charsets() {
    int r =
        cmkey(remote_cs_table(), "remote terminal character-set", "transparent", command_preproc());
    if (r < 0) return r;
    int l = FC_CP437;
    if (r != TCS_TRANSPARENT) {
        l = cmkey(file_charset_table(), "local terminal character-set", "cp437", command_preproc());
        if (l < 0) return l;
    }
    int y = cmcfm();
    if (y < 0) return y;
    tset.remote_cs = r == TCS_TRANSPARENT ? -1 : r;
    tset.local_cs = l;
    return 1;
}

std::string attr_text(uint8_t a) {
    std::string s = colour_name(a & 0x0F);
    s += " on ";
    s += colour_name(((a >> 4) & 7) | (a & 0x80 ? 8 : 0));
    return s;
}

} // namespace

int set_terminal() {
    int x = cmkey(terminal_keywords, "", "", command_preproc());
    if (x < 0) return x;
    switch (x) {
    case TT_TYPE: return set_keyword(tset.type, terminal_types, "vt102");
    case TT_APC:
        // The host must not lift its own restriction.
        if (apc_restricted()) return apc_parse_and_refuse(XXSET);
        return set_keyword(tset.apc, apc_keywords, "");
    case TT_ANSWERBACK: return set_on_off(tset.answerback);
    case TT_WRAP: return set_on_off(tset.wrap);
    case TT_DEBUG: return set_on_off(tset.debug);
    case TT_NEWLINE: return set_on_off(tset.newline);
    case TT_BELL: return set_keyword(tset.bell, bell_keywords, "audible");
    case TT_ARROWS: return set_keyword(tset.arrow_keys, arrow_keywords, "");
    case TT_KEYPAD: return set_keyword(tset.keypad, keypad_keywords, "");
    case TT_CRDISPLAY: return set_keyword(tset.crdisplay, cr_display_keywords, "normal");
    case TT_ECHO: return set_keyword(settings.duplex, echo_keywords, "");
    case TT_COLOR: return set_colour();
    case TT_SCROLLBACK: return set_scrollback();
    case TT_BYTESIZE: {
        int n = 0;
        int v = 0;
        int y = cmnum("bytesize for terminal characters, 7 or 8", "8", 10, n, command_preproc());
        int r = setnum(v, n, y, -1);
        if (r < 1) return r;
        if (v != 7 && v != 8) {
            cmprintf("\n?The choices are 7 and 8\n");
            return -9;
        }
        tset.bytesize = v;
        return 1;
    }
    case TT_CURSOR: return set_keyword(tset.cursor, cursor_keywords, "underline");
    case TT_HIDECURSOR: return set_on_off(tset.hide_cursor);
    case TT_LOCKING: return set_on_off(tset.lshift);
    case TT_ROLL: return set_on_off(tset.roll);
    case TT_PACING: {
        int n = 0;
        int y = cmnum("Milliseconds to pause before each character sent by a key definition or "
                      "a report, -1 for 50",
                      "0", 10, n, command_preproc(), -1, 1000);
        return setnum(tset.pacing, n, y, 1000);
    }
    case TT_XMITTIMEOUT: {
        int n = 0;
        int y = cmnum("Seconds to wait while the line holds a typed character", "15", 10, n,
                      command_preproc(), 0, 3600);
        return setnum(tset.xmit_timeout, n, y, 3600);
    }
    case TT_CHARSET: return set_term_charsets();
    case TT_CODEPAGE: {
        int n = 0;
        int v = 0;
        int y = cmnum("Code page of the screen", "437", 10, n, command_preproc(), 0, 32767);
        int r = setnum(v, n, y, -1);
        if (r < 1) return r;
        if (v != 437) {
            cmprintf("?Sorry, only code page 437 is shown\n");
            return -9;
        }
        tset.code_page = v;
        return 1;
    }
    }
    return -2;
}

void show_terminal() {
    cmprintf(" Terminal type: %s, wrap: %s, newline-mode: %s, cr-display: %s\n",
             vt_type_name(tset.type), tset.wrap ? "on" : "off", tset.newline ? "on" : "off",
             tset.crdisplay ? "crlf" : "normal");
    cmprintf(" Arrow keys: %s, keypad: %s, echo: %s, bell: %s\n",
             tset.arrow_keys ? "application" : "cursor", tset.keypad ? "application" : "numeric",
             settings.duplex ? "local" : "remote",
             tset.bell == 0   ? "none"
             : tset.bell == 2 ? "visible"
                              : "audible");
    cmprintf(" APC: %s, answerback: %s, debug: %s, scrollback: %d lines\n",
             tset.apc == 0   ? "off"
             : tset.apc == 1 ? "on"
                             : "unchecked",
             tset.answerback ? "on" : "off", tset.debug ? "on" : "off", tset.scrollback);
    cmprintf(" Bytesize: %d, locking-shift: %s, roll: %s, cursor: %s, hide-cursor: %s\n",
             tset.bytesize, tset.lshift ? "on" : "off", tset.roll ? "on" : "off",
             name_of(cursor_keywords, tset.cursor), tset.hide_cursor ? "on" : "off");
    cmprintf(" Output pacing: %d ms, transmit timeout: %d s, code page: %d\n", tset.pacing,
             tset.xmit_timeout, tset.code_page);
    if (tset.remote_cs < 0)
        cmprintf(" Character set: transparent\n");
    else
        cmprintf(" Character sets: remote %s, local %s\n",
                 name_of(file_charset_table(), tset.remote_cs),
                 name_of(file_charset_table(), tset.local_cs));
    cmprintf(" Colors: terminal screen %s, underlined text %s,\n",
             attr_text(tset.color_screen).c_str(), attr_text(tset.color_underline).c_str());
    cmprintf("  status line %s, help text %s, border %s\n", attr_text(tset.color_status).c_str(),
             attr_text(tset.color_help).c_str(), colour_name(tset.color_border & 15));
}

std::vector<NamedTable> terminal_keyword_tables() {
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
    return loop.apcactive && tset.apc != 2;
}

bool apc_allows_command(int cx) {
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
    // A printer file would let the host append what it shows to any file.
    return xy != XYPRTR;
}

int apc_run(const std::string& text) {
    if (tset.apc == 0 || loop.apcactive) return -1;
    int base = cmd_maclvl();
    int x = addmac("apc_commands", text);
    if (x < 0) return -1;
    struct Active {
        Active() { loop.apcactive = 1; }
        ~Active() { loop.apcactive = 0; }
    } active;
    if (dodo(x, "") < 1) return -1;
    while (cmd_maclvl() > base) {
        core.sstate = char(parser(1));
        if (core.sstate) proto();
    }
    return core.success;
}

} // namespace lv
