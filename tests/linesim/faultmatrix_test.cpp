// The fault matrix: two lorvet16 processes move a file over the simulated
// line while it damages the traffic (bit errors, lost bytes, noise bytes,
// bursts, a cut longer than the packet time-out, a peer that goes silent),
// with windows of 1, 4 and 31 slots, packets of 90, 1,000 and 9,024, and the
// CRC block check. Each transfer must end in one of two ways: the file
// arrives byte for byte with exit status 0, or the transfer fails with a
// non-zero exit status and nothing is left under the file's name. Silent
// corruption is the one outcome never accepted. Until the build takes the
// SET commands the damaged cases skip and the undamaged ones run with the
// defaults from the command-line actions.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "lvsim.h"
#include "lvtest.h"

using namespace lv;
namespace fs = std::filesystem;

namespace {

struct Damage {
    const char* name;
    std::vector<std::string> sim; // simulator options (the seed is added)
    int timeout;                  // packet time-out in seconds, both ways
    bool must_succeed;            // an undamaged line leaves no excuse
    bool must_fail;               // the line dies before the file is through
};

// Rates are per million bytes; a 48 KB file puts 50 to 60 KB on the line,
// so each damaged case sees a few events.
const Damage damages[] = {
    {"clean", {}, 2, true, false},
    {"flips", {"--flip", "100"}, 2, false, false},
    {"drops", {"--drop", "40"}, 2, false, false},
    {"inserts", {"--insert", "40"}, 2, false, false},
    {"bursts", {"--burst", "20:24"}, 2, false, false},
    {"cut", {"--cut", "20000:5000"}, 2, false, false},
    {"silent", {"--cut", "20000:forever"}, 1, false, true},
};

const int windows[] = {1, 4, 31};
const int lengths[] = {90, 1000, 9024};
const size_t file_size = 48 * 1024;

using Param = std::tuple<int, int, int>; // damage, window index, length index

std::vector<std::string> lorvet(const std::string& dev, int window, int length, int timeout,
                                const std::string& action) {
    std::string t = std::to_string(timeout);
    return {lvtest::program(),
            "-Y",
            "-l",
            dev,
            "-e",
            std::to_string(length),
            "-v",
            std::to_string(window),
            "-i",
            "-C",
            "set block-check 3, set file incomplete discard, set send timeout " + t +
                ", set receive timeout " + t + ", " + action + ", exit"};
}

std::string quoted(const std::vector<std::string>& argv) {
    std::string s;
    for (const auto& a : argv)
        s += (s.empty() ? "" : " ") + (a.find(' ') != std::string::npos ? "\"" + a + "\"" : a);
    return s;
}

// Whether this build says it cannot transfer files: a plain -s on a spare
// pseudo-terminal (used when the -C commands were refused, to tell the two
// reasons for skipping apart).
bool transfer_unavailable(const std::string& dir) {
    lvtest::PtyPair line;
    lvtest::RunOptions o;
    o.cwd = dir;
    auto p = lvtest::run_lorvet({"-Y", "-l", line.slave_name, "-i", "-s", "data.bin"}, o);
    // The message comes at once; a build that can transfer would wait for a
    // peer instead, and only the wording of the skip depends on this.
    return p.expect("File transfer is not available", 1500);
}

class FaultMatrix : public ::testing::TestWithParam<Param> {};

} // namespace

TEST_P(FaultMatrix, FileArrivesWholeOrTransferFailsCleanly) {
    auto [di, wi, li] = GetParam();
    const Damage& d = damages[di];
    int window = windows[wi], length = lengths[li];
    uint64_t seed = uint64_t(1000 + di * 100 + wi * 10 + li);

    lvtest::TempDir dir;
    fs::create_directory(dir.file("send"));
    fs::create_directory(dir.file("recv"));
    std::string original = dir.file("send/data.bin");
    {
        std::mt19937 g{uint32_t(seed)};
        std::string data(file_size, '\0');
        for (auto& ch : data)
            ch = char(g() & 0xff);
        lvtest::write_file(original, data);
    }

    std::vector<std::string> simargs = d.sim;
    simargs.insert(simargs.end(), {"--seed", std::to_string(seed)});
    SimProc sim;
    PairSide rcv, snd;
    auto run = [&](const std::vector<std::string>& rargs, const std::vector<std::string>& sargs) {
        fs::remove_all(dir.file("recv"));
        fs::create_directory(dir.file("recv"));
        EXPECT_TRUE(sim.start(simargs, dir.path)) << sim.error;
        rcv.argv = rargs;
        snd.argv = sargs;
        for (auto* side : {&rcv, &snd})
            for (auto& a : side->argv)
                a = a == "LINE_A" ? sim.a : a == "LINE_B" ? sim.b : a;
        PairResult r = sim_run_pair(rcv, snd, 300, 180000);
        sim.stop();
        return r;
    };
    rcv.cwd = dir.file("recv");
    snd.cwd = dir.file("send");
    rcv.env = {{"LV_LINE", ""}, {"HOME", rcv.cwd}};
    snd.env = {{"LV_LINE", ""}, {"HOME", snd.cwd}};
    rcv.answers = snd.answers = {{"OK to exit? ", "yes\r"}};
    PairResult r = run(lorvet("LINE_B", window, length, d.timeout, "receive"),
                       lorvet("LINE_A", window, length, d.timeout, "send data.bin"));
    if (HasFailure()) return;

    std::string said = r.output[0] + r.output[1];
    if (said.find("File transfer is not available") != std::string::npos)
        GTEST_SKIP() << "lorvet16 reports that file transfer is not available in this build yet";
    std::string refused = sim_refused_command(said);
    if (!refused.empty() && transfer_unavailable(dir.file("send")))
        GTEST_SKIP()
            << "lorvet16 reports that file transfer is not available in this build yet (and it "
               "does not take the commands this matrix needs: \""
            << refused << "\")";
    if (!refused.empty() && !d.must_succeed)
        GTEST_SKIP()
            << "lorvet16 does not take the commands this case needs yet (it said \"" << refused
            << "\"): without the CRC and SET FILE INCOMPLETE DISCARD a damaged line proves nothing";
    if (!refused.empty()) {
        // An undamaged line needs neither: until the SET commands exist, the
        // transfer runs from the command-line actions with the defaults.
        std::vector<std::string> base{
            lvtest::program(),      "-Y", "-l", "LINE_B", "-e", std::to_string(length), "-v",
            std::to_string(window), "-i"};
        std::vector<std::string> rargs = base, sargs = base;
        sargs[3] = "LINE_A";
        rargs.push_back("-r");
        sargs.insert(sargs.end(), {"-s", "data.bin"});
        r = run(rargs, sargs);
        if (HasFailure()) return;
        if ((r.output[0] + r.output[1]).find("File transfer is not available") != std::string::npos)
            GTEST_SKIP()
                << "lorvet16 reports that file transfer is not available in this build yet";
    }

    std::string got = sim_find_file(dir.file("recv"), "data.bin");
    std::string replay =
        "replay: lv_linesim " + quoted(simargs) + "\n  receiver: " + quoted(rcv.argv) +
        "\n  sender:   " + quoted(snd.argv) + "\n  exit status receiver " +
        std::to_string(r.status[0]) + ", sender " + std::to_string(r.status[1]) +
        "\n  line a2b in " + std::to_string(sim.counts[0].in) + " flipped " +
        std::to_string(sim.counts[0].flipped) + " dropped " +
        std::to_string(sim.counts[0].dropped) + " inserted " +
        std::to_string(sim.counts[0].inserted) + " bursts " + std::to_string(sim.counts[0].bursts) +
        " cut " + std::to_string(sim.counts[0].cut) + "\n  receiver said: " + r.output[0] +
        "\n  sender said: " + r.output[1];

    Verdict v = sim_judge(r, got, original, d.must_succeed, d.must_fail);
    EXPECT_TRUE(v.ok) << v.why << "\n" << replay;
}

namespace {
std::string case_name(const ::testing::TestParamInfo<Param>& p) {
    return std::string(damages[std::get<0>(p.param)].name) + "_w" +
           std::to_string(windows[std::get<1>(p.param)]) + "_p" +
           std::to_string(lengths[std::get<2>(p.param)]);
}
} // namespace

INSTANTIATE_TEST_SUITE_P(Lines, FaultMatrix,
                         ::testing::Combine(::testing::Range(0, int(std::size(damages))),
                                            ::testing::Range(0, 3), ::testing::Range(0, 3)),
                         case_name);
