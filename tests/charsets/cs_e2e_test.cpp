// Text files between two copies of the program with different file
// character sets, over a pseudo-terminal cable, with repeat counts and
// locking shifts in use (parity makes both sides prefix the eighth bit, so
// runs of 8-bit bytes go shifted). What arrives is compared with glibc's
// iconv of what was sent, or with what the language rules say.
#include <gtest/gtest.h>

#include "core/platform/platform.h"
#include "cstest.h"
#include "lvtest.h"

using namespace lvtest;
using namespace cstest;

namespace {

std::string conv(const std::string& from, const std::string& to, const std::string& s) {
    Conv r = iconv_conv(from, to, s);
    EXPECT_TRUE(r.ok) << from << " -> " << to;
    return r.out;
}

// A text with runs of the same 8-bit character and of blanks, several lines.
std::string lines(const std::string& line, int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += line + std::to_string(i) + "\n";
    return s;
}

struct Side {
    std::string fcs, tcs, lang; // empty: left as it is
    std::string locale = "";    // LC_ALL, empty: as the tests run
};

std::string settings_for(const Side& s) {
    std::string c = "set exit warning off, set repeat counts on, set transfer locking-shift on";
    if (!s.fcs.empty()) c += ", set file character-set " + s.fcs;
    if (!s.tcs.empty()) c += ", set transfer character-set " + s.tcs;
    if (!s.lang.empty()) c += ", set language " + s.lang;
    return c;
}

struct Result {
    int ss = -1, rs = -1;
    std::string got, sout, rout, plog, tlog;
};

// Sends data as the text file t.txt from one side to the other.
Result transfer(const Side& snd, const Side& rcv, const std::string& data) {
    TempDir sdir, rdir;
    Cable cable;
    write_file(sdir.file("t.txt"), data);
    RunOptions so, ro;
    so.cwd = sdir.path;
    ro.cwd = rdir.path;
    if (!snd.locale.empty()) so.env["LC_ALL"] = snd.locale;
    if (!rcv.locale.empty()) ro.env["LC_ALL"] = rcv.locale;
    Proc r = run_lorvet(
        {"-l", cable.end_b(), "-p", "e", "-C", settings_for(rcv) + ", receive, exit"}, ro);
    lv::plat_sleep_ms(400);
    Proc s = run_lorvet({"-l", cable.end_a(), "-p", "e", "-C",
                         settings_for(snd) +
                             ", show file, log packets p.log, log transactions t.log, send t.txt, "
                             "exit"},
                        so);
    Result res;
    res.ss = s.wait(60000);
    res.rs = r.wait(60000);
    res.sout = s.output;
    res.rout = r.output;
    if (file_exists(rdir.file("t.txt"))) res.got = read_file(rdir.file("t.txt"));
    if (file_exists(sdir.file("p.log"))) res.plog = read_file(sdir.file("p.log"));
    if (file_exists(sdir.file("t.log"))) res.tlog = read_file(sdir.file("t.log"));
    return res;
}

} // namespace

TEST(CharsetsE2E, TextArrivesInTheReceiversOwnSet) {
    const std::string western = lines("Gr\xC3\xBC\xC3\x9F"
                                      "e aus K\xC3\xB6ln:     "
                                      "\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84 "
                                      "\xC3\xA9\xC3\xA8\xC3\xAA\xC3\xAB\xC3\xA7\xC3\xA0 "
                                      "\xC3\xB1 \xC2\xBF\xC2\xA1 \xC2\xA3\xC2\xA5 ",
                                      40);
    const std::string russian = lines("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, "
                                      "\xD0\xBC\xD0\xB8\xD1\x80! \xD1\x88\xD1\x88\xD1\x88"
                                      "\xD1\x88\xD1\x88 ",
                                      40);
    const std::string czech = lines("P\xC5\x99\xC3\xAD"
                                    "li\xC5\xA1 \xC5\xBElu\xC5\xA5"
                                    "ou\xC4\x8Dk\xC3\xBD k\xC5\xAF\xC5\x88 \xC3\xBA"
                                    "p\xC4\x9Bl \xC4\x8F\xC3\xA1"
                                    "belsk\xC3\xA9 \xC3\xB3"
                                    "dy ",
                                    40);
    const std::string hebrew = lines("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D\xD7\xA2\xD7\x95\xD7\x9C"
                                     "\xD7\x9D \xD7\x90\xD7\x90\xD7\x90\xD7\x90 ",
                                     40);
    const std::string dec = lines("\xC3\xBF \xC2\xA4 \xC3\xA9t\xC3\xA9 \xC3\x9F ", 10);
    struct Row {
        const char* what;
        Side snd, rcv;
        std::string in, want;
        bool shifts = false; // the text has runs of five 8-bit bytes
    } rows[] = {
        // The receiver takes the transfer set from the file's attributes.
        {"CP437 to CP850 through Latin-1",
         {"cp437", "latin1-iso", ""},
         {"cp850", "", ""},
         conv("UTF-8", "CP437", western),
         conv("UTF-8", "CP850", western),
         true},
        {"KOI-8 to CP866 through Cyrillic",
         {"koi8-cyrillic", "cyrillic-iso", ""},
         {"cp866", "", ""},
         conv("UTF-8", "KOI-8", russian),
         conv("UTF-8", "CP866", russian),
         true},
        {"Latin-2 to CP852",
         {"latin2-iso", "latin2-iso", ""},
         {"cp852", "", ""},
         conv("UTF-8", "ISO-8859-2", czech),
         conv("UTF-8", "CP852", czech)},
        {"CP862 to Hebrew",
         {"cp862-hebrew", "hebrew-iso", ""},
         {"hebrew-iso", "", ""},
         conv("UTF-8", "CP862", hebrew),
         conv("UTF-8", "ISO-8859-8", hebrew),
         true},
        {"DEC to Latin-1",
         {"dec-multinational", "latin1-iso", ""},
         {"latin1-iso", "", ""},
         conv("UTF-8", "DEC-MCS", dec),
         conv("UTF-8", "ISO-8859-1", dec)},
        // Language rules on either side; two-letter results under repeat
        // counts are written once per repetition.
        {"Swedish rules when receiving",
         {"latin1-iso", "latin1-iso", ""},
         {"ascii", "latin1-iso", "swedish"},
         lines("\xC4\xC4\xC4\xC4\xC4 \xC5\xC5\xC5 \xC6 ", 20),
         lines("AeAeAeAeAe AaAaAa A ", 20)},
        {"German rules when sending",
         {"latin1-iso", "ascii", "german"},
         {"ascii", "ascii", ""},
         lines("Gr\xFC\xDF"
               "e \xDC\xDC\xDC\xDC ",
               20),
         lines("Gruesse UeUeUeUe ", 20)},
        {"German national file to a Latin-1 file",
         {"german", "latin1-iso", ""},
         {"latin1-iso", "", ""},
         lines("[[[[ {|} ~ ", 20),
         lines("\xC4\xC4\xC4\xC4 \xE4\xF6\xFC \xDF ", 20)},
    };
    for (const auto& row : rows) {
        Result r = transfer(row.snd, row.rcv, row.in);
        EXPECT_EQ(r.ss, 0) << row.what << "\n" << r.sout;
        EXPECT_EQ(r.rs, 0) << row.what << "\n" << r.rout;
        EXPECT_TRUE(r.got == row.want) << row.what << ": got\n" << r.got;
        // Repeat counts and locking shifts were used on the way (a
        // Shift-Out is the control prefix and 'N').
        EXPECT_NE(r.plog.find("~"), std::string::npos) << row.what;
        if (row.shifts) {
            EXPECT_NE(r.plog.find("#N"), std::string::npos) << row.what;
        }
    }
}

TEST(CharsetsE2E, JapaneseThroughEuc) {
    const std::string kana = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\n"
                             "\xEF\xBD\xB6\xEF\xBE\x80\xEF\xBD\xB6\xEF\xBE\x85 test 123\n";
    const std::string plain = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E ABC "
                              "\xE6\xBC\xA2\xE5\xAD\x97\n";
    std::string text, text_plain;
    for (int i = 0; i < 30; ++i) {
        text += kana;
        text_plain += plain;
    }
    {
        Result r = transfer({"shift-jis-kanji", "japanese-euc", ""}, {"japanese-euc", "", ""},
                            conv("UTF-8", "SHIFT_JIS", text));
        EXPECT_EQ(r.ss, 0) << r.sout;
        EXPECT_TRUE(r.got == conv("UTF-8", "EUC-JP", text)) << r.got;
    }
    {
        Result r = transfer({"japanese-euc", "japanese-euc", ""}, {"shift-jis-kanji", "", ""},
                            conv("UTF-8", "EUC-JP", text));
        EXPECT_EQ(r.rs, 0) << r.rout;
        EXPECT_TRUE(r.got == conv("UTF-8", "SHIFT_JIS", text)) << r.got;
    }
    {
        Result r = transfer({"shift-jis-kanji", "japanese-euc", ""}, {"jis7-kanji", "", ""},
                            conv("UTF-8", "SHIFT_JIS", text_plain));
        EXPECT_EQ(r.rs, 0) << r.rout;
        Conv back = iconv_conv("ISO-2022-JP", "UTF-8", r.got);
        EXPECT_TRUE(back.ok);
        EXPECT_EQ(back.out, text_plain);
    }
}

// UTF-8 files and hosts that keep the older sets: the sender's UTF-8 goes
// as the transfer set and arrives in the receiver's own set, and the
// transfer set's text is written as UTF-8.
TEST(CharsetsE2E, Utf8FilesAndTheOlderSets) {
    const std::string western = lines("Gr\xC3\xBC\xC3\x9F"
                                      "e aus K\xC3\xB6ln:     "
                                      "\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84 "
                                      "\xC3\xA9\xC3\xA8\xC3\xAA\xC3\xAB\xC3\xA7\xC3\xA0 "
                                      "\xC3\xB1 \xC2\xBF\xC2\xA1 \xC2\xA3\xC2\xA5 ",
                                      40);
    const std::string russian = lines("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, "
                                      "\xD0\xBC\xD0\xB8\xD1\x80! \xD1\x88\xD1\x88\xD1\x88"
                                      "\xD1\x88\xD1\x88 \xD0\x81",
                                      40);
    const std::string japanese = lines("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE"
                                       "\xE6\x96\x87 \xEF\xBD\xB6\xEF\xBE\x80\xEF\xBD\xB6"
                                       "\xEF\xBE\x85 test ",
                                       30);
    struct Row {
        const char* what;
        Side snd, rcv;
        std::string in, want;
    } rows[] = {
        {"UTF-8 as Latin-1 into CP850",
         {"utf8", "latin1-iso", ""},
         {"cp850", "", ""},
         western,
         conv("UTF-8", "CP850", western)},
        {"Latin-1 into UTF-8",
         {"latin1-iso", "latin1-iso", ""},
         {"utf8", "", ""},
         conv("UTF-8", "ISO-8859-1", western),
         western},
        {"UTF-8 through Cyrillic into UTF-8",
         {"utf8", "cyrillic-iso", ""},
         {"utf8", "", ""},
         russian,
         russian},
        {"UTF-8 through EUC into UTF-8",
         {"utf8", "japanese-euc", ""},
         {"utf8", "", ""},
         japanese,
         japanese},
        {"UTF-8 through EUC into Shift-JIS",
         {"utf8", "japanese-euc", ""},
         {"shift-jis-kanji", "", ""},
         japanese,
         conv("UTF-8", "SHIFT_JIS", japanese)},
    };
    for (const auto& row : rows) {
        Result r = transfer(row.snd, row.rcv, row.in);
        EXPECT_EQ(r.ss, 0) << row.what << "\n" << r.sout;
        EXPECT_EQ(r.rs, 0) << row.what << "\n" << r.rout;
        EXPECT_TRUE(r.got == row.want) << row.what << ": got\n" << r.got;
        EXPECT_NE(r.plog.find("#N"), std::string::npos) << row.what; // locking shifts used
    }
}

// On a UTF-8 system the file set is UTF-8 by default and the transfer set
// stays transparent: two copies pass a UTF-8 file unchanged, whatever it
// holds. Elsewhere the default stays ASCII.
TEST(CharsetsE2E, Utf8IsTheDefaultOnUtf8Systems) {
    std::string text = lines("caf\xC3\xA9 \xE2\x82\xAC \xE6\x97\xA5\xE6\x9C\xAC "
                             "\xF0\x9F\x98\x80 \x80\xFF ",
                             30);
    Side utf8_side{"", "", "", "C.UTF-8"};
    Result r = transfer(utf8_side, utf8_side, text);
    EXPECT_EQ(r.ss, 0) << r.sout;
    EXPECT_EQ(r.rs, 0) << r.rout;
    EXPECT_NE(r.sout.find("Character-set: utf8"), std::string::npos) << r.sout;
    EXPECT_NE(r.tlog.find("file character set UTF-8"), std::string::npos) << r.tlog;
    EXPECT_TRUE(r.got == text) << r.got;

    RunOptions o;
    o.env["LC_ALL"] = "C";
    Proc p = run_lorvet({"-C", "show file, exit"}, o);
    EXPECT_EQ(p.wait(20000), 0);
    EXPECT_NE(p.output.find("Character-set: ascii"), std::string::npos) << p.output;
}

// Ill-formed UTF-8 in a file goes as '?' and is reported once for the file.
TEST(CharsetsE2E, IllFormedUtf8IsSentAsQuestionMarksAndReportedOnce) {
    std::string text = lines("ok \x80 \xE2\x82! \xC3\xA9 ", 25) + "end \xE6\x97";
    std::string want = lines("ok ? ?! \xC3\xA9 ", 25) + "end ?";
    Result r = transfer({"utf8", "latin1-iso", ""}, {"utf8", "", ""}, text);
    EXPECT_EQ(r.ss, 0) << r.sout;
    EXPECT_EQ(r.rs, 0) << r.rout;
    EXPECT_TRUE(r.got == want) << r.got;
    const std::string said = "invalid UTF-8 sent as '?': 51";
    size_t at = r.tlog.find(said);
    EXPECT_NE(at, std::string::npos) << r.tlog;
    EXPECT_EQ(r.tlog.find("invalid UTF-8", at + 1), std::string::npos) << r.tlog;
}
