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
