// pcmgain: evens out the loudness of a byte range of a recording, multiplying every sample by the
// ratio of the file's mean magnitude to the mean magnitude around the sample, measured over a
// block whose width shrinks as the levelling amplitude grows.
#include <cstdio>

#include "gain.h"
#include "pcmgain_program.h"
#include "options.h"
#include "run.h"
#include "two_window_pass.h"

namespace pcmgain {

// A magnitude mean above 32767 (a run of -32768 samples, or an odd run that reads a sample more
// than it divides by) is kept as 32767 instead of wrapping to a negative mean, so the local mean
// and the scale factor never turn negative.
constexpr MeanKeep kKeep = MeanKeep::Clamp32767;

// Follows every -a (also one whose value holds no number): derives the block from the amplitude.
ScanStep BlockSizeFromAmplitude(Settings& s) {
  const BlockDerivation derived = DeriveBlockSize(s.levelamplitude, s.sbwidth);
  s.levelamplitude = derived.levelamplitude;
  s.sbwidth = derived.sbwidth;
  std::printf("Block size %d...\n", s.sbwidth);
  return ScanStep::Continue;
}

std::vector<OptionSpec> Options(Settings& s) {
  return {
      NameOption('i', &s.inputfilename),
      NameOption('o', &s.outputfilename),
      RealOption('a', &s.levelamplitude, [&s] { return BlockSizeFromAmplitude(s); }),
      IntegerOption('s', &s.sv),
      IntegerOption('e', &s.ev),
  };
}

void ApplyRanges(Settings& s) { ApplyRangeRulesTo(s.sv, s.ev, s.buffsize); }

void PrintSummary(const Settings& s) {
  std::printf("Running with %s->%s at %f strength.\nEffect processing from byte %d to %d.\n",
              s.inputfilename.c_str(), s.outputfilename.c_str(), static_cast<double>(s.levelamplitude), s.sv, s.ev);
}

// The file mean of the magnitudes, then the loaded stream as one block through the levelling
// processor: the two-window pass with the magnitude window mean.
bool GainPass(Settings& s, SampleWriter& out) {
  std::printf("Calculating current file average...\n");
  StreamMean filemean;
  filemean.Add(s.buffer.bytes());
  s.fileav = KeepMean<kKeep>(filemean.Mean(MeanKind::Magnitude));
  s.fileavf = static_cast<float>(s.fileav);
  std::printf("Now Processing... ...please be patient...\n");
  TwoWindowProcessor<MeanKind::Magnitude, kKeep, GainRule> level(EffectRange{s.sv, s.ev}, s.sbwidth / 2,
                                                                  GainRule{s.fileavf}, out);
  return ProcessWhole(level, s.buffer.bytes());
}

extern const Program<Settings> kProgram;
const Program<Settings> kProgram{
    .tool = {"pcmgain", "PCMGAIN",
             "%s usage:\nPCMGAIN -i input.raw -o output.raw -a <levelling amplitude>\n\t-s <start value> -e "
             "<endvalue>\n<levelling amplitude> is the strength of the volume levelling.\n<levelling amplitude> "
             "varies between 0 and 1.\n<start value> and <end value> are where the effect stops and ends.\nThese "
             "values must be even.\n\nOny use 16-bit RAW files!\n"},
    .order = {.complete = "Processing complete...\nCleaning Up...\n"},
    .options = Options,
    .afterload = ApplyRanges,
    .summary = PrintSummary,
    .pass = GainPass,
};

int Main(int argc, char** argv, FileIo& io) { return RunProgram(kProgram, argc, argv, io); }

}  // namespace pcmgain

