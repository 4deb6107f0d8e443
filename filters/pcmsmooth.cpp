// pcmsmooth: replaces every sample of a byte range by the local mean of the samples around it
// over a given width, flattening cycles shorter than that width.
#include <cmath>
#include <cstdio>

#include "options.h"
#include "run.h"
#include "two_window_pass.h"

namespace {

const Tool kTool{
    "pcmsmooth", "PcmSmooth",
    "%s usage:\npcmsmooth -i input.raw -o output.raw -z <bytes width>\n\t-s <start value> -e <endvalue>\n"
    "<byteswidth> width of sector to average (must be even).\n<start value> and <end value> are where the "
    "effect stops and ends.\nThese values must be even.\n\nOny use 16-bit RAW files!\n"};

Frame frame;
std::int32_t sv = 0;
std::int32_t ev = 0;
std::int32_t sbwidth = 0;
float sbwidthf = 0.0f;
int tchar = 0;

// Follows every -z: an odd width ends the option scan; a width that is not a multiple of 4
// waits for Enter; a width of 0 becomes 16. The halving is done in single precision.
ScanStep WidthTest() {
  sbwidthf = static_cast<float>(sbwidth) / 2.0f;
  if (sbwidthf != std::ceil(sbwidthf)) {
    std::printf("\n W A R N I N G : \nFor 16-bit files <byte width> must be an even number!\n\n");
    return ScanStep::Stop;
  }
  sbwidthf = sbwidthf / 2.0f;
  if (sbwidthf != std::ceil(sbwidthf)) {
    std::printf("\n W A R N I N G : \nFor stereo files <byte width> must be a multpile of 4!\n"
                "Press enter to continue or Ctrl+Break to quit.\n");
    tchar = ReadAnswer();
  }
  if (sbwidth == 0) sbwidth = 16;
  return ScanStep::Continue;
}

int HandleOptions(int argc, char** argv) {
  const OptionSpec table[] = {
      NameOption('i', &frame.inputfilename),
      NameOption('o', &frame.outputfilename),
      IntegerOption('z', &sbwidth, WidthTest),
      IntegerOption('s', &sv),
      IntegerOption('e', &ev),
  };
  return ScanOptions(kTool, argc, argv, table, &frame.usageasked);
}

void ApplyRanges() { ApplyRangeRulesTo(sv, ev, frame.buffsize); }

void PrintSummary() {
  std::printf("Running with %s->%s for below %d byte cycles.\nEffect processing from byte %d to %d.\n",
              frame.inputfilename.c_str(), frame.outputfilename.c_str(), sbwidth, sv, ev);
  std::printf("Now Processing... ...please be patient...\n");
}

bool SmoothPass(SampleWriter& out) {
  return TwoWindowPass<MeanKind::Plain>(frame.buffer.bytes(), EffectRange{sv, ev}, sbwidth / 2, WriteLocalMean{},
                                        out);
}

}  // namespace

int main(int argc, char** argv) {
  return RunSingleOutput(kTool, frame, argc, argv, {HandleOptions, ApplyRanges, PrintSummary, SmoothPass});
}
