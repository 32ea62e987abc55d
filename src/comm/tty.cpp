// Terminal devices as lines: serial ports and pseudo-terminals opened by
// name, inherited descriptors, and the program's own console in remote mode.
// The device is kept raw, 8 bits, no parity (parity is done in software)
// and with CLOCAL always set: a kernel hang-up would leave the descriptor
// dead until reopened, so carrier is watched here in user space instead.
// What the device looked like at open is put back at close.
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "comm/line_backends.h"
#include "core/log.h"
#include "core/platform/platform.h"

namespace lv {

namespace {

struct SpeedEntry {
    long bps;
    speed_t code;
};

constexpr SpeedEntry speeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

int fd() {
    return line.device_fd;
}

bool nonblocking(int d) {
    int fl = fcntl(d, F_GETFL);
    return fl >= 0 && (fl & O_NONBLOCK);
}

void sleep_plain(int ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

// Let queued output reach the wire before the settings change back, at most
// the write time-out; what is still stuck then is thrown away. Runs during
// clean-up, so it never throws.
void drain_output(int d) {
    int64_t end = plat_now_ms() + line.write_timeout_ms;
    for (;;) {
        int q = 0;
        if (ioctl(d, TIOCOUTQ, &q) != 0 || q <= 0) return;
        if (plat_now_ms() >= end || plat_signals.intr || plat_signals.terminate_signal) {
            tcflush(d, TCOFLUSH);
            return;
        }
        sleep_plain(10);
    }
}

int set_modem_lines(int bits, bool on) {
    return ioctl(fd(), on ? TIOCMBIS : TIOCMBIC, &bits) == 0 ? 0 : -1;
}

void save_port(int d) {
    line.settings_saved = tcgetattr(d, &line.saved) == 0;
    int m = 0;
    line.saved_modem_lines = ioctl(d, TIOCMGET, &m) == 0 ? (m & (TIOCM_DTR | TIOCM_RTS)) : -1;
}

void restore_port(int d) {
    if (!line.settings_saved) return;
    tcsetattr(d, TCSANOW, &line.saved);
    if (line.saved_modem_lines >= 0) {
        int on = line.saved_modem_lines, off = (TIOCM_DTR | TIOCM_RTS) & ~line.saved_modem_lines;
        if (on) ioctl(d, TIOCMBIS, &on);
        if (off) ioctl(d, TIOCMBIC, &off);
    }
    line.settings_saved = false;
}

// ---- Operations on a terminal device ------------------------------------------

void tty_close() {
    int d = fd();
    drain_output(d);
    restore_port(d);
    if (line.exclusive_set) ioctl(d, TIOCNXCL);
    if (!line.inherited_fd) close(d); // also drops the flock
}

int tty_condition(long speed, int flow, bool waits_for_carrier) {
    termios t{};
    if (tcgetattr(fd(), &t) != 0) return -1;
    make_raw(t, flow);
    if (speed >= 0) {
        speed_t code = speed_code(speed);
        if (!code) return -1;
        cfsetispeed(&t, code);
        cfsetospeed(&t, code);
    }
    if (tcsetattr(fd(), TCSANOW, &t) != 0) return -1;
    if (speed >= 0) {
        termios now{};
        if (tcgetattr(fd(), &now) != 0 || cfgetospeed(&now) != speed_code(speed)) return -1;
    }
    line.flow = flow;
    line.waits_for_carrier = waits_for_carrier;
    if (flow != 2 && flow != 9) set_modem_lines(TIOCM_RTS, true);
    return 0;
}

int tty_read(unsigned char* buf, int max, int64_t ms) {
    return fd_read(fd(), buf, max, ms, line.read_nonblocking);
}

int tty_write(const unsigned char* buf, int n, int64_t ms) {
    return fd_write(line.write_fd, buf, n, ms, line.write_nonblocking);
}

// Output held in user space: carrier missing while it is watched, CTS low
// with hardware flow. A pseudo-terminal has neither signal and is never held.
int tty_held() {
    if (!line.waits_for_carrier && line.flow != 2) return 0;
    int m = 0;
    if (ioctl(fd(), TIOCMGET, &m) != 0) return 0;
    int h = 0;
    if (line.waits_for_carrier && !(m & TIOCM_CD)) h |= TX_HELD_CD;
    if (line.flow == 2 && !(m & TIOCM_CTS)) h |= TX_HELD_CTS;
    return h;
}

int tty_pending() {
    int n = 0;
    return ioctl(fd(), FIONREAD, &n) == 0 ? n : -1;
}

int tty_flush_input() {
    if (tcflush(fd(), TCIFLUSH) == 0) return 0;
    // Not a terminal (the console on a pipe): read away what is there.
    unsigned char junk[256];
    while (fd_read(fd(), junk, int(sizeof junk), 0, line.read_nonblocking) > 0) {
    }
    return 0;
}

int tty_set_speed(long bps) {
    speed_t code = speed_code(bps);
    termios t{};
    if (!code || tcgetattr(fd(), &t) != 0) return -1;
    cfsetispeed(&t, code);
    cfsetospeed(&t, code);
    if (tcsetattr(fd(), TCSANOW, &t) != 0) return -1;
    return tcgetattr(fd(), &t) == 0 && cfgetospeed(&t) == code ? 0 : -1;
}

long tty_get_speed() {
    termios t{};
    if (tcgetattr(fd(), &t) != 0) return -1;
    return speed_bps(cfgetospeed(&t));
}

int tty_set_dtr(int on) {
    return set_modem_lines(TIOCM_DTR, on != 0);
}

int tty_break(int ms) {
    set_modem_lines(TIOCM_RTS, true);
    if (ioctl(fd(), TIOCSBRK) != 0) return -1;
    try {
        plat_sleep_ms(ms);
    } catch (...) {
        ioctl(fd(), TIOCCBRK);
        throw;
    }
    return ioctl(fd(), TIOCCBRK) == 0 ? 0 : -1;
}

int tty_modem_signals() {
    int m = 0;
    if (ioctl(fd(), TIOCMGET, &m) != 0) return -1;
    int r = 0;
    if (m & TIOCM_CTS) r |= MS_CTS;
    if (m & TIOCM_DSR) r |= MS_DSR;
    if (m & TIOCM_CD) r |= MS_CD;
    if (m & TIOCM_RI) r |= MS_RI;
    if (m & TIOCM_DTR) r |= MS_DTR;
    if (m & TIOCM_RTS) r |= MS_RTS;
    return r;
}

// ---- The console as the line -----------------------------------------------------

void console_close() {
    if (isatty(line.write_fd)) drain_output(line.write_fd);
    restore_port(fd());
}

int console_condition(long speed, int flow, bool waits_for_carrier) {
    if (!isatty(fd())) return 0; // a pipe needs no conditioning
    return tty_condition(speed, flow, waits_for_carrier);
}

int console_set_speed(long bps) {
    return isatty(fd()) ? tty_set_speed(bps) : -1;
}

} // namespace

const LineOps tty_ops = {
    "tty",         nullptr,     tty_close,   tty_condition,     tty_read,
    tty_write,     tty_held,    tty_pending, tty_flush_input,   tty_set_speed,
    tty_get_speed, tty_set_dtr, tty_break,   tty_modem_signals,
};

const LineOps console_ops = {
    "con",         nullptr,     console_close, console_condition, tty_read,
    tty_write,     tty_held,    tty_pending,   tty_flush_input,   console_set_speed,
    tty_get_speed, tty_set_dtr, tty_break,     tty_modem_signals,
};

speed_t speed_code(long bps) {
    for (const auto& s : speeds)
        if (s.bps == bps) return s.code;
    return 0;
}

long speed_bps(speed_t code) {
    for (const auto& s : speeds)
        if (s.code == code) return s.bps;
    return -1;
}

void make_raw(termios& t, int flow) {
    tcflag_t keep_i = t.c_iflag & (IXON | IXOFF | IXANY);
    tcflag_t keep_c = t.c_cflag & (CRTSCTS | CSTOPB);
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                   IXANY | INPCK | IMAXBEL | IUCLC);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CRTSCTS | CSTOPB);
    t.c_cflag |= CS8 | CREAD | CLOCAL | (keep_c & CSTOPB);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    t.c_cc[VSTART] = 0x11;
    t.c_cc[VSTOP] = 0x13;
    switch (flow) {
    case 1: t.c_iflag |= IXON | IXOFF; break;
    case 2: t.c_cflag |= CRTSCTS; break;
    case 9:
        t.c_iflag |= keep_i;
        t.c_cflag |= keep_c & CRTSCTS;
        break;
    default: break;
    }
}

int fd_read(int d, unsigned char* buf, int max, int64_t ms, bool nb) {
    // A non-blocking descriptor is tried first: when a burst is already
    // there this is the only system call. A blocking one is read only after
    // poll said it is readable.
    for (int tries = 0;; ++tries) {
        if (!nb && tries == 0) {
            errno = EAGAIN;
        } else {
            ssize_t n = read(d, buf, size_t(max));
            if (n > 0) return int(n);
            if (n == 0) return RD_HANGUP;
        }
        if (errno == EIO) return RD_HANGUP;
        if (errno != EAGAIN && errno != EINTR) return RD_FAIL;
        if (tries > 0) return RD_TIMEOUT;
        int r = plat_wait_readable(d, ms);
        if (r == 0) return RD_TIMEOUT;
        if (r < 0) return RD_FAIL;
    }
}

int fd_write(int d, const unsigned char* buf, int n, int64_t ms, bool nb) {
    if (nb) {
        ssize_t w = write(d, buf, size_t(n));
        if (w > 0) return int(w);
        if (w < 0 && errno != EAGAIN && errno != EINTR) return -1;
        if (ms == 0) return 0;
    }
    pollfd p{d, POLLOUT, 0};
    int r = poll(&p, 1, int(ms < 0 || ms > 100 ? 100 : ms));
    if (r < 0) return errno == EINTR ? 0 : -1;
    if (r == 0) return 0;
    if (p.revents & (POLLERR | POLLNVAL | POLLHUP)) return -1;
    // A blocking descriptor (the console) gets small pieces, so that a
    // write after poll does not wait long.
    size_t chunk = nb ? size_t(n) : size_t(n < 256 ? n : 256);
    ssize_t w = write(d, buf, chunk);
    if (w > 0) return int(w);
    if (w < 0 && errno != EAGAIN && errno != EINTR) return -1;
    return 0;
}

int tty_open(const std::string& path, int* lcl) {
    int d = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (d < 0) return errno == EBUSY ? -5 : -1;
    if (!isatty(d)) {
        close(d);
        return -4;
    }
    // flock stops every other program (root too); TIOCEXCL stops other
    // programs that do not lock.
    if (flock(d, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        close(d);
        return e == EWOULDBLOCK ? -5 : -1;
    }
    line.device_fd = d;
    line.write_fd = d;
    line.read_nonblocking = line.write_nonblocking = true;
    line.ops = &tty_ops;
    save_port(d);
    if (!line.settings_saved) {
        close(d);
        return -4;
    }
    int excl = 0;
    if (ioctl(d, TIOCGEXCL, &excl) == 0 && !excl && ioctl(d, TIOCEXCL) == 0)
        line.exclusive_set = true;
    if (*lcl == -1) *lcl = 1;
    termios t = line.saved;
    make_raw(t, 9);
    if (tcsetattr(d, TCSANOW, &t) != 0) {
        tty_close();
        return -1;
    }
    line.flow = 9;
    tcflush(d, TCIFLUSH);
    return 0;
}

int tty_adopt(int d) {
    if (fcntl(d, F_GETFD) < 0 || !isatty(d)) return -4;
    line.device_fd = d;
    line.write_fd = d;
    line.inherited_fd = true;
    line.read_nonblocking = line.write_nonblocking = nonblocking(d);
    line.ops = &tty_ops;
    save_port(d);
    return 0;
}

// Remote mode: the program's own terminal is the line. It is adopted, never
// closed, and its settings are put back at close. Writes go to standard
// output while that is the terminal, else to the terminal on standard input.
int console_adopt(int* lcl) {
    int in = line.console_in;
    line.device_fd = in;
    line.write_fd = isatty(line.console_out) ? line.console_out
                    : isatty(in)             ? in
                                             : line.console_out;
    line.inherited_fd = true;
    line.read_nonblocking = nonblocking(in);
    line.write_nonblocking = nonblocking(line.write_fd);
    line.ops = &console_ops;
    if (isatty(in)) save_port(in);
    if (*lcl == -1) *lcl = 0;
    return 0;
}

} // namespace lv
