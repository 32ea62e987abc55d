// The line on real terminal devices: pseudo-terminal pairs stand in for the
// serial port (the slave is the device, the master the far end of the cable).
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>

#include <dirent.h>
#include <thread>

#include "commtest.h"
#include "support/lvtest.h"

using namespace lv;
using lvtest::LineTest;

namespace {

// Counts the entries of /proc/self/fd, which include "." and ".." and the descriptor the directory
// read holds itself; only two counts taken the same way are compared, so those extras cancel out.
int open_fds() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (readdir(d))
        ++n;
    closedir(d);
    return n;
}

// Sums user and system CPU time of the whole process, seconds and microseconds kept apart until
// the end: 1 s + 600000 µs user and 0 s + 700000 µs system give 1000 + 1300 = 2300 ms. A small
// difference over a wait shows the wait blocked rather than looped.
int64_t cpu_ms() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000LL +
           (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1000;
}

} // namespace

using TtyLine = LineTest;

// The stty -g snapshot taken before line_open is what line_close must give back; between them
// every packet-mode call must leave raw 8-bit settings that stty -a can see.
TEST_F(TtyLine, ConditioningShowsInSttyAndCloseRestores) {
    lvtest::PtyPair pty(false); // a cooked device, as a fresh port would be
    std::string before = lvtest::stty_g(pty.slave);
    // Starting lcl at -1 shows that line_open itself writes 1 into it for a device.
    int lcl = -1;
    ASSERT_EQ(line_open(pty.slave_name.c_str(), &lcl, 0, 0), 0);
    EXPECT_EQ(lcl, 1);

    // speed and flow go to line_packet_mode; speed_text and words are what stty -a must then show.
    // Flow 1 is expected to give ixon/ixoff, flow 2 crtscts, flow 0 neither.
    struct Case {
        long speed;
        int flow;
        const char* speed_text;
        std::vector<const char*> words;
    } cases[] = {
        {19200, 1, "speed 19200 baud", {"ixon", "ixoff", "-crtscts"}},
        {115200, 2, "speed 115200 baud", {"-ixon", "-ixoff", "crtscts"}},
        {-1, 0, "speed 115200 baud", {"-ixon", "-ixoff", "-crtscts"}}, // -1 keeps the speed
    };
    // The cases run in order: the third passes speed -1 and still expects 115200, the speed the
    // second case left.
    for (const auto& c : cases) {
        ASSERT_EQ(line_packet_mode(c.speed, c.flow, 0), 0) << c.speed;
        std::string out = lvtest::stty_a(pty.slave_name);
        // Without access to the device stty prints nothing, and the whole test is skipped, not
        // failed.
        if (out.empty()) GTEST_SKIP() << "stty cannot open the device (not root)";
        EXPECT_NE(out.find(c.speed_text), std::string::npos) << out;
        // These raw-mode words hold after every case, whatever the speed and flow.
        for (const char* w : {"cs8", "-parenb", "clocal", "-icanon", "-echo", "-isig", "-opost",
                              "-icrnl", "-istrip"})
            EXPECT_TRUE(lvtest::has_word(out, w)) << w << "\n" << out;
        for (const char* w : c.words)
            EXPECT_TRUE(lvtest::has_word(out, w)) << w << "\n" << out;
    }
    // Terminal use conditions the same way; parity stays in software.
    ASSERT_EQ(line_terminal_mode(9600, 1), 0);
    // line_terminal_mode sets the speed too, read back here as 9600.
    EXPECT_EQ(line_get_speed(), 9600);
    EXPECT_TRUE(lvtest::has_word(lvtest::stty_a(pty.slave_name), "-parenb"));

    // After close, device_fd is -1 and the device's settings match the snapshot word for word.
    ASSERT_EQ(line_close(), 0);
    EXPECT_EQ(line.device_fd, -1);
    EXPECT_EQ(lvtest::stty_g(pty.slave), before);
}

// The line holds the device two ways, exclusive mode and an flock lock; both must refuse another
// opener while it is open and both must be gone after line_close.
TEST_F(TtyLine, SecondUserIsRefusedAndLockGoesAtClose) {
    lvtest::PtyPair pty;
    int lcl = 1;
    ASSERT_EQ(line_open(pty.slave_name.c_str(), &lcl, 0, 0), 0);
    // Another program opening it is told the line is in use.
    pid_t pid = fork();
    if (pid == 0) {
        line = LineState{}; // forget the parent's line without touching it
        int l = 1;
        // line_open returns a negative code, so its negation becomes the exit status: "in use"
        // (-5) leaves the child with 5.
        _exit(-line_open(pty.slave_name.c_str(), &l, 0, 0));
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_EQ(WEXITSTATUS(st), 5);
    // An ordinary opener is stopped by exclusive mode with EBUSY; one that gets through still
    // finds the lock taken.
    int other = open(pty.slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (other >= 0) { // root passes TIOCEXCL; the lock still refuses it
        EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
        close(other);
    } else {
        EXPECT_EQ(errno, EBUSY);
    }
    // Once closed, a plain open succeeds and the lock is free, so both holds were dropped.
    line_close();
    other = open(pty.slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0) << "exclusive use was not given back";
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);

    // Now the other program holds it: line_open reports "in use".
    EXPECT_EQ(line_open(pty.slave_name.c_str(), &lcl, 0, 0), -5);
    // The refused open leaves no descriptor behind and the line reported as not open.
    EXPECT_EQ(line.device_fd, -1);
    EXPECT_EQ(line_is_open(), -1);
    close(other);
}

// Each failing open must return its code and leave the process with exactly the descriptors it
// had: -4 for something that is not a terminal, -1 for a missing name.
TEST_F(TtyLine, OpenFailuresLeaveNothingOpen) {
    lvtest::TempDir dir;
    lvtest::write_file(dir.file("plain"), "not a device");
    // Counted before the failing opens and compared after them.
    int fds = open_fds();
    int lcl = 1;
    EXPECT_EQ(line_open(dir.file("plain").c_str(), &lcl, 0, 0), -4);
    EXPECT_EQ(line_open(dir.file("missing").c_str(), &lcl, 0, 0), -1);
    int feed_pipe[2];
    ASSERT_EQ(pipe(feed_pipe), 0);
    // A name made only of digits is taken as an inherited descriptor number, here the pipe's read
    // end.
    EXPECT_EQ(line_open(std::to_string(feed_pipe[0]).c_str(), &lcl, 0, 0),
              -4); // adopted, not a terminal
    close(feed_pipe[0]);
    close(feed_pipe[1]);
    EXPECT_EQ(line_open("/dev/null", &lcl, 0, 0), -4);
    EXPECT_EQ(line.device_fd, -1);
    EXPECT_EQ(open_fds(), fds);
    // Remote callers open nothing but the console; the network is not built in yet.
    lvtest::PtyPair pty;
    // With lcl 0 even a real terminal device is refused with -1.
    lcl = 0;
    EXPECT_EQ(line_open(pty.slave_name.c_str(), &lcl, 0, 0), -1);
    lcl = 1;
    // A negative third argument asks for a network connection, also refused with -1.
    EXPECT_EQ(line_open("localhost", &lcl, -1, 0), -1);
    EXPECT_EQ(line.device_fd, -1);
}

// An all-digit name makes device_fd that very number; line_close must leave it open for its owner,
// which fcntl confirms.
TEST_F(TtyLine, InheritedDescriptorIsAdoptedAndNeverClosed) {
    lvtest::PtyPair pty;
    int lcl = -1;
    ASSERT_EQ(line_open(std::to_string(pty.slave).c_str(), &lcl, 0, 0), 0);
    EXPECT_EQ(lcl, 1);
    EXPECT_EQ(line.device_fd, pty.slave);
    // The same name again changes nothing.
    ASSERT_EQ(line_packet_mode(2400, 0, 0), 0);
    ASSERT_EQ(line_open(std::to_string(pty.slave).c_str(), &lcl, 0, 0), 0);
    // The second open of the same name kept the 2400 set before it, so it neither reopened nor
    // reconditioned the line.
    EXPECT_EQ(line_get_speed(), 2400);
    line_close();
    EXPECT_GE(fcntl(pty.slave, F_GETFD), 0);
}

// Opening b while a is open must release a entirely: its settings restored and its lock free.
// Starting a cooked makes a restore differ from raw conditioning.
TEST_F(TtyLine, OpeningAnotherNameClosesTheFirst) {
    lvtest::PtyPair a(false), b;
    std::string before = lvtest::stty_g(a.slave);
    int lcl = 1;
    ASSERT_EQ(line_open(a.slave_name.c_str(), &lcl, 0, 0), 0);
    ASSERT_EQ(line_open(b.slave_name.c_str(), &lcl, 0, 0), 0);
    EXPECT_EQ(line.device_name, b.slave_name);
    EXPECT_EQ(lvtest::stty_g(a.slave), before);
    int other = open(a.slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    close(other);
}

// Only speeds the line can take are accepted; a refusal leaves the speed as it was.
TEST_F(TtyLine, SpeedsTheLineCannotTakeAreRefused) {
    lvtest::PtyPair pty;
    int lcl = 1;
    // With no line open both calls report -1.
    EXPECT_EQ(line_set_speed(9600), -1); // no line
    EXPECT_EQ(line_get_speed(), -1);
    ASSERT_EQ(line_open(pty.slave_name.c_str(), &lcl, 0, 0), 0);
    EXPECT_EQ(line_set_speed(57600), 0);
    EXPECT_EQ(line_get_speed(), 57600);
    EXPECT_NE(line_set_speed(0), 0);
    EXPECT_NE(line_set_speed(12345), 0);
    // line_set_cps takes characters per second; 11520 is expected to give 115200 bit/s, ten bits
    // per character, and 1234 matches no speed.
    EXPECT_NE(line_set_cps(1234), 0);
    EXPECT_EQ(line_set_cps(-1), -1);
    EXPECT_EQ(line_get_speed(), 57600);
    EXPECT_EQ(line_set_cps(11520), 0);
    EXPECT_EQ(line_get_speed(), 115200);
    // An unknown speed makes the whole packet-mode call fail with -1.
    EXPECT_EQ(line_packet_mode(31337, 0, 0), -1);
}

// A pseudo-terminal has no modem signals, so reading them and hanging up both return -1 even with
// the line open, while a BREAK still succeeds.
TEST_F(TtyLine, ModemSignalsOnAPseudoTerminal) {
    lvtest::PtyPair pty;
    EXPECT_EQ(line_hangup(), -1); // no line open
    EXPECT_EQ(line_modem_signals(), -1);
    int lcl = 1;
    ASSERT_EQ(line_open(pty.slave_name.c_str(), &lcl, 0, 0), 0);
    EXPECT_EQ(line_modem_signals(), -1); // a pseudo-terminal has none
    EXPECT_EQ(line_hangup(), -1);        // nor a DTR to drop
    EXPECT_EQ(line_send_break(), 0);
}

// In packet mode with no flow control and no parity, every byte value passes unchanged both ways,
// 0x00, 0xFF, XON and XOFF included.
TEST_F(TtyLine, BytesBothWaysAndTheInputQueue) {
    lvtest::PtyPair pty;
    int lcl = 1;
    ASSERT_EQ(line_open(pty.slave_name.c_str(), &lcl, 0, 0), 0);
    ASSERT_EQ(line_packet_mode(-1, 0, 0), 0);
    const unsigned char msg[] = {0x01, 0x00, 0xFF, '\r', '\n', 0x11, 0x13};
    ASSERT_EQ(line_write(msg, int(sizeof msg)), int(sizeof msg));
    EXPECT_EQ(line_write_byte('z'), 1);
    // The buffered single-byte write returns 1, the immediate one 0; both bytes arrive after the
    // block, in order.
    EXPECT_EQ(line_write_byte_now('y'), 0);
    EXPECT_EQ(lvtest::read_for(pty.master, 2000, 9), std::string("\x01\x00\xFF\r\n\x11\x13zy", 9));

    ASSERT_EQ(write(pty.master, "\x80hello", 6), 6);
    // Waits up to 100 × 10 ms for the far end's six bytes to be counted.
    for (int i = 0; i < 100 && line_pending() < 6; ++i)
        sleep_ms(10);
    EXPECT_EQ(line_pending(), 6);
    EXPECT_EQ(line_read_byte(1), 0x80);
    // line_pending counts what the read-ahead buffer already holds as well as what the device
    // still has: 6 before the first read, 5 after it.
    EXPECT_EQ(line_pending(), 5); // the rest is in the read-ahead buffer
    unsigned char buf[8] = {};
    EXPECT_EQ(line_read_bytes(2, buf), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 2), "he");
    // Flushing drops the three bytes still buffered, so the count is 0.
    EXPECT_EQ(line_flush_input(), 0);
    EXPECT_EQ(line_pending(), 0);
    // With parity in effect reads are 7 bits.
    ASSERT_EQ(line_packet_mode(-1, 0, 'e'), 0);
    ASSERT_EQ(write(pty.master, "\xC1", 1), 1);
    // With even parity set, reads drop the top bit: 0xC1 comes back as 0x41, 'A'.
    EXPECT_EQ(line_read_byte(2), 'A');
}

// A timed read with nothing coming must last at least its time and at most 3 s more. Here timo 1
// must wait at least 1000 ms and timo -30 at least 300 ms.
TEST_F(TtyLine, TimedReadsLastAtLeastTheirTime) {
    lvtest::PtyPair pty;
    int lcl = 1;
    ASSERT_EQ(line_open(pty.slave_name.c_str(), &lcl, 0, 0), 0);
    struct Case {
        int timo;
        int64_t at_least;
    } cases[] = {{1, 1000}, {-30, 300}};
    for (const auto& c : cases) {
        int64_t t0 = plat_now_ms();
        EXPECT_EQ(line_read_byte(c.timo), -1);
        int64_t took = plat_now_ms() - t0;
        EXPECT_GE(took, c.at_least) << c.timo;
        EXPECT_LT(took, c.at_least + 3000) << c.timo;
    }
    unsigned char buf[100];
    int64_t t0 = plat_now_ms();
    // line_read_packet with a time-out of 1 honours the same minimum.
    EXPECT_EQ(line_read_packet(buf, int(sizeof buf), 1, 13, 1, 0), -1);
    EXPECT_GE(plat_now_ms() - t0, 1000);
    // An untimed read ends when the caller's alarm does.
    set_alarm(1);
    t0 = plat_now_ms();
    EXPECT_EQ(line_read_byte(0), -1);
    EXPECT_GE(plat_now_ms() - t0, 1000);
    // set_alarm(0) is expected to return 0 once the alarm has fired.
    EXPECT_EQ(set_alarm(0), 0);
}

// In trap mode a SIGINT sent to the reading thread 300 ms in must end an untimed read by throwing
// Interrupted carrying the signal, within 1 s of the signal.
TEST_F(TtyLine, InterruptUnwindsAnUntimedRead) {
    lvtest::PtyPair pty;
    int lcl = 1;
    ASSERT_EQ(line_open(pty.slave_name.c_str(), &lcl, 0, 0), 0);
    plat_set_interrupt_mode(InterruptMode::trap);
    pthread_t self = pthread_self();
    int64_t sent = 0;
    std::thread t([&] {
        sleep_ms(300);
        sent = plat_now_ms();
        pthread_kill(self, SIGINT);
    });
    bool thrown = false;
    try {
        // A timo of 0 means no time-out, so only the signal can end this read.
        line_read_byte(0);
    } catch (const Interrupted& i) {
        thrown = true;
        EXPECT_EQ(i.sig, SIGINT);
    }
    int64_t caught = plat_now_ms();
    t.join();
    EXPECT_TRUE(thrown);
    EXPECT_LT(caught - sent, 1000);
}

// Closing the master hangs the device up; every read must fail at once rather than wait or retry.
TEST_F(TtyLine, HungUpLineFailsAtOnceWithoutSpinning) {
    lvtest::PtyPair pty;
    int lcl = 1;
    ASSERT_EQ(line_open(pty.slave_name.c_str(), &lcl, 0, 0), 0);
    close(pty.master);
    pty.master = -1;
    int64_t t0 = plat_now_ms(), c0 = cpu_ms();
    // Reads return -2 when the connection is gone, timed or not; the packet read returns -1.
    EXPECT_EQ(line_read_byte(0), -2);
    EXPECT_EQ(line_read_byte(5), -2);
    unsigned char buf[64];
    EXPECT_EQ(line_read_packet(buf, int(sizeof buf), 0, 13, 1, 0), -1);
    EXPECT_LT(plat_now_ms() - t0, 1000);
    // Under 500 ms of CPU over the calls shows no busy loop on the hung-up device.
    EXPECT_LT(cpu_ms() - c0, 500);
    EXPECT_EQ(line_write_byte('x'), -1);
}

// Nobody reads the master, so the 1 MiB write must stall; after write_timeout_ms without progress
// it fails with -1.
TEST_F(TtyLine, StuckOutputFailsAfterTheWriteTimeout) {
    lvtest::PtyPair pty;
    int lcl = 1;
    ASSERT_EQ(line_open(pty.slave_name.c_str(), &lcl, 0, 0), 0);
    line.write_timeout_ms = 500;
    std::vector<unsigned char> big(1 << 20, 'x'); // far more than the device holds
    int64_t t0 = plat_now_ms();
    EXPECT_EQ(line_write(big.data(), int(big.size())), -1);
    int64_t took = plat_now_ms() - t0;
    EXPECT_GE(took, 500);
    EXPECT_LT(took, 5000);
    // Close gives up draining after the same time and still restores.
    t0 = plat_now_ms();
    // Close stops waiting for output to drain after the same time-out and still ends with the line
    // closed.
    line_close();
    EXPECT_LT(plat_now_ms() - t0, 5000);
    EXPECT_EQ(line.device_fd, -1);
}

// The time-out counts time without progress, not the length of the whole write. The reader takes
// at most 4096 bytes every 20 ms: 400000 bytes need about 98 rounds, near 2 s, twice the 1000 ms
// time-out, yet the write must finish complete.
TEST_F(TtyLine, WritesThatProgressAreNotCutOff) {
    lvtest::PtyPair pty;
    int lcl = 1;
    ASSERT_EQ(line_open(pty.slave_name.c_str(), &lcl, 0, 0), 0);
    line.write_timeout_ms = 1000;
    // A slow reader: the whole write takes longer than the time-out, but
    // bytes keep moving.
    std::string got;
    std::thread reader([&] {
        for (int i = 0; i < 400 && got.size() < 400000; ++i) {
            sleep_ms(20);
            // read_for waits 1 ms for at most 4096 bytes.
            got += lvtest::read_for(pty.master, 1, 4096);
        }
    });
    std::vector<unsigned char> data(400000, 'q');
    EXPECT_EQ(line_write(data.data(), int(data.size())), int(data.size()));
    reader.join();
    // Collects what the reader's last round left on the master.
    got += lvtest::read_for(pty.master, 500);
    EXPECT_EQ(got.size(), data.size());
}
