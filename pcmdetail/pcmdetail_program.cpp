// pcmdetail: writes every sample of a byte range minus the local mean of the samples around it
// over a given width, removing cycles longer than that width.
#include <cstdio>

#include "pcmdetail_program.h"
#include "options.h"
#include "run.h"
#include "two_window_pass.h"

namespace pcmdetail {

// Follows every -z: no width test, only a width of 0 becomes 1000.
ScanStep WidthDefault(Settings& s) {
  if (s.sbwidth == 0) s.sbwidth = 1000;
  return ScanStep::Continue;
}

std::vector<OptionSpec> Options(Settings& s) {
  return {
      NameOption('i', &s.inputfilename),
      NameOption('o', &s.outputfilename),
      IntegerOption('z', &s.sbwidth, [&s] { return WidthDefault(s); }),
      IntegerOption('s', &s.sv),
      IntegerOption('e', &s.ev),
  };
}

void ApplyRanges(Settings& s) { ApplyRangeRulesTo(s.sv, s.ev, s.buffsize); }

void PrintSummary(const Settings& s) {
  std::printf("Running with %s->%s for cycles lengths avove %d bytes.\nEffect processing from byte %d to %d.\n",
              s.inputfilename.c_str(), s.outputfilename.c_str(), s.sbwidth, s.sv, s.ev);
  std::printf("Now Processing... ...please be patient...\n");
}

// The loaded stream through the detail processor, as one block.
bool DetailPass(Settings& s, SampleWriter& out) {
  TwoWindowProcessor<MeanKind::Plain, MeanKeep::Low16, WriteSampleMinusMean> detail(
      EffectRange{s.sv, s.ev}, s.sbwidth / 2, WriteSampleMinusMean{}, out);
  return ProcessWhole(detail, s.buffer.bytes());
}

extern const Program<Settings> kProgram;
const Program<Settings> kProgram{
    .tool = {"pcmdetail", "pcmdetail",
             "%s usage:\npcmdetail -i input.raw -o output.raw -z <bytes width>\n\t-s <start value> -e <endvalue>\n"
             "<byteswidth> width of sector to average (must be even).\n<start value> and <end value> are where the "
             "effect stops and ends.\nThese values must be even.\n\nOny use 16-bit RAW files!\n"},
    .order = {.complete = "Processing complete...\nCleaning Up...\n"},
    .options = Options,
    .afterload = ApplyRanges,
    .summary = PrintSummary,
    .pass = DetailPass,
};

int Main(int argc, char** argv, FileIo& io) { return RunProgram(kProgram, argc, argv, io); }

}  // namespace pcmdetail

