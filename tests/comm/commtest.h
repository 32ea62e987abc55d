// Helpers for the line tests: a fixture that puts the line state back to
// its start, reading what arrives on a descriptor, and stty's view of a
// device.
#pragma once

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "comm/line.h"
#include "core/platform/platform.h"

namespace lvtest {

struct LineTest : ::testing::Test {
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        lv::line_close();
        lv::line = lv::LineState{};
        lv::plat_deadlines = lv::DeadlineStack{};
        lv::plat_set_interrupt_mode(lv::InterruptMode::system);
        lv::plat_signals.intr = 0;
    }
};

// Everything that arrives on fd within ms (returns early once want bytes came).
inline std::string read_for(int fd, int ms, size_t want = size_t(-1)) {
    std::string got;
    long long end = lv::plat_now_ms() + ms;
    char buf[4096];
    while (got.size() < want) {
        long long left = end - lv::plat_now_ms();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, int(left)) <= 0) continue;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, size_t(n));
    }
    return got;
}

// `stty -F dev -a`; empty when stty could not open the device.
inline std::string stty_a(const std::string& dev) {
    std::string cmd = "stty -F " + dev + " -a 2>/dev/null";
    std::FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "";
    std::string out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

// True when word appears in stty's output as a whole word.
inline bool has_word(const std::string& out, const std::string& word) {
    size_t pos = 0;
    while ((pos = out.find(word, pos)) != std::string::npos) {
        bool left = pos == 0 || out[pos - 1] == ' ' || out[pos - 1] == '\n' || out[pos - 1] == ';';
        size_t e = pos + word.size();
        bool right = e == out.size() || out[e] == ' ' || out[e] == '\n' || out[e] == ';';
        if (left && right) return true;
        pos = e;
    }
    return false;
}

} // namespace lvtest
