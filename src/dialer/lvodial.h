// The modem dialer: modem types, and (later) dialing, hang-up and the
// dialing directory.
#pragma once

#include <string>

namespace lv {

struct ModemType {
    const char* name;
    int value;
    int flags; // 1 invisible
};

// The modem-type keywords in table order (sorted).
extern const ModemType mdmtab[];
extern const int nmdm;

// Value of a modem type name, exact or a unique abbreviation; -1 when the
// name is unknown or ambiguous.
int modem_type_lookup(const std::string& name);
void dial_close_directory();

} // namespace lv
