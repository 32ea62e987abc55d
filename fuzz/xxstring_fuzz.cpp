// Arbitrary text through the backslash expander, with variables, arrays
// and a few macros defined (none of which runs anything but ECHO and
// RETURN, so \fexecute only ever reaches them): the expansion fits its
// room, and every level, parser state and depth count is back where it
// was afterwards.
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
    core.backgrd = 0;
    cmdini();
    cmstate.sink = &sink;
    // \ffiles() may be given any pattern: it must not walk the machine.
    zfs.zwalklimit = 2000;
    // Only macros whose commands are fixed and harmless.
    script.mactab.clear();
    addmac("e", "echo [\\%1]");
    addmac("m", "return <\\%1|\\%2>");
    addmac("r", "return \\fexecute(m \\%1)x");
    addmac("deep", "return d\\fexecute(deep)");
    addmac("%a", "\\%b");
    addmac("%b", "value");
    addmac("%c", "\\flower(\\%c\\%c)");
    addmac_verbatim("%v", "\\fexecute(e outside)");
    arraydecl('a', 5);
    addmac("&a[1]", "\\%a");
    addmac("&a[2]", "\\&a[1]");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (setup(), true);
    (void)ready;
    std::string in(reinterpret_cast<const char*>(data), size), out;
    int room = CMDBL;
    int r = xxstring(in, out, room);
    require(r == 0 || r == -1);
    require(room >= 0 && out.size() + size_t(room) <= size_t(CMDBL));
    require(script.xxdepth == 0 && script.maclvl == -1 && script.cmdlvl == 0);
    require(cmstate.saved.empty());
    sink.clear();
    return 0;
}
