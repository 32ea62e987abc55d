// The keyboard of CONNECT mode: what each key sends. Every key code the
// console can report (0..255 characters, 256 + scan code, 512 + scan code,
// and the lock keys: 768 codes) has an entry in the key map: a character
// to send, a verb (a named keyboard action, written \K and its name), or
// nothing (its own code above 255: the bell). A key may instead have a
// definition text, sent with its \K verbs, \v() variables and macro calls.
// Also the key names that help and SHOW KEY use, the compose table, and
// SET KEY / SHOW KEY / SHOW KVERBS.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "command/fields.h"

namespace lv {

inline constexpr int KEYMAP_SIZE = 768;   // key codes
inline constexpr int KV_BASE = 0x4000;    // key map value of verb n: KV_BASE + n
inline constexpr int KEYDEF_MAX = 516;    // longest key definition
inline constexpr int VERB_NAME_MAX = 30;  // longest \K name
inline constexpr int KEYDEF_VAR_MAX = 20; // longest \v() name in a definition

// Verb numbers.
enum Verb : int {
    KV_COMPOSE = 1,
    KV_UPARR = 10,
    KV_DNARR = 11,
    KV_RTARR = 12,
    KV_LFARR = 13,
    KV_PF1 = 15, // gold
    KV_PF2 = 16,
    KV_PF3 = 17,
    KV_PF4 = 18,
    KV_KP0 = 20, // kp0..kp9 are 20..29
    KV_KPCOMA = 30,
    KV_KPMINUS = 31,
    KV_KPDOT = 32,
    KV_KPENTER = 33,
    KV_DECF6 = 46, // decf6..decf14 46..54, dechelp 55, decdo 56, decf17..decf20 57..60
    KV_DECHELP = 55,
    KV_DECDO = 56,
    KV_DECF20 = 60,
    KV_DECFIND = 71, // decfind, decinsert, decremove, decselect, decprev, decnext: 71..76
    KV_DECNEXT = 76,
    KV_DNONE = 110,
    KV_DNSCN = 111,
    KV_UPONE = 112,
    KV_UPSCN = 113,
    KV_ENDSCN = 114,
    KV_HOMSCN = 115,
    KV_KBENGLISH = 130,
    KV_KBHEBREW = 131,
    KV_EXIT = 200,
    KV_BREAK = 201,
    KV_RESET = 202,
    KV_DOS = 203,
    KV_HANGUP = 204,
    KV_DUMP = 205,
    KV_LBREAK = 206,
    KV_NULL = 207,
    KV_HELP = 208,
    KV_HOLDSCRN = 209,
    KV_IGNORE = 210,
    KV_LOGOFF = 211,
    KV_LOGON = 212,
    KV_PRTSCN = 218,
    KV_PRINTFF = 219,
    KV_FLIPSCN = 220,
    KV_DEBUG = 221,
    KV_TN_AYT = 222,
    KV_TN_IP = 223,
};

struct KeyMapState {
    std::array<uint16_t, KEYMAP_SIZE> keymap{};
    std::array<std::string, KEYMAP_SIZE> key_definitions; // definition texts, empty: none
};
extern KeyMapState keys;

// Every key to its own code, no definitions, then the default assignments
// (SET KEY CLEAR and start-up).
void keymap_init();

// The verb table (keyword, verb number), sorted.
KeyTable verb_table();
// The verb of a \K name (case does not matter, no abbreviations); -1 none.
int verb_lookup(const std::string& name);
// The first keyword of verb n ("" when there is none).
const char* verb_name(int n);
// The name of a key code 256..767 ("" when it has none).
const char* key_name(int code);
// The first key code 256..767 mapped to verb n whose key has a name; -1 when
// there is none (a key the help cannot name counts as no key).
int verb_key(int n);

// The compose table: first character, second character, result.
struct ComposeEntry {
    uint8_t first, second, result;
};
inline constexpr int COMPOSE_COUNT = 184;
extern const std::array<ComposeEntry, COMPOSE_COUNT> compose_table;
// The result of the pair, searched in order; -1 when it is not there.
int compose_lookup(int first, int second);

// A definition as SET KEY stores it: one pair of enclosing braces removed,
// backslash codes (\65, \o101, \x41, \{65}) turned into their characters;
// \K and \{K verb references and \v( variables kept as text, as is every
// other backslash.
std::string key_definition_convert(const std::string& typed);
// Stores a definition for code (0..767): empty restores the key's own
// code, one character maps the key to it, a \K reference to a verb maps
// the key to the verb, anything else becomes the key's definition text.
void key_definition_store(int code, const std::string& def);

// The rest of SET KEY after its keyword; the result as every SET
// parameter's (1 done, 0 or -9 refused, parser codes).
int set_key();
// SHOW KEY and SHOW KVERBS.
int show_key();
int show_key_verbs();

// "\315 (F1)" and the like, for SHOW KEY and SET KEY.
std::string key_describe(int code);
// What a key does, as SHOW KEY says it: "\Kexit", "{text}", "\97", ...
std::string key_meaning(int code);

} // namespace lv
