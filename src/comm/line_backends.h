// Pieces shared by the line's back ends inside comm only: the speed table,
// descriptor reads and writes with deadlines, and the openers that line_open
// calls for each kind of name.
#pragma once

#include <cstdint>
#include <string>
#include <termios.h>

#include "comm/line.h"

namespace lv {

// Bits per second to the termios constant; 0 when the line cannot take it.
speed_t speed_code(long bps);
// The other way; -1 for B0 or an unknown constant.
long speed_bps(speed_t code);

// Read what is there (at most max) from fd, waiting at most ms (negative:
// no limit) for something to arrive. Returns a count or an RD_* code.
int fd_read(int fd, unsigned char* buf, int max, int64_t ms, bool nonblocking);
// Write what fits within ms; bytes written, 0 when nothing moved, -1 failure.
int fd_write(int fd, const unsigned char* buf, int n, int64_t ms, bool nonblocking);

extern const LineOps tty_ops, console_ops, fake_ops;

int tty_open(const std::string& path, int* lcl);
int tty_adopt(int fd);
int console_adopt(int* lcl);

// Pops the title saved by the first set_title.
void title_restore();

// Raw 8-bit, no parity, CLOCAL, flow as given (9: as it is).
void make_raw(termios& t, int flow);

} // namespace lv
