// The Japanese converter: Shift-JIS, JIS7 (ISO-2022 style with escape
// sequences and SO/SI for half-width Katakana), EUC and DEC Kanji files to
// and from the EUC transfer set. The conversion is arithmetic on the JIS
// row and cell of each Kanji; no character table is involved.
//
// Both directions are stateful and are reset at the start of each file and
// of each output. A half pair (a lead byte whose partner is missing or
// cannot be one) becomes '?', and the byte that followed it is taken as
// itself, so a line end after a stray lead byte is never swallowed.
#include <array>

#include "charsets/charsets.h"

namespace lv {

namespace {

constexpr int SO = 14, SI = 15, ESC = 27, SS2 = 142;
constexpr int UNKNOWN = '?';
constexpr int NO_BYTE = -1000;

struct ToEucState {
    std::array<int, 4> queued{}; // bytes to return before reading more
    int queued_count = 0, queued_next = 0;
    int shift = 0;        // JIS7: 0 Roman, 1 half-width Katakana, 2 Kanji
    int unread = NO_BYTE; // a byte read ahead that is to be read again
};
struct FromEucState {
    int pending_first = -1; // the first byte of a pair, -1 none
    int shift = 0;          // JIS7 output state, as above
};
ToEucState to_euc;
FromEucState from_euc;

int next_byte(ByteSource src, void* ctx) {
    if (to_euc.unread != NO_BYTE) {
        int c = to_euc.unread;
        to_euc.unread = NO_BYTE;
        return c;
    }
    return src(ctx);
}

void queue(std::initializer_list<int> bytes) {
    for (int b : bytes)
        to_euc.queued[size_t(to_euc.queued_count++)] = b;
}

int dequeue() {
    int c = to_euc.queued[size_t(to_euc.queued_next++)];
    if (to_euc.queued_next == to_euc.queued_count) to_euc.queued_count = to_euc.queued_next = 0;
    return c;
}

bool shift_jis_lead(int c) {
    return (c >= 129 && c <= 159) || (c >= 224 && c <= 252);
}
bool shift_jis_trail(int c) {
    return (c >= 64 && c <= 126) || (c >= 128 && c <= 252);
}

int from_shift_jis(int c, ByteSource src, void* ctx) {
    if (shift_jis_lead(c)) {
        int c2 = next_byte(src, ctx);
        if (c2 < 0 || !shift_jis_trail(c2)) {
            to_euc.unread = c2;
            return UNKNOWN;
        }
        if (c2 > 127) c2 -= 1;
        int j1 = 2 * c - 354 + (c < 160 ? 128 : 0);
        if (c2 < 158) {
            j1 += 1;
            c2 -= 31;
        } else {
            j1 += 2;
            c2 -= 125;
        }
        queue({c2 + 128});
        return j1 + 128;
    }
    if (c >= 161 && c <= 223) {
        queue({c});
        return SS2;
    }
    return c;
}

int from_jis7(int c, ByteSource src, void* ctx) {
    for (;;) {
        if (c < 0) return c;
        if (c < 33 || c > 126) {
            if (c == SO) {
                to_euc.shift = 1;
            } else if (c == SI) {
                to_euc.shift = 0;
            } else if (c == ESC) {
                int x = next_byte(src, ctx);
                if (x == ESC) {
                    // ESC ESC is dropped.
                } else if (x == '$' || x == '(') {
                    int y = next_byte(src, ctx);
                    if (x == '$' && (y == '@' || y == 'B')) {
                        to_euc.shift = 2;
                    } else if (x == '(' && (y == 'B' || y == 'J')) {
                        to_euc.shift = 0;
                    } else {
                        queue({x});
                        to_euc.unread = y;
                        return ESC;
                    }
                } else {
                    to_euc.unread = x;
                    return ESC;
                }
            } else {
                return c;
            }
            c = next_byte(src, ctx);
            continue;
        }
        switch (to_euc.shift) {
        case 1: queue({c + 128}); return SS2;
        case 2: {
            int c2 = next_byte(src, ctx);
            if (c2 < 33 || c2 > 126) {
                to_euc.unread = c2;
                return UNKNOWN;
            }
            queue({c2 + 128});
            return c + 128;
        }
        default: return c;
        }
    }
}

} // namespace

void euc_in_reset() {
    to_euc = ToEucState{};
}

int euc_in(int fcs, ByteSource src, void* ctx) {
    if (to_euc.queued_count > 0) return dequeue();
    int c = next_byte(src, ctx);
    if (c < 0) return c;
    switch (fcs) {
    case FC_SHJIS: return from_shift_jis(c, src, ctx);
    case FC_JIS7: return from_jis7(c, src, ctx);
    default: return c; // EUC, DEC Kanji and every non-Japanese set
    }
}

namespace {

int put(ByteSink sink, void* ctx, std::initializer_list<int> bytes) {
    for (int b : bytes)
        if (sink(b, ctx) < 0) return -1;
    return 0;
}

int put_roman(int fcs, int c, ByteSink sink, void* ctx) {
    if (fcs == FC_JIS7) {
        if (from_euc.shift == 1 && put(sink, ctx, {SI}) < 0) return -1;
        if (from_euc.shift == 2 && put(sink, ctx, {ESC, '(', 'J'}) < 0) return -1;
    }
    if (put(sink, ctx, {c}) < 0) return -1;
    from_euc.shift = 0;
    return 0;
}

int put_kana(int fcs, int k, ByteSink sink, void* ctx) {
    int r = 0;
    switch (fcs) {
    case FC_JIS7:
        if (from_euc.shift == 0)
            r = put(sink, ctx, {SO, k - 128});
        else if (from_euc.shift == 2)
            r = put(sink, ctx, {ESC, '(', 'J', SO, k - 128});
        else
            r = put(sink, ctx, {k - 128});
        break;
    case FC_SHJIS:
    case FC_JDEC: r = put(sink, ctx, {k}); break;
    default: r = put(sink, ctx, {SS2, k}); break;
    }
    if (r < 0) return -1;
    from_euc.shift = 1;
    return 0;
}

int put_kanji(int fcs, int d, int e, ByteSink sink, void* ctx) {
    int r = 0;
    switch (fcs) {
    case FC_SHJIS: {
        int lead = ((d - 33) >> 1) + (d < 95 ? 129 : 193);
        int trail;
        if (d & 1) {
            trail = e + 31;
            if (trail > 126) trail++;
        } else {
            trail = e + 126;
        }
        r = put(sink, ctx, {lead, trail});
        break;
    }
    case FC_JIS7:
        if (from_euc.shift == 0)
            r = put(sink, ctx, {ESC, '$', 'B', d, e});
        else if (from_euc.shift == 1)
            r = put(sink, ctx, {SI, ESC, '$', 'B', d, e});
        else
            r = put(sink, ctx, {d, e});
        break;
    default: r = put(sink, ctx, {d + 128, e + 128}); break;
    }
    if (r < 0) return -1;
    from_euc.shift = 2;
    return 0;
}

} // namespace

void euc_out_reset() {
    from_euc = FromEucState{};
}

int euc_out(int fcs, int c, ByteSink sink, void* ctx) {
    c &= 0xFF;
    if (from_euc.pending_first >= 0) {
        int first = from_euc.pending_first;
        bool ok = first == SS2 ? (c >= 161 && c <= 223) : (c >= 161 && c <= 254);
        from_euc.pending_first = -1;
        if (ok) {
            if (first == SS2) return put_kana(fcs, c, sink, ctx);
            return put_kanji(fcs, first - 128, c - 128, sink, ctx);
        }
        // A half pair: the unknown character, and this byte as itself.
        if (put_roman(fcs, UNKNOWN, sink, ctx) < 0) return -1;
    }
    if (c == SS2 || (c > 127 && (c & 0x7F) >= 33 && (c & 0x7F) <= 126)) {
        from_euc.pending_first = c;
        return 0;
    }
    return put_roman(fcs, c, sink, ctx);
}

int euc_out_end(int fcs, ByteSink sink, void* ctx) {
    if (from_euc.pending_first < 0) return 0;
    from_euc.pending_first = -1;
    return put_roman(fcs, UNKNOWN, sink, ctx);
}

} // namespace lv
