// UTF-8 files: the sets' characters as Unicode (from the maps of
// charmaps.inc, the national positions and the 7-bit Cyrillic and Hebrew
// layouts), the tables back from Unicode built at first use, UTF-8 read and
// written, a UTF-8 text's characters in a transfer set (sending), a
// transfer set's bytes as UTF-8 (receiving), and TRANSLATE with a UTF-8
// side.
#include <algorithm>
#include <utility>

#include "charsets/byte_tables.h"
#include "charsets/charsets.h"
#include "core/settings.h"
#include "files/files.h"

namespace lv {

namespace {

using CharMap = std::array<uint32_t, 256>;

// Each one-byte set's characters by code, and the way back (character,
// code), sorted, the lowest code first where a set has a character twice.
struct SetMaps {
    std::array<CharMap, FILE_SET_COUNT> by_code{};
    std::array<std::vector<std::pair<uint32_t, unsigned char>>, FILE_SET_COUNT> by_char;
    std::vector<std::pair<uint16_t, uint16_t>> jis_by_char; // (character, row << 8 | cell)
};

void from_map(CharMap& m, const uint16_t* u) {
    for (int b = 0; b < 256; ++b)
        m[size_t(b)] = u[b];
}

SetMaps build_set_maps() {
    SetMaps s;
    for (auto& m : s.by_code)
        m.fill(NO_UNICODE);
    const ByteTables& t = byte_tables();
    // The 7-bit sets: ASCII with other characters at some positions; the
    // upper half holds none.
    for (int c = 0; c < 128; ++c)
        s.by_code[FC_USASCII][size_t(c)] = uint32_t(c);
    for (int f = FC_UKASCII; f <= FC_CHASCII; ++f)
        for (int c = 0; c < 128; ++c)
            s.by_code[size_t(f)][size_t(c)] = t.national_to_latin1[size_t(f)][size_t(c)];
    for (int c = 0; c < 128; ++c) {
        s.by_code[FC_KOI7][size_t(c)] = U_CYRILLIC[t.short_koi_to_cyrillic[size_t(c)]];
        s.by_code[FC_HE7][size_t(c)] = c >= 96 && c <= 122 ? U_HEBREW[c + 128] : uint32_t(c);
    }
    for (int c = 0; c < 256; ++c)
        s.by_code[FC_1LATIN][size_t(c)] = uint32_t(c);
    from_map(s.by_code[FC_2LATIN], U_LATIN2);
    from_map(s.by_code[FC_DECMCS], U_DEC);
    from_map(s.by_code[FC_NEXT], U_NEXT);
    from_map(s.by_code[FC_CP437], U_CP437);
    from_map(s.by_code[FC_CP850], U_CP850);
    from_map(s.by_code[FC_CP852], U_CP852);
    from_map(s.by_code[FC_APPLE], U_MAC);
    from_map(s.by_code[FC_DGMCS], U_DG);
    from_map(s.by_code[FC_HPR8], U_HPR8);
    from_map(s.by_code[FC_CYRILL], U_CYRILLIC);
    from_map(s.by_code[FC_CP866], U_CP866);
    from_map(s.by_code[FC_KOI8], U_KOI8);
    from_map(s.by_code[FC_HEBREW], U_HEBREW);
    from_map(s.by_code[FC_CP862], U_CP862);

    for (int f = 0; f < FILE_SET_COUNT; ++f) {
        auto& back = s.by_char[size_t(f)];
        for (int c = 0; c < 256; ++c)
            if (s.by_code[size_t(f)][size_t(c)] != NO_UNICODE)
                back.push_back({s.by_code[size_t(f)][size_t(c)], (unsigned char)c});
        std::sort(back.begin(), back.end());
    }
    for (int r = 0; r < 94; ++r)
        for (int c = 0; c < 94; ++c)
            if (U_JIS0208[r * 94 + c] != NO_UNICODE)
                s.jis_by_char.push_back({U_JIS0208[r * 94 + c], uint16_t(r << 8 | c)});
    std::sort(s.jis_by_char.begin(), s.jis_by_char.end());
    return s;
}

const SetMaps& set_maps() {
    static const SetMaps s = build_set_maps();
    return s;
}

// The file set that holds the characters of a transfer set; -1 for the
// transparent and EUC sets.
int file_set_of(int tcs) {
    switch (tcs) {
    case TC_USASCII: return FC_USASCII;
    case TC_1LATIN: return FC_1LATIN;
    case TC_2LATIN: return FC_2LATIN;
    case TC_CYRILL: return FC_CYRILL;
    case TC_HEBREW: return FC_HEBREW;
    }
    return -1;
}

} // namespace

uint32_t unicode_of(int fcs, unsigned char b) {
    if (fcs < 0 || fcs >= FILE_SET_COUNT) return NO_UNICODE;
    return set_maps().by_code[size_t(fcs)][b];
}

int code_in_set(int fcs, uint32_t u) {
    if (fcs < 0 || fcs >= FILE_SET_COUNT) return -1;
    const auto& back = set_maps().by_char[size_t(fcs)];
    auto it = std::lower_bound(back.begin(), back.end(), std::pair<uint32_t, unsigned char>{u, 0});
    return it != back.end() && it->first == u ? it->second : -1;
}

uint32_t jis_unicode(int r, int c) {
    if (r < 0 || r >= 94 || c < 0 || c >= 94) return NO_UNICODE;
    return U_JIS0208[r * 94 + c];
}

int jis_code(uint32_t u) {
    if (u > 0xFFFF) return -1;
    const auto& v = set_maps().jis_by_char;
    auto it = std::lower_bound(v.begin(), v.end(), std::pair<uint16_t, uint16_t>{uint16_t(u), 0});
    return it != v.end() && it->first == u ? it->second : -1;
}

// ---- UTF-8 --------------------------------------------------------------------------

int Utf8Decoder::feed(unsigned char b, uint32_t out[2]) {
    int n = 0;
    if (need > 0) {
        if (b >= lo && b <= hi) {
            cp = cp << 6 | (b & 0x3F);
            lo = 0x80;
            hi = 0xBF;
            if (--need > 0) return 0;
            out[0] = cp;
            return 1;
        }
        // The sequence ends short; b starts afresh.
        need = 0;
        out[n++] = BAD_UTF8;
    }
    lo = 0x80;
    hi = 0xBF;
    if (b < 0x80) {
        out[n++] = b;
    } else if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        cp = b & 0x0F;
        if (b == 0xE0) lo = 0xA0; // no overlong forms
        if (b == 0xED) hi = 0x9F; // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        cp = b & 0x07;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F; // nothing above U+10FFFF
    } else {
        out[n++] = BAD_UTF8; // a continuation byte alone, C0, C1, F5..FF
    }
    return n;
}

int Utf8Decoder::finish(uint32_t* out) {
    if (need == 0) return 0;
    need = 0;
    lo = 0x80;
    hi = 0xBF;
    *out = BAD_UTF8;
    return 1;
}

int utf8_encode(uint32_t u, unsigned char out[4]) {
    if (u < 0x80) {
        out[0] = (unsigned char)u;
        return 1;
    }
    if (u < 0x800) {
        out[0] = (unsigned char)(0xC0 | u >> 6);
        out[1] = (unsigned char)(0x80 | (u & 0x3F));
        return 2;
    }
    if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) u = REPLACEMENT_CHARACTER;
    if (u < 0x10000) {
        out[0] = (unsigned char)(0xE0 | u >> 12);
        out[1] = (unsigned char)(0x80 | (u >> 6 & 0x3F));
        out[2] = (unsigned char)(0x80 | (u & 0x3F));
        return 3;
    }
    out[0] = (unsigned char)(0xF0 | u >> 18);
    out[1] = (unsigned char)(0x80 | (u >> 12 & 0x3F));
    out[2] = (unsigned char)(0x80 | (u >> 6 & 0x3F));
    out[3] = (unsigned char)(0x80 | (u & 0x3F));
    return 4;
}

// ---- From Unicode -----------------------------------------------------------------------

const std::array<unsigned char, 2>* FromUnicode::find_high(uint32_t u) const {
    auto it = std::lower_bound(high.begin(), high.end(), u,
                               [](const High& h, uint32_t v) { return h.u < v; });
    return it != high.end() && it->u == u ? &it->b : nullptr;
}

namespace {

using Bytes = std::array<unsigned char, 2>;
constexpr Bytes UNKNOWN = {'?', 0};

// Fills a table from the rule for one character. The characters above
// U+07FF worth a look are those of the sets named.
template <class Rule>
FromUnicode from_unicode(Rule rule, std::initializer_list<int> sets, bool japanese) {
    FromUnicode t;
    for (uint32_t u = 0; u < 0x800; ++u)
        t.low[u] = rule(u);
    std::vector<uint32_t> wide;
    for (int f : sets)
        for (int c = 128; c < 256; ++c)
            if (uint32_t u = unicode_of(f, (unsigned char)c); u != NO_UNICODE && u >= 0x800)
                wide.push_back(u);
    if (japanese) {
        for (const auto& [u, code] : set_maps().jis_by_char)
            if (u >= 0x800) wide.push_back(u);
        for (uint32_t u = 0xFF61; u <= 0xFF9F; ++u)
            wide.push_back(u);
    }
    std::sort(wide.begin(), wide.end());
    wide.erase(std::unique(wide.begin(), wide.end()), wide.end());
    for (uint32_t u : wide)
        if (Bytes b = rule(u); b != UNKNOWN) t.high.push_back({u, b});
    return t;
}

Bytes bytes_of(const CsTable& t, unsigned char c) {
    unsigned char o[2];
    int n = cs_byte(t, c, o);
    return {o[0], (unsigned char)(n == 2 ? o[1] : 0)};
}

// The sets whose functions give look-alikes for the characters a transfer
// set lacks, in the order they are asked.
constexpr int lookalike_sources[] = {FC_1LATIN, FC_2LATIN, FC_CYRILL,
                                     FC_HEBREW, FC_NEXT,   FC_DECMCS};

} // namespace

FromUnicode unicode_to_transfer(int tcs, int lang) {
    const bool euc = tcs == TC_JEUC;
    const int own = file_set_of(tcs);
    if (!euc && own < 0) return FromUnicode{};
    // EUC has no functions of its own: its look-alikes are ASCII's.
    const int like = euc ? TC_USASCII : tcs;
    struct Source {
        int fcs;
        CsTable table;
    };
    std::vector<Source> sources;
    for (int f : lookalike_sources)
        if (TranslateFn fn = send_translation_fn(like, f))
            sources.push_back({f, cs_compose(fn, nullptr, lang)});
    auto rule = [&](uint32_t u) -> Bytes {
        if (euc) {
            if (u < 0x80) return {(unsigned char)u, 0};
            if (u >= 0xFF61 && u <= 0xFF9F) return {0x8E, (unsigned char)(0xA1 + (u - 0xFF61))};
            if (int j = jis_code(u); j >= 0)
                return {(unsigned char)(0xA1 + (j >> 8)), (unsigned char)(0xA1 + (j & 0xFF))};
        } else if (int b = code_in_set(own, u); b >= 0) {
            return {(unsigned char)b, 0};
        }
        for (const Source& s : sources) {
            int b = code_in_set(s.fcs, u);
            if (b < 128) continue;
            // A code the transfer set leaves empty would reach the other
            // side as nothing: '?' says so.
            Bytes r = bytes_of(s.table, (unsigned char)b);
            for (unsigned char& x : r)
                if (x >= 128 && unicode_of(euc ? FC_USASCII : own, x) == NO_UNICODE) x = '?';
            return r;
        }
        return UNKNOWN;
    };
    return from_unicode(rule, {own >= 0 ? own : FC_USASCII, FC_CYRILL, FC_HEBREW, FC_NEXT}, euc);
}

const FromUnicode* cs_utf8_send_table(int tcs) {
    static FromUnicode table;
    if (tcs == TC_TRANSP || (tcs != TC_JEUC && file_set_of(tcs) < 0)) return nullptr;
    table = unicode_to_transfer(tcs, lang_code());
    return &table;
}

namespace {

// A one-byte file set's table for TRANSLATE: the set's own code; else what
// the transfer set between UTF-8 and it makes of the character, received
// into it. A received byte whose character the set has goes to that code,
// and where the receiving table only pairs leftover codes (a code page's
// permutation) a character the set lacks takes its look-alike in ASCII.
FromUnicode unicode_to_file_set(int fcs, int lang) {
    const int via = transfer_set_between(FC_UTF8, fcs);
    const int via_set = file_set_of(via);
    const FromUnicode through = unicode_to_transfer(via, lang);
    CsTable recv = cs_compose(receive_translation_fn(via, fcs), nullptr, lang);
    std::array<bool, 256> seen{};
    bool pairs_leftovers = !recv.has_two && !recv.is_identity;
    for (int c = 0; c < 256 && pairs_leftovers; ++c) {
        pairs_leftovers = !seen[recv.one[size_t(c)]];
        seen[recv.one[size_t(c)]] = true;
    }
    if (pairs_leftovers) recv = cs_compose(receive_translation_fn(via, FC_USASCII), nullptr, lang);
    auto rule = [&](uint32_t u) -> Bytes {
        if (int b = code_in_set(fcs, u); b >= 0) return {(unsigned char)b, 0};
        unsigned char v[2], out[4];
        int n = through.map(u, v), k = 0;
        for (int i = 0; i < n; ++i) {
            int b = v[i] >= 128 ? code_in_set(fcs, unicode_of(via_set, v[i])) : -1;
            if (b >= 0)
                out[k++] = (unsigned char)b;
            else
                k += cs_byte(recv, v[i], out + k);
        }
        return {out[0], (unsigned char)(k > 1 ? out[1] : 0)};
    };
    return from_unicode(rule, {fcs, via_set, FC_CYRILL, FC_HEBREW, FC_NEXT}, false);
}

// EUC bytes as characters: a pair is a JIS X 0208 character, single shift
// 2 and a byte a half-width Katakana; single shift 3 and a pair (JIS X 0212,
// which no Japanese file set here holds) is one unknown character.
struct EucReader {
    int first = -1; // the first byte of a pair, or single shift 2
    int skip = 0;   // bytes of a single-shift-3 pair still to come
    // Byte c: 0, 1 or 2 characters into out.
    int feed(int c, uint32_t out[2]) {
        int n = 0;
        if (skip > 0) {
            if (c >= 0xA1 && c <= 0xFE) {
                if (--skip == 0) out[n++] = REPLACEMENT_CHARACTER;
                return n;
            }
            skip = 0;
            out[n++] = REPLACEMENT_CHARACTER;
        } else if (first >= 0) {
            int f = first;
            first = -1;
            if (f == 0x8E && c >= 0xA1 && c <= 0xDF) {
                out[n++] = 0xFF61 + uint32_t(c - 0xA1);
                return n;
            }
            if (f != 0x8E && c >= 0xA1 && c <= 0xFE) {
                uint32_t u = jis_unicode(f - 0xA1, c - 0xA1);
                out[n++] = u == NO_UNICODE ? REPLACEMENT_CHARACTER : u;
                return n;
            }
            out[n++] = REPLACEMENT_CHARACTER; // a half pair; c starts afresh
        }
        if (c < 0x80)
            out[n++] = uint32_t(c);
        else if (c == 0x8E || (c >= 0xA1 && c <= 0xFE))
            first = c;
        else if (c == 0x8F)
            skip = 2;
        else if (c < 0xA0)
            out[n++] = uint32_t(c); // C1 controls
        else
            out[n++] = REPLACEMENT_CHARACTER;
        return n;
    }
    // At the end of the data: 1 for a pair left unfinished.
    int finish(uint32_t* out) {
        bool half = first >= 0 || skip > 0;
        first = -1;
        skip = 0;
        if (half) *out = REPLACEMENT_CHARACTER;
        return half ? 1 : 0;
    }
};

EucReader euc_reader;

int put_utf8(uint32_t u, ByteSink sink, void* ctx) {
    unsigned char b[4];
    int n = utf8_encode(u, b);
    for (int i = 0; i < n; ++i)
        if (sink(b[i], ctx) < 0) return -1;
    return 0;
}

} // namespace

const std::array<uint32_t, 256>* transfer_set_unicode(int tcs) {
    static const auto maps = [] {
        std::array<CharMap, TRANSFER_SET_COUNT> m{};
        for (int t = 0; t < TRANSFER_SET_COUNT; ++t)
            for (int c = 0; c < 256; ++c) {
                uint32_t u = unicode_of(file_set_of(t), (unsigned char)c);
                m[size_t(t)][size_t(c)] = u == NO_UNICODE ? REPLACEMENT_CHARACTER : u;
            }
        return m;
    }();
    return file_set_of(tcs) >= 0 ? &maps[size_t(tcs)] : nullptr;
}

void utf8_out_reset() {
    euc_reader = EucReader{};
}

int utf8_out(int tcs, int c, ByteSink sink, void* ctx) {
    c &= 0xFF;
    if (tcs == TC_JEUC) {
        uint32_t u[2];
        int n = euc_reader.feed(c, u);
        for (int i = 0; i < n; ++i)
            if (put_utf8(u[i], sink, ctx) < 0) return -1;
        return 0;
    }
    const auto* m = transfer_set_unicode(tcs);
    return put_utf8(m ? (*m)[size_t(c)] : uint32_t(c), sink, ctx);
}

int utf8_out_end(int tcs, ByteSink sink, void* ctx) {
    uint32_t u;
    if (tcs != TC_JEUC || !euc_reader.finish(&u)) return 0;
    return put_utf8(u, sink, ctx);
}

// ---- TRANSLATE ----------------------------------------------------------------------

namespace {

// The output of TRANSLATE, written out in large pieces.
struct Output {
    std::string buf;
    bool failed = false;
    void put(unsigned char c) {
        buf += char(c);
        if (buf.size() >= 65536) flush();
    }
    void flush() {
        if (!failed && !buf.empty() && file_write(SLOT_RECEIVE, buf.data(), buf.size()) < 0)
            failed = true;
        buf.clear();
    }
};

int file_source(void*) {
    return send_file_byte();
}

int output_sink(int c, void* ctx) {
    static_cast<Output*>(ctx)->put((unsigned char)c);
    return 0;
}

} // namespace

int cs_translate_unicode(int from, int to, int lang, bool (*stop)(), int64_t& invalid) {
    if (lang < 0) lang = lang_code();
    invalid = 0;
    auto script = [](int s) { return file_sets[size_t(s)].script; };
    const bool jp_in = script(from) == AL_JAPAN, jp_out = script(to) == AL_JAPAN;
    FromUnicode out_table;
    if (jp_out)
        out_table = unicode_to_transfer(TC_JEUC, lang);
    else if (to != FC_UTF8)
        out_table = unicode_to_file_set(to, lang);
    Output out;
    auto put = [&](uint32_t u) {
        if (u == BAD_UTF8) {
            ++invalid;
            if (to == FC_UTF8) u = REPLACEMENT_CHARACTER;
        }
        if (to == FC_UTF8) {
            put_utf8(u, output_sink, &out);
            return;
        }
        unsigned char b[2];
        int n = out_table.map(u, b);
        for (int i = 0; i < n; ++i)
            if (jp_out)
                euc_out(to, b[i], output_sink, &out);
            else
                out.put(b[i]);
    };
    // Where ASCII is the same on both sides, a run of it is copied from the
    // file buffer as it is.
    bool ascii_same = !jp_in && !jp_out;
    for (uint32_t c = 0; c < 128 && ascii_same; ++c) {
        unsigned char b[2];
        ascii_same = (from == FC_UTF8 || unicode_of(from, (unsigned char)c) == c) &&
                     (to == FC_UTF8 || (out_table.map(c, b) == 1 && b[0] == c));
    }
    Utf8Decoder utf8;
    EucReader euc;
    if (jp_in) euc_in_reset();
    if (jp_out) euc_out_reset();
    for (int64_t count = 0;; ++count) {
        if (stop && (count & 0xFFFF) == 0 && stop()) return -3;
        if (ascii_same && utf8.need == 0 && file_layer.send_left > 0) {
            const unsigned char* p = file_layer.send_file_buffer.data() + file_layer.send_pos;
            int n = 0;
            while (n < file_layer.send_left && p[n] < 0x80)
                ++n;
            out.buf.append(reinterpret_cast<const char*>(p), size_t(n));
            file_layer.send_pos += n;
            file_layer.send_left -= n;
            if (out.buf.size() >= 65536) out.flush();
        }
        int c = jp_in ? euc_in(from, file_source, nullptr) : send_file_byte();
        if (c == -2) return -2;
        uint32_t u[2];
        int n = 0;
        if (c < 0) {
            n = from == FC_UTF8 ? utf8.finish(u) : jp_in ? euc.finish(u) : 0;
        } else if (from == FC_UTF8) {
            n = utf8.feed((unsigned char)c, u);
        } else if (jp_in) {
            n = euc.feed(c, u);
        } else {
            u[0] = unicode_of(from, (unsigned char)c);
            if (u[0] == NO_UNICODE) u[0] = REPLACEMENT_CHARACTER;
            n = 1;
        }
        for (int i = 0; i < n; ++i)
            put(u[i]);
        if (out.failed) return -1;
        if (c < 0) break;
    }
    if (jp_out) euc_out_end(to, output_sink, &out);
    out.flush();
    return out.failed ? -1 : 1;
}

} // namespace lv
