// Start-up, the command-line action and the ways out of the program.
#include "core/lvomain.h"

#include <cstdio>
#include <cstdlib>

#include "comm/lvotio.h"
#include "command/lvoloop.h"
#include "script/lvomac.h"
#include "core/lvoglob.h"
#include "core/lvolog.h"
#include "core/platform/lvoplat.h"

namespace lv {

CoreState core;
Settings settings;

// what is ORed into the status unless it is -1. The terminal is closed and restored before exit,
// and the status is capped at 255; for example, 300 exits as 255.
[[noreturn]] void doexit(int exitstat, int what) {
    if (what != -1) exitstat |= what;
    ttclos();
    plat_restore_terminal();
    std::exit(exitstat > 255 ? 255 : exitstat);
}

int lvmain(int argc, char** argv) {
    core.program_name = argc > 0 ? argv[0] : "lorvet16";
    for (int i = 0; i < argc; i++) core.xargv.push_back(argv[i]);
    core.saved_argc = argc;
    core.platform_text = plat_text();
    plat_save_terminal();
    install_interrupt_trap();
    background_check();
    cmdini();
    for (;;) {
        try {
            // parser(1) repeats until script.tlevel drops below 0. An interrupt goes to
            // cmdinterrupted and the loop carries on; afterwards come the herald and the endless
            // parser(0) loop.
            if (script.tlevel < 0) break;
            parser(1);
        } catch (const Interrupted&) {
            cmdinterrupted();
        }
    }
    herald();
    for (;;) {
        try {
            parser(0);
        } catch (const Interrupted&) {
            std::printf("^C...\n");
            cmdinterrupted();
        }
    }
}

// Until start-up proper lands: the smallest forms of these.
void install_interrupt_trap() { plat_set_interrupt_mode(IntMode::trap); }

void background_check() {
    // A positive backgrd turns the prompt off and zero turns it on. A negative value lets a
    // terminal on stdin decide. Messages always follow the prompt setting.
    core.prompt_on = core.backgrd > 0 ? 0 : (core.backgrd == 0 ? 1 : (plat_stdin_is_tty() ? 1 : 0));
    core.messages_on = core.prompt_on;
}

[[noreturn]] void fatal(const char* msg) {
    std::fprintf(stderr, "%s\n", msg);
    doexit(EXIT_FATAL, -1);
}

} // namespace lv
