// What arrives from the other side, as INPUT and SCRIPT see it: the text
// matcher against a plain search over arbitrary streams, the decoding of
// SCRIPT texts, and OUTPUT's walk over an expanded text. No I/O, no waits.
#include <cstddef>
#include <cstdint>
#include <string>

#include "script/converse.h"

using namespace lv;

namespace {

void require(bool ok) {
    if (!ok) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::string in(reinterpret_cast<const char*>(data + 1), size - 1);

    // The matcher: the first byte says how much of the rest is the text.
    size_t tl = std::min<size_t>(data[0] % 32 + 1, in.size());
    std::string text = in.substr(0, tl), stream = in.substr(tl, 8192);
    if (!text.empty()) {
        TextMatcher m(text);
        size_t got = std::string::npos;
        for (size_t i = 0; i < stream.size(); ++i)
            if (m.feed((unsigned char)stream[i])) {
                got = i + 1 - text.size();
                break;
            }
        require(got == stream.find(text));
    }

    // SCRIPT texts: every field of the whole input, bounded.
    size_t pos = 0;
    while (pos < in.size()) {
        size_t before = pos;
        ScriptText t = script_text_decode(in, pos);
        require(t.whole().size() <= size_t(SCRIPT_TEXT_MAX));
        require(t.timeout == -1 || (t.timeout >= 1 && t.timeout <= 99));
        if (pos == before) ++pos; // on a "-" or a blank
    }

    // OUTPUT: the protected copy fits its room, and the walk never gives
    // more bytes than the text holds.
    std::string copy;
    if (output_protect(in, copy, 1033)) require(copy.size() <= 1033);
    size_t bytes = 0;
    output_walk(in, [&](int c) {
        require(c >= -2 && c <= 255);
        if (c >= 0) ++bytes;
    });
    require(bytes <= in.size());
    return 0;
}
