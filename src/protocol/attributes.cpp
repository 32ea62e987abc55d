// Attribute packets: the description of each file that travels between its
// File header and its data, the receiver's decision on it and the sender's
// handling of that decision. Values from the peer are read by their length
// character, never past the data, and numbers are checked for overflow.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/settings.h"
#include "core/log.h"
#include "core/program.h"
#include "files/files.h"
#include "protocol/encode.h"
#include "protocol/packet.h"
#include "protocol/xfer.h"

namespace lv {

namespace {

constexpr const char* tag_names[] = {
    "size",       "type",      "date",   "creator",       "account",     "area",
    "password",   "blocksize", "access", "encoding",      "disposition", "protection",
    "protection", "origin",    "format", "sys-dependent", "size"};

void put_attr(std::string& out, int tag, const std::string& value) {
    out += char(tag);
    out += char(char_of(int(value.size())));
    out += value;
}

// Where a received file's attributes are compared: the name it will be
// stored under, or the existing file when it is being renamed around.
std::string compare_name() {
    if (settings.fncact == XYFX_R && xfer.ofn1x) return xfer.ofn1;
    return xfer.filnam;
}

void refuse(std::string& reply, int& result, int tag, const char* what) {
    reply += char(tag);
    result = -1;
    // The first reason is the one the display gives.
    if (xfer.refused_reason.empty()) xfer.refused_reason = attrtagname(tag);
    if (!xfer.namerefused) tlog(F100, what, "", 0);
}

} // namespace

const char* attrtagname(int tag) {
    if (tag < 33 || tag > 49) return "unknown";
    return tag_names[tag - 33];
}

int64_t attrnum(const std::string& s) {
    if (s.empty()) return -1;
    int64_t v = 0;
    for (unsigned char c : s) {
        if (c < '0' || c > '9') return -1;
        if (v > (INT64_MAX - (c - '0')) / 10) return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

void initattr(Attr& a) {
    a = Attr{};
}

int zgetattr(Attr& a) {
    initattr(a);
    int64_t len = zfs.zinlength;
    a.lengthk = len < 0 ? -1 : len / 1024 + (len % 1024 ? 1 : 0);
    a.date = zfs.zlastname.empty() ? "" : zfcdat(zfs.zlastname);
    a.systemid = "UO";
    a.length = len;
    return 0;
}

int buildattr(int xp, Attr& a, std::string& out, size_t max) {
    std::string disp;
    if (xfer.sendkind == 2)
        disp = "R";
    else if (xfer.send_disposition == 'M' && xfer.atenco[AT_DISP])
        disp = "M" + xfer.mail_address;
    else if (xfer.send_disposition == 'P' && xfer.atenco[AT_DISP])
        disp = "P" + xfer.print_options;
    if (disp.size() > 94) return -1;

    // Leave out the optional attributes, least needed first, until the
    // list fits the packet.
    for (int drop = 0; drop <= 5; ++drop) {
        out.clear();
        if (drop < 2 && xfer.atenco[AT_SYSI]) put_attr(out, '.', a.systemid);
        if (drop < 5 && xfer.atenco[AT_FTYP]) {
            if (settings.binary) {
                put_attr(out, '"', "B8");
            } else {
                put_attr(out, '"', "AMJ");
                if (xfer.tcharset == TC_TRANSP) {
                    put_attr(out, '*', "A");
                } else if (xfer.tcharset > 0 && xfer.tcharset < NTCSETS &&
                           *tcsinfo[size_t(xfer.tcharset)].designator) {
                    put_attr(out, '*', std::string("C") + tcsinfo[size_t(xfer.tcharset)].designator);
                }
            }
        }
        if (!xp && a.length >= 0) {
            if (drop < 3 && xfer.atenco[AT_DATE] && !a.date.empty()) put_attr(out, '#', a.date);
            if (drop < 4 && xfer.atenco[AT_LENK]) {
                put_attr(out, '!', std::to_string(a.lengthk));
                put_attr(out, '1', std::to_string(a.length));
            }
            if (drop < 1 && xfer.atenco[AT_BLKS] && xfer.fblksize > 0)
                put_attr(out, '(', std::to_string(xfer.fblksize));
        }
        if (!disp.empty()) put_attr(out, '+', disp);
        out += '@';
        out += ' ';
        if (out.size() <= max) return 0;
    }
    if (!disp.empty()) return -1;
    out.clear();
    return 0;
}

int sattr(int xp) {
    Attr& a = xfer.oattr;
    if (zgetattr(a) < 0) return -1;
    if (nxtpkt() < 0) return -1;
    std::string out;
    if (buildattr(xp, a, out, size_t(std::max(datalimit(neg.spsiz), 0))) < 0) return -1;
    std::memcpy(pkt.data, out.data(), out.size());
    pkt.data[out.size()] = 0;
    return spack('A', pkt.pktnum, int(out.size()), pkt.data) < 0 ? -1 : 0;
}

int rsattr(const unsigned char* data) {
    if (data && data[0] == 'N') {
        xfer.refused_reason = data[1] ? attrtagname(data[1]) : "";
        tlog(F110, " refused:", xfer.refused_reason.c_str(), 0);
        return -1;
    }
    if (xfer.sendkind == 2 && data && data[0] == '1' && data[1]) {
        int n = value_of(data[1]);
        std::string digits;
        for (int i = 0; i < n && data[2 + i]; ++i)
            digits += char(data[2 + i]);
        int64_t have = n >= 1 && n <= 19 ? attrnum(digits) : -1;
        // The receiver's length must be a plain number no larger than this
        // file; sending from anywhere else would corrupt its copy.
        if (have < 0 || (xfer.oattr.length >= 0 && have > xfer.oattr.length)) {
            xfer.refused_reason = "size";
            tlog(F110, " refused:", "resend length", 0);
            return -1;
        }
        xfer.sendstart = have;
        if (xfer.sendstart > 0 && zfseek(xfer.sendstart) < 0) {
            xfer.refused_reason = "size";
            tlog(F110, " refused:", "resend position", 0);
            return -1;
        }
    }
    xfer.refused_reason.clear();
    return 0;
}

int gattr(const unsigned char* data, int len, Attr& a) {
    std::string file = compare_name();
    std::string reply = "N";
    int result = 0;
    const unsigned char* p = data;
    const unsigned char* end = data + (len < 0 ? 0 : len);
    while (p + 1 < end) {
        int tag = *p++;
        int lc = *p++;
        if (lc < 32) break;
        size_t vlen = size_t(lc - 32);
        if (vlen > size_t(end - p)) vlen = size_t(end - p);
        std::string v(reinterpret_cast<const char*>(p), vlen);
        p += vlen;
        auto kept = [&](size_t room) { return v.substr(0, room); };
        switch (tag) {
        case '!': a.lengthk = attrnum(kept(40)); break;
        case '"':
            if (!xfer.atenci[AT_FTYP]) break;
            a.type = kept(10);
            if (a.type.empty() || (a.type[0] != 'A' && a.type[0] != 'B')) {
                refuse(reply, result, tag, " refused: type");
                break;
            }
            if (xfer.saved_binary >= 0) settings.binary = xfer.saved_binary;
            xfer.saved_binary = settings.binary;
            settings.binary = a.type[0] == 'B';
            break;
        case '#':
            if (!xfer.atenci[AT_DATE]) break;
            a.date = kept(40);
            if (settings.fncact == XYFX_U && zstime(file, a.date, 1) == 1)
                refuse(reply, result, tag, " refused: date");
            break;
        case '(':
            if (xfer.atenci[AT_BLKS]) a.blksize = attrnum(kept(40));
            break;
        case '*':
            if (!xfer.atenci[AT_ENCO]) break;
            a.encoding = kept(10);
            if (!a.encoding.empty() && a.encoding[0] == 'A') {
                // Text that says it has no transfer character set is not translated.
                xfer.tcharset = 0;
                enc.rxlate = nullptr;
            } else if (!a.encoding.empty() && a.encoding[0] == 'C') {
                int cs = tcs_by_designator(a.encoding.substr(1));
                debug(F111, "gattr xfer charset lookup", a.encoding.c_str(), cs);
                if (cs >= 0) {
                    // The file arrives in that set: translate from it into ours.
                    xfer.tcharset = cs;
                    enc.rxlate = cs == TC_TRANSP || cs == TC_JEUC
                                     ? nullptr
                                     : cs_recv_table(cs, xfer.fcharset);
                } else if (!xfer.unkcs_keep) {
                    refuse(reply, result, tag, " refused: character set");
                }
            } else if (!xfer.unkcs_keep) {
                refuse(reply, result, tag, " refused: encoding");
            }
            break;
        case '+':
            if (!xfer.atenci[AT_DISP]) break;
            a.disposition = kept(100);
            if (a.disposition.empty() || (a.disposition[0] != 'R' && a.disposition[0] != 'P')) {
                refuse(reply, result, tag, " refused: disposition");
                break;
            }
            if (a.disposition[0] == 'R') {
                int64_t have = zchki(xfer.ofn1.empty() ? file : xfer.ofn1);
                if (have > 0 && xfer.saved_fncact < 0) {
                    xfer.saved_fncact = settings.fncact;
                    settings.fncact = XYFX_A;
                }
            }
            break;
        case '.':
            if (xfer.atenci[AT_SYSI]) a.systemid = kept(10);
            break;
        case '0':
            if (xfer.atenci[AT_SYSP]) a.sysparam = kept(512);
            break;
        case '1': a.length = attrnum(kept(40)); break;
        default: break;
        }
    }
    if (xfer.atenci[AT_LENK]) {
        if (a.length >= 0) {
            if (zchkspa(file, a.length) != 1) refuse(reply, result, '1', " refused: length");
        } else if (a.lengthk >= 0) {
            if (a.lengthk > INT64_MAX / 1024 || zchkspa(file, a.lengthk * 1024) != 1)
                refuse(reply, result, '!', " refused: length");
        }
    }
    xfer.fsize = a.length >= 0
                     ? a.length
                     : (a.lengthk >= 0 && a.lengthk <= INT64_MAX / 1024 ? a.lengthk * 1024 : -1);
    if (result == 0) reply.clear();
    if (!a.disposition.empty() && a.disposition[0] == 'R') {
        if (settings.binary != 1) {
            reply = "N+";
            result = -1;
            if (xfer.refused_reason.empty()) xfer.refused_reason = "resend of a text file";
        } else {
            int64_t have = zchki(xfer.ofn1.empty() ? file : xfer.ofn1);
            if (have < 0) have = 0;
            std::string digits = std::to_string(have);
            reply = "1";
            reply += char(char_of(int(digits.size())));
            reply += digits;
            result = 0;
        }
    }
    if (result == 0 && xfer.discard) {
        reply = "N";
        result = -1;
    }
    a.reply = reply;
    if (result < 0) xfer.discard = 1;
    return result;
}

void attrdebug(const char* name, const Attr& a) {
    if (!logs.debug_log_on) return;
    debug(F110, "Attributes for incoming file ", name, 0);
    debug(F101, " length in K", "", long(a.lengthk));
    debug(F110, " file type", a.type.c_str(), 0);
    debug(F110, " creation date", a.date.c_str(), 0);
    debug(F110, " creator", a.creator.c_str(), 0);
    debug(F110, " account", a.account.c_str(), 0);
    debug(F110, " area", a.area.c_str(), 0);
    debug(F110, " password", a.password.c_str(), 0);
    debug(F101, " blksize", "", long(a.blksize));
    debug(F110, " access", a.access.c_str(), 0);
    debug(F110, " encoding", a.encoding.c_str(), 0);
    debug(F110, " disposition", a.disposition.c_str(), 0);
    debug(F110, " lprotection", a.lprotection.c_str(), 0);
    debug(F110, " gprotection", a.gprotection.c_str(), 0);
    debug(F110, " systemid", a.systemid.c_str(), 0);
    debug(F110, " recfm", a.recfm.c_str(), 0);
    debug(F110, " sysparam", a.sysparam.c_str(), 0);
    debug(F101, " length", "", long(a.length));
    debug(F110, " reply", a.reply.c_str(), 0);
}

} // namespace lv
