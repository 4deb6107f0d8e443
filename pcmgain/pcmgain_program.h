// The description of pcmgain: its settings, option table, texts and steps, which the one driver
// runs. The program's file calls Main; the tests and the fuzz targets reach the same description
// here, with their own FileIo.
#pragma once

#include <cstdint>
#include <string>

#include "gain.h"
#include "run.h"

namespace pcmgain {
struct Settings : Frame {
  float levelamplitude = 0.0f;
  std::int32_t sv = 0;
  std::int32_t ev = 0;
  std::int32_t sbwidth = kDefaultBlockBytes;
  std::int16_t fileav = 0;
  float fileavf = 0.0f;
};

extern const Program<Settings> kProgram;

// Runs the program once; its files and answers go through `io`.
int Main(int argc, char** argv, FileIo& io = SystemIo());

}  // namespace pcmgain
