// SET FILE: the file parameters (type, names, collision action, display,
// character set, byte size, incomplete files) and, for REMOTE SET FILE,
// the ones a server takes, record length among them.
#include "command/commands.h"
#include "command/fields.h"
#include "command/set_internal.h"
#include "core/settings.h"
#include "protocol/packet.h"
#include "protocol/xfer.h"
#include "protocol/xfer_display.h"
#include "terminal/term_settings.h"

namespace lv {

using namespace set_command;

namespace {

// All tables sorted by byte value.
enum {
    XYFILN = 0,
    XYFILT = 1,
    XYFILW = 2,
    XYFILD = 3,
    XYFILC = 4,
    XYFILL = 6,
    XYFILX = 9,
    XYFILB = 12,
    XYFILI = 14
};
// The "warning" entry is invisible: it is still parsed, and case XYFILW turns it into a collision
// action.
constexpr KeywordEntry file_keys[] = {
    {"bytesize", XYFILB, 0}, {"character-set", XYFILC, 0}, {"collision", XYFILX, 0},
    {"display", XYFILD, 0},  {"incomplete", XYFILI, 0},    {"names", XYFILN, 0},
    {"type", XYFILT, 0},     {"warning", XYFILW, INV},
};
// Only the parameters REMOTE SET FILE encodes into a request. Record length appears only here, so
// case XYFILL is reached only with remote on.
constexpr KeywordEntry remote_file_keys[] = {{"collision", XYFILX, 0},
                                             {"names", XYFILN, 0},
                                             {"record-length", XYFILL, 0},
                                             {"type", XYFILT, 0}};
// "no-supersede" is an invisible synonym of DISCARD, so both store the same collision value.
constexpr KeywordEntry collision_keys[] = {
    {"append", COLLISION_APPEND, 0},       {"backup", COLLISION_BACKUP, 0},
    {"discard", COLLISION_DISCARD, 0},     {"no-supersede", COLLISION_DISCARD, INV},
    {"overwrite", COLLISION_OVERWRITE, 0}, {"rename", COLLISION_RENAME, 0},
    {"update", COLLISION_UPDATE, 0},
};
constexpr KeywordEntry file_name_keys[] = {{"converted", 1, 0}, {"literal", 0, 0}};
constexpr KeywordEntry file_type_keys[] = {{"binary", 1, 0}, {"text", 0, 0}};
constexpr KeywordEntry thermometer_keys[] = {{"no-thermometer", 0, 0}, {"thermometer", 1, 0}};
// "off" and "quiet" are invisible synonyms of NONE (0), and "on" of SERIAL (1).
constexpr KeywordEntry file_display_keys[] = {
    {"crt", 3, 0},  {"fullscreen", 2, 0}, {"none", 0, 0},  {"off", 0, INV},
    {"on", 1, INV}, {"quiet", 0, INV},    {"serial", 1, 0}};
// Some names share a value: danish and norwegian, the invisible fr-canadian and canadian-french,
// and utf-8 and utf8. The ABR entries "he" to "hebrew" all give 33 and "l" to "latin" all give 14,
// so those prefixes pick hebrew-iso and latin1-iso rather than clashing with hebrew-7 or
// latin2-iso.
constexpr KeywordEntry file_charset_keys[] = {
    {"apple-quickdraw", 21, INV},
    {"ascii", 0, 0},
    {"british", 1, 0},
    {"canadian-french", 5, 0},
    {"cp437", 18, 0},
    {"cp850", 19, 0},
    {"cp852", 20, 0},
    {"cp862-hebrew", 34, 0},
    {"cp866-cyrillic", 25, 0},
    {"cyrillic-iso", 24, 0},
    {"danish", 9, 0},
    {"dec-kanji", 31, 0},
    {"dec-multinational", 16, 0},
    {"dg-international", 22, 0},
    {"dutch", 2, 0},
    {"finnish", 3, 0},
    {"fr-canadian", 5, INV},
    {"french", 4, 0},
    {"german", 6, 0},
    {"he", 33, ABR},
    {"heb", 33, ABR},
    {"hebr", 33, ABR},
    {"hebre", 33, ABR},
    {"hebrew", 33, ABR},
    {"hebrew-7", 32, 0},
    {"hebrew-iso", 33, 0},
    {"hp-roman8", 23, 0},
    {"hungarian", 7, 0},
    {"italian", 8, 0},
    {"japanese-euc", 30, 0},
    {"jis7-kanji", 28, 0},
    {"koi8-cyrillic", 27, 0},
    {"l", 14, ABR},
    {"la", 14, ABR},
    {"lat", 14, ABR},
    {"lati", 14, ABR},
    {"latin", 14, ABR},
    {"latin1-iso", 14, 0},
    {"latin2-iso", 15, 0},
    {"macintosh-latin", 21, 0},
    {"next-multinational", 17, 0},
    {"norwegian", 9, 0},
    {"portuguese", 10, 0},
    {"shift-jis-kanji", 29, 0},
    {"short-koi", 26, 0},
    {"spanish", 11, 0},
    {"swedish", 12, 0},
    {"swiss", 13, 0},
    {"utf-8", 35, INV},
    {"utf8", 35, 0},
};

} // namespace

namespace set_command {

// Returns 1 on success, -9 after printing its own message, or the parser's negative code
// unchanged. With remote on, the chosen cases send a request instead of storing anything locally.
int set_file(int remote) {
    int x = field_keyword(remote ? KeyTable(remote_file_keys) : KeyTable(file_keys),
                          "File parameter", "", expand_command_text);
    if (x < 0) return x;
    switch (x) {
    case XYFILB: {
        int n = 0;
        int y = field_number("bytesize for files, 7 or 8", "8", 10, n, expand_command_text);
        // -2 is let through so that a non-number gets the same "choices" message as an
        // out-of-range number. For example, "9" gives n=9, prints the message and returns -9.
        if (y < 0 && y != -2) return y;
        if (y == -2 || (n != 7 && n != 8)) {
            parser_printf("\n?The choices are 7 and 8\n");
            return -9;
        }
        if ((y = field_confirm()) < 0) return y;
        // 7 gives mask 0x7F, which clears the eighth bit of each file byte; 8 gives 0xFF, which
        // keeps every bit.
        xfer.file_byte_mask = n == 7 ? 0x7F : 0xFF;
        return 1;
    }
    case XYFILC:
        return set_keyword(xfer.file_charset, file_charset_keys, "local file code", "ascii");
    case XYFILX: {
        int v = keyword_confirmed(collision_keys, "Filename collision action", "backup");
        if (v < 0) return v;
        // The remote request carries the table value as decimal text. It is sent before the APC
        // check, and no local setting changes.
        if (remote) return remote_request("302", std::to_string(v));
        // When APC is restricted, an action it disallows is refused before anything is stored.
        if (apc_restricted() && !apc_allows_collision(v)) return apc_refuse();
        settings.collision_action = v;
        // The warning flag follows, as the command line's -w and a
        // server's collision setting keep it.
        if (v == COLLISION_RENAME) settings.collision_warning = 1;
        if (v == COLLISION_OVERWRITE) settings.collision_warning = 0;
        return 1;
    }
    case XYFILD: {
        int x = field_keyword(file_display_keys, "file transfer display style", "",
                              expand_command_text);
        if (x < 0) return x;
        // The fullscreen style may be followed by THERMOMETER (the default)
        // or NO-THERMOMETER, for the percent bar.
        int th = scr.thermometer;
        if (x == DISPLAY_FULLSCREEN) {
            th = field_keyword(thermometer_keys, "", "thermometer", expand_command_text);
            if (th < 0) return th;
        }
        // Nothing is stored before confirmation, so a failed confirm leaves both the style and the
        // thermometer as they were.
        int y = field_confirm();
        if (y < 0) return y;
        settings.transfer_display = x;
        scr.thermometer = th;
        return 1;
    }
    case XYFILI: return set_incomplete(remote);
    case XYFILN: {
        int v = keyword_confirmed(file_name_keys, "how to handle filenames", "converted");
        if (v < 0) return v;
        // The request inverts the value: converted (1) is sent as "0" and literal (0) as "1".
        if (remote) return remote_request("301", v ? "0" : "1");
        neg.convert_names = v;
        return 1;
    }
    case XYFILT: {
        int v = keyword_confirmed(file_type_keys, "type of file", "text");
        if (v < 0) return v;
        // Unlike names, the type is sent as it is: binary is "1" and text is "0".
        if (remote) return remote_request("300", v ? "1" : "0");
        settings.binary = v;
        return 1;
    }
    case XYFILW: {
        // Warning on is the rename action, off the overwrite action.
        int w = settings.collision_warning;
        // set_on_off works on a copy, so a parse failure or an APC refusal leaves both the warning
        // flag and the collision action unchanged.
        int r = set_on_off(w);
        if (r <= 0) return r;
        int v = w ? COLLISION_RENAME : COLLISION_OVERWRITE;
        if (apc_restricted() && !apc_allows_collision(v)) return apc_refuse();
        settings.collision_warning = w;
        settings.collision_action = v;
        return r;
    }
    case XYFILL: {
        int n = 0;
        // Zero passes the check below and is sent as "0".
        if (int y = number_confirmed("Record length", "", n); y < 0) return y;
        if (n < 0) {
            parser_printf("?A positive number, please\n");
            return -9;
        }
        return remote_request("312", std::to_string(n));
    }
    }
    // Reached only if a table value has no case above.
    return -2;
}

// Each table paired with a name, for the sortedness check.
std::vector<NamedTable> file_keyword_tables() {
    return {
        {"file", file_keys},
        {"remote file", remote_file_keys},
        {"collision", collision_keys},
        {"file names", file_name_keys},
        {"file type", file_type_keys},
        {"file display", file_display_keys},
        {"file charset", file_charset_keys},
    };
}

} // namespace set_command

// The same table as SET FILE CHARACTER-SET, for the commands outside SET that take a file
// character set.
KeyTable file_charset_table() {
    return file_charset_keys;
}

} // namespace lv
