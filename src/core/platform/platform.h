// Operating-system services that every subsystem shares: the monotonic
// clock, sleeps that notice interrupts, signal flags, deadlines for timed
// reads, the user's terminal modes, running programs, loading modules and
// the platform text. Nothing above this layer calls termios, fork or
// dlopen for these purposes directly.
#pragma once

#include <csignal>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace lv {

// ---- Time ------------------------------------------------------------------

// Milliseconds on the monotonic clock (never goes back).
int64_t plat_now_ms();

// ---- Interrupts ---------------------------------------------------------------
//
// Signal handlers only record the signal. Waits call plat_check_interrupt()
// at safe points; when the trap is armed it throws Interrupted, which the
// return point of the command level catches.

struct Interrupted {
    int sig;
};

enum class InterruptMode {
    system, // default disposition (before start-up installs anything)
    absorb, // Ctrl-C and Ctrl-Break do nothing (start-up, remote-mode transfers)
    trap,   // Ctrl-C and Ctrl-Break abandon the current activity
};

struct PlatSignals {
    volatile std::sig_atomic_t intr = 0;             // SIGINT or SIGQUIT seen, not yet acted on
    volatile std::sig_atomic_t interrupt_signal = 0; // which of the two
    volatile std::sig_atomic_t terminate_signal = 0; // SIGTERM or SIGHUP seen
    InterruptMode mode = InterruptMode::system;
};
extern PlatSignals plat_signals;

// Install the handlers for SIGINT/SIGQUIT in the given mode. SIGTERM and
// SIGHUP always request the orderly exit; SIGPIPE is ignored.
void plat_set_interrupt_mode(InterruptMode m);

// Throws Interrupted when an interrupt is pending and the trap is armed;
// in absorb mode a pending interrupt is discarded. Also runs the orderly
// exit hook when SIGTERM or SIGHUP arrived. Only the main thread acts on
// interrupts: on any other thread this does nothing, so a helper thread
// (the CONNECT reader) never throws or exits from inside a wait.
void plat_check_interrupt();

// Called (in ordinary context) when SIGTERM or SIGHUP has been seen.
// Start-up points it at the orderly exit.
extern void (*plat_terminate_hook)(int sig);

// Sleep for at least ms milliseconds, checking for interrupts in slices.
void plat_sleep_ms(int64_t ms);

// Wait until fd is readable, at most ms milliseconds (negative: no limit),
// checking for interrupts in slices. Returns 1 readable, 0 time-out,
// -1 error.
int plat_wait_readable(int fd, int64_t ms);

// ---- Threads -------------------------------------------------------------------

// True on the thread that started the program.
bool plat_main_thread();
// The process-wide critical section: CONNECT's reader thread and the main
// thread share the screen and the session's state under it, one received
// block or one key action at a time. Recursive, because a key action
// calls what also takes it (local echo, the status line).
std::recursive_mutex& plat_critical_section();

// ---- Deadlines ----------------------------------------------------------------
//
// The alarm of the line layer: a stack of deadlines on the monotonic clock.
// Pushing one returns the seconds that were pending on the previous top.

struct DeadlineStack {
    std::vector<int64_t> at; // absolute ms; 0 = none
};
extern DeadlineStack plat_deadlines;

// Arm (n > 0) or cancel (n == 0) the current alarm; returns the seconds still
// pending on the one it replaces (rounded up).
int plat_alarm(int seconds);
// Nest: save the current alarm and start a fresh one of n seconds.
void plat_alarm_push(int seconds);
void plat_alarm_pop();
// True when the current alarm has expired.
bool plat_alarm_expired();
// Milliseconds until the current alarm fires, or -1 when none is set.
int64_t plat_alarm_left_ms();

// ---- The user's terminal ------------------------------------------------------

// Saves the settings of standard input (when it is a terminal) so that every
// way out restores them: exit, fatal, SIGTERM, SIGHUP, and crashes.
void plat_save_terminal();
void plat_restore_terminal();
// Keys one by one, no echo, no signals from keys other than Ctrl-C (raw = 1),
// or the saved settings (raw = 0). Returns 0, or -1 when stdin is no terminal.
int plat_console_raw(bool raw);
bool plat_stdin_is_tty();
bool plat_stdout_is_tty();

// ---- Programs -----------------------------------------------------------------

// Runs argv[0] with the given arguments (no shell); returns the exit status,
// 128+signal when killed, or -1 when it could not be started.
int plat_run(const std::vector<std::string>& argv);
// Runs a command line through /bin/sh -c (only for the commands whose job is
// to run a shell command line).
int plat_shell(const std::string& cmdline);
// The user's shell: $SHELL, else /bin/sh.
std::string plat_shell_name();
// True when name (a path, or a program looked up along PATH) can be run.
bool plat_program_exists(const std::string& name);

// ---- Modules ------------------------------------------------------------------

void* plat_load_module(const std::string& name, std::string* error = nullptr);
void* plat_module_symbol(void* module, const char* name);
void plat_unload_module(void* module);

// ---- Identification -----------------------------------------------------------

// From HOSTNAME, SYSTEMNAME or HOST, at most 99 characters; empty when none.
std::string plat_hostname();
// " Linux 6.1 64-bit": system name, major.minor of the release, word size.
std::string plat_text();
// Directory of the running program, ending in '/'.
std::string plat_program_dir();

} // namespace lv
