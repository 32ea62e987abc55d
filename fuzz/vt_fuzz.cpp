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
    require(vt.cursor_row >= 1 && vt.cursor_row <= vt.screen_rows);
    require(vt.cursor_col >= 1 && vt.cursor_col <= vt.screen_cols);
    if (vt.double_width_rows[size_t(vt.cursor_row - 1)]) require(vt.cursor_col < vt.screen_cols);
    require(vt.margin_top >= 1 && vt.margin_top < vt.margin_bottom &&
            vt.margin_bottom <= vt.screen_rows);
    require(vt.replies.size() <= size_t(VT_REPLY_BURST));
    require(vt.apc_collected.size() <= size_t(VT_APCMAX));
    require(vt.seq_length <= VT_SEQMAX + 1);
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
        size_t used = vt_write(vt, data + i, n);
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
    render_init(r, term_caps_ansi(), (size & 1) != 0);
    render_draw(r, vt_frame(vt));
    vt_resize(vt, 2 + int(size % 50), 2 + int(size % 130));
    check(vt);
    render_draw(r, vt_frame(vt));
    return 0;
}
