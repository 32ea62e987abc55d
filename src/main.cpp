// The program's entry point; everything happens in lv::program_main.
#include "core/program.h"

int main(int argc, char** argv) {
    return lv::program_main(argc, argv);
}
