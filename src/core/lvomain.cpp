// Start-up, the command-line action and the ways out of the program.
#include "core/lvomain.h"

#include <cstdio>
#include <cstdlib>

#include "comm/lvotio.h"
#include "core/lvoglob.h"
#include "core/lvolog.h"
#include "core/platform/lvoplat.h"

namespace lv {

CoreState core;
Settings settings;

[[noreturn]] void doexit(int exitstat, int what) {
    if (what != -1) exitstat |= what;
    ttclos();
    plat_restore_terminal();
    std::exit(exitstat > 255 ? 255 : exitstat);
}

int lvmain(int argc, char** argv) {
    core.program_name = argc > 0 ? argv[0] : "lorvet16";
    core.platform_text = plat_text();
    plat_save_terminal();
    std::printf("%s, for%s\n\rType ? or HELP for help\n", versio, core.platform_text.c_str());
    doexit(0, -1);
}

} // namespace lv
