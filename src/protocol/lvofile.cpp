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
#include <unistd.h>

#include "comm/lvotio.h"
#include "core/lvoglob.h"
#include "core/lvolog.h"
#include "core/lvomain.h"
#include "core/platform/lvoplat.h"
#include "files/lvofil.h"
#include "protocol/lvoenc.h"
#include "protocol/lvopkt.h"
#include "protocol/lvoscr.h"
#include "protocol/lvoxfer.h"

namespace lv {

namespace {

// Indexed directly by settings.fncact, so the order of these names follows that numbering;
// log_begin uses entry 0 for any value outside 0..6.
constexpr const char* fncnam[] = {"rename",  "replace", "backup", "append",
                                  "discard", "ask",     "update"};

const char* mode_name() {
    return settings.binary ? "binary" : "text";
}

// Shows a message of the transfer as an error line (never on the line
// itself in remote mode).
void show_error(const char* msg) {
    if (core.local && !core.quiet) conmsg("?%s\n", msg);
}

// True when zstrip changes the name, which is taken to mean the name carries a directory part.
// openi and openo use this to refuse such names from a server whose CWD service is disabled.
bool has_dir_part(const std::string& name) {
    std::string s;
    zstrip(name, s);
    return s != name;
}

// A saved value of -1 means nothing was saved. Each field is restored once and then set back to
// -1, so calling this again (clsof and the discard path of reof both do) changes nothing.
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

// If localtime_r fails, the date stays empty and the line is still logged. The collision action
// only matters when receiving, so it is logged only then.
void log_begin(bool receiving) {
    char dt[64] = "";
    std::time_t now = std::time(nullptr);
    std::tm tmv{};
    if (localtime_r(&now, &tmv)) std::strftime(dt, sizeof dt, "%a %b %d %H:%M:%S %Y", &tmv);
    tlog(F110, "Transaction begins", dt, 0);
    tlog(F110, "Global file mode:", mode_name(), 0);
    if (receiving)
        tlog(F110, "Collision action:",
             fncnam[settings.fncact >= 0 && settings.fncact <= 6 ? settings.fncact : 0], 0);
    tlog(F100, "", "", 0);
}

} // namespace

// Puts the send sequence and the window's low edge back to 0 before a new transaction.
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

// A send buffer is taken only when none is mapped to the current sequence number yet, and the
// window's low edge moves to that number. A resend of the same Send-Init reuses the buffer it
// already has. The data is our own parameters from rpar, measured up to their NUL terminator.
// Returns -1 when no buffer can be had, otherwise what spack returns.
int sipkt(int type) {
    if (pkt.sseqtbl[size_t(pkt.pktnum)] < 0) {
        pkt.winlo = pkt.pktnum;
        if (getsbuf(pkt.pktnum) < 0) return -1;
    }
    ttflui();
    const unsigned char* p = rpar();
    return spack(type, pkt.pktnum, int(std::strlen(reinterpret_cast<const char*>(p))), p);
}

// Frees the received packet at the window's low edge, then hands the rest to resend(0).
int xsinit() {
    freerpkt(pkt.winlo);
    return resend(0);
}

// Starts the receiving side: spar applies the peer's Send-Init parameters, then our own parameters
// from rpar go back in the acknowledgement.
void recvinit(const unsigned char* data, int len) {
    log_begin(true);
    xfer.filesfailed = xfer.filesok = 0;
    xfer.xfer_started = 1;
    spar(data, len);
    ack1(rpar());
}

// Returns 1 with filnam and fsize set for the next file, 0 when the list is used up with no
// failure, or a negative code. When sndsrc is 0 the single name is returned as it stands, without
// expansion or checks. When sndsrc is above 0, names come from cmlist. When it is below 0, names
// come from a wildcard expansion in progress. Example: for cmlist {"a*", "b"}, zxpand("a*")
// returns 3, sndsrc becomes -1, and znext hands out the matches. When znext runs dry, sndsrc goes
// back to 1 and "b" is taken.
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
    // A cancel on the previous file stops the whole group. This is checked before any further name
    // is taken.
    if (xfer.czseen) {
        tlog(F100, "Transaction cancelled", "", 0);
        return -4;
    }
    // Holds the most recent failure, so a list that ends after a skipped file reports why that
    // file was skipped instead of 0.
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
            // With exactly one match, znext still has to be called to place the expanded name in
            // filnam.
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
        // An unreadable file is skipped, and the loop goes on to the next name. Its code stays in
        // result in case no later file can be sent.
        result = int(s);
        if (s == -1) tlog(F111, xfer.filnam.c_str(), "not sent, reason", -1);
    }
}

// Returns 1 once the Send-Init has gone out, or 0 when no file can be sent. In that case the
// reason goes to the peer as an error packet in server mode, and to the screen otherwise.
int sinit() {
    xfer.filesfailed = xfer.filesok = 0;
    xfer.sndsrc = xfer.nfils;
    xfer.cmnext = 0;
    // With no file names, the input is standard input. sndsrc is then 0, and the as-name given in
    // cmarg2 (if any) names it.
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
        // Covers -1 and any other code. The message depends on whether the name last taken from
        // cmlist (at cmnext - 1) held a wildcard.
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
    // The delay is in seconds. It is applied only in remote, non-server mode, so the user can get
    // back to the local program before packets start.
    if (!pkt.server && !core.local && settings.delay > 0)
        plat_sleep_ms(int64_t(settings.delay) * 1000);
    freerpkt(pkt.winlo);
    sipkt('S');
    log_begin(false);
    xfer.xfer_started = 1;
    return 1;
}

// A string source needs no file, so it counts as opened. Otherwise the name is tried as given,
// then again after zrtol converts it to local form.
int openi(const std::string& name) {
    if (enc.fromstring) return 1;
    int fn = xfer.sndsrc == 0 ? ZSTDFN : ZINFN;
    if (pkt.server && !settings.server_enabled[SV_CWD] && has_dir_part(name)) {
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

// With x set, an X header carries replytitle and no file is opened. Otherwise the name sent is
// chosen in this order: the one-shot as-name, the stripped local name (or "UNKNOWN" if stripping
// leaves nothing), or the full local name. The last two then go through zltor when name conversion
// was negotiated.
int sfile(int x) {
    enc.shifted = 0;
    xfer.refusalmsg.clear();
    if (nxtpkt() < 0) return 0;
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
        // The file must be open before zfseek can move to the restart offset. The file is closed
        // again if that offset cannot be used.
        if (xfer.sendkind == 3 && xfer.sendstart > 0) {
            // A partial send may not start beyond the end of the file.
            if ((xfer.fsize >= 0 && xfer.sendstart > xfer.fsize) || zfseek(xfer.sendstart) < 0) {
                zfclose(ZINFN);
                return 0;
            }
        }
        // A drive prefix is dropped only from the name sent, after the file was opened under its
        // own name. For example, "C:REPORT" is sent as "REPORT".
        if (name.size() >= 2 && name[1] == ':') name.erase(0, 2);
    }
    if (encstr(name) < 0) {
        // A cut name would be stored under the wrong name.
        xfer.refusalmsg = "Name too long";
        if (!x) zfclose(xfer.sndsrc == 0 ? ZSTDFN : ZINFN);
        return 0;
    }
    spack(x ? 'X' : 'F', pkt.pktnum, enc.size, pkt.data);
    if (x) {
        tlog(F110, "Sending from:", xfer.replytitle.c_str(), 0);
    } else {
        tlog(F110, "Sending", xfer.filnam.c_str(), 0);
        tlog(F110, " as", name.c_str(), 0);
        if (settings.binary)
            tlog(F101, " mode: binary", "", settings.binary);
        else
            tlog(F100, " mode: text", "", 0);
    }
    xfer.filesok++;
    // Setting enc.first to 1 makes the next getpkt start reading this file from its beginning. It
    // also lets sdata leave any earlier draining state.
    enc.first = 1;
    enc.filechars = 0;
    xfer.sendfile_start_ms = plat_msnow();
    screen(x ? SCR_XD : SCR_FN, x ? 'X' : 'F', 0, x ? xfer.replytitle.c_str() : xfer.filnam.c_str());
    if (!x) screen(SCR_AN, 0, 0, name.c_str());
    screen(SCR_FS, 0, xfer.fsize, "");
    return 1;
}

// Returns 1 when the free send buffers are used up or input is waiting, 0 to wait for
// acknowledgements, and -1 when this file's data is finished. Once the input ends or a cancel is
// seen, draining holds further calls at 0 until the window's low edge reaches pktnum, that is,
// until every Data packet in flight is acknowledged.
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
        // Stops filling the window when ttchk reports more than 4 bytes waiting, so incoming
        // acknowledgements are read before more is sent.
        if (ttchk() > 4) return 1;
    }
    return 1;
}

// If the current sequence number already has a buffer (the same End-of-file being sent again),
// pkt.data is pointed back into that buffer just past its header, instead of taking a new one.
// Data starting with 'D' asks the receiver to discard the file and counts it as failed.
int seof(const char* s) {
    int k = pkt.sseqtbl[size_t(pkt.pktnum)];
    if (k < 0) {
        if (getsbuf(pkt.pktnum) < 0) return -1;
    } else {
        pkt.data = pkt.s_pkt[size_t(k)].buf + PKTHDR;
    }
    const char* d = s ? s : "";
    if (d[0] == 'D') {
        core.exit_status |= EXIT_SEND;
        tlog(F100, " *** interrupted, sending discard request", "", 0);
        xfer.filesfailed++;
    }
    spack('Z', pkt.pktnum, int(std::strlen(d)), reinterpret_cast<const unsigned char*>(d));
    xfer.discard = 0;
    enc.shifted = 0;
    return 0;
}

// The result of nxtpkt is ignored here, unlike in sbreak.
int sxeof(const char* s) {
    nxtpkt();
    seof(s);
    return 0;
}

int sbreak() {
    if (nxtpkt() < 0) return -1;
    spack('B', pkt.pktnum, 0, reinterpret_cast<const unsigned char*>(""));
    // Cancel flags are cleared after the Break, so the next transaction starts uncancelled.
    clearcancel();
    return 0;
}

// Only the first byte of an acknowledgement's data is looked at. The flags stay set once seen. A
// null pointer just reports the current state.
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
    // The status shown gives an interrupt precedence over a refusal, and a refusal over success.
    if (!xfer.filnam.empty() && pkt.activity == 2) {
        if (xfer.cxseen || xfer.czseen)
            tlog(F100, " status: interrupted", "", 0);
        else if (xfer.discard)
            tlog(F110, " status: refused", xfer.refused_reason.c_str(), 0);
        complete_size();
        screen(SCR_ST, xfer.cxseen || xfer.czseen ? ST_INT : xfer.discard ? ST_REFU : ST_OK, 0,
               xfer.refused_reason.c_str());
    }
    // Clearing the restart offset keeps a partial send's offset from carrying over to the next
    // file.
    xfer.sendstart = 0;
    return r;
}

int rcvfil(std::string& result) {
    xfer.namerefused = 0;
    xfer.ofn2.clear();
    enc.shifted = 0;
    xfer.refusalmsg.clear();
    std::string name;
    // A name longer than 256 bytes is refused rather than cut, since a cut name would store the
    // file under the wrong name. An empty name becomes "NONAME", and a bare drive such as "A:"
    // becomes "A:NONAME".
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
    // A local as-name is the user's own choice, so only a name that came from the peer is checked
    // for safety and converted.
    if (!asname) {
        // The peer's name may not reach outside the current directory.
        if (!zsafename(name)) {
            xfer.refusalmsg = "Refused: unsafe name";
            tlog(F110, " refused: unsafe name", name.c_str(), 0);
            return 0;
        }
        if (neg.fnconv) {
            std::string l;
            zrtol(name, l);
            name = l;
        }
    }
    xfer.ofn1 = name;
    if (!znamevalid(xfer.ofn1)) zfatname(xfer.ofn1);
    if (xfer.ofn1.size() >= PATH_MAX) {
        xfer.refusalmsg = "Name too long";
        return 0;
    }
    bool dirflag = isdir(xfer.ofn1) == 1;
    xfer.ofn1x = zchki(xfer.ofn1) != -1;
    // Collision handling runs only for an existing file not going to standard output, or for a
    // directory of that name. For actions X and U, a directory sets discard and the header is
    // still accepted, so the data is received and dropped. Actions B and A return 0 at once.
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
    // The new name found by znewn is used only for the rename action. For backup, ofn2 names the
    // copy that opena makes of the existing file, and the data still goes to ofn1.
    result = settings.fncact == XYFX_R && xfer.ofn1x && !xfer.ofn2.empty() ? xfer.ofn2 : xfer.ofn1;
    // A failure in zmkdir on the output path refuses the file. This step is skipped when the file
    // is discarded, stripped of its directory, or sent to standard output.
    if (!xfer.discard && !xfer.recvstrip && !core.receive_to_stdout && zmkdir(xfer.ofn1) < 0) {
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
    if (core.receive_to_stdout && !xfer.tempout) return zopeno(ZSTDFN, "", &fcb) == 1 ? 1 : 0;
    // A cancelled or discarded file is reported as opened without opening anything, so its
    // remaining data can be received and dropped. opened_output stays 0, so clsof has nothing to
    // remove.
    if (xfer.cxseen || xfer.czseen || xfer.discard) return 1;
    if (pkt.server && !settings.server_enabled[SV_CWD] && has_dir_part(name)) {
        tlog(F110, name.c_str(), "authorization failure", 0);
        return 0;
    }
    if (zopeno(ZOUTFN, name, &fcb) != 1) {
        tlog(F110, "Failure to open", name.c_str(), 0);
        return 0;
    }
    xfer.opened_output = 1;
    return 1;
}

int openo(const std::string& name, Attr& a) {
    ZFcb fcb;
    fcb.type = settings.binary;
    fcb.fcharset = xfer.fcharset;
    fcb.disp = settings.fncact == XYFX_A ? ZDISP_APPEND : ZDISP_NEW;
    return openo(name, a, fcb);
}

// Disposition M or P sends the data to a fresh file from mkstemp. That file is closed at once and
// reopened by name through openo, and filnam points at it so clsof and reof can remove it.
// Disposition R writes to ofn1 itself. For the backup action, the existing file is renamed to ofn2
// before the new one is opened.
int opena(const std::string& name0, Attr& a) {
    attrdebug(name0.c_str(), a);
    enc.filechars = 0;
    enc.pendcr = 0;
    std::string name = name0;
    ZFcb fcb;
    fcb.type = settings.binary;
    fcb.fcharset = xfer.fcharset;
    fcb.disp = settings.fncact == XYFX_A ? ZDISP_APPEND : ZDISP_NEW;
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
    // The size before appending (0 for a file that does not exist yet) is recorded, so clsof can
    // cut an incomplete append back. Example: appending to a 1000-byte file that is interrupted at
    // 1500 bytes truncates it back to 1000.
    if (fcb.disp == ZDISP_APPEND && !core.receive_to_stdout) {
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
    if (settings.binary)
        tlog(F101, " mode: binary", "", settings.binary);
    else
        tlog(F100, " mode: text", "", 0);
    return 1;
}

// Screen output is always in text mode. The user's mode is saved only if it is not already saved,
// and restore_modes puts it back.
int openscreen(Attr&) {
    enc.filechars = 0;
    enc.pendcr = 0;
    if (xfer.saved_binary < 0) xfer.saved_binary = settings.binary;
    settings.binary = 0;
    return zopeno(ZTERMFN, "", nullptr) == 1 ? 1 : 0;
}

// disp 1 means the file is incomplete. The output is closed when ZOUTFN is open or output has been
// redirected away from it. decflush runs before the close so a held-back CR is written.
int clsof(int disp) {
    restore_modes();
    int r = 0;
    if (zisopen(ZOUTFN) == 1 || zfs.zoutfn != ZOUTFN) {
        if (decflush() < 0) r = -1;
        int c = zfclose(ZOUTFN);
        if (c < 0) r = -1;
    }
    if (r < 0) tlog(F110, "Failure to close", xfer.filnam.c_str(), 0);
    // An incomplete temporary print or mail file is always removed. With keepincomplete set, other
    // files are kept. Otherwise, while pkt.activity is 4, the file is removed, or an appended-to
    // file is truncated to append_base.
    if (disp == 1) {
        if (xfer.tempout && xfer.opened_output) {
            zremove(xfer.filnam);
        } else if (xfer.keepincomplete) {
            if (!xfer.discard && xfer.opened_output) tlog(F100, " incomplete: kept", "", 0);
        } else if (xfer.opened_output && !xfer.filnam.empty() && pkt.activity == 4) {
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
    // Only the file cancel is cleared here; a group cancel stays set for the rest of the
    // transaction.
    xfer.cxseen = 0;
    return r;
}

// Returns 0 normally, the close result when closing fails, or 3 when a mailed or printed temporary
// file cannot be removed. core.success ends up saying whether this file arrived and was handled.
int reof(const std::string& name, Attr& a) {
    core.success = 1;
    enc.shifted = 0;
    if (xfer.discard) {
        xfer.discard = 0;
        restore_modes();
        xfer.filesfailed++;
        xfer.filnam.clear();
        screen(SCR_ST, ST_DISC, 0, "");
        return 0;
    }
    // End-of-file data starting with 'D' means the sender interrupted the file, so it is treated
    // like a cancel.
    if (!xfer.cxseen && pkt.rdatap && pkt.rdatap[0] == 'D') xfer.cxseen = 1;
    bool ok = !xfer.cxseen && !xfer.czseen;
    if (!ok) xfer.filesfailed++;
    int r = clsof(ok ? 0 : 1);
    if (r >= 0 && ok) complete_size();
    screen(SCR_ST, r < 0 ? ST_ERR : ok ? ST_OK : ST_INT, 0, r < 0 ? "Failure to close" : "");
    if (r < 0) {
        // A failed close of a file not already counted as failed is counted here, so no file is
        // counted twice.
        if (ok) xfer.filesfailed++;
        core.success = 0;
        core.exit_status |= EXIT_RECEIVE;
        if (xfer.tempout) zremove(name);
        xfer.filnam.clear();
        return r;
    }
    // The sender's date is applied only when attributes were negotiated and the date attribute was
    // accepted, and only to a real, kept output file.
    if (ok && neg.atcapu && !a.date.empty() && xfer.atenci[AT_DATE] && !core.receive_to_stdout &&
        !xfer.tempout)
        zstime(name, a.date, 0);
    if (!ok) core.exit_status |= EXIT_RECEIVE;
    int result = 0;
    int disp = a.disposition.empty() ? 0 : a.disposition[0];
    // The temporary file is handed to the mail or print command with the rest of the disposition
    // as its argument, then removed either way. If the command fails, the file counts as failed.
    if (ok && xfer.tempout && (disp == 'M' || disp == 'P')) {
        std::string rest = a.disposition.substr(1);
        int x = disp == 'M' ? zmailfile(rest, name) : zprintfile(rest, name);
        tlog(F110, disp == 'M' ? "mailed" : "printed", name.c_str(), 0);
        tlog(F110, disp == 'M' ? " to" : " with options", rest.c_str(), 0);
        if (x < 0) {
            ok = false;
            xfer.filesfailed++;
            core.exit_status |= EXIT_RECEIVE;
        }
        if (zremove(name) < 0) result = 3;
    } else if (!ok && xfer.tempout) {
        zremove(name);
    }
    xfer.tempout = 0;
    xfer.filnam.clear();
    core.success = ok;
    return result;
}

// Closes both the input and output sides of an ended transfer with screen messages silenced. The
// caller's quiet setting is put back afterwards.
void zclose_transfer_files(bool interrupted) {
    int q = core.quiet;
    core.quiet = 1;
    closein();
    clsof(interrupted ? 1 : 0);
    core.quiet = q;
}

} // namespace lv
