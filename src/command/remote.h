// The REMOTE command: requests for a server's services.
#pragma once

#include <string>

#include "command/fields.h"

namespace lv {

// The REMOTE subcommands, and the help text of one (null when none).
KeyTable remote_table();
const char* remote_help(int value);

// The REMOTE command's handler: the start event (also in core.start_state), 0
// when nothing is to be sent, or a negative parser code.
int cmd_remote(int cx);
// DELETE and TYPE of remote files: 'g', or 0 when the file name is
// empty (after saying so).
int remote_file_request(const std::string& spec, char letter);

} // namespace lv
