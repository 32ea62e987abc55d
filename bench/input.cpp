// INPUT against expect, side by side: each waits on a pseudo-terminal for a
// text that arrives after 10 MB of other output (lines that often hold the
// start of the text, so partial matches keep failing), and the time from
// the first byte sent to the program's end is measured. The two alternate
// run by run; medians and their ratio are printed.
//
//   bench_input [--rounds R] [--mb M]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "lvbench.h"
#include "lvtest.h"

using clk = std::chrono::steady_clock;

namespace {

const std::string MARK = "THE-END-MARKER";

std::string filler(size_t bytes) {
    std::string s;
    s.reserve(bytes + 128);
    for (long i = 0; s.size() < bytes; ++i) {
        char b[128];
        std::snprintf(b, sizeof b,
                      "%08ld THE-END-MARK some ordinary output of a busy host, THE-E\r\n", i);
        s += b;
    }
    s.resize(bytes);
    return s;
}

// Waits for "GO" from the program on the master side, then sends the data
// and the mark; the seconds from the first byte to the program's end, or
// -1 when it failed.
double run(lvtest::Proc& p, lvtest::PtyPair& pty, const std::string& data) {
    std::string seen;
    auto t0 = clk::now();
    while (seen.find("GO") == std::string::npos) {
        if (std::chrono::duration<double>(clk::now() - t0).count() > 30) return -1;
        pollfd f{pty.master, POLLIN, 0};
        if (poll(&f, 1, 50) <= 0) continue;
        char b[64];
        ssize_t n = read(pty.master, b, sizeof b);
        if (n > 0) seen.append(b, size_t(n));
    }
    auto start = clk::now();
    std::string all = data + MARK + "\r\n";
    size_t done = 0;
    while (done < all.size()) {
        ssize_t w =
            write(pty.master, all.data() + done, std::min<size_t>(65536, all.size() - done));
        if (w > 0)
            done += size_t(w);
        else if (w < 0 && errno != EAGAIN && errno != EINTR)
            return -1;
    }
    int st = p.wait(300000);
    double s = std::chrono::duration<double>(clk::now() - start).count();
    return st == 0 ? s : -1;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    size_t mb = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
        if (a == "--mb") mb = size_t(std::max(1, std::atoi(argv[i + 1])));
    }
    std::string data = filler(mb * 1000 * 1000);
    lvtest::TempDir d;
    std::vector<double> lt, et;
    for (int r = 0; r < rounds; ++r) {
        {
            lvtest::PtyPair pty;
            lvtest::write_file(d.file("in.cmd"), "set line " + pty.slave_name +
                                                     "\nset input echo off\nset exit warning off\n"
                                                     "output GO\\13\ninput 300 " +
                                                     MARK + "\nexit \\v(status)\n");
            lvtest::RunOptions o;
            o.on_pty = false;
            o.stdin_file = "/dev/null";
            lvtest::Proc p = lvtest::run_lorvet({d.file("in.cmd"), "-Y", "-q"}, o);
            double s = run(p, pty, data);
            if (s < 0)
                std::printf("lorvet16 run failed: %s\n", lv::said(p.output).c_str());
            else
                lt.push_back(s);
        }
        {
            lvtest::PtyPair pty;
            std::string tcl = "set f [open " + pty.slave_name +
                              " r+]\n"
                              "fconfigure $f -translation binary -buffering none\n"
                              "spawn -noecho -open $f\n"
                              "log_user 0\n"
                              "set timeout 300\n"
                              "send \"GO\\r\"\n"
                              "expect {\n  -ex \"" +
                              MARK + "\" { exit 0 }\n  timeout { exit 1 }\n  eof { exit 2 }\n}\n";
            lvtest::write_file(d.file("in.exp"), tcl);
            lvtest::RunOptions o;
            o.on_pty = false;
            o.stdin_file = "/dev/null";
            lvtest::Proc p = lvtest::spawn({"/usr/bin/expect", d.file("in.exp")}, o);
            double s = run(p, pty, data);
            if (s < 0)
                std::printf("expect run failed: %s\n", lv::said(p.output).c_str());
            else
                et.push_back(s);
        }
    }
    double l = median(lt), e = median(et);
    std::printf("INPUT for a text after %zu MB on a pseudo-terminal, median of %d runs:\n", mb,
                rounds);
    std::printf("  lorvet16 INPUT  %8.3f s  (%.1f MB/s)\n", l, l > 0 ? double(mb) / l : 0.0);
    std::printf("  expect          %8.3f s  (%.1f MB/s)\n", e, e > 0 ? double(mb) / e : 0.0);
    if (l > 0 && e > 0) std::printf("  ratio (expect time / lorvet16 time): %.2f\n", e / l);
    return l > 0 && e > 0 ? 0 : 1;
}
