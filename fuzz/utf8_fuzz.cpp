// Arbitrary bytes as a UTF-8 text file: read a byte at a time, the result
// must equal a reader that looks ahead (each maximal ill-formed part one
// BAD_UTF8), every character must be a scalar value, well-formed input must
// come back byte for byte, and what is written for the bad parts must read
// back without a bad part. The same bytes as EUC received into a UTF-8 file
// must give well-formed UTF-8, and every character sent in a transfer set
// must give one or two bytes, the second never NUL.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "charsets/charsets.h"

using namespace lv;

namespace {

void require(bool ok) {
    if (!ok) __builtin_trap();
}

// The allowed range of the byte after lead byte b, and how many follow it
// (0: b cannot lead).
int trail_count(unsigned char b, unsigned char& lo, unsigned char& hi) {
    lo = 0x80;
    hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) return 1;
    if (b >= 0xE0 && b <= 0xEF) {
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
        return 2;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
        return 3;
    }
    return 0;
}

// The whole input at once, looking ahead.
std::vector<uint32_t> read_ahead(const uint8_t* p, size_t n) {
    std::vector<uint32_t> out;
    size_t i = 0;
    while (i < n) {
        unsigned char b = p[i];
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        unsigned char lo, hi;
        int k = trail_count(b, lo, hi);
        if (k == 0) {
            out.push_back(BAD_UTF8);
            ++i;
            continue;
        }
        uint32_t cp = b & (k == 1 ? 0x1F : k == 2 ? 0x0F : 0x07);
        size_t j = i + 1;
        int got = 0;
        while (got < k && j < n && p[j] >= lo && p[j] <= hi) {
            cp = cp << 6 | (p[j] & 0x3F);
            lo = 0x80;
            hi = 0xBF;
            ++j;
            ++got;
        }
        out.push_back(got == k ? cp : BAD_UTF8);
        i = j;
    }
    return out;
}

std::vector<uint32_t> read_streaming(const uint8_t* p, size_t n) {
    std::vector<uint32_t> out;
    Utf8Decoder d;
    uint32_t u[2];
    for (size_t i = 0; i < n; ++i) {
        int k = d.feed(p[i], u);
        require(k >= 0 && k <= 2);
        out.insert(out.end(), u, u + k);
    }
    int k = d.finish(u);
    out.insert(out.end(), u, u + k);
    require(d.finish(u) == 0);
    return out;
}

int sink_into(int c, void* ctx) {
    static_cast<std::string*>(ctx)->push_back(char(c));
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 20000) return 0;
    std::vector<uint32_t> got = read_streaming(data, size);
    require(got == read_ahead(data, size));

    std::string written;
    bool bad = false;
    for (uint32_t u : got) {
        require(u == BAD_UTF8 || (u <= 0x10FFFF && !(u >= 0xD800 && u <= 0xDFFF)));
        bad = bad || u == BAD_UTF8;
        unsigned char b[4];
        int k = utf8_encode(u == BAD_UTF8 ? REPLACEMENT_CHARACTER : u, b);
        written.append(reinterpret_cast<char*>(b), size_t(k));
    }
    if (!bad) require(written.size() == size && std::memcmp(written.data(), data, size) == 0);
    std::vector<uint32_t> again =
        read_streaming(reinterpret_cast<const uint8_t*>(written.data()), written.size());
    require(again.size() == got.size());
    for (size_t i = 0; i < got.size(); ++i)
        require(again[i] == (got[i] == BAD_UTF8 ? REPLACEMENT_CHARACTER : got[i]));

    // EUC (and an 8-bit set) received into UTF-8: always well-formed.
    for (int tcs : {TC_JEUC, TC_HEBREW}) {
        std::string out;
        utf8_out_reset();
        for (size_t i = 0; i < size; ++i)
            require(utf8_out(tcs, data[i], sink_into, &out) == 0);
        require(utf8_out_end(tcs, sink_into, &out) == 0);
        for (uint32_t u : read_streaming(reinterpret_cast<const uint8_t*>(out.data()), out.size()))
            require(u != BAD_UTF8);
    }

    // The characters read, in every transfer set.
    static const FromUnicode tables[] = {
        unicode_to_transfer(TC_USASCII, 0), unicode_to_transfer(TC_1LATIN, 0),
        unicode_to_transfer(TC_2LATIN, 0),  unicode_to_transfer(TC_CYRILL, L_RUSSIAN),
        unicode_to_transfer(TC_HEBREW, 0),  unicode_to_transfer(TC_JEUC, L_GERMAN)};
    for (const auto& t : tables)
        for (uint32_t u : got) {
            unsigned char b[2];
            int k = t.map(u, b);
            require(k == 1 || (k == 2 && b[1] != 0));
        }
    return 0;
}
