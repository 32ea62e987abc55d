// SET for the line and the connection: duplex, flow control, handshake,
// parity, speed, modem type, network type, carrier, TELNET options and
// the dialer's group; and SET LINE and SET HOST, which close the current
// connection and open the new one (also for the TELNET command and for a
// connection opened from the command line).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include "comm/line.h"
#include "comm/net.h"
#include "command/fields.h"
#include "command/set_internal.h"
#include "core/features.h"
#include "core/log.h"
#include "core/platform/platform.h"
#include "core/program.h"
#include "core/settings.h"
#include "core/subsystems.h"
#include "dialer/dialer.h"
#include "protocol/encode.h"
#include "protocol/packet.h"

namespace lv {

using namespace set_command;

namespace {

// All tables sorted by byte value.
constexpr KeywordEntry duplex_keys[] = {{"full", 0, 0}, {"half", 1, 0}};
constexpr KeywordEntry flow_keys[] = {{"keep", FLOW_KEEP, 0},
                                      {"none", FLOW_NONE, 0},
                                      {"rts/cts", FLOW_RTS_CTS, 0},
                                      {"xon/xoff", FLOW_XON_XOFF, 0}};
constexpr KeywordEntry handshake_keys[] = {{"bell", 7, 0},  {"code", 998, 0}, {"cr", 13, 0},
                                           {"esc", 27, 0},  {"lf", 10, 0},    {"none", 999, 0},
                                           {"xoff", 19, 0}, {"xon", 17, 0}};
constexpr KeywordEntry parity_keys[] = {{"even", PAR_EVEN, 0},
                                        {"mark", PAR_MARK, 0},
                                        {"none", PAR_NONE, 0},
                                        {"odd", PAR_ODD, 0},
                                        {"space", PAR_SPACE, 0}};
constexpr KeywordEntry speed_keys[] = {
    {"0", 0, INV},        {"110", 11, 0},       {"115200", 11520, 0}, {"1200", 120, 0},
    {"14400", 1440, 0},   {"150", 15, 0},       {"19200", 1920, 0},   {"200", 20, 0},
    {"230400", 23040, 0}, {"2400", 240, 0},     {"300", 30, 0},       {"3600", 360, 0},
    {"38400", 3840, 0},   {"460800", 46080, 0}, {"4800", 480, 0},     {"50", 5, 0},
    {"57600", 5760, 0},   {"600", 60, 0},       {"7200", 720, 0},     {"75", 7, 0},
    {"921600", 92160, 0}, {"9600", 960, 0},
};
// DECnet LAT has no module on this platform: accepted but not offered.
constexpr KeywordEntry network_keys[] = {{"decnet", 4, INV}, {"tcp/ip", 1, 0}};
constexpr KeywordEntry carrier_keys[] = {{"auto", 2, 0}, {"off", 0, 0}, {"on", 1, 0}};
constexpr KeywordEntry telnet_keys[] = {
    {"echo", 0, 0}, {"newline-mode", 2, 0}, {"terminal-type", 1, 0}};
constexpr KeywordEntry telnet_echo_keys[] = {
    {"local", 1, 0}, {"off", 0, INV}, {"on", 1, INV}, {"remote", 0, 0}};

// Groups whose subsystem is not built yet: their keywords are parsed so
// that help and completion work.
constexpr KeywordEntry dial_keys[] = {
    {"dial-command", 11, 0},  {"directory", 10, 0},    {"display", 4, 0},
    {"hangup", 0, 0},         {"init-string", 1, 0},   {"lorvet-spoof", 2, 0},
    {"mnp-enable", 6, 0},     {"modem-hangup", 12, 0}, {"prefix", 13, 0},
    {"speed-matching", 5, 0}, {"timeout", 3, 0},
};
// SET LINE names of the numbered ports. Digits alone name an inherited
// descriptor on this platform, as they do for the line layer.
// SET LINE 1 .. 8 are the numbered ports too; an inherited descriptor
// is written _N.
constexpr KeywordEntry port_keys[] = {
    {"1", 1, INV},  {"2", 2, INV},  {"3", 3, INV},  {"4", 4, INV},  {"5", 5, INV},  {"6", 6, INV},
    {"7", 7, INV},  {"8", 8, INV},  {"com1", 1, 0}, {"com2", 2, 0}, {"com3", 3, 0}, {"com4", 4, 0},
    {"com5", 5, 0}, {"com6", 6, 0}, {"com7", 7, 0}, {"com8", 8, 0},
};

// Applies the flow setting to an open local terminal line at once, so what
// the device does matches what SHOW says.
void condition_line() {
    if (!core.local || line_is_open() < 0 || line.open_modem_type < 0 || !line.ops) return;
    if (!std::strcmp(line.ops->kind, "con")) return; // the user's own terminal
    line_terminal_mode(-1, settings.flow);
}

} // namespace

namespace set_command {

int set_duplex() {
    return set_keyword(settings.duplex, duplex_keys, "", "full");
}

int set_flow() {
    int x = keyword_confirmed(flow_keys, "Flow control type", "xon/xoff");
    if (x < 0) return x;
    settings.flow = x;
    if (x == FLOW_XON_XOFF)
        for (int c : {17, 19, 145, 147})
            enc.control_prefixed[size_t(c)] = 1;
    condition_line();
    return 1;
}

int set_handshake() {
    int x = field_keyword(handshake_keys, "", "none", expand_command_text);
    if (x < 0) return x;
    if (x == 998) {
        int n = 0;
        int y = field_number("ASCII value", "", 10, n, expand_command_text);
        if (y < 0) return y;
        if (!((n >= 1 && n <= 31) || n == 127)) {
            parser_printf("?Character must be in ASCII control range\n");
            return -9;
        }
        x = n;
    }
    int y = field_confirm();
    if (y < 0) return y;
    // Every accepted code, DEL included, turns handshaking on; only NONE
    // turns it off.
    settings.turn = x <= 127 ? 1 : 0;
    settings.turn_char = x;
    return 1;
}

int set_parity() {
    int x = keyword_confirmed(parity_keys, "", "none");
    if (x < 0) return x;
    settings.parity = x;
    neg.eighth_bit_on = x != PAR_NONE ? 1 : 0;
    return 1;
}

int set_speed() {
    if (settings.network) {
        parser_printf("\n?Speed cannot be set for network connections\n");
        return -9;
    }
    std::string help = "Transmission rate for " + line.device_name + " in bits per second";
    int x = field_keyword(speed_keys, help.c_str(), "", expand_command_text);
    if (x == -3) {
        parser_printf("?value required\n");
        return -9;
    }
    if (x < 0) return x;
    int y = field_confirm();
    if (y < 0) return y;
    if (!core.local || line_is_open() < 0) {
        parser_printf("?Sorry, you must SET LINE first\n");
        return -9;
    }
    long speed = x == 7 ? 75 : long(x) * 10;
    // Speed 0 would hang a Linux line up; speeds without a termios rate
    // (3600, 7200, 14400) are refused by the line layer.
    if (line_set_speed(speed) < 0) {
        parser_printf("?Unsupported line speed - %ld\n", speed);
        return -9;
    }
    long now = line_get_speed();
    core.speed = now;
    if (now != speed) {
        parser_printf("?SET SPEED fails, speed is %ld\n", now);
        return -9;
    }
    if (interactive())
        parser_printf("%s, %s bps\n", line.device_name.c_str(), speed_text(now).c_str());
    return 1;
}

int set_modem() {
    std::vector<KeywordEntry> t;
    for (int i = 0; i < modem_type_count; ++i)
        t.push_back({modem_types[i].name, modem_types[i].value, modem_types[i].flags});
    int x = keyword_confirmed(t, "type of modem", "none");
    if (x < 0) return x;
    settings.modem_type = x;
    dial_modem_changed();
    return 1;
}

int set_network() {
    // DECnet LAT has no service on this platform; TCP/IP needs its module.
    int x = field_keyword(network_keys, "Network type", have_feature(FT_NETWORK) ? "tcp/ip" : "",
                          expand_command_text);
    if (x < 0) return x;
    if (x == 4) {
        parser_printf("?Sorry, DECnet is not available on this system.\n");
        return -9;
    }
    if (x == 1 && !have_feature(FT_NETWORK)) {
        parser_printf("?Sorry, TCP/IP is not available on this system.\n");
        return -9;
    }
    int y = field_confirm();
    if (y < 0) return y;
    settings.net_type = x;
    return 1;
}

int set_carrier() {
    int x = field_keyword(carrier_keys, "", "auto", expand_command_text);
    if (x < 0) return x;
    int t = settings.carrier_timeout;
    if (x == 1) {
        int y = field_number("Carrier wait timeout, seconds", "0", 10, t, expand_command_text);
        if (y == -2) {
            parser_printf("%s?Not a number: %s\n", parser_state.field_status == 1 ? "" : "\n",
                          parser_state.atom_text.c_str());
            return -9;
        }
        if (y < 0) return y;
        if (t < 0) {
            parser_printf("?A positive number, please\n");
            return -9;
        }
    }
    int y = field_confirm();
    if (y < 0) return y;
    settings.carrier = line_set_carrier_watch(x);
    settings.carrier_timeout = t;
    return 1;
}

int set_telnet() {
    int x =
        field_keyword(telnet_keys, "parameter for TELNET negotiations", "", expand_command_text);
    if (x < 0) return x;
    switch (x) {
    case 0:
        return set_keyword(settings.initial_telnet_echo, telnet_echo_keys,
                           "initial TELNET echoing state", "local");
    case 1: {
        std::string s;
        int y = field_text("terminal type for TELNET connections", "", s, nullptr);
        if (y < 0 && y != -3) return y;
        // The peer takes at most 40 characters.
        if (y != -3 && s.size() > size_t(TN_TERMINAL_TYPE_MAX)) {
            parser_printf("?Terminal type too long, %d characters at most\n", TN_TERMINAL_TYPE_MAX);
            return -9;
        }
        settings.telnet_terminal_type = y == -3 ? std::string() : s;
        return 1;
    }
    default: return set_on_off(settings.telnet_newline_mode);
    }
}

int set_dial() {
    int y = field_keyword(dial_keys, "", "", expand_command_text);
    return y < 0 ? y : dial_apply_setting(y);
}

std::vector<NamedTable> line_keyword_tables() {
    return {
        {"duplex", duplex_keys},   {"flow", flow_keys},      {"handshake", handshake_keys},
        {"parity", parity_keys},   {"speed", speed_keys},    {"network", network_keys},
        {"carrier", carrier_keys}, {"telnet", telnet_keys},  {"telnet echo", telnet_echo_keys},
        {"dial", dial_keys},       {"com ports", port_keys},
    };
}

} // namespace set_command

// ---- SET LINE and SET HOST ------------------------------------------------------------

namespace {

// The modem type and duplex SET HOST put aside come back.
void restore_saved_modem() {
    if (!set_state.have_saved) return;
    settings.duplex = set_state.saved_duplex;
    settings.modem_type = set_state.saved_modem_type < 0 ? 0 : set_state.saved_modem_type;
    set_state.have_saved = false;
}

// SET HOST's fields: the host and its service into name, left empty to
// close the connection (SET HOST) or resume it (TELNET). 0 to go on, 1
// when TELNET finds the connection open already, else the code to return.
int read_host(int host, std::string& name) {
    if (settings.net_type != 1) {
        parser_printf("?Network type not supported\n");
        return -9;
    }
    std::string h;
    int y = field_word(
        host ? "IP host name or number,\n or carriage return to close an open connection"
             : "IP host name or number,\n or carriage return to resume an open connection",
        "", h, expand_command_text);
    if (y < 0 && y != -3) return y;
    if (h.empty()) {
        if ((y = field_confirm()) < 0) return y;
        if (!host && settings.network && line_is_open() >= 0) return 1;
        // SET HOST alone leaves a connection the peer has already closed
        // as it leaves an open one; only TELNET needs one to resume.
        if (!settings.network || (!host && line_is_open() < 0)) {
            parser_printf("?Host name or address required\n");
            return -9;
        }
        return 0;
    }
    name = h;
    // An IPv6 address has colons of its own: the service follows it
    // as a field, or after "]:" when the address is in brackets.
    size_t colons = std::count(name.begin(), name.end(), ':');
    bool ipv6 = colons > 1 && name[0] != '[';
    if (colons == 0 || ipv6) {
        std::string svc;
        y = field_word("TCP service name or number,\n or carriage return for telnet (23)", "23",
                       svc, expand_command_text);
        if (y < 0 && y != -3) return y;
        if (!svc.empty()) name = (ipv6 ? "[" + name + "]" : name) + ":" + svc;
    }
    if ((y = field_confirm()) < 0) return y;
    // A name cut to fit would connect somewhere else.
    std::string hostpart, svc;
    if (net_split_host(name, hostpart, svc) && hostpart.size() > size_t(NET_HOST_MAX)) {
        parser_printf("?Host name too long, %d characters at most\n", NET_HOST_MAX);
        return -9;
    }
    return 0;
}

// SET LINE's field: the device name into name. 0 to go on, else the code
// to return.
int read_line_name(std::string& name) {
    const char* env = std::getenv("LV_LINE");
    std::string dflt = env && *env ? env : default_line_name;
    int y = field_text("Communication device name", dflt.c_str(), name, expand_command_text);
    if (y < 0 && y != -3) return y;
    if (y == -3 || name.empty()) name = dflt;
    // 1 .. 8 and COM1 .. COM8 in any case are the numbered ports.
    int k = keyword_exact(port_keys, name);
    if (k > 0) name = "com" + std::to_string(k);
    if (name[0] == '_') {
        // An inherited descriptor.
        std::string fd = name.substr(1);
        if (fd.empty() || fd.size() > 9 ||
            fd.find_first_not_of("0123456789") != std::string::npos) {
            parser_printf("?Invalid format for file handle\n");
            return -9;
        }
        name = fd;
    }
    if (name.size() > size_t(DEVICE_NAME_MAX)) {
        parser_printf("?Device name too long, %d characters at most\n", DEVICE_NAME_MAX);
        return -9;
    }
    return 0;
}

// SET HOST with no name: back to the default line, the network off.
void close_host(bool was_net) {
    if (was_net && interactive()) parser_printf(" Closing connection\n");
    line.device_name = default_line_name;
    core.local = default_local;
    settings.network = 0;
    restore_saved_modem();
    core.success = 1;
}

// A network connection takes the network's modem type and full duplex;
// the serial ones are put aside for when it is closed.
void enter_network() {
    if (!set_state.have_saved) {
        set_state.saved_modem_type = settings.modem_type;
        set_state.saved_duplex = settings.duplex;
        set_state.have_saved = true;
    }
    settings.modem_type = -settings.net_type;
    settings.duplex = 0;
}

// The connection could not be opened (line_open's code r): why, and back to
// the default line.
void open_failed(int r, const std::string& name, bool net) {
    switch (r) {
    case -2:
        parser_printf("?Timed out, no carrier.\n");
        parser_printf("Try SET CARRIER OFF and SET LINE again, or else\n");
        parser_printf("SET MODEM, SET LINE, and then DIAL.\n");
        break;
    case -3: parser_printf("Sorry, access to lock denied: %s\n", name.c_str()); break;
    case -5: parser_printf("Sorry, device is in use: %s\n", name.c_str()); break;
    default: {
        std::string why = line.open_error;
        if (net && lv::net.last_errno) why = std::strerror(lv::net.last_errno);
        if (!net && !name.empty() && name.find_first_not_of("0123456789") == std::string::npos &&
            fcntl(std::atoi(name.c_str()), F_GETFD) < 0)
            parser_printf("Sorry, descriptor %s is not open\n", name.c_str());
        else if (why.empty())
            parser_printf("Sorry, can't open connection: %s\n", name.c_str());
        else
            parser_printf("Sorry, can't open connection: %s: %s\n", name.c_str(), why.c_str());
    }
    }
    core.local = default_local;
    line.device_name = default_line_name;
    core.speed = line_get_speed();
    settings.network = 0;
    if (net) restore_saved_modem();
    core.success = 0;
}

} // namespace

int set_connection(int x, int host) {
    std::string name;
    bool net = x == XYHOST;
    int y = net ? read_host(host, name) : read_line_name(name);
    if (y != 0) return y;

    // Nothing is closed for a connection this build cannot make.
    if (net && !name.empty() && !have_feature(FT_NETWORK)) {
        parser_printf("?Sorry, TCP/IP is not available on this system.\n");
        return -9;
    }
    if (core.local && line_is_open() >= 0 && !confirm_exit(1)) {
        core.success = 0;
        return 0;
    }
    bool was_net = settings.network != 0;
    if (line_is_open() >= 0 && (net || core.local)) line_close();
    plat_alarm(0);

    int lcl = -1;
    if (net) {
        if (name.empty()) {
            close_host(was_net);
            return 1;
        }
        lcl = 1;
        enter_network();
    } else {
        restore_saved_modem();
        settings.network = 0;
    }

    int r = line_open(name.c_str(), &lcl, settings.modem_type, settings.carrier_timeout);
    if (r < 0) {
        open_failed(r, name, net);
        return 0;
    }
    core.local = lcl;
    line.device_name = name;
    connection_opened();
    core.success = 1;
    return 1;
}

void connection_opened() {
    const std::string& name = line.device_name;
    settings.network = settings.modem_type < 0 ? 1 : 0;
    // A connection opened from the command line is closed by SET HOST
    // as one opened by it: back to no modem type.
    if (settings.network && !set_state.have_saved) {
        set_state.saved_modem_type = 0;
        set_state.saved_duplex = 0;
        set_state.have_saved = true;
    }
    std::string title = "Lorvet ";
    for (size_t i = 0; i < name.size() && i < 60; ++i)
        title += char(std::toupper((unsigned char)name[i]));
    set_title(title.c_str());
    core.speed = line_get_speed();
    debug(LOG_LABEL_TEXT_NUMBER, "set line", name.c_str(), core.local);
    // TELNET takes 255 as a command: in packets it is always prefixed.
    if (settings.network && settings.net_type == 1) enc.control_prefixed[255] = 1;
}

// TELNET: SET HOST's fields and opening (or resuming the open connection),
// then CONNECT.
int cmd_telnet(int) {
    int saved = settings.net_type;
    settings.net_type = NET_TCPIP;
    int r = set_connection(XYHOST, 0);
    if (r < 0) {
        settings.net_type = saved;
        return r;
    }
    if (r > 0 && settings.network && line_is_open() >= 0) connect_action();
    core.success = r > 0 ? 1 : 0;
    return r;
}

} // namespace lv
