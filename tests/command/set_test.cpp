// SET and SHOW through the command loop: each command stores its value
// where the owning subsystem reads it, or prints its exact refusal and
// leaves the old value; SHOW reports what is stored; REMOTE SET builds the
// server request without changing what it must not.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

#include "charsets/charsets.h"
#include "comm/line.h"
#include "command/loop.h"
#include "command/set.h"
#include "core/features.h"
#include "core/program.h"
#include "core/settings.h"
#include "protocol/encode.h"
#include "protocol/packet.h"
#include "protocol/xfer.h"
#include "protocol/xfer_display.h"
#include "script/converse.h"
#include "script/macros.h"
#include "support/lvsession.h"
#include "support/lvtest.h"
#include "terminal/term_settings.h"

using namespace lv;

namespace {

using Session = lvtest::CmdSession;

// One table row: the command line typed, the message it must print, a getter that reads the global
// the command should have written, and the value that global must hold afterwards. For a refused
// command the expected value is the one the variable held before, which shows that the refusal
// left it alone.
struct Row {
    const char* cmd;
    const char* msg; // exact text expected in the output; "" none with "?"
    // Called only after the command has run. Several getters pack two globals into one integer,
    // for example slots * 10 + windows_wanted, so a single comparison checks both.
    std::function<int()> get;
    int want;
};

} // namespace

// Each row runs in a Session of its own, and the getter is compared with the expected value
// whether or not the command was accepted. In "set window 8" the getter gives 8 * 10 +
// windows_wanted; the expected 81 means the window holds 8 slots and windows_wanted is 1. In "set
// retry 1" the expected 10 is the retry limit left in place after the refusal.
TEST(Set, CommandsStoreTheirValueOrRefuseWithTheExactMessage) {
    const Row rows[] = {
        {"set window 40", "?Sorry, 32 is the maximum\n", [] { return neg.window_slots_asked; }, 1},
        {"set window 0", "", [] { return neg.window_slots_asked; }, 1},
        {"set window 99999", "?Sorry, 32 is the maximum\n", [] { return neg.window_slots_asked; },
         1},
        {"set window 8", "", [] { return neg.window_slots_asked * 10 + neg.windows_wanted; }, 81},
        {"set retry 3", "", [] { return neg.retry_set; }, 3},
        {"set retry 1", "?Retry limit must be greater than window size\n",
         [] { return neg.retry_set; }, 10},
        {"set retry 1000", "?Sorry, 999 is the maximum\n", [] { return neg.retry_set; }, 10},
        {"set block-check 3", "", [] { return neg.block_check_asked; }, 3},
        {"set block-check b", "", [] { return neg.block_check_asked; }, 4},
        {"set parity even", "", [] { return settings.parity * 10 + neg.eighth_bit_on; },
         PAR_EVEN * 10 + 1},
        {"set flow rts/cts", "", [] { return settings.flow; }, FLOW_RTS_CTS},
        {"set duplex half", "", [] { return settings.duplex; }, 1},
        {"set escape 200", "\n?Not in ASCII control range - 200\n", [] { return settings.escape; },
         29},
        {"set escape -1", "\n?Not in ASCII control range - -1\n", [] { return settings.escape; },
         29},
        {"set escape 127", "", [] { return settings.escape; }, 127},
        {"set escape", "", [] { return settings.escape; }, 29},
        {"set handshake code 127", "", [] { return settings.turn * 1000 + settings.turn_char; },
         1127},
        {"set handshake code 64", "?Character must be in ASCII control range\n",
         [] { return settings.turn; }, 0},
        {"set handshake xon", "", [] { return settings.turn * 1000 + settings.turn_char; }, 1017},
        {"set incomplete discard", "", [] { return xfer.keep_incomplete; }, 0},
        {"set file incomplete keep", "", [] { return xfer.keep_incomplete; }, 1},
        {"set file type binary", "", [] { return settings.binary; }, 1},
        {"set file collision rename", "", [] { return settings.collision_action; },
         COLLISION_RENAME},
        {"set file warning off", "",
         [] { return settings.collision_action * 10 + settings.collision_warning; },
         COLLISION_OVERWRITE * 10},
        {"set file collision no-supersede", "", [] { return settings.collision_action; },
         COLLISION_DISCARD},
        {"set file names literal", "", [] { return neg.convert_names; }, 0},
        {"set file display crt", "", [] { return settings.transfer_display; }, 3},
        {"set file display fullscreen no-thermometer", "",
         [] { return settings.transfer_display * 10 + scr.thermometer; }, 20},
        {"set file display fullscreen no-thermometer\rset file display fullscreen", "",
         [] { return settings.transfer_display * 10 + scr.thermometer; }, 21},
        {"set file display fullscreen sideways", "?", [] { return settings.transfer_display; }, 1},
        {"set file bytesize 6", "\n?The choices are 7 and 8\n", [] { return xfer.file_byte_mask; },
         0xFF},
        {"set file character-set latin1-iso", "", [] { return xfer.file_charset; }, 14},
        {"set repeat prefix 35", "", [] { return neg.my_repeat_prefix; }, 35},
        {"set repeat prefix 64", "?Illegal value for prefix character\n",
         [] { return neg.my_repeat_prefix; }, '~'},
        {"set repeat counts off", "", [] { return neg.rpt_enabled; }, 0},
        {"set buffers 50", "?Too small\n", [] { return pkt.send_buffer_size; },
         START_BUFFER_SIZE + 15},
        {"set buffers -5", "?Negative numbers can't be used here\n",
         [] { return pkt.send_buffer_size; }, START_BUFFER_SIZE + 15},
        {"set buffers 99999999999", "?Integer overflow, use a smaller number please\n",
         [] { return pkt.send_buffer_size; }, START_BUFFER_SIZE + 15},
        {"set buffers", "?Buffer size required\n", [] { return pkt.send_buffer_size; },
         START_BUFFER_SIZE + 15},
        {"set buffers 20000 4000", "",
         [] { return pkt.send_buffer_size > pkt.receive_buffer_size; }, 1},
        {"set delay 1000", "?Sorry, 999 is the maximum\n", [] { return settings.delay; }, 5},
        {"set delay x", "?Not a number: x\n", [] { return settings.delay; }, 5},
        {"set delay", "\n?Value required\n", [] { return settings.delay; }, 5},
        {"set delay 3", "", [] { return settings.delay; }, 3},
        {"set send packet-length 1000", "", [] { return neg.send_packet_length; }, 1000},
        {"set receive packet-length 5", "?Sorry, 10 is the minimum\n",
         [] { return neg.receive_size_asked; }, 90},
        {"set receive packet-length 9025", "?Sorry, 9024 is the maximum\n",
         [] { return neg.receive_size_asked; }, 90},
        {"set receive timeout 20", "", [] { return neg.receive_timeout; }, 20},
        {"set send pathnames off", "", [] { return xfer.send_strip_paths; }, 1},
        {"set send control-prefix 64", "?Illegal value for prefix character\n",
         [] { return neg.my_control_prefix; }, '#'},
        {"set server timeout -1", "\n?Specify a positive number, or 0 for no server NAKs\n",
         [] { return xfer.server_timeout; }, 0},
        {"set server timeout 30", "", [] { return xfer.server_timeout; }, 30},
        {"set server display on", "", [] { return xfer.server_display; }, 1},
        {"set transfer character-set latin1", "", [] { return xfer.transfer_charset; }, 2},
        {"set transfer locking-shift forced", "", [] { return neg.locking_shifts_forced; }, 2},
        {"set language russian", "", [] { return settings.language; }, 13},
        {"set unknown-char-set keep", "", [] { return xfer.keep_unknown_charset; }, 1},
        {"set speed 9600", "?Sorry, you must SET LINE first\n", [] { return int(core.speed); }, -1},
        {"set network decnet", "?Sorry, DECnet is not available on this system.\n",
         [] { return settings.net_type; }, 1},
        {"set modem hayes", "", [] { return settings.modem_type; }, 10},
        {"set carrier on 20", "", [] { return settings.carrier * 100 + settings.carrier_timeout; },
         120},
        {"set exit status 3", "", [] { return core.exit_status; }, 3},
        {"set exit status 70000", "", [] { return core.exit_status; }, 70000},
        {"set exit warning off", "", [] { return settings.exit_warning; }, 0},
        {"set printer /tmp", "?Directory names not allowed\n",
         [] { return int(settings.printer.empty()); }, 1},
        {"set printer /tmp/lv-printer-file", "",
         [] { return int(settings.printer == "/tmp/lv-printer-file"); }, 1},
        {"set printer prn", "", [] { return int(settings.printer.empty()); }, 1},
        {"set command bytesize 9", "\n?The choices are 7 and 8\n",
         [] { return parser_state.command_char_mask; }, 127},
        {"set command bytesize 8", "", [] { return parser_state.command_char_mask; }, 255},
        {"set count 5", "", [] { return script.count[0]; }, 5},
        {"set count -5", "?A positive number, please\n", [] { return script.count[0]; }, 0},
        {"set macro echo on", "", [] { return script.macro_echo; }, 1},
        {"set take echo on", "", [] { return script.take_echo; }, 1},
        {"set output pacing 20000", "?Sorry, 16383 is the maximum\n",
         [] { return settings.pacing; }, 0},
        {"set output pacing -3", "", [] { return settings.pacing; }, 0},
        {"set quiet on", "", [] { return core.quiet; }, 1},
        {"set local-echo on", "", [] { return settings.duplex; }, 1},
        {"set telnet newline-mode on", "", [] { return settings.telnet_newline_mode; }, 1},
        {"set telnet echo remote", "", [] { return settings.initial_telnet_echo; }, 0},
        {"set telnet terminal-type a-terminal-type-with-a-name-of-41-chars-x",
         "?Terminal type too long, 40 characters at most\n",
         [] { return int(settings.telnet_terminal_type.empty()); }, 1},
        {"set telnet terminal-type a-terminal-type-with-a-name-of-40-charsx", "",
         [] { return int(settings.telnet_terminal_type.size()); }, 40},
        {"set attributes date off", "",
         [] { return xfer.attributes_in[ATTR_DATE] + xfer.attributes_out[ATTR_DATE]; }, 0},
        {"set attributes off", "", [] { return neg.attributes_wanted; }, 0},
        {"set host", "?Host name or address required\n", [] { return settings.network; }, 0},
        {"set line _x", "?Invalid format for file handle\n", [] { return core.local; }, 0},
        {"set i case observe", "", [] { return script.input_case_matters[0]; }, 1},
        {"set i", "?More fields required\n", [] { return core.success; }, 0},
        {"set in timeout quit", "", [] { return script.input_timeout_quits[0]; }, 1},
        {"set input default-timeout 95", "?Sorry, 94 is the maximum\n",
         [] { return inp.default_timeout; }, 1},
        {"set input silence 7", "", [] { return inp.silence_seconds; }, 7},
        {"set transmit prompt 62", "", [] { return inp.transmit_prompt; }, 62},
        {"set transmit fill 200", "?Sorry, 127 is the maximum\n", [] { return inp.transmit_fill; },
         0},
        {"set terminal roll on", "",
         [] {
             // This getter puts roll back to 0 after reading it, so the 1 stored by this row is
             // not left in the global for the rows after it.
             int v = terminal_settings.roll;
             terminal_settings.roll = 0;
             return v;
         },
         1},
        {"set", "?You must specify a parameter to set\n", [] { return core.success; }, 0},
        {"set window 1", "", [] { return core.success; }, 1},
    };
    for (const Row& r : rows) {
        Session s;
        // Return ends the command, and Ctrl-U (0x15) then erases whatever the loop may put back on
        // the line after an error. That way the session ends at an empty prompt and no retried
        // piece is run as a second command.
        s.run(std::string(r.cmd) + "\r\x15");
        // A message of "?" only requires some error to appear, as in "fullscreen sideways". A
        // longer message must appear verbatim. An empty message means no "?" may appear anywhere
        // in the output.
        if (*r.msg)
            EXPECT_TRUE(s.has(r.msg)) << r.cmd << "\n" << s.out;
        else
            EXPECT_FALSE(s.has("?")) << r.cmd << "\n" << s.out;
        // Reads the state the command left behind, not its output, so a command that prints
        // nothing but stores the wrong value still fails.
        EXPECT_EQ(r.get(), r.want) << r.cmd;
    }
}

// Refusals that happen before any connection is made, and the system's reason given when a device
// cannot be opened.
TEST(Set, ConnectionRefusals) {
    {
        // A name that would have to be cut connects nowhere; 253 characters
        // are a host name.
        Session s;
        // 254 'h' characters is one more than the 253 the message allows. The refused host must
        // leave network and modem type at 0.
        s.run("set host " + std::string(254, 'h') + " 12345\r\x15");
        EXPECT_TRUE(s.has("?Host name too long, 253 characters at most\n")) << s.out;
        EXPECT_EQ(settings.network, 0);
        EXPECT_EQ(settings.modem_type, 0);
        // s.out still holds the first refusal, so the search for "too long" starts at the end of
        // the output as it stood before the 253-character attempt.
        size_t before = s.out.size();
        s.run("set host " + std::string(253, 'h') + " 12345\r\x15");
        EXPECT_EQ(s.out.find("too long", before), std::string::npos) << s.out;
        // Only a build with networking reaches the connect attempt, whose message joins host and
        // port with a colon.
        if (have_feature(FT_NETWORK)) {
            EXPECT_TRUE(s.has("Sorry, can't open connection: " + std::string(253, 'h') + ":12345"))
                << s.out;
        }
    }
    {
        Session s;
        // Network is set directly, without any connection, so that SET SPEED reaches its
        // network-only refusal.
        settings.network = 1;
        s.run("set speed 9600\r\x15");
        EXPECT_TRUE(s.has("\n?Speed cannot be set for network connections\n")) << s.out;
    }
    {
        // No socket module loaded in this test program: SET HOST fails
        // plainly and puts the modem type and duplex back.
        Session s;
        // Duplex is set to 1 first so the check below shows that the failed SET HOST put it back
        // rather than leaving whatever the attempt wrote.
        settings.duplex = 1;
        s.run("set host example.invalid\r\x15");
        if (!have_feature(FT_NETWORK)) {
            EXPECT_TRUE(s.has("?Sorry, TCP/IP is not available on this system.\n")) << s.out;
        }
        EXPECT_EQ(core.success, 0);
        EXPECT_EQ(settings.modem_type, 0);
        EXPECT_EQ(settings.duplex, 1);
    }
    // A line that cannot be opened: the system's reason comes with it.
    lvtest::TempDir d;
    lvtest::write_file(d.file("plain"), "x");
    // Each case pairs a path with the system reason expected after it. A path that does not exist
    // gives the ENOENT text, and an ordinary file gives "not a terminal device".
    struct Case {
        std::string name, why;
    } cases[] = {{"/no/such/device", "No such file or directory"},
                 {d.file("plain"), "not a terminal device"}};
    for (const auto& c : cases) {
        Session s;
        s.run("set line " + c.name + "\r\x15");
        EXPECT_TRUE(s.has("Sorry, can't open connection: " + c.name + ": " + c.why + "\n"))
            << s.out;
        EXPECT_EQ(core.success, 0);
    }
}

// The packet length and the window must fit the receive buffer together. Buffers that follow the
// window grow to fit; buffers set by hand stay, and the length is lowered to fit, with a notice. A
// window that cannot fit even at the 10-byte minimum is refused.
TEST(Set, WindowLengthAndBuffersRefitTogether) {
    // receive_size_asked FIT: lowered to what the hand-set buffers hold for the window.
    const int FIT = -1;
    // The msg field is a printf format, so a case whose length is computed can name the fitted
    // value in its expected notice.
    struct Case {
        const char* cmds;
        int receive_size_asked, window_slots_asked;
        const char* msg; // "%d": the fitted length
    } cases[] = {
        // Buffers that follow the window hold it whatever the order.
        {"set receive packet-length 9024\rset window 31\r", 9024, 31, ""},
        {"set window 32\rset receive packet-length 9024\r", 9024, 32, ""},
        // Buffers set by hand stay: the length is lowered, saying so.
        {"set receive packet-length 9024\rset buffers 9050\rset window 32\r", FIT, 32,
         " Adjusting receive packet-length to %d for 32 window slots\n"},
        // Never below the minimum: a window the buffers cannot hold with the
        // shortest packets is refused, and nothing changes.
        {"set buffers 80 80\rset window 32\r\x15", 70, 1,
         "?Buffers too small for 32 window slots\n"},
        {"set window 32\rset buffers 200\r\x15", 90, 32, "?Too small for 32 window slots\n"},
        {"set buffers 400000\r\x15", 90, 1, "?Sorry, 289573 is the maximum\n"},
    };
    for (const auto& c : cases) {
        Session s;
        s.run(c.cmds);
        // For a FIT case the expected length is computed with fit_packet_length from 9024, the
        // window and the buffer size left after the commands. No fixed number is written into the
        // table, so the test follows the formula.
        int want = c.receive_size_asked == FIT
                       ? fit_packet_length(9024, c.window_slots_asked, pkt.receive_buffer_size)
                       : c.receive_size_asked;
        EXPECT_EQ(neg.receive_size_asked, want) << c.cmds;
        // No path through these commands may push the length below the 10-byte minimum that SET
        // RECEIVE PACKET-LENGTH enforces.
        EXPECT_GE(neg.receive_size_asked, 10) << c.cmds;
        EXPECT_EQ(neg.window_slots_asked, c.window_slots_asked) << c.cmds;
        char msg[200];
        // Formats without %d simply ignore the extra argument, so the same call serves every case.
        std::snprintf(msg, sizeof msg, c.msg, want);
        EXPECT_TRUE(s.has(msg)) << c.cmds << "\n" << s.out;
        // The invariant behind every case: slots times the room one slot needs never exceeds the
        // buffer size the next transfer will get. In the "set buffers 80 80" case, for example,
        // the length ends at 70, not the 90 left by the other refusals, and the 32-slot window is
        // refused.
        EXPECT_LE(neg.window_slots_asked * slot_room(neg.receive_size_asked),
                  next_receive_buffer_size())
            << c.cmds;
    }
}

// Every SET here runs in one session before any SHOW, so each line checked must come from the
// stored value and not from the echo of the command.
TEST(Set, ShowReportsWhatSetStored) {
    Session s;
    s.run("set window 6\rset retry 20\rset block-check 2\rset parity odd\rset flow none\r"
          "set file type binary\rset file collision append\rset escape 30\r"
          "show protocol\rshow file\rshow communications\rshow escape\r");
    EXPECT_TRUE(s.has(" Window size: 6, retry limit: 20\n")) << s.out;
    EXPECT_TRUE(s.has(" Block check: 2 (12-bit checksum)\n")) << s.out;
    EXPECT_TRUE(s.has(" Type: binary\n")) << s.out;
    EXPECT_TRUE(s.has(" Collision: append\n")) << s.out;
    EXPECT_TRUE(s.has(" Parity: odd, flow-control: none, duplex: full\n")) << s.out;
    // The escape character is shown three ways: control-key name, decimal code and ASCII name.
    EXPECT_TRUE(s.has(" Escape character: Ctrl-^ (ASCII 30, RS)\n")) << s.out;
}

// lang_code() is checked alongside SHOW so the language's internal record is tested as well as its
// printed name.
TEST(Set, CharacterSetsAndLanguage) {
    Session s;
    s.run("set file character-set cp850\rset transfer character-set latin2-iso\r"
          "set language german\rset unknown-char-set discard\rshow character-sets\r");
    EXPECT_TRUE(s.has(" File character-set: cp850 (IBM Code Page 850)\n")) << s.out;
    EXPECT_TRUE(
        s.has(" Transfer character-set: latin2-iso (LATIN2, ISO 8859-2), designator I6/101\n"))
        << s.out;
    EXPECT_TRUE(s.has(" Language: German\n")) << s.out;
    EXPECT_TRUE(s.has(" Unknown-char-set: discard\n")) << s.out;
    EXPECT_EQ(lang_code(), L_GERMAN);
    // Ukrainian is the Russian record; Hebrew is a record of its own.
    s.run("set language ukrainian\r");
    // SET LANGUAGE UKRAINIAN selects the Russian record, so the code reads L_RUSSIAN.
    EXPECT_EQ(lang_code(), L_RUSSIAN);
    s.run("set language hebrew\rshow languages\r");
    EXPECT_TRUE(s.has(" Language: Hebrew\n")) << s.out;
}

// enc.control_prefixed holds one flag per byte value, 1 where the encoder prefixes it.
TEST(Set, ControlPrefixingListsAllAndXonXoff) {
    {
        Session s;
        // The out-of-range 200 is refused and erased with Ctrl-U, then 1, 2, 3 and 255 are cleared
        // together. Their flags summing to 0 shows every one was applied.
        s.run("set control unprefixed 200\r\x15set control unprefixed 1 2 3 255\r");
        EXPECT_TRUE(s.has("?Values allowed are: 1-31, 127-159, 255\n")) << s.out;
        EXPECT_EQ(enc.control_prefixed[1] + enc.control_prefixed[2] + enc.control_prefixed[3] +
                      enc.control_prefixed[255],
                  0);
        // 4 was never named, so it keeps its start-up prefix.
        EXPECT_EQ(enc.control_prefixed[4], 1);
        // SET CONTROL PREFIXED puts 2 back. The word "foo" is refused, and the message names the
        // two accepted forms.
        s.run("set control prefixed 0 2\rset control unprefixed foo\r\x15");
        EXPECT_EQ(enc.control_prefixed[2], 1);
        EXPECT_TRUE(s.has("?Please specify a number or the word ALL\n")) << s.out;
    }
    {
        // Under XON/XOFF flow 17 and 19 (either half) stay prefixed.
        Session s;
        // 145 is 17 with the high bit set, so the whole list is refused and 5, though harmless, is
        // not applied either.
        s.run("set flow xon/xoff\rset control unprefixed 5 145\r\x15");
        EXPECT_TRUE(s.has("Sorry, not while Xon/Xoff is in effect.\n")) << s.out;
        EXPECT_EQ(enc.control_prefixed[5], 1); // nothing of the list is applied
        EXPECT_EQ(enc.control_prefixed[145], 1);
        // ALL succeeds under XON/XOFF by skipping the four XON/XOFF codes, and the loop below also
        // expects 0 to stay prefixed.
        s.run("set control unprefixed all\r");
        EXPECT_TRUE(s.has(" XON/XOFF characters 17, 19, 145, 147 not affected.\n")) << s.out;
        for (int c = 0; c < 256; ++c) {
            bool want = c == 0 || c == 17 || c == 19 || c == 145 || c == 147;
            EXPECT_EQ(enc.control_prefixed[size_t(c)], want ? 1 : 0) << c;
        }
        s.run("set control prefixed all\r");
        for (int c : {1, 31, 127, 159, 255})
            EXPECT_EQ(enc.control_prefixed[size_t(c)], 1) << c;
    }
}

// Repeat counts and 8th-bit prefixing are turned off so that only control prefixing decides how
// each byte is written.
TEST(Set, UnprefixedControlsTravelRawThroughTheEncoder) {
    Session s;
    s.run("set flow none\rset control unprefixed all\r");
    neg.repeat_on = 0;
    neg.eighth_bit_on = 0;
    std::string data;
    for (int c = 1; c < 32; ++c)
        data += char(c);
    // The zero-filled field ends at the first 0 when read back as a C string. The data is bytes 1
    // to 31, so it holds no 0 of its own.
    std::vector<unsigned char> field(200, 0);
    ASSERT_EQ(encode_string_into(field.data(), data, 150), 0);
    // Nothing prefixed: the field is the bytes themselves.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(field.data())), data);
    // The same with the start-up table: every one prefixed.
    enc = EncState{};
    std::fill(field.begin(), field.end(), 0);
    ASSERT_EQ(encode_string_into(field.data(), data, 150), 0);
    // Each of the 31 bytes becomes a prefix plus one character, 62 bytes in all.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(field.data())).size(), 2 * data.size());
}

// REMOTE SET is run by calling cmd_remote_set on a parser primed with the argument text, with no
// command loop around it.
TEST(Set, RemoteSetBuildsTheRequestAndKeepsLocalValuesItMustNot) {
    struct R {
        const char* args;
        std::string request; // "" none
    };
    // Builds the expected request: "S", a length character (32 + length), the code, and, when the
    // value is not empty, a second length character and the value. f("403", "20") gives "S", '#'
    // (32 + 3), "403", '"' (32 + 2), "20". An empty value leaves out the second length character
    // and the value.
    auto f = [](const char* code, const std::string& v) {
        std::string s = "S";
        s += char(32 + std::string(code).size());
        s += code;
        if (!v.empty()) {
            s += char(32 + v.size());
            s += v;
        }
        return s;
    };
    const R rows[] = {
        {"block-check blank-free-2", f("400", "B")},
        {"block-check 3", f("400", "3")},
        {"window 0", f("406", "1")},
        {"retry 20", f("403", "20")},
        {"retry 1", ""},
        {"incomplete discard", f("310", "0")},
        {"file type binary", f("300", "1")},
        {"file names converted", f("301", "0")},
        {"file names literal", f("301", "1")},
        {"file collision update", f("302", "6")},
        {"file record-length 80", f("312", "80")},
        {"receive packet-length 500", f("401", "500")},
        {"receive timeout 9", f("402", "9")},
        {"server timeout 15", f("404", "15")},
        {"transfer character-set latin1-iso", f("405", "I6/100")},
        {"transfer character-set ascii", f("405", "")},
        {"attributes on", f("132", "1")},
        {"attributes date off", f("135", "0")},
        {"attributes system-id on", f("145", "1")},
    };
    for (const R& r : rows) {
        Session s;
        // The parser is reset and its text replaced directly, so cmd_remote_set parses exactly
        // this argument line.
        parser_init(0);
        parser_state.command_text = std::string(r.args) + "\r";
        int x = cmd_remote_set();
        // A refused setting such as "retry 1" must queue no server request: the start state stays
        // 0 and the return is not positive.
        if (r.request.empty()) {
            EXPECT_EQ(core.start_state, 0) << r.args;
            EXPECT_LE(x, 0) << r.args;
        } else {
            // An accepted setting returns 1, sets start state 'g' and leaves the request text in
            // transfer_arg.
            EXPECT_EQ(x, 1) << r.args << "\n" << s.out;
            EXPECT_EQ(core.start_state, 'g') << r.args;
            EXPECT_EQ(core.transfer_arg, r.request) << r.args;
        }
        // What the server gets is not changed here...
        EXPECT_EQ(xfer.keep_incomplete, 1) << r.args;
        EXPECT_EQ(settings.binary, 0) << r.args;
        EXPECT_EQ(neg.receive_size_asked, 90) << r.args;
        EXPECT_EQ(xfer.transfer_charset, 0) << r.args;
    }
    // ... except block check, window and retry, which both sides use.
    Session s;
    parser_init(0);
    parser_state.command_text = "window 4\r";
    cmd_remote_set();
    // Window is both sent and stored locally.
    EXPECT_EQ(neg.window_slots_asked, 4);
    parser_init(0);
    parser_state.command_text = "retry 3\r";
    cmd_remote_set();
    // With the window now 4 in this session, a retry limit of 3 is refused locally and the old 10
    // stays.
    EXPECT_TRUE(s.has("?Retry limit must be greater than window size\n")) << s.out;
    EXPECT_EQ(neg.retry_set, 10);
    parser_init(0);
    parser_state.command_text = "\r";
    // An empty argument returns -9 and asks for a parameter name.
    EXPECT_EQ(cmd_remote_set(), -9);
    EXPECT_TRUE(s.has("?Parameter name required\n")) << s.out;
}

// Every entry in show_table is run once, after a macro and an exit status have been defined so
// that SHOW MACROS and SHOW EXIT have something to print.
TEST(Show, EveryKeywordReportsOrSaysItIsNotWorkingYet) {
    for (const auto& k : show_table()) {
        Session s;
        s.run("define mymac echo hi\rset exit status 4\rshow " + std::string(k.name) + "\r");
        EXPECT_FALSE(s.has("?Invalid")) << k.name << "\n" << s.out;
        size_t at = s.out.find(std::string("show ") + k.name);
        ASSERT_NE(at, std::string::npos) << k.name;
        // Something follows the command before the next prompt.
        size_t next = s.out.find("Lorvet>", at);
        // The gap up to the next prompt must be longer than the command and its line end. For
        // "show exit" that is 5 + 4 + 2 = 11, so at least 12 characters must separate the command
        // from the prompt.
        EXPECT_GT(next - at, std::string("show ").size() + std::strlen(k.name) + 2)
            << k.name << "\n"
            << s.out;
    }
    Session s;
    s.run("define mymac echo hi\rset exit status 4\rshow macros\rshow exit\rshow key\r");
    EXPECT_TRUE(s.has("mymac = echo hi\n")) << s.out;
    EXPECT_TRUE(s.has(" Exit status: 4\n")) << s.out;
    EXPECT_TRUE(s.has(" \\301 (Alt-x) => \\Kexit\n")) << s.out;
    EXPECT_EQ(core.success, 1);
}

TEST(Set, LineNumbersArePortsAndInheritedDescriptorsAreUnderscored) {
    {
        // 1 to 8 are the numbered ports, never descriptor 3.
        Session s;
        // A number alone names a port: 3 is expected to become com3, not descriptor 3.
        s.run("set line 3\r");
        EXPECT_TRUE(s.has("com3") || line.device_name == "com3") << s.out;
        EXPECT_NE(line.device_name, "3");
    }
    {
        Session s;
        // The underscore form names a descriptor, and one that is not open is refused.
        s.run("set line _77\r");
        EXPECT_TRUE(s.has("Sorry, descriptor 77 is not open\n")) << s.out;
        EXPECT_EQ(core.success, 0);
    }
    {
        Session s;
        s.run("set line _x\r");
        EXPECT_TRUE(s.has("?Invalid format for file handle\n")) << s.out;
    }
    {
        // An open terminal descriptor is adopted as it is.
        lvtest::PtyPair pty;
        Session s;
        // The slave end of a real pseudo-terminal is offered by its descriptor number, which then
        // becomes the device name.
        std::string fd = std::to_string(pty.slave);
        s.run("set line _" + fd + "\r");
        EXPECT_EQ(core.success, 1) << s.out;
        EXPECT_EQ(line.device_name, fd);
        // After the line is closed, F_GETFD still succeeds, so the adopted descriptor is still
        // open.
        line_close();
        EXPECT_GE(fcntl(pty.slave, F_GETFD), 0) << "an inherited descriptor is never closed";
    }
}

TEST(Set, MailAndResendNeedTheDispositionAttribute) {
    lvtest::TempDir d;
    std::string f = d.file("f.bin");
    lvtest::write_file(f, "x");
    struct {
        const char* set;
        const char* cmd;
    } rows[] = {
        {"set attributes off\r", "mail "},
        {"set attributes disposition off\r", "mail "},
        {"set attributes off\r", "resend "},
        {"set attributes disposition off\r", "resend "},
    };
    for (const auto& r : rows) {
        Session s;
        // The file is sent as binary with either all attributes or just disposition turned off.
        // MAIL and RESEND must both refuse.
        s.run(std::string("set file type binary\r") + r.set + r.cmd + f + " u@example.org\r");
        EXPECT_TRUE(s.has("?Sorry, ATTRIBUTE DISPOSITION must be ON\n")) << r.set << r.cmd << s.out;
        // 'x' is the start state the test expects after the refusal. No send ('s') is queued.
        EXPECT_EQ(core.start_state, 'x') << "nothing is sent: " << r.set << r.cmd;
    }
    // With the attribute on, MAIL starts a send.
    Session s;
    // A fresh session leaves attributes at their start-up setting, under which MAIL queues a send.
    s.run(std::string("mail ") + f + " u@example.org\r");
    EXPECT_FALSE(s.has("?Sorry")) << s.out;
    EXPECT_EQ(core.start_state, 's');
}

TEST(Show, ServerListsTheServicesEnabledAndDisabled) {
    Session s;
    // The three services are disabled in the order host, cd, delete. The expected line lists them
    // in alphabetical order, and each is gone from the enabled list.
    s.run("disable host\rdisable cd\rdisable delete\rshow server\r");
    EXPECT_TRUE(s.has("Enabled services: assign bye directory finish get query send set space "
                      "type who\n"))
        << s.out;
    EXPECT_TRUE(s.has("Disabled services: cd delete host\n")) << s.out;
}
