// pcmsuite's commands, run from settings the command line has parsed: the reading, the
// processors and the writing, block by block, with every file access through the FileIo seam.
// The program file holds only the command line; tests run the commands in their own process.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "file.h"
#include "tool.h"

inline const Tool kSuiteTool{"pcmsuite", "pcmsuite", ""};
inline constexpr int kExitUsage = 2;

// A command line that cannot run: named with a pointer to the command's help (exit code 2).
struct UsageError {
  std::string text;
};

struct CommandSettings {
  std::string command;  // smooth, detail, gain, bands, stretch or info
  std::string input;
  std::string output;
  std::vector<std::string> inputs;  // info
  std::string type;
  int channels = 1;
  int rate = 44100;
  bool verbose = false;
  std::string width, start, end;  // counts or times, as given
  std::optional<double> amplitude, maxgain;
  int levels = 0;
  bool nocuts = false, keepoutputs = false;
  std::string outdir;
};

// Checks what can be checked before anything is read; throws UsageError.
void CheckCommand(const CommandSettings& settings);

// Runs the command; returns the exit code (0 done, 1 failed after its error line). Throws
// UsageError for a value that can only be checked once the input's rate is known.
int RunCommand(const CommandSettings& settings, FileIo& io = SystemIo());
