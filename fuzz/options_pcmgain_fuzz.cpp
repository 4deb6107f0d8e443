// pcmgain's option scan over arbitrary argument lists, against the literal scan.
#include "pcmgain_program.h"

#include <cstring>

namespace program = pcmgain;

// Two floats with the same bits (so two NaNs read from the same text are alike).
bool SameFloat(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool SameSettings(const program::Settings& a, const program::Settings& b) {
  return a.inputfilename == b.inputfilename && a.outputfilename == b.outputfilename &&
         a.sv == b.sv && a.ev == b.ev && a.sbwidth == b.sbwidth && SameFloat(a.levelamplitude, b.levelamplitude);
}

#include "options_fuzz.h"
