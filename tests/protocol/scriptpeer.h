// A scripted peer on the other end of a pseudo-terminal: it builds
// packets with a type-1 check by its own plain code, reads the program's
// packets back, and asks again as a real peer would.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>

#include "core/platform/platform.h"
#include "lvtest.h"

namespace sp {

struct Pkt {
    int type = 0;
    int seq = -1;
    std::string data;
};

struct Peer {
    lvtest::PtyPair pty;
    int fd = pty.master; // the other end of the program's line
    std::string in;

    static std::string mk(int type, int seq, const std::string& data) {
        std::string body;
        body += char(32 + 3 + data.size());
        body += char(32 + seq);
        body += char(type);
        body += data;
        unsigned s = 0;
        for (unsigned char c : body)
            s += c;
        s &= 0xFFF;
        body += char(32 + ((s + ((s & 0xC0) >> 6)) & 0x3F));
        return "\x01" + body + "\r";
    }

    void send(int type, int seq, const std::string& data = "") {
        std::string p = mk(type, seq, data);
        ASSERT_EQ(write(fd, p.data(), p.size()), ssize_t(p.size()));
    }

    // The next packet the program sends (type-1 check verified).
    Pkt recv(int ms = 20000) {
        int64_t end = lv::plat_now_ms() + ms;
        for (;;) {
            size_t soh = in.find('\x01');
            if (soh != std::string::npos && in.size() > soh + 2) {
                size_t len = size_t((unsigned char)in[soh + 1]) - 32;
                if (in.size() >= soh + 2 + len) {
                    std::string body = in.substr(soh + 1, len + 1);
                    in.erase(0, soh + 2 + len);
                    Pkt p;
                    p.seq = (unsigned char)body[1] - 32;
                    p.type = (unsigned char)body[2];
                    p.data = body.substr(3, len - 3);
                    unsigned s = 0;
                    for (size_t i = 0; i + 1 < body.size(); ++i)
                        s += (unsigned char)body[i];
                    s &= 0xFFF;
                    EXPECT_EQ((unsigned char)body.back(), 32 + ((s + ((s & 0xC0) >> 6)) & 0x3F));
                    return p;
                }
            }
            int64_t left = end - lv::plat_now_ms();
            if (left <= 0) return Pkt{};
            pollfd pf{fd, POLLIN, 0};
            if (poll(&pf, 1, int(left)) <= 0) return Pkt{};
            char b[4096];
            ssize_t n = read(fd, b, sizeof b);
            if (n <= 0) return Pkt{};
            in.append(b, size_t(n));
        }
    }

    // Sends a packet and returns the answer; like a real peer it sends
    // again on a NAK or when no answer comes (the program may not be
    // reading the line yet).
    Pkt ask(int type, int seq, const std::string& data = "") {
        for (int i = 0; i < 8; ++i) {
            send(type, seq, data);
            Pkt r = recv(4000);
            if (r.type != 0 && r.type != 'N') return r;
        }
        return Pkt{};
    }

    // The first packet to a program that may still be opening the line:
    // sent every 700 ms until answered; a second answer to a repeated
    // packet is dropped.
    Pkt first(int type, int seq, const std::string& data) {
        for (int i = 0; i < 40; ++i) {
            send(type, seq, data);
            Pkt r = recv(700);
            if (r.type == 0 || r.type == 'N') continue;
            while (recv(400).type != 0) {
            }
            return r;
        }
        return Pkt{};
    }
};

// A peer's parameters: 94-character packets, no eighth-bit prefixing, no
// repeat counts, block check 1, attribute packets, one window slot.
inline const std::string peer_params = "~* @-#N1 (!";

inline std::string attr(int tag, const std::string& v) {
    return std::string(1, char(tag)) + char(32 + v.size()) + v;
}

} // namespace sp
