// pcmstretch: measures the mean level of the whole stream, cuts the stream into sequences that
// each end with the first frame rising above that level after one has fallen below it, and
// writes every sequence twice.
#include <cstdio>
#include <string>

#include "mean_report.h"
#include "options.h"
#include "sequence_report.h"
#include "tool.h"

namespace {

const Tool kTool{"pcmstretch", "Pcmkit",
                 "%s usage:\npcmkit -I input.raw -O output.raw -C <number of channels>\n"
                 "Please leave a space between all options.\n"};

Frame frame;
std::int32_t achannels = 0;
std::int32_t songaverage = 0;

int HandleOptions(int argc, char** argv) {
  const OptionSpec table[] = {
      NameOption('i', &frame.inputfilename),
      NameOption('o', &frame.outputfilename),
      IntegerOption('c', &achannels),
  };
  return ScanOptions(kTool, argc, argv, table, &frame.usageasked);
}

// Both opens, input first; the output is not created when the input cannot be opened. Either
// failure prints its error line naming the file (or the option of a name not given) and the
// reason, then "Error reading files!" on standard output.
bool OpenFiles() {
  if (OpenInput(kTool, frame.inputfilename, frame.src_ptr, 'I') &&
      CreateOutput(kTool, frame.outputfilename, frame.dest_ptr, 'O'))
    return true;
  std::printf("Error reading files!\n");
  return false;
}

void CleanUp() {
  frame.buffer.Release();
  frame.src_ptr.Close();
  frame.dest_ptr.Close();
}

}  // namespace

int main(int argc, char** argv) {
  if (!PrepareProcess()) return kExitFailure;
  PrintBanner(kTool);
  frame.inputfilename.clear();
  frame.outputfilename.clear();
  achannels = 2;
  frame.usageasked = false;
  if (argc <= 1) {
    Usage(kTool, argc > 0 ? argv[0] : kTool.name);
    return kExitFailure;
  }
  HandleOptions(argc, argv);
  if (OnlyHelpAsked(frame)) return kExitOk;
  if (achannels < 1) {
    ErrorLine(kTool, "-C " + std::to_string(achannels), "the number of channels must be 1 or more");
    return kExitFailure;
  }
  if (achannels > 1) std::printf("Warning: Pcmkit works better with single channel,\nmono-phonic RAW files.\n");
  std::printf("Input File: %s\nOutput File: %s\nChannels: %d\n", frame.inputfilename.c_str(),
              frame.outputfilename.c_str(), achannels);
  if (!OpenFiles()) return kExitFailure;
  if (LoadWholeFile(kTool, frame) == LoadOutcome::Failed) return kExitFailure;

  songaverage = ReportedDataAverage(stdout, frame.buffer.bytes(), 0, 2, frame.buffsize, MeanKind::Plain);
  SampleWriter writer(frame.dest_ptr);
  if (!ReportedProcessData(stdout, frame.buffer.bytes(), 2, achannels, frame.buffsize, songaverage, writer)) {
    ReportWriteFailure(kTool, frame.outputfilename, frame.dest_ptr);
    return kExitFailure;
  }
  if (!CommitOutput(kTool, frame.outputfilename, frame.dest_ptr)) return kExitFailure;
  std::printf("Complete...\nCleaning Up...\n");
  CleanUp();
  return kExitOk;
}
