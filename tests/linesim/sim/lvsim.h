// The line simulator: two pseudo-terminals joined like a serial cable, with
// a line rate per direction and damage on the way (bit flips, dropped bytes,
// noise bytes, bursts of garbage, cuts). Tests and benchmarks run two
// programs on its two ends.
//
// Damage is a pure function of the seed and of the byte stream: each kind of
// damage has its own generator that picks the positions of its next event
// in the input of one direction, so the same seed damages the same bytes
// however the reads happen to be split, and a failure can be replayed.
//
// Two things a pseudo-terminal does unlike a serial port, whatever the
// simulator does: a writer can put about 20 KB into it before it has to
// wait (a serial driver holds about 4 KB), which at 115,200 bit/s is nearly
// two seconds of line time; and tcdrain does not wait for the reader, so
// bytes written just before the writer discards its output queue
// (tcflush TCOFLUSH or TCIOFLUSH) can vanish.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace lv {

// Damage rates, in events per million bytes of one direction's input.
struct SimDamage {
    double flips = 0;   // one bit of a byte inverted
    double drops = 0;   // a byte lost
    double inserts = 0; // a noise byte added after a byte
    double bursts = 0;  // burst_len bytes replaced by noise
    int burst_len = 16;
};

// The line goes dead (both directions, bytes in flight lost too) once
// `after` bytes have entered the a-to-b direction, for ms milliseconds;
// ms < 0 cuts it for good (a peer that stops answering).
struct SimCut {
    uint64_t after = 0;
    int64_t ms = 0;
};

struct SimConfig {
    int64_t rate_ab = 0; // bits per second, 10 bits per byte; 0 = unpaced
    int64_t rate_ba = 0;
    SimDamage damage;
    bool damage_ab = true;
    bool damage_ba = true;
    std::vector<SimCut> cuts;
    uint64_t seed = 1;
    size_t buffer = 0;     // bytes the line holds before the writer waits; 0 = by rate
    double time_limit = 0; // seconds; 0 = until a signal
    std::string names_file;
    std::string stats_file;
    std::string events_file;
    std::string packets_file;
};

// The headers of the file protocol's packets in one direction's input
// (start character Ctrl-A), written one a line as "TYPE LENGTH" with the
// length its header gives: how a sender's packet length changes on the
// wire, whatever the program logs.
struct SimPacketLog {
    FILE* f = nullptr;
    int seen = 0; // header bytes after the start character
    unsigned char h[7] = {};
    void feed(const unsigned char* p, size_t n);
};

// What happened in one direction.
struct SimCounts {
    uint64_t in = 0;  // bytes read from the sending end
    uint64_t out = 0; // bytes delivered to the receiving end
    uint64_t flipped = 0;
    uint64_t dropped = 0;
    uint64_t inserted = 0;
    uint64_t bursts = 0;
    uint64_t cut = 0; // bytes lost while the line was cut
};

// splitmix64: small, fast, and the same on every machine.
struct SimRng {
    uint64_t s = 0;
    uint64_t next() {
        uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    double unit() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }
};

// The damage state of one direction.
struct SimDir {
    int id = 0; // 0 a-to-b, 1 b-to-a
    bool enabled = false;
    SimDamage rates;
    uint64_t pos = 0; // input bytes seen so far
    SimRng flip, drop, ins, burst, noise;
    uint64_t next_flip = UINT64_MAX, next_drop = UINT64_MAX;
    uint64_t next_ins = UINT64_MAX, next_burst = UINT64_MAX;
    int burst_left = 0;
    SimCounts counts;
    FILE* events = nullptr; // one line per damage event, when set
};

void sim_dir_init(SimDir& d, int id, const SimDamage& rates, bool enabled, uint64_t seed);

// Pass n bytes of input through the damage, appending what the line
// delivers to out. Input positions count on across calls.
void sim_damage(SimDir& d, const unsigned char* in, size_t n, std::vector<unsigned char>& out);

// Run the simulator until a signal or the time limit. Prints the two device
// names (a first) on stdout, one a line. Returns the exit status.
int sim_run(const SimConfig& cfg, SimCounts counts[2]);

// Command-line front end; returns the exit status.
int sim_main(int argc, char** argv);

// ---- Running the simulator from tests and benchmarks ----

// Path of the built simulator.
const char* sim_program();

// The simulator as a child process. start() waits for the two device
// names; stop() ends it and reads its counts.
struct SimProc {
    pid_t pid = -1;
    std::string a, b; // device names of the two ends
    std::string stats_file;
    SimCounts counts[2]; // filled by stop()
    std::string error;

    SimProc() = default;
    ~SimProc();
    SimProc(const SimProc&) = delete;
    SimProc& operator=(const SimProc&) = delete;

    // args: the simulator's options (without --stats, which this adds).
    bool start(const std::vector<std::string>& args, const std::string& workdir);
    bool stop();
};

// Parse the stats file that the simulator writes.
bool sim_read_stats(const std::string& path, SimCounts counts[2]);

} // namespace lv

namespace lv {

// ---- Running two programs over the simulator ----

// One side of a transfer. With `device` set, the program's standard input
// and output are that device (as for programs that talk on their own
// terminal); otherwise it runs on a pseudo-terminal of its own, as when a
// user starts it, and opens the line itself.
struct PairSide {
    std::vector<std::string> argv; // argv[0] is the program's path
    std::string cwd;
    std::string device;
    std::vector<std::pair<std::string, std::string>> env;
    // Questions the program asks on its terminal and what to type when each
    // appears (as a user would answer "OK to exit?").
    std::vector<std::pair<std::string, std::string>> answers;
};

struct PairResult {
    bool timed_out = false;   // killed at the limit
    int status[2] = {-1, -1}; // exit status (128+signal when killed); receiver, sender
    double elapsed = 0;       // seconds from the sender's start until both ended
    double ended[2] = {0, 0}; // seconds from the sender's start until each ended
    double cpu[2] = {0, 0};   // user+system seconds
    long rss_kb[2] = {0, 0};  // peak resident memory
    std::string output[2];    // everything each side wrote on its terminal or stderr
};

// Start the receiver, wait gap_ms for it to open its line, start the sender,
// and wait for both (at most limit_ms after the sender's start; then both
// are killed). Index 0 is the receiver, 1 the sender.
PairResult sim_run_pair(const PairSide& receiver, const PairSide& sender, int gap_ms, int limit_ms);

// True when the two files hold the same bytes.
bool sim_same_file(const std::string& x, const std::string& y);

// The file called name in dir, whatever case its name arrived in; empty
// when there is none.
std::string sim_find_file(const std::string& dir, const std::string& name);

// The first line in a program's output where its command loop refused a
// command (unknown, or not built yet); empty when there is none.
std::string sim_refused_command(const std::string& out);

// How a transfer over a damaged line ended. Acceptable are only: the file
// arrived byte for byte (and nobody failed), or the transfer failed with a
// non-zero exit status and nothing was left under the file's name. A file
// under its name that is not the original, or a side reporting success
// without the file, is silent corruption.
struct Verdict {
    bool ok = false;
    bool arrived = false; // the original is under its name
    std::string why;      // when not ok
};
// received: the path found under the file's name, or empty. must_succeed:
// the line gave no excuse to fail; must_fail: the line died before the file
// could be through.
Verdict sim_judge(const PairResult& r, const std::string& received, const std::string& original,
                  bool must_succeed, bool must_fail);

} // namespace lv
