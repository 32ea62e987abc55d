// The communication line: every byte exchanged with the other side passes
// through these operations, whatever kind of line is open. Also the
// platform helpers the line needs (sleeps, the alarm, the console).
#pragma once

#include <cstdint>
#include <string>

namespace lv {

inline constexpr int DEVNAMLEN = 128;

struct LineState {
    int ttyfd = -1;          // open line, -1 none
    std::string ttname;      // name given to ttopen
    int ttmodem = 0;         // modem type, negative: network type
    bool ttinherit = false;  // descriptor given as a number: never closed
    int ttprty = 0;          // parity of received data
    int ttpmsk = 0xFF;       // mask applied to packet bytes
    int ttpflg = 0;          // packets since ttpktmode
    int carrwatch = 2;       // 0 off, 1 on, 2 auto
    int conkeybd = 0;        // the console is a keyboard
    // Read-ahead buffer.
    unsigned char rbuf[256] = {};
    int rcount = 0, ridx = 0;
};
extern LineState line;

int ttopen(const char* name, int* lcl, int modem, int timo);
int ttclos();
int tthangup();
int ttpktmode(long speed, int flow, int parity);
int ttvtmode(long speed, int flow);
int ttsetspeed(long speed);
int ttsetcps(long cps);
long ttgetspeed();
int ttflui();
int ttchk();
int ttinc(int timo);
int ttinl(unsigned char* dest, int max, int timo, int eol, int start, int turn);
int ttreadn(int n, unsigned char* buf);
int ttol(const unsigned char* buf, int n);
int ttoc(int c);
int ttoci(int c);
int ttbreak();
int ttlongbreak();
int ttmodemsig();
int ttscarr(int mode);
int ttisopen();

void msleep(int ms);
void sleepsec(unsigned n);
void timerset();
int timerget();
int alarm(int n);

int sysstart();
void sysend();

} // namespace lv
