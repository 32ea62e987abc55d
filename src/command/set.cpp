// The SET command: one keyword from the parameter table, then that
// parameter's own fields. Each value is stored where the subsystem that
// uses it keeps it (the packet layer's NegState, the transfer's XferState,
// the shared Settings, the line, the command levels); SET keeps no copies.
// With the remote flag the parameters a server takes are encoded into a
// generic "set" request instead, and only the ones documented as such are
// stored locally as well. Subjects whose subsystem is not built yet parse
// their keyword and say plainly that they are not working yet.
#include "command/set.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>

#include "charsets/charsets.h"
#include "comm/net.h"
#include "comm/line.h"
#include "command/fields.h"
#include "command/commands.h"
#include "core/subsystems.h"
#include "core/features.h"
#include "core/settings.h"
#include "core/log.h"
#include "core/program.h"
#include "core/platform/platform.h"
#include "dialer/dialer.h"
#include "protocol/encode.h"
#include "protocol/generic.h"
#include "protocol/packet.h"
#include "protocol/xfer_display.h"
#include "protocol/xfer.h"
#include "script/converse.h"
#include "script/macros.h"
#include "terminal/term_settings.h"

namespace lv {

SetState setstate;

namespace {

constexpr int INV = KWF_INVISIBLE;
constexpr int ABR = KWF_INVISIBLE | KWF_ABBREV;

// All tables sorted by byte value.
constexpr keytab prmtab[] = {
    {"attributes", XYATTR, 0},
    {"b", XYBACK, ABR},
    {"ba", XYBACK, ABR},
    {"background", XYBACK, 0},
    {"baud", XYSPEE, INV},
    {"block-check", XYBCHK, 0},
    {"buffers", XYBUF, 0},
    {"carrier", XYCARR, 0},
    {"case", XYCASE, 0},
    {"command", XYCMD, 0},
    {"con", XYQCTL, ABR},
    {"console", XYCMD, INV},
    {"control-character", XYQCTL, 0},
    {"count", XYCOUN, 0},
    {"d", XYDELA, ABR},
    {"de", XYDELA, ABR},
    {"debug", XYDEBU, INV},
    {"default", XYDFLT, INV},
    {"delay", XYDELA, 0},
    {"dial", XYDIAL, 0},
    {"duplex", XYDUPL, 0},
    {"escape-character", XYESC, 0},
    {"exit", XYEXIT, 0},
    {"file", XYFILE, 0},
    {"flow-control", XYFLOW, 0},
    {"handshake", XYHAND, 0},
    {"host", XYHOST, 0},
    {"i", XYINPU, ABR},
    {"in", XYINPU, ABR},
    {"incomplete", XYIFD, INV},
    {"input", XYINPU, 0},
    {"key", XYKEY, 0},
    {"l", XYLINE, ABR},
    {"language", XYLANG, 0},
    {"line", XYLINE, 0},
    {"local-echo", XYLCLE, INV},
    {"macro", XYMACR, 0},
    {"modem-dialer", XYMODM, 0},
    {"network", XYNET, 0},
    {"output", XYOUTP, 0},
    {"parity", XYPARI, 0},
    {"port", XYLINE, INV},
    {"pr", XYPROM, ABR},
    {"printer", XYPRTR, 0},
    {"prompt", XYPROM, 0},
    {"quiet", XYQUIE, 0},
    {"receive", XYRECV, 0},
    {"repeat", XYREPT, 0},
    {"retry-limit", XYRETR, 0},
    {"script", XYSCRI, 0},
    {"send", XYSEND, 0},
    {"server", XYSERV, 0},
    {"speed", XYSPEE, 0},
    {"take", XYTAKE, 0},
    {"telnet", XYTEL, 0},
    {"terminal", XYTERM, 0},
    {"transfer", XYXFER, 0},
    {"transmit", XYXMIT, 0},
    {"unknown-char-set", XYUNCS, 0},
    {"window-size", XYWIND, 0},
    {"xfer", XYXFER, INV},
    {"xmit", XYXMIT, INV},
};

// What REMOTE SET offers.
constexpr keytab rmstab[] = {
    {"attributes", XYATTR, 0}, {"block-check", XYBCHK, 0}, {"file", XYFILE, 0},
    {"incomplete", XYIFD, 0},  {"receive", XYRECV, 0},     {"retry", XYRETR, 0},
    {"server", XYSERV, 0},     {"transfer", XYXFER, 0},    {"window", XYWIND, 0},
};

constexpr keytab onoff[] = {{"off", 0, 0}, {"on", 1, 0}};
constexpr keytab blktab[] = {{"1", 1, 0}, {"2", 2, 0}, {"3", 3, 0}, {"blank-free-2", 4, 0}};
constexpr keytab dbgtab[] = {{"off", 0, 0}, {"on", 1, 0}, {"session", 2, 0}};
constexpr keytab dpxtab[] = {{"full", 0, 0}, {"half", 1, 0}};
constexpr keytab flotab[] = {{"keep", FLO_KEEP, 0},
                             {"none", FLO_NONE, 0},
                             {"rts/cts", FLO_RTSC, 0},
                             {"xon/xoff", FLO_XONX, 0}};
constexpr keytab hshtab[] = {{"bell", 7, 0}, {"code", 998, 0}, {"cr", 13, 0},   {"esc", 27, 0},
                             {"lf", 10, 0},  {"none", 999, 0}, {"xoff", 19, 0}, {"xon", 17, 0}};
constexpr keytab ifdtab[] = {{"discard", 0, 0}, {"keep", 1, 0}};
constexpr keytab partab[] = {{"even", PAR_EVEN, 0},
                             {"mark", PAR_MARK, 0},
                             {"none", PAR_NONE, 0},
                             {"odd", PAR_ODD, 0},
                             {"space", PAR_SPACE, 0}};
constexpr keytab pfxtab[] = {{"prefixed", 1, 0}, {"unprefixed", 0, 0}};
constexpr keytab rpttab[] = {{"counts", 0, 0}, {"prefix", 2, 0}};
constexpr keytab spdtab[] = {
    {"0", 0, INV},        {"110", 11, 0},       {"115200", 11520, 0}, {"1200", 120, 0},
    {"14400", 1440, 0},   {"150", 15, 0},       {"19200", 1920, 0},   {"200", 20, 0},
    {"230400", 23040, 0}, {"2400", 240, 0},     {"300", 30, 0},       {"3600", 360, 0},
    {"38400", 3840, 0},   {"460800", 46080, 0}, {"4800", 480, 0},     {"50", 5, 0},
    {"57600", 5760, 0},   {"600", 60, 0},       {"7200", 720, 0},     {"75", 7, 0},
    {"921600", 92160, 0}, {"9600", 960, 0},
};
constexpr keytab srvtab[] = {{"display", 1, 0}, {"timeout", 0, 0}};
constexpr keytab xfrtab[] = {{"character-set", 1, 0}, {"locking-shift", 2, 0}};
constexpr keytab tcstab[] = {
    {"ascii", 1, 0},   {"cyrillic-iso", 4, 0}, {"hebrew-iso", 6, 0}, {"japanese-euc", 5, 0},
    {"l", 2, ABR},     {"la", 2, ABR},         {"lat", 2, ABR},      {"lati", 2, ABR},
    {"latin", 2, ABR}, {"latin1-iso", 2, 0},   {"latin2-iso", 3, 0}, {"transparent", 0, 0},
};
constexpr keytab lstab[] = {{"forced", 2, 0}, {"off", 0, 0}, {"on", 1, 0}};
constexpr keytab langtab[] = {
    {"ascii", 0, INV},     {"danish", 12, 0},    {"dutch", 1, 0},        {"english", 0, INV},
    {"finnish", 2, 0},     {"french", 3, 0},     {"german", 4, 0},       {"hebrew", 16, INV},
    {"hungarian", 5, INV}, {"icelandic", 13, 0}, {"italian", 6, INV},    {"japanese", 15, INV},
    {"none", 0, 0},        {"norwegian", 7, 0},  {"portuguese", 8, INV}, {"russian", 14, 0},
    {"spanish", 9, INV},   {"swedish", 10, 0},   {"ukrainian", 14, 0},
};
constexpr keytab taktab[] = {{"echo", 0, 0}, {"error", 1, 0}, {"off", 2, INV}, {"on", 3, INV}};
constexpr keytab mactab[] = {{"echo", 0, 0}, {"error", 1, 0}};
// DECnet LAT has no module on this platform: accepted but not offered.
constexpr keytab nettab[] = {{"decnet", 4, INV}, {"tcp/ip", 1, 0}};
constexpr keytab crrtab[] = {{"auto", 2, 0}, {"off", 0, 0}, {"on", 1, 0}};
constexpr keytab cmdtab_[] = {
    {"bytesize", 0, 0}, {"quoting", 3, 0}, {"recall-buffer-size", 1, 0}, {"retry", 2, 0}};
constexpr keytab scrtab[] = {{"echo", 0, 0}};
constexpr keytab tnttab[] = {{"echo", 0, 0}, {"newline-mode", 2, 0}, {"terminal-type", 1, 0}};
constexpr keytab tnetab[] = {{"local", 1, 0}, {"off", 0, INV}, {"on", 1, INV}, {"remote", 0, 0}};
constexpr keytab outtab[] = {{"pacing", 0, 0}};
constexpr keytab xittab[] = {{"status", 0, 0}, {"warning", 1, 0}};

// SET FILE.
enum {
    XYFILN = 0,
    XYFILT = 1,
    XYFILW = 2,
    XYFILD = 3,
    XYFILC = 4,
    XYFILL = 6,
    XYFILX = 9,
    XYFILB = 12,
    XYFILI = 14
};
constexpr keytab filtab[] = {
    {"bytesize", XYFILB, 0}, {"character-set", XYFILC, 0}, {"collision", XYFILX, 0},
    {"display", XYFILD, 0},  {"incomplete", XYFILI, 0},    {"names", XYFILN, 0},
    {"type", XYFILT, 0},     {"warning", XYFILW, INV},
};
constexpr keytab rfiltab[] = {{"collision", XYFILX, 0},
                              {"names", XYFILN, 0},
                              {"record-length", XYFILL, 0},
                              {"type", XYFILT, 0}};
constexpr keytab colxtab[] = {
    {"append", XYFX_A, 0},         {"backup", XYFX_B, 0},    {"discard", XYFX_D, 0},
    {"no-supersede", XYFX_D, INV}, {"overwrite", XYFX_X, 0}, {"rename", XYFX_R, 0},
    {"update", XYFX_U, 0},
};
constexpr keytab fntab[] = {{"converted", 1, 0}, {"literal", 0, 0}};
constexpr keytab fttab[] = {{"binary", 1, 0}, {"text", 0, 0}};
constexpr keytab thermtab[] = {{"no-thermometer", 0, 0}, {"thermometer", 1, 0}};
constexpr keytab fdtab[] = {{"crt", 3, 0},  {"fullscreen", 2, 0}, {"none", 0, 0},  {"off", 0, INV},
                            {"on", 1, INV}, {"quiet", 0, INV},    {"serial", 1, 0}};
constexpr keytab fcstab[] = {
    {"apple-quickdraw", 21, INV},
    {"ascii", 0, 0},
    {"british", 1, 0},
    {"canadian-french", 5, 0},
    {"cp437", 18, 0},
    {"cp850", 19, 0},
    {"cp852", 20, 0},
    {"cp862-hebrew", 34, 0},
    {"cp866-cyrillic", 25, 0},
    {"cyrillic-iso", 24, 0},
    {"danish", 9, 0},
    {"dec-kanji", 31, 0},
    {"dec-multinational", 16, 0},
    {"dg-international", 22, 0},
    {"dutch", 2, 0},
    {"finnish", 3, 0},
    {"fr-canadian", 5, INV},
    {"french", 4, 0},
    {"german", 6, 0},
    {"he", 33, ABR},
    {"heb", 33, ABR},
    {"hebr", 33, ABR},
    {"hebre", 33, ABR},
    {"hebrew", 33, ABR},
    {"hebrew-7", 32, 0},
    {"hebrew-iso", 33, 0},
    {"hp-roman8", 23, 0},
    {"hungarian", 7, 0},
    {"italian", 8, 0},
    {"japanese-euc", 30, 0},
    {"jis7-kanji", 28, 0},
    {"koi8-cyrillic", 27, 0},
    {"l", 14, ABR},
    {"la", 14, ABR},
    {"lat", 14, ABR},
    {"lati", 14, ABR},
    {"latin", 14, ABR},
    {"latin1-iso", 14, 0},
    {"latin2-iso", 15, 0},
    {"macintosh-latin", 21, 0},
    {"next-multinational", 17, 0},
    {"norwegian", 9, 0},
    {"portuguese", 10, 0},
    {"shift-jis-kanji", 29, 0},
    {"short-koi", 26, 0},
    {"spanish", 11, 0},
    {"swedish", 12, 0},
    {"swiss", 13, 0},
};

// SET SEND and SET RECEIVE.
enum { XYPATH = 71, XYPAUS = 21 };
constexpr keytab srtab[] = {
    {"control-prefix", XYQCTL, 0}, {"end-of-packet", XYEOL, 0}, {"packet-length", XYLEN, 0},
    {"pad-character", XYPADC, 0},  {"padding", XYNPAD, 0},      {"pathnames", XYPATH, 0},
    {"pause", XYPAUS, 0},          {"quote", XYQCTL, INV},      {"start-of-packet", XYMARK, 0},
    {"timeout", XYTIMO, 0},
};
constexpr keytab rrtab[] = {{"packet-length", XYLEN, 0}, {"timeout", XYTIMO, 0}};

// SET ATTRIBUTES.
constexpr keytab atttab[] = {
    {"all", AT_XALL, 0},        {"character-set", AT_ENCO, 0},
    {"date", AT_DATE, 0},       {"disposition", AT_DISP, 0},
    {"encoding", AT_ENCO, INV}, {"length", AT_LENK, 0},
    {"off", AT_ALLN, 0},        {"on", AT_ALLY, 0},
    {"system-id", AT_SYSI, 0},  {"type", AT_FTYP, 0},
};

// Groups whose subsystem is not built yet: their keywords are parsed so
// that help and completion work.
constexpr keytab dialtab[] = {
    {"dial-command", 11, 0},  {"directory", 10, 0},    {"display", 4, 0},
    {"hangup", 0, 0},         {"init-string", 1, 0},   {"lorvet-spoof", 2, 0},
    {"mnp-enable", 6, 0},     {"modem-hangup", 12, 0}, {"prefix", 13, 0},
    {"speed-matching", 5, 0}, {"timeout", 3, 0},
};
// SET LINE names of the numbered ports. Digits alone name an inherited
// descriptor on this platform, as they do for the line layer.
// SET LINE 1 .. 8 are the numbered ports too; an inherited descriptor
// is written _N.
constexpr keytab comtab[] = {
    {"1", 1, INV},  {"2", 2, INV},  {"3", 3, INV},  {"4", 4, INV},  {"5", 5, INV},  {"6", 6, INV},
    {"7", 7, INV},  {"8", 8, INV},  {"com1", 1, 0}, {"com2", 2, 0}, {"com3", 3, 0}, {"com4", 4, 0},
    {"com5", 5, 0}, {"com6", 6, 0}, {"com7", 7, 0}, {"com8", 8, 0},
};

Preproc pp() {
    return cmdpreproc;
}

// Typed at the prompt, not from a command file or macro.
bool interactive() {
    return script.cmdlvl == 0;
}

int curlvl() {
    return std::clamp(script.cmdlvl, 0, CMDSTKL);
}

std::string typed_command() {
    std::string s = cmstate.cmdbuf;
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

// The generic "set" request for a server.
int remote_request(const char* code, const std::string& value) {
    core.sstate = setgen('S', code, value, "");
    return 1;
}

// Confirms and stores one keyword's value.
int setkey(int& var, KeyTable t, const char* help, const char* dflt) {
    int x = cmkey(t, help, dflt, pp());
    if (x < 0) return x;
    int y = cmcfm();
    if (y < 0) return y;
    var = x;
    return 1;
}

// Reads a keyword and confirms; the value or a parser code.
int keycfm(KeyTable t, const char* help, const char* dflt) {
    int x = cmkey(t, help, dflt, pp());
    if (x < 0) return x;
    int y = cmcfm();
    return y < 0 ? y : x;
}

// A number and confirmation; missing and not-a-number reported as setnum does.
int numcfm(const char* help, const char* dflt, int& n) {
    int x = 0;
    int y = cmnum(help, dflt, 10, x, pp());
    int tmp = 0;
    int r = setnum(tmp, x, y, -1);
    if (r < 0) return r;
    n = tmp;
    return 1;
}

// The control-character setter: only 0..31 and 127 (a negative value
// would leave no way out of CONNECT).
int setcc(int& var, const char* help, const char* dflt) {
    int x = 0;
    int y = cmnum(help, dflt, 10, x, pp());
    if (y == -3) {
        cmprintf("\n?Value required\n");
        return -9;
    }
    if (y == -2) {
        cmprintf("%s?Not a number: %s\n", cmstate.cmflgs == 1 ? "" : "\n", cmstate.atmbuf.c_str());
        return -9;
    }
    if (y < 0) return y;
    if (!((x >= 0 && x <= 31) || x == 127)) {
        cmprintf("\n?Not in ASCII control range - %d\n", x);
        return -9;
    }
    if ((y = cmcfm()) < 0) return y;
    var = x;
    return 1;
}

// The rest of the command for a subject this build does not carry.
int notyet() {
    std::string rest;
    int x = cmtxt("", "", rest, nullptr);
    if (x < 0 && x != -3) return x;
    cmprintf("Not working yet - %s\n", typed_command().c_str());
    return 0;
}

// A group whose subsystem is not built: its keyword, then "not working yet".
[[maybe_unused]] int group_notyet(KeyTable t, const char* help) {
    int x = cmkey(t, help, "", pp());
    if (x < 0) return x;
    return notyet();
}

// ---- Parameters --------------------------------------------------------------------

int set_blockcheck(int remote) {
    int x = keycfm(blktab, "", "1");
    if (x < 0) return x;
    neg.bctr = x;
    if (remote) return remote_request("400", x == 4 ? "B" : std::string(1, char('0' + x)));
    return 1;
}

int set_debug() {
    int x = keycfm(dbgtab, "", "");
    if (x < 0) return x;
    switch (x) {
    case 0:
        settings.debses = 0;
        if (logs.debug_log_on) log_close(LOG_DEBUG);
        return 1;
    case 1: return log_open(LOG_DEBUG, "debug.log", false) > 0 ? 1 : 0;
    default: settings.debses = 1; return 1;
    }
}

int set_delay() {
    int x = 0;
    int y = cmnum("Number of seconds before starting to send", "", 10, x, pp());
    int tmp = settings.delay;
    int r = setnum(tmp, x, y, 999);
    if (r < 0) return r;
    if (tmp < 0) {
        cmprintf("?A positive number, please\n");
        return -9;
    }
    settings.delay = tmp;
    return 1;
}

// Applies the flow setting to an open local terminal line at once, so what
// the device does matches what SHOW says.
void condition_line() {
    if (!core.local || ttisopen() < 0 || line.ttmodem < 0 || !line.ops) return;
    if (!std::strcmp(line.ops->kind, "con")) return; // the user's own terminal
    ttvtmode(-1, settings.flow);
}

int set_flow() {
    int x = keycfm(flotab, "Flow control type", "xon/xoff");
    if (x < 0) return x;
    settings.flow = x;
    if (x == FLO_XONX)
        for (int c : {17, 19, 145, 147})
            enc.ctlprefix[size_t(c)] = 1;
    condition_line();
    return 1;
}

int set_handshake() {
    int x = cmkey(hshtab, "", "none", pp());
    if (x < 0) return x;
    if (x == 998) {
        int n = 0;
        int y = cmnum("ASCII value", "", 10, n, pp());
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

int set_incomplete(int remote) {
    int x = keycfm(ifdtab, "", "discard");
    if (x < 0) return x;
    if (remote) return remote_request("310", x ? "1" : "0");
    xfer.keepincomplete = x;
    return 1;
}

int set_parity() {
    int x = keycfm(partab, "", "none");
    if (x < 0) return x;
    settings.parity = x;
    neg.ebqflg = x != PAR_NONE ? 1 : 0;
    return 1;
}

int set_prompt() {
    std::string s;
    int x = cmtxt("Program's command prompt", "Lorvet>", s, nullptr);
    if (x < 0 && x != -3) return x;
    if (x == -3) s = "Lorvet>";
    if (s.size() >= 2 && s.front() == '{' && s.back() == '}') s = s.substr(1, s.size() - 2);
    cmsetprompt(s);
    return 1;
}

bool ctl_allowed(int n, int lo) {
    return (n >= lo && n <= 31) || (n >= 127 && n <= 159) || n == 255;
}

int set_ctlprefix() {
    int z = cmkey(pfxtab, "control-character prefixing option", "", pp());
    if (z < 0) return z;
    const char* help = z ? "\n Numeric ASCII value of control character that MUST BE prefixed,\n"
                           " or the word \"all\", or carriage return to complete the list"
                         : "\n Numeric ASCII value of control character that needs NO prefix,\n"
                           " or the word \"all\", or carriage return to complete the list";
    int lo = z ? 0 : 1;
    std::array<unsigned char, 256> work = enc.ctlprefix;
    for (;;) {
        int n = 0;
        int y = cmnum(help, "", 10, n, pp());
        if (y == -3) break;
        if (y == -2) {
            std::string w = cmstate.atmbuf;
            for (char& c : w)
                c = char(std::tolower((unsigned char)c));
            if (w.empty() || w.size() > 3 || std::string("all").compare(0, w.size(), w) != 0) {
                cmprintf("?Please specify a number or the word ALL\n");
                return -9;
            }
            if ((y = cmcfm()) < 0) return y;
            for (int i = 1; i < 256; ++i)
                if (ctl_allowed(i, 1)) work[size_t(i)] = (unsigned char)z;
            if (!z && settings.flow == FLO_XONX) {
                for (int c : {17, 19, 145, 147})
                    work[size_t(c)] = 1;
                if (interactive()) {
                    cmprintf(" XON/XOFF characters 17, 19, 145, 147 not affected.\n");
                    cmprintf(
                        " SET FLOW NONE or RTS/CTS to transmit these characters unprefixed.\n");
                }
            }
            if (!z && settings.network && settings.nettype == 1) {
                work[255] = work[13] = 1;
                if (settings.parity == PAR_EVEN || settings.parity == PAR_MARK) work[127] = 1;
                cmprintf(" TELNET IAC = 255, CR = 13, not affected.\n");
            }
            break;
        }
        if (y < 0) return y;
        if (!ctl_allowed(n, lo)) {
            cmprintf("?Values allowed are: %d-31, 127-159, 255\n", lo);
            continue;
        }
        if (!z && settings.flow == FLO_XONX && ((n & 0x7F) == 17 || (n & 0x7F) == 19)) {
            if (interactive()) cmprintf("Sorry, not while Xon/Xoff is in effect.\n");
            return 0;
        }
        work[size_t(n)] = (unsigned char)z;
    }
    enc.ctlprefix = work;
    return 1;
}

int set_repeat() {
    int x = cmkey(rpttab, "repeat-count compression parameter", "", pp());
    if (x < 0) return x;
    if (x == 0) return set_on_off(neg.rpt_enabled);
    int n = 0;
    int y = cmnum("ASCII value", "", 10, n, pp());
    if (y < 0) return y;
    if ((y = cmcfm()) < 0) return y;
    if (!((n >= 33 && n <= 62) || (n >= 96 && n <= 126))) {
        cmprintf("?Illegal value for prefix character\n");
        return -9;
    }
    neg.myrptq = n;
    return 1;
}

int set_retry(int remote) {
    int x = 0;
    int y = cmnum("Maximum retries per packet", "10", 10, x, pp());
    int tmp = neg.retry_set;
    int r = setnum(tmp, x, y, 999);
    if (r < 0) return r;
    if (tmp < 0) {
        cmprintf("?A positive number, please\n");
        return -9;
    }
    // A refused limit leaves the old one (and sends nothing).
    if (neg.wslotr >= tmp) {
        cmprintf("?Retry limit must be greater than window size\n");
        return 0;
    }
    neg.retry_set = tmp;
    if (remote) return remote_request("403", std::to_string(tmp));
    return 1;
}

int set_speed() {
    if (settings.network) {
        cmprintf("\n?Speed cannot be set for network connections\n");
        return -9;
    }
    std::string help = "Transmission rate for " + line.ttname + " in bits per second";
    int x = cmkey(spdtab, help.c_str(), "", pp());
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
    int x = keycfm(t, "type of modem", "none");
    if (x < 0) return x;
    settings.mdmtyp = x;
    dial_modem_changed();
    return 1;
}

int set_server(int remote) {
    int x = cmkey(srvtab, "", "", pp());
    if (x < 0) return x;
    if (x == 1) {
        if (remote) return notyet();
        return set_on_off(xfer.server_display);
    }
    int n = 0;
    int y = cmnum("interval for server NAKs, 0 = none", "0", 10, n, pp());
    if (y == -2) {
        cmprintf("%s?Not a number: %s\n", cmstate.cmflgs == 1 ? "" : "\n", cmstate.atmbuf.c_str());
        return -9;
    }
    if (y < 0) return y;
    if (n < 0) {
        cmprintf("\n?Specify a positive number, or 0 for no server NAKs\n");
        return -9;
    }
    if ((y = cmcfm()) < 0) return y;
    if (remote) return remote_request("404", std::to_string(n));
    xfer.server_timeout = n;
    return 1;
}

int set_window_cmd(int remote) {
    int x = 0;
    int y = cmnum("Number of sliding-window slots, 1 to 32", "", 10, x, pp());
    int tmp = neg.wslotr;
    int r = setnum(tmp, x, y, 32);
    if (r < 0) return r;
    if (tmp < 1) tmp = 1;
    // Buffers chosen by SET BUFFERS must hold a window of the shortest
    // packets; otherwise they follow the window.
    if (pkt.buffers_set && rcvcap(tmp) < 10) {
        cmprintf("?Buffers too small for %d window slots\n", tmp);
        return -9;
    }
    neg.wslotr = tmp;
    neg.swcapr = tmp > 1 ? 1 : 0;
    if (remote) return remote_request("406", std::to_string(tmp));
    int old = neg.urpsiz;
    fitbufs();
    int now = fitrpsiz();
    if (now != old && interactive())
        cmprintf(" Adjusting receive packet-length to %d for %d window slots\n", now, tmp);
    return 1;
}

int set_transfer(int remote) {
    int x = cmkey(xfrtab, "", "", pp());
    if (x < 0) return x;
    if (x == 1) {
        int cs = keycfm(tcstab, "", "transparent");
        if (cs < 0) return cs;
        if (remote) return remote_request("405", tcsinfo[size_t(cs)].designator);
        xfer.tcharset = cs;
        return 1;
    }
    if (remote) return notyet();
    int ls = keycfm(lstab, "", "on");
    if (ls < 0) return ls;
    neg.lscapr = ls == 1 ? 1 : 0;
    neg.lscapu_forced = ls == 2 ? 2 : 0;
    return 1;
}

int set_language() {
    int x = keycfm(langtab, "", "none");
    if (x < 0) return x;
    int i = lang_index(x);
    if (i >= 0) {
        settings.language = i;
        return 1;
    }
    cmprintf("?internal error, sorry\n");
    return -9;
}

int set_count() {
    int x = 0;
    int y = cmnum("Positive number", "", 10, x, pp());
    if (y < 0 && y != -3 && y != -2) return y;
    if (y == 0 && x < 0) {
        if ((y = cmcfm()) < 0) return y;
        cmprintf("?A positive number, please\n");
        return 0;
    }
    return setnum(script.count[size_t(curlvl())], x, y, 10000);
}

int set_take() {
    int x = cmkey(taktab, "", "", pp());
    if (x < 0) return x;
    switch (x) {
    case 0: return set_on_off(script.take_echo);
    case 1: return set_on_off(script.takerr[size_t(curlvl())]);
    default: {
        int y = cmcfm();
        if (y < 0) return y;
        script.takerr[0] = x == 3 ? 1 : 0;
        return 1;
    }
    }
}

int set_macro() {
    int x = cmkey(mactab, "", "", pp());
    if (x < 0) return x;
    return x == 0 ? set_on_off(script.macro_echo) : set_on_off(script.merror[size_t(curlvl())]);
}

int set_network() {
    // DECnet LAT has no service on this platform; TCP/IP needs its module.
    int x = cmkey(nettab, "Network type", have_feature(FT_NETWORK) ? "tcp/ip" : "", pp());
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
    int x = cmkey(crrtab, "", "auto", pp());
    if (x < 0) return x;
    int t = settings.carrier_timeout;
    if (x == 1) {
        int y = cmnum("Carrier wait timeout, seconds", "0", 10, t, pp());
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

// A buffer size: missing, negative and overflowing values reported.
int bufsize(const char* help, const char* dflt, int& n) {
    int y = cmnum(help, dflt, 10, n, pp(), -2147483647LL, 2147483647LL);
    if (y == -3) {
        cmprintf("?Buffer size required\n");
        return -9;
    }
    if (y == -2) {
        const std::string& a = cmstate.atmbuf;
        bool digits = !a.empty() && a.find_first_not_of("-0123456789") == std::string::npos;
        if (!digits) {
            cmprintf("%s?Not a number: %s\n", cmstate.cmflgs == 1 ? "" : "\n", a.c_str());
        } else if (a[0] == '-') {
            cmprintf("?Negative numbers can't be used here\n");
        } else {
            cmprintf("?Integer overflow, use a smaller number please\n");
        }
        return -9;
    }
    if (y < 0) return y;
    if (n < 0) {
        cmprintf("?Negative numbers can't be used here\n");
        return -9;
    }
    if (n <= 79) {
        cmprintf("?Too small\n");
        return -9;
    }
    return 1;
}

int set_buffers() {
    int s = 0, r = 0;
    int y = bufsize("Send buffer size", "", s);
    if (y < 0) return y;
    std::string sd = std::to_string(s);
    if ((y = bufsize("Receive buffer size", sd.c_str(), r)) < 0) return y;
    if ((y = cmcfm()) < 0) return y;
    // Each direction must hold a window of the smallest packets.
    int64_t need = int64_t(std::max(1, neg.wslotr)) * pktroom(10) + 5;
    if (int64_t(s) < need || int64_t(r) < need) {
        cmprintf("?Too small for %d window slots\n", neg.wslotr);
        return -9;
    }
    if (s > maxbufsiz() || r > maxbufsiz()) {
        cmprintf("?Sorry, %d is the maximum\n", maxbufsiz());
        return -9;
    }
    if (inibufs(s, r) < 0) {
        cmprintf("?Can't allocate buffers of that size\n");
        return -9;
    }
    pkt.buffers_set = 1;
    fitrpsiz();
    int n = adjpkl(neg.send_packet_length, neg.wslotr, pkt.bigsbsiz);
    if (n != neg.send_packet_length) neg.send_packet_length = neg.spsiz = neg.spmax = n;
    return 1;
}

int set_background() {
    int v = core.backgrd > 0 ? 1 : 0;
    int r = set_on_off(v);
    if (r < 0) return r;
    core.backgrd = v;
    background_check();
    return 1;
}

int set_command() {
    int x = cmkey(cmdtab_, "", "", pp());
    if (x < 0) return x;
    switch (x) {
    case 0: {
        int n = 0;
        int y = cmnum("bytesize for command characters, 7 or 8", "", 10, n, pp());
        if (y < 0 && y != -2) return y;
        if (y == -2 || (n != 7 && n != 8)) {
            cmprintf("\n?The choices are 7 and 8\n");
            return -9;
        }
        if ((y = cmcfm()) < 0) return y;
        cmstate.cmdmask = n == 7 ? 127 : 255;
        return 1;
    }
    case 1: {
        int n = 0;
        int y = cmnum("maximum number of commands in recall buffer", "10", 10, n, pp());
        int tmp = 0;
        int r = setnum(tmp, n, y, 10000);
        if (r < 0) return r;
        if (tmp < 0) {
            cmprintf("?A positive number, please\n");
            return -9;
        }
        return cmrecallsize(tmp) < 0 ? 0 : 1;
    }
    case 2: return set_on_off(loop.cmdretry);
    default: return set_on_off(cmstate.cmdquoting);
    }
}

int set_telnet() {
    int x = cmkey(tnttab, "parameter for TELNET negotiations", "", pp());
    if (x < 0) return x;
    switch (x) {
    case 0: return setkey(settings.tn_echo, tnetab, "initial TELNET echoing state", "local");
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

int set_output() {
    int x = cmkey(outtab, "", "", pp());
    if (x < 0) return x;
    int n = 0;
    int y = cmnum("Milliseconds to pause between each OUTPUT character", "100", 10, n, pp());
    int tmp = 0;
    int r = setnum(tmp, n, y, 16383);
    if (r < 0) return r;
    settings.pacing = std::max(0, tmp);
    return 1;
}

int set_exit() {
    int x = cmkey(xittab, "", "", pp());
    if (x < 0) return x;
    if (x == 0) {
        int n = 0;
        int y = cmnum("EXIT status code", "", 10, n, pp(), INT_MIN, INT_MAX);
        // The shell sees a status whose low byte is 0 as 255 (doexit).
        return setnum(core.exit_status, n, y, -1);
    }
    return setkey(settings.xitwarn, onoff, "", "on");
}

int set_printer() {
    std::string s;
    int x = cmofi("printer file", "PRN", s, pp());
    if (x < 0) return x;
    if (x == 2) {
        cmprintf("?Directory names not allowed\n");
        return -9;
    }
    if ((x = cmcfm()) < 0) return x;
    settings.printer = strcasecmp(s.c_str(), "PRN") == 0 ? std::string() : s;
    return 1;
}

// ---- Groups -------------------------------------------------------------------------

int set_file(int remote) {
    int x = cmkey(remote ? KeyTable(rfiltab) : KeyTable(filtab), "File parameter", "", pp());
    if (x < 0) return x;
    switch (x) {
    case XYFILB: {
        int n = 0;
        int y = cmnum("bytesize for files, 7 or 8", "8", 10, n, pp());
        if (y < 0 && y != -2) return y;
        if (y == -2 || (n != 7 && n != 8)) {
            cmprintf("\n?The choices are 7 and 8\n");
            return -9;
        }
        if ((y = cmcfm()) < 0) return y;
        xfer.fmask = n == 7 ? 0x7F : 0xFF;
        return 1;
    }
    case XYFILC: return setkey(xfer.fcharset, fcstab, "local file code", "ascii");
    case XYFILX: {
        int v = keycfm(colxtab, "Filename collision action", "backup");
        if (v < 0) return v;
        if (remote) return remote_request("302", std::to_string(v));
        settings.fncact = v;
        // The warning flag follows, as the command line's -w and a
        // server's collision setting keep it.
        if (v == XYFX_R) settings.fncwarn = 1;
        if (v == XYFX_X) settings.fncwarn = 0;
        return 1;
    }
    case XYFILD: {
        int x = cmkey(fdtab, "file transfer display style", "", pp());
        if (x < 0) return x;
        // The fullscreen style may be followed by THERMOMETER (the default)
        // or NO-THERMOMETER, for the percent bar.
        int th = scr.thermometer;
        if (x == XYFD_R) {
            th = cmkey(thermtab, "", "thermometer", pp());
            if (th < 0) return th;
        }
        int y = cmcfm();
        if (y < 0) return y;
        settings.fdispla = x;
        scr.thermometer = th;
        return 1;
    }
    case XYFILI: return set_incomplete(remote);
    case XYFILN: {
        int v = keycfm(fntab, "how to handle filenames", "converted");
        if (v < 0) return v;
        if (remote) return remote_request("301", v ? "0" : "1");
        neg.fnconv = v;
        return 1;
    }
    case XYFILT: {
        int v = keycfm(fttab, "type of file", "text");
        if (v < 0) return v;
        if (remote) return remote_request("300", v ? "1" : "0");
        settings.binary = v;
        return 1;
    }
    case XYFILW: {
        // Warning on is the rename action, off the overwrite action.
        int r = set_on_off(settings.fncwarn);
        if (r > 0) settings.fncact = settings.fncwarn ? XYFX_R : XYFX_X;
        return r;
    }
    case XYFILL: {
        int n = 0;
        if (int y = numcfm("Record length", "", n); y < 0) return y;
        if (n < 0) {
            cmprintf("?A positive number, please\n");
            return -9;
        }
        return remote_request("312", std::to_string(n));
    }
    }
    return -2;
}

// Checks one SET SEND / SET RECEIVE number; the packet layer has the ranges.
int set_sndrcv(int which_side, int remote) {
    int x = cmkey(remote ? KeyTable(rrtab) : KeyTable(srtab), "Parameter", "", pp());
    if (x < 0) return x;
    if (x == XYPATH) {
        int v = keycfm(onoff, "", "on");
        if (v < 0) return v;
        (which_side == XYSEND ? xfer.sendstrip : xfer.recvstrip) = v ? 0 : 1;
        return 1;
    }
    struct Range {
        int param;
        int lo, hi;
        const char* help;
    };
    Range rg{};
    switch (x) {
    case XYQCTL: rg = {PP_CONTROL_PREFIX, 33, 126, "ASCII value of control prefix"}; break;
    case XYEOL: rg = {PP_END_OF_PACKET, 0, 31, "Decimal ASCII code for packet terminator"}; break;
    case XYLEN:
        rg = {PP_PACKET_LENGTH, 10, MAXSP, "Maximum number of characters in a packet"};
        break;
    case XYPADC:
        rg = {PP_PAD_CHARACTER, 0, 127, "Decimal ASCII code for packet padding character"};
        break;
    case XYNPAD: rg = {PP_PADDING, 0, 94, "How many padding characters for inbound packets"}; break;
    case XYPAUS: rg = {PP_PAUSE, 0, 15000, "Milliseconds to pause between packets"}; break;
    case XYMARK: rg = {PP_START_OF_PACKET, 0, 31, "Code for packet-start character"}; break;
    case XYTIMO: rg = {PP_TIMEOUT, 0, 94, "Packet timeout interval"}; break;
    default: return -2;
    }
    int n = 0;
    int y = cmnum(rg.help, "", 10, n, pp());
    int tmp = 0;
    int r = setnum(tmp, n, y, rg.hi);
    if (r < 0) return r;
    if (tmp < rg.lo) {
        cmprintf("?Sorry, %d is the minimum\n", rg.lo);
        return -9;
    }
    if (remote) return remote_request(x == XYLEN ? "401" : "402", std::to_string(tmp));
    if ((which_side == XYSEND ? setsend(rg.param, tmp) : setrecv(rg.param, tmp)) < 0) {
        switch (x) {
        case XYQCTL: cmprintf("?Illegal value for prefix character\n"); break;
        case XYPADC: cmprintf("\n?Not in ASCII control range - %d\n", tmp); break;
        case XYEOL:
        case XYMARK: cmprintf("?Start and end of packet must differ\n"); break;
        default: cmprintf("?Value not accepted - %d\n", tmp);
        }
        return -9;
    }
    return 1;
}

int set_attributes(int remote) {
    int x = cmkey(atttab, "", "", pp());
    if (x < 0) return x;
    int v = 0;
    if (x == AT_ALLY || x == AT_ALLN) {
        int y = cmcfm();
        if (y < 0) return y;
        v = x == AT_ALLY ? 1 : 0;
        if (remote) return remote_request("132", v ? "1" : "0");
        neg.atcapr = v;
        return 1;
    }
    v = keycfm(onoff, "", "on");
    if (v < 0) return v;
    if (remote) {
        const char* code = nullptr;
        switch (x) {
        case AT_LENK: code = "133"; break;
        case AT_FTYP: code = "134"; break;
        case AT_DATE: code = "135"; break;
        case AT_ENCO: code = "141"; break;
        case AT_DISP: code = "142"; break;
        case AT_SYSI: code = "145"; break;
        default: cmprintf("?Sorry, a server takes attributes one at a time\n"); return -9;
        }
        return remote_request(code, v ? "1" : "0");
    }
    if (x == AT_XALL) {
        xfer.atenci.fill(v);
        xfer.atenco.fill(v);
        return 1;
    }
    xfer.atenci[size_t(x)] = xfer.atenco[size_t(x)] = v;
    return 1;
}

int set_parameter_inner(int x, int remote) {
    switch (x) {
    case XYBCHK: return set_blockcheck(remote);
    case XYDEBU: return set_debug();
    case XYDELA: return set_delay();
    case XYDUPL: return setkey(settings.duplex, dpxtab, "", "full");
    case XYESC:
        return setcc(settings.escape, "Decimal ASCII code for CONNECT-mode escape character", "29");
    case XYFILE: return set_file(remote);
    case XYFLOW: return set_flow();
    case XYHAND: return set_handshake();
    case XYIFD: return set_incomplete(remote);
    case XYINPU: return set_input();
    case XYLINE:
    case XYHOST: return set_connection(x, 1);
    case XYPARI: return set_parity();
    case XYPROM: return set_prompt();
    case XYQCTL: return set_ctlprefix();
    case XYREPT: return set_repeat();
    case XYRETR: return set_retry(remote);
    case XYSPEE: return set_speed();
    case XYMODM: return set_modem();
    case XYSEND:
    case XYRECV: return set_sndrcv(x, remote);
    case XYTERM: return set_terminal();
    case XYATTR: return set_attributes(remote);
    case XYSERV: return set_server(remote);
    case XYWIND: return set_window_cmd(remote);
    case XYXFER: return set_transfer(remote);
    case XYLANG: return set_language();
    case XYCOUN: return set_count();
    case XYTAKE: return set_take();
    case XYUNCS: return setkey(xfer.unkcs_keep, ifdtab, "", "discard");
    case XYKEY: return set_key();
    case XYMACR: return set_macro();
    case XYNET: return set_network();
    case XYCARR: return set_carrier();
    case XYXMIT: return set_transmit();
    case XYDIAL: {
        int y = cmkey(dialtab, "", "", pp());
        return y < 0 ? y : setdial(y);
    }
    case XYBUF: return set_buffers();
    case XYBACK: return set_background();
    case XYDFLT: return docd(XXCWD);
    case XYCMD: return set_command();
    case XYCASE: return set_on_off(script.inpcas[size_t(curlvl())]);
    case XYQUIE: return set_on_off(core.quiet);
    case XYLCLE: return set_on_off(settings.duplex);
    case XYSCRI: {
        int y = cmkey(scrtab, "", "", pp());
        return y < 0 ? y : set_on_off(settings.script_echo);
    }
    case XYTEL: return set_telnet();
    case XYOUTP: return set_output();
    case XYEXIT: return set_exit();
    case XYPRTR: return set_printer();
    case XYEOL:
    case XYLEN:
    case XYMARK:
    case XYNPAD:
    case XYPADC:
    case XYTIMO:
        cmprintf("...Use SET SEND or SET RECEIVE instead.\n");
        cmprintf("Type HELP SET SEND or HELP SET RECEIVE for more info.\n");
        return 0;
    }
    return notyet();
}

} // namespace

// ---- Shared setters ------------------------------------------------------------------

int setnum(int& var, int x, int y, int max) {
    if (y == -3) {
        cmprintf("\n?Value required\n");
        return -9;
    }
    if (y == -2) {
        // A number too big for the field is no "not a number".
        const std::string& a = cmstate.atmbuf;
        size_t d = !a.empty() && (a[0] == '-' || a[0] == '+') ? 1 : 0;
        bool digits = a.size() > d && a.find_first_not_of("0123456789", d) == std::string::npos;
        if (digits && a[0] != '-' && max > -1)
            cmprintf("?Sorry, %d is the maximum\n", max);
        else if (digits)
            cmprintf("?Integer overflow, use a smaller number please\n");
        else
            cmprintf("%s?Not a number: %s\n", cmstate.cmflgs == 1 ? "" : "\n", a.c_str());
        return -9;
    }
    if (y < 0) return y;
    if (max > -1 && x > max) {
        cmprintf("?Sorry, %d is the maximum\n", max);
        return -9;
    }
    if ((y = cmcfm()) < 0) return y;
    var = x;
    return 1;
}

int set_on_off(int& var) {
    return setkey(var, onoff, "", "on");
}

std::string speed_text(long bps) {
    if (bps == 8880) return "75/1200";
    return std::to_string(bps);
}

int set_parameter(int x, int remote) {
    if (!remote && apc_restricted() && !apc_allows_set(x)) return apc_parse_and_refuse(XXSET);
    int r = set_parameter_inner(x, remote);
    core.success = r > 0 ? 1 : 0;
    return r;
}

// ---- SET LINE and SET HOST ------------------------------------------------------------

int set_connection(int x, int host) {
    std::string name;
    bool net = x == XYHOST;
    if (net) {
        if (settings.nettype != 1) {
            cmprintf("?Network type not supported\n");
            return -9;
        }
        std::string h;
        int y = cmfld(
            host ? "IP host name or number,\n or carriage return to close an open connection"
                 : "IP host name or number,\n or carriage return to resume an open connection",
            "", h, pp());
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
        } else {
            name = h;
            // An IPv6 address has colons of its own: the service follows it
            // as a field, or after "]:" when the address is in brackets.
            size_t colons = std::count(name.begin(), name.end(), ':');
            bool ipv6 = colons > 1 && name[0] != '[';
            if (colons == 0 || ipv6) {
                std::string svc;
                y = cmfld("TCP service name or number,\n or carriage return for telnet (23)", "23",
                          svc, pp());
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
        }
    } else {
        const char* env = std::getenv("LV_LINE");
        std::string dflt = env && *env ? env : dftty;
        int y = cmtxt("Communication device name", dflt.c_str(), name, pp());
        if (y < 0 && y != -3) return y;
        if (y == -3 || name.empty()) name = dflt;
        // 1 .. 8 and COM1 .. COM8 in any case are the numbered ports.
        int k = kwexact(comtab, name);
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
    }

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
            if (was_net && interactive()) cmprintf(" Closing connection\n");
            line.ttname = dftty;
            core.local = dfloc;
            settings.network = 0;
            if (setstate.have_saved) {
                settings.duplex = setstate.saved_duplex;
                settings.mdmtyp = setstate.saved_mdmtyp < 0 ? 0 : setstate.saved_mdmtyp;
                setstate.have_saved = false;
            }
            core.success = 1;
            return 1;
        }
        lcl = 1;
        if (!setstate.have_saved) {
            setstate.saved_mdmtyp = settings.mdmtyp;
            setstate.saved_duplex = settings.duplex;
            setstate.have_saved = true;
        }
        settings.mdmtyp = -settings.nettype;
        settings.duplex = 0;
    } else {
        if (setstate.have_saved) {
            settings.duplex = setstate.saved_duplex;
            settings.mdmtyp = setstate.saved_mdmtyp < 0 ? 0 : setstate.saved_mdmtyp;
            setstate.have_saved = false;
        }
        settings.network = 0;
    }

    int r = ttopen(name.c_str(), &lcl, settings.mdmtyp, settings.carrier_timeout);
    if (r < 0) {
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
            if (!net && !name.empty() &&
                name.find_first_not_of("0123456789") == std::string::npos &&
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
        if (net && setstate.have_saved) {
            settings.duplex = setstate.saved_duplex;
            settings.mdmtyp = setstate.saved_mdmtyp < 0 ? 0 : setstate.saved_mdmtyp;
            setstate.have_saved = false;
        }
        core.success = 0;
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

// ---- Commands -------------------------------------------------------------------------

KeyTable set_table() {
    return prmtab;
}

int doset(int) {
    int x = cmkey(prmtab, "Parameter", "", pp());
    if (x == -3) {
        cmprintf("?You must specify a parameter to set\n");
        return -9;
    }
    if (x < 0) return x;
    x = set_parameter(x, 0);
    if (x == -3) {
        cmprintf("?More fields required\n");
        return -9;
    }
    return x;
}

int doremset() {
    int x = cmkey(rmstab, "Parameter", "", pp());
    if (x == -3) {
        cmprintf("?Parameter name required\n");
        return -9;
    }
    if (x < 0) return x;
    return set_parameter(x, 1);
}

std::vector<NamedTable> set_keyword_tables() {
    std::vector<NamedTable> v = {
        {"set", prmtab},
        {"remote set", rmstab},
        {"on/off", onoff},
        {"block-check", blktab},
        {"debug", dbgtab},
        {"duplex", dpxtab},
        {"flow", flotab},
        {"handshake", hshtab},
        {"incomplete", ifdtab},
        {"parity", partab},
        {"control prefixing", pfxtab},
        {"repeat", rpttab},
        {"speed", spdtab},
        {"server", srvtab},
        {"transfer", xfrtab},
        {"transfer charset", tcstab},
        {"locking-shift", lstab},
        {"language", langtab},
        {"take", taktab},
        {"macro", mactab},
        {"network", nettab},
        {"carrier", crrtab},
        {"command", cmdtab_},
        {"script", scrtab},
        {"telnet", tnttab},
        {"telnet echo", tnetab},
        {"output", outtab},
        {"exit", xittab},
        {"file", filtab},
        {"remote file", rfiltab},
        {"collision", colxtab},
        {"file names", fntab},
        {"file type", fttab},
        {"file display", fdtab},
        {"file charset", fcstab},
        {"send/receive", srtab},
        {"remote receive", rrtab},
        {"attributes", atttab},
        {"dial", dialtab},
        {"com ports", comtab},
        {"show", show_table()},
    };
    for (const auto& t : terminal_keyword_tables())
        v.push_back(t);
    for (const auto& t : inp_keyword_tables())
        v.push_back(t);
    return v;
}

KeyTable file_charset_table() {
    return fcstab;
}

} // namespace lv
