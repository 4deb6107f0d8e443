// The stretcher over 16-bit, 32-bit and double samples: the 16-bit form writes the bytes of the
// 16-bit processors; the 32-bit and double forms write what a literal frame-by-frame cutting over
// the whole stream gives; streams are fed in random blocks, with a memory bound small enough that
// the open sequence goes to disk.
#include "typed/stretch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "factor_stretch.h"
#include "files.h"
#include "processors.h"
#include "typed_processors.h"
#include "window_mean.h"

namespace {

// How a stream is fed: block sizes drawn up to a ceiling (in units of `unit` bytes), the memory
// bound, and whether the last block goes through ProcessLast.
struct Feeding {
  std::size_t unit = 1;
  std::size_t ceiling = 1;
  std::int64_t bound = SpillQueue::kDefaultMemoryBound;
  bool processlast = false;
};

Feeding RandomFeeding(std::mt19937& rng, std::size_t streamsize, std::size_t unit) {
  const std::size_t units = std::max<std::size_t>(streamsize / unit, 1);
  const std::size_t ceilings[] = {1, 3, 17, units / 7 + 1, units / 2 + 1, units};
  Feeding f;
  f.unit = unit;
  f.ceiling = ceilings[rng() % std::size(ceilings)];
  f.bound = rng() % 3 == 0 ? static_cast<std::int64_t>(rng() % 300) : SpillQueue::kDefaultMemoryBound;
  f.processlast = rng() % 2 == 0;
  return f;
}

struct Fed {
  ByteVector bytes;
  bool spilled = false;
};

// Feeds `data` block by block, each block a fresh allocation of exactly its size, freed once the
// call returns (so that AddressSanitizer sees a read of a block already gone).
template <SampleType T>
Fed Feed(const ByteVector& data, int channels, double level, double factor, const Feeding& f, std::mt19937& rng) {
  VectorSink sink;
  TypedStretchProcessor<T> processor(channels, level, factor, sink, f.bound);
  std::uniform_int_distribution<std::size_t> units(1, f.ceiling);
  for (std::size_t at = 0; at < data.size();) {
    const std::size_t size = std::min(units(rng) * f.unit, data.size() - at);
    const bool last = f.processlast && at + size == data.size();
    const std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[size]);
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), size, block.get());
    const Bytes bytes(block.get(), size);
    EXPECT_TRUE(last ? processor.ProcessLast(bytes) : processor.Process(bytes));
    at += size;
    if (last) return Fed{sink.bytes, processor.SpilledOnce()};
  }
  EXPECT_TRUE(processor.Finish());
  EXPECT_EQ(processor.Held(), 0) << "the tail is dropped at the end";
  return Fed{sink.bytes, processor.SpilledOnce()};
}

// ---------------------------------------------------------------------------------------------
// 16-bit: the bytes of the 16-bit processors

ByteVector Through16BitProcessor(const ByteVector& data, int channels, std::int32_t level, double factor) {
  VectorSink sink;
  const auto processor = MakeStretchProcessor(channels, level, factor, sink);
  EXPECT_TRUE(ProcessWhole(*processor, Bytes(data)));
  return sink.bytes;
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

TEST(TypedStretch, Int16GivesTheBytesOfThe16BitProcessors) {
  std::mt19937 rng(4101);
  const double factors[] = {2.0, 2.0, 0.25, 0.5, 1.0, 1.5, 3.0, 8.0};
  int spilled = 0, written = 0;
  for (int round = 0; round < 400; ++round) {
    const int channels = 1 + round % 3;
    const std::size_t size = round % 10 == 9 ? rng() % 40000 : rng() % 3000;  // odd sizes, partial frames too
    const int kind = round / 3 % 4;
    ByteVector data = kind == 0 ? RandomStream(rng, size) : CrossingStream(rng, size);
    StreamMean mean;
    mean.Add(Bytes(data));
    std::int32_t level = mean.Mean(MeanKind::Plain);
    if (kind == 2) level = static_cast<std::int32_t>(rng() % 601) - 300;
    if (kind == 3) {  // never crosses: a level below or above every frame, or a stream all at the level
      const std::int32_t levels[] = {kNoMean, -40000, 40000, 0};
      level = levels[rng() % 4];
      if (level == 0) std::fill(data.begin(), data.end(), 0);
    }
    const double factor =
        round % 9 == 8 ? std::uniform_real_distribution<double>(0.25, 8.0)(rng) : factors[round % std::size(factors)];
    const ByteVector expected = Through16BitProcessor(data, channels, level, factor);
    const Fed fed = Feed<std::int16_t>(data, channels, level, factor, RandomFeeding(rng, data.size(), 1), rng);
    ASSERT_EQ(fed.bytes, expected) << "round " << round << ", " << size << " bytes, " << channels << " channels, level "
                                   << level << ", factor " << factor;
    spilled += fed.spilled;
    written += !expected.empty();
  }
  EXPECT_GT(spilled, 20) << "the spill path was taken";
  EXPECT_GT(written, 200);
}

// A channel count below 1, which no stream has, still does what the 16-bit processors do: nothing
// at a factor of 2, one channel at any other.
TEST(TypedStretch, Int16BelowOneChannelDoesWhatThe16BitProcessorsDo) {
  std::mt19937 rng(4106);
  const ByteVector data = CrossingStream(rng, 5001);
  for (const int channels : {0, -1}) {
    for (const double factor : {2.0, 1.5}) {
      const ByteVector expected = Through16BitProcessor(data, channels, 0, factor);
      EXPECT_EQ(Feed<std::int16_t>(data, channels, 0.0, factor, RandomFeeding(rng, data.size(), 1), rng).bytes, expected)
          << channels << " channels, factor " << factor;
      EXPECT_EQ(expected.empty(), factor == 2.0);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// 32-bit and double: the literal rule

template <SampleType T>
ByteVector BytesOf(const std::vector<T>& samples) {
  ByteVector bytes(samples.size() * sizeof(T));
  for (std::size_t i = 0; i < samples.size(); ++i) StoreSampleOf<T>(bytes.data() + i * sizeof(T), samples[i]);
  return bytes;
}

// The frame mean written plainly: the whole sum (samples past the end count 0), then one division
// (integers truncated toward zero).
template <SampleType T>
double LiteralFrameMean(const std::vector<T>& samples, std::size_t first, int channels) {
  if constexpr (std::is_integral_v<T>) {
    __extension__ __int128 sum = 0;
    for (int c = 0; c < channels; ++c)
      if (first + static_cast<std::size_t>(c) < samples.size()) sum += samples[first + static_cast<std::size_t>(c)];
    return static_cast<double>(static_cast<std::int64_t>(sum / channels));
  } else {
    double sum = 0.0;
    for (int c = 0; c < channels; ++c)
      if (first + static_cast<std::size_t>(c) < samples.size()) sum += samples[first + static_cast<std::size_t>(c)];
    return sum / channels;
  }
}

// The stretcher written from its rules over the whole stream, one frame at a time.
template <SampleType T>
ByteVector LiteralStretch(const std::vector<T>& samples, int channels, double level, double factor) {
  const ByteVector data = BytesOf(samples);
  const std::size_t step = static_cast<std::size_t>(channels);
  ByteVector out;
  std::size_t start = 0;  // the open sequence's first sample
  bool armed = false;
  std::int64_t input = 0, output = 0;
  for (std::size_t first = 0; first < samples.size(); first += step) {
    const double mean = LiteralFrameMean(samples, first, channels);
    if (mean > level && armed) {
      const std::size_t end = std::min(first + step, samples.size());
      const auto length = static_cast<std::int64_t>((end - start) * sizeof(T));
      const std::int64_t copies = factor == 2.0 ? 2 : CopiesOfSequence(factor, input, output, length);
      input += length;
      output += copies * length;
      for (std::int64_t c = 0; c < copies; ++c)
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(start * sizeof(T)),
                   data.begin() + static_cast<std::ptrdiff_t>(end * sizeof(T)));
      if (copies > 0) out.insert(out.end(), step * sizeof(T), 0);
      start = end;
      armed = false;
    }
    if (mean < level) armed = true;
  }
  return out;
}

// Streams in runs: silence, values near the level, full scale (both ends, so that frame sums pass
// the type's range), anything.
template <SampleType T>
std::vector<T> RandomSamples(std::mt19937& rng, std::size_t count, double level) {
  std::vector<T> samples;
  std::uniform_int_distribution<int> style(0, 4), run(1, 40);
  while (samples.size() < count) {
    const int kind = style(rng);
    const std::size_t end = std::min(count, samples.size() + static_cast<std::size_t>(run(rng)));
    while (samples.size() < end) {
      if constexpr (std::is_integral_v<T>) {
        const auto near = static_cast<std::int64_t>(std::clamp(level, -3e9, 3e9)) + static_cast<std::int64_t>(rng() % 7) - 3;
        switch (kind) {
          case 0: samples.push_back(0); break;
          case 1: samples.push_back(static_cast<T>(std::clamp<std::int64_t>(near, INT32_MIN, INT32_MAX))); break;
          case 2: samples.push_back(rng() % 2 ? INT32_MAX : INT32_MIN); break;
          case 3: samples.push_back(static_cast<T>(static_cast<std::int32_t>(rng() % 65536 - 32768) * 256)); break;
          default: samples.push_back(static_cast<T>(rng())); break;
        }
      } else {
        std::uniform_real_distribution<double> unit(-1.0, 1.0);
        switch (kind) {
          case 0: samples.push_back(rng() % 2 ? 0.0 : -0.0); break;
          case 1: samples.push_back(level + unit(rng) * (rng() % 2 ? 1e-9 : 5e-324)); break;
          case 2: samples.push_back(rng() % 2 ? 1.0 : -1.0); break;
          case 3: samples.push_back(rng() % 50 == 0 ? std::numeric_limits<double>::quiet_NaN() : unit(rng)); break;
          default: samples.push_back(unit(rng) * 1e-3); break;
        }
      }
    }
  }
  return samples;
}

template <SampleType T>
double StreamLevel(const std::vector<T>& samples) {
  if (samples.empty()) return kNoMean;
  if constexpr (std::is_integral_v<T>) {
    __extension__ __int128 sum = 0;
    for (const T s : samples) sum += s;
    return static_cast<double>(static_cast<std::int64_t>(sum / static_cast<std::int64_t>(samples.size())));
  } else {
    double sum = 0.0;
    for (const double s : samples) sum += s;
    return sum / static_cast<double>(samples.size());
  }
}

template <SampleType T>
void ExpectTheLiteralRule(unsigned seed) {
  std::mt19937 rng(seed);
  const double factors[] = {2.0, 2.0, 0.25, 0.5, 1.0, 1.5, 3.0, 8.0};
  int spilled = 0, written = 0;
  for (int round = 0; round < 300; ++round) {
    const int channels = 1 + round % 3;
    const std::size_t count = round % 10 == 9 ? rng() % 20000 : rng() % 1500;  // partial last frames too
    double level = 0.0;
    if (round % 4 == 1) level = std::is_integral_v<T> ? static_cast<double>(static_cast<std::int32_t>(rng())) : 0.25;
    if (round % 4 == 2) level = std::is_integral_v<T> ? (rng() % 2 ? -256.5 : 255.25) : -1e-9;  // between integers
    if (round % 17 == 16) level = (rng() % 2 ? 1 : -1) * (rng() % 2 ? 3e9 : std::numeric_limits<double>::infinity());
    std::vector<T> samples = RandomSamples<T>(rng, count, level);
    if (round % 4 == 3) level = StreamLevel(samples);
    if (round % 13 == 12)  // never crosses
      std::fill(samples.begin(), samples.end(), static_cast<T>(std::is_integral_v<T> ? std::clamp(level, -1e9, 1e9) : level));
    const double factor =
        round % 9 == 8 ? std::uniform_real_distribution<double>(0.25, 8.0)(rng) : factors[round % std::size(factors)];
    const ByteVector data = BytesOf(samples);
    const ByteVector expected = LiteralStretch(samples, channels, level, factor);
    const Fed fed = Feed<T>(data, channels, level, factor, RandomFeeding(rng, data.size(), sizeof(T)), rng);
    ASSERT_EQ(fed.bytes, expected) << "round " << round << ", " << count << " samples, " << channels
                                   << " channels, level " << level << ", factor " << factor;
    spilled += fed.spilled;
    written += !expected.empty();
  }
  EXPECT_GT(spilled, 20) << "the spill path was taken";
  EXPECT_GT(written, 150);
}

TEST(TypedStretch, Int32FollowsTheLiteralRule) { ExpectTheLiteralRule<std::int32_t>(4102); }

TEST(TypedStretch, DoubleFollowsTheLiteralRule) { ExpectTheLiteralRule<double>(4103); }

// Stereo frames at full scale, level 0: summed in 32 bits, (MAX, MAX) would wrap to -2 and
// (MIN, MIN) to 0, and (MIN, MAX) = -1 would give -1 if the division rounded down.
TEST(TypedStretch, FullScaleInt32FramesAreSummedExactlyAndTruncatedTowardZero) {
  constexpr std::int32_t kMax = INT32_MAX, kMin = INT32_MIN;
  const std::vector<std::int32_t> a{kMax, kMax}, b{kMin, kMin}, c{kMax, kMax};             // above, arms, ends
  const std::vector<std::int32_t> d{kMin, kMax}, e{kMax, kMax}, f{kMin, kMin}, g{1, -2}, h{1, 2};  // 0, above, arms, 0, ends
  const std::vector<std::int32_t> tail{kMin, kMin, kMax};  // arms; a partial frame (MAX, 0) ends at the stream's end
  std::vector<std::int32_t> stream;
  for (const auto* frame : {&a, &b, &c, &d, &e, &f, &g, &h, &tail}) stream.insert(stream.end(), frame->begin(), frame->end());
  const auto record = [](std::vector<std::int32_t> sequence) {
    std::vector<std::int32_t> twice = sequence;
    twice.insert(twice.end(), sequence.begin(), sequence.end());
    twice.insert(twice.end(), {0, 0});
    return twice;
  };
  std::vector<std::int32_t> expected = record({kMax, kMax, kMin, kMin, kMax, kMax});
  for (const auto& r : {record({kMin, kMax, kMax, kMax, kMin, kMin, 1, -2, 1, 2}), record({kMin, kMin, kMax})})
    expected.insert(expected.end(), r.begin(), r.end());
  std::mt19937 rng(4104);
  for (int round = 0; round < 20; ++round) {
    const ByteVector data = BytesOf(stream);
    EXPECT_EQ(Feed<std::int32_t>(data, 2, 0.0, 2.0, RandomFeeding(rng, data.size(), 4), rng).bytes, BytesOf(expected));
  }
}

// Mono doubles around level 0.0: -0.0 and 0.0 equal it and keep the state, the smallest values
// either side of it arm and end, a NaN keeps the state. Stereo means are not truncated.
TEST(TypedStretch, DoublesAroundZeroCrossAtTheSmallestValues) {
  constexpr double kTiny = 5e-324, kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    int channels;
    std::vector<double> stream;
    std::vector<std::size_t> ends;  // the samples after which a sequence ends
  };
  const Case cases[] = {
      {1, {kTiny, -kTiny, -0.0, 0.0, kTiny, 1.0}, {5}},
      {1, {-kTiny, kNaN, kTiny, kNaN, -1.0, 0.0, kTiny}, {3, 7}},
      {1, {0.0, -0.0, 0.0}, {}},
      {2, {-0.5, 0.25, 0.5, -0.25, -0.25, 0.125, 0.75, -0.5}, {4, 8}},  // -0.125, 0.125, -0.0625, 0.125
      {2, {-0.5, 0.25, 0.5, -0.5, 0.5, -0.25}, {6}},                   // -0.125, 0, 0.125 (0 keeps it armed)
  };
  std::mt19937 rng(4105);
  for (const Case& c : cases) {
    std::vector<double> expected;
    std::size_t start = 0;
    for (const std::size_t end : c.ends) {
      for (int copy = 0; copy < 2; ++copy)
        expected.insert(expected.end(), c.stream.begin() + static_cast<std::ptrdiff_t>(start),
                        c.stream.begin() + static_cast<std::ptrdiff_t>(end));
      expected.insert(expected.end(), static_cast<std::size_t>(c.channels), 0.0);
      start = end;
    }
    const ByteVector data = BytesOf(c.stream);
    for (int round = 0; round < 5; ++round)
      EXPECT_EQ(Feed<double>(data, c.channels, 0.0, 2.0, RandomFeeding(rng, data.size(), 8), rng).bytes,
                BytesOf(expected))
          << "case of " << c.stream.size() << " samples, " << c.channels << " channels";
  }
}

// A stream that stays at its level is held on disk past the memory bound, and written back from
// there when a crossing at last ends it: 2 MiB at each precision over a bound of 64 KiB.
template <SampleType T>
void ExpectALongSequenceHeldOnDisk() {
  const std::size_t frames = (std::size_t{1} << 21) / (2 * sizeof(T));
  std::vector<T> samples(2 * frames, T{0});
  const ByteVector flat = BytesOf(samples);
  VectorSink sink;
  TypedStretchProcessor<T> processor(2, 0.0, 2.0, sink, 64 * 1024);
  for (std::size_t at = 0; at < flat.size(); at += 65536)
    ASSERT_TRUE(processor.Process(Bytes(flat).subspan(at, std::min<std::size_t>(65536, flat.size() - at))));
  EXPECT_TRUE(processor.SpilledOnce());
  EXPECT_EQ(processor.Held(), static_cast<std::int64_t>(flat.size()));
  EXPECT_TRUE(sink.bytes.empty());
  const ByteVector cross = BytesOf(std::vector<T>{T{-1}, T{-1}, T{1}, T{1}});
  ASSERT_TRUE(processor.ProcessLast(Bytes(cross)));
  ByteVector sequence = flat;
  sequence.insert(sequence.end(), cross.begin(), cross.end());
  ByteVector expected = sequence;
  expected.insert(expected.end(), sequence.begin(), sequence.end());
  expected.insert(expected.end(), 2 * sizeof(T), 0);
  EXPECT_EQ(sink.bytes, expected);
}

TEST(TypedStretch, ASequenceThatNeverCrossesIsHeldOnDisk) {
  ExpectALongSequenceHeldOnDisk<std::int16_t>();
  ExpectALongSequenceHeldOnDisk<std::int32_t>();
  ExpectALongSequenceHeldOnDisk<double>();
}

class FailingSink final : public ByteSink {
 public:
  bool Write(Bytes) override { return false; }
};

TEST(TypedStretch, AFailedWriteStopsTheProcessor) {
  FailingSink sink;
  const auto processor = MakeTypedStretch<std::int32_t>(1, 0.0, 2.0, sink);
  const ByteVector data = BytesOf(std::vector<std::int32_t>{-5, 5, -5, 5});
  EXPECT_FALSE(processor->Process(Bytes(data)));
  EXPECT_FALSE(processor->Process(Bytes(data)));
  EXPECT_TRUE(processor->Failure().empty()) << "the sink's failure, not the processor's own";
}

}  // namespace
