// Implementation of the shared test helpers.
#include "lvtest.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <sstream>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace lvtest {

namespace {
// Support code for tests that run the program as a separate process: temporary folders removed on
// destruction, pseudo-terminal pairs, a Cable that joins two pseudo-terminals through a relay
// thread, and Proc, which runs a command on a pseudo-terminal or a pipe and reads its output
// against monotonic-clock deadlines. Proc's expect, drain and wait all append to the same output
// string, so text read by one call is still visible to the next. run_lorvet fills in LV_LINE and
// HOME before spawn forks. cpu_ticks and stty_g read process and terminal state for assertions.
long long now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// cfmakeraw turns off echo, line editing and output processing; a descriptor whose settings cannot
// be read is left as it is.
void make_raw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
}
} // namespace

TempDir::TempDir() {
    // mkdtemp needs a writable, NUL-terminated buffer ending in XXXXXX and replaces those
    // characters in place, hence the copy into a vector.
    std::string tmpl = (std::filesystem::temp_directory_path() / "lvtest.XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::filesystem::remove_all(path, ec);
}

void write_file(const std::string& path, const std::string& data) {
    std::ofstream f(path, std::ios::binary);
    f.write(data.data(), std::streamsize(data.size()));
}

// A file that cannot be opened gives an empty string; cpu_ticks turns that into -1 because no ')'
// is found.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool file_exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

PtyPair::PtyPair(bool raw) {
    char name[256];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    slave_name = name;
    // Close-on-exec keeps programs started later from holding these ends open, which would hide a
    // hang-up.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    if (raw) {
        make_raw(slave);
        make_raw(master);
    }
}

PtyPair::~PtyPair() {
    if (master >= 0) close(master);
    close_slave();
}

void PtyPair::close_slave() {
    // Setting -1 lets the destructor call this again without closing a descriptor twice; Cable
    // closes the slaves early this way.
    if (slave >= 0) close(slave);
    slave = -1;
}

namespace {
struct CableArgs {
    int a, b, stop;
};

// Each direction has its own queue, so one end that stops reading never
// holds up the other: a program that ends mid-transfer still has its last
// packet carried back. Bytes for an end that has been gone for long are
// dropped, as a real cable would, instead of blocking the writer.
void* relay(void* p) {
    auto* args = static_cast<CableArgs*>(p);
    // Each queue is capped at 4 MiB; past that the oldest bytes go, e.g. 4 MiB plus one 4096-byte
    // read drops the first 4096 bytes.
    const size_t cap = 4u << 20;
    int fd[2] = {args->a, args->b};
    std::string queue[2]; // queue[k]: read from fd[k], waiting for fd[1 - k]
    for (int k = 0; k < 2; ++k)
        fcntl(fd[k], F_SETFL, fcntl(fd[k], F_GETFL) | O_NONBLOCK);
    char buf[4096];
    for (;;) {
        pollfd fds[3] = {{fd[0], 0, 0}, {fd[1], 0, 0}, {args->stop, POLLIN, 0}};
        for (int k = 0; k < 2; ++k) {
            fds[k].events = POLLIN;
            // POLLOUT is asked for only when bytes wait for that end, otherwise poll would report
            // writable at every turn.
            if (!queue[1 - k].empty()) fds[k].events |= POLLOUT;
        }
        // The 200 ms limit wakes the loop regularly; EINTR falls through to the checks below.
        int r = poll(fds, 3, 200);
        if (r < 0 && errno != EINTR) break;
        // Any event on the stop pipe, the wake-up byte or its hang-up, ends the thread.
        if (fds[2].revents) break;
        bool moved = false;
        for (int k = 0; k < 2; ++k) {
            if (fds[k].revents & POLLIN) {
                ssize_t n = read(fd[k], buf, sizeof buf);
                if (n > 0) {
                    moved = true;
                    std::string& q = queue[k];
                    q.append(buf, size_t(n));
                    if (q.size() > cap) q.erase(0, q.size() - cap);
                }
            }
        }
        for (int k = 0; k < 2; ++k) {
            std::string& q = queue[1 - k];
            if (q.empty()) continue;
            // Non-blocking writes may be partial: only the bytes written are removed, the rest
            // waits for the next turn.
            ssize_t w = write(fd[k], q.data(), q.size());
            if (w > 0) {
                moved = true;
                q.erase(0, size_t(w));
            }
        }
        // An end nobody has open reports a hang-up at once: pause instead
        // of spinning until a program opens it.
        if (!moved && r > 0) usleep(5000);
    }
    delete args;
    return nullptr;
}
} // namespace

Cable::Cable() {
    if (pipe2(stop_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // The relay owns the masters; the slaves are opened by the programs.
    a.close_slave();
    b.close_slave();
    // The thread handle is kept behind a void pointer so the header needs no pthread include.
    auto* t = new pthread_t;
    // The relay receives copies of the master descriptors; the PtyPair members still close them,
    // after the destructor body has joined the thread.
    auto* args = new CableArgs{a.master, b.master, stop_pipe[0]};
    pthread_create(t, nullptr, relay, args);
    thread = t;
}

Cable::~Cable() {
    // The empty branch only consumes the result; the join follows either way.
    if (write(stop_pipe[1], "x", 1) < 0) {
    }
    auto* t = static_cast<pthread_t*>(thread);
    pthread_join(*t, nullptr);
    delete t;
    close(stop_pipe[0]);
    close(stop_pipe[1]);
}

Proc::Proc(Proc&& o) noexcept
    : pid(o.pid), master(o.master), output(std::move(o.output)), status(o.status), ended(o.ended) {
    // A moved-from Proc neither kills nor closes anything in its destructor.
    o.pid = -1;
    o.master = -1;
}

Proc::~Proc() {
    if (pid > 0 && !ended) {
        kill(pid, SIGKILL);
        // Reaping after the kill leaves no zombie behind.
        waitpid(pid, nullptr, 0);
    }
    if (master >= 0) close(master);
}

void Proc::send(const std::string& keys) {
    size_t off = 0;
    while (off < keys.size()) {
        ssize_t w = write(master, keys.data() + off, keys.size() - off);
        if (w < 0) {
            // EINTR and EAGAIN retry the same offset; any other error stops sending what is left.
            if (errno == EINTR || errno == EAGAIN) continue;
            return;
        }
        off += size_t(w);
    }
}

void Proc::drain(int ms) {
    long long end = now_ms() + ms;
    char buf[4096];
    for (;;) {
        long long left = end - now_ms();
        if (left <= 0) return;
        pollfd p{master, POLLIN, 0};
        int r = poll(&p, 1, int(left));
        if (r <= 0) continue;
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) {
            // The other side is gone: nothing more will come.
            usleep(10000);
            if (now_ms() >= end) return;
            // A pipe gives 0 at its end, and a pseudo-terminal master gives EIO once the child's
            // side is closed.
            if (n == 0 || errno == EIO) return;
            continue;
        }
        output.append(buf, size_t(n));
    }
}

bool Proc::expect(const std::string& text, int ms) {
    long long end = now_ms() + ms;
    char buf[4096];
    // Searches the whole output, text from earlier calls included, which is why tests clear output
    // before waiting for new text.
    size_t from = 0;
    for (;;) {
        if (output.find(text, from) != std::string::npos) return true;
        long long left = end - now_ms();
        if (left <= 0) return false;
        pollfd p{master, POLLIN, 0};
        int r = poll(&p, 1, int(left < 200 ? left : 200));
        if (r <= 0) continue;
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) {
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            // At end of stream the text may still have arrived in the last read, so it is checked
            // once more.
            return output.find(text) != std::string::npos;
        }
        output.append(buf, size_t(n));
    }
}

int Proc::wait(int ms) {
    if (ended) return status;
    long long end = now_ms() + ms;
    char buf[4096];
    for (;;) {
        int st = 0;
        pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid) {
            ended = true;
            // A normal exit gives its code, a signal gives 128 plus its number, e.g. SIGKILL (9)
            // gives 137; a time-out below gives -1.
            status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            // Collect what is still buffered on the terminal.
            for (;;) {
                pollfd p{master, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0) break;
                ssize_t n = read(master, buf, sizeof buf);
                if (n <= 0) break;
                output.append(buf, size_t(n));
            }
            return status;
        }
        if (now_ms() >= end) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            ended = true;
            status = -1;
            return status;
        }
        // Keep the terminal drained so that the program never blocks on output.
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 20) > 0) {
            ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) output.append(buf, size_t(n));
        }
    }
}

void Proc::signal(int sig) {
    if (pid > 0 && !ended) kill(pid, sig);
}

Proc spawn(const std::vector<std::string>& args, const RunOptions& opt) {
    Proc p;
    int master = -1, slave = -1;
    int outpipe[2] = {-1, -1};
    if (opt.on_pty) {
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        fcntl(master, F_SETFD, FD_CLOEXEC);
    } else {
        if (pipe2(outpipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    }
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (opt.on_pty) {
            // A new session with the slave as controlling terminal lets terminal signals and a
            // hang-up reach the child.
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            dup2(slave, 0);
            dup2(slave, 1);
            dup2(slave, 2);
            if (slave > 2) close(slave);
        } else {
            // Without stdin_file the child reads /dev/null; stderr always goes to the pipe.
            int in = open(opt.stdin_file.empty() ? "/dev/null" : opt.stdin_file.c_str(), O_RDONLY);
            if (in >= 0) dup2(in, 0);
            if (!opt.stdout_file.empty()) {
                int out = open(opt.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (out >= 0) dup2(out, 1);
            } else {
                dup2(outpipe[1], 1);
            }
            dup2(outpipe[1], 2);
        }
        // Exit 126 means the folder change failed and 127 that exec failed, both visible through
        // wait.
        if (!opt.cwd.empty() && chdir(opt.cwd.c_str()) != 0) _exit(126);
        for (const auto& [k, v] : opt.env)
            setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // An ignored SIGPIPE would be inherited across exec, so the child gets the default back.
        signal(SIGPIPE, SIG_DFL);
        // execv searches no PATH: args[0] must be a path.
        execv(argv[0], argv.data());
        _exit(127);
    }
    p.pid = pid;
    if (opt.on_pty) {
        // The parent drops its copy of the slave so that the master reports EIO once the child is
        // gone.
        close(slave);
        p.master = master;
    } else {
        close(outpipe[1]);
        p.master = outpipe[0];
    }
    return p;
}

Proc run_lorvet(const std::vector<std::string>& args, const RunOptions& opt) {
    std::vector<std::string> all{program()};
    all.insert(all.end(), args.begin(), args.end());
    RunOptions o = opt;
    // A test never opens a real serial port by accident.
    if (!o.env.count("LV_LINE")) o.env["LV_LINE"] = "";
    // Without a HOME given, the working folder or a path that does not exist is used, so no
    // start-up file in the tester's own home folder is read.
    if (!o.env.count("HOME")) o.env["HOME"] = o.cwd.empty() ? "/nonexistent" : o.cwd;
    return spawn(all, o);
}

std::string stty_g(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return "";
    char buf[512];
    // Four flag words in hex, then each control character, all separated by colons, so two results
    // compare as plain strings.
    int n =
        std::snprintf(buf, sizeof buf, "%x:%x:%x:%x", t.c_iflag, t.c_oflag, t.c_cflag, t.c_lflag);
    std::string s(buf, size_t(n));
    for (int i = 0; i < NCCS; ++i) {
        std::snprintf(buf, sizeof buf, ":%x", t.c_cc[i]);
        s += buf;
    }
    return s;
}

long cpu_ticks(pid_t pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The name in parentheses can hold spaces or ')', so the last ')' marks where the numbered
    // fields begin.
    size_t at = stat.rfind(')');
    if (at == std::string::npos) return -1;
    // After the name: state, then fields 4 .. 13; utime and stime are 14, 15.
    std::istringstream in(stat.substr(at + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    // Clock ticks; dividing by sysconf(_SC_CLK_TCK) gives seconds.
    return utime + stime;
}

} // namespace lvtest
