// The Japanese converter against glibc's SHIFT_JIS, EUC-JP and ISO-2022-JP
// on a text with Kanji, Hiragana, half-width Katakana and ASCII, its half
// pairs, and its resets.
#include <gtest/gtest.h>

#include "cstest.h"
#include "files/files.h"
#include "lvtest.h"

using namespace lv;
using namespace cstest;

namespace {

// Kanji, Hiragana, full-width punctuation, half-width Katakana and ASCII
// (no backslash or tilde: glibc's Shift-JIS puts yen and overline there).
const std::string text_kana = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87"
                              "\xE7\xAB\xA0\xE3\x81\xA7\xE3\x81\x99\xE3\x80\x82\n"
                              "\xEF\xBD\xB6\xEF\xBE\x80\xEF\xBD\xB6\xEF\xBE\x85 test 123\n"
                              "\xE6\xBC\xA2\xE5\xAD\x97\xEF\xBD\xB6\xEF\xBE\x85"
                              "ABC"
                              "\xE4\xBA\x9C\xE7\x86\x99\n";
// The same without half-width Katakana, which ISO-2022-JP cannot carry.
const std::string text = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87"
                         "\xE7\xAB\xA0\xE3\x81\xA7\xE3\x81\x99\xE3\x80\x82\n"
                         "plain ASCII line 42\n"
                         "\xE6\xBC\xA2\xE5\xAD\x97"
                         "ABC"
                         "\xE4\xBA\x9C\xE7\x86\x99\n";

std::string conv(const std::string& to, const std::string& s) {
    Conv r = iconv_conv("UTF-8", to, s);
    EXPECT_TRUE(r.ok) << to;
    return r.out;
}

struct Src {
    std::string s;
    size_t pos = 0;
};
int from_string(void* ctx) {
    Src* src = static_cast<Src*>(ctx);
    return src->pos < src->s.size() ? (unsigned char)src->s[src->pos++] : -1;
}
int to_string(int c, void* ctx) {
    *static_cast<std::string*>(ctx) += char(c);
    return 0;
}

// The file's bytes in file set fcs as EUC.
std::string to_euc(int fcs, const std::string& in) {
    euc_in_reset();
    Src src{in};
    std::string out;
    for (int c; (c = euc_in(fcs, from_string, &src)) >= 0;)
        out += char(c);
    return out;
}

// EUC bytes written in file set fcs, to the end of the data.
std::string from_euc(int fcs, const std::string& euc) {
    euc_out_reset();
    std::string out;
    for (unsigned char c : euc)
        EXPECT_EQ(euc_out(fcs, c, to_string, &out), 0);
    EXPECT_EQ(euc_out_end(fcs, to_string, &out), 0);
    return out;
}

std::string without(const std::string& s, char c) {
    std::string r;
    for (char x : s)
        if (x != c) r += x;
    return r;
}

} // namespace

TEST(Japanese, EdgeCases) {
    struct Row {
        bool sending;
        int fcs;
        std::string in, out;
        const char* what;
    } rows[] = {
        {true, FC_SHJIS, bytes({129, 64}), bytes({161, 161}), "Shift-JIS lead 129, 64"},
        {true, FC_SHJIS, bytes({177}), bytes({142, 177}), "half-width Katakana"},
        {true, FC_JIS7, "\x1B$B" + bytes({48, 33}), bytes({176, 161}), "JIS7 Kanji"},
        {true, FC_JIS7, "\x0E" + bytes({49}), bytes({142, 177}), "JIS7 shifted Katakana"},
        {true, FC_JIS7, "\x1B(Jx\x1B$@!!\x1B(By", "x" + bytes({161, 161}) + "y", "both escapes"},
        {true, FC_JIS7,
         "\x1B\x1B"
         "a\x1B(Q",
         "a\x1B(Q", "ESC ESC dropped, others passed"},
        {true, FC_JEUC, bytes({176, 161, 142, 177}), bytes({176, 161, 142, 177}), "EUC"},
        {false, FC_JIS7, bytes({161, 161, 65}), "\x1B$B!!\x1B(JA", "into JIS7"},
        {false, FC_JIS7, bytes({142, 177, 161, 161}),
         "\x0E"
         "1\x0F\x1B$B!!",
         "Katakana, Kanji"},
        {false, FC_SHJIS, bytes({176, 161}), bytes({136, 159}), "into Shift-JIS"},
        {false, FC_SHJIS, bytes({142, 177}), bytes({177}), "Katakana into Shift-JIS"},
        {false, FC_JDEC, bytes({142, 177, 176, 161}), bytes({177, 176, 161}), "into DEC Kanji"},
        // Half pairs: the unknown character, and the next byte as itself.
        {true, FC_SHJIS, bytes({136}), "?", "lead byte at the end"},
        {true, FC_SHJIS, bytes({136, 10, 65}), "?\nA", "lead byte before a line end"},
        {true, FC_SHJIS, bytes({136, 127, 136, 159}), "?\x7F" + bytes({176, 161}), "before DEL"},
        {true, FC_JIS7, "\x1B$B0\n", "?\n", "JIS7 half pair before a line end"},
        {true, FC_JIS7, "\x1B$B0", "?", "JIS7 half pair at the end"},
        {false, FC_SHJIS, bytes({176, 10}), "?\n", "EUC lead before a line end"},
        {false, FC_SHJIS, bytes({176}), "?", "EUC lead at the end"},
        {false, FC_JIS7, bytes({161, 161, 142, 65}), "\x1B$B!!\x1B(J?A", "SS2 before ASCII"},
        // Other file sets: bytes unchanged both ways.
        {true, FC_1LATIN, bytes({129, 64, 177, 27}), bytes({129, 64, 177, 27}), "Latin-1 out"},
        {false, FC_USASCII, bytes({176, 161, 142, 177, 65}), bytes({176, 161, 142, 177, 65}),
         "ASCII in"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(r.sending ? to_euc(r.fcs, r.in) : from_euc(r.fcs, r.in), r.out) << r.what;
}

TEST(Japanese, SendingGivesGlibcsEuc) {
    EXPECT_EQ(to_euc(FC_SHJIS, conv("SHIFT_JIS", text_kana)), conv("EUC-JP", text_kana));
    EXPECT_EQ(to_euc(FC_JEUC, conv("EUC-JP", text_kana)), conv("EUC-JP", text_kana));
    EXPECT_EQ(to_euc(FC_JIS7, conv("ISO-2022-JP", text)), conv("EUC-JP", text));
}

TEST(Japanese, ReceivingWritesWhatGlibcReads) {
    std::string euc = conv("EUC-JP", text_kana);
    EXPECT_EQ(from_euc(FC_SHJIS, euc), conv("SHIFT_JIS", text_kana));
    EXPECT_EQ(from_euc(FC_JEUC, euc), euc);
    // DEC Kanji: EUC without the single shift before half-width Katakana.
    EXPECT_EQ(from_euc(FC_JDEC, euc), without(euc, char(142)));
    // JIS7 returns to Roman with ESC ( J, which glibc reads back as the
    // same text when there is no backslash or tilde.
    Conv back = iconv_conv("ISO-2022-JP", "UTF-8", from_euc(FC_JIS7, conv("EUC-JP", text)));
    EXPECT_TRUE(back.ok);
    EXPECT_EQ(back.out, text);
    // With half-width Katakana (SO/SI, which glibc does not read): there and
    // back through our own converter.
    EXPECT_EQ(to_euc(FC_JIS7, from_euc(FC_JIS7, euc)), euc);
    EXPECT_EQ(to_euc(FC_SHJIS, from_euc(FC_SHJIS, euc)), euc);
}

TEST(Japanese, ConvertersStartAfreshForEachFile) {
    // A JIS7 file that ends inside a Kanji run leaves the next file Roman.
    to_euc(FC_JIS7, "\x1B$B0!");
    EXPECT_EQ(to_euc(FC_JIS7, "AB"), "AB");
    // Output left in the Kanji state writes the next file's ASCII plainly.
    from_euc(FC_JIS7, bytes({176, 161}));
    EXPECT_EQ(from_euc(FC_JIS7, "A"), "A");
}

TEST(Japanese, PairAcrossTheFileBuffersEdge) {
    // A Shift-JIS file whose Kanji lead byte is the last byte of the first
    // buffer: the trail byte comes from the next read.
    lvtest::TempDir d;
    std::string sjis(FILE_BUFFER_SIZE - 1, 'a');
    sjis += conv("SHIFT_JIS", text_kana);
    lvtest::write_file(d.file("f"), sjis);
    ASSERT_EQ(file_open_input(SLOT_SEND, d.file("f")), 1);
    euc_in_reset();
    std::string out;
    auto src = [](void*) { return send_file_byte(); };
    for (int c; (c = euc_in(FC_SHJIS, src, nullptr)) >= 0;)
        out += char(c);
    file_close(SLOT_SEND);
    EXPECT_EQ(out, std::string(FILE_BUFFER_SIZE - 1, 'a') + conv("EUC-JP", text_kana));
}
