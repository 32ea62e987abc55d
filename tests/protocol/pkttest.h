// Helpers for the packet-layer tests: fresh state, the in-memory line, and
// a peer that builds and parses packets with its own plain code (bitwise
// CRC, straight sums) so that the layer is checked against an independent
// computation, not against itself.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "comm/line.h"
#include "core/log.h"
#include "core/program.h"
#include "core/settings.h"
#include "protocol/packet.h"

namespace pt {

inline unsigned ref_crc(const std::string& s) {
    unsigned crc = 0;
    for (unsigned char b : s) {
        crc ^= b;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1;
    }
    return crc;
}

inline unsigned ref_sum(const std::string& s) {
    unsigned v = 0;
    for (unsigned char b : s)
        v += b;
    return v & 0xFFF;
}

// The check characters of type t over s.
inline std::string ref_check(const std::string& s, int t) {
    unsigned v = ref_sum(s);
    std::string r;
    switch (t) {
    case 1: r += char(32 + ((v + ((v & 0xC0) >> 6)) & 0x3F)); break;
    case 2:
        r += char(32 + ((v >> 6) & 0x3F));
        r += char(32 + (v & 0x3F));
        break;
    case 4:
        r += char(33 + ((v >> 6) & 0x3F));
        r += char(33 + (v & 0x3F));
        break;
    case 3: {
        unsigned c = ref_crc(s);
        r += char(32 + ((c >> 12) & 0x0F));
        r += char(32 + ((c >> 6) & 0x3F));
        r += char(32 + (c & 0x3F));
        break;
    }
    }
    return r;
}

inline int check_len(int t) {
    return t == 4 ? 2 : t;
}

// A whole packet as a peer would send it, terminator included.
inline std::string mkpkt(char type, int seq, const std::string& data, int t, int mark = 1,
                         int eol = 13) {
    int cl = check_len(t);
    std::string body;
    if (2 + int(data.size()) + cl > 94) {
        int n = int(data.size()) + cl;
        std::string h;
        h += ' ';
        h += char(32 + seq);
        h += type;
        h += char(32 + n / 95);
        h += char(32 + n % 95);
        h += ref_check(h, 1);
        body = h + data;
    } else {
        body += char(32 + int(data.size()) + cl + 2);
        body += char(32 + seq);
        body += type;
        body += data;
    }
    return std::string(1, char(mark)) + body + ref_check(body, t) + char(eol);
}

struct Parsed {
    char type = 0;
    int seq = -1;
    std::string data;
    bool ok = false;
};

// Parses one packet as the peer sees it (mark, no parity, terminator
// stripped), verifying the check of type t (1 for 'S' and 'I').
inline Parsed parse(const std::string& p, int t) {
    Parsed r;
    if (p.size() < 5 || p[0] != 1) return r;
    r.seq = (unsigned char)p[2] - 32;
    r.type = p[3];
    int cl = (r.type == 'S' || r.type == 'I') ? 1 : check_len(t);
    size_t hl = p[1] == ' ' ? 7 : 4;
    size_t n = p[1] == ' ' ? size_t(((unsigned char)p[4] - 32) * 95 + (unsigned char)p[5] - 32)
                           : size_t((unsigned char)p[1] - 32 - 2);
    if (hl + n > p.size()) return r;
    r.data = p.substr(hl, n - cl);
    std::string cover = p.substr(1, hl - 1 + n - cl);
    int ct = (t == 4 && cl == 2) ? 4 : cl;
    r.ok = p.substr(hl + n - cl, cl) == ref_check(cover, ct);
    return r;
}

// Fresh packet layer over the in-memory line: what the peer sends is fed
// in, what our side writes collects in the line's record.
struct Link {
    lv::FakeLine fake;
    Link() {
        reset();
        if (lv::line_open_fake(fake) != 0) ADD_FAILURE() << "fake line";
    }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    static void reset() {
        lv::pkt = lv::PacketState{};
        lv::neg = lv::NegState{};
        lv::settings = lv::Settings{};
        lv::core.start_state = 0;
        lv::core.exit_status = 0;
        lv::core.success = 1;
        lv::line.data_parity = 0;
        lv::line.packets_read = 0;
        lv::line.open_modem_type = 0;
        lv::line.read_ahead_count = lv::line.read_ahead_next = 0;
        ASSERT_EQ(lv::init_buffers(lv::START_BUFFER_SIZE, lv::START_BUFFER_SIZE), 0);
        ASSERT_EQ(lv::packet_init(), 0);
        lv::neg.read_timeout = 1;
    }

    void put(const std::string& s) { ASSERT_TRUE(fake.feed(s)); }
    // Reads end at once when nothing more was fed (writes fail from then on).
    void hang_up() { fake.hungup = true; }

    // Everything our side wrote since the last call.
    std::string take() {
        std::string out;
        out.swap(fake.out);
        return out;
    }
    // The same, split into packets at the terminator.
    std::vector<Parsed> packets(int t) {
        std::vector<Parsed> r;
        std::string cur;
        for (char c : take()) {
            if (c == 13) {
                r.push_back(parse(cur, t));
                cur.clear();
            } else {
                cur += c;
            }
        }
        return r;
    }
};

inline std::string data_of() {
    return std::string(reinterpret_cast<const char*>(lv::pkt.received_data),
                       size_t(lv::pkt.received_data_length));
}

inline void use_check(int t) {
    lv::pkt.block_check_in_use = t;
    lv::pkt.block_check_length = check_len(t);
}

} // namespace pt
