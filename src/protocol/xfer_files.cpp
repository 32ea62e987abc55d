// The file side of a transaction: which files a send takes and in what
// order, the File header, Data, End-of-file and Break packets, and on the
// receiving side the local name of an incoming file, the collision action,
// the output and its disposition when the file ends or is interrupted.
//
// Names that come from the peer are made safe before they touch the disk
// (no absolute paths, no "..", no control characters); print and mail jobs
// are received into a fresh temporary file so no local file is touched.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "comm/line.h"
#include "core/settings.h"
#include "core/log.h"
#include "core/program.h"
#include "core/platform/platform.h"
#include "files/files.h"
#include "protocol/encode.h"
#include "protocol/packet.h"
#include "protocol/xfer_display.h"
#include "protocol/server.h"
#include "protocol/xfer.h"

namespace lv {

namespace {

constexpr const char* collision_names[] = {"rename",  "replace", "backup", "append",
                                  "discard", "ask",     "update"};

const char* mode_name() {
    return settings.binary ? "binary" : "text";
}

// Shows a message of the transfer as an error line (never on the line
// itself in remote mode).
void show_error(const char* msg) {
    if (core.local && !core.quiet) conmsg("?%s\n", msg);
}

void restore_modes() {
    if (xfer.saved_binary >= 0) {
        settings.binary = xfer.saved_binary;
        xfer.saved_binary = -1;
    }
    if (xfer.saved_fncact >= 0) {
        settings.fncact = xfer.saved_fncact;
        xfer.saved_fncact = -1;
    }
}

void log_begin(bool receiving) {
    char dt[64] = "";
    std::time_t now = std::time(nullptr);
    std::tm tmv{};
    if (localtime_r(&now, &tmv)) std::strftime(dt, sizeof dt, "%a %b %d %H:%M:%S %Y", &tmv);
    tlog(F110, "Transaction begins", dt, 0);
    tlog(F110, "Global file mode:", mode_name(), 0);
    if (receiving)
        tlog(F110, "Collision action:",
             collision_names[settings.fncact >= 0 && settings.fncact <= 6 ? settings.fncact : 0], 0);
    tlog(F100, "", "", 0);
}

} // namespace

int64_t files_failing() {
    int64_t n = xfer.filesfailed - xfer.filesskipped;
    return n < 0 ? 0 : n;
}

void resetseq() {
    pkt.pktnum = 0;
    pkt.winlo = 0;
}

void clearcancel() {
    xfer.discard = xfer.czseen = xfer.cxseen = 0;
}

void resetc() {
    enc.rptchars = 0;
    pkt.chars_sent = pkt.chars_received = 0;
    pkt.retransmissions = pkt.timeouts = pkt.damaged_packets = 0;
    pkt.packets_sent = pkt.packets_received = pkt.duplicates = 0;
    pkt.window_peak = 0;
    enc.filechars = 0;
    stats = StatState{};
    if (pkt.activity != 2) xfer.fsize = -1;
}

int sipkt(int type) {
    if (pkt.sseqtbl[size_t(pkt.pktnum)] < 0) {
        pkt.winlo = pkt.pktnum;
        if (getsbuf(pkt.pktnum) < 0) return -1;
    }
    ttflui();
    const unsigned char* p = rpar();
    return spack(type, pkt.pktnum, int(std::strlen(reinterpret_cast<const char*>(p))), p);
}

int xsinit() {
    freerpkt(pkt.winlo);
    return resend(0);
}

void recvinit(const unsigned char* data, int len) {
    log_begin(true);
    xfer.filesfailed = xfer.filesok = xfer.filesskipped = 0;
    xfer.xfer_started = 1;
    spar(data, len);
    ack1(rpar());
}

int gnfile() {
    xfer.fsize = -1;
    if (xfer.sndsrc == 0) {
        if (xfer.nfils > 0 && !xfer.cmlist.empty()) {
            xfer.filnam = xfer.cmlist[0];
            xfer.nfils = 0;
            return 1;
        }
        return 0;
    }
    if (xfer.czseen) {
        tlog(F100, "Transaction cancelled", "", 0);
        return -4;
    }
    int result = 0;
    for (;;) {
        if (xfer.sndsrc > 0) {
            if (xfer.nfils <= 0 || xfer.cmnext >= xfer.cmlist.size()) {
                xfer.filnam.clear();
                return result;
            }
            xfer.filnam = xfer.cmlist[xfer.cmnext++];
            xfer.nfils--;
            if (xfer.filnam.size() >= PATH_MAX) {
                result = -1;
                continue;
            }
            int n = zxpand(xfer.filnam);
            if (n < 0) return -5;
            if (n == 0) {
                result = -1;
                continue;
            }
            if (n > 1) {
                xfer.sndsrc = -1;
                continue;
            }
            znext(xfer.filnam);
        } else {
            if (znext(xfer.filnam) <= 0) {
                xfer.sndsrc = 1;
                continue;
            }
        }
        int64_t s = zchki(xfer.filnam);
        if (s >= 0) {
            xfer.fsize = s;
            return 1;
        }
        result = int(s);
        if (s == -1) tlog(F111, xfer.filnam.c_str(), "not sent, reason", -1);
    }
}

int sinit() {
    xfer.filesfailed = xfer.filesok = xfer.filesskipped = 0;
    xfer.sndsrc = xfer.nfils;
    xfer.cmnext = 0;
    if (xfer.nfils == 0) {
        std::string name = "stdin";
        if (!xfer.cmarg2.empty()) {
            name = xfer.cmarg2;
            xfer.cmarg2.clear();
        }
        xfer.cmlist = {name};
        xfer.nfils = 1;
    }
    std::string asked = xfer.nfils == -1 ? xfer.cmarg : (xfer.cmlist.empty() ? "" : xfer.cmlist[0]);
    int x = gnfile();
    if (x <= 0) {
        const char* m;
        switch (x) {
        case 0: m = "No filespec given!"; break;
        case -5: m = "Too many files match wildcard"; break;
        case -4: m = "Cancelled"; break;
        case -3: m = "Read access denied"; break;
        case -2: m = "File is not readable"; break;
        default: {
            std::string last =
                xfer.cmlist.empty() ? asked : xfer.cmlist[xfer.cmnext ? xfer.cmnext - 1 : 0];
            m = last.find_first_of("*?") != std::string::npos ? "No files match" : "File not found";
        }
        }
        if (pkt.server)
            errpkt(m);
        else
            show_error(m);
        tlog(F110, asked.c_str(), m, 0);
        freerpkt(pkt.winlo);
        return 0;
    }
    if (!pkt.server && !core.local && settings.delay > 0)
        plat_sleep_ms(int64_t(settings.delay) * 1000);
    freerpkt(pkt.winlo);
    sipkt('S');
    log_begin(false);
    xfer.xfer_started = 1;
    return 1;
}

// The transaction log's mode lines of a file, with a text file's sets.
static void log_mode(bool receiving) {
    if (settings.binary) {
        tlog(F101, " mode: binary", "", settings.binary);
        return;
    }
    tlog(F100, " mode: text", "", 0);
    tlog(F110, receiving ? " file character-set" : " file character set", fcs_title(xfer.fcharset), 0);
    tlog(F110, receiving ? " xfer character-set" : " xfer character set",
         xfer.tcharset == TC_TRANSP ? "transparent" : tcs_title(xfer.tcharset), 0);
}

int openi(const std::string& name) {
    if (enc.fromstring) return 1;
    int fn = xfer.sndsrc == 0 ? ZSTDFN : ZINFN;
    if (pkt.server && srv_outside(name)) {
        tlog(F110, name.c_str(), "authorization failure", 0);
        return 0;
    }
    if (zopeni(fn, name) == 1) return 1;
    std::string local;
    zrtol(name, local);
    if (zopeni(fn, local) == 1) return 1;
    tlog(F110, local.c_str(), "could not be opened", 0);
    return 0;
}

int sfile(int x) {
    enc.shifted = 0;
    xfer.refusalmsg.clear();
    std::string name;
    if (x) {
        name = xfer.replytitle.substr(0, 256);
    } else {
        if (!xfer.cmarg2.empty()) {
            name = xfer.cmarg2;
            xfer.cmarg2.clear();
        } else {
            if (xfer.sendstrip) {
                zstrip(xfer.filnam, name);
                if (name.empty()) name = "UNKNOWN";
            } else {
                name = xfer.filnam;
            }
            if (neg.fnconv) {
                std::string r;
                zltor(name, r);
                name = r;
            }
        }
        if (name.size() > 256) name.resize(256);
        if (!openi(xfer.filnam)) return 0;
        if (xfer.sendkind == 3 && xfer.sendstart > 0) {
            // A partial send may not start beyond the end of the file.
            if ((xfer.fsize >= 0 && xfer.sendstart > xfer.fsize) || zfseek(xfer.sendstart) < 0) {
                zfclose(ZINFN);
                return 0;
            }
        }
        if (name.size() >= 2 && name[1] == ':') name.erase(0, 2);
    }
    std::vector<unsigned char> trial(size_t(neg.spsiz) + MAXGROUP + 8);
    if (encstr_into(trial.data(), name, neg.spsiz) < 0) {
        // A cut name would be stored under the wrong name. A file's name
        // fails that file alone (no packet number is used up for it); the
        // group goes on.
        xfer.refusalmsg = "Name too long";
        if (x) return 0;
        zfclose(xfer.sndsrc == 0 ? ZSTDFN : ZINFN);
        const char* why = "name too long for the negotiated packet length";
        tlog(F110, xfer.filnam.c_str(), why, 0);
        screen(SCR_EM, 0, 0, (xfer.filnam + ": " + why).c_str());
        xfer.filesok++;
        xfer.filesfailed++;
        core.exit_status |= EXIT_SEND;
        return -1;
    }
    if (nxtpkt() < 0 || encstr(name) < 0) {
        if (!x) zfclose(xfer.sndsrc == 0 ? ZSTDFN : ZINFN);
        return 0;
    }
    spack(x ? 'X' : 'F', pkt.pktnum, enc.size, pkt.data);
    if (x) {
        tlog(F110, "Sending from:", xfer.replytitle.c_str(), 0);
    } else {
        tlog(F110, "Sending", xfer.filnam.c_str(), 0);
        tlog(F110, " as", name.c_str(), 0);
        log_mode(false);
    }
    xfer.filesok++;
    enc.first = 1;
    enc.filechars = 0;
    xfer.sendfile_start_ms = plat_msnow();
    screen(x ? SCR_XD : SCR_FN, x ? 'X' : 'F', 0, x ? xfer.replytitle.c_str() : xfer.filnam.c_str());
    if (!x) screen(SCR_AN, 0, 0, name.c_str());
    screen(SCR_FS, 0, xfer.fsize, "");
    return 1;
}

int sdata() {
    if (enc.first == 1) xfer.draining = false;
    if (xfer.draining) return pkt.pktnum == pkt.winlo ? -1 : 0;
    while (pkt.sbufnum > 0) {
        if (nxtpkt() < 0) return 0;
        if (xfer.cxseen || xfer.czseen) {
            // Drain only what is in flight; with nothing outstanding there
            // is no acknowledgement to wait for.
            if (pkt.wslots > 1 && pkt.winlo != pkt.pktnum) {
                xfer.draining = true;
                return 0;
            }
            return -1;
        }
        int n = getpkt(neg.spsiz, 1);
        if (n == 0) {
            if (pkt.winlo == pkt.pktnum) return -1;
            xfer.draining = true;
            return 0;
        }
        spack('D', pkt.pktnum, n, pkt.data);
        if (ttchk() > 4) return 1;
    }
    return 1;
}

int seof(const char* s) {
    int k = pkt.sseqtbl[size_t(pkt.pktnum)];
    if (k < 0) {
        if (getsbuf(pkt.pktnum) < 0) return -1;
    } else {
        pkt.data = pkt.s_pkt[size_t(k)].buf + PKTHDR;
    }
    const char* d = s ? s : "";
    if (d[0] == 'D' && xfer.discard) {
        // The receiver refused the file: it is skipped, nothing failed.
        xfer.filesfailed++;
        xfer.filesskipped++;
    } else if (d[0] == 'D') {
        core.exit_status |= EXIT_SEND;
        tlog(F100, " *** interrupted, sending discard request", "", 0);
        xfer.filesfailed++;
    }
    spack('Z', pkt.pktnum, int(std::strlen(d)), reinterpret_cast<const unsigned char*>(d));
    xfer.discard = 0;
    enc.shifted = 0;
    return 0;
}

int sxeof(const char* s) {
    nxtpkt();
    seof(s);
    return 0;
}

int sbreak() {
    if (nxtpkt() < 0) return -1;
    spack('B', pkt.pktnum, 0, reinterpret_cast<const unsigned char*>(""));
    clearcancel();
    return 0;
}

int canned(const unsigned char* data) {
    if (data && data[0] == 'X') xfer.cxseen = 1;
    if (data && data[0] == 'Z') xfer.czseen = 1;
    return xfer.cxseen || xfer.czseen;
}

int closein() {
    int r = 0;
    if (enc.fromstring) {
        enc.fromstring = 0;
    } else {
        r = zfclose(xfer.sndsrc == 0 ? ZSTDFN : ZINFN);
    }
    if (!xfer.filnam.empty() && pkt.activity == 2) {
        if (xfer.cxseen || xfer.czseen)
            tlog(F100, " status: interrupted", "", 0);
        else if (xfer.discard)
            tlog(F110, " status: refused", xfer.refused_reason.c_str(), 0);
        complete_size();
        screen(SCR_ST, xfer.cxseen || xfer.czseen ? ST_INT : xfer.discard ? ST_REFU : ST_OK, 0,
               xfer.refused_reason.c_str());
    }
    xfer.sendstart = 0;
    return r;
}

int rcvfil(std::string& result) {
    xfer.namerefused = 0;
    xfer.ofn2.clear();
    xfer.peer_name = 0;
    enc.shifted = 0;
    xfer.refusalmsg.clear();
    xfer.refused_reason.clear();
    std::string name;
    if (decodestr(pkt.rdatap, pkt.rdata_len, name, 256) < 0) {
        xfer.refusalmsg = "Name too long";
        return 0;
    }
    if (name.empty()) name = "NONAME";
    if (name.size() == 2 && name[1] == ':') name += "NONAME";
    tlog(F110, "Receiving", name.c_str(), 0);
    screen(SCR_FN, 'F', 0, name.c_str());
    bool asname = false;
    if (!xfer.cmarg2.empty()) {
        name = xfer.cmarg2;
        xfer.cmarg2.clear();
        asname = true;
    }
    if (xfer.recvstrip) {
        std::string s;
        zstrip(name, s);
        name = s.empty() ? "UNKNOWN" : s;
    }
    // A name the peer may not have is not stored, and nothing is created
    // for it: the header is answered, the file refused, the batch goes on.
    auto refuse_name = [&](const char* msg, const char* reason) {
        xfer.refusalmsg = msg;
        xfer.refused_reason = reason;
        xfer.namerefused = 1;
        xfer.discard = 1;
        tlog(F110, (std::string(" refused: ") + reason).c_str(), name.c_str(), 0);
        xfer.ofn1.clear();
        result.clear();
        xfer.fspec.clear();
        enc.filechars = 0;
        xfer.filesok++;
        return 1;
    };
    if (!asname) {
        // Every conversion first, then the check of the final name; a
        // server that keeps its client in the served directory also
        // follows the name's links.
        std::string local;
        if (!zpeername(name, neg.fnconv, local))
            return refuse_name("Refused: unsafe name", "unsafe name");
        name = local;
        xfer.peer_name = 1;
        if (srv_outside(name)) return refuse_name("Access denied", "authorization failure");
    } else if (!znamevalid(name)) {
        zfatname(name);
    }
    xfer.ofn1 = name;
    if (xfer.ofn1.size() >= PATH_MAX) {
        xfer.refusalmsg = "Name too long";
        return 0;
    }
    // Collision actions are for regular files only. A device or FIFO the
    // user named is written into as it is; the peer never gets one.
    int kind = zkind(xfer.ofn1);
    if (kind == 3 && !asname)
        return refuse_name("Refused: not a regular file", "not a regular file");
    bool special = asname && (kind == 3 || name == "con" || name == "nul");
    bool dirflag = kind == 2 && !special;
    xfer.ofn1x = kind == 1 && !special;
    if ((!core.receive_to_stdout && xfer.ofn1x) || dirflag) {
        auto name_refused = [&](const char* msg) {
            xfer.refusalmsg = msg;
            xfer.namerefused = 1;
            xfer.discard = 1;
        };
        switch (settings.fncact) {
        case XYFX_R:
            if (znewn(xfer.ofn1, xfer.ofn2) < 0) xfer.ofn2.clear();
            break;
        case XYFX_X:
            if (dirflag) {
                name_refused("Can't overwrite existing directory");
                tlog(F100, " error - can't overwrite directory", "", 0);
            } else {
                tlog(F110, "overwriting", xfer.ofn1.c_str(), 0);
            }
            break;
        case XYFX_B:
            if (dirflag) {
                name_refused("Can't rename existing directory");
                tlog(F100, " error - can't rename directory", "", 0);
                return 0;
            }
            if (znewn(xfer.ofn1, xfer.ofn2) < 0) xfer.ofn2.clear();
            tlog(F110, " backup:", xfer.ofn2.c_str(), 0);
            break;
        case XYFX_A:
            if (dirflag) {
                name_refused("Can't append to a directory");
                tlog(F100, " error - can't append to directory", "", 0);
                return 0;
            }
            tlog(F110, " appending to", xfer.ofn1.c_str(), 0);
            break;
        case XYFX_D:
            xfer.discard = 1;
            xfer.refused_reason = "name";
            tlog(F100, " refused: name", "", 0);
            break;
        case XYFX_U:
            if (dirflag) {
                name_refused("File has same name as existing directory");
                tlog(F110, " error - directory exists:", xfer.ofn1.c_str(), 0);
            }
            break;
        default: break;
        }
    }
    result = settings.fncact == XYFX_R && xfer.ofn1x && !xfer.ofn2.empty() ? xfer.ofn2 : xfer.ofn1;
    if (!xfer.discard && !xfer.recvstrip && !core.receive_to_stdout && !special &&
        zmkdir(xfer.ofn1) < 0) {
        tlog(F110, " error - directory creation failure:", xfer.ofn1.c_str(), 0);
        xfer.refusalmsg = "Directory creation failure.";
        xfer.discard = 1;
        return 0;
    }
    xfer.fspec = xfer.ofn1;
    enc.filechars = 0;
    xfer.filesok++;
    return 1;
}

int openo(const std::string& name, Attr&, const ZFcb& fcb) {
    xfer.output_removable = 0;
    if (core.receive_to_stdout && !xfer.tempout) return zopeno(ZSTDFN, "", &fcb) == 1 ? 1 : 0;
    if (xfer.cxseen || xfer.czseen || xfer.discard) return 1;
    if (pkt.server && srv_outside(name)) {
        tlog(F110, name.c_str(), "authorization failure", 0);
        return 0;
    }
    if (zopeno(ZOUTFN, name, &fcb) != 1) {
        tlog(F110, "Failure to open", name.c_str(), 0);
        return 0;
    }
    xfer.opened_output = 1;
    // Only a regular file opened by name may be deleted or cut back when
    // the transfer is interrupted (never a device, nor the screen).
    struct stat st {};
    xfer.output_removable =
        zfs.zoutfn == ZOUTFN && ::fstat(zfs.fp[ZOUTFN].fd, &st) == 0 && S_ISREG(st.st_mode);
    return 1;
}

int openo(const std::string& name, Attr& a) {
    ZFcb fcb;
    fcb.type = settings.binary;
    fcb.fcharset = xfer.fcharset;
    fcb.disp = settings.fncact == XYFX_A ? ZDISP_APPEND : ZDISP_NEW;
    return openo(name, a, fcb);
}

int opena(const std::string& name0, Attr& a) {
    attrdebug(name0.c_str(), a);
    enc.filechars = 0;
    enc.pendcr = 0;
    euc_out_reset();
    std::string name = name0;
    ZFcb fcb;
    fcb.type = settings.binary;
    fcb.fcharset = xfer.fcharset;
    fcb.disp = settings.fncact == XYFX_A ? ZDISP_APPEND : ZDISP_NEW;
    fcb.peer = xfer.peer_name != 0;
    int disp = a.disposition.empty() ? 0 : a.disposition[0];
    xfer.tempout = 0;
    xfer.append_base = -1;
    if (disp == 'M' || disp == 'P') {
        // A job to print or mail goes into a file of its own, whatever
        // the collision action; the local file of that name is not touched.
        const char* tmp = std::getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/lvjobXXXXXX";
        std::vector<char> b(templ.begin(), templ.end());
        b.push_back(0);
        int fd = mkstemp(b.data());
        if (fd < 0) {
            xfer.refusalmsg = "Can't open output file";
            return 0;
        }
        close(fd);
        name = b.data();
        xfer.filnam = name;
        xfer.tempout = 1;
        fcb.disp = ZDISP_NEW;
        fcb.peer = false;
    } else if (disp == 'R') {
        name = xfer.ofn1;
        xfer.filnam = name;
    } else if (settings.fncact == XYFX_B && xfer.ofn1x && !xfer.ofn2.empty() &&
               !core.receive_to_stdout && !xfer.discard) {
        if (zrename(xfer.ofn1, xfer.ofn2) < 0) {
            xfer.refusalmsg = "Can't create backup file";
            return 0;
        }
    }
    if (fcb.disp == ZDISP_APPEND && !core.receive_to_stdout && zkind(name) == 1) {
        int64_t have = zchki(name);
        xfer.append_base = have < 0 ? 0 : have;
    }
    if (!openo(name, a, fcb)) {
        show_error("Can't open output file");
        tlog(F110, "Failure to open", name.c_str(), 0);
        if (xfer.tempout) zremove(name);
        return 0;
    }
    tlog(F110, " local name:", name.c_str(), 0);
    screen(SCR_AN, 0, 0, name.c_str());
    screen(SCR_FS, 0, xfer.fsize, "");
    log_mode(true);
    return 1;
}

int openscreen(Attr&) {
    enc.filechars = 0;
    enc.pendcr = 0;
    euc_out_reset();
    if (xfer.saved_binary < 0) xfer.saved_binary = settings.binary;
    settings.binary = 0;
    return zopeno(ZTERMFN, "", nullptr) == 1 ? 1 : 0;
}

int clsof(int disp) {
    restore_modes();
    int r = 0;
    if (zisopen(ZOUTFN) == 1 || zfs.zoutfn != ZOUTFN) {
        if (decflush() < 0) r = -1;
        int c = zfclose(ZOUTFN);
        if (c < 0) r = -1;
    }
    if (r < 0) tlog(F110, "Failure to close", xfer.filnam.c_str(), 0);
    if (disp == 1) {
        if (xfer.tempout && xfer.opened_output) {
            zremove(xfer.filnam);
        } else if (xfer.keepincomplete) {
            if (!xfer.discard && xfer.opened_output) tlog(F100, " incomplete: kept", "", 0);
        } else if (xfer.opened_output && xfer.output_removable && !xfer.filnam.empty() &&
                   pkt.activity == 4) {
            if (xfer.append_base >= 0) {
                // An appended-to file goes back to what it was before.
                if (truncate(xfer.filnam.c_str(), off_t(xfer.append_base)) != 0) r = -1;
            } else {
                zremove(xfer.filnam);
            }
            tlog(F100, " incomplete: discarded", "", 0);
        }
    }
    xfer.opened_output = 0;
    xfer.output_removable = 0;
    xfer.cxseen = 0;
    return r;
}

int reof(const std::string& name, Attr& a) {
    core.success = 1;
    enc.shifted = 0;
    if (xfer.discard) {
        // A refused file is skipped, not failed: the batch goes on, and its
        // cancel (the sender's discard request) ends with it.
        xfer.discard = 0;
        xfer.cxseen = 0;
        restore_modes();
        xfer.filesfailed++;
        xfer.filesskipped++;
        xfer.filnam.clear();
        screen(SCR_ST, ST_REFU, 0, xfer.refused_reason.c_str());
        return 0;
    }
    if (!xfer.cxseen && pkt.rdatap && pkt.rdatap[0] == 'D') xfer.cxseen = 1;
    bool ok = !xfer.cxseen && !xfer.czseen;
    if (!ok) xfer.filesfailed++;
    bool regular = xfer.output_removable != 0;
    int r = clsof(ok ? 0 : 1);
    if (r >= 0 && ok) complete_size();
    if (r < 0) {
        screen(SCR_ST, ST_ERR, 0, "Failure to close");
        if (ok) xfer.filesfailed++;
        core.success = 0;
        core.exit_status |= EXIT_RECEIVE;
        if (xfer.tempout) zremove(name);
        xfer.tempout = 0;
        xfer.filnam.clear();
        return r;
    }
    if (ok && regular && neg.atcapu && !a.date.empty() && xfer.atenci[AT_DATE] &&
        !core.receive_to_stdout && !xfer.tempout)
        zstime(name, a.date, 0);
    if (!ok) core.exit_status |= EXIT_RECEIVE;
    int result = 0;
    int disp = a.disposition.empty() ? 0 : a.disposition[0];
    if (ok && xfer.tempout && (disp == 'M' || disp == 'P')) {
        std::string rest = a.disposition.substr(1), why;
        int x;
        if (disp == 'M') {
            x = zmailfile(rest, name, &why);
        } else {
            // The peer chooses only harmless page-layout options; nothing
            // else it sends becomes an option or an operand.
            std::string dropped;
            rest = zprintsafe(rest, &dropped);
            if (!dropped.empty()) tlog(F110, " print options ignored:", dropped.c_str(), 0);
            x = zprintfile(rest, name, &why);
        }
        if (x < 0) {
            // The job stays where it is; the log says where, and the peer
            // is told that the file failed.
            xfer.refusalmsg = (disp == 'M' ? "Mail failed: " : "Print failed: ") + why;
            tlog(F110, disp == 'M' ? " mail failed:" : " print failed:", why.c_str(), 0);
            tlog(F110, " job kept in", name.c_str(), 0);
            screen(SCR_ST, ST_ERR, 0, xfer.refusalmsg.c_str());
            xfer.filesfailed++;
            core.exit_status |= EXIT_RECEIVE;
            core.success = 0;
            xfer.tempout = 0;
            xfer.filnam.clear();
            return -1;
        }
        tlog(F110, disp == 'M' ? "mailed" : "printed", name.c_str(), 0);
        tlog(F110, disp == 'M' ? " to" : " with options", rest.c_str(), 0);
        if (zremove(name) < 0) result = 3;
    } else if (!ok && xfer.tempout) {
        zremove(name);
    }
    screen(SCR_ST, ok ? ST_OK : ST_INT, 0, "");
    xfer.tempout = 0;
    xfer.filnam.clear();
    core.success = ok;
    return result;
}

void zclose_transfer_files(bool interrupted) {
    int q = core.quiet;
    core.quiet = 1;
    closein();
    clsof(interrupted ? 1 : 0);
    core.quiet = q;
}

} // namespace lv
