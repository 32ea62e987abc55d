// Platform services: waits that notice interrupts, nested alarms, running
// programs, modules and the platform text.
#include <csignal>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/platform/lvoplat.h"

using namespace lv;

namespace {
struct Platform : ::testing::Test {
    void SetUp() override {
        plat_signals.intr = 0;
        plat_deadlines = DeadlineStack{};
    }
    void TearDown() override { plat_set_interrupt_mode(IntMode::system); }
};
} // namespace

TEST_F(Platform, SleepLastsAtLeastItsTime) {
    int64_t t0 = plat_msnow();
    plat_sleep_ms(250);
    EXPECT_GE(plat_msnow() - t0, 250);
}

TEST_F(Platform, InterruptThrowsOnlyWhenTrapped) {
    plat_set_interrupt_mode(IntMode::absorb);
    raise(SIGINT);
    EXPECT_NO_THROW(plat_sleep_ms(20));

    plat_set_interrupt_mode(IntMode::trap);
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
    int64_t t0 = plat_msnow();
    EXPECT_EQ(plat_wait_readable(p[0], 200), 0);
    EXPECT_GE(plat_msnow() - t0, 200);
    ASSERT_EQ(write(p[1], "x", 1), 1);
    EXPECT_EQ(plat_wait_readable(p[0], 1000), 1);
    close(p[0]);
    close(p[1]);
}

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
    EXPECT_EQ(plat_load_module("/no/such/module.so", &err), nullptr);
    EXPECT_FALSE(err.empty());
}

TEST_F(Platform, PlatformTextHasTheUsualShape) {
    EXPECT_THAT(plat_text(), ::testing::MatchesRegex(" [A-Za-z]+ [0-9]+\\.[0-9]+ (32|64)-bit"));
}
