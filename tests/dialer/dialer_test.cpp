// The dialer in-process: what the modems' answers mean (verbal, V.25bis
// and numeric tables), the dial command built from the setting, the
// response reader, speed matching, the dialing directory, SET DIAL and
// SHOW DIAL through the command loop, and dials on the fake line where the
// line itself is the point: a dead line, the carrier wait, Ctrl-C, and
// hanging up by DTR.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <thread>
#include <unistd.h>

#include "comm/line.h"
#include "command/fields.h"
#include "command/loop.h"
#include "command/set.h"
#include "core/platform/platform.h"
#include "core/program.h"
#include "core/settings.h"
#include "dialer/dialer.h"
#include "protocol/packet.h"
#include "script/macros.h"
#include "support/lvtest.h"

using namespace lv;

namespace {

// Fresh dialer, settings and command state; output collected.
struct Fresh {
    // Everything the code under test writes through parser_state.sink ends up here, so has() can
    // search one string per test.
    std::string out;
    // Resets every global the dialer reads, so no row sees the dial, settings or parser state left
    // by an earlier row or test.
    Fresh() {
        dial = DialState{};
        settings = Settings{};
        core = CoreState{};
        core.background_mode = 0;
        core.local = 1;
        core.speed = 9600;
        parser_state = ParserState{};
        // Set after the ParserState reset, because that reset would otherwise drop the sink again.
        parser_state.sink = &out;
        // A new deadline stack gives the frame counts checked later a known start, so a frame left
        // behind by a dial shows up as a size change.
        plat_deadlines = DeadlineStack{};
    }
    // Puts the globals back and returns the interrupt mode to system, because the interrupt test
    // switches it to trap.
    ~Fresh() {
        line_close();
        dial = DialState{};
        settings = Settings{};
        core = CoreState{};
        parser_state = ParserState{};
        plat_set_interrupt_mode(InterruptMode::system);
    }
    bool has(const std::string& s) const { return out.find(s) != std::string::npos; }
};

// Wall time in milliseconds on the steady clock, used to prove that a dial or read ended long
// before its time-out.
int64_t ms_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 t)
        .count();
}

} // namespace

// Every keyword with a nonzero value must resolve to a record with a positive dial time and a dial
// string that has a %s for the number; value 0 is skipped because modem_info(0) is null.
TEST(DialTables, EveryFamilyHasItsRecordAndEveryKeywordItsFamily) {
    for (int i = 0; i < modem_type_count; ++i) {
        int v = modem_types[i].value;
        if (v == 0) continue;
        const ModemInfo* m = modem_info(v);
        ASSERT_NE(m, nullptr) << modem_types[i].name;
        EXPECT_GT(m->dial_time, 0) << modem_types[i].name;
        ASSERT_NE(m->dial_string, nullptr) << modem_types[i].name;
        EXPECT_NE(std::string(m->dial_string).find("%s"), std::string::npos) << modem_types[i].name;
    }
    // Each base type is named by some keyword, and the families with a
    // hang-up string are exactly those that can be told to hang up.
    for (int b = 1; b <= MDM_BASES; ++b) {
        // Each base from 1 to MDM_BASES is named by some keyword.
        EXPECT_NE(modem_keyword(b), nullptr) << b;
        const ModemInfo& m = modem_families[b];
        // Only one direction is checked: a family with has_ok must have a hang-up string.
        if (m.has_ok) {
            EXPECT_NE(m.hangup_string, nullptr) << b;
        }
    }
    EXPECT_EQ(modem_info(0), nullptr);
    EXPECT_EQ(modem_info(-1), nullptr);
    // Keyword 20 is "courier", the same base the SHOW COMM test reports as "courier or sportster".
    EXPECT_EQ(std::string(modem_keyword(20)), "courier");
    // modem_info maps 0x815 to family 21's record rather than to an entry of its own.
    EXPECT_EQ(modem_info(0x815), &modem_families[21]);
}

// dial_format replaces only the first %s and copies every other % sequence as it stands. For "%%s"
// with "9", the first % is copied and "%s" becomes 9, giving "%9", so %% is not an escape.
TEST(DialFormat, TheNumberReplacesTheFirstPercentSAndNothingElseIsFormatted) {
    struct Row {
        const char* fmt;
        const char* number;
        const char* want;
    } rows[] = {
        {"ATD%s\r", "5551234", "ATD5551234\r"}, {"ATDT%s%s%n", "5551234", "ATDT5551234%s%n"},
        {"%d%x%s%p", "1", "%d%x1%p"},           {"%%s", "9", "%9"},
        {"\016D '%s'\r", "12", "\016D '12'\r"}, {"no number", "5", "no number"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(dial_format(r.fmt, r.number), r.want) << r.fmt;
}

// Each row asks one family how it reads one line. RRING and RINGING are ignored while RING is
// DIA_RING, so the matches cannot simply test whether the line starts with RING. An echoed ATD
// line and family 17's CONNECT give ANS_NONE, meaning the line is not an answer.
TEST(DialAnswers, VerbalLinesByFamily) {
    struct Row {
        int base;
        const char* line;
        int want;
    } rows[] = {
        {10, "CONNECT 2400\r", ANS_CONNECT},
        {10, "NO CARRIER\r", DIA_NOCARRIER},
        {10, "NO DIAL TONE\r", DIA_NODIALTONE},
        {10, "BUSY\r", DIA_BUSY},
        {10, "RRING\r", ANS_IGNORE},
        {10, "RINGING\r", ANS_IGNORE},
        {10, "RING\r", DIA_RING},
        {10, "VOICE\r", DIA_VOICE},
        {10, "ATD5551234\r", ANS_NONE},
        {20, "ERROR\r", DIA_ERROR},
        {21, "CONNECT FAST/LORV\r", ANS_CONNECT},
        {1, "DENIED\r", DIA_REFUSED},
        {2, "WRONG ADDRESS\r", DIA_REFUSED},
        {3, "No Dial Tone\r", DIA_NODIALTONE},
        {3, "Answered\r", ANS_CONNECT},
        {5, "\016A\r", ANS_CONNECT},
        {8, "Speed:)\r", DIA_ERROR},
        {9, "NO CONNECT\r", ANS_FAIL},
        {9, "ON LINE\r", ANS_CONNECT},
        {11, "NO RING\r", DIA_NOCARRIER},
        {12, "FAILED CALL\r", ANS_FAIL},
        {15, "Online!\r", ANS_CONNECT},
        {16, "CALL FAILED\r", DIA_NOCARRIER},
        {17, "CONNECT\r", ANS_NONE},
        {18, "CALLING\r", ANS_IGNORE},
        {18, "INVALID GROUP NAME\r", DIA_REFUSED},
        {19, "NO CONNECT\r", DIA_NOCARRIER}, // found before "CONNECT"
        {19, "CONNECT\r", ANS_CONNECT},
        // The df100 answers are one letter, compared without the line end.
        {7, "A\r", ANS_CONNECT},
        {7, "N\n", DIA_NOANSWER},
        {7, "E\r", DIA_ERROR},
        {7, "R\r", DIA_ERROR},
        {7, "Attached\r", ANS_CONNECT},
        {8, "A\r", ANS_NONE},
    };
    // The base and the line go into the failure message, because several rows share a base or a
    // line.
    for (const Row& r : rows)
        EXPECT_EQ(verbal_answer(r.base, r.line), r.want) << r.base << " " << r.line;
}

// verbal_speed reads the digits after "CONNECT " and stops at the first non-digit, so "14400/ARQ"
// gives 14400. A leading newline is skipped. "CONNECT " with no line end gives 300, "CONNECT \r"
// and "CONNECT FAST" give 0, and a line without "CONNECT " gives -1.
TEST(DialAnswers, ConnectSpeedOfAVerbalLine) {
    struct Row {
        const char* line;
        long want;
    } rows[] = {
        {"CONNECT 2400\r", 2400},   {"CONNECT 14400/ARQ\r", 14400},
        {"\nCONNECT 9600\r", 9600}, {"CONNECT ", 300},
        {"CONNECT \r", 0},          {"CONNECT FAST\r", 0},
        {"CONNECT\r", -1},          {"NO CARRIER\r", -1},
    };
    for (const Row& r : rows)
        EXPECT_EQ(verbal_speed(r.line), r.want) << r.line;
}

// v25_answer returns the code and may rewrite the text that a failure report shows. Known CFI
// reasons become text such as "ET: Busy". An unknown reason (ZZ) gives ANS_FAIL and keeps the raw
// line, and INV is cut down to "INV". Family 22 takes any line, even HELLO, as a connect.
TEST(DialAnswers, V25bisAnswers) {
    struct Row {
        int base;
        const char* line;
        int want;
        // Starts as the raw line, because v25_answer edits it in place.
        const char* text; // what the failure report shows
    } rows[] = {
        {4, "CNX\r\n", ANS_CONNECT, "CNX\r\n"},
        {4, "CFI ET\r\n", DIA_BUSY, "ET: Busy"},
        {4, "CFI NT\r\n", DIA_NOANSWER, "NT: No answer"},
        {4, "CFI CB\r\n", DIA_LOCALBUSY, "CB: Local DCE Busy"},
        {4, "CFI FC\r\n", DIA_REFUSED, "FC: Forbidden call"},
        {4, "CFI ZZ\r\n", ANS_FAIL, "CFI ZZ\r\n"},
        {4, "INV\r\n", DIA_ERROR, "INV"},
        {4, "INC\r\n", DIA_RING, "INC: Incoming call"},
        {4, "DLC\r\n", DIA_NOANSWER, "DLC: Delayed call"},
        {4, "HELLO\r\n", ANS_IGNORE, "HELLO\r\n"},
        {22, "HELLO\r\n", ANS_CONNECT, "HELLO\r\n"},
    };
    for (const Row& r : rows) {
        std::string text = r.line;
        // The text is passed by reference, so the check on the next line sees what v25_answer left
        // in it.
        EXPECT_EQ(v25_answer(r.base, r.line, text), r.want) << r.line;
        EXPECT_EQ(text, r.text) << r.line;
    }
}

// numeric_answer sets the speed to 0 when a code carries no rate and to the rate when it does, for
// example code 13 gives 14400. The message is null for a connect. Family 21 reads some codes
// differently from family 10: code 50 is a connect, 54 is no prompt tone, and 52 gives a
// "Ringing..." message but is still ignored.
TEST(DialAnswers, NumericResultCodes) {
    struct Row {
        int base, code;
        int want;
        long speed;
        const char* msg;
    } rows[] = {
        {10, 1, ANS_CONNECT, 0, nullptr},
        {10, 3, DIA_NOCARRIER, 0, "\r\n No Carrier.\r\n"},
        {10, 7, DIA_BUSY, 0, "\r\n Busy.\r\n"},
        {10, 10, ANS_CONNECT, 2400, nullptr},
        {10, 13, ANS_CONNECT, 14400, nullptr},
        {10, 46, ANS_CONNECT, 8880, nullptr},
        {10, 49, ANS_CONNECT, 12000, nullptr},
        {10, 50, ANS_IGNORE, 0, nullptr},
        {21, 50, ANS_CONNECT, 0, nullptr},
        {21, 54, DIA_NODIALTONE, 0, "\r\n No Prompttone.\r\n"},
        {10, 54, ANS_IGNORE, 0, nullptr},
        {21, 52, ANS_IGNORE, 0, " Ringing...\r\n"},
        {10, 99, ANS_IGNORE, 0, nullptr},
    };
    for (const Row& r : rows) {
        // The values -1 and "x" are sentinels, so a row fails if numeric_answer leaves the speed
        // or the message unwritten.
        long speed = -1;
        const char* msg = "x";
        EXPECT_EQ(numeric_answer(r.base, r.code, &speed, &msg), r.want) << r.code;
        EXPECT_EQ(speed, r.speed) << r.code;
        EXPECT_STREQ(msg, r.msg) << r.code;
    }
}

// CR, LF and TAB pass through unchanged, and other control codes are shown in caret form: 27 as
// ^[, 7 as ^G, 0 as ^@, 127 as ^? and 31 as ^_.
TEST(DialAnswers, TheDialogueIsShownWithControlCharactersVisible) {
    std::string shown;
    for (int c : {int('O'), int('K'), 13, 10, 9, 27, int('['), int('2'), int('J'), 7, 0, 127, 31})
        shown += dial_visible(c);
    EXPECT_EQ(shown, "OK\r\n\t^[[2J^G^@^?^_");
}

// read_ok on the fake line: what was fed decides the result, the numeric
// flag and whether the modem echoes.
TEST(DialReader, GetokResults) {
    // A row with strict 1 and "ATS7=37\r4\r" reads the numeric code 4 as a failure (-1). With
    // strict on, an echoed "ATZ0" gives 0 (no answer), while without strict the trailing 0 counts
    // as numeric OK.
    struct Row {
        const char* fed;
        int strict;
        int want;
        bool numeric;
        bool echo;
    } rows[] = {
        {"ATQ0S2=43\r\r\nOK\r\n", 1, 1, false, true},
        {"\r\nERROR\r\n", 1, -1, false, false},
        {"0\r", 1, 1, true, false},
        {"ATQ0S2=43\r0\r", 1, 1, true, true},
        {"ATS7=37\r4\r", 1, -1, true, true},
        // An echoed command ending in 0 is no numeric answer when strict.
        {"ATZ0\r", 1, 0, false, true},
        {"ATZ0\r", 0, 1, true, true},
        {"at&f\r\r\nOK\r\n", 1, 1, false, true},
    };
    for (const Row& r : rows) {
        // Each row gets fresh globals and a fresh fake line, because read_ok changes
        // dial.dialing_type and dial.modem_echoes.
        Fresh f;
        FakeLine line;
        ASSERT_EQ(line_open_fake(line), 0);
        // Base 10 with no numeric flag, so any MDM_NUMERIC bit seen afterwards was set by read_ok
        // itself.
        dial.dialing_type = 10;
        line.feed(r.fed);
        EXPECT_EQ(read_ok(1, r.strict), r.want) << r.fed;
        EXPECT_EQ((dial.dialing_type & MDM_NUMERIC) != 0, r.numeric) << r.fed;
        EXPECT_EQ(dial.modem_echoes != 0, r.echo) << r.fed;
        // read_ok must pop whatever deadline frame it pushed, leaving the stack at the size it had
        // before the call.
        EXPECT_EQ(plat_deadlines.at.size(), 1u) << "getok left its frame behind";
    }
}

// A hung-up line makes the read fail, and read_ok returns -1 well before its 5-second wait would
// run out.
TEST(DialReader, AFailedReadEndsGetokAtOnce) {
    Fresh f;
    FakeLine line;
    ASSERT_EQ(line_open_fake(line), 0);
    line.hungup = true;
    dial.dialing_type = 10;
    auto t = std::chrono::steady_clock::now();
    EXPECT_EQ(read_ok(5, 1), -1);
    EXPECT_LT(ms_since(t), 2000);
}

// match_speed reports a change only after the line accepts it. The 14400 attempt leaves both
// core.speed and the line at 9600 and prints a warning. With speed-matching off, even a supported
// rate such as 1200 is not applied.
TEST(DialReader, SpeedMatchingReportsOnlyWhatTheLineTook) {
    Fresh f;
    FakeLine line;
    ASSERT_EQ(line_open_fake(line), 0);
    line.speed = 9600;
    match_speed(14400); // no such rate on this platform
    EXPECT_TRUE(f.has(" Warning: speed change to 14400 failed.\r\n")) << f.out;
    EXPECT_FALSE(f.has("Speed changed")) << f.out;
    EXPECT_EQ(core.speed, 9600);
    EXPECT_EQ(line.speed, 9600);
    match_speed(2400);
    EXPECT_TRUE(f.has(" Speed changed to 2400.\r\n")) << f.out;
    EXPECT_EQ(core.speed, 2400);
    EXPECT_EQ(line.speed, 2400);
    dial.speed_matching = 0;
    match_speed(1200);
    EXPECT_EQ(line.speed, 2400);
}

// "home" matches exactly even though "homeoffice" comes first, while the abbreviations "homeo" and
// "HOM" resolve case-insensitively to the earlier homeoffice line. Braces keep "555 4321" as one
// number, and a trailing parity word sets the parity. Blank and whitespace-only lines are skipped.
// "homeoffices" is longer than any name, so it is not found.
TEST(DialDirectory, ExactNamesBeforeAbbreviationsWithSpeedAndParity) {
    lvtest::TempDir d;
    std::string path = d.file("phones");
    lvtest::write_file(path, "homeoffice 5559999\n"
                             "home 5551234 2400 even   \n"
                             "\n"
                             "   \t\n"
                             "Work {555 4321} = odd\n"
                             "nonum = 1200\n"
                             "fast 5550000 7200\n");
    struct Row {
        const char* name;
        bool found;
        const char* number;
        long speed;
        int parity;
        const char* shown;
    } rows[] = {
        {"home", true, "5551234", 2400, PAR_EVEN, " From dialing directory %s: home=5551234\n"},
        {"homeo", true, "5559999", 9600, PAR_NONE,
         " From dialing directory %s: homeoffice=5559999\n"},
        {"HOM", true, "5559999", 9600, PAR_NONE,
         " From dialing directory %s: homeoffice=5559999\n"},
        {"work", true, "555 4321", 9600, PAR_ODD, " From dialing directory %s: Work=555 4321\n"},
        {"nonum", true, "", 9600, PAR_NONE, " From dialing directory %s: nonum=\n"},
        {"fast", true, "5550000", 9600, PAR_NONE, "\n Can't set speed to 7200\n"},
        {"x", false, "", 9600, PAR_NONE, " x not in %s\n"},
        {"homeoffices", false, "", 9600, PAR_NONE, " homeoffices not in %s\n"},
    };
    for (const Row& r : rows) {
        Fresh f;
        FakeLine line;
        ASSERT_EQ(line_open_fake(line), 0);
        dial.directory = path;
        // Reopened on every row because Fresh resets dial, which drops the file, so each lookup
        // reads from the start of the file.
        dial.directory_file.reset(std::fopen(path.c_str(), "r"));
        ASSERT_TRUE(dial.directory_file);
        std::optional<std::string> got = directory_lookup(r.name, dial.directory_file.get());
        EXPECT_EQ(got.has_value(), r.found) << r.name;
        if (got) {
            EXPECT_EQ(*got, r.number) << r.name;
        }
        // The line keeps 9600 for every row: "=" leaves the speed alone, and 2400 applies only on
        // the home row. For the unsupported 7200 the number is still returned, together with the
        // "Can't set speed" report.
        EXPECT_EQ(line.speed, r.speed) << r.name;
        EXPECT_EQ(settings.parity, r.parity) << r.name;
        char want[256];
        // The expected texts carry a %s where the directory path appears, filled in here.
        std::snprintf(want, sizeof want, r.shown, path.c_str());
        EXPECT_TRUE(f.has(want)) << r.name << "\n" << f.out;
    }
}

namespace {

// The command loop fed with keys, as at the prompt.
struct Commands : Fresh {
    // Builds the command loop on top of Fresh. no_init_file keeps command_setup from reading an
    // init file, so only the fed keys set anything.
    Commands() {
        core.no_init_file = true;
        init_buffers(START_BUFFER_SIZE, START_BUFFER_SIZE);
        loop = LoopState{};
        command_setup();
        loop.command_retry = 0; // an error costs only its own command
        // Set again after command_setup, so output lands in out whatever setup did to the parser
        // state.
        parser_state.sink = &out;
        parser_state.use_feed = true;
    }
    // Resets script and loop state before Fresh's destructor resets the rest.
    ~Commands() {
        script_reset();
        loop = LoopState{};
    }
    // The loop ends only when parse_commands returns nonzero, so the appended "server" command
    // after the test's own keys is what makes run return.
    void run(const std::string& cmds) {
        parser_state.feed = cmds + "server\r";
        parser_state.feed_pos = 0;
        for (;;)
            if (parse_commands(0)) return;
    }
};

} // namespace

// Each row runs one SET DIAL command in a fresh loop and reads back the stored value. A refused
// command keeps the default: timeout 10001 leaves 0, and a dial-command without %s leaves "". The
// text "{ATZ\13}" stores a real CR. "ATDT%s%s%n" is accepted, because formatting only ever fills
// the first %s.
TEST(SetDial, EachSettingStoresOrRefusesWithItsMessage) {
    lvtest::TempDir d;
    lvtest::write_file(d.file("dir1"), "a 1\n");
    lvtest::write_file(d.file("dir2"), "b 2\n");
    struct Row {
        std::string cmd;
        const char* msg; // expected in the output ("" none)
        std::function<std::string()> get;
        std::string want;
    } rows[] = {
        {"set dial display on", "", [] { return std::to_string(dial.display); }, "1"},
        {"set dial hangup off", "", [] { return std::to_string(dial.hangup); }, "0"},
        {"set dial modem-hangup off", "", [] { return std::to_string(dial.modem_hangup_on); }, "0"},
        {"set dial speed-matching off", "", [] { return std::to_string(dial.speed_matching); },
         "0"},
        {"set dial mnp-enable on", "", [] { return std::to_string(dial.mnp); }, "1"},
        {"set dial lorvet-spoof on", "", [] { return std::to_string(dial.spoof); }, "1"},
        {"set dial timeout 200", "", [] { return std::to_string(dial.timeout); }, "200"},
        {"set dial timeout 10001", "?Sorry, 10000 is the maximum\n",
         [] { return std::to_string(dial.timeout); }, "0"},
        {"set dial init-string {ATZ\\13}", "", [] { return dial.init; }, "ATZ\r"},
        {"set dial prefix 9,", "", [] { return dial.prefix; }, "9,"},
        {"set dial dial-command {ATDT%s\\13}", "", [] { return dial.command; }, "ATDT%s\r"},
        {"set dial dial-command ATDP", "?Dial-command must contain \"%s\" for phone number.\n",
         [] { return dial.command; }, ""},
        {"set dial dial-command ATDT%s%s%n", "", [] { return dial.command; }, "ATDT%s%s%n"},
        {"set dial directory " + d.file("dir1"), "", [] { return dial.directory; }, d.file("dir1")},
        {"set dial directory " + d.file("dir*"), "?Wildcards not allowed\n",
         [] { return dial.directory; }, ""},
        {"set dial directory " + d.file("missing"), "?No files match",
         [] { return dial.directory; }, ""},
    };
    for (const Row& r : rows) {
        Commands s;
        s.run(r.cmd + "\r");
        // When no message is expected, the output must contain no "?" at all, since refusals start
        // with one.
        if (*r.msg)
            EXPECT_TRUE(s.has(r.msg)) << r.cmd << "\n" << s.out;
        else
            EXPECT_FALSE(s.has("?")) << r.cmd << "\n" << s.out;
        EXPECT_EQ(r.get(), r.want) << r.cmd;
    }
    // An empty text removes a setting; a new directory closes the old one.
    Commands s;
    // One run sets and then empties both settings. Emptying the directory must also close the file
    // the first SET opened.
    s.run("set dial init-string ATZ\rset dial init-string\rset dial directory " + d.file("dir1") +
          "\rset dial directory\r");
    EXPECT_EQ(dial.init, "");
    EXPECT_EQ(dial.directory, "");
    EXPECT_FALSE(dial.directory_file);
}

// SHOW DIAL prints control characters as \{n}, and SET MODEM hayes brings in the hayes init and
// dial strings. Setting core.local to 0 is what makes SHOW COMM report that no line has been
// selected.
TEST(SetDial, ShowDialAndTheModemLine) {
    Commands s;
    core.local = 0;
    s.run(
        "set modem hayes\rset dial prefix {9,\\27x}\rset dial timeout 30\rshow dial\rshow comm\r");
    EXPECT_TRUE(s.has(" Dial directory: (none)\n"
                      " Dial hangup: on, dial modem-hangup: on\n"
                      " Dial lorvet-spoof: off, dial display: off\n"
                      " Dial speed-matching: on, dial mnp-enable: off\n"
                      " Dial init-string: ATQ0S2=43\\{13}\n"
                      " Dial dial-command: ATD%s\\{13}\n"
                      " Dial prefix: 9,\\{27}x\n"
                      " Dial timeout: 30 sec, Redial number: (none)\n"))
        << s.out;
    EXPECT_TRUE(s.has(" Communication device not yet selected with SET LINE\n Modem: hayes\n"))
        << s.out;
    Commands c;
    // With no modem type set, SHOW COMM names the first keyword of value 0 together with this
    // model. SET MODEM must clear the model, and base 20 prints both of its keywords.
    dial.telebit_model = 8;
    c.run("show comm\rset modem sportster\rshow comm\r");
    // No modem type: the first keyword with value 0 names it.
    EXPECT_TRUE(c.has("Modem: direct (T3000)\n")) << c.out;
    EXPECT_TRUE(c.has("Modem: courier or sportster\n")) << c.out;
    EXPECT_EQ(dial.telebit_model, 0) << "SET MODEM forgets the model";
}

// Each refusal happens before any line I/O, sets dial_status and is also visible through the
// dialstatus variable. Missing DIAL text and a REDIAL with no earlier number give -1, while a
// missing modem or line gives its own code.
TEST(SetDial, RefusalsBeforeTheLineIsTouched) {
    struct Row {
        const char* cmds;
        const char* msg;
        int status;
    } rows[] = {
        {"redial\r", "?No DIAL command given yet\n", -1},
        {"dial\r", "?You must specify a number to dial\n", -1},
        {"dial 5551234\r", "Sorry, you must SET MODEM first\n", DIA_NOMODEM},
        {"set modem hayes\rdial 5551234\r", "Sorry, you must SET LINE or SET HOST first\n",
         DIA_NOLINE},
    };
    for (const Row& r : rows) {
        Commands s;
        core.local = 0;
        s.run(r.cmds);
        EXPECT_TRUE(s.has(r.msg)) << r.cmds << "\n" << s.out;
        EXPECT_EQ(dial.dial_status, r.status) << r.cmds;
        EXPECT_EQ(builtin_variable("dialstatus"), std::to_string(r.status)) << r.cmds;
    }
    // With a line open but the speed at -1, the dial stops at the speed check and nothing is
    // written to the line.
    Commands s;
    FakeLine line;
    ASSERT_EQ(line_open_fake(line), 0);
    core.speed = -1;
    s.run("set modem hayes\rdial 5551234\r");
    EXPECT_TRUE(s.has("Sorry, you must SET SPEED first\n")) << s.out;
    EXPECT_EQ(dial.dial_status, DIA_NOSPEED);
    EXPECT_EQ(line.out, "");
}

// A 200-character prefix plus a 57-digit number, and then a 250-character dial command plus a
// 7-digit number, are each refused before dialing. Each returns 0 with dial_status -1 and leaves
// the deadline stack at one frame.
TEST(SetDial, OverlongPrefixOrDialCommandIsRefusedWithNoResult) {
    Commands s;
    FakeLine line;
    ASSERT_EQ(line_open_fake(line), 0);
    settings.modem_type = 13;
    dial.hangup = 0;
    dial.prefix = std::string(200, '9');
    EXPECT_EQ(dial_number(std::string(57, '1')), 0);
    EXPECT_TRUE(s.has("DIAL prefix + phone number too long!\n")) << s.out;
    EXPECT_EQ(dial.dial_status, -1);
    dial.prefix.clear();
    dial.command = std::string(250, 'X') + "%s";
    EXPECT_EQ(dial_number("1234567"), 0);
    EXPECT_TRUE(s.has("DIAL command + phone number too long!\n")) << s.out;
    EXPECT_EQ(dial.dial_status, -1);
    EXPECT_EQ(plat_deadlines.at.size(), 1u);
}

// ---- Dials on the fake line ---------------------------------------------------------

TEST(FakeDial, ADeadLineEndsTheDialAtOnce) {
    // Families that fail at different stages still all stop quickly on a hung-up line, each with
    // its own report and status.
    struct Row {
        int modem;
        const char* msg;
        int status;
    } rows[] = {
        // attdtdm: a BREAK wakes it, so the dead line shows while reading answers.
        {1, "DIAL Failure: Call not completed.", DIA_NOCODE},
        // gdc: the dead line shows while waiting for the wake-up prompt.
        {9, "DIAL Failure: Error initializing modem.", DIA_INIT},
        // hayes: every attempt of the initialisation fails at once.
        {10, "DIAL Failure: Error initializing modem.", DIA_INIT},
    };
    for (const Row& r : rows) {
        Fresh f;
        FakeLine line;
        ASSERT_EQ(line_open_fake(line), 0);
        settings.modem_type = r.modem;
        dial.hangup = 0;
        // The fake line is hung up before dialing, so every read fails.
        line.hungup = true;
        auto t = std::chrono::steady_clock::now();
        EXPECT_EQ(dial_number("5551234"), 0);
        // The dial time-out is 27 seconds or more: a dead line must not wait for it.
        EXPECT_LT(ms_since(t), 8000) << r.modem;
        EXPECT_TRUE(f.has(r.msg)) << r.modem << "\n" << f.out;
        EXPECT_EQ(dial.dial_status, r.status) << r.modem;
    }
}

// Type 13 sends only the number and then waits for carrier, collecting modem text meanwhile. The
// 306 fed characters arrive as 256 and then 50. The message is the last 50 (44 A's, then ESC
// [2JZZ) with the ESC left out, giving 49 shown characters.
TEST(FakeDial, CarrierWaitKeepsABoundedModemMessage) {
    Fresh f;
    FakeLine line;
    ASSERT_EQ(line_open_fake(line), 0);
    settings.modem_type = 13; // unknown: only the carrier tells
    dial.timeout = 1;
    line.carrier = false;
    std::string noise(300, 'A');
    noise += "\033[2JZZ";
    line.feed(noise);
    EXPECT_EQ(dial_number("5551234"), 0);
    // Two rounds: 256 characters, then the 50 that are left. The message
    // is the last read and nothing of the one before (the escape dropped).
    size_t at = f.out.find("Modem message: \"");
    ASSERT_NE(at, std::string::npos) << f.out;
    // The offset 16 is the length of the text Modem message: followed by a space and the opening
    // quote.
    size_t end = f.out.find('"', at + 16);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(f.out.substr(at + 16, end - at - 16), std::string(44, 'A') + "[2JZZ");
    EXPECT_EQ(dial.dial_status, DIA_NOCODE);
    // For this type the only thing written to the line is the number followed by CR, with no init
    // or dial command.
    EXPECT_EQ(line.out, "5551234\r");

    // With the carrier there the call is complete and the line is
    // conditioned for use after dialing.
    Fresh g;
    // g resets the globals again while f is still alive, so its output goes to g.out and not to
    // f.out.
    FakeLine l2;
    ASSERT_EQ(line_open_fake(l2), 0);
    settings.modem_type = 13;
    dial.timeout = 5;
    // With carrier present the dial succeeds (1), reports the call complete with a bell, sets
    // status 0 and puts the line into FLOW_DIALED.
    EXPECT_EQ(dial_number("5551234"), 1);
    EXPECT_TRUE(g.has(" Call complete.\a\n")) << g.out;
    EXPECT_EQ(dial.dial_status, 0);
    EXPECT_EQ(l2.flow, FLOW_DIALED);
}

// Ctrl-C ends the dial with its report; Ctrl-Break keeps the ordinary trap
// and leaves through the command level. Either way the parity, the
// deadline stack and the buffers are as before the dial.
TEST(FakeDial, InterruptsEndTheDialAndPutEverythingBack) {
    // SIGINT must end do_dial normally with the interrupt report. SIGQUIT must come out as an
    // Interrupted exception, leaving the status at DIA_NORESULT. Both cases must restore the same
    // state.
    for (int sig : {SIGINT, SIGQUIT}) {
        Commands s;
        FakeLine line;
        ASSERT_EQ(line_open_fake(line), 0);
        // Trap mode turns the signals into the dialer's interrupt handling instead of the system
        // default.
        plat_set_interrupt_mode(InterruptMode::trap);
        settings.modem_type = 13;
        settings.parity = PAR_EVEN;
        dial.timeout = 60;
        line.carrier = false;
        // Any alarm is disarmed before the frame count is taken, so the count measures only what
        // the dial adds.
        plat_alarm(0);
        size_t frames = plat_deadlines.at.size();
        // The signal is sent 1.5 seconds in, while the dial is still waiting up to 60 seconds for
        // a carrier that never comes.
        std::thread press([sig] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            kill(getpid(), sig);
        });
        auto t = std::chrono::steady_clock::now();
        parser_init(0);
        // do_dial takes its number from the parser's command text, so the parser is initialised
        // and fed first.
        parser_state.command_text = "5551234\r";
        int r = -1, caught = 0;
        try {
            r = do_dial(XXDIAL);
        } catch (const Interrupted& i) {
            caught = i.sig;
        }
        press.join();
        // 20 seconds is far below the 60-second carrier wait, so passing proves that the signal,
        // not the time-out, ended the dial.
        EXPECT_LT(ms_since(t), 20000);
        if (sig == SIGINT) {
            EXPECT_EQ(r, 0);
            EXPECT_TRUE(s.has("DIAL Failure: Interrupted.\n")) << s.out;
            EXPECT_EQ(dial.dial_status, DIA_INTERRUPT);
        } else {
            EXPECT_EQ(caught, SIGQUIT);
            EXPECT_EQ(dial.dial_status, DIA_NORESULT);
        }
        // Parity, deadline frames, the alarm, the active flag and the answer buffer must all be
        // back to their pre-dial state, whichever way the dial ended.
        EXPECT_EQ(settings.parity, PAR_EVEN) << "parity put back after " << sig;
        EXPECT_EQ(plat_deadlines.at.size(), frames) << "the dial's alarm frame is gone";
        EXPECT_EQ(plat_alarm_left_ms(), -1) << "no alarm left armed";
        EXPECT_FALSE(dial.active);
        EXPECT_TRUE(dial.answer_line.empty());
    }
}

// With modem-hangup off, HANGUP writes nothing to the line. Instead it drops the 'D' signal and
// raises it again at least 500 ms later, and reports success.
TEST(FakeDial, HangupFallsBackToDtrWhenModemHangupIsOff) {
    Commands s;
    FakeLine line;
    ASSERT_EQ(line_open_fake(line), 0);
    settings.modem_type = 10;
    s.run("set dial modem-hangup off\rhangup\r");
    EXPECT_EQ(line.out, "") << "no escape or hang-up string";
    ASSERT_EQ(line.events.size(), 2u);
    EXPECT_EQ(line.events[0].sig, 'D');
    EXPECT_EQ(line.events[0].on, 0);
    EXPECT_EQ(line.events[1].on, 1);
    EXPECT_GE(line.events[1].ms - line.events[0].ms, 500);
    EXPECT_EQ(core.success, 1);
}
