// Interim versions of what start-up needs from subsystems that are being
// built. Each piece leaves this file when its subsystem lands; none is left.
#include <cstdio>
#include <string>

#include "core/lvoext.h"
#include "core/lvoglob.h"
#include "core/lvolog.h"
#include "core/lvomain.h"

namespace lv {

} // namespace lv
