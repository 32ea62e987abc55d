// Interim versions of what start-up needs from subsystems that are being
// built: CONNECT. Each piece leaves this file when its subsystem lands.
#include <cstdio>
#include <string>

#include "core/lvoext.h"
#include "core/lvoglob.h"
#include "core/lvolog.h"
#include "core/lvomain.h"

namespace lv {

// ---- Terminal ----

int conect() {
    conmsg("?CONNECT is not available in this build yet\n");
    return -1;
}

} // namespace lv
