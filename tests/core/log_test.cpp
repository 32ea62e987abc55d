// The debug and transaction log line formats.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>
#include <vector>

#include "lvtest.h"

#include "core/log.h"
#include "core/program.h"

using namespace lv;

// LOG_CHAR shows the number as one visible character after the label and a colon. Control bytes
// get a caret: 10 becomes ^J (10 + 64 is 'J') and 127 becomes ^?. Bytes from 128 up get a '~' and
// are then shown as byte − 128: 141 gives ~^M (13) and 233 gives ~i (105). 300 does not fit in a
// byte and is printed in decimal. -1 is expected to print like 127.
TEST(DebugFormat, CharacterForms) {
    struct Case {
        long n;
        const char* want;
    } cases[] = {
        {10, "name:^J\n"},   {127, "name:^?\n"}, {141, "name:~^M\n"}, {233, "name:~i\n"},
        {300, "name:300\n"}, {65, "name:A\n"},   {-1, "name:^?\n"},
    };
    // Streaming c.n into the failure message names the case that failed.
    for (const auto& c : cases)
        EXPECT_EQ(debug_format(LOG_CHAR, "name", "", c.n), c.want) << c.n;
}

// Each format code picks which of label, bracketed text and "=number" appear, and every debug line
// ends in a newline. LOG_NUMBER prints only "=-5", and LOG_LABEL ignores both the text and the
// number.
TEST(DebugFormat, OtherTypesAndSubstitutions) {
    EXPECT_EQ(debug_format(LOG_NUMBER, "a", "b", -5), "=-5\n");
    EXPECT_EQ(debug_format(LOG_TEXT, "a", "b", 0), "[b]\n");
    EXPECT_EQ(debug_format(LOG_TEXT_NUMBER, "a", "b", 7), "[b]=7\n");
    EXPECT_EQ(debug_format(LOG_LABEL, "line", "b", 7), "line\n");
    EXPECT_EQ(debug_format(LOG_LABEL_NUMBER, "a", "b", 7), "a=7\n");
    // A null text pointer prints as "(NULL)" instead of being read.
    EXPECT_EQ(debug_format(LOG_LABEL_TEXT, "a", nullptr, 7), "a[(NULL)]\n");
    EXPECT_EQ(debug_format(LOG_LABEL_TEXT_NUMBER, "a", "b", 7), "a[b]=7\n");
    // An unknown format code gives an error line carrying that code (9) in place of a formatted
    // line.
    EXPECT_EQ(debug_format(9, "a", "b", 7), "\n?Invalid format for debug() - 9\n");
    EXPECT_EQ(debug_format(LOG_LABEL_NUMBER, std::string(101, 'x').c_str(), "", 1),
              "(string too long)=1\n");
    // The text limit for debug lines: 2199 characters are replaced and 2198 are kept. The kept
    // line is 2198 + 3 long, for '[', ']' and the newline.
    EXPECT_EQ(debug_format(LOG_TEXT, "", std::string(2199, 'x').c_str(), 1),
              "[(string too long)]\n");
    EXPECT_EQ(debug_format(LOG_TEXT, "", std::string(2198, 'x').c_str(), 1).size(), 2198u + 3);
}

// Transaction log lines have no trailing newline and lay their pieces out differently from debug
// lines. LOG_CHAR gives "label number text", LOG_NUMBER has a leading space, and label-with-number
// forms use ": ". Over-long input becomes a '?' message rather than a cut line.
TEST(TlogFormat, TypesAndLimits) {
    EXPECT_EQ(transaction_log_format(LOG_CHAR, "a", "b", 3), "a 3 b");
    // 200 + 90 = 290 characters is past LOG_CHAR's combined limit of 285 (see the boundary table
    // below). Only LOG_CHAR uses the "T-Log" wording.
    EXPECT_EQ(transaction_log_format(LOG_CHAR, std::string(200, 'x').c_str(),
                                     std::string(90, 'y').c_str(), 3),
              "?T-Log string too long");
    EXPECT_EQ(transaction_log_format(LOG_NUMBER, "", "", 42), " 42");
    EXPECT_EQ(transaction_log_format(LOG_TEXT_NUMBER, "", "f", 2), "[f] 2");
    EXPECT_EQ(transaction_log_format(LOG_TEXT, "", std::string(295, 'x').c_str(), 0),
              "?String too long");
    EXPECT_EQ(transaction_log_format(LOG_LABEL_NUMBER, "size", "", 9), "size: 9");
    EXPECT_EQ(transaction_log_format(LOG_LABEL_TEXT, "Sending", "x.txt", 0), "Sending x.txt");
    EXPECT_EQ(transaction_log_format(LOG_LABEL_TEXT_NUMBER, "a", "b", 1), "a b: 1");
    EXPECT_EQ(transaction_log_format(12, "", "", 5), "?Invalid format for tlog() - 5");
}

// ---- The log files -----------------------------------------------------------

namespace {

// The log state is shared by the whole process (see logs.debug_name below). TearDown closes all
// four logs so that a test stopping at a failed ASSERT does not leave a log open for the next
// test.
struct LogFiles : ::testing::Test {
    lvtest::TempDir dir;
    void TearDown() override {
        for (int w : {LOG_DEBUG, LOG_PACKET, LOG_SESSION, LOG_TRANSACTION})
            log_close(w);
    }
};

} // namespace

// log_open returns a positive value on success, and its third argument chooses append (true) or
// new (false). A new file is created with owner-only 0600 permissions and starts with a header
// line.
TEST_F(LogFiles, HeadersOwnerOnlyNewTruncatesAppendKeeps) {
    std::string t = dir.file("t.log");
    ASSERT_GT(log_open(LOG_TRANSACTION, t, false), 0);
    transaction_log(LOG_LABEL_TEXT, "Sending", "x", 0);
    log_close(LOG_TRANSACTION);
    struct stat st {};
    ASSERT_EQ(stat(t.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string first = lvtest::read_file(t);
    // rfind(prefix, 0) == 0 checks that the file starts with the header.
    EXPECT_EQ(first.rfind(std::string("Transaction Log: ") + lv::version_text + "\n", 0), 0u) << first;
    EXPECT_NE(first.find("\nSending x\n"), std::string::npos);

    ASSERT_GT(log_open(LOG_TRANSACTION, t, true), 0);
    transaction_log(LOG_LABEL, "more", "", 0);
    log_close(LOG_TRANSACTION);
    // Appending must keep the earlier file, header and "Sending x" line, as an exact prefix.
    EXPECT_EQ(lvtest::read_file(t).rfind(first, 0), 0u) << "APPEND keeps what was there";

    ASSERT_GT(log_open(LOG_TRANSACTION, t, false), 0);
    log_close(LOG_TRANSACTION);
    EXPECT_EQ(lvtest::read_file(t).find("Sending x"), std::string::npos) << "NEW truncates";

    std::string d = dir.file("d.log");
    ASSERT_GT(log_open(LOG_DEBUG, d, false), 0);
    debug(LOG_LABEL_NUMBER, "probe", "", 5);
    log_close(LOG_DEBUG);
    std::string dl = lvtest::read_file(d);
    EXPECT_EQ(dl.rfind(std::string("Debug Log [") + lv::version_text + "]\n", 0), 0u) << dl;
    EXPECT_NE(dl.find("\nprobe=5\n"), std::string::npos) << dl;
    // Closing the debug log clears its remembered name.
    EXPECT_TRUE(logs.debug_name.empty());
}

// Writing to /dev/full fails with a full-device error. The test expects that failure to switch the
// packet log off and forget its name, with no exception or message reaching the caller.
TEST_F(LogFiles, FailedWriteTurnsTheLogOffSilently) {
    if (!lvtest::file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    ASSERT_GT(log_open(LOG_PACKET, "/dev/full", true), 0);
    std::string line = "s-00-00-packet\n";
    log_write(LOG_PACKET, line.data(), line.size());
    EXPECT_EQ(logs.packet_log_on, 0);
    // An empty name opens nothing and returns 0.
    EXPECT_EQ(log_open(LOG_PACKET, "", false), 0);
    EXPECT_TRUE(logs.packet_name.empty());
}

// The CONNECT reader thread and the main thread write at once: every line
// arrives whole.
TEST_F(LogFiles, TwoThreadsWritingKeepEveryLineWhole) {
    std::string d = dir.file("d.log");
    ASSERT_GT(log_open(LOG_DEBUG, d, false), 0);
    const int n = 2000;
    // Each 300-character text makes lines long enough that an interleaved write would show up as a
    // fragment.
    std::string a(300, 'a'), b(300, 'b');
    std::thread other([&] {
        for (int i = 0; i < n; ++i)
            debug(LOG_LABEL_TEXT, "reader", a.c_str(), 0);
    });
    for (int i = 0; i < n; ++i)
        debug(LOG_LABEL_TEXT, "main", b.c_str(), 0);
    other.join();
    log_close(LOG_DEBUG);
    std::string all = lvtest::read_file(d);
    const std::string la = "reader[" + a + "]", lb = "main[" + b + "]";
    int na = 0, nb = 0;
    size_t pos = 0;
    // The loop splits the file at each newline, and pos moves past each '\n' in turn.
    for (size_t e; (e = all.find('\n', pos)) != std::string::npos; pos = e + 1) {
        std::string l = all.substr(pos, e - pos);
        if (l == la)
            ++na;
        else if (l == lb)
            ++nb;
        else if (l.find('a') != std::string::npos && l.find("Debug") == std::string::npos)
            ADD_FAILURE() << "broken line: " << l.substr(0, 80);
    }
    EXPECT_EQ(na, n);
    EXPECT_EQ(nb, n);
}

// log_mask_login replaces password characters with the same number of asterisks, so the logged
// line keeps its length: "secret" becomes 6 asterisks and a following "#acct" is kept. Lines that
// are not logins, have no password, or are too short to hold the fields pass through unchanged. In
// the fourth case all 11 characters after the second byte are hidden.
TEST(LogMask, LoginPasswordBecomesAsterisks) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"I$user&secret", "I$user&******"},
        {"I$user&secret#acct", "I$user&******#acct"},
        {"I$user", "I$user"},               // no password
        {"I user&secret", "I ***********"}, // long user field: all hidden
        {"Cdir", "Cdir"},                   // not a login
        {"I$us", "I$us"},                   // cut short
    };
    for (const auto& c : cases)
        EXPECT_EQ(log_mask_login(c.in), c.want) << c.in;
}

// Each length test of transaction_log at the last length that is written and the first
// that is replaced.
TEST(TlogFormat, LengthBoundariesOfEveryType) {
    // The table holds pairs of rows: the longest input kept, then one character more, which is
    // replaced. The combined limits are 285 for LOG_CHAR and LOG_LABEL_TEXT_NUMBER (185 + 100),
    // 294 for text alone, 285 for a label with a number, and 296 for LOG_LABEL_TEXT (196 + 100).
    auto x = [](size_t n) { return std::string(n, 'x'); };
    struct Case {
        int f;
        size_t l1, l2; // lengths of s1 and s2
        bool replaced;
        const char* text;
    } cases[] = {
        {LOG_CHAR, 185, 100, false, ""},
        {LOG_CHAR, 186, 100, true, "?T-Log string too long"},
        {LOG_TEXT, 0, 294, false, ""},
        {LOG_TEXT, 0, 295, true, "?String too long"},
        {LOG_TEXT_NUMBER, 0, 294, false, ""},
        {LOG_TEXT_NUMBER, 0, 295, true, "?String too long"},
        {LOG_LABEL_NUMBER, 285, 0, false, ""},
        {LOG_LABEL_NUMBER, 286, 0, true, "?String too long"},
        {LOG_LABEL_TEXT, 196, 100, false, ""},
        {LOG_LABEL_TEXT, 197, 100, true, "?String too long"},
        {LOG_LABEL_TEXT_NUMBER, 185, 100, false, ""},
        {LOG_LABEL_TEXT_NUMBER, 186, 100, true, "?String too long"},
    };
    for (const auto& c : cases) {
        std::string out = transaction_log_format(c.f, x(c.l1).c_str(), x(c.l2).c_str(), 1);
        // A kept line must be at least as long as both inputs together, which shows neither was
        // cut.
        if (c.replaced)
            EXPECT_EQ(out, c.text) << c.f << " " << c.l1 << " " << c.l2;
        else
            EXPECT_GE(out.size(), c.l1 + c.l2) << c.f << " " << c.l1 << " " << c.l2;
    }
    EXPECT_EQ(debug_format(LOG_LABEL_NUMBER, x(100).c_str(), "", 1), x(100) + "=1\n");
}

// Text from a peer is logged and shown with its controls made visible, and
// UTF-8 names stay readable.
TEST(CtlVisible, ControlsShownCharactersKept) {
    // Bytes below 32 and 127 get the caret form. Bytes 0x80–0x9F standing alone get "~" plus the
    // caret form of byte − 128, so 0x9B becomes ~^[. Complete UTF-8 sequences pass unchanged even
    // when a continuation byte falls in 0x80–0x9F, as 0x82 does in the euro sign. The two-byte
    // encoding of U+009B is still treated as that control. A cut sequence is shown byte by byte,
    // and Latin-1 bytes from 0xA0 up are kept.
    struct {
        std::string in, out;
    } cases[] = {
        {"\x1b[2J", "^[[2J"},
        {"a\r\nb\x7f", "a^M^Jb^?"},
        {"\xe2\x82\xac.txt", "\xe2\x82\xac.txt"},   // the euro sign has 0x82 inside
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"}, // é
        {"\x9b"
         "2J",
         "~^[2J"}, // a lone C1 CSI
        {"\xc2\x9b"
         "2J",
         "~^[2J"},               // the same encoded
        {"\xe2\x82", "\xe2~^B"}, // a cut character: its bytes alone
        {"caf\xe9", "caf\xe9"},  // Latin-1 as it was
    };
    for (const auto& c : cases)
        EXPECT_EQ(control_visible(c.in), c.out) << c.in;
}

// An echo of host text keeps its layout (CR, LF, TAB, BS) and shows every
// other control; given a piece at a time, a character cut between pieces
// is shown whole, and a C1 control cut the same way is still caught.
TEST(CtlVisible, EchoKeepsTheLayoutAndCharactersCutBetweenPieces) {
    // Tab, backspace, CR and LF pass through untouched, while ESC becomes ^[, BEL becomes ^G and a
    // lone 0x9B becomes ~^[.
    EXPECT_EQ(echo_visible("a\tb\bc\r\n\x1b]0;t\x07\x9b"
                           "c"),
              "a\tb\bc\r\n^[]0;t^G~^[c");
    struct {
        std::vector<std::string> pieces;
        std::string shown;
    } cases[] = {
        {{"caf\xc3", "\xa9!"}, "caf\xc3\xa9!"},
        {{"\xe2", "\x82", "\xac"}, "\xe2\x82\xac"},
        {{"x\xc2", "\x9b"
                   "2J"},
         "x~^[2J"},
        {{"end\xe2\x82"}, "end\xe2~^B"}, // never completed: its bytes alone at the end
    };
    for (const auto& c : cases) {
        // An EchoVisible holds an unfinished UTF-8 lead byte at the end of one piece until the
        // next piece arrives, so "\xc2" then "\x9b" is still caught as a C1 control. finish()
        // releases whatever is still held, shown as control_visible would show it.
        EchoVisible e;
        std::string got;
        for (const auto& p : c.pieces)
            got += e.put(p);
        got += e.finish();
        EXPECT_EQ(got, c.shown) << c.shown;
    }
}
