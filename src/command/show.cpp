// The SHOW command: one report per subject, listing the settings in force
// under the names SET gives them. Reports read the owning subsystems'
// state directly, so what SHOW prints is what the program uses.
#include <algorithm>
#include <iterator>
#include <unistd.h>

#include "comm/net.h"
#include "comm/line.h"
#include "charsets/charsets.h"
#include "command/fields.h"
#include "command/set.h"
#include "core/features.h"
#include "core/settings.h"
#include "core/log.h"
#include "core/program.h"
#include "dialer/dialer.h"
#include "protocol/encode.h"
#include "protocol/packet.h"
#include "protocol/xfer.h"
#include "script/converse.h"
#include "script/macros.h"
#include "terminal/term_settings.h"

namespace lv {

namespace {

enum : int {
    SHPAR = 0,
    SHVER = 1,
    SHCOM = 2,
    SHPRO = 3,
    SHFIL = 4,
    SHLNG = 5,
    SHCOU = 6,
    SHMAC = 7,
    SHKEY = 8,
    SHSCR = 9,
    SHSER = 12,
    SHXMI = 13,
    SHATT = 14,
    SHMOD = 15,
    SHDFLT = 16,
    SHGLO = 17,
    SHARG = 18,
    SHARR = 19,
    SHVAR = 20,
    SHFUN = 21,
    SHTER = 23,
    SHESC = 24,
    SHDIA = 25,
    SHNET = 26,
    SHCSE = 29,
    SHFEA = 30,
    SHCTL = 31,
    SHEXI = 32,
    SHPRT = 33,
    SHCMD = 34,
    SHKVB = 35,
    SHSTA = 11,
};

constexpr int INV = KWF_INVISIBLE;
constexpr int ABR = KWF_INVISIBLE | KWF_ABBREV;

constexpr keytab show_keys[] = {
    {"arguments", SHARG, 0},
    {"arrays", SHARR, 0},
    {"attributes", SHATT, 0},
    {"character-sets", SHCSE, 0},
    {"com", SHCOM, ABR},
    {"comm", SHCOM, ABR},
    {"command", SHCMD, 0},
    {"communications", SHCOM, 0},
    {"control-prefixing", SHCTL, 0},
    {"count", SHCOU, 0},
    {"default", SHDFLT, INV},
    {"dial", SHDIA, 0},
    {"escape", SHESC, 0},
    {"exit", SHEXI, 0},
    {"features", SHFEA, 0},
    {"file", SHFIL, 0},
    {"functions", SHFUN, 0},
    {"globals", SHGLO, 0},
    {"k", SHKEY, ABR},
    {"key", SHKEY, 0},
    {"kverbs", SHKVB, 0},
    {"languages", SHLNG, 0},
    {"macros", SHMAC, 0},
    {"modem-signals", SHMOD, 0},
    {"network", SHNET, 0},
    {"parameters", SHPAR, INV},
    {"pr", SHPRT, ABR},
    {"printer", SHPRT, 0},
    {"protocol", SHPRO, 0},
    {"scripts", SHSCR, 0},
    {"server", SHSER, 0},
    {"status", SHSTA, 0},
    {"terminal", SHTER, 0},
    {"transmit", SHXMI, 0},
    {"variables", SHVAR, 0},
    {"versions", SHVER, 0},
    {"xmit", SHXMI, INV},
};

const char* on_off_text(int v) {
    return v ? "on" : "off";
}

// The visible keyword of a SET table with this value.
std::string keyword_name(const char* table, int value, const char* none = "?") {
    for (const auto& t : set_keyword_tables()) {
        if (std::string(t.name) != table) continue;
        for (const auto& k : t.table)
            if (k.value == value && !(k.flags & KWF_INVISIBLE)) return k.name;
        for (const auto& k : t.table)
            if (k.value == value) return k.name;
    }
    return none;
}

std::string control_char_name(int c) {
    static constexpr const char* names[] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL",
                                            "BS",  "HT",  "LF",  "VT",  "FF",  "CR",  "SO",  "SI",
                                            "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB",
                                            "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};
    if (c == 127) return "Ctrl-? (ASCII 127, DEL)";
    if (c < 0 || c > 31) return std::to_string(c);
    return std::string("Ctrl-") + char(c + 64) + " (ASCII " + std::to_string(c) + ", " + names[c] +
           ")";
}

const char* parity_name(int p) {
    switch (p) {
    case PAR_EVEN: return "even";
    case PAR_MARK: return "mark";
    case PAR_ODD: return "odd";
    case PAR_SPACE: return "space";
    default: return "none";
    }
}

const char* flow_name(int f) {
    switch (f) {
    case FLO_XONX: return "xon/xoff";
    case FLO_RTSC: return "rts/cts";
    case FLO_KEEP: return "keep";
    default: return "none";
    }
}

const char* carrier_name(int c) {
    return c == 0 ? "off" : c == 1 ? "on" : "auto";
}

const char* block_check_name(int b) {
    switch (b) {
    case 2: return "2 (12-bit checksum)";
    case 3: return "3 (16-bit CRC)";
    case 4: return "blank-free-2";
    default: return "1 (6-bit checksum)";
    }
}

const char* language_name(int i) {
    return i >= 0 && i < NLANGS ? langs[size_t(i)].name : "?";
}

void show_communications() {
    cmprintf("Line: %s, %s mode, %s\n", line.ttname.c_str(), core.local ? "local" : "remote",
             ttisopen() >= 0 ? "open" : "not open");
    if (settings.network) {
        cmprintf(" Network connection, type %s\n",
                 keyword_name("network", settings.nettype).c_str());
    } else {
        long s = core.speed;
        cmprintf(" Speed: %s\n", s > 0 ? (speed_text(s) + " bps").c_str() : "unknown");
    }
    cmprintf(" Parity: %s, flow-control: %s, duplex: %s\n", parity_name(settings.parity),
             flow_name(settings.flow), settings.duplex ? "half" : "full");
    cmprintf(" Carrier: %s", carrier_name(settings.carrier));
    if (settings.carrier == 1) cmprintf(", timeout %d seconds", settings.carrier_timeout);
    cmprintf("\n Handshake: %s\n",
             settings.turn ? std::to_string(settings.turnch).c_str() : "none");
    show_modem();
    cmprintf(" Escape character: %s\n", control_char_name(settings.escape).c_str());
    cmprintf(" Session debugging: %s\n", on_off_text(settings.debses));
}

void show_protocol() {
    cmprintf("Protocol parameters:      Send    Receive\n");
    cmprintf(" Packet length         %6d     %6d\n", neg.send_packet_length, neg.urpsiz);
    cmprintf(" Timeout               %6d     %6d\n", neg.send_timeout, neg.rtimo);
    cmprintf(" Padding               %6d     %6d\n", neg.send_padn, neg.mypadn);
    cmprintf(" Pad character         %6d     %6d\n", neg.send_padc, neg.mypadc);
    cmprintf(" Packet start          %6d     %6d\n", pkt.send_start, pkt.recv_start);
    cmprintf(" Packet end            %6d     %6d\n", neg.send_eol, pkt.eol);
    cmprintf(" Control prefix        %6c     %6c\n", char(neg.myctlq), char(neg.ctlq));
    cmprintf(" Pathnames             %6s     %6s\n", xfer.sendstrip ? "off" : "on",
             xfer.recvstrip ? "off" : "on");
    cmprintf(" Block check: %s\n", block_check_name(neg.bctr));
    cmprintf(" Window size: %d, retry limit: %d\n", neg.wslotr, neg.retry_set);
    cmprintf(" Repeat counts: %s, prefix: %c\n", on_off_text(neg.rpt_enabled), char(neg.myrptq));
    cmprintf(" Packet pause: %d ms, send delay: %d seconds\n", pkt.packet_pause_ms, settings.delay);
    cmprintf(" Locking shift: %s\n", neg.lscapu_forced == 2 ? "forced" : on_off_text(neg.lscapr));
    cmprintf(" Attribute packets: %s\n", on_off_text(neg.atcapr));
    cmprintf(" Buffers: send %d, receive %d\n", pkt.bigsbsiz, pkt.bigrbsiz);
}

void show_file() {
    cmprintf("File parameters:\n");
    cmprintf(" Type: %s\n", settings.binary ? "binary" : "text");
    cmprintf(" Names: %s\n", neg.fnconv ? "converted" : "literal");
    cmprintf(" Collision: %s\n", keyword_name("collision", settings.fncact).c_str());
    cmprintf(" Incomplete: %s\n", xfer.keepincomplete ? "keep" : "discard");
    cmprintf(" Display: %s\n", settings.fdispla == 3   ? "crt"
                               : settings.fdispla == 2 ? "fullscreen"
                               : settings.fdispla == 1 ? "serial"
                                                       : "none");
    cmprintf(" Bytesize: %d\n", xfer.fmask == 0x7F ? 7 : 8);
    cmprintf(" Character-set: %s\n", keyword_name("file charset", xfer.fcharset).c_str());
    cmprintf(" Unknown-char-set: %s\n", xfer.unkcs_keep ? "keep" : "discard");
}

void show_charsets() {
    int f = xfer.fcharset, t = xfer.tcharset;
    cmprintf(" File character-set: %s (%s)\n", keyword_name("file charset", f).c_str(),
             fcs_title(f));
    cmprintf(" Transfer character-set: %s (%s)", keyword_name("transfer charset", t).c_str(),
             tcs_title(t));
    if (t >= 0 && t < NTCSETS && *tcsinfo[size_t(t)].designator)
        cmprintf(", designator %s", tcsinfo[size_t(t)].designator);
    cmprintf("\n Language: %s\n", language_name(settings.language));
    cmprintf(" Unknown-char-set: %s\n", xfer.unkcs_keep ? "keep" : "discard");
    if (t == TC_TRANSP)
        cmprintf(" Text files are not translated\n");
    else if (t == TC_JEUC)
        cmprintf(" Japanese text files are converted to and from EUC\n");
    else if (!send_fn(t, f) && !recv_fn(t, f))
        cmprintf(" No translation between these sets\n");
    else
        cmprintf(" Sending: %s => %s; receiving: %s => %s\n", fcs_title(f), tcs_title(t),
                 tcs_title(t), fcs_title(f));
}

void show_attributes() {
    cmprintf("Attribute packets: %s\n", on_off_text(neg.atcapr));
    struct A {
        const char* name;
        int at;
    };
    for (A a : {A{"length", AT_LENK}, A{"type", AT_FTYP}, A{"date", AT_DATE},
                A{"character-set", AT_ENCO}, A{"disposition", AT_DISP}, A{"system-id", AT_SYSI}})
        cmprintf(" %-14s receive %-3s send %s\n", a.name, on_off_text(xfer.atenci[size_t(a.at)]),
                 on_off_text(xfer.atenco[size_t(a.at)]));
}

void show_ctlprefix() {
    cmprintf("control quote = %d, applied to (0 = unprefixed, 1 = prefixed):\n", neg.myctlq);
    auto row = [](int from, int to) {
        for (int i = from; i <= to; i += 8) {
            cmprintf(" ");
            for (int j = i; j < i + 8 && j <= to; ++j)
                cmprintf("%4d: %d ", j, enc.ctlprefix[size_t(j)]);
            cmprintf("\n");
        }
    };
    row(0, 31);
    row(127, 159);
    cmprintf(" %4d: %d\n", 255, enc.ctlprefix[255]);
}

void show_server() {
    cmprintf("Server timeout: %d\n", xfer.server_timeout);
    cmprintf("Server display: %s\n", on_off_text(xfer.server_display));
    // What a client may do here (ENABLE and DISABLE).
    static const struct {
        const char* name;
        int sv;
    } services[] = {{"assign", SV_ASG},    {"bye", SV_BYE},    {"cd", SV_CWD},  {"delete", SV_DEL},
                    {"directory", SV_DIR}, {"finish", SV_FIN}, {"get", SV_GET}, {"host", SV_HOS},
                    {"query", SV_QUE},     {"send", SV_SND},   {"set", SV_SET}, {"space", SV_SPA},
                    {"type", SV_TYP},      {"who", SV_WHO}};
    std::string on, off;
    for (const auto& v : services)
        (settings.server_enabled[size_t(v.sv)] ? on : off) += std::string(" ") + v.name;
    cmprintf("Enabled services:%s\n", on.empty() ? " none" : on.c_str());
    cmprintf("Disabled services:%s\n", off.empty() ? " none" : off.c_str());
}

void show_network() {
    cmprintf("Supported networks:\n");
    // A module that loaded but failed says why in its description.
    cmprintf("TCP/IP: %s%s\n", net.module_path.empty() ? "not available " : "",
             net_description().c_str());
    if (!net.module_path.empty()) cmprintf(" Module: %s\n", net.module_path.c_str());
    if (!net.module_text.empty()) cmprintf(" %s\n", net.module_text.c_str());
    if (net.module_path.empty() && !net.load_error.empty())
        cmprintf(" Not loaded: %s\n", net.load_error.c_str());
    cmprintf("DECnet LAT: not available\n");
    cmprintf("Network type for SET HOST: %s\n",
             settings.nettype ? keyword_name("network", settings.nettype).c_str() : "none");
    if (settings.network && ttisopen() >= 0)
        cmprintf("Connected to: %s (%s port %d), TELNET, local echo %s\n", line.ttname.c_str(),
                 net.addrtext.c_str(), net.port, on_off_text(tn_local_echo()));
    else if (settings.network)
        cmprintf("Connection to %s closed\n", line.ttname.c_str());
    else
        cmprintf("No network connection\n");
    cmprintf("TELNET echo: %s, newline-mode: %s, terminal-type: %s%s\n",
             settings.tn_echo ? "local" : "remote", on_off_text(settings.tn_nlm),
             net_ttype().c_str(), settings.tn_term.empty() ? " (the terminal type)" : "");
}

void show_scripts() {
    int lv = std::clamp(script.cmdlvl, 0, CMDSTKL);
    cmprintf(" Take echo: %s, take error: %s\n", on_off_text(script.take_echo),
             on_off_text(script.takerr[size_t(lv)]));
    cmprintf(" Macro echo: %s, macro error: %s\n", on_off_text(script.macro_echo),
             on_off_text(script.merror[size_t(lv)]));
    cmprintf(" Script echo: %s\n", on_off_text(settings.script_echo));
    cmprintf(" Input case: %s\n", script.inpcas[size_t(lv)] ? "observe" : "ignore");
    cmprintf(" Output pacing: %d ms\n", settings.pacing);
    show_input();
}

void show_command() {
    cmprintf(" Command bytesize: %d\n", cmstate.cmdmask == 127 ? 7 : 8);
    cmprintf(" Command recall-buffer-size: %d\n", cmstate.rsize);
    cmprintf(" Command retry: %s\n", on_off_text(loop.cmdretry));
    cmprintf(" Command quoting: %s\n", on_off_text(cmstate.cmdquoting));
    cmprintf(" Prompt: %s\n", cmstate.prmtext.c_str());
    cmprintf(" Quiet: %s, background: %s\n", on_off_text(core.quiet),
             on_off_text(core.backgrd > 0));
}

void show_macros() {
    for (const auto& m : script.mactab) {
        if (m.name.empty() || m.name[0] == '_') continue;
        cmprintf("%s = %s\n", m.name.c_str(), m.def.c_str());
    }
}

void show_globals() {
    bool any = false;
    for (size_t i = 33; i < 127; ++i) {
        if (script.globals[i].empty()) continue;
        cmprintf(" \\%%%c = %s\n", char(i), script.globals[i].text.c_str());
        any = true;
    }
    if (!any) cmprintf(" No variables defined\n");
}

void show_arguments() {
    if (script.maclvl < 0) {
        cmprintf(" No macro arguments at top level\n");
        return;
    }
    const MacLevel& m = script.macs[size_t(script.maclvl)];
    for (int i = 0; i < 10; ++i)
        if (!m.args[size_t(i)].empty())
            cmprintf(" \\%%%d = %s\n", i, m.args[size_t(i)].text.c_str());
}

void show_arrays() {
    bool any = false;
    for (int i = 0; i < 27; ++i) {
        if (!script.arraysize[size_t(i)]) continue;
        cmprintf(" \\&%c[%d]\n", i == 0 ? '@' : char('a' + i - 1), script.arraysize[size_t(i)]);
        any = true;
    }
    if (!any) cmprintf(" No arrays declared\n");
}

void show_variables() {
    for (const auto& k : variable_table()) {
        if (k.flags & KWF_INVISIBLE) continue;
        cmprintf(" \\v(%s) = %s\n", k.name, varvalue(k.name).c_str());
    }
}

void show_functions() {
    for (const auto& k : function_table())
        if (!(k.flags & KWF_INVISIBLE)) cmprintf(" \\f%s()\n", k.name);
}

void show_modem_signals() {
    if (ttisopen() < 0 || !core.local) {
        cmprintf(" Communication device not open\n");
        return;
    }
    int s = ttmodemsig();
    if (s < 0) {
        cmprintf(" Modem signals unavailable in this version\n");
        return;
    }
    cmprintf(" Carrier Detect      (CD):  %s\n", s & MS_CD ? "On" : "Off");
    cmprintf(" Dataset Ready       (DSR): %s\n", s & MS_DSR ? "On" : "Off");
    cmprintf(" Clear To Send       (CTS): %s\n", s & MS_CTS ? "On" : "Off");
    cmprintf(" Ring Indicator      (RI):  %s\n", s & MS_RI ? "On" : "Off");
    cmprintf(" Data Terminal Ready (DTR): %s\n", s & MS_DTR ? "On" : "Off");
    cmprintf(" Request To Send     (RTS): %s\n", s & MS_RTS ? "On" : "Off");
}

int show_subject(int x) {
    switch (x) {
    case SHPAR:
    case SHSTA:
        show_communications();
        show_protocol();
        show_file();
        return 1;
    case SHVER: cmprintf("%s, for%s\n", versio, core.platform_text.c_str()); return 1;
    case SHCOM: show_communications(); return 1;
    case SHPRO: show_protocol(); return 1;
    case SHFIL: show_file(); return 1;
    case SHLNG:
    case SHCSE: show_charsets(); return 1;
    case SHCOU:
        cmprintf(" Count = %d\n", script.count[size_t(std::clamp(script.cmdlvl, 0, CMDSTKL))]);
        return 1;
    case SHMAC: show_macros(); return 1;
    case SHSCR: show_scripts(); return 1;
    case SHSER: show_server(); return 1;
    case SHATT: show_attributes(); return 1;
    case SHMOD: show_modem_signals(); return 1;
    case SHDFLT: {
        char b[4096];
        cmprintf("%s\n", getcwd(b, sizeof b) ? b : "?");
        return 1;
    }
    case SHGLO: show_globals(); return 1;
    case SHARG: show_arguments(); return 1;
    case SHARR: show_arrays(); return 1;
    case SHVAR: show_variables(); return 1;
    case SHFUN: show_functions(); return 1;
    case SHESC:
        cmprintf(" Escape character: %s\n", control_char_name(settings.escape).c_str());
        return 1;
    case SHNET: show_network(); return 1;
    case SHFEA:
        cmprintf(" Sliding windows, long packets, attribute packets, locking shifts\n");
        for (const auto& f : feature_table())
            cmprintf(" %s: %savailable\n", f.what, have_feature(f.id) ? "" : "not ");
        cmprintf(" DECnet LAT: not available\n");
        return 1;
    case SHCTL: show_ctlprefix(); return 1;
    case SHEXI:
        cmprintf(" Exit status: %d\n Exit warning: %s\n", core.exit_status,
                 on_off_text(settings.xitwarn));
        return 1;
    case SHPRT:
        cmprintf(" Printer: %s\n",
                 settings.printer.empty() ? "PRN (the print program)" : settings.printer.c_str());
        return 1;
    case SHCMD: show_command(); return 1;
    case SHDIA: show_dial(); return 1;
    case SHTER: show_terminal(); return 1;
    case SHXMI: show_transmit(); return 1;
    case SHKEY: return show_key();
    case SHKVB: return show_kverbs();
        // Their subsystems are not built yet.
        cmprintf("Not working yet - %s\n", keyword_name("show", x).c_str());
        return 0;
    }
    return -2;
}

} // namespace

KeyTable show_table() {
    return show_keys;
}

int doshow(int) {
    int x = cmkey(show_keys, "", "parameters", cmdpreproc);
    if (x < 0) return x;
    int y = cmcfm();
    if (y < 0) return y;
    int r = show_subject(x);
    core.success = r > 0 ? 1 : 0;
    return r;
}

} // namespace lv
