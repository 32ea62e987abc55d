// A file over loopback TCP: lorvet16 sending with -j to a copy of lorvet16
// serving behind a socat listener, against sz sending to rz behind the same
// kind of listener, alternating run by run, with the ratio of the medians
// and the peak resident memory of every process that moves the file. Every
// figure comes from a run whose received file was compared byte for byte.
//
//   bench_net_transfer [--size MB] [--rounds N] [--work DIR] [--settings "COMMANDS"]
//
// Both receivers run on a pseudo-terminal behind
//   socat -t 5 TCP-LISTEN:PORT,bind=127.0.0.1 EXEC:"...",pty,raw,echo=0
// lorvet16 connects by itself (-j), speaks TELNET on the connection, and
// ends the server with FINISH once the file is through (its time includes
// that); sz cannot open a connection, so socat connects it, on a
// pseudo-terminal as well (on a socket pair sz measured three times slower).
// Times run from the sending program's start to its end, taken by a small
// wrapper (this program with --wrap) that also takes
// the peak resident memory of what it runs.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "lvbench.h"
#include "lvsim.h"
#include "lvtest.h"

namespace fs = std::filesystem;

namespace {

const char* socat = "/usr/bin/socat";
const char* sz = "/usr/bin/sz";
const char* rz = "/usr/bin/rz";

std::string self;

// --settings replaces these (both sides), to try other windows and lengths.
std::string lorvet_settings = "set block-check 3, set control-character unprefixed all, "
                              "set window 31, set receive packet-length 9024";

double mono() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// --wrap OUT -- PROGRAM ARGS: runs it and writes its exit status, peak
// resident memory (KB), start and end (monotonic seconds) and CPU seconds.
int wrap_main(int argc, char** argv) {
    if (argc < 5 || std::strcmp(argv[3], "--") != 0) return 2;
    double t0 = mono();
    pid_t pid = fork();
    if (pid == 0) {
        execv(argv[4], argv + 4);
        _exit(127);
    }
    // The record is written whatever ends the program: socat's signals
    // and the terminal's hang-up are for it, not for the wrapper.
    signal(SIGTERM, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    int st = 0;
    rusage ru{};
    while (wait4(pid, &st, 0, &ru) < 0 && errno == EINTR) {
    }
    double t1 = mono();
    int code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    double cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                 double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    if (std::FILE* f = std::fopen(argv[2], "w")) {
        std::fprintf(f, "%d %ld %.6f %.6f %.6f\n", code, ru.ru_maxrss, t0, t1, cpu);
        std::fclose(f);
    }
    return code;
}

struct Measure {
    bool ok = false;
    int status = -1;
    long rss_kb = 0;
    double start = 0, end = 0, cpu = 0;
};

Measure read_measure(const std::string& path) {
    Measure m;
    std::ifstream f(path);
    if (f >> m.status >> m.rss_kb >> m.start >> m.end >> m.cpu) m.ok = true;
    return m;
}

// A command in its own process group, output to a log.
pid_t start(const std::vector<std::string>& argv, const std::string& cwd, const std::string& log) {
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        int in = open("/dev/null", O_RDONLY);
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        setenv("LV_LINE", "", 1);
        setenv("HOME", cwd.c_str(), 1);
        std::vector<char*> av;
        for (const auto& a : argv)
            av.push_back(const_cast<char*>(a.c_str()));
        av.push_back(nullptr);
        execv(av[0], av.data());
        _exit(127);
    }
    setpgid(pid, pid);
    return pid;
}

// Waits at most ms for the process; then ends its group. Exit status.
int finish(pid_t pid, int ms) {
    double end = mono() + ms / 1000.0;
    int st = 0;
    while (mono() < end) {
        if (waitpid(pid, &st, WNOHANG) == pid)
            return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        usleep(20000);
    }
    kill(-pid, SIGKILL);
    waitpid(pid, &st, 0);
    return -1;
}

int free_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

bool listening(int port, int ms) {
    double end = mono() + ms / 1000.0;
    while (mono() < end) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int r = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        int e = errno;
        close(s);
        if (r != 0 && e == EADDRINUSE) return true;
        usleep(20000);
    }
    return false;
}

std::string wrapped(const std::string& out, const std::string& cmdline) {
    return self + " --wrap " + out + " -- " + cmdline;
}

struct Run {
    bool ok = false;
    std::string why;
    double elapsed = 0;
    double cpu[2] = {0, 0}; // receiver, sender
    long rss_kb[2] = {0, 0};
};

enum Tool { LORVET = 0, ZMODEM = 1 };
const char* tool_name(int t) {
    return t == LORVET ? "lorvet16" : "sz/rz";
}

std::string tail_of(const std::string& path) {
    std::ifstream f(path);
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return lv::said(all);
}

Run run_one(Tool tool, const fs::path& src, const fs::path& work) {
    Run r;
    fs::path dir = work / (tool == LORVET ? "lorvet" : "zmodem");
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir / "recv");
    fs::create_directories(dir / "send");
    std::string name = src.filename().string();
    fs::create_hard_link(src, dir / "send" / name, ec);
    if (ec) fs::copy_file(src, dir / "send" / name);
    std::string rm = (dir / "recv.measure").string(), sm = (dir / "send.measure").string();
    std::string log = (dir / "log").string();
    int port = free_port();
    std::string listen = "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr";
    std::string host = "127.0.0.1:" + std::to_string(port);

    // socat reads commas as its own separators: the server's commands go in
    // its initialisation file instead of -C.
    std::string ini = (dir / "server.ini").string();
    if (tool == LORVET) {
        std::ofstream f(ini);
        std::string cmds = std::string(lorvet_settings) + ", server, exit";
        for (size_t at = 0; at != std::string::npos;) {
            size_t comma = cmds.find(", ", at);
            f << cmds.substr(at, comma == std::string::npos ? comma : comma - at) << "\n";
            at = comma == std::string::npos ? comma : comma + 2;
        }
    }
    std::string server_cmd =
        tool == LORVET ? wrapped(rm, std::string(lvtest::program()) + " -y " + ini + " -q -i")
                       : wrapped(rm, std::string(rz) + " -b -q -y");
    // -t 5: a receiver still answering when the sender's side closes is
    // given time to end by itself.
    pid_t server = start({socat, "-t", "5", listen, "EXEC:" + server_cmd + ",pty,raw,echo=0"},
                         (dir / "recv").string(), log);
    if (!listening(port, 5000)) {
        finish(server, 100);
        r.why = "socat did not listen (see " + log + ")";
        return r;
    }
    pid_t client;
    if (tool == LORVET) {
        client = start({self, "--wrap", sm, "--", lvtest::program(), "-Y", "-q", "-i", "-j", host,
                        "-C", std::string(lorvet_settings) + ", send " + name + ", finish, exit"},
                       (dir / "send").string(), log);
    } else {
        client =
            start({socat, "TCP:" + host,
                   "EXEC:" + wrapped(sm, std::string(sz) + " -b -q " + name) + ",pty,raw,echo=0"},
                  (dir / "send").string(), log);
    }
    int cs = finish(client, 600000);
    finish(server, 30000);

    Measure s = read_measure(sm), rcv = read_measure(rm);
    std::string got = lv::sim_find_file((dir / "recv").string(), name);
    if (cs != 0 || !s.ok || s.status != 0)
        r.why = "sender failed (" + tail_of(log) + ")";
    else if (!rcv.ok || rcv.status != 0)
        r.why = "receiver failed (" +
                (rcv.ok ? "status " + std::to_string(rcv.status) : "no record") + "; " +
                tail_of(log) + ")";
    else if (got.empty() || !lv::sim_same_file(got, src.string()))
        r.why = "received file differs from the original";
    else
        r.ok = true;
    r.elapsed = s.end - s.start;
    r.cpu[0] = rcv.cpu;
    r.cpu[1] = s.cpu;
    r.rss_kb[0] = rcv.rss_kb;
    r.rss_kb[1] = s.rss_kb;
    fs::remove_all(dir, ec);
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void make_file(const fs::path& p, uint64_t size) {
    std::ofstream f(p, std::ios::binary);
    std::mt19937_64 g(20261213);
    std::vector<char> buf(1 << 16);
    for (uint64_t left = size; left > 0;) {
        size_t n = size_t(std::min<uint64_t>(left, buf.size()));
        for (size_t i = 0; i < n; i += 8) {
            uint64_t x = g();
            std::memcpy(buf.data() + i, &x, std::min<size_t>(8, n - i));
        }
        f.write(buf.data(), std::streamsize(n));
        left -= n;
    }
}

int usage() {
    std::fprintf(stderr, "usage: bench_net_transfer [--size MB] [--rounds N] [--work DIR] "
                         "[--settings \"COMMANDS\"]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--wrap") == 0) return wrap_main(argc, argv);
    self = fs::canonical("/proc/self/exe").string();
    int mb = 100, rounds = 3;
    std::string workdir = "/tmp";
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--size")
            mb = std::atoi(value().c_str());
        else if (a == "--rounds")
            rounds = std::atoi(value().c_str());
        else if (a == "--work")
            workdir = value();
        else if (a == "--settings")
            lorvet_settings = value();
        else
            return usage();
    }
    if (mb < 1 || rounds < 1) return usage();
    for (const char* p : {socat, sz, rz})
        if (access(p, X_OK) != 0) {
            std::fprintf(stderr, "%s is needed (apt-get install socat lrzsz)\n", p);
            return 1;
        }
    uint64_t size = uint64_t(mb) * 1024 * 1024;
    fs::path work = fs::path(workdir) / ("lv-netbench-" + std::to_string(getpid()));
    fs::create_directories(work);
    fs::path src = work / "data.bin";
    make_file(src, size);

    std::printf("== %d MB random file over loopback TCP, %d rounds ==\n", mb, rounds);
    std::printf("  lorvet16 receiver: socat -t 5 TCP-LISTEN:PORT,bind=127.0.0.1 EXEC:'lorvet16 -y "
                "server.ini -q -i',pty,raw,echo=0\n    with server.ini: %s, server, exit (one a "
                "line)\n",
                lorvet_settings.c_str());
    std::printf("  lorvet16 sender:   lorvet16 -Y -q -i -j 127.0.0.1:PORT -C \"%s, send data.bin, "
                "finish, exit\"\n",
                lorvet_settings.c_str());
    std::printf("  sz/rz:             socat -t 5 TCP-LISTEN:PORT,bind=127.0.0.1 EXEC:'rz -b -q -y',"
                "pty,raw,echo=0  and  socat TCP:127.0.0.1:PORT EXEC:'sz -b -q data.bin',pty,raw,"
                "echo=0\n");
    std::vector<Run> runs[2];
    int failed = 0;
    for (int i = 0; i < rounds; ++i) {
        Tool order[2] = {i % 2 ? ZMODEM : LORVET, i % 2 ? LORVET : ZMODEM};
        for (Tool t : order) {
            Run r = run_one(t, src, work);
            std::printf("  round %-3d %-9s ", i + 1, tool_name(t));
            if (!r.ok) {
                std::printf("FAILED: %s\n", r.why.c_str());
                ++failed;
            } else {
                double m = double(size) / 1e6;
                std::printf("%7.2f s  %6.1f MB/s  cpu/MB %.4f+%.4f s  peak rss %.1f MB sender, "
                            "%.1f MB receiver\n",
                            r.elapsed, m / r.elapsed, r.cpu[1] / m, r.cpu[0] / m,
                            double(r.rss_kb[1]) / 1024, double(r.rss_kb[0]) / 1024);
            }
            std::fflush(stdout);
            runs[t].push_back(r);
        }
    }
    double med[2] = {0, 0};
    long peak[2][2] = {{0, 0}, {0, 0}};
    bool have[2] = {false, false};
    for (int t = 0; t < 2; ++t) {
        std::vector<double> el;
        for (const auto& r : runs[t])
            if (r.ok) {
                el.push_back(r.elapsed);
                peak[t][0] = std::max(peak[t][0], r.rss_kb[0]);
                peak[t][1] = std::max(peak[t][1], r.rss_kb[1]);
            }
        have[t] = !el.empty();
        if (!have[t]) {
            std::printf("  median %-9s n/a: no run succeeded\n", tool_name(t));
            continue;
        }
        med[t] = median(el);
        std::printf("  median %-9s %7.2f s, peak rss %.1f MB sender, %.1f MB receiver\n",
                    tool_name(t), med[t], double(peak[t][1]) / 1024, double(peak[t][0]) / 1024);
    }
    if (have[0] && have[1])
        std::printf("  ratio (sz/rz time / lorvet16 time): %.3f  (%s)\n", med[1] / med[0],
                    med[1] >= med[0] ? "lorvet16 no slower" : "lorvet16 SLOWER");
    std::error_code ec;
    fs::remove_all(work, ec);
    return failed ? 1 : 0;
}
