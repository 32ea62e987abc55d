// Data fields: bytes (a file, a string) into the printable characters of a
// packet's data field and back, with control, eighth-bit and repeat-count
// prefixing and locking shifts as negotiated; and the reset of the whole
// protocol's per-transaction state before a transaction starts.
//
// The encoder builds each character group in a small scratch area and puts
// it in the field only when it fits, so nothing is ever written past the
// limit; a group that does not fit waits for the next field, except that a
// field always takes its first group (a tiny negotiated packet cannot end
// a file early). The decoder reads a field by its length and never past it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "charsets/charsets.h"

namespace lv {

enum DecTarget : int { TO_FILE, TO_SCREEN, TO_STRING };

inline constexpr int MAX_GROUP_LENGTH =
    12; // longest encoding of one character (with shift and double)

// One character's encoding, with its locking-shift pair in front when one
// is needed.
struct EncGroup {
    std::array<unsigned char, MAX_GROUP_LENGTH> b{};
    int n = 0;
};

struct EncState {
    std::array<unsigned char, 256> control_prefixed = [] {
        std::array<unsigned char, 256> t{};
        for (int i = 0; i < 256; ++i)
            t[size_t(i)] = (i < 32 || i == 127 || (i >= 128 && i < 160) || i == 255);
        return t;
    }();

    // Encoder.
    int first = 1; // 1 before the first field, 0 while data remains, -1 input ended
    int rt = 0, lookahead_byte = 0;
    int repeat_count = 0;
    std::array<EncGroup, 2> pend; // character groups waiting for the next field
    int pending_count = 0;
    int size = 0, last_group_start = 0;
    int string_source = 0;
    std::string source_string; // the string being encoded (may hold any byte)
    size_t source_pos = 0;
    // Bytes of a two-byte source step (the LF of CR LF, a translation's
    // second byte) waiting in front of the source.
    std::array<unsigned char, 3> source_queue{};
    int source_queued = 0;
    int shifted = 0;
    // The translations of a text file, chosen by transaction_init (nullptr: none).
    const CsTable* send_translation = nullptr;
    const CsTable* receive_translation = nullptr;
    // A UTF-8 file's characters in the transfer set (nullptr: not UTF-8 or
    // transparent), the reader of its UTF-8 and the ill-formed parts met in
    // the current file.
    const FromUnicode* utf8_send = nullptr;
    Utf8Decoder utf8_reader;
    int64_t invalid_utf8 = 0;
    int64_t file_chars = 0, repeat_chars = 0;

    // Decoder.
    int quote_next = 0;
    int pending_cr = 0;                   // text file: a CR waits to see whether LF follows
    std::string* string_target = nullptr; // the string target
    size_t string_capacity = 0;           // its capacity
    int string_overflow = 0;              // the string target was full
    int capturing = 0;                    // a reply is being captured (REMOTE QUERY)
    std::string capture;
};
extern EncState enc;

// Data field length for a packet length.
int data_limit(int bufmax);
// Fills a data field at dst (room for bufmax + MAX_GROUP_LENGTH bytes); returns its
// length, 0 at the end of the input.
int encode_field_into(unsigned char* dst, int bufmax, int xlate);
// The same at the current send slot's data position.
int encode_field(int bufmax, int xlate);
// Encodes a whole string into the current data field; 0 fitted, -1 not all of it.
int encode_string(const std::string& s);
int encode_string_into(unsigned char* dst, const std::string& s, int bufmax);
int shift_ahead(int bit);
// Decodes a field of len bytes (stopping at a NUL) into the target. 0, or -1
// when writing failed or the string target overflowed (enc.string_overflow).
int decode_field(const unsigned char* field, int len, int target, int xlate);
// decode_field into a string of at most cap bytes; -1 when it did not fit.
int decode_string(const unsigned char* field, int len, std::string& out, size_t cap);
// Writes a CR held back by the text-mode line-end conversion.
int decode_flush();
int transaction_init();

} // namespace lv
