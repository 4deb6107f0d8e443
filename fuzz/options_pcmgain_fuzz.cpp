// pcmgain's option scan over arbitrary argument lists.
#define main ProgramMain
#include "../pcmgain/pcmgain.cpp"
#undef main

#include "options_fuzz.h"
