// Inside CONNECT: the session's state and what its parts share. The session
// itself (terminal/connect.cpp: the entry, the reader thread, the keyboard
// loop, drawing, the session's terminal) reads keys and sends to the host
// through terminal/connect_keys.cpp (key input, key definitions, sending);
// the verbs and escape commands are in terminal/connect_verbs.cpp (with
// help, compose and the status line), the printer in terminal/printer.cpp.
// Only those files include this; the rest of the program uses
// terminal/connect.h.
//
// The reader thread and the main thread share this state, the model and
// the renderer under the process-wide critical section
// (critical_section()), one received block or one key action at a time;
// terminal/connect.cpp says how the two threads divide the work.
#pragma once

#include <signal.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "charsets/charsets.h"
#include "core/platform/platform.h"
#include "terminal/connect.h"
#include "terminal/overlays.h"
#include "terminal/render.h"
#include "terminal/screen.h"

namespace lv::connect_detail {

// What a key wait can return besides a key code.
enum : int { KEY_NONE = -1, KEY_WAKE = -2, KEY_SIGNAL = -3 };

// The printer: a file (SET PRINTER) or the print program reading a pipe.
struct Printer {
    std::FILE* file = nullptr;
    int fd = -1;
    pid_t pid = -1;
    bool open() const { return file || fd >= 0; }
};

struct Session {
    std::atomic<bool> active{false};
    bool hangup = false, quit = false;
    std::string message;
    // A key's definition named a macro: it runs after the session, and
    // the rest of the definition (a copy) goes out at the next key action.
    std::string key_macro;
    std::string key_macro_rest;
    bool key_macro_rest_pending = false;
    // An APC ended the session: its text, and the host's bytes after it,
    // shown when the session starts again.
    std::string apc_text;
    bool apc_ready = false;
    std::string held_input;
    // What the APC was refused: shown on the status line when the session
    // starts again, until a key is pressed.
    std::string notice;
    bool notice_shown = false;
    bool from_cmdline = false;

    bool started = false; // the model has been set up
    bool network = false, telnet = false;
    int telnet_echo = -1; // the TELNET echo state last followed
    int wake_reader[2] = {-1, -1};
    int wake_main[2] = {-1, -1};
    std::atomic<bool> reader_done{false};
    std::string host_replies;      // replies for the host, sent by the main thread
    bool typed_shifted = false;    // SO sent (locking shift, typed side)
    bool received_shifted = false; // shifted (locking shift, received side)
    // The terminal character sets in effect: host to screen, keys to host,
    // and where each stream stands in an escape sequence.
    bool translate_sets = false;
    CsTable cs_in, cs_out;
    int seq_state_in = 0, seq_state_out = 0;
    bool keyboard_gone = false;
    bool resize_pending = false; // the window changed during a prompt
    sigset_t open_mask{};        // the signal mask ppoll waits with

    // The screen.
    Renderer renderer;
    int term_rows = 25, term_cols = 80;
    StatusLine status;
    RollView view;
    std::vector<Cell> status_row;
    std::vector<Cell> overlay; // a help box over the screen, when shown
    bool overlay_on = false;
    std::vector<const Cell*> rows;
    int64_t bell_until = 0;

    Printer printer;
    int64_t xmit_timeout_ms = 15000;
    int last_duplex = -1;
};
extern Session session;

inline std::recursive_mutex& critical_section() {
    return plat_critical_section();
}
using Lock = std::lock_guard<std::recursive_mutex>;

inline int64_t now_ms() {
    return plat_now_ms();
}

// ---- The session (terminal/connect.cpp) ------------------------------------------------

void write_all(int fd, const char* p, size_t n);
void drain_pipe(int fd);
// Ends the session from either thread.
void end_session(const char* msg);
bool is_serial();
// Draws what the terminal should show now, unless output is flowing and a
// frame was drawn a moment ago.
void draw(bool more_input = false);
// The bell of SET TERMINAL BELL.
void ring();
// Character 7 to the console, whatever the bell setting.
void console_bell();
// Takes the reports the model made, the printer copy and the bells.
void after_model();
// Where a stream stands in an escape sequence (Session::seq_state_in, _out).
enum : int { SEQ_GROUND, SEQ_ESC, SEQ_CSI, SEQ_STRING, SEQ_STRING_ESC };
bool in_sequence(int& st, unsigned char b);
bool translating();
// The command shell, with the terminal given back meanwhile.
void shell_out();

// ---- Keys and sending (terminal/connect_keys.cpp) --------------------------------------

void pause_ms(int ms);
int send_char(int c);
bool echoing();
void send_typed(int c);
void send_sequence(const std::string& text);
void send_replies();
int key_wait(int ms, std::string* raw = nullptr);
int mapped(int code);
int prompt_key();
void key_action(int code, const std::string& raw);

// ---- Verbs, escape commands, help (terminal/connect_verbs.cpp) -------------------------

void status_init();
void status_viewing();
void run_verb(int verb);
void escape_command();

// ---- The printer (terminal/printer.cpp) --------------------------------------------------

void printer_write(const std::string& s);
void printer_stop();
void printer_toggle();
void print_text(const std::string& text);

} // namespace lv::connect_detail
