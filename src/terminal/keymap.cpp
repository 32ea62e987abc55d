// The key map and its tables: verbs, default assignments, key names, the
// compose sequences, and the SET KEY, SHOW KEY and SHOW KVERBS commands.
#include "terminal/keymap.h"

#include <cctype>
#include <cstring>

#include "comm/line.h"
#include "command/loop.h"
#include "core/platform/platform.h"
#include "core/program.h"
#include "core/settings.h"

namespace lv {

namespace {

// The verbs, sorted. (F16 of a VT220 keyboard is its Do key: decf16 and
// decdo are the same verb.)
constexpr KeywordEntry verb_keywords[] = {
    {"break", KV_BREAK, 0},
    {"compose", KV_COMPOSE, 0},
    {"debug", KV_DEBUG, 0},
    {"decdo", KV_DECDO, 0},
    {"decf10", 50, 0},
    {"decf11", 51, 0},
    {"decf12", 52, 0},
    {"decf13", 53, 0},
    {"decf14", 54, 0},
    {"decf16", KV_DECDO, 0},
    {"decf17", 57, 0},
    {"decf18", 58, 0},
    {"decf19", 59, 0},
    {"decf20", 60, 0},
    {"decf6", 46, 0},
    {"decf7", 47, 0},
    {"decf8", 48, 0},
    {"decf9", 49, 0},
    {"decfind", 71, 0},
    {"dechelp", KV_DECHELP, 0},
    {"decinsert", 72, 0},
    {"decnext", 76, 0},
    {"decprev", 75, 0},
    {"decremove", 73, 0},
    {"decselect", 74, 0},
    {"dnarr", KV_DNARR, 0},
    {"dnone", KV_DNONE, 0},
    {"dnscn", KV_DNSCN, 0},
    {"dos", KV_DOS, 0},
    {"dump", KV_DUMP, 0},
    {"endscn", KV_ENDSCN, 0},
    {"exit", KV_EXIT, 0},
    {"flipscn", KV_FLIPSCN, 0},
    {"gold", KV_PF1, 0},
    {"hangup", KV_HANGUP, 0},
    {"help", KV_HELP, 0},
    {"holdscrn", KV_HOLDSCRN, 0},
    {"homscn", KV_HOMSCN, 0},
    {"ignore", KV_IGNORE, 0},
    {"kbenglish", KV_KBENGLISH, 0},
    {"kbhebrew", KV_KBHEBREW, 0},
    {"kp0", 20, 0},
    {"kp1", 21, 0},
    {"kp2", 22, 0},
    {"kp3", 23, 0},
    {"kp4", 24, 0},
    {"kp5", 25, 0},
    {"kp6", 26, 0},
    {"kp7", 27, 0},
    {"kp8", 28, 0},
    {"kp9", 29, 0},
    {"kpcoma", KV_KPCOMA, 0},
    {"kpdot", KV_KPDOT, 0},
    {"kpenter", KV_KPENTER, 0},
    {"kpminus", KV_KPMINUS, 0},
    {"lbreak", KV_LBREAK, 0},
    {"lfarr", KV_LFARR, 0},
    {"logoff", KV_LOGOFF, 0},
    {"logon", KV_LOGON, 0},
    {"null", KV_NULL, 0},
    {"os2", KV_DOS, 0},
    {"pf1", KV_PF1, 0},
    {"pf2", KV_PF2, 0},
    {"pf3", KV_PF3, 0},
    {"pf4", KV_PF4, 0},
    {"printff", KV_PRINTFF, 0},
    {"prtscn", KV_PRTSCN, 0},
    {"reset", KV_RESET, 0},
    {"rtarr", KV_RTARR, 0},
    {"tn_ayt", KV_TN_AYT, 0},
    {"tn_ip", KV_TN_IP, 0},
    {"uparr", KV_UPARR, 0},
    {"upone", KV_UPONE, 0},
    {"upscn", KV_UPSCN, 0},
};

// One default assignment: code indexes the key map, and value is stored there as a uint16_t, so
// verb values must fit in 16 bits.
struct Assign {
    int code;
    int value; // a character, or KV_BASE + verb
};

// The key-map value for verb number verb, so the verb and character ranges never overlap; for
// example KV_EXIT (200) gives 0x4000 + 200 = 16584.
constexpr int verb_value(int verb) {
    return KV_BASE + verb;
}

// The default assignments. Keys a Linux terminal cannot report (Num Lock,
// Scroll Lock, Ctrl-2 apart from Ctrl-Space, Ctrl-Print Screen) keep their
// entries, for completeness and for SET KEY.
constexpr Assign defaults[] = {
    {259, 0},
    {639, 127},
    {544, 0},
    {554, '*'},
    {555, '+'},
    {557, '-'},
    {559, '/'},
    {556, ','},
    {558, '.'},
    {560, '0'},
    {561, '1'},
    {562, '2'},
    {563, '3'},
    {564, '4'},
    {565, '5'},
    {566, '6'},
    {567, '7'},
    {568, '8'},
    {569, '9'},
    {525, 13},
    {522, 10},
    {265, 9},
    {271, 8},
    {283, 27},
    {270, 8},
    {339, 127},
    {595, 127},
    {511, verb_value(KV_HOLDSCRN)},
    {767, verb_value(KV_HOLDSCRN)},
    {584, verb_value(KV_UPARR)},
    {328, verb_value(KV_UPARR)},
    {587, verb_value(KV_LFARR)},
    {331, verb_value(KV_LFARR)},
    {589, verb_value(KV_RTARR)},
    {333, verb_value(KV_RTARR)},
    {592, verb_value(KV_DNARR)},
    {336, verb_value(KV_DNARR)},
    {585, verb_value(KV_UPSCN)},
    {329, verb_value(KV_UPSCN)},
    {644, verb_value(KV_UPONE)},
    {388, verb_value(KV_UPONE)},
    {593, verb_value(KV_DNSCN)},
    {337, verb_value(KV_DNSCN)},
    {630, verb_value(KV_DNONE)},
    {374, verb_value(KV_DNONE)},
    {583, verb_value(KV_HOMSCN)},
    {327, verb_value(KV_HOMSCN)},
    {591, verb_value(KV_ENDSCN)},
    {335, verb_value(KV_ENDSCN)},
    {315, verb_value(KV_PF1)},
    {316, verb_value(KV_PF2)},
    {317, verb_value(KV_PF3)},
    {318, verb_value(KV_PF4)},
    {385, verb_value(20)},
    {376, verb_value(21)},
    {377, verb_value(22)},
    {378, verb_value(23)},
    {379, verb_value(24)},
    {380, verb_value(25)},
    {381, verb_value(26)},
    {382, verb_value(27)},
    {383, verb_value(28)},
    {384, verb_value(29)},
    {386, verb_value(KV_KPMINUS)},
    {307, verb_value(KV_KPCOMA)},
    {308, verb_value(KV_KPDOT)},
    {284, verb_value(KV_KPENTER)},
    {302, verb_value(KV_COMPOSE)},
    {275, verb_value(KV_RESET)},
    {387, verb_value(KV_RESET)},
    {301, verb_value(KV_EXIT)},
    {304, verb_value(KV_BREAK)},
    {294, verb_value(KV_LBREAK)},
    {278, verb_value(KV_HANGUP)},
    {281, verb_value(KV_DUMP)},
    {370, verb_value(KV_PRTSCN)},
    {415, verb_value(KV_PRINTFF)},
    {417, verb_value(KV_DOS)},
    {303, verb_value(KV_FLIPSCN)},
    {288, verb_value(KV_DEBUG)},
    {291, verb_value(KV_HELP)},
    {510, verb_value(KV_IGNORE)},
    {766, verb_value(KV_IGNORE)},
};

// Names of the codes 256..767 that have one.
struct KeyNameEntry {
    int code;
    const char* name;
};

// The names applied last in KeyNames, so on any code the letter, digit and function-key runs also
// fill, this list's name wins; codes in neither keep an empty name.
constexpr KeyNameEntry single_names[] = {
    {259, "Ctrl-2"},
    {265, "Tab"},
    {270, "Alt-Backspace"},
    {271, "Shift-Tab"},
    {282, "Alt-["},
    {283, "Shift-Esc"},
    {284, "Alt-Enter"},
    {295, "Alt-;"},
    {296, "Alt-'"},
    {297, "Alt-grave"},
    {299, "Alt-\\"},
    {307, "Alt-,"},
    {308, "Alt-."},
    {309, "Alt-?"},
    {311, "Alt-Kp *"},
    {327, "Kp Home"},
    {329, "PgUp"},
    {330, "Alt-Kp -"},
    {334, "Alt-Kp +"},
    {335, "Kp End"},
    {337, "PgDn"},
    {339, "Kp Del"},
    {370, "Ctrl-Print Screen"},
    {371, "Ctrl-Kp 4"},
    {372, "Ctrl-Kp 6"},
    {373, "Ctrl-Kp End"},
    {374, "Ctrl-PgDn"},
    {375, "Ctrl-Kp Home"},
    {385, "Alt-0"},
    {386, "Alt-minus"},
    {387, "Alt-="},
    {388, "Ctrl-PgUp"},
    {389, "F11"},
    {390, "F12"},
    {393, "Ctrl-F11"},
    {394, "Ctrl-F12"},
    {395, "Alt-F11"},
    {396, "Alt-F12"},
    {397, "Ctrl-Kp 8"},
    {398, "Ctrl-Kp -"},
    {399, "Ctrl-Kp 5"},
    {400, "Ctrl-Kp +"},
    {401, "Ctrl-Kp 2"},
    {402, "Ctrl-Kp 0"},
    {403, "Ctrl-Kp Del"},
    {404, "Ctrl-Tab"},
    {405, "Ctrl-Kp /"},
    {406, "Ctrl-Kp *"},
    {408, "Alt-Up Arrow"},
    {409, "Alt-Page Up"},
    {411, "Alt-Left Arrow"},
    {413, "Alt-Right Arrow"},
    {415, "Alt-End"},
    {416, "Alt-Down Arrow"},
    {417, "Alt-Page Down"},
    {418, "Alt-Insert"},
    {419, "Alt-Delete"},
    {420, "Alt-Kp /"},
    {421, "Alt-Tab"},
    {422, "Alt-Kp Enter"},
    {510, "Pause"},
    {511, "Scroll Lock"},
    {522, "Ctrl-Kp Enter"},
    {583, "Home"},
    {585, "Page Up"},
    {591, "End"},
    {593, "Page Down"},
    {627, "Ctrl-Left Arrow"},
    {628, "Ctrl-Right Arrow"},
    {629, "Ctrl-End"},
    {630, "Ctrl-Page Down"},
    {631, "Ctrl-Home"},
    {639, "Ctrl-Backspace"},
    {644, "Ctrl-Page Up"},
    {653, "Ctrl-Up Arrow"},
    {657, "Ctrl-Down Arrow"},
    {658, "Ctrl-Insert"},
    {659, "Ctrl-Delete"},
    {766, "Pause"},
    {767, "Scroll Lock"},
};

// The 512 names of 256..767, built once from the list above and the runs
// of letters, digits and function keys.
struct KeyNames {
    // Indexed by code - 256, so code 315 is name[59]; entries never set stay empty, and key_name
    // returns "" for them.
    std::array<std::string, 512> name;
    KeyNames() {
        // Names consecutive codes from first, one per letter: run(272, "qwertyuiop") gives 272
        // "Alt-q" through 281 "Alt-p".
        auto run = [&](int first, const char* letters) {
            for (int i = 0; letters[i]; ++i)
                name[size_t(first + i - 256)] = std::string("Alt-") + letters[i];
        };
        run(272, "qwertyuiop");
        run(286, "asdfghjkl");
        run(300, "zxcvbnm");
        run(376, "123456789");
        // Each i names three codes: i = 0 gives 315 "F1", 350 "Ctrl-F1" and 360 "Alt-F1"; i = 9
        // gives 324 "F10", 359 and 369.
        for (int i = 0; i < 10; ++i) {
            std::string n = std::to_string(i + 1);
            name[size_t(315 + i - 256)] = "F" + n;
            name[size_t(350 + i - 256)] = "Ctrl-F" + n;
            name[size_t(360 + i - 256)] = "Alt-F" + n;
        }
        for (const auto& e : single_names)
            name[size_t(e.code - 256)] = e.name;
    }
};

// Function-local static, built on the first call and then shared by every later key_name call.
const KeyNames& names() {
    static const KeyNames n;
    return n;
}

// The compose table: accented letters (letter and accent in either order),
// the Latin-1 signs, then ASCII characters some keyboards lack.
constexpr std::array<ComposeEntry, COMPOSE_COUNT> build_compose() {
    // Zero-filled, so only slots that n does not reach stay {0, 0, 0}; the size check below makes
    // sure there are none.
    std::array<ComposeEntry, COMPOSE_COUNT> t{};
    int n = 0;
    // Appends one ordered pair; compose_lookup returns the first matching entry, so the order of
    // calls decides any pair entered twice.
    auto one = [&](char a, char b, int r) {
        t[size_t(n++)] = {uint8_t(a), uint8_t(b), uint8_t(r)};
    };
    // Enters the pair in both orders, so either key may be typed first.
    auto both = [&](char a, char b, int r) {
        one(a, b, r);
        one(b, a, r);
    };
    struct Accented {
        char letter, accent;
        int upper; // the capital's code; the small letter's is upper + 0x20
    };
    constexpr Accented letters[] = {
        {'A', '`', 0xC0}, {'A', '\'', 0xC1}, {'A', '^', 0xC2},  {'A', '~', 0xC3},  {'A', '"', 0xC4},
        {'A', '*', 0xC5}, {'C', ',', 0xC7},  {'E', '`', 0xC8},  {'E', '\'', 0xC9}, {'E', '^', 0xCA},
        {'E', '"', 0xCB}, {'I', '`', 0xCC},  {'I', '\'', 0xCD}, {'I', '^', 0xCE},  {'I', '"', 0xCF},
        {'N', '~', 0xD1}, {'O', '`', 0xD2},  {'O', '\'', 0xD3}, {'O', '^', 0xD4},  {'O', '~', 0xD5},
        {'O', '"', 0xD6}, {'O', '/', 0xD8},  {'U', '`', 0xD9},  {'U', '\'', 0xDA}, {'U', '^', 0xDB},
        {'U', '"', 0xDC}, {'Y', '\'', 0xDD},
    };
    // Each letter entry gives four pairs: {'A', '`', 0xC0} yields "A`" and "`A" for 0xC0, and "a`"
    // and "`a" for 0xE0. The 27 entries give 108 of the 184.
    for (const auto& l : letters) {
        both(l.letter, l.accent, l.upper);
        both(char(l.letter + 0x20), l.accent, l.upper + 0x20);
    }
    // The remaining letters bring the count to 121, the signs to 174 and the ASCII pairs to
    // exactly 184.
    both('y', '"', 0xFF);
    one('A', 'E', 0xC6);
    one('a', 'e', 0xE6);
    one('s', 's', 0xDF);
    both('-', 'D', 0xD0);
    both('-', 'd', 0xF0);
    both('H', 'T', 0xDE);
    both('h', 't', 0xFE);
    // Signs.
    one('!', '!', 0xA1);
    one('C', '/', 0xA2);
    one('c', '/', 0xA2);
    one('L', '-', 0xA3);
    one('l', '-', 0xA3);
    for (const char* p : {"XO", "X0", "xo", "x0"})
        one(p[0], p[1], 0xA4);
    one('Y', '-', 0xA5);
    one('y', '-', 0xA5);
    one('|', '|', 0xA6);
    for (const char* p : {"SO", "S!", "S0", "so", "s!", "s0"})
        one(p[0], p[1], 0xA7);
    for (const char* p : {"CO", "C0", "co", "c0"})
        one(p[0], p[1], 0xA9);
    one('A', '_', 0xAA);
    one('a', '_', 0xAA);
    one('<', '<', 0xAB);
    one('-', ',', 0xAC);
    one('-', '-', 0xAD);
    one('R', 'O', 0xAE);
    one('r', 'o', 0xAE);
    one('-', '^', 0xAF);
    one('0', '^', 0xB0);
    one('+', '-', 0xB1);
    one('2', '^', 0xB2);
    one('3', '^', 0xB3);
    one('\'', '\'', 0xB4);
    for (const char* p : {"/U", "U/", "/u", "u/"})
        one(p[0], p[1], 0xB5);
    one('P', '!', 0xB6);
    one('p', '!', 0xB6);
    one('.', '^', 0xB7);
    one(',', ',', 0xB8);
    one('1', '^', 0xB9);
    one('O', '_', 0xBA);
    one('o', '_', 0xBA);
    one('>', '>', 0xBB);
    one('1', '4', 0xBC);
    one('1', '2', 0xBD);
    one('?', '?', 0xBF);
    one('x', 'x', 0xD7);
    one('X', 'X', 0xD7);
    one('-', ':', 0xF7);
    // ASCII.
    one('+', '+', '#');
    one('A', 'A', '@');
    one('a', 'a', '@');
    one('(', '(', '[');
    one('/', '/', '\\');
    one('/', '<', '\\');
    one(')', ')', ']');
    one('(', '-', '{');
    one('/', '^', '|');
    one(')', '-', '}');
    // build_compose runs during constant initialization of compose_table; reaching a throw there
    // is not a constant expression, so a wrong count fails the build instead of running.
    if (n != COMPOSE_COUNT) throw "the compose table has the wrong size"; // stops the compile
    return t;
}

Preprocessor command_preproc() {
    return expand_command_text;
}

// Only a is folded to lower case, so b must already be lower case, as every verb keyword is; the
// length test first means no abbreviation matches ("ex" does not match "exit").
bool equal_ignoring_case(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower((unsigned char)a[i]) != b[i]) return false;
    return true;
}

// A key from the keyboard for SET KEY and SHOW KEY, with the keyboard in
// raw mode for the time it takes.
int read_one_key() {
    // Restores cooked mode only when the console was not raw before, so a caller already in raw
    // mode stays raw.
    bool was_raw = line.console_raw;
    console_raw_mode(settings.escape);
    // A negative result is treated by both callers as no key read.
    int k = console_get_key(0);
    if (!was_raw) console_cooked_mode(settings.escape);
    return k;
}

} // namespace

// constinit requires build_compose to finish at compile time, which is what turns the size check
// into a build error.
constinit const std::array<ComposeEntry, COMPOSE_COUNT> compose_table = build_compose();

namespace {
// Every code first maps to itself, meaning "send the character" below 256 and "nothing" above;
// then the defaults overwrite: keymap[265] becomes 9 (Tab sends TAB), and keymap[301] becomes
// KV_BASE + KV_EXIT.
KeyMapState default_keys() {
    KeyMapState k;
    for (int i = 0; i < KEYMAP_SIZE; ++i)
        k.keymap[size_t(i)] = uint16_t(i);
    for (const auto& a : defaults)
        k.keymap[size_t(a.code)] = uint16_t(a.value);
    return k;
}
} // namespace

// The global key map, filled at static initialization; SET KEY and keymap_init change it.
KeyMapState keys = default_keys();

void keymap_init() {
    // Assigns a fresh state, so all definition texts are dropped along with the assignments.
    keys = default_keys();
}

KeyTable verb_table() {
    return verb_keywords;
}

// Linear search of the list; aliases give the same number ("gold" and "pf1" both give KV_PF1,
// "os2" and "dos" both give KV_DOS).
int verb_lookup(const std::string& name) {
    for (const auto& k : verb_keywords)
        if (equal_ignoring_case(name, k.name)) return k.value;
    return -1;
}

// The first keyword in sorted order wins, so KV_PF1 prints as "gold", KV_DECDO as "decdo" and
// KV_DOS as "dos".
const char* verb_name(int n) {
    for (const auto& k : verb_keywords)
        if (k.value == n) return k.name;
    return "";
}

// Codes outside 256..767 have no name and give "".
const char* key_name(int code) {
    if (code < 256 || code >= KEYMAP_SIZE) return "";
    return names().name[size_t(code - 256)].c_str();
}

// Scans upward and stops at the first key mapped to the verb with no definition text. If that key
// is unnamed, the result is -1 without looking further. KV_HOLDSCRN finds 511, "Scroll Lock", and
// KV_PF1 finds 315, "F1".
int verb_key(int n) {
    for (int k = 256; k < KEYMAP_SIZE; ++k)
        if (keys.keymap[size_t(k)] == KV_BASE + n && keys.key_definitions[size_t(k)].empty())
            return *key_name(k) ? k : -1;
    return -1;
}

// Linear search in table order: ('A', '`') and ('`', 'A') both give 0xC0, while ('a', 'E') gives
// -1 because only "AE" and "ae" are entered.
int compose_lookup(int first, int second) {
    for (const auto& e : compose_table)
        if (e.first == first && e.second == second) return e.result;
    return -1;
}

// Backslash codes become their characters, while \K, \{K and \v( references stay as text for later
// expansion; the result's length is what SET KEY checks against KEYDEF_MAX.
std::string key_definition_convert(const std::string& typed) {
    std::string s = strip_braces(typed);
    std::string out;
    for (size_t i = 0; i < s.size();) {
        // A plain character, or a backslash that ends the text, is copied unchanged.
        if (s[i] != '\\' || i + 1 >= s.size()) {
            out += s[i++];
            continue;
        }
        char n = s[i + 1];
        // A verb reference is \K or \{K in either case; the length checks keep s[i + 2] in bounds.
        bool verb = n == 'k' || n == 'K' ||
                    (n == '{' && i + 2 < s.size() && (s[i + 2] == 'k' || s[i + 2] == 'K'));
        // \v( starts a variable reference; a \v not followed by ( falls through to the
        // numeric-escape attempt.
        bool var = (n == 'v' || n == 'V') && i + 2 < s.size() && s[i + 2] == '(';
        if (!verb && !var) {
            const char* p = s.c_str() + i;
            const char* start = p;
            // read_numeric_escape starts at the backslash and moves p past what it reads; the
            // escape counts only when it yields a code >= 0 and consumed text. For "a\65b", the
            // result would be "aAb".
            int c = read_numeric_escape(p);
            if (c >= 0 && p > start) {
                out += char(c);
                i += size_t(p - start);
                continue;
            }
        }
        // Only the backslash is copied here; the characters after it follow in later iterations
        // unchanged.
        out += s[i++]; // kept as it is: the definition's sender reads it
    }
    return out;
}

void key_definition_store(int code, const std::string& def) {
    // References into the global map, so the assignments below change keys directly.
    auto& map = keys.keymap[size_t(code)];
    auto& text = keys.key_definitions[size_t(code)];
    // Cleared first, so an older definition text never survives the key becoming a character or a
    // verb.
    text.clear();
    if (def.empty()) {
        // An empty definition gives the key its own code back: 315 maps to 315, which SHOW KEY
        // reports as "(nothing)".
        map = uint16_t(code);
        return;
    }
    if (def.size() == 1) {
        // The unsigned char cast keeps bytes 128..255 as 128..255 rather than negative values.
        map = (unsigned char)def[0];
        return;
    }
    // \Kname or \{Kname} naming a verb, and nothing else.
    if (def[0] == '\\') {
        // "\{Kexit}" has size 8 and passes; substr(3, 4) below takes "exit". The size > 3 test
        // keeps def[2] and the name's length valid.
        bool braced = def.size() > 3 && def[1] == '{' && (def[2] == 'k' || def[2] == 'K') &&
                      def.back() == '}';
        // def has at least two characters here, so def[1] exists; "\Kexit" gives substr(2) =
        // "exit".
        bool plain = def[1] == 'k' || def[1] == 'K';
        if (braced || plain) {
            std::string name =
                braced ? def.substr(3, def.size() - 4) : def.substr(2, std::string::npos);
            int v = verb_lookup(name);
            // An unknown verb name is not an error: the text falls through and is stored as a
            // definition.
            if (v >= 0) {
                map = uint16_t(KV_BASE + v);
                return;
            }
        }
    }
    // The key map entry keeps its previous value; key_meaning shows the text first, and verb_key
    // skips keys that have text.
    text = def;
}

// For example, 315 gives "\315 (F1)", and 65 gives "\65" since codes below 256 have no name.
std::string key_describe(int code) {
    std::string s = "\\" + std::to_string(code);
    const char* n = key_name(code);
    if (*n) s += std::string(" (") + n + ")";
    return s;
}

// Checked in order: definition text, then verb, then "nothing", then a character; for example, a
// key mapped to 97 gives "\97 (a)".
std::string key_meaning(int code) {
    const std::string& def = keys.key_definitions[size_t(code)];
    if (!def.empty()) return "{" + def + "}";
    int v = keys.keymap[size_t(code)];
    if (v >= KV_BASE) return std::string("\\K") + verb_name(v - KV_BASE);
    // Values 256 up to KV_BASE - 1 are a key's own extended code left unassigned.
    if (v >= 256) return "(nothing)";
    std::string s = "\\" + std::to_string(v);
    // Only printable characters get a parenthesised form; space (32) and DEL (127) are shown as
    // numbers only.
    if (v > 32 && v < 127) s += std::string(" (") + char(v) + ")";
    return s;
}

int set_key() {
    std::string word;
    // Here -3 is not a failure: it is handled below like an empty word, which asks for the key
    // itself.
    int x = field_word("key code or the word CLEAR", "", word, command_preproc());
    if (x < 0 && x != -3) return x;
    // The word must be the whole of "clear" in any case; a leading digit rules it out at once.
    if (x != -3 && !word.empty() && !std::isdigit((unsigned char)word[0]) &&
        equal_ignoring_case(word, "clear")) {
        int y = field_confirm();
        if (y < 0) return y;
        // Resets every key, dropping all definition texts as well as assignments.
        keymap_init();
        return 1;
    }
    int code = -1;
    bool asked = false;
    if (x == -3 || word.empty()) {
        // No code: the key itself says it.
        if (!line.console_is_keyboard) {
            parser_printf("?Key code required\n");
            return -9;
        }
        parser_printf(" Press key to be defined: ");
        parser_flush();
        code = read_one_key();
        if (code < 0) return -9;
        parser_printf("%s\n", key_describe(code).c_str());
        asked = true;
    } else {
        long n = -1;
        // At most six digits keeps strtol far from overflow; "0315" is read as 315, while "999999"
        // is refused by the range test.
        bool digits = word.size() <= 6;
        for (char c : word)
            digits = digits && std::isdigit((unsigned char)c);
        if (digits) n = std::strtol(word.c_str(), nullptr, 10);
        if (!digits || n < 0 || n >= KEYMAP_SIZE) {
            parser_printf("?key code must be between 0 and %d\n", KEYMAP_SIZE - 1);
            return -9;
        }
        code = int(n);
    }
    // Applies to codes from both paths, so the escape character can never be redefined.
    if (code == settings.escape) {
        parser_printf("Sorry, %d is the CONNECT-mode escape character\n", code);
        return -9;
    }
    std::string typed;
    const char* help = "key definition,\nor Ctrl-C to cancel this command,\nor Enter to restore "
                       "default definition";
    // A key read from the keyboard has ended the command line, so the definition is read as a
    // fresh line with its own prompt.
    if (asked) {
        // The command line has ended: the definition is a line of its own.
        std::string saved = get_prompt_text(PROMPT_MAX + 1);
        set_prompt_text(" Enter new definition: ");
        parser_init(1);
        show_prompt(nullptr);
        int y = field_text(help, "", typed, nullptr);
        // The saved prompt is restored before the result is checked, so a cancelled entry still
        // gets it back.
        set_prompt_text(saved);
        if (y < 0 && y != -3) return y;
    } else {
        int y = field_text(help, "", typed, nullptr);
        if (y < 0 && y != -3) return y;
    }
    // The limit applies to the converted text, so "\65" counts as one character.
    std::string def = key_definition_convert(typed);
    if (def.size() > size_t(KEYDEF_MAX)) {
        parser_printf("?Key definition too long\n");
        return -9;
    }
    key_definition_store(code, def);
    return 1;
}

// With a keyboard, one pressed key is described; without one, every key that differs from its
// initial self-mapping is listed.
int show_key() {
    if (!line.console_is_keyboard) {
        // No keyboard to ask: every key that does not send its own code.
        for (int k = 0; k < KEYMAP_SIZE; ++k) {
            // Skips keys that still send their own code with no text; this also lists the default
            // assignments, such as 265 => \9.
            if (keys.keymap[size_t(k)] == k && keys.key_definitions[size_t(k)].empty()) continue;
            parser_printf(" %s => %s\n", key_describe(k).c_str(), key_meaning(k).c_str());
        }
        return 1;
    }
    parser_printf(" Press key: ");
    parser_flush();
    // A failed read prints only a newline and returns 0, without reporting an error.
    int k = read_one_key();
    if (k < 0) {
        parser_printf("\n");
        return 0;
    }
    parser_printf("\n Key code %s => %s\n", key_describe(k).c_str(), key_meaning(k).c_str());
    return 1;
}

// Lists every keyword, including aliases, in table order, five to a row with each padded to 15
// characters; the trailing spaces of each row are trimmed.
int show_key_verbs() {
    parser_printf(" The following keyboard verbs are available:\n\n");
    std::string row;
    int col = 0;
    for (const auto& k : verb_keywords) {
        std::string item = std::string("\\K") + k.name;
        item.resize(15, ' ');
        row += item;
        if (++col == 5) {
            while (!row.empty() && row.back() == ' ')
                row.pop_back();
            parser_printf("  %s\n", row.c_str());
            row.clear();
            col = 0;
        }
    }
    // The last, shorter row is printed after the loop, and only if some keyword is left over.
    while (!row.empty() && row.back() == ' ')
        row.pop_back();
    if (!row.empty()) parser_printf("  %s\n", row.c_str());
    return 1;
}

} // namespace lv
