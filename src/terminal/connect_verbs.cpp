// CONNECT's verbs (the named keyboard actions: terminal keys, roll-back,
// BREAK, reset, hang-up, help, compose, printing, ...), the escape commands
// typed after the escape character, the help boxes, compose, and the
// status line's texts. They run on the main thread under the critical
// section, as part of a key action.
#include <algorithm>
#include <cctype>
#include <string>

#include "charsets/charsets.h"
#include "comm/line.h"
#include "comm/net.h"
#include "command/fields.h"
#include "core/log.h"
#include "core/program.h"
#include "core/settings.h"
#include "terminal/connect_state.h"
#include "terminal/keymap.h"
#include "terminal/overlays.h"
#include "terminal/term_settings.h"

namespace lv::connect_detail {

// Turns verbs and escape commands into actions on the main thread. Verbs for keys of the emulated
// terminal become escape sequences through send_sequence or characters through send_typed; the
// other verbs move the roll-back view, send BREAK, reset, hang up, print, show help or compose.
// Each prompt here (help box, compose, scroll-lock, backslash code, connection state) follows the
// same steps: save the status line, replace its texts, draw, wait with prompt_key, then restore
// the status line and draw again. A prompt_key result of -1 means the session is ending, and the
// prompt gives up. The status texts come from status_init on the live screen and from
// status_viewing while the view is above it.
static void scrollback(int verb);

// ---- TELNET (the network layer's) --------------------------------------------------------

// Are-you-there and interrupt-process: 1 sent, 0 when the connection is
// not TELNET (or the command could not go).
static int tn_verb(int verb) {
    // Only TELNET connections have these commands; a tn_* result above 0 counts as sent.
    if (!session.telnet) return 0;
    // Any other verb leaves r at 0, so the result is 0.
    int r = verb == KV_TN_AYT ? tn_are_you_there() : verb == KV_TN_IP ? tn_interrupt_process() : 0;
    return r > 0 ? 1 : 0;
}

// ---- Status line -------------------------------------------------------------------------

void status_init() {
    StatusFacts f;
    f.debug = emulated_screen.debug;
    f.type = emulated_screen.term_type;
    f.hebrew = emulated_screen.hebrew;
    f.printing = session.printer.open();
    f.network = session.network;
    f.net_type = settings.net_type;
    f.telnet = session.telnet;
    f.speed = core.speed;
    f.device_name = line.device_name;
    // A key is named only when some key is mapped to the verb; a negative verb_key result leaves
    // the text empty.
    int hk = verb_key(KV_HELP), xk = verb_key(KV_EXIT);
    f.help_key = hk >= 0 ? key_name(hk) : "";
    f.exit_key = xk >= 0 ? key_name(xk) : "";
    f.escape = settings.escape;
    // "Exit:" when the session came from the command line (-c / -n) and the program will not stay
    // afterwards; otherwise leaving returns to the prompt.
    f.exit_hint = session.from_cmdline && !core.stay_after_action ? "Exit:" : "Prompt:";
    session.status.t = status_defaults(f);
}

static std::string keyname_or(int verb, const char* none) {
    int k = verb_key(verb);
    return k >= 0 ? std::string(key_name(k)) : std::string(none);
}

// The status texts while roll-back lines are shown.
void status_viewing() {
    StatusTexts& t = session.status.t;
    // Lines back over the lines held, e.g. " Scroll: 12/500".
    t.title = " Scroll: " + std::to_string(session.view.back) + "/" +
              std::to_string(emulated_screen.roll.line_count);
    std::string up = keyname_or(KV_UPSCN, ""), dn = keyname_or(KV_DNSCN, "");
    // With no key for upScn, the \K verb names are shown instead. Both key names are shown only
    // when their lengths add up to under 41, e.g. "PgUp/PgDn".
    if (up.empty())
        t.help = "\\KupScn,\\KdnScn";
    else if (!dn.empty() && up.size() + dn.size() < 41)
        t.help = up + "/" + dn;
    else
        t.help = up;
    std::string help = keyname_or(KV_HELP, "");
    std::string home = keyname_or(KV_HOMSCN, ""), end = keyname_or(KV_ENDSCN, "");
    // The help key is preferred when its name is under 35 characters; otherwise the home/end pair
    // follows the same rules as up/down, with a limit of 40.
    if (!help.empty() && help.size() < 35)
        t.line = "Help: " + help;
    else if (home.empty())
        t.line = "\\KhomScn,\\KendScn";
    else if (!end.empty() && home.size() + end.size() < 40)
        t.line = home + "/" + end;
    else
        t.line = home;
    // No exit hint is shown while viewing.
    t.exit.clear();
}

// ---- Help -------------------------------------------------------------------------------

static HelpFacts help_facts() {
    HelpFacts f;
    f.escape = settings.escape;
    f.viewing = session.view.viewing();
    f.roll = terminal_settings.roll != 0;
    f.scrollback = terminal_settings.scrollback;
    f.serial = is_serial();
    f.telnet = session.telnet;
    f.printing = session.printer.open();
    f.reversed = emulated_screen.reversed;
    f.debug = emulated_screen.debug;
    return f;
}

// A help box over the screen until a key: returns that key (handled next
// by the caller), or -1 when the session must end.
static int show_help(int kind) {
    status_save(session.status);
    if (kind == HELP_KEYS) {
        session.status.t.title = " Press (almost) any key to restore the screen";
        session.status.t.help.clear();
        session.status.t.exit.clear();
        session.status.t.line.clear();
        session.status.t.conn.clear();
    }
    const int rows = emulated_screen.screen_rows, cols = emulated_screen.screen_cols;
    // The rows under the box are the ones the user sees: roll-back rows while viewing, otherwise
    // the live rows.
    std::vector<const Cell*> under;
    if (session.view.viewing())
        roll_rows(session.view, emulated_screen, under);
    else
        under.assign(emulated_screen.row_ptrs.begin(), emulated_screen.row_ptrs.end());
    // A flat rows*cols buffer in which row r starts at r*cols; it copies what is under the box so
    // the box is drawn over it.
    session.overlay.assign(size_t(rows) * size_t(cols), Cell{});
    for (int r = 0; r < rows; ++r)
        std::copy(under[size_t(r)], under[size_t(r)] + cols,
                  session.overlay.begin() + ptrdiff_t(r) * cols);
    box_draw(session.overlay, rows, cols, help_box(kind, help_facts()),
             terminal_settings.color_help);
    session.overlay_on = true;
    draw();
    // The key that closes the box is returned, not dropped, so the caller can act on it.
    int k = prompt_key();
    session.overlay_on = false;
    status_restore(session.status);
    draw();
    return k;
}

// ---- Compose ------------------------------------------------------------------------------

static void compose() {
    status_save(session.status);
    StatusTexts& t = session.status.t;
    t = StatusTexts{};
    t.exit = "Cancel: Space";
    std::string hk = keyname_or(KV_HELP, "");
    if (!hk.empty()) t.help = "Help: " + hk;
    t.title = " COMPOSE: [  ]";
    draw();
    // -1 when the session ends. 0 cancels: quietly for space, with a ring for a key that has a
    // definition or is outside printable ASCII 33..126. Otherwise the character itself. The help
    // key shows the compose help and reads again.
    auto read_one = [&]() -> int {
        for (;;) {
            int k = prompt_key();
            if (k < 0) return -1;
            int v = mapped(k);
            if (v == KV_BASE + KV_HELP) {
                if (show_help(HELP_COMPOSE) < 0) return -1;
                continue;
            }
            if (!keys.key_definitions[size_t(k)].empty() || v < 33 || v > 126) {
                if (v != ' ') ring();
                return 0;
            }
            return v;
        }
    };
    int a = read_one();
    // Only a printable character goes on; 0 and -1 both end compose.
    if (a > 0) {
        t.title = std::string(" COMPOSE: [") + char(a) + " ]";
        draw();
        int b = read_one();
        if (b > 0) {
            t.title = std::string(" COMPOSE: [") + char(a) + char(b) + "]";
            draw();
            int r = compose_lookup(a, b);
            // A negative compose_lookup result means no character for the pair, which rings.
            if (r >= 0) {
                // The table is Latin-1: with terminal character sets it is
                // taken into the local set first, and send_typed goes on to the
                // remote one.
                if (translating() && terminal_settings.local_charset != FC_1LATIN) {
                    unsigned char two[2];
                    // This t is a character-set table and hides the status texts reference t
                    // inside this block.
                    CsTable t = cs_between(FC_1LATIN, terminal_settings.local_charset, -1, L_NONE);
                    int k = cs_byte(t, (unsigned char)r, two);
                    send_typed(two[0]);
                    if (k == 2) send_typed(two[1]);
                } else {
                    send_typed(r);
                }
                pause_ms(333);
            } else {
                ring();
            }
        }
    }
    status_restore(session.status);
    draw();
}

// ---- Verbs ----------------------------------------------------------------------------------

// A verb for a key of the emulated terminal: sends what that key sends
// (or rings when the terminal type has no such key). False when the verb
// is not one of those keys.
static bool send_terminal_key(int verb) {
    const int type = emulated_screen.term_type;
    // Types at or above VT100 send DEC sequences. Lower types send ESC and the letter alone, e.g.
    // Up is ESC A on those, and ESC [ A on a VT100, or ESC O A in cursor-key application mode.
    const bool dec = type >= VT100;
    switch (verb) {
    case KV_UPARR:
    case KV_DNARR:
    case KV_RTARR:
    case KV_LFARR: {
        // Relies on KV_UPARR..KV_LFARR being consecutive in the order up, down, right, left.
        char dir = "ABCD"[verb - KV_UPARR];
        if (!dec)
            send_sequence(std::string(1, dir));
        else
            send_sequence(std::string(emulated_screen.cursor_keys_app ? "O" : "[") + dir);
        return true;
    }
    case KV_PF1:
    case KV_PF2:
    case KV_PF3:
    case KV_PF4: {
        // PF1..PF4 become P..S; PF3 gives 'R', sent as ESC O R on DEC types.
        char f = char('P' + (verb - KV_PF1));
        send_sequence(dec ? std::string("O") + f : std::string(1, f));
        return true;
    }
    case KV_KPCOMA:
    case KV_KPMINUS:
    case KV_KPDOT:
    case 20:
    case 21:
    case 22:
    case 23:
    case 24:
    case 25:
    case 26:
    case 27:
    case 28:
    case 29: {
        int idx = verb - 20; // 0..9 digits, 10 comma, 11 minus, 12 dot
        if (emulated_screen.keypad_app) {
            // Digits map to p..y, so keypad 7 in application mode on a VT100 sends ESC O w; comma,
            // minus and dot give l, m and n.
            char fin = idx < 10 ? char('p' + idx) : "lmn"[idx - 10];
            // A VT52 (and the ANSI type) marks the keypad with "?".
            send_sequence(std::string(dec ? "O" : "?") + fin);
        } else {
            send_typed(idx < 10 ? '0' + idx : ",-."[idx - 10]);
        }
        return true;
    }
    case KV_KPENTER:
        if (emulated_screen.keypad_app)
            send_sequence(dec ? "OM" : "?M");
        else
            send_typed('\r'); // send_typed adds the LF of newline mode
        return true;
    }
    // DEC F6..F20 index a 15-entry table from KV_DECF6, e.g. F6 sends ESC [17~, but only on a
    // VT220. On other types the verbs numbered 51, 52 and 53 send ESC, BS and LF as typed
    // characters; the rest ring.
    if (verb >= KV_DECF6 && verb <= KV_DECF20) {
        static const char* seq[] = {"[17~", "[18~", "[19~", "[20~", "[21~", "[23~", "[24~", "[25~",
                                    "[26~", "[28~", "[29~", "[31~", "[32~", "[33~", "[34~"};
        if (type == VT220) {
            send_sequence(seq[verb - KV_DECF6]);
        } else if (verb == 51) {
            send_typed(27);
        } else if (verb == 52) {
            send_typed(8);
        } else if (verb == 53) {
            send_typed(10);
        } else {
            ring();
        }
        return true;
    }
    if (verb >= KV_DECFIND && verb <= KV_DECNEXT) {
        // Editing keys are numbered from 1: KV_DECFIND sends ESC [1~, the next verb ESC [2~, and
        // so on.
        if (type == VT220)
            send_sequence("[" + std::to_string(verb - KV_DECFIND + 1) + "~");
        else
            ring();
        return true;
    }
    // False lets run_verb try its own actions.
    return false;
}

// A verb: a key of the emulated terminal, or an action here; any other
// verb rings.
void run_verb(int verb) {
    if (send_terminal_key(verb)) return;
    switch (verb) {
    case KV_DNONE:
    case KV_DNSCN:
    case KV_UPONE:
    case KV_UPSCN:
    case KV_ENDSCN:
    // The scrolling verbs go through scrollback, which also updates the status line.
    case KV_HOMSCN: scrollback(verb); return;
    case KV_EXIT: end_session(nullptr); return;
    case KV_IGNORE:
    case KV_LOGOFF:
    case KV_LOGON: return;
    case KV_BREAK:
        if (line_send_break() < 0) ring();
        return;
    case KV_LBREAK:
        if (line_send_long_break() < 0) ring();
        return;
    case KV_RESET:
        vt_reset(emulated_screen, true);
        // A reset puts the view back on the live screen and marks every roll-back line appended so
        // far as seen. It also stops the printer and rebuilds the status texts, whose facts may
        // have changed.
        session.view = RollView{};
        session.view.seen = emulated_screen.roll.appended;
        if (session.printer.open()) printer_stop();
        status_init();
        draw();
        return;
    case KV_DOS: shell_out(); return;
    case KV_HANGUP:
        session.hangup = true;
        end_session(MSG_HANGUP);
        return;
    case KV_DUMP:
        print_text(vt_print_rows(emulated_screen, 1, emulated_screen.screen_rows));
        return;
    case KV_NULL: send_char(0); return;
    case KV_HELP: {
        int k = show_help(HELP_KEYS);
        // The key that closed the help box is acted on as if pressed normally; the empty raw text
        // keeps the Alt pass-through in key_action from applying.
        if (k >= 0) key_action(k, std::string());
        return;
    }
    case KV_HOLDSCRN: {
        status_save(session.status);
        session.status.t = StatusTexts{};
        session.status.t.title = " Scroll-Lock      Press (almost) any key to unlock";
        draw();
        // The result is ignored: any key, or the end of the session, unlocks.
        prompt_key();
        status_restore(session.status);
        draw();
        return;
    }
    case KV_PRTSCN: printer_toggle(); return;
    case KV_PRINTFF: print_text("\f"); return;
    case KV_FLIPSCN: vt_set_reversed(emulated_screen, !emulated_screen.reversed); return;
    case KV_DEBUG:
        // The setting is also stored, so later sessions keep it; both take the opposite of the
        // model's current state.
        terminal_settings.debug = !emulated_screen.debug;
        vt_set_debug(emulated_screen, !emulated_screen.debug);
        // While viewing, the status line holds the view's texts, so they are not replaced.
        if (!session.view.viewing()) status_init();
        return;
    case KV_TN_AYT:
    case KV_TN_IP:
        if (tn_verb(verb) <= 0) ring();
        return;
    case KV_KBHEBREW:
    case KV_KBENGLISH:
        emulated_screen.hebrew = verb == KV_KBHEBREW;
        if (!session.view.viewing()) status_init();
        return;
    case KV_COMPOSE: compose(); return;
    }
    // Any verb not handled above rings.
    ring();
}

static void scrollback(int verb) {
    // When roll_move reports no move, the user hears a ring and the screen is redrawn unchanged.
    if (!roll_move(session.view, emulated_screen, verb)) {
        ring();
        draw();
        return;
    }
    // The view's texts stay while still above the live screen; arriving back at it restores the
    // normal texts.
    if (session.view.viewing())
        status_viewing();
    else
        status_init();
    draw();
}

// ---- Escape commands ---------------------------------------------------------------------

// A backslash code typed on the status line, sent when valid.
static void backslash_code() {
    status_save(session.status);
    session.status.t = StatusTexts{};
    session.status.t.exit = "Exit: ENTER";
    std::string typed;
    // Characters are collected until Enter, up to BACKSLASH_CODE_MAX; backspace and delete remove
    // the last one.
    for (;;) {
        session.status.t.title = " \\" + typed;
        draw();
        int k = prompt_key();
        if (k < 0) break;
        int v = mapped(k);
        if (v == '\r' || v == '\n') {
            const char* p = nullptr;
            std::string text = "\\" + typed;
            p = text.c_str();
            // Nothing typed gives -1 and a bell. Otherwise the code is sent only when
            // read_numeric_escape gives a value of 0 or more and reads the whole text (p ends at
            // the terminator).
            int c = typed.empty() ? -1 : read_numeric_escape(p);
            if (c >= 0 && *p == 0)
                send_typed(c);
            else
                console_bell();
            break;
        }
        if (v == 8 || v == 127) {
            if (!typed.empty()) typed.pop_back();
            continue;
        }
        // Non-printable keys and keys past the length limit ring the console bell and are not
        // added.
        if (v >= 32 && v < 127 && int(typed.size()) < BACKSLASH_CODE_MAX)
            typed += char(v);
        else
            console_bell();
    }
    status_restore(session.status);
    draw();
}

void escape_command() {
    status_save(session.status);
    StatusTexts& t = session.status.t;
    t.title = " Command:";
    t.help = "Help: h";
    // Same Exit/Prompt rule as in status_init.
    bool exits = session.from_cmdline && !core.stay_after_action;
    t.exit = exits ? "Exit: c" : "Prompt: c";
    draw();
    int k = prompt_key();
    int v = k >= 0 ? mapped(k) : -1;
    // h, H or ? open the help box, and the key that closes it becomes the command, so h followed
    // by c leaves.
    if (v == '?' || v == 'H' || v == 'h') {
        k = show_help(HELP_ESCAPE);
        v = k >= 0 ? mapped(k) : -1;
    }
    // The status line is restored before acting, so commands that draw their own texts start from
    // the normal ones.
    status_restore(session.status);
    draw();
    if (v < 0) return;
    // The escape character typed twice goes to the host once, through send_char, so the
    // typed-character masks and sets are skipped.
    if (v == settings.escape) {
        send_char(v);
        return;
    }
    // Only codes below 256 are case-folded. Mapped verb codes match no case and ring.
    int c = v < 256 ? std::tolower(v) : v;
    switch (c) {
    case 'c':
    // The control codes are the Ctrl forms of the letters: 3 for C, 2 for B, 12 for L.
    case 3: end_session(nullptr); return;
    case 'b':
    case 2:
        if (line_send_break() < 0) console_bell();
        return;
    case 'l':
    case 12:
        if (line_send_long_break() < 0) console_bell();
        return;
    case 'u':
        session.hangup = true;
        end_session(MSG_HANGUP);
        return;
    case 'q':
        session.hangup = true;
        // q hangs up like u and also marks the program to quit.
        session.quit = true;
        end_session(MSG_QUIT);
        return;
    case '!':
    case 'p': shell_out(); return;
    case '0': send_char(0); return;
    case 'f': print_text(vt_print_rows(emulated_screen, 1, emulated_screen.screen_rows)); return;
    case 'a':
        if (tn_verb(KV_TN_AYT) <= 0) console_bell();
        return;
    case 'i':
        if (tn_verb(KV_TN_IP) <= 0) console_bell();
        return;
    case 's': {
        // The connection's state, on the status line until a key.
        status_save(session.status);
        StatusTexts& st = session.status.t;
        st = StatusTexts{};
        // A negative result means the modem signals are unknown, and they are left out.
        int sig = line_modem_signals();
        // The speed is left out on network connections.
        std::string s = " " + line.device_name +
                        (session.network ? "" : ", " + std::to_string(core.speed) + " bps");
        if (sig >= 0)
            s += std::string(", carrier ") + (sig & MS_CD ? "on" : "off") + ", CTS " +
                 (sig & MS_CTS ? "on" : "off") + ", DSR " + (sig & MS_DSR ? "on" : "off");
        s += std::string(", echo ") + (echoing() ? "local" : "remote");
        if (logs.session_log_on) s += ", session log " + logs.session_name;
        if (session.printer.open()) s += ", printer on";
        st.title = s;
        draw();
        prompt_key();
        status_restore(session.status);
        draw();
        return;
    }
    case '\\': backslash_code(); return;
    // Space cancels quietly; any other unknown key rings.
    case ' ': return;
    }
    console_bell();
}

} // namespace lv::connect_detail
