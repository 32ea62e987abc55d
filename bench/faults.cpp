// The larger fault run: the fault matrix of the tests with a bigger file,
// heavier damage and several seeds per case, for lorvet16 and, judged by the
// same rules, for sz/rz. Every transfer must end with the file whole or with
// a clean failure (non-zero exit status, nothing under the file's name);
// anything else is printed as a VIOLATION with the command lines that
// replay it.
//
//   bench_faults [--tool lorvet16|zmodem|both] [--seeds N] [--size BYTES] [--quick]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "lvbench.h"
#include "lvsim.h"
#include "lvtest.h"

using namespace lv;
namespace fs = std::filesystem;

namespace {

// One damage pattern for the line simulator: its name, the simulator arguments, and the two
// requirements passed to sim_judge. clean requires success and silent requires failure; for the
// others both flags are false.
struct Damage {
    const char* name;
    std::vector<std::string> sim;
    bool must_succeed, must_fail;
};

// A "CUT:" prefix is replaced at run time by two fifths of the file size, keeping the rest of the
// argument. With 204800 bytes, "CUT:8000" becomes "81920:8000" and "CUT:forever" becomes
// "81920:forever".
const Damage damages[] = {
    {"clean", {}, true, false},
    {"flips", {"--flip", "300"}, false, false},
    {"drops", {"--drop", "100"}, false, false},
    {"inserts", {"--insert", "100"}, false, false},
    {"bursts", {"--burst", "30:64"}, false, false},
    {"mixed",
     {"--flip", "100", "--drop", "30", "--insert", "30", "--burst", "10:32"},
     false,
     false},
    {"cut", {"--cut", "CUT:8000"}, false, false}, // CUT: 40% of the file
    {"silent", {"--cut", "CUT:forever"}, false, true},
};

// Outcome counts for one tool. Both violations and not_run make main exit with 1.
struct Tally {
    int whole = 0, clean_fail = 0, violations = 0, not_run = 0;
};

} // namespace

int main(int argc, char** argv) {
    std::string tool = "both";
    int seeds = 3;
    uint64_t size = 200 * 1024;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // v is the next argument, or empty at the end. A missing value then fails the check below:
        // atoi and strtoull of an empty string give 0, and an empty tool name matches no tool.
        // Later options override earlier ones, so "--quick --seeds 5" gives five seeds with a
        // 65536-byte file.
        std::string v = i + 1 < argc ? argv[i + 1] : "";
        if (a == "--tool")
            tool = v, ++i;
        else if (a == "--seeds")
            seeds = std::atoi(v.c_str()), ++i;
        else if (a == "--size")
            size = std::strtoull(v.c_str(), nullptr, 10), ++i;
        else if (a == "--quick")
            seeds = 1, size = 64 * 1024;
        else {
            std::fprintf(stderr, "usage: bench_faults [--tool lorvet16|zmodem|both] [--seeds N] "
                                 "[--size BYTES] [--quick]\n");
            return 2;
        }
    }
    // Bad values exit with 2 without the usage line.
    if (seeds < 1 || size < 1 || (tool != "both" && tool != "lorvet16" && tool != "zmodem"))
        return 2;

    lvtest::TempDir work;
    std::string original = work.file("data.bin");
    {
        // A fixed seed gives the same random file in every run, so each case sends identical
        // bytes.
        std::mt19937 g(11);
        std::string data(size, '\0');
        for (auto& ch : data)
            ch = char(g() & 0xff);
        lvtest::write_file(original, data);
    }
    std::map<std::string, Tally> tallies;
    // Three windows times three lengths give 9 shapes. Each damage and seed therefore runs
    // lorvet16 nine times and sz/rz once. With the defaults that is 8 damages * 3 seeds * 10 = 240
    // transfers.
    const int windows[] = {1, 4, 31};
    const int lengths[] = {90, 1000, 9024};
    std::printf("fault run: %llu-byte random file, %d seed(s) per case\n", (unsigned long long)size,
                seeds);

    for (const auto& d : damages) {
        for (int seed = 1; seed <= seeds; ++seed) {
            // lorvet16 over every window and packet length; sz/rz has neither.
            std::vector<std::pair<int, int>> shapes;
            for (int w : windows)
                for (int l : lengths)
                    shapes.push_back({w, l});
            for (const std::string t : {"lorvet16", "zmodem"}) {
                if (tool != "both" && tool != t) continue;
                for (auto [w, l] :
                     t == "lorvet16" ? shapes : std::vector<std::pair<int, int>>{{0, 0}}) {
                    // One run directory is reused and wiped each time, so a file from the previous
                    // transfer cannot be judged as this one's.
                    std::string dir = work.file("run");
                    fs::remove_all(dir);
                    fs::create_directories(dir + "/send");
                    fs::create_directories(dir + "/recv");
                    fs::copy_file(original, dir + "/send/data.bin");
                    std::vector<std::string> simargs = d.sim;
                    for (auto& a : simargs)
                        if (a.rfind("CUT:", 0) == 0) a = std::to_string(size * 2 / 5) + a.substr(3);
                    // The seed is passed to the simulator, so each seed gives a different damage
                    // pattern that the printed replay line repeats.
                    simargs.insert(simargs.end(), {"--quiet", "--seed", std::to_string(seed)});
                    SimProc sim;
                    if (!sim.start(simargs, dir)) {
                        std::printf("  simulator failed: %s\n", sim.error.c_str());
                        return 1;
                    }
                    PairSide rcv, snd;
                    rcv.cwd = dir + "/recv";
                    snd.cwd = dir + "/send";
                    if (t == "lorvet16") {
                        // Both sides use the same window, packet length and settings. Only the
                        // line device and the final action differ.
                        auto args = [&](const std::string& dev, const std::string& action) {
                            return std::vector<std::string>{
                                lvtest::program(),
                                "-Y",
                                "-l",
                                dev,
                                "-e",
                                std::to_string(l),
                                "-v",
                                std::to_string(w),
                                "-i",
                                "-C",
                                "set block-check 3, set file incomplete discard, set send timeout "
                                "2, "
                                "set receive timeout 2, " +
                                    action + ", exit"};
                        };
                        rcv.argv = args(sim.b, "receive");
                        snd.argv = args(sim.a, "send data.bin");
                        rcv.env = {{"LV_LINE", ""}, {"HOME", rcv.cwd}};
                        snd.env = {{"LV_LINE", ""}, {"HOME", snd.cwd}};
                        rcv.answers = snd.answers = {{"OK to exit? ", "yes\r"}};
                    } else {
                        // sz/rz name no line themselves. The pair runner is given the simulator
                        // ends through device instead.
                        rcv.argv = {"/usr/bin/rz", "-b", "-q", "-y"};
                        snd.argv = {"/usr/bin/sz", "-b", "-q", "data.bin"};
                        rcv.device = sim.b;
                        snd.device = sim.a;
                    }
                    // Index 0 of the result's arrays is the receiver and index 1 the sender, as in
                    // the exit status pairs printed below.
                    PairResult r = sim_run_pair(rcv, snd, 300, 300000);
                    sim.stop();
                    std::string got = sim_find_file(dir + "/recv", "data.bin");
                    Verdict v = sim_judge(r, got, original, d.must_succeed, d.must_fail);
                    Tally& ty = tallies[t];
                    char label[80];
                    // The suffix string is a temporary, which lives until the end of the full
                    // snprintf call, so its c_str stays valid there. Labels longer than 79
                    // characters are cut short.
                    std::snprintf(
                        label, sizeof label, "%-8s %-7s seed %d%s", t.c_str(), d.name, seed,
                        t == "lorvet16"
                            ? (" w" + std::to_string(w) + " p" + std::to_string(l)).c_str()
                            : "");
                    std::string out = r.output[0] + r.output[1];
                    // Runs where a command was refused or file transfer was unavailable are
                    // counted as not run before the verdict is looked at, so they are not reported
                    // as violations. They still make the exit status 1.
                    if (!sim_refused_command(out).empty() ||
                        out.find("File transfer is not available") != std::string::npos) {
                        ++ty.not_run;
                        std::printf("  %-40s NOT RUN: %s\n", label, said(out).c_str());
                    } else if (!v.ok) {
                        ++ty.violations;
                        std::printf("  %-40s VIOLATION: %s (exit %d/%d)\n    replay: lv_linesim "
                                    "%s\n    receiver: %s\n    sender: %s\n",
                                    label, v.why.c_str(), r.status[0], r.status[1],
                                    quoted(simargs).c_str(), quoted(rcv.argv).c_str(),
                                    quoted(snd.argv).c_str());
                    } else if (v.arrived) {
                        ++ty.whole;
                        std::printf("  %-40s whole in %.2f s (exit %d/%d)\n", label, r.ended[1],
                                    r.status[0], r.status[1]);
                    } else {
                        ++ty.clean_fail;
                        std::printf("  %-40s failed cleanly after %.2f s (exit %d/%d)\n", label,
                                    r.elapsed, r.status[0], r.status[1]);
                    }
                    // Flushing after every line keeps progress visible when output goes to a pipe
                    // or file.
                    std::fflush(stdout);
                }
            }
        }
    }
    // Any violation or not-run transfer, for either tool, gives exit status 1.
    int bad = 0;
    for (const auto& [t, ty] : tallies) {
        std::printf("%s: %d whole, %d failed cleanly, %d violations, %d not run\n", t.c_str(),
                    ty.whole, ty.clean_fail, ty.violations, ty.not_run);
        bad += ty.violations + ty.not_run;
    }
    return bad ? 1 : 0;
}
