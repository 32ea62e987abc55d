// The character set translation's own pieces, shared by its files only:
// the character maps of the 8-bit sets (generated into charmaps.inc), the
// thirteen positions a national set may change, and the byte tables built
// from them once, at first use.
#pragma once

#include <array>
#include <cstdint>

namespace lv {

namespace {
#include "charsets/charmaps.inc"
} // namespace

using ByteMap = std::array<unsigned char, 256>;
// A code where a map's set has no character.
inline constexpr uint16_t NO_CHAR = 0xFFFF;

// The thirteen positions a national set may change.
inline constexpr unsigned char national_positions[13] = {'#', '$', '@', '[', '\\', ']', '^',
                                                         '_', '`', '{', '|', '}',  '~'};

// The index of c among the national positions, -1 none.
inline int national_index(unsigned char c) {
    for (int i = 0; i < 13; ++i)
        if (national_positions[i] == c) return i;
    return -1;
}

// The code of character u in map m (the first), -1 none.
int code_of(const uint16_t* m, uint16_t u);

// Each table maps a byte of its first set to a byte of its second.
struct ByteTables {
    ByteMap latin1_to_ascii{}; // the table, without language rules
    ByteMap latin1_to_latin2{}, latin2_to_latin1{};
    // Permutations with Latin-1.
    ByteMap latin1_to_cp437{}, cp437_to_latin1{};
    ByteMap latin1_to_cp850{}, cp850_to_latin1{};
    ByteMap latin1_to_mac{}, mac_to_latin1{};
    ByteMap latin1_to_hp{}, hp_to_latin1{};
    ByteMap latin1_to_dg{}, dg_to_latin1{};
    // Permutations with Latin-2 and with Hebrew.
    ByteMap latin2_to_cp852{}, cp852_to_latin2{};
    ByteMap hebrew_to_cp862{}, cp862_to_hebrew{};
    ByteMap latin1_to_dec{}, dec_to_latin1{};
    ByteMap latin1_to_next{}, next_to_latin1{};
    // Indexed by file set (the national sets).
    std::array<ByteMap, 14> national_to_latin1{}, latin1_to_national{};
    ByteMap cyrillic_to_cp866{}, cp866_to_cyrillic{};
    ByteMap cyrillic_to_koi8{}, koi8_to_cyrillic{};
    ByteMap cyrillic_to_short_koi{}, short_koi_to_cyrillic{};
};

// The tables, built on the first call.
const ByteTables& byte_tables();

} // namespace lv
