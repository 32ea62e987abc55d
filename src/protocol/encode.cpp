// Encoding and decoding of data fields, and the transaction reset.
//
// Text files keep LF line ends on disk and travel with CR LF: the encoder
// turns each LF of a text file into CR LF, and the decoder stores CR LF of
// a text file as LF (a lone CR stays). Binary files go byte for byte.
#include "protocol/encode.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/settings.h"
#include "core/log.h"
#include "core/program.h"
#include "files/files.h"
#include "protocol/packet.h"
#include "protocol/xfer.h"

namespace lv {

EncState enc;

namespace {

int pop_queued_byte() {
    int c = enc.srcq[0];
    enc.srcq[0] = enc.srcq[1];
    enc.srcq[1] = enc.srcq[2];
    enc.nsrcq--;
    return c;
}

void queue_byte(int c) {
    if (enc.nsrcq < int(enc.srcq.size())) enc.srcq[size_t(enc.nsrcq++)] = (unsigned char)c;
}

bool text_file() {
    return settings.binary == 0;
}

// The Japanese converter's byte sources: the file (counted) and the string.
int converter_file_byte(void*) {
    int c = zminchar();
    if (c >= 0)
        enc.filechars++;
    else if (c == -2)
        xfer.cxseen = 1;
    return c;
}
int converter_string_byte(void*) {
    if (enc.strpos >= enc.strsrc.size()) return -1;
    return (unsigned char)enc.strsrc[enc.strpos++];
}

// A text file travels through the Japanese converter while the transfer set
// is EUC.
bool japanese(int xlate) {
    return xlate && text_file() && xfer.tcharset == TC_JEUC;
}

// The next byte of the input: 0..255, -1 end, -2 read error. A translation
// that gives two bytes leaves the second in front of the source; it is not
// translated again and not counted as a file byte.
int next_source_byte(int xlate) {
    if (enc.nsrcq > 0) return pop_queued_byte();
    int c;
    const bool jp = japanese(xlate);
    if (jp) {
        c = euc_in(xfer.fcharset, enc.fromstring ? converter_string_byte : converter_file_byte, nullptr);
        if (c < 0) return c;
    } else if (enc.fromstring) {
        if (enc.strpos >= enc.strsrc.size()) return -1;
        c = (unsigned char)enc.strsrc[enc.strpos++];
    } else {
        c = zminchar();
        if (c < 0) {
            if (c == -2) xfer.cxseen = 1;
            return c;
        }
        enc.filechars++;
    }
    c &= xfer.fmask;
    if (!jp && text_file() && enc.sxlate && xlate) {
        unsigned char o[2];
        if (cs_byte(*enc.sxlate, (unsigned char)c, o) == 2) queue_byte(o[1]);
        c = o[0];
    }
    if (!enc.fromstring && text_file() && c == '\n') {
        // LF on disk is CR LF on the wire; the LF comes next, in front of
        // anything already waiting.
        for (int i = enc.nsrcq; i > 0; --i)
            enc.srcq[size_t(i)] = enc.srcq[size_t(i - 1)];
        enc.srcq[0] = '\n';
        enc.nsrcq++;
        c = '\r';
    }
    return c;
}


// Without locking shifts a character's encoding (repeat count aside)
// depends only on the negotiated prefixes and the control-prefix table, so
// it is looked up: entry[0] is the length, entry[1..3] the bytes. The table
// is rebuilt when any of those changed.
struct EncTable {
    std::array<std::array<unsigned char, 4>, 256> e{};
    // The same entries as one word each: the bytes first, the length in the
    // top byte, so that a group is one 4-byte store.
    std::array<uint32_t, 256> packed{};
    std::array<unsigned char, 256> ctl{};
    int q = -1, rptflg = -1, rptq = -1, ebqflg = -1, ebq = -1;
};
EncTable encoding_cache;

const EncTable& encoding_table() {
    EncTable& t = encoding_cache;
    if (t.q == neg.myctlq && t.rptflg == neg.rptflg && t.rptq == neg.rptq &&
        t.ebqflg == neg.ebqflg && t.ebq == neg.ebq && t.ctl == enc.ctlprefix)
        return t;
    t.q = neg.myctlq;
    t.rptflg = neg.rptflg;
    t.rptq = neg.rptq;
    t.ebqflg = neg.ebqflg;
    t.ebq = neg.ebq;
    t.ctl = enc.ctlprefix;
    for (int c = 0; c < 256; ++c) {
        auto& e = t.e[size_t(c)];
        int a = c, n = 0;
        bool ctlp = false;
        if ((a & 0x80) && neg.ebqflg) {
            e[size_t(++n)] = (unsigned char)neg.ebq;
            a &= 0x7F;
        }
        if (enc.ctlprefix[size_t(a)]) {
            ctlp = true;
            a ^= 64;
        }
        int o7 = c & 0x7F;
        if (o7 == t.q || (neg.rptflg && o7 == neg.rptq) || (neg.ebqflg && o7 == neg.ebq))
            ctlp = true;
        if (ctlp) e[size_t(++n)] = (unsigned char)t.q;
        e[size_t(++n)] = (unsigned char)a;
        e[0] = (unsigned char)n;
        t.packed[size_t(c)] =
            uint32_t(e[1]) | uint32_t(e[2]) << 8 | uint32_t(e[3]) << 16 | uint32_t(n) << 24;
    }
    return t;
}

// Builds the encoding of one character into g: the shift pair it needs
// first (its length in *shl), then the character itself. Returns the length.
int encode_group(int c0, int rpt, unsigned char* g, int* shl) {
    int q = neg.myctlq;
    int a = c0;
    int n = 0;
    bool eb = false;
    if (a & 0x80) {
        if (neg.lscapu) {
            if (!enc.shifted) {
                if (shiftahead(0x80) || !neg.ebqflg) {
                    g[n++] = (unsigned char)q;
                    g[n++] = 'N';
                    enc.shifted = 1;
                } else {
                    eb = true;
                }
            }
            a &= 0x7F;
        } else if (neg.ebqflg) {
            eb = true;
            a &= 0x7F;
        }
    } else if (neg.lscapu && enc.shifted) {
        if (shiftahead(0) || !neg.ebqflg) {
            g[n++] = (unsigned char)q;
            g[n++] = 'O';
            enc.shifted = 0;
        } else {
            eb = true;
        }
    }
    *shl = n;
    int a7 = a & 0x7F;
    bool dle = neg.lscapu && (a7 == 14 || a7 == 15 || a7 == 16);
    bool ctlp = false;
    if (enc.ctlprefix[size_t(a)]) {
        ctlp = true;
        a ^= 64;
    }
    int o7 = c0 & 0x7F;
    if (o7 == q || (neg.rptflg && o7 == neg.rptq) || (neg.ebqflg && o7 == neg.ebq)) ctlp = true;
    if (dle) {
        g[n++] = (unsigned char)q;
        g[n++] = 'P';
    }
    if (rpt) {
        g[n++] = (unsigned char)neg.rptq;
        g[n++] = (unsigned char)(rpt + 32);
    }
    if (eb) g[n++] = (unsigned char)neg.ebq;
    if (ctlp) g[n++] = (unsigned char)q;
    g[n++] = (unsigned char)a;
    return n;
}

} // namespace

int datalimit(int bufmax) {
    int x = bufmax - 5;
    if (x == 93 || x == 94 || x == 95) x = 92;
    if (x > 92 && !neg.lpcapu) x = 92;
    int limit = x - pkt.bctl;
    if (x > 92) limit -= 3;
    return limit;
}

int shiftahead(int bit) {
    int b = bit & 0x80;
    if ((enc.rnext & 0x80) != b) return 0;
    if (enc.fromstring) {
        size_t left = enc.strsrc.size() - enc.strpos;
        if (left < 3) return 1;
        for (size_t i = 0; i < 3; ++i)
            if ((((unsigned char)enc.strsrc[enc.strpos + i]) & 0x80) != b) return 0;
        return 1;
    }
    if (zfs.zincount < 3) return 1;
    for (int i = 0; i < 3; ++i)
        if ((zfs.zinbuf[size_t(zfs.zinpos + i)] & 0x80) != b) return 0;
    return 1;
}

namespace {

// Repeat counting for the byte rt once the next one (rnext) is known; more
// is false at the end of the input. False while a run goes on (rt is not
// encoded yet); otherwise rpt is the count to put in front (0: none) and
// copies 1, or 2 for a pair, which goes as two plain groups.
inline bool repeat_step(bool more, int rnext, int rt, int& rptcount, int& rpt, int& copies) {
    if (more && rnext == rt) {
        if (++rptcount < 94) return false;
        rpt = 94;
    } else if (rptcount > 1) {
        rpt = rptcount + 1;
    } else if (rptcount == 1) {
        copies = 2;
    }
    rptcount = 0;
    return true;
}

// The field loop of getpkt_into when no locking shifts are in use: groups
// from the table go straight into the field while they fit, and the first
// one that does not waits for the next field. It works on local copies of
// the state because every store into the field (unsigned char) could
// otherwise change any global as far as the compiler knows; a file's bytes
// are taken straight from the file buffer, through the send translation's
// table when XL.
template <bool XL> size_t encode_run(unsigned char* dst, size_t n, size_t limit, int xlate) {
    const EncTable& t = encoding_table();
    const bool rptflg = neg.rptflg != 0;
    const unsigned char rq = (unsigned char)neg.rptq;
    const int fmask = xfer.fmask;
    // A text file's LF (CR LF on the wire), a byte translated into two and
    // the Japanese converter take the general path; every other byte comes
    // straight from the buffer.
    const bool text = settings.binary == 0;
    const bool direct = !enc.fromstring && !japanese(xlate);
    const unsigned char* xone = XL ? enc.sxlate->one.data() : nullptr;
    const unsigned char* xtwo = XL ? enc.sxlate->two.data() : nullptr;
    const unsigned char* buf = zfs.zinbuf.data();
    int pos = zfs.zinpos, avail = direct ? zfs.zincount : 0;
    int64_t taken = 0, rptchars = 0;
    auto next = [&]() -> int {
        if (avail > 0 && enc.nsrcq == 0) {
            int c = buf[pos] & fmask;
            bool plain = true;
            if constexpr (XL) {
                plain = xtwo[c] == 0;
                c = xone[c];
            }
            if (plain && !(text && c == '\n')) {
                ++pos;
                --avail;
                ++taken;
                return c;
            }
        }
        if (!direct) return next_source_byte(xlate);
        zfs.zinpos = pos;
        zfs.zincount = avail;
        int c = next_source_byte(xlate);
        pos = zfs.zinpos;
        avail = zfs.zincount;
        return c;
    };
    int first = enc.first, rt = enc.rt, rnext = enc.rnext, rptcount = 0, osize = enc.osize;
    unsigned char g[MAXGROUP];
    while (first != -1) {
        // While bytes are in the file buffer, no run is being counted and any
        // group fits, a byte is one lookup and one store. A byte equal to the
        // one before it (with repeat counts) and a text file's LF are left to
        // the general step.
        if (rptcount == 0 && enc.npend == 0 && enc.nsrcq == 0) {
            bool full = false;
            while (avail > 0 && n + 3 <= limit) {
                int c = buf[pos] & fmask;
                if constexpr (XL) {
                    if (xtwo[c]) break;
                    c = xone[c];
                }
                if ((rptflg && c == rt) || (text && c == '\n')) break;
                ++pos;
                --avail;
                ++taken;
                uint32_t v = t.packed[size_t(rt)];
                osize = int(n);
                std::memcpy(dst + n, &v, 4);
                n += v >> 24;
                rt = c;
                if (n >= limit) {
                    full = true;
                    break;
                }
            }
            if (full) break;
        }
        rnext = next();
        if (rnext < 0) first = -1;
        int rpt = 0, copies = 1;
        if (rptflg && !repeat_step(first == 0, rnext, rt, rptcount, rpt, copies)) continue;
        rptchars += rpt;
        const std::array<unsigned char, 4> e = t.e[size_t(rt)];
        size_t len = size_t(e[0]) + (rpt ? 2 : 0);
        for (int k = 0; k < copies; ++k) {
            if (enc.npend == 0 && (n == 0 || n + len <= limit)) {
                osize = int(n);
                if (rpt) {
                    dst[n] = rq;
                    dst[n + 1] = (unsigned char)(rpt + 32);
                    n += 2;
                }
                dst[n] = e[1];
                dst[n + 1] = e[2];
                dst[n + 2] = e[3];
                n += e[0];
            } else {
                int glen = 0;
                if (rpt) {
                    g[glen++] = rq;
                    g[glen++] = (unsigned char)(rpt + 32);
                }
                for (int j = 1; j <= e[0]; ++j)
                    g[glen++] = e[size_t(j)];
                EncGroup& p = enc.pend[size_t(enc.npend++)];
                std::memcpy(p.b.data(), g, size_t(glen));
                p.n = glen;
            }
        }
        rt = rnext;
        if (enc.npend > 0 || n >= limit) break;
    }
    if (direct) {
        zfs.zinpos = pos;
        zfs.zincount = avail;
    }
    enc.filechars += taken;
    enc.rptchars += rptchars;
    enc.first = first;
    enc.rt = rt;
    enc.rnext = rnext;
    enc.rptcount = rptcount;
    enc.osize = osize;
    return n;
}

} // namespace

int getpkt_into(unsigned char* dst, int bufmax, int xlate) {
    size_t limit = size_t(std::max(datalimit(bufmax), 1));
    size_t n = 0;
    enc.osize = 0;
    // A group goes into the field when it fits (the first always does);
    // otherwise it and every later one wait for the next field.
    auto place = [&](const unsigned char* g, int len) {
        if (enc.npend == 0 && (n == 0 || n + size_t(len) <= limit)) {
            enc.osize = int(n);
            std::memcpy(dst + n, g, size_t(len));
            n += size_t(len);
        } else {
            EncGroup& p = enc.pend[size_t(enc.npend++)];
            std::memcpy(p.b.data(), g, size_t(len));
            p.n = len;
        }
    };
    auto finish = [&]() {
        enc.size = int(n);
        dst[n] = 0;
        return int(n);
    };

    if (enc.first == 1) {
        if (!enc.fromstring) enc.filechars = 0;
        enc.first = 0;
        enc.npend = 0;
        enc.nsrcq = 0;
        if (japanese(xlate)) euc_in_reset();
        enc.rt = next_source_byte(xlate);
        if (enc.rt < 0) {
            enc.first = -1;
            return finish();
        }
    } else if (enc.first == -1 && enc.npend == 0) {
        return finish();
    }

    // Groups that did not fit the previous field open this one.
    int waiting = enc.npend;
    enc.npend = 0;
    std::array<EncGroup, 2> held = enc.pend;
    for (int i = 0; i < waiting; ++i)
        place(held[size_t(i)].b.data(), held[size_t(i)].n);
    if (enc.npend > 0 || enc.first == -1) return finish();

    enc.rptcount = 0;
    unsigned char g[MAXGROUP];
    if (!neg.lscapu) {
        bool xl = xlate && text_file() && xfer.tcharset != TC_JEUC && enc.sxlate;
        n = xl ? encode_run<true>(dst, n, limit, xlate) : encode_run<false>(dst, n, limit, xlate);
        return finish();
    }
    while (enc.first != -1) {
        enc.rnext = next_source_byte(xlate);
        if (enc.rnext < 0) enc.first = -1;
        int rpt = 0, copies = 1;
        if (neg.rptflg &&
            !repeat_step(enc.first == 0, enc.rnext, enc.rt, enc.rptcount, rpt, copies))
            continue;
        enc.rptchars += rpt;
        int shl = 0;
        int len = encode_group(enc.rt, rpt, g, &shl);
        place(g, len);
        if (copies == 2) place(g + shl, len - shl);
        enc.rt = enc.rnext;
        if (enc.npend > 0 || n >= limit) break;
    }
    return finish();
}

int getpkt(int bufmax, int xlate) {
    return getpkt_into(pkt.data, bufmax, xlate);
}

int encstr_into(unsigned char* dst, const std::string& s, int bufmax) {
    int ofs = enc.fromstring, ofirst = enc.first, ort = enc.rt, ornext = enc.rnext,
        orc = enc.rptcount;
    int onp = enc.npend, onsq = enc.nsrcq;
    auto osq = enc.srcq;
    std::string osrc = std::move(enc.strsrc);
    std::array<EncGroup, 2> opend = enc.pend;
    size_t opos = enc.strpos;
    enc.fromstring = 1;
    enc.strsrc = s;
    enc.strpos = 0;
    enc.first = 1;
    dst[0] = 0;
    getpkt_into(dst, bufmax, 0);
    // All of it is in the field only when nothing is read ahead, held in a
    // repeat run or waiting for another field.
    bool fitted = enc.first == -1 && enc.npend == 0;
    enc.strsrc = std::move(osrc);
    enc.strpos = opos;
    enc.fromstring = ofs;
    enc.first = ofirst;
    enc.rt = ort;
    enc.rnext = ornext;
    enc.rptcount = orc;
    enc.npend = onp;
    enc.pend = opend;
    enc.srcq = osq;
    enc.nsrcq = onsq;
    return fitted ? 0 : -1;
}

int encstr(const std::string& s) {
    return encstr_into(pkt.data, s, neg.spsiz);
}

namespace {

int screen_put(int c) {
    if (enc.capturing && enc.capture.size() < 1024) enc.capture += char(c);
    return std::fputc(c, msgfile()) == EOF ? -1 : 0;
}

int file_put(int c) {
    if (xfer.displaymode) {
        unsigned char b = (unsigned char)c;
        if (std::fwrite(&b, 1, 1, msgfile()) < 1) return -1;
        enc.filechars++;
        return 0;
    }
    // Counted are the bytes stored: a text file's CR LF is one LF.
    if (text_file()) {
        if (enc.pendcr) {
            enc.pendcr = 0;
            if (c != '\n') {
                if (zmchout('\r') < 0) return -1;
                enc.filechars++;
            }
        }
        if (c == '\r') {
            enc.pendcr = 1;
            return 0;
        }
    }
    if (zmchout((unsigned char)c) < 0) return -1;
    enc.filechars++;
    return 0;
}

// A text file is written through the Japanese converter while the transfer
// set is EUC and the file set is one the converter changes.
bool japanese_out() {
    return text_file() && xfer.tcharset == TC_JEUC &&
           (xfer.fcharset == FC_JIS7 || xfer.fcharset == FC_SHJIS || xfer.fcharset == FC_JDEC);
}

int japanese_sink(int c, void*) {
    return file_put(c);
}

int put_target(int target, int c, bool jp) {
    switch (target) {
    case PUTFIL:
        if (jp) return euc_out(xfer.fcharset, c & xfer.fmask, japanese_sink, nullptr);
        return file_put(c & xfer.fmask);
    case PUTSCREEN: return screen_put(c & xfer.fmask);
    default:
        if (!enc.dstr) return -1;
        if (enc.dstr->size() >= enc.dcap) {
            enc.doverflow = 1;
            return -1;
        }
        *enc.dstr += char(c & xfer.fmask);
        return 0;
    }
}

} // namespace

int decflush() {
    int r = 0;
    if (japanese_out() && euc_out_end(xfer.fcharset, japanese_sink, nullptr) < 0) r = -1;
    if (!enc.pendcr) return r;
    enc.pendcr = 0;
    enc.filechars++;
    return zmchout('\r') < 0 ? -1 : r;
}

namespace {

// Reads the character group at p (p moves past it): its repeat count, whether
// it had the eighth-bit prefix, and the character with the control prefix
// undone. rptq and ebq are -1 when not in use. False when the field ends
// inside the group (a repeat prefix needs a count and a character).
inline bool read_group(const unsigned char*& p, const unsigned char* end, int rptq, int ebq,
                       int ctlq, int& rpt, bool& eb, int& a) {
    a = *p++;
    if (a == rptq) {
        if (p + 1 >= end) return false;
        rpt = *p++ - 32;
        if (rpt < 1) rpt = 1;
        enc.rptchars += rpt;
        a = *p++;
    }
    if (a == ebq) {
        eb = true;
        if (p >= end) return false;
        a = *p++;
    }
    if (a == ctlq) {
        if (p >= end) return false;
        a = *p++;
        int a7 = a & 0x7F;
        if (a7 == 63 || (a7 >= 64 && a7 <= 95)) a ^= 64;
    }
    return true;
}

// decodefield for a file without locking shifts, the bulk of every
// transfer: the same steps as the general loop below, with the prefixes and
// the file buffer's position in locals, because every store into the
// buffer (unsigned char) could otherwise change any global as far as the
// compiler knows. With XL each byte goes through the receive translation's
// table; one that becomes two bytes leaves the bulk copy.
template <bool XL> int decode_run(const unsigned char* p, const unsigned char* end, bool text) {
    const int ctlq = neg.ctlq, rptq = neg.rptflg ? neg.rptq : -1, ebq = neg.ebqflg ? neg.ebq : -1;
    const int cr = text ? '\r' : -1; // a text file's CR waits to see whether LF follows
    const int fmask = xfer.fmask;
    const unsigned char* xone = XL ? enc.rxlate->one.data() : nullptr;
    const unsigned char* xtwo = XL ? enc.rxlate->two.data() : nullptr;
    unsigned char* ob = zfs.zoutbuf.data();
    int opos = zfs.zoutpos, ocnt = zfs.zoutcount;
    int pendcr = enc.pendcr;
    int64_t stored = 0;
    bool failed = false;
    // Writes out the full file buffer; false when writing failed.
    auto dump = [&]() {
        zfs.zoutpos = opos;
        zfs.zoutcount = ocnt;
        int r = zoutdump();
        opos = zfs.zoutpos;
        ocnt = zfs.zoutcount;
        return r >= 0;
    };
    auto store = [&](unsigned char c) {
        ob[opos++] = c;
        ++stored;
        if (++ocnt >= ZBUFSIZ && !dump()) failed = true;
    };
    // One output byte of a text file: CR LF is stored as LF.
    auto emit = [&](unsigned char c) {
        if (text) {
            if (pendcr) {
                pendcr = 0;
                if (c != '\n') store('\r');
                if (failed) return;
            }
            if (c == '\r') {
                pendcr = 1;
                return;
            }
        }
        store(c);
    };
    while (p < end && !failed) {
        // Bytes without a prefix go straight into the file buffer.
        if (!pendcr) {
            int room = ZBUFSIZ - ocnt;
            int moved = 0;
            while (p < end && moved < room) {
                int a = *p;
                if (a == rptq || a == ebq || a == ctlq) break;
                if constexpr (XL) {
                    if (xtwo[a]) break;
                    a = xone[a];
                }
                if ((a & fmask) == cr) break;
                ob[opos + moved] = (unsigned char)(a & fmask);
                ++moved;
                ++p;
            }
            opos += moved;
            ocnt += moved;
            stored += moved;
            if (ocnt >= ZBUFSIZ) {
                failed = !dump();
                continue;
            }
            if (p >= end) break;
        }

        int a = 0, rpt = 1;
        bool eb = false;
        if (!read_group(p, end, rptq, ebq, ctlq, rpt, eb, a)) break;
        int v = a | (eb ? 128 : 0);
        int second = -1;
        if constexpr (XL) {
            if (xtwo[v]) second = xtwo[v] & fmask;
            v = xone[v];
        }
        unsigned char c = (unsigned char)(v & fmask);
        for (int i = 0; i < rpt && !failed; ++i) {
            emit(c);
            if (second >= 0 && !failed) emit((unsigned char)second);
        }
    }
    zfs.zoutpos = opos;
    zfs.zoutcount = ocnt;
    enc.pendcr = pendcr;
    enc.filechars += stored;
    return failed ? -1 : 0;
}

} // namespace

int decodefield(const unsigned char* field, int len, int target, int xlate) {
    if (target == PUTFIL && (xfer.cxseen || xfer.czseen || xfer.discard)) return 0;
    if (!field || len <= 0) return 0;
    const unsigned char* p = field;
    const unsigned char* end = field + len;
    const unsigned char* nul =
        static_cast<const unsigned char*>(std::memchr(field, 0, size_t(len)));
    if (nul) end = nul;
    const bool xl = text_file() && xfer.tcharset != TC_JEUC && xlate && enc.rxlate;
    const bool jp = xlate && japanese_out();
    if (target == PUTFIL && !xfer.displaymode && !neg.lscapu && !enc.shifted && !jp)
        return xl ? decode_run<true>(p, end, true) : decode_run<false>(p, end, text_file());
    const int rptq = neg.rptflg ? neg.rptq : -1, ebq = neg.ebqflg ? neg.ebq : -1;
    while (p < end) {
        int a = 0, rpt = 1;
        bool pref = false;
        if (!read_group(p, end, rptq, ebq, neg.ctlq, rpt, pref, a)) break;
        int ebit = enc.shifted ? 128 : 0;
        if (pref) ebit ^= 128;
        if (neg.lscapu && ((a & 0x7F) < 32 || (a & 0x7F) == 127)) {
            int v = enc.shifted ? (a & ~ebit & 0xFF) : (a | ebit);
            if (enc.dlequote) {
                enc.dlequote = 0;
            } else if (!(enc.shifted && pref)) {
                if (v == 16) {
                    enc.dlequote = 1;
                    continue;
                }
                if (v == 14) {
                    enc.shifted = 1;
                    continue;
                }
                if (v == 15) {
                    enc.shifted = 0;
                    continue;
                }
            }
        }
        a |= ebit;
        int second = -1;
        if (xl) {
            unsigned char o[2];
            if (cs_byte(*enc.rxlate, (unsigned char)a, o) == 2) second = o[1];
            a = o[0];
        }
        for (int i = 0; i < rpt; ++i) {
            if (put_target(target, a, jp) < 0) return -1;
            if (second >= 0 && put_target(target, second, jp) < 0) return -1;
        }
    }
    return 0;
}

int decodestr(const unsigned char* field, int len, std::string& out, size_t cap) {
    out.clear();
    enc.dstr = &out;
    enc.dcap = cap;
    enc.doverflow = 0;
    int r = decodefield(field, len, PUTSTRING, 0);
    enc.dstr = nullptr;
    return r;
}

int tinit() {
    bool xl = xfer.tcharset != TC_TRANSP && xfer.tcharset != TC_JEUC;
    enc.sxlate = xl ? cs_send_table(xfer.tcharset, xfer.fcharset) : nullptr;
    enc.rxlate = xl ? cs_recv_table(xfer.tcharset, xfer.fcharset) : nullptr;
    neg.init_ack.clear();
    // The buffers follow the window asked for (a failure keeps the old ones,
    // whose slots the negotiation then fits).
    fitbufs();
    pkt.retransmissions = 0;
    pkt.sndtyp = 0;
    xfer.displaymode = 0;
    enc.fromstring = 0;
    enc.strsrc.clear();
    enc.strpos = 0;
    parreset();
    pkt.bctl = 1;
    pkt.block_check_in_use = 1;
    pkt.parity_auto = 0;
    if (xfer.saved_binary >= 0) {
        settings.binary = xfer.saved_binary;
        xfer.saved_binary = -1;
    }
    pkt.pktnum = 0;
    xfer.discard = xfer.czseen = xfer.cxseen = 0;
    xfer.filnam.clear();
    pkt.nakstate = 0;
    pkt.numerrs = 0;
    neg.timint = pkt.server ? xfer.server_timeout : chktimo(neg.send_timeout, neg.send_timeout_set);
    neg.spsiz = neg.send_packet_length;
    pkt.wslots = 1;
    neg.wslotn = 1;
    pkt.winlo = 0;
    int r = window(1);
    if (r < 0) return r;
    r = getsbuf(0);
    if (r < 0) return r;
    pkt.activity = 0;
    enc.shifted = 0;
    enc.dlequote = 0;
    enc.pendcr = 0;
    neg.whatru = 0;
    debug(F101, "tinit spsiz", "", neg.spsiz);
    return 0;
}

} // namespace lv
