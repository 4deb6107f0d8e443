// pcmdetail's option scan over arbitrary argument lists, against the literal scan.
#include "pcmdetail_program.h"

namespace program = pcmdetail;

bool SameSettings(const program::Settings& a, const program::Settings& b) {
  return a.inputfilename == b.inputfilename && a.outputfilename == b.outputfilename &&
         a.sv == b.sv && a.ev == b.ev && a.sbwidth == b.sbwidth;
}

#include "options_fuzz.h"
