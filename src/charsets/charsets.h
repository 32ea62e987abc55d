// Character sets: the file sets a text file may be stored in, the transfer
// sets it travels in, the languages whose rules change a few letters, the
// translation functions between file and transfer sets with the two tables
// that say which function serves which pair, and the Japanese converter
// between the EUC transfer set and the Japanese file sets.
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
    FILE_SET_COUNT = 35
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
enum : int { AL_ROMAN = 1, AL_CYRIL = 2, AL_HEBREW = 5, AL_JAPAN = 7, AL_NONE = 999 };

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
// pairs that need none).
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
// the terminal go from one file set to the other through it.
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
// or Japanese.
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
// no function or it changes nothing. Called by transaction_init and by an incoming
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

} // namespace lv
