// The line operations that the rest of the program calls. They keep the
// read-ahead buffer, the parity state and the deadlines, and hand the device
// work to the open line's operations table, so the protocol never knows
// which kind of line it talks to. Reads wait on deadlines of the monotonic
// clock (and the alarm's, when one is armed); waits notice interrupts.
#include "comm/lvotio.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "comm/lvoline.h"
#include "core/lvoglob.h"
#include "core/lvolog.h"
#include "core/platform/lvoplat.h"

namespace lv {

LineState line;
const LineOps* netops = nullptr;

namespace {

// What ttgetbyte reports besides a byte.
enum : int { GB_TIMEOUT = -1, GB_HANGUP = -2, GB_FAIL = -3 };

bool all_digits(const std::string& s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool iequals(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower((unsigned char)a[i]) != b[i]) return false;
    return true;
}

// comN (any case) is /dev/ttyS(N-1); every other name is a path.
std::string device_path(const std::string& name) {
    if (name.size() > 3 && iequals(name.substr(0, 3), "com") && all_digits(name.substr(3))) {
        long n = std::strtol(name.c_str() + 3, nullptr, 10);
        if (n >= 1 && n <= 256) return "/dev/ttyS" + std::to_string(n - 1);
    }
    return name;
}

// Milliseconds a read may still wait: the nearer of the caller's deadline
// (0: none) and the alarm's; -1 when neither limits it.
int64_t wait_left(int64_t deadline) {
    int64_t left = -1;
    if (deadline) {
        left = deadline - plat_msnow();
        if (left < 0) left = 0;
    }
    int64_t a = plat_alarm_left_ms();
    if (a >= 0 && (left < 0 || a < left)) left = a;
    return left;
}

bool expired(int64_t deadline) {
    return (deadline && plat_msnow() >= deadline) || plat_alarm_expired();
}

// The next byte of the read-ahead buffer, refilled by one device read that
// waits at most ms. A burst costs one read.
int ttgetbyte(int64_t ms) {
    if (line.ridx < line.rcount) return line.rbuf[line.ridx++];
    line.ridx = line.rcount = 0;
    ++line.reads;
    int n = line.ops->read(line.rbuf.data(), int(line.rbuf.size()), ms);
    if (n > 0) {
        line.rcount = n;
        return line.rbuf[line.ridx++];
    }
    return n == RD_TIMEOUT ? GB_TIMEOUT : n == RD_HANGUP ? GB_HANGUP : GB_FAIL;
}

// A byte before the deadline (0: none, only the alarm limits the wait).
int getbyte_until(int64_t deadline) {
    if (line.ridx < line.rcount) return line.rbuf[line.ridx++];
    for (;;) {
        int c = ttgetbyte(wait_left(deadline));
        if (c != GB_TIMEOUT) return c;
        if (expired(deadline)) return GB_TIMEOUT;
    }
}

int64_t deadline_of(int timo) {
    if (timo == 0) return 0;
    return plat_msnow() + (timo > 0 ? int64_t(timo) * 1000 : -int64_t(timo) * 10);
}

void forget_line() {
    line.ttyfd = -1;
    line.wfd = -1;
    line.ops = nullptr;
    line.fake = nullptr;
    line.ttinherit = false;
    line.ttsaved = false;
    line.set_excl = false;
    line.saved_mctl = -1;
    line.cdwait = false;
    line.rcount = line.ridx = 0;
}

} // namespace

// ---- Opening and closing -----------------------------------------------------------

int ttopen(const char* name, int* lcl, int modem, int /*timo*/) {
    std::string nm = std::string(name ? name : "").substr(0, DEVNAMLEN);
    line.rcount = line.ridx = 0;
    if (line.ttyfd != -1) {
        if (nm == line.ttname) return 0;
        ttclos();
    }
    // The console is the line of remote mode, so it is the one name that
    // opens while the caller is remote.
    bool con = iequals(nm, "con");
    if (*lcl == 0 && !con) return -1;
    line.ttinherit = false;
    line.ttmodem = modem;
    line.ttname = nm;
    int r;
    if (modem < 0) {
        if (!netops || !netops->open) return -1;
        r = netops->open(nm.c_str(), lcl, -modem);
        if (r >= 0 && line.ttyfd >= 0) line.ops = netops;
    } else if (con) {
        r = con_adopt(lcl);
    } else if (all_digits(nm)) {
        long fd = nm.empty() ? 0 : std::strtol(nm.c_str(), nullptr, 10);
        if (nm.size() > 9 || fd > INT_MAX) return -1;
        r = tty_adopt(int(fd));
        if (r == 0) *lcl = 1;
    } else {
        r = tty_open(device_path(nm), lcl);
    }
    if (r < 0)
        forget_line();
    else
        line.ttprty = 0;
    debug(F111, "ttopen", nm.c_str(), r);
    return r;
}

int ttopen_fake(FakeLine& f, const char* name) {
    if (line.ttyfd != -1) ttclos();
    line.ttname = name;
    line.ttmodem = 0;
    line.fake = &f;
    line.ops = &fake_ops;
    line.ttyfd = f.pipefd[0];
    line.wfd = -1;
    line.ttprty = 0;
    line.rcount = line.ridx = 0;
    return 0;
}

int ttclos() {
    if (line.ttyfd < 0 || !line.ops) {
        forget_line();
        return 0;
    }
    line.ops->close();
    forget_line();
    return 0;
}

// ---- Conditioning ----------------------------------------------------------------

int ttpktmode(long speed, int flow, int parity) {
    if (line.ops && line.ttmodem < 0) return 0;
    if (line.ttyfd < 0 || !line.ops) return -1;
    line.ttprty = parity;
    line.ttpflg = 0;
    line.ttpmsk = parity ? 0x7F : 0xFF;
    line.ops->setdtr(1); // a pseudo-terminal has no DTR: not a refusal
    int r =
        line.ops->condition(speed < 0 ? -1 : speed, flow, line.carrwatch == 1 && flow != FLO_DIAL);
    debug(F101, "ttpktmode", "", r);
    return r < 0 ? -1 : 0;
}

int ttvtmode(long speed, int flow) {
    if (line.ops && line.ttmodem < 0) return 0;
    if (line.ttyfd < 0 || !line.ops) return -1;
    line.ttprty = settings.parity;
    line.ops->setdtr(1);
    int r = line.ops->condition(speed < 0 ? -1 : speed, flow,
                                line.carrwatch == 1 || line.carrwatch == 2);
    return r < 0 ? -1 : 0;
}

int ttsetspeed(long speed) {
    if (line.ttyfd < 0 || !line.ops) return -1;
    // 0 would hang a Linux line up: it is no speed.
    if (speed <= 0) return -1;
    return line.ops->setspeed(speed);
}

int ttsetcps(long cps) {
    if (cps < 0 || cps > LONG_MAX / 10) return -1;
    return ttsetspeed(cps * 10);
}

long ttgetspeed() {
    if (line.ttyfd < 0 || !line.ops) return -1;
    return line.ops->getspeed();
}

int ttsetdtr(int on) {
    if (line.ttyfd < 0 || !line.ops) return 0;
    return line.ops->setdtr(on);
}

int ttscarr(int mode) {
    line.carrwatch = mode;
    return mode;
}

int ttisopen() {
    return line.ttyfd >= 0 ? 0 : -1;
}

// ---- Modem signals -------------------------------------------------------------

int tthangup() {
    if (line.ttyfd < 0 || !line.ops) return -1;
    if (line.ttmodem < 0) {
        ttclos();
        return 1;
    }
    if (line.ops->setdtr(0) != 0) return -1;
    try {
        msleep(500);
    } catch (...) {
        line.ops->setdtr(1);
        throw;
    }
    line.ops->setdtr(1);
    return 1;
}

int ttbreak() {
    if (line.ttyfd < 0 || !line.ops) return -1;
    return line.ops->brk(275);
}

int ttlongbreak() {
    if (line.ttyfd < 0 || !line.ops) return -1;
    return line.ops->brk(1800);
}

int ttmodemsig() {
    if (line.ttyfd < 0 || !line.ops || line.ttmodem < 0) return -1;
    return line.ops->modemsig();
}

// ---- Input -------------------------------------------------------------------------

int ttflui() {
    line.rcount = line.ridx = 0;
    if (line.ttyfd >= 0 && line.ops) line.ops->flush_input();
    return 0;
}

int ttchk() {
    if (line.ttyfd < 0 || !line.ops) return 0;
    int n = line.ops->pending();
    return (n < 0 ? 0 : n) + (line.rcount - line.ridx);
}

int ttinc(int timo) {
    if (line.ttyfd < 0 || !line.ops) return -1;
    int mask = line.ttprty ? 0x7F : 0xFF;
    int c = getbyte_until(deadline_of(timo));
    if (c >= 0) return c & mask;
    return c == GB_HANGUP ? -2 : -1;
}

int ttinl(unsigned char* dest, int max, int timo, int eol, int start, int turn) {
    if (line.ttyfd < 0 || !line.ops || max < 1) return -1;
    dest[0] = 0;
    int64_t deadline = timo > 0 ? deadline_of(timo) : 0;
    line.ttpmsk = line.ttprty ? 0x7F : 0xFF;
    bool started = false, known = false;
    int i = 0, len = 0, x = 0;
    while (i < max - 1) {
        // Inside a packet of known length, the bytes before its last one are
        // taken from the read-ahead buffer in bulk (NULs still dropped).
        if (known && i < len + 1 && line.ridx < line.rcount) {
            int want = std::min(len + 1 - i, max - 1 - i);
            int n = std::min(want, line.rcount - line.ridx);
            const unsigned char* src = line.rbuf.data() + line.ridx;
            const unsigned char m = (unsigned char)line.ttpmsk;
            for (int k = 0; k < n; ++k) {
                unsigned char b = src[k];
                dest[i] = b & m;
                i += b != 0;
            }
            line.ridx += n;
            continue;
        }
        int c = getbyte_until(deadline);
        if (c < 0) {
            debug(F101, "ttinl read failed", "", c);
            return -1;
        }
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
            if (line.ttpflg++ == 0 && line.ttprty == 0) {
                int p = parchk(dest, start, i);
                if (p > 0) {
                    line.ttprty = p;
                    line.ttpmsk = 0x7F;
                    for (int k = 0; k < i; ++k)
                        dest[k] &= 0x7F;
                    debug(F101, "ttinl parity sensed", "", p);
                }
            }
            return i;
        }
    }
    return -1;
}

int ttreadn(int n, unsigned char* buf) {
    if (line.ttyfd < 0 || !line.ops) return -1;
    int i = 0;
    for (; i < n; ++i) {
        int c = ttinc(0);
        if (c < 0) break;
        buf[i] = (unsigned char)c;
    }
    return i;
}

// ---- Output ------------------------------------------------------------------------

// Writes everything; fails when no byte has moved for the write time-out
// (XOFF held, CTS low, carrier missing, nobody reading).
int ttol(const unsigned char* buf, int n) {
    if (line.ttyfd < 0 || !line.ops) return -1;
    if (n < 0) return -1;
    int done = 0;
    int64_t last = plat_msnow();
    while (done < n) {
        plat_check_interrupt();
        int64_t left = last + line.wtimo_ms - plat_msnow();
        if (left <= 0) {
            debug(F101, "ttol write time-out", "", done);
            return -1;
        }
        int64_t slice = left < 100 ? left : 100;
        if (line.ops->held()) {
            plat_sleep_ms(slice < 20 ? slice : 20);
            continue;
        }
        int w = line.ops->write(buf + done, n - done, slice);
        if (w < 0) return -1;
        if (w > 0) {
            done += w;
            last = plat_msnow();
        }
    }
    return n;
}

int ttoc(int c) {
    unsigned char b = (unsigned char)c;
    return ttol(&b, 1) == 1 ? 1 : -1;
}

int ttoci(int c) {
    if (line.ttyfd < 0 || !line.ops) return -1;
    int h = line.ops->held();
    if (h) return h;
    unsigned char b = (unsigned char)c;
    int w = line.ops->write(&b, 1, 0);
    if (w == 1) return 0;
    if (w == 0) return TX_HELD_FULL;
    return errno > 0 ? errno : EIO;
}

// ---- Time ----------------------------------------------------------------------------

void msleep(int ms) {
    plat_sleep_ms(ms);
}
void sleepsec(unsigned n) {
    plat_sleep_ms(int64_t(n) * 1000);
}
void timerset() {
    line.timer_start_ms = plat_msnow();
}

int timerget() {
    int64_t s = (plat_msnow() - line.timer_start_ms) / 1000;
    if (s < 0) return 0;
    return s > INT_MAX ? INT_MAX : int(s);
}

int alarm(int n) {
    return plat_alarm(n);
}

} // namespace lv
