// What crosses between the program and a socket interface module: the
// thirteen operations, the records the look-ups fill, and the address the
// program hands to connect. The program never links a socket library; it
// loads one of the modules and calls these through pointers. Both sides
// include this header, so the layouts cannot drift apart.
#pragma once

#include <cstdint>

extern "C" {

// Host record, overwritten by each look-up. The addresses are copies the
// module owns: every one of the list is of haddrtype and hlength.
struct lv_hostent {
    char* hname;
    char** haliases;   // always null
    int16_t haddrtype; // LV_AF_INET or LV_AF_INET6
    int16_t hlength;   // 4 or 16
    char* haddr;       // the first address
    char** haddrs;     // all of them, ending in null (at most LV_MAXADDRS)
};

// Service record, overwritten by each look-up.
struct lv_servent {
    char* sname;
    char** saliases; // always null
    uint16_t sport;  // network byte order
    char* sproto;
};

// The address connect is given: family, port in network order, then the
// address (4 bytes for an IPv4 address, 16 for IPv6).
struct lv_sockaddr {
    uint16_t family;
    uint16_t port;
    unsigned char addr[16];
};

// Codes the program uses. Families and types have their Linux values; the
// two requests and the option are the module interface's own.
enum : int {
    LV_AF_INET = 2,
    LV_AF_INET6 = 10,
    LV_SOCK_STREAM = 1,
    LV_SOL = 1,          // lv_setsockopt level: the socket
    LV_SO_OOBINLINE = 1, // lv_setsockopt option: urgent data inline
    LV_FIONREAD = 1,     // lv_ioctl: bytes readable, into an int
    LV_FIONBIO = 2,      // lv_ioctl: non-blocking on (int 1) or off (int 0)
    LV_MAXADDRS = 8,
};

typedef int (*lv_sockinit_fn)();
typedef int (*lv_connect_fn)(int s, const lv_sockaddr* address);
typedef int (*lv_ioctl_fn)(int s, int request, char* argument, int length);
typedef int (*lv_recv_fn)(int s, char* buffer, int length, int flags);
typedef int (*lv_select_fn)(int* sockets, int nread, int nwrite, int nexcept, long timeout_ms);
typedef int (*lv_send_fn)(int s, const char* buffer, int length, int flags);
typedef int (*lv_setsockopt_fn)(int s, int level, int option, const char* value, int length);
typedef int (*lv_socket_fn)(int family, int type, int protocol);
typedef int (*lv_soclose_fn)(int s);
typedef lv_hostent* (*lv_gethostbyname_fn)(const char* name);
typedef lv_servent* (*lv_getservbyname_fn)(const char* name, const char* protocol);
typedef uint32_t (*lv_inet_addr_fn)(const char* text);
typedef char* (*lv_inet_ntoa_fn)(uint32_t address);

} // extern "C"

namespace lv {

// The thirteen entry points in the order the loader looks them up. Modules
// with 16-bit entry points export these names with a leading underscore.
inline constexpr const char* sock_entry_names[13] = {
    "lv_sockinit",      "lv_connect",    "lv_ioctl",     "lv_recv",    "lv_select",
    "lv_send",          "lv_setsockopt", "lv_socket",    "lv_soclose", "lv_gethostbyname",
    "lv_getservbyname", "lv_inet_addr",  "lv_inet_ntoa",
};

} // namespace lv
