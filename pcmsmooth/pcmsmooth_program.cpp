// pcmsmooth: replaces every sample of a byte range by the local mean of the samples around it
// over a given width, flattening cycles shorter than that width.
#include <cmath>
#include <cstdio>

#include "pcmsmooth_program.h"
#include "options.h"
#include "run.h"
#include "two_window_pass.h"

namespace pcmsmooth {

// Follows every -z: an odd width ends the option scan; a width that is not a multiple of 4
// waits for Enter; a width of 0 becomes 16. The halving is done in single precision.
ScanStep WidthTest(Settings& s) {
  s.sbwidthf = static_cast<float>(s.sbwidth) / 2.0f;
  if (s.sbwidthf != std::ceil(s.sbwidthf)) {
    std::printf("\n W A R N I N G : \nFor 16-bit files <byte width> must be an even number!\n\n");
    return ScanStep::Stop;
  }
  s.sbwidthf = s.sbwidthf / 2.0f;
  if (s.sbwidthf != std::ceil(s.sbwidthf)) {
    std::printf("\n W A R N I N G : \nFor stereo files <byte width> must be a multpile of 4!\n"
                "Press enter to continue or Ctrl+Break to quit.\n");
    s.tchar = ReadAnswer(s);
  }
  if (s.sbwidth == 0) s.sbwidth = 16;
  return ScanStep::Continue;
}

std::vector<OptionSpec> Options(Settings& s) {
  return {
      NameOption('i', &s.inputfilename),
      NameOption('o', &s.outputfilename),
      IntegerOption('z', &s.sbwidth, [&s] { return WidthTest(s); }),
      IntegerOption('s', &s.sv),
      IntegerOption('e', &s.ev),
  };
}

void ApplyRanges(Settings& s) { ApplyRangeRulesTo(s.sv, s.ev, s.buffsize); }

void PrintSummary(const Settings& s) {
  std::printf("Running with %s->%s for below %d byte cycles.\nEffect processing from byte %d to %d.\n",
              s.inputfilename.c_str(), s.outputfilename.c_str(), s.sbwidth, s.sv, s.ev);
  std::printf("Now Processing... ...please be patient...\n");
}

// The loaded stream through the smoothing processor, as one block.
bool SmoothPass(Settings& s, SampleWriter& out) {
  TwoWindowProcessor<MeanKind::Plain, MeanKeep::Low16, WriteLocalMean> smooth(EffectRange{s.sv, s.ev}, s.sbwidth / 2,
                                                                               WriteLocalMean{}, out);
  return ProcessWhole(smooth, s.buffer.bytes());
}

extern const Program<Settings> kProgram;
const Program<Settings> kProgram{
    .tool = {"pcmsmooth", "PcmSmooth",
             "%s usage:\npcmsmooth -i input.raw -o output.raw -z <bytes width>\n\t-s <start value> -e <endvalue>\n"
             "<byteswidth> width of sector to average (must be even).\n<start value> and <end value> are where the "
             "effect stops and ends.\nThese values must be even.\n\nOny use 16-bit RAW files!\n"},
    .order = {.complete = "Processing complete...\nCleaning Up...\n"},
    .options = Options,
    .afterload = ApplyRanges,
    .summary = PrintSummary,
    .pass = SmoothPass,
};

int Main(int argc, char** argv, FileIo& io) { return RunProgram(kProgram, argc, argv, io); }

}  // namespace pcmsmooth

