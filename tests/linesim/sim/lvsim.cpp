// The line simulator's damage, its relay loop and its command line.
#include "lvsim.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace lv {

// ---- Damage ----------------------------------------------------------------

namespace {

// Runs one splitmix step on the seed, so nearby seeds (1, 2, ...) give unrelated generator states.
uint64_t mix(uint64_t x) {
    SimRng r{x};
    return r.next();
}

// Bytes until the next event of a kind that hits each byte with probability
// rate per million (geometric distribution; at least 1).
uint64_t gap(SimRng& r, double rate) {
    double p = rate / 1e6;
    // A zero, negative or NaN rate fails this test and gives UINT64_MAX, which callers treat as
    // "never".
    if (!(p > 0)) return UINT64_MAX;
    if (p >= 1) return 1;
    double u = r.unit();
    // Inverse-CDF sampling: floor(log(1-u)/log(1-p)) counts the unhit bytes before the next hit,
    // and log1p keeps precision for tiny p. Example: rate 1000 gives p = 0.001; u = 0.5 gives ln
    // 0.5 / ln 0.999 ≈ 692.8, floored to 692, so the gap is 693.
    double g = std::floor(std::log1p(-u) / std::log1p(-p));
    // A u very close to 1 gives an enormous gap; it becomes "never" instead of overflowing the
    // cast.
    if (!(g < 1e18)) return UINT64_MAX;
    return 1 + uint64_t(g);
}

// Keeps UINT64_MAX sticky, so a kind that never fires stays off instead of wrapping to a small
// position.
uint64_t after(uint64_t pos, uint64_t g) {
    return g == UINT64_MAX ? g : pos + g;
}

const char* dir_name(int id) {
    return id == 0 ? "a2b" : "b2a";
}

// Each event line gives the direction, the input position, the kind and one number: the dropped
// byte, the flipped bit, the burst length or the inserted byte.
void event(SimDir& d, uint64_t pos, const char* what, int arg) {
    if (d.events)
        std::fprintf(d.events, "%s %llu %s %d\n", dir_name(d.id), (unsigned long long)pos, what,
                     arg);
}

} // namespace

void sim_dir_init(SimDir& d, int id, const SimDamage& rates, bool enabled, uint64_t seed) {
    // Resetting the struct would clear the events file that the caller set beforehand, so it is
    // saved and put back.
    FILE* ev = d.events;
    d = SimDir{};
    d.events = ev;
    d.id = id;
    d.rates = rates;
    // A direction with every rate at zero is disabled, so sim_damage takes its plain copy path.
    d.enabled =
        enabled && (rates.flips > 0 || rates.drops > 0 || rates.inserts > 0 || rates.bursts > 0);
    // The id goes into the top byte so the two directions draw different streams from one seed.
    // Each kind of damage then gets its own generator, so one kind's draws never shift another
    // kind's positions.
    uint64_t base = mix(seed) ^ (uint64_t(id + 1) << 56);
    d.flip.s = mix(base ^ 1);
    d.drop.s = mix(base ^ 2);
    d.ins.s = mix(base ^ 3);
    d.burst.s = mix(base ^ 4);
    d.noise.s = mix(base ^ 5);
    if (!d.enabled) return;
    // Positions count from 0: the first event falls on byte gap-1.
    auto first = [](uint64_t g) { return g == UINT64_MAX ? g : g - 1; };
    d.next_flip = first(gap(d.flip, rates.flips));
    d.next_drop = first(gap(d.drop, rates.drops));
    d.next_ins = first(gap(d.ins, rates.inserts));
    d.next_burst = first(gap(d.burst, rates.bursts));
}

void sim_damage(SimDir& d, const unsigned char* in, size_t n, std::vector<unsigned char>& out) {
    d.counts.in += n;
    if (!d.enabled) {
        out.insert(out.end(), in, in + n);
        d.pos += n;
        return;
    }
    size_t i = 0;
    while (i < n) {
        // During a burst every byte is damaged, so the next event is the current byte. Otherwise
        // it is the nearest scheduled position of any kind.
        uint64_t next = d.burst_left > 0 ? d.pos
                                         : std::min(std::min(d.next_flip, d.next_drop),
                                                    std::min(d.next_ins, d.next_burst));
        if (next > d.pos) {
            // Undamaged stretch: copied in one go.
            uint64_t run = std::min<uint64_t>(n - i, next - d.pos);
            out.insert(out.end(), in + i, in + i + run);
            i += size_t(run);
            d.pos += run;
            continue;
        }
        unsigned char c = in[i];
        bool dropped = false;
        // Every event scheduled at this position is handled even when the byte is dropped. A flip
        // on a dropped byte is still counted and logged, and each generator keeps advancing, so
        // later positions stay tied to the input alone.
        if (d.next_drop == d.pos) {
            dropped = true;
            ++d.counts.dropped;
            event(d, d.pos, "drop", c);
            d.next_drop = after(d.pos, gap(d.drop, d.rates.drops));
        }
        // A burst that starts here replaces this byte too. A new burst during a running one
        // restarts burst_left instead of adding to it.
        if (d.next_burst == d.pos) {
            d.burst_left = d.rates.burst_len > 0 ? d.rates.burst_len : 1;
            ++d.counts.bursts;
            event(d, d.pos, "burst", d.burst_left);
            d.next_burst = after(d.pos, gap(d.burst, d.rates.bursts));
        }
        if (d.burst_left > 0) {
            --d.burst_left;
            // The noise byte replaces the input byte, and a flip at the same position then applies
            // on top of the noise.
            c = (unsigned char)(d.noise.next() & 0xff);
        }
        if (d.next_flip == d.pos) {
            int bit = int(d.flip.next() & 7);
            c ^= (unsigned char)(1u << bit);
            ++d.counts.flipped;
            event(d, d.pos, "flip", bit);
            d.next_flip = after(d.pos, gap(d.flip, d.rates.flips));
        }
        if (!dropped) out.push_back(c);
        // An inserted byte follows the byte at this position, or takes its place in the output
        // when that byte was dropped.
        if (d.next_ins == d.pos) {
            unsigned char x = (unsigned char)(d.noise.next() & 0xff);
            out.push_back(x);
            ++d.counts.inserted;
            event(d, d.pos, "insert", x);
            d.next_ins = after(d.pos, gap(d.ins, d.rates.inserts));
        }
        // pos counts input bytes, not output bytes, so inserts and drops never move the positions
        // of later events.
        ++d.pos;
        ++i;
    }
}

// ---- The relay ---------------------------------------------------------------

namespace {

// Set only by the signal handler and polled by the relay loop, which ends once it is set.
volatile std::sig_atomic_t sim_stop = 0;
void on_stop(int) {
    sim_stop = 1;
}

// Monotonic time, so changes to the wall clock do not disturb the pacing.
int64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// One direction of the cable: bytes read from src's master, damaged, queued
// and delivered to dst's master at the line rate.
struct Wire {
    // src is the sending end's master. dst is the other end's master, where the bytes are written.
    int src = -1, dst = -1;
    SimDir dmg;
    // Damaged bytes waiting for delivery. head indexes the first undelivered one, so a delivery
    // does not shift the vector.
    std::vector<unsigned char> q;
    size_t head = 0;
    int64_t rate = 0;       // bits per second
    double byte_ns = 0;     // time one byte takes on the line
    int64_t tx_start = 0;   // when the current run of bytes began to leave
    uint64_t tx_sent = 0;   // bytes of that run delivered
    int64_t busy_until = 0; // when the line finished the last byte
    // Reading from src stops while pending() is at or above this.
    size_t cap = 0;

    size_t pending() const { return q.size() - head; }

    // Bytes whose last bit has arrived by now.
    size_t deliverable(int64_t now) const {
        // Bytes completed since tx_start are the elapsed time divided by byte_ns; those already
        // delivered in this run are subtracted. Example at 9600 bit/s: byte_ns ≈ 1,041,667, so 5
        // ms after tx_start gives 4.8, floored to 4. With tx_sent = 1, three bytes are due.
        size_t p = pending();
        // An unpaced line can deliver everything queued at once.
        if (rate <= 0 || p == 0) return p;
        if (now < tx_start) return 0;
        double done = double(now - tx_start) / byte_ns;
        uint64_t total = done >= 1e18 ? UINT64_MAX : uint64_t(done);
        if (total <= tx_sent) return 0;
        return size_t(std::min<uint64_t>(p, total - tx_sent));
    }

    // Nanoseconds until the next byte completes (paced and waiting only).
    int64_t wait_ns(int64_t now) const {
        // This is the time at which byte tx_sent+1 of the current run finishes, measured from now
        // and never negative.
        int64_t t = tx_start + int64_t(double(tx_sent + 1) * byte_ns) - now;
        return t < 0 ? 0 : t;
    }

    void queue(const unsigned char* p, size_t n, int64_t now) {
        bool was_empty = pending() == 0;
        // An exhausted buffer is cleared before appending, so q does not keep growing.
        if (was_empty && head > 0) {
            q.clear();
            head = 0;
        }
        size_t before = q.size();
        sim_damage(dmg, p, n, q);
        // A new run starts only when bytes arrive on an empty queue. It starts no earlier than now
        // and no earlier than the end of the previous byte, so back-to-back writes keep the line
        // rate. Input that damage drops entirely starts no run.
        if (was_empty && q.size() > before && rate > 0) {
            tx_start = std::max(now, busy_until);
            tx_sent = 0;
        }
    }

    // Undelivered bytes count as cut. busy_until is set to now so the next run is not held back by
    // lost bytes.
    void lose_all(int64_t now) {
        dmg.counts.cut += pending();
        q.clear();
        head = 0;
        busy_until = now;
    }

    void delivered(size_t n) {
        head += n;
        dmg.counts.out += n;
        if (rate > 0) {
            tx_sent += n;
            // busy_until becomes the end of the last delivered byte's time slot, which queue()
            // uses to start the next run.
            busy_until = tx_start + int64_t(double(tx_sent) * byte_ns);
        }
        if (head == q.size()) {
            q.clear();
            head = 0;
        } else if (head > 65536 && head > q.size() / 2) {
            q.erase(q.begin(), q.begin() + std::ptrdiff_t(head));
            head = 0;
        }
    }
};

// master is the side the simulator reads and writes. slave stays open so the master sees no
// hang-up between users of the device.
struct End {
    int master = -1, slave = -1;
    std::string name;
};

bool open_end(End& e, int64_t rate) {
    char name[256];
    if (openpty(&e.master, &e.slave, name, nullptr, nullptr) != 0) return false;
    e.name = name;
    // Close-on-exec keeps these descriptors out of any program the process starts.
    fcntl(e.master, F_SETFD, FD_CLOEXEC);
    fcntl(e.slave, F_SETFD, FD_CLOEXEC);
    // A non-blocking master lets the relay loop read and write without ever stalling on one end.
    fcntl(e.master, F_SETFL, fcntl(e.master, F_GETFL) | O_NONBLOCK);
    termios t{};
    if (tcgetattr(e.slave, &t) == 0) {
        // Raw mode stops the terminal from echoing, translating or buffering bytes, so the line
        // carries them unchanged.
        cfmakeraw(&t);
        // Programs that ask the device for its speed see the simulated rate.
        struct {
            int64_t bps;
            speed_t code;
        } const speeds[] = {{1200, B1200},     {2400, B2400},     {4800, B4800},
                            {9600, B9600},     {19200, B19200},   {38400, B38400},
                            {57600, B57600},   {115200, B115200}, {230400, B230400},
                            {460800, B460800}, {921600, B921600}};
        // A rate missing from this table leaves the device at its default speed.
        for (const auto& s : speeds)
            if (s.bps == rate) cfsetspeed(&t, s.code);
        tcsetattr(e.slave, TCSANOW, &t);
    }
    return true;
}

bool write_names(const std::string& path, const End ends[2]) {
    // The names go to a temporary file and are renamed into place, so a reader waiting for the
    // file sees both names or none.
    std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) return false;
    std::fprintf(f, "%s\n%s\n", ends[0].name.c_str(), ends[1].name.c_str());
    if (std::fclose(f) != 0) return false;
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

// One line per direction, a2b first, in the format that the stats file and standard error share.
void print_counts(FILE* f, const SimCounts c[2]) {
    for (int k = 0; k < 2; ++k)
        std::fprintf(
            f, "%s in=%llu out=%llu flipped=%llu dropped=%llu inserted=%llu bursts=%llu cut=%llu\n",
            dir_name(k), (unsigned long long)c[k].in, (unsigned long long)c[k].out,
            (unsigned long long)c[k].flipped, (unsigned long long)c[k].dropped,
            (unsigned long long)c[k].inserted, (unsigned long long)c[k].bursts,
            (unsigned long long)c[k].cut);
}

} // namespace

void SimPacketLog::feed(const unsigned char* p, size_t n) {
    if (!f) return;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = p[i];
        // A Ctrl-A always restarts header collection, even in the middle of a header.
        if (c == 1) {
            seen = 1;
            continue;
        }
        if (seen == 0) continue;
        // h[1] onward holds the header bytes after the start character, in order.
        h[seen++] = c;
        // LEN SEQ TYPE, and for a long packet (LEN a blank) LENX1 LENX2 and
        // the header's check, which tells a header from a start character
        // that is data.
        bool plausible = h[2] >= 32 && h[2] < 96 && h[3] >= 'A' && h[3] <= 'Z';
        // A LEN that is not a blank marks a short packet, complete after LEN SEQ TYPE. Its length
        // is LEN minus 32; for example, '#' (35) gives 3.
        if (seen == 4 && h[1] != 32) {
            if (plausible && h[1] > 32 && h[1] < 127) std::fprintf(f, "%c %d\n", h[3], h[1] - 32);
            seen = 0;
        } else if (seen == 7) {
            int sum = h[1] + h[2] + h[3] + h[4] + h[5];
            bool checked = h[6] == 32 + ((sum + ((sum & 192) / 64)) & 63);
            if (plausible && checked)
                std::fprintf(f, "%c %d\n", h[3], (h[4] - 32) * 95 + (h[5] - 32));
            seen = 0;
        }
    }
}

int sim_run(const SimConfig& cfg, SimCounts counts[2]) {
    End ends[2];
    // A negative rate is refused with status 2, the status of a usage error.
    for (int64_t r : {cfg.rate_ab, cfg.rate_ba})
        if (r < 0) return 2;
    if (!open_end(ends[0], cfg.rate_ab) || !open_end(ends[1], cfg.rate_ba)) {
        std::fprintf(stderr, "lv_linesim: openpty: %s\n", std::strerror(errno));
        return 1;
    }
    FILE* events = nullptr;
    if (!cfg.events_file.empty()) {
        events = std::fopen(cfg.events_file.c_str(), "w");
        if (!events) {
            std::fprintf(stderr, "lv_linesim: %s: %s\n", cfg.events_file.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }

    SimPacketLog packets;
    if (!cfg.packets_file.empty()) {
        packets.f = std::fopen(cfg.packets_file.c_str(), "w");
        if (!packets.f) {
            std::fprintf(stderr, "lv_linesim: %s: %s\n", cfg.packets_file.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }

    Wire w[2];
    for (int k = 0; k < 2; ++k) {
        w[k].src = ends[k].master;
        w[k].dst = ends[1 - k].master;
        w[k].rate = k == 0 ? cfg.rate_ab : cfg.rate_ba;
        // A byte takes 10 bits on the line. At 115200 bit/s that is 10e9/115200 ≈ 86,806 ns a
        // byte.
        w[k].byte_ns = w[k].rate > 0 ? 10e9 / double(w[k].rate) : 0;
        // A paced line holds about what a serial driver would; unpaced, enough
        // to move data in large reads.
        w[k].cap = cfg.buffer ? cfg.buffer : (w[k].rate > 0 ? 4096 : 262144);
        w[k].dmg.events = events;
        // Both directions share the seed and the rates; the id and their own damage flag keep them
        // apart.
        sim_dir_init(w[k].dmg, k, cfg.damage, k == 0 ? cfg.damage_ab : cfg.damage_ba, cfg.seed);
    }
    std::vector<SimCut> cuts = cfg.cuts;
    // Sorting by position lets the loop look only at cuts[next_cut].
    std::sort(cuts.begin(), cuts.end(),
              [](const SimCut& x, const SimCut& y) { return x.after < y.after; });
    size_t next_cut = 0;
    bool cut_forever = false;
    int64_t cut_until = 0;
    uint64_t ab_seen = 0; // every byte read from end a, cut or not

    // The stop signals stay blocked except inside ppoll, which waits with the original mask. A
    // signal arriving between the sim_stop check and ppoll then still ends the wait instead of
    // being missed until the timeout.
    sigset_t block, orig;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGHUP);
    sigprocmask(SIG_BLOCK, &block, &orig);
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    // Writing to an end nobody holds then returns an error instead of killing the process.
    signal(SIGPIPE, SIG_IGN);

    // The names are printed and flushed before the loop, so a parent reading stdout can open the
    // devices at once.
    std::printf("%s\n%s\n", ends[0].name.c_str(), ends[1].name.c_str());
    std::fflush(stdout);
    if (!cfg.names_file.empty() && !write_names(cfg.names_file, ends)) {
        std::fprintf(stderr, "lv_linesim: cannot write %s\n", cfg.names_file.c_str());
        return 1;
    }

    int64_t start = now_ns();
    // An end of 0 means no time limit.
    int64_t end = cfg.time_limit > 0 ? start + int64_t(cfg.time_limit * 1e9) : 0;
    std::vector<unsigned char> buf(65536);
    int rc = 0;
    while (!sim_stop) {
        int64_t now = now_ns();
        if (end && now >= end) break;
        // A timed cut lasts until cut_until; a permanent cut never ends.
        bool cutting = cut_forever || now < cut_until;

        // A side is polled for input only while its wire has room, and for output only when bytes
        // are due for it. Otherwise the loop sleeps until the next byte's time.
        pollfd fds[2] = {{ends[0].master, 0, 0}, {ends[1].master, 0, 0}};
        int64_t wait = 1000000000; // at most a second between looks at the clock
        for (int k = 0; k < 2; ++k) {
            if (w[k].pending() < w[k].cap) fds[k].events |= POLLIN;
            if (w[k].deliverable(now) > 0)
                fds[1 - k].events |= POLLOUT;
            else if (w[k].pending() > 0)
                // Not before half a millisecond: a few bytes per write, as a UART would.
                wait = std::min(wait, std::max<int64_t>(w[k].wait_ns(now), 500000));
        }
        // The end of a timed cut is also a time to wake.
        if (cutting && !cut_forever) wait = std::min(wait, cut_until - now);
        if (end) wait = std::min(wait, end - now);
        if (wait < 0) wait = 0;
        timespec ts{time_t(wait / 1000000000), long(wait % 1000000000)};
        // The original mask unblocks the stop signals only during this wait.
        int r = ppoll(fds, 2, &ts, &orig);
        if (r < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "lv_linesim: poll: %s\n", std::strerror(errno));
            rc = 1;
            break;
        }
        now = now_ns();
        // A timed cut that has run out is cleared here, before this round's input is handled.
        if (cut_until && now >= cut_until) cut_until = 0;
        cutting = cut_forever || cut_until > 0;

        for (int k = 0; k < 2; ++k) {
            // A hang-up or error is also handled by a read, but only on a side whose input was
            // wanted.
            if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            if (!(fds[k].events & POLLIN)) continue;
            Wire& x = w[k];
            // Reading at most the free room keeps input from overfilling the wire. Inserted noise
            // can still push pending past cap, which the min here tolerates.
            size_t room = x.cap - std::min(x.cap, x.pending());
            ssize_t n = read(x.src, buf.data(), std::min(buf.size(), std::max<size_t>(room, 1)));
            if (n <= 0) continue; // the simulator holds the slave open, so no hang-up here
            // The packet log sees a's bytes as sent, before any damage or cut.
            if (k == 0) packets.feed(buf.data(), size_t(n));
            size_t off = 0;
            size_t len = size_t(n);
            // A read is split at cut positions. Example: a cut after 100 and a 150-byte read from
            // ab_seen 60: 40 bytes are queued, the cut fires at 100, and the other 110 count as
            // cut.
            while (off < len) {
                size_t take = len - off;
                // The a-to-b input count is what places the cuts.
                if (k == 0 && next_cut < cuts.size()) {
                    uint64_t at = cuts[next_cut].after;
                    if (ab_seen >= at) {
                        const SimCut& c = cuts[next_cut++];
                        // A negative ms marks a permanent cut; overlapping timed cuts run to the
                        // later end.
                        if (c.ms < 0)
                            cut_forever = true;
                        else
                            cut_until = std::max(cut_until, now + c.ms * 1000000);
                        cutting = true;
                        // What entered a before the cut point still arrives, so
                        // that the cut falls at the same byte in every run; what
                        // b sent is on the wire and lost.
                        w[1].lose_all(now);
                        if (events)
                            std::fprintf(events, "a2b %llu cut %lld\n", (unsigned long long)ab_seen,
                                         (long long)c.ms);
                        // Loops again without consuming bytes, so several cuts at the same
                        // position each fire in turn.
                        continue;
                    }
                    take = size_t(std::min<uint64_t>(take, at - ab_seen));
                }
                if (k == 0) ab_seen += take;
                // Bytes read during a cut skip sim_damage, so damage positions count only bytes
                // that went onto the line.
                if (cutting) {
                    x.dmg.counts.in += take;
                    x.dmg.counts.cut += take;
                } else
                    x.queue(buf.data() + off, take, now);
                off += take;
            }
        }
        for (int k = 0; k < 2; ++k) {
            Wire& x = w[k];
            size_t d = x.deliverable(now);
            // Writes only when poll reported the destination writable. A partial write advances
            // head by the bytes the terminal took.
            if (d == 0 || !(fds[1 - k].revents & POLLOUT)) continue;
            ssize_t n = write(x.dst, x.q.data() + x.head, d);
            if (n > 0) x.delivered(size_t(n));
        }
    }

    for (int k = 0; k < 2; ++k)
        counts[k] = w[k].dmg.counts;
    if (events) std::fclose(events);
    if (packets.f) std::fclose(packets.f);
    // The stats go to a temporary file and are renamed into place. If the file cannot be opened,
    // no stats file is written.
    if (!cfg.stats_file.empty()) {
        std::string tmp = cfg.stats_file + ".tmp";
        if (FILE* f = std::fopen(tmp.c_str(), "w")) {
            print_counts(f, counts);
            std::fclose(f);
            std::rename(tmp.c_str(), cfg.stats_file.c_str());
        }
    }
    for (auto& e : ends) {
        close(e.master);
        close(e.slave);
    }
    return rc;
}

// ---- Command line ------------------------------------------------------------

namespace {

const char* const usage_text =
    "usage: lv_linesim [options]\n"
    "Joins two pseudo-terminals like a serial cable and prints their names (a, then b).\n"
    "  --rate BPS        line rate of both directions in bits per second (10 bits a byte)\n"
    "  --rate-ba BPS     line rate of the b-to-a direction (after --rate)\n"
    "  --flip N          bit errors per million bytes\n"
    "  --drop N          dropped bytes per million bytes\n"
    "  --insert N        noise bytes inserted per million bytes\n"
    "  --burst N[:LEN]   bursts of LEN noise bytes (default 16) per million bytes\n"
    "  --damage WHICH    directions damaged: both (default), ab or ba\n"
    "  --cut AFTER:MS    cut the line for MS milliseconds ('forever': for good) once\n"
    "                    AFTER bytes have entered the a-to-b direction; repeatable\n"
    "  --seed S          seed of all damage (default 1)\n"
    "  --buffer BYTES    bytes the line holds before the writer has to wait\n"
    "  --time SECONDS    end after this long\n"
    "  --names FILE      also write the two names to FILE\n"
    "  --stats FILE      write the byte and damage counts to FILE at the end\n"
    "  --events FILE     write every damage event to FILE\n"
    "  --packets FILE    write the type and length of every packet header a sends\n"
    "  --quiet           no counts on standard error at the end\n";

// The whole string must parse; from_chars rejects leading blanks and '+', and rejects '-' for
// unsigned types.
template <typename T> bool number(const std::string& s, T& v) {
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool rate_number(const std::string& s, double& v) {
    char* endp = nullptr;
    errno = 0;
    v = std::strtod(s.c_str(), &endp);
    // strtod must consume the whole string. NaN fails v >= 0. The rate is capped at a million per
    // million, one event on every byte.
    return !s.empty() && errno == 0 && endp && *endp == '\0' && v >= 0 && v <= 1e6;
}

// Prints the option, its value and the usage text, and returns 2.
int bad(const std::string& opt, const std::string& val) {
    std::fprintf(stderr, "lv_linesim: bad value for %s: \"%s\"\n%s", opt.c_str(), val.c_str(),
                 usage_text);
    return 2;
}

} // namespace

int sim_main(int argc, char** argv) {
    SimConfig cfg;
    bool quiet = false;
    bool rate_ba_given = false;
    for (int i = 1; i < argc; ++i) {
        std::string o = argv[i];
        if (o == "--help" || o == "-h") {
            std::fputs(usage_text, stdout);
            return 0;
        }
        if (o == "--quiet") {
            quiet = true;
            continue;
        }
        // Every option besides these takes a value. A lone last argument is reported as a missing
        // value when it starts with "--", otherwise as an unknown option.
        if (i + 1 >= argc) {
            std::fprintf(stderr, "lv_linesim: %s: %s\n%s",
                         o.rfind("--", 0) == 0 ? "missing value" : "unknown option", o.c_str(),
                         usage_text);
            return 2;
        }
        std::string v = argv[++i];
        if (o == "--rate") {
            if (!number(v, cfg.rate_ab) || cfg.rate_ab < 0) return bad(o, v);
            // Because of rate_ba_given, --rate-ba wins in whichever order the two options appear.
            if (!rate_ba_given) cfg.rate_ba = cfg.rate_ab;
        } else if (o == "--rate-ba") {
            if (!number(v, cfg.rate_ba) || cfg.rate_ba < 0) return bad(o, v);
            rate_ba_given = true;
        } else if (o == "--flip") {
            if (!rate_number(v, cfg.damage.flips)) return bad(o, v);
        } else if (o == "--drop") {
            if (!rate_number(v, cfg.damage.drops)) return bad(o, v);
        } else if (o == "--insert") {
            if (!rate_number(v, cfg.damage.inserts)) return bad(o, v);
        } else if (o == "--burst") {
            auto colon = v.find(':');
            // Without a colon, substr(0, npos) is the whole value and the burst length keeps its
            // default.
            if (!rate_number(v.substr(0, colon), cfg.damage.bursts)) return bad(o, v);
            if (colon != std::string::npos &&
                (!number(v.substr(colon + 1), cfg.damage.burst_len) || cfg.damage.burst_len < 1 ||
                 cfg.damage.burst_len > 65536))
                return bad(o, v);
        } else if (o == "--damage") {
            if (v == "both")
                cfg.damage_ab = cfg.damage_ba = true;
            else if (v == "ab")
                cfg.damage_ab = true, cfg.damage_ba = false;
            else if (v == "ba")
                cfg.damage_ab = false, cfg.damage_ba = true;
            else
                return bad(o, v);
        } else if (o == "--cut") {
            auto colon = v.find(':');
            if (colon == std::string::npos) return bad(o, v);
            SimCut c;
            std::string ms = v.substr(colon + 1);
            if (!number(v.substr(0, colon), c.after)) return bad(o, v);
            // "forever" becomes ms -1, which sim_run treats as a permanent cut.
            if (ms == "forever")
                c.ms = -1;
            else if (!number(ms, c.ms) || c.ms < 0)
                return bad(o, v);
            cfg.cuts.push_back(c);
        } else if (o == "--seed") {
            if (!number(v, cfg.seed)) return bad(o, v);
        } else if (o == "--buffer") {
            if (!number(v, cfg.buffer) || cfg.buffer < 1 || cfg.buffer > (size_t(1) << 30))
                return bad(o, v);
        } else if (o == "--time") {
            char* endp = nullptr;
            cfg.time_limit = std::strtod(v.c_str(), &endp);
            // Rejects an empty value, trailing text, negatives and NaN.
            if (v.empty() || *endp || !(cfg.time_limit >= 0)) return bad(o, v);
        } else if (o == "--names") {
            cfg.names_file = v;
        } else if (o == "--stats") {
            cfg.stats_file = v;
        } else if (o == "--events") {
            cfg.events_file = v;
        } else if (o == "--packets") {
            cfg.packets_file = v;
        } else {
            std::fprintf(stderr, "lv_linesim: unknown option: %s\n%s", o.c_str(), usage_text);
            return 2;
        }
    }
    SimCounts counts[2];
    int rc = sim_run(cfg, counts);
    // Counts are printed even when sim_run fails before relaying; they are then still zero.
    if (!quiet) print_counts(stderr, counts);
    return rc;
}

} // namespace lv
