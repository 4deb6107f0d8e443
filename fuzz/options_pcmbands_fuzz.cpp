// pcmbands's option scan over arbitrary argument lists.
#define main ProgramMain
#include "../pcmbands/pcmbands.cpp"
#undef main

#include "options_fuzz.h"
