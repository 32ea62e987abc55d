// The translation functions between file sets and transfer sets, and the
// two tables of functions by (transfer set, file set): which one sends a
// file set's text in a transfer set and which one receives it. Most look a
// byte up in the byte tables; the language rules (SET LANGUAGE) turn some
// letters into two; composing a function for the language in force gives
// the CsTable the data paths use.
//
// Bytes 128..255 in the input of a function whose source is a 7-bit set
// (the national sets, Short KOI, Hebrew-7, ASCII) are not characters of that
// set; where the function has no rule of its own for them they pass
// unchanged, everywhere, and no 128-entry table is ever indexed with them.
#include "charsets/charsets.h"

#include "charsets/byte_tables.h"

namespace lv {

namespace {

// The language whose rules the functions follow while a table is composed.
int rule_language = 0;

// national→ASCII: what the national positions become when the transfer set
// cannot hold them (nullptr: the character stays).
constexpr const char* national_to_ascii_text[14][13] = {
    {},
    {},
    {nullptr, nullptr, "?", "ij", "?", "|", nullptr, nullptr, nullptr, "\"", "?", "?", "'"},
    {nullptr, nullptr, nullptr, "Ae", "Oe", "Aa", "Ue", nullptr, "e", "ae", "oe", "aa", "ue"},
    {nullptr, nullptr, "a", "?", "c", "?", nullptr, nullptr, nullptr, "e", "u", "e", "\""},
    {nullptr, nullptr, "a", "a", "c", "e", "i", nullptr, "o", "e", "u", "e", "u"},
    {nullptr, nullptr, nullptr, "Ae", "Oe", "Ue", nullptr, nullptr, nullptr, "ae", "oe", "ue",
     "ss"},
    {nullptr, nullptr, "A", "E", "O", "U", nullptr, nullptr, "a", "e", "o", "u", "\""},
    {nullptr, nullptr, nullptr, "?", "c", "e", nullptr, nullptr, "u", "a", "o", "e", "i"},
    {nullptr, nullptr, nullptr, "AE", "O", "Aa", nullptr, nullptr, nullptr, "ae", "o", "aa",
     nullptr},
    {nullptr, nullptr, nullptr, "A", "C", "O", nullptr, nullptr, nullptr, "a", "c", "o", nullptr},
    {nullptr, nullptr, nullptr, "!", "N", "?", nullptr, nullptr, nullptr, "?", "n", "c", nullptr},
    {nullptr, nullptr, "E", "Ae", "Oe", "Aa", "Ue", nullptr, "e", "ae", "oe", "aa", "ue"},
    {"u", nullptr, "a", "e", "c", "e", "i", "e", "o", "ae", "oe", "ue", "u"},
};

// ---- Function helpers ------------------------------------------------------------------

inline int one(unsigned char* o, int c) {
    o[0] = (unsigned char)c;
    return 1;
}
// Copies one or two letters of s and returns how many, so a one-letter rule such as "D" yields a
// single byte.
inline int two(unsigned char* o, const char* s) {
    o[0] = (unsigned char)s[0];
    if (!s[1]) return 1;
    o[1] = (unsigned char)s[1];
    return 2;
}

// f, then g on each byte f gives.
inline int then(int n, unsigned char* o, TranslateFn g) {
    // Runs g on the first byte and, when n is 2, on the second, then joins the results, keeping at
    // most two bytes. If g gives two bytes for the first, whatever it gives for the second is
    // dropped. n must be 1 or 2, which is what every translation function returns.
    unsigned char a[2], b[2];
    int k = g(o[0], a);
    int m = n == 2 ? g(o[1], b) : 0;
    int r = 0;
    for (int i = 0; i < k && r < 2; ++i)
        o[r++] = a[i];
    for (int i = 0; i < m && r < 2; ++i)
        o[r++] = b[i];
    return r;
}

// The language rules on a Latin-1 character; 0 when none applies.
int lang_rule(unsigned char c, bool sending, unsigned char* o) {
    // Reads rule_language, which only cs_compose sets while it builds a table. A return of 0 tells
    // the caller to fall back to its plain table, which is why every rule gives at least one byte.
    switch (rule_language) {
    case L_DUTCH:
        if (c == 0xFF) return two(o, "ij");
        return 0;
    case L_FINNISH:
    case L_NORWEGIAN:
    case L_SWEDISH:
    case L_DANISH:
        switch (c) {
        case 0xC4: return two(o, "Ae");
        case 0xC5: return two(o, "Aa");
        case 0xD6:
        case 0xD8: return two(o, "Oe");
        case 0xDC: return two(o, "Ue");
        case 0xE4: return two(o, "ae");
        case 0xE5: return two(o, "aa");
        case 0xF6:
        case 0xF8: return two(o, "oe");
        case 0xFC: return two(o, "ue");
        // Æ and æ become two letters only when sending; received, they go through the plain table.
        case 0xC6: return sending ? two(o, "Ae") : 0;
        case 0xE6: return sending ? two(o, "ae") : 0;
        }
        return 0;
    case L_GERMAN:
        switch (c) {
        case 0xC4: return two(o, "Ae");
        case 0xD6: return two(o, "Oe");
        case 0xDC: return two(o, "Ue");
        case 0xE4: return two(o, "ae");
        case 0xF6: return two(o, "oe");
        case 0xFC: return two(o, "ue");
        case 0xDF: return two(o, "ss");
        }
        return 0;
    case L_ICELANDIC:
        // Icelandic letters are rewritten only when sending; received, they go through the plain
        // table. Ð and ð give one letter each.
        if (!sending) return 0;
        switch (c) {
        case 0xC6: return two(o, "Ae");
        case 0xD0: return two(o, "D");
        case 0xD6: return two(o, "Oe");
        case 0xDE: return two(o, "Th");
        case 0xE6: return two(o, "ae");
        case 0xF0: return two(o, "d");
        case 0xF6: return two(o, "oe");
        case 0xFE: return two(o, "th");
        }
        return 0;
    }
    return 0;
}

// The French rule for a set that has Œ and œ; 0 when it does not apply.
int french_rule(const uint16_t* map, unsigned char c, unsigned char* o) {
    // map gives the Unicode character at each code of the source set. Under French, the codes that
    // hold U+0152 Œ and U+0153 œ become "OE" and "oe", since Latin-1 has neither. Any other
    // language gets 0, and the caller uses its plain table.
    if (rule_language != L_FRENCH) return 0;
    if (map[c] == 0x152) return two(o, "OE");
    if (map[c] == 0x153) return two(o, "oe");
    return 0;
}

// ---- Latin-1, Latin-2, ASCII --------------------------------------------------------------

int latin1_to_ascii_plain(unsigned char c, unsigned char* o) {
    return one(o, byte_tables().latin1_to_ascii[c]);
}
// Sending and receiving differ only where lang_rule tests sending: the Scandinavian Æ/æ and the
// Icelandic letters.
int latin1_to_ascii_sending(unsigned char c, unsigned char* o) {
    if (int n = lang_rule(c, true, o)) return n;
    return latin1_to_ascii_plain(c, o);
}
int latin1_to_ascii_receiving(unsigned char c, unsigned char* o) {
    if (int n = lang_rule(c, false, o)) return n;
    return latin1_to_ascii_plain(c, o);
}
int latin2_to_ascii(unsigned char c, unsigned char* o) {
    return one(o, L2_ASCII[c]);
}
int latin1_to_latin2(unsigned char c, unsigned char* o) {
    return one(o, byte_tables().latin1_to_latin2[c]);
}
int latin2_to_latin1(unsigned char c, unsigned char* o) {
    return one(o, byte_tables().latin2_to_latin1[c]);
}

// ---- National sets -------------------------------------------------------------------------

template <int S> int national_to_latin1(unsigned char c, unsigned char* o) {
    return one(o, byte_tables().national_to_latin1[S][c]);
}
template <int S> int latin1_to_national(unsigned char c, unsigned char* o) {
    return one(o, byte_tables().latin1_to_national[S][c]);
}
template <int S> int national_to_ascii(unsigned char c, unsigned char* o) {
    // Codes of 128 and up are never passed to national_index and come out unchanged. A position
    // that has a text in this set's row becomes that text, such as "Ae" or "ss" in the German row;
    // a null entry keeps the byte.
    int i = c < 128 ? national_index(c) : -1;
    if (i >= 0 && national_to_ascii_text[S][i]) return two(o, national_to_ascii_text[S][i]);
    return one(o, c);
}
int german_to_latin2(unsigned char c, unsigned char* o) {
    // The eight German positions go straight to Latin-2 codes rather than to the ASCII forms that
    // the other national sets send into Latin-2. Every other byte, 128..255 included, passes
    // unchanged.
    switch (c) {
    case '@': return one(o, 0xA7);
    case '[': return one(o, 0xC4);
    case '\\': return one(o, 0xD6);
    case ']': return one(o, 0xDC);
    case '{': return one(o, 0xE4);
    case '|': return one(o, 0xF6);
    case '}': return one(o, 0xFC);
    case '~': return one(o, 0xDF);
    }
    return one(o, c);
}
int hungarian_to_latin2(unsigned char c, unsigned char* o) {
    // The same for the ten Hungarian positions.
    switch (c) {
    case '$': return one(o, 0xA4);
    case '@': return one(o, 0xC1);
    case '[': return one(o, 0xC9);
    case '\\': return one(o, 0xD6);
    case ']': return one(o, 0xDC);
    case '`': return one(o, 0xE1);
    case '{': return one(o, 0xE9);
    case '|': return one(o, 0xF6);
    case '}': return one(o, 0xFC);
    case '~': return one(o, 0xBD);
    }
    return one(o, c);
}

// ---- The 8-bit Roman sets ----------------------------------------------------------------

// The functions that are one lookup in the table of the same name.
#define BY_TABLE(name)                                                                             \
    int name(unsigned char c, unsigned char* o) {                                                  \
        return one(o, byte_tables().name[c]);                                                      \
    }
// Each is a single lookup in byte_tables() and applies no language rule.
BY_TABLE(cp437_to_latin1)
BY_TABLE(latin1_to_cp437)
BY_TABLE(cp850_to_latin1)
BY_TABLE(latin1_to_cp850)
BY_TABLE(latin1_to_mac)
BY_TABLE(hp_to_latin1)
BY_TABLE(latin1_to_hp)
BY_TABLE(latin1_to_dg)
BY_TABLE(latin2_to_cp852)
BY_TABLE(cp852_to_latin2)
BY_TABLE(hebrew_to_cp862)
BY_TABLE(cp862_to_hebrew)
BY_TABLE(latin1_to_dec)
BY_TABLE(latin1_to_next)
BY_TABLE(cp866_to_cyrillic)
BY_TABLE(cyrillic_to_cp866)
BY_TABLE(koi8_to_cyrillic)
BY_TABLE(cyrillic_to_koi8)
BY_TABLE(cyrillic_to_short_koi)
#undef BY_TABLE

int dec_to_latin1(unsigned char c, unsigned char* o) {
    // The French rule is tried before the table because Latin-1 has no Œ or œ. Under French they
    // become two letters; otherwise the table's byte is used.
    if (int n = french_rule(U_DEC, c, o)) return n;
    return one(o, byte_tables().dec_to_latin1[c]);
}
int next_to_latin1(unsigned char c, unsigned char* o) {
    if (int n = french_rule(U_NEXT, c, o)) return n;
    return one(o, byte_tables().next_to_latin1[c]);
}
int dg_to_latin1(unsigned char c, unsigned char* o) {
    if (int n = french_rule(U_DG, c, o)) return n;
    return one(o, byte_tables().dg_to_latin1[c]);
}
int mac_to_latin1(unsigned char c, unsigned char* o) {
    if (int n = french_rule(U_MAC, c, o)) return n;
    return one(o, byte_tables().mac_to_latin1[c]);
}

// → ASCII through Latin-1: the table without the other language rules.
int dec_to_ascii(unsigned char c, unsigned char* o) {
    // The French rule of dec_to_latin1 still applies in the first step. then passes each of the
    // one or two bytes it gives through the plain table.
    return then(dec_to_latin1(c, o), o, latin1_to_ascii_plain);
}
int next_to_ascii(unsigned char c, unsigned char* o) {
    return then(next_to_latin1(c, o), o, latin1_to_ascii_plain);
}
int dg_to_ascii(unsigned char c, unsigned char* o) {
    return then(dg_to_latin1(c, o), o, latin1_to_ascii_plain);
}
// → ASCII through Latin-1 with all its (sending) rules.
int mac_to_ascii(unsigned char c, unsigned char* o) {
    // Because the sending rules are passed on, under German a character that the first step turns
    // into Latin-1 0xE4 leaves as "ae".
    return then(mac_to_latin1(c, o), o, latin1_to_ascii_sending);
}
int cp437_to_ascii(unsigned char c, unsigned char* o) {
    return then(cp437_to_latin1(c, o), o, latin1_to_ascii_sending);
}
int cp850_to_ascii(unsigned char c, unsigned char* o) {
    return then(cp850_to_latin1(c, o), o, latin1_to_ascii_sending);
}
int cp852_to_ascii(unsigned char c, unsigned char* o) {
    // Goes through Latin-2 and L2_ASCII, so no language rule applies.
    return then(cp852_to_latin2(c, o), o, latin2_to_ascii);
}
int hp_to_ascii(unsigned char c, unsigned char* o) {
    // Checks the character that U_HPR8 gives for the byte before anything else. U+20A4, ƒ, Š, š,
    // the em dash and the black square, which Latin-1 lacks, get ASCII look-alikes here. Every
    // other byte goes through Latin-1 and the plain table.
    switch (U_HPR8[c]) {
    case 0x20A4: return one(o, 'L');
    case 0x0192: return one(o, 'f');
    case 0x0160: return one(o, 'S');
    case 0x0161: return one(o, 's');
    case 0x2014: return one(o, '-');
    case 0x25A0: return one(o, '*');
    }
    return then(hp_to_latin1(c, o), o, latin1_to_ascii_plain);
}

// Through Latin-1 to Latin-2 and back.
int cp852_to_latin1(unsigned char c, unsigned char* o) {
    // These pairs have no table of their own. They chain through Latin-1 or Latin-2, so the result
    // for a character is whatever the middle set's tables give for it.
    return then(cp852_to_latin2(c, o), o, latin2_to_latin1);
}
int latin1_to_cp852(unsigned char c, unsigned char* o) {
    return then(latin1_to_latin2(c, o), o, latin2_to_cp852);
}
int cp437_to_latin2(unsigned char c, unsigned char* o) {
    return then(cp437_to_latin1(c, o), o, latin1_to_latin2);
}
int cp850_to_latin2(unsigned char c, unsigned char* o) {
    return then(cp850_to_latin1(c, o), o, latin1_to_latin2);
}
int dg_to_latin2(unsigned char c, unsigned char* o) {
    return then(dg_to_latin1(c, o), o, latin1_to_latin2);
}
int dec_to_latin2(unsigned char c, unsigned char* o) {
    return then(dec_to_latin1(c, o), o, latin1_to_latin2);
}
int latin2_to_cp437(unsigned char c, unsigned char* o) {
    return then(latin2_to_latin1(c, o), o, latin1_to_cp437);
}
int latin2_to_cp850(unsigned char c, unsigned char* o) {
    return then(latin2_to_latin1(c, o), o, latin1_to_cp850);
}
int latin2_to_dg(unsigned char c, unsigned char* o) {
    return then(latin2_to_latin1(c, o), o, latin1_to_dg);
}
int latin2_to_mac(unsigned char c, unsigned char* o) {
    return then(latin2_to_latin1(c, o), o, latin1_to_mac);
}
int latin2_to_dec(unsigned char c, unsigned char* o) {
    return then(latin2_to_latin1(c, o), o, latin1_to_dec);
}
int mac_to_latin2(unsigned char c, unsigned char* o) {
    // Breve, dot above and double acute exist in Latin-2 but not in Latin-1, so they are mapped
    // directly instead of going through the Latin-1 path.
    switch (U_MAC[c]) {
    case 0x02D8: return one(o, 0xA2);
    case 0x02D9: return one(o, 0xFF);
    case 0x02DD: return one(o, 0xBD);
    }
    return then(mac_to_latin1(c, o), o, latin1_to_latin2);
}
// NeXT's Ł ł Ð ð ˘ ˙ ˝ ˛ ˇ and the Latin-2 Ł ł Đ đ ˘ ˙ ˝ ˛ ˇ.
constexpr unsigned char next_latin2_pairs[9][2] = {{0xE8, 0xA3}, {0xF8, 0xB3}, {0x90, 0xD0},
                                                   {0xE6, 0xF0}, {0xC6, 0xA2}, {0xC7, 0xFF},
                                                   {0xCD, 0xBD}, {0xCE, 0xB2}, {0xCF, 0xB7}};
// In each pair, [0] is the NeXT code and [1] the Latin-2 code. Both directions scan these nine
// pairs first, because Latin-1 lacks these characters, and only then go through Latin-1.
int next_to_latin2(unsigned char c, unsigned char* o) {
    for (const auto& p : next_latin2_pairs)
        if (p[0] == c) return one(o, p[1]);
    return then(next_to_latin1(c, o), o, latin1_to_latin2);
}
int latin2_to_next(unsigned char c, unsigned char* o) {
    for (const auto& p : next_latin2_pairs)
        if (p[1] == c) return one(o, p[0]);
    return then(latin2_to_latin1(c, o), o, latin1_to_next);
}
int hp_to_latin2(unsigned char c, unsigned char* o) {
    // Š and š exist in HP Roman8 and Latin-2 but not in Latin-1. The reverse function finds their
    // HP bytes with code_of on U_HPR8.
    if (U_HPR8[c] == 0x160) return one(o, 0xA9);
    if (U_HPR8[c] == 0x161) return one(o, 0xB9);
    return then(hp_to_latin1(c, o), o, latin1_to_latin2);
}
int latin2_to_hp(unsigned char c, unsigned char* o) {
    if (c == 0xA9) return one(o, code_of(U_HPR8, 0x160));
    if (c == 0xB9) return one(o, code_of(U_HPR8, 0x161));
    return then(latin2_to_latin1(c, o), o, latin1_to_hp);
}

// ---- Cyrillic --------------------------------------------------------------------------------

int cyrillic_to_ascii(unsigned char c, unsigned char* o) {
    // Under Russian, a Cyrillic letter goes through the Short KOI table into its 7-bit form.
    // Otherwise every byte above 127 becomes '?'.
    if (rule_language == L_RUSSIAN) return cyrillic_to_short_koi(c, o);
    return one(o, c > 127 ? '?' : c);
}
int cp866_to_ascii(unsigned char c, unsigned char* o) {
    // cp866 and KOI-8 are first turned into ISO Cyrillic, then treated as in cyrillic_to_ascii.
    return rule_language == L_RUSSIAN ? then(cp866_to_cyrillic(c, o), o, cyrillic_to_short_koi)
                                      : one(o, c > 127 ? '?' : c);
}
int koi8_to_ascii(unsigned char c, unsigned char* o) {
    return rule_language == L_RUSSIAN ? then(koi8_to_cyrillic(c, o), o, cyrillic_to_short_koi)
                                      : one(o, c > 127 ? '?' : c);
}
int short_koi_to_cyrillic(unsigned char c, unsigned char* o) {
    return one(o, byte_tables().short_koi_to_cyrillic[c]);
}
int ascii_to_cyrillic(unsigned char c, unsigned char* o) {
    // The high bit is dropped first, so 0xC1 is read as 'A' (0x41). Under Russian, the 7-bit byte
    // is then read as Short KOI.
    return rule_language == L_RUSSIAN ? short_koi_to_cyrillic(c & 0x7F, o) : one(o, c & 0x7F);
}
int ascii_to_cp866(unsigned char c, unsigned char* o) {
    return rule_language == L_RUSSIAN
               ? then(short_koi_to_cyrillic(c & 0x7F, o), o, cyrillic_to_cp866)
               : one(o, c & 0x7F);
}
int ascii_to_koi8(unsigned char c, unsigned char* o) {
    return rule_language == L_RUSSIAN
               ? then(short_koi_to_cyrillic(c & 0x7F, o), o, cyrillic_to_koi8)
               : one(o, c & 0x7F);
}
// The letters become '?'; DEL stays the control character it is.
int short_koi_to_ascii(unsigned char c, unsigned char* o) {
    // Short KOI keeps its letters at 96..126. They and every byte of 128 and up become '?', while
    // 127 is kept: 97 gives '?', 65 gives 'A'.
    return one(o, c >= 96 && c != 127 ? '?' : c);
}
int ascii_to_short_koi(unsigned char c, unsigned char* o) {
    // The high bit is dropped, and ASCII 96..126 move down 32 onto 64..94, because Short KOI uses
    // 96..126 for its letters: 'a' (97) becomes 'A' (65), and '{' becomes '['.
    c &= 0x7F;
    return one(o, c >= 96 && c != 127 ? c - 32 : c);
}
int latin1_to_short_koi(unsigned char c, unsigned char* o) {
    return then(latin1_to_ascii_receiving(c, o), o, ascii_to_short_koi);
}
int latin2_to_short_koi(unsigned char c, unsigned char* o) {
    // Only a..z move down 32. '`', '{'..'~' and bytes of 128 and up pass unchanged, unlike in
    // ascii_to_short_koi.
    return one(o, c >= 'a' && c <= 'z' ? c - 32 : c);
}

// ---- Hebrew ------------------------------------------------------------------------------------

int hebrew7_to_hebrew(unsigned char c, unsigned char* o) {
    // Hebrew-7 keeps its letters at 96..122, and ISO Hebrew has them 128 higher, at 224..250 (96
    // gives 224). Other codes pass unchanged.
    return one(o, c >= 96 && c <= 122 ? c + 128 : c);
}
int hebrew_to_hebrew7(unsigned char c, unsigned char* o) {
    // Hebrew letters move down 128 first. Latin lowercase then moves down 32 so that it does not
    // land on the Hebrew letters ('a' gives 'A', '`' gives '@'). Any other byte above 127 becomes
    // '?'.
    if (c >= 224 && c <= 250) return one(o, c - 128);
    if (c >= 96 && c <= 122) return one(o, c - 32);
    return one(o, c > 127 ? '?' : c);
}
int hebrew_to_ascii(unsigned char c, unsigned char* o) {
    return one(o, c > 127 ? '?' : c);
}
int hebrew_to_latin1(unsigned char c, unsigned char* o) {
    // ISO Hebrew holds × and ÷ at 170 and 186, where Latin-1 has them at 215 and 247. Codes 191
    // and up become '?', and codes below 191 are shared by both sets.
    if (c == 170) return one(o, 215);
    if (c == 186) return one(o, 247);
    return one(o, c >= 191 ? '?' : c);
}
int latin1_to_hebrew(unsigned char c, unsigned char* o, bool sending) {
    // ª and º become 'a' and 'o' because ISO Hebrew uses 0xAA and 0xBA for × and ÷. Codes below
    // 191 pass unchanged. The rest go to ASCII under the sending or receiving language rules, so
    // under German, ä gives "ae".
    switch (c) {
    case 0xAA: return one(o, 'a');
    case 0xBA: return one(o, 'o');
    case 0xD7: return one(o, 170);
    case 0xF7: return one(o, 186);
    }
    if (c < 191) return one(o, c);
    return sending ? latin1_to_ascii_sending(c, o) : latin1_to_ascii_receiving(c, o);
}
int latin1_to_hebrew_sending(unsigned char c, unsigned char* o) {
    return latin1_to_hebrew(c, o, true);
}
int latin1_to_hebrew_receiving(unsigned char c, unsigned char* o) {
    return latin1_to_hebrew(c, o, false);
}
int hebrew7_to_ascii(unsigned char c, unsigned char* o) {
    return one(o, c >= 96 && c <= 122 ? '?' : c);
}
int ascii_to_hebrew7(unsigned char c, unsigned char* o) {
    // Lowercase letters move down 32, off the Hebrew-7 letter codes ('a' gives 'A'). '`' would
    // stay on a Hebrew letter, so it becomes '?'.
    if (c == '`') return one(o, '?');
    return one(o, c >= 'a' && c <= 'z' ? c - 32 : c);
}
int latin1_to_hebrew7(unsigned char c, unsigned char* o) {
    return then(latin1_to_ascii_receiving(c, o), o, ascii_to_hebrew7);
}
int latin2_to_hebrew7(unsigned char c, unsigned char* o) {
    return then(latin2_to_ascii(c, o), o, ascii_to_hebrew7);
}
int cyrillic_to_hebrew7(unsigned char c, unsigned char* o) {
    return then(cyrillic_to_ascii(c, o), o, ascii_to_hebrew7);
}
int cp862_to_ascii(unsigned char c, unsigned char* o) {
    return then(cp862_to_hebrew(c, o), o, hebrew_to_ascii);
}
int cp862_to_latin1(unsigned char c, unsigned char* o) {
    return then(cp862_to_hebrew(c, o), o, hebrew_to_latin1);
}
int latin1_to_cp862(unsigned char c, unsigned char* o) {
    return then(latin1_to_hebrew_receiving(c, o), o, hebrew_to_cp862);
}
int hebrew_to_dec(unsigned char c, unsigned char* o) {
    return then(hebrew_to_latin1(c, o), o, latin1_to_dec);
}

// ---- The two tables --------------------------------------------------------------------------

// Columns: ascii, latin1-iso, latin2-iso, cyrillic-iso, hebrew-iso.
struct Pair {
    // send turns a file set's bytes into the transfer set, and recv turns the transfer set's bytes
    // into the file set. nullptr means the bytes pass unchanged, as cs_compose treats it.
    TranslateFn send, recv;
};
using Row = std::array<Pair, 5>;

template <int S> constexpr Row national_row() {
    // Only German and Hungarian have a function into Latin-2; the other national sets send their
    // ASCII forms there. Received ASCII is not converted, and Latin-2, Cyrillic and Hebrew arrive
    // through their to-ASCII functions.
    TranslateFn to2 = S == FC_GEASCII   ? german_to_latin2
                      : S == FC_HUASCII ? hungarian_to_latin2
                                        : national_to_ascii<S>;
    return Row{{{national_to_ascii<S>, nullptr},
                {national_to_latin1<S>, latin1_to_national<S>},
                {to2, latin2_to_ascii},
                {national_to_ascii<S>, cyrillic_to_ascii},
                {national_to_ascii<S>, hebrew_to_ascii}}};
}
constexpr Row roman_row(TranslateFn as, TranslateFn to1, TranslateFn from1, TranslateFn to2,
                        TranslateFn from2) {
    // Received ASCII is kept as it is (nullptr). Into Cyrillic and Hebrew the set sends its ASCII
    // form, and from them it receives through their to-ASCII functions.
    return Row{{{as, nullptr},
                {to1, from1},
                {to2, from2},
                {as, cyrillic_to_ascii},
                {as, hebrew_to_ascii}}};
}
// Every entry is null, so there is no translation either way. It serves the four Japanese sets and
// UTF-8.
constexpr Row none_row = {};

// Rows are indexed by the FC_ code and must stay in the enum's order; columns are chosen by
// column(tcs). US ASCII sends unchanged except into Cyrillic, where ascii_to_cyrillic applies the
// Russian rule. The Latin-1 row needs nothing in its own column.
const std::array<Row, FILE_SET_COUNT> matrix = {{
    Row{{{nullptr, nullptr},
         {nullptr, latin1_to_ascii_receiving},
         {nullptr, latin2_to_ascii},
         {ascii_to_cyrillic, cyrillic_to_ascii},
         {nullptr, hebrew_to_ascii}}},
    Row{{{nullptr, nullptr},
         {national_to_latin1<FC_UKASCII>, latin1_to_national<FC_UKASCII>},
         {nullptr, latin2_to_ascii},
         {ascii_to_cyrillic, cyrillic_to_ascii},
         {nullptr, hebrew_to_ascii}}},
    national_row<FC_DUASCII>(),
    national_row<FC_FIASCII>(),
    national_row<FC_FRASCII>(),
    national_row<FC_FCASCII>(),
    national_row<FC_GEASCII>(),
    national_row<FC_HUASCII>(),
    national_row<FC_ITASCII>(),
    national_row<FC_NOASCII>(),
    national_row<FC_POASCII>(),
    national_row<FC_SPASCII>(),
    national_row<FC_SWASCII>(),
    national_row<FC_CHASCII>(),
    Row{{{latin1_to_ascii_sending, nullptr},
         {nullptr, nullptr},
         {latin1_to_latin2, latin2_to_latin1},
         {latin1_to_ascii_sending, cyrillic_to_ascii},
         {latin1_to_hebrew_sending, hebrew_to_latin1}}},
    Row{{{latin2_to_ascii, nullptr},
         {latin2_to_latin1, latin1_to_latin2},
         {nullptr, nullptr},
         {latin2_to_ascii, cyrillic_to_ascii},
         {latin2_to_ascii, hebrew_to_ascii}}},
    Row{{{dec_to_ascii, nullptr},
         {dec_to_latin1, latin1_to_dec},
         {dec_to_latin2, latin2_to_dec},
         {dec_to_ascii, cyrillic_to_ascii},
         {dec_to_ascii, hebrew_to_dec}}},
    roman_row(next_to_ascii, next_to_latin1, latin1_to_next, next_to_latin2, latin2_to_next),
    roman_row(cp437_to_ascii, cp437_to_latin1, latin1_to_cp437, cp437_to_latin2, latin2_to_cp437),
    roman_row(cp850_to_ascii, cp850_to_latin1, latin1_to_cp850, cp850_to_latin2, latin2_to_cp850),
    roman_row(cp852_to_ascii, cp852_to_latin1, latin1_to_cp852, cp852_to_latin2, latin2_to_cp852),
    roman_row(mac_to_ascii, mac_to_latin1, latin1_to_mac, mac_to_latin2, latin2_to_mac),
    roman_row(dg_to_ascii, dg_to_latin1, latin1_to_dg, dg_to_latin2, latin2_to_dg),
    roman_row(hp_to_ascii, hp_to_latin1, latin1_to_hp, hp_to_latin2, latin2_to_hp),
    Row{{{cyrillic_to_ascii, ascii_to_cyrillic},
         {cyrillic_to_ascii, latin1_to_ascii_receiving},
         {cyrillic_to_ascii, latin2_to_ascii},
         {nullptr, nullptr},
         {cyrillic_to_ascii, hebrew_to_ascii}}},
    Row{{{cp866_to_ascii, ascii_to_cp866},
         {cp866_to_ascii, latin1_to_ascii_receiving},
         {cp866_to_ascii, latin2_to_ascii},
         {cp866_to_cyrillic, cyrillic_to_cp866},
         {cp866_to_ascii, hebrew_to_ascii}}},
    Row{{{short_koi_to_ascii, ascii_to_short_koi},
         {short_koi_to_ascii, latin1_to_short_koi},
         {short_koi_to_ascii, latin2_to_short_koi},
         {short_koi_to_cyrillic, cyrillic_to_short_koi},
         {short_koi_to_ascii, nullptr}}},
    Row{{{koi8_to_ascii, ascii_to_koi8},
         {koi8_to_ascii, latin1_to_ascii_receiving},
         {koi8_to_ascii, latin2_to_ascii},
         {koi8_to_cyrillic, cyrillic_to_koi8},
         {koi8_to_ascii, hebrew_to_ascii}}},
    none_row,
    none_row,
    none_row,
    none_row,
    Row{{{hebrew7_to_ascii, ascii_to_hebrew7},
         {hebrew7_to_ascii, latin1_to_hebrew7},
         {hebrew7_to_ascii, latin2_to_hebrew7},
         {hebrew7_to_ascii, cyrillic_to_hebrew7},
         {hebrew7_to_hebrew, hebrew_to_hebrew7}}},
    Row{{{hebrew_to_ascii, nullptr},
         {hebrew_to_latin1, latin1_to_hebrew_receiving},
         {hebrew_to_ascii, latin2_to_ascii},
         {hebrew_to_ascii, cyrillic_to_ascii},
         {nullptr, nullptr}}},
    Row{{{cp862_to_ascii, nullptr},
         {cp862_to_latin1, latin1_to_cp862},
         {cp862_to_ascii, latin2_to_ascii},
         {cp862_to_ascii, cyrillic_to_ascii},
         {cp862_to_hebrew, hebrew_to_cp862}}},
    none_row, // UTF-8: through Unicode, not a byte at a time
}};

int column(int tcs) {
    // The transparent and EUC sets have no column, so both lookups give nullptr for them, as they
    // do for any unknown code.
    switch (tcs) {
    case TC_USASCII: return 0;
    case TC_1LATIN: return 1;
    case TC_2LATIN: return 2;
    case TC_CYRILL: return 3;
    case TC_HEBREW: return 4;
    }
    return -1;
}

// Holds one send table and one receive table for the transfer. cs_send_table and cs_receive_table
// return pointers into it, so each call replaces what an earlier caller was given.
struct TransferTables {
    CsTable send, recv;
};
TransferTables transfer_tables;

} // namespace

TranslateFn send_translation_fn(int tcs, int fcs) {
    int k = column(tcs);
    if (k < 0 || fcs < 0 || fcs >= FILE_SET_COUNT) return nullptr;
    return matrix[size_t(fcs)][size_t(k)].send;
}

TranslateFn receive_translation_fn(int tcs, int fcs) {
    int k = column(tcs);
    if (k < 0 || fcs < 0 || fcs >= FILE_SET_COUNT) return nullptr;
    return matrix[size_t(fcs)][size_t(k)].recv;
}

CsTable cs_compose(TranslateFn f, TranslateFn g, int lang) {
    // rule_language is switched to lang only while the 256 bytes are composed, then restored, so
    // the functions, which read it, follow lang.
    int saved = rule_language;
    rule_language = lang;
    CsTable t;
    for (int c = 0; c < 256; ++c) {
        unsigned char o[2] = {(unsigned char)c, 0};
        // o starts as the byte itself, so a null f counts as the identity, giving one byte.
        int n = f ? f((unsigned char)c, o) : 1;
        if (g) n = then(n, o, g);
        t.one[size_t(c)] = o[0];
        // A second byte is stored only for a two-byte result, and 0 otherwise, which cs_byte reads
        // as one byte.
        t.two[size_t(c)] = n == 2 ? o[1] : 0;
        if (n == 2) t.has_two = true;
        // Example, German with f = latin1_to_ascii_sending: 0xE4 gives one 'a' and two 'e', so
        // has_two is set and is_identity cleared. ascii stays true unless some byte below 128
        // changes.
        if (n == 2 || o[0] != c) {
            t.is_identity = false;
            if (c < 128) t.ascii = false;
        }
    }
    rule_language = saved;
    return t;
}

CsTable cs_between(int from, int to, int via, int lang, int flags) {
    if (via < 0) via = transfer_set_between(from, to);
    if (lang < 0) lang = lang_code();
    // These cases return the identity table: the same set on both sides, transfer sets with no
    // byte function, and UTF-8, which cs_translate_unicode handles.
    if (from == to || via == TC_TRANSP || via == TC_JEUC || from == FC_UTF8 || to == FC_UTF8)
        return CsTable{};
    TranslateFn f = send_translation_fn(via, from);
    // latin1_to_ascii_sending is Latin-1's send function into both ASCII and Cyrillic. With
    // CS_FILEOUT it is swapped for the receiving form, so under Danish, Æ follows the plain table
    // instead of becoming "Ae".
    if ((flags & CS_FILEOUT) && f == latin1_to_ascii_sending) f = latin1_to_ascii_receiving;
    // The receive function of (via, to) runs on each byte the send function gave, and then keeps
    // at most two.
    return cs_compose(f, receive_translation_fn(via, to), lang);
}

const CsTable* cs_send_table(int tcs, int fcs) {
    // The table is composed for the current language. An identity result gives nullptr so that the
    // transfer can skip translation. The stored table is overwritten on each call.
    TranslateFn f = send_translation_fn(tcs, fcs);
    if (!f) return nullptr;
    transfer_tables.send = cs_compose(f, nullptr, lang_code());
    return transfer_tables.send.is_identity ? nullptr : &transfer_tables.send;
}

const CsTable* cs_receive_table(int tcs, int fcs) {
    // The receiving counterpart overwrites transfer_tables.recv in the same way.
    TranslateFn f = receive_translation_fn(tcs, fcs);
    if (!f) return nullptr;
    transfer_tables.recv = cs_compose(f, nullptr, lang_code());
    return transfer_tables.recv.is_identity ? nullptr : &transfer_tables.recv;
}

} // namespace lv
