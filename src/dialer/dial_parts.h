// What the dialer's two files of the dial share: dial.cpp (the dial, its
// dialogue with the modem and the reading of its answers) and
// modem_init.cpp (initialising the modem by family). A step that cannot go
// on throws DialStop, which the dial's return point turns into the failure
// report.
#pragma once

#include "dialer/dialer.h"

namespace lv {

// Ends the dial with a failure reason (dial_failure's argument).
struct DialStop {
    int reason;
};

// A text of the modem table, "" for an absent one.
inline const char* or_empty(const char* s) {
    return s ? s : "";
}

// A message of the dial, in printf form, shown at once.
void dial_say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// " No response from modem, retrying...", after attempt i (0-based) of
// four, when another follows.
void retry_message(int i);
// wait_for_text's result: a time-out or a failed read ends the dial.
void require_seen(int waitfor_result);

// Initialising the modem by family (modem_init.cpp), with the carrier wait
// in seconds where the family sets one; a modem that does not answer ends
// the dial with the initialisation failure.
void init_hayes(const ModemInfo& m, int cwait);
void init_telebit(const ModemInfo& m, int cwait);
void init_microcom(const ModemInfo& m);
void init_general(const ModemInfo& m);

} // namespace lv
