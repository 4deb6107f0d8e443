// pcmdetail's option scan over arbitrary argument lists.
#define main ProgramMain
#include "../filters/pcmdetail.cpp"
#undef main

#include "options_fuzz.h"
