// The byte tables of the translation, built once, at first use, from the
// character maps of charmaps.inc (each set's character at each code) and
// from the rules written here: a character both sets have goes to its own
// code; the pairs that are permutations pair the leftover codes of each side
// in ascending order, so that a file converted there and back is unchanged;
// elsewhere a missing character becomes a look-alike or '?'.
#include "charsets/byte_tables.h"

#include <algorithm>
#include <iterator>

#include "charsets/charsets.h"

namespace lv {

namespace {

// What each national set holds at the national positions, as Latin-1 codes
// (0: the ASCII character).
constexpr unsigned char national_chars[14][13] = {
    {},                                                                          // ascii
    {0xA3},                                                                      // british
    {0xA3, 0, 0xBE, 0xFF, 0xBD, '|', 0, 0, 0, 0xA8, 0xA4, 0xBC, '\''},           // dutch
    {0, 0, 0, 0xC4, 0xD6, 0xC5, 0xDC, 0, 0xE9, 0xE4, 0xF6, 0xE5, 0xFC},          // finnish
    {0xA3, 0, 0xE0, 0xB0, 0xE7, 0xA7, 0, 0, 0, 0xE9, 0xF9, 0xE8, 0xA8},          // french
    {0, 0, 0xE0, 0xE2, 0xE7, 0xEA, 0xEE, 0, 0xF4, 0xE9, 0xF9, 0xE8, 0xFB},       // canadian-french
    {0, 0, 0xA7, 0xC4, 0xD6, 0xDC, 0, 0, 0, 0xE4, 0xF6, 0xFC, 0xDF},             // german
    {0, 0xA4, 0xC1, 0xC9, 0xD6, 0xDC, 0, 0, 0xE1, 0xE9, 0xF6, 0xFC, '"'},        // hungarian
    {0xA3, 0, 0xA7, 0xB0, 0xE7, 0xE9, 0, 0, 0xF9, 0xE0, 0xF2, 0xE8, 0xEC},       // italian
    {0, 0, 0, 0xC6, 0xD8, 0xC5, 0, 0, 0, 0xE6, 0xF8, 0xE5, 0},                   // norwegian/danish
    {0, 0, 0, 0xC3, 0xC7, 0xD5, 0, 0, 0, 0xE3, 0xE7, 0xF5, 0},                   // portuguese
    {0xA3, 0, 0xA7, 0xA1, 0xD1, 0xBF, 0, 0, 0, 0xB0, 0xF1, 0xE7, 0},             // spanish
    {0, 0, 0xC9, 0xC4, 0xD6, 0xC5, 0xDC, 0, 0xE9, 0xE4, 0xF6, 0xE5, 0xFC},       // swedish
    {0xF9, 0, 0xE0, 0xE9, 0xE7, 0xEA, 0xEE, 0xE8, 0xF4, 0xE4, 0xF6, 0xFC, 0xFB}, // swiss
};

} // namespace

// Where each character of a map is, for the reverse lookups.
int code_of(const uint16_t* m, uint16_t u) {
    if (u == NO_CHAR) return -1;
    for (int b = 0; b < 256; ++b)
        if (m[b] == u) return b;
    return -1;
}

namespace {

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
void permutation(const uint16_t* ua, const uint16_t* ub, ByteMap& ab, ByteMap& ba) {
    std::array<bool, 256> useda{}, usedb{};
    for (int a = 0; a < 128; ++a) {
        ab[size_t(a)] = ba[size_t(a)] = (unsigned char)a;
        useda[size_t(a)] = usedb[size_t(a)] = true;
    }
    for (int a = 128; a < 256; ++a) {
        int b = code_of(ub, ua[a]);
        if (b >= 128 && !usedb[size_t(b)]) {
            ab[size_t(a)] = (unsigned char)b;
            ba[size_t(b)] = (unsigned char)a;
            useda[size_t(a)] = usedb[size_t(b)] = true;
        }
    }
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
template <class F> void mapping(const uint16_t* ua, const uint16_t* ub, ByteMap& ab, F fallback) {
    for (int a = 0; a < 256; ++a) {
        int b = a < 128 ? a : code_of(ub, ua[a]);
        ab[size_t(a)] = (unsigned char)(b >= 0 ? b : fallback(a));
    }
}

// Latin-1 → ASCII from 160 on.
constexpr char latin1_to_ascii_from_160[] = " !c#$Y|P\"Ca\"~-R_o?23'u--,1o\"????"
                                            "AAAAAAACEEEEIIII"
                                            "DNOOOOOxOUUUUYTs"
                                            "aaaaaaaceeeeiiii"
                                            "dnooooo/ouuuuyty";

// Latin-1 → ASCII, Latin-1 ↔ Latin-2, and the permutations.
void build_latin(ByteTables& t) {
    const uint16_t* latin1 = latin1_map();
    for (int c = 0; c < 256; ++c)
        t.latin1_to_ascii[size_t(c)] =
            (unsigned char)(c < 128   ? c
                            : c < 160 ? '?'
                                      : latin1_to_ascii_from_160[c - 160]);

    mapping(latin1, U_LATIN2, t.latin1_to_latin2,
            [&](int a) { return t.latin1_to_ascii[size_t(a)]; });
    mapping(U_LATIN2, latin1, t.latin2_to_latin1, [](int a) { return L2_ASCII[a]; });

    permutation(latin1, U_CP437, t.latin1_to_cp437, t.cp437_to_latin1);
    permutation(latin1, U_CP850, t.latin1_to_cp850, t.cp850_to_latin1);
    permutation(latin1, U_MAC, t.latin1_to_mac, t.mac_to_latin1);
    permutation(latin1, U_HPR8, t.latin1_to_hp, t.hp_to_latin1);
    permutation(latin1, U_DG, t.latin1_to_dg, t.dg_to_latin1);
    permutation(U_LATIN2, U_CP852, t.latin2_to_cp852, t.cp852_to_latin2);
    permutation(U_HEBREW, U_CP862, t.hebrew_to_cp862, t.cp862_to_hebrew);
}

// DEC Multinational and NeXT, both ways.
void build_dec_and_next(ByteTables& t) {
    const uint16_t* latin1 = latin1_map();
    // DEC Multinational: Latin-1 with ¤ at 168, Œ at 215, Ÿ at 221, œ at 247
    // and ÿ at 253, and a few codes reserved (kept as they are coming in).
    mapping(latin1, U_DEC, t.latin1_to_dec, [&](int a) {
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
        default: return a < 160 ? a : int('?');
        }
    });
    for (int a = 0; a < 256; ++a) {
        uint16_t u = U_DEC[a];
        int v = u == NO_CHAR ? a : u < 256 ? u : u == 0x152 ? 'O' : u == 0x153 ? 'o' : 'Y';
        t.dec_to_latin1[size_t(a)] = (unsigned char)v;
    }

    // NeXT: look-alikes both ways where one set lacks a character.
    mapping(U_NEXT, latin1, t.next_to_latin1, [](int a) {
        switch (U_NEXT[a]) {
        case 0x2044: return int('/');
        case 0x0192: return int('f');
        case 0x2019: return int('\'');
        case 0x201C:
        case 0x201D:
        case 0x201E: return int('"');
        case 0x2039: return int('<');
        case 0x203A: return int('>');
        case 0x2013:
        case 0x2014: return int('-');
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
    mapping(latin1, U_NEXT, t.latin1_to_next, [](int a) {
        if (a == 0xAD) return int('-');
        if (a == 0xB0) return 0xCA;
        return int('?');
    });
}

// The national sets, both ways.
void build_national(ByteTables& t) {
    for (int s = FC_UKASCII; s <= FC_CHASCII; ++s) {
        ByteMap& to = t.national_to_latin1[size_t(s)];
        ByteMap& from = t.latin1_to_national[size_t(s)];
        for (int c = 0; c < 256; ++c)
            to[size_t(c)] = (unsigned char)c;
        for (int i = 0; i < 13; ++i)
            if (national_chars[s][i]) to[national_positions[i]] = national_chars[s][i];
        if (s == FC_UKASCII) {
            // Latin-1 → British: the Latin-1 → ASCII table with £ as '#'.
            from = t.latin1_to_ascii;
            from[0xA3] = '#';
            continue;
        }
        for (int c = 0; c < 256; ++c) {
            if (c < 160) {
                from[size_t(c)] =
                    (unsigned char)(c < 128 && national_index((unsigned char)c) >= 0 &&
                                            national_chars[s][national_index((unsigned char)c)]
                                        ? '?'
                                        : c);
            } else if (c >= 192 && c != 0xD7 && c != 0xF7) {
                from[size_t(c)] = t.latin1_to_ascii[size_t(c)];
            } else {
                static constexpr unsigned char signs[] = {0xA0, 0xA1, 0xA8, 0xA9, 0xAB, 0xAD, 0xAE,
                                                          0xB4, 0xB5, 0xB8, 0xBB, 0xD7, 0xF7};
                bool sign = std::find(std::begin(signs), std::end(signs), c) != std::end(signs);
                from[size_t(c)] = sign ? t.latin1_to_ascii[size_t(c)] : (unsigned char)'?';
            }
        }
        // Each character of the set goes to its position, except an ASCII
        // character that still stands at its own code as well (the Hungarian
        // '"' and the Dutch apostrophe at '~' are one-way look-alikes).
        for (int i = 0; i < 13; ++i) {
            unsigned char c = national_chars[s][i];
            if (!c) continue;
            if (c < 128 && !(national_index(c) >= 0 && national_chars[s][national_index(c)]))
                continue;
            from[c] = national_positions[i];
        }
    }
}

// Cyrillic ↔ CP866 and KOI-8.
void build_cyrillic(ByteTables& t) {
    mapping(U_CYRILLIC, U_CP866, t.cyrillic_to_cp866, [](int a) {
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
    mapping(U_CP866, U_CYRILLIC, t.cp866_to_cyrillic,
            [](int a) { return a >= 0xB0 && a < 0xD0 ? 128 + (a - 0xB0) : int('?'); });
    mapping(U_CYRILLIC, U_KOI8, t.cyrillic_to_koi8, [](int a) {
        if (a < 160) return a;
        switch (U_CYRILLIC[a]) {
        case 0x00A0: return int(' ');
        case 0x00AD: return int('-');
        case 0x0401: return 0xE5; // Ё Е
        case 0x0451: return 0xC5; // ё е
        case 0x0405: return int('S');
        case 0x0455: return int('s');
        case 0x0406:
        case 0x0407: return int('I');
        case 0x0456:
        case 0x0457: return int('i');
        case 0x0408: return int('J');
        case 0x0458: return int('j');
        case 0x040C: return 0xEB; // Ќ К
        case 0x045C: return 0xCB; // ќ к
        case 0x040E: return 0xF5; // Ў У
        case 0x045E: return 0xD5; // ў у
        default: return int('?');
        }
    });
    mapping(U_KOI8, U_CYRILLIC, t.koi8_to_cyrillic, [](int a) { return a < 160 ? a : int('?'); });
}

// Cyrillic ↔ Short KOI.
void build_short_koi(ByteTables& t) {
    // Short KOI: capitals at 96..126 in this order.
    static constexpr uint16_t short_koi_capitals[31] = {
        0x42E, 0x410, 0x411, 0x426, 0x414, 0x415, 0x424, 0x413, 0x425, 0x418, 0x419,
        0x41A, 0x41B, 0x41C, 0x41D, 0x41E, 0x41F, 0x42F, 0x420, 0x421, 0x422, 0x423,
        0x416, 0x412, 0x42C, 0x42B, 0x417, 0x428, 0x42D, 0x429, 0x427};
    for (int c = 0; c < 256; ++c)
        t.short_koi_to_cyrillic[size_t(c)] =
            (unsigned char)(c >= 96 && c <= 126 ? code_of(U_CYRILLIC, short_koi_capitals[c - 96])
                                                : c);
    for (int c = 0; c < 256; ++c) {
        int v;
        uint16_t u = U_CYRILLIC[c];
        if (c < 128) {
            v = c >= 'a' && c <= 'z' ? c - 32 : c == '`' ? '@' : c >= '{' && c <= '~' ? c - 32 : c;
        } else if (u >= 0x410 && u <= 0x44F) {
            uint16_t cap = u >= 0x430 ? uint16_t(u - 0x20) : u;
            v = '\'';
            for (int i = 0; i < 31; ++i)
                if (short_koi_capitals[i] == cap) v = 96 + i;
        } else {
            switch (u) {
            case 0x401:
            case 0x451: v = 'e'; break;
            case 0x405:
            case 0x455: v = 'S'; break;
            case 0x406:
            case 0x407:
            case 0x456:
            case 0x457: v = 'I'; break;
            case 0x408:
            case 0x458: v = 'J'; break;
            case 0x40C:
            case 0x45C: v = 'k'; break;
            case 0x40E:
            case 0x45E: v = 'u'; break;
            case 0xAD: v = '-'; break;
            case 0xA0: v = ' '; break;
            default: v = '?';
            }
        }
        t.cyrillic_to_short_koi[size_t(c)] = (unsigned char)v;
    }
}

ByteTables build_byte_tables() {
    ByteTables t;
    build_latin(t);
    build_dec_and_next(t);
    build_national(t);
    build_cyrillic(t);
    build_short_koi(t);
    return t;
}

} // namespace

const ByteTables& byte_tables() {
    static const ByteTables t = build_byte_tables();
    return t;
}

} // namespace lv
