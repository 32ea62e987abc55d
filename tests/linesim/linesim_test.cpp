// The line simulator: its damage is replayable from the seed and as
// frequent as asked, an undamaged line passes every byte, pacing holds each
// direction to its line rate, and a cut loses what is sent during it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "lvsim.h"
#include "lvtest.h"

using namespace lv;

namespace {

// Draws n bytes from a Mersenne Twister seeded with seed, keeping the low byte of each draw, so a
// given seed always yields the same data; tests give each direction its own seed so the two
// streams differ.
std::vector<unsigned char> random_bytes(size_t n, uint32_t seed) {
    std::mt19937 g(seed);
    std::vector<unsigned char> v(n);
    for (auto& c : v)
        c = (unsigned char)(g() & 0xff);
    return v;
}

// Runs the damage code in-process on a fresh direction 0 with the given damage and seed, feeding
// the input in pieces and joining the output. A chunk_seed of 0 feeds everything in one call; any
// other value draws piece sizes from its own generator, so the split varies without touching the
// damage seed. Counts, if asked for, are copied after the last piece and so cover the whole input.
std::vector<unsigned char> damage_in_chunks(const SimDamage& d, uint64_t seed,
                                            const std::vector<unsigned char>& in,
                                            uint32_t chunk_seed, SimCounts* counts = nullptr) {
    SimDir dir;
    sim_dir_init(dir, 0, d, true, seed);
    std::vector<unsigned char> out;
    std::mt19937 g(chunk_seed);
    size_t off = 0;
    while (off < in.size()) {
        // Each piece is 1 to 5,000 bytes, never zero, so the loop always advances; the last piece
        // is clipped to what remains.
        size_t n = chunk_seed == 0 ? in.size() : std::min<size_t>(in.size() - off, 1 + g() % 5000);
        sim_damage(dir, in.data() + off, n, out);
        off += n;
    }
    if (counts) *counts = dir.counts;
    return out;
}

double secs_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// O_NOCTTY keeps a terminal end from becoming the test's controlling terminal and O_CLOEXEC keeps
// it out of spawned children; -1 comes back on failure, which LineSim::start asserts against.
int open_end(const std::string& name) {
    int fd = open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    return fd;
}

// Loops over partial writes and retries on EINTR or EAGAIN; any other error returns quietly, so
// lost bytes show up only later as a short or unequal read at the far end.
void write_all(int fd, const unsigned char* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return;
        }
        p += w;
        n -= size_t(w);
    }
}

// Read from fd until want bytes came or quiet_ms passed with nothing new
// (after the limit, whatever came).
std::vector<unsigned char> read_until(int fd, size_t want, int quiet_ms, int limit_ms = 60000) {
    std::vector<unsigned char> got;
    unsigned char buf[65536];
    auto start = std::chrono::steady_clock::now();
    auto last = start;
    // Polls in 50 ms slices so both time limits are checked even while nothing arrives; a poll
    // that reports readiness but reads 0 or fails also falls through to those checks. With want
    // set to SIZE_MAX the loop ends only on a time limit, e.g. read_until(b, SIZE_MAX, 500)
    // returns once b has been silent for half a second.
    while (got.size() < want) {
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, 50);
        auto now = std::chrono::steady_clock::now();
        if (r > 0) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0) {
                got.insert(got.end(), buf, buf + n);
                // Only new bytes reset the quiet timer; the overall limit always counts from the
                // start.
                last = now;
                continue;
            }
        }
        if (std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count() > quiet_ms)
            break;
        if (std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count() > limit_ms)
            break;
    }
    return got;
}

// Fixture that starts the simulator in a temporary directory with the given options and opens both
// ends as a and b. TearDown only closes the descriptors; tests that check counts call sim.stop()
// themselves.
struct LineSim : ::testing::Test {
    lvtest::TempDir dir;
    SimProc sim;
    int a = -1, b = -1;
    void start(const std::vector<std::string>& args) {
        ASSERT_TRUE(sim.start(args, dir.path)) << sim.error;
        a = open_end(sim.a);
        b = open_end(sim.b);
        ASSERT_GE(a, 0);
        ASSERT_GE(b, 0);
    }
    void TearDown() override {
        if (a >= 0) close(a);
        if (b >= 0) close(b);
    }
};

} // namespace

// With seed 7 the output and counts must be identical whether the 1 MiB input goes in at once or
// in random pieces, so damage depends only on the byte stream and the seed, not on how writes are
// split. A different seed, or the other direction with the same seed, must give different damage.
TEST(LineSimDamage, SameSeedSameDamageHoweverTheInputIsSplit) {
    SimDamage d;
    d.flips = 300;
    d.drops = 200;
    d.inserts = 200;
    d.bursts = 30;
    d.burst_len = 8;
    // At these per-million rates 1,048,576 bytes get roughly 315 flips, 210 drops, 210 inserts and
    // 31 bursts.
    auto in = random_bytes(1 << 20, 1);
    SimCounts whole, split;
    auto once = damage_in_chunks(d, 7, in, 0, &whole);
    auto again = damage_in_chunks(d, 7, in, 99, &split);
    EXPECT_EQ(once, again);
    EXPECT_EQ(whole.flipped, split.flipped);
    EXPECT_EQ(whole.dropped, split.dropped);
    EXPECT_EQ(whole.inserted, split.inserted);
    EXPECT_NE(once, in);
    EXPECT_NE(once, damage_in_chunks(d, 8, in, 0));
    // The two directions are damaged independently.
    SimDir other;
    sim_dir_init(other, 1, d, true, 7);
    std::vector<unsigned char> out;
    sim_damage(other, in.data(), in.size(), out);
    EXPECT_NE(out, once);
}

TEST(LineSimDamage, EachKindComesAtTheRateAsked) {
    // Over 8 MB of zero bytes each kind's effect can be counted in the output.
    const size_t n = 8u << 20;
    std::vector<unsigned char> zeros(n, 0);
    struct Case {
        const char* kind;
        double rate;
    } cases[] = {{"flip", 50}, {"drop", 50}, {"insert", 50}, {"burst", 5}, {"none", 0}};
    for (const auto& c : cases) {
        SimDamage d;
        std::string k = c.kind;
        if (k == "flip") d.flips = c.rate;
        if (k == "drop") d.drops = c.rate;
        if (k == "insert") d.inserts = c.rate;
        if (k == "burst") d.bursts = c.rate, d.burst_len = 4;
        SimCounts cnt;
        auto out = damage_in_chunks(d, 3, zeros, 5, &cnt);
        // Example: 50 per million over 8,388,608 bytes expects about 419 events, and the bounds
        // accept 315 to 524; bursts at 5 expect about 42, accepted from 32 to 52. With rate 0 both
        // bounds are zero, so the none case must see no event at all.
        double expect = c.rate * double(n) / 1e6;
        // Only one kind is enabled per case, so summing every counter gives that kind's count.
        uint64_t events = cnt.flipped + cnt.dropped + cnt.inserted + cnt.bursts;
        EXPECT_GE(double(events), expect * 0.75) << k;
        EXPECT_LE(double(events), expect * 1.25) << k;
        // Flips and bursts must leave the length as it was; only drops and inserts change it.
        EXPECT_EQ(out.size(), n - cnt.dropped + cnt.inserted) << k;
        size_t nonzero = 0, one_bit = 0;
        for (unsigned char x : out) {
            nonzero += x != 0;
            // A non-zero byte with x & (x - 1) equal to zero has exactly one bit set, which is
            // what a single flip leaves on a zero byte.
            one_bit += x != 0 && (x & (x - 1)) == 0;
        }
        if (k == "flip") {
            EXPECT_EQ(one_bit, cnt.flipped);
        }
        if (k == "drop" || k == "none") {
            EXPECT_EQ(nonzero, 0u) << k;
        }
        if (k == "insert") {
            // Only an upper bound: an inserted noise byte that happens to be zero cannot be seen.
            EXPECT_LE(nonzero, cnt.inserted);
        } // a noise byte may be 0
        if (k == "burst") {
            // Each burst here spans 4 bytes, so it can change at most 4 of them, and some may
            // still come out zero.
            EXPECT_LE(nonzero, cnt.bursts * 4);
        }
        if (k == "none") {
            EXPECT_EQ(out, zeros);
        }
    }
}

// The packet log reads headers however the input is split: a short
// packet's length, a long packet's extended length, and nothing for noise,
// a long header whose check fails (a start character in the data) or a
// start character followed by no header.
TEST(LineSimPackets, HeadersGiveTypeAndLength) {
    // Short D of length 40 ('H'), long D of 2,048 (21 * 95 + 53), then an
    // ACK; noise and a cut-off header in between.
    auto hcheck = [](const std::string& h) {
        // Sums the header characters, folds bits 6 and 7 of the sum into its low six bits and maps
        // the result into 32..95. For lh the sum is 304, bits 6 and 7 are clear, 304 & 63 is 48,
        // and the check character is 80.
        int s = 0;
        for (unsigned char c : h)
            s += c;
        return char(32 + ((s + ((s & 192) / 64)) & 63));
    };
    std::string lh = std::string(" BD") + char(32 + 21) + char(32 + 53);
    // After the long D's correct header come only 30 data bytes, yet the expected log says 2048,
    // so the logged length comes from the header, not from the bytes that followed; the second
    // copy of that header carries '!' instead of the right check and must not be logged.
    std::string wire = std::string("xx\x01HAD") + std::string(40, 'd') + "\x01\x01" + lh +
                       hcheck(lh) + std::string(30, 'e') + "\x01" + lh + "!" + "\x01#CY" + "\x01#C";
    // Feeding the whole wire, one byte at a time and three at a time must give the same log, so
    // the log keeps a partly read header between calls.
    for (size_t step : {wire.size(), size_t(1), size_t(3)}) {
        lvtest::TempDir d;
        std::string path = d.file("p");
        SimPacketLog log;
        log.f = std::fopen(path.c_str(), "w");
        ASSERT_NE(log.f, nullptr);
        for (size_t i = 0; i < wire.size(); i += step)
            log.feed(reinterpret_cast<const unsigned char*>(wire.data()) + i,
                     std::min(step, wire.size() - i));
        std::fclose(log.f);
        EXPECT_EQ(lvtest::read_file(path), "D 40\nD 2048\nY 3\n") << step;
    }
}

// Each list, whether a non-number, a negative rate, a cut without its length, an unknown cut
// length, a zero burst length, an unknown damage value, an unknown option or a missing value, must
// make the program exit with status 2 and name itself in its message.
TEST(LineSimProgram, RefusesBadOptions) {
    for (std::vector<std::string> args : {std::vector<std::string>{"--flip", "x"},
                                          {"--rate", "-5"},
                                          {"--cut", "100"},
                                          {"--cut", "100:soon"},
                                          {"--burst", "3:0"},
                                          {"--damage", "up"},
                                          {"--bogus", "1"},
                                          {"--seed"}}) {
        std::vector<std::string> all{sim_program()};
        all.insert(all.end(), args.begin(), args.end());
        lvtest::RunOptions o;
        o.on_pty = false;
        auto p = lvtest::spawn(all, o);
        EXPECT_EQ(p.wait(10000), 2) << args[0];
        EXPECT_NE(p.output.find("lv_linesim:"), std::string::npos) << args[0];
    }
}

// Four MiB go each way at once with no rate set; the writers and one reader run on threads because
// write_all blocks once a direction's buffer is full, and reading only after writing would stall.
// The printed rate is information only and has no bound.
TEST_F(LineSim, UnpacedLinePassesMegabytesUnchangedBothWays) {
    start({});
    const size_t n = 4u << 20;
    auto ab = random_bytes(n, 11), ba = random_bytes(n, 12);
    auto t0 = std::chrono::steady_clock::now();
    std::thread wa([&] { write_all(a, ab.data(), n); });
    std::thread wb([&] { write_all(b, ba.data(), n); });
    std::vector<unsigned char> got_b, got_a;
    std::thread rb([&] { got_b = read_until(b, n, 5000); });
    got_a = read_until(a, n, 5000);
    rb.join();
    wa.join();
    wb.join();
    double t = secs_since(t0);
    EXPECT_TRUE(got_b == ab) << "a to b: " << got_b.size() << " of " << n << " bytes";
    EXPECT_TRUE(got_a == ba) << "b to a: " << got_a.size() << " of " << n << " bytes";
    // The counts are read after stop(), and each direction must report exactly n bytes passed.
    ASSERT_TRUE(sim.stop());
    EXPECT_EQ(sim.counts[0].out, n);
    EXPECT_EQ(sim.counts[1].out, n);
    std::printf("[ info ] 2 x %zu MB in %.2f s (%.1f MB/s each way)\n", n >> 20, t,
                double(n) / 1e6 / t);
}

TEST_F(LineSim, PacingHoldsEachDirectionToItsRate) {
    // 230,400 bit/s one way and 115,200 the other: 23,040 bytes take one
    // second one way and two the other, both at once.
    start({"--rate", "230400", "--rate-ba", "115200"});
    // 23,040 bytes take one second at 230,400 bit/s when each byte counts ten bits; the lower
    // bounds allow 10% early and the upper ones leave room for a slow machine.
    const size_t n = 23040;
    auto ab = random_bytes(n, 21), ba = random_bytes(n, 22);
    auto t0 = std::chrono::steady_clock::now();
    std::thread wa([&] { write_all(a, ab.data(), n); });
    std::thread wb([&] { write_all(b, ba.data(), n); });
    double t_ab = 0, t_ba = 0;
    std::vector<unsigned char> got_b, got_a;
    std::thread rb([&] {
        got_b = read_until(b, n, 5000);
        // read_until returns as soon as all n bytes are in, so each time marks the last byte's
        // arrival in that direction.
        t_ab = secs_since(t0);
    });
    got_a = read_until(a, n, 5000);
    t_ba = secs_since(t0);
    rb.join();
    wa.join();
    wb.join();
    EXPECT_TRUE(got_b == ab);
    EXPECT_TRUE(got_a == ba);
    std::printf("[ info ] 230400 bit/s: %.2f s, 115200 bit/s: %.2f s for %zu bytes\n", t_ab, t_ba,
                n);
    EXPECT_GE(t_ab, 0.9);
    EXPECT_LE(t_ab, 4.0);
    EXPECT_GE(t_ba, 1.9);
    EXPECT_LE(t_ba, 8.0);
}

// Runs the real program three times over the same 512 KiB with several kinds of damage: two runs
// with seed 7 must produce identical output and identical event files, and seed 8 must differ in
// both.
TEST(LineSimProgram, SameSeedSameDamageOverTheLine) {
    auto in = random_bytes(512 * 1024, 31);
    auto run = [&](const std::string& seed, std::string* events) {
        lvtest::TempDir dir;
        SimProc sim;
        EXPECT_TRUE(sim.start({"--flip", "100", "--drop", "50", "--insert", "50", "--burst", "10:8",
                               "--seed", seed, "--events", dir.file("events")},
                              dir.path))
            << sim.error;
        int a = open_end(sim.a), b = open_end(sim.b);
        std::thread wa([&] { write_all(a, in.data(), in.size()); });
        // Damage changes the byte count, so b is read until it has been quiet for one second
        // rather than up to a length.
        auto got = read_until(b, SIZE_MAX, 1000);
        wa.join();
        close(a);
        close(b);
        EXPECT_TRUE(sim.stop());
        EXPECT_EQ(sim.counts[0].in, in.size());
        // out must match what b read, so nothing was left in transit, and at least one event must
        // have fired or the comparisons below would prove nothing.
        EXPECT_EQ(sim.counts[0].out, got.size());
        EXPECT_GT(sim.counts[0].flipped + sim.counts[0].dropped + sim.counts[0].inserted, 0u);
        *events = lvtest::read_file(dir.file("events"));
        return got;
    };
    std::string ev1, ev2, ev3;
    auto first = run("7", &ev1);
    auto second = run("7", &ev2);
    auto other = run("8", &ev3);
    EXPECT_TRUE(first == second);
    EXPECT_EQ(ev1, ev2);
    EXPECT_FALSE(ev1.empty());
    EXPECT_FALSE(first == in);
    EXPECT_FALSE(other == first);
    EXPECT_NE(ev3, ev1);
}

TEST_F(LineSim, CutLosesWhatIsSentWhileItLasts) {
    // The cut starts once 1,000 bytes have entered at a and lasts 700 ms;
    // then numbered blocks of 20 bytes go every 10 ms for 1.6 s.
    start({"--cut", "1000:700"});
    auto lead = random_bytes(1000, 41);
    write_all(a, lead.data(), lead.size());
    auto t0 = std::chrono::steady_clock::now();
    std::vector<double> sent_at;
    std::thread wa([&] {
        // Each block is filled with its own index, and the limit of 250 keeps that index within
        // one byte; sent_at records when each block left, counted from just after the lead went
        // in.
        for (int blk = 0; secs_since(t0) < 1.6 && blk < 250; ++blk) {
            std::vector<unsigned char> block(20, (unsigned char)blk);
            sent_at.push_back(secs_since(t0));
            write_all(a, block.data(), block.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    // Both directions are cut: b's bytes in the middle of the cut are lost,
    // those after it arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // "lost" goes out about 0.3 s into the cut and "after" about 1.3 s, some 600 ms after the cut
    // ends.
    write_all(b, (const unsigned char*)"lost", 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    write_all(b, (const unsigned char*)"after", 5);
    wa.join();
    auto got = read_until(b, SIZE_MAX, 500);
    auto back = read_until(a, SIZE_MAX, 300);
    EXPECT_EQ(std::string(back.begin(), back.end()), "after");

    // The bytes before the cut pass; every block that arrives is whole.
    ASSERT_GE(got.size(), 1000u);
    EXPECT_TRUE(std::equal(lead.begin(), lead.end(), got.begin()));
    std::vector<bool> arrived(sent_at.size(), false);
    ASSERT_EQ((got.size() - 1000) % 20, 0u);
    for (size_t off = 1000; off < got.size(); off += 20) {
        // The first byte of each arriving block is its index, which must be one that was sent.
        ASSERT_LT(got[off], sent_at.size());
        arrived[got[off]] = true;
    }
    for (size_t k = 0; k < sent_at.size(); ++k) {
        // Blocks well inside the 700 ms cut must be missing and those well after it present; ones
        // near either edge are not checked, since the cut's start depends on when the 1,000 lead
        // bytes pass through.
        if (sent_at[k] > 0.1 && sent_at[k] < 0.55) {
            EXPECT_FALSE(arrived[k]) << "block at " << sent_at[k];
        }
        if (sent_at[k] > 1.1) {
            EXPECT_TRUE(arrived[k]) << "block at " << sent_at[k];
        }
    }
    ASSERT_TRUE(sim.stop());
    // a's in count is the lead plus 20 bytes per block; with no other damage every byte either
    // passed or was cut, and b's cut count is exactly the 4 bytes of "lost".
    EXPECT_EQ(sim.counts[0].in, 1000 + 20 * sent_at.size());
    EXPECT_EQ(sim.counts[0].out + sim.counts[0].cut, sim.counts[0].in);
    EXPECT_EQ(sim.counts[1].cut, 4u);
}

// After 500 bytes from a the line never returns: b gets exactly those 500, the other 3,500 count
// as cut, and all 100 bytes b sends back are cut too.
TEST_F(LineSim, CutForeverLosesEverythingAfterIt) {
    start({"--cut", "500:forever"});
    auto in = random_bytes(4000, 51);
    write_all(a, in.data(), in.size());
    auto got = read_until(b, SIZE_MAX, 500);
    write_all(b, in.data(), 100);
    auto back = read_until(a, SIZE_MAX, 300);
    EXPECT_TRUE(std::vector<unsigned char>(in.begin(), in.begin() + 500) == got) << got.size();
    EXPECT_TRUE(back.empty());
    ASSERT_TRUE(sim.stop());
    EXPECT_EQ(sim.counts[0].cut, 3500u);
    EXPECT_EQ(sim.counts[1].cut, 100u);
}

// The table checks sim_judge case by case: a whole file under its name passes even when both sides
// report failure, a part or a changed file fails, a success status without the file fails, a
// timed-out run fails even with the file whole, must_succeed rejects a clean failure and must_fail
// rejects a sender reporting success.
TEST(LineSimJudge, OnlyAWholeFileOrACleanFailurePasses) {
    lvtest::TempDir dir;
    std::string original = dir.file("orig"), same = dir.file("same"), part = dir.file("part"),
                other = dir.file("other");
    std::string data(5000, 'x');
    data[17] = 'y';
    lvtest::write_file(original, data);
    lvtest::write_file(same, data);
    lvtest::write_file(part, data.substr(0, 4000));
    // other has the original's length and differs only at byte 4000, so only a content comparison
    // tells it apart; part is the first 4,000 bytes.
    data[4000] = 'z';
    lvtest::write_file(other, data);
    struct Case {
        bool timed_out;
        int rcv, snd;
        std::string file;
        bool must_succeed, must_fail, ok;
        const char* what;
    } cases[] = {
        {false, 0, 0, same, false, false, true, "arrived whole"},
        {false, 4, 2, "", false, false, true, "failed, nothing left"},
        {false, 4, 2, same, false, false, true, "whole file kept, last acknowledgement lost"},
        {false, 4, 2, part, false, false, false, "part of the file under its name"},
        {false, 0, 0, other, false, false, false, "corrupted, both say success"},
        {false, 4, 2, other, false, false, false, "corrupted, both say failure"},
        {false, 0, 2, "", false, false, false, "receiver success without the file"},
        {false, 4, 0, "", false, false, false, "sender success without the file"},
        {true, 0, 0, same, false, false, false, "never ended"},
        {false, 4, 2, "", true, false, false, "failed on a clean line"},
        {false, 4, 2, "", false, true, true, "dead line, clean failure"},
        {false, 4, 0, "", false, true, false, "dead line, sender says success"},
    };
    for (const auto& c : cases) {
        PairResult r;
        r.timed_out = c.timed_out;
        r.status[0] = c.rcv;
        r.status[1] = c.snd;
        Verdict v = sim_judge(r, c.file, original, c.must_succeed, c.must_fail);
        EXPECT_EQ(v.ok, c.ok) << c.what << ": " << v.why;
        // A rejection must come with a reason and an acceptance with none, and arrived must be set
        // exactly when the kept file equals the original.
        EXPECT_EQ(v.ok, v.why.empty()) << c.what;
        EXPECT_EQ(v.arrived, c.file == same) << c.what;
    }
    // Asking for ORIG finds orig, so the lookup ignores case, and a name with no file gives an
    // empty string.
    EXPECT_EQ(sim_find_file(dir.path, "ORIG"), original);
    EXPECT_EQ(sim_find_file(dir.path, "missing"), "");
}
