// The transfer display, the keyboard check made once per packet, and the
// statistics reports. Every part of a transfer reports its events through
// screen(status, c, n, text); the display decides by its style what the user
// sees. The fullscreen style paints an ANSI progress screen on the user's
// terminal; text that came from the peer is shown with its control
// characters as ^X so that a file name cannot move the cursor or talk to
// the terminal.
#pragma once

#include <cstdint>
#include <string>

namespace lv {

// Status codes of screen().
enum : int {
    SCR_FILE_NAME = 1,   // a file starts: its name
    SCR_AS_NAME = 2,     // its name at the other end
    SCR_FILE_SIZE = 3,   // its size
    SCR_REPLY_START = 4, // a text reply starts
    SCR_FILE_END = 5,    // a file ended, c is its status
    SCR_PACKET = 7,      // a packet event
    SCR_COMPLETE = 8,    // the transaction is complete
    SCR_ERROR = 9,       // an error message
    SCR_APPEND = 11,     // text appended to the line
    SCR_NEW_LINE = 12,   // text on a new line
    SCR_END_LINE = 13,   // text appended, then the line ends
    SCR_QUANTITY = 14,   // a labelled quantity
    SCR_CLOSE = 15,      // close the fullscreen display
    SCR_DIRECTORY = 16,  // the current directory changed
};

// File statuses (c of SCR_FILE_END).
enum : int {
    ST_OK = 0,
    ST_DISCARDED = 1,
    ST_INTERRUPTED = 2,
    ST_SKIPPED = 3,
    ST_ERROR = 4,
    ST_REFUSED = 5,
    ST_INCOMPLETE = 6
};

// Display styles (SET FILE DISPLAY).
enum : int { DISPLAY_NONE = 0, DISPLAY_SERIAL = 1, DISPLAY_FULLSCREEN = 2, DISPLAY_CRT = 3 };

// The style itself is settings.transfer_display (SET FILE DISPLAY).
struct ScreenState {
    int thermometer = 1; // the fullscreen style draws the percent bar
    // -1: decide from the locale when first painted; 0 code-page blocks as
    // '#' and '.', 1 the UTF-8 block characters.
    int utf8 = -1;

    // Serial and crt styles.
    int column = 0;
    std::string fname, shown_as_name; // at most 80 characters each
    bool header_wanted = false;
    // Receiving: the header waits for the local name and the size (known
    // once the attributes are taken); packet letters wait with it.
    bool header_hold = false;
    std::string held;
    int64_t dot_mark = 0, dots = 0;

    // Fullscreen style.
    bool painted = false, repaint = false, closed = false;
    int last_type = 0, last_wslots = -1, last_retries = -1, last_pktlen = -1;
    int percent = 0, bar_shown = 0; // percent shown and the bar's length in percent
    int64_t size = -1;
    std::string name_row;                          // what stands after the label of the name row
    int64_t rate_ms = 0, rate_chars = 0, rate = 0; // rate measurement
    int rate_samples = 0;
    int64_t time_left = -1;
    int64_t session_files = 0, session_bytes = 0;
    int64_t start_ms = 0; // of the session's rate (status 8)
    bool refresh = false; // asked for from the keyboard

    // Where the display goes: -1 the user's terminal (stdout, or stderr when
    // stdout carries data); tests capture into the string instead.
    bool capturing = false;
    std::string captured;
};
extern ScreenState scr;

void screen(int status, int c, int64_t n, const char* text);
// The packet layer's hooks: the display and the keyboard check.
void install_display();
int keyboard_check();
void keyboard_help(int a, int b);

// In a packet-log line whose packet starts at offset at: the password of a
// REMOTE LOGIN ('G' packet, 'I' command) becomes asterisks, byte for byte.
void hide_login_password(std::string& line, size_t at);

// Text from the peer made safe to show: control characters as ^X, DEL as
// ^?, bytes from 128 to 159 as ~^X.
std::string display_visible(const std::string& s);

// ---- Statistics ------------------------------------------------------------------

struct StatState {
    int64_t total_file_chars = 0; // total file characters of the transaction
    int64_t speed = -1;           // line speed found at the end, -1 unknown
    int speed_asked = 0;
    // Why the line's speed was no real line rate (a pseudo-terminal...),
    // taken when the transaction ended; empty when it was one.
    std::string speed_note;
};
extern StatState stats;

void transaction_stats();
void complete_size();
int stats_report();
// Files transferred: those started minus those that failed.
int64_t files_transferred();
// ((rate * 100) / (speed / 100) + 5) / 10, the efficiency in percent.
int64_t efficiency(int64_t rate, int64_t speed);

} // namespace lv
