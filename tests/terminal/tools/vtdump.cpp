// Feeds host output to the screen model and prints the screen for a human
// to look at: a frame with the rows, then cursor, region and modes; the
// replies the model would send, if any.
//
//   vtdump [-r ROWS] [-c COLS] [-t vt52|ansi|vt100|vt102|vt220] [FILE]
//
// Without FILE it reads standard input, for example
//   printf '\033[2J\033#6Hello\033(0lqk' | vtdump -r 5 -c 20
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "terminal/screen.h"

int main(int argc, char** argv) {
    int rows = 24, cols = 80, type = lv::VT102;
    const char* file = nullptr;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if ((a == "-r" || a == "-c" || a == "-t") && i + 1 < argc) {
            std::string v = argv[++i];
            if (a == "-r") rows = std::atoi(v.c_str());
            if (a == "-c") cols = std::atoi(v.c_str());
            if (a == "-t") {
                const char* names[] = {"", "vt52", "ansi", "vt100", "vt102", "vt220"};
                type = 0;
                for (int t = 1; t <= 5; ++t)
                    if (v == names[t]) type = t;
                if (!type) {
                    std::fprintf(stderr, "vtdump: unknown type %s\n", v.c_str());
                    return 2;
                }
            }
        } else if (a[0] == '-' && a.size() > 1) {
            std::fprintf(stderr, "usage: vtdump [-r ROWS] [-c COLS] [-t TYPE] [FILE]\n");
            return 2;
        } else {
            file = argv[i];
        }
    }
    std::stringstream in;
    if (file) {
        std::ifstream f(file, std::ios::binary);
        if (!f) {
            std::perror(file);
            return 1;
        }
        in << f.rdbuf();
    } else {
        in << std::cin.rdbuf();
    }
    lv::Vt vt;
    vt.cfg.type = type;
    lv::vt_init(vt, rows, cols);
    std::string bytes = in.str();
    size_t pos = 0;
    while (pos < bytes.size()) {
        pos += lv::vt_write(vt, reinterpret_cast<const unsigned char*>(bytes.data()) + pos,
                            bytes.size() - pos);
        std::string apc;
        if (lv::vt_take_apc(vt, apc)) std::printf("APC: %s\n", apc.c_str());
    }
    std::fputs(lv::vt_dump(vt).c_str(), stdout);
    std::string r = lv::vt_take_replies(vt);
    if (!r.empty()) {
        std::printf("replies:");
        for (unsigned char c : r)
            std::printf(c < 32 || c >= 127 ? " \\x%02X" : " %c", c);
        std::printf("\n");
    }
    return 0;
}
