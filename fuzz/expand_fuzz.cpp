// Arbitrary text through the backslash expander, with variables, arrays
// and a few macros defined (none of which runs anything but ECHO and
// RETURN, so \fexecute only ever reaches them): the expansion fits its
// room, and every level, parser state and depth count is back where it
// was afterwards. The input is also taken as text from outside kept in a
// macro, which must come back exactly and give a macro nothing to split.
#include <cstddef>
#include <cstdint>
#include <string>

#include "command/fields.h"
#include "command/loop.h"
#include "core/program.h"
#include "files/files.h"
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
    // \ffiles() may be given any pattern: it must not walk the machine.
    file_layer.walk_limit = 2000;
    // Only macros whose commands are fixed and harmless.
    script.macro_table.clear();
    macro_define("e", "echo [\\%1]");
    macro_define("m", "return <\\%1|\\%2>");
    macro_define("r", "return \\fexecute(m \\%1)x");
    macro_define("deep", "return d\\fexecute(deep)");
    macro_define("%a", "\\%b");
    macro_define("%b", "value");
    macro_define("%c", "\\flower(\\%c\\%c)");
    macro_define_verbatim("%v", "\\fexecute(e outside)");
    array_declare('a', 5);
    macro_define("&a[1]", "\\%a");
    macro_define("&a[2]", "\\&a[1]");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (setup(), true);
    (void)ready;
    std::string in(reinterpret_cast<const char*>(data), size), out;
    int room = COMMAND_MAX;
    int r = expand_escapes(in, out, room);
    require(r == 0 || r == -1);
    require(room >= 0 && out.size() + size_t(room) <= size_t(COMMAND_MAX));
    require(script.expand_depth == 0 && script.macro_level == -1 && script.command_level == 0);
    require(parser_state.saved.empty());
    // The same bytes as text from outside, put into a macro by ASSIGN: the
    // definition holds nothing a macro's splitting acts on (no comma, brace
    // or control character, one pair of parentheses), and gives the text
    // back exactly.
    if (size <= 400) {
        macro_define_verbatim("%h", in);
        std::string def;
        int droom = COMMAND_MAX + 9;
        require(expand_for_macro("x\\%h", def, droom) == 0);
        require(macro_text(def) == "x" + in);
        if (!in.empty()) {
            for (char c : def)
                require(c != ',' && c != '{' && c != '}' && (unsigned char)c >= 32);
            require(def.find('(') == def.rfind('(') && def.find(')') == def.rfind(')'));
        }
        std::string back;
        int broom = COMMAND_MAX;
        require(expand_escapes(def, back, broom) == 0 && back == "x" + in);
    }
    sink.clear();
    return 0;
}
