// Whole packet streams between two ends of the packet layer. The protocol
// state is one per process, so each end runs in a child of its own; a relay
// thread in the test process joins them and, when asked, drops, repeats,
// reorders and damages packets (seeded). The ends negotiate with a
// Send-Init exchange and then move numbered Data packets and an End.
#include <fcntl.h>
#include <sys/wait.h>

#include <csignal>

#include <atomic>
#include <chrono>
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
    for (int k = 0; k < len; ++k) s += char('!' + (i + k * 11) % 90);
    return s;
}

// A child keeps only its own end of the link, so that the other end sees
// it go when it exits.
void isolate(int keep) {
    for (int f = 3; f < 1024; ++f)
        if (f != keep) close(f);
    signal(SIGPIPE, SIG_IGN);
}

void fresh_end(int fd, int slots) {
    isolate(fd);
    pkt = PacketState{};
    neg = NegState{};
    settings = Settings{};
    core.sstate = 0;
    line = LineState{};
    line.ttyfd = fd;
    line.ttinherit = true;
    if (inibufs(IBUFL, IBUFL) < 0 || pktinit() < 0) _exit(20);
    neg.wslotr = slots;
    neg.swcapr = 1;
    neg.bctr = 3;
    neg.urpsiz = 500;
    neg.rpsiz = 94;
    fitrpsiz();
    parreset();
    neg.timint = 1;
}

void use_negotiated() {
    pkt.block_check_in_use = neg.bctu;
    pkt.bctl = neg.bctu == 4 ? 2 : neg.bctu;
}

// The sending end: Send-Init, count Data packets, End; exit status 0 when
// every packet was acknowledged.
[[noreturn]] void sender(int fd, int slots, int count) {
    fresh_end(fd, slots);
    const unsigned char* s = rpar();
    if (spack('S', 0, int(std::strlen(reinterpret_cast<const char*>(s))), s) < 0) _exit(21);
    if (input() != 'Y') _exit(22);
    spar(pkt.rdatap, pkt.rdata_len);
    use_negotiated();
    neg.timint = 1;
    if (neg.wslotn != slots) _exit(23);
    if (window(neg.wslotn) < 0) _exit(24);
    int next = 0, acked = 0;
    for (;;) {
        // Keep the window full: a packet goes out only while it lies in the window.
        while (next <= count && chkwin((pkt.pktnum + 1) % 64, pkt.winlo, pkt.wslots) == 0 && nxtpkt() == 0) {
            std::string d = next < count ? payload(next) : "";
            std::memcpy(pkt.data, d.data(), d.size());
            if (spack(next < count ? 'D' : 'Z', pkt.pktnum, int(d.size()), pkt.data) < 0) _exit(25);
            next++;
        }
        int e = input();
        if (e != 'Y') _exit(26);
        if (++acked == count + 1) _exit(0);
    }
}

// The receiving end: writes the Data it was handed, in order, to out.
[[noreturn]] void receiver(int fd, int slots, const std::string& out) {
    fresh_end(fd, slots);
    pkt.nakstate = 1;
    int e = input();
    if (e != 'S') _exit(30);
    spar(pkt.rdatap, pkt.rdata_len);
    ack1(rpar());
    use_negotiated();
    neg.timint = 1;
    if (window(neg.wslotn) < 0) _exit(31);
    std::string got;
    for (;;) {
        e = input();
        if (e == 'D') {
            got.append(reinterpret_cast<const char*>(pkt.rdatap), size_t(pkt.rdata_len));
            got += '\n';
            ack();
        } else if (e == 'Z') {
            ack();
            break;
        } else {
            _exit(32);
        }
    }
    lvtest::write_file(out, got);
    // Linger so that a lost final acknowledgement is given again; ends when
    // the sender has gone.
    while (input() != 'E') {
    }
    _exit(0);
}

std::string expected(int count) {
    std::string s;
    for (int i = 0; i < count; ++i) s += payload(i) + "\n";
    return s;
}

// One direction of a relayed link.
struct Leg {
    int from = -1, to = -1;
    std::string pending, held;
    std::chrono::steady_clock::time_point held_at;
    bool closed = false;
    std::mt19937 rng;
};

struct Relay {
    std::vector<Leg> legs;
    int lossy = 0; // per mille for each kind of mishap
    std::atomic<bool> stop{false};
    int mishaps = 0;

    void deliver(Leg& g, const std::string& p) {
        const char* b = p.data();
        size_t n = p.size();
        while (n) {
            ssize_t w = send(g.to, b, n, MSG_NOSIGNAL);
            if (w <= 0) return;
            b += w;
            n -= size_t(w);
        }
    }

    void packet(Leg& g, std::string p) {
        unsigned r = g.rng() % 1000;
        if (lossy && r < unsigned(4 * lossy)) mishaps++;
        if (lossy && r < unsigned(lossy)) return; // dropped
        if (lossy && r < unsigned(2 * lossy)) {   // damaged
            size_t at = 1 + g.rng() % (p.size() > 2 ? p.size() - 2 : 1);
            p[at] = char(p[at] ^ (1 << (g.rng() % 7)));
        } else if (lossy && r < unsigned(3 * lossy)) { // repeated
            deliver(g, p);
        } else if (lossy && r < unsigned(4 * lossy) && g.held.empty()) { // overtaken
            g.held = p;
            g.held_at = std::chrono::steady_clock::now();
            return;
        }
        deliver(g, p);
        if (!g.held.empty()) {
            deliver(g, g.held);
            g.held.clear();
        }
    }

    void run() {
        std::vector<pollfd> pf(legs.size());
        char buf[8192];
        while (!stop) {
            for (size_t i = 0; i < legs.size(); ++i) pf[i] = {legs[i].closed ? -1 : legs[i].from, POLLIN, 0};
            poll(pf.data(), pf.size(), 20);
            auto now = std::chrono::steady_clock::now();
            for (size_t i = 0; i < legs.size(); ++i) {
                Leg& g = legs[i];
                if (!g.held.empty() && now - g.held_at > std::chrono::milliseconds(150)) {
                    deliver(g, g.held);
                    g.held.clear();
                }
                if (!(pf[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                ssize_t n = read(g.from, buf, sizeof buf);
                if (n <= 0) {
                    // The end has gone: let the other one see it too.
                    g.closed = true;
                    shutdown(g.to, SHUT_WR);
                    continue;
                }
                g.pending.append(buf, size_t(n));
                size_t cr;
                while ((cr = g.pending.find('\r')) != std::string::npos) {
                    packet(g, g.pending.substr(0, cr + 1));
                    g.pending.erase(0, cr + 1);
                }
            }
        }
    }
};

struct Pair {
    pid_t s = -1, r = -1;
    std::string out;
    int slots = 0;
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

// Returns the number of packets the relay mishandled.
int run_streams(const std::vector<int>& sizes, int count, int lossy, unsigned seed) {
    lvtest::TempDir dir;
    Relay relay;
    relay.lossy = lossy;
    std::vector<Pair> pairs;
    std::vector<int> close_later;
    for (int w : sizes) {
        int a[2], b[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, a) != 0 || socketpair(AF_UNIX, SOCK_STREAM, 0, b) != 0) {
            ADD_FAILURE() << "socketpair";
            return 0;
        }
        Pair p;
        p.slots = w;
        p.out = dir.file("out" + std::to_string(w));
        fflush(nullptr);
        p.s = fork();
        if (p.s == 0) sender(a[0], w, count);
        p.r = fork();
        if (p.r == 0) receiver(b[0], w, p.out);
        close(a[0]);
        close(b[0]);
        Leg up, down;
        up.from = a[1];
        up.to = b[1];
        up.rng.seed(seed + unsigned(w) * 2);
        down.from = b[1];
        down.to = a[1];
        down.rng.seed(seed + unsigned(w) * 2 + 1);
        relay.legs.push_back(std::move(up));
        relay.legs.push_back(std::move(down));
        close_later.push_back(a[1]);
        close_later.push_back(b[1]);
        pairs.push_back(p);
    }
    std::thread t([&] { relay.run(); });
    for (auto& p : pairs) {
        EXPECT_EQ(wait_exit(p.s), 0) << "sender, window " << p.slots;
        EXPECT_EQ(wait_exit(p.r), 0) << "receiver, window " << p.slots;
        EXPECT_EQ(lvtest::read_file(p.out), expected(count)) << "window " << p.slots;
    }
    relay.stop = true;
    t.join();
    for (int fd : close_later) close(fd);
    return relay.mishaps;
}

TEST(Stream, EveryWindowSizeOverACleanLink) {
    std::vector<int> sizes;
    for (int w = 1; w <= 32; ++w) sizes.push_back(w);
    EXPECT_EQ(run_streams(sizes, 100, 0, 1), 0);
}

TEST(Stream, EveryWindowSizeOverALossyLink) {
    std::vector<int> sizes;
    for (int w = 1; w <= 32; ++w) sizes.push_back(w);
    // 2% each of drops, damage, repeats and reordering, both ways.
    EXPECT_GT(run_streams(sizes, 60, 20, 99), 200);
}

// The same over a pseudo-terminal pair, the line the program really uses.
TEST(Stream, OverAPseudoTerminal) {
    for (int w : {1, 8}) {
        lvtest::TempDir dir;
        lvtest::PtyPair pty;
        std::string out = dir.file("out");
        fflush(nullptr);
        pid_t s = fork();
        if (s == 0) sender(pty.master, w, 80);
        pid_t r = fork();
        if (r == 0) receiver(pty.slave, w, out);
        EXPECT_EQ(wait_exit(s), 0) << w;
        // The receiver ends when the sender's side of the terminal goes.
        pty.close_slave();
        close(pty.master);
        pty.master = -1;
        EXPECT_EQ(wait_exit(r), 0) << w;
        EXPECT_EQ(lvtest::read_file(out), expected(80)) << w;
    }
}

} // namespace
