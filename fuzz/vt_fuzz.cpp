// Arbitrary host output through the screen model, at a size and terminal
// type taken from the first two bytes, then drawn by the renderer. Whatever
// arrives, the cursor stays on the screen, the region stays sound, replies,
// sequences and APC text stay within their bounds.
#include <algorithm>
#include <cstdint>
#include <string>

#include "terminal/render.h"
#include "terminal/screen.h"

using namespace lv;

namespace {

void require(bool ok) {
    if (!ok) __builtin_trap();
}

int64_t fake_now = 0;

void check(const Vt& vt) {
    require(vt.wherey >= 1 && vt.wherey <= vt.vtrows);
    require(vt.wherex >= 1 && vt.wherex <= vt.vtcols);
    if (vt.dwl[size_t(vt.wherey - 1)]) require(vt.wherex < vt.vtcols);
    require(vt.margintop >= 1 && vt.margintop < vt.marginbot && vt.marginbot <= vt.vtrows);
    require(vt.replies.size() <= size_t(VT_REPLY_BURST));
    require(vt.apcbuf.size() <= size_t(VT_APCMAX));
    require(vt.seqlen <= VT_SEQMAX + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 100000) return 0;
    Vt vt;
    vt.cfg.type = 1 + data[0] % 5;
    vt.cfg.apc = data[1] % 3;
    vt.cfg.answerback = 1;
    vt.cfg.answerback_text = "answerback\n";
    vt.cfg.scrollback = ROLL_MIN;
    vt.c1 = data[1] & 8;
    vt.clock = [] { return fake_now; };
    vt_init(vt, 2 + data[1] % 40, 2 + data[0] % 131);
    data += 2;
    size -= 2;
    // In pieces of changing sizes, as reads from a line come.
    size_t i = 0, piece = 1;
    while (i < size) {
        size_t n = std::min(piece, size - i);
        size_t used = vtwrite(vt, data + i, n);
        require(used >= 1 && used <= n);
        i += used;
        piece = piece * 3 % 97 + 1;
        check(vt);
        std::string apc;
        vt_take_apc(vt, apc);
        if (i % 3 == 0) vt_take_replies(vt);
        fake_now += 7;
    }
    Renderer r;
    rend_init(r, term_caps_ansi(), (size & 1) != 0);
    rend_draw(r, vt_frame(vt));
    vt_resize(vt, 2 + int(size % 50), 2 + int(size % 130));
    check(vt);
    rend_draw(r, vt_frame(vt));
    return 0;
}
