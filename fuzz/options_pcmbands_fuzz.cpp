// pcmbands's option scan over arbitrary argument lists, against the literal scan.
#include "pcmbands_program.h"

namespace program = pcmbands;

bool SameSettings(const program::Settings& a, const program::Settings& b) {
  return a.inputfilename == b.inputfilename && a.outputfilename == b.outputfilename &&
         a.levels == b.levels && a.achannels == b.achannels && a.cutoffs == b.cutoffs;
}

#include "options_fuzz.h"
