// Interim versions of what start-up needs from subsystems that are being
// built: the command-line packet settings and CONNECT, which says plainly
// that it is not built yet. Each piece leaves this file when its subsystem
// lands.
#include <cstdio>
#include <string>

#include "core/lvoext.h"
#include "core/lvoglob.h"
#include "core/lvolog.h"
#include "core/lvomain.h"

namespace lv {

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
