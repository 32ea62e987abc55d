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

inline constexpr int INPBUFSIZ = 256;  // the INPUT ring
inline constexpr int MINPMAX = 16;     // MINPUT texts
inline constexpr int INPHOLD = 1024;   // INPUT's echo and session-log holding buffers
inline constexpr int SCRHOLD = 256;    // SCRIPT's
inline constexpr int OBUFL = 80;       // OUTPUT's output buffer
inline constexpr int XMITLINE = 120;   // TRANSMIT sends its line at this length
inline constexpr int SCRTEXTMAX = 512; // longest SCRIPT text
inline constexpr int XMITEOFMAX = 50;  // longest TRANSMIT EOF text

struct InpState {
    // The ring of the last characters INPUT received; the last byte stays
    // NUL, so the ring read as a text from its start ends there.
    std::array<unsigned char, INPBUFSIZ + 1> inpbuf{};
    int inpbp = 0;   // where the next character goes
    int incount = 0; // characters received by the last INPUT
    int inchar = -1; // the last character received, -1 none yet
    int minput = 0;  // which MINPUT text matched, 0 none
    std::array<std::string, MINPMAX> mtexts;

    // SET INPUT.
    int indef = 1;     // DEFAULT-TIMEOUT
    int inecho = 1;    // ECHO
    int insilence = 0; // SILENCE, seconds, 0 none

    // SCRIPT's expect time-out (~w), seconds.
    int exp_timeout = 15;

    // SET TRANSMIT.
    int xmitf = 0;  // FILL, 0 none
    int xmitl = 0;  // LINEFEED
    int xmitp = 10; // PROMPT, 0 none
    int xmits = 0;  // LOCKING-SHIFT
    int xmitw = 0;  // PAUSE, ms
    int xmitx = 1;  // ECHO
    std::string xmiteof;
};
extern InpState inp;

// ---- Matching ----------------------------------------------------------------------

// One text being watched for in a stream. After a mismatch the position
// falls back to the longest prefix of the text that ends the characters
// already matched and is followed by the new character, so "aab" is found
// in "aaab"; the fall-back is precomputed, each character costs O(1)
// amortised.
struct InpMatch {
    std::string text;
    std::vector<int> fail; // fail[i]: longest proper border of text[0..i]
    int pos = 0;
    explicit InpMatch(std::string t);
    // Takes the next character; true when the whole text has now arrived.
    bool feed(unsigned char c);
};

// Lower case for bytes of any value (bytes above 127 stay as they are).
inline unsigned char inp_lower(unsigned char c) {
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
struct ScrText {
    std::vector<std::string> parts{std::string()};
    bool nocr = false;
    bool timeout_only = false; // nothing but ~w escapes
    int timeout = -1;          // seconds set by ~w, -1 none
    std::string whole() const;
};
ScrText scr_decode(const std::string& s, size_t& pos);

// ---- Operations ----------------------------------------------------------------------

// 1 when a text arrived (or any character, for no texts or an empty first
// text), 0 otherwise.
int doinput(int secs, const std::vector<std::string>& texts);
// 1 when the text occurs in the INPUT ring.
int doreinput(const std::string& text);
// 1 sent, 0 failure.
int dooutput(const std::string& text);
// 1 done, 0 failure.
int transmit(const std::string& name, int prompt);
int xlatefile(const std::string& in, const std::string& out, int from, int to);
// 1 script successful, 0 failed.
int doscript(const std::string& text);

// The ring read as a text from its start (\v(input)).
std::string inp_text();
// CLEAR INPUT-BUFFER.
void inp_clear();
// The rest of state to its start values (tests).
void inp_reset();

// ---- Commands (handlers of the command loop) ---------------------------------------

int doinputcmd(int cx); // INPUT, MINPUT, REINPUT
int dooutputcmd(int cx);
int dotransmitcmd(int cx);
int dotranslatecmd(int cx);
int doscriptcmd(int cx);
// SET INPUT and SET TRANSMIT after their keyword: 1 done, or the parser's codes.
int set_input();
int set_transmit();
// The reports of SHOW SCRIPTS (the INPUT part) and SHOW TRANSMIT.
void show_input();
void show_transmit();
// The keyword tables of SET INPUT and SET TRANSMIT (for the sortedness check).
std::vector<NamedTable> inp_keyword_tables();

} // namespace lv
