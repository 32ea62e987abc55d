// Network connections through a socket interface module, with TELNET on
// top. See net.h.
//
// The socket is non-blocking from the moment it is connected: reads wait
// for it with the module's select in short slices (so interrupts and
// deadlines are noticed), and writes that find no room wait the same way,
// so a peer that stops reading costs the line's write time-out, not a hang.
// Nothing else changes the socket's flags afterwards.
#include "comm/net.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/ioctl.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <vector>

#include "comm/line_backends.h"
#include "core/features.h"
#include "core/log.h"
#include "core/platform/platform.h"
#include "core/program.h"
#include "core/settings.h"
#include "terminal/term_settings.h"

namespace lv {

NetState net;

namespace {

// Raw bytes of one read, before TELNET takes its commands out.
std::array<unsigned char, 9216> raw_bytes;

void nap_ms(int ms) {
    timespec ts{0, long(ms) * 1000000L};
    nanosleep(&ts, nullptr);
}

bool connected() {
    return net.open_type == NET_TCPIP && line.device_fd >= 0;
}

// Sends p[done..n) until all has gone or ms pass (negative: no limit)
// without room. 1 all sent, 0 out of time, -1 the connection failed.
int send_bytes(const char* p, size_t n, size_t& done, int64_t ms) {
    int64_t end = ms < 0 ? INT64_MAX : plat_now_ms() + ms;
    while (done < n) {
        int w = net.so.send(line.device_fd, p + done, int(n - done), 0);
        if (w > 0) {
            done += size_t(w);
            continue;
        }
        if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            net.last_errno = errno;
            return -1;
        }
        if (plat_now_ms() >= end) return 0;
        nap_ms(5);
    }
    return 1;
}

// Sends the half of a doubled 255 left over, then the replies TELNET
// has queued. Replies are small; they may wait the whole write time-out.
int flush_replies() {
    if (!connected()) return -1;
    for (std::string* q : {&net.pending_out, &net.tn.out}) {
        if (q->empty()) continue;
        size_t done = 0;
        int r = send_bytes(q->data(), q->size(), done, line.write_timeout_ms);
        q->erase(0, done);
        if (r <= 0) {
            debug(LOG_LABEL_NUMBER, "TELNET reply not sent", "", net.last_errno);
            return -1;
        }
    }
    return 0;
}

// What TELNET did to the echo becomes the program's.
void take_echo() {
    settings.duplex = net.tn.echo;
}

// The peer has gone (or broken the protocol): the connection is closed
// here, once what was read before has been delivered.
int hang_up(const char* why) {
    debug(LOG_LABEL_TEXT, "netread", why, 0);
    net_close();
    return RD_HANGUP;
}

int net_read_op(unsigned char* buf, int max, int64_t ms) {
    if (!connected()) return RD_HANGUP;
    if (net.gone) return hang_up("connection gone");
    int64_t end = ms < 0 ? INT64_MAX : plat_now_ms() + ms;
    for (int tries = 0;; ++tries) {
        plat_check_interrupt();
        // A non-blocking socket is read first: when a burst is already
        // there this is the only call. Otherwise wait in slices.
        if (!(net.nonblocking && tries == 0)) {
            int64_t left = end == INT64_MAX ? 100 : std::max<int64_t>(0, end - plat_now_ms());
            int fd = line.device_fd;
            int r = net.so.select(&fd, 1, 0, 0, long(std::min<int64_t>(left, 100)));
            if (r < 0 && errno != EINTR) return hang_up("select failed");
            if (r <= 0) {
                if (plat_now_ms() >= end) return RD_TIMEOUT;
                continue;
            }
        }
        int want = std::min(max, int(raw_bytes.size()));
        int n = net.so.recv(line.device_fd, reinterpret_cast<char*>(raw_bytes.data()), want, 0);
        if (n == 0) return hang_up("closed by peer");
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return hang_up("recv failed");
        } else {
            std::lock_guard<std::recursive_mutex> lk(net.mu);
            int d = tn_receive(net.tn, raw_bytes.data(), n, buf);
            take_echo();
            if ((!net.tn.out.empty() && flush_replies() < 0) || net.tn.broken) net.gone = true;
            if (d > 0) return d;
            if (net.gone) return hang_up("TELNET protocol broken");
        }
        if (plat_now_ms() >= end) return RD_TIMEOUT;
    }
}

int net_write_op(const unsigned char* buf, int n, int64_t ms) {
    std::lock_guard<std::recursive_mutex> lk(net.mu);
    if (!connected() || net.gone) return -1;
    if (!net.pending_out.empty()) {
        size_t done = 0;
        int r = send_bytes(net.pending_out.data(), net.pending_out.size(), done, ms);
        net.pending_out.erase(0, done);
        if (r < 0) return -1;
        if (r == 0) return 0;
    }
    // Data goes out with every 255 doubled; what could not be sent is left
    // to the caller, except the second half of a pair already begun.
    const char* p = reinterpret_cast<const char*>(buf);
    std::string e;
    if (std::memchr(buf, TN_IAC, size_t(n))) {
        tn_escape(buf, n, e);
        p = e.data();
    }
    size_t done = 0;
    int r = send_bytes(p, e.empty() ? size_t(n) : e.size(), done, ms);
    if (r < 0) return -1;
    int consumed = 0;
    size_t at = 0;
    for (; consumed < n; ++consumed) {
        size_t len = buf[consumed] == TN_IAC ? 2 : 1;
        if (at + len <= done) {
            at += len;
            continue;
        }
        if (len == 2 && at + 1 == done) {
            net.pending_out.assign(1, char(TN_IAC));
            ++consumed;
        }
        break;
    }
    return consumed;
}

// Bytes readable on the socket; -1 when the peer has closed (readable with
// nothing to read) or the socket fails. Consumes nothing, changes nothing.
int net_pending_op() {
    if (!connected()) return -1;
    if (net.gone) return -1;
    int fd = line.device_fd;
    int r = net.so.select(&fd, 1, 0, 0, 0);
    if (r < 0) return -1;
    int count = 0;
    if (net.so.ioctl(line.device_fd, LV_FIONREAD, reinterpret_cast<char*>(&count),
                     int(sizeof count)) != 0)
        return -1;
    if (r > 0 && count == 0) return -1;
    return count;
}

// Reads and discards what is waiting, answering TELNET on the way so that
// the parser stays in step with the peer.
int net_flush_input_op() {
    if (!connected()) return 0;
    std::array<unsigned char, 4096> raw, scrap;
    for (int k = 0; k < 256; ++k) {
        int count = net_pending_op();
        if (count <= 0) break;
        int want = std::min(count, int(raw.size()));
        int n = net.so.recv(line.device_fd, reinterpret_cast<char*>(raw.data()), want, 0);
        if (n <= 0) break;
        std::lock_guard<std::recursive_mutex> lk(net.mu);
        tn_receive(net.tn, raw.data(), n, scrap.data());
        take_echo();
        if (flush_replies() < 0 || net.tn.broken) net.gone = true;
    }
    return 0;
}

int net_open_op(const char* name, int* lcl, int net_type) {
    return net_open(name, lcl, net_type);
}
void net_close_op() {
    net_close();
}
int net_condition_op(long, int, bool) {
    return 0;
}
int net_held_op() {
    return 0;
}
int net_set_speed_op(long) {
    return -1;
}
long net_get_speed_op() {
    return -1;
}
int net_set_dtr_op(int) {
    return 0;
}
int net_break_op(int) {
    return net_break();
}
int net_modem_signals_op() {
    return -1;
}

// A TELNET command of two bytes: 1 sent, -1 failed, 0 not TELNET.
int send_command(int cmd) {
    std::lock_guard<std::recursive_mutex> lk(net.mu);
    if (!connected() || net.gone) return -1;
    if (net.open_protocol != NET_PROTOCOL_TELNET) return 0;
    net.tn.out += char(TN_IAC);
    net.tn.out += char(cmd);
    if (logs.debug_log_on) debug(LOG_LABEL_TEXT, "TELNET SENT", tn_command_name(cmd), 0);
    return flush_replies() < 0 ? -1 : 1;
}

// The emulated screen's size before CONNECT has said: the user's terminal
// less the status line, within the emulator's limits.
void console_size(int& rows, int& cols) {
    winsize ws{};
    if (ioctl(line.console_out, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 1 && ws.ws_col > 0) {
        rows = std::clamp(int(ws.ws_row) - 1, VT_MINROWS, VT_MAXROWS);
        cols = std::clamp(int(ws.ws_col), VT_MINCOLS, VT_MAXCOLS);
    }
}

// The name of the emulated terminal type, as SET TERMINAL TYPE calls it.
const char* emulation_name() {
    switch (terminal_settings.type) {
    case VT52: return "vt52";
    case VTANSI: return "ansi";
    case VT100: return "vt100";
    case VT102: return "vt102";
    case VT220: return "vt220";
    }
    return "";
}

// One module file: loaded, its entry points found, initialised. Returns
// false only when the file would not load (so the next one is tried).
bool try_module(const std::string& path, const std::string& desc) {
    std::string err;
    void* h = plat_load_module(path, &err);
    if (!h) {
        net.load_error = err;
        debug(LOG_LABEL_TEXT, "netstart not loaded", path.c_str(), 0);
        return false;
    }
    net.module_path = path;
    net.description = desc;
    // Modules with 16-bit entry points spell them with an underscore in
    // front; the others without. Whichever the module has, all 13 must be
    // there.
    std::string prefix = plat_module_symbol(h, "_lv_sockinit") ? "_" : "";
    std::array<void*, 13> fn{};
    bool missing = false;
    for (size_t i = 0; i < fn.size(); ++i) {
        fn[i] = plat_module_symbol(h, (prefix + sock_entry_names[i]).c_str());
        if (!fn[i]) {
            missing = true;
            debug(LOG_LABEL_TEXT, "netstart missing entry point", sock_entry_names[i], 0);
        }
    }
    if (auto* d =
            static_cast<const char*>(plat_module_symbol(h, (prefix + "lv_description").c_str())))
        net.module_text = d;
    if (missing) {
        net.description += " - ERROR: Missing Entry Points";
        plat_unload_module(h);
        return true;
    }
    SockOps& so = net.so;
    so.sockinit = reinterpret_cast<lv_sockinit_fn>(fn[0]);
    so.connect = reinterpret_cast<lv_connect_fn>(fn[1]);
    so.ioctl = reinterpret_cast<lv_ioctl_fn>(fn[2]);
    so.recv = reinterpret_cast<lv_recv_fn>(fn[3]);
    so.select = reinterpret_cast<lv_select_fn>(fn[4]);
    so.send = reinterpret_cast<lv_send_fn>(fn[5]);
    so.setsockopt = reinterpret_cast<lv_setsockopt_fn>(fn[6]);
    so.socket = reinterpret_cast<lv_socket_fn>(fn[7]);
    so.soclose = reinterpret_cast<lv_soclose_fn>(fn[8]);
    so.gethostbyname = reinterpret_cast<lv_gethostbyname_fn>(fn[9]);
    so.getservbyname = reinterpret_cast<lv_getservbyname_fn>(fn[10]);
    so.inet_addr = reinterpret_cast<lv_inet_addr_fn>(fn[11]);
    so.inet_ntoa = reinterpret_cast<lv_inet_ntoa_fn>(fn[12]);
    if (so.sockinit() != 0) {
        net.description += " - ERROR: Initialization Failed";
        return true;
    }
    net.module = h;
    net.tcp_available = true;
    return true;
}

// Where a module name is looked for: as given when it is an absolute path,
// else in the program's folder and then in ../lib/lorvet16 beside it.
std::vector<std::string> module_places(const std::string& name) {
    if (!name.empty() && name[0] == '/') return {name};
    std::string dir = plat_program_dir();
    namespace fs = std::filesystem;
    std::string lib = fs::path(dir + "../lib/lorvet16/" + name).lexically_normal().string();
    return {dir + name, lib};
}

bool load_named(const std::string& name, const std::string& desc) {
    for (const auto& path : module_places(name))
        if (try_module(path, desc)) return true;
    return false;
}

} // namespace

bool net_split_host(const std::string& name, std::string& host, std::string& svc) {
    svc = "telnet";
    if (!name.empty() && name[0] == '[') {
        size_t close = name.find(']');
        if (close == std::string::npos) return false;
        host = name.substr(1, close - 1);
        std::string rest = name.substr(close + 1);
        if (rest.empty()) return true;
        if (rest[0] != ':') return false;
        svc = rest.substr(1);
        return true;
    }
    size_t colon = name.find(':');
    if (colon != std::string::npos && name.find(':', colon + 1) == std::string::npos) {
        host = name.substr(0, colon);
        svc = name.substr(colon + 1);
    } else {
        host = name;
    }
    return true;
}

namespace {

std::string address_text(const lv_sockaddr& a) {
    if (a.family == LV_AF_INET) {
        uint32_t v;
        std::memcpy(&v, a.addr, 4);
        const char* t = net.so.inet_ntoa(v);
        return t ? t : "";
    }
    char buf[INET6_ADDRSTRLEN] = "";
    inet_ntop(AF_INET6, a.addr, buf, sizeof buf);
    return buf;
}

} // namespace

const LineOps net_ops = {
    "network",        net_open_op,    net_close_op,   net_condition_op,     net_read_op,
    net_write_op,     net_held_op,    net_pending_op, net_flush_input_op,   net_set_speed_op,
    net_get_speed_op, net_set_dtr_op, net_break_op,   net_modem_signals_op,
};

// ---- Start-up -------------------------------------------------------------------------

void net_start() {
    net_line_ops = &net_ops;
    net.tcp_available = false;
    net.description.clear();
    // DECnet LAT: Linux has no LAT service to load.
    const char* env = std::getenv("LVTCPIPDLL");
    bool loaded = false;
    if (env && *env) loaded = load_named(env, std::string("LVTCPIPDLL=") + env);
    if (!loaded)
        loaded = load_named("LVO16F13.so",
                            "LVO16F13.so = 16-bit FTP PC/TCP 1.3 interface on Linux sockets");
    if (!loaded)
        loaded = load_named("LVO16I12.so",
                            "LVO16I12.so = 16-bit IBM TCP/IP 1.2 interface on Linux sockets");
    if (!loaded) net.description = "(no TCP/IP DLL found)";
    debug(LOG_LABEL_TEXT, "netstart", net.description.c_str(), net.tcp_available);
    settings.net_type = net.tcp_available ? NET_TCPIP : 0;
    set_feature(FT_NETWORK, net.tcp_available);
}

void net_end() {}

const std::string& net_description() {
    return net.description;
}

bool net_tcp_available() {
    return net.tcp_available;
}

// ---- Opening and closing --------------------------------------------------------------

int net_open(const char* name, int* lcl, int net_type) {
    net.address_shown.clear();
    net.last_errno = 0;
    if (net_type != NET_TCPIP || !net.tcp_available) return -1;
    net_close();
    std::string given = name ? name : "";
    std::string host, svc;
    if (!net_split_host(given, host, svc)) {
        console_message("Can't get address for %s\n", given.c_str());
        return -1;
    }
    // A name cut to fit would be another host.
    if (host.size() > size_t(NET_HOST_MAX)) {
        console_message("Host name too long: %d characters, at most %d\n", int(host.size()),
                        NET_HOST_MAX);
        return -1;
    }
    net.host = given;
    net.open_protocol = 0;

    int port = -1;
    if (!svc.empty() && std::isdigit((unsigned char)svc[0])) {
        if (svc.size() <= 5 && svc.find_first_not_of("0123456789") == std::string::npos)
            port = std::atoi(svc.c_str());
        if (port < 1 || port > 65535) port = -1;
    } else if (lv_servent* se = net.so.getservbyname(svc.c_str(), "tcp")) {
        port = ntohs(se->sport);
    }
    if (port < 0) {
        console_message("Cannot find port for service %s\n", svc.c_str());
        return -1;
    }
    net.port = port;

    std::vector<lv_sockaddr> addrs;
    if (lv_hostent* hp = net.so.gethostbyname(host.c_str())) {
        int len = hp->haddrtype == LV_AF_INET ? 4 : hp->haddrtype == LV_AF_INET6 ? 16 : 0;
        if (len && hp->hlength == len) {
            char* one[2] = {hp->haddr, nullptr};
            char** list = hp->haddrs ? hp->haddrs : one;
            for (int i = 0; list[i] && i < LV_MAXADDRS; ++i) {
                lv_sockaddr a{};
                a.family = uint16_t(hp->haddrtype);
                std::memcpy(a.addr, list[i], size_t(len));
                addrs.push_back(a);
            }
        }
    }
    if (addrs.empty()) {
        uint32_t v = net.so.inet_addr(host.c_str());
        if (v == 0xFFFFFFFFu) {
            console_message("Can't get address for %s\n", host.c_str());
            return -1;
        }
        lv_sockaddr a{};
        a.family = LV_AF_INET;
        std::memcpy(a.addr, &v, 4);
        addrs.push_back(a);
    }

    int s = -1;
    for (auto& a : addrs) {
        a.port = htons(uint16_t(port));
        net.address_shown = address_text(a);
        if (!core.quiet) console_message(" Trying %s...\n", net.address_shown.c_str());
        s = net.so.socket(a.family, LV_SOCK_STREAM, 0);
        if (s < 0) {
            net.last_errno = errno;
            console_message("TCP socket error: %s\n", std::strerror(errno));
            return -1;
        }
        if (net.so.connect(s, &a) == 0) break;
        net.last_errno = errno;
        debug(LOG_LABEL_TEXT_NUMBER, "netopen connect failed", net.address_shown.c_str(),
              net.last_errno);
        net.so.soclose(s);
        s = -1;
    }
    if (s < 0) {
        net.address_shown.clear();
        return -1;
    }
    int one = 1;
    net.so.setsockopt(s, LV_SOL, LV_SO_OOBINLINE, reinterpret_cast<const char*>(&one),
                      int(sizeof one));
    net.nonblocking =
        net.so.ioctl(s, LV_FIONBIO, reinterpret_cast<char*>(&one), int(sizeof one)) == 0;

    line.device_fd = s;
    line.write_fd = -1;
    {
        std::lock_guard<std::recursive_mutex> lk(net.mu);
        net.gone = false;
        net.pending_out.clear();
        net.open_type = NET_TCPIP;
        if (port == 23) net.open_protocol = NET_PROTOCOL_TELNET;
        net.telnet_started = 0;
    }
    if (tn_start() < 0) {
        net_close();
        return -1;
    }
    if (*lcl < 0) *lcl = 1;
    debug(LOG_LABEL_TEXT_NUMBER, "netopen", net.address_shown.c_str(), port);
    return 0;
}

int net_close() {
    std::lock_guard<std::recursive_mutex> lk(net.mu);
    int r = 0;
    if (net.open_type == NET_TCPIP && line.device_fd >= 0) r = net.so.soclose(line.device_fd);
    if (net.open_type == NET_TCPIP) line.device_fd = -1;
    net.open_type = 0;
    net.telnet_started = 0;
    net.gone = false;
    net.address_shown.clear();
    net.pending_out.clear();
    tn_reset(net.tn, settings.initial_telnet_echo);
    return r;
}

// ---- Line operations ------------------------------------------------------------------

int net_pending() {
    int buffered = line.read_ahead_count - line.read_ahead_next;
    int n = net_pending_op();
    if (n < 0) return buffered > 0 ? buffered : -1;
    return n + buffered;
}

int net_flush_input() {
    line.read_ahead_count = line.read_ahead_next = 0;
    return net_flush_input_op();
}

int net_break() {
    return send_command(TN_BREAK);
}

// ---- TELNET ---------------------------------------------------------------------------

int tn_start() {
    std::lock_guard<std::recursive_mutex> lk(net.mu);
    if (net.open_type != NET_TCPIP || net.telnet_started) return 0;
    settings.duplex = settings.initial_telnet_echo;
    if (net.rows <= 0 || net.cols <= 0) console_size(net.rows, net.cols);
    net.tn.rows = net.rows;
    net.tn.cols = net.cols;
    net.tn.terminal_type = net_terminal_type();
    tn_reset(net.tn, settings.initial_telnet_echo);
    if (net.open_protocol == 0) {
        // Not the TELNET port: nothing is offered, but what the peer asks
        // is still answered.
        net.open_protocol = NET_PROTOCOL_TELNET;
        net.telnet_started = 1;
        return 0;
    }
    tn_offer(net.tn);
    if (flush_replies() < 0) return -1;
    net.telnet_started = 1;
    return 1;
}

std::string net_terminal_type() {
    return tn_terminal_type_name(settings.telnet_terminal_type, emulation_name(),
                                 std::getenv("TERM"));
}

int tn_are_you_there() {
    return send_command(TN_AYT);
}

int tn_interrupt_process() {
    return send_command(TN_IP);
}

void tn_set_screen(int rows, int cols) {
    std::lock_guard<std::recursive_mutex> lk(net.mu);
    net.rows = rows;
    net.cols = cols;
    net.tn.rows = rows;
    net.tn.cols = cols;
    if (connected() && !net.gone && net.tn.us[TELOPT_NAWS] == Telnet::YES) {
        tn_send_window_size(net.tn);
        flush_replies();
    }
}

int tn_local_echo() {
    std::lock_guard<std::recursive_mutex> lk(net.mu);
    return net.tn.echo;
}

} // namespace lv
