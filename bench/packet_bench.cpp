// Packet layer throughput: the block checks over a long data field, and
// whole packets built by spack and taken back by rpack over the in-memory
// line (its pipe and read-ahead included); and the data-field encoder and
// decoder over a file of random bytes, as a binary transfer with control
// characters unprefixed runs them.
#include <chrono>
#include <cstdlib>
#include <random>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "comm/line.h"
#include "files/files.h"
#include "protocol/encode.h"
#include "protocol/xfer.h"
#include "core/settings.h"
#include "protocol/packet.h"

using namespace lv;
using clk = std::chrono::steady_clock;

static double secs(clk::time_point a) {
    return std::chrono::duration<double>(clk::now() - a).count();
}

// Encodes a 32 MB random file field by field into 9,024-byte packets, then
// decodes the fields into a file; both must give the original bytes back.
static bool coding(size_t mb) {
    const size_t size = mb << 20;
    char dir[] = "/tmp/lvbenchXXXXXX";
    if (!mkdtemp(dir)) return false;
    std::string in = std::string(dir) + "/in", out = std::string(dir) + "/out";
    std::vector<unsigned char> data(size);
    std::mt19937_64 rng(1);
    for (auto& b : data)
        b = (unsigned char)rng();
    FILE* f = std::fopen(in.c_str(), "wb");
    if (!f || std::fwrite(data.data(), 1, size, f) != size || std::fclose(f) != 0) return false;

    settings.binary = 1;
    xfer.fmask = 0xFF;
    neg.lpcapu = 1;
    pkt.bctl = 3;
    for (int i = 1; i < 256; ++i)
        if (i <= 31 || (i >= 127 && i <= 159) || i == 255) enc.ctlprefix[size_t(i)] = 0;
    std::vector<std::string> fields;
    std::vector<unsigned char> buf(9024 + MAXGROUP + 1);
    if (zopeni(ZINFN, in) < 0) return false;
    enc.first = 1;
    auto t = clk::now();
    size_t wire = 0;
    for (int n; (n = getpkt_into(buf.data(), 9024, 0)) > 0;) {
        fields.emplace_back((const char*)buf.data(), size_t(n));
        wire += size_t(n);
    }
    double s = secs(t);
    zclose(ZINFN);
    std::printf("encoder: %.1f MB/s, %.4f field bytes per file byte\n", size / s / 1e6,
                double(wire) / size);
    if (zopeno(ZOUTFN, out) < 0) return false;
    t = clk::now();
    for (const auto& fl : fields)
        if (decodefield((const unsigned char*)fl.data(), int(fl.size()), PUTFIL, 0) < 0)
            return false;
    if (zclose(ZOUTFN) < 0) return false;
    s = secs(t);
    std::printf("decoder: %.1f MB/s\n", size / s / 1e6);
    std::vector<unsigned char> back(size + 1);
    f = std::fopen(out.c_str(), "rb");
    bool same = f && std::fread(back.data(), 1, size + 1, f) == size &&
                std::memcmp(back.data(), data.data(), size) == 0;
    if (f) std::fclose(f);
    std::remove(in.c_str());
    std::remove(out.c_str());
    rmdir(dir);
    if (!same) std::printf("decoded file differs from the original\n");
    return same;
}

// With an argument N: only the encoder and decoder, over N MB (for a
// profiler).
int main(int argc, char** argv) {
    if (argc > 1) return coding(size_t(std::atoi(argv[1]))) ? 0 : 5;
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
    return sink == 1 ? 4 : coding(32) ? 0 : 5;
}
