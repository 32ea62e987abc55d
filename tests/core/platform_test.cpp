// Platform services: waits that notice interrupts, nested alarms, running
// programs, modules and the platform text.
#include <csignal>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "core/platform/platform.h"
#include "lvtest.h"

using namespace lv;

namespace {
// The signal flag and the alarm deadline stack are shared by the process. Resetting them here
// keeps an interrupt or alarm left by an earlier test from firing in this one, and TearDown puts
// interrupt handling back to the system default.
struct Platform : ::testing::Test {
    void SetUp() override {
        plat_signals.intr = 0;
        plat_deadlines = DeadlineStack{};
    }
    void TearDown() override { plat_set_interrupt_mode(InterruptMode::system); }
};
} // namespace

TEST_F(Platform, SleepLastsAtLeastItsTime) {
    int64_t t0 = plat_now_ms();
    plat_sleep_ms(250);
    EXPECT_GE(plat_now_ms() - t0, 250);
}

// The signal is raised before the sleep starts, so these cases check that a wait notices an
// interrupt that is already pending. Under absorb it is swallowed; under trap it surfaces as
// Interrupted carrying the signal number.
TEST_F(Platform, InterruptThrowsOnlyWhenTrapped) {
    plat_set_interrupt_mode(InterruptMode::absorb);
    raise(SIGINT);
    EXPECT_NO_THROW(plat_sleep_ms(20));

    plat_set_interrupt_mode(InterruptMode::trap);
    raise(SIGINT);
    try {
        plat_sleep_ms(5000);
        FAIL() << "sleep was not interrupted";
    } catch (const Interrupted& e) {
        EXPECT_EQ(e.sig, SIGINT);
    }
    // The interrupt is consumed: the next wait runs normally.
    EXPECT_NO_THROW(plat_sleep_ms(10));
}

TEST_F(Platform, WaitReadableTimesOutAndSeesData) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    int64_t t0 = plat_now_ms();
    // plat_wait_readable returns 0 when the time runs out and 1 when data is waiting.
    EXPECT_EQ(plat_wait_readable(p[0], 200), 0);
    EXPECT_GE(plat_now_ms() - t0, 200);
    ASSERT_EQ(write(p[1], "x", 1), 1);
    EXPECT_EQ(plat_wait_readable(p[0], 1000), 1);
    close(p[0]);
    close(p[1]);
}

// plat_alarm returns the seconds that were pending before it, 0 when none. A pushed alarm hides
// the outer one until it is popped. After about 1050 ms of sleep, plat_alarm(0) cancels the outer
// alarm and reports about 8950 ms left, rounded up to 9 s. -1 from plat_alarm_left_ms means no
// alarm.
TEST_F(Platform, AlarmsNestAndReportWhatWasPending) {
    EXPECT_EQ(plat_alarm(10), 0);
    EXPECT_EQ(plat_alarm_left_ms() > 9000, true);
    plat_alarm_push(1);
    EXPECT_LE(plat_alarm_left_ms(), 1000);
    plat_sleep_ms(1050);
    EXPECT_TRUE(plat_alarm_expired());
    plat_alarm_pop();
    // The outer alarm got its own deadline back.
    EXPECT_FALSE(plat_alarm_expired());
    EXPECT_EQ(plat_alarm(0), 9); // 10 s less the second slept, rounded up
    EXPECT_EQ(plat_alarm_left_ms(), -1);
}

TEST_F(Platform, RunReportsExitStatusWithoutAShell) {
    // plat_run executes the argument vector directly, returns the exit status, and returns -1 when
    // the program cannot be started. "a;b" arrives at test as one literal word, so the comparison
    // succeeds; plat_shell does go through a shell.
    EXPECT_EQ(plat_run({"sh", "-c", "exit 3"}), 3);
    EXPECT_EQ(plat_run({"true"}), 0);
    EXPECT_EQ(plat_run({"/no/such/program"}), -1);
    // An argument is one argument, whatever it contains.
    EXPECT_EQ(plat_run({"test", "a;b", "=", "a;b"}), 0);
    EXPECT_EQ(plat_shell("exit 5"), 5);
}

TEST_F(Platform, ModulesLoadByNameAndFailClearly) {
    std::string err;
    void* m = plat_load_module("libm.so.6", &err);
    ASSERT_NE(m, nullptr) << err;
    EXPECT_NE(plat_module_symbol(m, "cos"), nullptr);
    EXPECT_EQ(plat_module_symbol(m, "no_such_symbol_here"), nullptr);
    plat_unload_module(m);
    // On a failed load, err receives a message.
    EXPECT_EQ(plat_load_module("/no/such/module.so", &err), nullptr);
    EXPECT_FALSE(err.empty());
}

TEST_F(Platform, PlatformTextHasTheUsualShape) {
    // The expected text is a leading space, a system name, a major.minor release and the word
    // size.
    EXPECT_THAT(plat_text(), ::testing::MatchesRegex(" [A-Za-z]+ [0-9]+\\.[0-9]+ (32|64)-bit"));
}

// A crash puts the user's terminal back and then goes on as a crash (a
// core, or a sanitizer's report); with no terminal nothing is caught.
TEST(CrashSignals, TerminalPutBackThenTheCrashGoesOn) {
    // The child makes the pseudo-terminal its standard input, saves its settings, turns off ECHO
    // and ICANON, traps signals and crashes. The parent then checks that both flags are back and
    // that the child ended by SIGSEGV or with a nonzero status.
    lvtest::PtyPair pty(false);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pty.slave, 0);
        plat_save_terminal();
        termios t{};
        tcgetattr(0, &t);
        t.c_lflag &= ~tcflag_t(ECHO | ICANON);
        tcsetattr(0, TCSANOW, &t);
        plat_set_interrupt_mode(InterruptMode::trap);
        raise(SIGSEGV);
        _exit(0);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    if (WIFSIGNALED(st))
        EXPECT_EQ(WTERMSIG(st), SIGSEGV);
    else
        EXPECT_NE(WEXITSTATUS(st), 0) << "a crash never ends as success";
    termios now{};
    ASSERT_EQ(tcgetattr(pty.slave, &now), 0);
    EXPECT_TRUE(now.c_lflag & ECHO);
    EXPECT_TRUE(now.c_lflag & ICANON);

    // With /dev/null as standard input there is no terminal to put back. The child exits 0 only if
    // entering trap mode left the SIGSEGV handler as it was.
    pid = fork();
    if (pid == 0) {
        int nul = open("/dev/null", O_RDONLY);
        dup2(nul, 0);
        plat_save_terminal();
        struct sigaction before {
        }, after{};
        sigaction(SIGSEGV, nullptr, &before);
        plat_set_interrupt_mode(InterruptMode::trap);
        sigaction(SIGSEGV, nullptr, &after);
        _exit(before.sa_handler == after.sa_handler ? 0 : 1);
    }
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "a handler was installed";
}
