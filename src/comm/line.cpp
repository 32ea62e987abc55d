// The line operations that the rest of the program calls. They keep the
// read-ahead buffer, the parity state and the deadlines, and hand the device
// work to the open line's operations table, so the protocol never knows
// which kind of line it talks to. Reads wait on deadlines of the monotonic
// clock (and the alarm's, when one is armed); waits notice interrupts.
#include "comm/line.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include "comm/line_backends.h"
#include "core/log.h"
#include "core/platform/platform.h"
#include "core/settings.h"

namespace lv {

LineState line;
const LineOps* net_line_ops = nullptr;

namespace {

// What take_byte reports besides a byte.
enum : int { BYTE_TIMEOUT = -1, BYTE_HANGUP = -2, BYTE_FAIL = -3 };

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
        left = deadline - plat_now_ms();
        if (left < 0) left = 0;
    }
    int64_t a = plat_alarm_left_ms();
    if (a >= 0 && (left < 0 || a < left)) left = a;
    return left;
}

bool expired(int64_t deadline) {
    return (deadline && plat_now_ms() >= deadline) || plat_alarm_expired();
}

// The next byte of the read-ahead buffer, refilled by one device read that
// waits at most ms. A burst costs one read.
int take_byte(int64_t ms) {
    if (line.read_ahead_next < line.read_ahead_count) return line.rbuf[line.read_ahead_next++];
    line.read_ahead_next = line.read_ahead_count = 0;
    ++line.device_reads;
    int n = line.ops->read(line.rbuf.data(), int(line.rbuf.size()), ms);
    if (n > 0) {
        line.read_ahead_count = n;
        return line.rbuf[line.read_ahead_next++];
    }
    return n == RD_TIMEOUT ? BYTE_TIMEOUT : n == RD_HANGUP ? BYTE_HANGUP : BYTE_FAIL;
}

// A byte before the deadline (0: none, only the alarm limits the wait).
int take_byte_until(int64_t deadline) {
    if (line.read_ahead_next < line.read_ahead_count) return line.rbuf[line.read_ahead_next++];
    for (;;) {
        int c = take_byte(wait_left(deadline));
        if (c != BYTE_TIMEOUT) return c;
        if (expired(deadline)) return BYTE_TIMEOUT;
    }
}

int64_t deadline_of(int timo) {
    if (timo == 0) return 0;
    return plat_now_ms() + (timo > 0 ? int64_t(timo) * 1000 : -int64_t(timo) * 10);
}

void forget_line() {
    line.device_fd = -1;
    line.write_fd = -1;
    line.ops = nullptr;
    line.fake = nullptr;
    line.inherited_fd = false;
    line.settings_saved = false;
    line.exclusive_set = false;
    line.saved_modem_lines = -1;
    line.waits_for_carrier = false;
    line.read_ahead_count = line.read_ahead_next = 0;
}

} // namespace

// ---- Opening and closing -----------------------------------------------------------

int line_open(const char* name, int* lcl, int modem, int /*timo*/) {
    std::string nm = name ? name : "";
    // A name cut to fit would open something else. Host names (with a
    // service) are checked by the network layer.
    if (modem >= 0 && nm.size() > size_t(DEVICE_NAME_MAX)) return -1;
    line.read_ahead_count = line.read_ahead_next = 0;
    if (line.device_fd != -1) {
        if (nm == line.device_name) return 0;
        line_close();
    }
    // The console is the line of remote mode, so it is the one name that
    // opens while the caller is remote.
    bool con = iequals(nm, "con");
    line.open_error = "the line is not open";
    if (*lcl == 0 && !con) return -1;
    line.inherited_fd = false;
    line.open_modem_type = modem;
    line.device_name = nm;
    int r;
    errno = 0;
    if (modem < 0) {
        if (!net_line_ops || !net_line_ops->open) {
            line.open_error = "TCP/IP is not available in this build";
            return -1;
        }
        r = net_line_ops->open(nm.c_str(), lcl, -modem);
        if (r >= 0 && line.device_fd >= 0) line.ops = net_line_ops;
    } else if (con) {
        r = console_adopt(lcl);
    } else if (all_digits(nm)) {
        long fd = nm.empty() ? 0 : std::strtol(nm.c_str(), nullptr, 10);
        if (nm.size() > 9 || fd > INT_MAX) return -1;
        r = tty_adopt(int(fd));
        if (r == 0) *lcl = 1;
    } else {
        r = tty_open(device_path(nm), lcl);
    }
    if (r < 0) {
        int e = errno;
        line.open_error = r == -4   ? "not a terminal device"
                          : r == -5 ? "in use by another program"
                          : e       ? std::strerror(e)
                                    : "cannot be opened";
        forget_line();
    } else {
        line.data_parity = 0;
    }
    debug(LOG_LABEL_TEXT_NUMBER, "ttopen", nm.c_str(), r);
    return r;
}

int line_open_fake(FakeLine& f, const char* name) {
    if (line.device_fd != -1) line_close();
    line.device_name = name;
    line.open_modem_type = 0;
    line.fake = &f;
    line.ops = &fake_ops;
    line.device_fd = f.feed_pipe[0];
    line.write_fd = -1;
    line.data_parity = 0;
    line.read_ahead_count = line.read_ahead_next = 0;
    return 0;
}

int line_close() {
    if (line.device_fd < 0 || !line.ops) {
        forget_line();
        return 0;
    }
    line.ops->close();
    forget_line();
    return 0;
}

// ---- Conditioning ----------------------------------------------------------------

int line_packet_mode(long speed, int flow, int parity) {
    if (line.ops && line.open_modem_type < 0) return 0;
    if (line.device_fd < 0 || !line.ops) return -1;
    line.data_parity = parity;
    line.packets_read = 0;
    line.packet_mask = parity ? 0x7F : 0xFF;
    line.ops->set_dtr(1); // a pseudo-terminal has no DTR: not a refusal
    int r = line.ops->condition(speed < 0 ? -1 : speed, flow,
                                line.carrier_watch == 1 && flow != FLOW_DIALING);
    debug(LOG_LABEL_NUMBER, "ttpktmode", "", r);
    return r < 0 ? -1 : 0;
}

int line_terminal_mode(long speed, int flow) {
    if (line.ops && line.open_modem_type < 0) return 0;
    if (line.device_fd < 0 || !line.ops) return -1;
    line.data_parity = settings.parity;
    line.ops->set_dtr(1);
    int r = line.ops->condition(speed < 0 ? -1 : speed, flow,
                                line.carrier_watch == 1 || line.carrier_watch == 2);
    return r < 0 ? -1 : 0;
}

int line_set_speed(long speed) {
    if (line.device_fd < 0 || !line.ops) return -1;
    // 0 would hang a Linux line up: it is no speed.
    if (speed <= 0) return -1;
    return line.ops->set_bps(speed);
}

int line_set_cps(long cps) {
    if (cps < 0 || cps > LONG_MAX / 10) return -1;
    return line_set_speed(cps * 10);
}

std::string line_speed_note() {
    if (line.device_fd < 0 || !line.ops || line.ops == &fake_ops) return "";
    if (line.open_modem_type < 0) return "network connection";
    struct stat st {};
    if (fstat(line.device_fd, &st) != 0) return "";
    if (!isatty(line.device_fd)) return "not a serial line";
    // A pseudo-terminal reports whatever speed it was set to: nothing
    // moves at that rate.
    unsigned maj = major(st.st_rdev);
    if ((maj >= 136 && maj <= 143) || maj == 3 || maj == 5) return "pseudo-terminal";
    return "";
}

long line_get_speed() {
    if (line.device_fd < 0 || !line.ops) return -1;
    return line.ops->get_bps();
}

int line_set_dtr(int on) {
    if (line.device_fd < 0 || !line.ops) return 0;
    return line.ops->set_dtr(on);
}

int line_set_carrier_watch(int mode) {
    line.carrier_watch = mode;
    return mode;
}

int line_is_open() {
    return line.device_fd >= 0 ? 0 : -1;
}

void line_restore_console() {
    if (line.device_fd >= 0 && line.ops == &console_ops && line.settings_saved)
        tcsetattr(line.device_fd, TCSADRAIN, &line.saved);
}

// ---- Modem signals -------------------------------------------------------------

int line_hangup() {
    if (line.device_fd < 0 || !line.ops) return -1;
    if (line.open_modem_type < 0) {
        line_close();
        return 1;
    }
    if (line.ops->set_dtr(0) != 0) return -1;
    try {
        sleep_ms(500);
    } catch (...) {
        line.ops->set_dtr(1);
        throw;
    }
    line.ops->set_dtr(1);
    return 1;
}

int line_send_break() {
    if (line.device_fd < 0 || !line.ops) return -1;
    return line.ops->brk(275);
}

int line_send_long_break() {
    if (line.device_fd < 0 || !line.ops) return -1;
    return line.ops->brk(1800);
}

int line_modem_signals() {
    if (line.device_fd < 0 || !line.ops || line.open_modem_type < 0) return -1;
    return line.ops->read_modem_signals();
}

// ---- Input -------------------------------------------------------------------------

int line_flush_input() {
    line.read_ahead_count = line.read_ahead_next = 0;
    if (line.device_fd >= 0 && line.ops) line.ops->flush_input();
    return 0;
}

// A network connection that the peer closed: reads say so (-2) until the
// line is closed or opened again.
static bool net_hungup() {
    return line.device_fd < 0 && line.ops && line.open_modem_type < 0;
}

int line_pending() {
    int buffered = line.read_ahead_count - line.read_ahead_next;
    if (net_hungup()) return buffered > 0 ? buffered : -1;
    if (line.device_fd < 0 || !line.ops) return 0;
    int n = line.ops->pending();
    // The network's -1: the connection is gone once the buffer is read.
    if (n < 0 && line.open_modem_type < 0) return buffered > 0 ? buffered : -1;
    return (n < 0 ? 0 : n) + buffered;
}

int line_read_byte(int timo) {
    if (net_hungup() && line.read_ahead_next >= line.read_ahead_count) return -2;
    if (!line.ops || (line.device_fd < 0 && line.read_ahead_next >= line.read_ahead_count))
        return -1;
    int mask = line.data_parity ? 0x7F : 0xFF;
    int c = take_byte_until(deadline_of(timo));
    if (c >= 0) return c & mask;
    return c == BYTE_HANGUP ? -2 : -1;
}

namespace {

// Puts bytes back in front of the read-ahead buffer: the next read takes
// them first.
void unread_bytes(const unsigned char* p, int n) {
    if (n <= 0) return;
    int rest = line.read_ahead_count - line.read_ahead_next;
    std::vector<unsigned char> v(size_t(n + rest));
    std::memcpy(v.data(), p, size_t(n));
    if (rest > 0) std::memcpy(v.data() + n, line.rbuf.data() + line.read_ahead_next, size_t(rest));
    if (v.size() > line.rbuf.size()) line.rbuf.resize(v.size());
    std::memcpy(line.rbuf.data(), v.data(), v.size());
    line.read_ahead_next = 0;
    line.read_ahead_count = int(v.size());
}

// Whether a packet may begin at p: with control characters unprefixed a
// start character is often data, and a read begun there would swallow the
// packets behind it. A header needs a length, a sequence number and a
// capital letter for its type; one not complete yet may still be a packet.
bool could_start(const unsigned char* p, int n) {
    if (n > 1 && ((p[1] & 0x7F) < 32 || (p[1] & 0x7F) > 126)) return false;
    if (n > 2 && ((p[2] & 0x7F) < 32 || (p[2] & 0x7F) > 95)) return false;
    if (n > 3 && ((p[3] & 0x7F) < 'A' || (p[3] & 0x7F) > 'Z')) return false;
    return true;
}

// Where the next start character after the first byte that may begin a
// packet is, or 0.
int inner_start(const unsigned char* dest, int from, int n, int start) {
    for (int k = std::max(from, 1); k < n; ++k)
        if ((dest[k] & 0x7F) == start && could_start(dest + k, n - k)) return k;
    return 0;
}

} // namespace

int line_flush_stale(int start) {
    if (line.device_fd < 0 || !line.ops) return line_flush_input();
    // What has arrived so far, taken in without waiting.
    std::vector<unsigned char> v(line.rbuf.begin() + line.read_ahead_next,
                                 line.rbuf.begin() + line.read_ahead_count);
    line.read_ahead_count = line.read_ahead_next = 0;
    // Reading until nothing is left empties the device queue as a flush
    // would, without the gap in which a flush drops what arrives meanwhile.
    const size_t chunk = 4096, most = size_t(1) << 20;
    while (v.size() < most) {
        size_t had = v.size();
        v.resize(had + chunk);
        int n = line.ops->read(v.data() + had, int(chunk), 0);
        v.resize(had + size_t(n > 0 ? n : 0));
        if (n <= 0) break;
    }
    if (v.size() >= most && line.device_fd >= 0 && line.ops) line.ops->flush_input();
    int n = int(v.size());
    for (int k = 0; k + 3 < n; ++k)
        if ((v[size_t(k)] & 0x7F) == start && (v[size_t(k) + 3] & 0x7F) == 'E' &&
            could_start(v.data() + k, n - k)) {
            unread_bytes(v.data() + k, n - k);
            break;
        }
    return 0;
}

int line_read_byte_ms(int64_t ms) {
    if (line.device_fd < 0 || !line.ops) return -3;
    int mask = line.data_parity ? 0x7F : 0xFF;
    int c = take_byte_until(plat_now_ms() + (ms > 0 ? ms : 0));
    if (c >= 0) return c & mask;
    return c == BYTE_HANGUP ? -2 : c == BYTE_FAIL ? -3 : -1;
}

namespace {

// A hung-up line fails every read at once. Where the caller would only try
// again (a server waiting for commands), the read takes its time instead,
// so the waiting is not a busy loop.
int hung_up(int64_t deadline) {
    if (line.hangup_waits) {
        int64_t left = deadline ? deadline - plat_now_ms() : 1000;
        if (left > 0) sleep_ms(int(std::min<int64_t>(left, 60000)));
    }
    return -1;
}

} // namespace

int line_read_packet(unsigned char* dest, int max, int timo, int eol, int start, int turn) {
    int64_t deadline = timo != 0 ? deadline_of(timo) : 0; // negative: hundredths
    if (net_hungup() && max >= 1 && line.read_ahead_next >= line.read_ahead_count)
        return hung_up(deadline);
    if (line.device_fd < 0 || !line.ops || max < 1) return -1;
    dest[0] = 0;
    line.packet_mask = line.data_parity ? 0x7F : 0xFF;
    bool started = false, known = false;
    int i = 0, len = 0, x = 0;
    int progress = 0; // bytes stored when the deadline was last extended
    // A start character inside a packet is data when control characters
    // go unprefixed, so the packet is read by its length. But a damaged
    // length would swallow the packets behind it: when the line goes quiet
    // with the packet still short, or the packet cannot be completed, the
    // read starts again at the first start character inside it that may
    // begin a packet.
    bool inner = false; // a start character has been seen inside
    auto header = [&]() {
        len = x = 0;
        known = false;
        if (i >= 2) {
            len = ((dest[1] & 0x7F) - 32) & 0xFF;
            known = len > 1;
        }
        if (i >= 5 && len == 0) x = ((dest[4] & 0x7F) - 32) & 0xFF;
        if (i >= 6 && len == 0) {
            len = (((dest[5] & 0x7F) - 32) & 0xFF) + 95 * x + 5;
            known = true;
        }
    };
    auto complete = [&]() {
        return known && i > len + 1 && (!turn || (dest[i - 1] & 0x7F) == eol);
    };
    auto restart = [&](int at) {
        debug(LOG_LABEL_NUMBER, "ttinl restart", "", at);
        std::memmove(dest, dest + at, size_t(i - at));
        int have = i - at;
        // Bytes beyond the packet found here belong to the next read.
        i = len = x = 0;
        known = false;
        while (i < have) {
            ++i;
            if (i == 2 || i == 5 || i == 6) header();
            if (complete()) break;
        }
        if (i < have) unread_bytes(dest + i, have - i);
        inner = inner_start(dest, 1, i, start) > 0;
        progress = 0;
    };
    auto finish = [&]() {
        dest[i] = 0;
        if (line.packets_read++ == 0 && line.data_parity == 0) {
            int p = sense_parity(dest, start, i);
            if (p > 0) {
                line.data_parity = p;
                line.packet_mask = 0x7F;
                for (int k = 0; k < i; ++k)
                    dest[k] &= 0x7F;
                debug(LOG_LABEL_NUMBER, "ttinl parity sensed", "", p);
            }
        }
        return i;
    };
    auto give_up = [&]() {
        if (int at = inner ? inner_start(dest, 1, i, start) : 0; at > 0)
            unread_bytes(dest + at, i - at);
        return -1;
    };
    while (i < max - 1) {
        // Inside a packet of known length, the bytes before its last one are
        // taken from the read-ahead buffer in bulk (NULs still dropped).
        if (known && i < len + 1 && line.read_ahead_next < line.read_ahead_count) {
            int want = std::min(len + 1 - i, max - 1 - i);
            int n = std::min(want, line.read_ahead_count - line.read_ahead_next);
            const unsigned char* src = line.rbuf.data() + line.read_ahead_next;
            const unsigned char m = (unsigned char)line.packet_mask;
            for (int k = 0; k < n; ++k) {
                unsigned char b = src[k];
                inner |= (b & 0x7F) == start;
                dest[i] = b & m;
                i += b != 0;
            }
            line.read_ahead_next += n;
            continue;
        }
        int64_t until = deadline;
        if (inner) {
            int64_t quiet = plat_now_ms() + PACKET_QUIET_MS;
            if (!until || quiet < until) until = quiet;
        }
        int c = take_byte_until(until);
        if (c == BYTE_TIMEOUT && until != deadline) {
            // Quiet inside a short packet.
            if (int at = inner_start(dest, 1, i, start); at > 0) {
                restart(at);
                if (complete()) return finish();
            } else {
                inner = false;
            }
            continue;
        }
        if (c == BYTE_TIMEOUT && started && i > progress) {
            // The time-out is the wait for a packet: one that has begun is
            // not cut off while its bytes keep coming (a long packet on a
            // slow line can take longer than a short time-out).
            progress = i;
            deadline = plat_now_ms() + 1000;
            continue;
        }
        if (c < 0) {
            debug(LOG_LABEL_NUMBER, "ttinl read failed", "", c);
            if (c == BYTE_HANGUP && !started) return hung_up(deadline);
            return give_up();
        }
        if (c == 0) continue;
        if (!started) {
            if ((c & 0x7F) != start) {
                // Remote mode: three Ctrl-C typed in a row on this terminal,
                // outside a packet, end the transfer (a peer never sends
                // them there), as Ctrl-C itself cannot while the terminal
                // is the line.
                if (line.ops == &console_ops) {
                    line.ctrl_c_run = (c & 0x7F) == 3 ? line.ctrl_c_run + 1 : 0;
                    if (line.ctrl_c_run >= 3) {
                        line.ctrl_c_run = 0;
                        debug(LOG_LABEL, "ttinl three Ctrl-C", "", 0);
                        throw Interrupted{SIGINT};
                    }
                }
                continue;
            }
            started = true;
            line.ctrl_c_run = 0;
        } else if ((c & 0x7F) == start) {
            inner = true;
        }
        dest[i++] = (unsigned char)(c & line.packet_mask);
        if (i == 2 || i == 5 || i == 6) header();
        if (complete()) return finish();
    }
    return give_up();
}

int line_read_bytes(int n, unsigned char* buf) {
    if (line.device_fd < 0 || !line.ops) return -1;
    int i = 0;
    for (; i < n; ++i) {
        int c = line_read_byte(0);
        if (c < 0) break;
        buf[i] = (unsigned char)c;
    }
    return i;
}

int line_read_block(unsigned char* buf, int max, int64_t ms) {
    if (line.device_fd < 0 || !line.ops || max < 1) return RD_FAIL;
    if (line.read_ahead_next < line.read_ahead_count) {
        int n = std::min(max, line.read_ahead_count - line.read_ahead_next);
        std::memcpy(buf, line.rbuf.data() + line.read_ahead_next, size_t(n));
        line.read_ahead_next += n;
        return n;
    }
    return line.ops->read(buf, max, ms);
}

// ---- Output ------------------------------------------------------------------------

// Writes everything; fails when no byte has moved for the write time-out
// (XOFF held, CTS low, carrier missing, nobody reading).
int line_write(const unsigned char* buf, int n) {
    if (line.device_fd < 0 || !line.ops) return -1;
    if (n < 0) return -1;
    int done = 0;
    int64_t last = plat_now_ms();
    while (done < n) {
        plat_check_interrupt();
        int64_t left = last + line.write_timeout_ms - plat_now_ms();
        if (left <= 0) {
            debug(LOG_LABEL_NUMBER, "ttol write time-out", "", done);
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
            last = plat_now_ms();
        }
    }
    return n;
}

int line_write_byte(int c) {
    unsigned char b = (unsigned char)c;
    return line_write(&b, 1) == 1 ? 1 : -1;
}

int line_write_byte_now(int c) {
    if (line.device_fd < 0 || !line.ops) return -1;
    int h = line.ops->held();
    if (h) return h;
    unsigned char b = (unsigned char)c;
    int w = line.ops->write(&b, 1, 0);
    if (w == 1) return 0;
    if (w == 0) return TX_HELD_FULL;
    return errno > 0 ? errno : EIO;
}

int line_send_byte_now(int c) {
    if (line.device_fd < 0 || !line.ops) return -1;
    if (int h = line.ops->held()) return h;
    unsigned char b = (unsigned char)c;
    int w = line.ops->write(&b, 1, 0);
    return w == 1 ? 0 : w == 0 ? TX_HELD_FULL : -1;
}

// ---- Time ----------------------------------------------------------------------------

void sleep_ms(int ms) {
    plat_sleep_ms(ms);
}
void sleep_seconds(unsigned n) {
    plat_sleep_ms(int64_t(n) * 1000);
}
void timer_start() {
    line.timer_start_ms = plat_now_ms();
}

int timer_seconds() {
    int64_t s = (plat_now_ms() - line.timer_start_ms) / 1000;
    if (s < 0) return 0;
    return s > INT_MAX ? INT_MAX : int(s);
}

int set_alarm(int n) {
    return plat_alarm(n);
}

} // namespace lv
