// PAUSE, WAIT and MSLEEP: a script waits some seconds (cut short by a key
// at the keyboard), waits for modem signals, or sleeps milliseconds.
#include "comm/line.h"
#include "command/fields.h"
#include "command/loop.h"
#include "core/platform/platform.h"
#include "core/program.h"
#include "script/macros.h"

namespace lv {

int cmd_pause(int cx) {
    static constexpr KeywordEntry modem_signals[] = {
        {"cd", 4, 0}, {"cts", 1, 0}, {"dsr", 2, 0}, {"ri", 8, 0}};
    const char* h = cx == XXMSL   ? "milliseconds to sleep"
                    : cx == XXWAI ? "seconds to wait"
                                  : "seconds to pause";
    int n = 0;
    int x = field_number(h, cx == XXMSL ? "100" : "1", 10, n, expand_escapes);
    if (x < 0) return x;
    if (n < 0) n = 0;
    int mask = 0;
    if (cx == XXWAI) {
        for (;;) {
            int y = field_keyword(modem_signals, "modem signal", "", expand_escapes);
            if (y == -3) break;
            if (y < 0) return y;
            mask |= y;
        }
    } else if ((x = field_confirm()) < 0) {
        return x;
    }
    if (cx == XXMSL) {
        sleep_ms(n);
        core.success = 1;
        return 0;
    }
    for (int i = 0; i < n; i++) {
        // Only a keyboard has keys: standard input from a file or a pipe
        // (at its end, or holding the script) never cuts a pause short.
        if (line.console_is_keyboard && console_pending() > 0) {
            core.success = 0;
            return 0;
        }
        if (cx == XXWAI && mask) {
            int sig = line_modem_signals();
            if (sig < 0) {
                core.success = 0;
                return 0;
            }
            if ((sig & mask) == mask) {
                core.success = 1;
                return 1;
            }
        }
        sleep_seconds(1);
    }
    core.success = cx == XXWAI ? 0 : 1;
    return 0;
}

} // namespace lv
