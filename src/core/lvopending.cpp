// Interim versions of what start-up needs from subsystems that are being
// built: the protocol entry, which says plainly that transfers are not
// built yet, and CONNECT. Each piece leaves this file when its subsystem
// lands.
#include <cstdio>
#include <string>

#include "core/lvoext.h"
#include "core/lvoglob.h"
#include "core/lvolog.h"
#include "core/lvomain.h"

namespace lv {

// ---- Protocol ----

int inibufs(int, int) { return 0; }

void proto() {
    conmsg("?File transfer is not available in this build yet\n");
    core.success = 0;
    switch (core.sstate) {
    case 's': core.exit_status |= EXIT_SEND; break;
    case 'v':
    case 'r': core.exit_status |= EXIT_RECEIVE; break;
    default: core.exit_status |= EXIT_REMOTE; break;
    }
    core.sstate = 0;
}

void set_receive_length(int n) {
    debug(F101, "cmdlin urpsiz", "", n);
    debug(F101, "cmdlin rpsiz", "", n > 94 ? 94 : n);
}

void set_window(int n) {
    debug(F101, "cmdlin wslotr", "", n);
    debug(F101, "cmdlin swcapr", "", n > 1);
}

void refit_packet_length() {}

// ---- Terminal ----

int conect() {
    conmsg("?CONNECT is not available in this build yet\n");
    return -1;
}

} // namespace lv
