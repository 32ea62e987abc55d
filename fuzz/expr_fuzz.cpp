// Arbitrary text through the expression evaluator: the result is empty
// or a decimal 32-bit number, and nothing it does is undefined.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "command/fields.h"
#include "script/expr.h"

using namespace lv;

namespace {

void require(bool ok) {
    if (!ok) __builtin_trap();
}

std::string sink;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    parser_state.sink = &sink;
    std::string in(reinterpret_cast<const char*>(data), size);
    std::string v = evaluate_expression(in, true);
    if (!v.empty()) {
        errno = 0;
        char* end = nullptr;
        long long x = std::strtoll(v.c_str(), &end, 10);
        require(errno == 0 && *end == 0 && x >= INT32_MIN && x <= INT32_MAX);
    }
    sink.clear();
    return 0;
}
