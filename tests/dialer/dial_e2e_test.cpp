// Dialing through the built program against the modem simulator: one table
// of dial scenarios, each checked against what the modem received (byte
// for byte, with pacing where the family paces), what the user saw, the
// line speed afterwards (stty as the oracle) and \v(dialstatus); then
// hanging up with guard times, the dialing directory, and a file transfer
// through the "modem" to a second program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <random>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "modemsim.h"
#include "support/lvtest.h"

using namespace lvtest;
using dialtest::Modem;

namespace {

struct Paced {
    std::string text; // sent by the program one character at a time
    int ms;           // at least this far apart
};

struct Scenario {
    const char* name = "";
    std::vector<std::string> sim{};    // simulator options
    std::vector<std::string> setup{};  // commands after SET LINE, before the dial
    std::string rx{};                  // everything the modem receives, exactly
    std::vector<std::string> screen{}; // texts the user sees ("@DEV@" is the device)
    int status = 0;                    // \v(dialstatus)
    long speed = 0;                    // line speed afterwards
    std::vector<Paced> paced{};
    bool interrupt = false;            // Ctrl-C once the modem has the dial command
    std::vector<std::string> after{};  // commands after the dial
    std::vector<std::string> absent{}; // texts the user must not see
    long dial_speed = 0;               // line speed when the number arrives (0: not checked)
    // The modem sees the dial stopped no sooner than this after the dial
    // command (the time-out less what its own reading may lag).
    int min_abort_ms = 0;
};

// What the user saw, without the carriage returns the terminal adds.
std::string seen(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c != '\r') out += c;
    return out;
}

std::string subst(std::string s, const std::string& dev) {
    size_t at;
    while ((at = s.find("@DEV@")) != std::string::npos)
        s.replace(at, 5, dev);
    return seen(s);
}

// Test names, not the bytes of the row.
void PrintTo(const Scenario& s, std::ostream* os) {
    *os << s.name;
}

const std::string hayes_init = "ATQ0S2=43\r";

// clang-format off
const Scenario scenarios[] = {
    {.name = "HayesVerbalConnectMatchesTheSpeed",
     .sim = {"-s", "2400"},
     .setup = {"set modem hayes", "set speed 9600"},
     .rx = "+++ATQ0H0\r" + hayes_init + "ATS7=37\rATD5551234\r",
     .screen = {" Number: 5551234\n", " Device: @DEV@, modem-dialer: hayes, speed: 9600\n",
                " Dial timeout: 42 seconds\n", " To cancel: type Ctrl-C.\n",
                " Speed changed to 2400", " Call complete."},
     .status = 0, .speed = 2400},
    {.name = "HayesNumericConnectIsReliable",
     .sim = {"-n", "-s", "2400", "-x", "R"},
     .setup = {"set modem hayes", "set speed 9600", "set dial hangup off", "set dial display on"},
     .rx = hayes_init + "ATS7=37\rATD5551234\r",
     .screen = {"\nRELIABLE", " Speed changed to 2400.", " Call complete: "},
     .status = 0, .speed = 2400},
    {.name = "PrefixAndPauseCharactersLengthenTheTimeout",
     .sim = {"-r", "no-answer"},
     .setup = {"set modem hayes", "set speed 9600", "set dial hangup off", "set dial prefix 9,"},
     .rx = hayes_init + "ATS7=41\rATD9,5551234\r",
     .screen = {" Number: 9,5551234\n", " Dial timeout: 46 seconds\n",
                "Modem message: \"NO ANSWER\""},
     .status = 26, .speed = 9600},
    {.name = "ConnectSpeedTheLineCannotTake",
     .sim = {"-s", "14400"},
     .setup = {"set modem hayes", "set speed 9600", "set dial hangup off"},
     .rx = hayes_init + "ATS7=37\rATD5551234\r",
     .screen = {" Can't change speed to 14400", " Call complete."},
     .status = 0, .speed = 9600,
     .absent = {"Speed changed"}},
    {.name = "Busy",
     .sim = {"-r", "busy"},
     .setup = {"set modem hayes", "set speed 9600", "set dial hangup off"},
     .rx = hayes_init + "ATS7=37\rATD5551234\r",
     .screen = {"DIAL Failure: Call not completed.  Modem message: \"BUSY\"\n"},
     .status = 22, .speed = 9600},
    {.name = "NoCarrier",
     .sim = {"-r", "no-carrier"},
     .setup = {"set modem hayes", "set speed 9600", "set dial hangup off"},
     .rx = hayes_init + "ATS7=37\rATD5551234\r",
     .screen = {"DIAL Failure: Call not completed.  Modem message: \"NO CARRIER\"\n"},
     .status = 23, .speed = 9600},
    {.name = "ErrorsAreRetried",
     .sim = {"-e", "2"},
     .setup = {"set modem hayes", "set speed 9600", "set dial hangup off", "set dial display on"},
     .rx = hayes_init + hayes_init + hayes_init + "ATS7=37\rATD5551234\r",
     .screen = {" No response from modem, retrying...\n",
                " No response from modem, retrying again...\n", " Call complete: "},
     .status = 0, .speed = 9600},
    {.name = "ErrorsUntilInitialisationFails",
     .sim = {"-e", "100"},
     .setup = {"set modem hayes", "set speed 9600", "set dial hangup off"},
     .rx = hayes_init + hayes_init + hayes_init + hayes_init,
     .screen = {"DIAL Failure: Error initializing modem.\n"},
     .status = 21, .speed = 9600},
    {.name = "SilenceUntilTheTimeout",
     .sim = {"-r", "silence"},
     .setup = {"set modem hayes", "set speed 9600", "set dial hangup off", "set dial timeout 3"},
     // The carriage return at the end stops the modem dialing.
     .rx = hayes_init + "ATS7=3\rATD5551234\r\r",
     .screen = {" Dial timeout: 3 seconds\n", "DIAL Failure: DIAL TIMEOUT interval expired.\n"},
     .status = 8, .speed = 9600,
     .min_abort_ms = 2000},
    {.name = "CtrlCStopsTheDialAndPutsTheParityBack",
     .sim = {"-r", "silence"},
     .setup = {"set modem hayes", "set speed 9600", "set dial hangup off", "set parity even"},
     .rx = hayes_init + "ATS7=37\rATD5551234\r\r",
     .screen = {"DIAL Failure: Interrupted.\n", " Parity: even,"},
     .status = 9, .speed = 9600,
     .interrupt = true, .after = {"show communications"}},
    {.name = "V25bisConnect",
     .sim = {"-b"},
     .setup = {"set modem ccitt-v25bis", "set speed 9600", "set dial hangup off"},
     .rx = "CRN5551234\r",
     .screen = {" Dial timeout: 47 seconds\n", " Call complete."},
     .status = 0, .speed = 9600,
     .paced = {{"CRN5551234\r", 200}}},
    {.name = "V25bisBusy",
     .sim = {"-b", "-r", "busy"},
     .setup = {"set modem ccitt-v25bis", "set speed 9600", "set dial hangup off"},
     .rx = "CRN5551234\r",
     .screen = {"DIAL Failure: Call not completed.  Modem message: \"ET: Busy\"\n"},
     .status = 22, .speed = 9600},
    {.name = "TelebitModelAndConfiguration",
     .sim = {"-p", "965", "-i", "T3000 version 1", "-s", "19200"},
     .setup = {"set modem v42-telebit", "set speed 19200", "set dial hangup off",
               "set dial display on"},
     .rx = "\021AAAAATQ0X1S12=50 S2=43 I\rATI3\rATS7=62 S48=1 S50=0 S68=255\r"
           "ATX2 S61=0 S63=0\rATS180=2  S111=0\rATD5551234\r",
     .screen = {"Telebit model: T3000\n", " Call complete: ", "Modem: v42-telebit (T3000)\n"},
     .status = 0, .speed = 19200,
     .paced = {{"\021AAAAATQ0X1S12=50 S2=43 I\r", 100}, {"ATD5551234\r", 80}},
     .after = {"show communications"}},
    {.name = "CourierSetsErrorCorrection",
     .setup = {"set modem courier", "set speed 9600", "set dial hangup off"},
     .rx = "ATQ0S2=43X4&M4\rATS7=37\rAT&M0&K0\rATD5551234\r",
     .screen = {" Device: @DEV@, modem-dialer: courier, speed: 9600\n", " Call complete."},
     .status = 0, .speed = 9600},
    {.name = "NumericAnswersForEveryFamilyThatFindsThem",
     .sim = {"-n", "-s", "2400"},
     .setup = {"set modem usrobotics-212a", "set speed 9600"},
     .rx = "+++ATQ0H0\rATQ0S2=43\rATTD5551234\r",
     .screen = {" Speed changed to 2400.", " Call complete."},
     .status = 0, .speed = 2400},
    {.name = "DialCommandIsNoFormatString",
     .setup = {"set modem hayes", "set speed 9600", "set dial hangup off",
               "set dial dial-command {ATDT%s%s%n\\13}"},
     .rx = hayes_init + "ATS7=37\rATDT5551234%s%n\r",
     .screen = {" Call complete."},
     .status = 0, .speed = 9600},
    {.name = "DialogueControlCharactersAreMadeVisible",
     .sim = {"-x", "\033[2J\007"},
     .setup = {"set modem hayes", "set speed 9600", "set dial hangup off", "set dial display on"},
     .rx = hayes_init + "ATS7=37\rATD5551234\r",
     .screen = {"CONNECT 9600^[[2J^G", " Call complete: "},
     .status = 0, .speed = 9600,
     .absent = {"\033[2J", "9600\007"}},
    {.name = "LineConditionedAgainAfterTheHangupReopen",
     .setup = {"set modem unknown", "set speed 2400"},
     .rx = "5551234\r",
     .screen = {"DIAL Failure: Call not completed."},
     .status = 99, .speed = 2400,
     .dial_speed = 2400},
};
// clang-format on

class DialScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(DialScenario, AgainstTheSimulator) {
    const Scenario& s = GetParam();
    TempDir d;
    Modem modem(d, s.sim);
    ASSERT_FALSE(modem.dev.empty()) << modem.proc.output;
    RunOptions o;
    o.cwd = d.path;
    Proc p = run_lorvet({"-Y"}, o);
    ASSERT_TRUE(p.expect("Lorvet>")) << p.output;
    std::string cmds = "set exit warning off\rset line " + modem.dev + "\r";
    for (const auto& c : s.setup)
        cmds += c + "\r";
    p.send(cmds + "dial 5551234\r");
    if (s.interrupt) {
        ASSERT_TRUE(modem.wait_event("dial 5551234")) << p.output;
        p.send("\003");
        ASSERT_TRUE(p.expect("DIAL Failure")) << p.output;
    }
    cmds.clear();
    for (const auto& c : s.after)
        cmds += c + "\r";
    p.send(cmds + "echo [\\v(dialstatus)]\r");
    std::string want = "[" + std::to_string(s.status) + "]";
    ASSERT_TRUE(p.expect(want, 90000)) << p.output;
    p.expect("Lorvet>", 5000);

    std::string screen = seen(p.output);
    for (const auto& t : s.screen)
        EXPECT_NE(screen.find(subst(t, modem.dev)), std::string::npos) << t << "\n" << screen;
    for (const auto& t : s.absent)
        EXPECT_EQ(screen.find(t), std::string::npos) << t << "\n" << screen;

    // The modem may still be logging the last bytes.
    std::vector<long> times;
    std::string rx;
    for (int i = 0; i < 100 && (rx = modem.rx(&times)) != s.rx; ++i) {
        times.clear();
        usleep(50000);
    }
    EXPECT_EQ(rx, s.rx) << read_file(modem.log_path);
    for (const Paced& pc : s.paced) {
        size_t at = rx.rfind(pc.text);
        ASSERT_NE(at, std::string::npos) << pc.text;
        long span = times[at + pc.text.size() - 1] - times[at];
        EXPECT_GE(span, long(pc.text.size() - 1) * pc.ms * 3 / 4) << pc.text;
    }
    if (s.dial_speed) {
        size_t at = rx.find("5551234");
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(modem.speed_before(at), s.dial_speed) << "speed when the number was sent";
    }
    if (s.min_abort_ms) {
        long dialed = -1, stopped = -1;
        for (const auto& e : modem.log()) {
            if (e.kind == "ev" && e.text.rfind("dial 5551234", 0) == 0) dialed = e.ms;
            if (e.kind == "ev" && e.text == "dial aborted") stopped = e.ms;
        }
        ASSERT_GE(dialed, 0);
        ASSERT_GE(stopped, 0);
        EXPECT_GE(stopped - dialed, s.min_abort_ms);
    }
    // The speed the device has now; the simulator's view is the same.
    long dev_speed = dialtest::stty_speed(modem.dev, d);
    if (dev_speed) {
        EXPECT_EQ(dev_speed, s.speed);
    }
    EXPECT_EQ(modem.speed_before(std::string::npos), s.speed);
}

INSTANTIATE_TEST_SUITE_P(Dial, DialScenario, ::testing::ValuesIn(scenarios),
                         [](const auto& info) { return std::string(info.param.name); });

// A session at the prompt with the simulator on its line.
struct Session {
    TempDir d;
    Modem modem;
    Proc p;
    explicit Session(const std::vector<std::string>& sim, const RunOptions& simrun = {})
        : modem(d, sim, simrun), p(run_lorvet({"-Y"}, opts())) {
        p.expect("Lorvet>");
        // An error costs only its own command: nothing is put back for editing.
        p.send("set exit warning off\rset command retry off\rset line " + modem.dev +
               "\rset modem hayes\rset speed 9600\r");
    }
    RunOptions opts() const {
        RunOptions o;
        o.cwd = d.path;
        return o;
    }
    // Runs one command and waits for the next prompt (nothing is typed
    // ahead: during a transfer keys are commands to the transfer).
    // The prompt looked for is the one after the command's echo: the prompt
    // before it may still be on its way when the command is typed.
    bool alone(const std::string& cmd, int ms) {
        size_t mark = p.output.size();
        p.send(cmd + "\r");
        for (int waited = 0; waited < ms; waited += 200) {
            size_t echo = p.output.find(cmd, mark);
            if (echo != std::string::npos &&
                p.output.find("Lorvet>", echo + cmd.size()) != std::string::npos)
                return true;
            p.drain(200);
        }
        return false;
    }
    // Runs commands and waits for the marker echoed after them.
    bool run(const std::string& cmds, const std::string& marker, int ms = 60000) {
        p.send(cmds + "echo {" + marker + "}\r");
        return p.expect("\n" + marker, ms) || p.expect("\r" + marker, 100);
    }
};

} // namespace

TEST(DialE2E, HangupSendsTheEscapeWithGuardTimesThenTheHangupString) {
    Session s({});
    ASSERT_TRUE(s.run("set dial hangup off\rdial 5551234\r", "dialed")) << s.p.output;
    ASSERT_TRUE(s.modem.wait_event("connect")) << s.p.output;
    ASSERT_TRUE(s.run("hangup\recho [\\v(status)]\r", "hung up", 30000)) << s.p.output;
    EXPECT_NE(s.p.output.find("[0]"), std::string::npos) << s.p.output;

    std::vector<long> t;
    std::string rx = s.modem.rx(&t);
    size_t plus = rx.find("+++ATQ0H0\r");
    ASSERT_NE(plus, std::string::npos) << rx;
    ASSERT_GT(plus, 0u);
    // At least the modem's guard time (1 s; the program waits 1.1 s) of
    // silence before the first "+" and after the last.
    EXPECT_GE(t[plus] - t[plus - 1], 1000);
    EXPECT_GE(t[plus + 3] - t[plus + 2], 1000);
    // The modem took it as an escape, then hung up on the command.
    std::vector<std::string> ev = s.modem.events();
    auto at = [&ev](const std::string& e) {
        for (size_t i = 0; i < ev.size(); ++i)
            if (ev[i] == e) return long(i);
        return -1L;
    };
    ASSERT_GE(at("escape"), 0) << rx;
    EXPECT_GT(at("cmd ATQ0H0"), at("escape"));
    EXPECT_GT(at("hangup ATH"), at("cmd ATQ0H0"));
}

TEST(DialE2E, DialingDirectoryEntries) {
    // Every call is busy, so the modem stays in command state between dials.
    Session s({"-r", "busy"});
    std::string dir = s.d.file("phones");
    write_file(dir, "homeoffice 5559999\nhome 5551234 2400 even\nnonum =\n");
    ASSERT_TRUE(s.run("set dial hangup off\rset dial directory " + dir + "\rdial home\r" +
                          "show communications\r",
                      "first"))
        << s.p.output;
    EXPECT_NE(seen(s.p.output).find(" From dialing directory " + dir + ": home=5551234\n"),
              std::string::npos)
        << s.p.output;
    EXPECT_NE(s.p.output.find(" Parity: even,"), std::string::npos)
        << "parity from the entry, after the dial";
    ASSERT_TRUE(s.run("dial homeo\rdial nonum\rdial 5550000\rredial\r", "rest")) << s.p.output;
    EXPECT_NE(seen(s.p.output).find("?Dialing directory \"nonum\" entry lacks phone number\n"),
              std::string::npos)
        << s.p.output;
    EXPECT_NE(seen(s.p.output).find(" 5550000 not in " + dir + "\n"), std::string::npos)
        << s.p.output;

    std::string rx = s.modem.rx();
    std::string want = "ATQ0S2=43\rATS7=37\rATD5551234\r"  // home: the exact name
                       "ATQ0S2=43\rATS7=37\rATD5559999\r"  // homeo: an abbreviation
                       "ATQ0S2=43\rATS7=37\rATD5550000\r"  // not in the directory: as typed
                       "ATQ0S2=43\rATS7=37\rATD5550000\r"; // REDIAL
    EXPECT_EQ(rx, want);
    // The entry's speed was set before the dial.
    EXPECT_EQ(s.modem.speed_before(rx.find("ATD5551234")), 2400);
}

TEST(DialE2E, AFileTransferThroughTheModem) {
    TempDir far;
    std::mt19937 rng(2101);
    std::string data(30000, '\0');
    for (auto& c : data)
        c = char(rng() & 0xFF);
    RunOptions simrun;
    simrun.cwd = far.path;
    simrun.env["LV_LINE"] = "";
    simrun.env["HOME"] = far.path;
    // The far end: a second copy of the program in remote mode, receiving.
    Session s({"-s", "38400", "--", program(), "-i", "-r"}, simrun);
    write_file(s.d.file("up.bin"), data);
    ASSERT_TRUE(s.run("set speed 38400\rset dial hangup off\rdial 5551234\r", "dialed"))
        << s.p.output;
    ASSERT_NE(s.p.output.find(" Call complete."), std::string::npos) << s.p.output;
    ASSERT_TRUE(s.modem.wait_event("relay")) << s.p.output;
    ASSERT_TRUE(s.run("set file type binary\r", "binary")) << s.p.output;
    ASSERT_TRUE(s.alone("send up.bin", 120000)) << s.p.output;
    EXPECT_TRUE(read_file(far.file("up.bin")) == data) << s.p.output;
    // The far program ended after its transfer: the modem says so.
    EXPECT_TRUE(s.modem.wait_event("carrier lost", 20000));
}

TEST(ModemSimulator, EscapeNeedsTheGuardTimeOnBothSides) {
    TempDir d;
    Modem modem(d, {"-q"});
    ASSERT_FALSE(modem.dev.empty());
    int fd = open(modem.dev.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    auto say = [fd](const std::string& s) {
        ASSERT_EQ(write(fd, s.data(), s.size()), ssize_t(s.size()));
    };
    say("ATD1\r");
    ASSERT_TRUE(modem.wait_event("connect"));
    usleep(1200 * 1000);
    say("x+++"); // no silence before it
    usleep(1200 * 1000);
    say("+++y"); // no silence after it
    usleep(1200 * 1000);
    EXPECT_FALSE(modem.wait_event("escape", 100));
    say("+++");
    EXPECT_TRUE(modem.wait_event("escape", 5000));
    close(fd);
    EXPECT_TRUE(modem.wait_event("hangup DTR", 5000));
    // Echoed back while online: everything but the escape itself.
    std::string echoed;
    for (const auto& e : modem.log())
        if (e.kind == "tx") echoed += e.text;
    EXPECT_NE(echoed.find("x+++"), std::string::npos) << echoed;
    EXPECT_NE(echoed.find("+++y"), std::string::npos) << echoed;
    EXPECT_NE(echoed.find("\r\nOK\r\n"), std::string::npos) << echoed;
}
