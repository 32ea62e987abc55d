// Character sets: the file sets a text file may be stored in, the transfer
// sets it travels in, the languages whose rules change a few letters, the
// translation functions between file and transfer sets with the two tables
// that say which function serves which pair, and the Japanese converter
// between the EUC transfer set and the Japanese file sets. UTF-8 files do
// not fit a byte table: they go through Unicode (the sets' characters by
// code, and back), see the last section.
//
// A translation function turns one byte into one or two bytes (a letter
// that the target set lacks may become two letters, "ä" → "ae"). Nothing
// calls the functions byte by byte on a data path: before use they are
// composed, for the language in force, into a CsTable, one lookup per byte.
// The transfer (the encoder and decoder), TRANSLATE, TRANSMIT and the
// terminal all use the same tables.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lv {

// File character sets, by code.
enum : int {
    FC_USASCII = 0,
    FC_UKASCII = 1,  // british
    FC_DUASCII = 2,  // dutch
    FC_FIASCII = 3,  // finnish
    FC_FRASCII = 4,  // french
    FC_FCASCII = 5,  // canadian-french
    FC_GEASCII = 6,  // german
    FC_HUASCII = 7,  // hungarian
    FC_ITASCII = 8,  // italian
    FC_NOASCII = 9,  // norwegian/danish
    FC_POASCII = 10, // portuguese
    FC_SPASCII = 11, // spanish
    FC_SWASCII = 12, // swedish
    FC_CHASCII = 13, // swiss
    FC_1LATIN = 14,
    FC_2LATIN = 15,
    FC_DECMCS = 16,
    FC_NEXT = 17,
    FC_CP437 = 18,
    FC_CP850 = 19,
    FC_CP852 = 20,
    FC_APPLE = 21,
    FC_DGMCS = 22,
    FC_HPR8 = 23,
    FC_CYRILL = 24,
    FC_CP866 = 25,
    FC_KOI7 = 26, // short-koi
    FC_KOI8 = 27,
    FC_JIS7 = 28,
    FC_SHJIS = 29,
    FC_JEUC = 30,
    FC_JDEC = 31,
    FC_HE7 = 32,
    FC_HEBREW = 33,
    FC_CP862 = 34,
    FC_UTF8 = 35,
    FILE_SET_COUNT = 36
};

// Transfer character sets, by code.
enum : int {
    TC_TRANSP = 0,
    TC_USASCII = 1,
    TC_1LATIN = 2,
    TC_2LATIN = 3,
    TC_CYRILL = 4,
    TC_JEUC = 5,
    TC_HEBREW = 6,
    TRANSFER_SET_COUNT = 7
};

// Scripts of the sets.
enum : int {
    AL_ROMAN = 1,
    AL_CYRIL = 2,
    AL_HEBREW = 5,
    AL_JAPAN = 7,
    AL_UNICODE = 8, // every script
    AL_NONE = 999
};

struct FileSet {
    const char* keyword;
    const char* title; // shown by SHOW, the transfer display and the transaction log
    int size;
    int script;
};
struct TransferSet {
    const char* keyword;
    const char* title;
    int size;
    const char* designator; // in the character-set attribute and REMOTE SET 405
    int script;
};
extern const std::array<FileSet, FILE_SET_COUNT> file_sets;
extern const std::array<TransferSet, TRANSFER_SET_COUNT> transfer_sets;

// The language records: SET LANGUAGE stores the index of the record whose
// code it names; the translation rules test the code.
struct LanguageRecord {
    int code;
    const char* name;
};
inline constexpr int LANGUAGE_COUNT = 17;
extern const std::array<LanguageRecord, LANGUAGE_COUNT> language_records;
enum : int {
    L_NONE = 0,
    L_DUTCH = 1,
    L_FINNISH = 2,
    L_FRENCH = 3,
    L_GERMAN = 4,
    L_NORWEGIAN = 7,
    L_SWEDISH = 10,
    L_DANISH = 12,
    L_ICELANDIC = 13,
    L_RUSSIAN = 14,
};
// The index of the record with this language code, -1 none.
int lang_index(int code);
// The code of the current language (settings.language).
int lang_code();

// Title of a file set, of a transfer set ("?" for a code out of range).
const char* file_set_title(int fcs);
const char* transfer_set_title(int tcs);
// The transfer set whose designator equals d (without regard to case), the
// first in table order; -1 none. An empty designator is `transparent`.
int transfer_set_by_designator(const std::string& d);

// ---- Translation functions ------------------------------------------------------

// One byte in, one or two bytes out; returns how many. Total over 0..255.
using TranslateFn = int (*)(unsigned char in, unsigned char out[2]);

// The function sending from file set fcs into transfer set tcs, and the one
// receiving from tcs into fcs; nullptr where no translation is wanted (the
// transparent and Japanese transfer sets, the Japanese file sets, and the
// pairs that need none) or no byte function can serve (UTF-8).
TranslateFn send_translation_fn(int tcs, int fcs);
TranslateFn receive_translation_fn(int tcs, int fcs);

// A translation composed into a table: byte c becomes one[c], followed by
// two[c] when that is not 0 (a second byte is never NUL). A default table
// is the identity.
struct CsTable {
    std::array<unsigned char, 256> one = [] {
        std::array<unsigned char, 256> a{};
        for (int i = 0; i < 256; ++i)
            a[size_t(i)] = (unsigned char)i;
        return a;
    }();
    std::array<unsigned char, 256> two{};
    bool has_two = false;    // some byte gives two
    bool is_identity = true; // every byte gives itself
    bool ascii = true;       // every byte below 128 gives itself
};
inline int cs_byte(const CsTable& t, unsigned char c, unsigned char out[2]) {
    out[0] = t.one[c];
    if (t.two[c] == 0) return 1;
    out[1] = t.two[c];
    return 2;
}
// The table of f, then g on each byte that f gives (either may be null),
// under the rules of language code lang.
CsTable cs_compose(TranslateFn f, TranslateFn g, int lang);

// The transfer set to use between two file sets: TRANSLATE, TRANSMIT and
// the terminal go from one file set to the other through it. With UTF-8 on
// one side it is the set that holds the other side's script (EUC for the
// Japanese sets).
int transfer_set_between(int first, int second);

// ---- For TRANSLATE, TRANSMIT and the terminal -----------------------------------

enum : int {
    // Latin-1 → ASCII in its form for file output (the receiving rules) also
    // where the send table would use its sending form: what TRANSLATE wants.
    CS_FILEOUT = 1,
};
// The translation from file set `from` to file set `to` through transfer
// set via (-1: transfer_set_between(from, to)): the send function of (via, from) then the
// receive function of (via, to), under language code lang (-1: the current
// language). The identity when from equals to, or when via is transparent
// or Japanese, and when either is UTF-8 (see cs_translate_unicode).
CsTable cs_between(int from, int to, int via = -1, int lang = -1, int flags = 0);
// Appends the translation of n bytes to out.
void cs_run(const CsTable& t, const unsigned char* in, size_t n, std::string& out);
// Translates n bytes where they lie; only for a table without two-byte results.
void cs_map(const CsTable& t, unsigned char* p, size_t n);
// TRANSLATE's loop: the file open on SLOT_SEND through t into the file open on
// SLOT_RECEIVE, a buffer at a time. stop, when given, is asked between buffers
// (an interrupt). 1 done, -1 write error, -2 read error, -3 stopped.
int cs_translate_files(const CsTable& t, bool (*stop)() = nullptr);

// ---- The transfer's translation -------------------------------------------------

// Composes the functions of (tcs, fcs) for the current language into the
// transfer's send and receive tables; returns them, nullptr where there is
// no function or it changes nothing (a UTF-8 file: see cs_utf8_send_table
// and utf8_out). Called by transaction_init and by an incoming
// character-set attribute.
const CsTable* cs_send_table(int tcs, int fcs);
const CsTable* cs_receive_table(int tcs, int fcs);

// ---- The Japanese converter -----------------------------------------------------

// A byte source: 0..255, or negative (-1 end, -2 read error).
using ByteSource = int (*)(void* ctx);
// A byte sink: 0 written, negative failed.
using ByteSink = int (*)(int c, void* ctx);

// Sending: the file's bytes in file set fcs, read through src, as EUC
// bytes. A half pair (a lead byte at the end of the input or before a byte
// that cannot follow it) gives '?', and the byte after it is read as
// itself. File sets other than the Japanese ones pass unchanged.
void euc_in_reset();
int euc_in(int fcs, ByteSource src, void* ctx);

// Receiving: EUC bytes written through sink in file set fcs. 0, or -1 when
// the sink failed. euc_out_end writes '?' for a half pair left at the end
// of the data. Non-Japanese file sets are written as EUC (unchanged).
void euc_out_reset();
int euc_out(int fcs, int c, ByteSink sink, void* ctx);
int euc_out_end(int fcs, ByteSink sink, void* ctx);

// ---- Unicode: UTF-8 files ----------------------------------------------------------

// Stands for one ill-formed part of a UTF-8 text (it is not a code point).
inline constexpr uint32_t BAD_UTF8 = 0x110000;
// Where a set has no character at a code.
inline constexpr uint32_t NO_UNICODE = 0xFFFF;
// What a UTF-8 file gets for a code that means no character.
inline constexpr uint32_t REPLACEMENT_CHARACTER = 0xFFFD;

// The character at code b of file set fcs, NO_UNICODE where the set has
// none (and for the Japanese sets and UTF-8, which are not one byte a
// character). Bytes 128..255 of a 7-bit set are no character.
uint32_t unicode_of(int fcs, unsigned char b);
// The code of character u in file set fcs (the lowest, where a set has it
// twice), -1 none. The table back from Unicode is built at first use.
int code_in_set(int fcs, uint32_t u);
// JIS X 0208, which the Japanese sets share: the character at row r, cell
// c (both 0..93), NO_UNICODE none; and the row << 8 | cell of u, -1 none.
uint32_t jis_unicode(int r, int c);
int jis_code(uint32_t u);

// UTF-8 read a byte at a time, so that a sequence may be split between
// reads. Only the shortest forms of the scalar values are taken; each
// maximal ill-formed part (a stray byte, a sequence cut short) is one
// BAD_UTF8.
struct Utf8Decoder {
    uint32_t cp = 0;
    int need = 0;                       // continuation bytes still expected
    unsigned char lo = 0x80, hi = 0xBF; // the range the next one must be in
    // Takes byte b: 0, 1 or 2 results in out (a sequence that b breaks,
    // then b itself when it completes a character or is one).
    int feed(unsigned char b, uint32_t out[2]);
    // At the end of the input: 1 with BAD_UTF8 in *out for a sequence left
    // unfinished, else 0. The decoder is then ready for a new input.
    int finish(uint32_t* out);
};
// The UTF-8 form of u into out; its length, 1 to 4. A value that is no
// scalar value gives U+FFFD.
int utf8_encode(uint32_t u, unsigned char out[4]);

// Characters into the bytes of a set, one or two each: a table for the
// code points below U+0800 and a sorted list of the others that give more
// than '?' (the rest).
struct FromUnicode {
    std::array<std::array<unsigned char, 2>, 0x800> low{}; // [1] 0: one byte
    struct High {
        uint32_t u;
        std::array<unsigned char, 2> b;
    };
    std::vector<High> high;
    int map(uint32_t u, unsigned char out[2]) const {
        const std::array<unsigned char, 2>* e = u < 0x800 ? &low[u] : find_high(u);
        out[0] = e ? (*e)[0] : (unsigned char)'?';
        if (!e || !(*e)[1]) return 1;
        out[1] = (*e)[1];
        return 2;
    }
    const std::array<unsigned char, 2>* find_high(uint32_t u) const;
};
// A UTF-8 text's characters in transfer set tcs (ascii, latin1-iso,
// latin2-iso, cyrillic-iso, hebrew-iso, japanese-euc) under the rules of
// language code lang: the set's own code; for a character it lacks, what
// the existing functions make of it from a set that has it (Latin-1,
// Latin-2, ISO Cyrillic, ISO Hebrew, NeXT, DEC Multinational: look-alikes,
// never a code page's table that only pairs leftover codes; for EUC, as the
// ASCII set would); else '?'.
FromUnicode unicode_to_transfer(int tcs, int lang);
// The transfer's table for sending a UTF-8 file in tcs under the current
// language, rebuilt by each call; nullptr for the transparent set.
const FromUnicode* cs_utf8_send_table(int tcs);

// Receiving into a UTF-8 file: the bytes of transfer set tcs written
// through sink as UTF-8, a byte at a time (an EUC pair may be split between
// calls). A code the set does not define, and an EUC pair cut short, give
// U+FFFD. 0, or -1 when the sink failed. utf8_out_end finishes a pair left
// at the end of the data; both leave the state reset.
void utf8_out_reset();
int utf8_out(int tcs, int c, ByteSink sink, void* ctx);
int utf8_out_end(int tcs, ByteSink sink, void* ctx);
// The characters of an 8-bit transfer set by code (U+FFFD where none), for
// a receiver that goes a buffer at a time; nullptr for EUC and transparent.
const std::array<uint32_t, 256>* transfer_set_unicode(int tcs);

// TRANSLATE with UTF-8 on one side: the file open on SLOT_SEND in
// set from into the file open on SLOT_RECEIVE in set to, through Unicode. A
// character the output set lacks becomes what the transfer set between the
// two would make of it, received into the output set; ill-formed UTF-8
// becomes the output set's '?' (U+FFFD for UTF-8) and is counted in
// invalid. Results as cs_translate_files.
int cs_translate_unicode(int from, int to, int lang, bool (*stop)(), int64_t& invalid);

} // namespace lv
