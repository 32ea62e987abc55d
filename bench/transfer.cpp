// Transfer benchmarks: lorvet16 against sz/rz (ZMODEM) over the same
// simulated line, run side by side and alternating in one run because the
// machines are shared and noisy, with ratios, efficiency, processor time and
// peak memory of each side. Every figure comes from a run whose received
// file was compared byte for byte with the original; a run that fails is
// reported as failed, with what the program said, and gives no figure.
// Times run from the sender's start (the receiver is started 0.3 s earlier,
// as a user starts the receiving side first) to the sender's end.
//
//   bench_transfer [--case NAME]... [--rounds N] [--seeds N] [--quick] [--work DIR] [--keep]
//                  [--set "COMMANDS"]
//
// lorvet16 runs with long packets and a window, CRC, and control characters
// unprefixed where the line allows: 31 slots of 2,048 bytes, which measured
// best on the clean and the noisy lines (the buffers follow the window and
// the packet length asked for). The big case runs with only -e 9024 -v 31,
// as a user would type them, and the memory case with the same, the largest
// buffers there are.
// --set adds lorvet16 commands on both sides after those, to try other
// settings on the same line, e.g. --set "set window 31".
//
// Cases: clean, noisy, noisy100, noisy300, lossy, big, unpaced, text, memory,
// linesim (default: all).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lvbench.h"
#include "lvsim.h"
#include "lvtest.h"

using namespace lv;
namespace fs = std::filesystem;

namespace {

struct Options {
    std::vector<std::string> cases;
    int rounds = 3;
    int seeds = 5;
    bool seeds_set = false;
    bool quick = false;
    bool keep = false;
    std::string work = "/tmp";
    std::string set;
    std::string options; // --options: these lorvet16 options instead of the tuned commands
};

// The line and the file of one comparison.
struct Case {
    std::string name;
    std::string title;
    uint64_t size = 0;
    bool text = false;
    int64_t rate = 0;            // bits per second; 0 unpaced
    double flips = 0;            // bit errors per million bytes
    double drops = 0;            // lost bytes per million bytes
    double bursts = 0;           // bursts of noise per million bytes
    std::vector<uint64_t> seeds; // one run per seed and tool (noisy)
    int rounds = 1;              // runs per tool (without seeds)
    std::string set;             // extra lorvet16 commands (--set), run before the transfer
    std::string options;         // --options: lorvet16 options instead of the tuned commands
};

enum Tool { LORVET = 0, ZMODEM = 1 };
const char* tool_name(Tool t) {
    return t == LORVET ? "lorvet16" : "sz/rz";
}

struct Run {
    bool ok = false;
    std::string why;        // when not ok
    double elapsed = 0;     // from the sender's start to its end
    double linger = 0;      // how much later the receiver ended
    double cpu[2] = {0, 0}; // receiver, sender
    long rss_kb[2] = {0, 0};
    uint64_t line_ab = 0, line_ba = 0;
    int packet_length = 0, slots = 0; // lorvet16 sender's STATISTICS (big case)
    std::vector<int> data_lengths;    // lorvet16's data packets on the wire, in order (bad lines)
};

const char* sz_path() {
    return "/usr/bin/sz";
}
const char* rz_path() {
    return "/usr/bin/rz";
}

std::string lorvet_commands(const Case& c, bool sending, const std::string& file) {
    // The line settings always; the window and packet length from the tuned
    // commands, or from the options given instead (--options, the big case).
    std::vector<std::string> cmds = {"set block-check 3", "set control-character unprefixed all",
                                     c.text ? "set repeat counts on" : "set repeat counts off"};
    if (c.options.empty())
        cmds.insert(cmds.end(), {"set window 31", "set receive packet-length 2048"});
    if (!c.set.empty()) cmds.push_back(c.set);
    cmds.push_back(sending ? "send " + file : "receive");
    if (sending && c.name == "big") cmds.push_back("statistics");
    cmds.push_back("exit");
    std::string out;
    for (const auto& x : cmds)
        out += (out.empty() ? "" : ", ") + x;
    return out;
}

std::vector<std::string> lorvet_argv(const Case& c, bool sending, const std::string& dev,
                                     const std::string& file) {
    // -q as sz and rz are run with -q: no transfer display on either side.
    std::vector<std::string> v{lvtest::program(), "-Y", "-q", "-l", dev};
    if (c.rate > 0) v.insert(v.end(), {"-b", std::to_string(c.rate)});
    if (!c.text) v.push_back("-i");
    for (size_t i = 0; i < c.options.size();) {
        size_t j = c.options.find(' ', i);
        if (j == std::string::npos) j = c.options.size();
        if (j > i) v.push_back(c.options.substr(i, j - i));
        i = j + 1;
    }
    v.insert(v.end(), {"-C", lorvet_commands(c, sending, file)});
    return v;
}

std::vector<std::string> zmodem_argv(bool sending, const std::string& file) {
    if (sending) return {sz_path(), "-b", "-q", file};
    return {rz_path(), "-b", "-q", "-y"};
}

std::vector<std::string> sim_args(const Case& c, uint64_t seed) {
    std::vector<std::string> v{"--quiet"};
    if (c.rate > 0) v.insert(v.end(), {"--rate", std::to_string(c.rate)});
    auto rate = [&](const char* opt, double x) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%g", x);
        v.insert(v.end(), {opt, buf});
    };
    if (c.flips > 0) rate("--flip", c.flips);
    if (c.drops > 0) rate("--drop", c.drops);
    if (c.bursts > 0) rate("--burst", c.bursts);
    if (!c.seeds.empty()) v.insert(v.end(), {"--seed", std::to_string(seed)});
    return v;
}

Run run_one(Tool tool, const Case& c, uint64_t seed, const fs::path& src, const fs::path& work) {
    Run r;
    std::string name = src.filename().string();
    fs::path dir = work / ("run-" + std::string(tool == LORVET ? "lorvet" : "zmodem"));
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir / "recv");
    fs::create_directories(dir / "send");
    fs::create_hard_link(src, dir / "send" / name, ec);
    if (ec) fs::copy_file(src, dir / "send" / name);

    // On a damaged line the lengths of lorvet16's packets are logged on the
    // wire, to show them shrink after errors and grow back.
    std::vector<std::string> args = sim_args(c, seed);
    std::string packets = (dir / "packets").string();
    bool log_packets = tool == LORVET && (c.flips > 0 || c.drops > 0 || c.bursts > 0);
    if (log_packets) args.insert(args.end(), {"--packets", packets});
    SimProc sim;
    if (!sim.start(args, dir.string())) {
        r.why = "line simulator: " + sim.error;
        return r;
    }
    PairSide rcv, snd;
    rcv.cwd = (dir / "recv").string();
    snd.cwd = (dir / "send").string();
    if (tool == LORVET) {
        rcv.argv = lorvet_argv(c, false, sim.b, name);
        snd.argv = lorvet_argv(c, true, sim.a, name);
        rcv.env = {{"LV_LINE", ""}, {"HOME", rcv.cwd}};
        snd.env = {{"LV_LINE", ""}, {"HOME", snd.cwd}};
        rcv.answers = snd.answers = {{"OK to exit? ", "yes\r"}};
    } else {
        rcv.argv = zmodem_argv(false, name);
        snd.argv = zmodem_argv(true, name);
        rcv.device = sim.b;
        snd.device = sim.a;
    }
    double ideal = c.rate > 0 ? double(c.size) * 10 / double(c.rate) : double(c.size) / 5e6;
    // Bad lines take many times the ideal time (ZMODEM at 300 bit errors per
    // million bytes, about six).
    int limit_ms = int(std::min(3600.0, ideal * (4 + c.flips / 10) + 60) * 1000);
    PairResult pr = sim_run_pair(rcv, snd, 300, limit_ms);
    sim.stop();
    // The sender ends once the peer has acknowledged the whole file: that is
    // the transfer's time. The receiver's end is shown beside it, because on a
    // pseudo-terminal the last bytes a program writes just before it discards
    // its output queue can be lost (tcdrain does not wait for the reader), and
    // rz then waits 30 s for the "OO" that sz sent.
    r.elapsed = pr.ended[1];
    r.linger = pr.ended[0] - pr.ended[1];
    for (int k = 0; k < 2; ++k) {
        r.cpu[k] = pr.cpu[k];
        r.rss_kb[k] = pr.rss_kb[k];
    }
    r.line_ab = sim.counts[0].out;
    r.line_ba = sim.counts[1].out;
    if (log_packets) {
        std::ifstream in(packets);
        char type;
        int len;
        while (in >> type >> len)
            if (type == 'D') r.data_lengths.push_back(len);
    }

    // What the sender's STATISTICS said of the packets and the window.
    auto stat = [&](const char* label) {
        size_t at = pr.output[1].find(label);
        if (at == std::string::npos) return 0;
        at = pr.output[1].find(':', at);
        return at == std::string::npos ? 0 : std::atoi(pr.output[1].c_str() + at + 1);
    };
    r.packet_length = stat(" packet length ");
    r.slots = stat(" window slots used ");

    std::string got = sim_find_file((dir / "recv").string(), name);
    std::string out = pr.output[0] + pr.output[1];
    if (out.find("File transfer is not available") != std::string::npos)
        r.why = "this build cannot transfer files yet (" + said(out) + ")";
    else if (!sim_refused_command(out).empty())
        r.why = "the program did not take its commands (" + sim_refused_command(out) + ")";
    else if (pr.timed_out)
        r.why = "did not end within " + std::to_string(limit_ms / 1000) + " s";
    else if (pr.status[0] != 0 || pr.status[1] != 0)
        r.why = "exit status " + std::to_string(pr.status[0]) + " (receiver), " +
                std::to_string(pr.status[1]) + " (sender)";
    else if (got.empty())
        r.why = "exit status 0 but no file received";
    else if (!sim_same_file(got, src.string()))
        r.why = "received file differs from the original (" +
                std::to_string(fs::file_size(got, ec)) + " bytes against " +
                std::to_string(c.size) + ")";
    else
        r.ok = true;
    if (!r.ok)
        r.why += "; sender said: " + said(pr.output[1]) + "; receiver said: " + said(pr.output[0]);
    fs::remove_all(dir, ec);
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void make_file(const fs::path& p, uint64_t size, bool text) {
    std::ofstream f(p, std::ios::binary);
    std::mt19937_64 g(20261213);
    std::vector<char> buf(1 << 16);
    uint64_t left = size;
    if (!text) {
        while (left > 0) {
            size_t n = size_t(std::min<uint64_t>(left, buf.size()));
            for (size_t i = 0; i < n; i += 8) {
                uint64_t x = g();
                std::memcpy(buf.data() + i, &x, std::min<size_t>(8, n - i));
            }
            f.write(buf.data(), std::streamsize(n));
            left -= n;
        }
        return;
    }
    // Lines of words with runs of blanks, dashes and repeated characters, as
    // in reports and tables.
    static const char* const words[] = {"the",   "line",  "packet", "window", "file",   "transfer",
                                        "error", "count", "total",  "record", "status", "value"};
    std::string out;
    uint64_t written = 0;
    while (written < size) {
        std::string line;
        int kind = int(g() % 4);
        if (kind == 0) line = std::string(20 + g() % 60, '-');
        while (line.size() < 60) {
            line += words[g() % 12];
            line += std::string(1 + (g() % 3 == 0 ? g() % 12 : 0), ' ');
            if (g() % 7 == 0) line += std::to_string(g() % 100000);
        }
        if (kind == 1) line += std::string(g() % 30, '.');
        out += line + "\n";
        if (out.size() >= (1u << 20) || written + out.size() >= size) {
            size_t n = size_t(std::min<uint64_t>(out.size(), size - written));
            f.write(out.data(), std::streamsize(n));
            written += n;
            out.clear();
        }
    }
}

// How the data packets' length moved: the largest, how often an error cut
// it (to three quarters or less of the packet before), the smallest it got,
// and how many packets it took to be back at the largest after a cut
// (median). The file's last packet, short because the file ends, is left out.
void print_lengths(const Run& r) {
    std::vector<int> l = r.data_lengths;
    if (l.size() < 3) return;
    l.pop_back();
    int top = *std::max_element(l.begin(), l.end());
    int low = *std::min_element(l.begin(), l.end());
    int cuts = 0;
    std::vector<double> back;
    size_t cut_at = 0;
    bool below = false;
    for (size_t i = 1; i < l.size(); ++i) {
        if (l[i] * 4 <= l[i - 1] * 3) {
            ++cuts;
            if (!below) cut_at = i;
            below = true;
        }
        if (below && l[i] == top) {
            back.push_back(double(i - cut_at));
            below = false;
        }
    }
    std::printf("  %-10s %-9s packet lengths on the wire: largest %d, cut after errors %d times, "
                "smallest %d",
                "", tool_name(LORVET), top, cuts, low);
    if (!back.empty())
        std::printf(", back at the largest %.0f packets after a cut (median of %zu)", median(back),
                    back.size());
    if (below) std::printf(", still below it when the file ended");
    std::printf("\n");
}

void print_run(Tool t, const std::string& label, const Case& c, const Run& r) {
    std::printf("  %-10s %-9s ", label.c_str(), tool_name(t));
    if (!r.ok) {
        std::printf("FAILED: %s\n", r.why.c_str());
        return;
    }
    std::printf("%8.2f s (receiver %+.2f s)", r.elapsed, r.linger);
    if (c.rate > 0)
        std::printf("  efficiency %5.1f%%",
                    100.0 * double(c.size) * 10 / (double(c.rate) * r.elapsed));
    double mb = double(c.size) / 1e6;
    std::printf("  cpu/MB %.3f+%.3f s  rss %.1f+%.1f MB  line/file %.3f (+%.3f back)\n",
                r.cpu[1] / mb, r.cpu[0] / mb, double(r.rss_kb[1]) / 1024,
                double(r.rss_kb[0]) / 1024, double(r.line_ab) / double(c.size),
                double(r.line_ba) / double(c.size));
    if (r.packet_length > 0)
        std::printf("  %-10s %-9s STATISTICS: packet length %d, window slots used %d\n", "",
                    tool_name(t), r.packet_length, r.slots);
    print_lengths(r);
}

struct Summary {
    int runs = 0, failed = 0;
};

// Run both tools on one case, alternating which goes first, and print the
// runs, the medians and the ratio.
void run_case(const Case& c, const Options& o, Summary& sum) {
    std::printf("\n== %s ==\n", c.title.c_str());
    fs::path work = fs::path(o.work) / ("lv-bench-" + std::to_string(getpid()));
    fs::create_directories(work);
    fs::path src = work / (c.text ? "text.txt" : "data.bin");
    make_file(src, c.size, c.text);
    std::printf("  lorvet16 receiver: %s\n",
                quoted(lorvet_argv(c, false, "B", src.filename().string())).c_str());
    std::printf("  lorvet16 sender:   %s\n",
                quoted(lorvet_argv(c, true, "A", src.filename().string())).c_str());
    std::printf("  sz/rz:             %s <B >B  and  %s <A >A\n",
                quoted(zmodem_argv(false, "")).c_str(),
                quoted(zmodem_argv(true, src.filename().string())).c_str());
    std::string line = quoted(sim_args(c, 0));
    if (!c.seeds.empty()) line = line.substr(0, line.rfind(' ')) + " SEED";
    std::printf("  line: lv_linesim %s (A and B its two ends)\n", line.c_str());

    std::vector<uint64_t> keys = c.seeds;
    if (keys.empty())
        for (int i = 0; i < c.rounds; ++i)
            keys.push_back(uint64_t(i));
    std::vector<Run> runs[2];
    for (size_t i = 0; i < keys.size(); ++i) {
        std::string label =
            c.seeds.empty() ? "round " + std::to_string(i + 1) : "seed " + std::to_string(keys[i]);
        Tool order[2] = {i % 2 ? ZMODEM : LORVET, i % 2 ? LORVET : ZMODEM};
        for (Tool t : order) {
            Run r = run_one(t, c, keys[i], src, work);
            print_run(t, label, c, r);
            std::fflush(stdout);
            runs[t].push_back(r);
            ++sum.runs;
            sum.failed += !r.ok;
        }
    }

    double med[2] = {0, 0};
    bool have[2] = {false, false};
    long peak[2][2] = {{0, 0}, {0, 0}};
    for (int t = 0; t < 2; ++t) {
        std::vector<double> el;
        for (const auto& r : runs[t])
            if (r.ok) {
                el.push_back(r.elapsed);
                peak[t][0] = std::max(peak[t][0], r.rss_kb[0]);
                peak[t][1] = std::max(peak[t][1], r.rss_kb[1]);
            }
        have[t] = !el.empty();
        if (have[t]) med[t] = median(el);
        std::printf("  median %-9s ", tool_name(Tool(t)));
        if (!have[t]) {
            std::printf("n/a: no run succeeded\n");
            continue;
        }
        std::printf("%8.2f s (%zu of %zu runs)", med[t], el.size(), runs[t].size());
        if (c.rate > 0)
            std::printf("  efficiency %5.1f%%",
                        100.0 * double(c.size) * 10 / (double(c.rate) * med[t]));
        std::printf("  peak rss sender %.1f MB, receiver %.1f MB\n", double(peak[t][1]) / 1024,
                    double(peak[t][0]) / 1024);
    }
    if (have[0] && have[1])
        std::printf("  ratio: sz/rz time / lorvet16 time = %.3f (above 1: lorvet16 faster)\n",
                    med[1] / med[0]);
    else
        std::printf("  ratio: n/a (%s)\n",
                    !have[0] ? "lorvet16 has no successful run" : "sz/rz has no successful run");

    // The targets, judged only on measured figures.
    auto eff = [&](double t) { return 100.0 * double(c.size) * 10 / (double(c.rate) * t); };
    bool all_ok[2] = {true, true};
    for (int t = 0; t < 2; ++t)
        for (const auto& r : runs[t])
            all_ok[t] = all_ok[t] && r.ok;
    // Seed by seed: lorvet16 complete and faster than a complete sz/rz run
    // (an sz/rz run that failed counts as slower), and its lowest efficiency.
    bool every_faster = true;
    double worst = 1e9;
    for (size_t i = 0; i < runs[0].size(); ++i) {
        const Run& l = runs[0][i];
        const Run& z = runs[1][i];
        if (!l.ok || (z.ok && l.elapsed >= z.elapsed)) every_faster = false;
        if (l.ok && c.rate > 0) worst = std::min(worst, eff(l.elapsed));
    }
    auto judge = [](bool met, const std::string& what) {
        return std::string(met ? "met" : "MISSED") + " (" + what + ")";
    };
    std::string verdict;
    if (!have[0]) {
        verdict = "not judged: no lorvet16 figure";
    } else if (c.name == "clean") {
        verdict = judge(eff(med[0]) >= 97.5 && have[1] && med[0] < med[1],
                        "efficiency >= 97.5% and faster than sz/rz");
    } else if (c.name == "noisy") {
        verdict = judge(all_ok[0] && eff(med[0]) >= 93 && worst >= 88 && every_faster,
                        "median efficiency >= 93%, every seed >= 88%, faster than sz/rz on "
                        "every seed");
    } else if (c.name == "noisy100") {
        verdict = judge(all_ok[0] && have[1] && med[1] / med[0] >= 1.3,
                        "every transfer complete, median at least 1.3 times sz/rz's speed");
    } else if (c.name == "noisy300") {
        verdict = judge(all_ok[0] && every_faster, "faster than sz/rz on every seed");
    } else if (c.name == "lossy") {
        verdict = judge(all_ok[0] && have[1] && med[0] < med[1],
                        "every transfer complete, median faster than sz/rz");
    } else if (c.name == "big") {
        // A receiver announces one less than the length it was given
        // (9,023 for 9,024), so that is the sender's packet length.
        bool long_packets = !runs[0].empty() && runs[0][0].packet_length == 9023;
        verdict = judge(all_ok[0] && long_packets && eff(med[0]) >= 97.5,
                        "packets of 9,023 bytes (-e 9024) and efficiency >= 97.5%");
    } else if (c.name == "unpaced") {
        verdict = judge(have[1] && med[0] <= med[1], "no slower than sz/rz");
    } else if (c.name == "memory") {
        verdict = judge(peak[0][0] < 10240 && peak[0][1] < 10240,
                        "peak resident memory of each side under 10 MB");
    } else {
        verdict = "figures only";
    }
    std::printf("  target: %s\n", verdict.c_str());
    std::error_code ec;
    if (!o.keep) fs::remove_all(work, ec);
}

// How much the simulator costs when unpaced: the same bytes through two
// pseudo-terminals joined by a bare relay, and through the simulator.
void run_linesim(const Options& o, Summary& sum) {
    uint64_t size = o.quick ? (8u << 20) : (64u << 20);
    std::printf("\n== line simulator overhead, unpaced, %llu MB one way ==\n",
                (unsigned long long)(size >> 20));
    std::vector<unsigned char> data(1 << 16);
    std::mt19937 g(5);
    for (auto& c : data)
        c = (unsigned char)g();
    auto pump = [&](int write_fd, int rfd) {
        auto t0 = std::chrono::steady_clock::now();
        std::thread w([&] {
            uint64_t left = size;
            while (left > 0) {
                ssize_t n =
                    write(write_fd, data.data(), size_t(std::min<uint64_t>(left, data.size())));
                if (n < 0) {
                    if (errno == EINTR || errno == EAGAIN) continue;
                    return;
                }
                left -= uint64_t(n);
            }
        });
        std::vector<unsigned char> buf(1 << 16);
        uint64_t got = 0;
        while (got < size) {
            pollfd p{rfd, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0) break;
            ssize_t n = read(rfd, buf.data(), buf.size());
            if (n <= 0) break;
            got += uint64_t(n);
        }
        w.join();
        double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        return got == size ? t : -1.0;
    };
    std::vector<double> plain, sim;
    for (int i = 0; i < o.rounds; ++i) {
        {
            // Two pseudo-terminals joined by a bare relay thread: the same
            // two hops as through the simulator, without its queue and damage.
            lvtest::Cable cable;
            int a = open(cable.end_a().c_str(), O_RDWR | O_NOCTTY);
            int b = open(cable.end_b().c_str(), O_RDWR | O_NOCTTY);
            termios t{};
            for (int fd : {a, b})
                if (tcgetattr(fd, &t) == 0) cfmakeraw(&t), tcsetattr(fd, TCSANOW, &t);
            plain.push_back(pump(a, b));
            close(a);
            close(b);
        }
        lvtest::TempDir d;
        SimProc s;
        if (!s.start({"--quiet"}, d.path)) {
            std::printf("  FAILED: %s\n", s.error.c_str());
            ++sum.failed;
            return;
        }
        int a = open(s.a.c_str(), O_RDWR | O_NOCTTY), b = open(s.b.c_str(), O_RDWR | O_NOCTTY);
        sim.push_back(pump(a, b));
        close(a);
        close(b);
        s.stop();
        sum.runs += 2;
        std::printf("  round %d  bare relay %.2f s, simulator %.2f s\n", i + 1, plain.back(),
                    sim.back());
        if (plain.back() < 0 || sim.back() < 0) {
            std::printf("  FAILED: bytes lost\n");
            ++sum.failed;
            return;
        }
    }
    double mp = median(plain), ms = median(sim);
    std::printf(
        "  median bare relay %.2f s (%.0f MB/s), simulator %.2f s (%.0f MB/s); ratio %.2f\n", mp,
        double(size) / 1e6 / mp, ms, double(size) / 1e6 / ms, ms / mp);
}

int usage() {
    std::fprintf(
        stderr,
        "usage: bench_transfer [--case clean|noisy|noisy100|noisy300|lossy|big|unpaced|text|memory|"
        "linesim]...\n"
        "                      [--rounds N] [--seeds N] [--quick] [--work DIR] [--keep]\n"
        "                      [--set \"COMMANDS\"] [--options \"OPTIONS\"]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--case")
            o.cases.push_back(value());
        else if (a == "--rounds")
            o.rounds = std::atoi(value().c_str());
        else if (a == "--seeds")
            o.seeds = std::atoi(value().c_str()), o.seeds_set = true;
        else if (a == "--quick")
            o.quick = true;
        else if (a == "--keep")
            o.keep = true;
        else if (a == "--work")
            o.work = value();
        else if (a == "--set")
            o.set = value();
        else if (a == "--options")
            o.options = value();
        else
            return usage();
    }
    if (o.rounds < 1 || o.seeds < 1 || o.work.empty()) return usage();
    if (o.cases.empty())
        o.cases = {"clean", "noisy",   "noisy100", "noisy300", "lossy",
                   "big",   "unpaced", "text",     "memory",   "linesim"};
    if (access(sz_path(), X_OK) != 0 || access(rz_path(), X_OK) != 0)
        std::printf("note: %s or %s missing (apt-get install lrzsz): every sz/rz run will fail\n",
                    sz_path(), rz_path());

    const uint64_t KB = 1024, MB = 1024 * 1024;
    bool q = o.quick;
    Summary sum;
    for (const auto& name : o.cases) {
        Case c;
        c.name = name;
        c.rounds = o.rounds;
        c.set = o.set;
        c.options = o.options;
        char title[200];
        if (name == "clean") {
            c.size = q ? 64 * KB : 256 * KB;
            c.rate = 115200;
            std::snprintf(title, sizeof title, "clean line, 115200 bit/s, %llu KB random file",
                          (unsigned long long)(c.size / KB));
        } else if (name == "noisy" || name == "noisy100" || name == "noisy300") {
            // 20, 100 and 300 bit errors per million bytes: 7, 5 and 3 seeds.
            int per = name == "noisy" ? 20 : name == "noisy100" ? 100 : 300;
            int seeds = o.seeds_set ? o.seeds : per == 20 ? 7 : per == 100 ? 5 : 3;
            c.size = q ? 64 * KB : per == 300 ? 200 * KB : 256 * KB;
            c.rate = 115200;
            c.flips = per;
            for (int s = 1; s <= seeds; ++s)
                c.seeds.push_back(uint64_t(s));
            std::snprintf(title, sizeof title,
                          "noisy line, 115200 bit/s, %d bit errors per million bytes, %llu KB "
                          "random file, %d seeds",
                          per, (unsigned long long)(c.size / KB), seeds);
        } else if (name == "lossy") {
            int seeds = o.seeds_set ? o.seeds : 5;
            c.size = q ? 64 * KB : 256 * KB;
            c.rate = 115200;
            c.drops = 10;
            c.bursts = 2;
            for (int s = 1; s <= seeds; ++s)
                c.seeds.push_back(uint64_t(s));
            std::snprintf(title, sizeof title,
                          "lossy line, 115200 bit/s, 1 byte in 100,000 lost and 2 bursts of 16 "
                          "noise bytes per million bytes, %llu KB random file, %d seeds",
                          (unsigned long long)(c.size / KB), seeds);
        } else if (name == "big") {
            // What a user gets from -e 9024 -v 31 alone: 31 slots of 9,024 bytes.
            c.size = q ? 256 * KB : 2 * MB;
            c.rate = 115200;
            c.rounds = 1;
            c.options = "-e 9024 -v 31";
            std::snprintf(title, sizeof title,
                          "clean line, 115200 bit/s, %llu KB random file, lorvet16 with only "
                          "-e 9024 -v 31",
                          (unsigned long long)(c.size / KB));
        } else if (name == "unpaced") {
            c.size = q ? 5 * MB : 50 * MB;
            std::snprintf(title, sizeof title, "unpaced pseudo-terminal, %llu MB random file",
                          (unsigned long long)(c.size / MB));
        } else if (name == "text") {
            c.size = q ? 5 * MB : 50 * MB;
            c.text = true;
            std::snprintf(title, sizeof title,
                          "unpaced, %llu MB text file with repeat runs, repeat compression on",
                          (unsigned long long)(c.size / MB));
        } else if (name == "memory") {
            c.size = q ? 10 * MB : 100 * MB;
            c.rounds = 1;
            c.options = "-e 9024 -v 31";
            std::snprintf(title, sizeof title,
                          "memory: unpaced, %llu MB random file, lorvet16 with -e 9024 -v 31, "
                          "peak resident memory of each side",
                          (unsigned long long)(c.size / MB));
        } else if (name == "linesim") {
            run_linesim(o, sum);
            continue;
        } else {
            return usage();
        }
        c.title = title;
        run_case(c, o, sum);
    }
    std::printf("\nbench_transfer: %d runs, %d failed\n", sum.runs, sum.failed);
    return sum.failed ? 1 : 0;
}
