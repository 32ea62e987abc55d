// Network connections: the socket interface module loaded at start-up, TCP
// connections opened through it, and TELNET on every connection. Once open,
// the connection is the line (its operations table is net_line_ops), so the
// transfer protocol, INPUT/OUTPUT and CONNECT use it as they use a serial
// line: reads give data bytes only (TELNET commands are answered on the
// way and never shown), writes double every 255.
//
// DECnet LAT has no service on Linux: it is never found, and a LAT
// connection cannot be opened.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "comm/line.h"
#include "comm/telnet.h"
#include "sockmod/socket_module.h"

namespace lv {

// The loaded module's operations.
struct SockOps {
    lv_sockinit_fn sockinit = nullptr;
    lv_connect_fn connect = nullptr;
    lv_ioctl_fn ioctl = nullptr;
    lv_recv_fn recv = nullptr;
    lv_select_fn select = nullptr;
    lv_send_fn send = nullptr;
    lv_setsockopt_fn setsockopt = nullptr;
    lv_socket_fn socket = nullptr;
    lv_soclose_fn soclose = nullptr;
    lv_gethostbyname_fn gethostbyname = nullptr;
    lv_getservbyname_fn getservbyname = nullptr;
    lv_inet_addr_fn inet_addr = nullptr;
    lv_inet_ntoa_fn inet_ntoa = nullptr;
};

inline constexpr int NET_TCPIP = 1;
inline constexpr int NET_DECNET = 4;
inline constexpr int NET_PROTOCOL_TELNET = 1;
inline constexpr int NET_PROTOCOL_LAT = 21;
inline constexpr int NET_HOST_MAX = 253;

struct NetState {
    // Start-up: the module and what was found.
    void* module = nullptr;
    SockOps so;
    bool tcp_available = false;
    std::string description; // SHOW NETWORK: which module, or why none
    std::string module_path; // the file loaded
    std::string module_text; // the module's own description, when it has one
    std::string load_error;  // why the last module tried did not load

    // The connection.
    int open_type = 0;      // 1 while a TCP/IP connection is open
    int open_protocol = 0;  // NET_PROTOCOL_TELNET
    int telnet_started = 0; // the first negotiation is done
    std::string host;       // as given
    std::string address_shown;
    int port = 0;             // host byte order
    int last_errno = 0;       // why the last open failed
    bool gone = false;        // the peer closed or broke the protocol
    bool nonblocking = false; // the socket was made non-blocking at connect
    std::string pending_out;  // the second half of a doubled 255 not yet sent
    Telnet tn;

    // The emulated screen's size for NAWS (0 unknown: taken from the user's
    // terminal when a connection starts). The terminal type comes from
    // SET TELNET TERMINAL-TYPE, else SET TERMINAL TYPE.
    int rows = 0, cols = 0;

    // Writes to the socket and the TELNET state are shared by the CONNECT
    // reader and the main thread.
    std::recursive_mutex mu;
};
extern NetState net;

extern const LineOps net_ops;

// Start-up (from system_start): load and initialise the module; the network
// type becomes TCP/IP when it is usable, else none. Clean-up: nothing to do.
void net_start();
void net_end();
// Text for SHOW NETWORK.
const std::string& net_description();
bool net_tcp_available();

// host, [host]:service or host:service (an IPv6 address without brackets,
// two colons or more, is a host alone; the service is then "telnet").
// False when a bracket is not closed or something follows it.
bool net_split_host(const std::string& name, std::string& host, std::string& svc);

// The operations the line hands over. net_open prints " Trying ..." and
// the failures; 0 open, -1 not.
int net_open(const char* name, int* lcl, int net_type);
int net_close();
// Bytes waiting (received and buffered); -1 when the connection is gone
// and nothing is left to read.
int net_pending();
int net_read_byte(int timo);
int net_write(const unsigned char* buf, int n);
int net_write_byte(int c);
int net_flush_input();
// TELNET BREAK: 1 sent, -1 failed, 0 not a TELNET connection.
int net_break();

// The terminal type a TELNET peer is told.
std::string net_terminal_type();

// TELNET for CONNECT mode.
int tn_start();
int tn_are_you_there();     // IAC AYT
int tn_interrupt_process(); // IAC IP
// The emulated screen's size changed: remembered, and sent to the peer when
// it has agreed to NAWS.
void tn_set_screen(int rows, int cols);
// Local echo as negotiated: 1 this side echoes what is typed.
int tn_local_echo();

} // namespace lv
