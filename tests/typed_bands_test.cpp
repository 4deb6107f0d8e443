// The band splitter at every sample type, fed random block sizes: the 16-bit form against the
// 16-bit split, the 32-bit and double forms against the rule written out below over the whole
// stream, the layers adding up to the input, and the open cycle that outgrows the memory bound.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "band_processor.h"
#include "files.h"
#include "typed/bands.h"
#include "typed_processors.h"

namespace {

template <class T>
using Wide = std::conditional_t<std::is_integral_v<T>, std::int64_t, double>;

// ---------------------------------------------------------------------------------------------
// Streams

template <class T>
T FullScale() {
  if constexpr (std::is_integral_v<T>) return std::numeric_limits<T>::max();
  return 1.0;
}

// A stream of `count` samples made of pieces: silence, a DC level, noise small and full scale, the
// extremes, and saw waves whose cycles run from a few samples to past the longest a map entry holds
// (16383 samples at 2 bytes each; the entry wraps). `scale` is the largest magnitude of a piece.
template <class T>
std::vector<T> PieceStream(std::mt19937& rng, std::size_t count, double scale, std::size_t longest = 40000) {
  std::vector<T> x;
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const auto value = [&](double v) {
    if constexpr (std::is_integral_v<T>) {
      const double top = static_cast<double>(std::numeric_limits<T>::max());
      return static_cast<T>(std::clamp(std::round(v * top), -top - 1, top));
    } else {
      return v;
    }
  };
  while (x.size() < count) {
    const std::size_t piece = 1 + rng() % (rng() % 4 == 0 ? longest : 300);
    const double amplitude = scale * (rng() % 3 == 0 ? 1.0 : std::ldexp(1.0, -static_cast<int>(rng() % 20)));
    switch (rng() % 6) {
      case 0: x.insert(x.end(), piece, value(rng() % 2 == 0 ? 0.0 : amplitude * unit(rng))); break;
      case 1:
        for (std::size_t i = 0; i < piece; ++i) x.push_back(value(amplitude * unit(rng)));
        break;
      case 2:  // the extremes: at full scale an integer's lowest and highest values
        for (std::size_t i = 0; i < piece; ++i) {
          const bool low = rng() % 2 == 0;
          if constexpr (std::is_integral_v<T>) {
            if (scale >= 1.0) {
              x.push_back(low ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max());
              continue;
            }
          }
          x.push_back(value(low ? -scale : scale));
        }
        break;
      default: {
        const std::size_t period = 2 + rng() % 20000;
        for (std::size_t i = 0; i < piece; ++i)
          x.push_back(value(amplitude * (2.0 * static_cast<double>(i % period) / static_cast<double>(period) - 1.0)));
      }
    }
  }
  x.resize(count);
  return x;
}

template <class T>
ByteVector BytesOf(const std::vector<T>& x) {
  ByteVector bytes(x.size() * sizeof(T));
  if (!x.empty()) std::memcpy(bytes.data(), x.data(), bytes.size());
  return bytes;
}

template <class T>
std::vector<T> SamplesOf(const ByteVector& bytes) {
  std::vector<T> x(bytes.size() / sizeof(T));
  if (!x.empty()) std::memcpy(x.data(), bytes.data(), x.size() * sizeof(T));
  return x;
}

// Block sizes in whole samples (now and then in bytes, a sample cut between two blocks): each
// feed picks a scale, then sizes up to it.
std::vector<std::size_t> RandomBlocks(std::mt19937& rng, std::size_t size, std::size_t samplebytes) {
  const std::size_t scales[] = {1, 7, 300, 5000, 70000, size};
  const std::size_t scale = std::max<std::size_t>(1, scales[rng() % 6]);
  const std::size_t unit = rng() % 8 == 0 ? 1 : samplebytes;
  std::vector<std::size_t> blocks;
  for (std::size_t at = 0; at < size;) {
    const std::size_t n = std::min(size - at, unit * (1 + rng() % scale));
    blocks.push_back(n);
    at += n;
  }
  return blocks;
}

std::vector<std::size_t> EqualBlocks(std::size_t size, std::size_t block) {
  std::vector<std::size_t> blocks(size / block, block);
  if (size % block != 0) blocks.push_back(size % block);
  return blocks;
}

// ---------------------------------------------------------------------------------------------
// Running a split

class MemoryLayers final : public BandLayerSinks {
 public:
  ByteSink& Layer(const std::string& kind, int level) override {
    asked.push_back(kind + " " + std::to_string(level));
    return layers[asked.back()];
  }
  std::vector<std::string> asked;
  std::map<std::string, VectorSink> layers;
};

struct Split {
  std::map<std::string, ByteVector> layers;
  std::vector<std::string> asked;
  std::int64_t clipped = 0;
  bool spilled = false;
};

template <class T>
Split RunTyped(const ByteVector& data, const BandSettings& settings, const std::vector<std::size_t>& blocks,
               std::int64_t bound = SpillQueue::kDefaultMemoryBound) {
  MemoryLayers layers;
  const ClipCounter clipped = std::make_shared<std::atomic<std::int64_t>>(0);
  Split s;
  {
    TypedBandSplit<T> split(settings, layers, bound, clipped);
    const Bytes stream(data.data(), data.size());
    std::size_t at = 0;
    for (const std::size_t n : blocks) {
      EXPECT_TRUE(split.Process(stream.subspan(at, n))) << split.Failure();
      at += n;
    }
    EXPECT_TRUE(split.Finish()) << split.Failure();
    s.spilled = split.Spilled();
  }
  for (auto& [name, sink] : layers.layers) s.layers[name] = sink.bytes;
  s.asked = layers.asked;
  s.clipped = *clipped;
  return s;
}

// Whether two streams are the same; where not, the first byte apart.
testing::AssertionResult SameBytes(const ByteVector& a, const ByteVector& b) {
  if (a.size() != b.size()) return testing::AssertionFailure() << a.size() << " bytes against " << b.size();
  const auto apart = std::mismatch(a.begin(), a.end(), b.begin());
  if (apart.first != a.end()) return testing::AssertionFailure() << "byte " << (apart.first - a.begin()) << " apart";
  return testing::AssertionSuccess();
}

// Whether two sets of layers are the same; where not, the first layer and byte apart.
testing::AssertionResult SameLayers(const std::map<std::string, ByteVector>& a, const std::map<std::string, ByteVector>& b) {
  if (a.size() != b.size()) return testing::AssertionFailure() << a.size() << " layers against " << b.size();
  for (const auto& [name, bytes] : a) {
    const auto other = b.find(name);
    if (other == b.end()) return testing::AssertionFailure() << "no layer " << name;
    if (testing::AssertionResult same = SameBytes(bytes, other->second); !same) return same << " in " << name;
  }
  return testing::AssertionSuccess();
}

std::vector<std::string> LayerOrder(const BandSettings& s) {
  std::vector<std::string> order;
  for (int level = 0; level < s.levels; ++level) {
    if (s.cuts) order.push_back("cut " + std::to_string(level));
    if (s.keepoutputs || level == s.levels - 1) order.push_back("output " + std::to_string(level));
  }
  return order;
}

BandSettings RandomSettings(std::mt19937& rng, int mostlevels) {
  BandSettings s;
  s.levels = 1 + static_cast<int>(rng() % static_cast<unsigned>(mostlevels));
  s.cuts = rng() % 4 != 0;
  s.keepoutputs = rng() % 2 == 0;
  return s;
}

// ---------------------------------------------------------------------------------------------
// The rule over the whole stream, one sample at a time

// The map entries of a stream: each sample compared with the one before (0 before the first);
// every second turn from rising to falling closes a cycle, whose positions get its length in bytes
// of a 16-bit stream, kept to 16 bits. The positions of the cycle open at the end get 0.
template <class T>
std::vector<std::int16_t> LiteralEntries(const std::vector<T>& x) {
  std::vector<std::int16_t> entries(x.size(), 0);
  T last = 0;
  int direction = 0, process = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (x[i] > last) direction = 1;
    if (x[i] < last) {
      if (direction == 1) process = process + 1;
      direction = 2;
    }
    last = x[i];
    if (process == 2) {
      process = 0;
      const std::int64_t bytes = 2 * static_cast<std::int64_t>(i + 1 - start);
      for (std::size_t k = start; k <= i; ++k) entries[k] = Low16(bytes);
      start = i + 1;
    }
  }
  return entries;
}

// The mean of x[first], ..., x[first + count - 1]: 0 for no sample; integers summed exactly and
// divided with truncation toward zero; doubles summed in long double.
template <class T>
Wide<T> LiteralMean(const std::vector<T>& x, std::int64_t first, std::int64_t count) {
  if (count < 1) return 0;
  if constexpr (std::is_integral_v<T>) {
    std::int64_t sum = 0;
    for (std::int64_t k = first; k < first + count; ++k) sum += x[static_cast<std::size_t>(k)];
    return sum / count;
  } else {
    long double sum = 0;
    for (std::int64_t k = first; k < first + count; ++k) sum += x[static_cast<std::size_t>(k)];
    return static_cast<double>(sum / count);
  }
}

// The smoothed stream: at each position the half window of its entry (the entry halved, an odd
// half moved one byte toward zero; in samples half of that), the window behind (cut at the
// start) and in front (cut at the end), their means averaged.
template <class T>
std::vector<T> LiteralSmoothed(const std::vector<T>& x) {
  const std::vector<std::int16_t> entries = LiteralEntries(x);
  const auto n = static_cast<std::int64_t>(x.size());
  std::vector<T> out(x.size());
  for (std::int64_t i = 0; i < n; ++i) {
    std::int64_t h = entries[static_cast<std::size_t>(i)] / 2;
    if (h % 2 != 0) h = h > 0 ? h - 1 : h + 1;
    const std::int64_t hs = h / 2;
    const Wide<T> behind = i < hs ? LiteralMean(x, 0, i) : LiteralMean(x, i - hs, hs);
    const Wide<T> front = i + hs > n ? LiteralMean(x, i, n - i) : LiteralMean(x, i, hs);
    out[static_cast<std::size_t>(i)] = static_cast<T>((front + behind) / 2);
  }
  return out;
}

// The cut: the sample minus the smoothed one, kept to the type's range (counted when clipped).
template <class T>
std::vector<T> LiteralCut(const std::vector<T>& x, const std::vector<T>& smoothed, std::int64_t& clipped) {
  std::vector<T> cut(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    const Wide<T> d = static_cast<Wide<T>>(x[i]) - static_cast<Wide<T>>(smoothed[i]);
    if constexpr (std::is_integral_v<T>) {
      const Wide<T> low = std::numeric_limits<T>::min(), high = std::numeric_limits<T>::max();
      clipped += d < low || d > high;
      cut[i] = static_cast<T>(std::clamp(d, low, high));
    } else {
      cut[i] = d;
    }
  }
  return cut;
}

// The layers of a whole split by the rule, level after level.
template <class T>
Split LiteralSplit(std::vector<T> x, const BandSettings& s) {
  Split split;
  for (int level = 0; level < s.levels; ++level) {
    const std::vector<T> smoothed = LiteralSmoothed(x);
    if (s.cuts) split.layers["cut " + std::to_string(level)] = BytesOf(LiteralCut(x, smoothed, split.clipped));
    if (s.keepoutputs || level == s.levels - 1) split.layers["output " + std::to_string(level)] = BytesOf(smoothed);
    x = smoothed;
  }
  return split;
}

// ---------------------------------------------------------------------------------------------
// 16-bit samples: the bytes of the 16-bit split

TEST(TypedBands, SixteenBitFormGivesTheBytesOfTheSixteenBitSplit) {
  // Every level's stream and output from the 16-bit split; its cut is the difference wrapped to 16
  // bits, this one's the same difference clipped, and alike wherever the difference fits.
  std::mt19937 rng(5);
  std::int64_t clippedseen = 0;
  for (int round = 0; round < 36; ++round) {
    const std::size_t count = round % 6 == 0 ? rng() % 40 : rng() % 90000;
    const ByteVector data = round % 3 == 0 ? BytesOf(PieceStream<std::int16_t>(rng, count, 1.0))
                                           : RandomStream(rng, 2 * count);
    const BandSettings s = RandomSettings(rng, 6);
    MemoryLayers reference;
    BandSplitProcessor sixteen(BandSplitSettings{s.levels, 1, true, true, SpillQueue::kDefaultMemoryBound}, reference);
    ASSERT_TRUE(ProcessInBlocks(sixteen, Bytes(data.data(), data.size()), 4096));

    const Split typed = RunTyped<std::int16_t>(data, s, RandomBlocks(rng, data.size(), 2));
    EXPECT_EQ(typed.asked, LayerOrder(s));
    ASSERT_EQ(typed.layers.size(), LayerOrder(s).size());
    std::vector<std::int16_t> stream = SamplesOf<std::int16_t>(data);
    std::int64_t clipped = 0;
    for (int level = 0; level < s.levels; ++level) {
      const std::string n = std::to_string(level);
      const ByteVector& output = reference.layers["output " + n].bytes;
      if (s.keepoutputs || level == s.levels - 1) {
        ASSERT_TRUE(SameBytes(typed.layers.at("output " + n), output)) << "level " << n << " of " << s.levels << ", " << count;
      }
      const std::vector<std::int16_t> smoothed = SamplesOf<std::int16_t>(output);
      const std::vector<std::int16_t> wrapped = SamplesOf<std::int16_t>(reference.layers["cut " + n].bytes);
      ASSERT_EQ(smoothed.size(), stream.size());
      std::vector<std::int16_t> expected(stream.size());
      for (std::size_t i = 0; i < stream.size(); ++i) {
        const std::int32_t d = stream[i] - smoothed[i];
        ASSERT_EQ(wrapped[i], Low16(d));
        expected[i] = static_cast<std::int16_t>(std::clamp(d, -32768, 32767));
        clipped += expected[i] != d;
      }
      if (s.cuts) {
        ASSERT_TRUE(SameBytes(typed.layers.at("cut " + n), BytesOf(expected))) << "level " << n << ", " << count;
      }
      stream = smoothed;
    }
    EXPECT_EQ(typed.clipped, s.cuts ? clipped : 0);
    clippedseen += typed.clipped;
  }
  EXPECT_GT(clippedseen, 0) << "the streams reach cuts past the range";
}

// ---------------------------------------------------------------------------------------------
// 32-bit samples and doubles: the rule

TEST(TypedBands, ThirtyTwoBitFormFollowsTheRule) {
  std::mt19937 rng(7);
  for (int round = 0; round < 30; ++round) {
    const std::size_t count = round % 5 == 0 ? rng() % 50 : rng() % 60000;
    std::vector<std::int32_t> x = PieceStream<std::int32_t>(rng, count, 1.0, round % 2 == 0 ? 40000 : 3000);
    if (round % 3 == 1)
      for (auto& v : x) v = static_cast<std::int32_t>(static_cast<std::uint32_t>(v) & 0xFFFFFF00u);  // 24-bit
    const BandSettings s = RandomSettings(rng, 5);
    const ByteVector data = BytesOf(x);
    const Split typed = RunTyped<std::int32_t>(data, s, RandomBlocks(rng, data.size(), 4));
    const Split literal = LiteralSplit(x, s);
    EXPECT_EQ(typed.asked, LayerOrder(s));
    ASSERT_EQ(typed.layers.size(), literal.layers.size());
    ASSERT_TRUE(SameLayers(typed.layers, literal.layers)) << s.levels << " levels, " << count << " samples";
    EXPECT_EQ(typed.clipped, literal.clipped);
  }
}

// The largest difference between two double streams.
double LargestDifference(const ByteVector& a, const ByteVector& b) {
  const std::vector<double> x = SamplesOf<double>(a), y = SamplesOf<double>(b);
  EXPECT_EQ(x.size(), y.size());
  double most = 0.0;
  for (std::size_t i = 0; i < std::min(x.size(), y.size()); ++i) most = std::max(most, std::abs(x[i] - y[i]));
  return most;
}

TEST(TypedBands, DoubleFormFollowsTheRuleWithinAFewUnitsInTheLastPlace) {
  // Each level against the rule over the stream the split itself gave that level (its kept
  // outputs), so that a rounding apart never moves a turn of the cycle scan. The means differ from
  // the rule's long double sums by a few units in the last place of the stream's scale.
  std::mt19937 rng(13);
  double worst = 0.0;
  for (int round = 0; round < 16; ++round) {
    const std::size_t count = round % 5 == 0 ? rng() % 50 : rng() % 30000;
    const double scale = round % 4 == 0 ? 1000.0 : 1.0;
    std::vector<double> x = PieceStream<double>(rng, count, scale, round % 2 == 0 ? 40000 : 3000);
    if (round % 3 == 0)
      for (auto& v : x) v += 0.75 * scale;  // an offset the window sums cancel
    BandSettings s = RandomSettings(rng, 4);
    s.keepoutputs = true;
    const ByteVector data = BytesOf(x);
    const Split typed = RunTyped<double>(data, s, RandomBlocks(rng, data.size(), 8));
    ASSERT_EQ(typed.layers.size(), LayerOrder(s).size());
    std::vector<double> stream = x;
    for (int level = 0; level < s.levels; ++level) {
      const std::string n = std::to_string(level);
      const std::vector<double> smoothed = LiteralSmoothed(stream);
      const double diff = LargestDifference(typed.layers.at("output " + n), BytesOf(smoothed));
      EXPECT_LE(diff, 8 * 1.75 * scale * std::numeric_limits<double>::epsilon()) << "level " << n << ", " << count;
      worst = std::max(worst, diff / scale);
      if (s.cuts) {
        std::int64_t none = 0;
        const ByteVector cut = BytesOf(LiteralCut(stream, SamplesOf<double>(typed.layers.at("output " + n)), none));
        EXPECT_TRUE(SameBytes(typed.layers.at("cut " + n), cut)) << "the cut is the stream minus its output, level " << n;
      }
      stream = SamplesOf<double>(typed.layers.at("output " + n));
    }
    EXPECT_EQ(typed.clipped, 0);
  }
  std::cout << "largest difference from the rule, over the stream's scale: " << worst << "\n";
}

TEST(TypedBands, DoubleFormStaysExactOverALongStream) {
  // Four million samples of long cycles on a large offset: the window sums are taken afresh for
  // every batch of positions, so nothing drifts. The rule checked at every 61st position.
  std::vector<double> x(4'000'000);
  std::mt19937 rng(19);
  std::uniform_real_distribution<double> noise(-1e-3, 1e-3);
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] = 500.0 + std::sin(static_cast<double>(i) * 2.0 * M_PI / 3900.0) + noise(rng) * (i % 7 == 0);
  const std::vector<std::int16_t> entries = LiteralEntries(x);
  const ByteVector data = BytesOf(x);
  BandSettings s;
  s.cuts = false;
  const Split typed = RunTyped<double>(data, s, EqualBlocks(data.size(), 65536));
  const std::vector<double> out = SamplesOf<double>(typed.layers.at("output 0"));
  ASSERT_EQ(out.size(), x.size());
  const auto n = static_cast<std::int64_t>(x.size());
  double worst = 0.0;
  for (std::int64_t i = 0; i < n; i += 61) {
    std::int64_t h = entries[static_cast<std::size_t>(i)] / 2;
    if (h % 2 != 0) h = h > 0 ? h - 1 : h + 1;
    const std::int64_t hs = h / 2;
    const double behind = i < hs ? LiteralMean(x, 0, i) : LiteralMean(x, i - hs, hs);
    const double front = i + hs > n ? LiteralMean(x, i, n - i) : LiteralMean(x, i, hs);
    worst = std::max(worst, std::abs(out[static_cast<std::size_t>(i)] - (front + behind) / 2));
  }
  EXPECT_LE(worst, 4 * 500.0 * std::numeric_limits<double>::epsilon());
  std::cout << "largest difference from the rule on the long stream: " << worst << "\n";
}

TEST(TypedBands, AnInfinityOrNaNSpoilsOnlyTheWindowsThatHoldIt) {
  // Window sums taken as differences of running sums would carry a NaN or an infinity to every
  // window after it: the smoothed samples whose windows do not hold it stay those of the rule.
  std::mt19937 rng(61);
  for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    std::vector<double> x = PieceStream<double>(rng, 60000, 1.0, 3000);
    x[20000] = bad;
    x[20001] = -std::numeric_limits<double>::infinity();
    BandSettings s;
    const Split typed = RunTyped<double>(BytesOf(x), s, RandomBlocks(rng, 8 * x.size(), 8));
    const std::vector<double> out = SamplesOf<double>(typed.layers.at("output 0")), rule = LiteralSmoothed(x);
    ASSERT_EQ(out.size(), rule.size());
    std::size_t spoilt = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (!std::isfinite(rule[i])) {
        ++spoilt;
        EXPECT_TRUE(std::isnan(rule[i]) ? std::isnan(out[i]) : out[i] == rule[i]) << "position " << i;
      } else {
        ASSERT_NEAR(out[i], rule[i], 8 * std::numeric_limits<double>::epsilon()) << "position " << i;
      }
    }
    EXPECT_GT(spoilt, 0u);
    EXPECT_LT(spoilt, 20000u);
  }
}

// Saw waves whose cycles (two periods) give the windows at their limits: a period of 8191 samples
// the longest half window (8191 samples), 8192 an entry that wraps to -32768 (no window), 12000 one
// that wraps to a short window; each on a noise start, in blocks down to one sample.
template <class T>
std::vector<T> LimitStream(std::mt19937& rng, std::size_t period) {
  std::vector<T> x = PieceStream<T>(rng, 3000, 0.45, 300);  // below half scale: no cut wraps in 16 bits
  for (std::size_t i = 0; i < 3 * period + 777; ++i) {
    const double v = 2.0 * static_cast<double>(i % period) / static_cast<double>(period) - 1.0;
    if constexpr (std::is_integral_v<T>) {
      x.push_back(static_cast<T>(std::round(v * 0.45 * std::numeric_limits<T>::max())));
    } else {
      x.push_back(v);
    }
  }
  return x;
}

TEST(TypedBands, WindowsAtTheirLimitsFollowTheRule) {
  std::mt19937 rng(59);
  for (const std::size_t period : {8191u, 8192u, 12000u, 40u}) {
    BandSettings s;
    s.levels = 2;
    s.keepoutputs = true;
    const std::vector<std::int16_t> x16 = LimitStream<std::int16_t>(rng, period);
    const ByteVector data16 = BytesOf(x16);
    MemoryLayers reference;
    BandSplitProcessor sixteen(BandSplitSettings{s.levels, 1, true, true, SpillQueue::kDefaultMemoryBound}, reference);
    ASSERT_TRUE(ProcessWhole(sixteen, Bytes(data16.data(), data16.size())));
    std::map<std::string, ByteVector> expected;
    for (auto& [name, sink] : reference.layers) expected[name] = sink.bytes;
    EXPECT_TRUE(SameLayers(RunTyped<std::int16_t>(data16, s, RandomBlocks(rng, data16.size(), 2)).layers, expected))
        << "period " << period;

    const std::vector<std::int32_t> x32 = LimitStream<std::int32_t>(rng, period);
    EXPECT_TRUE(SameLayers(RunTyped<std::int32_t>(BytesOf(x32), s, RandomBlocks(rng, 4 * x32.size(), 4)).layers,
                           LiteralSplit(x32, s).layers))
        << "period " << period;

    s.levels = 1;
    const std::vector<double> xd = LimitStream<double>(rng, period);
    const Split typed = RunTyped<double>(BytesOf(xd), s, RandomBlocks(rng, 8 * xd.size(), 8));
    EXPECT_LE(LargestDifference(typed.layers.at("output 0"), BytesOf(LiteralSmoothed(xd))),
              4 * std::numeric_limits<double>::epsilon())
        << "period " << period;
  }
}

// ---------------------------------------------------------------------------------------------
// The layers add up to the input

TEST(TypedBands, ThirtyTwoBitLayersAddUpToTheInputExactly) {
  // Below half of full scale no cut can pass the range: every position adds up, nothing clipped.
  // At full scale a cut that passed it was clipped and counted, and every other position adds up.
  std::mt19937 rng(31);
  for (int round = 0; round < 16; ++round) {
    const bool full = round % 2 == 1;
    const std::size_t count = rng() % 70000;
    const std::vector<std::int32_t> x = PieceStream<std::int32_t>(rng, count, full ? 1.0 : 0.4999, 20000);
    BandSettings s;
    s.levels = 2 + round % 5;
    const Split typed = RunTyped<std::int32_t>(BytesOf(x), s, RandomBlocks(rng, 4 * count, 4));
    std::vector<std::int64_t> sum(count, 0);
    std::vector<bool> atrange(count, false);
    for (int level = 0; level < s.levels; ++level) {
      const std::vector<std::int32_t> cut = SamplesOf<std::int32_t>(typed.layers.at("cut " + std::to_string(level)));
      ASSERT_EQ(cut.size(), count);
      for (std::size_t i = 0; i < count; ++i) {
        sum[i] += cut[i];
        atrange[i] = atrange[i] || cut[i] == INT32_MIN || cut[i] == INT32_MAX;
      }
    }
    const std::vector<std::int32_t> last = SamplesOf<std::int32_t>(typed.layers.at("output " + std::to_string(s.levels - 1)));
    std::int64_t apart = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (sum[i] + last[i] == x[i]) continue;
      ++apart;
      ASSERT_TRUE(full && atrange[i]) << "position " << i << " of " << count << ", " << s.levels << " levels";
    }
    if (!full) {
      EXPECT_EQ(typed.clipped, 0);
    }
    EXPECT_LE(apart, typed.clipped);
  }
}

TEST(TypedBands, SixteenBitLayersAddUpToTheInputExactlyBelowHalfScale) {
  std::mt19937 rng(37);
  const std::vector<std::int16_t> x = PieceStream<std::int16_t>(rng, 100000, 0.4999, 20000);
  BandSettings s;
  s.levels = 6;
  const Split typed = RunTyped<std::int16_t>(BytesOf(x), s, RandomBlocks(rng, 2 * x.size(), 2));
  const std::vector<std::int16_t> last = SamplesOf<std::int16_t>(typed.layers.at("output 5"));
  std::vector<std::int64_t> sum(last.begin(), last.end());
  for (int level = 0; level < s.levels; ++level) {
    const std::vector<std::int16_t> cut = SamplesOf<std::int16_t>(typed.layers.at("cut " + std::to_string(level)));
    for (std::size_t i = 0; i < x.size(); ++i) sum[i] += cut[i];
  }
  for (std::size_t i = 0; i < x.size(); ++i) ASSERT_EQ(sum[i], x[i]) << "position " << i;
  EXPECT_EQ(typed.clipped, 0);
}

TEST(TypedBands, DoubleLayersAddUpToTheInputWithinABound) {
  // Each cut is rounded once, so n levels add up within n units in the last place of the stream's
  // scale, and the largest error is printed.
  std::mt19937 rng(43);
  double worst = 0.0;
  for (int round = 0; round < 8; ++round) {
    const std::size_t count = rng() % 60000;
    std::vector<double> x = PieceStream<double>(rng, count, 1.0, 20000);
    BandSettings s;
    s.levels = 1 + round;
    const Split typed = RunTyped<double>(BytesOf(x), s, RandomBlocks(rng, 8 * count, 8));
    std::vector<double> sum = SamplesOf<double>(typed.layers.at("output " + std::to_string(s.levels - 1)));
    for (int level = s.levels - 1; level >= 0; --level) {
      const std::vector<double> cut = SamplesOf<double>(typed.layers.at("cut " + std::to_string(level)));
      for (std::size_t i = 0; i < count; ++i) sum[i] += cut[i];
    }
    for (std::size_t i = 0; i < count; ++i) {
      const double error = std::abs(sum[i] - x[i]);
      worst = std::max(worst, error);
      ASSERT_LE(error, s.levels * 2.0 * std::numeric_limits<double>::epsilon()) << "position " << i;
    }
  }
  std::cout << "largest error of the double layers' sum: " << worst << "\n";
}

// ---------------------------------------------------------------------------------------------
// Memory

TEST(TypedBands, AnOpenCycleLongerThanTheBoundSpillsAndGivesTheSameLayers) {
  // A DC stretch of 400000 samples holds one cycle open at every level, past a bound of 256 KiB.
  std::mt19937 rng(47);
  std::vector<std::int32_t> x = PieceStream<std::int32_t>(rng, 30000, 1.0, 2000);
  x.insert(x.end(), 400000, 12345);
  const std::vector<std::int32_t> tail = PieceStream<std::int32_t>(rng, 30001, 1.0, 2000);
  x.insert(x.end(), tail.begin(), tail.end());
  BandSettings s;
  s.levels = 3;
  s.keepoutputs = true;
  const ByteVector data = BytesOf(x);
  const std::vector<std::size_t> blocks = EqualBlocks(data.size(), 40000);
  const Split held = RunTyped<std::int32_t>(data, s, blocks);
  const Split spilled = RunTyped<std::int32_t>(data, s, blocks, 256 * 1024);
  EXPECT_FALSE(held.spilled);
  EXPECT_TRUE(spilled.spilled);
  EXPECT_TRUE(SameLayers(spilled.layers, held.layers));
  EXPECT_TRUE(SameLayers(held.layers, LiteralSplit(x, s).layers));
}

TEST(TypedBands, ASpillThatCannotBeWrittenFailsWithItsReason) {
  const char* before = std::getenv("TMPDIR");
  const std::string saved = before != nullptr ? before : "";
  setenv("TMPDIR", "/nonexistent-spill-folder", 1);
  const ByteVector data(8 * 400000, 0);  // silence: one open cycle
  MemoryLayers layers;
  TypedBandSplit<double> split(BandSettings{}, layers, 0, nullptr);
  bool ok = true;
  for (std::size_t at = 0; at < data.size() && ok; at += 65536)
    ok = split.Process(Bytes(data.data() + at, std::min<std::size_t>(65536, data.size() - at)));
  ok = ok && split.Finish();
  if (before != nullptr) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  EXPECT_FALSE(ok);
  EXPECT_NE(split.Failure().find("cannot create a temporary file in /nonexistent-spill-folder"), std::string::npos)
      << split.Failure();
}

class FailingSink final : public ByteSink {
 public:
  bool Write(Bytes) override { return false; }
};

class FailingLayers final : public BandLayerSinks {
 public:
  ByteSink& Layer(const std::string& kind, int) override {
    if (kind == "cut") return cut;
    return good;
  }
  FailingSink cut;
  VectorSink good;
};

TEST(TypedBands, AFailedLayerWriteStopsTheSplitWithoutAReason) {
  std::mt19937 rng(53);
  const ByteVector data = BytesOf(PieceStream<std::int32_t>(rng, 100000, 1.0));
  FailingLayers layers;
  const auto split = MakeTypedBandsMono<std::int32_t>(BandSettings{}, layers, SpillQueue::kDefaultMemoryBound);
  EXPECT_FALSE(ProcessInBlocks(*split, Bytes(data.data(), data.size()), 4096));
  EXPECT_EQ(split->Failure(), "");
}

}  // namespace
