// A socket interface module: the thirteen operations the program reaches
// the network through, over Linux sockets. One source is built four ways
// (see CMakeLists.txt); the builds differ in how the entry points are
// spelled (with a leading underscore for the modules with 16-bit entry
// points), in the description they carry, and in whether initialisation
// asks the socket layer if it is ready or simply answers yes.
//
// Every operation accepts only what the program itself uses and refuses
// anything else with -1 without touching a socket. Waits use poll, so a
// descriptor of any number works. Look-ups are copied into storage the
// module owns, overwritten by the next look-up of the same kind.
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <string>

#include "sockmod/socket_module.h"

#ifndef LV_SOCKMOD_DESC
#define LV_SOCKMOD_DESC "socket interface module for Lorvet"
#endif

#define LV_VIS __attribute__((visibility("default")))
#if LV_SOCKMOD_ENTRY16
#define LV_ENTRY(n) __asm__("_" #n)
#else
#define LV_ENTRY(n) __asm__(#n)
#endif

namespace {

struct ModuleState {
    lv_hostent host{};
    std::string host_name;
    std::array<std::array<unsigned char, 16>, LV_MAXADDRS> addrs{};
    std::array<char*, LV_MAXADDRS + 1> addr_list{};
    lv_servent serv{};
    std::string serv_name, serv_proto;
    std::array<char, INET_ADDRSTRLEN> ntoa{};
};
ModuleState module_state;

[[maybe_unused]] int64_t ms_now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Up to LV_MAXADDRS addresses of one family; 0 when the name has none.
int resolve(const char* name, int family) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* res = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &res) != 0 || !res) return 0;
    int n = 0;
    module_state.host_name = res->ai_canonname ? res->ai_canonname : name;
    for (addrinfo* a = res; a && n < LV_MAXADDRS; a = a->ai_next) {
        const void* src = nullptr;
        size_t len = 0;
        if (family == AF_INET && a->ai_family == AF_INET) {
            src = &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
            len = 4;
        } else if (family == AF_INET6 && a->ai_family == AF_INET6) {
            src = &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr;
            len = 16;
        }
        if (!src) continue;
        // The same address comes once for each socket type asked about.
        bool seen = false;
        for (int k = 0; k < n; ++k)
            seen = seen || std::memcmp(module_state.addrs[size_t(k)].data(), src, len) == 0;
        if (seen) continue;
        std::memcpy(module_state.addrs[size_t(n)].data(), src, len);
        ++n;
    }
    freeaddrinfo(res);
    return n;
}

} // namespace

extern "C" {

LV_VIS extern const char lv_description[] LV_ENTRY(lv_description);
const char lv_description[] = LV_SOCKMOD_DESC;

LV_VIS int lv_sockinit() LV_ENTRY(lv_sockinit);
LV_VIS int lv_socket(int family, int type, int protocol) LV_ENTRY(lv_socket);
LV_VIS int lv_connect(int s, const lv_sockaddr* address) LV_ENTRY(lv_connect);
LV_VIS int lv_setsockopt(int s, int level, int option, const char* value, int length)
    LV_ENTRY(lv_setsockopt);
LV_VIS int lv_ioctl(int s, int request, char* argument, int length) LV_ENTRY(lv_ioctl);
LV_VIS int lv_recv(int s, char* buffer, int length, int flags) LV_ENTRY(lv_recv);
LV_VIS int lv_send(int s, const char* buffer, int length, int flags) LV_ENTRY(lv_send);
#ifndef LV_SOCKMOD_WITHOUT_SELECT
LV_VIS int lv_select(int* sockets, int nread, int nwrite, int nexcept, long timeout_ms)
    LV_ENTRY(lv_select);
#endif
LV_VIS int lv_soclose(int s) LV_ENTRY(lv_soclose);
LV_VIS lv_hostent* lv_gethostbyname(const char* name) LV_ENTRY(lv_gethostbyname);
LV_VIS lv_servent* lv_getservbyname(const char* name, const char* protocol)
    LV_ENTRY(lv_getservbyname);
LV_VIS uint32_t lv_inet_addr(const char* text) LV_ENTRY(lv_inet_addr);
LV_VIS char* lv_inet_ntoa(uint32_t address) LV_ENTRY(lv_inet_ntoa);

int lv_sockinit() {
#if LV_SOCKMOD_INIT_FAILS
    return -1;
#elif LV_SOCKMOD_STACKINIT
    // Ready when the system will make a stream socket.
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    close(s);
    return 0;
#else
    return 0;
#endif
}

int lv_socket(int family, int type, int protocol) {
    if ((family != LV_AF_INET && family != LV_AF_INET6) || type != LV_SOCK_STREAM || protocol != 0)
        return -1;
    // Not inherited: a program started from a command must not hold the
    // connection open.
    return socket(family == LV_AF_INET ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

int lv_connect(int s, const lv_sockaddr* a) {
    if (!a) return -1;
    if (a->family == LV_AF_INET) {
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_port = a->port;
        std::memcpy(&sin.sin_addr, a->addr, 4);
        return connect(s, reinterpret_cast<const sockaddr*>(&sin), sizeof sin);
    }
    if (a->family == LV_AF_INET6) {
        sockaddr_in6 sin6{};
        sin6.sin6_family = AF_INET6;
        sin6.sin6_port = a->port;
        std::memcpy(&sin6.sin6_addr, a->addr, 16);
        return connect(s, reinterpret_cast<const sockaddr*>(&sin6), sizeof sin6);
    }
    return -1;
}

int lv_setsockopt(int s, int level, int option, const char* value, int length) {
    if (level != LV_SOL || option != LV_SO_OOBINLINE || !value || length < 0) return -1;
    return setsockopt(s, SOL_SOCKET, SO_OOBINLINE, value, socklen_t(length));
}

int lv_ioctl(int s, int request, char* argument, int length) {
    if (!argument || length < int(sizeof(int))) return -1;
    int v = 0;
    switch (request) {
    case LV_FIONREAD:
        if (ioctl(s, FIONREAD, &v) != 0) return -1;
        std::memcpy(argument, &v, sizeof v);
        return 0;
    case LV_FIONBIO:
        std::memcpy(&v, argument, sizeof v);
        v = v != 0;
        return ioctl(s, FIONBIO, &v);
    }
    return -1;
}

int lv_recv(int s, char* buffer, int length, int flags) {
    if (flags != 0 || !buffer || length < 0) return -1;
    for (;;) {
        ssize_t n = recv(s, buffer, size_t(length), 0);
        if (n >= 0 || errno != EINTR) return int(n);
    }
}

int lv_send(int s, const char* buffer, int length, int flags) {
    if (flags != 0 || !buffer || length < 0) return -1;
    for (;;) {
        // A peer that has gone away is an error to report, not a signal.
        ssize_t n = send(s, buffer, size_t(length), MSG_NOSIGNAL);
        if (n >= 0 || errno != EINTR) return int(n);
    }
}

#ifndef LV_SOCKMOD_WITHOUT_SELECT
int lv_select(int* sockets, int nread, int nwrite, int nexcept, long timeout_ms) {
    if (!sockets || nread != 1 || nwrite != 0 || nexcept != 0 || timeout_ms < 0) return -1;
    int64_t end = ms_now() + timeout_ms;
    for (;;) {
        int64_t left = end - ms_now();
        pollfd p{sockets[0], POLLIN, 0};
        int r = poll(&p, 1, int(left < 0 ? 0 : left > 2000000000 ? 2000000000 : left));
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) return 0;
        if (p.revents & POLLNVAL) {
            errno = EBADF;
            return -1;
        }
        // An error or the peer's end is "readable": the read that follows
        // reports it.
        return 1;
    }
}
#endif

int lv_soclose(int s) {
    return close(s);
}

lv_hostent* lv_gethostbyname(const char* name) {
    if (!name || !*name) return nullptr;
    int family = AF_INET;
    int n = resolve(name, AF_INET);
    if (n == 0) {
        family = AF_INET6;
        n = resolve(name, AF_INET6);
    }
    if (n == 0) return nullptr;
    for (int k = 0; k < n; ++k)
        module_state.addr_list[size_t(k)] =
            reinterpret_cast<char*>(module_state.addrs[size_t(k)].data());
    module_state.addr_list[size_t(n)] = nullptr;
    module_state.host.hname = module_state.host_name.data();
    module_state.host.haliases = nullptr;
    module_state.host.haddrtype = int16_t(family == AF_INET ? LV_AF_INET : LV_AF_INET6);
    module_state.host.hlength = int16_t(family == AF_INET ? 4 : 16);
    module_state.host.haddr = module_state.addr_list[0];
    module_state.host.haddrs = module_state.addr_list.data();
    return &module_state.host;
}

lv_servent* lv_getservbyname(const char* name, const char* protocol) {
    if (!name || !protocol || std::strcmp(protocol, "tcp") != 0) return nullptr;
    servent se{}, *res = nullptr;
    std::array<char, 1024> buf{};
    if (getservbyname_r(name, protocol, &se, buf.data(), buf.size(), &res) != 0 || !res)
        return nullptr;
    module_state.serv_name = res->s_name ? res->s_name : name;
    module_state.serv_proto = res->s_proto ? res->s_proto : protocol;
    module_state.serv.sname = module_state.serv_name.data();
    module_state.serv.saliases = nullptr;
    module_state.serv.sport = uint16_t(res->s_port);
    module_state.serv.sproto = module_state.serv_proto.data();
    return &module_state.serv;
}

uint32_t lv_inet_addr(const char* text) {
    in_addr a{};
    if (!text || inet_pton(AF_INET, text, &a) != 1) return 0xFFFFFFFFu;
    return a.s_addr;
}

char* lv_inet_ntoa(uint32_t address) {
    in_addr a{};
    a.s_addr = address;
    if (!inet_ntop(AF_INET, &a, module_state.ntoa.data(), socklen_t(module_state.ntoa.size())))
        module_state.ntoa[0] = 0;
    return module_state.ntoa.data();
}

} // extern "C"
