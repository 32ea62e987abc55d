/*
 * Provides loopback test fixtures and the process control that the network tests rely on. A
 * scripted TCP peer is built on a listening socket, accepts one connection at a time and reads
 * against deadlines. Helper programs run in their own process group, so stopping one also ends
 * everything it started. A telnetd sits behind socat and runs a login script written into the test
 * directory. The program's network layer is reset and started in this process with a chosen
 * module. Port helpers probe with throwaway binds: a bind that fails with EADDRINUSE means the
 * port is taken.
 */
#include "nettest.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comm/line.h"
#include "comm/net.h"
#include "core/platform/platform.h"
#include "core/program.h"
#include "core/settings.h"
#include "lvtest.h"

namespace nt {

namespace {

long long now_ms() {
    return lv::plat_now_ms();
}

int bind_loopback(int port, bool v6, bool reuse) {
    int s = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    int one = 1;
    if (reuse) setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    int r;
    if (v6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(uint16_t(port));
        a.sin6_addr = in6addr_loopback;
        // IPV6_V6ONLY keeps the ::1 socket from also covering IPv4.
        setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        r = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        r = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (r != 0) {
        int e = errno;
        close(s);
        errno = e;
        return -1;
    }
    return s;
}

// Reads the port back with getsockname, which is how a port-0 bind learns the kernel's choice; the
// family decides which structure to read.
int bound_port(int s) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
}

} // namespace

// Asks the kernel for a free loopback port, then releases it at once so a listener started
// afterwards can take it.
int free_port(bool v6) {
    int s = bind_loopback(0, v6, false);
    if (s < 0) return -1;
    int p = bound_port(s);
    close(s);
    return p;
}

// Probes every 50 ms with a bind without SO_REUSEADDR: EADDRINUSE means something holds the port.
// Any other outcome releases the probe and waits again until ms has passed.
bool wait_listening(int port, int ms, bool v6) {
    long long end = now_ms() + ms;
    while (now_ms() < end) {
        int s = bind_loopback(port, v6, false);
        if (s < 0 && errno == EADDRINUSE) return true;
        if (s >= 0) close(s);
        lv::plat_sleep_ms(50);
    }
    return false;
}

bool ipv6_loopback() {
    int s = bind_loopback(0, true, false);
    if (s < 0) return false;
    close(s);
    return true;
}

// SO_REUSEADDR lets a fixed want_port be bound again soon after an earlier run. On any failure lfd
// stays -1, which ok() reports.
Peer::Peer(int want_port, bool v6) {
    lfd = bind_loopback(want_port, v6, true);
    if (lfd < 0) return;
    if (listen(lfd, 4) != 0) {
        close(lfd);
        lfd = -1;
        return;
    }
    // Taken from the socket rather than want_port, so a request for 0 yields the real port.
    port = bound_port(lfd);
}

Peer::~Peer() {
    hang_up();
    if (lfd >= 0) close(lfd);
}

bool Peer::accept(int ms) {
    // Any earlier connection is dropped first, so fd only ever names the newest one.
    hang_up();
    pollfd p{lfd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    // CLOEXEC keeps the accepted socket out of services this process forks and execs later.
    fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    return fd >= 0;
}

void Peer::send(const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size() && fd >= 0) {
        // Loops over partial writes. MSG_NOSIGNAL turns a write to a closed peer into an error
        // instead of SIGPIPE; an error or zero write ends sending silently.
        ssize_t w = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        off += size_t(w);
    }
}

std::string Peer::read_until(const std::string& marker, int ms) {
    std::string got;
    long long end = now_ms() + ms;
    char buf[4096];
    while (got.find(marker) == std::string::npos) {
        long long left = end - now_ms();
        if (left <= 0 || fd < 0) break;
        pollfd p{fd, POLLIN, 0};
        // A timed-out or interrupted poll goes back to the deadline check, so the wait never
        // exceeds ms.
        if (poll(&p, 1, int(left)) <= 0) continue;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, size_t(n));
    }
    // Everything read so far, which may lack the marker on timeout or close, or run past it when
    // one recv brings more.
    return got;
}

std::string Peer::read_for(int ms) {
    // A ten-byte marker with embedded NULs, so the read normally ends only by timeout or close.
    return read_until(std::string("\0\0\0never\0", 10), ms);
}

bool Peer::sees_close(int ms) {
    long long end = now_ms() + ms;
    char buf[4096];
    while (fd >= 0) {
        long long left = end - now_ms();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, int(left)) <= 0) continue;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        // Data that arrives is dropped and the wait continues; only EOF or a hard error counts as
        // closed. EINTR and EAGAIN keep waiting.
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return true;
    }
    return false;
}

void Peer::hang_up() {
    if (fd >= 0) close(fd);
    fd = -1;
}

Service::Service(Service&& o) noexcept : pid(o.pid), log(std::move(o.log)) {
    // The moved-from Service gives up the pid, so its destructor does not stop the process.
    o.pid = -1;
}

Service& Service::operator=(Service&& o) noexcept {
    if (this != &o) {
        // The process this Service held is ended before it takes the other's.
        stop();
        pid = o.pid;
        log = std::move(o.log);
        o.pid = -1;
    }
    return *this;
}

Service::~Service() {
    stop();
}

void Service::stop() {
    if (pid <= 0) return;
    // The negative pid signals the whole group. Fifty 20 ms polls give about a second to exit
    // before SIGKILL and a blocking wait.
    kill(-pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) break;
        lv::plat_sleep_ms(20);
        if (i == 49) {
            kill(-pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    // Whatever the group still holds goes too.
    kill(-pid, SIGKILL);
    pid = -1;
}

Service start_service(const std::vector<std::string>& argv, const std::string& cwd,
                      const std::map<std::string, std::string>& env, const std::string& log) {
    Service s;
    s.log = log;
    pid_t pid = fork();
    if (pid == 0) {
        // Both child and parent set the group, so it exists before the parent could signal -pid,
        // whichever runs first.
        setpgid(0, 0);
        int in = open("/dev/null", O_RDONLY);
        int out =
            open(log.empty() ? "/dev/null" : log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        // 126 and 127 separate a bad directory from a failed exec.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        for (const auto& [k, v] : env)
            setenv(k.c_str(), v.c_str(), 1);
        // An ignored SIGPIPE would survive exec, so the child gets the default back.
        signal(SIGPIPE, SIG_DFL);
        std::vector<char*> av;
        for (const auto& a : argv)
            av.push_back(const_cast<char*>(a.c_str()));
        av.push_back(nullptr);
        execvp(av[0], av.data());
        _exit(127);
    }
    // A failed fork leaves pid at -1, and stop() then does nothing.
    if (pid > 0) setpgid(pid, pid);
    s.pid = pid;
    return s;
}

// Bytes 33 to 126 stay as they are; space, controls and high bytes become decimal, as "\r" gives
// "<13>". Eight bytes hold the longest form, "<255>", and its NUL.
std::string shown(const std::string& s) {
    std::string r;
    char buf[8];
    for (unsigned char c : s) {
        if (c >= 33 && c < 127) {
            r += char(c);
        } else {
            std::snprintf(buf, sizeof buf, "<%d>", c);
            r += buf;
        }
    }
    return r;
}

namespace {
const char* login_sh = R"(#!/bin/sh
printf 'login: '
read user
stty -echo
printf 'Password: '
read pass
stty echo
printf '\n'
if [ "$user" = tester ] && [ "$pass" = secret ]; then
  echo "Welcome, $user"
  PS1='$ '
  export PS1
  exec /bin/sh
fi
echo 'Login incorrect'
# telnetd may drop what is still unread when the program ends at once
sleep 1
)";
} // namespace

// Each failure leaves why set and the constructor returns early, so ok() is false.
Telnetd::Telnetd(const std::string& dir) {
    const char* telnetd = "/usr/sbin/telnetd";
    const char* socat = "/usr/bin/socat";
    if (access(telnetd, X_OK) != 0) {
        why = "telnetd is needed (Debian: inetutils-telnetd)";
        return;
    }
    if (access(socat, X_OK) != 0) {
        why = "socat is needed";
        return;
    }
    std::string script = dir + "/login.sh";
    lvtest::write_file(script, login_sh);
    // Made executable so telnetd can run it.
    chmod(script.c_str(), 0755);
    port = free_port();
    service = start_service(
        {socat, "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
         std::string("EXEC:") + telnetd + " -h -E " + script},
        dir, {}, dir + "/socat.log");
    if (!wait_listening(port, 5000)) why = "socat did not listen on port " + std::to_string(port);
}

void client_start(const std::string& module_path) {
    // Any open line is closed, and line state and settings go back to defaults, before the module
    // is named.
    lv::line_close();
    lv::line = lv::LineState{};
    lv::settings = lv::Settings{};
    lv::core.quiet = 1;
    // Set before net_start, so it is already in place when the network layer starts.
    setenv("LVTCPIPDLL", module_path.c_str(), 1);
    lv::net_start();
}

void client_stop() {
    lv::line_close();
    lv::line = lv::LineState{};
    lv::settings = lv::Settings{};
    unsetenv("LVTCPIPDLL");
}

} // namespace nt
