// INPUT, MINPUT, REINPUT, OUTPUT, SCRIPT and TRANSMIT run through the
// command loop against a peer on the master side of a pseudo-terminal (or
// the in-memory line, where a BREAK must be seen), and TRANSLATE compared
// with iconv.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <poll.h>
#include <random>
#include <thread>
#include <unistd.h>

#include "comm/line.h"
#include "command/fields.h"
#include "command/loop.h"
#include "core/log.h"
#include "core/platform/platform.h"
#include "core/program.h"
#include "core/settings.h"
#include "files/files.h"
#include "protocol/packet.h"
#include "protocol/xfer.h"
#include "script/converse.h"
#include "script/macros.h"
#include "support/lvsession.h"
#include "support/lvtest.h"
#include "terminal/term_settings.h"

using namespace lv;
using Clock = std::chrono::steady_clock;

namespace {

// Whole milliseconds elapsed on the steady clock since t; duration_cast truncates, so 1999.9 ms
// counts as 1999, which the lower bounds in the timing checks below allow for.
int64_t ms_since(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// The command processor as at start-up, in local mode, fed a command file;
// INPUT's state fresh, and the line and the script files closed after.
struct Session : lvtest::CmdSession {
    // The converse state is reset before the test as well as after, so what an earlier test left
    // in INPUT's buffer or settings cannot leak into this one. A mask of 0xFF keeps all eight bits
    // of each file byte.
    Session() : CmdSession(1) {
        xfer.file_byte_mask = 0xFF;
        converse_reset();
        inp.input_echo = 0; // keep the test's own output clean
    }
    // The line is closed before the file slots, and the converse state is reset last, so the next
    // Session starts from the same state this one did.
    ~Session() {
        line_close();
        for (int n : {SLOT_SEND, SLOT_RECEIVE})
            file_close(n);
        converse_reset();
    }
    // lcl is passed by address, so line_open may change it. A failing ASSERT_EQ returns from open
    // only; the failure is recorded, but the calling test goes on.
    void open(const std::string& dev) {
        int lcl = 1;
        ASSERT_EQ(line_open(dev.c_str(), &lcl, 0, 0), 0);
    }
};

// Writes until every byte is out. EAGAIN and EINTR, and a zero-byte write, are retried. Any other
// error, such as a write to a master that has been closed, ends the call without a report.
void put(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        ssize_t w = write(fd, s.data() + done, s.size() - done);
        if (w > 0)
            done += size_t(w);
        else if (w < 0 && errno != EAGAIN && errno != EINTR)
            return;
    }
}

// What arrives at fd within ms (stops early once `until` has arrived).
std::string take(int fd, int ms, const std::string& until = "") {
    // Polls in 20 ms slices until ms have passed, and stops at end of file or on a read error.
    // Because `until` is searched in everything gathered so far, a match split across two reads
    // still ends the wait. With an empty `until` it always waits the full time.
    std::string got;
    auto t0 = Clock::now();
    while (ms_since(t0) < ms) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        char b[512];
        ssize_t n = read(fd, b, sizeof b);
        if (n <= 0) break;
        got.append(b, size_t(n));
        if (!until.empty() && got.find(until) != std::string::npos) break;
    }
    return got;
}

// A peer that runs beside the command, joined on every way out.
struct Peer {
    // The thread starts as soon as the Peer is built. The destructor joins it, so leaving a test
    // early still never destroys a joinable std::thread, which would call std::terminate. Declared
    // after the pty and the Session, a Peer is destroyed before them.
    std::thread t;
    explicit Peer(std::function<void()> f) : t(std::move(f)) {}
    void join() {
        if (t.joinable()) t.join();
    }
    ~Peer() { join(); }
};

} // namespace

// ---- Matching -------------------------------------------------------------------------

TEST(InputMatch, FindsTheFirstEndOfTheTextLikeASearch) {
    // Every first occurrence in seeded random streams over a small
    // alphabet, where partial matches overlap all the time, against a plain
    // search of the stream so far.
    std::mt19937 rng(20);
    // 400 rounds, each with a text of 1 to 6 letters and a stream of 0 to 39 letters over {a, b}.
    // A stream shorter than the text, or with no occurrence, must leave got at npos, like find.
    for (int round = 0; round < 400; ++round) {
        std::string text, stream;
        int tl = 1 + int(rng() % 6), sl = int(rng() % 40);
        for (int i = 0; i < tl; ++i)
            text += "ab"[rng() % 2];
        for (int i = 0; i < sl; ++i)
            stream += "ab"[rng() % 2];
        size_t want = stream.find(text);
        TextMatcher m(text);
        size_t got = std::string::npos;
        for (size_t i = 0; i < stream.size(); ++i)
            if (m.feed((unsigned char)stream[i])) {
                // Turns the position of the last matching byte into the start of the match. For
                // text "ab" in stream "bab", the hit comes at i = 2, so got = 2 + 1 - 2 = 1, which
                // is what find gives.
                got = i + 1 - text.size();
                break;
            }
        ASSERT_EQ(got, want) << "text " << text << " stream " << stream;
    }
    // After "aa", a third 'a' must keep a partial match of "aa" rather than start over, or the
    // final 'b' would not complete "aab". hit is overwritten at each byte, so only the hit on the
    // last byte counts.
    TextMatcher aab("aab");
    std::string s = "aaab";
    bool hit = false;
    for (char c : s)
        hit = aab.feed((unsigned char)c);
    EXPECT_TRUE(hit);
}

TEST(InputMatch, FoldsOnlyAsciiLettersOfAnyByte) {
    // Checks all 256 byte values: only 'A'..'Z' move, by 32. 0xC4 and every other byte come back
    // unchanged.
    for (int c = 0; c < 256; ++c) {
        unsigned char want = (c >= 'A' && c <= 'Z') ? (unsigned char)(c + 32) : (unsigned char)c;
        ASSERT_EQ(lower_byte((unsigned char)c), want) << c;
    }
}

// ---- INPUT, MINPUT, REINPUT against a pseudo-terminal ----------------------------------

TEST(Input, MatchingTable) {
    // peer is written to the master before the script runs, so INPUT finds it already waiting
    // rather than arriving later.
    struct Row {
        std::vector<std::string> setup;
        std::string peer; // already waiting when the command runs
        std::string cmd;
        std::string want; // status, \v(minput), \v(incount)
    };
    // Worked rows: "Welcome\r\nLOGIN:" is 15 bytes, all of them read. MINPUT reports 2 because
    // "error", its second text, appears after the 8 bytes "...error". Matching {y} in "xyz" stops
    // after 2 bytes. With bytesize 7, 0xC1 & 0x7F is 'A' and 0xE2 & 0x7F is 'b'.
    const Row rows[] = {
        {{}, "Welcome\r\nLOGIN:", "input 3 login:", "0 1 15"},
        {{"set input case observe"}, "LOGIN:", "input 1 login:", "1 0 6"},
        {{"set input case observe"}, "xlogin:", "input 2 login:", "0 1 7"},
        {{}, "xaaab", "input 2 aab", "0 1 5"},
        {{}, "abcabd", "input 2 abd", "0 1 6"},
        {{}, "...error...ok", "minput 2 ok error", "0 2 8"},
        {{}, "it's a good day", "minput 2 {good day} bye", "0 1 15"},
        {{}, "xyz", "input 2 {y}", "0 1 2"},
        {{}, std::string("\0z", 2), "input 2", "0 0 1"},     // a NUL counts in any-character mode
        {{}, std::string("a\0b", 3), "input 2 ab", "0 1 2"}, // and is dropped otherwise
        {{}, "\xC4\xE4x", "input 2 \\196\\228", "0 1 2"},    // bytes above 127 are not folded
        {{}, "\xE4", "input 1 \\196", "1 0 1"},
        {{"set terminal bytesize 7"}, "\xC1\xE2", "input 1 Ab", "0 1 2"}, // eighth bit taken off
    };
    // Each row gets its own Session and pty, so rows cannot see one another's buffers or settings.
    for (const auto& r : rows) {
        Session s;
        lvtest::PtyPair pty;
        s.open(pty.slave_name);
        put(pty.master, r.peer);
        std::vector<std::string> lines = r.setup;
        lines.push_back(r.cmd);
        lines.push_back("echo \\v(status) \\v(minput) \\v(incount)");
        EXPECT_EQ(s.script(lines), r.want + "\n") << r.cmd << " after " << r.peer;
    }
}

// The three REINPUT texts test wrapping, overwriting and case. "seam" is found across the seam.
// "oldtext" is gone, because the 13 characters of second overwrote the ring's first 13 places, and
// OLDTEXT sat in 7 of them. "SEAM" matches by default but fails once case is observed.
TEST(Input, RingKeepsTheLast256AndReinputSearchesAcrossTheSeam) {
    Session s;
    lvtest::PtyPair pty;
    s.open(pty.slave_name);
    // The ring wraps after 256 characters: "sea" fills its last three
    // places and "m" its first, so "seam" straddles the seam.
    std::string first = "OLDTEXT" + std::string(246, '.') + "sea";
    std::string second = "mzzzzzzzzzEND";
    std::string all = first + second;
    // 7 + 246 + 3 = 256, so "m" is exactly the first character to wrap.
    ASSERT_EQ(first.size(), 256u);
    put(pty.master, all);
    std::string got = s.script({"input 3 END", "echo \\v(status) \\v(incount)", "reinput 1 seam",
                                "echo A\\v(status)", "reinput 1 oldtext", "echo B\\v(status)",
                                "reinput 1 SEAM", "echo C\\v(status)", "set input case observe",
                                "reinput 1 SEAM", "echo D\\v(status)"});
    EXPECT_EQ(got, "0 " + std::to_string(all.size()) + "\nA0\nB1\nC0\nD1\n");
    // \v(input) is the buffer read from its start: the newest first.
    size_t k = second.size();
    // Places 0 to 12 now hold second, and places 13 to 255 still hold first from its fourteenth
    // character on. Read from place 0, that gives second followed by all.substr(13, 243).
    EXPECT_EQ(input_text(), all.substr(256) + all.substr(k, 256 - k));
    // Clearing the buffer leaves REINPUT nothing to search, so it fails (1) and \v(input) is
    // empty.
    EXPECT_EQ(s.script({"clear input-buffer", "reinput 1 END", "echo \\v(status)[\\v(input)]"}),
              "1[]\n");
}

// Each block has its own Session and pty. The upper bounds sit far below the 60 s INPUT timeouts,
// so a block passes only if silence, the 2 s limit or the hang-up ended the wait.
TEST(Input, TimeOutSilenceChatterAndHangUp) {
    // The limits hold whatever the peer does: quiet, quiet after a while,
    // never quiet, or gone.
    {
        Session s;
        lvtest::PtyPair pty;
        s.open(pty.slave_name);
        auto t0 = Clock::now();
        EXPECT_EQ(s.script({"input 2 nothing", "echo \\v(status)"}), "1\n");
        EXPECT_GE(ms_since(t0), 2000);
        EXPECT_LT(ms_since(t0), 8000);
    }
    {
        Session s;
        lvtest::PtyPair pty;
        s.open(pty.slave_name);
        // last_ms is written by the peer thread and read here, so it is atomic. The peer sends six
        // ticks 200 ms apart, about 1.2 s in all. A silence of 1 means INPUT must end at least
        // 1000 ms after the last tick.
        std::atomic<int64_t> last_ms{0};
        auto t0 = Clock::now();
        Peer p([&] {
            for (int i = 0; i < 6; ++i) {
                put(pty.master, "tick ");
                last_ms = ms_since(t0);
                usleep(200000);
            }
        });
        std::string got = s.script({"set input silence 1", "input 60 nothing", "echo \\v(status)"});
        int64_t end = ms_since(t0);
        EXPECT_EQ(got, "1\n");
        EXPECT_GE(end - last_ms, 1000);
        EXPECT_LT(end, 15000);
    }
    {
        Session s;
        lvtest::PtyPair pty;
        s.open(pty.slave_name);
        std::atomic<bool> stop{false};
        // Data arrives every 2 ms and never matches. The 2 s timeout must hold even though the
        // line is never quiet.
        Peer p([&] {
            while (!stop) {
                put(pty.master, "chatter chatter chatter\r\n");
                usleep(2000);
            }
        });
        auto t0 = Clock::now();
        std::string got = s.script({"input 2 nothing", "echo \\v(status)"});
        int64_t took = ms_since(t0);
        // The peer is stopped only after the script returns; Peer's destructor then joins it
        // before stop and the pty go away.
        stop = true;
        EXPECT_EQ(got, "1\n");
        EXPECT_GE(took, 2000);
        EXPECT_LT(took, 10000);
    }
    {
        Session s;
        lvtest::PtyPair pty;
        s.open(pty.slave_name);
        auto t0 = Clock::now();
        // The peer closes the master 300 ms after sending "bye". INPUT must then fail with the 3
        // bytes it read counted, long before its 60 s limit.
        Peer p([&] {
            put(pty.master, "bye");
            usleep(300000);
            close(pty.master);
            pty.master = -1;
        });
        std::string got = s.script({"input 60 nothing", "echo \\v(status) \\v(incount)"});
        EXPECT_EQ(got, "1 3\n");
        EXPECT_LT(ms_since(t0), 10000);
    }
}

// The inner file is left at the timeout, so "NOT REACHED" never appears. The outer file goes on,
// and \v(status) still shows the failure, 1.
TEST(Input, TimeoutActionQuitLeavesTheCommandFile) {
    Session s;
    lvtest::PtyPair pty;
    s.open(pty.slave_name);
    std::string inner = s.dir.file("inner.cmd");
    lvtest::write_file(inner, "set input timeout-action quit\ninput 1 nothing\necho NOT REACHED\n");
    EXPECT_EQ(s.script({"take " + inner, "echo after \\v(status)"}), "after 1\n");
}

// The peer sends "prompt> ", but the log has no blank after "prompt>": INPUT stops reading at the
// match and leaves the blank unread. "sent\r" follows from the local echo.
TEST(Input, SessionLogHasWhatInputReadInOrder) {
    Session s;
    lvtest::PtyPair pty;
    s.open(pty.slave_name);
    settings.duplex = 1; // what OUTPUT sends is logged with local echo
    std::string log = s.dir.file("session.log");
    put(pty.master, "first line\r\nprompt> ");
    s.script({"log session " + log, "input 2 prompt>", "output sent\\13", "close session"});
    EXPECT_EQ(lvtest::read_file(log), "first line\r\nprompt>sent\r");
}

// ---- OUTPUT ---------------------------------------------------------------------------

TEST(Output, BytesAndBreaksTable) {
    struct Row {
        std::vector<std::string> setup;
        std::string cmd;
        std::string bytes;
        std::vector<int> breaks_ms; // lengths of the BREAKs, in order
    };
    // Both backslashes in the C++ "\\b" reach the script, giving a 275 ms BREAK, and \l gives a
    // long one of 1800 ms. Even parity leaves 'A' (0x41, two one-bits) as it is but turns 'C'
    // (0x43, three) into 0xC3. Mark parity turns 'a' (0x61) into 0xE1.
    const Row rows[] = {
        {{}, "output hello\\13", "hello\r", {}},
        {{}, "output \\b", "", {275}},
        {{}, "output a\\\\bc", "ac", {275}}, // two backslashes: the preprocessor makes one
        {{}, "output a\\\\\\\\b", "a\\b", {}},
        {{}, "output x\\ly", "xy", {1800}},
        {{}, "output {  two blanks }", "  two blanks ", {}},
        {{}, "output {tail\\\\}", "tail", {}}, // a backslash left at the end is dropped
        {{"set terminal newline-mode on"}, "output a\\13b", "a\r\nb", {}},
        {{"set parity even"}, "output AC", "A\xC3", {}},
        {{"set parity mark"}, "output a", "\xE1", {}},
        {{"define \\%t world"}, "output hello \\%t", "hello world", {}},
    };
    // FakeLine records the bytes sent in out and each signal change, with its time, in events.
    for (const auto& r : rows) {
        Session s;
        FakeLine f;
        line_open_fake(f);
        std::vector<std::string> lines = r.setup;
        lines.push_back(r.cmd);
        lines.push_back("echo \\v(status)");
        EXPECT_EQ(s.script(lines), "0\n") << r.cmd;
        EXPECT_EQ(f.out, r.bytes) << r.cmd;
        std::vector<int> breaks;
        int64_t on = -1;
        // Pairs each BREAK-on event with the next BREAK-off event to get a duration. An off event
        // seen before any on event is ignored.
        for (const auto& e : f.events)
            if (e.sig == 'B' && e.on)
                on = e.ms;
            else if (e.sig == 'B' && !e.on && on >= 0)
                breaks.push_back(int(e.ms - on));
        ASSERT_EQ(breaks.size(), r.breaks_ms.size()) << r.cmd;
        // Each BREAK must last at least its nominal length and less than 1.5 s more, which leaves
        // room for scheduling delays.
        for (size_t i = 0; i < breaks.size(); ++i) {
            EXPECT_GE(breaks[i], r.breaks_ms[i]) << r.cmd;
            EXPECT_LT(breaks[i], r.breaks_ms[i] + 1500) << r.cmd;
        }
    }
}

// Four characters, each sent after a 100 ms pause, take at least 400 ms.
TEST(Output, PacingSendsEachCharacterAfterAPause) {
    Session s;
    FakeLine f;
    line_open_fake(f);
    auto t0 = Clock::now();
    EXPECT_EQ(s.script({"set output pacing 100", "output abcd", "echo \\v(status)"}), "0\n");
    EXPECT_GE(ms_since(t0), 400);
    EXPECT_EQ(f.out, "abcd");
}

// The check on length must come before anything is sent: no BREAK event and no byte may reach the
// line.
TEST(Output, TooLongAfterProtectingBreaksSendsNothing) {
    Session s;
    FakeLine f;
    line_open_fake(f);
    // 700 characters become 1050 once each \b gets its protecting backslash.
    std::string t;
    for (int i = 0; i < 350; ++i)
        t += "\\b";
    std::string got = s.script({"output " + t, "echo \\v(status)"});
    EXPECT_NE(got.find("?OUTPUT text too long"), std::string::npos) << got;
    EXPECT_EQ(got.substr(got.size() - 2), "1\n");
    EXPECT_TRUE(f.events.empty());
    EXPECT_EQ(f.out, "");
    std::string copy;
    // With room for 100 characters, "\b" and "\l" each gain a backslash, while the already doubled
    // "\\b" stays as it is. A limit of 2 cannot hold the three characters "\\b", so the call
    // returns false.
    EXPECT_TRUE(output_protect("\\b\\\\b\\l", copy, 100));
    EXPECT_EQ(copy, "\\\\b\\\\b\\\\l");
    EXPECT_FALSE(output_protect("\\b", copy, 2));
}

// The master is closed before OUTPUT runs. Only the last line is checked, because an error message
// may come before it.
TEST(Output, FailureOnAClosedLine) {
    Session s;
    lvtest::PtyPair pty;
    s.open(pty.slave_name);
    close(pty.master);
    pty.master = -1;
    std::string got = s.script({"output hello", "echo \\v(status)"});
    EXPECT_EQ(got.substr(got.size() - 2), "1\n") << got;
}

// ---- SCRIPT ----------------------------------------------------------------------------

TEST(Script, DecodesTexts) {
    struct Row {
        std::string in;
        std::vector<std::string> parts;
        bool no_return;
        int timeout;
        size_t stop; // where decoding stopped
    };
    // Worked rows: decoding stops before "--" (at 5) and at a blank (at 1), leaving the
    // alternative or the next text to the caller. "~101" is octal 65, 'A'. "~0101" takes "010",
    // that is 8, and leaves "1". ~w reads two digits at most, so "~w123" waits 12 and keeps "3" as
    // text. A bare ~w gives 15, and ~w0 gives 1. ~d splits the text into parts, and ~c sets
    // no_return.
    const Row rows[] = {
        {"ogin:--ogin:", {"ogin:"}, false, -1, 5},
        {"guest~r", {"guest\r"}, false, -1, 7},
        {"a~sb~tc~nd~be~x", {"a b\tc\nd\be\x11"}, false, -1, 15},
        {"~q~~~-~\"~'", {"?~-\"'"}, false, -1, 10},
        {"~101~12~9", {"A\n\x01"}, false, -1, 9},
        {"~0101", {"\b1"}, false, -1, 5}, // three digits at most
        {"wait~", {"wait~"}, false, -1, 5},
        {"x~cy", {"xy"}, true, -1, 4},
        {"one~dtwo", {"one", "two"}, false, -1, 8},
        {"~w30", {""}, false, 30, 4},
        {"~w", {""}, false, 15, 2},
        {"~w0", {""}, false, 1, 3},
        {"~w123", {"3"}, false, 12, 5},
        {"a b", {"a"}, false, -1, 1},
    };
    for (const auto& r : rows) {
        size_t pos = 0;
        ScriptText t = script_text_decode(r.in, pos);
        EXPECT_EQ(t.parts, r.parts) << r.in;
        EXPECT_EQ(t.no_return, r.no_return) << r.in;
        EXPECT_EQ(t.timeout, r.timeout) << r.in;
        EXPECT_EQ(pos, r.stop) << r.in;
    }
    // The text is cut to 512 characters, and the "~r" after the cut is consumed but not kept: pos
    // still moves past all 602 input characters.
    std::string big(600, 'z');
    size_t pos = 0;
    ScriptText t = script_text_decode(big + "~r", pos);
    EXPECT_EQ(t.whole(), std::string(512, 'z'));
    EXPECT_EQ(pos, big.size() + 2);
}

// No "ogin:" arrives within ~w1's second, so the alternative sends a bare CR and waits again,
// hence the ≥1000 ms. "guest~r" sends guest and CR, and SCRIPT adds its own CR, which gives
// "guest\r\r".
TEST(Script, AlternativeSendsACarriageReturnAndWaitsAgain) {
    Session s;
    lvtest::PtyPair pty;
    s.open(pty.slave_name);
    std::string seen1, seen2;
    Peer p([&] {
        // Silent until it gets the bare carriage return of the alternative.
        seen1 = take(pty.master, 8000, "\r");
        put(pty.master, "\r\nlogin: ");
        seen2 = take(pty.master, 8000, "\r\r");
        put(pty.master, "Password:");
        take(pty.master, 3000, "\r");
    });
    auto t0 = Clock::now();
    std::string got =
        s.script({"script ~w1 ogin:--ogin: guest~r ssword: secret", "echo \\v(status)"});
    EXPECT_GE(ms_since(t0), 1000);
    EXPECT_NE(got.find("Script successful."), std::string::npos) << got;
    EXPECT_EQ(got.substr(got.size() - 2), "0\n");
    p.join();
    EXPECT_EQ(seen1, "\r");
    EXPECT_EQ(seen2, "guest\r\r");
}

TEST(Script, EmptyExpectWaitsThenEotLastSevenAndFailure) {
    {
        Session s;
        lvtest::PtyPair pty;
        s.open(pty.slave_name);
        std::string seen;
        // "-" expects nothing and only waits; then "EOT" must arrive at the peer as the single
        // byte 0x04.
        Peer p([&] { seen = take(pty.master, 8000, "\x04"); });
        auto t0 = Clock::now();
        std::string got = s.script({"script - EOT", "echo \\v(status)"});
        EXPECT_GE(ms_since(t0), 1950); // the sleep's clock counts whole milliseconds
        EXPECT_EQ(got.substr(got.size() - 2), "0\n") << got;
        p.join();
        EXPECT_EQ(seen, "\x04");
    }
    {
        // Only the last seven characters of an expect text are compared.
        Session s;
        lvtest::PtyPair pty;
        s.open(pty.slave_name);
        // SCRIPT first discards what is waiting: the host answers later.
        Peer p([&] {
            // The 500 ms delay makes the prompt arrive after SCRIPT has discarded what was waiting
            // on the line.
            usleep(500000);
            put(pty.master, "XXXXlogin: ");
        });
        std::string got = s.script({"script ~w3 welcometologin:~s", "echo \\v(status)"});
        EXPECT_NE(got.find("Script successful."), std::string::npos) << got;
    }
    {
        // ~w0 still has a limit; the failure is reported.
        Session s;
        lvtest::PtyPair pty;
        s.open(pty.slave_name);
        auto t0 = Clock::now();
        // The decode table gives ~w0 a 1 s limit, so the failure comes well within 8 s.
        std::string got = s.script({"script ~w0 never", "echo \\v(status)"});
        EXPECT_LT(ms_since(t0), 8000);
        EXPECT_NE(got.find("Sorry, script failed"), std::string::npos) << got;
        EXPECT_EQ(got.substr(got.size() - 2), "1\n");
    }
}

// ---- TRANSMIT -----------------------------------------------------------------------------

namespace {

// A host that echoes what it gets, a carriage return as CR LF, and
// records everything.
struct EchoHost {
    // got is written by the host thread; it may be read only after finish has joined that thread.
    std::atomic<bool> stop{false};
    std::string got;
    std::thread t;
    // Masking with 0x7F answers a CR even when parity has set its eighth bit. With echo_lf false,
    // the host never sends the line feed that TRANSMIT waits for.
    explicit EchoHost(int fd, bool echo_lf = true) {
        t = std::thread([this, fd, echo_lf] {
            while (!stop) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 20) <= 0) continue;
                char b[256];
                ssize_t n = read(fd, b, sizeof b);
                if (n <= 0) break;
                got.append(b, size_t(n));
                for (ssize_t i = 0; i < n; ++i)
                    if ((b[i] & 0x7F) == '\r' && echo_lf) put(fd, "\r\n");
            }
        });
    }
    // The 200 ms sleep lets the last bytes in flight arrive before the loop stops. The joinable
    // check makes a second call, such as the destructor's, do nothing.
    void finish() {
        usleep(200000);
        stop = true;
        if (t.joinable()) t.join();
    }
    ~EchoHost() { finish(); }
};

} // namespace

TEST(Transmit, TextLinesTable) {
    struct Row {
        std::vector<std::string> setup;
        std::string file;
        std::string sent;
    };
    std::string longline(300, 'x');
    // Line ends become CR, and a last line with no line end gets none. With even parity, CR (0x0D)
    // becomes 0x8D. Locking shift wraps 0xE4 in SO and SI, and SO (0x0E, three one-bits) goes out
    // as 0x8E. Code page 437's 0x82 is é, which is 0xE9 in Latin-1. 0x84 and 0x81 (ä, ü) become
    // "{" and "}" in the German set.
    const Row rows[] = {
        {{}, "one\r\ntwo\n\nlast", "one\rtwo\r\rlast"},
        {{"set transmit linefeed on"}, "a\r\nb\n", "a\r\nb\r\n"},
        {{"set transmit fill 32"}, "a\n\nb\n", "a\r \rb\r"},
        {{"set transmit eof \\26"}, "a\n", "a\r\x1a"},
        {{}, longline + "\n", longline + "\r"},
        {{"set parity even"}, "AC\n", "A\xC3\x8D"},
        {{"set parity even", "set transmit locking-shift on"}, "\xE4\n", "\x8E\xE4\x0F\x8D"},
        // From the local terminal set (code page 437) to the remote one.
        {{"set terminal character-set latin1-iso"}, "caf\x82\n", "caf\xE9\r"},
        {{"set terminal character-set german"}, "\x84\x81\n", "{}\r"},
    };
    for (const auto& r : rows) {
        Session s;
        lvtest::PtyPair pty;
        s.open(pty.slave_name);
        lvtest::write_file(s.dir.file("f.txt"), r.file);
        EchoHost host(pty.master);
        std::vector<std::string> lines = r.setup;
        lines.push_back("set transmit echo off");
        lines.push_back("transmit " + s.dir.file("f.txt"));
        lines.push_back("echo \\v(status)");
        EXPECT_EQ(s.script(lines), "0\n") << r.file;
        // The host is stopped before host.got is read, and the send slot must be closed after
        // every row.
        host.finish();
        EXPECT_EQ(host.got, r.sent);
        EXPECT_EQ(file_is_open(SLOT_SEND), 0);
    }
}

// Without the line feed, TRANSMIT gives up on the first line, after at least 1 s, having sent only
// "one\r". It must still close the file and leave the binary setting at 0.
TEST(Transmit, NoPromptFailsAndClosesTheFileBinaryIsSentAsItIs) {
    Session s;
    lvtest::PtyPair pty;
    s.open(pty.slave_name);
    lvtest::write_file(s.dir.file("f.txt"), "one\ntwo\n");
    {
        EchoHost host(pty.master, false); // never sends the line feed
        auto t0 = Clock::now();
        EXPECT_EQ(s.script({"transmit " + s.dir.file("f.txt"), "echo \\v(status)"}), "1\n");
        EXPECT_GE(ms_since(t0), 1000);
        EXPECT_LT(ms_since(t0), 8000);
        host.finish();
        EXPECT_EQ(host.got, "one\r");
    }
    EXPECT_EQ(file_is_open(SLOT_SEND), 0);
    EXPECT_EQ(settings.binary, 0);
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += char(i);
    lvtest::write_file(s.dir.file("b.bin"), all);
    // The second host starts on the same master only after the first has been joined. In binary
    // mode all 256 byte values must arrive unchanged, with no line-end handling.
    EchoHost host(pty.master, false);
    EXPECT_EQ(s.script({"set file type binary", "set transmit echo off",
                        "transmit " + s.dir.file("b.bin"), "echo \\v(status)"}),
              "0\n");
    host.finish();
    EXPECT_EQ(host.got, all);
    EXPECT_EQ(settings.binary, 1);
}

// No line is opened here: the wildcard matches two files and "none" matches nothing. The
// out-of-range settings are refused and leave the values the asserts show: a prompt of 10, a pause
// of 0 and an empty EOF text.
TEST(Transmit, Refusals) {
    Session s;
    lvtest::write_file(s.dir.file("a.txt"), "a\n");
    lvtest::write_file(s.dir.file("b.txt"), "b\n");
    std::string got = s.script({"transmit " + s.dir.file("*.txt"), "transmit " + s.dir.file("none"),
                                "set transmit eof " + std::string(51, 'e'),
                                "set transmit prompt 128", "set transmit pause 1001"});
    EXPECT_NE(got.find("?Only a single file may be transmitted"), std::string::npos) << got;
    EXPECT_NE(got.find("?Too many characters, 50 maximum"), std::string::npos) << got;
    EXPECT_EQ(inp.transmit_prompt, 10);
    EXPECT_EQ(inp.transmit_pause, 0);
    EXPECT_EQ(inp.transmit_eof, "");
}

// ---- TRANSLATE ------------------------------------------------------------------------------

namespace {

// Runs the system iconv through the shell, with files in the test directory. A nonzero exit
// returns "iconv failed", which then fails the comparison and shows the reason.
std::string iconv(const std::string& from, const std::string& to, const std::string& data,
                  const std::string& dir) {
    lvtest::write_file(dir + "/iconv.in", data);
    std::string cmd =
        "iconv -f " + from + " -t " + to + " " + dir + "/iconv.in > " + dir + "/iconv.out";
    if (std::system(cmd.c_str()) != 0) return "iconv failed";
    return lvtest::read_file(dir + "/iconv.out");
}

} // namespace

TEST(Translate, AgreesWithIconv) {
    struct Row {
        std::string from, to;   // our names
        std::string ifrom, ito; // iconv's
        int lo, hi;             // the bytes both sides hold, in the first set
        bool via_iconv;         // they are those iconv gives for Latin-1 A0..FF
    };
    // The byte ranges are those both character sets hold in the first set, so iconv converts them
    // without error.
    const Row rows[] = {
        {"latin1-iso", "cp850", "LATIN1", "CP850", 0xA0, 0xFF, false},
        {"cp850", "latin1-iso", "CP850", "LATIN1", 0xA0, 0xFF, true},
        {"latin1-iso", "cp437", "LATIN1", "CP437", 0xC4, 0xC7, false},
        {"cyrillic-iso", "cp866-cyrillic", "ISO-8859-5", "CP866", 0xB0, 0xEF, false},
        {"latin2-iso", "cp852", "ISO-8859-2", "CP852", 0xA0, 0xFF, false},
    };
    for (const auto& r : rows) {
        Session s;
        std::string high;
        for (int c = r.lo; c <= r.hi; ++c)
            high += char(c);
        // For the CP850 source, the high bytes are made by converting Latin-1 A0..FF into CP850,
        // so the file holds those same characters in CP850's own bytes.
        if (r.via_iconv) high = iconv("LATIN1", r.ifrom, high, s.dir.path);
        std::string data = "plain ASCII line\n" + high + "\n";
        lvtest::write_file(s.dir.file("in.txt"), data);
        std::string got = s.script({"translate " + s.dir.file("in.txt") + " " + r.from + " " +
                                        r.to + " " + s.dir.file("out.txt"),
                                    "echo \\v(status)"});
        EXPECT_EQ(got.substr(got.size() - 2), "0\n") << got;
        // The whole file, ASCII line included, must equal what iconv gives for the same data and
        // sets.
        EXPECT_EQ(lvtest::read_file(s.dir.file("out.txt")), iconv(r.ifrom, r.ito, data, s.dir.path))
            << r.from << " to " << r.to;
    }
}

// A UTF-8 file into an older set: what the set holds arrives as iconv
// has it, a character it lacks as a look-alike, and the ill-formed parts
// as '?', counted in one line.
TEST(Translate, Utf8FileIntoAnOlderSet) {
    Session s;
    // é becomes 0x82, and each U+2500 becomes 0xC4. Ł, which code page 437 lacks, arrives as "L".
    // The lone 0x80 and the unfinished "\xE2\x82" at the end each become "?", which makes the 2
    // sequences counted.
    lvtest::write_file(s.dir.file("in.txt"),
                       "caf\xC3\xA9 \xE2\x94\x80\xE2\x94\x80 \xC5\x81\x80\n\xE2\x82");
    std::string got =
        s.script({"translate " + s.dir.file("in.txt") + " utf8 cp437 " + s.dir.file("out.txt"),
                  "echo \\v(status)"});
    EXPECT_NE(got.find("(UTF-8) => " + s.dir.file("out.txt") + " (IBM Code Page 437)\nvia LATIN1"),
              std::string::npos)
        << got;
    EXPECT_NE(got.find("2 invalid UTF-8 sequences replaced\n"), std::string::npos) << got;
    EXPECT_EQ(got.substr(got.size() - 2), "0\n") << got;
    EXPECT_EQ(lvtest::read_file(s.dir.file("out.txt")), "caf\x82 \xC4\xC4 L?\n?");
}

// With the same set on both sides, all 256 bytes are copied unchanged. Translating a file onto
// itself is refused and leaves it intact, and a directory as the output name is refused.
TEST(Translate, EqualSetsCopySameFileRefusedDirectoryRefused) {
    Session s;
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += char(i);
    lvtest::write_file(s.dir.file("a.bin"), all);
    std::string got =
        s.script({"translate " + s.dir.file("a.bin") + " cp437 cp437 " + s.dir.file("b.bin"),
                  "echo A\\v(status)",
                  "translate " + s.dir.file("a.bin") + " latin1-iso cp850 " + s.dir.file("a.bin"),
                  "echo B\\v(status)",
                  "translate " + s.dir.file("a.bin") + " latin1-iso cp850 " + s.dir.path,
                  "echo C\\v(status)"});
    EXPECT_NE(got.find(s.dir.file("a.bin") + " (IBM Code Page 437) => " + s.dir.file("b.bin")),
              std::string::npos)
        << got;
    EXPECT_NE(got.find("A0\n"), std::string::npos) << got;
    EXPECT_EQ(lvtest::read_file(s.dir.file("b.bin")), all);
    EXPECT_NE(got.find("?Input and output are the same file\nB1\n"), std::string::npos) << got;
    EXPECT_EQ(lvtest::read_file(s.dir.file("a.bin")), all);
    EXPECT_NE(got.find("?Directory name not allowed"), std::string::npos) << got;
}
