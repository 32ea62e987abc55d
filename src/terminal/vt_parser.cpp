// The collection state machine: host bytes are read one at a time through
// a table of byte ranges per state, which collects escape sequences,
// control sequences and control strings (an APC is kept, the others are
// read and dropped) and hands what is complete to the interpreter
// (terminal/screen_sequences.cpp); printable characters and controls go to
// the grid (terminal/screen.cpp). Runs of printable bytes bypass the table
// and are written into the row in one step. Sequences and control strings
// have length limits.
#include <array>

#include "terminal/screen.h"
#include "terminal/screen_internal.h"

namespace lv {

namespace screen_detail {

namespace {

enum Action : uint8_t {
    A_PRINT,       // a printable character to the display
    A_CTRL,        // a C0 control to the display
    A_IGNORE,      // nothing
    A_ESC,         // start a sequence (the buffer is emptied)
    A_CANCEL,      // CAN, SUB: abandon the sequence or the control string
    A_BACK,        // BS inside a sequence: drop the last collected character
    A_COLLECT,     // keep the character, go on collecting
    A_ESCDISP,     // the sequence is complete: interpret it
    A_CSIDISP,     // the control sequence is complete: interpret it
    A_STRSTART,    // DCS, OSC, PM or APC begins
    A_STRPUT,      // a character of a control string
    A_STRBEL,      // BEL inside a control string (ends an OSC)
    A_STRESC,      // ESC inside a control string
    A_STREND,      // ESC \ ends the control string
    A_STRESCOTHER, // ESC and something else inside a control string
    A_COLLECT52,   // a character of a VT52 sequence
};

using Rows = std::vector<VtTransition>;

// The controls inside a sequence: BS, CAN, SUB and ESC act, the rest are
// ignored. `self` is the state they stay in.
Rows seq_controls(uint8_t self) {
    return {{0x00, 0x07, A_IGNORE, self}, {0x08, 0x08, A_BACK, self},
            {0x09, 0x17, A_IGNORE, self}, {0x18, 0x18, A_CANCEL, S_GROUND},
            {0x19, 0x19, A_IGNORE, self}, {0x1A, 0x1A, A_CANCEL, S_GROUND},
            {0x1B, 0x1B, A_ESC, S_ESC},   {0x1C, 0x1F, A_IGNORE, self}};
}

Rows join(Rows a, const Rows& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::array<Rows, VT_STATE_COUNT>& state_rows() {
    static const std::array<Rows, VT_STATE_COUNT> rows = {
        // S_GROUND
        Rows{{0x00, 0x1A, A_CTRL, S_GROUND},
             {0x1B, 0x1B, A_ESC, S_ESC},
             {0x1C, 0x1F, A_CTRL, S_GROUND},
             {0x20, 0x7E, A_PRINT, S_GROUND},
             {0x7F, 0x7F, A_IGNORE, S_GROUND},
             {0x80, 0xFF, A_PRINT, S_GROUND}},
        // S_ESC: FF completes "ESC FF" (clear screen), other controls as in
        // any sequence.
        join({{0x00, 0x07, A_IGNORE, S_ESC},
              {0x08, 0x08, A_BACK, S_ESC},
              {0x09, 0x0B, A_IGNORE, S_ESC},
              {0x0C, 0x0C, A_ESCDISP, S_GROUND},
              {0x0D, 0x17, A_IGNORE, S_ESC},
              {0x18, 0x18, A_CANCEL, S_GROUND},
              {0x19, 0x19, A_IGNORE, S_ESC},
              {0x1A, 0x1A, A_CANCEL, S_GROUND},
              {0x1B, 0x1B, A_ESC, S_ESC},
              {0x1C, 0x1F, A_IGNORE, S_ESC}},
             {{0x20, 0x2F, A_COLLECT, S_INT},
              {0x30, 0x4F, A_ESCDISP, S_GROUND},
              {0x50, 0x50, A_STRSTART, S_STR},
              {0x51, 0x5A, A_ESCDISP, S_GROUND},
              {0x5B, 0x5B, A_COLLECT, S_CSI},
              {0x5C, 0x5C, A_ESCDISP, S_GROUND},
              {0x5D, 0x5F, A_STRSTART, S_STR},
              {0x60, 0x7E, A_ESCDISP, S_GROUND},
              {0x7F, 0xFF, A_COLLECT, S_INT}}),
        // S_INT
        join(seq_controls(S_INT), {{0x20, 0x2F, A_COLLECT, S_INT},
                                   {0x30, 0x7E, A_ESCDISP, S_GROUND},
                                   {0x7F, 0xFF, A_COLLECT, S_INT}}),
        // S_CSI
        join(seq_controls(S_CSI), {{0x20, 0x3F, A_COLLECT, S_CSI},
                                   {0x40, 0x7E, A_CSIDISP, S_GROUND},
                                   {0x7F, 0xFF, A_COLLECT, S_CSI}}),
        // S_STR: CAN and SUB end it; BEL ends an OSC.
        Rows{{0x00, 0x06, A_STRPUT, S_STR},
             {0x07, 0x07, A_STRBEL, S_STR},
             {0x08, 0x17, A_STRPUT, S_STR},
             {0x18, 0x18, A_CANCEL, S_GROUND},
             {0x19, 0x19, A_STRPUT, S_STR},
             {0x1A, 0x1A, A_CANCEL, S_GROUND},
             {0x1B, 0x1B, A_STRESC, S_STRESC},
             {0x1C, 0xFF, A_STRPUT, S_STR}},
        // S_STRESC
        Rows{{0x00, 0x17, A_STRESCOTHER, S_STR},
             {0x18, 0x18, A_CANCEL, S_GROUND},
             {0x19, 0x19, A_STRESCOTHER, S_STR},
             {0x1A, 0x1A, A_CANCEL, S_GROUND},
             {0x1B, 0x1B, A_STRESC, S_STRESC},
             {0x1C, 0x5B, A_STRESCOTHER, S_STR},
             {0x5C, 0x5C, A_STREND, S_GROUND},
             {0x5D, 0xFF, A_STRESCOTHER, S_STR}},
        // S_ESC52: one character completes, "Y" wants two more.
        join(seq_controls(S_ESC52), {{0x20, 0xFF, A_COLLECT52, S_ESC52}}),
    };
    return rows;
}

struct Step {
    uint8_t action = A_IGNORE;
    uint8_t next = S_GROUND;
};

// The ranges compiled into one lookup per state.
struct Table {
    std::array<std::array<Step, 256>, VT_STATE_COUNT> t{};
    Table() {
        for (int s = 0; s < VT_STATE_COUNT; ++s)
            for (const auto& r : state_rows()[size_t(s)])
                for (int b = r.first; b <= r.last; ++b)
                    t[size_t(s)][size_t(b)] = {r.action, r.next};
    }
};
const Table& table() {
    static const Table t;
    return t;
}

} // namespace

// The characters kept of the sequence just completed, or 0 when it was too
// long to keep whole (such a sequence is not interpreted).
int kept_length(const Vt& vt) {
    return vt.seq_length > VT_SEQMAX ? 0 : vt.seq_length;
}

namespace {

void collect(Vt& vt, uint8_t b) {
    if (vt.seq_length < VT_SEQMAX) vt.seq[size_t(vt.seq_length)] = b;
    if (vt.seq_length <= VT_SEQMAX) ++vt.seq_length;
}

void print_sequence(Vt& vt) {
    int n = kept_length(vt);
    vt.print_copy += '\x1B';
    vt.print_copy.append(reinterpret_cast<const char*>(vt.seq.data()), size_t(n));
}

void apc_put(Vt& vt, uint8_t b) {
    if (vt.apc_collected.size() < size_t(VT_APCMAX))
        vt.apc_collected += char(b);
    else
        vt.apc_overflow = true;
}

void string_abandon(Vt& vt) {
    if (vt.apc_collecting) {
        vt.apc_collecting = false;
        vt.apc_collected.clear();
    }
}

// One byte through the state machine. Returns true when it completed an
// APC that now waits to be taken.
bool step(Vt& vt, uint8_t b) {
    const Step& t = table().t[vt.state][b];
    const bool dbg = vt.debug;
    if (dbg) debug_show(vt, b, vt.state != S_GROUND && b >= 32);
    switch (t.action) {
    case A_PRINT:
        if (!dbg) put_printable(vt, b);
        return false;
    case A_CTRL:
        if (!dbg) control(vt, b);
        return false;
    case A_IGNORE: return false;
    case A_ESC:
        if (vt.state == S_STR || vt.state == S_STRESC) string_abandon(vt);
        vt.seq_length = 0;
        vt.state = vt.term_type == VT52 ? S_ESC52 : S_ESC;
        return false;
    case A_CANCEL:
        string_abandon(vt);
        vt.state = S_GROUND;
        return false;
    case A_BACK:
        if (vt.seq_length > 0 && vt.seq_length <= VT_SEQMAX) --vt.seq_length;
        return false;
    case A_COLLECT: collect(vt, b); break;
    case A_COLLECT52: {
        collect(vt, b);
        bool done = (vt.seq[0] != 'Y' && vt.seq_length >= 1) || vt.seq_length >= 3;
        if (done) {
            vt.state = S_GROUND;
            if (!dbg) {
                if (vt.printing) print_sequence(vt);
                esc_dispatch_vt52(vt);
            }
        }
        return false;
    }
    case A_ESCDISP:
    case A_CSIDISP:
        collect(vt, b);
        vt.state = S_GROUND;
        if (!dbg) {
            if (vt.printing) print_sequence(vt);
            if (t.action == A_ESCDISP)
                esc_dispatch(vt);
            else
                csi_dispatch(vt);
        }
        return false;
    case A_STRSTART:
        vt.string_kind = b;
        vt.state = S_STR;
        // An APC still waiting to run is never replaced: a second one is
        // read and dropped.
        if (b == '_' && !dbg && !vt.apc_ready) {
            vt.apc_collecting = true;
            vt.apc_overflow = false;
            vt.apc_collected.clear();
        }
        return false;
    case A_STRPUT:
        if (vt.apc_collecting) apc_put(vt, b);
        return false;
    case A_STRBEL:
        if (vt.string_kind == ']') {
            vt.state = S_GROUND;
            return false;
        }
        if (vt.apc_collecting) apc_put(vt, b);
        return false;
    case A_STRESC:
        if (vt.state == S_STRESC && vt.apc_collecting) apc_put(vt, 0x1B);
        vt.state = S_STRESC;
        return false;
    case A_STRESCOTHER:
        if (vt.apc_collecting) apc_put(vt, 0x1B), apc_put(vt, b);
        vt.state = S_STR;
        return false;
    case A_STREND:
        vt.state = S_GROUND;
        if (vt.apc_collecting) {
            vt.apc_collecting = false;
            if (!vt.apc_overflow && vt.cfg.apc != 0) {
                vt.apc_ready = true;
                return true;
            }
            vt.apc_collected.clear();
        }
        return false;
    }
    vt.state = t.next;
    return false;
}

} // namespace

} // namespace screen_detail

using namespace screen_detail;

const std::vector<VtTransition>& vt_state_rows(int state) {
    return state_rows()[size_t(state)];
}

size_t vt_write(Vt& vt, const unsigned char* p, size_t n) {
    size_t i = 0;
    while (i < n) {
        if (vt.state == S_GROUND && fast_path_ok(vt)) {
            size_t j = i;
            const unsigned char lo = vt.c1 ? 0xA0 : 0x80;
            while (j < n && ((p[j] >= 0x20 && p[j] < 0x7F) || p[j] >= lo))
                ++j;
            if (j > i) {
                size_t used = put_run(vt, p + i, j - i);
                i += used;
                if (used) continue;
            }
        }
        uint8_t b = p[i++];
        if (vt.c1 && b >= 0x80 && b < 0xA0) {
            // An 8-bit control stands for ESC and its 7-bit form.
            if (step(vt, 0x1B)) return i;
            b = uint8_t((b & 0x3F) | 0x40);
        }
        if (step(vt, b)) return i;
    }
    return n;
}

} // namespace lv
