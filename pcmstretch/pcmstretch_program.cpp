// pcmstretch: measures the mean level of the whole stream, cuts the stream into sequences that
// each end with the first frame rising above that level after one has fallen below it, and
// writes every sequence twice.
#include <cstdio>
#include <string>

#include "mean_report.h"
#include "pcmstretch_program.h"
#include "options.h"
#include "run.h"
#include "sequence_report.h"

namespace pcmstretch {

std::vector<OptionSpec> Options(Settings& s) {
  return {
      NameOption('i', &s.inputfilename),
      NameOption('o', &s.outputfilename),
      IntegerOption('c', &s.achannels),
  };
}

// Refuses a channel count below 1, then names the files and the channel count.
bool CheckChannels(const Tool& tool, Settings& s) {
  if (s.achannels < 1) {
    ErrorLine(tool, "-C " + std::to_string(s.achannels), "the number of channels must be 1 or more");
    return false;
  }
  if (s.achannels > 1) std::printf("Warning: Pcmkit works better with single channel,\nmono-phonic RAW files.\n");
  std::printf("Input File: %s\nOutput File: %s\nChannels: %d\n", s.inputfilename.c_str(), s.outputfilename.c_str(),
              s.achannels);
  return true;
}

// The mean level of the whole stream, then every sequence written twice.
bool StretchPass(Settings& s, SampleWriter& out) {
  s.songaverage = ReportedDataAverage(stdout, s.buffer.bytes(), 0, 2, s.buffsize, MeanKind::Plain);
  return ReportedProcessData(stdout, s.buffer.bytes(), 2, s.achannels, s.buffsize, s.songaverage, out);
}

// The banner comes before the argument check. Both files are opened before the load, input
// first; the output is not created when the input cannot be opened. Either failure prints its
// error line naming the file (or the option of a name not given) and the reason, then "Error
// reading files!" on standard output.
extern const Program<Settings> kProgram;
const Program<Settings> kProgram{
    .tool = {"pcmstretch", "Pcmkit",
             "%s usage:\npcmkit -I input.raw -O output.raw -C <number of channels>\n"
             "Please leave a space between all options.\n"},
    .order = {.bannerfirst = true,
              .output = OutputStep::BeforeLoad,
              .inputoption = 'I',
              .outputoption = 'O',
              .openfailure = "Error reading files!\n",
              .complete = "Complete...\nCleaning Up...\n"},
    .options = Options,
    .check = CheckChannels,
    .pass = StretchPass,
};

int Main(int argc, char** argv, FileIo& io) { return RunProgram(kProgram, argc, argv, io); }

}  // namespace pcmstretch

