// Parity sensing for the packet reader. The packet layer owns sense_parity; this
// weak definition only stands in while that one is not linked, and yields to
// it without a clash once it is.
#include "comm/line.h"

namespace lv {

namespace {
// c with its top bit chosen so that the byte has an even number of ones.
unsigned char even_form(unsigned char c) {
    unsigned char v = c & 0x7F, ones = 0;
    for (unsigned char b = v; b; b >>= 1)
        ones ^= b & 1;
    return (unsigned char)(v | (ones << 7));
}
} // namespace

__attribute__((weak)) int sense_parity(const unsigned char* s, int start, int n) {
    if (n < 5 || (s[0] & 0x7F) != start) return -1;
    int top = 0, even = 0;
    for (int i = 0; i < 4; ++i) {
        if (s[i] & 0x80) ++top;
        if (s[i] == even_form(s[i])) ++even;
    }
    if (top == 0) return 0;
    if (top == 4) return 'm';
    if (even == 4) return 'e';
    if (even == 0) return 'o';
    return -1;
}

} // namespace lv
