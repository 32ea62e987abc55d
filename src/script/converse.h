// Conversing with the other side without the transfer protocol: INPUT and
// MINPUT wait for texts to arrive, REINPUT searches what has arrived,
// OUTPUT sends text and BREAKs, SCRIPT runs a compact expect-send dialog,
// TRANSMIT sends a file as if typed, TRANSLATE converts a local file
// between character sets. Also SET INPUT and SET TRANSMIT.
//
// Every wait here is a deadline on the monotonic clock, checked on every
// pass through the loop, so a host that keeps talking cannot hold a
// command past its limit, and a line that is gone ends the wait at once.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "command/loop.h"

namespace lv {

inline constexpr int INPUT_RING_SIZE = 256;   // the INPUT ring
inline constexpr int MINPUT_TEXTS_MAX = 16;   // MINPUT texts
inline constexpr int INPUT_HOLD_SIZE = 1024;  // INPUT's echo and session-log holding buffers
inline constexpr int SCRIPT_HOLD_SIZE = 256;  // SCRIPT's
inline constexpr int OUTPUT_BUFFER_SIZE = 80; // OUTPUT's output buffer
inline constexpr int TRANSMIT_LINE_MAX = 120; // TRANSMIT sends its line at this length
inline constexpr int SCRIPT_TEXT_MAX = 512;   // longest SCRIPT text
inline constexpr int TRANSMIT_EOF_MAX = 50;   // longest TRANSMIT EOF text

struct ConverseState {
    // The ring of the last characters INPUT received; the last byte stays
    // NUL, so the ring read as a text from its start ends there.
    std::array<unsigned char, INPUT_RING_SIZE + 1> input_ring{};
    int ring_next = 0;  // where the next character goes
    int incount = 0;    // characters received by the last INPUT
    int last_char = -1; // the last character received, -1 none yet
    int minput = 0;     // which MINPUT text matched, 0 none
    std::array<std::string, MINPUT_TEXTS_MAX> minput_texts;

    // SET INPUT.
    int default_timeout = 1; // DEFAULT-TIMEOUT
    int input_echo = 1;      // ECHO
    int silence_seconds = 0; // SILENCE, seconds, 0 none

    // SCRIPT's expect time-out (~w), seconds.
    int expect_timeout = 15;

    // SET TRANSMIT.
    int transmit_fill = 0;          // FILL, 0 none
    int transmit_linefeed = 0;      // LINEFEED
    int transmit_prompt = 10;       // PROMPT, 0 none
    int transmit_locking_shift = 0; // LOCKING-SHIFT
    int transmit_pause = 0;         // PAUSE, ms
    int transmit_echo = 1;          // ECHO
    std::string transmit_eof;
};
extern ConverseState inp;

// ---- Matching ----------------------------------------------------------------------

// One text being watched for in a stream. After a mismatch the position
// falls back to the longest prefix of the text that ends the characters
// already matched and is followed by the new character, so "aab" is found
// in "aaab"; the fall-back is precomputed, each character costs O(1)
// amortised.
struct TextMatcher {
    std::string text;
    std::vector<int> fail; // fail[i]: longest proper border of text[0..i]
    int pos = 0;
    explicit TextMatcher(std::string t);
    // Takes the next character; true when the whole text has now arrived.
    bool feed(unsigned char c);
};

// Lower case for bytes of any value (bytes above 127 stay as they are).
inline unsigned char lower_byte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? (unsigned char)(c + 32) : c;
}

// ---- Pieces without I/O (also used by the fuzz target) -----------------------------

// OUTPUT's walk over an expanded text: each byte to send goes to put as
// 0..255, a BREAK as -1 and a long BREAK as -2.
template <typename Put> void output_walk(const std::string& s, Put put) {
    size_t i = 0, n = s.size();
    while (i < n) {
        if (s[i] != '\\') {
            put(int((unsigned char)s[i++]));
            continue;
        }
        size_t k = 0;
        while (i < n && s[i] == '\\') {
            ++k;
            ++i;
        }
        if (i >= n) break; // backslashes at the very end are dropped
        char c = s[i++];
        if (k == 1 && (c == 'b' || c == 'B')) {
            put(-1);
        } else if (k == 1 && (c == 'l' || c == 'L')) {
            put(-2);
        } else {
            put(int('\\'));
            put(int((unsigned char)c));
        }
    }
}

// OUTPUT's copy: a backslash is put before a b, B, l or L that follows a
// single backslash, so that the expander keeps the BREAK codes. False
// when the copy would need more than room characters.
bool output_protect(const std::string& s, std::string& out, size_t room);

// One SCRIPT text decoded from its escapes: the parts separated by ~d, and
// whether ~c asked for no carriage return. A text ends at "-", white space
// or the end of the script; pos is left on that character.
struct ScriptText {
    std::vector<std::string> parts{std::string()};
    bool no_return = false;
    bool timeout_only = false; // nothing but ~w escapes
    int timeout = -1;          // seconds set by ~w, -1 none
    std::string whole() const;
};
ScriptText script_text_decode(const std::string& s, size_t& pos);

// ---- Operations ----------------------------------------------------------------------

// 1 when a text arrived (or any character, for no texts or an empty first
// text), 0 otherwise.
int input_wait(int secs, const std::vector<std::string>& texts);
// 1 when the text occurs in the INPUT ring.
int input_search(const std::string& text);
// 1 sent, 0 failure.
int output_send(const std::string& text);
// 1 done, 0 failure.
int transmit(const std::string& name, int prompt);
int translate_file(const std::string& in, const std::string& out, int from, int to);
// 1 script successful, 0 failed.
int run_login_script(const std::string& text);

// The ring read as a text from its start (\v(input)).
std::string input_text();
// CLEAR INPUT-BUFFER.
void input_clear();
// The rest of state to its start values (tests).
void converse_reset();

// ---- Commands (handlers of the command loop) ---------------------------------------

int cmd_input(int cx); // INPUT, MINPUT, REINPUT
int cmd_output(int cx);
int cmd_transmit(int cx);
int cmd_translate(int cx);
int cmd_script(int cx);
// SET INPUT and SET TRANSMIT after their keyword: 1 done, or the parser's codes.
int set_input();
int set_transmit();
// The reports of SHOW SCRIPTS (the INPUT part) and SHOW TRANSMIT.
void show_input();
void show_transmit();
// The keyword tables of SET INPUT and SET TRANSMIT (for the sortedness check).
std::vector<NamedTable> converse_keyword_tables();

} // namespace lv
