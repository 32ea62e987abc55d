// UTF-8 as a file character set: reading UTF-8 (only well-formed
// sequences, one '?' for each ill-formed part), the sets' characters
// against glibc, TRANSLATE into the older sets and back compared with
// iconv, the look-alikes for characters a set lacks, and the language
// rules on the way.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "core/settings.h"
#include "cstest.h"
#include "files/files.h"
#include "lvtest.h"

using namespace lv;
using namespace cstest;

namespace {

std::vector<uint32_t> decode(const std::string& s) {
    Utf8Decoder d;
    std::vector<uint32_t> out;
    uint32_t u[2];
    for (unsigned char c : s) {
        int n = d.feed(c, u);
        out.insert(out.end(), u, u + n);
    }
    int n = d.finish(u);
    out.insert(out.end(), u, u + n);
    return out;
}

std::string conv(const std::string& from, const std::string& to, const std::string& s) {
    Conv r = iconv_conv(from, to, s);
    EXPECT_TRUE(r.ok) << from << " -> " << to;
    return r.out;
}

struct Translated {
    int status = 0;
    int64_t invalid = -1;
    std::string out;
};

// TRANSLATE's conversion of in from one file set to another.
Translated translate(const std::string& in, int from, int to, int lang = 0) {
    lvtest::TempDir d;
    lvtest::write_file(d.file("in"), in);
    Translated t;
    EXPECT_EQ(file_open_input(SLOT_SEND, d.file("in")), 1);
    EXPECT_EQ(file_open_output(SLOT_RECEIVE, d.file("out")), 1);
    t.status = cs_translate_unicode(from, to, lang, nullptr, t.invalid);
    file_close(SLOT_SEND);
    file_close(SLOT_RECEIVE);
    t.out = lvtest::read_file(d.file("out"));
    return t;
}

// The bytes a transfer set's table gives for the UTF-8 text s.
std::string send(const std::string& s, int tcs, int lang) {
    FromUnicode t = unicode_to_transfer(tcs, lang);
    std::string out;
    for (uint32_t u : decode(s)) {
        unsigned char b[2];
        out.append(reinterpret_cast<char*>(b), size_t(t.map(u, b)));
    }
    return out;
}

// glibc's look-alikes follow the locale's; the tests compare with C.UTF-8's.
struct CtypeLocale {
    std::string saved = setlocale(LC_CTYPE, nullptr);
    bool ok = setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
    ~CtypeLocale() { setlocale(LC_CTYPE, saved.c_str()); }
};

const std::string western = "Gr\xC3\xBC\xC3\x9F"
                            "e aus K\xC3\xB6ln: \xC3\x84\xC3\x84\xC3\x84 \xC3\xA9\xC3\xA8\xC3\xAA"
                            "\xC3\xAB\xC3\xA7\xC3\xA0 \xC3\xB1 \xC2\xBF\xC2\xA1 \xC2\xA3\xC2\xA5 "
                            "\xC2\xBD\xC2\xB0\n";
const std::string czech = "P\xC5\x99\xC3\xAD"
                          "li\xC5\xA1 \xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD k\xC5\xAF\xC5\x88 "
                          "\xC3\xBAp\xC4\x9Bl \xC4\x8F\xC3\xA1"
                          "belsk\xC3\xA9 \xC3\xB3"
                          "dy, \xC5\x81\xC3\xB3" // Łó
                          "d\xC5\xBA\n";
const std::string russian = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, "
                            "\xD0\xBC\xD0\xB8\xD1\x80! \xD0\xA9\xD0\xB8 \xD0\xB4\xD0\xB0 "
                            "\xD0\xBA\xD0\xB0\xD1\x88\xD0\xB0\n";
// Box drawing, Greek and signs that CP437 has and Latin-1 lacks.
const std::string pc = "\xE2\x94\x8C\xE2\x94\x80\xE2\x94\x90 \xE2\x96\x91\xE2\x96\x88 "
                       "\xCE\xB1\xCE\x93\xCF\x80 \xE2\x88\x9E \xC3\xA4\xC3\xA9\xC3\xB1 "
                       "\xC2\xA3\xC2\xA5\xC2\xBD\n";
// Kanji, Hiragana, Katakana, half-width Katakana and ASCII (without the
// two codes where glibc's Shift-JIS has the yen sign and the overline).
const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87"
                             "\xE7\xAB\xA0 \xE3\x82\xAB\xE3\x82\xBF\xE3\x82\xAB\xE3\x83\x8A "
                             "\xEF\xBD\xB6\xEF\xBE\x80\xEF\xBD\xB6\xEF\xBE\x85 ABC 123 "
                             "\xE2\x97\x8B\xE2\x86\x92\xE3\x80\x8C\xE3\x80\x8D\n";

} // namespace

TEST(Utf8, ReaderTakesWellFormedSequencesOnly) {
    constexpr uint32_t X = BAD_UTF8;
    struct Row {
        std::string in;
        std::vector<uint32_t> want;
    } rows[] = {
        {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {'a', 0xE9, 0x20AC, 0x1F600}},
        {"\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
         {0x80, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x10FFFF}},
        // A continuation byte alone; bytes that never occur.
        {"\x80"
         "a\xBF",
         {X, 'a', X}},
        {"\xC0\xAF\xC1\xBF\xF5\x80\xFF", {X, X, X, X, X, X, X}},
        // Overlong forms and surrogates: the lead byte cannot be followed
        // by that byte, so each byte is a part of its own.
        {"\xE0\x80\xAF", {X, X, X}},
        {"\xF0\x80\x80\xAF", {X, X, X, X}},
        {"\xED\xA0\x80", {X, X, X}},
        {"\xF4\x90\x80\x80", {X, X, X, X}},
        // Sequences cut short: the part read so far is one, and the byte
        // that cut it starts afresh.
        {"\xE2\x82"
         "A",
         {X, 'A'}},
        {"\xF0\x9F\x98"
         "\xC3\xA9",
         {X, 0xE9}},
        {"\xE2\x82\xE2\x82\xAC", {X, 0x20AC}},
        {"abc\xF0\x9F", {'a', 'b', 'c', X}},
        {"", {}},
    };
    for (const auto& r : rows)
        EXPECT_EQ(decode(r.in), r.want) << testing::PrintToString(r.in);
    // Well-formed input reads as glibc reads it, and is written back as it was.
    for (const std::string& s : {western, czech, russian, pc, japanese}) {
        Conv u32 = iconv_conv("UTF-8", "UTF-32LE", s);
        ASSERT_TRUE(u32.ok);
        std::vector<uint32_t> want(u32.out.size() / 4);
        std::memcpy(want.data(), u32.out.data(), u32.out.size());
        EXPECT_EQ(decode(s), want);
        std::string back;
        for (uint32_t u : decode(s)) {
            unsigned char b[4];
            back.append(reinterpret_cast<char*>(b), size_t(utf8_encode(u, b)));
        }
        EXPECT_EQ(back, s);
    }
    unsigned char b[4];
    EXPECT_EQ(utf8_encode(0xD800, b), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 3), "\xEF\xBF\xBD");
    EXPECT_EQ(utf8_encode(0x110000, b), 3);
}

// The sets' characters, which TRANSLATE and the transfer go by, are glibc's
// wherever glibc has a character at the code; the way back from Unicode
// finds the code again.
TEST(Utf8, SetCharactersAgreeWithGlibc) {
    struct Row {
        int fcs;
        const char* name;
        int lo;
    } rows[] = {
        {FC_1LATIN, "ISO-8859-1", 0}, {FC_2LATIN, "ISO-8859-2", 0},
        {FC_CYRILL, "ISO-8859-5", 0}, {FC_HEBREW, "ISO-8859-8", 0},
        {FC_CP437, "CP437", 0},       {FC_CP850, "CP850", 0},
        {FC_CP852, "CP852", 0},       {FC_CP862, "CP862", 0},
        {FC_CP866, "CP866", 0},       {FC_HPR8, "HP-ROMAN8", 0},
        {FC_DECMCS, "DEC-MCS", 0},    {FC_KOI8, "KOI8-R", 192},
        {FC_GEASCII, "ISO646-DE", 0}, {FC_USASCII, "ANSI_X3.4-1968", 0},
    };
    int compared = 0;
    for (const auto& r : rows)
        for (int c = 0; c < 256; ++c) {
            uint32_t ours = unicode_of(r.fcs, (unsigned char)c);
            if (ours != NO_UNICODE) {
                int back = code_in_set(r.fcs, ours);
                ASSERT_GE(back, 0) << r.name << " " << c;
                EXPECT_EQ(unicode_of(r.fcs, (unsigned char)back), ours) << r.name << " " << c;
            }
            if (c >= 128 && c < r.lo) continue;
            Conv g = iconv_conv(r.name, "UTF-32LE", std::string(1, char(c)));
            if (!g.ok || g.out.size() != 4) continue;
            uint32_t theirs;
            std::memcpy(&theirs, g.out.data(), 4);
            EXPECT_EQ(ours, theirs) << r.name << " byte " << c;
            ++compared;
        }
    EXPECT_GT(compared, 3000);
    // The 7-bit sets hold nothing in the upper half; Short KOI and Hebrew-7
    // have their letters where the small Latin letters were.
    EXPECT_EQ(unicode_of(FC_GEASCII, 0xC4), NO_UNICODE);
    EXPECT_EQ(unicode_of(FC_KOI7, 96), 0x42Eu);
    EXPECT_EQ(unicode_of(FC_HE7, 96), 0x5D0u);
    EXPECT_EQ(unicode_of(FC_UTF8, 'a'), NO_UNICODE);

    // JIS X 0208, every row and cell, against glibc's EUC-JP.
    int kanji = 0;
    for (int r = 0; r < 94; ++r)
        for (int c = 0; c < 94; ++c) {
            Conv g = iconv_conv("EUC-JP", "UTF-32LE", bytes({0xA1 + r, 0xA1 + c}));
            uint32_t theirs = NO_UNICODE;
            if (g.ok && g.out.size() == 4) std::memcpy(&theirs, g.out.data(), 4);
            ASSERT_EQ(jis_unicode(r, c), theirs) << r << " " << c;
            if (theirs == NO_UNICODE) continue;
            ++kanji;
            EXPECT_EQ(jis_code(theirs), r << 8 | c);
        }
    EXPECT_GT(kanji, 6800);
}

// TRANSLATE from UTF-8 into each set and back, byte for byte as iconv does
// it, for text the set holds; and every code the set defines into UTF-8.
TEST(Utf8, TranslateIntoOlderSetsAndBackAsIconvDoes) {
    struct Row {
        int fcs;
        const char* name;
        std::string text;
        int lo; // the codes from here on are compared into UTF-8 (KOI-8's letters)
    } rows[] = {
        {FC_1LATIN, "ISO-8859-1", western, 0},  {FC_2LATIN, "ISO-8859-2", czech, 0},
        {FC_CP437, "CP437", western + pc, 0},   {FC_KOI8, "KOI8-R", russian, 192},
        {FC_SHJIS, "SHIFT_JIS", japanese, 256},
    };
    for (const auto& r : rows) {
        // Longer than the file buffer, so that characters span its edge.
        std::string text;
        while (text.size() < 3 * FILE_BUFFER_SIZE)
            text += r.text;
        Translated there = translate(text, FC_UTF8, r.fcs);
        EXPECT_EQ(there.status, 1);
        EXPECT_EQ(there.invalid, 0);
        EXPECT_TRUE(there.out == conv("UTF-8", r.name, text)) << r.name;
        Translated back = translate(there.out, r.fcs, FC_UTF8);
        EXPECT_EQ(back.status, 1);
        EXPECT_TRUE(back.out == text) << r.name << "\n" << back.out.substr(0, 200);
        // glibc's Shift-JIS has the yen sign and the overline at the
        // backslash and the tilde; ours, as the Japanese converter, keeps
        // ASCII there.
        std::string codes;
        for (int c = 0; c < 128; ++c)
            if (r.fcs != FC_SHJIS || (c != '\\' && c != '~')) codes += char(c);
        for (int c = r.lo; c < 256; ++c)
            codes += char(c);
        EXPECT_EQ(translate(codes, r.fcs, FC_UTF8).out, conv(r.name, "UTF-8", codes)) << r.name;
    }
}

// A character the set lacks becomes a look-alike or '?'. Where glibc (under
// C.UTF-8) has a look-alike of the same kind the result is compared with
// iconv's //TRANSLIT; the rows below are our own rules where glibc differs
// (or has none): the Latin-1 to ASCII table, NeXT's and DEC's look-alikes,
// the old KOI-8 without Ё.
TEST(Utf8, LookAlikesForCharactersTheSetLacks) {
    // Ł ő ź “ ” ‹ › – ƒ Õ(in CP437) č ž
    const std::string lacking = "\xC5\x81\xC5\x91\xC5\xBA \xE2\x80\x9C"
                                "q\xE2\x80\x9D \xE2\x80\xB9"
                                "\xE2\x80\xBA \xE2\x80\x93 \xC6\x92 \xC4\x8D\xC5\xBE\n";
    {
        CtypeLocale loc;
        if (loc.ok) {
            for (auto [fcs, name] : {std::pair{FC_1LATIN, "ISO-8859-1"},
                                     {FC_CP437, "CP437"},
                                     {FC_CP850, "CP850"},
                                     {FC_USASCII, "ANSI_X3.4-1968"}}) {
                std::string want = conv("UTF-8", std::string(name) + "//TRANSLIT", lacking);
                EXPECT_EQ(translate(lacking, FC_UTF8, fcs).out, want) << name;
            }
            // Latin-2 holds Ł ő ź č ž itself.
            EXPECT_EQ(translate(lacking + "\xC3\x95", FC_UTF8, FC_2LATIN).out,
                      conv("UTF-8", "ISO-8859-2//TRANSLIT", lacking + "\xC3\x95"));
        } else {
            ADD_FAILURE() << "no C.UTF-8 locale for glibc's look-alikes";
        }
    }
    struct Row {
        int fcs;
        std::string in, want;
        int lang;
        const char* what;
    } rows[] = {
        {FC_1LATIN, "\xE2\x82\xAC \xE2\x84\xA2 \xE2\x94\x80 \xE6\x97\xA5", "? ? ? ?", 0,
         "no look-alike: euro, trade mark, box drawing, Kanji"},
        {FC_1LATIN, "\xE2\x80\x94 \xE2\x80\xA2", "- \xB7", 0, "NeXT's dash and bullet"},
        {FC_1LATIN, "\xC5\x92uvre \xC5\xB8", "Ouvre Y", 0, "OE ligature and Y-diaeresis (DEC)"},
        {FC_1LATIN, "\xC5\x92uvre", "OEuvre", L_FRENCH, "the French rule"},
        {FC_USASCII,
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         "Gruse", 0, "Latin-1 to ASCII"},
        {FC_USASCII,
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         "Gruesse", L_GERMAN, "the German rule"},
        {FC_KOI8, "\xD0\x81\xD0\xBB\xD0\xBA\xD0\xB0 \xC3\xA9", "\xE5\xCC\xCB\xC1 e", 0,
         "old KOI-8 has no Yo"},
        {FC_GEASCII, "\xC3\x84[\xC3\x9F~", "[?~?", 0, "a national set's replaced characters"},
        {FC_KOI7, "\xD0\x94\xD0\xB0 da", "da DA", 0, "Short KOI: capitals only"},
        {FC_HE7, "\xD7\x90 a", "` A", 0, "Hebrew-7"},
        {FC_SHJIS, "\xC3\xA9\xE2\x82\xAC\xD0\x96", "e?\x84\x47", 0, "EUC goes as ASCII would"},
    };
    for (const auto& r : rows) {
        Translated t = translate(r.in, FC_UTF8, r.fcs, r.lang);
        EXPECT_EQ(t.out, r.want) << r.what;
    }
}

TEST(Utf8, IllFormedPartsBecomeQuestionMarksAndAreCounted) {
    // Around the file buffer's edge: a character split by it arrives
    // whole; a broken one split by it is one '?'.
    std::string in(FILE_BUFFER_SIZE - 1, 'a');
    in += "\xC3\xA9"
          "b";
    std::string want(FILE_BUFFER_SIZE - 1, 'a');
    want += "\xE9"
            "b";
    std::string pad(FILE_BUFFER_SIZE - in.size() % FILE_BUFFER_SIZE - 1, 'c');
    in += pad + "\xE2\x82" + "d";
    want += pad + "?d";
    in += "\x80 \xC0\xAF \xED\xA0\x80 \xF5 \xE6\x97";
    want += "? ?? ??? ? ?";
    Translated t = translate(in, FC_UTF8, FC_1LATIN);
    EXPECT_EQ(t.status, 1);
    EXPECT_TRUE(t.out == want);
    EXPECT_EQ(t.invalid, 9);
    // The same into a Japanese set, and UTF-8 from a set with no character
    // at some codes.
    EXPECT_EQ(translate("\xE6\x97\xA5\xFF\xE6\x97", FC_UTF8, FC_SHJIS).out, "\x93\xFA??");
    EXPECT_EQ(translate("\xA0\xBF\xFB", FC_HEBREW, FC_UTF8).out,
              "\xC2\xA0\xEF\xBF\xBD\xEF\xBF\xBD");
}

// Sending: the characters of a UTF-8 text in each transfer set.
TEST(Utf8, TransferSetsTakeTheirOwnCharactersAndLookAlikes) {
    struct Row {
        int tcs, lang;
        std::string in, want;
    } rows[] = {
        {TC_1LATIN, 0, "\xC3\xA9\xC5\x81\xD0\x96", "\xE9L?"},
        {TC_2LATIN, 0, "\xC5\x81\xC3\xA0\xC3\xA4",
         "\xA3"
         "a\xE4"},
        {TC_CYRILL, 0, "\xD0\x96\xD1\x91\xE2\x84\x96\xC3\xA9",
         "\xB6\xF1\xF0"
         "e"},
        // Latin-1's inverted exclamation mark would go unchanged, to a code
        // ISO Hebrew leaves empty.
        {TC_HEBREW, 0, "\xD7\x90\xC3\x97\xC3\xA9\xC2\xAA\xC2\xA1",
         "\xE0\xAA"
         "ea?"},
        {TC_USASCII, L_RUSSIAN, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "priwet"},
        {TC_USASCII, L_GERMAN, "\xC3\xBC", "ue"},
        {TC_JEUC, 0,
         "\xE6\x97\xA5\xEF\xBD\xB6"
         "a\xC3\xA9",
         "\xC6\xFC\x8E\xB6"
         "ae"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(send(r.in, r.tcs, r.lang), r.want) << r.tcs;
    // The transparent set translates nothing.
    EXPECT_EQ(cs_utf8_send_table(TC_TRANSP), nullptr);
}

TEST(Utf8, TransferSetBetweenUtf8AndTheOtherSide) {
    struct Row {
        int other, want;
    } rows[] = {{FC_CP437, TC_1LATIN}, {FC_USASCII, TC_1LATIN}, {FC_CP852, TC_2LATIN},
                {FC_KOI8, TC_CYRILL},  {FC_CP862, TC_HEBREW},   {FC_SHJIS, TC_JEUC},
                {FC_UTF8, TC_TRANSP}};
    for (auto r : rows) {
        EXPECT_EQ(transfer_set_between(FC_UTF8, r.other), r.want) << r.other;
        EXPECT_EQ(transfer_set_between(r.other, FC_UTF8), r.want) << r.other;
    }
    // No byte table can stand for UTF-8: those who have only byte tables
    // (the terminal, TRANSMIT) pass the bytes as they are.
    EXPECT_TRUE(cs_between(FC_UTF8, FC_CP437).is_identity);
    EXPECT_EQ(send_translation_fn(TC_1LATIN, FC_UTF8), nullptr);
}
