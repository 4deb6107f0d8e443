/*
 * Carries one run from process preparation to its exit code, ending at the first step that fails.
 * Drive opens the files, LoadAndTransform loads the input and chooses the output route, and
 * WriteOutput runs the pass and commits the result. The frame carries file names and open files
 * between them, and StepOrder decides when the output is created.
 */
#include "run.h"

#include <cstdio>
#include <string>

namespace {

// The input's open, and the output's create when it comes before the load; the open-failure text
// after either failed.
bool OpenFiles(const Tool& tool, const StepOrder& order, Frame& frame) {
  // The input comes first, so an input that cannot be opened leaves no output created.
  const bool opened = OpenInput(tool, frame.inputfilename, frame.src_ptr, order.inputoption) &&
                      (order.output != OutputStep::BeforeLoad ||
                       CreateOutput(tool, frame.outputfilename, frame.dest_ptr, order.outputoption));
  if (!opened && order.openfailure != nullptr) std::printf("%s", order.openfailure);
  return opened;
}

// One output: summary, pass through a writer, and the move into place.
bool WriteOutput(const Tool& tool, Frame& frame, const BoundSteps& steps) {
  if (steps.summary) steps.summary();
  SampleWriter writer(frame.dest_ptr);
  // `pass` is called without a check and must be set unless the order is ByTransform, which needs
  // `transform` instead. A failed pass returns before the commit.
  if (!steps.pass(writer)) {
    ReportWriteFailure(tool, frame.outputfilename, frame.dest_ptr);
    return false;
  }
  return CommitOutput(tool, frame.outputfilename, frame.dest_ptr);
}

// The load, the range rules and the transformation; false when the run must end with 1.
bool LoadAndTransform(const Tool& tool, const StepOrder& order, Frame& frame, const BoundSteps& steps) {
  if (LoadWholeFile(tool, frame) == LoadOutcome::Failed) return false;
  if (steps.afterload) steps.afterload();
  if (order.output == OutputStep::ByTransform) return steps.transform();
  if (order.output == OutputStep::AfterLoad &&
      !CreateOutput(tool, frame.outputfilename, frame.dest_ptr, order.outputoption))
    return false;
  return WriteOutput(tool, frame, steps);
}

}  // namespace

int Drive(const Tool& tool, const StepOrder& order, Frame& frame, const BoundSteps& steps, int argc, char** argv) {
  if (!PrepareProcess()) return kExitFailure;
  // The handler holds its own copy of `tool`, so it does not depend on the caller's.
  SetOutputNoteHandler(
      [tool](const std::string& path, const std::string& text) { ErrorLine(tool, path, "note: " + text); });
  if (order.bannerfirst) PrintBanner(tool);
  // With no arguments, the banner appears only if the order puts it first. When argc is 0 there is
  // no argv[0] to name.
  if (argc <= 1) {
    Usage(tool, argc > 0 ? argv[0] : tool.name);
    return kExitFailure;
  }
  if (!order.bannerfirst) PrintBanner(tool);
  // An early stop ends only the scan; the run goes on with the settings read so far.
  ScanOptions(tool, argc, argv, steps.options, &frame.usageasked);
  if (OnlyHelpAsked(frame)) return kExitOk;
  if (steps.check && !steps.check()) return kExitFailure;
  if (!OpenFiles(tool, order, frame)) return kExitFailure;
  if (steps.beforeload && !steps.beforeload()) return kExitFailure;
  if (!LoadAndTransform(tool, order, frame, steps)) {
    if (steps.abandon) steps.abandon();
    return kExitFailure;
  }
  if (steps.finish && !steps.finish()) return kExitFailure;
  if (order.complete != nullptr) std::printf("%s", order.complete);
  return kExitOk;
}
