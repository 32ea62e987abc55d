// Running a receiving and a sending program over the simulator, with their
// exit status, time, processor time and peak memory (from wait4).
#include "lvsim.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lv {

namespace {

// Seconds from the monotonic clock, so the differences taken from it do not jump when the wall
// clock is changed.
double now_s() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// State for one started program. asked is the offset in its collected output where the next
// question search begins, so a prompt already answered is not answered again. out is -1 when start
// failed before forking. status stays -1 until the program is reaped.
struct Child {
    size_t asked = 0; // output already searched for questions
    pid_t pid = -1;
    int out = -1; // terminal master or stderr pipe
    bool ended = false;
    int status = -1;
    rusage ru{};
};

// With no device, the program gets a fresh pseudo-terminal on all three standard streams, and the
// master is both read and typed into. With a device, stdin and stdout go to the device and only
// stderr comes back through a pipe. On any failure the returned Child keeps pid -1.
Child start(const PairSide& s) {
    Child c;
    int master = -1, slave = -1, feed_pipe[2] = {-1, -1};
    if (s.device.empty()) {
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return c;
        // Close-on-exec keeps the exec'd program, and the second program started later, from
        // holding this master open.
        fcntl(master, F_SETFD, FD_CLOEXEC);
        c.out = master;
    } else {
        if (pipe2(feed_pipe, O_CLOEXEC) != 0) return c;
        c.out = feed_pipe[0];
    }
    pid_t pid = fork();
    if (pid < 0) {
        if (master >= 0) close(master), close(slave);
        if (feed_pipe[0] >= 0) close(feed_pipe[0]), close(feed_pipe[1]);
        c.out = -1;
        return c;
    }
    if (pid == 0) {
        // The child is killed if the test process dies, so no program outlives the run.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A new session with no controlling terminal is needed before TIOCSCTTY can make the slave
        // its terminal.
        setsid();
        if (s.device.empty()) {
            ioctl(slave, TIOCSCTTY, 0);
            dup2(slave, 0);
            dup2(slave, 1);
            dup2(slave, 2);
            if (slave > 2) close(slave);
        } else {
            // O_NOCTTY keeps the device from becoming the new session's controlling terminal.
            int d = open(s.device.c_str(), O_RDWR | O_NOCTTY);
            // 126 marks a setup failure and 127 an execv failure; both reach PairResult::status
            // through reap.
            if (d < 0) _exit(126);
            dup2(d, 0);
            dup2(d, 1);
            dup2(feed_pipe[1], 2);
            if (d > 2) close(d);
        }
        if (!s.cwd.empty() && chdir(s.cwd.c_str()) != 0) _exit(126);
        for (const auto& [k, v] : s.env)
            setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> argv;
        for (const auto& a : s.argv)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // An ignored SIGPIPE stays ignored across execv, so the default is restored for the
        // program.
        signal(SIGPIPE, SIG_DFL);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The parent drops its copies of the slave and the pipe's write end, so reads see end of data
    // once the program exits.
    if (slave >= 0) close(slave);
    if (feed_pipe[1] >= 0) close(feed_pipe[1]);
    // Non-blocking, so drain returns when no data is waiting instead of hanging.
    fcntl(c.out, F_SETFL, fcntl(c.out, F_GETFL) | O_NONBLOCK);
    c.pid = pid;
    return c;
}

// Reads until read returns 0 or fails, for example EAGAIN with nothing waiting, or an error on the
// master after the program has gone, and appends everything read.
void drain(Child& c, std::string& into) {
    char buf[4096];
    for (;;) {
        ssize_t n = read(c.out, buf, sizeof buf);
        if (n <= 0) return;
        into.append(buf, size_t(n));
    }
}

// Type the answer to a question that has appeared since the last look.
void answer(Child& c, const PairSide& s, const std::string& out) {
    // Only a program on a pseudo-terminal can be typed to; with a device, out is the read end of
    // its stderr pipe.
    if (s.answers.empty() || !s.device.empty() || c.ended) return;
    for (const auto& [question, reply] : s.answers) {
        // Example: "Overwrite?" found at offset 40 moves asked to 50, so the same prompt is not
        // matched on the next look. Because asked is shared by all questions, a question whose
        // text lies before a later match is skipped.
        size_t at = out.find(question, c.asked);
        if (at == std::string::npos) continue;
        c.asked = at + question.size();
        // Writing to the master is what the program reads as keyboard input.
        if (write(c.out, reply.data(), reply.size()) < 0) return;
    }
}

// True when the program has ended or was never started. WNOHANG makes this a check, not a wait.
// The program's resource usage is stored in ru.
bool reap(Child& c) {
    if (c.ended || c.pid <= 0) return true;
    int st = 0;
    pid_t r = wait4(c.pid, &st, WNOHANG, &c.ru);
    if (r != c.pid) return false;
    c.ended = true;
    // Shell style: a normal exit keeps its code, and a signal gives 128 plus its number, e.g.
    // SIGKILL gives 137.
    c.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return true;
}

} // namespace

// Starts the receiver, waits gap_ms, then starts the sender. All times are measured from the
// sender's start. The loop drains output, types answers and reaps each side until both have ended
// or limit_ms passes; on timeout, the sides still running are killed.
PairResult sim_run_pair(const PairSide& receiver, const PairSide& sender, int gap_ms,
                        int limit_ms) {
    PairResult res;
    Child ch[2];
    ch[0] = start(receiver);
    double wait_until = now_s() + gap_ms / 1000.0;
    while (now_s() < wait_until) {
        // The receiver's output is read during the gap so it cannot stall on a full terminal
        // buffer.
        if (ch[0].out >= 0) drain(ch[0], res.output[0]);
        usleep(10000);
    }
    double t0 = now_s();
    ch[1] = start(sender);
    double deadline = t0 + limit_ms / 1000.0;
    double ended_at = t0;
    // A side's end time stays t0 until it is reaped; on timeout it is replaced by the kill time.
    double each[2] = {t0, t0};
    for (;;) {
        bool all = true;
        for (int k = 0; k < 2; ++k) {
            // A side that failed to start is skipped and does not keep the loop from ending.
            if (ch[k].pid <= 0) continue;
            drain(ch[k], res.output[k]);
            answer(ch[k], k ? sender : receiver, res.output[k]);
            // Each reap overwrites ended_at, so it ends up as the later of the two end times.
            if (!ch[k].ended && reap(ch[k])) ended_at = each[k] = now_s();
            all = all && ch[k].ended;
        }
        if (all) break;
        if (now_s() >= deadline) {
            res.timed_out = true;
            for (auto& c : ch)
                if (c.pid > 0 && !c.ended) {
                    // The blocking wait4 after SIGKILL still collects the usage figures, and
                    // status is forced to 137.
                    kill(c.pid, SIGKILL);
                    int st = 0;
                    wait4(c.pid, &st, 0, &c.ru);
                    c.ended = true;
                    c.status = 128 + SIGKILL;
                }
            ended_at = now_s();
            for (int k = 0; k < 2; ++k)
                if (each[k] == t0) each[k] = ended_at;
            break;
        }
        // Sleeps up to 20 ms but wakes early on output. A negative fd from a failed start is
        // ignored by poll. Exits are found by reap on the next pass.
        pollfd p[2] = {{ch[0].out, POLLIN, 0}, {ch[1].out, POLLIN, 0}};
        poll(p, 2, 20);
    }
    res.elapsed = ended_at - t0;
    for (int k = 0; k < 2; ++k)
        res.ended[k] = std::max(0.0, each[k] - t0);
    for (int k = 0; k < 2; ++k) {
        // A last drain picks up output written between the final look and the exit.
        if (ch[k].out >= 0) {
            drain(ch[k], res.output[k]);
            close(ch[k].out);
        }
        if (ch[k].pid <= 0) {
            // Status, cpu and rss stay at their defaults for a side that never started.
            res.output[k] += "(could not start " + (k ? sender : receiver).argv[0] + ")";
            continue;
        }
        res.status[k] = ch[k].status;
        // User plus system time. Example: 1 s 400000 µs user and 0 s 700000 µs system give 1 +
        // 1100000/1e6 = 2.1 s.
        res.cpu[k] = double(ch[k].ru.ru_utime.tv_sec + ch[k].ru.ru_stime.tv_sec) +
                     double(ch[k].ru.ru_utime.tv_usec + ch[k].ru.ru_stime.tv_usec) / 1e6;
        // On Linux, ru_maxrss is in kilobytes.
        res.rss_kb[k] = ch[k].ru.ru_maxrss;
    }
    return res;
}

// Compares the files in 64 KiB chunks. It returns false if either file cannot be opened or the
// chunk sizes or bytes differ.
bool sim_same_file(const std::string& x, const std::string& y) {
    std::ifstream a(x, std::ios::binary), b(y, std::ios::binary);
    if (!a || !b) return false;
    std::vector<char> ba(1 << 16), bb(1 << 16);
    for (;;) {
        a.read(ba.data(), std::streamsize(ba.size()));
        b.read(bb.data(), std::streamsize(bb.size()));
        std::streamsize na = a.gcount(), nb = b.gcount();
        if (na != nb || std::memcmp(ba.data(), bb.data(), size_t(na)) != 0) return false;
        // A short chunk means a ended here, and since nb equals na, b ended too. Two equal files
        // of exactly 64 KiB end on a further read of 0 bytes each.
        if (na < std::streamsize(ba.size())) return true; // both ended here
    }
}

// Case-insensitive match of name against the entries of dir. Returns an empty string when nothing
// matches or dir cannot be read, since the error goes to ec and the loop sees no entries.
std::string sim_find_file(const std::string& dir, const std::string& name) {
    auto lower = [](std::string x) {
        for (auto& ch : x)
            ch = char(std::tolower((unsigned char)ch));
        return x;
    };
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        if (lower(e.path().filename().string()) == lower(name)) return e.path().string();
    return "";
}

// Returns the text from the earliest refusal mark up to the next CR or LF, or the rest of out; an
// empty string when no mark appears.
std::string sim_refused_command(const std::string& out) {
    static constexpr const char* marks[] = {"?Invalid: ", "?No keywords match", "?Ambiguous - ",
                                            "?Sorry, SET is not available"};
    size_t first = std::string::npos;
    for (const char* m : marks)
        first = std::min(first, out.find(m));
    if (first == std::string::npos) return "";
    size_t end = out.find_first_of("\r\n", first);
    return out.substr(first, end == std::string::npos ? std::string::npos : end - first);
}

// Checks run in order and only the first failure's reason is kept; ok means no check failed.
Verdict sim_judge(const PairResult& r, const std::string& received, const std::string& original,
                  bool must_succeed, bool must_fail) {
    Verdict v;
    // Arrival needs a received path and byte-for-byte equality with the original.
    v.arrived = !received.empty() && sim_same_file(received, original);
    auto fail = [&](const std::string& why) {
        if (v.why.empty()) v.why = why;
    };
    if (r.timed_out) fail("the transfer never ended");
    if (!received.empty() && !v.arrived)
        fail("a file that is not the original was left under its name");
    if (r.status[0] == 0 && !v.arrived) fail("the receiver reported success without the file");
    if (r.status[1] == 0 && !v.arrived)
        fail("the sender reported success but the file did not arrive");
    if (must_succeed && (r.status[0] != 0 || r.status[1] != 0 || !v.arrived))
        fail("the transfer failed on a line that gave it no reason to");
    // An expected failure needs both sides to report failure and no file to be left.
    if (must_fail && (r.status[0] == 0 || r.status[1] == 0 || !received.empty()))
        fail("the line died before the file could be through, yet a side reported success or a "
             "file was left");
    v.ok = v.why.empty();
    return v;
}

} // namespace lv
