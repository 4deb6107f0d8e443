// pcmstretch's option scan over arbitrary argument lists.
#define main ProgramMain
#include "../pcmstretch/pcmstretch.cpp"
#undef main

#include "options_fuzz.h"
