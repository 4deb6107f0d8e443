// What an effect is, in one description: its name and summary, its parameter table, the checks
// beyond the table, and how it is made for one stream (its plan): the figure of the whole stream
// it needs before its first output, whether its output keeps the input's length, the notes its
// values give, and its processor over an output (or, for a layered effect, over its layers).
//
// A front end finds the effect in the registry (registry.h), builds its options from the table,
// checks the values given (Check) before anything is read, makes the plan once the stream's
// channels and rate are known (Plan), measures the figure when the plan asks for one, makes the
// processor and feeds it blocks.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parameters.h"
#include "processors.h"
#include "sample_type.h"
#include "status.h"

// What a plan knows of the stream: its channels, its rate (0 for an array, which has none), and
// the sample type it is processed in.
struct StreamShape {
  int channels = 1;
  int rate = 0;
  SampleFormat format = SampleFormat::Int16;
};

// A note of the run: `subject` is the option it is about ("--width"), or empty for the input.
struct RunNote {
  std::string subject;
  std::string text;
};

struct EffectPlan {
  StreamFigure figure = StreamFigure::None;
  bool samelength = true;              // the output is as long as the input
  std::vector<RunNote> notes;          // said before the run
  std::vector<std::string> details;    // said with --verbose
  SampleFormat format = SampleFormat::Int16;  // of the samples it takes and gives
  // The processor over one output, given the figure the plan asked for (0 when none).
  std::function<std::unique_ptr<StreamProcessor>(ByteSink& out, double figure)> make;
  // A layered effect (bands): which layers it writes, and its processor over their sinks.
  std::optional<BandSettings> layers;
  std::function<std::unique_ptr<StreamProcessor>(const LayerSinks& sinks)> makelayered;
  // Notes once the input (named `input`) is read to its end, `frames` frames, and the output written.
  std::function<std::vector<RunNote>(std::int64_t frames, const std::string& input)> closing;
};

struct Effect {
  std::string_view name = {};     // the command and the Python function
  std::string_view summary = {};  // one line, for the command's help and the Python docstring
  std::string_view streamclass = {};  // the Python class that runs it block by block
  std::span<const Parameter> parameters = {};
  // The figure of the whole stream it needs before its first output (a stream fed block by block
  // is given it when made).
  StreamFigure figure = StreamFigure::None;
  // Checks beyond the table's (nullptr: none), before anything is read.
  Status (*extracheck)(const Arguments& given) = nullptr;
  // Makes the effect for one stream: the values are checked.
  Status (*planner)(const Arguments& given, const StreamShape& stream, EffectPlan& plan) = nullptr;

  bool layered = false;  // its outputs are layers (bands): it can only end a chain
  // The table's checks, then the effect's own.
  Status Check(const Arguments& given) const;
  // Check, then the plan for the stream.
  Status Plan(const Arguments& given, const StreamShape& stream, EffectPlan& plan) const;
  const Parameter& ParameterNamed(std::string_view name) const { return ::ParameterNamed(parameters, name); }
};
