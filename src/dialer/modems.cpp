// The modem table and what the modems' answers mean: the keyword table of
// SET MODEM, one record of strings and timings per family, the verbal
// answer texts of each family, the V.25bis call-failure codes and the
// numeric result codes. Everything here is data and pure functions, so the
// tests can walk every row.
#include <cstdlib>
#include <cstring>
#include <span>
#include <strings.h>

#include "dialer/dialer.h"

namespace lv {

// Rows are keyword, value and flags, in alphabetical order. The low byte of a value is the row of
// modem_families, and the telebit variants add one bit above it, so 0x215 is family 0x15 (21) plus
// 0x200. The three rows with flags 1 ("direct", "gendatacomm", "hst-courier") each repeat the
// value of another keyword.
const ModemType modem_types[] = {
    {"att7300", 17, 0},
    {"attdtdm", 1, 0},
    {"attisn", 2, 0},
    {"attmodem", 3, 0},
    {"ccitt-v25bis", 4, 0},
    {"cermetek", 5, 0},
    {"concord", 16, 0},
    {"courier", 20, 0},
    {"df03-ac", 6, 0},
    {"df100-series", 7, 0},
    {"df200-series", 8, 0},
    {"digitel-dt22", 22, 0},
    {"direct", 0, 1},
    {"gdc-212a/ed", 9, 0},
    {"gendatacomm", 9, 1},
    {"hayes", 10, 0},
    {"hst-courier", 20, 1},
    {"microcom", 19, 0},
    {"none", 0, 0},
    {"penril", 11, 0},
    {"pep-telebit", 0x215, 0},
    {"racalvadic", 12, 0},
    {"rolm", 18, 0},
    {"slow-telebit", 0x1015, 0},
    {"sportster", 20, 0},
    {"telebit", 21, 0},
    {"unknown", 13, 0},
    {"usrobotics-212a", 14, 0},
    {"v32-telebit", 0x415, 0},
    {"v42-telebit", 0x815, 0},
    {"ventel", 15, 0},
};
// Derived from the array, so a new row needs no other change.
const int modem_type_count = int(sizeof modem_types / sizeof modem_types[0]);

int modem_type_lookup(const std::string& name) {
    // An empty name would be a prefix of every keyword, so it is refused first.
    if (name.empty()) return -1;
    int found = -1, hits = 0;
    for (int i = 0; i < modem_type_count; ++i) {
        // An exact (case-insensitive) match wins at once, even when the name also begins other
        // keywords, e.g. "courier".
        if (strcasecmp(modem_types[i].name, name.c_str()) == 0) return modem_types[i].value;
        // Otherwise count the keywords the name abbreviates: "tele" hits only telebit (21), "v"
        // hits v32-telebit, v42-telebit and ventel.
        if (strncasecmp(modem_types[i].name, name.c_str(), name.size()) == 0) {
            found = modem_types[i].value;
            ++hits;
        }
    }
    // No hit (unknown) and several hits (ambiguous) both give -1.
    return hits == 1 ? found : -1;
}

// Reverse lookup: the first keyword in table order with value v, so shared values give the
// alphabetically first name: 20 gives "courier", 0 gives "direct", 9 gives "gdc-212a/ed". A value
// in no row, such as 0x115, gives nullptr.
const char* modem_keyword(int v) {
    for (int i = 0; i < modem_type_count; ++i)
        if (modem_types[i].value == v) return modem_types[i].name;
    return nullptr;
}

// clang-format off
const ModemInfo modem_families[MDM_BASES + 1] = {
    {0, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, false},
    // 1 attdtdm
    {20, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, "%s\r", 0, 0, nullptr, nullptr, false},
    // 2 attisn
    {30, nullptr, 0, "\r\r\r\r", 900, "DIAL", nullptr, nullptr, "%s\r", 0, 0, nullptr, nullptr, false},
    // 3 attmodem
    {20, ",", 2, "+", 0, nullptr, nullptr, nullptr, "at%s\r", 0, 0, nullptr, nullptr, false},
    // 4 ccitt-v25bis
    {40, ",:", 10, nullptr, 200, "VAL", nullptr, nullptr, "CRN%s\r", 200, 0, nullptr, nullptr, false},
    // 5 cermetek
    {20, "BbPpTt", 0, "  XY\016R\r", 200, nullptr, nullptr, nullptr, "\016D '%s'\r", 200, 0, nullptr, nullptr, false},
    // 6 df03-ac
    {27, "=", 15, "\001\002", 0, nullptr, nullptr, nullptr, "%s", 0, 0, nullptr, nullptr, false},
    // 7 df100-series
    {30, "=", 15, "\001", 0, nullptr, nullptr, nullptr, "%s#", 0, 0, nullptr, nullptr, false},
    // 8 df200-series
    {30, "=W", 15, "\002", 0, nullptr, nullptr, nullptr, "   d %s\r", 0, 0, nullptr, nullptr, false},
    // 9 gdc-212a/ed
    {32, "%", 3, "\r\r", 500, "$", "D\r", ":", "T%s\r", 0, 0, nullptr, nullptr, false},
    // 10 hayes
    {35, ",", 2, "ATQ0S2=43\r", 0, nullptr, nullptr, nullptr, "ATD%s\r", 0, 1100, "+++", "ATQ0H0\r", true},
    // 11 penril
    {50, nullptr, 0, "\r\r", 300, ">", "k\r", ":", "%s\r", 0, 0, nullptr, nullptr, false},
    // 12 racalvadic
    {35, "Kk", 5, "\005\r", 50, "*", "D\r", "?", "%s\r", 0, 1100, "\003\004", "\005", false},
    // 13 unknown
    {30, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, "%s\r", 0, 0, nullptr, nullptr, false},
    // 14 usrobotics-212a
    {30, ",", 2, "ATQ0S2=43\r", 0, "OK\r", nullptr, nullptr, "ATTD%s\r", 0, 1100, "+++", "ATQ0H0\r", true},
    // 15 ventel
    {20, "%", 5, "\r\r\r", 300, "$", "K\r", "Number to call: ", "%s\r", 0, 0, nullptr, nullptr, false},
    // 16 concord
    {35, ",", 2, "\r\r", 20, "CDS >", nullptr, nullptr, "<D M%s\r>", 0, 0, nullptr, nullptr, false},
    // 17 att7300
    {30, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, "%s\r", 0, 0, nullptr, nullptr, false},
    // 18 rolm
    {60, nullptr, 0, "\r\r", 5, "MODIFY?", nullptr, nullptr, "CALL %s\r", 0, 0, nullptr, nullptr, false},
    // 19 microcom
    {35, ",!@", 3, "\r", 100, "!", nullptr, nullptr, "d%s\r", 0, 0, nullptr, nullptr, false},
    // 20 courier, sportster
    {35, ",", 2, "ATQ0S2=43X4&M4\r", 0, "OK\r", nullptr, nullptr, "ATD%s\r", 0, 1100, "+++", "ATQ0H0\r", true},
    // 21 telebit
    {60, ",", 2, "\021AAAAATQ0X1S12=50 S2=43 I\r", 100, "OK\r", nullptr, nullptr, "ATD%s\r", 80, 1100, "+++", "ATQ0H0\r", true},
    // 22 digitel-dt22
    {40, ",:", 10, "HUP\r", 200, "VAL", nullptr, nullptr, "CRN%s\r", 200, 1100, "+++", "HUP\r", true},
};
// clang-format on

const ModemInfo* modem_info(int type) {
    // Only the low byte picks the family, so every telebit variant lands on row 21. Type 0
    // ("none", "direct") and bases above MDM_BASES give nullptr, and row 0 is never returned.
    int base = type & 0xFF;
    return base >= 1 && base <= MDM_BASES ? &modem_families[base] : nullptr;
}

// Only the first "%s" is replaced, and by plain concatenation, so a '%' in the number stays
// literal: "ATD%s\r" with "123" gives "ATD123\r". A format without "%s" comes back unchanged.
std::string dial_format(const std::string& fmt, const std::string& number) {
    size_t at = fmt.find("%s");
    if (at == std::string::npos) return fmt;
    return fmt.substr(0, at) + number + fmt.substr(at + 2);
}

int contains_text(const std::string& buf, const std::string& text) {
    // 0/1 substring test; an empty text is found in every buffer, so it gives 1.
    return buf.find(text) != std::string::npos ? 1 : 0;
}

// The byte is masked first, so a negative char such as -1 is shown as 255. CR, LF, tab and
// printable ASCII stay as they are, DEL becomes "^?", other controls take caret form (1 + 64 = 65,
// so 1 gives "^A"), and bytes from 128 up give a backslash and their decimal value.
std::string dial_visible(int c) {
    c &= 0xFF;
    if (c == '\r' || c == '\n' || c == '\t' || (c >= 32 && c < 127)) return std::string(1, char(c));
    if (c == 127) return "^?";
    if (c < 32) return std::string{'^', char(c + 64)};
    return "\\" + std::to_string(c); // never reached with 7-bit dialogue
}

const char* telebit_model_name(int model) {
    static constexpr const char* names[] = {
        "Unknown", "TrailBlazer", "TrailBlazer-Plus", "T1000",      "T1500", "T1600", "T2000",
        "T2500",   "T3000",       "Qblazer",          "WorldBlazer"};
    // Any model outside 0..10 falls back to "Unknown", which keeps the index inside the 11 names.
    if (model < 0 || model > 10) model = 0;
    return names[model];
}

// ---- Verbal answers ---------------------------------------------------------------

namespace {

// A text looked for as a substring of the modem's line, with what its presence means.
struct Answer {
    const char* text;
    int outcome; // ANS_* or a status
};

constexpr Answer att_dtdm_answers[] = {{"ANSWERED", ANS_CONNECT},
                                       {"BUSY", DIA_BUSY},
                                       {"CHECK OPTIONS", DIA_ERROR},
                                       {"DISCONNECTED", DIA_DISCONNECT},
                                       {"DENIED", DIA_REFUSED}};
constexpr Answer att_isn_answers[] = {{"ANSWERED", ANS_CONNECT},
                                      {"BUSY", DIA_BUSY},
                                      {"DISCONNECT", DIA_DISCONNECT},
                                      {"NO ANSWER", DIA_NOANSWER},
                                      {"WRONG ADDRESS", DIA_REFUSED}};
// Matching is case-sensitive, so both capitalisations the family may send are listed.
constexpr Answer att_modem_answers[] = {{"Busy", DIA_BUSY},
                                        {"Not connected", DIA_NOCARRIER},
                                        {"Not Connected", DIA_NOCARRIER},
                                        {"No dial tone", DIA_NODIALTONE},
                                        {"No Dial Tone", DIA_NODIALTONE},
                                        {"No answer", DIA_NOANSWER},
                                        {"No Answer", DIA_NOANSWER},
                                        {"Answered", ANS_CONNECT},
                                        {"Connected", ANS_CONNECT}};
constexpr Answer cermetek_answers[] = {{"\016A", ANS_CONNECT}};
constexpr Answer df_answers[] = {
    {"Attached", ANS_CONNECT}, {"Busy", DIA_BUSY},          {"Disconnected", DIA_DISCONNECT},
    {"Error", DIA_ERROR},      {"No answer", DIA_NOANSWER}, {"No dial tone", DIA_NODIALTONE},
    {"Speed:)", DIA_ERROR}};
constexpr Answer gdc_answers[] = {{"ON LINE", ANS_CONNECT}, {"NO CONNECT", ANS_FAIL}};
// verbal_answer takes the first row whose text the line contains, so "RRING" and "RINGING" must
// come before "RING": "RINGING" contains "RING" and would otherwise give DIA_RING instead of being
// ignored.
constexpr Answer hayes_answers[] = {{"RRING", ANS_IGNORE},
                                    {"RINGING", ANS_IGNORE},
                                    {"DIALING", ANS_IGNORE},
                                    {"CONNECT", ANS_CONNECT},
                                    {"NO CARRIER", DIA_NOCARRIER},
                                    {"NO DIALTONE", DIA_NODIALTONE},
                                    {"NO DIAL TONE", DIA_NODIALTONE},
                                    {"BUSY", DIA_BUSY},
                                    {"NO ANSWER", DIA_NOANSWER},
                                    {"VOICE", DIA_VOICE},
                                    {"RING", DIA_RING},
                                    {"ERROR", DIA_ERROR}};
constexpr Answer penril_answers[] = {
    {"OK", ANS_CONNECT}, {"BUSY", DIA_BUSY}, {"NO RING", DIA_NOCARRIER}};
constexpr Answer racal_answers[] = {{"ON LINE", ANS_CONNECT}, {"FAILED CALL", ANS_FAIL}};
constexpr Answer ventel_answers[] = {{"ONLINE!", ANS_CONNECT},
                                     {"Online!", ANS_CONNECT},
                                     {"BUSY", DIA_BUSY},
                                     {"Busy", DIA_BUSY},
                                     {"DEAD PHONE", DIA_DISCONNECT}};
constexpr Answer concord_answers[] = {
    {"INITIATING", ANS_CONNECT}, {"BUSY", DIA_BUSY}, {"CALL FAILED", DIA_NOCARRIER}};
constexpr Answer rolm_answers[] = {{"CALLING", ANS_IGNORE},
                                   {"COMPLETE", ANS_CONNECT},
                                   {"FAILED", DIA_NOCARRIER},
                                   {"ABANDONDED", DIA_NOCARRIER},
                                   {"NOT AVAILABLE", DIA_REFUSED},
                                   {"LACKS PERMISSION", DIA_REFUSED},
                                   {"NOT A DATALINE", DIA_REFUSED},
                                   {"INVALID DATA LINE NUMBER", DIA_REFUSED},
                                   {"INVALID GROUP NAME", DIA_REFUSED},
                                   {"BUSY", DIA_BUSY},
                                   {"DOES NOT ANSWER", DIA_NOANSWER}};
// "NO CONNECT" must stay ahead of "CONNECT", which it contains; with the order swapped a failed
// call would read as ANS_CONNECT.
constexpr Answer microcom_answers[] = {
    {"NO CONNECT", DIA_NOCARRIER}, {"BUSY", DIA_BUSY},      {"NO DIALTONE", DIA_NODIALTONE},
    {"COMMAND ERROR", DIA_ERROR},  {"IN USE", DIA_REFUSED}, {"CONNECT", ANS_CONNECT}};

// Families 7 and 8 share the df table, and 10, 14, 20 and 21 share the Hayes one. Any other base
// (0, 4, 6, 13, 17, 22) gets an empty span, so no verbal text of its own is recognised.
std::span<const Answer> answers_of(int base) {
    switch (base) {
    case 1: return att_dtdm_answers;
    case 2: return att_isn_answers;
    case 3: return att_modem_answers;
    case 5: return cermetek_answers;
    case 7:
    case 8: return df_answers;
    case 9: return gdc_answers;
    case 10:
    case 14:
    case 20:
    case 21: return hayes_answers;
    case 11: return penril_answers;
    case 12: return racal_answers;
    case 15: return ventel_answers;
    case 16: return concord_answers;
    case 18: return rolm_answers;
    case 19: return microcom_answers;
    }
    return {};
}

// The line without its CR and LF characters.
std::string stripped(const std::string& line) {
    // Every CR and LF is dropped, wherever it stands in the line, not only at its end.
    std::string s;
    for (char c : line)
        if (c != '\r' && c != '\n') s += c;
    return s;
}

} // namespace

int verbal_answer(int base, const std::string& line) {
    // Checked before the family table; the first row of that table found in the line decides.
    if (base == MDM_TELEBIT && contains_text(line, "CONNECT FAST/LORV")) return ANS_CONNECT;
    for (const Answer& a : answers_of(base))
        if (contains_text(line, a.text)) return a.outcome;
    // The df100 answers are one letter; the line still holds its end.
    if (base == 7) {
        // The one-letter answers must be the whole line apart from CR and LF: "A\r\n" gives
        // ANS_CONNECT, but an 'A' inside a longer line does not.
        std::string s = stripped(line);
        if (s == "A") return ANS_CONNECT;
        if (s == "N") return DIA_NOANSWER;
        if (s == "E" || s == "R") return DIA_ERROR;
    }
    // ANS_NONE means no text was recognised, as distinct from ANS_IGNORE, which a row gives for a
    // line that is known but has no effect.
    return ANS_NONE;
}

long verbal_speed(const std::string& line) {
    // Only the first 'C' is tried: "NO CARRIER" and "CALL CONNECT 9600" both give -1, because the
    // text from that 'C' on is not "CONNECT ".
    size_t c = line.find('C');
    if (c == std::string::npos) return -1;
    std::string t = line.substr(c);
    // A bare "CONNECT\r" also fails here, since the eighth character is CR rather than a blank.
    if (t.compare(0, 8, "CONNECT ") != 0) return -1;
    // Exactly "CONNECT " with nothing after it gives 300.
    if (t.size() < 9) return 300;
    // A word after the blank, as in "CONNECT FAST", gives 0.
    if (t[8] < '0' || t[8] > '9') return 0;
    // strtol stops at the first non-digit, so "CONNECT 9600/ARQ" gives 9600.
    return std::strtol(t.c_str() + 8, nullptr, 10);
}

// ---- V.25bis -------------------------------------------------------------------------

int v25_answer(int base, const std::string& line, std::string& text) {
    // A V.25bis call-failure code, the text shown for it and the dial status it gives.
    struct CallFailure {
        const char* code;
        const char* text;
        int status;
    };
    static constexpr CallFailure call_failures[] = {
        {"AB", "AB: Timed out", DIA_TIMEOUT},
        {"CB", "CB: Local DCE Busy", DIA_LOCALBUSY},
        {"ET", "ET: Busy", DIA_BUSY},
        {"NS", "NS: Number not stored", DIA_ERROR},
        {"NT", "NT: No answer", DIA_NOANSWER},
        {"RT", "RT: Ring tone", DIA_RING},
        {"PV", "PV: Parameter value error", DIA_ERROR},
        {"PS", "PS: Parameter syntax error", DIA_ERROR},
        {"MS", "MS: Message syntax error", DIA_ERROR},
        {"CU", "CU: Command unknown", DIA_ERROR},
        {"FC", "FC: Forbidden call", DIA_REFUSED},
    };
    // The tests run in a fixed order (CNX, INV, CFI, INC, DLC), and the first one present decides.
    // text is set only by INV, a listed CFI code, INC or DLC; otherwise it is left as it was.
    if (contains_text(line, "CNX")) return ANS_CONNECT;
    if (contains_text(line, "INV")) {
        text = "INV";
        return DIA_ERROR;
    }
    size_t at = line.find("CFI");
    if (at != std::string::npos) {
        // The code is looked for only after "CFI", in table order: "CFIET" leaves "ET", which
        // gives DIA_BUSY with text "ET: Busy".
        std::string rest = line.substr(at + 3);
        for (const CallFailure& c : call_failures)
            if (contains_text(rest, c.code)) {
                text = c.text;
                return c.status;
            }
        // A CFI with no listed code fails the call without setting text.
        return ANS_FAIL;
    }
    if (contains_text(line, "INC")) {
        text = "INC: Incoming call";
        return DIA_RING;
    }
    if (contains_text(line, "DLC")) {
        text = "DLC: Delayed call";
        return DIA_NOANSWER;
    }
    // Any other line means a connection for base 22 and is ignored for every other base.
    return base == 22 ? ANS_CONNECT : ANS_IGNORE;
}

// ---- Numeric result codes ------------------------------------------------------------

int numeric_answer(int base, int code, long* speed, const char** msg) {
    // One numeric result code: its outcome, the speed it reports (0 when it gives none), the
    // message shown, and whether only the telebit family may use it.
    struct Code {
        int code;
        int outcome;
        long speed;
        const char* msg;
        bool telebit_only;
    };
    static constexpr Code codes[] = {
        {1, ANS_CONNECT, 0, nullptr, false},
        {2, DIA_RING, 0, "\r\n Local phone is ringing!\r\n", false},
        {3, DIA_NOCARRIER, 0, "\r\n No Carrier.\r\n", false},
        {4, DIA_ERROR, 0, "\r\n Modem Command Error.\r\n", false},
        {5, ANS_CONNECT, 1200, nullptr, false},
        {6, DIA_NODIALTONE, 0, "\r\n No Dialtone.\r\n", false},
        {7, DIA_BUSY, 0, "\r\n Busy.\r\n", false},
        {8, DIA_NOANSWER, 0, "\r\n No Answer.\r\n", false},
        {9, ANS_CONNECT, 2400, nullptr, false},
        {10, ANS_CONNECT, 2400, nullptr, false},
        {11, ANS_CONNECT, 4800, nullptr, false},
        {12, ANS_CONNECT, 9600, nullptr, false},
        {13, ANS_CONNECT, 14400, nullptr, false},
        {14, ANS_CONNECT, 19200, nullptr, false},
        {15, ANS_CONNECT, 38400, nullptr, false},
        {16, ANS_CONNECT, 57600, nullptr, false},
        {20, ANS_CONNECT, 300, nullptr, false},
        {22, ANS_CONNECT, 1200, nullptr, false},
        {23, ANS_CONNECT, 2400, nullptr, false},
        {46, ANS_CONNECT, 8880, nullptr, false},
        {47, ANS_CONNECT, 0, nullptr, false},
        {48, ANS_CONNECT, 7200, nullptr, false},
        {49, ANS_CONNECT, 12000, nullptr, false},
        {50, ANS_CONNECT, 0, nullptr, true},
        {52, ANS_IGNORE, 0, " Ringing...\r\n", true},
        {53, ANS_IGNORE, 0, " Dialing...\r\n", true},
        {54, DIA_NODIALTONE, 0, "\r\n No Prompttone.\r\n", true},
        {61, ANS_CONNECT, 0, nullptr, true},
        {62, ANS_CONNECT, 0, nullptr, true},
        {63, ANS_CONNECT, 0, nullptr, true},
        {70, ANS_CONNECT, 0, nullptr, true},
        {71, ANS_CONNECT, 0, nullptr, true},
        {72, ANS_CONNECT, 0, nullptr, true},
        {73, ANS_CONNECT, 0, nullptr, true},
    };
    *speed = 0;
    *msg = nullptr;
    // Linear search for the first equal code. speed and msg were reset beforehand, so every return
    // leaves both defined; code 12, for example, gives ANS_CONNECT with speed 9600 and no message.
    for (const Code& c : codes) {
        if (c.code != code) continue;
        // A telebit-only code from another family is ignored entirely: 52 from Hayes (10) gives
        // ANS_IGNORE with no " Ringing..." message.
        if (c.telebit_only && base != MDM_TELEBIT) return ANS_IGNORE;
        *speed = c.speed;
        *msg = c.msg;
        return c.outcome;
    }
    // Codes in no row, such as 17, are ignored as well.
    return ANS_IGNORE;
}

} // namespace lv
