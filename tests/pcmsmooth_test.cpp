/*
 * Runs the pcmsmooth program on small files in a temporary directory and checks its exit code, its
 * text and the bytes it writes. The tests cover the rules for the -z width, the prompts that wait
 * for an answer, and the byte range. The last one compares whole outputs with a literal two-window
 * pass whose result is the local mean itself.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <random>

#include "files.h"
#include "literal.h"
#include "process.h"
#include "program_texts.h"

namespace {

const std::string kBanner = Banner("pcmsmooth");
const std::string kUsage = Usage("pcmsmooth");
const std::string kOddWarning = "\n W A R N I N G : \nFor 16-bit files <byte width> must be an even number!\n\n";
// Unlike the odd-width warning, this one asks for Enter, so the tests that trigger it decide what
// the program finds on its standard input. The text is matched character for character.
const std::string kQuarterWarning =
    "\n W A R N I N G : \nFor stereo files <byte width> must be a multpile of 4!\n"
    "Press enter to continue or Ctrl+Break to quit.\n";

std::string RunLines(const std::string& in, const std::string& out, int bytes, int width, int sv, int ev) {
  return "Loading " + in + ", This may take several minutes...\n" + std::to_string(bytes) + " Bytes loaded...\n" +
         "Running with " + in + "->" + out + " for below " + std::to_string(width) + " byte cycles.\n" +
         "Effect processing from byte " + std::to_string(sv) + " to " + std::to_string(ev) + ".\n" +
         "Now Processing... ...please be patient...\n";
}
const std::string kDone = "Processing complete...\nCleaning Up...\n";

class PcmSmooth : public testing::Test {
 protected:
  void SetUp() override { WriteFileBytes(dir / "in.raw", input); }
  // The input text answers the program's prompts; the default of nothing makes a prompt meet the
  // end of input at once.
  ProgramResult Run(const std::vector<std::string>& args, const std::string& stdinput = "") {
    return RunProgram("pcmsmooth", args, stdinput, dir.path());
  }
  TempDir dir;
  ByteVector input = Raw(std::vector<std::int16_t>(12, 1000));
};

TEST_F(PcmSmooth, NoArgumentsPrintsUsageOnly) {
  const ProgramResult r = RunProgram("pcmsmooth", {});
  EXPECT_EQ(r.exitcode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, ProgramPath("pcmsmooth") + kUsage);
}

TEST_F(PcmSmooth, SmoothsAConstantStream) {
  const ProgramResult r = Run({"-i", "in.raw", "-o", "out.raw", "-z", "16"});
  EXPECT_EQ(r.exitcode, 0);
  EXPECT_EQ(r.out, kBanner + RunLines("in.raw", "out.raw", 24, 16, 0, 24) + kDone);
  EXPECT_EQ(r.err, "");
  std::vector<std::int16_t> expected(12, 1000);
  // The first sample has nothing behind it, so its result is (1000 + 0) / 2 = 500; the others have
  // 1000 on both sides and keep their value.
  expected[0] = 500;
  EXPECT_EQ(Samples(ReadFileBytes(dir / "out.raw")), expected);
}

TEST_F(PcmSmooth, WidthRules) {
  struct Case {
    std::vector<std::string> args;
    std::string stdinput;
    std::string warnings;
    int width;
    std::vector<std::int16_t> first;  // the first output samples; an odd half-width reads a sample more
                                      // than it divides by
  };
  // A width of 0 or a missing value becomes 16, but leaving -z out keeps 0, and then, as with -8,
  // the first samples are 0. With 6 or 7 the half-width is 3: two samples over a divisor of 1 make
  // a front mean of 2000, so the first result is (2000 + 0) / 2 = 1000 and the second (2000 +
  // 1000) / 2 = 1500. Width 6 continues both on Enter and on end of input.
  const Case cases[] = {
      {{"-i", "in.raw", "-o", "out.raw"}, "", "", 0, {0, 0}},
      {{"-i", "in.raw", "-o", "out.raw", "-z", "0"}, "", "", 16, {500, 1000}},
      {{"-i", "in.raw", "-o", "out.raw", "-z", "-8"}, "", "", -8, {0, 0}},
      {{"-i", "in.raw", "-o", "out.raw", "-z", "6"}, "\n", kQuarterWarning, 6, {1000, 1500}},
      {{"-i", "in.raw", "-o", "out.raw", "-z", "6"}, "", kQuarterWarning, 6, {1000, 1500}},
      {{"-i", "in.raw", "-o", "out.raw", "-z", "7"}, "", kOddWarning, 7, {1000, 1500}},
      {{"-i", "in.raw", "-o", "out.raw", "-z"}, "", "", 16, {500, 1000}},
  };
  for (const Case& c : cases) {
    const ProgramResult r = Run(c.args, c.stdinput);
    EXPECT_EQ(r.exitcode, 0) << c.args.size();
    // The warnings are printed while options are scanned, so they sit directly behind the banner
    // and ahead of the loading lines.
    EXPECT_EQ(r.out.substr(kBanner.size(), c.warnings.size()), c.warnings);
    EXPECT_NE(r.out.find(" for below " + std::to_string(c.width) + " byte cycles."), std::string::npos) << r.out;
    const std::vector<std::int16_t> out = Samples(ReadFileBytes(dir / "out.raw"));
    // Stops the test on a short output, because the next line reads the first two samples without
    // a check of its own.
    ASSERT_EQ(out.size(), 12u);
    EXPECT_EQ(std::vector<std::int16_t>(out.begin(), out.begin() + 2), c.first) << c.args.back();
  }
}

TEST_F(PcmSmooth, AnOddWidthEndsTheOptionScan) {
  // With -z 7 first, the names after it are never read, so the run fails for want of an input
  // name. This is also why the other tests put -z behind -i and -o.
  const ProgramResult r = Run({"-z", "7", "-i", "in.raw", "-o", "out.raw"});
  EXPECT_EQ(r.exitcode, 1);
  EXPECT_EQ(r.out, kBanner + kOddWarning);
  EXPECT_EQ(r.err, "pcmsmooth: no input file given (use -i NAME)\n");
  EXPECT_FALSE(FileExists(dir / "out.raw"));
}

TEST_F(PcmSmooth, RangeRulesShowInTheSummary) {
  // A start of 10 with no end given narrows the range to the single sample at byte 10.
  const ProgramResult r = Run({"-i", "in.raw", "-o", "out.raw", "-z", "4", "-s", "10"});
  EXPECT_NE(r.out.find("Effect processing from byte 10 to 10.\n"), std::string::npos);
  const std::vector<std::int16_t> out = Samples(ReadFileBytes(dir / "out.raw"));
  EXPECT_EQ(out, std::vector<std::int16_t>(12, 1000)) << "a single sample in a constant stream keeps its value";
}

// A sysfs file reports a size of 4096 bytes but reads much less: a real short read, end to end.
// The answers to the prompt are covered in process, with the short read injected
// (injected_fault_test).
TEST_F(PcmSmooth, AShortReadAsksWhetherToAbort) {
  const std::string shortfile = "/sys/kernel/mm/transparent_hugepage/enabled";
  if (!FileExists(shortfile)) GTEST_SKIP() << "no file here reads shorter than its size: " << shortfile;
  // The link gives the system file a plain name inside the directory the program runs in.
  ASSERT_EQ(symlink(shortfile.c_str(), (dir / "short.raw").c_str()), 0);
  const std::string prompt = "Warning! Error loading file!\nAbort (y/n): ";
  const ProgramResult r = Run({"-i", "short.raw", "-o", "out.raw", "-z", "4"}, "n");
  EXPECT_EQ(r.exitcode, 0);
  // The number of bytes loaded is left out of the match, since it depends on the machine.
  // Answering n declines the abort, and the run must carry on to its summary.
  EXPECT_NE(r.out.find(" Bytes loaded...\n" + prompt + "\nRunning with"), std::string::npos) << r.out;
  ASSERT_TRUE(FileExists(dir / "out.raw"));
  EXPECT_EQ(ReadFileBytes(dir / "out.raw").size(), 4096u) << "the run goes on over the full size";
}

TEST_F(PcmSmooth, MatchesTheLiteralPassEndToEnd) {
  std::mt19937 rng(99);
  // The widths give an even half, an odd half of 3, and a half of 1000 bytes. None of them brings
  // up the prompt: 20 and 2000 are multiples of 4, and 7 gets the odd-width warning, which does
  // not wait.
  for (const int width : {20, 7, 2000}) {
    const ByteVector data = RandomStream(rng, 5001);
    WriteFileBytes(dir / "r.raw", data);
    const ProgramResult r = Run({"-i", "r.raw", "-o", "r.out", "-z", std::to_string(width)}, "\n");
    EXPECT_EQ(r.exitcode, 0);
    // The reference uses plain means, which keep their sign, unlike the magnitude means used for
    // levelling, and its rule drops the sample and returns the mean alone.
    const ByteVector expected = LiteralTwoWindowPass(data, 0, 0, width, MeanKind::Plain,
                                                     [](std::int16_t, std::int16_t mean) { return mean; });
    EXPECT_EQ(ReadFileBytes(dir / "r.out"), expected) << width;
  }
}

}  // namespace
