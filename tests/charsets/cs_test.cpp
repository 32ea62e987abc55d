// The translation functions and tables: total over every byte, the
// permutations, agreement with glibc's iconv wherever both sets hold a
// character, the language rules and two-character results, and the
// intermediate set of TRANSLATE.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "core/settings.h"
#include "cstest.h"
#include "files/files.h"
#include "lvtest.h"

using namespace lv;
using namespace cstest;

namespace {

const int xsets[] = {TC_USASCII, TC_1LATIN, TC_2LATIN, TC_CYRILL, TC_HEBREW};

// The table of (transfer set, file set) in one direction.
CsTable table(bool sending, int tcs, int fcs, int lang) {
    return cs_compose(sending ? send_translation_fn(tcs, fcs) : receive_translation_fn(tcs, fcs),
                      nullptr, lang);
}

std::string b1(int c) {
    return std::string(1, char(c));
}

} // namespace

TEST(Charsets, EveryFunctionTakesEveryByteUnderEveryLanguage) {
    int functions = 0;
    for (int t : xsets)
        for (int f = 0; f < FILE_SET_COUNT; ++f)
            for (bool sending : {true, false}) {
                TranslateFn fn = sending ? send_translation_fn(t, f) : receive_translation_fn(t, f);
                if (!fn) continue;
                ++functions;
                for (const auto& l : language_records) {
                    CsTable tab = cs_compose(fn, nullptr, l.code);
                    for (int c = 0; c < 256; ++c) {
                        // The composed table says what the function says;
                        // a second byte is never NUL, so 0 can mean "none".
                        unsigned char o[2];
                        int n = cs_byte(tab, (unsigned char)c, o);
                        ASSERT_TRUE(n == 1 || (n == 2 && o[1] != 0))
                            << t << " " << f << " " << sending << " " << c;
                    }
                }
            }
    // The Japanese file sets and UTF-8 have no function; every other set
    // has some.
    for (int f = 0; f < FILE_SET_COUNT; ++f) {
        bool any = false;
        for (int t : xsets)
            any = any || send_translation_fn(t, f) || receive_translation_fn(t, f);
        EXPECT_EQ(any, file_sets[size_t(f)].script != AL_JAPAN && f != FC_UTF8) << f;
    }
    EXPECT_GT(functions, 100);
    for (int f = 0; f < FILE_SET_COUNT; ++f)
        for (int t : {TC_TRANSP, TC_JEUC}) {
            EXPECT_EQ(send_translation_fn(t, f), nullptr);
            EXPECT_EQ(receive_translation_fn(t, f), nullptr);
        }
}

TEST(Charsets, PermutationsAreBijectionsAndMutualInverses) {
    // (transfer set, file set): the file set to the transfer set and back.
    const std::pair<int, int> pairs[] = {
        {TC_1LATIN, FC_CP437}, {TC_1LATIN, FC_CP850}, {TC_1LATIN, FC_HPR8},  {TC_1LATIN, FC_APPLE},
        {TC_1LATIN, FC_DGMCS}, {TC_2LATIN, FC_CP852}, {TC_HEBREW, FC_CP862},
    };
    for (auto [t, f] : pairs) {
        CsTable to = table(true, t, f, 0), back = table(false, t, f, 0);
        EXPECT_FALSE(to.has_two || back.has_two) << f;
        std::set<int> seen;
        for (int c = 0; c < 256; ++c) {
            seen.insert(to.one[size_t(c)]);
            EXPECT_EQ(back.one[to.one[size_t(c)]], c) << "set " << f << " byte " << c;
            EXPECT_EQ(to.one[back.one[size_t(c)]], c) << "set " << f << " byte " << c;
        }
        EXPECT_EQ(seen.size(), 256u) << f;
    }
}

// Whether the function of (file set, transfer set) carries the characters
// into the other set's own codes, or by design goes through ASCII (a set
// the transfer set cannot hold: look-alikes and '?').
bool native(int f, int t, bool sending) {
    int script = file_sets[size_t(f)].script;
    switch (t) {
    case TC_1LATIN: return script == AL_ROMAN || f == FC_HEBREW || f == FC_CP862;
    case TC_2LATIN:
        return (f >= FC_1LATIN && f <= FC_HPR8) ||
               (sending && (f == FC_GEASCII || f == FC_HUASCII));
    case TC_CYRILL: return script == AL_CYRIL;
    case TC_HEBREW: return script == AL_HEBREW || f == FC_1LATIN || (!sending && f == FC_DECMCS);
    default: return true;
    }
}

// The sets a function goes through on its way, as glibc names them: the
// Part composes some through Latin-1, Latin-2 or Hebrew.
std::vector<std::string> route(int f, int t, bool sending, const std::string& fname,
                               const std::string& tname) {
    std::vector<std::string> r = {fname};
    if (!native(f, t, sending)) {
        r = {sending ? fname : tname, "ANSI_X3.4-1968"};
        return r;
    }
    if (f == FC_CP852 && t == TC_1LATIN) r.push_back("ISO-8859-2");
    if (f == FC_CP862 && t == TC_1LATIN) r.push_back("ISO-8859-8");
    if (f != FC_1LATIN && f != FC_2LATIN && f != FC_CP852 && t == TC_2LATIN)
        r.push_back("ISO-8859-1");
    if (f == FC_DECMCS && t == TC_HEBREW) r.push_back("ISO-8859-1");
    r.push_back(tname);
    if (!sending) std::reverse(r.begin(), r.end());
    return r;
}

// Every table against glibc, for every set both know, in both directions:
// for each byte that iconv converts, along the route the function takes,
// into a single byte, the table must give that byte. Where the table
// differs on purpose, a row below says why; a row that no longer differs
// is reported too, so that the list stays true.
TEST(Charsets, AgreeWithIconvWhereBothSetsHoldTheCharacter) {
    const std::map<int, const char*> fnames = {
        {FC_USASCII, "ANSI_X3.4-1968"},
        {FC_UKASCII, "ISO646-GB"},
        {FC_FIASCII, "ISO646-FI"},
        {FC_FRASCII, "ISO646-FR"},
        {FC_FCASCII, "ISO646-CA"},
        {FC_GEASCII, "ISO646-DE"},
        {FC_HUASCII, "ISO646-HU"},
        {FC_ITASCII, "ISO646-IT"},
        {FC_NOASCII, "ISO646-NO"},
        {FC_POASCII, "ISO646-PT"},
        {FC_SPASCII, "ISO646-ES"},
        {FC_SWASCII, "ISO646-SE2"},
        {FC_1LATIN, "ISO-8859-1"},
        {FC_2LATIN, "ISO-8859-2"},
        {FC_DECMCS, "DEC-MCS"},
        {FC_CP437, "CP437"},
        {FC_CP850, "CP850"},
        {FC_CP852, "CP852"},
        {FC_APPLE, "MACINTOSH"},
        {FC_HPR8, "HP-ROMAN8"},
        {FC_CYRILL, "ISO-8859-5"},
        {FC_CP866, "CP866"},
        {FC_KOI7, "KOI-7"},
        {FC_KOI8, "KOI-8"},
        {FC_HEBREW, "ISO-8859-8"},
        {FC_CP862, "CP862"},
    };
    const std::map<int, const char*> tnames = {{TC_USASCII, "ANSI_X3.4-1968"},
                                               {TC_1LATIN, "ISO-8859-1"},
                                               {TC_2LATIN, "ISO-8859-2"},
                                               {TC_CYRILL, "ISO-8859-5"},
                                               {TC_HEBREW, "ISO-8859-8"}};
    // Where our national sets differ from glibc's ISO 646 variants: the
    // position (the byte in the national set), the same both ways.
    struct Why {
        int fcs;
        int pos;
        const char* why;
    };
    const Why differ[] = {
        {FC_FRASCII, '`', "glibc's French has mu at '`'; ours keeps '`'"},
        {FC_FIASCII, '^', "our Finnish has U-umlaut at '^'; glibc's keeps '^'"},
        {FC_FIASCII, '`', "our Finnish has e-acute at '`'; glibc's keeps '`'"},
        {FC_POASCII, '@', "glibc's Portuguese has a section sign at '@'; ours keeps '@'"},
        {FC_POASCII, '~', "glibc's Portuguese has a degree sign at '~'; ours keeps '~'"},
        {FC_FIASCII, '$', "glibc's Finnish has the currency sign at '$'; ours keeps '$'"},
        {FC_SWASCII, '$', "glibc's Swedish has the currency sign at '$'; ours keeps '$'"},
    };
    auto why = [&](int f, int pos) -> const char* {
        for (const auto& w : differ)
            if (w.fcs == f && w.pos == pos) return w.why;
        // Short KOI has no small letters of either alphabet: 64..95 stay
        // ASCII, where glibc's KOI-7 has the small Cyrillic letters.
        if (f == FC_KOI7 && pos >= 64 && pos < 96) return "Short KOI";
        return nullptr;
    };
    // Short KOI has no small Latin letters either: received, they become
    // capitals.
    auto capitals = [](int f, bool sending, int want, const std::string& got) {
        return f == FC_KOI7 && !sending && want >= '`' && want <= '~' && got.size() == 1 &&
               (unsigned char)got[0] == want - 32;
    };
    std::set<std::pair<int, int>> differed;
    int compared = 0;
    for (auto [f, fname] : fnames)
        for (auto [t, tname] : tnames)
            for (bool sending : {true, false}) {
                CsTable tab = table(sending, t, f, 0);
                std::vector<std::string> path = route(f, t, sending, fname, tname);
                int size = sending ? file_sets[size_t(f)].size : transfer_sets[size_t(t)].size;
                for (int c = 0; c < std::min(size, 256); ++c) {
                    Conv r{true, b1(c)};
                    for (size_t k = 0; k + 1 < path.size() && r.ok; ++k)
                        r = iconv_conv(path[k], path[k + 1], r.out);
                    if (!r.ok || r.out.size() != 1) continue;
                    ++compared;
                    std::string got = run(tab, b1(c));
                    if (got == r.out) continue;
                    int pos = sending ? c : (unsigned char)r.out[0];
                    if (capitals(f, sending, (unsigned char)r.out[0], got)) continue;
                    if (why(f, pos)) {
                        differed.insert({f, pos});
                        continue;
                    }
                    ADD_FAILURE() << file_sets[size_t(f)].keyword << (sending ? " to " : " from ")
                                  << transfer_sets[size_t(t)].keyword << ": byte " << c << " gives "
                                  << (got.empty() ? -1 : (unsigned char)got[0]) << ", glibc "
                                  << (unsigned char)r.out[0];
                }
            }
    EXPECT_GT(compared, 10000);
    for (const auto& w : differ)
        EXPECT_TRUE(differed.count({w.fcs, w.pos})) << "no longer differs: " << w.why;
}

// The rules as a user meets them: (language, file set, transfer set,
// direction, input, expected).
TEST(Charsets, LanguageRulesTransliterationsAndFaults) {
    struct Row {
        int lang;
        int fcs, tcs;
        bool sending;
        std::string in, out;
        const char* what;
    };
    const std::string gruesse = "Gr\xFC\xDF"
                                "e";
    const Row rows[] = {
        {L_GERMAN, FC_1LATIN, TC_USASCII, true, gruesse, "Gruesse", "German: u-umlaut, sharp s"},
        {L_NONE, FC_1LATIN, TC_USASCII, true, gruesse, "Gruse", "no language: base letters"},
        {L_SWEDISH, FC_1LATIN, TC_1LATIN, false, "\xC5", "\xC5", "Latin-1 into Latin-1: none"},
        {L_SWEDISH, FC_USASCII, TC_1LATIN, false, "\xC5\xC6", "AaA", "receiving has no AE rule"},
        {L_SWEDISH, FC_1LATIN, TC_USASCII, true, "\xC6", "Ae", "sending has the AE rule"},
        {L_ICELANDIC, FC_1LATIN, TC_USASCII, true, "\xDE\xF0", "Thd", "Icelandic, sending"},
        {L_ICELANDIC, FC_USASCII, TC_1LATIN, false, "\xDE", "T", "Icelandic rules send only"},
        {L_DUTCH, FC_USASCII, TC_1LATIN, false, "\xFF", "ij", "Dutch y-diaeresis"},
        {L_FRENCH, FC_NEXT, TC_USASCII, true, "\xEA\xFA", "OEoe", "French OE from NeXT"},
        {L_FRENCH, FC_NEXT, TC_1LATIN, true, "\xEA", "OE", "French OE into Latin-1"},
        {L_FRENCH, FC_DECMCS, TC_1LATIN, true, "\xD7", "OE", "French OE from DEC"},
        {L_NONE, FC_GEASCII, TC_1LATIN, true, "[~", "\xC4\xDF", "German national to Latin-1"},
        {L_NONE, FC_GEASCII, TC_USASCII, true, "[~", "Aess", "German national to ASCII"},
        {L_SWEDISH, FC_GEASCII, TC_USASCII, true, "[", "Ae", "whatever the language"},
        {L_NONE, FC_GEASCII, TC_1LATIN, false, "\xC4[", "[?", "Latin-1 into German national"},
        {L_NONE, FC_GEASCII, TC_2LATIN, true, "[~", "\xC4\xDF", "German national to Latin-2"},
        {L_NONE, FC_HUASCII, TC_2LATIN, true, "~", "\xBD", "Hungarian '~' is a double acute"},
        {L_NONE, FC_CP437, TC_USASCII, true, "\x82", "e", "CP437 e-acute as ASCII"},
        {L_NONE, FC_CP437, TC_1LATIN, true, "\x82", "\xE9", "CP437 e-acute as Latin-1"},
        {L_NONE, FC_CP437, TC_1LATIN, false, "\xE9", "\x82", "and back into CP437"},
        {L_GERMAN, FC_CP437, TC_USASCII, true, "\x84", "ae", "CP437 to ASCII has the rules"},
        {L_GERMAN, FC_DECMCS, TC_USASCII, true, "\xE4", "a", "DEC to ASCII has no German rule"},
        {L_RUSSIAN, FC_CYRILL, TC_USASCII, true, "\xBF\xE0\xD8\xD2\xD5\xE2",
         bytes({112, 114, 105, 119, 101, 116}), "Russian: Short KOI"},
        {L_NONE, FC_CYRILL, TC_USASCII, true, "\xBF\xE0\xD8\xD2\xD5\xE2", "??????",
         "no language: unknown"},
        {L_NONE, FC_KOI7, TC_USASCII, false, "Hello", "HELLO", "ASCII into Short KOI"},
        {L_RUSSIAN, FC_CP866, TC_USASCII, false, "priwet", "\x8F\x90\x88\x82\x85\x92",
         "ASCII into CP866 taken as Short KOI"},
        {L_NONE, FC_HE7, TC_HEBREW, true, "`z", "\xE0\xFA", "Hebrew-7 letters"},
        {L_NONE, FC_HE7, TC_HEBREW, false,
         "\xE0"
         "a",
         "`A", "Hebrew into Hebrew-7"},
        // Two characters through a second stage: each byte is translated.
        {L_GERMAN, FC_KOI7, TC_1LATIN, false, "\xC4", "AE", "Latin-1 to Short KOI"},
        {L_GERMAN, FC_HE7, TC_1LATIN, false, "\xDC", "UE", "Latin-1 to Hebrew-7"},
        {L_SWEDISH, FC_HEBREW, TC_1LATIN, false, "\xE5", "aa", "Latin-1 to Hebrew"},
        {L_SWEDISH, FC_CP862, TC_1LATIN, false, "\xE5\xF7", "aa\xF6", "Latin-1 to CP862"},
        // DEC Multinational is a real table and its row goes through it.
        {L_NONE, FC_DECMCS, TC_1LATIN, true, "\xA8\xFD\xD7\xDD",
         "\xA4\xFF"
         "OY",
         "DEC currency, y-diaeresis, OE, Y-diaeresis"},
        {L_NONE, FC_DECMCS, TC_1LATIN, false, "\xA4\xFF\xD7\xDD\xFD", "\xA8\xFDxY?",
         "Latin-1 into DEC"},
        {L_NONE, FC_DECMCS, TC_2LATIN, true, "\xA8", "\xA4", "DEC to Latin-2 through Latin-1"},
        {L_NONE, FC_DECMCS, TC_2LATIN, false, "\xA4", "\xA8", "Latin-2 to DEC through Latin-1"},
        {L_NONE, FC_DECMCS, TC_HEBREW, false, "\xAA", "x", "Hebrew times is not DEC OE"},
        // '"' and '\'' keep their own codes.
        {L_NONE, FC_HUASCII, TC_1LATIN, false, "\"\xE1", "\"`", "into Hungarian"},
        {L_NONE, FC_DUASCII, TC_1LATIN, false, "'|\xA4", "']|", "into Dutch"},
        {L_NONE, FC_HUASCII, TC_1LATIN, true, "\"~", "\"\"", "Hungarian '~' is a look-alike"},
        // Bytes above 127 from a 7-bit set pass unchanged.
        {L_NONE, FC_GEASCII, TC_1LATIN, true, "\xE4", "\xE4", "German national, high byte"},
        {L_NONE, FC_KOI7, TC_CYRILL, true, "\xE0", "\xE0", "Short KOI, high byte"},
        {L_NONE, FC_HE7, TC_HEBREW, true, "\xE0", "\xE0", "Hebrew-7, high byte"},
        {L_NONE, FC_SWASCII, TC_USASCII, true, "\xE4", "\xE4", "Swedish to ASCII, high byte"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(run(table(r.sending, r.tcs, r.fcs, r.lang), r.in), r.out) << r.what;
}

TEST(Charsets, RoundTripsAllBytes) {
    // Latin-1 to CP850 and back, Latin-2 to CP852 and back: unchanged.
    std::string all;
    for (int c = 0; c < 256; ++c)
        all += char(c);
    EXPECT_EQ(
        run(table(true, TC_1LATIN, FC_CP850, 0), run(table(false, TC_1LATIN, FC_CP850, 0), all)),
        all);
    EXPECT_EQ(
        run(table(true, TC_2LATIN, FC_CP852, 0), run(table(false, TC_2LATIN, FC_CP852, 0), all)),
        all);
}

TEST(Charsets, TransferSetBetweenTwoFileSets) {
    struct Row {
        int a, b, want;
    } rows[] = {
        {FC_CP437, FC_CYRILL, TC_CYRILL}, {FC_CYRILL, FC_CP437, TC_1LATIN},
        {FC_CP852, FC_1LATIN, TC_2LATIN}, {FC_SHJIS, FC_1LATIN, TC_TRANSP},
        {FC_1LATIN, FC_JIS7, TC_TRANSP},  {FC_HE7, FC_CP437, TC_HEBREW},
        {FC_CP437, FC_CP850, TC_1LATIN},  {FC_2LATIN, FC_KOI8, TC_CYRILL},
    };
    for (auto r : rows)
        EXPECT_EQ(transfer_set_between(r.a, r.b), r.want) << r.a << " " << r.b;
}

TEST(Charsets, BetweenFileSetsAsTranslateDoesIt) {
    // CP437 to CP850 through Latin-1 is glibc's CP437 to CP850 wherever
    // both hold the character.
    CsTable t = cs_between(FC_CP437, FC_CP850, -1, 0);
    int compared = 0;
    for (int c = 0; c < 256; ++c) {
        Conv r = iconv_conv("CP437", "ISO-8859-1", b1(c));
        if (r.ok) r = iconv_conv("ISO-8859-1", "CP850", r.out);
        if (!r.ok) continue;
        ++compared;
        EXPECT_EQ(run(t, b1(c)), r.out) << c;
    }
    EXPECT_GT(compared, 128);
    // Characters Latin-1 lacks go through its leftover codes: box drawing
    // does not survive, as the route through Latin-1 says.
    EXPECT_NE(run(t, "\xC4"), "\xC4");
    // The same sets: nothing changes, whatever the language.
    EXPECT_TRUE(cs_between(FC_CP437, FC_CP437, -1, L_GERMAN).is_identity);
    EXPECT_EQ(run(cs_between(FC_CP437, FC_CP437, -1, L_GERMAN), "a\x84\n"), "a\x84\n");
    // Japanese sets are not translated.
    EXPECT_TRUE(cs_between(FC_SHJIS, FC_1LATIN, -1, 0).is_identity);
    // Latin-1 into a Cyrillic file goes Latin-1 -> ASCII; for file output
    // that step follows the receiving rules (no AE rule).
    EXPECT_EQ(run(cs_between(FC_1LATIN, FC_CYRILL, -1, L_SWEDISH), "\xC6\xE5"), "Aeaa");
    EXPECT_EQ(run(cs_between(FC_1LATIN, FC_CYRILL, -1, L_SWEDISH, CS_FILEOUT), "\xC6\xE5"), "Aaa");
    // TRANSMIT's order: the intermediate set named explicitly.
    EXPECT_EQ(run(cs_between(FC_CP437, FC_1LATIN, TC_1LATIN, 0), "\x82"), "\xE9");
}

TEST(Charsets, TranslatesFileThroughTheFileLayer) {
    // Larger than the file buffer, with a two-byte result at its edge.
    lvtest::TempDir d;
    std::string in;
    for (int i = 0; in.size() < 3 * FILE_BUFFER_SIZE + 7; ++i)
        in += i % 97 == 0 ? "\xC4" : std::string(1, char(' ' + i % 90));
    in[FILE_BUFFER_SIZE - 1] = char(0xDF);
    lvtest::write_file(d.file("in"), in);
    CsTable t = cs_between(FC_1LATIN, FC_CP437, -1, 0);
    ASSERT_EQ(file_open_input(SLOT_SEND, d.file("in")), 1);
    ASSERT_EQ(file_open_output(SLOT_RECEIVE, d.file("out")), 1);
    EXPECT_EQ(cs_translate_files(t), 1);
    file_close(SLOT_SEND);
    file_close(SLOT_RECEIVE);
    Conv want = iconv_conv("ISO-8859-1", "CP437", in);
    ASSERT_TRUE(want.ok);
    EXPECT_TRUE(lvtest::read_file(d.file("out")) == want.out);

    // With the German rules the two-letter results arrive whole.
    CsTable g = cs_between(FC_1LATIN, FC_USASCII, TC_USASCII, L_GERMAN);
    ASSERT_EQ(file_open_input(SLOT_SEND, d.file("in")), 1);
    ASSERT_EQ(file_open_output(SLOT_RECEIVE, d.file("out2")), 1);
    EXPECT_EQ(cs_translate_files(g), 1);
    file_close(SLOT_SEND);
    file_close(SLOT_RECEIVE);
    EXPECT_EQ(lvtest::read_file(d.file("out2")), run(g, in));
    EXPECT_NE(lvtest::read_file(d.file("out2")).find("ss"), std::string::npos);
}

TEST(Charsets, DesignatorsWithoutRegardToCase) {
    struct Row {
        const char* d;
        int want;
    } rows[] = {{"I6/100", TC_1LATIN},  {"i6/101", TC_2LATIN}, {"I6/144", TC_CYRILL},
                {"i14/87/13", TC_JEUC}, {"I6/138", TC_HEBREW}, {"", TC_TRANSP},
                {"I6/999", -1},         {"I6/100x", -1}};
    for (auto r : rows)
        EXPECT_EQ(transfer_set_by_designator(r.d), r.want) << r.d;
}

TEST(Charsets, InPlaceTranslationAgreesWithTheTable) {
    // Every one-byte table of the Latin-1 column, on random bytes and on
    // mostly-ASCII text, at lengths around the block sizes.
    std::mt19937 rng(5);
    for (int f = 0; f < FILE_SET_COUNT; ++f)
        for (bool sending : {true, false}) {
            CsTable t = table(sending, TC_1LATIN, f, 0);
            if (t.has_two) continue;
            for (size_t n : {0, 7, 31, 32, 33, 100, 4096 + 17}) {
                std::string in(n, ' ');
                for (auto& c : in)
                    c = char(rng() % 4 ? ' ' + rng() % 90 : rng() & 0xFF);
                std::string want;
                for (unsigned char c : in)
                    want += char(t.one[c]);
                std::string got = in;
                cs_map(t, reinterpret_cast<unsigned char*>(got.data()), got.size());
                ASSERT_EQ(got, want) << f << " " << sending << " " << n;
            }
        }
}
