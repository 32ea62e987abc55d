// Arbitrary text as the condition of an IF (typed keys through the field
// parsers, the expander and the number and text comparisons), and as the
// object of a loop through the block rewriter: the condition gives true,
// false or a parser code, the rewriting keeps every character of its
// source, and no level or parser state is left behind. Texts that would
// make the file fields list a directory (wildcards, completion, help) are
// skipped, so no input can take long.
#include <cstddef>
#include <cstdint>
#include <string>

#include "command/fields.h"
#include "command/loop.h"
#include "core/program.h"
#include "script/macros.h"

using namespace lv;

namespace {

void require(bool ok) {
    if (!ok) __builtin_trap();
}

std::string sink;

void setup() {
    core.no_init_file = true;
    core.background_mode = 0;
    command_setup();
    parser_state.sink = &sink;
    parser_state.use_feed = true;
    // Only macros whose commands are fixed and harmless.
    script.macro_table.clear();
    macro_define("m", "return <\\%1>");
    macro_define("%a", "12");
    macro_define("%b", "abc");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (setup(), true);
    (void)ready;
    std::string in(reinterpret_cast<const char*>(data), size);
    if (in.find_first_of("*?[\t\x1b") != std::string::npos || size > 4096) return 0;

    parser_init(0);
    parser_state.feed = in;
    parser_state.feed_pos = 0;
    int r = if_condition(XXIF);
    require(r == 0 || r == 1 || (r < 0 && r >= -9));
    require(script.expand_depth == 0 && script.macro_level == -1 && script.command_level == 0);
    require(parser_state.saved.empty());

    std::string out;
    size_t pos = 0, raw = 0;
    int b = literal_block(in, pos, out, &raw);
    require(b == 0 || b == -1);
    require(pos <= in.size() && raw <= in.size());
    // Only blanks are dropped; every other character is kept.
    size_t kept = 0;
    for (size_t i = 0; i < pos; i++)
        kept += in[i] != ' ';
    size_t outchars = 0;
    for (char c : out)
        outchars += c != ' ';
    require(outchars >= kept);
    sink.clear();
    return 0;
}
