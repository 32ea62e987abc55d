// The protocol state machine.
#include "protocol/lvoxfer.h"

namespace lv {

XferState xfer;

void errpkt_files() {}

} // namespace lv
