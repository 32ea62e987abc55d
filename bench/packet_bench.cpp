// Packet layer throughput: the block checks over a long data field, and
// whole packets built by send_packet and taken back by read_packet over the in-memory
// line (its pipe and read-ahead included); and the data-field encoder and
// decoder over a file of random bytes, as a binary transfer with control
// characters unprefixed runs them.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "comm/line.h"
#include "core/settings.h"
#include "files/files.h"
#include "protocol/encode.h"
#include "protocol/packet.h"
#include "protocol/xfer.h"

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
    xfer.file_byte_mask = 0xFF;
    neg.long_packets_on = 1;
    pkt.block_check_length = 3;
    for (int i = 1; i < 256; ++i)
        if (i <= 31 || (i >= 127 && i <= 159) || i == 255) enc.control_prefixed[size_t(i)] = 0;
    std::vector<std::string> fields;
    std::vector<unsigned char> buf(9024 + MAX_GROUP_LENGTH + 1);
    if (file_open_input(SLOT_SEND, in) < 0) return false;
    enc.first = 1;
    auto t = clk::now();
    size_t wire = 0;
    for (int n; (n = encode_field_into(buf.data(), 9024, 0)) > 0;) {
        fields.emplace_back((const char*)buf.data(), size_t(n));
        wire += size_t(n);
    }
    double s = secs(t);
    file_close(SLOT_SEND);
    std::printf("encoder: %.1f MB/s, %.4f field bytes per file byte\n", size / s / 1e6,
                double(wire) / size);
    if (file_open_output(SLOT_RECEIVE, out) < 0) return false;
    t = clk::now();
    for (const auto& fl : fields)
        if (decode_field((const unsigned char*)fl.data(), int(fl.size()), TO_FILE, 0) < 0)
            return false;
    if (file_close(SLOT_RECEIVE) < 0) return false;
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
        sink += check_crc16(text.data(), int(text.size()), 0xFF);
    std::printf("crc16: %.1f MB/s\n", rounds * 9000.0 / secs(t) / 1e6);
    t = clk::now();
    for (int i = 0; i < rounds; ++i)
        sink += unsigned(check_12bit(text.data(), int(text.size()), 0xFF));
    std::printf("12-bit sum: %.1f MB/s\n", rounds * 9000.0 / secs(t) / 1e6);

    FakeLine fake;
    if (init_buffers(START_BUFFER_SIZE, START_BUFFER_SIZE) < 0 || packet_init() < 0 ||
        line_open_fake(fake) != 0)
        return 1;
    neg.read_timeout = 5;
    pkt.block_check_in_use = pkt.block_check_length = 3;
    const int packets = 5000;
    t = clk::now();
    for (int i = 0; i < packets; ++i) {
        std::memcpy(pkt.data, text.data(), 9000);
        if (send_packet('D', i % 64, 9000, pkt.data) < 0 || !fake.feed(fake.out)) return 2;
        fake.out.clear();
        pkt.last_sent_type = 0;
        if (read_packet() != 'D') return 3;
        free_received_packet(pkt.received_seq);
    }
    double s = secs(t);
    std::printf("spack+rpack, 9,000-byte packets: %.1f us per packet, %.1f MB/s\n",
                s / packets * 1e6, packets * 9000.0 / s / 1e6);
    return sink == 1 ? 4 : coding(32) ? 0 : 5;
}
