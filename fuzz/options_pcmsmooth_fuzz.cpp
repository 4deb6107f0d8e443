// pcmsmooth's option scan over arbitrary argument lists.
#define main ProgramMain
#include "../filters/pcmsmooth.cpp"
#undef main

#include "options_fuzz.h"
