// pcmsuite's commands, run from settings the command line has parsed: the reading, the
// processors and the writing, block by block, with every file access through the FileIo seam.
// The program file holds only the command line; tests run the commands in their own process.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "file.h"
#include "chain.h"
#include "registry.h"
#include "tool.h"

inline const Tool kSuiteTool{"pcmsuite", "pcmsuite", ""};
inline constexpr int kExitUsage = 2;

// A command line that cannot run: named with a pointer to the command's help (exit code 2).
struct UsageError {
  std::string text;
};

struct CommandSettings {
  std::string command;              // an effect's name, or info
  const Effect* effect = nullptr;   // the (first) effect run; nullptr for info
  Arguments arguments;              // its values, as given
  std::vector<ChainLink> chain;     // a chain of several effects, the first included; else empty
  std::string input;
  std::string output;
  std::vector<std::string> inputs;  // info, and the inputs of a run over several files
  std::string type;
  int channels = 1;
  int rate = 44100;
  bool rategiven = false;  // --rate was given: a RAW input used with a time or written into a container needs it
  bool verbose = false;
  std::string outdir;  // a layered effect's layers; the other effects' outputs of a run over several files
  int jobs = 0;        // files run side by side; 0: as many as the cores this process may use
  std::string bits;    // --bits: 16, 24, 32, float; empty: the input's
  bool nodither = false;
  // When set, the run reports the frames done (and the input's frames when known) here instead of
  // drawing its own progress line.
  std::function<void(std::int64_t frames, std::optional<std::int64_t> total)> progress;

  // The effects run, in order: the chain, or the one effect.
  std::vector<ChainLink> Links() const { return chain.empty() ? std::vector<ChainLink>{{effect, arguments}} : chain; }
  // Whether the (last) effect writes layers in a folder.
  bool Layered() const { return effect != nullptr && Links().back().effect->layered; }
};

// The settings of `command` (an effect's name or info) with the effect's values `given` as
// name/value pairs, for callers that run a command in process (tests, tools).
CommandSettings SettingsOf(const std::string& command, std::initializer_list<std::pair<std::string, std::string>> given);

// Checks what can be checked before anything is read; throws UsageError.
void CheckCommand(const CommandSettings& settings);

// Runs the command on one input (a run over several inputs is RunBatch's, above); returns the exit
// code (0 done, 1 failed after its error line). Throws UsageError for a value that can only be
// checked once the input's rate is known.
int RunCommand(const CommandSettings& settings, FileIo& io = SystemIo());
