// The sets, the byte tables, the translation functions and the two tables
// of functions by (transfer set, file set).
//
// The byte tables are built once, at first use, from the character maps of
// charmaps.inc (each set's character at each code) and from the rules
// written here: a character both sets have goes to its own code; the pairs
// that are permutations pair the leftover codes of each side in ascending
// order, so that a file converted there and back is unchanged; elsewhere a
// missing character becomes a look-alike or '?'.
//
// Bytes 128..255 in the input of a function whose source is a 7-bit set
// (the national sets, Short KOI, Hebrew-7, ASCII) are not characters of that
// set; where the function has no rule of its own for them they pass
// unchanged, everywhere, and no 128-entry table is ever indexed with them.
#include "charsets/charsets.h"

#include <strings.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstring>

#include "core/settings.h"
#include "files/files.h"

namespace lv {

namespace {
#include "charsets/charmaps.inc"
} // namespace

// File sets, indexed by file set code: name, title, number of codes (128 for 7-bit sets, 256 for
// 8-bit, 16384 for the multibyte Japanese ones) and script. The script field drives xferset. The
// matrix below is indexed by the same code, so the entry here and the matrix row at the same
// position must describe the same set, in the same order.
const std::array<FileCset, NFCSETS> fcsinfo = {{
    {"ascii", "US ASCII", 128, AL_ROMAN},
    {"british", "British/UK ISO-646", 128, AL_ROMAN},
    {"dutch", "Dutch ISO-646", 128, AL_ROMAN},
    {"finnish", "Finnish ISO-646", 128, AL_ROMAN},
    {"french", "French ISO-646", 128, AL_ROMAN},
    {"canadian-french", "Canadian-French NRC", 128, AL_ROMAN},
    {"german", "German ISO-646", 128, AL_ROMAN},
    {"hungarian", "Hungarian ISO-646", 128, AL_ROMAN},
    {"italian", "Italian ISO-646", 128, AL_ROMAN},
    {"norwegian/danish", "Norwegian/Danish ISO-646", 128, AL_ROMAN},
    {"portuguese", "Portuguese ISO-646", 128, AL_ROMAN},
    {"spanish", "Spanish ISO-646", 128, AL_ROMAN},
    {"swedish", "Swedish ISO-646", 128, AL_ROMAN},
    {"swiss", "Swiss NRC", 128, AL_ROMAN},
    {"latin1-iso", "ISO 8859-1 Latin-1", 256, AL_ROMAN},
    {"latin2-iso", "ISO 8859-2 Latin-2", 256, AL_ROMAN},
    {"dec-multinational", "DEC Multinational", 256, AL_ROMAN},
    {"next-multinational", "NeXT Multinational", 256, AL_ROMAN},
    {"cp437", "IBM Code Page 437", 256, AL_ROMAN},
    {"cp850", "IBM Code Page 850", 256, AL_ROMAN},
    {"cp852", "IBM Code Page 852", 256, AL_ROMAN},
    {"macintosh-latin", "Apple Macintosh Latin", 256, AL_ROMAN},
    {"dg-international", "Data General International", 256, AL_ROMAN},
    {"hp-roman8", "Hewlett Packard Roman8", 256, AL_ROMAN},
    {"cyrillic-iso", "ISO 8859-5 Latin/Cyrillic", 256, AL_CYRIL},
    {"cp866", "CP866 Cyrillic", 256, AL_CYRIL},
    {"short-koi", "Short KOI", 128, AL_CYRIL},
    {"koi8-cyrillic", "Old KOI-8 Cyrillic", 256, AL_CYRIL},
    {"jis7-kanji", "Japanese JIS7", 256, AL_JAPAN},
    {"shift-jis-kanji", "Japanese Shift JIS", 16384, AL_JAPAN},
    {"japanese-euc", "Japanese EUC", 16384, AL_JAPAN},
    {"dec-kanji", "Japanese DEC Kanji", 16384, AL_JAPAN},
    {"hebrew-7", "Hebrew-7 DEC", 128, AL_HEBREW},
    {"hebrew-iso", "ISO 8859-8 Latin/Hebrew", 256, AL_HEBREW},
    {"cp862-hebrew", "CP862 Hebrew", 256, AL_HEBREW},
}};

// Transfer sets, indexed by transfer set code. The designator is what tcs_by_designator compares
// against, ignoring case; column() maps the codes that have translation functions to a matrix
// column.
const std::array<XferCset, NTCSETS> tcsinfo = {{
    {"transparent", "TRANSPARENT", 256, "", AL_NONE},
    {"ascii", "ASCII", 128, "", AL_ROMAN},
    {"latin1-iso", "LATIN1, ISO 8859-1", 256, "I6/100", AL_ROMAN},
    {"latin2-iso", "LATIN2, ISO 8859-2", 256, "I6/101", AL_ROMAN},
    {"cyrillic-iso", "CYRILLIC, ISO 8859-5", 256, "I6/144", AL_CYRIL},
    {"japanese-euc", "KANJI (EUC)", 16384, "I14/87/13", AL_JAPAN},
    {"hebrew-iso", "HEBREW, ISO 8859-8", 256, "I6/138", AL_HEBREW},
}};

// The index into this array is what settings.language holds; the first field is the language code
// that rule_lang is compared against in lang_rule, french and the Cyrillic functions. The two
// differ: the entry at index 13 carries code 14.
const std::array<LangRec, NLANGS> langs = {{
    {0, "ASCII (American English)"},
    {12, "Danish"},
    {1, "Dutch"},
    {2, "Finnish"},
    {3, "French"},
    {4, "German"},
    {16, "Hebrew"},
    {5, "Hungarian"},
    {13, "Icelandic"},
    {6, "Italian"},
    {15, "Japanese"},
    {7, "Norwegian"},
    {8, "Portuguese"},
    {14, "Russian"},
    {9, "Spanish"},
    {10, "Swedish"},
    {11, "Swiss"},
}};

// Inverse of lang_code: a linear search from language code to index, so code 14 gives index 13. A
// code no entry has gives -1.
int lang_index(int code) {
    for (int i = 0; i < NLANGS; ++i)
        if (langs[size_t(i)].code == code) return i;
    return -1;
}

// Turns the stored index into a language code; any index outside the array gives 0, the code of
// the first entry. Example: language 4 gives code 3.
int lang_code() {
    int i = settings.language;
    return i >= 0 && i < NLANGS ? langs[size_t(i)].code : 0;
}

// Any code outside the table gives "?" instead of indexing past the array.
const char* fcs_title(int fcs) {
    return fcs >= 0 && fcs < NFCSETS ? fcsinfo[size_t(fcs)].title : "?";
}

const char* tcs_title(int tcs) {
    return tcs >= 0 && tcs < NTCSETS ? tcsinfo[size_t(tcs)].title : "?";
}

// Returns the first set whose designator matches, so the array order decides between equal
// designators; -1 when none matches.
int tcs_by_designator(const std::string& d) {
    for (int i = 0; i < NTCSETS; ++i)
        if (strcasecmp(tcsinfo[size_t(i)].designator, d.c_str()) == 0) return i;
    return -1;
}

// Picks the transfer set for a file-to-file translation, and the order of the tests decides it.
// Japanese on either side gives transparent. Cyrillic is tested only on the second (target) set.
// Latin-2 or CP852 on either side comes next, then Hebrew, and Latin-1 otherwise. Example:
// Cyrillic to Latin-1 skips the Cyrillic test because the target is Roman, and ends at TC_1LATIN.
// Sets out of range count as script 0.
int xferset(int first, int second) {
    auto script = [](int s) { return s >= 0 && s < NFCSETS ? fcsinfo[size_t(s)].script : 0; };
    if (script(first) == AL_JAPAN || script(second) == AL_JAPAN) return TC_TRANSP;
    if (script(second) == AL_CYRIL) return TC_CYRILL;
    if (first == FC_2LATIN || first == FC_CP852 || second == FC_2LATIN || second == FC_CP852)
        return TC_2LATIN;
    if (script(first) == AL_HEBREW || script(second) == AL_HEBREW) return TC_HEBREW;
    return TC_1LATIN;
}

namespace {

using B = std::array<unsigned char, 256>;
// Marks a code where a character map holds no character; find_code refuses to look it up, so two
// missing characters are never paired.
constexpr uint16_t NOCHAR = 0xFFFF;

// The language whose rules the functions follow while a table is composed.
int rule_lang = 0;

// ---- The national sets --------------------------------------------------------------

// The thirteen positions a national set may change.
constexpr unsigned char natpos[13] = {'#', '$', '@', '[', '\\', ']', '^', '_', '`', '{', '|', '}', '~'};

// What each set holds there, as Latin-1 codes (0: the ASCII character).
constexpr unsigned char natchars[14][13] = {
    {},                                                                   // ascii
    {0xA3},                                                               // british
    {0xA3, 0, 0xBE, 0xFF, 0xBD, '|', 0, 0, 0, 0xA8, 0xA4, 0xBC, '\''},   // dutch
    {0, 0, 0, 0xC4, 0xD6, 0xC5, 0xDC, 0, 0xE9, 0xE4, 0xF6, 0xE5, 0xFC},   // finnish
    {0xA3, 0, 0xE0, 0xB0, 0xE7, 0xA7, 0, 0, 0, 0xE9, 0xF9, 0xE8, 0xA8},   // french
    {0, 0, 0xE0, 0xE2, 0xE7, 0xEA, 0xEE, 0, 0xF4, 0xE9, 0xF9, 0xE8, 0xFB},// canadian-french
    {0, 0, 0xA7, 0xC4, 0xD6, 0xDC, 0, 0, 0, 0xE4, 0xF6, 0xFC, 0xDF},      // german
    {0, 0xA4, 0xC1, 0xC9, 0xD6, 0xDC, 0, 0, 0xE1, 0xE9, 0xF6, 0xFC, '"'}, // hungarian
    {0xA3, 0, 0xA7, 0xB0, 0xE7, 0xE9, 0, 0, 0xF9, 0xE0, 0xF2, 0xE8, 0xEC},// italian
    {0, 0, 0, 0xC6, 0xD8, 0xC5, 0, 0, 0, 0xE6, 0xF8, 0xE5, 0},            // norwegian/danish
    {0, 0, 0, 0xC3, 0xC7, 0xD5, 0, 0, 0, 0xE3, 0xE7, 0xF5, 0},            // portuguese
    {0xA3, 0, 0xA7, 0xA1, 0xD1, 0xBF, 0, 0, 0, 0xB0, 0xF1, 0xE7, 0},      // spanish
    {0, 0, 0xC9, 0xC4, 0xD6, 0xC5, 0xDC, 0, 0xE9, 0xE4, 0xF6, 0xE5, 0xFC},// swedish
    {0xF9, 0, 0xE0, 0xE9, 0xE7, 0xEA, 0xEE, 0xE8, 0xF4, 0xE4, 0xF6, 0xFC, 0xFB}, // swiss
};

// national→ASCII: what the national positions become when the transfer set
// cannot hold them (nullptr: the character stays).
constexpr const char* nattrans[14][13] = {
    {},
    {},
    {nullptr, nullptr, "?", "ij", "?", "|", nullptr, nullptr, nullptr, "\"", "?", "?", "'"},
    {nullptr, nullptr, nullptr, "Ae", "Oe", "Aa", "Ue", nullptr, "e", "ae", "oe", "aa", "ue"},
    {nullptr, nullptr, "a", "?", "c", "?", nullptr, nullptr, nullptr, "e", "u", "e", "\""},
    {nullptr, nullptr, "a", "a", "c", "e", "i", nullptr, "o", "e", "u", "e", "u"},
    {nullptr, nullptr, nullptr, "Ae", "Oe", "Ue", nullptr, nullptr, nullptr, "ae", "oe", "ue", "ss"},
    {nullptr, nullptr, "A", "E", "O", "U", nullptr, nullptr, "a", "e", "o", "u", "\""},
    {nullptr, nullptr, nullptr, "?", "c", "e", nullptr, nullptr, "u", "a", "o", "e", "i"},
    {nullptr, nullptr, nullptr, "AE", "O", "Aa", nullptr, nullptr, nullptr, "ae", "o", "aa", nullptr},
    {nullptr, nullptr, nullptr, "A", "C", "O", nullptr, nullptr, nullptr, "a", "c", "o", nullptr},
    {nullptr, nullptr, nullptr, "!", "N", "?", nullptr, nullptr, nullptr, "?", "n", "c", nullptr},
    {nullptr, nullptr, "E", "Ae", "Oe", "Aa", "Ue", nullptr, "e", "ae", "oe", "aa", "ue"},
    {"u", nullptr, "a", "e", "c", "e", "i", "e", "o", "ae", "oe", "ue", "u"},
};

// Position of c among the thirteen national codes, or -1; callers use it to index the natchars and
// nattrans rows.
int natindex(unsigned char c) {
    for (int i = 0; i < 13; ++i)
        if (natpos[i] == c) return i;
    return -1;
}

// ---- The byte tables ------------------------------------------------------------------

struct Tabs {
    // Each B maps a byte of the first set to a byte of the second; the tables are read only
    // through T(), after build has filled them.
    B l1as{};                  // Latin-1 → ASCII (the table, without language rules)
    B l1l2{}, l2l1{};          // Latin-1 ↔ Latin-2
    // Each pair built by permutation is mutually inverse: sending through one and back through the
    // other returns every byte unchanged.
    B l1_437{}, p437_l1{};     // permutations with Latin-1
    B l1_850{}, p850_l1{};
    B l1_mac{}, mac_l1{};
    B l1_hp{}, hp_l1{};
    B l1_dg{}, dg_l1{};
    B l2_852{}, p852_l2{};     // permutation with Latin-2
    B heb_862{}, p862_heb{};   // permutation with Hebrew
    // Not a permutation: DEC to Latin-1 is filled by its own loop in build, and Latin-1 to DEC by
    // mapping with look-alikes.
    B l1_dec{}, dec_l1{};
    B l1_nxt{}, nxt_l1{};
    // Indexed by file set code; build fills only the entries from FC_UKASCII to FC_CHASCII, and
    // any other entry stays all zero.
    std::array<B, 14> nat_l1{}, l1_nat{};
    B cy_866{}, p866_cy{}, cy_koi8{}, koi8_cy{}, cy_skoi{}, skoi_cy{};
};

// Where each character of a map is, for the reverse lookups.
int find_code(const uint16_t* m, uint16_t u) {
    // Returns the lowest code holding u, so a map with a character at two codes always gives the
    // first of them.
    if (u == NOCHAR) return -1;
    for (int b = 0; b < 256; ++b)
        if (m[b] == u) return b;
    return -1;
}

// Latin-1 codes equal their character values, so the map is the identity from 0 to 255, built on
// the first call and shared afterwards.
const uint16_t* latin1_map() {
    static const std::array<uint16_t, 256> m = [] {
        std::array<uint16_t, 256> a{};
        for (int i = 0; i < 256; ++i)
            a[size_t(i)] = uint16_t(i);
        return a;
    }();
    return m.data();
}

// A to B and back as mutually inverse permutations: 0..127 unchanged, each
// character both have to its own code, the leftovers of each side paired in
// ascending order.
void permutation(const uint16_t* ua, const uint16_t* ub, B& ab, B& ba) {
    // Marks which codes on each side are already paired. Every assignment writes ab and ba
    // together, which keeps the two tables inverse.
    std::array<bool, 256> useda{}, usedb{};
    for (int a = 0; a < 128; ++a) {
        ab[size_t(a)] = ba[size_t(a)] = (unsigned char)a;
        useda[size_t(a)] = usedb[size_t(a)] = true;
    }
    for (int a = 128; a < 256; ++a) {
        int b = find_code(ub, ua[a]);
        // Only an unpaired code at 128 or above is taken. The low half is fixed by the loop above,
        // and a character that A has at two codes pairs only its first code.
        if (b >= 128 && !usedb[size_t(b)]) {
            ab[size_t(a)] = (unsigned char)b;
            ba[size_t(b)] = (unsigned char)a;
            useda[size_t(a)] = usedb[size_t(b)] = true;
        }
    }
    // Both sides have the same number of unpaired codes (128 minus the pairs found), so the scan
    // for the next free b never runs past 255. Example: if A's unpaired codes begin 0x80, 0x81 and
    // B's lowest free codes are 0x90, 0x95, then 0x80 pairs with 0x90 and 0x81 with 0x95.
    int b = 128;
    for (int a = 128; a < 256; ++a) {
        if (useda[size_t(a)]) continue;
        while (usedb[size_t(b)])
            ++b;
        ab[size_t(a)] = (unsigned char)b;
        ba[size_t(b)] = (unsigned char)a;
        usedb[size_t(b)] = true;
    }
}

// A to B where B lacks some of A's characters: each to its own code, the
// others through fallback.
template <class F> void mapping(const uint16_t* ua, const uint16_t* ub, B& ab, F fallback) {
    // Codes below 128 always map to themselves; above that, the character's code in B is used, or
    // fallback(a) when B lacks it. The fallback result is truncated to a byte.
    for (int a = 0; a < 256; ++a) {
        int b = a < 128 ? a : find_code(ub, ua[a]);
        ab[size_t(a)] = (unsigned char)(b >= 0 ? b : fallback(a));
    }
}

// Latin-1 → ASCII from 160 on.
constexpr char l1as_high[] = " !c#$Y|P\"Ca\"~-R_o?23'u--,1o\"????"
                             "AAAAAAACEEEEIIII"
                             "DNOOOOOxOUUUUYTs"
                             "aaaaaaaceeeeiiii"
                             "dnooooo/ouuuuyty";

// Order matters here: l1as must be complete before the Latin-2 fallback reads it and before the
// national tables copy it.
Tabs build() {
    Tabs t;
    const uint16_t* l1 = latin1_map();
    for (int c = 0; c < 256; ++c)
        t.l1as[size_t(c)] = (unsigned char)(c < 128 ? c : c < 160 ? '?' : l1as_high[c - 160]);

    // Latin-1 characters that Latin-2 lacks go to the same ASCII look-alike the Latin-1 to ASCII
    // table gives them.
    mapping(l1, U_LATIN2, t.l1l2, [&](int a) { return t.l1as[size_t(a)]; });
    // The reverse direction falls back on the Latin-2 to ASCII table instead.
    mapping(U_LATIN2, l1, t.l2l1, [](int a) { return L2_ASCII[a]; });

    // These pairs are permutations so that a file sent through one table and back through the
    // other is byte for byte the same.
    permutation(l1, U_CP437, t.l1_437, t.p437_l1);
    permutation(l1, U_CP850, t.l1_850, t.p850_l1);
    permutation(l1, U_MAC, t.l1_mac, t.mac_l1);
    permutation(l1, U_HPR8, t.l1_hp, t.hp_l1);
    permutation(l1, U_DG, t.l1_dg, t.dg_l1);
    permutation(U_LATIN2, U_CP852, t.l2_852, t.p852_l2);
    permutation(U_HEBREW, U_CP862, t.heb_862, t.p862_heb);

    // DEC Multinational: Latin-1 with ¤ at 168, Œ at 215, Ÿ at 221, œ at 247
    // and ÿ at 253, and a few codes reserved (kept as they are coming in).
    mapping(l1, U_DEC, t.l1_dec, [&](int a) {
        // Fallbacks for the Latin-1 characters DEC Multinational lacks: each sign listed gets an
        // ASCII look-alike.
        switch (a) {
        case 0xA0: return int(' ');
        case 0xA6: return int('|');
        case 0xA8: return int('"');
        case 0xAC: return int('~');
        case 0xAE: return int('R');
        case 0xB4: return int('\'');
        case 0xB8: return int(',');
        case 0xD7: return int('x');
        case 0xF7: return int('/');
        case 0xDD: return int('Y');
        // Other unmatched codes below 160 stay as they are; unmatched codes from 160 up become
        // '?'.
        default: return a < 160 ? a : int('?');
        }
    });
    for (int a = 0; a < 256; ++a) {
        uint16_t u = U_DEC[a];
        // A code with no DEC character keeps its value. A character within 0..255 keeps its
        // Latin-1 code. The three larger characters with look-alikes here become 'O', 'o' or 'Y',
        // and any other one also becomes 'Y'.
        int v = u == NOCHAR ? a : u < 256 ? u : u == 0x152 ? 'O' : u == 0x153 ? 'o' : 'Y';
        t.dec_l1[size_t(a)] = (unsigned char)v;
    }

    // NeXT: look-alikes both ways where one set lacks a character.
    mapping(U_NEXT, l1, t.nxt_l1, [](int a) {
        // The switch is on the NeXT character's code point, not on the byte, so each listed
        // character gets its look-alike wherever NeXT places it.
        switch (U_NEXT[a]) {
        case 0x2044: return int('/');
        case 0x0192: return int('f');
        case 0x2019: return int('\'');
        case 0x201C: case 0x201D: case 0x201E: return int('"');
        case 0x2039: return int('<');
        case 0x203A: return int('>');
        case 0x2013: case 0x2014: return int('-');
        case 0x2022: return 0xB7;
        case 0x201A: return int(',');
        case 0x02CB: return int('`');
        case 0x02C6: return int('^');
        case 0x02DC: return int('~');
        case 0x02DA: return 0xB0;
        case 0x0141: return int('L');
        case 0x0142: return int('l');
        case 0x0152: return int('O');
        case 0x0153: return int('o');
        case 0x0131: return int('i');
        default: return int('?');
        }
    });
    // Only two Latin-1 characters get something other than '?' here: 0xAD becomes '-' and 0xB0
    // goes to NeXT code 0xCA.
    mapping(l1, U_NEXT, t.l1_nxt, [](int a) {
        if (a == 0xAD) return int('-');
        if (a == 0xB0) return 0xCA;
        return int('?');
    });

    // The national sets.
    for (int s = FC_UKASCII; s <= FC_CHASCII; ++s) {
        B& to = t.nat_l1[size_t(s)];
        B& from = t.l1_nat[size_t(s)];
        // Starts from the identity, then puts each character the set defines at its national
        // position. Example: for German, natchars entry 2 is 0xA7, so '@' becomes 0xA7.
        for (int c = 0; c < 256; ++c)
            to[size_t(c)] = (unsigned char)c;
        for (int i = 0; i < 13; ++i)
            if (natchars[s][i]) to[natpos[i]] = natchars[s][i];
        // The British set gets its Latin-1 table by copy and skips the rules below.
        if (s == FC_UKASCII) {
            // Latin-1 → British: the Latin-1 → ASCII table with £ as '#'.
            from = t.l1as;
            from[0xA3] = '#';
            continue;
        }
        for (int c = 0; c < 256; ++c) {
            if (c < 160) {
                // Below 160, a national position the set redefines becomes '?', because its ASCII
                // character no longer exists in the set; other codes below 160 pass unchanged.
                from[size_t(c)] = (unsigned char)(c < 128 && natindex((unsigned char)c) >= 0 &&
                                                          natchars[s][natindex((unsigned char)c)]
                                                      ? '?'
                                                      : c);
            } else if (c >= 192 && c != 0xD7 && c != 0xF7) {
                // Letters from 192 on, except the two signs 0xD7 and 0xF7, take their ASCII
                // look-alike.
                from[size_t(c)] = t.l1as[size_t(c)];
            } else {
                static constexpr unsigned char signs[] = {0xA0, 0xA1, 0xA8, 0xA9, 0xAB, 0xAD, 0xAE,
                                                          0xB4, 0xB5, 0xB8, 0xBB, 0xD7, 0xF7};
                bool sign = std::find(std::begin(signs), std::end(signs), c) != std::end(signs);
                // In 160..191, and for 0xD7 and 0xF7, only the listed signs keep a look-alike;
                // every other code becomes '?'.
                from[size_t(c)] = sign ? t.l1as[size_t(c)] : (unsigned char)'?';
            }
        }
        // Each character of the set goes to its position, except an ASCII
        // character that still stands at its own code as well (the Hungarian
        // '"' and the Dutch apostrophe at '~' are one-way look-alikes).
        for (int i = 0; i < 13; ++i) {
            unsigned char c = natchars[s][i];
            if (!c) continue;
            if (c < 128 && !(natindex(c) >= 0 && natchars[s][natindex(c)])) continue;
            // This loop runs last, so it overrides the rules above. Example: German 0xE4 (entry 9)
            // gets '{'. The Dutch '|' at entry 5 is kept, because Dutch redefines '|' itself, so
            // '|' goes to ']'. The Hungarian '"' is skipped, because '"' is not a national
            // position.
            from[c] = natpos[i];
        }
    }

    // Cyrillic ↔ CP866 and KOI-8: ISO 128..159 go to box-drawing codes.
    mapping(U_CYRILLIC, U_CP866, t.cy_866, [](int a) {
        // ISO Cyrillic 128..159 go to CP866 0xB0..0xCF, and the reverse table maps that range
        // back. Example: 0x85 becomes 0xB5, which comes back as 0x85.
        if (a < 160) return 0xB0 + (a - 128);
        switch (U_CYRILLIC[a]) {
        case 0x00AD: return int('-');
        case 0x0402: return 0x84; // Ђ Д
        case 0x0403: return 0x83; // Ѓ Г
        case 0x0405: return int('S');
        case 0x0406: return int('I');
        case 0x0408: return int('J');
        case 0x0409: return 0x8B; // Љ Л
        case 0x040A: return 0x8D; // Њ Н
        case 0x040B: return 0x97; // Ћ Ч
        case 0x040C: return 0x8A; // Ќ К
        case 0x040F: return 0x87; // Џ З
        case 0x0452: return 0xA4; // ђ д
        case 0x0453: return 0xA3; // ѓ г
        case 0x0455: return int('s');
        case 0x0456: return int('i');
        case 0x0458: return int('j');
        case 0x0459: return 0xAB; // љ л
        case 0x045A: return 0xAD; // њ н
        case 0x045B: return 0xE7; // ћ ч
        case 0x045C: return 0xAA; // ќ к
        case 0x045F: return 0xA7; // џ з
        default: return int('?');
        }
    });
    mapping(U_CP866, U_CYRILLIC, t.p866_cy, [](int a) {
        return a >= 0xB0 && a < 0xD0 ? 128 + (a - 0xB0) : int('?');
    });
    mapping(U_CYRILLIC, U_KOI8, t.cy_koi8, [](int a) {
        // Below 160 KOI-8 keeps the code unchanged, so those bytes survive a round trip through
        // koi8_cy.
        if (a < 160) return a;
        switch (U_CYRILLIC[a]) {
        case 0x00A0: return int(' ');
        case 0x00AD: return int('-');
        case 0x0401: return 0xE5; // Ё Е
        case 0x0451: return 0xC5; // ё е
        case 0x0405: return int('S');
        case 0x0455: return int('s');
        case 0x0406: case 0x0407: return int('I');
        case 0x0456: case 0x0457: return int('i');
        case 0x0408: return int('J');
        case 0x0458: return int('j');
        case 0x040C: return 0xEB; // Ќ К
        case 0x045C: return 0xCB; // ќ к
        case 0x040E: return 0xF5; // Ў У
        case 0x045E: return 0xD5; // ў у
        default: return int('?');
        }
    });
    // KOI-8 characters ISO Cyrillic lacks become '?' only from 160 up; lower codes pass unchanged.
    mapping(U_KOI8, U_CYRILLIC, t.koi8_cy, [](int a) { return a < 160 ? a : int('?'); });

    // Short KOI: capitals at 96..126 in this order.
    static constexpr uint16_t skoi[31] = {0x42E, 0x410, 0x411, 0x426, 0x414, 0x415, 0x424, 0x413,
                                          0x425, 0x418, 0x419, 0x41A, 0x41B, 0x41C, 0x41D, 0x41E,
                                          0x41F, 0x42F, 0x420, 0x421, 0x422, 0x423, 0x416, 0x412,
                                          0x42C, 0x42B, 0x417, 0x428, 0x42D, 0x429, 0x427};
    // Codes 96..126 hold the capitals in skoi order and are replaced by their ISO Cyrillic code;
    // every other code passes unchanged.
    for (int c = 0; c < 256; ++c)
        t.skoi_cy[size_t(c)] =
            (unsigned char)(c >= 96 && c <= 126 ? find_code(U_CYRILLIC, skoi[c - 96]) : c);
    for (int c = 0; c < 256; ++c) {
        int v;
        uint16_t u = U_CYRILLIC[c];
        if (c < 128) {
            // Short KOI has no ASCII lowercase: 'a'..'z' and '{'..'~' are folded down by 32, and
            // '`' becomes '@', because those codes carry the Cyrillic capitals.
            v = c >= 'a' && c <= 'z' ? c - 32 : c == '`' ? '@' : c >= '{' && c <= '~' ? c - 32 : c;
        } else if (u >= 0x410 && u <= 0x44F) {
            // A Cyrillic lowercase letter is folded to its capital, then placed at 96 plus its
            // index in skoi. A capital not in the list becomes '\''. Example: 0x430 folds to
            // 0x410, which is at index 1, giving 97.
            uint16_t cap = u >= 0x430 ? uint16_t(u - 0x20) : u;
            v = '\'';
            for (int i = 0; i < 31; ++i)
                if (skoi[i] == cap) v = 96 + i;
        } else {
            // Cyrillic characters outside the basic letter range get ASCII look-alikes; the rest
            // become '?'.
            switch (u) {
            case 0x401: case 0x451: v = 'e'; break;
            case 0x405: case 0x455: v = 'S'; break;
            case 0x406: case 0x407: case 0x456: case 0x457: v = 'I'; break;
            case 0x408: case 0x458: v = 'J'; break;
            case 0x40C: case 0x45C: v = 'k'; break;
            case 0x40E: case 0x45E: v = 'u'; break;
            case 0xAD: v = '-'; break;
            case 0xA0: v = ' '; break;
            default: v = '?';
            }
        }
        t.cy_skoi[size_t(c)] = (unsigned char)v;
    }
    return t;
}

// The tables are built on the first call only; the language guarantees that a function-local
// static is initialised once.
const Tabs& T() {
    static const Tabs t = build();
    return t;
}

// ---- Function helpers ------------------------------------------------------------------

inline int one(unsigned char* o, int c) {
    // Every translation function writes its result into o and returns how many bytes it wrote, 1
    // or 2.
    o[0] = (unsigned char)c;
    return 1;
}
inline int two(unsigned char* o, const char* s) {
    o[0] = (unsigned char)s[0];
    // A one-character string writes a single byte, so two(o, "D") returns 1.
    if (!s[1]) return 1;
    o[1] = (unsigned char)s[1];
    return 2;
}

// f, then g on each byte f gives.
inline int then(int n, unsigned char* o, csfn g) {
    // Applies g to each of the n bytes f left in o. The result is cut at two bytes: if f gave "ae"
    // and g expanded the 'a' to two bytes, the 'e' would be dropped.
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
    // rule_lang is set only for the duration of cs_compose, so these rules shape a table once, not
    // each byte at transfer time.
    switch (rule_lang) {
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
        case 0xD6: case 0xD8: return two(o, "Oe");
        case 0xDC: return two(o, "Ue");
        case 0xE4: return two(o, "ae");
        case 0xE5: return two(o, "aa");
        case 0xF6: case 0xF8: return two(o, "oe");
        case 0xFC: return two(o, "ue");
        // Under the Nordic rules, these two characters expand only when sending; on receipt they
        // fall through to the plain table.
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
        // The Icelandic rules apply only when sending; on receipt the plain table is used.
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
int french(const uint16_t* map, unsigned char c, unsigned char* o) {
    // Tested on the source set's character rather than its byte, so one function serves DEC, NeXT,
    // DG and Macintosh, wherever each places the two characters.
    if (rule_lang != L_FRENCH) return 0;
    if (map[c] == 0x152) return two(o, "OE");
    if (map[c] == 0x153) return two(o, "oe");
    return 0;
}

// ---- Latin-1, Latin-2, ASCII --------------------------------------------------------------

int l1as_t(unsigned char c, unsigned char* o) {
    return one(o, T().l1as[c]);
}
int l1as_s(unsigned char c, unsigned char* o) {
    // The sending variant applies the language rules with sending set, so one Latin-1 byte may
    // become two ASCII bytes. Example: under German, 0xDF becomes "ss".
    if (int n = lang_rule(c, true, o)) return n;
    return l1as_t(c, o);
}
int l1as_r(unsigned char c, unsigned char* o) {
    // Receiving variant: the same rules with sending false, which leaves out the send-only
    // expansions.
    if (int n = lang_rule(c, false, o)) return n;
    return l1as_t(c, o);
}
int l2as(unsigned char c, unsigned char* o) {
    return one(o, L2_ASCII[c]);
}
int l1l2(unsigned char c, unsigned char* o) {
    return one(o, T().l1l2[c]);
}
int l2l1(unsigned char c, unsigned char* o) {
    return one(o, T().l2l1[c]);
}

// ---- National sets -------------------------------------------------------------------------

template <int S> int nat_l1(unsigned char c, unsigned char* o) {
    // Only the national positions differ from the identity, so bytes from 128 up pass unchanged,
    // as the rule for 7-bit sources requires.
    return one(o, T().nat_l1[S][c]);
}
template <int S> int l1_nat(unsigned char c, unsigned char* o) {
    return one(o, T().l1_nat[S][c]);
}
template <int S> int nat_as(unsigned char c, unsigned char* o) {
    // Only national positions with an nattrans entry change. Bytes from 128 up, and positions with
    // nullptr, stay as they are. Example: German '~' becomes "ss".
    int i = c < 128 ? natindex(c) : -1;
    if (i >= 0 && nattrans[S][i]) return two(o, nattrans[S][i]);
    return one(o, c);
}
// German national characters Latin-2 also holds go straight to their Latin-2 codes; everything
// else passes unchanged.
int ge_l2(unsigned char c, unsigned char* o) {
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
// The same for Hungarian, which redefines ten positions.
int hu_l2(unsigned char c, unsigned char* o) {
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

#define XL(name, table)                                                                   \
    int name(unsigned char c, unsigned char* o) {                                       \
        return one(o, T().table[c]);                                                    \
    }
// Each generated function is a single lookup in the byte table of the same name.
XL(p437_l1, p437_l1)
XL(l1_437, l1_437)
XL(p850_l1, p850_l1)
XL(l1_850, l1_850)
XL(l1_mac, l1_mac)
XL(hp_l1, hp_l1)
XL(l1_hp, l1_hp)
XL(l1_dg, l1_dg)
XL(l2_852, l2_852)
XL(p852_l2, p852_l2)
XL(heb_862, heb_862)
XL(p862_heb, p862_heb)
XL(l1_dec, l1_dec)
XL(l1_nxt, l1_nxt)
XL(p866_cy, p866_cy)
XL(cy_866, cy_866)
XL(koi8_cy, koi8_cy)
XL(cy_koi8, cy_koi8)
XL(cy_skoi, cy_skoi)
#undef XL

int dec_l1(unsigned char c, unsigned char* o) {
    // The French rule is checked first, so under French it wins over the table's one-byte
    // look-alike.
    if (int n = french(U_DEC, c, o)) return n;
    return one(o, T().dec_l1[c]);
}
int nxt_l1(unsigned char c, unsigned char* o) {
    if (int n = french(U_NEXT, c, o)) return n;
    return one(o, T().nxt_l1[c]);
}
int dg_l1(unsigned char c, unsigned char* o) {
    if (int n = french(U_DG, c, o)) return n;
    return one(o, T().dg_l1[c]);
}
int mac_l1(unsigned char c, unsigned char* o) {
    if (int n = french(U_MAC, c, o)) return n;
    return one(o, T().mac_l1[c]);
}

// → ASCII through Latin-1: the table without the other language rules.
int dec_as(unsigned char c, unsigned char* o) {
    // DEC, NeXT and DG reach ASCII through Latin-1 with the table alone; only the French rule
    // applies in the first step.
    return then(dec_l1(c, o), o, l1as_t);
}
int nxt_as(unsigned char c, unsigned char* o) {
    return then(nxt_l1(c, o), o, l1as_t);
}
int dg_as(unsigned char c, unsigned char* o) {
    return then(dg_l1(c, o), o, l1as_t);
}
// → ASCII through Latin-1 with all its (sending) rules.
int mac_as(unsigned char c, unsigned char* o) {
    // These reach ASCII with the sending language rules, so a byte may end as two, limited to two
    // by then.
    return then(mac_l1(c, o), o, l1as_s);
}
int p437_as(unsigned char c, unsigned char* o) {
    return then(p437_l1(c, o), o, l1as_s);
}
int p850_as(unsigned char c, unsigned char* o) {
    return then(p850_l1(c, o), o, l1as_s);
}
// CP852 goes through Latin-2, whose own ASCII table is used.
int p852_as(unsigned char c, unsigned char* o) {
    return then(p852_l2(c, o), o, l2as);
}
int hp_as(unsigned char c, unsigned char* o) {
    // Six HP characters, listed by code point, get an ASCII look-alike directly. The rest go
    // through Latin-1 to ASCII.
    switch (U_HPR8[c]) {
    case 0x20A4: return one(o, 'L');
    case 0x0192: return one(o, 'f');
    case 0x0160: return one(o, 'S');
    case 0x0161: return one(o, 's');
    case 0x2014: return one(o, '-');
    case 0x25A0: return one(o, '*');
    }
    return then(hp_l1(c, o), o, l1as_t);
}

// Through Latin-1 to Latin-2 and back.
int p852_l1(unsigned char c, unsigned char* o) {
    // Each of these composes two one-byte tables through Latin-1 or Latin-2; when the first step
    // yields two bytes, the second step maps each of them.
    return then(p852_l2(c, o), o, l2l1);
}
int l1_852(unsigned char c, unsigned char* o) {
    return then(l1l2(c, o), o, l2_852);
}
int p437_l2(unsigned char c, unsigned char* o) {
    return then(p437_l1(c, o), o, l1l2);
}
int p850_l2(unsigned char c, unsigned char* o) {
    return then(p850_l1(c, o), o, l1l2);
}
int dg_l2(unsigned char c, unsigned char* o) {
    return then(dg_l1(c, o), o, l1l2);
}
int dec_l2(unsigned char c, unsigned char* o) {
    return then(dec_l1(c, o), o, l1l2);
}
int l2_437(unsigned char c, unsigned char* o) {
    return then(l2l1(c, o), o, l1_437);
}
int l2_850(unsigned char c, unsigned char* o) {
    return then(l2l1(c, o), o, l1_850);
}
int l2_dg(unsigned char c, unsigned char* o) {
    return then(l2l1(c, o), o, l1_dg);
}
int l2_mac(unsigned char c, unsigned char* o) {
    return then(l2l1(c, o), o, l1_mac);
}
int l2_dec(unsigned char c, unsigned char* o) {
    return then(l2l1(c, o), o, l1_dec);
}
int mac_l2(unsigned char c, unsigned char* o) {
    // Three Macintosh characters exist in Latin-2 but not in Latin-1, so they go straight to their
    // Latin-2 codes instead of through Latin-1.
    switch (U_MAC[c]) {
    case 0x02D8: return one(o, 0xA2);
    case 0x02D9: return one(o, 0xFF);
    case 0x02DD: return one(o, 0xBD);
    }
    return then(mac_l1(c, o), o, l1l2);
}
// NeXT's Ł ł Ð ð ˘ ˙ ˝ ˛ ˇ and the Latin-2 Ł ł Đ đ ˘ ˙ ˝ ˛ ˇ.
constexpr unsigned char nxt_l2_pairs[9][2] = {{0xE8, 0xA3}, {0xF8, 0xB3}, {0x90, 0xD0},
                                              {0xE6, 0xF0}, {0xC6, 0xA2}, {0xC7, 0xFF},
                                              {0xCD, 0xBD}, {0xCE, 0xB2}, {0xCF, 0xB7}};
// Characters NeXT shares with Latin-2 but not with Latin-1 go directly through the pair list, in
// either direction; the rest pass through Latin-1.
int nxt_l2(unsigned char c, unsigned char* o) {
    for (const auto& p : nxt_l2_pairs)
        if (p[0] == c) return one(o, p[1]);
    return then(nxt_l1(c, o), o, l1l2);
}
int l2_nxt(unsigned char c, unsigned char* o) {
    for (const auto& p : nxt_l2_pairs)
        if (p[1] == c) return one(o, p[0]);
    return then(l2l1(c, o), o, l1_nxt);
}
int hp_l2(unsigned char c, unsigned char* o) {
    // The two HP characters Latin-2 holds at 0xA9 and 0xB9 go there directly.
    if (U_HPR8[c] == 0x160) return one(o, 0xA9);
    if (U_HPR8[c] == 0x161) return one(o, 0xB9);
    return then(hp_l1(c, o), o, l1l2);
}
int l2_hp(unsigned char c, unsigned char* o) {
    // For the reverse, the HP code for each of those characters is found in the HP map.
    if (c == 0xA9) return one(o, find_code(U_HPR8, 0x160));
    if (c == 0xB9) return one(o, find_code(U_HPR8, 0x161));
    return then(l2l1(c, o), o, l1_hp);
}

// ---- Cyrillic --------------------------------------------------------------------------------

int cy_as(unsigned char c, unsigned char* o) {
    // Only under Russian do Cyrillic letters get Short KOI look-alikes; otherwise every byte from
    // 128 up becomes '?'.
    if (rule_lang == L_RUSSIAN) return cy_skoi(c, o);
    return one(o, c > 127 ? '?' : c);
}
int p866_as(unsigned char c, unsigned char* o) {
    return rule_lang == L_RUSSIAN ? then(p866_cy(c, o), o, cy_skoi) : one(o, c > 127 ? '?' : c);
}
int koi8_as(unsigned char c, unsigned char* o) {
    return rule_lang == L_RUSSIAN ? then(koi8_cy(c, o), o, cy_skoi) : one(o, c > 127 ? '?' : c);
}
int skoi_cy(unsigned char c, unsigned char* o) {
    return one(o, T().skoi_cy[c]);
}
int as_cy(unsigned char c, unsigned char* o) {
    // The top bit is stripped first, so any input byte indexes the table within its 7-bit range.
    return rule_lang == L_RUSSIAN ? skoi_cy(c & 0x7F, o) : one(o, c & 0x7F);
}
int as_866(unsigned char c, unsigned char* o) {
    return rule_lang == L_RUSSIAN ? then(skoi_cy(c & 0x7F, o), o, cy_866) : one(o, c & 0x7F);
}
int as_koi8(unsigned char c, unsigned char* o) {
    return rule_lang == L_RUSSIAN ? then(skoi_cy(c & 0x7F, o), o, cy_koi8) : one(o, c & 0x7F);
}
// The letters become '?'; DEL stays the control character it is.
int skoi_as(unsigned char c, unsigned char* o) {
    // Codes 96..126 are the Cyrillic capitals, which ASCII cannot hold; code 127 is DEL and is
    // kept.
    return one(o, c >= 96 && c != 127 ? '?' : c);
}
int as_skoi(unsigned char c, unsigned char* o) {
    // ASCII lowercase and '{'..'~' are folded down by 32 into the range Short KOI keeps for ASCII.
    // Example: 'a' (97) becomes 'A' (65).
    c &= 0x7F;
    return one(o, c >= 96 && c != 127 ? c - 32 : c);
}
int l1_skoi(unsigned char c, unsigned char* o) {
    return then(l1as_r(c, o), o, as_skoi);
}
int l2_skoi(unsigned char c, unsigned char* o) {
    // Only 'a'..'z' are folded; bytes from 128 up pass unchanged.
    return one(o, c >= 'a' && c <= 'z' ? c - 32 : c);
}

// ---- Hebrew ------------------------------------------------------------------------------------

int h7_heb(unsigned char c, unsigned char* o) {
    // Hebrew-7 letters at 96..122 move up by 128 to 224..250; every other code passes unchanged.
    return one(o, c >= 96 && c <= 122 ? c + 128 : c);
}
int heb_h7(unsigned char c, unsigned char* o) {
    // The inverse of h7_heb. ASCII lowercase is folded to capitals, because Hebrew-7 uses those
    // codes for letters, and any other byte from 128 up becomes '?'.
    if (c >= 224 && c <= 250) return one(o, c - 128);
    if (c >= 96 && c <= 122) return one(o, c - 32);
    return one(o, c > 127 ? '?' : c);
}
int heb_as(unsigned char c, unsigned char* o) {
    return one(o, c > 127 ? '?' : c);
}
int heb_l1(unsigned char c, unsigned char* o) {
    // The two signs at 170 and 186 go to their Latin-1 codes 215 and 247; codes from 191 on have
    // no Latin-1 counterpart here and become '?'.
    if (c == 170) return one(o, 215);
    if (c == 186) return one(o, 247);
    return one(o, c >= 191 ? '?' : c);
}
int l1_heb(unsigned char c, unsigned char* o, bool sending) {
    switch (c) {
    // Latin-1 0xAA and 0xBA become 'a' and 'o', because Hebrew uses 170 and 186 for the two signs.
    case 0xAA: return one(o, 'a');
    case 0xBA: return one(o, 'o');
    case 0xD7: return one(o, 170);
    case 0xF7: return one(o, 186);
    }
    if (c < 191) return one(o, c);
    // Above the shared range, the Latin-1 to ASCII table is used, with the language rules for the
    // given direction.
    return sending ? l1as_s(c, o) : l1as_r(c, o);
}
int l1_heb_s(unsigned char c, unsigned char* o) {
    return l1_heb(c, o, true);
}
int l1_heb_r(unsigned char c, unsigned char* o) {
    return l1_heb(c, o, false);
}
int h7_as(unsigned char c, unsigned char* o) {
    return one(o, c >= 96 && c <= 122 ? '?' : c);
}
int as_h7(unsigned char c, unsigned char* o) {
    // '`' and 'a'..'z' carry Hebrew letters in Hebrew-7, so ASCII lowercase is folded up to
    // capitals and '`' becomes '?'.
    if (c == '`') return one(o, '?');
    return one(o, c >= 'a' && c <= 'z' ? c - 32 : c);
}
int l1_h7(unsigned char c, unsigned char* o) {
    return then(l1as_r(c, o), o, as_h7);
}
int l2_h7(unsigned char c, unsigned char* o) {
    return then(l2as(c, o), o, as_h7);
}
int cy_h7(unsigned char c, unsigned char* o) {
    return then(cy_as(c, o), o, as_h7);
}
int p862_as(unsigned char c, unsigned char* o) {
    // CP862 reaches ASCII and Latin-1 through ISO Hebrew, whose permutation keeps every letter.
    return then(p862_heb(c, o), o, heb_as);
}
int p862_l1(unsigned char c, unsigned char* o) {
    return then(p862_heb(c, o), o, heb_l1);
}
int l1_862(unsigned char c, unsigned char* o) {
    return then(l1_heb_r(c, o), o, heb_862);
}
int heb_dec(unsigned char c, unsigned char* o) {
    return then(heb_l1(c, o), o, l1_dec);
}

// ---- The two tables --------------------------------------------------------------------------

// Columns: ascii, latin1-iso, latin2-iso, cyrillic-iso, hebrew-iso.
struct Pair {
    // send translates a byte of the file set into the transfer set, and recv translates a byte of
    // the transfer set into the file set; nullptr means no translation, which cs_compose treats as
    // the identity.
    csfn send, recv;
};
using Row = std::array<Pair, 5>;

// A national set's row: the ASCII column needs no receive function, and Latin-2 uses the German or
// Hungarian function, or the ASCII one for the other sets.
template <int S> constexpr Row national_row() {
    csfn to2 = S == FC_GEASCII ? ge_l2 : S == FC_HUASCII ? hu_l2 : nat_as<S>;
    return Row{{{nat_as<S>, nullptr},
                {nat_l1<S>, l1_nat<S>},
                {to2, l2as},
                {nat_as<S>, cy_as},
                {nat_as<S>, heb_as}}};
}
// Most 8-bit Roman sets use their ASCII function for the Cyrillic and Hebrew columns as well,
// receiving through the ASCII side of those sets.
constexpr Row roman_row(csfn as, csfn to1, csfn from1, csfn to2, csfn from2) {
    return Row{{{as, nullptr}, {to1, from1}, {to2, from2}, {as, cy_as}, {as, heb_as}}};
}
// All null: the Japanese sets have no byte translation here.
constexpr Row none_row = {};

// Row per file set, column per transfer set (ascii, latin1, latin2, cyrillic, hebrew). A pair of
// nulls is where the file set is the transfer set itself.
const std::array<Row, NFCSETS> matrix = {{
    Row{{{nullptr, nullptr}, {nullptr, l1as_r}, {nullptr, l2as}, {as_cy, cy_as}, {nullptr, heb_as}}},
    Row{{{nullptr, nullptr},
         {nat_l1<FC_UKASCII>, l1_nat<FC_UKASCII>},
         {nullptr, l2as},
         {as_cy, cy_as},
         {nullptr, heb_as}}},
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
    Row{{{l1as_s, nullptr}, {nullptr, nullptr}, {l1l2, l2l1}, {l1as_s, cy_as}, {l1_heb_s, heb_l1}}},
    Row{{{l2as, nullptr}, {l2l1, l1l2}, {nullptr, nullptr}, {l2as, cy_as}, {l2as, heb_as}}},
    Row{{{dec_as, nullptr}, {dec_l1, l1_dec}, {dec_l2, l2_dec}, {dec_as, cy_as}, {dec_as, heb_dec}}},
    roman_row(nxt_as, nxt_l1, l1_nxt, nxt_l2, l2_nxt),
    roman_row(p437_as, p437_l1, l1_437, p437_l2, l2_437),
    roman_row(p850_as, p850_l1, l1_850, p850_l2, l2_850),
    roman_row(p852_as, p852_l1, l1_852, p852_l2, l2_852),
    roman_row(mac_as, mac_l1, l1_mac, mac_l2, l2_mac),
    roman_row(dg_as, dg_l1, l1_dg, dg_l2, l2_dg),
    roman_row(hp_as, hp_l1, l1_hp, hp_l2, l2_hp),
    Row{{{cy_as, as_cy}, {cy_as, l1as_r}, {cy_as, l2as}, {nullptr, nullptr}, {cy_as, heb_as}}},
    Row{{{p866_as, as_866}, {p866_as, l1as_r}, {p866_as, l2as}, {p866_cy, cy_866}, {p866_as, heb_as}}},
    Row{{{skoi_as, as_skoi}, {skoi_as, l1_skoi}, {skoi_as, l2_skoi}, {skoi_cy, cy_skoi}, {skoi_as, nullptr}}},
    Row{{{koi8_as, as_koi8}, {koi8_as, l1as_r}, {koi8_as, l2as}, {koi8_cy, cy_koi8}, {koi8_as, heb_as}}},
    none_row,
    none_row,
    none_row,
    none_row,
    Row{{{h7_as, as_h7}, {h7_as, l1_h7}, {h7_as, l2_h7}, {h7_as, cy_h7}, {h7_heb, heb_h7}}},
    Row{{{heb_as, nullptr}, {heb_l1, l1_heb_r}, {heb_as, l2as}, {heb_as, cy_as}, {nullptr, nullptr}}},
    Row{{{p862_as, nullptr}, {p862_l1, l1_862}, {p862_as, l2as}, {p862_as, cy_as}, {p862_heb, heb_862}}},
}};

// Transparent and Japanese EUC transfer sets have no column, so send_fn and recv_fn return nullptr
// for them.
int column(int tcs) {
    switch (tcs) {
    case TC_USASCII: return 0;
    case TC_1LATIN: return 1;
    case TC_2LATIN: return 2;
    case TC_CYRILL: return 3;
    case TC_HEBREW: return 4;
    }
    return -1;
}

struct XferTables {
    CsTable send, recv;
};
// Holds the tables cs_send_table and cs_recv_table return pointers to; each call rebuilds its
// table in place, so a pointer from an earlier call sees the newer contents.
XferTables xtabs;

} // namespace

csfn send_fn(int tcs, int fcs) {
    int k = column(tcs);
    // An unknown transfer set or an out-of-range file set gives nullptr instead of indexing the
    // matrix.
    if (k < 0 || fcs < 0 || fcs >= NFCSETS) return nullptr;
    return matrix[size_t(fcs)][size_t(k)].send;
}

csfn recv_fn(int tcs, int fcs) {
    int k = column(tcs);
    if (k < 0 || fcs < 0 || fcs >= NFCSETS) return nullptr;
    return matrix[size_t(fcs)][size_t(k)].recv;
}

CsTable cs_compose(csfn f, csfn g, int lang) {
    // The language rules are read through rule_lang, so it is set for the build and restored
    // afterwards, even when compositions are nested.
    int saved = rule_lang;
    rule_lang = lang;
    CsTable t;
    for (int c = 0; c < 256; ++c) {
        unsigned char o[2] = {(unsigned char)c, 0};
        // Each byte is run through f, then g, and the result stored. A null f leaves the byte as
        // it is. Example: under German with f = l1as_s, 0xE4 gives one 'a' and two 'e', and has2
        // is set.
        int n = f ? f((unsigned char)c, o) : 1;
        if (g) n = then(n, o, g);
        t.one[size_t(c)] = o[0];
        t.two[size_t(c)] = n == 2 ? o[1] : 0;
        if (n == 2) t.has2 = true;
        // ascii is cleared when any byte below 128 changes. cs_map's wide path depends on this,
        // because it leaves every byte below 128 untouched.
        if (n == 2 || o[0] != c) {
            t.ident = false;
            if (c < 128) t.ascii = false;
        }
    }
    rule_lang = saved;
    return t;
}

CsTable cs_between(int from, int to, int via, int lang, int flags) {
    if (via < 0) via = xferset(from, to);
    if (lang < 0) lang = lang_code();
    // Same set, or a transfer set without byte translation, gives a default-constructed table.
    if (from == to || via == TC_TRANSP || via == TC_JEUC) return CsTable{};
    csfn f = send_fn(via, from);
    // For output to a file, Latin-1 to ASCII uses the receiving rules, which leave out the
    // send-only expansions.
    if ((flags & CS_FILEOUT) && f == l1as_s) f = l1as_r;
    return cs_compose(f, recv_fn(via, to), lang);
}

namespace {

#if defined(__x86_64__)
// For a table that leaves ASCII alone: 32 bytes at a time, each byte with
// the top bit set looked up in the 16-entry row of its high nibble.
__attribute__((target("avx2"))) size_t map_avx2(const unsigned char* m, unsigned char* p,
                                                size_t n) {
    // row[k] holds table entries 128+16k..143+16k, copied into both 128-bit lanes because the byte
    // shuffle looks up within each lane.
    __m256i row[8];
    for (int k = 0; k < 8; ++k)
        row[k] = _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + 128 + 16 * k)));
    const __m256i nib = _mm256_set1_epi8(0x0F);
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        // A block with no byte from 128 up is left as it is, since the table leaves ASCII alone.
        if (_mm256_movemask_epi8(v) == 0) continue;
        __m256i lo = _mm256_and_si256(v, nib);
        // The 16-bit shift carries bits in from the neighbouring byte; masking with 0x0F keeps
        // only each byte's own high nibble.
        __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), nib);
        __m256i r = v;
        for (int k = 0; k < 8; ++k) {
            // A byte below 128 has a high nibble of 0..7 and is never selected, so it keeps its
            // value. Example: 0xC5 has nibble 12 and picks row 4 at index 5, which is m[0xC5].
            __m256i sel = _mm256_cmpeq_epi8(hi, _mm256_set1_epi8(char(8 + k)));
            r = _mm256_blendv_epi8(r, _mm256_shuffle_epi8(row[k], lo), sel);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + i), r);
    }
    // Returns how many bytes were done, a multiple of 32; the caller's plain loop handles the
    // remaining 0..31 bytes.
    return i;
}
// Checked once, at static initialisation, not on each call.
const bool have_avx2 = __builtin_cpu_supports("avx2");
#endif

} // namespace

void cs_map(const CsTable& t, unsigned char* p, size_t n) {
    if (t.ident) return;
    const unsigned char* m = t.one.data();
    size_t i = 0;
#if defined(__x86_64__)
    // The wide path is taken only when the table leaves every byte below 128 unchanged and the
    // processor has AVX2.
    if (t.ascii && have_avx2) i = map_avx2(m, p, n);
#endif
    for (; i < n; ++i)
        p[i] = m[p[i]];
}

void cs_run(const CsTable& t, const unsigned char* in, size_t n, std::string& out) {
    if (t.ident) {
        out.append(reinterpret_cast<const char*>(in), n);
        return;
    }
    size_t base = out.size();
    // Room for the worst case, two bytes per input byte, is reserved; the string is shrunk to the
    // bytes actually written at the end.
    out.resize(base + (t.has2 ? 2 * n : n));
    unsigned char* o = reinterpret_cast<unsigned char*>(out.data()) + base;
    size_t k = 0;
    if (!t.has2) {
        // Without two-byte results, the input is copied and translated in place, so out grows by
        // exactly n.
        std::memcpy(o, in, n);
        cs_map(t, o, n);
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = in[i];
        o[k++] = t.one[c];
        // A zero second byte means the entry has one byte only.
        if (t.two[c]) o[k++] = t.two[c];
    }
    out.resize(base + k);
}

// Returns 1 at end of input, -2 on a read error, -1 when a write fails, and -3 when stop asks to
// end.
int cs_xlate_zfiles(const CsTable& t, bool (*stop)()) {
    std::string out;
    for (;;) {
        if (stop && stop()) return -3;
        int c = zinfill();
        if (c == -1) return 1;
        if (c < 0) return -2;
        // The buffer just read, with its first byte (a byte given back by
        // the line reader is not in it and goes alone).
        unsigned char* p = zfs.zinbuf.data() + zfs.zinpos;
        size_t n = size_t(zfs.zincount);
        // When zinfill's byte is the first of its buffer, the whole buffer from 0 is translated
        // together. A byte given back by the line reader is not in the buffer, so it is translated
        // and written alone before the buffer.
        if (zfs.zinpos == 1 && zfs.zinbuf[0] == c) {
            --p;
            ++n;
        } else {
            unsigned char b = (unsigned char)c;
            out.clear();
            cs_run(t, &b, 1, out);
            if (zputn(ZOUTFN, out.data(), out.size()) < 0) return -1;
        }
        // The buffer is marked as consumed before translating, so the next zinfill reads fresh
        // data.
        zfs.zinpos += zfs.zincount;
        zfs.zincount = 0;
        // Tables with two-byte results cannot work in place and are translated into out. One-byte
        // tables overwrite zinbuf directly.
        if (t.has2) {
            out.clear();
            cs_run(t, p, n, out);
            if (zputn(ZOUTFN, out.data(), out.size()) < 0) return -1;
            continue;
        }
        // One byte for one: translated where it lies.
        cs_map(t, p, n);
        if (zputn(ZOUTFN, p, n) < 0) return -1;
    }
}

// Builds the send table for the current language. Returns nullptr when no function exists or the
// table changes no byte, so callers can skip translation.
const CsTable* cs_send_table(int tcs, int fcs) {
    csfn f = send_fn(tcs, fcs);
    if (!f) return nullptr;
    xtabs.send = cs_compose(f, nullptr, lang_code());
    return xtabs.send.ident ? nullptr : &xtabs.send;
}

// The receive counterpart, kept in its own slot, so a send table built earlier stays valid.
const CsTable* cs_recv_table(int tcs, int fcs) {
    csfn f = recv_fn(tcs, fcs);
    if (!f) return nullptr;
    xtabs.recv = cs_compose(f, nullptr, lang_code());
    return xtabs.recv.ident ? nullptr : &xtabs.recv;
}

} // namespace lv
