// pcmsuite's commands, run from settings the command line has parsed: the reading, the
// processors and the writing, block by block, with every file access through the FileIo seam.
// The program file holds only the command line; tests run the commands in their own process.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "file.h"
#include "processors.h"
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
  std::vector<std::string> inputs;  // info, and the inputs of a run over several files
  std::string type;
  int channels = 1;
  int rate = 44100;
  bool rategiven = false;  // --rate was given: a RAW input used with a time or written into a container needs it
  bool verbose = false;
  std::string width, start, end;  // counts or times, as given
  std::optional<double> amplitude;
  std::optional<double> maxgain = kDefaultMaxGainDb;  // nullopt: no ceiling
  std::string block;     // gain's leveller block, samples of the interleaved stream or a time, in place of --amplitude
  double factor = 2.0;   // stretch: the output's length over the input's
  int levels = 0;
  bool nocuts = false, keepoutputs = false;
  std::string outdir;  // bands' layers; the other commands' outputs of a run over several files
  int jobs = 0;        // files run side by side; 0: as many as the cores this process may use
  // When set, the run reports the frames done (and the input's frames when known) here instead of
  // drawing its own progress line.
  std::function<void(std::int64_t frames, std::optional<std::int64_t> total)> progress;
};

// Checks what can be checked before anything is read; throws UsageError.
void CheckCommand(const CommandSettings& settings);

// Runs the command; returns the exit code (0 done, 1 failed after its error line). Throws
// UsageError for a value that can only be checked once the input's rate is known.
int RunCommand(const CommandSettings& settings, FileIo& io = SystemIo());
