// Arbitrary bytes as the data of a generic server command: the field
// reader must either refuse them or give fields that lie inside the data,
// and the settings and variable services must take whatever fields result.
#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol/server.h"

using namespace lv;

namespace {

void require(bool ok) {
    if (!ok) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string cmd(reinterpret_cast<const char*>(data), size);
    GenFields g;
    int r = generic_fields(cmd, 1, g);
    require(r == 0 || r == -1);
    if (r < 0) return 0;
    require(g.n >= 0 && g.n <= 3);
    size_t total = 0;
    for (int k = 0; k < g.n; ++k)
        total += g.f[size_t(k)].size() + 1;
    require(total + 1 <= size || (size == 0 && total == 0));
    for (int k = g.n; k < 3; ++k)
        require(g.f[size_t(k)].empty());
    remote_set(g.f[0], g.f[1]);
    std::string v;
    query_value(g.f[1], g.f[2], v);
    assignable(g.f[1]);
    return 0;
}
