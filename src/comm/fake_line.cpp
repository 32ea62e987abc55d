// The fake line for tests. Input comes from a pipe that the test feeds, so
// reads wait, time out and notice interrupts exactly as on a device; output,
// DTR, RTS and BREAK are recorded with the time they happened; carrier and
// CTS are whatever the test says, and hold output as a device would.
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "comm/line_backends.h"
#include "core/platform/platform.h"

namespace lv {

FakeLine::FakeLine() {
    if (pipe2(feed_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        feed_pipe[0] = feed_pipe[1] = -1;
        return;
    }
    fcntl(feed_pipe[1], F_SETPIPE_SZ, 1 << 20); // room for a whole transfer's worth of packets
}

FakeLine::~FakeLine() {
    if (line.fake == this) line_close();
    for (int d : feed_pipe)
        if (d >= 0) close(d);
}

// Usually the line is read by the same thread later, so a full pipe is
// waited for only briefly (another thread may be reading), then reported.
bool FakeLine::feed(const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t w = write(feed_pipe[1], bytes.data() + off, bytes.size() - off);
        if (w > 0) {
            off += size_t(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno != EAGAIN) return false;
        pollfd p{feed_pipe[1], POLLOUT, 0};
        if (poll(&p, 1, 1000) <= 0) return false;
    }
    return true;
}

namespace {

FakeLine& f() {
    return *line.fake;
}

void record(char sig, int on) {
    f().events.push_back({plat_now_ms(), sig, on});
}

void fake_close() {}

int fake_condition(long speed, int flow, bool waits_for_carrier) {
    if (f().refuse) return -1;
    if (speed >= 0) {
        if (!speed_code(speed)) return -1;
        f().speed = speed;
    }
    f().flow = line.flow = flow;
    f().waits_for_carrier = line.waits_for_carrier = waits_for_carrier;
    if (flow != 2 && flow != 9 && !f().rts) {
        f().rts = true;
        record('R', 1);
    }
    return 0;
}

int fake_pending() {
    int n = 0;
    return ioctl(f().feed_pipe[0], FIONREAD, &n) == 0 ? n : -1;
}

int fake_read(unsigned char* buf, int max, int64_t ms) {
    if (f().hungup && fake_pending() <= 0) return RD_HANGUP;
    int n = fd_read(f().feed_pipe[0], buf, max, ms, true);
    return n == RD_HANGUP ? RD_TIMEOUT : n; // the test still holds the feed end
}

int fake_held() {
    int h = 0;
    if (f().waits_for_carrier && !f().carrier) h |= TX_HELD_CD;
    if (f().flow == 2 && !f().cts) h |= TX_HELD_CTS;
    return h;
}

int fake_write(const unsigned char* buf, int n, int64_t ms) {
    if (f().hungup) return -1;
    if (fake_held()) {
        plat_sleep_ms(ms < 0 ? 100 : ms);
        return 0;
    }
    f().out.append(reinterpret_cast<const char*>(buf), size_t(n));
    return n;
}

int fake_flush_input() {
    unsigned char junk[256];
    while (fd_read(f().feed_pipe[0], junk, int(sizeof junk), 0, true) > 0) {
    }
    return 0;
}

int fake_set_speed(long bps) {
    if (f().refuse || !speed_code(bps)) return -1;
    f().speed = bps;
    return 0;
}

long fake_get_speed() {
    return f().speed;
}

int fake_set_dtr(int on) {
    if (f().refuse) return -1;
    if (f().dtr != (on != 0)) {
        f().dtr = on != 0;
        record('D', on != 0);
    }
    return 0;
}

int fake_break(int ms) {
    if (!f().rts) {
        f().rts = true;
        record('R', 1);
    }
    record('B', 1);
    try {
        plat_sleep_ms(ms);
    } catch (...) {
        record('B', 0);
        throw;
    }
    record('B', 0);
    return 0;
}

int fake_modem_signals() {
    const FakeLine& l = f();
    return (l.cts ? MS_CTS : 0) | (l.dsr ? MS_DSR : 0) | (l.carrier ? MS_CD : 0) |
           (l.ri ? MS_RI : 0) | (l.dtr ? MS_DTR : 0) | (l.rts ? MS_RTS : 0);
}

} // namespace

const LineOps fake_ops = {
    "fake",         nullptr,      fake_close,   fake_condition,     fake_read,
    fake_write,     fake_held,    fake_pending, fake_flush_input,   fake_set_speed,
    fake_get_speed, fake_set_dtr, fake_break,   fake_modem_signals,
};

} // namespace lv
