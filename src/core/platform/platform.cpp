// Linux implementation of the shared platform services. Signal handlers
// here only store flags (and, on a crash, put the user's terminal back);
// everything else happens in ordinary context at the waits.
#include "core/platform/platform.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <iterator>
#include <poll.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace lv {

PlatSignals plat_signals;
DeadlineStack plat_deadlines;
void (*plat_terminate_hook)(int sig) = nullptr;

int64_t plat_now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// ---- Signals -------------------------------------------------------------------

namespace {

// The terminal settings found at start, kept where a crash handler can reach
// them without allocating.
struct SavedTerminal {
    termios tio{};
    volatile std::sig_atomic_t valid = 0;
    int fd = 0;
};
SavedTerminal saved_terminal;

// Recursion guard: plat_check_interrupt may be reached again from inside
// the orderly exit that SIGTERM started.
bool in_term_hook = false;

extern "C" void on_interrupt(int sig) {
    plat_signals.intr = 1;
    plat_signals.interrupt_signal = sig;
}

extern "C" void on_terminate(int sig) {
    plat_signals.terminate_signal = sig;
}

// A no-op handler (not SIG_IGN, which a child would inherit).
extern "C" void on_absorb(int) {}

// The crash signals and what handled them before us (the default action,
// or a sanitizer's report).
constexpr int crash_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction crash_previous[std::size(crash_signals)];

// Puts the user's terminal back, then lets the crash happen as it would
// have without us: the earlier action is restored and the signal raised
// again, so that a core, a sanitizer or a fuzzer sees it.
extern "C" void on_crash(int sig) {
    if (saved_terminal.valid) tcsetattr(saved_terminal.fd, TCSANOW, &saved_terminal.tio);
    for (size_t i = 0; i < std::size(crash_signals); ++i)
        if (crash_signals[i] == sig) sigaction(sig, &crash_previous[i], nullptr);
    raise(sig);
}

void install_handler(int sig, void (*fn)(int)) {
    struct sigaction sa {};
    sa.sa_handler = fn;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: a blocking call returns EINTR and the wait checks the flag
    sigaction(sig, &sa, nullptr);
}

bool crash_handlers_installed = false;

} // namespace

void plat_set_interrupt_mode(InterruptMode m) {
    plat_signals.mode = m;
    switch (m) {
    case InterruptMode::system:
        install_handler(SIGINT, SIG_DFL);
        install_handler(SIGQUIT, SIG_DFL);
        break;
    case InterruptMode::absorb:
        install_handler(SIGINT, on_absorb);
        install_handler(SIGQUIT, on_absorb);
        plat_signals.intr = 0;
        break;
    case InterruptMode::trap:
        install_handler(SIGINT, on_interrupt);
        install_handler(SIGQUIT, on_interrupt);
        break;
    }
    install_handler(SIGTERM, on_terminate);
    install_handler(SIGHUP, on_terminate);
    install_handler(SIGPIPE, SIG_IGN);
    // Only a terminal needs putting back; otherwise a crash is left alone.
    if (!crash_handlers_installed && saved_terminal.valid) {
        crash_handlers_installed = true;
        for (size_t i = 0; i < std::size(crash_signals); ++i) {
            struct sigaction sa {};
            sa.sa_handler = on_crash;
            sigemptyset(&sa.sa_mask);
            sa.sa_flags = SA_RESETHAND;
            sigaction(crash_signals[i], &sa, &crash_previous[i]);
        }
    }
}

void plat_check_interrupt() {
    if (!plat_main_thread()) return;
    if (plat_signals.terminate_signal && !in_term_hook) {
        int sig = plat_signals.terminate_signal;
        plat_signals.terminate_signal = 0;
        in_term_hook = true;
        if (plat_terminate_hook) plat_terminate_hook(sig);
        plat_restore_terminal();
        std::_Exit(128 + sig);
    }
    if (plat_signals.intr) {
        if (plat_signals.mode == InterruptMode::trap) {
            int sig = plat_signals.interrupt_signal;
            plat_signals.intr = 0;
            throw Interrupted{sig};
        }
        plat_signals.intr = 0;
    }
}

void plat_sleep_ms(int64_t ms) {
    int64_t end = plat_now_ms() + (ms > 0 ? ms : 0);
    for (;;) {
        plat_check_interrupt();
        int64_t left = end - plat_now_ms();
        if (left <= 0) return;
        timespec ts{};
        int64_t slice = left < 100 ? left : 100;
        ts.tv_sec = slice / 1000;
        ts.tv_nsec = (slice % 1000) * 1000000;
        nanosleep(&ts, nullptr);
    }
}

int plat_wait_readable(int fd, int64_t ms) {
    int64_t end = ms < 0 ? INT64_MAX : plat_now_ms() + ms;
    for (;;) {
        plat_check_interrupt();
        int64_t left = end == INT64_MAX ? 100 : end - plat_now_ms();
        if (left < 0) left = 0;
        int slice = int(left < 100 ? left : 100);
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, slice);
        if (r > 0) return (p.revents & (POLLIN | POLLHUP)) ? 1 : -1;
        if (r < 0 && errno != EINTR) return -1;
        if (end != INT64_MAX && plat_now_ms() >= end) {
            plat_check_interrupt();
            return 0;
        }
    }
}

// ---- Threads -------------------------------------------------------------------

namespace {
// Static initialisation runs on the thread that starts the program.
const std::thread::id main_thread_id = std::this_thread::get_id();
} // namespace

bool plat_main_thread() {
    return std::this_thread::get_id() == main_thread_id;
}

std::recursive_mutex& plat_critical_section() {
    static std::recursive_mutex m;
    return m;
}

// ---- Deadlines -----------------------------------------------------------------

namespace {
int64_t& alarm_top() {
    if (plat_deadlines.at.empty()) plat_deadlines.at.push_back(0);
    return plat_deadlines.at.back();
}
int pending_seconds(int64_t at) {
    if (at == 0) return 0;
    int64_t left = at - plat_now_ms();
    return left <= 0 ? 0 : int((left + 999) / 1000);
}
} // namespace

int plat_alarm(int seconds) {
    int64_t& top = alarm_top();
    int was = pending_seconds(top);
    top = seconds > 0 ? plat_now_ms() + int64_t(seconds) * 1000 : 0;
    return was;
}

void plat_alarm_push(int seconds) {
    alarm_top();
    plat_deadlines.at.push_back(seconds > 0 ? plat_now_ms() + int64_t(seconds) * 1000 : 0);
}

void plat_alarm_pop() {
    if (plat_deadlines.at.size() > 1)
        plat_deadlines.at.pop_back();
    else
        alarm_top() = 0;
}

bool plat_alarm_expired() {
    int64_t top = alarm_top();
    return top != 0 && plat_now_ms() >= top;
}

int64_t plat_alarm_left_ms() {
    int64_t top = alarm_top();
    if (top == 0) return -1;
    int64_t left = top - plat_now_ms();
    return left < 0 ? 0 : left;
}

// ---- Terminal ------------------------------------------------------------------

bool plat_stdin_is_tty() {
    return isatty(0) == 1;
}
// Asked for every message, so asked of the system once: the program never
// points its own standard output elsewhere.
bool plat_stdout_is_tty() {
    static const bool tty = isatty(1) == 1;
    return tty;
}

void plat_save_terminal() {
    if (saved_terminal.valid) return;
    if (isatty(0) && tcgetattr(0, &saved_terminal.tio) == 0) {
        saved_terminal.fd = 0;
        saved_terminal.valid = 1;
    }
}

void plat_restore_terminal() {
    if (saved_terminal.valid) tcsetattr(saved_terminal.fd, TCSADRAIN, &saved_terminal.tio);
}

int plat_console_raw(bool raw) {
    if (!saved_terminal.valid) return -1;
    if (!raw) return tcsetattr(saved_terminal.fd, TCSADRAIN, &saved_terminal.tio) == 0 ? 0 : -1;
    termios t = saved_terminal.tio;
    t.c_iflag &= ~(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
    t.c_lflag &= ~(ICANON | ECHO | ECHONL | IEXTEN);
    t.c_lflag |= ISIG; // Ctrl-C still arrives as a signal
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return tcsetattr(saved_terminal.fd, TCSADRAIN, &t) == 0 ? 0 : -1;
}

// ---- Programs ------------------------------------------------------------------

int plat_run(const std::vector<std::string>& argv) {
    if (argv.empty()) return -1;
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        // The child gets the default dispositions, not our flag handlers.
        signal(SIGINT, SIG_DFL);
        signal(SIGQUIT, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status) == 127 ? -1 : WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

std::string plat_shell_name() {
    const char* s = getenv("SHELL");
    return (s && *s) ? s : "/bin/sh";
}

int plat_shell(const std::string& cmdline) {
    return plat_run({"/bin/sh", "-c", cmdline});
}

bool plat_program_exists(const std::string& name) {
    if (name.empty()) return false;
    if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0;
    const char* path = getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    size_t i = 0;
    for (;;) {
        size_t j = p.find(':', i);
        std::string dir = p.substr(i, j == std::string::npos ? std::string::npos : j - i);
        if (dir.empty()) dir = ".";
        std::string full = dir + "/" + name;
        struct stat st {};
        if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(full.c_str(), X_OK) == 0)
            return true;
        if (j == std::string::npos) return false;
        i = j + 1;
    }
}

// ---- Modules -------------------------------------------------------------------

void* plat_load_module(const std::string& name, std::string* error) {
    void* h = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h && error) {
        const char* e = dlerror();
        *error = e ? e : "cannot load module";
    }
    return h;
}

void* plat_module_symbol(void* module, const char* name) {
    return module ? dlsym(module, name) : nullptr;
}

void plat_unload_module(void* module) {
    if (module) dlclose(module);
}

// ---- Identification ------------------------------------------------------------

std::string plat_hostname() {
    for (const char* var : {"HOSTNAME", "SYSTEMNAME", "HOST"}) {
        const char* v = getenv(var);
        if (v) return std::string(v).substr(0, 99);
    }
    return "";
}

std::string plat_text() {
    utsname u{};
    if (uname(&u) != 0) return " Linux";
    int major = 0, minor = 0;
    std::sscanf(u.release, "%d.%d", &major, &minor);
    char buf[128];
    std::snprintf(buf, sizeof buf, " %s %d.%d %d-bit", u.sysname, major, minor,
                  int(sizeof(void*) * CHAR_BIT));
    return buf;
}

std::string plat_program_dir() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "./";
    std::string p(buf, size_t(n));
    auto slash = p.rfind('/');
    return slash == std::string::npos ? "./" : p.substr(0, slash + 1);
}

} // namespace lv
