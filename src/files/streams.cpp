// File numbers and their streams: opening, closing, buffered reading and
// writing, and commands run with their output or input on a file number.
// Streams are plain descriptors with a small buffer each; the file being
// sent and the file being received use the two 4096-byte buffers of FileState
// and reach the disk in whole blocks.
#include "files/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/log.h"
#include "core/platform/platform.h"
#include "core/settings.h"
#include "core/subsystems.h"

namespace lv {

FileState file_layer;

namespace {

bool valid(int n) {
    return n >= 0 && n < SLOT_COUNT;
}

// Writes all n bytes, over partial writes and interrupted calls.
bool write_all(int fd, const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    while (n > 0) {
        ssize_t w = ::write(fd, b, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        b += w;
        n -= size_t(w);
    }
    return true;
}

// Reads into buf; for pipes waits in slices so that an interrupt can end the wait.
ssize_t read_some(FileSlot& s, unsigned char* buf, size_t n) {
    for (;;) {
        if (s.is_pipe && plat_wait_readable(s.fd, -1) < 0) return -1;
        ssize_t r = ::read(s.fd, buf, n);
        if (r < 0 && errno == EINTR) continue;
        return r;
    }
}

bool flush_slot(FileSlot& s) {
    if (s.wbuf.empty()) return true;
    bool ok = s.fd >= 0 && write_all(s.fd, s.wbuf.data(), s.wbuf.size());
    s.wbuf.clear();
    if (!ok) s.err = true;
    return ok;
}

// Pending output is written out in blocks; the debug log at once, so that
// it is complete when the program dies.
bool after_write(int n, FileSlot& s, bool line_end) {
    if (n == SLOT_DEBUG_LOG || line_end || s.wbuf.size() >= size_t(FILE_BUFFER_SIZE))
        return flush_slot(s);
    return true;
}

// One byte from a slot that is not read through send_file_buffer: 0 with c, -1 end,
// -2 error.
int slot_getc(FileSlot& s, int& c) {
    if (s.pend >= 0) {
        c = s.pend;
        s.pend = -1;
        return 0;
    }
    if (s.rpos >= s.rbuf.size()) {
        if (s.eof) return -1;
        s.rbuf.resize(size_t(FILE_BUFFER_SIZE));
        ssize_t r = read_some(s, s.rbuf.data(), s.rbuf.size());
        if (r <= 0) {
            s.rbuf.clear();
            s.rpos = 0;
            if (r < 0) {
                s.err = true;
                return -2;
            }
            s.eof = true;
            return -1;
        }
        s.rbuf.resize(size_t(r));
        s.rpos = 0;
    }
    c = s.rbuf[s.rpos++];
    return 0;
}

void reset_outbuf() {
    file_layer.receive_count = 0;
    file_layer.receive_pos = 0;
}

// The user's "nul" is the null device (a name from the peer never comes
// here: open_peer_output).
int open_fd(const std::string& name, int flags) {
    std::string path = name == "nul" ? std::string("/dev/null") : name;
    for (;;) {
        int fd = file_layer.confine ? open_beneath(path, flags, 0666)
                                    : ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0 && errno == EINTR) continue;
        return fd;
    }
}

// A peer's name is written only as a regular file beneath the current
// directory, through no link: a device, a FIFO or a socket of that name is
// refused (opened without waiting, so that a FIFO cannot hold the program).
int open_peer_output(const std::string& name, int flags) {
    if (file_kind(name) == 3) {
        errno = EINVAL;
        return -1;
    }
    int fd;
    do
        fd = open_beneath_no_links(name, flags | O_NONBLOCK, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Collects a command whose pipe has been closed. One that is still running
// after grace_ms (at once when grace_ms is 0) is stopped with its whole
// process group, so that nothing it started is left behind.
bool reap(pid_t pid, int grace_ms, int& status) {
    const timespec slice{0, 20 * 1000 * 1000};
    bool stopped = false;
    for (int waited = 0;; waited += 20) {
        if (!stopped && waited >= grace_ms) {
            stopped = true;
            waited = 0;
            ::kill(-pid, SIGTERM);
            ::kill(-pid, SIGCONT); // a stopped member would not see the SIGTERM
        }
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return true;
        if (r < 0 && errno != EINTR) return false;
        if (r == 0) {
            if (stopped && waited == 2000) ::kill(-pid, SIGKILL);
            nanosleep(&slice, nullptr);
        }
    }
}

} // namespace

// ---- File numbers ---------------------------------------------------------------

int file_is_open(int n) {
    if (!valid(n)) return -1;
    return file_layer.fp[size_t(n)].fd >= 0 ? 1 : 0;
}

int file_open_input(int n, const std::string& name) {
    debug(LOG_LABEL_TEXT_NUMBER, "zopeni", name.c_str(), n);
    if (file_is_open(n) != 0) return 0;
    FileSlot& s = file_layer.fp[size_t(n)];
    if (n == SLOT_STDIO) {
        if (::isatty(0)) {
            std::fputs("Terminal input not allowed\n", stderr);
            return 0;
        }
        s = FileSlot{};
        s.fd = 0;
        s.is_std = true;
        file_layer.send_slot = SLOT_STDIO;
        file_layer.send_left = 0;
        return 1;
    }
    if (n == SLOT_SYSTEM) {
        file_layer.checked_name.clear();
        return 0;
    }
    int fd = open_fd(name, O_RDONLY);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        fd = -1;
        errno = EISDIR;
    }
    if (fd < 0) {
        std::fprintf(stderr, "zopeni: %s\n", std::strerror(errno));
        return 0;
    }
    s = FileSlot{};
    s.fd = fd;
    if (n == SLOT_SEND) {
        file_layer.send_slot = SLOT_SEND;
        file_layer.send_left = 0;
    }
    return 1;
}

int file_open_output(int n, const std::string& name, const OutputRequest* fcb) {
    int disp = fcb ? fcb->disp : OUTPUT_NEW;
    debug(LOG_LABEL_TEXT_NUMBER, "zopeno", name.c_str(), n);
    if (fcb) debug(LOG_LABEL_NUMBER, "zopeno disp", "", disp);
    if (file_is_open(n) != 0) return 0;
    FileSlot& s = file_layer.fp[size_t(n)];
    bool receive = n == SLOT_SCREEN || n == SLOT_STDIO || n == SLOT_RECEIVE;
    if (receive) reset_outbuf();
    bool peer = fcb && fcb->peer;
    if (n == SLOT_SCREEN || n == SLOT_STDIO || (!peer && name == "con")) {
        s = FileSlot{};
        s.fd = 1;
        s.is_std = true;
        if (receive) file_layer.receive_slot = n;
        return 1;
    }
    int flags = O_WRONLY | O_CREAT;
    if (disp == OUTPUT_APPEND)
        flags |= O_APPEND;
    else if (disp == OUTPUT_EXCLUSIVE)
        flags |= O_EXCL;
    else
        flags |= O_TRUNC;
    int fd = peer ? open_peer_output(name, flags) : open_fd(name, flags);
    if (fd < 0) {
        debug(LOG_LABEL_TEXT_NUMBER, "zopeno failed", std::strerror(errno), errno);
        return 0;
    }
    s = FileSlot{};
    s.fd = fd;
    if (receive) file_layer.receive_slot = n;
    return 1;
}

int file_close(int n) {
    // The received data may have gone to standard output or the screen.
    if (n == SLOT_RECEIVE && file_is_open(SLOT_RECEIVE) == 0 &&
        file_layer.receive_slot != SLOT_RECEIVE && file_is_open(file_layer.receive_slot) == 1)
        n = file_layer.receive_slot;
    if (file_is_open(n) < 1) return 0;
    debug(LOG_LABEL_NUMBER, "zfclose", "", n);
    bool ok = true;
    if (n == file_layer.receive_slot && file_layer.receive_count != 0)
        ok = file_flush_receive() == 0;
    FileSlot& s = file_layer.fp[size_t(n)];
    if (s.is_pipe) {
        ok = file_close_command(n) == 1 && ok;
    } else {
        ok = flush_slot(s) && ok;
        if (!s.is_std && ::close(s.fd) != 0 && errno != EINTR) ok = false;
        s = FileSlot{};
    }
    if (n == file_layer.send_slot) {
        file_layer.send_slot = SLOT_SEND;
        file_layer.send_left = 0;
    }
    if (n == file_layer.receive_slot) file_layer.receive_slot = SLOT_RECEIVE;
    file_layer.checked_size = -1;
    return ok ? 1 : -1;
}

int file_close_command(int n) {
    if (!valid(n)) return 0;
    FileSlot& s = file_layer.fp[size_t(n)];
    if (!s.is_pipe) {
        if (s.fd >= 0) {
            flush_slot(s);
            if (!s.is_std) ::close(s.fd);
        }
        s = FileSlot{};
        return 1;
    }
    flush_slot(s);
    // A reading command that has not reached its end is stopped: nobody
    // will read the rest, and it must not hold the program. Any other
    // command has its end of input and a while to finish with it.
    bool stop = s.reading && !s.eof;
    ::close(s.fd);
    int status = 0;
    bool got = s.pid > 0 && reap(s.pid, stop ? 0 : 10000, status);
    file_layer.command_status = !got                ? -1
                                : WIFEXITED(status) ? WEXITSTATUS(status)
                                                    : 128 + WTERMSIG(status);
    debug(LOG_LABEL_NUMBER, "zclosf status", "", file_layer.command_status);
    s = FileSlot{};
    if (n == file_layer.send_slot) file_layer.send_left = 0;
    return got ? 1 : 0;
}

int file_run_program(int n, const std::vector<std::string>& argv) {
    if (!valid(n)) return -1;
    if (n == SLOT_SCREEN || n == SLOT_STDIO || argv.empty()) return 0;
    if (file_is_open(n) != 0) return 0;
    bool reading = n == SLOT_SEND || n == SLOT_READ;
    int pfd[2], efd[2];
    if (::pipe2(pfd, O_CLOEXEC) != 0) return 0;
    // The exec status pipe: closed by a successful exec, carries errno otherwise.
    if (::pipe2(efd, O_CLOEXEC) != 0) {
        ::close(pfd[0]);
        ::close(pfd[1]);
        return 0;
    }
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        // The command gets its own process group, so that closing its pipe
        // can stop everything it started.
        ::setpgid(0, 0);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGQUIT, SIG_DFL);
        ::signal(SIGPIPE, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGHUP, SIG_DFL);
        if (reading) {
            int nul = ::open("/dev/null", O_RDONLY);
            if (nul >= 0) ::dup2(nul, 0);
            ::dup2(pfd[1], 1);
            ::dup2(pfd[1], 2);
        } else {
            ::dup2(pfd[0], 0);
        }
        ::execvp(args[0], args.data());
        int e = errno;
        (void)!::write(efd[1], &e, sizeof e);
        ::_exit(127);
    }
    ::close(efd[1]);
    if (pid < 0) {
        ::close(efd[0]);
        ::close(pfd[0]);
        ::close(pfd[1]);
        return 0;
    }
    ::setpgid(pid, pid);
    ::close(reading ? pfd[1] : pfd[0]);
    int e = 0;
    ssize_t r;
    while ((r = ::read(efd[0], &e, sizeof e)) < 0 && errno == EINTR) {
    }
    ::close(efd[0]);
    int ours = reading ? pfd[0] : pfd[1];
    if (r > 0) {
        debug(LOG_LABEL_TEXT_NUMBER, "zxcmd exec failed", argv[0].c_str(), e);
        ::close(ours);
        int st;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        return 0;
    }
    FileSlot& s = file_layer.fp[size_t(n)];
    s = FileSlot{};
    s.fd = ours;
    s.is_pipe = true;
    s.reading = reading;
    s.pid = pid;
    if (n == SLOT_SEND) {
        file_layer.send_slot = SLOT_SEND;
        file_layer.send_left = 0;
    }
    return 1;
}

int file_run_command(int n, const std::string& command) {
    debug(LOG_LABEL_TEXT_NUMBER, "zxcmd", command.c_str(), n);
    if (!valid(n)) return -1;
    return file_run_program(n, {"/bin/sh", "-c", command});
}

// ---- Reading ------------------------------------------------------------------

int file_fill_send_buffer() {
    file_layer.send_left = 0;
    file_layer.send_pos = 0;
    if (file_is_open(file_layer.send_slot) < 1) return -1;
    FileSlot& s = file_layer.fp[size_t(file_layer.send_slot)];
    if (s.pend >= 0) {
        int c = s.pend;
        s.pend = -1;
        return c;
    }
    ssize_t r =
        read_some(s, file_layer.send_file_buffer.data(), file_layer.send_file_buffer.size());
    if (r < 0) {
        s.err = true;
        return -2;
    }
    if (r == 0) {
        s.eof = true;
        return -1;
    }
    file_layer.send_left = int(r) - 1;
    file_layer.send_pos = 1;
    return file_layer.send_file_buffer[0];
}

int file_read_char(int n, int& c) {
    if (file_is_open(n) < 1) return -1;
    if (n == file_layer.send_slot) {
        c = send_file_byte();
        return c;
    }
    FileSlot& s = file_layer.fp[size_t(n)];
    int r = slot_getc(s, c);
    if (r < 0) return r;
    // A Ctrl-Z ends a text file; what follows it is not read.
    if (c == 26 && settings.binary == 0) {
        s.eof = true;
        s.rbuf.clear();
        s.rpos = 0;
        return -1;
    }
    return 0;
}

namespace {

// Gives back the byte just read, so that the next file_read_char returns it again.
void give_back_byte(int n, int c) {
    if (n == file_layer.send_slot && file_layer.send_pos > 0) {
        file_layer.send_pos--;
        file_layer.send_left++;
    } else {
        file_layer.fp[size_t(n)].pend = c;
    }
}

} // namespace

// Lines end at CR LF, LF or a lone CR. A line longer than max characters
// comes back in pieces of max characters (the characters of a line end count).
int file_read_line(int n, std::string& line, int max) {
    line.clear();
    if (file_is_open(n) < 1 || max <= 0) return -1;
    bool any = false;
    for (int count = 0; count < max;) {
        int c = 0;
        if (file_read_char(n, c) < 0) return any ? 0 : -1;
        any = true;
        count++;
        if (c == '\n') return 0;
        if (c == '\r') {
            int d = 0;
            if (file_read_char(n, d) >= 0 && d != '\n') give_back_byte(n, d);
            return 0;
        }
        line += char(c);
    }
    return 0;
}

int file_seek_send(int64_t position) {
    debug(LOG_LABEL_NUMBER, "zfseek", "", long(position));
    if (file_is_open(file_layer.send_slot) < 1 || position < 0) return -1;
    FileSlot& s = file_layer.fp[size_t(file_layer.send_slot)];
    struct stat st {};
    if (s.is_pipe || ::fstat(s.fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    // Beyond the end there is nothing to send from.
    if (position > st.st_size) return -1;
    if (::lseek(s.fd, off_t(position), SEEK_SET) < 0) return -1;
    file_layer.send_left = 0;
    file_layer.send_pos = 0;
    s.eof = false;
    s.pend = -1;
    s.rbuf.clear();
    s.rpos = 0;
    return 0;
}

// ---- Writing ------------------------------------------------------------------

int file_write_char(int n, int c) {
    if (file_is_open(n) < 1) return -1;
    FileSlot& s = file_layer.fp[size_t(n)];
    s.wbuf.push_back(static_cast<unsigned char>(c));
    return after_write(n, s, false) ? 0 : -1;
}

int file_write_string(int n, const std::string& str) {
    if (file_is_open(n) < 1) return -1;
    FileSlot& s = file_layer.fp[size_t(n)];
    s.wbuf.insert(s.wbuf.end(), str.begin(), str.end());
    return after_write(n, s, false) ? 0 : -1;
}

int file_write_line(int n, const std::string& str) {
    if (file_is_open(n) < 1) return -1;
    FileSlot& s = file_layer.fp[size_t(n)];
    s.wbuf.insert(s.wbuf.end(), str.begin(), str.end());
    s.wbuf.push_back('\n');
    return after_write(n, s, true) ? 0 : -1;
}

int64_t file_write(int n, const void* p, size_t count) {
    if (file_is_open(n) < 1) return -1;
    FileSlot& s = file_layer.fp[size_t(n)];
    if (!flush_slot(s)) return -1;
    if (!write_all(s.fd, p, count)) {
        s.err = true;
        return -1;
    }
    return int64_t(count);
}

int file_flush_receive() {
    file_layer.receive_pos = 0;
    if (file_layer.receive_count == 0) return 0;
    if (file_layer.receive_count < 0) {
        file_layer.receive_count = 0;
        return -1;
    }
    size_t count = size_t(file_layer.receive_count);
    file_layer.receive_count = 0;
    if (file_is_open(file_layer.receive_slot) < 1) return -1;
    FileSlot& s = file_layer.fp[size_t(file_layer.receive_slot)];
    if (!flush_slot(s)) return -1;
    if (!write_all(s.fd, file_layer.receive_file_buffer.data(), count)) {
        debug(LOG_LABEL_NUMBER, "zoutdump write error", "", errno);
        s.err = true;
        return -1;
    }
    return 0;
}

// ---- Commands -------------------------------------------------------------------

namespace {

// Runs argv with standard input from a file; the exit status, or -1.
int run_with_input(const std::vector<std::string>& argv, const std::string& input) {
    int in = open_fd(input, O_RDONLY);
    if (in < 0) return -1;
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGQUIT, SIG_DFL);
        ::signal(SIGPIPE, SIG_DFL);
        ::dup2(in, 0);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(in);
    if (pid < 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status) == 127 ? -1 : WEXITSTATUS(status);
    return -1;
}

} // namespace

void run_system(const std::string& command) {
    debug(LOG_LABEL_TEXT, "zsystem", command.c_str(), 0);
    plat_shell(command);
}

int run_shell(const std::string& command) {
    debug(LOG_LABEL_TEXT, "zshcmd", command.c_str(), 0);
    if (command.empty())
        plat_run({plat_shell_name()});
    else
        plat_shell(command);
    return 1;
}

namespace {

// The outcome of a mail or print program: 0, or -1 with the reason.
int program_result(const std::string& program, int r, std::string* why) {
    if (r == 0) return 0;
    if (why) {
        if (r < 0)
            *why = program + " could not be run";
        else
            *why = program + " failed with status " + std::to_string(r);
    }
    return -1;
}

bool digits(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// A page-layout setting of "-o": one of a few names, with a plain value.
bool layout_setting(const std::string& t) {
    static const char* const names[] = {"collate",     "fit-to-page", "landscape",
                                        "media",       "number-up",   "orientation-requested",
                                        "page-ranges", "portrait",    "sides"};
    size_t eq = t.find('=');
    std::string key = t.substr(0, eq);
    bool known = false;
    for (const char* n : names)
        known = known || key == n;
    if (!known) return false;
    if (eq == std::string::npos) return true;
    std::string v = t.substr(eq + 1);
    if (v.empty() || v[0] == '-') return false;
    for (char c : v)
        if (!std::isalnum((unsigned char)c) && !std::strchr("._,-", c)) return false;
    return true;
}

} // namespace

std::string print_options_safe(const std::string& options, std::string* dropped) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < options.size()) {
        while (i < options.size() && (options[i] == ' ' || options[i] == '\t'))
            i++;
        size_t j = i;
        while (j < options.size() && options[j] != ' ' && options[j] != '\t')
            j++;
        if (j > i) words.push_back(options.substr(i, j - i));
        i = j;
    }
    std::string kept, left;
    auto add = [](std::string& to, const std::string& w) {
        if (!to.empty()) to += ' ';
        to += w;
    };
    for (size_t k = 0; k < words.size(); ++k) {
        const std::string& w = words[k];
        if (w.size() > 2 && w.compare(0, 2, "-#") == 0 && digits(w.substr(2)) && w.size() <= 4 &&
            std::atoi(w.c_str() + 2) >= 1) {
            add(kept, w);
        } else if (w == "-o" && k + 1 < words.size() && layout_setting(words[k + 1])) {
            add(kept, w);
            add(kept, words[++k]);
        } else {
            add(left, w);
        }
    }
    if (dropped) *dropped = left;
    return kept;
}

int mail_file(const std::string& address, const std::string& name, std::string* why) {
    debug(LOG_LABEL_TEXT, "zmailfile", name.c_str(), 0);
    // The address is one operand: never an option of the mail program.
    if (address.empty() || address[0] == '-') {
        if (why) *why = "unusable mail address";
        return -1;
    }
    int r = run_with_input({file_layer.mail_program, "-s", name, "--", address}, name);
    return program_result(file_layer.mail_program, r, why);
}

int print_file(const std::string& options, const std::string& name, std::string* why) {
    debug(LOG_LABEL_TEXT, "zprintfile", name.c_str(), 0);
    std::vector<std::string> argv{file_layer.print_program};
    size_t i = 0;
    while (i < options.size()) {
        while (i < options.size() && (options[i] == ' ' || options[i] == '\t'))
            i++;
        size_t j = i;
        while (j < options.size() && options[j] != ' ' && options[j] != '\t')
            j++;
        if (j > i) argv.push_back(options.substr(i, j - i));
        i = j;
    }
    argv.push_back("--");
    argv.push_back(name);
    return program_result(file_layer.print_program, plat_run(argv), why);
}

} // namespace lv

// ---- What start-up and exit call --------------------------------------------------

namespace lv {

bool directory_exists(const char* name) {
    return is_a_directory(name ? name : "") == 1;
}
bool wildcard_given(const char* name) {
    return has_wildcards(name ? name : "") == 1;
}

// The two transfer buffers are part of file_layer and exist for the whole run.
int allocate_file_buffers() {
    return 0;
}

void close_script_files() {
    file_close(SLOT_READ);
    file_close(SLOT_WRITE);
}

} // namespace lv
