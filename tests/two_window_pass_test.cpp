#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "files.h"
#include "literal.h"
#include "pass_memory.h"
#include "stage_sets.h"
#include "two_window_pass.h"

namespace {

ByteVector FastPass(const ByteVector& data, std::int32_t sv, std::int32_t ev, std::int32_t sbwidth, MeanKind kind,
                    std::int64_t chunkbytes = kTwoThreadChunkBytes) {
  return kind == MeanKind::Plain
             ? FastTwoWindowPass<MeanKind::Plain>(data, sv, ev, sbwidth, WriteLocalMean{}, chunkbytes)
             : FastTwoWindowPass<MeanKind::Magnitude>(data, sv, ev, sbwidth, WriteLocalMean{}, chunkbytes);
}

ByteVector LiteralPass(const ByteVector& data, std::int32_t sv, std::int32_t ev, std::int32_t sbwidth, MeanKind kind) {
  return LiteralTwoWindowPass(data, sv, ev, sbwidth, kind, [](std::int16_t, std::int16_t mean) { return mean; });
}

TEST(RangeRules, EndBelowStartAndEndZero) {
  EXPECT_EQ(ApplyRangeRules(0, 0, 500).ev, 500);
  EXPECT_EQ(ApplyRangeRules(1000, 0, 5000).ev, 1000);
  EXPECT_EQ(ApplyRangeRules(0, -8, 5000).ev, 5000);
  EXPECT_EQ(ApplyRangeRules(-4, -8, 5000).ev, -4);
  EXPECT_EQ(ApplyRangeRules(10, 20, 5000).ev, 20);
}

TEST(TwoWindowPass, ConstantInputSmoothsToItselfButTheFirstSample) {
  const ByteVector data = Raw(std::vector<std::int16_t>(50, 1000));
  std::vector<std::int16_t> expected(50, 1000);
  expected[0] = 500;
  EXPECT_EQ(Samples(FastPass(data, 0, 0, 16, MeanKind::Plain)), expected);
}

TEST(TwoWindowPass, StartInsideTheFirstHalfWidth) {
  // Start 4, end 20, width 16: byte 4 has an empty behind window; byte 6 sees the sample at 0.
  const ByteVector data = Raw({100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100, 1200, 1300, 1400});
  const std::vector<std::int16_t> out = Samples(FastPass(data, 4, 20, 16, MeanKind::Plain));
  EXPECT_EQ(out[0], 100);
  EXPECT_EQ(out[2], (300 + 400 + 500 + 600) / 4 / 2);
  EXPECT_EQ(out[3], ((400 + 500 + 600 + 700) / 4 + 100) / 2);
  EXPECT_EQ(out[11], 1200) << "past the end of the range";
  EXPECT_EQ(out, Samples(LiteralPass(data, 4, 20, 16, MeanKind::Plain)));
}

TEST(TwoWindowPass, OddStreamEndsWithTheSpareByte) {
  const ByteVector data{0x10, 0x00, 0x7F};
  EXPECT_EQ(FastPass(data, 8, 0, 4, MeanKind::Plain), (ByteVector{0x10, 0x00, 0x7F, 0x00}));
  EXPECT_EQ(FastPass(data, 0, 0, 4, MeanKind::Plain), LiteralPass(data, 0, 0, 4, MeanKind::Plain));
}

TEST(TwoWindowPass, AgreesWithTheLiteralPassOnRandomStreams) {
  ForEachStageSet([](const std::string& set) {
    std::mt19937 rng(2024);
    const std::int32_t widths[] = {0, 1, 2, 3, 4, 6, 7, 10, 16, 17, 30, 64, 101, 250, -1, -7, -16, 1000, 4000};
    int cases = 0;
    for (int round = 0; round < 40; ++round) {
      const ByteVector data = RandomStream(rng, rng() % 600);
      const auto size = static_cast<std::int32_t>(data.size());
      std::uniform_int_distribution<std::int32_t> position(-40, size + 40);
      for (const std::int32_t width : widths) {
        for (int r = 0; r < 4; ++r) {
          const std::int32_t sv = r == 0 ? 0 : position(rng);
          const std::int32_t ev = r == 0 ? 0 : r == 1 ? 0 : position(rng);
          for (const MeanKind kind : {MeanKind::Plain, MeanKind::Magnitude}) {
            ASSERT_EQ(FastPass(data, sv, ev, width, kind), LiteralPass(data, sv, ev, width, kind))
                << set << ": size " << size << " width " << width << " sv " << sv << " ev " << ev << " kind "
                << static_cast<int>(kind);
            ++cases;
          }
        }
      }
    }
    EXPECT_GT(cases, 6000);
  });
}

// A long stream: random passages, then full-scale runs of either sign long enough to fill the
// widest windows, so window sums reach their extremes.
ByteVector LongStream(std::mt19937& rng, std::size_t size) {
  ByteVector data = RandomStream(rng, size);
  for (std::size_t at = size / 3; at < size / 3 + 140000 && at + 1 < size; at += 2) data[at + 1] = 0x80, data[at] = 0;
  for (std::size_t at = 2 * size / 3; at < 2 * size / 3 + 140000 && at + 1 < size; at += 2)
    data[at + 1] = 0x7F, data[at] = 0xFF;
  return data;
}

// The positions worth checking on a long stream: both ends, a run across every block and ring
// boundary the fast path may have at the start and around both window edges, and random ones: 400,
// or 40 where a window is wider than 64 KiB (each literal sample there sums a window afresh, and the
// faults of wide windows, sums past 32 bits and the ring's wrap, show at the runs too).
std::vector<std::int64_t> CheckedPositions(std::mt19937& rng, std::int64_t size, std::int64_t width) {
  std::vector<std::int64_t> positions;
  for (const std::int64_t centre : {std::int64_t{0}, size, width, width / 2, 2 * width, size - width, size / 3,
                                    2 * size / 3, std::int64_t{2048}, std::int64_t{4096}, std::int64_t{262144}})
    for (std::int64_t t = centre - 40; t < centre + 40; t += 2) positions.push_back(t - (t & 1));
  std::uniform_int_distribution<std::int64_t> anywhere(0, size / 2 - 1);
  const int randoms = width > 65536 ? 40 : 400;
  for (int i = 0; i < randoms; ++i) positions.push_back(2 * anywhere(rng));
  std::erase_if(positions, [size](std::int64_t t) { return t < 0 || t >= size; });
  return positions;
}

// Each set of block loops, on one thread and in chunks on two, gives the same bytes; those bytes
// agree with the literal rule at the checked positions (taken once: the literal windows of the widest
// widths are what this test spends its time on).
TEST(TwoWindowPass, LongStreamsAgreeWithTheLiteralRuleAtCheckedPositions) {
  std::mt19937 rng(7);
  const auto mean = [](std::int16_t, std::int16_t localmean) { return localmean; };
  for (const std::size_t size : {std::size_t{300001}, std::size_t{600000}}) {
    const ByteVector data = LongStream(rng, size);
    for (const std::int32_t width : {4, 20, 2044, 2048, 2052, 4100, 262140, 262142, 262144, 262148}) {
      for (const auto& [sv, ev] : {std::pair{0, 0}, std::pair{1001, 0}, std::pair{5000, 250000}}) {
        for (const MeanKind kind : {MeanKind::Plain, MeanKind::Magnitude}) {
          const std::string where = "size " + std::to_string(size) + " width " + std::to_string(width) + " sv " +
                                    std::to_string(sv) + " ev " + std::to_string(ev) + " kind " +
                                    std::to_string(static_cast<int>(kind));
          ByteVector fast;
          ForEachStageSet([&](const std::string& set) {
            const ByteVector one = FastPass(data, sv, ev, width, kind);
            ASSERT_EQ(one.size(), data.size() + (data.size() & 1));
            // The interior in chunks of 16 KiB on two threads: many chunks, windows across them.
            ASSERT_EQ(FastPass(data, sv, ev, width, kind, 16384), one) << set << ": two threads, " << where;
            if (fast.empty()) fast = one;
            ASSERT_EQ(one, fast) << set << " against the baseline instructions: " << where;
          });
          if (HasFatalFailure()) return;
          for (const std::int64_t tpos : CheckedPositions(rng, static_cast<std::int64_t>(size), width)) {
            const std::int16_t literal = LiteralTwoWindowSample(data, sv, ev, width, kind, mean, KeepLowBits, tpos);
            ASSERT_EQ(SampleAt(Bytes(fast.data(), fast.size()), tpos), literal) << where << " byte " << tpos;
          }
        }
      }
    }
  }
}

TEST(TwoWindowPass, HugeWidthsAndRangesDoNotOverflow) {
  std::mt19937 rng(5);
  const ByteVector data = RandomStream(rng, 300);
  for (const std::int32_t width : {INT32_MAX, INT32_MIN, INT32_MAX - 1}) {
    for (const auto& [sv, ev] : {std::pair{0, 0}, std::pair{INT32_MIN, INT32_MAX}, std::pair{-100, 100000}}) {
      EXPECT_EQ(FastPass(data, sv, ev, width, MeanKind::Plain), LiteralPass(data, sv, ev, width, MeanKind::Plain))
          << width << " " << sv << " " << ev;
    }
  }
}

class FailingSink final : public ByteSink {
 public:
  bool Write(Bytes) override { return ++writes < 2; }
  int writes = 0;
};

TEST(TwoWindowPass, StopsOnceAWriteFails) {
  const ByteVector data(1 << 20, 3);
  FailingSink sink;
  SampleWriter out(sink);
  EXPECT_FALSE(TwoWindowPass<MeanKind::Plain>(Bytes(data.data(), data.size()), EffectRange{0, 1 << 20}, 8,
                                              WriteLocalMean{}, out));
  EXPECT_EQ(sink.writes, 2);
}

}  // namespace

// The set of block loops in use is the one this processor should get: AVX2's where it has AVX2
// (built on x86-64), the baseline where it has not, and the baseline whenever it is forced. The
// differential tests above run both by these labels, so a swapped choice would go unseen there.
TEST(StageSets, TheChoiceFollowsTheProcessorAndTheForcedBaseline) {
#if defined(__x86_64__) || defined(__i386__)
  const bool avx2 = __builtin_cpu_supports("avx2");
  ASSERT_NE(block_stages::Avx2Set(), nullptr) << "the AVX2 loops are built on x86-64";
#else
  const bool avx2 = false;
#endif
  const block_stages::Set* expected = avx2 ? block_stages::Avx2Set() : &block_stages::BaselineSet();
  EXPECT_EQ(&block_stages::Stages(), expected);
  block_stages::UseBaselineSet(true);
  EXPECT_EQ(&block_stages::Stages(), &block_stages::BaselineSet());
  block_stages::UseBaselineSet(false);
  EXPECT_EQ(&block_stages::Stages(), expected);
  if (avx2) {
    EXPECT_NE(block_stages::Avx2Set(), &block_stages::BaselineSet());
  }
}
