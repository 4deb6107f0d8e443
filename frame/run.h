// The run shared by the programs that read one input and write one output through a pass:
// argument check, banner, option scan, input open, whole-file load, range rules, output create,
// summary and pass, completion message, clean-up.
#pragma once

#include <functional>

#include "sink.h"
#include "tool.h"

struct SingleOutputSteps {
  std::function<int(int, char**)> handleoptions;
  std::function<void()> afterload;              // the program's range rules
  std::function<void()> summary;                // printed once the output exists
  std::function<bool(SampleWriter&)> pass;      // false when a write failed
};

// Performs the run and returns the exit code.
int RunSingleOutput(const Tool& tool, Frame& frame, int argc, char** argv, const SingleOutputSteps& steps);
