// Generic server commands on the client side: the request that REMOTE
// commands, BYE, FINISH and -f send.
#pragma once

#include <string>

namespace lv {

// Builds type letter + length-prefixed fields into core.transfer_arg; returns 'g'.
char build_generic(char type, const std::string& a1, const std::string& a2, const std::string& a3);

} // namespace lv
