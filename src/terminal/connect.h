// CONNECT mode: the program as a terminal to the other computer. One
// reader thread takes what the line delivers and feeds the screen model,
// while the main thread reads the keyboard and sends what each key is
// mapped to. They share the model, the renderer and the session's state
// under the process-wide critical section (plat_critical_section), one received
// block or one key action at a time; the reader never acts on signals or
// reads keys, and the main thread joins it on every way out.
//
// The user's terminal is taken over for the session (raw keys, the
// alternate screen, the keypad in application mode) and given back exactly
// as it was, whatever ends the session. The escape character followed by a
// command letter returns to the prompt, hangs up, sends BREAK, prints the
// screen, starts a shell or shows help; the bottom row is the status line.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "terminal/screen.h"

namespace lv {

// The emulated terminal: it lives for the whole program, so returning to
// CONNECT shows the screen as it was left.
extern Vt emulated_screen;

// Messages a session ends with.
inline constexpr const char* MSG_CARRIER = "Carrier lost.\n";
inline constexpr const char* MSG_CLOSED = "Connection closed.\n";
inline constexpr const char* MSG_HANGUP = "Hangup.\n";
inline constexpr const char* MSG_QUIT = "Hangup and quit.\n";

// Longest backslash code typed after the escape character.
inline constexpr int BACKSLASH_CODE_MAX = 32;

// One session: 1 after a session, 0 when it could not start (the reason
// printed).
int connect_session();
// The CONNECT loop of the command and of -c / -n: sessions, the APCs that
// end them, and a macro a key started. 1 after a session, 0 (or -1 from the
// command line) when none could start.
int connect_action();
// The CONNECT command (after its keyword).
int cmd_connect(int cx);

// Ways to ask CONNECT's state, for SHOW and tests.
struct ConnectInfo {
    bool active;
    std::string message;        // what the last session ended with
    std::string key_macro;      // macro a key asked for, to run after leaving
    std::string key_macro_rest; // the rest of its definition, sent at the next key
    int roll_back;              // roll-back lines the view is above the live screen (0: live)
};
ConnectInfo connect_info();
// Tests: forget the model and every session's state (the next session
// starts as the first one did).
void connect_reset();

} // namespace lv
