// Line operations on a file descriptor: terminal devices, pseudo-terminals
// and inherited descriptors. Reads go through a 256-byte read-ahead buffer
// and wait with poll so that interrupts and deadlines are noticed.
#include "comm/lvotio.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "core/lvolog.h"
#include "core/platform/lvoplat.h"

namespace lv {

LineState line;

namespace {

int64_t timer_start_ms = 0;

bool all_digits(const char* s) {
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

// One read into the read-ahead buffer, waiting at most ms (negative: until
// something arrives). Returns the next byte or -1.
int ttgetbyte(int64_t ms) {
    if (line.ridx < line.rcount) return line.rbuf[line.ridx++];
    line.ridx = line.rcount = 0;
    int r = plat_wait_readable(line.ttyfd, ms);
    if (r <= 0) return -1;
    ssize_t n = read(line.ttyfd, line.rbuf, sizeof line.rbuf);
    if (n <= 0) return -1;
    line.rcount = int(n);
    return line.rbuf[line.ridx++];
}

} // namespace

int ttopen(const char* name, int* lcl, int modem, int /*timo*/) {
    line.rcount = line.ridx = 0;
    if (line.ttyfd != -1) {
        if (line.ttname.compare(0, DEVNAMLEN, std::string(name).substr(0, DEVNAMLEN)) == 0) return 0;
        ttclos();
    }
    if (*lcl == 0) return -1;
    line.ttinherit = false;
    line.ttmodem = modem;
    line.ttname = std::string(name).substr(0, DEVNAMLEN);
    if (all_digits(name)) {
        line.ttyfd = *name ? std::atoi(name) : 0;
        line.ttinherit = true;
        *lcl = 1;
        return 0;
    }
    int fd = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    if (!isatty(fd)) {
        close(fd);
        return -4;
    }
    if (*lcl == -1) *lcl = 1;
    line.ttyfd = fd;
    line.ttprty = 0;
    ttflui();
    return 0;
}

int ttclos() {
    if (line.ttyfd < 0) return 0;
    if (!line.ttinherit) close(line.ttyfd);
    line.ttinherit = false;
    line.ttyfd = -1;
    return 0;
}

int tthangup() { return -1; }

int ttpktmode(long speed, int /*flow*/, int parity) {
    if (line.ttyfd < 0 || speed < 0) return -1;
    line.ttprty = parity;
    line.ttpflg = 0;
    line.ttpmsk = parity ? 0x7F : 0xFF;
    return 0;
}

int ttvtmode(long speed, int /*flow*/) { return (line.ttyfd < 0 || speed < 0) ? -1 : 0; }

int ttsetspeed(long /*speed*/) { return line.ttyfd < 0 ? -1 : 0; }

int ttsetcps(long cps) {
    if (cps < 0) return -1;
    ttsetspeed(cps * 10);
    return 0;
}

long ttgetspeed() { return -1; }

int ttflui() {
    line.rcount = line.ridx = 0;
    if (line.ttyfd >= 0 && isatty(line.ttyfd)) tcflush(line.ttyfd, TCIFLUSH);
    return 0;
}

int ttchk() {
    if (line.ttyfd < 0) return 0;
    int n = 0;
    if (ioctl(line.ttyfd, FIONREAD, &n) < 0) return 0;
    return n + (line.rcount - line.ridx);
}

int ttinc(int timo) {
    if (line.ttyfd < 0) return -1;
    int mask = line.ttprty ? 0x7F : 0xFF;
    int64_t ms = timo == 0 ? -1 : timo > 0 ? int64_t(timo) * 1000 : int64_t(-timo) * 10;
    int c = ttgetbyte(ms);
    return c < 0 ? -1 : (c & mask);
}

int ttinl(unsigned char* dest, int max, int timo, int eol, int start, int turn) {
    if (line.ttyfd < 0 || max < 1) return -1;
    dest[0] = 0;
    if (timo < 0) timo = 0;
    int64_t end = timo > 0 ? plat_msnow() + int64_t(timo) * 1000 : 0;
    line.ttpmsk = line.ttprty ? 0x7F : 0xFF;
    bool started = false, known = false;
    int i = 0, len = 0, x = 0;
    while (i < max - 1) {
        int64_t ms = -1;
        if (end) {
            ms = end - plat_msnow();
            if (ms < 0) return -1;
        }
        int c = ttgetbyte(ms);
        if (c < 0) return -1;
        if (c == 0) continue;
        if (!started) {
            if ((c & 0x7F) != start) continue;
            started = true;
        }
        dest[i++] = (unsigned char)(c & line.ttpmsk);
        if (i == 2) {
            len = ((dest[1] & 0x7F) - 32) & 0xFF;
            known = len > 1;
        } else if (i == 5 && len == 0) {
            x = ((dest[4] & 0x7F) - 32) & 0xFF;
        } else if (i == 6 && len == 0) {
            len = (((dest[5] & 0x7F) - 32) & 0xFF) + 95 * x + 5;
            known = true;
        }
        if (known && i > len + 1 && (!turn || (c & 0x7F) == eol)) {
            dest[i] = 0;
            line.ttpflg++;
            return i;
        }
    }
    return -1;
}

int ttreadn(int n, unsigned char* buf) {
    if (line.ttyfd < 0) return -1;
    int i = 0;
    for (; i < n; ++i) {
        int c = ttinc(0);
        if (c < 0) break;
        buf[i] = (unsigned char)c;
    }
    return i;
}

int ttol(const unsigned char* buf, int n) {
    if (line.ttyfd < 0) return -1;
    int done = 0;
    while (done < n) {
        ssize_t w = write(line.ttyfd, buf + done, size_t(n - done));
        if (w < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd p{line.ttyfd, POLLOUT, 0};
                poll(&p, 1, 100);
                plat_check_interrupt();
                continue;
            }
            return -1;
        }
        done += int(w);
    }
    return n;
}

int ttoc(int c) {
    unsigned char b = (unsigned char)c;
    return ttol(&b, 1) == 1 ? 1 : -1;
}

int ttoci(int c) { return ttoc(c) == 1 ? 0 : -1; }
int ttbreak() { return line.ttyfd < 0 ? -1 : tcsendbreak(line.ttyfd, 0); }
int ttlongbreak() { return ttbreak(); }
int ttmodemsig() { return -1; }

int ttscarr(int mode) {
    line.carrwatch = mode;
    return mode;
}

int ttisopen() { return line.ttyfd >= 0 ? 0 : -1; }

void msleep(int ms) { plat_sleep_ms(ms); }
void sleepsec(unsigned n) { plat_sleep_ms(int64_t(n) * 1000); }
void timerset() { timer_start_ms = plat_msnow(); }

int timerget() {
    int64_t s = (plat_msnow() - timer_start_ms) / 1000;
    return s < 0 ? 0 : int(s);
}

int alarm(int n) { return plat_alarm(n); }

int sysstart() {
    line.conkeybd = isatty(0) ? 1 : 0;
    return 0;
}

void sysend() {}

} // namespace lv
