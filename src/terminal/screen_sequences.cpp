// The interpreter of complete escape and control sequences: the VT52
// sequences, the ANSI escape sequences, the control sequences with their
// parameters, the modes (SM/RM and the DEC private ones), the attributes
// (SGR), and the reports the host asks for, which go into the model's
// reply budget. terminal/vt_parser.cpp calls it once a sequence is
// collected; the grid changes go through terminal/screen.cpp. Parameters
// saturate, and a sequence too long to keep whole is not interpreted.
#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include "core/platform/platform.h"
#include "terminal/screen.h"
#include "terminal/screen_internal.h"

namespace lv {

namespace screen_detail {

// PC colours of the ANSI colours 0..7.
constexpr uint8_t ansi_to_pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Takes time from the model's own clock when one is set, so the reply budget can run on a clock
// other than the platform's.
static int64_t now_ms(const Vt& vt) {
    return vt.clock ? vt.clock() : plat_now_ms();
}

// ---- Replies ------------------------------------------------------------------------

// Adds a reply within the budget: VT_REPLY_BURST bytes at most, refilled at
// VT_REPLY_RATE bytes a second. A reply that does not fit is dropped whole.
void reply(Vt& vt, const std::string& s) {
    // Restarts the refill from now when no stamp is set yet or the budget is already full, so time
    // spent full earns nothing. Whole tokens are added for the elapsed milliseconds, and the stamp
    // moves on only by the time those tokens cost, so the remainder carries over. If the rate were
    // 100 a second, 25 ms would add 2 tokens and advance the stamp 20 ms, leaving 5 ms toward the
    // next token.
    int64_t now = now_ms(vt);
    if (vt.reply_stamp < 0 || vt.reply_tokens >= VT_REPLY_BURST) vt.reply_stamp = now;
    int64_t add = (now - vt.reply_stamp) * VT_REPLY_RATE / 1000;
    if (add > 0) {
        vt.reply_tokens = std::min<int64_t>(VT_REPLY_BURST, vt.reply_tokens + add);
        vt.reply_stamp += add * 1000 / VT_REPLY_RATE;
    }
    // There are two limits: the tokens left, and the replies still waiting in vt.replies. Together
    // these may not pass VT_REPLY_BURST bytes.
    if (int64_t(s.size()) > vt.reply_tokens || vt.replies.size() + s.size() > VT_REPLY_BURST) {
        ++vt.replies_dropped;
        return;
    }
    vt.reply_tokens -= int64_t(s.size());
    vt.replies += s;
}

// A report: ESC and the text, or with 8-bit controls the single-byte CSI
// or SS3 in place of ESC [ and ESC O.
static void reply_sequence(Vt& vt, const std::string& text) {
    std::string s;
    // Only reports that start with [ or O are shortened, to 0x9B or 0x8F followed by the rest. The
    // VT52 text from vt_ident keeps its ESC, and an empty text, as vt_ident gives for VTANSI,
    // becomes ESC alone.
    if (vt.send_8bit_controls && !text.empty() && (text[0] == '[' || text[0] == 'O')) {
        s += char(text[0] == '[' ? 0x9B : 0x8F);
        s.append(text, 1, std::string::npos);
    } else {
        s = "\x1B" + text;
    }
    reply(vt, s);
}

static void identify(Vt& vt) {
    reply_sequence(vt, vt_ident(vt.term_type));
}

// Maps an exact line speed to its report code, and any speed not in the table gives 128. For
// example, 9600 gives 112 and 50 gives 0.
static int speed_code(long bps) {
    static const std::pair<long, int> codes[] = {
        {75, 8},     {110, 16},   {133, 14},    {150, 32},  {200, 40},  {300, 48},
        {600, 56},   {1200, 64},  {1800, 72},   {2000, 80}, {2400, 88}, {3600, 96},
        {4800, 104}, {9600, 112}, {19200, 120}, {50, 0},
    };
    for (const auto& [s, c] : codes)
        if (s == bps) return c;
    return 128;
}

static void report_parameters(Vt& vt, int which) {
    // Any parity other than e, o, m or s reports 1 and 1. Even and odd give 5 and 4 and mark and
    // space give 1, and all four report 2 in the second field.
    int par = 1, bits = 1;
    switch (vt.line.parity) {
    case 'e': par = 5, bits = 2; break;
    case 'o': par = 4, bits = 2; break;
    case 'm':
    case 's': par = 1, bits = 2; break;
    }
    int sp = speed_code(vt.line.speed);
    // Request 0 is answered with 2 and request 1 with 3, since only these reach here, and the
    // speed code fills both speed fields. At 9600 bps with even parity the text is
    // [2;5;2;112;112;1;0x.
    reply_sequence(vt, "[" + std::to_string(which == 0 ? 2 : 3) + ";" + std::to_string(par) + ";" +
                           std::to_string(bits) + ";" + std::to_string(sp) + ";" +
                           std::to_string(sp) + ";1;0x");
}

// ---- Modes ------------------------------------------------------------------------------------

static void set_mode(Vt& vt, int p, bool priv, bool on) {
    if (priv) {
        switch (p) {
        case 1: vt.cursor_keys_app = on; break;
        // Private mode 2 off switches to VT52 and on returns to the configured type. Either way it
        // drops VT52 graphics and asks for the glyphs to be redrawn.
        case 2:
            vt.term_type = on ? vt.cfg.type : VT52;
            vt.vt52_graphics = false;
            vt.glyph_dirty = true;
            break;
        // Setting or resetting column mode clears the screen and puts the cursor at the absolute
        // corner.
        case 3:
            vt.columns_132 = on;
            clear_screen(vt);
            vt.cursor_col = vt.cursor_row = 1;
            vt.wrap_pending = false;
            break;
        case 5: vt_set_reversed(vt, on); break;
        // Origin mode moves the cursor to column 1 of the region top when set, or of row 1 when
        // reset.
        case 6:
            vt.origin = on;
            vt.cursor_row = on ? vt.margin_top : 1;
            vt.cursor_col = 1;
            vt.wrap_pending = false;
            break;
        case 7:
            vt.autowrap = on;
            if (!on) vt.wrap_pending = false;
            break;
        case 25: vt.cursor_visible = on; break;
        case 35: vt.hebrew = on; break;
        }
        return;
    }
    switch (p) {
    case 2: vt.keyboard_locked = on; break;
    case 4:
        // Insert mode can be set only from VT102 on in the type order, but any type may reset it.
        if (vt.term_type >= VT102 || !on) vt.insert = on;
        break;
    case 12: vt.local_echo = !on; break;
    case 20:
        vt.newline = on;
        vt.cr_display = on;
        break;
    }
}

// ---- Attributes --------------------------------------------------------------------------------

// Bold, blink and reverse put back onto a fresh base attribute.
static uint8_t reapply(const Vt& vt, uint8_t a) {
    // Bold and blink are bit flips, as set_rendition does them. Reverse comes last, and
    // reverse_attr keeps bits 0x08 and 0x80 in place, so the result equals applying the flags one
    // by one in any order.
    if (vt.attr_flags & AF_BOLD) a ^= 0x08;
    if (vt.attr_flags & AF_BLINK) a ^= 0x80;
    if (vt.attr_flags & AF_REVERSE) a = reverse_attr(a);
    return a;
}

static void set_rendition(Vt& vt, int p) {
    switch (p) {
    case 0:
        vt.attr = vt.default_attr;
        vt.attr_flags = 0;
        break;
    case 1:
        // Each on and off case first tests its flag, so a repeated SGR 1 or 22 does not flip bit
        // 0x08 back.
        if (!(vt.attr_flags & AF_BOLD)) vt.attr_flags |= AF_BOLD, vt.attr ^= 0x08;
        break;
    case 4:
        if (!(vt.attr_flags & AF_UNDERLINE)) {
            vt.attr_flags |= AF_UNDERLINE;
            // Underline rebuilds the attribute from the underline attribute, so colours set by 30
            // to 47 are lost. SGR 24 rebuilds from the default attribute in the same way.
            vt.attr = reapply(vt, vt.underline_attr);
        }
        break;
    case 5:
        if (!(vt.attr_flags & AF_BLINK)) vt.attr_flags |= AF_BLINK, vt.attr ^= 0x80;
        break;
    case 7:
        if (!(vt.attr_flags & AF_REVERSE))
            vt.attr_flags |= AF_REVERSE, vt.attr = reverse_attr(vt.attr);
        break;
    case 8: vt.attr_flags |= AF_INVISIBLE; break;
    case 22:
        if (vt.attr_flags & AF_BOLD) vt.attr_flags &= uint8_t(~AF_BOLD), vt.attr ^= 0x08;
        break;
    case 24:
        if (vt.attr_flags & AF_UNDERLINE) {
            vt.attr_flags &= uint8_t(~AF_UNDERLINE);
            vt.attr = reapply(vt, vt.default_attr);
        }
        break;
    case 25:
        if (vt.attr_flags & AF_BLINK) vt.attr_flags &= uint8_t(~AF_BLINK), vt.attr ^= 0x80;
        break;
    case 27:
        if (vt.attr_flags & AF_REVERSE)
            vt.attr_flags &= uint8_t(~AF_REVERSE), vt.attr = reverse_attr(vt.attr);
        break;
    case 28: vt.attr_flags &= uint8_t(~AF_INVISIBLE); break;
    default:
        // ANSI colour numbers go through ansi_to_pc, and on a reversed screen foreground and
        // background trade nibbles. SGR 31 gives PC colour 4, placed in the low three bits, or in
        // bits 4 to 6 when the screen is reversed.
        if (p >= 30 && p <= 37) {
            uint8_t c = ansi_to_pc[p - 30];
            vt.attr = vt.reversed ? uint8_t((vt.attr & ~0x70) | (c << 4))
                                  : uint8_t((vt.attr & ~0x07) | c);
        } else if (p >= 40 && p <= 47) {
            uint8_t c = ansi_to_pc[p - 40];
            vt.attr = vt.reversed ? uint8_t((vt.attr & ~0x07) | c)
                                  : uint8_t((vt.attr & ~0x70) | (c << 4));
        }
    }
}

// ---- Sequences ---------------------------------------------------------------------------

void esc_dispatch_vt52(Vt& vt) {
    // Nothing is done when kept_length gives 0; otherwise seq[0] is the byte that names the
    // command.
    int n = kept_length(vt);
    if (n == 0) return;
    switch (vt.seq[0]) {
    case 'A': vt.cursor_row = std::max(1, vt.cursor_row - 1), vt.wrap_pending = false; break;
    case 'B':
        vt.cursor_row = std::min(vt.screen_rows, vt.cursor_row + 1), vt.wrap_pending = false;
        break;
    case 'C':
        vt.cursor_col = std::min(last_col(vt, vt.cursor_row), vt.cursor_col + 1),
        vt.wrap_pending = false;
        break;
    case 'D': move_left(vt, 1); break;
    case 'F':
        vt.vt52_graphics = true;
        vt.glyph_dirty = true;
        break;
    case 'G':
        vt.vt52_graphics = false;
        vt.glyph_dirty = true;
        break;
    case 'H': vt.cursor_col = vt.cursor_row = 1, vt.wrap_pending = false; break;
    case 'I': reverse_index(vt); break;
    case 'J': erase_display(vt, 0); break;
    case 'K': erase_line(vt, 0); break;
    case 'Y': {
        // A coordinate off the screen leaves that coordinate alone.
        int r = n > 1 ? vt.seq[1] - 31 : 0, c = n > 2 ? vt.seq[2] - 31 : 0;
        if (r >= 1 && r <= vt.screen_rows) vt.cursor_row = r;
        if (c >= 1 && c <= last_col(vt, vt.cursor_row)) vt.cursor_col = c;
        vt.wrap_pending = false;
        clamp_cursor(vt);
        break;
    }
    case 'Z': identify(vt); break;
    case '=': vt.keypad_app = true; break;
    case '>': vt.keypad_app = false; break;
    case '<':
        vt.term_type = vt.cfg.type;
        vt.glyph_dirty = true;
        break;
    }
}

void esc_dispatch(Vt& vt) {
    int n = kept_length(vt);
    // The bytes before the last are intermediates, and c1 is 0 for a single-byte sequence.
    if (n == 0) return;
    uint8_t c0 = vt.seq[0], c1 = n > 1 ? vt.seq[1] : 0;
    bool vt220 = vt.term_type == VT220;
    if (n > 2) return; // no sequence of ours has two intermediates
    switch (c0) {
    case ' ':
        // On a VT220, ESC space F and ESC space G switch replies between 7-bit and 8-bit controls.
        // The 8-bit choice also needs vt.c1.
        if (vt220 && c1 == 'F') vt.send_8bit_controls = false;
        if (vt220 && c1 == 'G' && vt.c1) vt.send_8bit_controls = true;
        return;
    case '#':
        if (c1 == '3' || c1 == '4' || c1 == '6') set_double(vt, true);
        if (c1 == '5') set_double(vt, false);
        if (c1 == '8') alignment(vt);
        return;
    case '(':
    case ')':
    case '*':
    case '+':
        // ESC ( and ESC ) designate G0 and G1 on any type, while * and + designate G2 and G3 only
        // on a VT220. c0 minus ( picks the set.
        if (n == 2 && (c0 <= ')' || vt220)) {
            vt.cs.g[size_t(c0 - '(')] = c1;
            vt.glyph_dirty = true;
        }
        return;
    }
    if (n != 1) return;
    switch (c0) {
    case '7': save_cursor(vt, true); break;
    case '8': restore_cursor(vt, true); break;
    case '=': vt.keypad_app = true; break;
    case '>': vt.keypad_app = false; break;
    case 'D': vt.wrap_pending = false, index(vt); break;
    case 'E':
        vt.cursor_col = 1;
        vt.wrap_pending = false;
        index(vt);
        break;
    case 'H':
        // ESC H homes the cursor on the ANSI type. On other types it sets a tab stop, with tabs
        // indexed directly by the 1-based column.
        if (vt.term_type == VTANSI)
            vt.cursor_col = vt.cursor_row = 1, vt.wrap_pending = false;
        else
            vt.tabs[size_t(vt.cursor_col)] = 1;
        break;
    case 'M':
        if (vt.term_type >= VT100) vt.wrap_pending = false, reverse_index(vt);
        break;
    case 'N':
    case 'O':
        if (vt220) vt.single_shift = c0 == 'N' ? 2 : 3;
        break;
    case 'n':
    case 'o':
        if (vt220) set_gl(vt, c0 == 'n' ? 2 : 3);
        break;
    case 'Z': identify(vt); break;
    case 'c': vt_reset(vt, true); break;
    case 0x0C:
        clear_screen(vt);
        vt.cursor_col = vt.cursor_row = 1;
        vt.wrap_pending = false;
        break;
    }
}

namespace {

// count keeps counting past VT_MAXPARAM, up to INT_MAX, so get returns the missing value for a
// parameter that was given but not kept. In repeat, CSI 0 A gives 1, CSI 99 A with a limit of 24
// gives 24, and a limit below 1 is raised to 1.
struct Params {
    int count = 0; // parameters given (may exceed what is kept)
    std::array<int, VT_MAXPARAM> v{};
    bool priv = false;
    bool foreign = false; // a character no sequence of ours uses
    int get(int k, int missing) const {
        return k < std::min(count, VT_MAXPARAM) ? v[size_t(k)] : missing;
    }
    // A repeat count: missing or 0 is 1, at most limit.
    int repeat(int limit) const { return std::clamp(get(0, 1), 1, std::max(1, limit)); }
};

} // namespace

static Params parse_params(const Vt& vt, int n, uint8_t final) {
    Params p;
    // seq[0] is skipped and the last byte is the final, so the parameters lie between them. A ?
    // right after the first byte marks a private sequence.
    int i = 1, end = n - 1;
    if (i < end && vt.seq[size_t(i)] == '?') p.priv = true, ++i;
    // With no parameter text, finals outside this list get count 0. CUP and DECSTBM test for that
    // count to take their no-parameter branch.
    if (i == end) {
        // Directly after "[": one parameter 0 for these.
        if (std::strchr("chlnxJKgm}", final)) p.count = 1;
        return p;
    }
    int acc = 0;
    auto store = [&] {
        if (p.count < VT_MAXPARAM) p.v[size_t(p.count)] = acc;
        if (p.count < INT_MAX) ++p.count;
        acc = 0;
    };
    for (; i < end; ++i) {
        uint8_t c = vt.seq[size_t(i)];
        if (c >= '0' && c <= '9') {
            // Digits saturate at 65535. An empty field stores 0, so [;5H gives 0 and 5.
            acc = std::min(acc * 10 + (c - '0'), 65535);
        } else if (c == ';') {
            store();
            if (i + 1 < end && vt.seq[size_t(i + 1)] == '?') ++i;
        } else {
            // Any other byte spoils the whole sequence, and csi_dispatch then ignores it.
            p.foreign = true;
        }
    }
    store();
    return p;
}

void csi_dispatch(Vt& vt) {
    int n = kept_length(vt);
    if (n < 2) return;
    uint8_t final = vt.seq[size_t(n - 1)];
    Params p = parse_params(vt, n, final);
    if (p.foreign) return;
    int row = vt.cursor_row;
    // On a double-width row every character takes two columns, so ICH, CUF and DCH double their
    // counts.
    bool dw = vt.double_width_rows[size_t(row - 1)] != 0;
    switch (final) {
    case '@': { // ICH
        int k = p.repeat(vt.screen_cols) * (dw ? 2 : 1);
        int from = vt.cursor_col;
        // The count is cut to the columns from the cursor to the right edge. ICH shifts the rest
        // right, losing what passes the edge, and fills the gap in the current attribute. DCH
        // fills the freed end in the default attribute.
        k = std::min(k, vt.screen_cols - from + 1);
        Cell* r = row_cells(vt, row);
        std::copy_backward(r + from - 1, r + vt.screen_cols - k, r + vt.screen_cols);
        std::fill(r + from - 1, r + from - 1 + k, blank(vt.attr));
        touch(vt, row);
        break;
    }
    case 'A': { // CUU
        // In origin mode with the cursor at or below the region top, CUU stops at the top;
        // otherwise it stops at row 1. CUD mirrors this with the region bottom.
        int stop = vt.origin && vt.cursor_row >= vt.margin_top ? vt.margin_top : 1;
        vt.cursor_row = std::max(stop, vt.cursor_row - p.repeat(vt.screen_rows));
        vt.wrap_pending = false;
        break;
    }
    case 'B': { // CUD
        int stop =
            vt.origin && vt.cursor_row <= vt.margin_bottom ? vt.margin_bottom : vt.screen_rows;
        vt.cursor_row = std::min(stop, vt.cursor_row + p.repeat(vt.screen_rows));
        vt.wrap_pending = false;
        break;
    }
    case 'C': // CUF
        vt.cursor_col =
            std::min(last_col(vt, row), vt.cursor_col + p.repeat(vt.screen_cols) * (dw ? 2 : 1));
        vt.wrap_pending = false;
        break;
    case 'D': move_left(vt, p.repeat(vt.screen_cols)); break; // CUB
    case 'H':
    case 'f': // CUP
        if (p.count == 0) {
            home(vt);
        } else {
            // In origin mode rows are offset by the region top. With the top at 5, CSI 3;4H asks
            // cursor_to for row 7, column 4.
            int r = std::max(1, p.get(0, 1)) + (vt.origin ? vt.margin_top - 1 : 0);
            cursor_to(vt, r, std::max(1, p.get(1, 1)));
        }
        break;
    case 'J': erase_display(vt, p.get(0, 0)); break;
    case 'K': erase_line(vt, p.get(0, 0)); break;
    case 'L': // IL: only inside the scrolling region
    case 'M': // DL
        // Lines are inserted or deleted only while the cursor is in the region, and the count is
        // capped at the rows down to its bottom.
        if (row >= vt.margin_top && row <= vt.margin_bottom) {
            int k = p.repeat(vt.margin_bottom - row + 1);
            if (final == 'L')
                scroll_down(vt, row, vt.margin_bottom, k);
            else
                scroll_up(vt, row, vt.margin_bottom, k);
        }
        break;
    case 'P': { // DCH
        int k = p.repeat(vt.screen_cols) * (dw ? 2 : 1);
        int from = vt.cursor_col;
        k = std::min(k, vt.screen_cols - from + 1);
        Cell* r = row_cells(vt, row);
        std::copy(r + from - 1 + k, r + vt.screen_cols, r + from - 1);
        std::fill(r + vt.screen_cols - k, r + vt.screen_cols, blank(vt.default_attr));
        touch(vt, row);
        break;
    }
    case 'c':
        // Identification is sent only when the first parameter is 0. Plain CSI c also gives that
        // 0, through the empty-list rule.
        if (p.get(0, 1) == 0) identify(vt);
        break;
    case 'g':
        // TBC 0 clears the stop at the cursor column and 3 clears them all. Other values do
        // nothing.
        if (p.get(0, 0) == 0) vt.tabs[size_t(vt.cursor_col)] = 0;
        if (p.get(0, 0) == 3) std::fill(vt.tabs.begin(), vt.tabs.end(), 0);
        break;
    case 'h':
    case 'l':
        for (int k = 0; k < std::min(p.count, VT_MAXPARAM); ++k)
            set_mode(vt, p.v[size_t(k)], p.priv, final == 'h');
        break;
    case 'm':
    case '}':
        for (int k = 0; k < std::min(p.count, VT_MAXPARAM); ++k)
            set_rendition(vt, p.v[size_t(k)]);
        break;
    case 'n':
        switch (p.get(0, 1)) {
        case 5: reply_sequence(vt, "[0n"); break;
        case 6:
            // The position is reported as stored, without subtracting the region top in origin
            // mode.
            reply_sequence(vt, "[" + std::to_string(vt.cursor_row) + ";" +
                                   std::to_string(vt.cursor_col) + "R");
            break;
        case 15: reply_sequence(vt, "[?10n"); break;
        case 25: reply_sequence(vt, "[?21n"); break;
        case 26: reply_sequence(vt, vt.cs.g[0] == 'A' ? "[?27;2n" : "[?27;1n"); break;
        }
        break;
    case 'r': { // DECSTBM: a missing bottom is the last row
        // CSI r with no parameters resets the region to the whole screen and puts the cursor at
        // the absolute corner.
        if (p.count == 0) {
            vt.margin_top = 1, vt.margin_bottom = vt.screen_rows;
            vt.cursor_col = vt.cursor_row = 1;
            vt.wrap_pending = false;
            break;
        }
        int top = std::max(1, p.get(0, 1));
        int bot = p.count < 2 || p.get(1, 0) == 0 ? vt.screen_rows : p.get(1, 0);
        // A region is taken only if its top is above its bottom and it fits on the screen. CSI 5 r
        // on a 24-row screen gives 5 to 24, while CSI 9;9 r changes nothing.
        if (top < bot && bot <= vt.screen_rows) {
            vt.margin_top = top, vt.margin_bottom = bot;
            home(vt);
        }
        break;
    }
    case 's': save_cursor(vt, false); break;
    case 'u': restore_cursor(vt, false); break;
    case 'x': {
        int q = p.get(0, 1);
        if (q == 0 || q == 1) report_parameters(vt, q);
        break;
    }
    }
    clamp_cursor(vt);
}

} // namespace screen_detail

using namespace screen_detail;

const char* vt_ident(int type) {
    switch (type) {
    case VT52: return "/Z";
    case VTANSI: return "";
    case VT100: return "[?1c";
    case VT220: return "[?62;2;15c";
    default: return "[?6c";
    }
}

} // namespace lv
