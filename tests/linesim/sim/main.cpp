// lv_linesim: the line simulator as a program (options: lv_linesim --help).
#include "lvsim.h"

int main(int argc, char** argv) {
    return lv::sim_main(argc, argv);
}
