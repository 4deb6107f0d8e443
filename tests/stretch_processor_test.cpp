#include "stretch_processor.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "files.h"
#include "sequence_processor.h"
#include "stretch_literal.h"
#include "window_mean.h"

namespace {

std::int32_t StreamLevel(const ByteVector& data) {
  return DataAverage(Bytes(data.data(), data.size()), 0, 2, static_cast<std::int64_t>(data.size()));
}

ByteVector WholeStream(const ByteVector& data, std::int32_t stride, std::int32_t channels, std::int32_t level) {
  VectorSink sink;
  SampleWriter out(sink);
  EXPECT_TRUE(ProcessData(Bytes(data.data(), data.size()), stride, channels, static_cast<std::int64_t>(data.size()),
                          level, out));
  return sink.bytes;
}

struct Fed {
  bool ok = true;
  ByteVector bytes;
  bool spilled = false;
};

// How a stream is fed: the block sizes in turn (the last repeats), the memory bound, and whether
// the last block goes through ProcessLast instead of Process and Finish.
struct Feeding {
  std::vector<std::size_t> blocks;
  std::int64_t bound = SpillQueue::kDefaultMemoryBound;
  bool processlast = false;
};

// Feeds `data` block by block. Every block is a fresh allocation of exactly its size, freed once
// Process returns, so that AddressSanitizer sees a read past a block or of a block already gone.
Fed Feed(const ByteVector& data, std::int32_t stride, std::int32_t channels, std::int32_t level, const Feeding& f) {
  VectorSink sink;
  SampleWriter out(sink);
  StretchProcessor processor(stride, channels, level, out, f.bound);
  Fed fed;
  std::size_t at = 0;
  for (std::size_t k = 0; at < data.size() && fed.ok; ++k) {
    const std::size_t size = std::min(f.blocks[std::min(k, f.blocks.size() - 1)], data.size() - at);
    const bool last = f.processlast && at + size == data.size();
    {
      const std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[size]);
      std::copy(data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + size),
                block.get());
      const Bytes bytes(block.get(), size);
      fed.ok = last ? processor.ProcessLast(bytes) : processor.Process(bytes);
    }
    at += size;
    if (last) {
      fed.bytes = sink.bytes;
      fed.spilled = processor.SpilledOnce();
      return fed;
    }
  }
  fed.ok = fed.ok && processor.Finish();
  EXPECT_EQ(processor.Held(), 0) << "the tail is dropped at the end";
  fed.bytes = sink.bytes;
  fed.spilled = processor.SpilledOnce();
  return fed;
}

// Samples that cross a level often: random values, now and then a run of one value.
ByteVector CrossingStream(std::mt19937& rng, std::size_t size) {
  std::vector<std::int16_t> samples;
  std::uniform_int_distribution<int> value(-300, 300), run(1, 12);
  while (samples.size() * 2 < size + 1) {
    const auto v = static_cast<std::int16_t>(value(rng));
    samples.insert(samples.end(), rng() % 4 == 0 ? static_cast<std::size_t>(run(rng)) : 1, v);
  }
  ByteVector bytes = Raw(samples);
  bytes.resize(size);
  return bytes;
}

// Long flat stretches of one value (some of them the level, 0), each hundreds to thousands of
// samples, between short bursts: sequences that straddle many blocks.
ByteVector FlatStream(std::mt19937& rng, std::size_t size) {
  std::vector<std::int16_t> samples;
  std::uniform_int_distribution<int> flat(-2, 2), length(100, 4000), burst(-30000, 30000);
  while (samples.size() * 2 < size + 1) {
    samples.insert(samples.end(), static_cast<std::size_t>(length(rng)), static_cast<std::int16_t>(flat(rng)));
    for (int k = 0; k < 3; ++k) samples.push_back(static_cast<std::int16_t>(burst(rng)));
  }
  ByteVector bytes = Raw(samples);
  bytes.resize(size);
  return bytes;
}

// Random block sizes from 1 byte up to a ceiling drawn for the stream: 1, a few bytes, a fraction
// of the stream, or the whole of it.
std::vector<std::size_t> RandomBlocks(std::mt19937& rng, std::size_t streamsize) {
  const std::size_t whole = std::max<std::size_t>(streamsize, 1);
  const std::size_t ceilings[] = {1, 3, 17, whole / 7 + 1, whole / 2 + 1, whole};
  const std::size_t ceiling = ceilings[rng() % std::size(ceilings)];
  std::vector<std::size_t> blocks;
  for (std::size_t total = 0; total < streamsize;) {
    blocks.push_back(std::uniform_int_distribution<std::size_t>(1, ceiling)(rng));
    total += blocks.back();
  }
  if (blocks.empty()) blocks.push_back(1);
  return blocks;
}

TEST(StretchProcessor, RandomBlocksAgreeWithTheWholeStreamAndTheLiteralLoop) {
  std::mt19937 rng(2024);
  int spilled = 0;
  for (int round = 0; round < 600; ++round) {
    const std::size_t size = round % 10 == 9 ? rng() % 40000 : rng() % 3000;  // odd sizes too
    ByteVector data;
    switch (round % 3) {
      case 0: data = CrossingStream(rng, size); break;
      case 1: data = FlatStream(rng, size); break;
      default: data = RandomStream(rng, size); break;
    }
    const auto channels = static_cast<std::int32_t>(1 + round % 6);
    const std::int32_t stride = round % 5 == 4 ? static_cast<std::int32_t>(1 + rng() % 4) : 2;
    const std::int32_t level = round % 4 == 3 ? static_cast<std::int32_t>(rng() % 5) - 2 : StreamLevel(data);
    const ByteVector literal = LiteralProcessData(data, stride, channels, level);
    ASSERT_EQ(WholeStream(data, stride, channels, level), literal) << "round " << round;
    Feeding feeding{RandomBlocks(rng, data.size())};
    feeding.processlast = round % 2 == 1;
    if (round % 4 == 2) feeding.bound = static_cast<std::int64_t>(rng() % 200);  // the held bytes go to disk
    const Fed fed = Feed(data, stride, channels, level, feeding);
    ASSERT_TRUE(fed.ok);
    ASSERT_EQ(fed.bytes, literal) << "round " << round << " size " << size << " channels " << channels << " stride "
                                  << stride << " level " << level << " blocks " << feeding.blocks.size();
    spilled += fed.spilled;
  }
  EXPECT_GT(spilled, 50) << "the spill path was taken";
}

TEST(StretchProcessor, ALongSequencePastTheMemoryBoundSpillsAndKeepsItsBytes) {
  // One frame below the level, 300000 frames equal to it, one above: a sequence of 1.2 MB
  // (stereo) over a bound of 4 KiB, fed in blocks of 1000 bytes.
  std::vector<std::int16_t> samples(600002, 0);
  samples[0] = samples[1] = -7;
  samples[600000] = samples[600001] = 7;
  samples.push_back(-3);  // the tail: not written
  const ByteVector data = Raw(samples);
  const Fed fed = Feed(data, 2, 2, 0, Feeding{{1000}, 4096});
  EXPECT_TRUE(fed.ok);
  EXPECT_TRUE(fed.spilled);
  EXPECT_EQ(fed.bytes, LiteralProcessData(data, 2, 2, 0));
  EXPECT_EQ(fed.bytes.size(), 2 * (data.size() - 2) + 4);
}

TEST(StretchProcessor, AStreamThatNeverCrossesIsHeldOnDiskAndDroppedAtTheEnd) {
  const std::vector<std::uint8_t> zeros(64 * 1024, 0);
  VectorSink sink;
  SampleWriter out(sink);
  StretchProcessor processor(2, 1, 0, out, 64 * 1024);
  for (int k = 0; k < 32; ++k) ASSERT_TRUE(processor.Process(Bytes(zeros)));
  EXPECT_EQ(processor.Held(), 32 * 64 * 1024);
  EXPECT_TRUE(processor.SpilledOnce());
  EXPECT_TRUE(processor.Finish());
  EXPECT_EQ(processor.Held(), 0);
  EXPECT_TRUE(sink.bytes.empty());
}

// A sink that keeps where every write came from.
class RecordingSink final : public ByteSink {
 public:
  bool Write(Bytes bytes) override {
    writes.push_back(bytes);
    all.insert(all.end(), bytes.begin(), bytes.end());
    return true;
  }
  std::vector<Bytes> writes;
  ByteVector all;
};

TEST(StretchProcessor, ASequenceInsideOneBlockIsWrittenFromThatBlock) {
  // Block 1 ends inside a short sequence; block 2 ends it and holds the whole of a 200 KB one,
  // which goes to the sink straight from block 2, twice. Block 3 holds only the tail.
  std::vector<std::int16_t> first{-1, -1, -1};
  std::vector<std::int16_t> second{5, -1};
  second.resize(100001, 0);
  second.push_back(9);
  const ByteVector block1 = Raw(first), block2 = Raw(second), block3 = Raw({-4, -4});
  RecordingSink sink;
  SampleWriter out(sink);
  StretchProcessor processor(2, 1, 0, out);
  ASSERT_TRUE(processor.Process(Bytes(block1)));
  EXPECT_EQ(processor.Held(), 6);
  ASSERT_TRUE(processor.Process(Bytes(block2)));
  EXPECT_EQ(processor.Held(), 0);
  ASSERT_TRUE(processor.Process(Bytes(block3)));
  ASSERT_TRUE(processor.Finish());
  const Bytes inside(block2.data() + 2, block2.size() - 2);
  int straight = 0;
  for (const Bytes& write : sink.writes) straight += write.data() == inside.data() && write.size() == inside.size();
  EXPECT_EQ(straight, 2);
  ByteVector all = Raw({-1, -1, -1, 5});
  all.insert(all.end(), block2.begin() + 2, block2.end());
  all.insert(all.end(), block3.begin(), block3.end());
  EXPECT_EQ(sink.all, LiteralProcessData(all, 2, 1, 0));
}

TEST(StretchProcessor, ASpillFileThatCannotBeMadeFailsWithItsReason) {
  const char* old = getenv("TMPDIR");
  const std::string kept = old != nullptr ? old : "";
  setenv("TMPDIR", "/nonexistent-folder-for-spill", 1);
  const ByteVector data = Raw({-5, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  VectorSink sink;
  SampleWriter out(sink);
  StretchProcessor processor(2, 1, 0, out, 8);
  const bool first = processor.Process(Bytes(data));
  const bool next = processor.Process(Bytes(Raw({5, -5, 5})));
  const bool finish = processor.Finish();
  if (old != nullptr) setenv("TMPDIR", kept.c_str(), 1); else unsetenv("TMPDIR");
  EXPECT_FALSE(first);
  EXPECT_EQ(processor.Failure(),
            "cannot create a temporary file in /nonexistent-folder-for-spill: No such file or directory");
  EXPECT_FALSE(next);
  EXPECT_FALSE(finish);
  EXPECT_TRUE(sink.bytes.empty()) << "nothing is written after the failure";
}

}  // namespace
