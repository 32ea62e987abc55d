// Applying a composed table to bytes: in place (32 bytes at a time where
// the processor allows and ASCII is left alone), appended to a string with
// the two-byte results, and TRANSLATE's loop from one file slot to another.
#include "charsets/charsets.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <cstring>

#include "files/files.h"

namespace lv {

namespace {

#if defined(__x86_64__)
// For a table that leaves ASCII alone: 32 bytes at a time, each byte with
// the top bit set looked up in the 16-entry row of its high nibble.
__attribute__((target("avx2"))) size_t map_avx2(const unsigned char* m, unsigned char* p,
                                                size_t n) {
    __m256i row[8];
    for (int k = 0; k < 8; ++k)
        row[k] = _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + 128 + 16 * k)));
    const __m256i nib = _mm256_set1_epi8(0x0F);
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        if (_mm256_movemask_epi8(v) == 0) continue;
        __m256i lo = _mm256_and_si256(v, nib);
        __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), nib);
        __m256i r = v;
        for (int k = 0; k < 8; ++k) {
            __m256i sel = _mm256_cmpeq_epi8(hi, _mm256_set1_epi8(char(8 + k)));
            r = _mm256_blendv_epi8(r, _mm256_shuffle_epi8(row[k], lo), sel);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + i), r);
    }
    return i;
}
const bool have_avx2 = __builtin_cpu_supports("avx2");
#endif

} // namespace

void cs_map(const CsTable& t, unsigned char* p, size_t n) {
    if (t.is_identity) return;
    const unsigned char* m = t.one.data();
    size_t i = 0;
#if defined(__x86_64__)
    if (t.ascii && have_avx2) i = map_avx2(m, p, n);
#endif
    for (; i < n; ++i)
        p[i] = m[p[i]];
}

void cs_run(const CsTable& t, const unsigned char* in, size_t n, std::string& out) {
    if (t.is_identity) {
        out.append(reinterpret_cast<const char*>(in), n);
        return;
    }
    size_t base = out.size();
    out.resize(base + (t.has_two ? 2 * n : n));
    unsigned char* o = reinterpret_cast<unsigned char*>(out.data()) + base;
    size_t k = 0;
    if (!t.has_two) {
        std::memcpy(o, in, n);
        cs_map(t, o, n);
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = in[i];
        o[k++] = t.one[c];
        if (t.two[c]) o[k++] = t.two[c];
    }
    out.resize(base + k);
}

int cs_translate_files(const CsTable& t, bool (*stop)()) {
    std::string out;
    for (;;) {
        if (stop && stop()) return -3;
        int c = file_fill_send_buffer();
        if (c == -1) return 1;
        if (c < 0) return -2;
        // The buffer just read, with its first byte (a byte given back by
        // the line reader is not in it and goes alone).
        unsigned char* p = file_layer.send_file_buffer.data() + file_layer.send_pos;
        size_t n = size_t(file_layer.send_left);
        if (file_layer.send_pos == 1 && file_layer.send_file_buffer[0] == c) {
            --p;
            ++n;
        } else {
            unsigned char b = (unsigned char)c;
            out.clear();
            cs_run(t, &b, 1, out);
            if (file_write(SLOT_RECEIVE, out.data(), out.size()) < 0) return -1;
        }
        file_layer.send_pos += file_layer.send_left;
        file_layer.send_left = 0;
        if (t.has_two) {
            out.clear();
            cs_run(t, p, n, out);
            if (file_write(SLOT_RECEIVE, out.data(), out.size()) < 0) return -1;
            continue;
        }
        // One byte for one: translated where it lies.
        cs_map(t, p, n);
        if (file_write(SLOT_RECEIVE, p, n) < 0) return -1;
    }
}

} // namespace lv
