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
constexpr keytab duplex_keys[] = {{"full", 0, 0}, {"half", 1, 0}};
constexpr keytab flow_keys[] = {{"keep", FLO_KEEP, 0},
                                {"none", FLO_NONE, 0},
                                {"rts/cts", FLO_RTSC, 0},
                                {"xon/xoff", FLO_XONX, 0}};
constexpr keytab handshake_keys[] = {{"bell", 7, 0},  {"code", 998, 0}, {"cr", 13, 0},
                                     {"esc", 27, 0},  {"lf", 10, 0},    {"none", 999, 0},
                                     {"xoff", 19, 0}, {"xon", 17, 0}};
constexpr keytab parity_keys[] = {{"even", PAR_EVEN, 0},
                                  {"mark", PAR_MARK, 0},
                                  {"none", PAR_NONE, 0},
                                  {"odd", PAR_ODD, 0},
                                  {"space", PAR_SPACE, 0}};
constexpr keytab speed_keys[] = {
    {"0", 0, INV},        {"110", 11, 0},       {"115200", 11520, 0}, {"1200", 120, 0},
    {"14400", 1440, 0},   {"150", 15, 0},       {"19200", 1920, 0},   {"200", 20, 0},
    {"230400", 23040, 0}, {"2400", 240, 0},     {"300", 30, 0},       {"3600", 360, 0},
    {"38400", 3840, 0},   {"460800", 46080, 0}, {"4800", 480, 0},     {"50", 5, 0},
    {"57600", 5760, 0},   {"600", 60, 0},       {"7200", 720, 0},     {"75", 7, 0},
    {"921600", 92160, 0}, {"9600", 960, 0},
};
// DECnet LAT has no module on this platform: accepted but not offered.
constexpr keytab network_keys[] = {{"decnet", 4, INV}, {"tcp/ip", 1, 0}};
constexpr keytab carrier_keys[] = {{"auto", 2, 0}, {"off", 0, 0}, {"on", 1, 0}};
constexpr keytab telnet_keys[] = {{"echo", 0, 0}, {"newline-mode", 2, 0}, {"terminal-type", 1, 0}};
constexpr keytab telnet_echo_keys[] = {
    {"local", 1, 0}, {"off", 0, INV}, {"on", 1, INV}, {"remote", 0, 0}};

// Groups whose subsystem is not built yet: their keywords are parsed so
// that help and completion work.
constexpr keytab dial_keys[] = {
    {"dial-command", 11, 0},  {"directory", 10, 0},    {"display", 4, 0},
    {"hangup", 0, 0},         {"init-string", 1, 0},   {"lorvet-spoof", 2, 0},
    {"mnp-enable", 6, 0},     {"modem-hangup", 12, 0}, {"prefix", 13, 0},
    {"speed-matching", 5, 0}, {"timeout", 3, 0},
};
// SET LINE names of the numbered ports. Digits alone name an inherited
// descriptor on this platform, as they do for the line layer.
// SET LINE 1 .. 8 are the numbered ports too; an inherited descriptor
// is written _N.
constexpr keytab port_keys[] = {
    {"1", 1, INV},  {"2", 2, INV},  {"3", 3, INV},  {"4", 4, INV},  {"5", 5, INV},  {"6", 6, INV},
    {"7", 7, INV},  {"8", 8, INV},  {"com1", 1, 0}, {"com2", 2, 0}, {"com3", 3, 0}, {"com4", 4, 0},
    {"com5", 5, 0}, {"com6", 6, 0}, {"com7", 7, 0}, {"com8", 8, 0},
};

// Applies the flow setting to an open local terminal line at once, so what
// the device does matches what SHOW says.
void condition_line() {
    if (!core.local || ttisopen() < 0 || line.ttmodem < 0 || !line.ops) return;
    if (!std::strcmp(line.ops->kind, "con")) return; // the user's own terminal
    ttvtmode(-1, settings.flow);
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
    if (x == FLO_XONX)
        for (int c : {17, 19, 145, 147})
            enc.ctlprefix[size_t(c)] = 1;
    condition_line();
    return 1;
}

int set_handshake() {
    int x = cmkey(handshake_keys, "", "none", cmdpreproc);
    if (x < 0) return x;
    if (x == 998) {
        int n = 0;
        int y = cmnum("ASCII value", "", 10, n, cmdpreproc);
        if (y < 0) return y;
        if (!((n >= 1 && n <= 31) || n == 127)) {
            cmprintf("?Character must be in ASCII control range\n");
            return -9;
        }
        x = n;
    }
    int y = cmcfm();
    if (y < 0) return y;
    // Every accepted code, DEL included, turns handshaking on; only NONE
    // turns it off.
    settings.turn = x <= 127 ? 1 : 0;
    settings.turnch = x;
    return 1;
}

int set_parity() {
    int x = keyword_confirmed(parity_keys, "", "none");
    if (x < 0) return x;
    settings.parity = x;
    neg.ebqflg = x != PAR_NONE ? 1 : 0;
    return 1;
}

int set_speed() {
    if (settings.network) {
        cmprintf("\n?Speed cannot be set for network connections\n");
        return -9;
    }
    std::string help = "Transmission rate for " + line.ttname + " in bits per second";
    int x = cmkey(speed_keys, help.c_str(), "", cmdpreproc);
    if (x == -3) {
        cmprintf("?value required\n");
        return -9;
    }
    if (x < 0) return x;
    int y = cmcfm();
    if (y < 0) return y;
    if (!core.local || ttisopen() < 0) {
        cmprintf("?Sorry, you must SET LINE first\n");
        return -9;
    }
    long speed = x == 7 ? 75 : long(x) * 10;
    // Speed 0 would hang a Linux line up; speeds without a termios rate
    // (3600, 7200, 14400) are refused by the line layer.
    if (ttsetspeed(speed) < 0) {
        cmprintf("?Unsupported line speed - %ld\n", speed);
        return -9;
    }
    long now = ttgetspeed();
    core.speed = now;
    if (now != speed) {
        cmprintf("?SET SPEED fails, speed is %ld\n", now);
        return -9;
    }
    if (interactive()) cmprintf("%s, %s bps\n", line.ttname.c_str(), speed_text(now).c_str());
    return 1;
}

int set_modem() {
    std::vector<keytab> t;
    for (int i = 0; i < nmdm; ++i)
        t.push_back({mdmtab[i].name, mdmtab[i].value, mdmtab[i].flags});
    int x = keyword_confirmed(t, "type of modem", "none");
    if (x < 0) return x;
    settings.mdmtyp = x;
    dial_modem_changed();
    return 1;
}

int set_network() {
    // DECnet LAT has no service on this platform; TCP/IP needs its module.
    int x =
        cmkey(network_keys, "Network type", have_feature(FT_NETWORK) ? "tcp/ip" : "", cmdpreproc);
    if (x < 0) return x;
    if (x == 4) {
        cmprintf("?Sorry, DECnet is not available on this system.\n");
        return -9;
    }
    if (x == 1 && !have_feature(FT_NETWORK)) {
        cmprintf("?Sorry, TCP/IP is not available on this system.\n");
        return -9;
    }
    int y = cmcfm();
    if (y < 0) return y;
    settings.nettype = x;
    return 1;
}

int set_carrier() {
    int x = cmkey(carrier_keys, "", "auto", cmdpreproc);
    if (x < 0) return x;
    int t = settings.carrier_timeout;
    if (x == 1) {
        int y = cmnum("Carrier wait timeout, seconds", "0", 10, t, cmdpreproc);
        if (y == -2) {
            cmprintf("%s?Not a number: %s\n", cmstate.cmflgs == 1 ? "" : "\n",
                     cmstate.atmbuf.c_str());
            return -9;
        }
        if (y < 0) return y;
        if (t < 0) {
            cmprintf("?A positive number, please\n");
            return -9;
        }
    }
    int y = cmcfm();
    if (y < 0) return y;
    settings.carrier = ttscarr(x);
    settings.carrier_timeout = t;
    return 1;
}

int set_telnet() {
    int x = cmkey(telnet_keys, "parameter for TELNET negotiations", "", cmdpreproc);
    if (x < 0) return x;
    switch (x) {
    case 0:
        return set_keyword(settings.tn_echo, telnet_echo_keys, "initial TELNET echoing state",
                           "local");
    case 1: {
        std::string s;
        int y = cmtxt("terminal type for TELNET connections", "", s, nullptr);
        if (y < 0 && y != -3) return y;
        // The peer takes at most 40 characters.
        if (y != -3 && s.size() > size_t(TN_TTYPEMAX)) {
            cmprintf("?Terminal type too long, %d characters at most\n", TN_TTYPEMAX);
            return -9;
        }
        settings.tn_term = y == -3 ? std::string() : s;
        return 1;
    }
    default: return set_on_off(settings.tn_nlm);
    }
}

int set_dial() {
    int y = cmkey(dial_keys, "", "", cmdpreproc);
    return y < 0 ? y : setdial(y);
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
    if (!setstate.have_saved) return;
    settings.duplex = setstate.saved_duplex;
    settings.mdmtyp = setstate.saved_mdmtyp < 0 ? 0 : setstate.saved_mdmtyp;
    setstate.have_saved = false;
}

// SET HOST's fields: the host and its service into name, left empty to
// close the connection (SET HOST) or resume it (TELNET). 0 to go on, 1
// when TELNET finds the connection open already, else the code to return.
int read_host(int host, std::string& name) {
    if (settings.nettype != 1) {
        cmprintf("?Network type not supported\n");
        return -9;
    }
    std::string h;
    int y =
        cmfld(host ? "IP host name or number,\n or carriage return to close an open connection"
                   : "IP host name or number,\n or carriage return to resume an open connection",
              "", h, cmdpreproc);
    if (y < 0 && y != -3) return y;
    if (h.empty()) {
        if ((y = cmcfm()) < 0) return y;
        if (!host && settings.network && ttisopen() >= 0) return 1;
        // SET HOST alone leaves a connection the peer has already closed
        // as it leaves an open one; only TELNET needs one to resume.
        if (!settings.network || (!host && ttisopen() < 0)) {
            cmprintf("?Host name or address required\n");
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
        y = cmfld("TCP service name or number,\n or carriage return for telnet (23)", "23", svc,
                  cmdpreproc);
        if (y < 0 && y != -3) return y;
        if (!svc.empty()) name = (ipv6 ? "[" + name + "]" : name) + ":" + svc;
    }
    if ((y = cmcfm()) < 0) return y;
    // A name cut to fit would connect somewhere else.
    std::string hostpart, svc;
    if (net_split_host(name, hostpart, svc) && hostpart.size() > size_t(NET_HOSTMAX)) {
        cmprintf("?Host name too long, %d characters at most\n", NET_HOSTMAX);
        return -9;
    }
    return 0;
}

// SET LINE's field: the device name into name. 0 to go on, else the code
// to return.
int read_line_name(std::string& name) {
    const char* env = std::getenv("LV_LINE");
    std::string dflt = env && *env ? env : dftty;
    int y = cmtxt("Communication device name", dflt.c_str(), name, cmdpreproc);
    if (y < 0 && y != -3) return y;
    if (y == -3 || name.empty()) name = dflt;
    // 1 .. 8 and COM1 .. COM8 in any case are the numbered ports.
    int k = kwexact(port_keys, name);
    if (k > 0) name = "com" + std::to_string(k);
    if (name[0] == '_') {
        // An inherited descriptor.
        std::string fd = name.substr(1);
        if (fd.empty() || fd.size() > 9 ||
            fd.find_first_not_of("0123456789") != std::string::npos) {
            cmprintf("?Invalid format for file handle\n");
            return -9;
        }
        name = fd;
    }
    if (name.size() > size_t(DEVNAMLEN)) {
        cmprintf("?Device name too long, %d characters at most\n", DEVNAMLEN);
        return -9;
    }
    return 0;
}

// SET HOST with no name: back to the default line, the network off.
void close_host(bool was_net) {
    if (was_net && interactive()) cmprintf(" Closing connection\n");
    line.ttname = dftty;
    core.local = dfloc;
    settings.network = 0;
    restore_saved_modem();
    core.success = 1;
}

// A network connection takes the network's modem type and full duplex;
// the serial ones are put aside for when it is closed.
void enter_network() {
    if (!setstate.have_saved) {
        setstate.saved_mdmtyp = settings.mdmtyp;
        setstate.saved_duplex = settings.duplex;
        setstate.have_saved = true;
    }
    settings.mdmtyp = -settings.nettype;
    settings.duplex = 0;
}

// The connection could not be opened (ttopen's code r): why, and back to
// the default line.
void open_failed(int r, const std::string& name, bool net) {
    switch (r) {
    case -2:
        cmprintf("?Timed out, no carrier.\n");
        cmprintf("Try SET CARRIER OFF and SET LINE again, or else\n");
        cmprintf("SET MODEM, SET LINE, and then DIAL.\n");
        break;
    case -3: cmprintf("Sorry, access to lock denied: %s\n", name.c_str()); break;
    case -5: cmprintf("Sorry, device is in use: %s\n", name.c_str()); break;
    default: {
        std::string why = line.open_error;
        if (net && lv::net.last_errno) why = std::strerror(lv::net.last_errno);
        if (!net && !name.empty() && name.find_first_not_of("0123456789") == std::string::npos &&
            fcntl(std::atoi(name.c_str()), F_GETFD) < 0)
            cmprintf("Sorry, descriptor %s is not open\n", name.c_str());
        else if (why.empty())
            cmprintf("Sorry, can't open connection: %s\n", name.c_str());
        else
            cmprintf("Sorry, can't open connection: %s: %s\n", name.c_str(), why.c_str());
    }
    }
    core.local = dfloc;
    line.ttname = dftty;
    core.speed = ttgetspeed();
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
        cmprintf("?Sorry, TCP/IP is not available on this system.\n");
        return -9;
    }
    if (core.local && ttisopen() >= 0 && !okexit(1)) {
        core.success = 0;
        return 0;
    }
    bool was_net = settings.network != 0;
    if (ttisopen() >= 0 && (net || core.local)) ttclos();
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

    int r = ttopen(name.c_str(), &lcl, settings.mdmtyp, settings.carrier_timeout);
    if (r < 0) {
        open_failed(r, name, net);
        return 0;
    }
    core.local = lcl;
    line.ttname = name;
    connection_opened();
    core.success = 1;
    return 1;
}

void connection_opened() {
    const std::string& name = line.ttname;
    settings.network = settings.mdmtyp < 0 ? 1 : 0;
    // A connection opened from the command line is closed by SET HOST
    // as one opened by it: back to no modem type.
    if (settings.network && !setstate.have_saved) {
        setstate.saved_mdmtyp = 0;
        setstate.saved_duplex = 0;
        setstate.have_saved = true;
    }
    std::string title = "Lorvet ";
    for (size_t i = 0; i < name.size() && i < 60; ++i)
        title += char(std::toupper((unsigned char)name[i]));
    settitle(title.c_str());
    core.speed = ttgetspeed();
    debug(F111, "set line", name.c_str(), core.local);
    // TELNET takes 255 as a command: in packets it is always prefixed.
    if (settings.network && settings.nettype == 1) enc.ctlprefix[255] = 1;
}

// TELNET: SET HOST's fields and opening (or resuming the open connection),
// then CONNECT.
int dotelnet(int) {
    int saved = settings.nettype;
    settings.nettype = NET_TCPIP;
    int r = set_connection(XYHOST, 0);
    if (r < 0) {
        settings.nettype = saved;
        return r;
    }
    if (r > 0 && settings.network && ttisopen() >= 0) conect();
    core.success = r > 0 ? 1 : 0;
    return r;
}

} // namespace lv
