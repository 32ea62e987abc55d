// The transfer display drawn into a screen model, the statistics report and
// the packet-log line of a login.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/log.h"
#include "core/platform/platform.h"
#include "core/program.h"
#include "core/settings.h"
#include "lvtest.h"
#include "protocol/encode.h"
#include "protocol/packet.h"
#include "protocol/xfer.h"
#include "protocol/xfer_display.h"
#include "vtgrid.h"

using namespace lv;

namespace {

const std::string FULL = "\xE2\x96\x88", HALF = "\xE2\x96\x92";

// Each test starts from freshly reset global states, with display output captured instead of
// written, as a local, non-quiet sender at 9600 bps working from a file list with binary mode on;
// each test then picks its display style through settings.transfer_display.
struct Display : ::testing::Test {
    void SetUp() override {
        scr = ScreenState{};
        // Capture mode collects everything the display writes into scr.captured, which grid() and
        // the string checks read.
        scr.capturing = true;
        scr.utf8 = 1;
        pkt = PacketState{};
        neg = NegState{};
        xfer = XferState{};
        enc = EncState{};
        stats = StatState{};
        settings = Settings{};
        settings.binary = 1;
        // The display draws only while this is on; errors are the exception, as
        // ErrorsShowEvenWithTheDisplayOff checks.
        core.transfer_display_on = true;
        core.quiet = 0;
        core.local = 1;
        // The statistics report takes its transmission rate and its efficiency from this speed.
        core.speed = 9600;
        pkt.activity = 2;
        xfer.send_source = 1; // sending from a file list, not standard input
    }
    void TearDown() override {
        // Turning the display off and dropping the capture keeps one test's screen from carrying
        // into the next.
        core.transfer_display_on = false;
        scr = ScreenState{};
    }
    // The whole capture is replayed into a fresh grid, so each call shows the screen as it stands
    // after every write so far.
    vt::Grid grid() const {
        vt::Grid g;
        g.feed(scr.captured);
        return g;
    }
    // Sets the running byte count and reports data packet 3, the event that makes the display
    // redraw its progress.
    void data_at(int64_t bytes) {
        enc.file_chars = bytes;
        screen(SCR_PACKET, 'D', 3, "");
    }
    // Makes the next rate measurement due without waiting a second.
    void second_passes() { scr.rate_ms -= 2000; }
};

} // namespace

TEST_F(Display, FullscreenBarGrowsToFullAndStartsAgainForTheNextFile) {
    settings.transfer_display = DISPLAY_FULLSCREEN;
    screen(SCR_FILE_NAME, 'F', 0, "first.bin");
    screen(SCR_FILE_SIZE, 0, 10000, "");
    data_at(5000);
    vt::Grid g = grid();
    EXPECT_EQ(g.line(7), "             Sending: first.bin");
    EXPECT_EQ(g.line(8), "           File Type: BINARY");
    EXPECT_EQ(g.line(9), "           File Size: 10000");
    EXPECT_EQ(g.line(10), "        Percent Done: 50");
    // 5000 of 10000 is 50 percent, and each full cell stands for two percent, so 25 cells; the
    // whole bar is 50 cells.
    EXPECT_EQ(g.count(11, FULL), 25);
    // 5100 of 10000 is 51 percent: 25 full cells cover 50 of it, and the odd one percent is a half
    // cell.
    data_at(5100);
    g = grid();
    EXPECT_EQ(g.count(11, FULL), 25);
    EXPECT_EQ(g.count(11, HALF), 1) << "an odd percent ends in a half block";
    // The byte count is set to the announced size before the end, so the bar is drawn full at 50
    // cells.
    enc.file_chars = 10000;
    screen(SCR_FILE_END, ST_OK, 0, "");
    g = grid();
    EXPECT_EQ(g.line(10), "        Percent Done: 100");
    EXPECT_EQ(g.count(11, FULL), 50);
    EXPECT_EQ(g.count(11, HALF), 0);
    EXPECT_EQ(g.line(20), "        Last Message: Transfer OK");

    // The second file of the group starts from an empty bar.
    screen(SCR_FILE_NAME, 'F', 0, "second.bin");
    // A new size clears the bar and the percent field, and redraws the scale line.
    screen(SCR_FILE_SIZE, 0, 1000, "");
    g = grid();
    EXPECT_EQ(g.count(11, FULL), 0);
    EXPECT_EQ(g.line(11),
              "                          ...10...20...30...40...50...60...70...80...90..100");
    EXPECT_EQ(g.line(10), "        Percent Done:");
    // 300 of 1000 is 30 percent, which is 15 full cells.
    data_at(300);
    EXPECT_EQ(grid().count(11, FULL), 15);
    EXPECT_TRUE(grid().stray.empty()) << grid().stray;

    screen(SCR_COMPLETE, 0, 0, "");
    g = grid();
    // Only the first file reached its end, so the summary counts one file and its 10000 bytes.
    EXPECT_NE(g.line(20).find("Files: 1, Total Bytes: 10000"), std::string::npos) << g.line(20);
    EXPECT_EQ(g.line(23), "");
}

TEST_F(Display, FullscreenShowsNamesAndMessagesFromThePeerHarmlessly) {
    settings.transfer_display = DISPLAY_FULLSCREEN;
    screen(SCR_FILE_NAME, 'F', 0,
           "a\x1b[2J\x07"
           "b\x9b"
           "c");
    screen(SCR_ERROR, 0, 0, "bad\x1b]0;title\x07");
    vt::Grid g = grid();
    // Escape shows as ^[, bell as ^G and byte 0x9b as ~^[, so the name can neither clear the
    // screen nor move the cursor.
    EXPECT_EQ(g.line(7), "             Sending: a^[[2J^Gb~^[c");
    EXPECT_EQ(g.line(19), "          Last Error: ? bad^[]0;title^G");
    EXPECT_TRUE(g.stray.empty()) << g.stray;
    // The bell inside the error text was drawn as ^G, so the single bell the grid heard came from
    // the display itself.
    EXPECT_EQ(g.bells, 1) << "only the display's own bell";

    std::string long_name(60, 'n');
    screen(SCR_FILE_NAME, 'F', 0, long_name.c_str());
    // The label takes 22 columns, so a 60-character name is cut to 55 characters plus two dots,
    // ending at column 79.
    EXPECT_EQ(grid().line(7), "             Sending: " + std::string(55, 'n') + "..");
}

TEST_F(Display, StalledLineLeavesTheEstimateBlankAndNeverGoesNegative) {
    settings.transfer_display = DISPLAY_FULLSCREEN;
    screen(SCR_FILE_NAME, 'F', 0, "f");
    screen(SCR_FILE_SIZE, 0, 10000, "");
    // Pulls the rate timestamp back by two seconds so that the next packet takes a measurement.
    second_passes();
    data_at(0); // nothing moved for a second: the rate is 0
    vt::Grid g = grid();
    EXPECT_EQ(g.line(13), "  Transfer Rate, CPS: 0");
    // When the rate is zero, no time can be divided out, so the field stays blank rather than
    // showing a huge or invalid value.
    EXPECT_EQ(g.line(12), " Estimated Time Left:");
    second_passes();
    data_at(5000);
    g = grid();
    // Half the file went by in one measured second, so only a single-digit number of seconds can
    // remain; the check matches only that much.
    EXPECT_NE(g.line(12).find("00:00:0"), std::string::npos) << g.line(12);
    second_passes();
    data_at(20000); // more than the announced size
    // 20000 bytes overruns the announced 10000, so the bytes left would be negative; the estimate
    // stops at zero.
    EXPECT_NE(grid().line(12).find("00:00:00"), std::string::npos) << grid().line(12);
}

TEST_F(Display, CrtAndSerialStyles) {
    settings.transfer_display = DISPLAY_CRT;
    screen(SCR_FILE_NAME, 'F', 0, "half.bin");
    screen(SCR_FILE_SIZE, 0, 10000, "");
    xfer.current_file_size = 10000;
    data_at(5000);
    EXPECT_NE(scr.captured.find("Sending: half.bin\nSize: 10000, Type: binary\n"),
              std::string::npos)
        << scr.captured;
    // In crt style one line is rewritten in place: a carriage return, the byte count right-aligned
    // in nine columns, then the percent.
    EXPECT_NE(scr.captured.find("\r     5000   50%"), std::string::npos) << scr.captured;
    screen(SCR_PACKET, 'Z', 4, "");
    EXPECT_EQ(scr.captured.find('Z'), std::string::npos) << "crt leaves out the End-of-file letter";
    screen(SCR_FILE_END, ST_OK, 0, "");
    EXPECT_NE(scr.captured.find("  100%"), std::string::npos);
    EXPECT_EQ(scr.captured.substr(scr.captured.size() - 7), " [OK]\nZ");

    // A fresh capture means the serial checks see only serial output.
    scr = ScreenState{};
    scr.capturing = true;
    settings.transfer_display = DISPLAY_SERIAL;
    // A size of -1 is printed as unknown, and progress then shows as dots rather than as a
    // percent.
    xfer.current_file_size = -1;
    screen(SCR_FILE_NAME, 'F', 0, "five.bin");
    data_at(5000);
    screen(SCR_FILE_END, ST_OK, 0, "");
    EXPECT_NE(scr.captured.find("Size: unknown, Type: binary\n.... [OK]\n"), std::string::npos)
        << scr.captured;
    // An event code outside the known set is reported in the output.
    screen(99, 0, 0, "");
    EXPECT_NE(scr.captured.find("*** screen() called with bad object ***"), std::string::npos);
}

TEST_F(Display, ErrorsShowEvenWithTheDisplayOff) {
    core.transfer_display_on = false;
    screen(SCR_PACKET, 'D', 1, "");
    screen(SCR_ERROR, 0, 0, "Disk full");
    // With the display off, the data packet adds nothing, but the error still appears on its own
    // line after a question mark.
    EXPECT_EQ(scr.captured, "\n?Disk full\n");
}

TEST_F(Display, StatisticsReport) {
    // 900 cps of ten-bit characters is 9000 of 9600 bps, which is 93.75 percent, and the report
    // gives 94.
    EXPECT_EQ(efficiency(900, 9600), 94);
    // Both streams are captured and joined, so the checks hold whichever stream the report uses.
    auto report = [] {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        stats_report();
        std::string o = testing::internal::GetCapturedStdout();
        return o + testing::internal::GetCapturedStderr();
    };
    pkt.retransmissions = 3;
    std::string none = report();
    // Even with no files, the report still ends on the retransmission line; the last 28 characters
    // are exactly that line.
    EXPECT_EQ(none.substr(none.size() - 28), " retransmissions        : 3\n") << none;

    xfer.files_started = 3;
    xfer.files_failed = 1;
    stats.total_file_chars = 9000;
    xfer.transaction_seconds = 10;
    std::string r = report();
    // Three files started and one failed, which leaves two transferred.
    EXPECT_NE(r.find(" files transferred      : 2\n"), std::string::npos) << r;
    EXPECT_NE(r.find(" files not transferred  : 1\n"), std::string::npos) << r;
    EXPECT_NE(r.find(" transmission rate      : 9600 bps\n"), std::string::npos) << r;
    // 9000 characters over 10 seconds gives 900 cps, the same pair checked against efficiency()
    // above.
    EXPECT_NE(r.find(" effective data rate    : 900 cps\n"), std::string::npos) << r;
    EXPECT_NE(r.find(" efficiency (percent)   : 94\n"), std::string::npos) << r;

    // Sizes past 32 bits are counted and divided in 64 bits.
    stats.total_file_chars = int64_t(6) << 30;
    xfer.transaction_seconds = 2;
    // 6 << 30 is 6442450944 bytes, and over 2 seconds that is 3221225472 cps, more than a signed
    // 32-bit value holds.
    EXPECT_NE(report().find(" effective data rate    : 3221225472 cps\n"), std::string::npos);
}

TEST_F(Display, PacketLogHidesTheLoginPassword) {
    lvtest::TempDir dir;
    std::string p = dir.file("p.log");
    ASSERT_GT(log_open(LOG_PACKET, p, false), 0);
    // Builds a packet with sequence 5 and type G; its length character counts the sequence, type
    // and check bytes plus the data.
    auto packet = [](const std::string& data) {
        std::string s = "\x01";
        s += char(32 + 3 + int(data.size()));
        s += char(32 + 5);
        s += 'G';
        s += data;
        s += 'K'; // block check (not examined by the log)
        return s;
    };
    std::string login = packet("I$user&s#Mcr3t"), other = packet("C$/tmp");
    log_packet('s', 5, reinterpret_cast<const unsigned char*>(login.data()), int(login.size()));
    log_packet('r', 6, reinterpret_cast<const unsigned char*>(other.data()), int(other.size()));
    log_close(LOG_PACKET);
    std::string all = lvtest::read_file(p);
    // The log keeps the command letter, the user field and the next length character, and replaces
    // each of the seven bytes after them with a star; the check byte stays.
    EXPECT_NE(all.find("GI$user&*******K\n"), std::string::npos) << all;
    EXPECT_EQ(all.find("cr3t"), std::string::npos);
    // A received packet is logged with r and its sequence number written as two digits.
    EXPECT_NE(all.find("r-06-"), std::string::npos);
    EXPECT_NE(all.find("GC$/tmpK\n"), std::string::npos) << all;
}

#include "comm/line.h"

TEST_F(Display, KeyboardCheckKeys) {
    int saved_keybd = line.console_is_keyboard;
    line.console_is_keyboard = 1; // keys come from the key buffer filled below
    // Each press puts a single byte in the key buffer and clears the capture, so only that key's
    // output is compared.
    auto press = [&](int k) {
        line.key_bytes[0] = (unsigned char)k;
        line.key_byte_count = 1;
        scr.captured.clear();
        return keyboard_check();
    };
    // result is what keyboard_check returns, shown is its output, cx and cz are the file and group
    // cancel flags it should set, and refresh tells whether it asks for a redraw.
    struct Case {
        int key, result;
        const char* shown;
        int cx, cz;
        bool refresh;
    } cases[] = {
        {'x', 0, "\nCancelling File ", 1, 0, false},
        {24, 0, "\nCancelling File ", 1, 0, false},
        {'Z', 0, "\nCancelling Batch ", 0, 1, false},
        {2, 0, "\nCancelling Batch ", 0, 1, false},
        {'e', -1, "", 0, 0, false},
        {5, -1, "", 0, 0, false},
        {12, 0, "", 0, 0, true},
        {'L', 0, "", 0, 0, true},
        {'?', 0,
         "\nX to cancel file,  CR to resend current packet\nZ to cancel group, A for status report"
         "\nE to send Error packet, Ctrl-C to quit immediately: \n",
         0, 0, false},
    };
    // Serial style, so the cancel messages and the help come out as plain lines.
    settings.transfer_display = DISPLAY_SERIAL;
    for (const auto& c : cases) {
        // keyboard_check only sets these flags, so they are cleared before each case to keep one
        // key's effect from showing up in the next.
        xfer.file_cancelled = xfer.group_cancelled = 0;
        scr.refresh = false;
        EXPECT_EQ(press(c.key), c.result) << c.key;
        EXPECT_EQ(scr.captured, c.shown) << c.key;
        EXPECT_EQ(xfer.file_cancelled, c.cx) << c.key;
        EXPECT_EQ(xfer.group_cancelled, c.cz) << c.key;
        EXPECT_EQ(scr.refresh, c.refresh) << c.key;
    }

    // The status report, in the serial style even when the display is off.
    settings.transfer_display = DISPLAY_NONE;
    // 5000 of 10000 bytes gives the 50 percent the report must show.
    xfer.current_file_size = 10000;
    enc.file_chars = 5000;
    xfer.files_started = 1;
    press('a');
    EXPECT_NE(scr.captured.find("\nStatus report:\n file type: binary\n file number: 1\n"),
              std::string::npos)
        << scr.captured;
    EXPECT_NE(scr.captured.find("\n percent done: 50\n"), std::string::npos) << scr.captured;
    // Writing the report must not change the chosen display style.
    EXPECT_EQ(settings.transfer_display, DISPLAY_NONE);

    // Nothing happens in remote mode: the key stays where it is.
    core.local = 0;
    // In remote mode the key is left unread, so the buffer still holds one byte.
    EXPECT_EQ(press('x'), 0);
    EXPECT_EQ(line.key_byte_count, 1);
    // Emptying the buffer and restoring the flag keeps the leftover key out of later tests.
    line.key_byte_count = 0;
    line.console_is_keyboard = saved_keybd;
}
