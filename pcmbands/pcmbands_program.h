// The description of pcmbands: its settings, option table, texts and steps, which the one driver
// runs. The program's file calls Main; the tests and the fuzz targets reach the same description
// here, with their own FileIo.
#pragma once

#include <cstdint>
#include <string>

#include "run.h"

namespace pcmbands {
struct Settings : Frame {
  std::string cutfilename;
  std::int32_t levels = 1;
  std::int32_t levelinprogress = 0;
  std::int32_t achannels = 2;
  std::int32_t cutoffs = 1;
  ScratchFile map_ptr;     // "level.map", held (and left empty) for the whole run: one run at a time in a folder
  InputFile destback_ptr;  // the level's output file while the cut step reads it back
  OutputFile cut_ptr;

  void UseIo(FileIo& fileio) {
    Frame::UseIo(fileio);
    map_ptr.UseIo(fileio);
    destback_ptr.UseIo(fileio);
    cut_ptr.UseIo(fileio);
  }
};

extern const Program<Settings> kProgram;

// Runs the program once; its files and answers go through `io`.
int Main(int argc, char** argv, FileIo& io = SystemIo());

}  // namespace pcmbands
