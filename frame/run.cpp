#include "run.h"

#include <cstdio>

namespace {

void CleanUp(Frame& frame) {
  frame.buffer.Release();
  frame.src_ptr.Close();
  frame.dest_ptr.Close();
}

}  // namespace

int RunSingleOutput(const Tool& tool, Frame& frame, int argc, char** argv, const SingleOutputSteps& steps) {
  if (!PrepareProcess()) return kExitFailure;
  if (argc <= 1) {
    Usage(tool, argc > 0 ? argv[0] : tool.name);
    return kExitFailure;
  }
  PrintBanner(tool);
  frame.inputfilename.clear();
  frame.outputfilename.clear();
  frame.usageasked = false;
  steps.handleoptions(argc, argv);
  if (OnlyHelpAsked(frame)) return kExitOk;
  if (!OpenInput(tool, frame.inputfilename, frame.src_ptr)) return kExitFailure;
  if (LoadWholeFile(tool, frame) == LoadOutcome::Failed) return kExitFailure;
  steps.afterload();
  if (!CreateOutput(tool, frame.outputfilename, frame.dest_ptr)) return kExitFailure;
  steps.summary();
  SampleWriter writer(frame.dest_ptr);
  if (!steps.pass(writer)) {
    ReportWriteFailure(tool, frame.outputfilename, frame.dest_ptr);
    return kExitFailure;
  }
  if (!CommitOutput(tool, frame.outputfilename, frame.dest_ptr)) return kExitFailure;
  std::printf("Processing complete...\nCleaning Up...\n");
  CleanUp(frame);
  return kExitOk;
}
