// pcmstretch's option scan over arbitrary argument lists, against the literal scan.
#include "pcmstretch_program.h"

namespace program = pcmstretch;

bool SameSettings(const program::Settings& a, const program::Settings& b) {
  return a.inputfilename == b.inputfilename && a.outputfilename == b.outputfilename &&
         a.achannels == b.achannels;
}

#include "options_fuzz.h"
