// The driver that runs every program of the suite from the program's description.
//
// A run goes: process preparation, argument check and banner (in the order the program names),
// option scan over a fresh settings struct, help-only exit, the program's settings check, input
// open (and output create, for a program that opens both first), the program's step before the
// load, whole-file load, range rules, then either one output created, summarised, written by the
// program's pass and moved into place, or the program's own transformation writing its own
// outputs; at last the completion text.
#pragma once

#include <functional>
#include <vector>

#include "options.h"
#include "sink.h"
#include "tool.h"

// Where the output is created among a run's steps.
enum class OutputStep {
  AfterLoad,    // after the load and the range rules, before the summary and the pass
  BeforeLoad,   // right after the input is opened, before the load
  ByTransform,  // the program's transformation creates and moves into place its own outputs
};

// The order of a run's steps where programs differ, and the fixed texts of those steps.
struct StepOrder {
  bool bannerfirst = false;                   // the banner is printed before the argument check
  OutputStep output = OutputStep::AfterLoad;
  char inputoption = 'i';                     // the options named when a file name was not given
  char outputoption = 'o';
  const char* openfailure = nullptr;          // printed on standard output when an open failed
  const char* complete = nullptr;             // printed on standard output when the run is done
};

// A program's description: its identity and texts, the order of its steps, its option table over
// its settings, and the steps themselves. A step left empty is not taken. `pass` is the
// transformation of a program with one output; `transform` that of a program (OutputStep::
// ByTransform) that writes its own.
template <class Settings>
struct Program {
  Tool tool;
  StepOrder order;
  std::vector<OptionSpec> (*options)(Settings&);
  bool (*check)(const Tool&, Settings&) = nullptr;       // after the scan: false ends the run with 1
  bool (*beforeload)(const Tool&, Settings&) = nullptr;  // after the opens: false ends the run with 1
  void (*afterload)(Settings&) = nullptr;                // the range rules
  void (*summary)(const Settings&) = nullptr;            // once the output exists, before the pass
  bool (*pass)(Settings&, SampleWriter&) = nullptr;      // false when a write failed
  bool (*transform)(const Tool&, Settings&) = nullptr;   // false after its error line
  bool (*finish)(const Tool&, Settings&) = nullptr;      // after the transformation: false after its error line
  void (*abandon)(Settings&) = nullptr;                  // the load or the transformation failed
};

// A program's steps bound to one settings struct.
struct BoundSteps {
  std::vector<OptionSpec> options;
  std::function<bool()> check, beforeload, transform, finish;
  std::function<void()> afterload, summary, abandon;
  std::function<bool(SampleWriter&)> pass;
};

// Runs the steps over `frame`, the common part of the settings they are bound to; returns the
// exit code.
int Drive(const Tool& tool, const StepOrder& order, Frame& frame, const BoundSteps& steps, int argc, char** argv);

// Runs `program` once on a fresh settings struct whose files and answers go through `io`.
template <class Settings>
int RunProgram(const Program<Settings>& program, int argc, char** argv, FileIo& io = SystemIo()) {
  Settings settings;
  settings.UseIo(io);
  const Tool& tool = program.tool;
  BoundSteps steps;
  steps.options = program.options(settings);
  if (program.check) steps.check = [&] { return program.check(tool, settings); };
  if (program.beforeload) steps.beforeload = [&] { return program.beforeload(tool, settings); };
  if (program.afterload) steps.afterload = [&] { program.afterload(settings); };
  if (program.summary) steps.summary = [&] { program.summary(settings); };
  if (program.pass) steps.pass = [&](SampleWriter& out) { return program.pass(settings, out); };
  if (program.transform) steps.transform = [&] { return program.transform(tool, settings); };
  if (program.finish) steps.finish = [&] { return program.finish(tool, settings); };
  if (program.abandon) steps.abandon = [&] { program.abandon(settings); };
  return Drive(tool, program.order, settings, steps, argc, argv);
}
