// pcmgain: evens out the loudness of a byte range of a recording, multiplying every sample by the
// ratio of the file's mean magnitude to the mean magnitude around the sample, measured over a
// block whose width shrinks as the levelling amplitude grows.
#include <cstdio>

#include "gain.h"
#include "options.h"
#include "run.h"
#include "two_window_pass.h"

namespace {

const Tool kTool{
    "pcmgain", "PCMGAIN",
    "%s usage:\nPCMGAIN -i input.raw -o output.raw -a <levelling amplitude>\n\t-s <start value> -e <endvalue>\n"
    "<levelling amplitude> is the strength of the volume levelling.\n<levelling amplitude> varies between 0 and "
    "1.\n<start value> and <end value> are where the effect stops and ends.\nThese values must be even.\n\nOny "
    "use 16-bit RAW files!\n"};

// A magnitude mean above 32767 (a run of -32768 samples, or an odd run that reads a sample more
// than it divides by) is kept as 32767 instead of wrapping to a negative mean, so the local mean
// and the scale factor never turn negative.
constexpr MeanKeep kKeep = MeanKeep::Clamp32767;

Frame frame;
float levelamplitude = 0.0f;
std::int32_t sv = 0;
std::int32_t ev = 0;
std::int32_t sbwidth = 2000;
std::int16_t fileav = 0;
float fileavf = 0.0f;

// Follows every -a (also one whose value holds no number): derives the block from the amplitude.
ScanStep BlockSizeFromAmplitude() {
  const BlockDerivation derived = DeriveBlockSize(levelamplitude, sbwidth);
  levelamplitude = derived.levelamplitude;
  sbwidth = derived.sbwidth;
  std::printf("Block size %d...\n", sbwidth);
  return ScanStep::Continue;
}

int HandleOptions(int argc, char** argv) {
  const OptionSpec table[] = {
      NameOption('i', &frame.inputfilename),
      NameOption('o', &frame.outputfilename),
      RealOption('a', &levelamplitude, BlockSizeFromAmplitude),
      IntegerOption('s', &sv),
      IntegerOption('e', &ev),
  };
  return ScanOptions(kTool, argc, argv, table, &frame.usageasked);
}

void ApplyRanges() { ApplyRangeRulesTo(sv, ev, frame.buffsize); }

void PrintSummary() {
  std::printf("Running with %s->%s at %f strength.\nEffect processing from byte %d to %d.\n",
              frame.inputfilename.c_str(), frame.outputfilename.c_str(), static_cast<double>(levelamplitude), sv,
              ev);
}

// The file mean, then the levelling pass over the two-window pass with the magnitude window mean.
bool GainPass(SampleWriter& out) {
  std::printf("Calculating current file average...\n");
  fileav = KeepMean<kKeep>(DataAverage(frame.buffer.bytes(), 0, 2, frame.buffsize, MeanKind::Magnitude));
  fileavf = static_cast<float>(fileav);
  std::printf("Now Processing... ...please be patient...\n");
  return TwoWindowPass<MeanKind::Magnitude, kKeep>(frame.buffer.bytes(), EffectRange{sv, ev}, sbwidth / 2,
                                                   GainRule{fileavf}, out);
}

}  // namespace

int main(int argc, char** argv) {
  return RunSingleOutput(kTool, frame, argc, argv, {HandleOptions, ApplyRanges, PrintSummary, GainPass});
}
