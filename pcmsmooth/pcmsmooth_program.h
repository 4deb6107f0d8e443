// The description of pcmsmooth: its settings, option table, texts and steps, which the one driver
// runs. The program's file calls Main; the tests and the fuzz targets reach the same description
// here, with their own FileIo.
#pragma once

#include <cstdint>
#include <string>

#include "run.h"

namespace pcmsmooth {
struct Settings : Frame {
  std::int32_t sv = 0;
  std::int32_t ev = 0;
  std::int32_t sbwidth = 0;
  float sbwidthf = 0.0f;
  int tchar = 0;
};

extern const Program<Settings> kProgram;

// Runs the program once; its files and answers go through `io`.
int Main(int argc, char** argv, FileIo& io = SystemIo());

}  // namespace pcmsmooth
