// TRANSMIT sends a file as if it were typed: a text file line by line (a
// carriage return ends each line, the host's prompt character is awaited
// before the next), a binary file byte by byte as it is. TRANSLATE
// converts a local file between two file character sets. SET TRANSMIT.
//
// Both put back what they change (the open file, the file type, the
// language) on every way out, Ctrl-C included.
#include "script/converse.h"

#include <climits>
#include <sys/stat.h>

#include "charsets/charsets.h"
#include "comm/line.h"
#include "command/fields.h"
#include "command/loop.h"
#include "command/set.h"
#include "core/settings.h"
#include "core/log.h"
#include "core/program.h"
#include "core/platform/platform.h"
#include "files/files.h"
#include "protocol/packet.h"
#include "protocol/xfer.h"
#include "script/converse_shared.h"
#include "script/macros.h"
#include "terminal/term_settings.h"

namespace lv {

using namespace inpx;

namespace {

// How long the host may take, in all, to send the prompt character after
// a line, however much else it sends meanwhile.
constexpr int64_t PROMPT_LIMIT_MS = 15000;

// What comes back is shown in the local terminal set (a text TRANSMIT with
// terminal character sets), else as it comes.
const CsTable* echo_table = nullptr;

// Puts back, on every way out, what TRANSMIT changes for its duration.
struct TransmitGuard {
    int binary = settings.binary;
    int language = settings.language;
    bool opened = false;
    ~TransmitGuard() {
        if (opened) zfclose(ZINFN);
        settings.binary = binary;
        settings.language = language;
        echo_table = nullptr;
    }
};

void show_back(int c) {
    if (settings.parity) c &= 0x7F;
    if (!echo_table) {
        conputc(c);
        return;
    }
    unsigned char two[2];
    int k = cs_byte(*echo_table, (unsigned char)c, two);
    for (int i = 0; i < k; ++i)
        conputc(two[i]);
}

// After a text line: the prompt character, read within a second of the
// previous character and within the overall limit. Parity is stripped
// before the comparison.
bool await_prompt(int prompt) {
    bool echo = inp.xmitx && !settings.duplex;
    int64_t limit = plat_msnow() + PROMPT_LIMIT_MS;
    for (;;) {
        int64_t per = plat_msnow() + 1000;
        int c = -1;
        while (c == -1 && plat_msnow() < per && plat_msnow() < limit)
            c = read_byte(std::min(ms_left(per), ms_left(limit)));
        if (c < 0) return false;
        int s = settings.parity ? c & 0x7F : c;
        if (echo) show_back(s);
        if ((s & 0x7F) == prompt || s == prompt) return true;
    }
}

// What waits on the line after a send: shown with TRANSMIT ECHO (and no
// local echo), else discarded.
void after_send_input() {
    if (inp.xmitx && !settings.duplex) {
        int64_t limit = plat_msnow() + 1000;
        while (ttchk() > 0 && plat_msnow() < limit) {
            int c = read_byte(0);
            if (c < 0) break;
            show_back(c);
        }
    } else {
        ttflui();
    }
}

bool send_line(std::string& b, bool& ok) {
    if (b.empty()) return true;
    if (ttol(reinterpret_cast<const unsigned char*>(b.data()), int(b.size())) < 0) {
        cmprintf("Can't send buffer\n");
        ok = false;
        return false;
    }
    return true;
}

int transmit_body(const std::string& name, int prompt) {
    TransmitGuard guard;
    bool binary = settings.binary != 0;
    if (!zopeni(ZINFN, name)) {
        cmprintf("?Can't open file %s\n", name.c_str());
        return 0;
    }
    guard.opened = true;
    if (open_line() < 0) {
        cmprintf("Can't open device %s\n", line.ttname.c_str());
        return 0;
    }
    long speed = core.local ? ttgetspeed() : -1;
    int r = binary ? ttvtmode(speed, settings.flow == FLO_XONX ? FLO_NONE : settings.flow)
                   : ttpktmode(speed, settings.flow, settings.parity);
    if (r < 0) {
        cmprintf("Can't condition line\n");
        return 0;
    }
    // Text goes from the local terminal set (the file's) to the remote one,
    // and what comes back the other way; the language plays no part.
    settings.language = 0;
    CsTable to_remote, to_local;
    bool xl = !binary && tset.remote_cs >= 0 && tset.remote_cs != tset.local_cs;
    if (xl) {
        int via = xferset(tset.remote_cs, tset.local_cs);
        to_remote = cs_between(tset.local_cs, tset.remote_cs, via, L_NONE);
        to_local = cs_between(tset.remote_cs, tset.local_cs, via, L_NONE);
        echo_table = &to_local;
    }
    const int par = settings.parity;
    const int fmask = xfer.fmask;
    const int cmask = cmstate.cmdmask;
    bool ok = true;
    std::string lbuf;
    auto put = [&](int c) { lbuf += char(dopar((unsigned char)c, par)); };
    // After each send: the local copy, the pause, then the prompt (after a
    // line feed) or what came back.
    auto after_send = [&](bool ended) {
        if (settings.duplex && inp.xmitx && (par || cmask == 127)) {
            std::string shown;
            for (char b : lbuf)
                if ((b & 0x7F) != '\r' && (b & 0x7F) != '\n') shown += char(b & 0x7F);
            conputln(shown.c_str());
        }
        lbuf.clear();
        if (inp.xmitw > 0) msleep(inp.xmitw);
        if (ended && prompt > 0) return await_prompt(prompt);
        after_send_input();
        return true;
    };
    for (;;) {
        plat_check_interrupt();
        int c = zminchar();
        if (c == -1) break;
        if (c < 0) {
            cmprintf("?Can't read file %s\n", name.c_str());
            return 0;
        }
        c &= fmask;
        if (binary) {
            if (ttoc(dopar((unsigned char)c, par)) < 0) {
                cmprintf("?Can't transmit character\n");
                return 0;
            }
            if (inp.xmitw > 0) msleep(inp.xmitw);
            if (inp.xmitx) {
                if (settings.duplex) {
                    conputc(c & cmask);
                } else {
                    int64_t limit = plat_msnow() + 1000;
                    while (ttchk() > 0 && plat_msnow() < limit) {
                        int b = read_byte(1000);
                        if (b < 0) break;
                        if (par) b &= 0x7F;
                        conputc(b & cmask);
                    }
                }
            } else {
                ttflui();
            }
            continue;
        }
        // Text: the line is sent before an addition could take it past
        // its length, so no file byte can make it grow without bound.
        if (int(lbuf.size()) >= XMITLINE) {
            if (!send_line(lbuf, ok)) return 0;
            after_send(false);
        }
        if (c == '\n') {
            if (lbuf.empty() && inp.xmitf > 0) put(inp.xmitf);
            if (lbuf.empty() || (lbuf.back() & 0x7F) != '\r') put('\r');
            if (inp.xmitl || (telnet() && settings.tn_nlm)) put('\n');
        } else {
            unsigned char two[2] = {(unsigned char)c, 0};
            int k = xl ? cs_byte(to_remote, (unsigned char)c, two) : 1;
            for (int i = 0; i < k; ++i) {
                if (inp.xmits && par && (two[i] & 0x80)) {
                    put(14);
                    put(two[i]);
                    put(15);
                } else {
                    put(two[i]);
                }
            }
            continue;
        }
        // A line feed ended the line: send it, then wait for the host.
        if (!send_line(lbuf, ok)) return 0;
        if (!after_send(true)) return 0;
    }
    if (!binary && !lbuf.empty()) {
        if (!send_line(lbuf, ok)) return 0;
        after_send(false);
    }
    for (unsigned char e : inp.xmiteof)
        if (ttoc(dopar(e, par)) < 0) return 0;
    return ok ? 1 : 0;
}

} // namespace

int transmit(const std::string& name, int prompt) {
    try {
        return transmit_body(name, prompt);
    } catch (const Interrupted&) {
        cmprintf("^C...\n");
        return 0;
    }
}

// ---- TRANSLATE -----------------------------------------------------------------------

int xlatefile(const std::string& in, const std::string& out, int from, int to) {
    // Opening the output truncates it: the same file as input would be lost.
    struct stat si {
    }, so{};
    if (stat(in.c_str(), &si) == 0 && stat(out.c_str(), &so) == 0 && si.st_dev == so.st_dev &&
        si.st_ino == so.st_ino && out != "con") {
        cmprintf("?Input and output are the same file\n");
        return 0;
    }
    struct Close {
        bool in = false, out = false;
        ~Close() {
            if (in) zfclose(ZINFN);
            if (out) zfclose(ZOUTFN);
        }
    } close;
    if (!zopeni(ZINFN, in)) {
        cmprintf("?Can't open input file %s\n", in.c_str());
        return 0;
    }
    close.in = true;
    if (!zopeno(ZOUTFN, out)) {
        cmprintf("?Can't open output file %s\n", out.c_str());
        return 0;
    }
    close.out = true;
    int via = xferset(from, to);
    cmprintf("%s (%s) => %s (%s)\n", in.c_str(), fcs_title(from), out.c_str(), fcs_title(to));
    cmprintf("via %s", tcs_title(via));
    if (settings.language > 0 && settings.language < NLANGS)
        cmprintf(", language: %s", langs[size_t(settings.language)].name);
    cmprintf("\n\n");
    CsTable t;
    if (from != to) t = cs_between(from, to, via, -1, CS_FILEOUT);
    plat_signals.intr = 0;
    int r = cs_xlate_zfiles(t, [] { return plat_signals.intr != 0; });
    switch (r) {
    case 1: break;
    case -1: cmprintf("File output error\n"); return 0;
    case -3:
        plat_signals.intr = 0;
        cmprintf("^C...\n");
        return 0;
    default: cmprintf("?Can't read input file %s\n", in.c_str()); return 0;
    }
    // Closing writes out what the layer still holds.
    close.out = false;
    if (zfclose(ZOUTFN) < 0) {
        cmprintf("File output error\n");
        return 0;
    }
    return 1;
}

// ---- Commands ---------------------------------------------------------------------------

int dotransmitcmd(int) {
    std::string name;
    int x = cmifi1("File to transmit", name, "?Name of an existing file",
                   "?Only a single file may be transmitted", -2, cmdpreproc);
    if (x < 0 || (x = cmcfm()) < 0) return x;
    core.success = transmit(name, inp.xmitp);
    return core.success;
}

int dotranslatecmd(int) {
    std::string in, out;
    int x = cmifi1("File to translate", in, "?Name of an existing file", "?A single file please",
                   -2, cmdpreproc);
    if (x < 0) return x;
    int from = cmkey(file_charset_table(), "from character-set", "", cmdpreproc);
    if (from < 0) return from;
    int to = cmkey(file_charset_table(), "to character-set", "", cmdpreproc);
    if (to < 0) return to;
    x = cmofi("output file", "con", out, cmdpreproc);
    if (x < 0) return x;
    if (isdir(out)) {
        cmprintf("?Directory name not allowed\n");
        return -9;
    }
    // The whole name is kept; one the system cannot hold is refused
    // rather than cut into the name of some other file.
    if (out.size() >= PATH_MAX) {
        cmprintf("?Output file name too long\n");
        return -9;
    }
    if ((x = cmcfm()) < 0) return x;
    core.success = xlatefile(in, out, from, to);
    return core.success;
}

// ---- SET TRANSMIT ---------------------------------------------------------------------------

namespace {

constexpr keytab transmit_options[] = {{"echo", 4, 0},     {"eof", 3, 0},           {"fill", 0, 0},
                                       {"linefeed", 1, 0}, {"locking-shift", 5, 0}, {"pause", 6, 0},
                                       {"prompt", 2, 0}};

} // namespace

KeyTable xmit_table() {
    return transmit_options;
}

void show_transmit() {
    auto onoff = [](int v) { return v ? "on" : "off"; };
    cmprintf(" Transmit fill: %d, linefeed: %s, prompt: %d, echo: %s, locking-shift: %s\n",
             inp.xmitf, onoff(inp.xmitl), inp.xmitp, onoff(inp.xmitx), onoff(inp.xmits));
    cmprintf(" Transmit pause: %d ms, eof: %zu characters\n", inp.xmitw, inp.xmiteof.size());
}

int set_transmit() {
    int x = cmkey(transmit_options, "Transmit option", "", cmdpreproc);
    if (x < 0) return x;
    int n = 0, y = 0;
    switch (x) {
    case 0:
        y = cmnum("Numeric code for blank-line fill character", "0", 10, n, cmdpreproc);
        return setnum(inp.xmitf, n, y, 127);
    case 1: return set_on_off(inp.xmitl);
    case 2:
        y = cmnum("Numeric code for host's prompt character, 0 for none", "10", 10, n, cmdpreproc);
        return setnum(inp.xmitp, n, y, 127);
    case 3: {
        std::string s;
        y = cmtxt("Characters to send at end of file,\n Use backslash codes for control characters",
                  "", s, cmdpreproc);
        if (y < 0 && y != -3) return y;
        if (int(s.size()) > XMITEOFMAX) {
            cmprintf("?Too many characters, %d maximum\n", XMITEOFMAX);
            return -2;
        }
        inp.xmiteof = s;
        core.success = 1;
        return 1;
    }
    case 4: return set_on_off(inp.xmitx);
    case 5: return set_on_off(inp.xmits);
    default:
        y = cmnum("Number of milliseconds to pause between binary characters\nor text lines during "
                  "transmission",
                  "0", 10, n, cmdpreproc);
        return setnum(inp.xmitw, n, y, 1000);
    }
}

} // namespace lv
