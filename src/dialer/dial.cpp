// The dial itself: opening and conditioning the line, hanging up first,
// initialising the modem by family (modem_init.cpp), sending the dial
// command, reading the answers (verbal lines, numeric codes, single
// characters or the carrier signal) and reporting the outcome in
// \v(dialstatus). Time limits are frames on the deadline stack: the dial
// keeps one for its own alarm, read_ok pushes one of its own inside it. A
// read that ends because a frame ran out is a time-out; any other failed
// read ends the step at once. Ctrl-C arrives as Interrupted and ends the
// dial as "Interrupted."; every way out puts the parity, the deadline
// stack and the buffers back (scope guards).
#include <array>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstring>
#include <ctime>

#include "comm/line.h"
#include "command/fields.h"
#include "command/loop.h"
#include "core/log.h"
#include "core/platform/platform.h"
#include "core/program.h"
#include "core/settings.h"
#include "dialer/dial_parts.h"
#include "dialer/dialer.h"

namespace lv {

// The state every part of the dial reads and writes: dial_number fills in the type, the wait and
// the number, the readers set modem_state, answer_line and dialing_type, and dial_failure reads
// the phase and failure_reason.
DialState dial;
// Called by dial_read_char for each byte 255 on a network connection of net_type 1; a result of 1
// sets half duplex, 2 sets full duplex. While it is null, byte 255 is passed on like any other
// byte.
int (*dial_telnet_command)(int c) = nullptr;

// ---- What the dial's files share ---------------------------------------------------

void dial_say(const char* fmt, ...) {
    // vsnprintf cuts longer text to the buffer and always ends it, so an over-long message is
    // shortened, never overrun.
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    parser_puts(buf);
    parser_flush();
}

// Silent from the fourth attempt on: i 0 gives "retrying", i 1 and 2 give "retrying again", and
// nothing is shown without the display.
void retry_message(int i) {
    if (dial.display && i < 3)
        dial_say(" No response from modem, retrying%s...\n", i == 0 ? "" : " again");
}

// Turns a wait_for_text result into the dial's end: -1 (the frame ran out) is reason 1, any other
// negative is the reason already set for the step or 3; a non-negative result returns.
void require_seen(int waitfor_result) {
    if (waitfor_result == -1) throw DialStop{1};
    if (waitfor_result < 0) throw DialStop{dial.failure_reason ? dial.failure_reason : 3};
}

namespace {

// A frame of its own on the deadline stack, dropped on every way out.
struct AlarmFrame {
    // The pop in the destructor runs on a return, a DialStop and an Interrupted alike, so the
    // stack is left as it was found; copying is deleted so that each push has exactly one pop.
    explicit AlarmFrame(int seconds) { plat_alarm_push(seconds); }
    ~AlarmFrame() { plat_alarm_pop(); }
    AlarmFrame(const AlarmFrame&) = delete;
    AlarmFrame& operator=(const AlarmFrame&) = delete;
};

// The dial's buffers are released however it ends.
struct DialBuffers {
    // dial.active is what hangup_modem reads to tell a hang-up inside a dial from one on its own.
    DialBuffers() { dial.active = true; }
    ~DialBuffers() {
        dial.answer_line.clear();
        dial.rbuf.clear();
        dial.prefixed_number.clear();
        dial.active = false;
    }
};

// True for a SET HOST connection, or when the open line's modem type is negative.
bool network() {
    return settings.network || line.open_modem_type < 0;
}

// Keeps the low eight bits and drops flags such as MDM_NUMERIC; for example 0x215 & 0xFF is 0x15.
int base_of(int type) {
    return type & 0xFF;
}

// A dialogue character as read_ok and the numeric reader show it.
void echo_raw(int c) {
    parser_puts(dial_visible(c));
    parser_flush();
}

// As the line reader shows it: CR as CR LF, LF not at all.
void echo_line(int c) {
    if (c == '\n') return;
    parser_puts(c == '\r' ? std::string("\r\n") : dial_visible(c));
    parser_flush();
}

// The next character of the dialogue: -1 when the current frame's alarm
// ran out, -2 when the line failed (hung up, closed, dead).
int dialogue_char() {
    // A failed read is told apart only by the alarm: an expired frame makes it a time-out,
    // anything else a line failure.
    int c = dial_read_char(0);
    if (c >= 0) return c;
    return plat_alarm_expired() ? -1 : -2;
}

// A character or the end of the dial: a time-out, or a failed read, which
// fails whatever step is under way.
int dialogue_char_or_stop() {
    int c = dialogue_char();
    if (c == -1) throw DialStop{1};
    if (c < 0) throw DialStop{dial.failure_reason ? dial.failure_reason : 3};
    // The checks run on the full value; only a character is cut to seven bits, so a parity bit
    // never spoils a comparison.
    return c & 0x7F;
}

int carrier_wait_value(int wait_seconds) {
    // Five seconds under the dial wait, capped at 255: 40 gives 35, 300 gives 255, and a wait of 5
    // or less is used as it is.
    int v = wait_seconds > 5 ? wait_seconds - 5 : wait_seconds;
    return v > 255 ? 255 : v;
}

// "Sorry, can't open /dev/x: reason".
void open_error(const char* verb, int err) {
    // Names of 32 characters or more are left out of the message; an errno of 0 is shown as EIO.
    const std::string& n = line.device_name;
    if (n.size() >= 32)
        dial_say("Sorry, can't %s device: %s\n", verb, std::strerror(err ? err : EIO));
    else
        dial_say("Sorry, can't %s %s: %s\n", verb, n.c_str(), std::strerror(err ? err : EIO));
}

int reopen_line() {
    // line_open gets a copy of core.local, so this call leaves core.local as it was; errno is
    // cleared so open_error reports this open's error only.
    int lcl = core.local;
    errno = 0;
    return line_open(line.device_name.c_str(), &lcl, settings.modem_type, 0);
}

int condition_for_dialing() {
    // Uses the current parity, which do_dial and hangup_modem set to none for as long as they run.
    return line_packet_mode(core.speed, FLOW_DIALING, settings.parity);
}

void cannot_condition() {
    // Leaves DIA_OPEN as the dial's status; the callers then return 0.
    dial_say("Sorry, Can't condition communication line\n");
    dial_say("Try 'set line %s' again\n", line.device_name.c_str());
    dial.dial_status = DIA_OPEN;
}

} // namespace

// Local time as HH:MM:SS, or an empty string when localtime_r or strftime fails; every caller then
// leaves the time out.
std::string dial_time() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return {};
    char b[16];
    return std::strftime(b, sizeof b, "%H:%M:%S", &tm) ? std::string(b) : std::string();
}

// True when the user is to see the dial's messages: not quiet and background_mode 0 or -1.
bool dial_quietly() {
    return !core.quiet && core.background_mode <= 0;
}

// ---- Reading and writing ------------------------------------------------------------

int dial_read_char(int timo) {
    for (;;) {
        // Each byte 255 on such a connection is handed to the hook and the loop reads on, so the
        // dialogue readers never see it.
        int c = line_read_byte(timo);
        if (c < 0) return c;
        if (c == 255 && line.open_modem_type < 0 && settings.net_type == 1 && dial_telnet_command) {
            int r = dial_telnet_command(c);
            if (r == 1) settings.duplex = 1;
            if (r == 2) settings.duplex = 0;
            continue;
        }
        return c;
    }
}

int wait_for_text(const std::string& text) {
    // Each character of text is waited for in turn, skipping any others, so "VAL" is matched even
    // with other characters between the letters. Returns 1, or dialogue_char's -1 (time-out) or -2
    // (failure).
    for (char want : text) {
        for (;;) {
            int c = dialogue_char();
            if (c < 0) return c;
            c &= 0x7F;
            if (dial.display) echo_line(c);
            if (c == (want & 0x7F)) break;
        }
    }
    return 1;
}

int line_write_slowly(const std::string& text, int ms) {
    int r = 0;
    for (char ch : text) {
        // A failed write is remembered but the rest is still sent; the pause follows every
        // character, the last included.
        if (line_write_byte((unsigned char)ch) < 0) r = -1;
        if (ms > 0) sleep_ms(ms);
    }
    return r;
}

int read_ok(int timo, int strict) {
    // Returns 1 for OK (or numeric 0), -1 for ERROR (numeric 4) or a failed read, and 0 for a
    // time-out. modem_echoes is found anew on each call.
    dial.modem_echoes = 0;
    // The timo seconds run inside whatever frame the caller holds and are dropped on every return.
    AlarmFrame frame(timo);
    int aug = dial.dialing_type;
    // Dialing types 4 and 22 answer with no OK: the letters of "VAL" stand in for it, and a
    // time-out flushes the input.
    if (aug == 4 || aug == 22) {
        int r = wait_for_text("VAL");
        if (r == -1) line_flush_input();
        return r == 1 ? 1 : r == -1 ? 0 : -1;
    }
    std::string& rb = dial.rbuf;
    // A sliding window of 256 characters, filled with spaces so that ends(), rb[253] and rb[254]
    // are always in range, and a "0\r" that arrives first has a space before it.
    rb.assign(256, ' ');
    auto ends = [&](const char* t) {
        size_t n = std::strlen(t);
        return rb.compare(rb.size() - n, n, t) == 0;
    };
    for (;;) {
        int c = dialogue_char();
        if (c == -1) {
            line_flush_input();
            return 0;
        }
        if (c < 0) return -1;
        c &= 0x7F;
        if (c == 0) continue;
        if (dial.display) echo_raw(c);
        // Dropping one character at the front and adding one at the end keeps the size at 256.
        rb.erase(0, 1);
        rb.push_back(char(c));
        int result = 0;
        if (c == '\n') {
            // A verbal answer ends with LF; OK or ERROR just before it decides. Any line ending in
            // LF clears the numeric flag, since the modem is answering in words.
            if (ends("OK\r\n"))
                result = 1;
            else if (ends("ERROR\r\n"))
                result = -1;
            dial.dialing_type &= ~MDM_NUMERIC;
        } else if (c == '\r') {
            // rb[255] is this CR, so prev is the digit and before the character ahead of it. In
            // strict mode the digit must stand alone: "\r0\r" gives 1 and sets MDM_NUMERIC, while
            // an echoed "ATZ0\r" has 'Z' before the 0 and is passed over.
            char prev = rb[254], before = rb[253];
            bool alone = !strict || before == '\r' || before == ' ';
            if (alone && (prev == '0' || prev == '4')) {
                dial.dialing_type |= MDM_NUMERIC;
                result = prev == '0' ? 1 : -1;
            }
            // Numeric answers end with a CR alone, so a line feed is shown to keep the display on
            // separate lines.
            if (dial.display && (dial.dialing_type & MDM_NUMERIC)) echo_raw('\n');
        } else if (c == 'T') {
            // "AT" after a CR or a space is the modem echoing a command; read_numeric then skips
            // that echoed line.
            if (ends("\rAT") || ends(" AT")) dial.modem_echoes = 1;
        } else if (c == 't') {
            if (ends("\rat") || ends(" at")) dial.modem_echoes = 1;
        }
        if (result) {
            // The rest of the input is flushed, so that nothing left over is read as the next
            // answer.
            line_flush_input();
            return result;
        }
    }
}

void match_speed(long speed) {
    // line_set_cps takes characters per second: 9600 becomes 960. On failure core.speed keeps the
    // old value.
    if (!dial.speed_matching || speed == core.speed) return;
    if (line_set_cps(speed / 10) < 0) {
        dial_say(" Warning: speed change to %ld failed.\r\n", speed);
        return;
    }
    dial_say(" Speed changed to %ld.\r\n", speed);
    core.speed = speed;
}

// ---- Hanging up ---------------------------------------------------------------------

int hangup_modem() {
    // Returns 0 when there is nothing to do (hang-up off, remote mode, no modem type, no hang-up
    // string), -1 when conditioning or a write failed, and otherwise 1 or read_ok's result.
    if (!dial.modem_hangup_on || !core.local || settings.modem_type < 1) return 0;
    const ModemInfo* m = modem_info(settings.modem_type);
    if (!m || !*or_empty(m->hangup_string)) return 0;
    // Outside a dial (HANGUP, leaving CONNECT) the reader goes by the
    // modem type; the numeric flag found by the last dial stays.
    if (!dial.active) {
        // The numeric flag is kept only if the last dial used the same family: after SET MODEM to
        // a different base the flag is dropped.
        int keep = base_of(dial.dialing_type) == base_of(settings.modem_type)
                       ? dial.dialing_type & MDM_NUMERIC
                       : 0;
        dial.dialing_type = settings.modem_type | keep;
    }
    // Parity goes back to its value on every return, the early -1 returns included.
    struct ParityBack {
        int saved = settings.parity;
        ~ParityBack() { settings.parity = saved; }
    } parity_back;
    settings.parity = PAR_NONE;
    // On a network connection the string goes at once; on a serial line it is paced at wake_rate
    // ms per character.
    auto send = [m](const char* s) {
        std::string t = s;
        if (network())
            return line_write(reinterpret_cast<const unsigned char*>(t.data()), int(t.size())) < 0
                       ? -1
                       : 0;
        return line_write_slowly(t, m->wake_rate);
    };
    // The escape string is sent with the line quiet for the guard time on each side; the half
    // second and the flush then discard the modem's reply to the escape.
    if (*or_empty(m->escape_string)) {
        if (line_packet_mode(core.speed, FLOW_DIALING, PAR_NONE) < 0) return -1;
        if (m->escape_guard_ms > 0) sleep_ms(m->escape_guard_ms);
        if (send(m->escape_string) < 0) return -1;
        if (m->escape_guard_ms > 0) sleep_ms(m->escape_guard_ms);
        sleep_ms(500);
        line_flush_input();
    }
    if (send(m->hangup_string) < 0) return -1;
    // A result of 0 or -1 here makes dial_hangup go on to the line's own hang-up.
    if (m->has_ok) return read_ok(3, 1);
    return 1;
}

// Tries the modem's command first; if that yields no success, a network connection only gets a
// warning and returns 0, while a serial line is hung up by line_hangup, whose -1, 0 or 1 is
// returned.
int dial_hangup() {
    if (!dial.hangup) {
        if (dial.display) dial_say(" Hangup skipped\r\n");
        return 0;
    }
    int r = hangup_modem();
    if (r > 0) {
        if (dial.display) dial_say(" Modem hangup OK\r\n");
        return r;
    }
    if (network()) {
        if (dial.display) dial_say(" Warning: modem hangup failed\r\n");
        return 0;
    }
    errno = 0;
    r = line_hangup();
    if (dial.display) {
        if (r < 0)
            dial_say(" Hangup error: %s\n", std::strerror(errno ? errno : EIO));
        else if (r == 0)
            dial_say(" Hangup skipped\r\n");
        else
            dial_say(" Hangup OK\r\n");
    }
    return r;
}

// ---- Failure report -------------------------------------------------------------------

int dial_failure(int reason) {
    // Always returns 0, so dial_number reports every failure as 0 and dial_status says which.
    // Reason 1 is a time-out, 2 Ctrl-C, 3 a call not completed, and any other the modem's
    // initialisation.
    dial.failure_reason = reason;
    set_alarm(0);
    dial_say("DIAL Failure: ");
    std::string t = dial_time();
    if (dial.display && !t.empty()) dial_say("%s: ", t.c_str());
    int base = base_of(settings.modem_type);
    // Hayes-compatible and telebit modems stop dialing at a carriage return.
    auto stop_modem = [base] {
        // Interrupted is swallowed during this one write so that the report still finishes.
        if (base != 10 && base != 20 && base != MDM_TELEBIT) return;
        try {
            line_write_byte('\r');
        } catch (const Interrupted&) {
        }
    };
    switch (reason) {
    case 1:
        // phase is 1 during initialisation and 2 once the dial command has gone; at 0 the plain
        // "Timeout." is shown.
        dial_say("%s", dial.phase == 1   ? "Timed out while trying to initialize modem.\n"
                       : dial.phase == 2 ? "DIAL TIMEOUT interval expired.\n"
                                         : "Timeout.\n");
        stop_modem();
        dial.dial_status = DIA_TIMEOUT;
        break;
    case 2:
        dial_say("Interrupted.\n");
        stop_modem();
        dial.dial_status = DIA_INTERRUPT;
        break;
    case 3: {
        dial_say("Call not completed.");
        if (!dial.answer_line.empty()) {
            std::string shown;
            for (char ch : dial.answer_line) {
                // Only letters, digits, punctuation and spaces are kept, so CR, LF and other
                // control characters cannot break the one-line report.
                unsigned char u = (unsigned char)ch;
                if (std::isalnum(u) || std::ispunct(u) || u == ' ') shown += ch;
            }
            dial_say("  Modem message: \"%s\"", shown.c_str());
        }
        dial_say("\n");
        // A specific status already stored by apply_outcome stays; DIA_NOCODE fills in only when
        // none was.
        if (dial.dial_status < 0) dial.dial_status = DIA_NOCODE;
        break;
    }
    default:
        dial_say("Error initializing modem.\n");
        dial.dial_status = DIA_INIT;
        break;
    }
    dial.answer_line.clear();
    dial.rbuf.clear();
    dial.prefixed_number.clear();
    // Any status still negative at this point is reported as DIA_UNKNOWN.
    if (dial.dial_status < 0) dial.dial_status = DIA_UNKNOWN;
    debug(LOG_LABEL_NUMBER, "dialfail", "", dial.dial_status);
    return 0;
}

namespace {

// ---- Answers -----------------------------------------------------------------------------

// One answer line into answer_line: it ends at a CR or LF (kept), after 256
// characters, or for the V.25bis families at a CR LF or LF CR pair.
void read_line(int base) {
    // Zero bytes are skipped. For base 4 a pair ends the line only from the fourth character on,
    // so "\r\n" alone is read past and "OK\r\n" ends it; base 22 ends at its first pair.
    std::string& l = dial.answer_line;
    l.clear();
    while (l.size() < 256) {
        int c = dialogue_char_or_stop();
        if (c == 0) continue;
        l.push_back(char(c));
        if (dial.display) echo_line(c);
        size_t n = l.size();
        if (base == 4 || base == 22) {
            bool pair = n >= 2 && ((l[n - 2] == '\r' && l[n - 1] == '\n') ||
                                   (l[n - 2] == '\n' && l[n - 1] == '\r'));
            if (pair && (base == 22 || n >= 4)) return;
        } else if (c == '\r' || c == '\n') {
            return;
        }
    }
}

// 1 when the outcome ends the reading.
bool apply_outcome(int outcome) {
    // Returns whether reading stops. NONE and IGNORE stop only if modem_state was already set, as
    // read_verbal does after a speed change; any other outcome is itself a dial status, stored
    // with the state set to failed.
    switch (outcome) {
    case ANS_NONE:
    case ANS_IGNORE: return dial.modem_state != 0;
    case ANS_CONNECT: dial.modem_state = 1; return true;
    case ANS_FAIL: dial.modem_state = 2; return true;
    default:
        dial.modem_state = 2;
        dial.dial_status = outcome;
        return true;
    }
}

void read_verbal(int base) {
    for (;;) {
        read_line(base);
        // A copy, because read_line and v25_answer write into answer_line again.
        const std::string l = dial.answer_line;
        if (base == 4 || base == 22) {
            if (contains_text(l, "VAL")) {
                // For base 4 the VAL line is followed by further answers, so reading goes on; for
                // base 22 one more line is read and the call counts as connected.
                if (base == 4) continue;
                read_line(base);
                dial.modem_state = 1;
                // With carrier watch off nothing is checked; a missing carrier only warns, and the
                // call stays connected.
                if (dial.display && settings.carrier != 0) {
                    sleep_seconds(1);
                    int s = line_modem_signals();
                    if (s >= 0 && !(s & MS_CD)) dial_say("Warning: No Carrier\n");
                }
                return;
            }
            if (apply_outcome(v25_answer(base, l, dial.answer_line))) return;
            continue;
        }
        // A speed read from the answer that differs from core.speed is applied as sp / 10
        // characters per second; success also marks the call connected, so apply_outcome ends the
        // reading even if the line gives no outcome.
        if ((base == 10 || base == 14 || base == 20 || base == MDM_TELEBIT) &&
            dial.speed_matching && !network()) {
            long sp = verbal_speed(l);
            if (sp >= 0 && sp != core.speed && sp / 10 > 0) {
                if (line_set_cps(sp / 10) < 0) {
                    dial_say(" Can't change speed to %ld\r\n", sp);
                } else {
                    core.speed = sp;
                    dial.modem_state = 1;
                    if (dial_quietly()) dial_say(" Speed changed to %ld\r\n", sp);
                }
            }
        }
        int o = verbal_answer(base, l);
        if (o == ANS_CONNECT && base == MDM_TELEBIT && contains_text(l, "CONNECT FAST/LORV") &&
            dial_quietly())
            dial_say("FAST/LORV ");
        if (o == ANS_CONNECT && base == 5) line_write_slowly("\016U 1\r", 200);
        if (apply_outcome(o)) return;
    }
}

void read_numeric(int base) {
    auto next = [] {
        int c = dialogue_char_or_stop();
        if (dial.display) echo_raw(c);
        return c;
    };
    // With an echoing modem the echoed dial command is skipped up to its CR before the code.
    if (dial.modem_echoes)
        while (next() != '\r') {
        }
    while (dial.modem_state == 0) {
        int c;
        // Characters before the first digit are skipped; then up to seven more are taken, stopping
        // at CR.
        while (!std::isdigit(c = next())) {
        }
        std::string t(1, char(c));
        while (t.size() < 8) {
            c = next();
            if (c == '\r') break;
            t.push_back(char(c));
        }
        // Trailing letters are split off: "13LC" gives code "13" and suffix "LC", shown as LAPM
        // COMPRESSED. The first character is a digit, so last is never npos; codes over three
        // digits are skipped.
        size_t last = t.find_last_of("0123456789");
        std::string code = t.substr(0, last + 1), suffix = t.substr(last + 1);
        if (code.size() > 3) continue;
        int n = std::atoi(code.c_str());
        long speed = 0;
        const char* msg = nullptr;
        int o = numeric_answer(base, n, &speed, &msg);
        if (msg && dial.display) dial_say("%s", msg);
        // This notice is shown even without the display; the code's outcome is still applied
        // below.
        if (n == 47) dial_say("CONNECT 1200/75 - Not support by Lorvet\r\n");
        if (o == ANS_CONNECT) {
            if (speed) match_speed(speed);
            dial.modem_state = 1;
            if (!suffix.empty() && dial.display) {
                dial_say("\r\n");
                if (suffix[0] == 'R') dial_say("RELIABLE");
                if (suffix[0] == 'L') dial_say("LAPM");
                if (suffix.size() > 1 && suffix[1] == 'C') dial_say(" COMPRESSED");
                dial_say("\r\n");
            }
            return;
        }
        // A failure or a status outcome sets modem_state 2, which ends the loop; NONE and IGNORE
        // read the next code.
        if (o != ANS_IGNORE && o != ANS_NONE) apply_outcome(o);
    }
}

void read_chars() {
    for (;;) {
        int c = dialogue_char_or_stop();
        if (dial.display) echo_line(c);
        if (c == 'A') {
            dial.modem_state = 1;
            return;
        }
        if (c == 'B') {
            dial.modem_state = 2;
            return;
        }
    }
}

// No recogniser: the carrier signal tells. What the modem says meanwhile
// is kept (at most 256 characters) for the failure report.
void carrier_wait() {
    // Starts as failed; the loop runs wait_seconds + 1 times about a second apart (a wait of 40
    // gives up to 41 checks). Each chunk read replaces answer_line, so only the last is kept, and
    // a failed signal read ends the wait as a failure.
    dial.modem_state = 2;
    std::array<unsigned char, 256> buf{};
    for (int i = 0; i <= dial.wait_seconds; ++i) {
        int n = line_pending();
        if (n > 0) {
            int k = line_read_bytes(n < 256 ? n : 256, buf.data());
            if (k > 0) {
                dial.answer_line.assign(reinterpret_cast<const char*>(buf.data()), size_t(k));
                if (dial.display)
                    for (int j = 0; j < k; ++j)
                        echo_line(buf[size_t(j)] & 0x7F);
            }
        }
        int s = line_modem_signals();
        if (s < 0) return;
        if (s & MS_CD) {
            dial.modem_state = 1;
            return;
        }
        sleep_seconds(1);
    }
}

void read_answers(int base) {
    // The order decides: the numeric flag first, then dialing types 6 and 13, and the verbal
    // reader for all others.
    int aug = dial.dialing_type;
    // Numeric codes are read for every family that found its modem
    // answering with them (read_ok sets the flag).
    if ((aug & MDM_NUMERIC) && modem_families[base].has_ok && base != 22) return read_numeric(base);
    if (aug == 6) return read_chars();
    if (aug == 13) return carrier_wait();
    read_verbal(base);
}

// Steps from the hang-up to the connected line; throws DialStop to fail.
// 1 connected, 0 ended without a failure report.
int dial_steps(const ModemInfo& m, const std::string& number, int cwait) {
    int base = base_of(settings.modem_type);
    // A failed hang-up with hang-up on is recovered by closing and reopening the device.
    int r = dial_hangup();
    if (r < 0) {
        if (base == MDM_TELEBIT) line_send_break();
        if (dial.hangup) {
            line_close();
            if (reopen_line() < 0) {
                dial_say("Sorry, Can't hang up communication device\n");
                dial_say("Try 'set line %s' again\n", line.device_name.c_str());
                dial.dial_status = DIA_HANGUP;
                return 0;
            }
            // The reopened line is as it was found: condition it again.
            if (condition_for_dialing() < 0) {
                cannot_condition();
                return 0;
            }
        }
    }
    if (base == 18) sleep_ms(500);
    std::string t = dial_time();
    // Setting reason 4 here makes a failed read during initialisation report "Error initializing
    // modem"; type 17 skips it and stays in phase 0.
    if (dial.dialing_type != 17) {
        dial.failure_reason = 4;
        dial.phase = 1;
        if (dial.display && !t.empty()) dial_say(" Initializing: %s...\n", t.c_str());
    }
    int aug = dial.dialing_type;
    // fam drops the numeric flag, so a family found numeric by an earlier read_ok still gets its
    // own initialisation.
    int fam = aug & ~MDM_NUMERIC;
    if (fam == 10 || fam == 20)
        init_hayes(m, cwait);
    else if (base_of(aug) == MDM_TELEBIT)
        init_telebit(m, cwait);
    else if (aug == 19)
        init_microcom(m);
    else if (aug == 1)
        line_send_break();
    else
        init_general(m);

    // The initialisation's alarm is cleared so that it cannot run into the steps that follow.
    set_alarm(0);
    sleep_ms(500);
    // read_ok's result is not checked here; a missing OK does not stop the dial.
    if ((dial.dialing_type & ~MDM_NUMERIC) == 20) {
        line_write_slowly(dial.mnp ? "AT&M4&K1\r" : "AT&M0&K0\r", m.wake_rate);
        read_ok(5, 1);
    }
    // The prompt must come within 10 seconds, or require_seen ends the dial with reason 1.
    if (*or_empty(m.dial_mode_string)) {
        line_write_slowly(m.dial_mode_string, m.dial_rate);
        set_alarm(10);
        if (*or_empty(m.dial_mode_prompt)) {
            require_seen(wait_for_text(m.dial_mode_prompt));
            sleep_ms(300);
        }
        set_alarm(0);
        line_flush_input();
    }

    // The user's DIAL command, else the modem's dial string, with the number put in by
    // dial_format. Over 256 characters the dial returns 0 with the status still DIA_NORESULT.
    std::string cmd =
        dial_format(dial.command.empty() ? or_empty(m.dial_string) : dial.command, number);
    if (cmd.size() > 256) {
        dial_say("DIAL command + phone number too long!\n");
        return 0;
    }
    // answer_line holds the command sent until the answers replace it.
    dial.answer_line = cmd;
    line_write_slowly(cmd, m.dial_rate);
    // From here a failed read reports "Call not completed" and a time-out "DIAL TIMEOUT interval
    // expired".
    dial.failure_reason = 3;
    dial.phase = 2;
    t = dial_time();
    if (dial.display && !t.empty()) dial_say(" Dialing: %s...\n", t.c_str());
    // The wait for answers is bounded by wait_seconds through the dial's own frame.
    set_alarm(dial.wait_seconds);
    if (dial.dialing_type == 12) {
        sleep_seconds(3);
        line_flush_input();
        line_write_byte(13);
    } else if (dial.dialing_type == 15) {
        require_seen(wait_for_text("\n\n"));
    }
    dial.modem_state = 0;
    dial.answer_line = "No Connection";
    read_answers(base);
    set_alarm(0);
    // A state of 2, or 0 left by a reader that returned without deciding, both end as reason 3.
    if (dial.modem_state != 1) throw DialStop{3};
    sleep_ms(1000);
    // Type 18 keeps the line as dialing left it; the others are conditioned for the connection
    // under a 3-second alarm, and the result is not checked.
    if (dial.dialing_type != 18) {
        set_alarm(3);
        line_packet_mode(core.speed, FLOW_DIALED, settings.parity);
    }
    set_alarm(0);
    if (dial_quietly()) {
        if (!dial.display)
            dial_say(" Call complete.\a\n");
        else if (!(t = dial_time()).empty())
            dial_say(" Call complete: %s.\a\n", t.c_str());
    }
    dial.dial_status = DIA_OK;
    return 1;
}

} // namespace

// For callers outside dial_steps: 1 connected, 2 failed, or the negated reason of a DialStop (-1
// for a time-out). Interrupted is not caught here.
int dial_read_answers(int base) {
    dial.modem_state = 0;
    try {
        read_answers(base);
    } catch (const DialStop& s) {
        return -s.reason;
    }
    return dial.modem_state;
}

// ---- The dial ----------------------------------------------------------------------------

int dial_number(const std::string& typed) {
    // Each early return replaces this with a status of its own.
    dial.dial_status = DIA_NORESULT;
    dial.phase = 0;
    dial.failure_reason = 0;
    dial.telebit_model = 0;
    int mt = settings.modem_type;
    const ModemInfo* m = mt >= 1 ? modem_info(mt) : nullptr;
    if (!m) {
        dial_say(settings.network ? "Please SET HOST first, and then SET MODEM\n"
                                  : "Sorry, you must SET MODEM first\n");
        dial.dial_status = DIA_NOMODEM;
        return 0;
    }
    if (!core.local) {
        dial_say("Sorry, you must SET LINE or SET HOST first\n");
        dial.dial_status = DIA_NOLINE;
        return 0;
    }
    if (!settings.network && core.speed < 0) {
        dial_say("Sorry, you must SET SPEED first\n");
        dial.dial_status = DIA_NOSPEED;
        return 0;
    }
    // From here dial.active is set, and the buffers are cleared on every way out.
    DialBuffers buffers;
    dial.answer_line.clear();
    dial.prefixed_number.clear();
    std::string number = typed;
    if (!dial.prefix.empty()) {
        // Prefix and number together may not exceed 256 characters: a prefix of 10 with a number
        // of 250 is refused.
        if (dial.prefix.size() + number.size() > 256) {
            dial_say("DIAL prefix + phone number too long!\n");
            return 0;
        }
        number = dial.prefix + number;
        dial.prefixed_number = number;
    }
    if (reopen_line() < 0) {
        open_error("open", errno);
        dial.dial_status = DIA_OPEN;
        return 0;
    }
    // Conditioning gets one retry after closing and reopening the device.
    if (condition_for_dialing() < 0) {
        line_close();
        if (reopen_line() < 0) {
            open_error("reopen", errno);
            dial.dial_status = DIA_OPEN;
            return 0;
        }
        if (condition_for_dialing() < 0) {
            cannot_condition();
            return 0;
        }
    }
    sleep_ms(500);
    // The dialing type starts as the modem type; read_ok may add MDM_NUMERIC during
    // initialisation.
    dial.dialing_type = mt;

    if (dial.timeout >= 1) {
        dial.wait_seconds = dial.timeout;
    } else {
        // One second per number character, plus the modem's dial time and pause_time per pause
        // character: a 9-character number with one pause, dial_time 40 and pause_time 2 gives 9 +
        // 40 + 2 = 51.
        int w = int(number.size()) + m->dial_time;
        const std::string pauses = or_empty(m->pause_chars);
        for (char ch : number)
            if (pauses.find(ch) != std::string::npos) w += m->pause_time;
        if (mt == 0x215 || mt == 0x315) w += 30;
        dial.wait_seconds = w;
    }
    // A negative wait is raised to 0, so the loops and alarms built on it start from zero.
    if (dial.wait_seconds < 0) dial.wait_seconds = 0;
    int cwait = carrier_wait_value(dial.wait_seconds);

    if (dial_quietly()) {
        const char* kw = modem_keyword(base_of(mt));
        if (!kw) kw = "(unknown)";
        dial_say(" Number: %s\n", number.c_str());
        if (settings.network) {
            dial_say(" Via modem server: %s, modem-dialer: %s\n", line.device_name.c_str(), kw);
        } else {
            dial_say(" Device: %s, modem-dialer: %s", line.device_name.c_str(), kw);
            if (core.speed < 0)
                dial_say(", speed: (unknown)\n");
            else
                dial_say(", speed: %ld\n", core.speed);
        }
        dial_say(" Dial timeout: %d seconds\n", dial.wait_seconds);
        dial_say(" To cancel: type Ctrl-C.\n");
    }

    // The dial's return point: its own alarm frame, and the failure report
    // for a time-out, a failed read or Ctrl-C.
    AlarmFrame frame(0);
    try {
        // Returns 1 for a connected call or 0; each DialStop or Interrupted becomes dial_failure's
        // 0.
        return dial_steps(*m, number, cwait);
    } catch (const DialStop& s) {
        return dial_failure(s.reason);
    } catch (const Interrupted& i) {
        // SIGQUIT is rethrown; the frame and DialBuffers still unwind on the way out.
        if (i.sig == SIGQUIT) throw; // Ctrl-Break keeps the ordinary trap
        return dial_failure(2);
    }
}

int do_dial(int cx) {
    std::string number;
    // REDIAL takes the last number dialed and fails with -9 when there is none.
    if (cx == XXRED) {
        int x = field_confirm();
        if (x < 0) return x;
        if (!dial.redial) {
            parser_printf("?No DIAL command given yet\n");
            return -9;
        }
        number = *dial.redial;
    } else {
        int x = field_text(dial.directory.empty() ? "Number to dial"
                                                  : "Number to dial or entry from dial directory",
                           "", number, expand_command_text);
        // A missing field is let through so that the empty number gets the message below.
        if (x < 0 && x != CM_MISSING) return x;
        if (number.empty()) {
            parser_printf("?You must specify a number to dial\n");
            return -9;
        }
        if (dial.directory_file) {
            // No entry means the text is dialed as typed; an entry with no number is an error.
            std::optional<std::string> entry = directory_lookup(number, dial.directory_file.get());
            if (entry) {
                if (entry->empty()) {
                    parser_printf("?Dialing directory \"%s\" entry lacks phone number\n",
                                  number.c_str());
                    return -9;
                }
                number = *entry;
            }
        }
        // The number stored for REDIAL is the one looked up, not the directory name.
        dial.redial = number;
    }
    struct ParityBack {
        int saved = settings.parity;
        ~ParityBack() { settings.parity = saved; }
    } parity_back;
    // Parity is none for the whole dial and restored however dial_number returns.
    settings.parity = PAR_NONE;
    int r = dial_number(number);
    core.success = r;
    return r;
}

} // namespace lv
