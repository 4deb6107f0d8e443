// The streaming band splitter, fed random block sizes, against the whole-buffer level steps and the
// literal ones: one level at steps and channel counts the scan takes, the pipeline of levels, and
// the open cycle that outgrows the memory bound and moves to a temporary file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "band_processor.h"
#include "bands_literal.h"
#include "bands_memory.h"
#include "files.h"

namespace {

// A stream of `size` bytes made of pieces: flat stretches (silence or a DC level) long enough to
// hold a cycle open past a half window, noise, and waves whose cycles run up to the longest a
// map entry holds (32767 bytes) and past it (the entry wraps).
ByteVector PiecewiseStream(std::mt19937& rng, std::size_t size, std::size_t longest = 40000) {
  std::vector<std::int16_t> samples;
  const std::size_t count = (size + 1) / 2;
  while (samples.size() < count) {
    const std::size_t piece = 1 + rng() % longest;
    switch (rng() % 4) {
      case 0: samples.insert(samples.end(), piece, static_cast<std::int16_t>(rng() % 3 == 0 ? 0 : rng())); break;
      case 1:
        for (std::size_t i = 0; i < piece; ++i) samples.push_back(static_cast<std::int16_t>(rng()));
        break;
      default: {
        const std::size_t period = 2 + rng() % 16400;  // 16383 samples: a cycle of 32766 bytes at one channel
        const int amplitude = 1 + static_cast<int>(rng() % 30000);
        for (std::size_t i = 0; i < piece; ++i)
          samples.push_back(static_cast<std::int16_t>(amplitude * static_cast<int>(i % period) / static_cast<int>(period) - amplitude / 2));
      }
    }
  }
  ByteVector bytes = Raw(samples);
  bytes.resize(size);
  return bytes;
}

// Block sizes from 1 byte to the whole stream: each feed picks a scale, then sizes up to it.
std::vector<std::size_t> RandomBlocks(std::mt19937& rng, std::size_t size) {
  const std::size_t scales[] = {1, 7, 300, 5000, 70000, size};
  const std::size_t scale = std::max<std::size_t>(1, scales[rng() % 6]);
  std::vector<std::size_t> blocks;
  for (std::size_t at = 0; at < size;) {
    const std::size_t n = std::min(size - at, 1 + rng() % scale);
    blocks.push_back(n);
    at += n;
  }
  return blocks;
}

// How a test feeds a processor: blocks of random sizes then Finish, or the whole stream through
// ProcessLast (read where it lies).
enum class Feed { kBlocks, kLast };

struct LevelResult {
  ByteVector output;
  ByteVector cut;
  bool ok = false;
  bool spilled = false;
  std::string failure;
};

LevelResult RunLevel(const ByteVector& data, std::int32_t step, std::int32_t channels, bool cut,
                     const std::vector<std::size_t>& blocks, Feed feed,
                     std::int64_t bound = SpillQueue::kDefaultMemoryBound) {
  VectorSink outsink, cutsink;
  SampleWriter out(outsink), cutout(cutsink);
  LevelResult r;
  {
    BandLevelProcessor level(step, channels, out, cut ? &cutout : nullptr, bound);
    const Bytes stream(data.data(), data.size());
    if (feed == Feed::kLast) {
      r.ok = level.ProcessLast(stream);
    } else {
      r.ok = true;
      std::size_t at = 0;
      for (const std::size_t n : blocks) {
        r.ok = level.Process(stream.subspan(at, n));
        at += n;
        if (!r.ok) break;
      }
      r.ok = r.ok && level.Finish();
    }
    r.spilled = level.Spilled();
    r.failure = level.Failure();
  }
  r.output = outsink.bytes;
  r.cut = cutsink.bytes;
  return r;
}

struct WholeLevel {
  ByteVector output;
  ByteVector cut;
};

WholeLevel WholeBufferLevel(const ByteVector& data, std::int32_t step, std::int32_t channels) {
  WholeLevel w;
  w.output = FastPass(data, FastMap(data, channels, step), step);
  w.cut = FastCut(data, w.output, step);
  return w;
}

TEST(BandLevelProcessor, MatchesTheWholeBufferStepsInAnyBlocks) {
  // Streams longer than the prefix-sum ring, steps 1 to 3 (pcmbands takes 2), 1 to 3 channels.
  std::mt19937 rng(17);
  int cases = 0;
  for (int round = 0; round < 30; ++round) {
    const std::size_t size = rng() % 5 == 0 ? rng() % 40 : rng() % 200000;
    const ByteVector data = rng() % 4 == 0 ? RandomStream(rng, size) : PiecewiseStream(rng, size);
    const std::int32_t step = round % 4 == 3 ? 1 + static_cast<std::int32_t>(rng() % 3) : 2;
    const std::int32_t channels = 1 + static_cast<std::int32_t>(rng() % 3);
    const WholeLevel whole = WholeBufferLevel(data, step, channels);
    for (const Feed feed : {Feed::kBlocks, Feed::kLast}) {
      const bool cut = feed == Feed::kLast || rng() % 4 != 0;
      const LevelResult r = RunLevel(data, step, channels, cut, RandomBlocks(rng, size), feed);
      ASSERT_TRUE(r.ok) << r.failure;
      ASSERT_EQ(r.output, whole.output) << "size " << size << " step " << step << " channels " << channels;
      ASSERT_EQ(r.cut, cut ? whole.cut : ByteVector()) << "size " << size << " step " << step << " channels " << channels;
      EXPECT_FALSE(r.spilled);
      ++cases;
    }
  }
  EXPECT_EQ(cases, 60);
}

TEST(BandLevelProcessor, MatchesTheLiteralSteps) {
  // Short streams, so that the literal pass stays quick: odd sizes, the end rules of every kind.
  std::mt19937 rng(3);
  for (int round = 0; round < 200; ++round) {
    const ByteVector data = round % 2 == 0 ? RandomStream(rng, rng() % 3000) : PiecewiseStream(rng, rng() % 3000, 600);
    const std::int32_t channels = 1 + round % 3;
    const ByteVector map = LiteralGenerateMap(data, 2, channels);
    const ByteVector output = LiteralCalculatePass(data, 2, map);
    const LevelResult r = RunLevel(data, 2, channels, true, RandomBlocks(rng, data.size()), Feed::kBlocks);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.output, output) << "size " << data.size() << " channels " << channels;
    ASSERT_EQ(r.cut, LiteralGenerateCutoffs(data, output, 2)) << "size " << data.size() << " channels " << channels;
  }
}

TEST(BandLevelProcessor, TwoThreadChunksOfALongStreamMatch) {
  // Long enough for the pass to run pairs of 2 MiB chunks on two threads, whole and in big blocks.
  std::mt19937 rng(23);
  const ByteVector data = PiecewiseStream(rng, 6 * 1024 * 1024 + 333, 3000);
  const WholeLevel whole = WholeBufferLevel(data, 2, 1);
  for (const Feed feed : {Feed::kLast, Feed::kBlocks}) {
    std::vector<std::size_t> blocks;
    for (std::size_t at = 0; at < data.size(); at += blocks.back())
      blocks.push_back(std::min(data.size() - at, std::size_t{1} + rng() % (5u << 20)));
    const LevelResult r = RunLevel(data, 2, 1, true, blocks, feed);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.output, whole.output);
    ASSERT_EQ(r.cut, whole.cut);
  }
}

TEST(BandLevelProcessor, AnOpenCycleLongerThanTheBoundSpillsAndGivesTheSameBytes) {
  // A DC stretch of 300 KB holds one cycle open: in the middle of the stream, and at its end (the
  // map tail). The bound is 64 KiB.
  std::mt19937 rng(11);
  for (const bool atend : {false, true}) {
    ByteVector data = RandomStream(rng, 50001);
    data.insert(data.end(), 300000, 0x41);
    if (!atend) {
      const ByteVector noise = PiecewiseStream(rng, 80000);
      data.insert(data.end(), noise.begin(), noise.end());
    }
    const WholeLevel whole = WholeBufferLevel(data, 2, 2);
    for (const std::size_t block : {std::size_t{65536}, std::size_t{999}}) {
      std::vector<std::size_t> blocks(data.size() / block, block);
      if (data.size() % block != 0) blocks.push_back(data.size() % block);
      const LevelResult r = RunLevel(data, 2, 2, true, blocks, Feed::kBlocks, 64 * 1024);
      ASSERT_TRUE(r.ok) << r.failure;
      EXPECT_TRUE(r.spilled) << "block " << block;
      ASSERT_EQ(r.output, whole.output) << "block " << block << (atend ? " at the end" : "");
      ASSERT_EQ(r.cut, whole.cut) << "block " << block;
    }
  }
}

TEST(BandLevelProcessor, ASpillThatCannotBeWrittenFailsWithItsReason) {
  const char* before = std::getenv("TMPDIR");
  const std::string saved = before != nullptr ? before : "";
  setenv("TMPDIR", "/nonexistent-spill-folder", 1);
  ByteVector data(400000, 0);  // silence: one open cycle
  const LevelResult r = RunLevel(data, 2, 1, true, {100000, 100000, 100000, 100000}, Feed::kBlocks, 64 * 1024);
  if (before != nullptr) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.failure.find("cannot create a temporary file in /nonexistent-spill-folder"), std::string::npos) << r.failure;
}

// ---------------------------------------------------------------------------------------------
// The pipeline of levels

class MemoryLayers final : public BandLayerSinks {
 public:
  ByteSink& Layer(const std::string& kind, int level) override {
    asked.push_back(kind + " " + std::to_string(level));
    return layers[asked.back()];
  }
  std::vector<std::string> asked;
  std::map<std::string, VectorSink> layers;
};

// The layers of a split by the whole-buffer steps, level by level, each level's output cut to
// the stream's length as the next level's stream.
std::map<std::string, ByteVector> WholeBufferSplit(ByteVector stream, const BandSplitSettings& s) {
  std::map<std::string, ByteVector> layers;
  const std::size_t size = stream.size();
  for (int level = 0; level < s.levels; ++level) {
    const WholeLevel w = WholeBufferLevel(stream, 2, s.channels);
    if (s.cuts) layers["cut " + std::to_string(level)] = w.cut;
    if (s.keepoutputs || level == s.levels - 1) layers["output " + std::to_string(level)] = w.output;
    stream = w.output;
    stream.resize(size);
  }
  return layers;
}

TEST(BandSplitProcessor, MatchesTheWholeBufferLevelsInAnyBlocks) {
  std::mt19937 rng(29);
  for (int round = 0; round < 24; ++round) {
    const std::size_t size = rng() % 6 == 0 ? rng() % 50 : rng() % 150000;
    const ByteVector data = round % 3 == 0 ? RandomStream(rng, size) : PiecewiseStream(rng, size);
    BandSplitSettings s;
    s.levels = 1 + static_cast<std::int32_t>(rng() % 4);
    s.channels = 1 + static_cast<std::int32_t>(rng() % 3);
    s.cuts = rng() % 4 != 0;
    s.keepoutputs = rng() % 2 == 0;
    if (round % 4 == 0) s.memorybound = 48 * 1024;  // long flat pieces may spill
    const std::map<std::string, ByteVector> expected = WholeBufferSplit(data, s);

    MemoryLayers layers;
    BandSplitProcessor split(s, layers);
    const Bytes stream(data.data(), data.size());
    std::size_t at = 0;
    for (const std::size_t n : RandomBlocks(rng, size)) {
      ASSERT_TRUE(split.Process(stream.subspan(at, n)));
      at += n;
    }
    ASSERT_TRUE(split.Finish()) << split.Failure();
    ASSERT_EQ(layers.layers.size(), expected.size());
    for (const auto& [name, bytes] : expected)
      ASSERT_EQ(layers.layers[name].bytes, bytes) << name << ": size " << size << " levels " << s.levels << " channels "
                                                  << s.channels;
    std::vector<std::string> order;
    for (int level = 0; level < s.levels; ++level) {
      if (s.cuts) order.push_back("cut " + std::to_string(level));
      if (s.keepoutputs || level == s.levels - 1) order.push_back("output " + std::to_string(level));
    }
    EXPECT_EQ(layers.asked, order) << "each layer asked for once, in level order";
  }
}

TEST(BandSplitProcessor, EveryLevelSpillsALongSilenceAndGivesTheSameLayers) {
  // Silence stays silence through the levels, so every level holds the one open cycle.
  std::mt19937 rng(41);
  ByteVector data = PiecewiseStream(rng, 30000, 2000);
  data.insert(data.end(), 200000, 0);
  const ByteVector tail = PiecewiseStream(rng, 30001, 2000);
  data.insert(data.end(), tail.begin(), tail.end());
  BandSplitSettings s;
  s.levels = 3;
  s.keepoutputs = true;
  s.memorybound = 32 * 1024;
  MemoryLayers layers;
  BandSplitProcessor split(s, layers);
  ASSERT_TRUE(ProcessInBlocks(split, Bytes(data.data(), data.size()), 65536));
  EXPECT_TRUE(split.Spilled());
  for (const auto& [name, bytes] : WholeBufferSplit(data, s)) ASSERT_EQ(layers.layers[name].bytes, bytes) << name;
}

}  // namespace

// The memory budget of a split, lowered to a few MiB: every split it takes holds at most the
// budget (each channel-level its fixed part and four times its bound), with a bound no lower than
// the least; every split it refuses would pass the budget even at the least bound; and the most
// levels it names for a channel count are taken, one more refused.
TEST(BandSplitBudget, TakesWhatFitsAndNamesTheMostLevels) {
  for (const std::int64_t budget : {std::int64_t{8} << 20, std::int64_t{100} << 20, kBandMemoryBudget}) {
    for (const std::int64_t channels : {1, 2, 6, 64, 1024, 4096}) {
      const std::int64_t most = BandMostLevels(channels, budget);
      for (const std::int64_t levels : {std::int64_t{1}, std::int64_t{2}, std::int64_t{10}, most, most + 1, std::int64_t{10000}}) {
        if (levels < 1) continue;
        const std::int64_t bound = BandHeldBound(levels, channels, budget);
        const std::int64_t least = levels * channels * (kBandLevelBytes + 4 * kBandLeastHeld);
        if (bound > 0) {
          EXPECT_LE(levels * channels * (kBandLevelBytes + 4 * bound), budget) << levels << " x " << channels;
          EXPECT_GE(bound, kBandLeastHeld);
          EXPECT_LE(bound, SpillQueue::kDefaultMemoryBound);
          EXPECT_EQ(BandSplitRefusal(levels, channels, budget), "");
        } else {
          EXPECT_GT(least, budget) << levels << " x " << channels;
          EXPECT_NE(BandSplitRefusal(levels, channels, budget), "");
        }
        EXPECT_EQ(bound > 0, levels <= most) << levels << " x " << channels << " budget " << budget;
      }
    }
  }
  // A stereo split of a few levels keeps the full bound, as it always had.
  EXPECT_EQ(BandHeldBound(2, 2), SpillQueue::kDefaultMemoryBound);
}
