// The script language against bash, side by side on the same machine:
//   steps  - a command file of N steps, each an increment with \fevaluate
//            and a comparison (the loop body without a loop command);
//   calls  - a macro that calls itself twice through \fexecute down to a
//            depth, counting its calls and choosing at each call by a
//            comparison whether to go deeper;
//   while  - WHILE < \%i N { INCREMENT \%i };
//   for    - FOR \%i 1 N 1 { INCREMENT \%n };
// each against bash's `while [ $i -lt N ]; do i=$((i+1)); done` for the
// same count. And the expander alone: texts of n and 4n escapes, to show
// the time grows with the length of the text and no faster.
//
//   bench_script [--rounds R] [--steps N] [--depth D]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "command/fields.h"
#include "lvbench.h"
#include "lvtest.h"
#include "script/macros.h"

using clk = std::chrono::steady_clock;

namespace {

double secs(clk::time_point a) {
    return std::chrono::duration<double>(clk::now() - a).count();
}

double cpu_of_children() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Times {
    double wall = -1, cpu = -1;
};

// Runs argv with standard output to a file: its elapsed and processor
// seconds, or -1 when it failed or printed something else than expected.
Times timed(const std::vector<std::string>& argv, const std::string& out_file,
            const std::string& expect, bool lorvet) {
    lvtest::RunOptions o;
    o.on_pty = false;
    o.stdout_file = out_file;
    double c0 = cpu_of_children();
    auto t = clk::now();
    lvtest::Proc p = lorvet ? lvtest::run_lorvet(argv, o) : lvtest::spawn(argv, o);
    int st = p.wait(600000);
    Times r{secs(t), cpu_of_children() - c0};
    // lorvet16 writes its messages to the terminal (standard error here).
    std::string got = lvtest::read_file(out_file) + p.output;
    if (st != 0 || got.find(expect) == std::string::npos) {
        std::fprintf(stderr, "failed (%d): %s\n", st, lv::said(got).c_str());
        return {};
    }
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

void compare(const char* what, long count, int rounds, const std::vector<std::string>& lv_argv,
             const std::string& lv_expect, const lvtest::TempDir& d) {
    std::string loop =
        "i=0; while [ $i -lt " + std::to_string(count) + " ]; do i=$((i+1)); done; echo $i";
    std::vector<double> lw, lc, bw, bc;
    for (int r = 0; r < rounds; r++) { // alternating, so load hits both alike
        Times x = timed(lv_argv, d.file("lv.out"), lv_expect, true);
        Times y = timed({"/bin/bash", "-c", loop}, d.file("sh.out"), std::to_string(count), false);
        if (x.wall < 0 || y.wall < 0) return;
        lw.push_back(x.wall);
        lc.push_back(x.cpu);
        bw.push_back(y.wall);
        bc.push_back(y.cpu);
    }
    std::printf("%-6s %7ld   %7.3f s %7.3f s %6.2f   %7.3f s %7.3f s %6.2f\n", what, count,
                median(lw), median(bw), median(bw) / median(lw), median(lc), median(bc),
                median(bc) / median(lc));
}

// The expander alone, over a text of n references to a variable.
double expansion(int n) {
    lv::script_reset();
    lv::macro_define("%a", "x");
    std::string text;
    for (int i = 0; i < n; i++)
        text += "\\%a-";
    double best = 1e9;
    for (int k = 0; k < 50; k++) {
        auto t = clk::now();
        std::string out;
        int room = 1 << 30;
        if (lv::expand_escapes(text, out, room) < 0 || out.size() != size_t(2 * n)) return -1;
        best = std::min(best, secs(t));
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 3, depth = 16;
    long steps = 100000;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string o = argv[i];
        if (o == "--rounds")
            rounds = std::atoi(argv[i + 1]);
        else if (o == "--steps")
            steps = std::atol(argv[i + 1]);
        else if (o == "--depth")
            depth = std::atoi(argv[i + 1]);
    }
    lvtest::TempDir d;

    std::string text = "assign \\%i 0\n";
    for (long k = 0; k < steps; k++)
        text += "assign \\%i \\fevaluate(\\%i+1)\n"
                "assign \\%c \\fevaluate((\\%i-" +
                std::to_string(steps) + ")>31)\n";
    text += "echo \\%i\nexit\n";
    lvtest::write_file(d.file("steps.cmd"), text);

    // t1 counts its call and calls t1 twice at depth - 1 (t0 at depth 0):
    // the name's digit is the comparison depth - 1 > 0.
    std::string child = "\\fexecute(t\\fevaluate(-((1-\\%1)>31)) \\fevaluate(\\%1-1))";
    lvtest::write_file(d.file("calls.cmd"),
                       "define t0 {assign \\%n \\fevaluate(\\%n+1)}\n"
                       "define t1 {assign \\%n \\fevaluate(\\%n+1), assign \\%x " +
                           child + child +
                           "}\n"
                           "assign \\%n 0\n"
                           "echo [\\fexecute(t1 " +
                           std::to_string(depth) +
                           ")]\n"
                           "echo \\%n\nexit\n");
    long calls = (2L << depth) - 1;

    std::string n = std::to_string(steps);
    lvtest::write_file(d.file("while.cmd"), "define \\%i 0\nwhile < \\%i " + n +
                                                " { increment \\%i }\necho \\%i\nexit\n");
    lvtest::write_file(d.file("for.cmd"), "define \\%n 0\nfor \\%i 1 " + n +
                                              " 1 { increment \\%n }\necho \\%n\nexit\n");

    std::printf("Scripts against bash, median of %d rounds; ratio = bash / lorvet16\n", rounds);
    std::printf("%-6s %7s   %9s %9s %6s   %9s %9s %6s\n", "case", "count", "elapsed", "bash",
                "ratio", "cpu", "bash", "ratio");
    compare("steps", steps, rounds, {d.file("steps.cmd"), "-Y"}, std::to_string(steps) + "\n", d);
    compare("while", steps, rounds, {d.file("while.cmd"), "-Y"}, n + "\n", d);
    compare("for", steps, rounds, {d.file("for.cmd"), "-Y"}, n + "\n", d);
    compare("calls", calls, rounds, {d.file("calls.cmd"), "-Y"},
            "[]\n" + std::to_string(calls) + "\n", d);

    double e1 = expansion(10000), e4 = expansion(40000);
    std::printf(
        "\nExpansion of 10,000 escapes: %.2f ms; of 40,000: %.2f ms (%.2f times; 4 is linear)\n",
        e1 * 1e3, e4 * 1e3, e4 / e1);
    return 0;
}
