// The modem dialer: the modem table (per-family strings, pacing and
// timings), DIAL and REDIAL, the dialing directory, the response readers
// and recognisers, hang-up with the escape and hang-up strings, SET DIAL,
// SET MODEM's remembered state, and the dialer lines of SHOW. Everything
// runs on the main thread; time limits are frames on the line layer's
// deadline stack, Ctrl-C arrives as the platform's Interrupted exception.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace lv {

struct ModemType {
    const char* name;
    int value;
    int flags; // 1 invisible
};

// The modem-type keywords in table order (sorted).
extern const ModemType modem_types[];
extern const int modem_type_count;

// Value of a modem type name, exact or a unique abbreviation; -1 when the
// name is unknown or ambiguous.
int modem_type_lookup(const std::string& name);

// Bits of a modem type above the base type (the low byte).
enum : int {
    MDM_NUMERIC = 0x0100, // the modem answers with numeric result codes
    TELEBIT_PEP = 0x0200,
    TELEBIT_V32 = 0x0400,
    TELEBIT_V42 = 0x0800,
    TELEBIT_SLOW = 0x1000,
    TELEBIT_VARIANTS = TELEBIT_PEP | TELEBIT_V32 | TELEBIT_V42 | TELEBIT_SLOW,
};
inline constexpr int MDM_TELEBIT = 21;
inline constexpr int MDM_BASES = 22;

// One family's strings and timings. Absent and empty texts are alike.
struct ModemInfo {
    int dial_time;                // seconds a call takes, before per-digit additions
    const char* pause_chars;      // characters of a number that make the modem pause
    int pause_time;               // seconds added for each of them
    const char* wake_string;      // initialisation string
    int wake_rate;                // ms after each character of wake-up, set-up and hang-up strings
    const char* wake_prompt;      // what the modem answers to the wake-up string
    const char* dial_mode_string; // puts the modem into dialing mode
    const char* dial_mode_prompt; // what it answers to that
    const char* dial_string;      // the dial command; the number replaces "%s"
    int dial_rate;                // ms after each character of the dial-mode and dial strings
    int escape_guard_ms;          // guard time in ms before and after the escape string
    const char* escape_string;    // returns the modem to command state
    const char* hangup_string;    // hang-up command
    bool has_ok;                  // command answers are read by read_ok (Hayes-compatible)
};
// Indexed by base type 1..22; entry 0 is empty.
extern const ModemInfo modem_families[MDM_BASES + 1];

// The family record of a modem type, or null outside 1..22.
const ModemInfo* modem_info(int type);
// The first keyword of the table whose value is v, or null.
const char* modem_keyword(int v);

// The dialer's settings (SET DIAL), the state of the last dial and what the
// current dial works with.
struct DialState {
    // SET DIAL.
    int hangup = 1;
    std::string init; // replaces the family's wake-up string
    int spoof = 0;
    int timeout = 0; // 0: automatic
    int display = 0;
    int speed_matching = 1;
    int mnp = 0;
    std::string directory; // name as given
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> directory_file{nullptr, std::fclose};
    std::string command; // replaces the family's dial string
    int modem_hangup_on = 1;
    std::string prefix;

    // Results kept between dials.
    int dial_status = -1;
    int telebit_model = 0;
    std::optional<std::string> redial;

    // The current dial.
    int dialing_type = 0;
    int modem_state = 0;
    int failure_reason = 0; // 1 time-out, 2 interrupted, 3 not completed, 4 initialisation
    int phase = 0;          // 0 before initialisation, 1 initialising, 2 dialing
    int wait_seconds = 0;
    int modem_echoes = 0;
    std::string answer_line;     // the dial command, then the modem's last answer line
    std::string rbuf;            // the last 256 characters read_ok received
    std::string prefixed_number; // the prefixed number
    bool active = false;         // a dial is under way
};
extern DialState dial;

// Dial status values (\v(dialstatus)).
enum : int {
    DIA_NORESULT = -1,
    DIA_OK = 0,
    DIA_NOMODEM = 1,
    DIA_NOLINE = 2,
    DIA_OPEN = 3,
    DIA_NOSPEED = 4,
    DIA_HANGUP = 5,
    DIA_MEMORY = 6,
    DIA_TIMEOUT = 8,
    DIA_INTERRUPT = 9,
    DIA_LOCALBUSY = 10,
    DIA_ERROR = 20,
    DIA_INIT = 21,
    DIA_BUSY = 22,
    DIA_NOCARRIER = 23,
    DIA_NODIALTONE = 24,
    DIA_RING = 25,
    DIA_NOANSWER = 26,
    DIA_DISCONNECT = 27,
    DIA_VOICE = 28,
    DIA_REFUSED = 29,
    DIA_UNKNOWN = 98,
    DIA_NOCODE = 99,
};

// ---- Commands -------------------------------------------------------------------

// DIAL (40) and REDIAL (83): the command result, 1 dialed, 0 failed, or a
// parser code.
int do_dial(int cx);
// Dials the number: 1 connected, 0 failed; sets dial_status.
int dial_number(const std::string& number);
// Looks a name up in the open dialing directory: the entry's number
// (possibly empty), or nothing when no entry matches.
std::optional<std::string> directory_lookup(const std::string& name, std::FILE* file);
// SET DIAL after its keyword (the value of the SET DIAL table).
int dial_apply_setting(int x);
void show_dial();
void show_modem();
// SET MODEM stored a new type.
void dial_modem_changed();
void dial_close_directory();

// ---- Hang-up (also for HANGUP and leaving CONNECT) --------------------------------

// The modem's answer to its hang-up command (1 OK, 0 none, -1 error), 1 for
// a family that gives none, 0 when nothing was sent, -1 when the line could
// not be conditioned or written.
int hangup_modem();
// hangup_modem's result when positive, else line_hangup's; 0 when hanging up is off.
int dial_hangup();

// ---- Pieces the dial is made of (also used by the tests) ---------------------------

// The failure report for reason 1..4 (as failure_reason); 0.
int dial_failure(int reason);
// A character from the line (negative as line_read_byte); on a TELNET connection
// the commands that begin with 255 are handled on the way.
int dial_read_char(int timo);
// Reads until every character of text has been seen in order: 1, or -1
// when the current alarm ran out, -2 when the line failed.
int wait_for_text(const std::string& text);
// Filled by the network layer: carries out the TELNET command that began
// with c (255), reading the rest itself; 1 or 2 turn the local echo on or
// off.
extern int (*dial_telnet_command)(int c);
// The time of day as \v(time) gives it.
std::string dial_time();
// Messages that only show when neither quiet nor in the background.
bool dial_quietly();

// The dial command: the number replaces the first "%s"; every other
// character, another "%" included, is copied as it is.
std::string dial_format(const std::string& fmt, const std::string& number);
// 1 when text occurs anywhere in buf.
int contains_text(const std::string& buf, const std::string& text);
// Sends text one character at a time, pausing ms after each.
int line_write_slowly(const std::string& text, int ms);
// 1 OK, -1 ERROR or a failed read, 0 time-out.
int read_ok(int timo, int strict);
// Reads the modem's answers to the dial command as the dial does, by the
// reader dial.dialing_type selects: modem_state (1 connected, 2 failed), or minus
// the failure reason when reading ended the dial (time-out, failed read).
int dial_read_answers(int base);
// Changes the line speed to a numeric answer's connect speed.
void match_speed(long speed);

// What a verbal answer line means for a base type.
enum : int { ANS_NONE = 0, ANS_CONNECT = -1, ANS_FAIL = -2, ANS_IGNORE = -3 };
// ANS_* or a dial status (which also fails the call).
int verbal_answer(int base, const std::string& line);
// V.25bis answers (types 4 and 22) other than "VAL": ANS_* or a status;
// text is what the failure report shows (replaced for the coded answers).
int v25_answer(int base, const std::string& line, std::string& text);
// The speed a verbal CONNECT line names (300 for a bare "CONNECT "), 0
// for none, -1 when the line is not a CONNECT.
long verbal_speed(const std::string& line);
// The outcome of a numeric result code: ANS_* or a status; *speed the
// connect speed (0 none); *msg the text shown with the display on.
int numeric_answer(int base, int code, long* speed, const char** msg);
// Text of a modem dialogue character as shown to the user: control
// characters other than CR, LF and TAB become ^X.
std::string dial_visible(int c);
// The telebit model's name (0..10; anything else is reset to 0).
const char* telebit_model_name(int model);

} // namespace lv
