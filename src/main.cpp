// The program's entry point; everything happens in lv::lvmain.
#include "core/program.h"

int main(int argc, char** argv) { return lv::lvmain(argc, argv); }
