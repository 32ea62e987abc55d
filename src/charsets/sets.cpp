// The character sets and languages by code: the file sets a text file may
// be stored in, the transfer sets it travels in, the language records whose
// rules change a few letters, their titles, and the transfer set chosen
// between two file sets. The tables that translate between the sets are in
// byte_tables.cpp and translations.cpp.
#include "charsets/charsets.h"

#include <strings.h>

#include "core/settings.h"

namespace lv {

// Indexed by the FC_ codes, so the rows must stay in the enum's order. size is the number of codes
// (128 for a 7-bit set, 256 for an 8-bit one), and script is what transfer_set_between tests.
const std::array<FileSet, FILE_SET_COUNT> file_sets = {{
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
    {"utf8", "UTF-8", 0x110000, AL_UNICODE},
}};

// Indexed by the TC_ codes. transparent and ascii both have an empty designator.
// transfer_set_by_designator takes the first match, so an empty designator finds transparent (0),
// and moving ascii above it would change that.
const std::array<TransferSet, TRANSFER_SET_COUNT> transfer_sets = {{
    {"transparent", "TRANSPARENT", 256, "", AL_NONE},
    {"ascii", "ASCII", 128, "", AL_ROMAN},
    {"latin1-iso", "LATIN1, ISO 8859-1", 256, "I6/100", AL_ROMAN},
    {"latin2-iso", "LATIN2, ISO 8859-2", 256, "I6/101", AL_ROMAN},
    {"cyrillic-iso", "CYRILLIC, ISO 8859-5", 256, "I6/144", AL_CYRIL},
    {"japanese-euc", "KANJI (EUC)", 16384, "I14/87/13", AL_JAPAN},
    {"hebrew-iso", "HEBREW, ISO 8859-8", 256, "I6/138", AL_HEBREW},
}};

// Kept in order of name, not of code. settings.language holds an index into this table, while the
// L_ constants and the translation rules use the code: index 1 is Danish, with code 12. lang_index
// and lang_code convert between the two.
const std::array<LanguageRecord, LANGUAGE_COUNT> language_records = {{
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

int lang_index(int code) {
    for (int i = 0; i < LANGUAGE_COUNT; ++i)
        if (language_records[size_t(i)].code == code) return i;
    return -1;
}

// An index outside the table gives code 0, the record without language rules, instead of reading
// past the array.
int lang_code() {
    int i = settings.language;
    return i >= 0 && i < LANGUAGE_COUNT ? language_records[size_t(i)].code : 0;
}

const char* file_set_title(int fcs) {
    return fcs >= 0 && fcs < FILE_SET_COUNT ? file_sets[size_t(fcs)].title : "?";
}

const char* transfer_set_title(int tcs) {
    return tcs >= 0 && tcs < TRANSFER_SET_COUNT ? transfer_sets[size_t(tcs)].title : "?";
}

// strcasecmp makes the match ignore case, so "i6/100" finds latin1-iso (2). An unknown designator
// gives -1.
int transfer_set_by_designator(const std::string& d) {
    for (int i = 0; i < TRANSFER_SET_COUNT; ++i)
        if (strcasecmp(transfer_sets[size_t(i)].designator, d.c_str()) == 0) return i;
    return -1;
}

// The tests run in order and the first that holds decides. A code outside the file sets has script
// 0, which matches no case and ends at Latin-1. Examples: UTF-8 with cp852 gives latin2-iso; UTF-8
// with UTF-8 gives transparent; latin1-iso with japanese-euc gives transparent; cp852 with
// hebrew-iso gives latin2-iso, because the Latin-2 test comes before the Hebrew one; cp866 with
// koi8-cyrillic gives cyrillic-iso.
int transfer_set_between(int first, int second) {
    auto script = [](int s) {
        return s >= 0 && s < FILE_SET_COUNT ? file_sets[size_t(s)].script : 0;
    };
    if (first == FC_UTF8 || second == FC_UTF8) {
        // UTF-8 holds everything: the other side's script decides.
        int other = first == FC_UTF8 ? second : first;
        switch (script(other)) {
        case AL_JAPAN: return TC_JEUC;
        case AL_CYRIL: return TC_CYRILL;
        case AL_HEBREW: return TC_HEBREW;
        case AL_UNICODE: return TC_TRANSP;
        }
        return other == FC_2LATIN || other == FC_CP852 ? TC_2LATIN : TC_1LATIN;
    }
    if (script(first) == AL_JAPAN || script(second) == AL_JAPAN) return TC_TRANSP;
    if (script(second) == AL_CYRIL) return TC_CYRILL;
    if (first == FC_2LATIN || first == FC_CP852 || second == FC_2LATIN || second == FC_CP852)
        return TC_2LATIN;
    if (script(first) == AL_HEBREW || script(second) == AL_HEBREW) return TC_HEBREW;
    return TC_1LATIN;
}

} // namespace lv
