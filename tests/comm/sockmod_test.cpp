// The four socket interface modules, each loaded as the program loads it:
// the names they export, what they refuse, and what they do over loopback
// with getent and a plain socket as the independent side.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

#include "core/platform/platform.h"
#include "nettest.h"
#include "sockmod/socket_module.h"

namespace {

// entry16 marks the modules whose exported names carry a leading underscore.
struct Module {
    std::string name;
    bool entry16;
};
void PrintTo(const Module& m, std::ostream* os) {
    *os << m.name;
}
const Module modules[] = {
    {"LVO16I12", true}, {"LVO16F13", true}, {"LVO32I12", false}, {"LVO32I20", false}};

// One module's operations, resolved by name as the program does.
struct Ops {
    void* h = nullptr;
    lv_sockinit_fn sockinit;
    lv_connect_fn connect;
    lv_ioctl_fn ioctl;
    lv_recv_fn recv;
    lv_select_fn select;
    lv_send_fn send;
    lv_setsockopt_fn setsockopt;
    lv_socket_fn socket;
    lv_soclose_fn soclose;
    lv_gethostbyname_fn gethostbyname;
    lv_getservbyname_fn getservbyname;
    lv_inet_addr_fn inet_addr;
    lv_inet_ntoa_fn inet_ntoa;

    // RTLD_NOW makes unresolved symbols fail the load; RTLD_LOCAL keeps each module's symbols from
    // leaking into the others. When dlopen fails the pointers are left unset, so tests check h
    // before calling anything.
    explicit Ops(const Module& m) {
        std::string path = nt::module_dir() + "/" + m.name + ".so";
        h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!h) return;
        std::string p = m.entry16 ? "_" : "";
        // A name the module lacks gives a null pointer from dlsym.
        auto f = [&](const char* n) { return dlsym(h, (p + n).c_str()); };
        sockinit = reinterpret_cast<lv_sockinit_fn>(f("lv_sockinit"));
        connect = reinterpret_cast<lv_connect_fn>(f("lv_connect"));
        ioctl = reinterpret_cast<lv_ioctl_fn>(f("lv_ioctl"));
        recv = reinterpret_cast<lv_recv_fn>(f("lv_recv"));
        select = reinterpret_cast<lv_select_fn>(f("lv_select"));
        send = reinterpret_cast<lv_send_fn>(f("lv_send"));
        setsockopt = reinterpret_cast<lv_setsockopt_fn>(f("lv_setsockopt"));
        socket = reinterpret_cast<lv_socket_fn>(f("lv_socket"));
        soclose = reinterpret_cast<lv_soclose_fn>(f("lv_soclose"));
        gethostbyname = reinterpret_cast<lv_gethostbyname_fn>(f("lv_gethostbyname"));
        getservbyname = reinterpret_cast<lv_getservbyname_fn>(f("lv_getservbyname"));
        inet_addr = reinterpret_cast<lv_inet_addr_fn>(f("lv_inet_addr"));
        inet_ntoa = reinterpret_cast<lv_inet_ntoa_fn>(f("lv_inet_ntoa"));
    }
    ~Ops() {
        if (h) dlclose(h);
    }
};

// Output of a command (for getent).
std::string run(const std::string& cmd) {
    // Reads to EOF; a popen failure gives an empty string.
    std::string out;
    if (std::FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

// Port and address are stored in network order, as the modules receive them from the program.
lv_sockaddr loopback(int port) {
    lv_sockaddr a{};
    a.family = LV_AF_INET;
    a.port = htons(uint16_t(port));
    uint32_t v = htonl(INADDR_LOOPBACK);
    std::memcpy(a.addr, &v, 4);
    return a;
}

class SockModule : public ::testing::TestWithParam<Module> {};

} // namespace

TEST_P(SockModule, ExportsTheThirteenOperationsInItsOwnSpelling) {
    const Module& m = GetParam();
    std::string path = nt::module_dir() + "/" + m.name + ".so";
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    // Each entry must exist only in the module's own spelling. Exporting both spellings counts as
    // a failure.
    for (const char* n : lv::sock_entry_names) {
        std::string own = (m.entry16 ? "_" : "") + std::string(n);
        std::string other = (m.entry16 ? "" : "_") + std::string(n);
        EXPECT_NE(dlsym(h, own.c_str()), nullptr) << m.name << " lacks " << own;
        EXPECT_EQ(dlsym(h, other.c_str()), nullptr) << m.name << " also has " << other;
    }
    auto* desc =
        static_cast<const char*>(dlsym(h, m.entry16 ? "_lv_description" : "lv_description"));
    ASSERT_NE(desc, nullptr);
    EXPECT_NE(std::string(desc).find(m.entry16 ? "(16-bit)" : "(32-bit)"), std::string::npos)
        << desc;
    dlclose(h);
}

TEST_P(SockModule, RefusesWhatTheProgramNeverAsksFor) {
    Ops o(GetParam());
    ASSERT_NE(o.h, nullptr);
    EXPECT_EQ(o.sockinit(), 0);
    int fds[2];
    // A connected socket pair gives real descriptors, so a refusal cannot come from a bad
    // descriptor.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    int one = 1, count = 0;
    char buf[8] = "x";
    struct Row {
        const char* what;
        int got;
    } rows[] = {
        {"socket(2,2,0): datagram", o.socket(2, 2, 0)},
        {"socket(2,1,6): a protocol", o.socket(2, 1, 6)},
        {"socket(1,1,0): another family", o.socket(1, 1, 0)},
        {"setsockopt level 2", o.setsockopt(fds[0], 2, 1, reinterpret_cast<char*>(&one), 4)},
        {"setsockopt option 2", o.setsockopt(fds[0], 1, 2, reinterpret_cast<char*>(&one), 4)},
        {"ioctl request 3", o.ioctl(fds[0], 3, reinterpret_cast<char*>(&count), 4)},
        {"ioctl short argument", o.ioctl(fds[0], 1, reinterpret_cast<char*>(&count), 2)},
        {"recv flags", o.recv(fds[0], buf, 1, 2)},
        {"send flags", o.send(fds[0], buf, 1, 1)},
        {"select two to read", o.select(&fds[0], 2, 0, 0, 0)},
        {"select one to write", o.select(&fds[0], 1, 1, 0, 0)},
        {"select exceptions", o.select(&fds[0], 1, 0, 1, 0)},
        {"connect without address", o.connect(fds[0], nullptr)},
    };
    // All the calls ran while rows was initialised; these checks only compare the results.
    for (const auto& r : rows)
        EXPECT_EQ(r.got, -1) << r.what;
    // Nothing was sent by the refused send, nothing read by the refused recv.
    EXPECT_EQ(::send(fds[1], "y", 1, 0), 1);
    char c = 0;
    EXPECT_EQ(::recv(fds[0], &c, 1, MSG_DONTWAIT), 1);
    EXPECT_EQ(c, 'y');
    EXPECT_EQ(::recv(fds[1], &c, 1, MSG_DONTWAIT), -1);
    close(fds[0]);
    close(fds[1]);
}

TEST_P(SockModule, TalksOverLoopback) {
    Ops o(GetParam());
    ASSERT_NE(o.h, nullptr);
    nt::Peer peer;
    ASSERT_TRUE(peer.ok());
    int s = o.socket(LV_AF_INET, LV_SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    lv_sockaddr a = loopback(peer.port);
    ASSERT_EQ(o.connect(s, &a), 0);
    ASSERT_TRUE(peer.accept());
    int one = 1;
    // Only level LV_SOL with LV_SO_OOBINLINE is accepted. Other levels and options were refused in
    // the test before.
    EXPECT_EQ(o.setsockopt(s, LV_SOL, LV_SO_OOBINLINE, reinterpret_cast<char*>(&one), 4), 0);

    EXPECT_EQ(o.send(s, "hello", 5, 0), 5);
    EXPECT_EQ(peer.read_until("hello"), "hello");

    // Nothing arrives: select waits its time and says 0.
    int64_t t0 = lv::plat_now_ms();
    // The last argument is a timeout in milliseconds, confirmed by the elapsed-time check.
    EXPECT_EQ(o.select(&s, 1, 0, 0, 400), 0);
    EXPECT_GE(lv::plat_now_ms() - t0, 400);

    peer.send("abc");
    EXPECT_EQ(o.select(&s, 1, 0, 0, 5000), 1);
    // The pause gives all three bytes time to arrive before FIONREAD counts them.
    lv::plat_sleep_ms(50);
    int count = -1;
    EXPECT_EQ(o.ioctl(s, LV_FIONREAD, reinterpret_cast<char*>(&count), 4), 0);
    EXPECT_EQ(count, 3);
    char buf[16] = {};
    EXPECT_EQ(o.recv(s, buf, sizeof buf, 0), 3);
    EXPECT_EQ(std::string(buf, 3), "abc");

    // Non-blocking: an empty socket answers at once.
    EXPECT_EQ(o.ioctl(s, LV_FIONBIO, reinterpret_cast<char*>(&one), 4), 0);
    // With FIONBIO set, an empty socket returns -1 at once instead of blocking.
    EXPECT_EQ(o.recv(s, buf, sizeof buf, 0), -1);

    // The peer goes: recv says 0, and sending fails without a SIGPIPE
    // (the default action, which would end this test program).
    peer.hang_up();
    // EOF counts as readable, and recv then returns 0.
    EXPECT_EQ(o.select(&s, 1, 0, 0, 5000), 1);
    EXPECT_EQ(o.recv(s, buf, sizeof buf, 0), 0);
    // The default action is restored so a module that let SIGPIPE through would end the test.
    signal(SIGPIPE, SIG_DFL);
    int sent = 0;
    // Early sends after the peer closes can still succeed before the reset arrives, so up to 20
    // tries are allowed to reach -1.
    for (int i = 0; i < 20 && sent >= 0; ++i)
        sent = o.send(s, "more data", 9, 0);
    EXPECT_EQ(sent, -1);
    EXPECT_EQ(o.soclose(s), 0);
    // A closed descriptor is an error, not "readable".
    EXPECT_EQ(o.select(&s, 1, 0, 0, 100), -1);
}

TEST_P(SockModule, WaitsOnDescriptorsBeyondAnyFixedSet) {
    Ops o(GetParam());
    ASSERT_NE(o.h, nullptr);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    rlimit rl{};
    getrlimit(RLIMIT_NOFILE, &rl);
    // The soft limit is raised to 2000 only when the hard limit allows it.
    if (rl.rlim_cur < 2000 && rl.rlim_max >= 2000) {
        rl.rlim_cur = 2000;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
    // Descriptor 1500 lies above the 1024 limit of a glibc fd_set, so a module built on select()
    // with a fixed set could not wait on it.
    int high = dup2(fds[0], 1500);
    if (high < 0) GTEST_SKIP() << "descriptor 1500 is beyond this process's limit";
    // Nothing is pending yet, so the 50 ms wait returns 0. The byte sent next makes it return 1.
    EXPECT_EQ(o.select(&high, 1, 0, 0, 50), 0);
    ASSERT_EQ(::send(fds[1], "z", 1, 0), 1);
    EXPECT_EQ(o.select(&high, 1, 0, 0, 2000), 1);
    close(high);
    close(fds[0]);
    close(fds[1]);
}

TEST_P(SockModule, LookUpsMatchTheSystemAndStayInTheModulesOwnRecords) {
    Ops o(GetParam());
    ASSERT_NE(o.h, nullptr);
    // getent is the oracle for the host's first IPv4 address.
    std::string want = run("getent ahostsv4 localhost | head -1 | cut -d' ' -f1");
    // Drops getent's trailing newline and padding after the cut field.
    while (!want.empty() && (want.back() == '\n' || want.back() == ' '))
        want.pop_back();
    ASSERT_FALSE(want.empty());
    lv_hostent* h1 = o.gethostbyname("localhost");
    ASSERT_NE(h1, nullptr);
    EXPECT_EQ(h1->haddrtype, LV_AF_INET);
    EXPECT_EQ(h1->hlength, 4);
    EXPECT_EQ(h1->haliases, nullptr);
    uint32_t v;
    std::memcpy(&v, h1->haddr, 4);
    EXPECT_EQ(std::string(o.inet_ntoa(v)), want);
    std::array<unsigned char, 4> first{};
    std::memcpy(first.data(), h1->haddr, 4);

    // Other look-ups by the system leave the record alone ...
    (void)gethostbyname("127.0.0.2");
    EXPECT_EQ(std::memcmp(h1->haddr, first.data(), 4), 0);
    // ... the module's next look-up overwrites it, in the same record.
    lv_hostent* h2 = o.gethostbyname("127.0.0.3");
    ASSERT_NE(h2, nullptr);
    // The module reuses one record, so a pointer from an earlier call shows the newest result.
    EXPECT_EQ(h1, h2);
    EXPECT_EQ(std::string(o.inet_ntoa(*reinterpret_cast<uint32_t*>(h2->haddr))), "127.0.0.3");
    EXPECT_EQ(o.gethostbyname("no-such-host.invalid"), nullptr);

    lv_hostent* h6 = o.gethostbyname("::1");
    ASSERT_NE(h6, nullptr);
    EXPECT_EQ(h6->haddrtype, LV_AF_INET6);
    EXPECT_EQ(h6->hlength, 16);

    std::string svc = run("getent services telnet/tcp");
    int port = 0;
    // A services line has the form "telnet 23/tcp". %*s skips the name and %d stops at '/', giving
    // 23.
    ASSERT_EQ(std::sscanf(svc.c_str(), "%*s %d", &port), 1) << svc;
    lv_servent* s1 = o.getservbyname("telnet", "tcp");
    ASSERT_NE(s1, nullptr);
    // sport is kept in network order.
    EXPECT_EQ(ntohs(s1->sport), port);
    EXPECT_STREQ(s1->sproto, "tcp");
    EXPECT_EQ(o.getservbyname("telnet", "udp"), nullptr);
    EXPECT_EQ(o.getservbyname("no-such-service", "tcp"), nullptr);

    EXPECT_EQ(o.inet_addr("10.1.2.3"), htonl(0x0A010203));
    // A three-part address is refused like a host name, giving 0xFFFFFFFF.
    EXPECT_EQ(o.inet_addr("10.1.2"), 0xFFFFFFFFu);
    EXPECT_EQ(o.inet_addr("host.example"), 0xFFFFFFFFu);
}

// Each module becomes its own test instance, named after the module.
INSTANTIATE_TEST_SUITE_P(EachModule, SockModule, ::testing::ValuesIn(modules),
                         [](const auto& info) { return info.param.name; });
