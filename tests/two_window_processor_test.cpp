#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "files.h"
#include "gain.h"
#include "literal.h"
#include "pass_memory.h"
#include "stage_sets.h"
#include "two_window_pass.h"

namespace {

// One way of cutting a stream of `size` bytes into blocks: a byte at a time, a few bytes at a
// time, random sizes up to the whole stream, or the whole stream at once.
std::vector<std::size_t> RandomCuts(std::mt19937& rng, std::size_t size) {
  const unsigned style = rng() % 4;
  std::vector<std::size_t> cuts;
  for (std::size_t at = 0; at < size;) {
    std::size_t n = style == 0 ? 1 : style == 1 ? 1 + rng() % 7 : style == 2 ? 1 + rng() % size : size;
    n = std::min(n, size - at);
    cuts.push_back(n);
    at += n;
  }
  return cuts;
}

// The processor fed the stream in the blocks `cuts` says, each from a buffer of its own that is
// overwritten once Process returns, so that a processor reading a block it did not keep shows.
// The last block goes by ProcessLast when `lastwithblock`, else Finish follows on its own.
template <MeanKind kind, MeanKeep keep, class Rule>
ByteVector Streamed(const ByteVector& data, EffectRange range, std::int64_t halfwidth, const Rule& rule,
                    const std::vector<std::size_t>& cuts, bool lastwithblock,
                    std::int64_t chunkbytes = kTwoThreadChunkBytes,
                    std::int64_t memorybound = SpillQueue::kDefaultMemoryBound, bool* spilled = nullptr) {
  VectorSink sink;
  SampleWriter out(sink);
  TwoWindowProcessor<kind, keep, Rule> processor(range, halfwidth, rule, out, chunkbytes, memorybound);
  std::size_t at = 0;
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    ByteVector block(data.begin() + static_cast<std::ptrdiff_t>(at),
                     data.begin() + static_cast<std::ptrdiff_t>(at + cuts[i]));
    const bool last = lastwithblock && i + 1 == cuts.size();
    EXPECT_TRUE(last ? processor.ProcessLast(Bytes(block)) : processor.Process(Bytes(block)));
    std::fill(block.begin(), block.end(), std::uint8_t{0xA5});
    at += cuts[i];
  }
  if (!lastwithblock || cuts.empty()) {
    EXPECT_TRUE(processor.Finish());
  }
  if (spilled != nullptr) *spilled = processor.Spilled();
  return sink.bytes;
}

TEST(TwoWindowProcessor, AnyCutOfShortStreamsAgreesWithTheWholePassAndTheLiteralPass) {
  ForEachStageSet([](const std::string& set) {
    std::mt19937 rng(99);
    const std::int32_t widths[] = {0, 1, 2, 3, 4, 6, 7, 10, 16, 17, 30, 64, 101, 250, -1, -16, 1000, 4000};
    int cases = 0;
    for (int round = 0; round < 12; ++round) {
      const ByteVector data = RandomStream(rng, rng() % 300);
      const auto size = static_cast<std::int32_t>(data.size());
      std::uniform_int_distribution<std::int32_t> position(-40, size + 40);
      for (const std::int32_t width : widths) {
        for (int r = 0; r < 4; ++r) {
          // The range as the programs give it; the processor gets it before the size is known.
          const std::int32_t sv = r == 0 ? 0 : position(rng);
          const std::int32_t ev = r <= 1 ? 0 : position(rng);
          const EffectRange streamrange = ApplyRangeRules(sv, ev);
          const std::int64_t hw = width / 2;
          const auto where = [&](const char* form, const std::vector<std::size_t>& cuts) {
            return testing::Message() << set << ", " << form << ": size " << size << " width " << width << " sv "
                                      << sv << " ev " << ev << " blocks " << cuts.size();
          };
          {
            const std::vector<std::size_t> cuts = RandomCuts(rng, data.size());
            const ByteVector whole = FastTwoWindowPass<MeanKind::Plain>(data, sv, ev, width, WriteLocalMean{});
            ASSERT_EQ(whole, LiteralTwoWindowPass(data, sv, ev, width, MeanKind::Plain, WriteLocalMean{}))
                << where("smooth, whole pass", cuts);
            const ByteVector streamed = Streamed<MeanKind::Plain, MeanKeep::Low16>(
                data, streamrange, hw, WriteLocalMean{}, cuts, rng() & 1);
            ASSERT_EQ(streamed, whole) << where("smooth", cuts);
          }
          {
            const std::vector<std::size_t> cuts = RandomCuts(rng, data.size());
            const ByteVector whole = FastTwoWindowPass<MeanKind::Plain>(data, sv, ev, width, WriteSampleMinusMean{});
            ASSERT_EQ(whole, LiteralTwoWindowPass(data, sv, ev, width, MeanKind::Plain, WriteSampleMinusMean{}))
                << where("detail, whole pass", cuts);
            const ByteVector streamed = Streamed<MeanKind::Plain, MeanKeep::Low16>(
                data, streamrange, hw, WriteSampleMinusMean{}, cuts, rng() & 1);
            ASSERT_EQ(streamed, whole) << where("detail", cuts);
          }
          {
            const std::vector<std::size_t> cuts = RandomCuts(rng, data.size());
            const auto fileavf = static_cast<float>(rng() % 40000);
            const ByteVector whole = FastGainPass(data, sv, ev, width, fileavf);
            ASSERT_EQ(whole, LiteralGainPass(data, sv, ev, width, fileavf)) << where("gain, whole pass", cuts);
            const ByteVector streamed = Streamed<MeanKind::Magnitude, MeanKeep::Clamp32767>(
                data, streamrange, hw, GainRule{fileavf}, cuts, rng() & 1);
            ASSERT_EQ(streamed, whole) << where("gain", cuts);
          }
          ++cases;
        }
      }
    }
    EXPECT_GT(cases, 800);
  });
}

// A held tail past its memory bound (lowered here to a few bytes) goes to the temporary file and
// is read back through a mapping: widths up to far beyond the stream, where every position waits
// for its end, give the literal rule's bytes however the stream is cut, and the tail did spill.
TEST(TwoWindowProcessor, ATailPastTheMemoryBoundSpillsAndKeepsEveryByte) {
  std::mt19937 rng(29);
  int spills = 0;
  for (int round = 0; round < 40; ++round) {
    const ByteVector data = RandomStream(rng, 200 + rng() % 3000);
    const auto size = static_cast<std::int32_t>(data.size());
    for (const std::int32_t width : {6, 65, 1000, 4002, 100000, 1 << 30}) {
      const std::int64_t bound = std::int64_t{1} << (4 + rng() % 8);  // 16 bytes to 2 KiB
      const std::int32_t sv = rng() & 1 ? 0 : static_cast<std::int32_t>(rng() % size);
      const std::int32_t ev = rng() & 1 ? 0 : static_cast<std::int32_t>(rng() % size);
      const std::vector<std::size_t> cuts = RandomCuts(rng, data.size());
      bool spilled = false;
      const ByteVector streamed = Streamed<MeanKind::Plain, MeanKeep::Low16>(
          data, ApplyRangeRules(sv, ev), width / 2, WriteSampleMinusMean{}, cuts, rng() & 1, kTwoThreadChunkBytes, bound,
          &spilled);
      ASSERT_EQ(streamed, LiteralTwoWindowPass(data, sv, ev, width, MeanKind::Plain, WriteSampleMinusMean{}))
          << "size " << size << " width " << width << " sv " << sv << " ev " << ev << " bound " << bound << " blocks "
          << cuts.size();
      spills += spilled ? 1 : 0;
      // A stream whose width reaches past it, all inside the range, is held whole until its end.
      const auto beforelast = static_cast<std::int64_t>(data.size() - cuts.back());
      if (width >= 2 * size && sv == 0 && ev == 0 && beforelast > bound) {
        EXPECT_TRUE(spilled) << "size " << size << " width " << width << " bound " << bound;
      }
    }
  }
  EXPECT_GT(spills, 60);
}

// Long streams through every interior loop (the block loops, the ring of front means beyond
// 65535 samples a window, the sliding pair for odd half-widths), cut in random blocks, the
// interior in small chunks on two threads, the magnitude pass's tail spilled past 64 KiB: against
// the pass over the whole buffer, which the pass's own tests hold to the literal rule.
TEST(TwoWindowProcessor, LongStreamsCutAnywhereAgreeWithTheWholePass) {
  ForEachStageSet([](const std::string& set) {
    std::mt19937 rng(17);
    for (const std::size_t size : {std::size_t{300001}, std::size_t{290000}}) {
      const ByteVector data = RandomStream(rng, size);
      for (const std::int32_t width : {20, 2046, 2048, 262144, 262150}) {
        const std::int32_t sv = static_cast<std::int32_t>(rng() % 5000), ev = rng() & 1 ? 0 : 280001;
        std::vector<std::size_t> cuts;
        for (std::size_t at = 0; at < size;) {
          const std::size_t n = std::min(size - at, std::size_t{1} + rng() % (rng() & 1 ? 70000 : 3000));
          cuts.push_back(n);
          at += n;
        }
        const EffectRange range = ApplyRangeRules(sv, ev);
        const ByteVector plain = Streamed<MeanKind::Plain, MeanKeep::Low16>(data, range, width / 2,
                                                                             WriteSampleMinusMean{}, cuts, false, 16384);
        ASSERT_EQ(plain, FastTwoWindowPass<MeanKind::Plain>(data, sv, ev, width, WriteSampleMinusMean{}))
            << set << ": plain, size " << size << " width " << width << " sv " << sv << " ev " << ev;
        // This one holds at most 64 KiB in memory: the wide windows' tails go to the file.
        const ByteVector magnitude = Streamed<MeanKind::Magnitude, MeanKeep::Clamp32767>(
            data, range, width / 2, GainRule{3000.0f}, cuts, true, 16384, 1 << 16);
        ASSERT_EQ(magnitude, FastGainPass(data, sv, ev, width, 3000.0f))
            << set << ": magnitude, size " << size << " width " << width << " sv " << sv << " ev " << ev;
      }
    }
  });
}

// A byte at a time, each sample is written as soon as the last byte its front window reads has
// arrived, and not before: with the range from 0 to the stream's end and a half-width of 8, the
// sample at tpos once tpos + 8 bytes are in.
TEST(TwoWindowProcessor, WritesEachSampleOnceItsWindowsHaveArrived) {
  std::mt19937 rng(4);
  const ByteVector data = RandomStream(rng, 101);
  VectorSink sink;
  SampleWriter out(sink);
  TwoWindowProcessor<MeanKind::Plain, MeanKeep::Low16, WriteLocalMean> processor(ApplyRangeRules(0, 0), 8,
                                                                                  WriteLocalMean{}, out);
  for (std::size_t received = 1; received <= data.size(); ++received) {
    ASSERT_TRUE(processor.Process(Bytes(&data[received - 1], 1)));
    ASSERT_TRUE(out.Flush());
    const std::size_t written = received < 8 ? 0 : ((received - 8) / 2 + 1) * 2;
    ASSERT_EQ(sink.bytes.size(), written) << "after " << received << " bytes";
  }
  ASSERT_TRUE(processor.Finish());
  EXPECT_EQ(sink.bytes, FastTwoWindowPass<MeanKind::Plain>(data, 0, 0, 16, WriteLocalMean{}));
}

class FailingSink final : public ByteSink {
 public:
  bool Write(Bytes) override { return false; }
};

TEST(TwoWindowProcessor, RefusesBlocksOnceAWriteFailed) {
  const ByteVector data(1 << 18, 3);
  FailingSink sink;
  SampleWriter out(sink);
  TwoWindowProcessor<MeanKind::Plain, MeanKeep::Low16, WriteLocalMean> processor(ApplyRangeRules(0, 0), 8,
                                                                                  WriteLocalMean{}, out);
  EXPECT_FALSE(processor.Process(Bytes(data)));
  EXPECT_FALSE(processor.Process(Bytes(data)));
  EXPECT_FALSE(processor.Finish());
}

}  // namespace
