// Starting and stopping the simulator from a test or a benchmark.
#include "lvsim.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lv {

// The simulator's path comes from the LV_LINESIM macro.
const char* sim_program() {
    return LV_LINESIM;
}

namespace {
int64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Wait for pid at most ms; true when it ended (status stored).
bool wait_for(pid_t pid, int ms, int* status) {
    // Checks every 5 ms. A waitpid error other than EINTR, such as a child already reaped, also
    // counts as ended, so callers do not wait out the limit for it; status is then not written.
    int64_t end = now_ms() + ms;
    for (;;) {
        pid_t r = waitpid(pid, status, WNOHANG);
        if (r == pid) return true;
        if (r < 0 && errno != EINTR) return true;
        if (now_ms() >= end) return false;
        usleep(5000);
    }
}
} // namespace

// Lines starting with "a2b" fill counts[0] and "b2a" fill counts[1]; other lines are skipped.
// Unknown keys are ignored, a token without '=' fails the whole read, and a non-numeric value
// reads as 0. Returns true only when both directions were seen (bits 1|2 = 3).
bool sim_read_stats(const std::string& path, SimCounts counts[2]) {
    std::ifstream f(path);
    std::string line;
    int found = 0;
    while (std::getline(f, line)) {
        std::istringstream in(line);
        std::string dir, kv;
        in >> dir;
        int k = dir == "a2b" ? 0 : dir == "b2a" ? 1 : -1;
        if (k < 0) continue;
        SimCounts c;
        while (in >> kv) {
            auto eq = kv.find('=');
            if (eq == std::string::npos) return false;
            std::string key = kv.substr(0, eq);
            uint64_t v = std::strtoull(kv.c_str() + eq + 1, nullptr, 10);
            if (key == "in")
                c.in = v;
            else if (key == "out")
                c.out = v;
            else if (key == "flipped")
                c.flipped = v;
            else if (key == "dropped")
                c.dropped = v;
            else if (key == "inserted")
                c.inserted = v;
            else if (key == "bursts")
                c.bursts = v;
            else if (key == "cut")
                c.cut = v;
        }
        // A later line for the same direction replaces the earlier one.
        counts[k] = c;
        found |= 1 << k;
    }
    return found == 3;
}

bool SimProc::start(const std::vector<std::string>& args, const std::string& workdir) {
    stats_file = workdir + "/linesim.stats";
    // The old file is removed so stop cannot read a previous run's figures.
    unlink(stats_file.c_str());
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        error = "pipe failed";
        return false;
    }
    std::vector<std::string> all{sim_program()};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back("--stats");
    all.push_back(stats_file);
    std::string errfile = workdir + "/linesim.err";
    pid = fork();
    if (pid < 0) {
        error = "fork failed";
        close(out[0]);
        close(out[1]);
        return false;
    }
    if (pid == 0) {
        // Never outlive the test or benchmark that started it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        dup2(out[1], 1);
        // The simulator's stderr goes to linesim.err, whose text becomes the error message if
        // start fails.
        int e = open(errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (e >= 0) dup2(e, 2);
        std::vector<char*> argv;
        for (auto& s : all)
            argv.push_back(const_cast<char*>(s.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string got;
    int64_t end = now_ms() + 10000;
    char buf[512];
    // Waits up to 10 s for two lines on stdout, which become a and b. The loop stops early if the
    // pipe closes.
    while (std::count(got.begin(), got.end(), '\n') < 2 && now_ms() < end) {
        pollfd p{out[0], POLLIN, 0};
        // The 100 ms poll lets the deadline be checked while nothing arrives.
        if (poll(&p, 1, 100) <= 0) continue;
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, size_t(n));
    }
    close(out[0]);
    auto nl = got.find('\n');
    if (nl == std::string::npos || got.find('\n', nl + 1) == std::string::npos) {
        std::ifstream ef(errfile);
        std::stringstream ss;
        ss << ef.rdbuf();
        error = "the simulator did not start: " + ss.str();
        // Stops the half-started simulator; the result of stop is not used here.
        stop();
        return false;
    }
    a = got.substr(0, nl);
    b = got.substr(nl + 1, got.find('\n', nl + 1) - nl - 1);
    return true;
}

// SIGTERM first, then SIGKILL if the simulator is still running after 5 s. pid is reset, so a
// second stop returns false and the destructor does nothing. The result says whether the stats
// file held both directions.
bool SimProc::stop() {
    if (pid <= 0) return false;
    kill(pid, SIGTERM);
    int st = 0;
    if (!wait_for(pid, 5000, &st)) {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
    }
    pid = -1;
    return sim_read_stats(stats_file, counts);
}

// Kills a still-running simulator without reading any stats.
SimProc::~SimProc() {
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

} // namespace lv
