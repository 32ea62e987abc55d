// Packet layer throughput: the block checks over a long data field, and
// whole packets built by spack and taken back by rpack over the in-memory
// line (its pipe and read-ahead included).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "comm/lvotio.h"
#include "core/lvoglob.h"
#include "protocol/lvopkt.h"

using namespace lv;
using clk = std::chrono::steady_clock;

static double secs(clk::time_point a) {
    return std::chrono::duration<double>(clk::now() - a).count();
}

int main() {
    std::vector<unsigned char> text(9000);
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = (unsigned char)('!' + i % 90);
    const int rounds = 20000;
    unsigned sink = 0;
    auto t = clk::now();
    for (int i = 0; i < rounds; ++i)
        sink += chk3(text.data(), int(text.size()), 0xFF);
    std::printf("crc16: %.1f MB/s\n", rounds * 9000.0 / secs(t) / 1e6);
    t = clk::now();
    for (int i = 0; i < rounds; ++i)
        sink += unsigned(chk2(text.data(), int(text.size()), 0xFF));
    std::printf("12-bit sum: %.1f MB/s\n", rounds * 9000.0 / secs(t) / 1e6);

    FakeLine fake;
    if (inibufs(IBUFL, IBUFL) < 0 || pktinit() < 0 || ttopen_fake(fake) != 0) return 1;
    neg.timint = 5;
    pkt.block_check_in_use = pkt.bctl = 3;
    const int packets = 5000;
    t = clk::now();
    for (int i = 0; i < packets; ++i) {
        std::memcpy(pkt.data, text.data(), 9000);
        if (spack('D', i % 64, 9000, pkt.data) < 0 || !fake.feed(fake.out)) return 2;
        fake.out.clear();
        pkt.sndtyp = 0;
        if (rpack() != 'D') return 3;
        freerpkt(pkt.rsn);
    }
    double s = secs(t);
    std::printf("spack+rpack, 9,000-byte packets: %.1f us per packet, %.1f MB/s\n",
                s / packets * 1e6, packets * 9000.0 / s / 1e6);
    return sink == 1 ? 4 : 0;
}
