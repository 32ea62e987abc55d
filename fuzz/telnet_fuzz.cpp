// Arbitrary bytes from a TELNET peer, cut into reads at places the input
// chooses: the state machine must give the same data however the bytes are
// split, never more data than it was given, a bounded subnegotiation, and a
// bounded number of replies; and data it sends, once escaped, must come
// back unchanged through a fresh machine.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "comm/telnet.h"

using namespace lv;

namespace {

void require(bool ok) {
    if (!ok) __builtin_trap();
}

struct Run {
    std::string data, out;
    int echo = 0;
    bool broken = false;
};

// Feeds in to a fresh machine in pieces of the sizes given (cycling).
Run feed(const std::vector<uint8_t>& in, const std::vector<int>& cuts, int rows, int cols) {
    Telnet t;
    t.terminal_type = "VT100";
    t.rows = rows;
    t.cols = cols;
    tn_reset(t, 1);
    Run r;
    std::vector<unsigned char> buf(in.size() + 1);
    size_t at = 0, k = 0;
    while (at < in.size() && !t.broken) {
        size_t n = cuts.empty() ? in.size() : size_t(cuts[k++ % cuts.size()]);
        if (n > in.size() - at) n = in.size() - at;
        int d = tn_receive(t, in.data() + at, int(n), buf.data());
        require(d >= 0 && size_t(d) <= n);
        r.data.append(reinterpret_cast<char*>(buf.data()), size_t(d));
        require(t.sb.size() <= size_t(TN_SUBNEG_MAX) + 1);
        at += n;
    }
    r.out = t.out;
    r.echo = t.echo;
    r.broken = t.broken;
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    // The first bytes choose the screen size and the read sizes.
    int rows = data[0], cols = data[1] * 2;
    int ncuts = data[2] % 8;
    if (size < size_t(3 + ncuts)) return 0;
    std::vector<int> cuts;
    for (int i = 0; i < ncuts; ++i)
        cuts.push_back(1 + data[3 + i] % 16);
    std::vector<uint8_t> in(data + 3 + ncuts, data + size);

    Run whole = feed(in, {}, rows, cols);
    Run pieces = feed(in, cuts, rows, cols);
    require(whole.data == pieces.data);
    require(whole.out == pieces.out);
    require(whole.echo == pieces.echo && whole.broken == pieces.broken);
    // At most TN_MAX_REPLIES answers of 3 bytes per option, and subnegotiation
    // answers (terminal type, window size) bounded by what asked for them.
    require(whole.out.size() <= 256 * 3 * size_t(TN_MAX_REPLIES) + in.size() * 30);

    // Data escaped for sending reads back as itself.
    std::string esc;
    tn_escape(in.data(), int(in.size()), esc);
    std::vector<uint8_t> e(esc.begin(), esc.end());
    Run back = feed(e, cuts, rows, cols);
    require(back.data == std::string(in.begin(), in.end()));
    require(back.out.empty() && !back.broken);
    return 0;
}
