// Whole packet streams between two ends of the packet layer. The protocol
// state is one per process, so each end runs in a child of its own on a
// pseudo-terminal; a relay thread in the test process joins the two
// terminals and, when asked, drops, repeats, reorders and damages packets
// (seeded). The ends negotiate with a Send-Init exchange and then move
// numbered Data packets and an End.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>

#include "pkttest.h"
#include "support/lvtest.h"

using namespace lv;

namespace {

// Deterministic content of data packet i.
std::string payload(int i) {
    std::string s = "#" + std::to_string(i) + ":";
    int len = 1 + (i * 37) % 150;
    for (int k = 0; k < len; ++k)
        s += char('!' + (i + k * 11) % 90);
    return s;
}

// A child keeps only its own end of the link, so that the other end sees
// it go when it exits.
void isolate(int keep) {
    for (int f = 3; f < 1024; ++f)
        if (f != keep) close(f);
    signal(SIGPIPE, SIG_IGN);
}

// How the ends of one run behave (set before they are forked): the
// negotiated time-out, and for the tail cases a sender that drains its
// window before the End packet (as a file sender does) and a file where
// each end writes its time-outs and the time they cost.
struct EndMode {
    int read_timeout = 1;
    bool drain = false;
    std::string stats;
};
EndMode mode;

void write_stats(const char* who) {
    if (mode.stats.empty()) return;
    FILE* f = std::fopen((mode.stats + who).c_str(), "w");
    if (!f) return;
    std::fprintf(f, "%lld %lld\n", (long long)pkt.timeouts, (long long)pkt.timeout_ms);
    std::fclose(f);
}

void fresh_end(int fd, int slots, int parity) {
    isolate(fd);
    pkt = PacketState{};
    neg = NegState{};
    settings = Settings{};
    core.start_state = 0;
    line = LineState{};
    int lcl = -1;
    settings.parity = parity;
    if (line_open(std::to_string(fd).c_str(), &lcl, 0, 0) < 0 ||
        line_packet_mode(-1, 0, parity) < 0)
        _exit(19);
    if (init_buffers(START_BUFFER_SIZE, START_BUFFER_SIZE) < 0 || packet_init() < 0) _exit(20);
    neg.window_slots_asked = slots;
    neg.windows_wanted = 1;
    neg.block_check_asked = 3;
    neg.receive_size_asked = 500;
    neg.receive_size = 94;
    fit_receive_size();
    reset_negotiation();
    neg.read_timeout = mode.read_timeout;
}

void use_negotiated() {
    pkt.block_check_in_use = neg.block_check_agreed;
    pkt.block_check_length = neg.block_check_agreed == 4 ? 2 : neg.block_check_agreed;
}

// The sending end: Send-Init, count Data packets, End; exit status 0 when
// every packet was acknowledged.
[[noreturn]] void sender(int fd, int slots, int count, int parity = 0) {
    fresh_end(fd, slots, parity);
    const unsigned char* s = build_init();
    if (send_packet('S', 0, int(std::strlen(reinterpret_cast<const char*>(s))), s) < 0) _exit(21);
    if (input() != 'Y') _exit(22);
    take_peer_init(pkt.received_data, pkt.received_data_length);
    use_negotiated();
    neg.read_timeout = mode.read_timeout;
    if (neg.window_slots_agreed != slots) _exit(23);
    if (window(neg.window_slots_agreed) < 0) _exit(24);
    int next = 0, acked = 0;
    for (;;) {
        if (mode.drain && next == count && pkt.window_low == (pkt.packet_number + 1) % 64) {
            // Everything acknowledged: the End packet goes alone.
            window(1);
            if (next_packet() < 0 || send_packet('Z', pkt.packet_number, 0, pkt.data) < 0)
                _exit(27);
            if (input() != 'Y') _exit(28);
            write_stats("sender");
            _exit(0);
        }
        // Keep the window full: a packet goes out only while it lies in the window.
        while (next < count + !mode.drain &&
               window_position((pkt.packet_number + 1) % 64, pkt.window_low, pkt.window_slots) ==
                   0 &&
               next_packet() == 0) {
            std::string d = next < count ? payload(next) : "";
            std::memcpy(pkt.data, d.data(), d.size());
            if (send_packet(next < count ? 'D' : 'Z', pkt.packet_number, int(d.size()), pkt.data) <
                0)
                _exit(25);
            next++;
        }
        int e = input();
        if (e != 'Y') {
            std::fprintf(
                stderr, "sender, window %d: event %c \"%s\", winlo %d, pktnum %d, rsn %d\n", slots,
                e, pkt.error_text.c_str(), pkt.window_low, pkt.packet_number, pkt.received_seq);
            _exit(26);
        }
        if (++acked == count + 1) _exit(0);
        if (mode.drain && pkt.window_low == (pkt.packet_number + 1) % 64 && next < count) continue;
    }
}

// The receiving end: writes the Data it was handed, in order, to out.
[[noreturn]] void receiver(int fd, int slots, const std::string& out, int parity = 0) {
    fresh_end(fd, slots, parity);
    pkt.receiver_side = 1;
    int e = input();
    if (e != 'S') _exit(30);
    take_peer_init(pkt.received_data, pkt.received_data_length);
    ack_with_data(build_init());
    use_negotiated();
    neg.read_timeout = mode.read_timeout;
    if (window(neg.window_slots_agreed) < 0) _exit(31);
    std::string got;
    for (;;) {
        e = input();
        if (e == 'D') {
            got.append(reinterpret_cast<const char*>(pkt.received_data),
                       size_t(pkt.received_data_length));
            got += '\n';
            ack();
        } else if (e == 'Z') {
            ack();
            break;
        } else {
            std::fprintf(stderr, "receiver, window %d: event %c \"%s\", winlo %d, rsn %d\n", slots,
                         e, pkt.error_text.c_str(), pkt.window_low, pkt.received_seq);
            _exit(32);
        }
    }
    lvtest::write_file(out, got);
    write_stats("receiver");
    // Linger so that a lost final acknowledgement is given again; ends when
    // the sender has gone.
    while (input() != 'E') {
    }
    _exit(0);
}

std::string expected(int count) {
    std::string s;
    for (int i = 0; i < count; ++i)
        s += payload(i) + "\n";
    return s;
}

// One direction of a relayed link: from one terminal's master to the other's.
struct Leg {
    int from = -1, to = -1;
    int pair = 0;
    std::string pending, held, outq;
    std::string drop; // type and sequence character of a packet lost the first time
    std::chrono::steady_clock::time_point held_at;
    std::mt19937 rng;
};

struct Relay {
    std::vector<Leg> legs;
    std::vector<std::unique_ptr<lvtest::PtyPair>>* ptys = nullptr; // two per pair
    std::vector<bool> gone;                                        // per pair
    int lossy = 0; // per mille for each kind of mishap
    std::atomic<bool> stop{false};
    int mishaps = 0;

    // A NAK overtaken by the acknowledgement of the same packet is "NAK out
    // of window", which ends the transfer; lines do not reorder like that.
    static bool nak(const std::string& p) { return p.size() > 3 && p[3] == 'N'; }

    void packet(Leg& g, std::string p) {
        if (!g.drop.empty() && p.size() > 3 && p[3] == g.drop[0] && p[2] == g.drop[1]) {
            g.drop.clear();
            mishaps++;
            return;
        }
        unsigned r = g.rng() % 1000;
        if (lossy && r < unsigned(4 * lossy)) mishaps++;
        if (lossy && r < unsigned(lossy)) return; // dropped
        if (lossy && r < unsigned(2 * lossy)) {   // damaged
            // Any byte but the type: a type turned into 'E' (or 'S', 'I' as
            // packet 0) is verified with the one-character check, which the
            // wire format lets pass one time in 64 - a weakness of the format
            // that a seeded test should not trip over.
            size_t at = 1 + g.rng() % (p.size() > 2 ? p.size() - 2 : 1);
            if (at == 3) at = 2;
            p[at] = char(p[at] ^ (1 << (g.rng() % 7)));
        } else if (lossy && r < unsigned(3 * lossy)) { // repeated
            g.outq += p;
        } else if (lossy && r < unsigned(4 * lossy) && g.held.empty() && !nak(p)) { // overtaken
            g.held = p;
            g.held_at = std::chrono::steady_clock::now();
            return;
        }
        g.outq += p;
        g.outq += g.held;
        g.held.clear();
    }

    // An end has gone: closing both terminals lets the other end see it.
    void hang_up(int pair) {
        if (gone[pair]) return;
        gone[pair] = true;
        for (int i = 0; i < 2; ++i) {
            auto& t = (*ptys)[size_t(pair * 2 + i)];
            close(t->master);
            t->master = -1;
        }
    }

    void run() {
        std::vector<pollfd> pf(legs.size());
        char buf[8192];
        while (!stop) {
            for (size_t i = 0; i < legs.size(); ++i)
                pf[i] = {gone[size_t(legs[i].pair)] ? -1 : legs[i].from, POLLIN, 0};
            poll(pf.data(), pf.size(), 20);
            auto now = std::chrono::steady_clock::now();
            for (size_t i = 0; i < legs.size(); ++i) {
                Leg& g = legs[i];
                if (gone[size_t(g.pair)]) continue;
                if (!g.held.empty() && now - g.held_at > std::chrono::milliseconds(150)) {
                    g.outq += g.held;
                    g.held.clear();
                }
                if (pf[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                    ssize_t n = read(g.from, buf, sizeof buf);
                    if (n <= 0 && errno != EAGAIN && errno != EINTR) {
                        hang_up(g.pair);
                        continue;
                    }
                    if (n > 0) g.pending.append(buf, size_t(n));
                    size_t cr;
                    while ((cr = g.pending.find('\r')) != std::string::npos) {
                        packet(g, g.pending.substr(0, cr + 1));
                        g.pending.erase(0, cr + 1);
                    }
                }
                if (!g.outq.empty()) {
                    ssize_t w = write(g.to, g.outq.data(), g.outq.size());
                    if (w > 0) g.outq.erase(0, size_t(w));
                }
            }
        }
    }
};

int wait_exit(pid_t pid) {
    int st = 0;
    for (int i = 0; i < 1200; ++i) {
        pid_t w = waitpid(pid, &st, WNOHANG);
        if (w == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    return -1;
}

// Runs one sender and one receiver per window size at the same time.
// Returns the number of packets the relay mishandled.
int run_streams(const std::vector<int>& sizes, int count, int lossy, unsigned seed,
                const std::string& drop_up = "", const std::string& drop_down = "") {
    lvtest::TempDir dir;
    std::vector<std::unique_ptr<lvtest::PtyPair>> ptys;
    Relay relay;
    relay.lossy = lossy;
    relay.ptys = &ptys;
    struct Ends {
        pid_t s, r;
        std::string out;
        int slots;
    };
    std::vector<Ends> ends;
    for (int w : sizes) {
        int pair = int(ends.size());
        ptys.push_back(std::make_unique<lvtest::PtyPair>());
        ptys.push_back(std::make_unique<lvtest::PtyPair>());
        lvtest::PtyPair& a = *ptys[size_t(pair * 2)];
        lvtest::PtyPair& b = *ptys[size_t(pair * 2 + 1)];
        Ends e{-1, -1, dir.file("out" + std::to_string(w)), w};
        fflush(nullptr);
        e.s = fork();
        if (e.s == 0) sender(a.slave, w, count);
        e.r = fork();
        if (e.r == 0) receiver(b.slave, w, e.out);
        a.close_slave();
        b.close_slave();
        fcntl(a.master, F_SETFL, fcntl(a.master, F_GETFL) | O_NONBLOCK);
        fcntl(b.master, F_SETFL, fcntl(b.master, F_GETFL) | O_NONBLOCK);
        Leg up, down;
        up.from = a.master;
        up.to = b.master;
        up.pair = pair;
        up.rng.seed(seed + unsigned(w) * 2);
        down.from = b.master;
        down.to = a.master;
        down.pair = pair;
        down.rng.seed(seed + unsigned(w) * 2 + 1);
        up.drop = drop_up;
        down.drop = drop_down;
        relay.legs.push_back(std::move(up));
        relay.legs.push_back(std::move(down));
        relay.gone.push_back(false);
        ends.push_back(e);
    }
    std::thread t([&] { relay.run(); });
    for (auto& e : ends) {
        EXPECT_EQ(wait_exit(e.s), 0) << "sender, window " << e.slots;
        EXPECT_EQ(wait_exit(e.r), 0) << "receiver, window " << e.slots;
        EXPECT_EQ(lvtest::read_file(e.out), expected(count)) << "window " << e.slots;
    }
    relay.stop = true;
    t.join();
    return relay.mishaps;
}

TEST(Stream, EveryWindowSizeOverACleanLink) {
    std::vector<int> sizes;
    for (int w = 1; w <= 32; ++w)
        sizes.push_back(w);
    EXPECT_EQ(run_streams(sizes, 100, 0, 1), 0);
}

TEST(Stream, EveryWindowSizeOverALossyLink) {
    std::vector<int> sizes;
    for (int w = 1; w <= 32; ++w)
        sizes.push_back(w);
    // 2% each of drops, damage, repeats and reordering, both ways.
    EXPECT_GT(run_streams(sizes, 60, 20, 99), 200);
}

// The tail of a transfer lost, where nothing behind it shows the loss: the
// last data packet, its acknowledgement, the End packet, the End's
// acknowledgement. With a negotiated time-out of 20 s each is recovered
// within a few measured round trips: few time-outs, and the time they cost
// together far below one negotiated time-out.
TEST(Stream, LostTailIsRecoveredWithinAFewRoundTrips) {
    const int count = 12, read_timeout = 20;
    auto seq = [](int n) { return std::string(1, char(32 + n)); };
    struct Row {
        const char* what;
        std::string up, down; // sender to receiver, receiver to sender
        int min_timeouts;     // waits counted before the loss is made good
    } rows[] = {
        {"last data packet", "D" + seq(count), "", 1},
        {"its acknowledgement", "", "Y" + seq(count), 1},
        {"End packet", "Z" + seq(count + 1), "", 1},
        // The receiver, lingering after its last acknowledgement (its
        // counts are taken before), may time out first: its NAK for the
        // next packet is the acknowledgement the sender waits for.
        {"End acknowledgement", "", "Y" + seq(count + 1), 0},
    };
    for (const auto& r : rows) {
        lvtest::TempDir dir;
        mode = EndMode{read_timeout, true, dir.file("stats-")};
        EXPECT_EQ(run_streams({4}, count, 0, 1, r.up, r.down), 1) << r.what;
        int64_t timeouts = 0, waited = 0;
        for (const char* who : {"sender", "receiver"}) {
            long long t = -1, ms = -1;
            std::string st = lvtest::read_file(mode.stats + who);
            ASSERT_EQ(std::sscanf(st.c_str(), "%lld %lld", &t, &ms), 2) << r.what << " " << who;
            timeouts += t;
            waited += ms;
        }
        EXPECT_GE(timeouts, r.min_timeouts) << r.what;
        EXPECT_LE(timeouts, 3) << r.what;
        EXPECT_LT(waited, read_timeout * 1000 / 2) << r.what;
        mode = EndMode{};
    }
}

// Two ends on the two sides of one pseudo-terminal, no relay; with parity
// set on both ends, and set on one end and sensed by the other.
TEST(Stream, OverOnePseudoTerminalPair) {
    struct Row {
        int slots, sender_parity, receiver_parity;
    } rows[] = {{1, 0, 0}, {8, 0, 0}, {4, PAR_EVEN, PAR_EVEN}, {4, PAR_MARK, 0}, {2, PAR_ODD, 0}};
    for (const auto& row : rows) {
        lvtest::TempDir dir;
        lvtest::PtyPair pty;
        std::string out = dir.file("out");
        fflush(nullptr);
        pid_t s = fork();
        if (s == 0) sender(pty.master, row.slots, 80, row.sender_parity);
        pid_t r = fork();
        if (r == 0) receiver(pty.slave, row.slots, out, row.receiver_parity);
        pty.close_slave();
        close(pty.master);
        pty.master = -1;
        EXPECT_EQ(wait_exit(s), 0) << row.slots << " " << row.sender_parity;
        EXPECT_EQ(wait_exit(r), 0) << row.slots << " " << row.sender_parity;
        EXPECT_EQ(lvtest::read_file(out), expected(80)) << row.slots << " " << row.sender_parity;
    }
}

} // namespace
