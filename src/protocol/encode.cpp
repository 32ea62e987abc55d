// Encoding and decoding of data fields, and the transaction reset.
//
// Text files keep LF line ends on disk and travel with CR LF: the encoder
// turns each LF of a text file into CR LF, and the decoder stores CR LF of
// a text file as LF (a lone CR stays). Binary files go byte for byte.
#include "protocol/encode.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/log.h"
#include "core/program.h"
#include "core/settings.h"
#include "files/files.h"
#include "protocol/packet.h"
#include "protocol/xfer.h"

namespace lv {

EncState enc;

namespace {

int pop_queued_byte() {
    int c = enc.source_queue[0];
    enc.source_queue[0] = enc.source_queue[1];
    enc.source_queue[1] = enc.source_queue[2];
    enc.source_queued--;
    return c;
}

void queue_byte(int c) {
    if (enc.source_queued < int(enc.source_queue.size()))
        enc.source_queue[size_t(enc.source_queued++)] = (unsigned char)c;
}

bool text_file() {
    return settings.binary == 0;
}

// The Japanese converter's byte sources: the file (counted) and the string.
int converter_file_byte(void*) {
    int c = send_file_byte();
    if (c >= 0)
        enc.file_chars++;
    else if (c == -2)
        xfer.file_cancelled = 1;
    return c;
}
int converter_string_byte(void*) {
    if (enc.source_pos >= enc.source_string.size()) return -1;
    return (unsigned char)enc.source_string[enc.source_pos++];
}

// A text file travels through the Japanese converter while the transfer set
// is EUC (a UTF-8 file goes through Unicode instead).
bool japanese(int xlate) {
    return xlate && text_file() && xfer.transfer_charset == TC_JEUC && xfer.file_charset != FC_UTF8;
}

// A UTF-8 text file is sent through Unicode into the transfer set.
bool utf8_source(int xlate) {
    return xlate && text_file() && enc.utf8_send && xfer.file_charset == FC_UTF8 &&
           xfer.transfer_charset != TC_TRANSP;
}

// The next byte of a UTF-8 file in the transfer set: the bytes of a
// character are read until it is whole (the reader keeps its state, so a
// sequence may span buffers), and what it gives beyond one byte waits in
// front of the source. An ill-formed part becomes '?' and is counted.
int next_utf8_source_byte() {
    for (;;) {
        int c;
        if (enc.string_source) {
            c = enc.source_pos < enc.source_string.size()
                    ? (unsigned char)enc.source_string[enc.source_pos++]
                    : -1;
        } else {
            c = send_file_byte();
            if (c == -2) {
                xfer.file_cancelled = 1;
                return c;
            }
            if (c >= 0) enc.file_chars++;
        }
        uint32_t u[2];
        int n = c < 0 ? enc.utf8_reader.finish(u)
                      : enc.utf8_reader.feed((unsigned char)(c & xfer.file_byte_mask), u);
        if (n == 0) {
            if (c < 0) return c;
            continue;
        }
        unsigned char out[4];
        int k = 0;
        for (int i = 0; i < n; ++i) {
            if (u[i] == BAD_UTF8) enc.invalid_utf8++;
            k += enc.utf8_send->map(u[i], out + k);
        }
        for (int i = 1; i < k; ++i)
            queue_byte(out[i]);
        return out[0];
    }
}

// The next byte of the input: 0..255, -1 end, -2 read error. A translation
// that gives two bytes leaves the second in front of the source; it is not
// translated again and not counted as a file byte.
int next_source_byte(int xlate) {
    if (enc.source_queued > 0) return pop_queued_byte();
    int c;
    const bool jp = japanese(xlate);
    if (jp) {
        c = euc_in(xfer.file_charset,
                   enc.string_source ? converter_string_byte : converter_file_byte, nullptr);
        if (c < 0) return c;
    } else if (utf8_source(xlate)) {
        c = next_utf8_source_byte();
        if (c < 0) return c;
    } else if (enc.string_source) {
        if (enc.source_pos >= enc.source_string.size()) return -1;
        c = (unsigned char)enc.source_string[enc.source_pos++];
    } else {
        c = send_file_byte();
        if (c < 0) {
            if (c == -2) xfer.file_cancelled = 1;
            return c;
        }
        enc.file_chars++;
    }
    c &= xfer.file_byte_mask;
    if (!jp && text_file() && enc.send_translation && xlate) {
        unsigned char o[2];
        if (cs_byte(*enc.send_translation, (unsigned char)c, o) == 2) queue_byte(o[1]);
        c = o[0];
    }
    if (!enc.string_source && text_file() && c == '\n') {
        // LF on disk is CR LF on the wire; the LF comes next, in front of
        // anything already waiting.
        for (int i = enc.source_queued; i > 0; --i)
            enc.source_queue[size_t(i)] = enc.source_queue[size_t(i - 1)];
        enc.source_queue[0] = '\n';
        enc.source_queued++;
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
    int q = -1, repeat_on = -1, repeat_prefix = -1, eighth_bit_on = -1, eighth_bit_prefix = -1;
};
EncTable encoding_cache;

const EncTable& encoding_table() {
    EncTable& t = encoding_cache;
    if (t.q == neg.my_control_prefix && t.repeat_on == neg.repeat_on &&
        t.repeat_prefix == neg.repeat_prefix && t.eighth_bit_on == neg.eighth_bit_on &&
        t.eighth_bit_prefix == neg.eighth_bit_prefix && t.ctl == enc.control_prefixed)
        return t;
    t.q = neg.my_control_prefix;
    t.repeat_on = neg.repeat_on;
    t.repeat_prefix = neg.repeat_prefix;
    t.eighth_bit_on = neg.eighth_bit_on;
    t.eighth_bit_prefix = neg.eighth_bit_prefix;
    t.ctl = enc.control_prefixed;
    for (int c = 0; c < 256; ++c) {
        auto& e = t.e[size_t(c)];
        int a = c, n = 0;
        bool ctlp = false;
        if ((a & 0x80) && neg.eighth_bit_on) {
            e[size_t(++n)] = (unsigned char)neg.eighth_bit_prefix;
            a &= 0x7F;
        }
        if (enc.control_prefixed[size_t(a)]) {
            ctlp = true;
            a ^= 64;
        }
        int o7 = c & 0x7F;
        if (o7 == t.q || (neg.repeat_on && o7 == neg.repeat_prefix) ||
            (neg.eighth_bit_on && o7 == neg.eighth_bit_prefix))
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
    int q = neg.my_control_prefix;
    int a = c0;
    int n = 0;
    bool eb = false;
    if (a & 0x80) {
        if (neg.locking_shifts_on) {
            if (!enc.shifted) {
                if (shift_ahead(0x80) || !neg.eighth_bit_on) {
                    g[n++] = (unsigned char)q;
                    g[n++] = 'N';
                    enc.shifted = 1;
                } else {
                    eb = true;
                }
            }
            a &= 0x7F;
        } else if (neg.eighth_bit_on) {
            eb = true;
            a &= 0x7F;
        }
    } else if (neg.locking_shifts_on && enc.shifted) {
        if (shift_ahead(0) || !neg.eighth_bit_on) {
            g[n++] = (unsigned char)q;
            g[n++] = 'O';
            enc.shifted = 0;
        } else {
            eb = true;
        }
    }
    *shl = n;
    int a7 = a & 0x7F;
    bool dle = neg.locking_shifts_on && (a7 == 14 || a7 == 15 || a7 == 16);
    bool ctlp = false;
    if (enc.control_prefixed[size_t(a)]) {
        ctlp = true;
        a ^= 64;
    }
    int o7 = c0 & 0x7F;
    if (o7 == q || (neg.repeat_on && o7 == neg.repeat_prefix) ||
        (neg.eighth_bit_on && o7 == neg.eighth_bit_prefix))
        ctlp = true;
    if (dle) {
        g[n++] = (unsigned char)q;
        g[n++] = 'P';
    }
    if (rpt) {
        g[n++] = (unsigned char)neg.repeat_prefix;
        g[n++] = (unsigned char)(rpt + 32);
    }
    if (eb) g[n++] = (unsigned char)neg.eighth_bit_prefix;
    if (ctlp) g[n++] = (unsigned char)q;
    g[n++] = (unsigned char)a;
    return n;
}

} // namespace

int data_limit(int bufmax) {
    int x = bufmax - 5;
    if (x == 93 || x == 94 || x == 95) x = 92;
    if (x > 92 && !neg.long_packets_on) x = 92;
    int limit = x - pkt.block_check_length;
    if (x > 92) limit -= 3;
    return limit;
}

int shift_ahead(int bit) {
    int b = bit & 0x80;
    if ((enc.lookahead_byte & 0x80) != b) return 0;
    if (enc.string_source) {
        size_t left = enc.source_string.size() - enc.source_pos;
        if (left < 3) return 1;
        for (size_t i = 0; i < 3; ++i)
            if ((((unsigned char)enc.source_string[enc.source_pos + i]) & 0x80) != b) return 0;
        return 1;
    }
    if (file_layer.send_left < 3) return 1;
    for (int i = 0; i < 3; ++i)
        if ((file_layer.send_file_buffer[size_t(file_layer.send_pos + i)] & 0x80) != b) return 0;
    return 1;
}

namespace {

// Repeat counting for the byte rt once the next one (lookahead_byte) is known; more
// is false at the end of the input. False while a run goes on (rt is not
// encoded yet); otherwise rpt is the count to put in front (0: none) and
// copies 1, or 2 for a pair, which goes as two plain groups.
inline bool repeat_step(bool more, int lookahead_byte, int rt, int& repeat_count, int& rpt,
                        int& copies) {
    if (more && lookahead_byte == rt) {
        if (++repeat_count < 94) return false;
        rpt = 94;
    } else if (repeat_count > 1) {
        rpt = repeat_count + 1;
    } else if (repeat_count == 1) {
        copies = 2;
    }
    repeat_count = 0;
    return true;
}

// The field loop of encode_field_into when no locking shifts are in use: groups
// from the table go straight into the field while they fit, and the first
// one that does not waits for the next field. It works on local copies of
// the state because every store into the field (unsigned char) could
// otherwise change any global as far as the compiler knows; a file's bytes
// are taken straight from the file buffer, through the send translation's
// table when XL; with U8 (a UTF-8 file) only the ASCII bytes are, the others
// go through next_source_byte.
template <bool XL, bool U8>
size_t encode_run(unsigned char* dst, size_t n, size_t limit, int xlate) {
    const EncTable& t = encoding_table();
    const bool repeat_on = neg.repeat_on != 0;
    const unsigned char rq = (unsigned char)neg.repeat_prefix;
    const int file_byte_mask = xfer.file_byte_mask;
    // A text file's LF (CR LF on the wire), a byte translated into two and
    // the Japanese converter take the general path; every other byte comes
    // straight from the buffer.
    const bool text = settings.binary == 0;
    const bool direct = !enc.string_source && !japanese(xlate);
    const unsigned char* xone = XL ? enc.send_translation->one.data() : nullptr;
    const unsigned char* xtwo = XL ? enc.send_translation->two.data() : nullptr;
    const unsigned char* buf = file_layer.send_file_buffer.data();
    int pos = file_layer.send_pos, avail = direct ? file_layer.send_left : 0;
    int64_t taken = 0, repeat_chars = 0;
    auto next = [&]() -> int {
        if (avail > 0 && enc.source_queued == 0) {
            int c = buf[pos] & file_byte_mask;
            bool plain = true;
            if constexpr (XL) {
                plain = xtwo[c] == 0;
                c = xone[c];
            }
            if constexpr (U8) plain = c < 0x80;
            if (plain && !(text && c == '\n')) {
                ++pos;
                --avail;
                ++taken;
                return c;
            }
        }
        if (!direct) return next_source_byte(xlate);
        file_layer.send_pos = pos;
        file_layer.send_left = avail;
        int c = next_source_byte(xlate);
        pos = file_layer.send_pos;
        avail = file_layer.send_left;
        return c;
    };
    int first = enc.first, rt = enc.rt, lookahead_byte = enc.lookahead_byte, repeat_count = 0,
        last_group_start = enc.last_group_start;
    unsigned char g[MAX_GROUP_LENGTH];
    while (first != -1) {
        // While bytes are in the file buffer, no run is being counted and any
        // group fits, a byte is one lookup and one store. A byte equal to the
        // one before it (with repeat counts) and a text file's LF are left to
        // the general step.
        if (repeat_count == 0 && enc.pending_count == 0 && enc.source_queued == 0) {
            bool full = false;
            while (avail > 0 && n + 3 <= limit) {
                int c = buf[pos] & file_byte_mask;
                if constexpr (XL) {
                    if (xtwo[c]) break;
                    c = xone[c];
                }
                if constexpr (U8) {
                    if (c >= 0x80) break;
                }
                if ((repeat_on && c == rt) || (text && c == '\n')) break;
                ++pos;
                --avail;
                ++taken;
                uint32_t v = t.packed[size_t(rt)];
                last_group_start = int(n);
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
        lookahead_byte = next();
        if (lookahead_byte < 0) first = -1;
        int rpt = 0, copies = 1;
        if (repeat_on && !repeat_step(first == 0, lookahead_byte, rt, repeat_count, rpt, copies))
            continue;
        repeat_chars += rpt;
        const std::array<unsigned char, 4> e = t.e[size_t(rt)];
        size_t len = size_t(e[0]) + (rpt ? 2 : 0);
        for (int k = 0; k < copies; ++k) {
            if (enc.pending_count == 0 && (n == 0 || n + len <= limit)) {
                last_group_start = int(n);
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
                EncGroup& p = enc.pend[size_t(enc.pending_count++)];
                std::memcpy(p.b.data(), g, size_t(glen));
                p.n = glen;
            }
        }
        rt = lookahead_byte;
        if (enc.pending_count > 0 || n >= limit) break;
    }
    if (direct) {
        file_layer.send_pos = pos;
        file_layer.send_left = avail;
    }
    enc.file_chars += taken;
    enc.repeat_chars += repeat_chars;
    enc.first = first;
    enc.rt = rt;
    enc.lookahead_byte = lookahead_byte;
    enc.repeat_count = repeat_count;
    enc.last_group_start = last_group_start;
    return n;
}

} // namespace

int encode_field_into(unsigned char* dst, int bufmax, int xlate) {
    size_t limit = size_t(std::max(data_limit(bufmax), 1));
    size_t n = 0;
    enc.last_group_start = 0;
    // A group goes into the field when it fits (the first always does);
    // otherwise it and every later one wait for the next field.
    auto place = [&](const unsigned char* g, int len) {
        if (enc.pending_count == 0 && (n == 0 || n + size_t(len) <= limit)) {
            enc.last_group_start = int(n);
            std::memcpy(dst + n, g, size_t(len));
            n += size_t(len);
        } else {
            EncGroup& p = enc.pend[size_t(enc.pending_count++)];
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
        if (!enc.string_source) {
            enc.file_chars = 0;
            enc.invalid_utf8 = 0;
        }
        enc.utf8_reader = Utf8Decoder{};
        enc.first = 0;
        enc.pending_count = 0;
        enc.source_queued = 0;
        if (japanese(xlate)) euc_in_reset();
        enc.rt = next_source_byte(xlate);
        if (enc.rt < 0) {
            enc.first = -1;
            return finish();
        }
    } else if (enc.first == -1 && enc.pending_count == 0) {
        return finish();
    }

    // Groups that did not fit the previous field open this one.
    int waiting = enc.pending_count;
    enc.pending_count = 0;
    std::array<EncGroup, 2> held = enc.pend;
    for (int i = 0; i < waiting; ++i)
        place(held[size_t(i)].b.data(), held[size_t(i)].n);
    if (enc.pending_count > 0 || enc.first == -1) return finish();

    enc.repeat_count = 0;
    unsigned char g[MAX_GROUP_LENGTH];
    if (!neg.locking_shifts_on) {
        bool xl = xlate && text_file() && xfer.transfer_charset != TC_JEUC && enc.send_translation;
        n = utf8_source(xlate) ? encode_run<false, true>(dst, n, limit, xlate)
            : xl               ? encode_run<true, false>(dst, n, limit, xlate)
                               : encode_run<false, false>(dst, n, limit, xlate);
        return finish();
    }
    while (enc.first != -1) {
        enc.lookahead_byte = next_source_byte(xlate);
        if (enc.lookahead_byte < 0) enc.first = -1;
        int rpt = 0, copies = 1;
        if (neg.repeat_on &&
            !repeat_step(enc.first == 0, enc.lookahead_byte, enc.rt, enc.repeat_count, rpt, copies))
            continue;
        enc.repeat_chars += rpt;
        int shl = 0;
        int len = encode_group(enc.rt, rpt, g, &shl);
        place(g, len);
        if (copies == 2) place(g + shl, len - shl);
        enc.rt = enc.lookahead_byte;
        if (enc.pending_count > 0 || n >= limit) break;
    }
    return finish();
}

int encode_field(int bufmax, int xlate) {
    return encode_field_into(pkt.data, bufmax, xlate);
}

int encode_string_into(unsigned char* dst, const std::string& s, int bufmax) {
    int ofs = enc.string_source, ofirst = enc.first, ort = enc.rt, ornext = enc.lookahead_byte,
        orc = enc.repeat_count;
    int onp = enc.pending_count, onsq = enc.source_queued;
    auto osq = enc.source_queue;
    std::string osrc = std::move(enc.source_string);
    std::array<EncGroup, 2> opend = enc.pend;
    size_t opos = enc.source_pos;
    enc.string_source = 1;
    enc.source_string = s;
    enc.source_pos = 0;
    enc.first = 1;
    dst[0] = 0;
    encode_field_into(dst, bufmax, 0);
    // All of it is in the field only when nothing is read ahead, held in a
    // repeat run or waiting for another field.
    bool fitted = enc.first == -1 && enc.pending_count == 0;
    enc.source_string = std::move(osrc);
    enc.source_pos = opos;
    enc.string_source = ofs;
    enc.first = ofirst;
    enc.rt = ort;
    enc.lookahead_byte = ornext;
    enc.repeat_count = orc;
    enc.pending_count = onp;
    enc.pend = opend;
    enc.source_queue = osq;
    enc.source_queued = onsq;
    return fitted ? 0 : -1;
}

int encode_string(const std::string& s) {
    return encode_string_into(pkt.data, s, neg.send_size);
}

namespace {

int screen_put(int c) {
    if (enc.capturing && enc.capture.size() < 1024) enc.capture += char(c);
    return std::fputc(c, message_file()) == EOF ? -1 : 0;
}

int file_put(int c) {
    if (xfer.screen_transfer) {
        unsigned char b = (unsigned char)c;
        if (std::fwrite(&b, 1, 1, message_file()) < 1) return -1;
        enc.file_chars++;
        return 0;
    }
    // Counted are the bytes stored: a text file's CR LF is one LF.
    if (text_file()) {
        if (enc.pending_cr) {
            enc.pending_cr = 0;
            if (c != '\n') {
                if (receive_file_byte('\r') < 0) return -1;
                enc.file_chars++;
            }
        }
        if (c == '\r') {
            enc.pending_cr = 1;
            return 0;
        }
    }
    if (receive_file_byte((unsigned char)c) < 0) return -1;
    enc.file_chars++;
    return 0;
}

// A text file is written through the Japanese converter while the transfer
// set is EUC and the file set is one the converter changes.
bool japanese_out() {
    return text_file() && xfer.transfer_charset == TC_JEUC &&
           (xfer.file_charset == FC_JIS7 || xfer.file_charset == FC_SHJIS ||
            xfer.file_charset == FC_JDEC);
}

int japanese_sink(int c, void*) {
    return file_put(c);
}

// A UTF-8 text file is written through Unicode from the transfer set.
bool utf8_out_wanted() {
    return text_file() && xfer.file_charset == FC_UTF8 && xfer.transfer_charset != TC_TRANSP;
}

int screen_sink(int c, void*) {
    return screen_put(c);
}

int put_target(int target, int c, bool jp, bool u8) {
    switch (target) {
    case TO_FILE:
        if (u8)
            return utf8_out(xfer.transfer_charset, c & xfer.file_byte_mask, japanese_sink, nullptr);
        if (jp) return euc_out(xfer.file_charset, c & xfer.file_byte_mask, japanese_sink, nullptr);
        return file_put(c & xfer.file_byte_mask);
    case TO_SCREEN:
        if (u8)
            return utf8_out(xfer.transfer_charset, c & xfer.file_byte_mask, screen_sink, nullptr);
        return screen_put(c & xfer.file_byte_mask);
    default:
        if (!enc.string_target) return -1;
        if (enc.string_target->size() >= enc.string_capacity) {
            enc.string_overflow = 1;
            return -1;
        }
        *enc.string_target += char(c & xfer.file_byte_mask);
        return 0;
    }
}

} // namespace

int decode_flush() {
    int r = 0;
    if (japanese_out() && euc_out_end(xfer.file_charset, japanese_sink, nullptr) < 0) r = -1;
    if (utf8_out_wanted() && utf8_out_end(xfer.transfer_charset, japanese_sink, nullptr) < 0)
        r = -1;
    if (!enc.pending_cr) return r;
    enc.pending_cr = 0;
    enc.file_chars++;
    return receive_file_byte('\r') < 0 ? -1 : r;
}

namespace {

// Reads the character group at p (p moves past it): its repeat count, whether
// it had the eighth-bit prefix, and the character with the control prefix
// undone. repeat_prefix and eighth_bit_prefix are -1 when not in use. False when the field ends
// inside the group (a repeat prefix needs a count and a character).
inline bool read_group(const unsigned char*& p, const unsigned char* end, int repeat_prefix,
                       int eighth_bit_prefix, int control_prefix, int& rpt, bool& eb, int& a) {
    a = *p++;
    if (a == repeat_prefix) {
        if (p + 1 >= end) return false;
        rpt = *p++ - 32;
        if (rpt < 1) rpt = 1;
        enc.repeat_chars += rpt;
        a = *p++;
    }
    if (a == eighth_bit_prefix) {
        eb = true;
        if (p >= end) return false;
        a = *p++;
    }
    if (a == control_prefix) {
        if (p >= end) return false;
        a = *p++;
        int a7 = a & 0x7F;
        if (a7 == 63 || (a7 >= 64 && a7 <= 95)) a ^= 64;
    }
    return true;
}

// decode_field for a file without locking shifts, the bulk of every
// transfer: the same steps as the general loop below, with the prefixes and
// the file buffer's position in locals, because every store into the
// buffer (unsigned char) could otherwise change any global as far as the
// compiler knows. With XL each byte goes through the receive translation's
// table; one that becomes two bytes leaves the bulk copy. With U8 (a UTF-8
// file from an 8-bit transfer set) a byte above ASCII leaves it too, for its
// character's UTF-8 bytes.
template <bool XL, bool U8>
int decode_run(const unsigned char* p, const unsigned char* end, bool text) {
    const int control_prefix = neg.control_prefix,
              repeat_prefix = neg.repeat_on ? neg.repeat_prefix : -1,
              eighth_bit_prefix = neg.eighth_bit_on ? neg.eighth_bit_prefix : -1;
    const int cr = text ? '\r' : -1; // a text file's CR waits to see whether LF follows
    const int file_byte_mask = xfer.file_byte_mask;
    const unsigned char* xone = XL ? enc.receive_translation->one.data() : nullptr;
    const unsigned char* xtwo = XL ? enc.receive_translation->two.data() : nullptr;
    const uint32_t* chars = U8 ? transfer_set_unicode(xfer.transfer_charset)->data() : nullptr;
    unsigned char* ob = file_layer.receive_file_buffer.data();
    int opos = file_layer.receive_pos, ocnt = file_layer.receive_count;
    int pending_cr = enc.pending_cr;
    int64_t stored = 0;
    bool failed = false;
    // Writes out the full file buffer; false when writing failed.
    auto dump = [&]() {
        file_layer.receive_pos = opos;
        file_layer.receive_count = ocnt;
        int r = file_flush_receive();
        opos = file_layer.receive_pos;
        ocnt = file_layer.receive_count;
        return r >= 0;
    };
    auto store = [&](unsigned char c) {
        ob[opos++] = c;
        ++stored;
        if (++ocnt >= FILE_BUFFER_SIZE && !dump()) failed = true;
    };
    // One output byte of a text file: CR LF is stored as LF.
    auto emit = [&](unsigned char c) {
        if (text) {
            if (pending_cr) {
                pending_cr = 0;
                if (c != '\n') store('\r');
                if (failed) return;
            }
            if (c == '\r') {
                pending_cr = 1;
                return;
            }
        }
        store(c);
    };
    while (p < end && !failed) {
        // Bytes without a prefix go straight into the file buffer.
        if (!pending_cr) {
            int room = FILE_BUFFER_SIZE - ocnt;
            int moved = 0;
            while (p < end && moved < room) {
                int a = *p;
                if (a == repeat_prefix || a == eighth_bit_prefix || a == control_prefix) break;
                if constexpr (XL) {
                    if (xtwo[a]) break;
                    a = xone[a];
                }
                if constexpr (U8) {
                    if (a >= 0x80) break;
                }
                if ((a & file_byte_mask) == cr) break;
                ob[opos + moved] = (unsigned char)(a & file_byte_mask);
                ++moved;
                ++p;
            }
            opos += moved;
            ocnt += moved;
            stored += moved;
            if (ocnt >= FILE_BUFFER_SIZE) {
                failed = !dump();
                continue;
            }
            if (p >= end) break;
        }

        int a = 0, rpt = 1;
        bool eb = false;
        if (!read_group(p, end, repeat_prefix, eighth_bit_prefix, control_prefix, rpt, eb, a))
            break;
        int v = a | (eb ? 128 : 0);
        if constexpr (U8) {
            unsigned char b[4];
            int k = utf8_encode(chars[v & file_byte_mask], b);
            for (int i = 0; i < rpt && !failed; ++i)
                for (int j = 0; j < k && !failed; ++j)
                    emit(b[j]);
            continue;
        }
        int second = -1;
        if constexpr (XL) {
            if (xtwo[v]) second = xtwo[v] & file_byte_mask;
            v = xone[v];
        }
        unsigned char c = (unsigned char)(v & file_byte_mask);
        for (int i = 0; i < rpt && !failed; ++i) {
            emit(c);
            if (second >= 0 && !failed) emit((unsigned char)second);
        }
    }
    file_layer.receive_pos = opos;
    file_layer.receive_count = ocnt;
    enc.pending_cr = pending_cr;
    enc.file_chars += stored;
    return failed ? -1 : 0;
}

} // namespace

int decode_field(const unsigned char* field, int len, int target, int xlate) {
    if (target == TO_FILE && (xfer.file_cancelled || xfer.group_cancelled || xfer.discard))
        return 0;
    if (!field || len <= 0) return 0;
    const unsigned char* p = field;
    const unsigned char* end = field + len;
    const unsigned char* nul =
        static_cast<const unsigned char*>(std::memchr(field, 0, size_t(len)));
    if (nul) end = nul;
    const bool xl =
        text_file() && xfer.transfer_charset != TC_JEUC && xlate && enc.receive_translation;
    const bool jp = xlate && japanese_out();
    const bool u8 = xlate && utf8_out_wanted();
    if (target == TO_FILE && !xfer.screen_transfer && !neg.locking_shifts_on && !enc.shifted &&
        !jp && !(u8 && xfer.transfer_charset == TC_JEUC))
        return u8   ? decode_run<false, true>(p, end, true)
               : xl ? decode_run<true, false>(p, end, true)
                    : decode_run<false, false>(p, end, text_file());
    const int repeat_prefix = neg.repeat_on ? neg.repeat_prefix : -1,
              eighth_bit_prefix = neg.eighth_bit_on ? neg.eighth_bit_prefix : -1;
    while (p < end) {
        int a = 0, rpt = 1;
        bool pref = false;
        if (!read_group(p, end, repeat_prefix, eighth_bit_prefix, neg.control_prefix, rpt, pref, a))
            break;
        int ebit = enc.shifted ? 128 : 0;
        if (pref) ebit ^= 128;
        if (neg.locking_shifts_on && ((a & 0x7F) < 32 || (a & 0x7F) == 127)) {
            int v = enc.shifted ? (a & ~ebit & 0xFF) : (a | ebit);
            if (enc.quote_next) {
                enc.quote_next = 0;
            } else if (!(enc.shifted && pref)) {
                if (v == 16) {
                    enc.quote_next = 1;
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
            if (cs_byte(*enc.receive_translation, (unsigned char)a, o) == 2) second = o[1];
            a = o[0];
        }
        for (int i = 0; i < rpt; ++i) {
            if (put_target(target, a, jp, u8) < 0) return -1;
            if (second >= 0 && put_target(target, second, jp, u8) < 0) return -1;
        }
    }
    return 0;
}

int decode_string(const unsigned char* field, int len, std::string& out, size_t cap) {
    out.clear();
    enc.string_target = &out;
    enc.string_capacity = cap;
    enc.string_overflow = 0;
    int r = decode_field(field, len, TO_STRING, 0);
    enc.string_target = nullptr;
    return r;
}

int transaction_init() {
    bool xl = xfer.transfer_charset != TC_TRANSP && xfer.transfer_charset != TC_JEUC;
    enc.send_translation = xl ? cs_send_table(xfer.transfer_charset, xfer.file_charset) : nullptr;
    enc.receive_translation =
        xl ? cs_receive_table(xfer.transfer_charset, xfer.file_charset) : nullptr;
    enc.utf8_send =
        xfer.file_charset == FC_UTF8 ? cs_utf8_send_table(xfer.transfer_charset) : nullptr;
    neg.init_ack.clear();
    // The buffers follow the window asked for (a failure keeps the old ones,
    // whose slots the negotiation then fits).
    fit_buffers();
    pkt.retransmissions = 0;
    pkt.last_sent_type = 0;
    xfer.screen_transfer = 0;
    enc.string_source = 0;
    enc.source_string.clear();
    enc.source_pos = 0;
    reset_negotiation();
    pkt.block_check_length = 1;
    pkt.block_check_in_use = 1;
    pkt.parity_auto = 0;
    if (xfer.saved_binary >= 0) {
        settings.binary = xfer.saved_binary;
        xfer.saved_binary = -1;
    }
    pkt.packet_number = 0;
    xfer.discard = xfer.group_cancelled = xfer.file_cancelled = 0;
    xfer.file_name.clear();
    pkt.receiver_side = 0;
    pkt.error_count = 0;
    neg.read_timeout =
        pkt.server ? xfer.server_timeout : fit_timeout(neg.send_timeout, neg.send_timeout_set);
    neg.send_size = neg.send_packet_length;
    pkt.window_slots = 1;
    neg.window_slots_agreed = 1;
    pkt.window_low = 0;
    int r = window(1);
    if (r < 0) return r;
    r = take_send_slot(0);
    if (r < 0) return r;
    pkt.activity = 0;
    enc.shifted = 0;
    enc.quote_next = 0;
    enc.pending_cr = 0;
    neg.peer_modes = 0;
    debug(LOG_LABEL_NUMBER, "tinit spsiz", "", neg.send_size);
    return 0;
}

} // namespace lv
