/*
 * Checks that taking a local mean away from samples, with 16-bit wraparound, gives the right
 * detail stream: first the rule alone, then the pass in memory, then the built program. The
 * in-memory tests compare the fast pass with a literal one given the same stream, range and width,
 * or check that smooth and detail add back to the input. Most program tests share a fixture that
 * puts a small constant input in a temporary directory, then look at exit codes, printed text and
 * written files. Random input comes from fixed seeds.
 */
#include <gtest/gtest.h>

#include <random>
#include <tuple>

#include "files.h"
#include "literal.h"
#include "pass_memory.h"
#include "process.h"
#include "program_texts.h"
#include "two_window_pass.h"

namespace {

const std::string kBanner = Banner("pcmdetail");
const std::string kUsage = Usage("pcmdetail");
const std::string kDone = "Processing complete...\nCleaning Up...\n";

// Tests compare the whole of standard output for equality, so spelling, spaces and line breaks all
// count here. The numbers are those in force after the program's own rules: -z 0 is expected as
// width 1000, and a 24-byte file run without -s or -e as the range 0 to 24.
std::string RunLines(const std::string& in, const std::string& out, int bytes, int width, int sv, int ev) {
  return "Loading " + in + ", This may take several minutes...\n" + std::to_string(bytes) + " Bytes loaded...\n" +
         "Running with " + in + "->" + out + " for cycles lengths avove " + std::to_string(width) + " bytes.\n" +
         "Effect processing from byte " + std::to_string(sv) + " to " + std::to_string(ev) + ".\n" +
         "Now Processing... ...please be patient...\n";
}

// The detail rule as written: the difference formed in 32 bits, its low 16 bits kept.
std::int16_t LiteralDetail(std::int16_t olddata, std::int16_t alldataav) {
  // Both operands promote to int, so the result lies within -65535 to 65535 and cannot overflow.
  // For example 30000 - (-10000) = 40000, which the next line turns into -25536.
  const std::int32_t difference = olddata - alldataav;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(difference) & 0xFFFFu));
}

TEST(DetailRule, WrapsAroundInsteadOfClamping) {
  // 32767 - (-1) is 32768, whose low 16 bits read as -32768. A clamped 32767 could not be added to
  // the mean to get the sample back.
  EXPECT_EQ(WriteSampleMinusMean{}(32767, -1), -32768);
  EXPECT_EQ(WriteSampleMinusMean{}(-32768, 1), 32767);
  EXPECT_EQ(WriteSampleMinusMean{}(-32768, -32768), 0);
  EXPECT_EQ(WriteSampleMinusMean{}(100, 30), 70);
}

TEST(DetailPass, ConstantStreamLeavesOnlyTheFirstSample) {
  const ByteVector data = Raw(std::vector<std::int16_t>(50, 1000));
  std::vector<std::int16_t> expected(50, 0);
  // The local mean at position 0 is only 500, half the level, so 1000 - 500 remains; from the next
  // sample on the mean is 1000 and nothing is left.
  expected[0] = 500;
  EXPECT_EQ(Samples(FastTwoWindowPass<MeanKind::Plain>(data, 0, 0, 16, WriteSampleMinusMean{})), expected);
}

// Inside the effect range the smoothed and the detail stream add up to the input in 16-bit
// arithmetic; outside it both are copies of the input.
TEST(DetailPass, SmoothPlusDetailIsTheInput) {
  std::mt19937 rng(31);
  const std::int32_t widths[] = {0, 1, 2, 3, 6, 7, 16, 40, 101, 1000, -8, INT32_MAX};
  for (int round = 0; round < 30; ++round) {
    // The byte count is even, so the stream holds whole samples only; it may be empty.
    const ByteVector data = RandomStream(rng, 2 * (rng() % 400));
    const auto size = static_cast<std::int32_t>(data.size());
    std::uniform_int_distribution<std::int32_t> position(-20, size + 20);
    for (const std::int32_t width : widths) {
      // Every third round passes 0 for both ends. The others may draw odd offsets, ends outside
      // the stream, or an end before the start.
      const std::int32_t sv = round % 3 == 0 ? 0 : position(rng);
      const std::int32_t ev = round % 3 == 0 ? 0 : position(rng);
      const EffectRange range = ApplyRangeRules(sv, ev, size);
      const std::vector<std::int16_t> in = Samples(data);
      // Both passes get identical arguments except the writer, so they work from the same mean m,
      // and m + (sample - m) restores the sample.
      const std::vector<std::int16_t> smooth = Samples(FastTwoWindowPass<MeanKind::Plain>(data, sv, ev, width, WriteLocalMean{}));
      const std::vector<std::int16_t> detail = Samples(FastTwoWindowPass<MeanKind::Plain>(data, sv, ev, width, WriteSampleMinusMean{}));
      ASSERT_EQ(smooth.size(), in.size());
      ASSERT_EQ(detail.size(), in.size());
      for (std::size_t i = 0; i < in.size(); ++i) {
        const auto tpos = static_cast<std::int64_t>(2 * i);
        // Both ends are inclusive and count bytes, not samples: with range.sv = 3, sample 1 at
        // byte 2 is outside and sample 2 at byte 4 is inside.
        if (range.sv <= tpos && tpos <= range.ev) {
          // The sum needs the same wraparound as the detail: a sample of 32767 with mean -1 has
          // detail -32768, and -1 - 32768 = -32769 comes back as 32767.
          ASSERT_EQ(Low16(smooth[i] + detail[i]), in[i]) << "width " << width << " at " << tpos;
        } else {
          ASSERT_EQ(smooth[i], in[i]);
          ASSERT_EQ(detail[i], in[i]);
        }
      }
    }
  }
}

TEST(DetailPass, AgreesWithTheLiteralPassOnRandomStreams) {
  std::mt19937 rng(77);
  const std::int32_t widths[] = {0, 1, 2, 3, 4, 6, 7, 10, 17, 64, 101, 250, 1000, -1, -16, INT32_MAX, INT32_MIN};
  int cases = 0;
  for (int round = 0; round < 30; ++round) {
    // Odd sizes are allowed here, so a stream can end in half a sample.
    const ByteVector data = RandomStream(rng, rng() % 600);
    const auto size = static_cast<std::int32_t>(data.size());
    std::uniform_int_distribution<std::int32_t> position(-40, size + 40);
    for (const std::int32_t width : widths) {
      for (int r = 0; r < 4; ++r) {
        std::int32_t sv = r == 0 ? 0 : position(rng);
        std::int32_t ev = r <= 1 ? 0 : position(rng);
        // Replaces both ends with values near the int32 limits in even rounds. Their distance does
        // not fit in 32 bits, so range arithmetic done in that width would overflow.
        if (r == 3 && round % 2 == 0) std::tie(sv, ev) = std::pair{INT32_MIN + round, INT32_MAX - round};
        ASSERT_EQ(FastTwoWindowPass<MeanKind::Plain>(data, sv, ev, width, WriteSampleMinusMean{}),
                  LiteralTwoWindowPass(data, sv, ev, width, MeanKind::Plain, LiteralDetail))
            << "size " << size << " width " << width << " sv " << sv << " ev " << ev;
        ++cases;
      }
    }
  }
  // 30 rounds, 17 widths and 4 ranges make 2040 cases, so dropping a single round or width fails
  // this check.
  EXPECT_GT(cases, 2000);
}

// Long enough for the interior to cross the pass's blocks and the writer's block, with even and
// odd half-widths.
TEST(DetailPass, AgreesWithTheLiteralPassOnALongStream) {
  std::mt19937 rng(405);
  const ByteVector data = RandomStream(rng, 140001);
  for (const std::int32_t width : {4, 7, 64, 202, 400}) {
    // The three ranges are the default, one with odd ends inside the stream, and one that reaches
    // past both of its ends.
    for (const auto& [sv, ev] : {std::pair{0, 0}, std::pair{3001, 120001}, std::pair{-9, 1 << 30}}) {
      ASSERT_EQ(FastTwoWindowPass<MeanKind::Plain>(data, sv, ev, width, WriteSampleMinusMean{}),
                LiteralTwoWindowPass(data, sv, ev, width, MeanKind::Plain, LiteralDetail))
          << "width " << width << " sv " << sv << " ev " << ev;
    }
  }
}

// GoogleTest builds a new fixture for each test, so every one starts with its own directory and a
// fresh in.raw of 12 samples, 24 bytes. File names in the arguments are relative to that
// directory.
class PcmDetail : public testing::Test {
 protected:
  void SetUp() override { WriteFileBytes(dir / "in.raw", input); }
  ProgramResult Run(const std::vector<std::string>& args) { return RunProgram("pcmdetail", args, "", dir.path()); }
  TempDir dir;
  ByteVector input = Raw(std::vector<std::int16_t>(12, 1000));
};

// Without arguments not even the banner reaches standard output; the usage text goes to standard
// error, right after the program's path.
TEST_F(PcmDetail, NoArgumentsPrintsUsageOnly) {
  const ProgramResult r = RunProgram("pcmdetail", {});
  EXPECT_EQ(r.exitcode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, ProgramPath("pcmdetail") + kUsage);
}

TEST_F(PcmDetail, KeepsTheDetailOfAConstantStream) {
  const ProgramResult r = Run({"-i", "in.raw", "-o", "out.raw", "-z", "16"});
  EXPECT_EQ(r.exitcode, 0);
  EXPECT_EQ(r.out, kBanner + RunLines("in.raw", "out.raw", 24, 16, 0, 24) + kDone);
  EXPECT_EQ(r.err, "");
  std::vector<std::int16_t> expected(12, 0);
  expected[0] = 500;
  EXPECT_EQ(Samples(ReadFileBytes(dir / "out.raw")), expected);
}

// No width test: no warning and no wait for any width; 0 (also a -z without a number while the
// width is 0) becomes 1000.
TEST_F(PcmDetail, WidthRules) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
    int width;
    std::vector<std::int16_t> first;  // the first two output samples
  };
  // The exit code is 0 in every row, even where an error is printed. In the -8 row the argument
  // counts twice: it sets the width and is also reported as an unknown option. First samples of
  // 1000, 1000 mean the input came through unchanged; 0, -500 mean local means of 1000 and 1500.
  const Case cases[] = {
      {{"-i", "in.raw", "-o", "out.raw"}, "", 0, {1000, 1000}},
      {{"-i", "in.raw", "-o", "out.raw", "-z", "0"}, "", 1000, {500, 0}},
      {{"-i", "in.raw", "-o", "out.raw", "-z", "none"}, "", 1000, {500, 0}},
      {{"-i", "in.raw", "-o", "out.raw", "-z"}, "pcmdetail: -z: missing value\n", 1000, {500, 0}},
      {{"-i", "in.raw", "-o", "out.raw", "-z", "8", "-z", "none"}, "", 8, {500, 0}},
      {{"-i", "in.raw", "-o", "out.raw", "-z", "-8"}, "unknown option -8\n", -8, {1000, 1000}},
      {{"-i", "in.raw", "-o", "out.raw", "-z", "6"}, "", 6, {0, -500}},   // half-width 3: odd runs
      {{"-z", "7", "-i", "in.raw", "-o", "out.raw"}, "", 7, {0, -500}},  // the scan goes on
  };
  for (const Case& c : cases) {
    const ProgramResult r = Run(c.args);
    EXPECT_EQ(r.exitcode, 0) << c.args.back();
    EXPECT_EQ(r.err, c.err) << c.args.back();
    EXPECT_EQ(r.out, kBanner + RunLines("in.raw", "out.raw", 24, c.width, 0, 24) + kDone) << c.args.back();
    const std::vector<std::int16_t> out = Samples(ReadFileBytes(dir / "out.raw"));
    ASSERT_EQ(out.size(), 12u);
    EXPECT_EQ(std::vector<std::int16_t>(out.begin(), out.begin() + 2), c.first) << c.args.back();
  }
}

TEST_F(PcmDetail, MatchesTheLiteralPassEndToEnd) {
  std::mt19937 rng(5);
  for (const auto& [width, sv, ev] : {std::tuple{20, 0, 0}, {7, 101, 3001}, {2000, -50, 9000}, {0, 0, 0}}) {
    const ByteVector data = RandomStream(rng, 5001);
    WriteFileBytes(dir / "r.raw", data);
    const ProgramResult r = Run({"-i", "r.raw", "-o", "r.out", "-z", std::to_string(width), "-s",
                                 std::to_string(sv), "-e", std::to_string(ev)});
    EXPECT_EQ(r.exitcode, 0);
    // The program turns width 0 into 1000 before its pass, so the literal pass must be given 1000
    // directly to be comparable.
    const ByteVector expected =
        LiteralTwoWindowPass(data, sv, ev, width == 0 ? 1000 : width, MeanKind::Plain, LiteralDetail);
    EXPECT_EQ(ReadFileBytes(dir / "r.out"), expected) << width;
  }
}

// The two programs run one after the other on the same stream and width: their outputs add up to
// the input, sample by sample in 16-bit arithmetic.
TEST_F(PcmDetail, SmoothAndDetailProgramsAddUpToTheInput) {
  std::mt19937 rng(8);
  const ByteVector data = RandomStream(rng, 20000);
  WriteFileBytes(dir / "r.raw", data);
  // Each program writes its own file and r.raw stays the input of both, so the order of the two
  // runs does not matter.
  ASSERT_EQ(RunProgram("pcmsmooth", {"-i", "r.raw", "-o", "s.raw", "-z", "40"}, "", dir.path()).exitcode, 0);
  ASSERT_EQ(Run({"-i", "r.raw", "-o", "d.raw", "-z", "40"}).exitcode, 0);
  const std::vector<std::int16_t> in = Samples(data);
  const std::vector<std::int16_t> smooth = Samples(ReadFileBytes(dir / "s.raw"));
  const std::vector<std::int16_t> detail = Samples(ReadFileBytes(dir / "d.raw"));
  ASSERT_EQ(smooth.size(), in.size());
  ASSERT_EQ(detail.size(), in.size());
  for (std::size_t i = 0; i < in.size(); ++i) ASSERT_EQ(Low16(smooth[i] + detail[i]), in[i]) << i;
}

}  // namespace
