// Packet layer throughput: the block checks over a long data field, and
// whole packets built by spack and taken back by rpack over a socketpair.
#include <sys/socket.h>
#include <unistd.h>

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

    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 1;
    if (inibufs(IBUFL, IBUFL) < 0 || pktinit() < 0) return 1;
    line.ttyfd = sv[0];
    line.ttinherit = true;
    neg.timint = 5;
    pkt.block_check_in_use = pkt.bctl = 3;
    std::vector<char> buf(20000);
    const int packets = 5000;
    t = clk::now();
    for (int i = 0; i < packets; ++i) {
        std::memcpy(pkt.data, text.data(), 9000);
        int n = spack('D', i % 64, 9000, pkt.data);
        if (n < 0 || read(sv[1], buf.data(), size_t(n)) != n ||
            write(sv[1], buf.data(), size_t(n)) != n)
            return 2;
        pkt.sndtyp = 0;
        if (rpack() != 'D') return 3;
        freerpkt(pkt.rsn);
    }
    double s = secs(t);
    std::printf("spack+rpack, 9,000-byte packets: %.1f us per packet, %.1f MB/s\n",
                s / packets * 1e6, packets * 9000.0 / s / 1e6);
    return sink == 1 ? 4 : 0;
}
