// pcmdetail: writes every sample of a byte range minus the local mean of the samples around it
// over a given width, removing cycles longer than that width.
#include <cstdio>

#include "options.h"
#include "run.h"
#include "two_window_pass.h"

namespace {

const Tool kTool{
    "pcmdetail", "pcmdetail",
    "%s usage:\npcmdetail -i input.raw -o output.raw -z <bytes width>\n\t-s <start value> -e <endvalue>\n"
    "<byteswidth> width of sector to average (must be even).\n<start value> and <end value> are where the "
    "effect stops and ends.\nThese values must be even.\n\nOny use 16-bit RAW files!\n"};

Frame frame;
std::int32_t sv = 0;
std::int32_t ev = 0;
std::int32_t sbwidth = 0;

// Follows every -z: no width test, only a width of 0 becomes 1000.
ScanStep WidthDefault() {
  if (sbwidth == 0) sbwidth = 1000;
  return ScanStep::Continue;
}

int HandleOptions(int argc, char** argv) {
  const OptionSpec table[] = {
      NameOption('i', &frame.inputfilename),
      NameOption('o', &frame.outputfilename),
      IntegerOption('z', &sbwidth, WidthDefault),
      IntegerOption('s', &sv),
      IntegerOption('e', &ev),
  };
  return ScanOptions(kTool, argc, argv, table, &frame.usageasked);
}

void ApplyRanges() { ApplyRangeRulesTo(sv, ev, frame.buffsize); }

void PrintSummary() {
  std::printf("Running with %s->%s for cycles lengths avove %d bytes.\nEffect processing from byte %d to %d.\n",
              frame.inputfilename.c_str(), frame.outputfilename.c_str(), sbwidth, sv, ev);
  std::printf("Now Processing... ...please be patient...\n");
}

bool DetailPass(SampleWriter& out) {
  return TwoWindowPass<MeanKind::Plain>(frame.buffer.bytes(), EffectRange{sv, ev}, sbwidth / 2,
                                        WriteSampleMinusMean{}, out);
}

}  // namespace

int main(int argc, char** argv) {
  return RunSingleOutput(kTool, frame, argc, argv, {HandleOptions, ApplyRanges, PrintSummary, DetailPass});
}
