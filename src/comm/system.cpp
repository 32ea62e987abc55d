// Start-up and clean-up with the platform, the date text, and REDIRECT:
// running a command with its standard input, output and error on the line.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "comm/line_backends.h"
#include "comm/net.h"
#include "core/log.h"
#include "core/platform/platform.h"
#include "core/settings.h"

namespace lv {

namespace {

// A real serial port (as opposed to a virtual console or pseudo-terminal).
bool is_serial_port(int d) {
    serial_struct ss{};
    return ioctl(d, TIOCGSERIAL, &ss) == 0;
}

void set_blocking(int d, bool nonblock) {
    int fl = fcntl(d, F_GETFL);
    if (fl < 0) return;
    fcntl(d, F_SETFL, nonblock ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK));
}

void report(const char* fmt, int n) {
    char buf[96];
    std::snprintf(buf, sizeof buf, fmt, n);
    console_put_string(buf);
}

// Ends the command's process group: politely, then for good.
void stop_child(pid_t pid, bool own_group) {
    pid_t target = own_group ? -pid : pid;
    kill(target, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        timespec ts{0, 20000000};
        nanosleep(&ts, nullptr);
    }
    kill(target, SIGKILL);
    waitpid(pid, nullptr, 0);
}

} // namespace

std::string date_time_text() {
    static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    if (!localtime_r(&now, &tm)) return "";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s %s %2d %02d:%02d:%02d %d\n", days[tm.tm_wday % 7],
                  months[tm.tm_mon % 12], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  tm.tm_year + 1900);
    return buf;
}

int redirect_command(const char* command) {
    if (line.device_fd < 0 || !line.ops) {
        console_put_string("?Sorry, device is not open\n");
        return 0;
    }
    const char* comspec = std::getenv("COMSPEC");
    std::string shell = comspec && *comspec ? comspec : plat_shell_name();
    int in = line.device_fd, out = line.write_fd >= 0 ? line.write_fd : line.device_fd;
    // The command gets its own process group, unless the line is this
    // program's controlling terminal: then it must stay in the foreground
    // group or its first read would stop it.
    bool own_group = tcgetpgrp(in) < 0;
    // The command expects ordinary blocking descriptors; the flag is shared
    // with this program's descriptor, so it is put back afterwards.
    if (line.read_nonblocking) set_blocking(in, false);
    if (line.write_nonblocking && out != in) set_blocking(out, false);
    auto put_back = [&] {
        if (line.read_nonblocking) set_blocking(in, true);
        if (line.write_nonblocking && out != in) set_blocking(out, true);
    };
    debug(LOG_LABEL_TEXT, "redirectcmd", command, 0);
    pid_t pid = fork();
    if (pid == 0) {
        if (own_group) setpgid(0, 0);
        for (int s = 1; s < NSIG; ++s)
            if (s != SIGKILL && s != SIGSTOP) signal(s, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // Both descriptors may be among 0..2: copy them out of the way first.
        int i2 = fcntl(in, F_DUPFD, 10), o2 = fcntl(out, F_DUPFD, 10);
        dup2(i2, 0);
        dup2(o2, 1);
        dup2(o2, 2);
        close(i2);
        close(o2);
        execl(shell.c_str(), shell.c_str(), "-c", command, static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid < 0) {
        put_back();
        return 0;
    }
    if (own_group) setpgid(pid, pid);
    int status = 0;
    try {
        for (;;) {
            pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid) break;
            if (r < 0 && errno != EINTR) {
                int e = errno;
                stop_child(pid, own_group);
                put_back();
                report("?Command did not terminate: %d\r\n", e);
                return 0;
            }
            plat_sleep_ms(20);
        }
    } catch (...) {
        stop_child(pid, own_group);
        put_back();
        throw;
    }
    put_back();
    if (WIFSIGNALED(status)) {
        report("?Command terminated abnormally: %d\r\n", WTERMSIG(status));
        return 0;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        report("?Command exit status: %d\r\n", WEXITSTATUS(status));
        return 0;
    }
    return 1;
}

int system_start() {
    plat_set_interrupt_mode(InterruptMode::absorb);
    const char* dl = std::getenv("LV_LINE");
    line.device_name = dl && *dl ? std::string(dl).substr(0, DEVICE_NAME_MAX) : "con";
    line.console_is_keyboard = isatty(line.console_in) && !is_serial_port(line.console_in) ? 1 : 0;
    if (line.console_is_keyboard) {
        console_cooked_mode(0);
    } else if (line.device_fd >= 0 && line.ops) {
        // The remote side on a line: its own terminal is conditioned later,
        // when it is adopted; an open line gets DTR and flow now.
        line_set_dtr(1);
        line.ops->condition(-1, settings.flow, line.carrier_watch == 1);
    }
    net_start();
    return 0;
}

void system_end() {
    net_end();
    title_restore();
    console_cooked_mode(0);
}

} // namespace lv
