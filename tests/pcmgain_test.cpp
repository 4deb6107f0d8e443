/*
 * Checks how an amplitude becomes a block size, how a sample is scaled against the mean around it,
 * and what the pcmgain program prints and writes. The tests climb in layers: block derivation, the
 * rule for one sample, the narrowing of window means to 16 bits, the whole pass, then the program
 * run in a temporary directory. Hand-worked rows fix the edge cases, and literal counterparts
 * serve as the reference for random streams. The generators have fixed seeds, so a failing case
 * comes up again on the next run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <tuple>

#include "files.h"
#include "gain.h"
#include "literal.h"
#include "pass_memory.h"
#include "stage_sets.h"
#include "process.h"
#include "program_texts.h"
#include "two_window_pass.h"

namespace {

// ---- Block size ---------------------------------------------------------------------------------

std::string Strength(float levelamplitude) {
  // With %f the largest finite float needs 39 digits before the point, so sign, point, six
  // decimals and terminator still fit in 64 characters.
  char text[64];
  std::snprintf(text, sizeof text, "%f", static_cast<double>(levelamplitude));
  return text;
}

TEST(BlockSize, FromTheDefaultBlock) {
  struct Row {
    float given;
    std::int32_t block;
    const char* strength;
  };
  // Two routes end in a fixed strength: an amplitude of 0, of either sign, becomes 0.3, and one
  // that leaves a complement under 0.005 becomes 0.995. For 0.99f the complement is just under
  // 0.01, so 2000 times it truncates to 19 and is raised to 20. For 1.0f the product is about 10,
  // which is raised to 12. A negative amplitude lengthens the block: -1 doubles 2000 to 4000.
  const Row rows[] = {
      {0.0f, 1400, "0.300000"}, {0.1f, 1800, "0.100000"}, {0.2f, 1600, "0.200000"},  {0.3f, 1400, "0.300000"},
      {0.5f, 1000, "0.500000"}, {0.6f, 800, "0.600000"},  {0.8f, 400, "0.800000"},   {0.9f, 200, "0.900000"},
      {0.99f, 20, "0.990000"},  {0.995f, 12, "0.995000"}, {1.0f, 12, "0.995000"},    {5.0f, 12, "0.995000"},
      {-1.0f, 4000, "-1.000000"}, {-0.0f, 1400, "0.300000"},
      {INFINITY, 12, "0.995000"},
  };
  for (const Row& row : rows) {
    const BlockDerivation d = DeriveBlockSize(row.given, 2000);
    EXPECT_EQ(d.sbwidth, row.block) << row.given;
    EXPECT_EQ(Strength(d.levelamplitude), row.strength) << row.given;
  }
  // The strength text shows six decimals only, so the replacement amplitude is also compared as an
  // exact float.
  EXPECT_EQ(DeriveBlockSize(0.0f, 2000).levelamplitude, 0.300000011920928955078125f);
}

// Amplitudes compound because the derived block is passed back in: 2000 becomes 1000, then 500. A
// block of 12 at full amplitude gives 12 * 0.005 = 0.06, which truncates to 0, and from 0 no
// finite amplitude leads back to a larger block.
TEST(BlockSize, ASecondAmplitudeStartsFromTheFirstBlock) {
  EXPECT_EQ(DeriveBlockSize(0.5f, DeriveBlockSize(0.5f, 2000).sbwidth).sbwidth, 500);
  EXPECT_EQ(DeriveBlockSize(1.0f, 2000).sbwidth, 12);
  EXPECT_EQ(DeriveBlockSize(1.0f, 12).sbwidth, 0);
  EXPECT_EQ(DeriveBlockSize(0.0f, 0).sbwidth, 0);
}

// The block times the complement, truncated, raised to the next multiple of 4, capped at
// 2147483644 and -2147483648: worked out in 64-bit-significand arithmetic, where the product of a
// 32-bit integer and a float is exact.
std::int64_t ExpectedBlock(std::int32_t sbwidth, float levelamplitude) {
  // The comparison with 0.0f also holds for -0.0f, so both zeros take the 0.3 default.
  float complement = 1.0f - (levelamplitude == 0.0f ? 0.3f : levelamplitude);
  if (static_cast<double>(complement) < 0.005) complement = 0.005f;
  const long double product = static_cast<long double>(sbwidth) * static_cast<long double>(complement);
  // An infinite product cannot be converted to an integer, so it is first limited to 1e15 either
  // way. That is far outside 32 bits, so the final clamp gives the same result as it would for the
  // unlimited value.
  const long double truncated = std::trunc(std::clamp(product, -1e15L, 1e15L));
  // The step to a multiple of 4 goes upward for negative values too, which means toward zero:
  // -11744053 becomes -11744052. The remainder of a negative number is negative in C++, hence a
  // test against 0 and not for a positive remainder.
  auto t = static_cast<std::int64_t>(truncated);
  while (t % 4 != 0) ++t;
  // 2147483644 is the largest multiple of 4 that fits in 32 bits, and the lowest 32-bit value is
  // itself a multiple of 4, so clamping never breaks the multiple-of-4 rule.
  return std::clamp<std::int64_t>(t, INT32_MIN, 2147483644);
}

TEST(BlockSize, ExactProductRaisedToAMultipleOf4AtAnySize) {
  // A 32-bit integer carries up to 31 significant bits and a float 24, so their product needs up
  // to 55. With a narrower long double the reference itself would round, and the build stops here
  // instead.
  static_assert(std::numeric_limits<long double>::digits >= 55, "the check needs an exact product");
  struct Case {
    std::int32_t sbwidth;
    float amplitude;
    std::int32_t block;
  };
  const Case cases[] = {
      {8388607, -1.0f, 16777216},       // 16777214: the halving tests, still exact
      {8388609, -1.0f, 16777220},       // 16777218: beyond 2^24
      {2000, -9999.3f, 20000600},       // truncated product 20000599
      {2000, -1e6f, 2000002000},        // a multiple of 4 already
      {2000, -2e6f, 2147483644},        // capped
      {2000, -INFINITY, 2147483644},    // capped
      {INT32_MIN, 0.5f, -1073741824},   // a negative block (only after a NaN) shrinks toward 0
      {INT32_MIN, -0.4f, -2147483648},  // times 1.4: the product is below the 32-bit range
      {-16777219, 0.0f, -11744052},     // times 0.7f: -11744053.0..., raised
      {2147483644, 0.5f, 1073741824},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DeriveBlockSize(c.amplitude, c.sbwidth).sbwidth, c.block) << c.sbwidth << " " << c.amplitude;
    // The reference is held to the hand-worked blocks first, because the random loop below relies
    // on it alone.
    EXPECT_EQ(ExpectedBlock(c.sbwidth, c.amplitude), c.block) << c.sbwidth << " " << c.amplitude;
  }
  std::mt19937 rng(11);
  std::uniform_int_distribution<std::int32_t> block(INT32_MIN, INT32_MAX);
  std::uniform_real_distribution<float> amplitude(-3.0f, 1.2f);
  std::uniform_int_distribution<std::int32_t> small(-40000000, 40000000);
  // Odd rounds draw the block from the whole 32-bit range, even ones from within 40 million of
  // zero, where fewer results are capped. Every seventh amplitude is scaled by a power of two from
  // 2^-10 to 2^29 to reach both tiny and huge complements.
  for (int i = 0; i < 200000; ++i) {
    const std::int32_t sbwidth = i % 2 ? block(rng) : small(rng);
    const float given = i % 7 == 0 ? std::ldexp(amplitude(rng), static_cast<int>(rng() % 40) - 10) : amplitude(rng);
    ASSERT_EQ(DeriveBlockSize(given, sbwidth).sbwidth, ExpectedBlock(sbwidth, given)) << sbwidth << " " << given;
  }
}

// A NaN amplitude is neither 0 nor below the complement's floor, so it passes through both
// replacements and makes the product NaN. An infinite complement times a block of 0 is NaN as
// well, and both must come out as the lowest value, not as 0 or the cap.
TEST(BlockSize, NotANumberConvertsToTheLowestValue) {
  const BlockDerivation d = DeriveBlockSize(NAN, 2000);
  EXPECT_EQ(d.sbwidth, INT32_MIN);
  EXPECT_TRUE(std::isnan(d.levelamplitude));
  EXPECT_EQ(DeriveBlockSize(-INFINITY, 0).sbwidth, INT32_MIN) << "0 times infinity";
}

// ---- Levelling rule -----------------------------------------------------------------------------

TEST(GainRule, WorkedExamples) {
  struct Row {
    std::int16_t front, behind, local;
    float scalefactor;
    std::int16_t in, out;
  };
  // The scale factor is the file mean over the local mean, in single precision, and the scaled
  // sample is truncated toward zero. With means 400 and 200 the local mean is 300, so 100 becomes
  // 333 and 12000, scaled to 40000, stops at 32767. The negative limit is -32767, not -32768. In
  // the row for 106, single precision lands just below 2000 and truncates to 1999.
  const Row rows[] = {
      {400, 200, 300, 3.3333332538604736f, 100, 333},
      {400, 200, 300, 3.3333332538604736f, -100, -333},
      {400, 200, 300, 3.3333332538604736f, 12000, 32767},
      {400, 200, 300, 3.3333332538604736f, -32768, -32767},
      {112, 100, 106, 9.433961868286133f, 212, 1999},
      {2000, 2000, 2000, 0.5f, 3, 1},
      {2000, 2000, 2000, 0.5f, -3, -1},
      {3, 0, 1, 1000.0f, 5, 5000},
      {1, 0, 0, 1.0f, 1, 1},
  };
  const GainRule rule{1000.0f};
  for (const Row& row : rows) {
    // The halving is done in int, so front + behind cannot overflow 16 bits, and it truncates: 3
    // and 0 give 1, 1 and 0 give 0.
    const auto local = static_cast<std::int16_t>((row.front + row.behind) / 2);
    EXPECT_EQ(local, row.local);
    // A local mean of 0 has no quotient; the rule then uses a factor of 1, which the last row
    // shows by keeping 1 as 1.
    if (local != 0) {
      EXPECT_EQ(1000.0f / static_cast<float>(local), row.scalefactor);
    }
    EXPECT_EQ(rule(row.in, local), row.out) << row.in;
  }
  EXPECT_EQ(static_cast<int>(1000.0 / 106.0 * 212.0), 2000) << "double precision would give 2000";
}

// A local mean of 0 means factor 1 whatever the file mean is. Even then the lower limit applies,
// so -32768 cannot pass through unchanged.
TEST(GainRule, ScaleFactorOneLeavesAllButTheLowestValue) {
  for (const float fileavf : {0.0f, 1000.0f, 32767.0f}) {
    const GainRule rule{fileavf};
    EXPECT_EQ(rule(-32768, 0), -32767);
    EXPECT_EQ(rule(32767, 0), 32767);
    EXPECT_EQ(rule(-5, 0), -5);
  }
  EXPECT_EQ(GainRule{0.0f}(1234, 77), 0) << "a silent file levels everything to 0";
}

TEST(GainRule, AgreesWithTheRuleAsWrittenForAnyValues) {
  std::mt19937 rng(12);
  std::uniform_int_distribution<int> sample(INT16_MIN, INT16_MAX);
  // Besides ordinary file means, the list holds a negative one, one near the float maximum, both
  // infinities and NaN, so that overflow and undefined products are compared too.
  const float fileavfs[] = {0.0f, 1.0f, 1000.0f, 32767.0f, -5.0f, 3e38f, INFINITY, -INFINITY, NAN};
  for (const float fileavf : fileavfs) {
    const GainRule rule{fileavf};
    for (int i = 0; i < 100000; ++i) {
      // The first 1000 samples of each file mean are 0, since 0 times an infinite factor is the
      // one product of an infinity that gives NaN.
      const auto cdata = static_cast<std::int16_t>(i < 1000 ? 0 : sample(rng));
      // Every fifth mean is drawn from 0 to 63. A uniform draw over 16 bits would rarely hit 0,
      // where the factor is fixed at 1, or the small means that push samples into the limits.
      const auto alldataav = static_cast<std::int16_t>(i % 5 == 0 ? rng() % 64 : sample(rng));
      ASSERT_EQ(rule(cdata, alldataav), LiteralGain(fileavf, cdata, alldataav))
          << fileavf << " " << cdata << " " << alldataav;
    }
  }
  // NaN converts to -32768, one below the limit for ordinary results, while a real negative
  // infinity stops at -32767, as the last check of this test shows.
  EXPECT_EQ(GainRule{INFINITY}(0, 5), -32768) << "infinity times 0 is no number";
  // The block form gives what the rule gives sample by sample.
  for (const float fileavf : fileavfs) {
    const GainRule rule{fileavf};
    const ByteVector samples = RandomStream(rng, 2 * 1000);
    std::vector<std::int16_t> means(1000);
    for (std::int16_t& mean : means) mean = static_cast<std::int16_t>(rng() % 3 == 0 ? rng() % 64 : sample(rng));
    ByteVector block(samples.size());
    rule.Apply(samples.data(), means.data(), block.data(), 1000);
    std::vector<std::int16_t> expected = Samples(samples);
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = rule(expected[i], means[i]);
    ASSERT_EQ(Samples(block), expected) << fileavf;
  }
  EXPECT_EQ(GainRule{INFINITY}(-3, 5), -32767);
}

// ---- Window means kept to 16 bits ---------------------------------------------------------------

TEST(KeepMean, ClampAboveTheHighestValueInsteadOfWrapping) {
  struct Row {
    std::int64_t mean;
    std::int16_t low16, clamped;
  };
  // 98304 is 65536 + 32768, so its low 16 bits read as -32768 while the clamp gives 32767. The
  // clamp acts at the top only: -7 stays -7. For kNoMean both forms keep 0, the value for which
  // GainRule leaves the scale at 1.
  const Row rows[] = {
      {0, 0, 0},           {1234, 1234, 1234},   {32767, 32767, 32767}, {32768, -32768, 32767},
      {65536, 0, 32767},   {98304, -32768, 32767}, {kNoMean, 0, 0},     {-7, -7, -7},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(KeepMean<MeanKeep::Low16>(row.mean), row.low16) << row.mean;
    EXPECT_EQ(KeepMean<MeanKeep::Clamp32767>(row.mean), row.clamped) << row.mean;
  }
}

// ---- The levelling pass -------------------------------------------------------------------------

TEST(GainPass, ConstantStreams) {
  std::vector<std::int16_t> up(40, 1000), down(40, -1000);
  std::vector<std::int16_t> upout = up, downout = down;
  // The first sample has nothing behind it, so that mean counts as 0 and the local mean is (1000 +
  // 0) / 2 = 500. The file mean of 1000 over 500 doubles the sample. Further on both windows hold
  // 1000 and the factor is 1. In the negative stream the means are of magnitudes, so the sign
  // survives.
  upout[0] = 2000;
  downout[0] = -2000;
  EXPECT_EQ(Samples(FastGainPass(Raw(up), 0, 0, 2000)), upout);
  EXPECT_EQ(Samples(FastGainPass(Raw(down), 0, 0, 2000)), downout);
  EXPECT_EQ(Samples(FastGainPass(Raw(std::vector<std::int16_t>(40, -32768)), 0, 0, 16)),
            std::vector<std::int16_t>(40, -32767));
  EXPECT_EQ(Samples(FastGainPass(Raw({0, 0, 0, -32768, 5}), 0, 0, 0)), (std::vector<std::int16_t>{0, 0, 0, -32767, 5}))
      << "a block of 0: every scale factor 1";
}

// A passage of -32768 samples longer than the block: its window means are 32768, kept as 32767,
// so the passage stays negative; kept to their low 16 bits they would wrap to -32768 and turn it
// positive.
TEST(GainPass, ALoudNegativePassageStaysNegative) {
  std::vector<std::int16_t> samples(3000, 1000);
  samples.insert(samples.end(), 3000, -32768);
  samples.insert(samples.end(), 3000, 700);
  const ByteVector data = Raw(samples);
  const std::vector<std::int16_t> out = Samples(FastGainPass(data, 0, 0, 2000));
  EXPECT_EQ(Raw(out), LiteralGainPass(data, 0, 0, 2000));
  for (std::size_t i = 3000; i < 6000; ++i) ASSERT_LT(out[i], 0) << i;
  // File mean (3000 * 1000 + 3000 * 32768 + 3000 * 700) / 9000 = 11489; in the middle of the
  // passage the local mean is 32767, and -32768 * (11489 / 32767) truncates to -11489.
  EXPECT_EQ(out[4500], -11489);
  // Run as a contrast: with low bits kept, both window means in mid-passage are -32768, the factor
  // turns negative, and the negative sample comes out positive. This shows that the input really
  // reaches the case the clamp exists for.
  const std::vector<std::int16_t> wrapped = Samples(LiteralGainPass(data, 0, 0, 2000, std::nullopt, KeepLowBits));
  EXPECT_GT(wrapped[4500], 0) << "the low 16 bits turn the passage positive";
}

// A window of odd length reads one sample more than it divides by: two -32768 samples over a
// divisor of 1 give 65536, which the clamp keeps as 32767 (its low 16 bits would be 0).
TEST(GainPass, AnOddWindowAboveTheHighestValueIsClamped) {
  const ByteVector data = Raw({-32768, -32768, -32768, -32768, 1000, 1000, 1000, 1000});
  const Bytes bytes(data.data(), data.size());
  const EffectRange range = ApplyRangeRules(1, 15, static_cast<std::int32_t>(data.size()));
  // Both passes get the same stream, range and window and write the local mean itself, so the two
  // outputs differ only by how a window mean is narrowed.
  VectorSink clamped, wrapped;
  SampleWriter clampedout(clamped), wrappedout(wrapped);
  const bool clampedok =
      TwoWindowPass<MeanKind::Magnitude, MeanKeep::Clamp32767>(bytes, range, 20, WriteLocalMean{}, clampedout);
  ASSERT_TRUE(clampedok);
  ASSERT_TRUE(TwoWindowPass<MeanKind::Magnitude>(bytes, range, 20, WriteLocalMean{}, wrappedout));
  // At byte 4 the behind run is bytes 0..2 (3 bytes: mean 65536), the front run bytes 4..14 (11
  // bytes, 6 samples over a divisor of 5: 69536 / 5 = 13907).
  EXPECT_EQ(Samples(clamped.bytes)[2], (13907 + 32767) / 2);
  EXPECT_EQ(Samples(wrapped.bytes)[2], (13907 + 0) / 2);
  EXPECT_EQ(FastGainPass(data, 1, 15, 40), LiteralGainPass(data, 1, 15, 40));
}

TEST(GainPass, AgreesWithTheLiteralPassOnRandomStreams) {
  // The whole comparison is repeated for each stage set, and the generator is seeded inside the
  // callback, so each set sees the same streams and ranges.
  ForEachStageSet([](const std::string& set) {
    std::mt19937 rng(2025);
    // The list mixes 0, odd blocks, blocks longer than the stream, negative blocks and both ends
    // of the 32-bit range, since each changes how the windows are cut or whether they hold
    // anything.
    const std::int32_t blocks[] = {0, 1, 2, 3, 4, 6, 7, 12, 20, 30, 64, 101, 200, 400, 1000, 2000, -4, -7,
                                   2147483644, INT32_MIN};
    int cases = 0;
    for (int round = 0; round < 30; ++round) {
      const ByteVector data = RandomStream(rng, rng() % 700);
      const auto size = static_cast<std::int32_t>(data.size());
      // Positions run from 40 bytes before the stream to 40 past its end, so the range rules are
      // exercised as well as the pass.
      std::uniform_int_distribution<std::int32_t> position(-40, size + 40);
      for (const std::int32_t block : blocks) {
        for (int r = 0; r < 4; ++r) {
          std::int32_t sv = r == 0 ? 0 : position(rng);
          std::int32_t ev = r <= 1 ? 0 : position(rng);
          // In every third round the fourth range uses positions close to the 32-bit limits, where
          // careless sums of position and window length would overflow.
          if (r == 3 && round % 3 == 0) std::tie(sv, ev) = std::pair{INT32_MIN + round, INT32_MAX - round};
          std::optional<float> fileavf;  // the stream's own file mean, or one that forces the clamps
          if (round % 4 == 1) fileavf = static_cast<float>(rng() % 32768);
          ASSERT_EQ(FastGainPass(data, sv, ev, block, fileavf), LiteralGainPass(data, sv, ev, block, fileavf))
              << set << ": size " << size << " block " << block << " sv " << sv << " ev " << ev;
          ++cases;
        }
      }
    }
    // 30 rounds, 20 blocks and 4 ranges make 2400 cases; the bound catches a loop that was cut
    // short without failing.
    EXPECT_GT(cases, 2000);
  });
}

// Long enough for the interior to cross the pass's blocks and the writer's block: even half
// blocks (front means reused as behind means) and odd ones (two windows), mid-range and to the end.
TEST(GainPass, AgreesWithTheLiteralPassOnALongStream) {
  ForEachStageSet([](const std::string& set) {
    std::mt19937 rng(404);
    const ByteVector data = RandomStream(rng, 140001);
    // The halves of 4, 12, 64 and 400 are even, while 202 halves to 101, which takes the
    // two-window path. The range ending at 1 << 30 lies far beyond the 140001 bytes and so runs to
    // the end.
    for (const std::int32_t block : {4, 12, 64, 202, 400}) {
      for (const auto& [sv, ev] : {std::pair{0, 0}, std::pair{3001, 120001}, std::pair{-9, 1 << 30}}) {
        const ByteVector literal = LiteralGainPass(data, sv, ev, block);
        ASSERT_EQ(FastGainPass(data, sv, ev, block), literal) << set << ": block " << block << " sv " << sv << " ev " << ev;
        ASSERT_EQ(FastGainPass(data, sv, ev, block, std::nullopt, 4096), literal)
            << set << ": two threads, block " << block << " sv " << sv << " ev " << ev;
      }
    }
  });
}

// ---- The program --------------------------------------------------------------------------------

const std::string kBanner = Banner("pcmgain");
const std::string kUsage = Usage("pcmgain");
const std::string kDone = "Processing complete...\nCleaning Up...\n";

// Builds the text expected between the block-size lines and kDone. The strength comes in as ready
// text, so a row states exactly what %f must print.
std::string RunLines(const std::string& in, const std::string& out, int bytes, const std::string& strength, int sv,
                     int ev) {
  return "Loading " + in + ", This may take several minutes...\n" + std::to_string(bytes) + " Bytes loaded...\n" +
         "Running with " + in + "->" + out + " at " + strength + " strength.\n" + "Effect processing from byte " +
         std::to_string(sv) + " to " + std::to_string(ev) + ".\n" + "Calculating current file average...\n" +
         "Now Processing... ...please be patient...\n";
}

class PcmGain : public testing::Test {
 protected:
  // Runs before each test, in a fresh directory, so a test may overwrite in.raw without affecting
  // another. The program is started in that directory, which is why relative names suffice.
  void SetUp() override { WriteFileBytes(dir / "in.raw", input); }
  ProgramResult Run(const std::vector<std::string>& args) { return RunProgram("pcmgain", args, "", dir.path()); }
  TempDir dir;
  ByteVector input = Raw({1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, -32768, 1000, 1000, 1000});
};

TEST_F(PcmGain, NoArgumentsPrintsUsageOnly) {
  const ProgramResult r = RunProgram("pcmgain", {});
  EXPECT_EQ(r.exitcode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, ProgramPath("pcmgain") + kUsage);
}

TEST_F(PcmGain, LevelsAConstantStream) {
  WriteFileBytes(dir / "in.raw", Raw(std::vector<std::int16_t>(12, -1000)));
  // The block of 1000 is far longer than the 24-byte file, so the windows are cut at the ends of
  // the data. Only the first sample, with nothing behind it, is doubled.
  const ProgramResult r = Run({"-i", "in.raw", "-o", "out.raw", "-a", "0.5"});
  EXPECT_EQ(r.exitcode, 0);
  EXPECT_EQ(r.out, kBanner + "Block size 1000...\n" + RunLines("in.raw", "out.raw", 24, "0.500000", 0, 24) + kDone);
  EXPECT_EQ(r.err, "");
  std::vector<std::int16_t> expected(12, -1000);
  expected[0] = -2000;
  EXPECT_EQ(Samples(ReadFileBytes(dir / "out.raw")), expected);
}

// The magnitude mean of 12 samples of -32768 is 32768, above the highest 16-bit value: kept
// clamped at 32767, every sample scales by 1 and saturates at -32767; window means kept by their
// low 16 bits would read -32768 against the file mean of 32767 and flip every sign.
TEST_F(PcmGain, AMagnitudeMeanAboveTheHighestValueKeepsTheSigns) {
  WriteFileBytes(dir / "in.raw", Raw(std::vector<std::int16_t>(12, -32768)));
  const ProgramResult r = Run({"-i", "in.raw", "-o", "out.raw", "-a", "0.5"});
  EXPECT_EQ(r.exitcode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Samples(ReadFileBytes(dir / "out.raw")), std::vector<std::int16_t>(12, -32767));
}

// The block-size lines come during the option scan, one per -a in command-line order; the
// strength printed is that of the last -a.
TEST_F(PcmGain, AmplitudeOptions) {
  struct Case {
    std::vector<std::string> args;
    std::string blocklines;
    std::string strength;
    std::string err;
    std::int32_t block;
  };
  // The rows cover compounding and fallbacks: 0.2 then 0.9 takes 2000 to 1600 to 160, and text
  // without a number or a missing value acts as amplitude 0, hence 1400. A value starting with a
  // minus sign is used and then scanned again as an option, so it also appears on the error
  // stream. Without -a the strength prints as 0 and the block stays 2000.
  const Case cases[] = {
      {{}, "", "0.000000", "", 2000},
      {{"-a", "0.5", "-a", "0.5"}, "Block size 1000...\nBlock size 500...\n", "0.500000", "", 500},
      {{"-a", "1", "-a", "1"}, "Block size 12...\nBlock size 0...\n", "0.995000", "", 0},
      {{"-a", "0.2", "-x", "-A", "0.9"}, "Block size 1600...\nBlock size 160...\n", "0.900000",
       "unknown option -x\n", 160},
      {{"-amplitude", "abc"}, "Block size 1400...\n", "0.300000", "", 1400},
      {{"-a", "0.8"}, "Block size 400...\n", "0.800000", "", 400},
      {{"-a", "-1"}, "Block size 4000...\n", "-1.000000", "unknown option -1\n", 4000},
      {{"-a", "-100000000"}, "Block size 2147483644...\n", "-100000000.000000", "unknown option -100000000\n",
       2147483644},
      {{"-a"}, "Block size 1400...\n", "0.300000", "pcmgain: -a: missing value\n", 1400},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-i", "in.raw", "-o", "out.raw"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramResult r = Run(args);
    EXPECT_EQ(r.exitcode, 0) << args.back();
    EXPECT_EQ(r.err, c.err) << args.back();
    EXPECT_EQ(r.out, kBanner + c.blocklines + RunLines("in.raw", "out.raw", 24, c.strength, 0, 24) + kDone);
    EXPECT_EQ(ReadFileBytes(dir / "out.raw"), LiteralGainPass(input, 0, 0, c.block)) << args.back();
  }
}

TEST_F(PcmGain, RangeRulesShowInTheSummary) {
  const ProgramResult r = Run({"-i", "in.raw", "-o", "out.raw", "-s", "16"});
  EXPECT_EQ(r.exitcode, 0);
  EXPECT_NE(r.out.find("Effect processing from byte 16 to 16.\n"), std::string::npos) << r.out;
  std::vector<std::int16_t> expected = Samples(input);
  expected[8] = -32767;  // the one sample levelled: its windows hold only itself and 1000s
  // The output is held both to the literal pass and to a list written by hand, so a mistake common
  // to the two passes would still show.
  EXPECT_EQ(Samples(ReadFileBytes(dir / "out.raw")), Samples(LiteralGainPass(input, 16, 0, 2000)));
  EXPECT_EQ(Samples(ReadFileBytes(dir / "out.raw")), expected);
}

TEST_F(PcmGain, MatchesTheLiteralPassEndToEnd) {
  std::mt19937 rng(17);
  struct Case {
    std::string amplitude;
    std::int32_t block, sv, ev;
  };
  // Each row pairs an amplitude with the block it must lead to, because the reference takes the
  // block directly. An empty amplitude leaves -a out and keeps 2000. The ranges include a start
  // before the file and an end past its 40001 bytes.
  for (const Case& c : {Case{"0.99", 20, 0, 0}, Case{"0.5", 1000, 101, 30001}, Case{"", 2000, 0, 0},
                        Case{"0.9", 200, -50, 90000}}) {
    const ByteVector data = RandomStream(rng, 40001);
    WriteFileBytes(dir / "r.raw", data);
    std::vector<std::string> args = {"-i", "r.raw", "-o", "r.out", "-s", std::to_string(c.sv), "-e",
                                     std::to_string(c.ev)};
    if (!c.amplitude.empty()) args.insert(args.end(), {"-a", c.amplitude});
    const ProgramResult r = Run(args);
    EXPECT_EQ(r.exitcode, 0);
    EXPECT_EQ(ReadFileBytes(dir / "r.out"), LiteralGainPass(data, c.sv, c.ev, c.block)) << c.amplitude;
  }
}

}  // namespace
