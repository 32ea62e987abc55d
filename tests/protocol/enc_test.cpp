// Data-field encoding: the documented encodings as rows, decoding of
// hostile fields, and a round-trip property over every combination of
// prefixing, packet length and block check.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/settings.h"
#include "files/files.h"
#include "lvtest.h"
#include "protocol/encode.h"
#include "protocol/packet.h"
#include "protocol/xfer.h"

using namespace lv;

namespace {

// Brace order matters: rows write {1} for eighth-bit prefixing, {0, 1} for repeat counts and {1,
// 0, 1} for eighth-bit prefixing with locking shifts. Each leaves long packets on, a one-character
// block check and '#' as the control prefix.
struct Mode {
    int eighth_bit_prefix = 0, rpt = 0, ls = 0;
    int block_check_length = 1;
    int lp = 1;
    int control_prefix = '#';
};

// Every global the encoder and decoder read is first replaced by a default value, so nothing from
// an earlier row or test leaks in; only then are the mode's switches applied. The eighth-bit
// prefix is always '&' and the repeat prefix always '~', and the expected strings in the tests
// below are written against both.
void reset(const Mode& m) {
    enc = EncState{};
    neg = NegState{};
    pkt = PacketState{};
    xfer = XferState{};
    settings = Settings{};
    neg.eighth_bit_on = m.eighth_bit_prefix;
    neg.eighth_bit_prefix = '&';
    neg.repeat_on = m.rpt;
    neg.repeat_prefix = '~';
    neg.locking_shifts_on = m.ls;
    neg.long_packets_on = m.lp;
    // Own and peer control prefix are set to the same character, so a field encoded here decodes
    // with the same prefix.
    neg.my_control_prefix = neg.control_prefix = m.control_prefix;
    pkt.block_check_length = m.block_check_length;
}

// Encodes the whole of data as a string source in fields of bufmax.
std::vector<std::string> encode_all(const std::string& data, int bufmax,
                                    std::vector<int>* osizes = nullptr) {
    // Makes the string the source, starting at its first byte; setting enc.first begins a new
    // source, and each later call to encode_field_into continues where the previous field stopped.
    enc.string_source = 1;
    enc.source_string = data;
    enc.source_pos = 0;
    enc.first = 1;
    std::vector<std::string> fields;
    // Leaves room for bufmax plus one whole group, since a field may pass bufmax by a group, plus
    // slack. The 0xEE fill is nonzero, so the check below proves the encoder wrote the NUL itself.
    std::vector<unsigned char> buf(size_t(bufmax) + MAX_GROUP_LENGTH + 8, 0xEE);
    // A return of 0 means the source is used up; the guard turns an encoder that never gets there
    // into a failure instead of a hang.
    for (int guard = 0; guard < 1000000; ++guard) {
        int n = encode_field_into(buf.data(), bufmax, 0);
        if (n == 0) break;
        EXPECT_EQ(buf[size_t(n)], 0);
        fields.emplace_back(reinterpret_cast<char*>(buf.data()), size_t(n));
        // last_group_start is where the field's final group began, so 0 means the field holds one
        // group; the round-trip test relies on this.
        if (osizes) osizes->push_back(enc.last_group_start);
    }
    return fields;
}

std::string decode_all(const std::vector<std::string>& fields) {
    // Shift and quote state carry from one field to the next, so they are cleared once here and
    // not between fields; a capacity of npos puts no limit on the output.
    enc.shifted = 0;
    enc.quote_next = 0;
    std::string out;
    enc.string_target = &out;
    enc.string_capacity = std::string::npos;
    for (const auto& f : fields)
        EXPECT_EQ(decode_field(reinterpret_cast<const unsigned char*>(f.data()), int(f.size()),
                               TO_STRING, 0),
                  0);
    // out is about to go out of scope, and leaving its address in enc would let a later decode
    // write through a dangling pointer.
    enc.string_target = nullptr;
    return out;
}

std::string cat(const std::vector<std::string>& v) {
    std::string s;
    for (auto& x : v)
        s += x;
    return s;
}

} // namespace

TEST(Encoding, GoldenRows) {
    struct Row {
        Mode m;
        std::string in, out;
    };
    // Five bytes with the high bit set whose low seven bits are 'a' to 'e', so under shifts they
    // travel as abcde.
    const std::string hi5 = "\xE1\xE2\xE3\xE4\xE5";
    // A control character goes out as the prefix plus the character with bit 6 flipped: CR becomes
    // 'M', DEL '?', 0x80 becomes 0xC0. A repeat count is 32 plus the count, so '$' is 4 and '#' is
    // 3; a run of two stays bare, and 100 x's split into 94 ('~') and 6 ('&'). Under shifts a high
    // stretch is wrapped in #N and #O, a lone high byte takes the eighth-bit prefix instead, and a
    // literal 0x0E is preceded by a prefixed 0x10.
    const std::vector<Row> rows = {
        {{}, "A\r\n", "A#M#J"},
        {{}, "#", "##"},
        {{}, "\x7F", "#?"},
        {{}, std::string(1, '\0'), "#@"},
        {{}, "\x80", "#\xC0"},
        {{}, "\xA9", "\xA9"},
        {{1}, "\xC1", "&A"},
        {{1}, "\x8D", "&#M"},
        {{1}, "&", "#&"},
        {{0, 1}, "aaaa", "~$a"},
        {{0, 1}, "aaa", "~#a"},
        {{0, 1}, "aa", "aa"},
        {{0, 1}, "~", "#~"},
        {{0, 1}, std::string(100, 'x'), "~~x~&x"},
        {{0, 1}, "~~", "#~#~"},
        {{0, 1}, "~~~", "~##~"},
        {{1, 0, 1}, hi5 + "xyz", "#Nabcde#Oxyz"},
        {{1, 0, 1},
         "ab\xE1"
         "cd",
         "ab&acd"},
        {{1, 0, 1}, "\x0E", "#P#N"},
    };
    // Each row is checked both ways: the joined fields must equal the expected string, and
    // decoding them must give back the input.
    for (const auto& r : rows) {
        reset(r.m);
        // A bufmax of 500 is far beyond any row's output, so no row depends on where fields split.
        auto f = encode_all(r.in, 500);
        EXPECT_EQ(cat(f), r.out) << "input " << testing::PrintToString(r.in);
        EXPECT_EQ(decode_all(f), r.in) << "output " << testing::PrintToString(r.out);
    }
}

TEST(Encoding, FieldLimits) {
    reset({});
    // data_limit gives the data room for a packet size: 90 leaves 84 and 97 leaves 91, and sizes
    // 98 to 100 give no more than 97 does. With long packets off, even 1000 is held to 91.
    EXPECT_EQ(data_limit(90), 84);
    EXPECT_EQ(data_limit(97), 91);
    for (int b : {98, 99, 100})
        EXPECT_EQ(data_limit(b), data_limit(97)) << b;
    neg.long_packets_on = 0;
    EXPECT_EQ(data_limit(1000), 91);

    // A group that would pass the limit opens the next field whole.
    reset({});
    // The 83 plain bytes use 83 of the 84 places. The 0x01 encodes as the two characters #A and
    // would reach 85, so it starts the second field and the b follows it there.
    std::string in = std::string(83, 'a') + "\x01" + "b";
    auto f = encode_all(in, 90);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0], std::string(83, 'a'));
    EXPECT_EQ(f[1], "#Ab");

    // An empty input gives no field at all.
    reset({});
    // An empty source makes the very first call return 0.
    EXPECT_TRUE(encode_all("", 90).empty());
}

TEST(Encoding, EncstrSaysWhetherAllFitted) {
    reset({0, 1});
    neg.send_size = 20; // 14 characters of data
    // encode_string_into returns 0 when the whole string fitted and -1 when it did not. Here 14
    // n's are one three-character repeat group, and 11 letters plus a run of five z's need 11 + 3
    // = 14. Twelve letters plus that group need 15, and 13 letters plus zz need 15 too, because a
    // run of two stays bare.
    std::vector<unsigned char> buf(64);
    EXPECT_EQ(encode_string_into(buf.data(), std::string(14, 'n'), 20), 0)
        << "a run of 14 is one group";
    EXPECT_EQ(encode_string_into(buf.data(), std::string(14, 'n') + "x", 20), 0);
    EXPECT_EQ(encode_string_into(buf.data(), "abcdefghijklmn", 20), 0);
    // One character more than fits, also when it is the look-ahead or the
    // tail of a run.
    EXPECT_EQ(encode_string_into(buf.data(), "abcdefghijklmno", 20), -1);
    EXPECT_EQ(encode_string_into(buf.data(), "abcdefghijklm\x01", 20), -1);
    EXPECT_EQ(encode_string_into(buf.data(), "abcdefghijk" + std::string(5, 'z'), 20), 0);
    EXPECT_EQ(encode_string_into(buf.data(), "abcdefghijkl" + std::string(5, 'z'), 20), -1);
    EXPECT_EQ(encode_string_into(buf.data(), "abcdefghijklm" + std::string(2, 'z'), 20), -1);
    EXPECT_EQ(encode_string_into(buf.data(), "", 20), 0);
}

TEST(Decoding, HostileFieldsStayInsideTheField) {
    struct Row {
        Mode m;
        std::string field, out;
    };
    // A prefix or count with nothing after it is dropped. The count characters ' ' and 0x1F stand
    // for 0 and -1, and each gives one character. A lone shift gives nothing, a shifted 'a' comes
    // out as 0xE1, and #P before #N yields a literal 0x0E.
    const std::vector<Row> rows = {
        {{}, "ab#", "ab"},  // control prefix at the end
        {{1}, "ab&", "ab"}, // eighth-bit prefix at the end
        {{1}, "ab&#", "ab"},
        {{0, 1}, "ab~", "ab"},  // repeat prefix at the end
        {{0, 1}, "ab~%", "ab"}, // count without a character
        {{0, 1},
         "~ a~\x1F"
         "b",
         "ab"},                // counts below 1 count as 1
        {{0, 0, 1}, "#N", ""}, // a shift alone gives nothing
        {{0, 0, 1}, "#Na", "\xE1"},
        {{0, 1, 1}, "~#a#P#N", "aaa\x0E"},
    };
    for (const auto& r : rows) {
        reset(r.m);
        // The field is followed by bytes the decoder must not see.
        std::string buf = r.field + std::string("XYZ");
        std::string out;
        enc.string_target = &out;
        // A capacity of 1000 is far above any row's output, so overflow plays no part in these
        // rows.
        enc.string_capacity = 1000;
        EXPECT_EQ(decode_field(reinterpret_cast<const unsigned char*>(buf.data()),
                               int(r.field.size()), TO_STRING, 0),
                  0);
        EXPECT_EQ(out, r.out) << testing::PrintToString(r.field);
    }
    // A string target that fills up stops and says so.
    reset({});
    std::string out;
    std::string field(300, 'q');
    // 300 bytes go into room for 256: the string fills to exactly 256, the call returns -1 and
    // string_overflow records it.
    EXPECT_EQ(decode_string(reinterpret_cast<const unsigned char*>(field.data()), 300, out, 256),
              -1);
    EXPECT_EQ(enc.string_overflow, 1);
    EXPECT_EQ(out.size(), 256u);

    // Data of a cancelled file is dropped.
    reset({});
    // With file_cancelled set, decoding to a file still reports 0, though no output file has been
    // opened here.
    xfer.file_cancelled = 1;
    EXPECT_EQ(decode_field(reinterpret_cast<const unsigned char*>("abc"), 3, TO_FILE, 1), 0);
}

namespace {

// Returns nine inputs: every byte value once, runs of each special byte, a dense mix of prefix and
// shift characters, and six random strings drawn from rng.
std::vector<std::string> samples(std::mt19937& rng) {
    std::vector<std::string> v;
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += char(i);
    v.push_back(all);
    std::string runs;
    // The explicit length of 11 keeps the embedded NUL, which would otherwise end the literal. Run
    // lengths bracket one full repeat group of 94 and two of 188, and each run is closed by '_' so
    // neighbouring runs do not merge.
    for (unsigned char c : std::string("a~#&\x0E\x8E\x10\x90\xFF\x00 ", 11))
        for (int n : {1, 2, 3, 94, 95, 96, 189, 190})
            runs += std::string(size_t(n), char(c)) + "_";
    v.push_back(runs);
    v.push_back("~#&~~##&&\x0E\x0F\x10\x8E\x8F\x90\x0E\x8E");
    // Lengths run from 0 to 600, so an empty input can occur. coin gives a one-in-four chance to
    // flip the high/low stretch and another one-in-four chance to repeat the previous byte.
    std::uniform_int_distribution<int> byte(0, 255), len(0, 600), coin(0, 3);
    for (int k = 0; k < 6; ++k) {
        std::string s;
        int n = len(rng);
        // Alternating stretches of high and low bytes make the shift decisions vary.
        int hi = 0;
        for (int i = 0; i < n; ++i) {
            if (coin(rng) == 0) hi ^= 1;
            int b = byte(rng);
            // Only even k force the stretch's high bit; odd k keep uniform bytes.
            if (k % 2 == 0) b = hi ? (b | 0x80) : (b & 0x7F);
            // Copying the previous byte builds runs for repeat compression; it is skipped for the
            // first byte.
            if (coin(rng) == 1 && !s.empty()) b = (unsigned char)s.back();
            s += char(b);
        }
        v.push_back(s);
    }
    return v;
}

} // namespace

TEST(Encoding, RoundTripEveryModeLengthAndCheck) {
    // A fixed seed makes any failing combination reproducible.
    std::mt19937 rng(20261213);
    auto data = samples(rng);
    // 2 x 2 x 2 x 2 x 7 x 3 gives 336 settings, each run over all nine samples.
    for (int eighth_bit_prefix = 0; eighth_bit_prefix < 2; ++eighth_bit_prefix)
        for (int rpt = 0; rpt < 2; ++rpt)
            for (int ls = 0; ls < 2; ++ls)
                for (int control_prefix : {'#', '!'})
                    for (int len : {10, 20, 90, 94, 95, 277, 9024})
                        for (int block_check_length = 1; block_check_length <= 3;
                             ++block_check_length)
                            for (const auto& in : data) {
                                Mode m{eighth_bit_prefix,  rpt, ls,
                                       block_check_length, 1,   control_prefix};
                                reset(m);
                                std::vector<int> osz;
                                auto f = encode_all(in, len, &osz);
                                // data_limit reads the state that reset just set, so the limit is
                                // taken after reset.
                                size_t limit = size_t(data_limit(len));
                                std::string where = "ebq " + std::to_string(eighth_bit_prefix) +
                                                    " rpt " + std::to_string(rpt) + " ls " +
                                                    std::to_string(ls) + " len " +
                                                    std::to_string(len) + " chk " +
                                                    std::to_string(block_check_length);
                                for (size_t i = 0; i < f.size(); ++i) {
                                    ASSERT_FALSE(f[i].empty()) << where;
                                    // Over the limit only when the field is a single group.
                                    if (f[i].size() > limit) {
                                        ASSERT_EQ(osz[i], 0) << where << " field " << i;
                                    }
                                    // No field may pass the limit by more than one group.
                                    ASSERT_LE(f[i].size(), limit + MAX_GROUP_LENGTH) << where;
                                    // With eighth-bit prefixing or shifts the field is 7-bit.
                                    if (eighth_bit_prefix || ls) {
                                        for (unsigned char c : f[i])
                                            ASSERT_LT(c, 128) << where;
                                    }
                                }
                                // The fields of each setting must decode, in order, back to the
                                // exact input.
                                ASSERT_EQ(decode_all(f), in) << where;
                            }
}

TEST(Encoding, TextFileTravelsWithCrLfAndComesBackWithLf) {
    lvtest::TempDir d;
    // Line ends of every kind: LF, CR LF, a lone CR, an empty line and a last line without an end.
    // The \xE9 bytes exercise eighth-bit prefixing.
    const std::string body = "one\ntwo\r\nlone\rcr\n\n\xE9t\xE9\nend";
    for (int binary = 0; binary < 2; ++binary) {
        // Eighth-bit prefixing and repeat counts are on; settings.binary chooses between the text
        // and binary wire forms.
        reset({1, 1});
        settings.binary = binary;
        lvtest::write_file(d.file("in"), body);
        ASSERT_EQ(file_open_input(SLOT_SEND, d.file("in")), 1);
        // Only enc.first is set here, not string_source as in encode_all; the fields come from the
        // file opened in SLOT_SEND, as the file_chars check confirms.
        enc.first = 1;
        std::vector<std::string> fields;
        std::vector<unsigned char> buf(200);
        while (int n = encode_field_into(buf.data(), 40, 1))
            fields.emplace_back(reinterpret_cast<char*>(buf.data()), size_t(n));
        file_close(SLOT_SEND);
        // file_chars equals the file's size in both modes, even though text mode adds CRs on the
        // wire, so it counts file bytes, not wire bytes.
        EXPECT_EQ(enc.file_chars, int64_t(body.size()));
        std::string wire = decode_all(fields);
        // In text mode each LF gains a CR before it, while a CR already there stays: two\r\n
        // becomes two\r\r\n, and lone\r is unchanged. Decoding into the file must undo exactly
        // this.
        if (binary)
            EXPECT_EQ(wire, body);
        else
            EXPECT_EQ(wire, "one\r\ntwo\r\r\nlone\rcr\r\n\r\n\xE9t\xE9\r\nend");

        ASSERT_EQ(file_open_output(SLOT_RECEIVE, d.file("out")), 1);
        // decode_all left its shift state behind, so it is cleared before the same fields are
        // decoded again into the file.
        enc.shifted = 0;
        for (auto& f : fields)
            ASSERT_EQ(decode_field(reinterpret_cast<const unsigned char*>(f.data()), int(f.size()),
                                   TO_FILE, 1),
                      0);
        decode_flush();
        file_close(SLOT_RECEIVE);
        EXPECT_EQ(lvtest::read_file(d.file("out")), body) << "binary " << binary;
    }
}

// A file is read straight from the file buffer and stored straight into
// the receive buffer: across buffer refills, in every prefixing mode and as
// text (CR LF on the wire) and binary, decoding its fields into a file must
// give the file back; a binary file's fields must be the ones a string
// source gives (without locking shifts, which look ahead, and a file
// buffer's end limits that).
TEST(Encoding, FileRoundTripThroughTheFileBuffers) {
    lvtest::TempDir d;
    std::mt19937 rng(7);
    std::string body;
    for (const auto& s : samples(rng))
        body += s;
    body += "line\nCR LF\r\n\r\r\n\n\nlone\r";
    // Growing by slices of 1000 plus a varying remainder moves where the file buffer's edges fall
    // in the content, until the body spans more than three buffers.
    while (body.size() < 3 * size_t(FILE_BUFFER_SIZE) + 123)
        body += body.substr(0, 1000 + body.size() % 977);
    // A final lone CR checks that the last byte still reaches the file when nothing follows it.
    body += "\r";
    lvtest::write_file(d.file("in"), body);
    // Control characters prefixed, or all but NUL sent bare (CR and LF too).
    auto prefixing = [](int bare) {
        // A bare value of 1 clears the prefix flag for C0 controls, 127 to 159 and 255. Index 0 is
        // never touched, so NUL keeps whatever reset gave it.
        for (int i = 1; i < 256; ++i)
            if (i < 32 || (i >= 127 && i < 160) || i == 255)
                enc.control_prefixed[size_t(i)] = (unsigned char)!bare;
    };
    // 2 x 2 x 2 x 2 x 2 x 4 gives 128 settings, all reading the same file.
    for (int binary = 0; binary < 2; ++binary)
        for (int bare = 0; bare < 2; ++bare)
            for (int eighth_bit_prefix = 0; eighth_bit_prefix < 2; ++eighth_bit_prefix)
                for (int rpt = 0; rpt < 2; ++rpt)
                    for (int ls = 0; ls < 2; ++ls)
                        for (int len : {20, 90, 1000, 9024}) {
                            std::string where = "binary " + std::to_string(binary) + " bare " +
                                                std::to_string(bare) + " ebq " +
                                                std::to_string(eighth_bit_prefix) + " rpt " +
                                                std::to_string(rpt) + " ls " + std::to_string(ls) +
                                                " len " + std::to_string(len);
                            reset({eighth_bit_prefix, rpt, ls, 3});
                            prefixing(bare);
                            // The string-source encoding under the same settings is the reference.
                            // reset and prefixing run again afterwards because encode_all moved
                            // enc onto the string and advanced it.
                            auto expected = encode_all(body, len);
                            reset({eighth_bit_prefix, rpt, ls, 3});
                            prefixing(bare);
                            settings.binary = binary;
                            ASSERT_EQ(file_open_input(SLOT_SEND, d.file("in")), 1);
                            enc.first = 1;
                            std::vector<std::string> fields;
                            // The buffer holds one whole group past len, plus the NUL the encoder
                            // writes after the field.
                            std::vector<unsigned char> buf(size_t(len) + MAX_GROUP_LENGTH + 1);
                            while (int n = encode_field_into(buf.data(), len, 1))
                                fields.emplace_back(reinterpret_cast<char*>(buf.data()), size_t(n));
                            file_close(SLOT_SEND);
                            EXPECT_EQ(enc.file_chars, int64_t(body.size())) << where;
                            if (binary && !ls) {
                                ASSERT_EQ(fields, expected) << where;
                            }

                            ASSERT_EQ(file_open_output(SLOT_RECEIVE, d.file("out")), 1);
                            // shifted, pending_cr and file_chars are zeroed so nothing from the
                            // sending half carries into the receive.
                            enc.shifted = 0;
                            enc.pending_cr = 0;
                            enc.file_chars = 0;
                            for (auto& f : fields)
                                ASSERT_EQ(
                                    decode_field(reinterpret_cast<const unsigned char*>(f.data()),
                                                 int(f.size()), TO_FILE, 1),
                                    0)
                                    << where;
                            decode_flush();
                            file_close(SLOT_RECEIVE);
                            EXPECT_EQ(lvtest::read_file(d.file("out")), body) << where;
                        }
}

// Translated text through the fast and the general paths of both sides:
// two-byte results held in the encoder's pending slot, written by the
// decoder for each repetition, and 8-bit translated bytes under locking
// shifts, for every prefixing mode and across file-buffer edges.
TEST(Encoding, TranslatedTextThroughEveryPath) {
    lvtest::TempDir d;
    std::mt19937 rng(11);
    // Repeated translatable letters make runs of translated output for repeat counts; line ends,
    // '~' and '#' add text conversion and prefixing on top.
    const std::string alphabet[] = {
        "a",    "\xC4", "\xE4\xE4\xE4\xE4\xE4", "\xC5", " ", "   ", "\n",
        "\r\n", "x",    "\xE9\xE8\xEA\xEB\xE7", "~",    "#"};
    std::string body;
    // rng() modulo the alphabet size picks pieces until the body passes three file buffers.
    while (body.size() < 3 * size_t(FILE_BUFFER_SIZE) + 77)
        body += alphabet[rng() % std::size(alphabet)];
    lvtest::write_file(d.file("in"), body);
    struct Case {
        const char* what;
        int tcs, sfcs, rfcs, slang, rlang;
    } cases[] = {
        {"two letters when sending", TC_USASCII, FC_1LATIN, FC_USASCII, L_GERMAN, 0},
        {"two letters when receiving", TC_1LATIN, FC_1LATIN, FC_USASCII, 0, L_SWEDISH},
        {"one byte each side", TC_1LATIN, FC_CP437, FC_CP850, 0, 0},
    };
    for (const auto& c : cases)
        for (int eighth_bit_prefix = 0; eighth_bit_prefix < 2; ++eighth_bit_prefix)
            for (int rpt = 0; rpt < 2; ++rpt)
                for (int ls = 0; ls < 2; ++ls)
                    for (int len : {30, 1000}) {
                        std::string where = std::string(c.what) + " ebq " +
                                            std::to_string(eighth_bit_prefix) + " rpt " +
                                            std::to_string(rpt) + " ls " + std::to_string(ls) +
                                            " len " + std::to_string(len);
                        reset({eighth_bit_prefix, rpt, ls, 3});
                        xfer.transfer_charset = c.tcs;
                        CsTable st =
                            cs_compose(send_translation_fn(c.tcs, c.sfcs), nullptr, c.slang);
                        CsTable rt =
                            cs_compose(receive_translation_fn(c.tcs, c.rfcs), nullptr, c.rlang);
                        // A table that composes to the identity is passed as null, so the
                        // untranslated path is exercised as well.
                        enc.send_translation = st.is_identity ? nullptr : &st;
                        ASSERT_EQ(file_open_input(SLOT_SEND, d.file("in")), 1);
                        enc.first = 1;
                        std::vector<std::string> fields;
                        std::vector<unsigned char> buf(size_t(len) + MAX_GROUP_LENGTH + 1);
                        while (int n = encode_field_into(buf.data(), len, 1))
                            fields.emplace_back(reinterpret_cast<char*>(buf.data()), size_t(n));
                        file_close(SLOT_SEND);
                        EXPECT_EQ(enc.file_chars, int64_t(body.size())) << where;

                        // The receive table is installed only after sending ends, so it cannot
                        // affect the encoding.
                        enc.receive_translation = rt.is_identity ? nullptr : &rt;
                        ASSERT_EQ(file_open_output(SLOT_RECEIVE, d.file("out")), 1);
                        enc.shifted = 0;
                        enc.pending_cr = 0;
                        for (auto& f : fields)
                            ASSERT_EQ(decode_field(reinterpret_cast<const unsigned char*>(f.data()),
                                                   int(f.size()), TO_FILE, 1),
                                      0)
                                << where;
                        decode_flush();
                        file_close(SLOT_RECEIVE);
                        std::string want, mid;
                        // The wanted file is the body run through the send table and then the
                        // receive table, however the fields were split.
                        cs_run(st, reinterpret_cast<const unsigned char*>(body.data()), body.size(),
                               mid);
                        cs_run(rt, reinterpret_cast<const unsigned char*>(mid.data()), mid.size(),
                               want);
                        // EXPECT_TRUE on the comparison keeps a failure from printing two bodies
                        // several file buffers long.
                        EXPECT_TRUE(lvtest::read_file(d.file("out")) == want) << where;
                    }
}

// A server's text reply is a string sent with translation on: a two-letter
// result goes out whole, from the string, before anything has been read
// from a file.
TEST(Encoding, TranslatedStringKeepsBothLetters) {
    // Repeat counts are on, with no eighth-bit prefixing or shifts.
    reset({0, 1, 0});
    xfer.transfer_charset = TC_USASCII;
    CsTable st = cs_compose(send_translation_fn(TC_USASCII, FC_GEASCII), nullptr, 0);
    enc.send_translation = &st;
    enc.string_source = 1;
    enc.source_string = "[[[[x] ~";
    enc.source_pos = 0;
    enc.first = 1;
    std::vector<std::string> fields;
    std::vector<unsigned char> buf(100);
    while (int n = encode_field_into(buf.data(), 20, 1))
        fields.emplace_back(reinterpret_cast<char*>(buf.data()), size_t(n));
    // The expected text shows '[' translated to Ae, ']' to Ue and '~' to ss, with x and the space
    // unchanged. The four '[' come back as four full pairs, so no letter of a pair is lost to a
    // repeat group or a field edge.
    EXPECT_EQ(decode_all(fields), "AeAeAeAexUe ss");
}

// A UTF-8 file sent in a transfer set and received into a UTF-8 file,
// through the fast and the general paths of both sides, for every
// prefixing mode: characters split by the file buffer's edge arrive whole,
// each ill-formed part arrives as one '?' and is counted, characters the
// set lacks arrive as their look-alikes.
TEST(Encoding, Utf8TextThroughEveryPath) {
    lvtest::TempDir d;
    struct Piece {
        std::string in;
        std::string latin1, cyrillic, euc; // what arrives with each transfer set
        int bad;
    };
    // bad is how many ill-formed parts each piece holds. A stray 0x80 is one, a three-byte
    // sequence cut short by '!' is one, and the last three-byte piece counts three, each part
    // giving its own '?'.
    const Piece pieces[] = {
        {"a", "a", "a", "a", 0},
        {"   ", "   ", "   ", "   ", 0},
        {"\n", "\n", "\n", "\n", 0},
        {"\xC3\xA4", "\xC3\xA4", "a", "a", 0},
        {"\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4", "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4",
         "aaaaa", "aaaaa", 0},
        {"\xD0\x96\xD0\x96\xD0\x96", "???", "\xD0\x96\xD0\x96\xD0\x96", "\xD0\x96\xD0\x96\xD0\x96",
         0},
        {"\xE6\x97\xA5\xE6\x9C\xAC", "??", "??", "\xE6\x97\xA5\xE6\x9C\xAC", 0},
        {"\xEF\xBD\xB6", "?", "?", "\xEF\xBD\xB6", 0},
        {"\xE2\x80\x9C", "\"", "\"", "\xE2\x80\x9C", 0},
        {"\xF0\x9F\x98\x80", "?", "?", "?", 0},
        {"\x80", "?", "?", "?", 1},
        {"\xE2\x82!", "?!", "?!", "?!", 1},
        {"\xED\xA0\x80", "???", "???", "???", 3},
        {"~#&", "~#&", "~#&", "~#&", 0},
    };
    std::mt19937 rng(13);
    std::string body;
    std::string want[3];
    int bad = 0;
    // add keeps the body, the three wanted outputs and the bad count in step, one piece at a time.
    auto add = [&](const Piece& p) {
        body += p.in;
        want[0] += p.latin1;
        want[1] += p.cyrillic;
        want[2] += p.euc;
        bad += p.bad;
    };
    bool edge = false;
    while (body.size() < 3 * size_t(FILE_BUFFER_SIZE) + 77) {
        // No piece is longer than 10 bytes, so the first time the body comes within 16 of the edge
        // it holds at most FILE_BUFFER_SIZE - 6. Padding with 'a' to FILE_BUFFER_SIZE - 2 then
        // puts the first three-byte character on the last two bytes of the first buffer and the
        // first byte of the second.
        if (!edge && body.size() + 16 > size_t(FILE_BUFFER_SIZE)) {
            // A three-byte character across the first buffer's edge.
            while (body.size() < size_t(FILE_BUFFER_SIZE) - 2)
                add(pieces[0]);
            add(pieces[6]);
            edge = true;
        }
        add(pieces[rng() % std::size(pieces)]);
    }
    body += "\xE6\x97"; // cut short by the end of the file
    // Every transfer set turns the cut-off character into one '?', and it counts as one more
    // ill-formed part.
    for (auto& w : want)
        w += "?";
    ++bad;
    lvtest::write_file(d.file("in"), body);
    const int sets[] = {TC_1LATIN, TC_CYRILL, TC_JEUC};
    for (int k = 0; k < 3; ++k)
        for (int eighth_bit_prefix = 0; eighth_bit_prefix < 2; ++eighth_bit_prefix)
            for (int rpt = 0; rpt < 2; ++rpt)
                for (int ls = 0; ls < 2; ++ls)
                    for (int len : {30, 1000}) {
                        std::string where = "set " + std::to_string(sets[k]) + " ebq " +
                                            std::to_string(eighth_bit_prefix) + " rpt " +
                                            std::to_string(rpt) + " ls " + std::to_string(ls) +
                                            " len " + std::to_string(len);
                        reset({eighth_bit_prefix, rpt, ls, 3});
                        xfer.transfer_charset = sets[k];
                        xfer.file_charset = FC_UTF8;
                        // The UTF-8 send table is chosen by the transfer set alone; the receiving
                        // side gets no table here.
                        enc.utf8_send = cs_utf8_send_table(sets[k]);
                        ASSERT_EQ(file_open_input(SLOT_SEND, d.file("in")), 1);
                        enc.first = 1;
                        std::vector<std::string> fields;
                        std::vector<unsigned char> buf(size_t(len) + MAX_GROUP_LENGTH + 1);
                        while (int n = encode_field_into(buf.data(), len, 1))
                            fields.emplace_back(reinterpret_cast<char*>(buf.data()), size_t(n));
                        file_close(SLOT_SEND);
                        EXPECT_EQ(enc.file_chars, int64_t(body.size())) << where;
                        // invalid_utf8 is checked right after sending, so ill-formed parts are
                        // counted while encoding, not while decoding.
                        EXPECT_EQ(enc.invalid_utf8, bad) << where;

                        ASSERT_EQ(file_open_output(SLOT_RECEIVE, d.file("out")), 1);
                        enc.shifted = 0;
                        enc.pending_cr = 0;
                        utf8_out_reset();
                        for (auto& f : fields)
                            ASSERT_EQ(decode_field(reinterpret_cast<const unsigned char*>(f.data()),
                                                   int(f.size()), TO_FILE, 1),
                                      0)
                                << where;
                        decode_flush();
                        file_close(SLOT_RECEIVE);
                        // want[k] belongs to sets[k], so the order of sets must match the latin1,
                        // cyrillic and euc columns of Piece.
                        EXPECT_TRUE(lvtest::read_file(d.file("out")) == want[k]) << where;
                    }
}
