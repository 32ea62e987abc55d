// Pieces that INPUT, SCRIPT and TRANSMIT share inside the script subsystem.
#pragma once

#include <cstdint>
#include <string>

#include "command/fields.h"
#include "core/log.h"

namespace lv {
// SET TRANSMIT's keywords.
KeyTable transmit_table();
} // namespace lv

namespace lv::converse_parts {

// The mask received characters get (SET TERMINAL BYTESIZE).
int receive_mask();
// Opens the line named by SET LINE (the console in remote mode) when it is
// not open yet: 0, or -1.
int open_line();
// The connection is a network (TELNET) connection.
bool telnet();

// A holding buffer for what is shown on the console or written to the
// session log: written out when full and whenever the caller says. The
// console gets the host's control characters made visible (echo_visible);
// a character cut between two flushes is shown whole by the later one, or
// when the buffer goes.
struct Hold {
    std::string buf;
    int size;
    bool to_log;
    EchoVisible shown;
    Hold(int n, bool log) : size(n), to_log(log) { buf.reserve(size_t(n)); }
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    void add(unsigned char c);
    void flush();
};

// A key was pressed at the keyboard (local mode, the console a real
// terminal): it is read and dropped.
bool key_pressed();
int64_t ms_left(int64_t deadline);
// A byte from the line within ms: 0..255, -1 nothing came, -2 the line is
// gone (hang-up, closed connection, failed device).
int read_byte(int64_t ms);

} // namespace lv::converse_parts
