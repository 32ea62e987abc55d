// The commands that open and close the logs and show the statistics.
#pragma once

#include <vector>

#include "command/loop.h"

namespace lv {

int do_log(int cx);
int do_close(int cx);
int do_statistics(int cx);
// Their keyword tables (for the table checks).
std::vector<NamedTable> log_keyword_tables();

} // namespace lv
