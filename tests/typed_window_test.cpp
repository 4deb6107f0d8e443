/*
 * Checks the typed window and gain processors, for 16-bit, 32-bit and double samples, against two
 * references: the 16-bit processors, and a slow literal version that sums each window afresh.
 * Random samples become bytes, go through Feed in random cuts into a processor that writes to a
 * VectorSink, and come back as samples to compare with LiteralPass or LiteralGainPass. Integer
 * results must match exactly, with the same clip counts; doubles get a small tolerance, and
 * several tests also want the same bytes however the stream is cut. Each test draws from one
 * seeded generator, so adding or moving a draw changes the cases after it.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "files.h"
#include "gain.h"
#include "processors.h"
#include "typed/window.h"
#include "typed_processors.h"

namespace {

// The 128-bit integer is not standard C++; the __extension__ mark keeps pedantic builds from
// warning about it.
__extension__ using Int128 = __int128;

// ---------------------------------------------------------------------------------------------
// Streams and how they are fed

template <SampleType T>
ByteVector BytesOf(const std::vector<T>& samples) {
  ByteVector bytes(samples.size() * sizeof(T));
  // An empty vector may hand out a null pointer, which memcpy must not be given even for a length
  // of 0.
  if (!samples.empty()) std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

template <SampleType T>
std::vector<T> SamplesOf(const ByteVector& bytes) {
  // The division drops trailing bytes that don't make a whole sample, so callers that need the
  // full length compare sizes themselves.
  std::vector<T> samples(bytes.size() / sizeof(T));
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(T));
  return samples;
}

// Runs of silence, small values, values at full scale and anything, so that zero and extreme
// samples both turn up. Doubles also get values past full scale and tiny ones, and, when
// `nonfinite`, a rare NaN or infinity.
template <SampleType T>
std::vector<T> RandomSamples(std::mt19937& rng, std::size_t count, bool nonfinite = false) {
  std::vector<T> samples;
  while (samples.size() < count) {
    const unsigned style = rng() % 5;
    // A run is 1 to 40 samples of one style, cut to what is still wanted, so the result has
    // exactly `count` samples.
    const std::size_t run = std::min<std::size_t>(count - samples.size(), 1 + rng() % 40);
    for (std::size_t k = 0; k < run; ++k) {
      if constexpr (std::is_same_v<T, std::int16_t>) {
        // Style 1 stays within 100 of zero and style 2 within 49 of either end of the range;
        // styles 3 and 4 both take any 16-bit value, so full-range runs come twice as often as the
        // others.
        const std::int32_t v = style == 0 ? 0 : style == 1 ? static_cast<std::int32_t>(rng() % 201) - 100
                               : style == 2 ? (rng() & 1 ? 32767 - static_cast<std::int32_t>(rng() % 50)
                                                         : -32768 + static_cast<std::int32_t>(rng() % 50))
                                            : static_cast<std::int32_t>(rng() % 65536) - 32768;
        samples.push_back(static_cast<std::int16_t>(v));
      } else if constexpr (std::is_same_v<T, std::int32_t>) {
        // Drawn for each sample, even in the styles that don't use it. Style 3 clears its low 8
        // bits, which leaves multiples of 256.
        const auto any = static_cast<std::int32_t>(static_cast<std::uint32_t>(rng()));
        const std::int32_t v = style == 0 ? 0 : style == 1 ? static_cast<std::int32_t>(rng() % 2001) - 1000
                               : style == 2 ? (rng() & 1 ? INT32_MAX - static_cast<std::int32_t>(rng() % 1000)
                                                         : INT32_MIN + static_cast<std::int32_t>(rng() % 1000))
                               : style == 3 ? static_cast<std::int32_t>(static_cast<std::uint32_t>(any) & 0xFFFFFF00u)
                                            : any;
        samples.push_back(v);
      } else {
        std::uniform_real_distribution<double> unit(-1.0, 1.0);
        // Style 0 mixes both signs of zero, which compare equal but differ in their bytes. Style 2
        // gives a magnitude of 1.0 or one within 2^-20 of it on either side. Style 3 goes up to
        // 4.0 a quarter of the time and is otherwise about 1e-30, which is lost when added to an
        // ordinary sample.
        double v = style == 0 ? (rng() & 1 ? 0.0 : -0.0)
                   : style == 1 ? unit(rng) * 1e-3
                   : style == 2 ? (rng() & 1 ? 1.0 : -1.0) * (rng() % 3 == 0 ? 1.0 : 1.0 - std::ldexp(unit(rng), -20))
                   : style == 3 ? unit(rng) * (rng() % 4 == 0 ? 4.0 : 1e-30)
                                : unit(rng);
        // Without `nonfinite` the test stops before the draw, so the flag also changes the
        // sequence of random numbers.
        if (nonfinite && rng() % 97 == 0) {
          const double specials[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity()};
          v = specials[rng() % 3];
        }
        samples.push_back(v);
      }
    }
  }
  return samples;
}

// Cuts of a stream of `samples` samples into blocks of whole samples: one at a time, a few, any
// size up to the whole, or all at once.
std::vector<std::size_t> RandomCuts(std::mt19937& rng, std::size_t samples) {
  const unsigned style = rng() % 4;
  std::vector<std::size_t> cuts;
  // With no samples the loop doesn't run: the list is empty and the remainder by `samples` is not
  // taken with a zero divisor.
  for (std::size_t at = 0; at < samples;) {
    std::size_t n = style == 0 ? 1 : style == 1 ? 1 + rng() % 7 : style == 2 ? 1 + rng() % samples : samples;
    // Cutting the last block to what is left makes the cuts add up to `samples` exactly, which
    // Feed relies on when it slices the data.
    n = std::min(n, samples - at);
    cuts.push_back(n);
    at += n;
  }
  return cuts;
}

// Feeds the processor the stream in the blocks `cuts` says (in units of `unit` bytes), each from a
// buffer of its own overwritten once Process returns; the last block by ProcessLast when
// `lastwithblock`, else Finish after it.
void Feed(StreamProcessor& processor, const ByteVector& data, std::size_t unit, const std::vector<std::size_t>& cuts,
          bool lastwithblock) {
  // The ASSERT macros need a function that returns void, and they leave only that function. After
  // a failure here the caller still goes on and returns whatever the sink holds by then.
  std::size_t at = 0;
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    ByteVector block(data.begin() + static_cast<std::ptrdiff_t>(at),
                     data.begin() + static_cast<std::ptrdiff_t>(at + cuts[i] * unit));
    // With `lastwithblock` the final block goes in by ProcessLast, which then stands for both
    // Process and Finish; Finish is not called again.
    const bool last = lastwithblock && i + 1 == cuts.size();
    ASSERT_TRUE(last ? processor.ProcessLast(Bytes(block)) : processor.Process(Bytes(block))) << processor.Failure();
    // A processor that held on to the caller's memory instead of copying what it needs would now
    // read 0xA5 bytes and give wrong output.
    std::fill(block.begin(), block.end(), std::uint8_t{0xA5});
    at += cuts[i] * unit;
  }
  // An empty stream has no last block to give to ProcessLast, so it ends by Finish whatever
  // `lastwithblock` says.
  if (!lastwithblock || cuts.empty()) {
    ASSERT_TRUE(processor.Finish()) << processor.Failure();
  }
}

// Either end may keep its default, may lie up to 7 frames past the stream's end, and is drawn
// without regard to the other, so ranges with `last` before `first` turn up too. The 8 added also
// keeps the divisor above 0 for an empty stream.
FrameRange RandomRange(std::mt19937& rng, std::int64_t frames) {
  FrameRange range;
  if (rng() % 3 != 0) range.first = static_cast<std::int64_t>(rng() % static_cast<std::uint32_t>(frames + 8));
  if (rng() % 3 == 0) range.last = static_cast<std::int64_t>(rng() % static_cast<std::uint32_t>(frames + 8));
  return range;
}

// Copies of the pointer count into the same place, so each run whose count is compared needs a
// counter of its own.
ClipCounter NewCounter() { return std::make_shared<std::atomic<std::int64_t>>(0); }

template <SampleType T>
ByteVector RunWindow(WindowRule rule, const TwoWindowSettings& settings, const ByteVector& data, std::mt19937& rng,
                     const ClipCounter& clipped, std::int64_t memorybound = SpillQueue::kDefaultMemoryBound) {
  // Declared before the processor that writes to it, so that it is destroyed after it.
  VectorSink sink;
  auto processor = MakeTypedWindowMono<T>(rule, settings, sink, clipped, memorybound);
  Feed(*processor, data, sizeof(T), RandomCuts(rng, data.size() / sizeof(T)), rng() & 1);
  return sink.bytes;
}

template <SampleType T>
ByteVector RunGain(int channels, const GainSettings& settings, const FrameRange& range, double filemean,
                   const ByteVector& data, std::mt19937& rng) {
  VectorSink sink;
  auto processor = MakeTypedGain<T>(channels, settings, range, filemean, sink);
  // Blocks are cut at whole frames, not samples: with 3 channels of 32-bit samples the unit is 12
  // bytes.
  const std::size_t frame = sizeof(T) * static_cast<std::size_t>(channels);
  Feed(*processor, data, frame, RandomCuts(rng, data.size() / frame), rng() & 1);
  return sink.bytes;
}

template <SampleType T>
double WholeMean(const ByteVector& data, MeanKind kind) {
  TypedStreamMean<T> mean;
  mean.Add(Bytes(data));
  return mean.Mean(kind);
}

// ---------------------------------------------------------------------------------------------
// The literal rule: the 16-bit pass's per-sample rule in its byte coordinates, every window summed
// afresh over the whole stream, for samples of T.

template <SampleType T>
using Wide = std::conditional_t<std::is_integral_v<T>, Int128, long double>;

// Turns the wide quotient into a sample. `keep` matters for 16-bit alone: the magnitude mean of a
// run of -32768 is 32768, one past the type, and Clamp32767 makes it 32767. At 32 bits the
// quotient is clamped under either setting, and for double the long double quotient is rounded
// once.
template <SampleType T>
T KeepLiteral(Wide<T> q, MeanKeep keep) {
  if constexpr (std::is_same_v<T, std::int16_t>) {
    const auto mean = static_cast<std::int64_t>(q);
    return keep == MeanKeep::Clamp32767 && mean > 32767 ? std::int16_t{32767} : Low16(mean);
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return static_cast<std::int32_t>(q < INT32_MIN ? Int128{INT32_MIN} : q > INT32_MAX ? Int128{INT32_MAX} : q);
  } else {
    return static_cast<double>(q);
  }
}

// The mean of the run of `length` bytes from byte `start`: a sample every 2 bytes, divided by
// length / 2 (Magnitude: by the length less 2 per zero sample, over 2); 0 without a divisor.
template <SampleType T>
T LiteralMean(const std::vector<T>& x, std::int64_t start, std::int64_t length, MeanKind kind, MeanKeep keep) {
  // Int128 or long double, so that the integer sum can't overflow however long the window is. For
  // samples 3, 0, -5, 0 (length 8) the plain sum is -2 over 4, which is 0 for integers and -0.5
  // for doubles; the magnitude sum is 8 over (8 - 2 * 2) / 2 = 2, which is 4.
  Wide<T> sum = 0;
  std::int64_t zeros = 0;
  for (std::int64_t off = 0; off < length; off += 2) {
    // Positions are byte offsets at 2 bytes a sample whatever T is, so halving gives the index for
    // 32-bit and double samples as well.
    const T v = x[static_cast<std::size_t>((start + off) / 2)];
    const Wide<T> w = static_cast<Wide<T>>(v);
    sum += kind == MeanKind::Magnitude && w < 0 ? -w : w;
    zeros += v == 0 ? 1 : 0;
  }
  const std::int64_t d = (kind == MeanKind::Magnitude ? length - 2 * zeros : length) / 2;
  // Reached by an empty run, such as the one behind the first position of the range, and by a
  // magnitude run that holds nothing but zeros.
  if (d <= 0) return T{0};
  return KeepLiteral<T>(sum / static_cast<Wide<T>>(d), keep);
}

template <SampleType T>
T LiteralLocal(T behind, T front) {
  if constexpr (std::is_integral_v<T>) {
    // The sum is taken in 64 bits because two means near INT32_MAX don't fit in 32. The halving
    // truncates toward zero, after each mean was already truncated by itself: -3 and 0 give -1.
    // Averaging the two sides in one step would give other results.
    return static_cast<T>((static_cast<std::int64_t>(front) + behind) / 2);
  } else {
    return (front + behind) / 2;
  }
}

// `rule(sample, localmean)` at every position inside the byte range, the sample elsewhere.
template <SampleType T, class Rule>
std::vector<T> LiteralPass(const std::vector<T>& x, EffectRange range, std::int64_t hw, MeanKind kind, MeanKeep keep,
                           Rule rule) {
  // The length in 16-bit byte coordinates, not the real size in memory: 100 doubles count as 200
  // bytes here.
  const auto buffsize = static_cast<std::int64_t>(2 * x.size());
  std::vector<T> out;
  for (std::int64_t tpos = 0; tpos < buffsize; tpos += 2) {
    const T sample = x[static_cast<std::size_t>(tpos / 2)];
    // Both ends belong to the range: the position at `ev` still gets the rule.
    if (tpos < range.sv || tpos > range.ev) {
      out.push_back(sample);
      continue;
    }
    // The run behind ends just before the current sample, and the run in front starts with it, so
    // the sample itself counts on the front side.
    std::int64_t behindstart = tpos - hw, behindlength = hw;
    // Near the start the run behind begins at byte 0, but its length is counted from `sv`. With sv
    // 6, hw 16 and tpos 10 it is bytes 0 to 3, not 6 to 9. The processors are held to this same
    // choice of samples.
    if (tpos < hw) {
      behindstart = 0;
      behindlength = tpos - range.sv;
    }
    std::int64_t frontlength = hw;
    // Near the end of the stream the run in front reaches to `ev` rather than to the stream's end,
    // so at tpos == ev it is empty and its mean is 0.
    if (tpos + hw > buffsize) frontlength = range.ev - tpos;
    // These two caps keep the indexes LiteralMean reads inside `x`, even where `ev` or the half
    // window reaches past the end.
    behindlength = std::min(behindlength, buffsize - behindstart);
    frontlength = std::min(frontlength, buffsize - tpos);
    const T local = LiteralLocal<T>(LiteralMean(x, behindstart, behindlength, kind, keep),
                                    LiteralMean(x, tpos, frontlength, kind, keep));
    out.push_back(rule(sample, local));
  }
  return out;
}

// detail's rule: the difference, clipped to the type's range and counted.
template <SampleType T>
struct LiteralDifference {
  // Owned by the caller. LiteralPass takes the rule by value, and through the pointer the copy
  // still counts into the caller's variable.
  std::int64_t* clips;
  T operator()(T sample, T local) const {
    if constexpr (std::is_integral_v<T>) {
      // In 64 bits the difference can't overflow: INT32_MAX less INT32_MIN is 2^32 - 1, which is
      // then clamped to INT32_MAX and counted once.
      const std::int64_t wide = static_cast<std::int64_t>(sample) - local;
      const std::int64_t low = std::numeric_limits<T>::min(), high = std::numeric_limits<T>::max();
      if (wide < low || wide > high) ++*clips;
      return static_cast<T>(std::clamp(wide, low, high));
    } else {
      return sample - local;
    }
  }
};

// The whole-stream means written plainly.
template <SampleType T>
double LiteralWholeMean(const std::vector<T>& x, MeanKind kind) {
  Wide<T> sum = 0;
  std::int64_t count = 0;
  for (const T v : x) {
    // The magnitude mean leaves zero samples out of the divisor: for 3, 0, -4 it is 7 / 2,
    // truncated to 3 for integers, while the plain mean is -1 / 3, truncated to 0.
    if (kind == MeanKind::Magnitude && v == 0) continue;
    const Wide<T> w = static_cast<Wide<T>>(v);
    sum += kind == MeanKind::Magnitude && w < 0 ? -w : w;
    ++count;
  }
  // Reached by an empty stream, and for Magnitude also by one of nothing but zeros.
  if (count == 0) return static_cast<double>(kNoMean);
  // The integer division truncates before the conversion, so integer streams give a whole number
  // here.
  return static_cast<double>(sum / static_cast<Wide<T>>(count));
}

// The smallest mean above 0 whose scale factor is at most the ceiling, by bisection over the
// ordered values (the bits of a positive double order as the doubles do).
std::int32_t LiteralFloorInt32(double filemean, double ceiling) {
  // The factor falls as the mean grows, so the values that pass form one stretch at the top, and
  // [low, high] keeps holding its lower end. For a file mean of 1000 and a ceiling of 3, 1000 /
  // 333 is over and 1000 / 334 is under, which gives 334. If no value passes, the result is
  // INT32_MAX.
  std::int64_t low = 1, high = INT32_MAX;
  while (low < high) {
    const std::int64_t mid = low + (high - low) / 2;
    if (filemean / static_cast<double>(mid) <= ceiling) high = mid;
    else low = mid + 1;
  }
  return static_cast<std::int32_t>(low);
}

double LiteralFloorDouble(double filemean, double ceiling) {
  // A file mean of 0 gives a factor of 0 for any positive mean, so the search would end at the
  // smallest subnormal; the rule has 0 here instead.
  if (filemean == 0.0) return 0.0;
  const auto value = [](std::int64_t bits) { return std::bit_cast<double>(bits); };
  // Bit pattern 1 is the smallest positive double, so the search covers the subnormals too and
  // still ends after some 63 halvings.
  std::int64_t low = 1, high = std::bit_cast<std::int64_t>(std::numeric_limits<double>::max());
  while (low < high) {
    const std::int64_t mid = low + (high - low) / 2;
    if (filemean / value(mid) <= ceiling) high = mid;
    else low = mid + 1;
  }
  return value(low);
}

// gain at 32-bit and double precision as stated: factor and product in double, 32-bit products
// clamped to +-INT32_MAX and truncated, those of 2^31 or more in magnitude counted.
template <SampleType T>
std::vector<T> LiteralGainPass(const std::vector<T>& x, int channels, const GainSettings& settings,
                               const FrameRange& range, std::int64_t* clips) {
  // Worked out again from the samples, not taken from the mean handed to the processor, so the
  // literal side doesn't depend on TypedStreamMean.
  double filemean = LiteralWholeMean(x, MeanKind::Magnitude);
  if (filemean == static_cast<double>(kNoMean)) filemean = 0.0;
  // A stream of INT32_MIN has a magnitude mean of 2^31, while its window means are clamped to 2^31
  // - 1. With this cap the two agree and the factor is exactly 1.
  if (std::is_same_v<T, std::int32_t>) filemean = std::min(filemean, 2147483647.0);
  std::optional<double> ceiling;
  // Decibels to a plain factor: 20 gives 10, 0 gives 1, and a negative setting gives a ceiling
  // below 1, which turns samples down.
  if (settings.maxgaindb) ceiling = std::pow(10.0, *settings.maxgaindb / 20.0);
  // `blockbytes` wins over `amplitude` when it is set. The window on each side is half of it: 400
  // bytes make 200 a side, which is 100 samples.
  const std::int64_t hw = settings.blockbytes.value_or(BlockBytesForAmplitude(settings.amplitude)) / 2;
  const auto rule = [&](T sample, T local) -> T {
    double used = static_cast<double>(local);
    // Where the ceiling is passed, the mean is replaced and the factor worked out anew, so the
    // factor may end slightly under the ceiling. With a file mean of 1000, a ceiling of 3 and a
    // local mean of 10, the factor of 100 becomes 1000 / 334, about 2.994. A local mean of 0 skips
    // this and gets the factor 1.
    if (ceiling && local > 0 && filemean / used > *ceiling)
      used = std::is_same_v<T, std::int32_t> ? LiteralFloorInt32(filemean, *ceiling) : LiteralFloorDouble(filemean, *ceiling);
    const double factor = used == 0 ? 1.0 : filemean / used;
    const double product = factor * static_cast<double>(sample);
    if constexpr (std::is_same_v<T, std::int32_t>) {
      // A product between INT32_MAX and 2^31 is clamped but not counted, since truncation alone
      // would bring it to INT32_MAX. INT32_MIN at a factor of 1 is counted and becomes -INT32_MAX.
      if (std::fabs(product) >= 2147483648.0) ++*clips;
      return static_cast<std::int32_t>(std::clamp(product, -2147483647.0, 2147483647.0));
    } else {
      return product;
    }
  };
  // The channels are interleaved and share one window: a frame is 2 * channels bytes in these
  // coordinates, and samples of every channel go into the same sums.
  return LiteralPass(x, ByteRange(range, 2 * channels), hw, MeanKind::Magnitude, MeanKeep::Clamp32767, rule);
}

// Double results: equal, both NaN, or within `absolute` plus `relative` of the literal's.
void ExpectNear(const std::vector<double>& got, const std::vector<double>& want, double absolute, double relative,
                const testing::Message& where) {
  ASSERT_EQ(got.size(), want.size()) << where;
  for (std::size_t i = 0; i < got.size(); ++i) {
    // Infinities need a test of their own because the difference of two equal ones is NaN, which
    // would fail the comparison below. A NaN or infinity in `got` against a finite literal value
    // does fail there, as it should.
    if (std::isnan(want[i]) || std::isinf(want[i])) {
      ASSERT_TRUE(std::isnan(want[i]) ? std::isnan(got[i]) : got[i] == want[i])
          << where << " at " << i << ": " << got[i] << " against " << want[i];
      continue;
    }
    ASSERT_LE(std::fabs(got[i] - want[i]), absolute + relative * std::fabs(want[i]))
        << where << " at " << i << ": " << got[i] << " against " << want[i];
  }
}

// Half windows in 16-bit byte coordinates, from one sample to 500. The last is longer than any
// stream here and doesn't fit in 32 bits, so each position falls under the rules for the stream's
// edges.
const std::int64_t kWidths[] = {2, 4, 6, 10, 16, 30, 64, 100, 250, 1000, std::int64_t{1} << 33};

// ---------------------------------------------------------------------------------------------
// 16-bit: the bytes of the 16-bit processors

TEST(TypedWindow, SixteenBitSmoothAndDetailGiveTheSixteenBitProcessorsBytesAndClipWhereThoseWrap) {
  std::mt19937 rng(7);
  std::int64_t wrapped = 0;
  for (int round = 0; round < 60; ++round) {
    const std::vector<std::int16_t> x = RandomSamples<std::int16_t>(rng, rng() % 400);
    const ByteVector data = BytesOf(x);
    for (const std::int64_t width : kWidths) {
      // Leaves out the 2^33 entry; the other widths are 1000 or less.
      if (width > 4000) continue;
      const TwoWindowSettings settings{width, RandomRange(rng, static_cast<std::int64_t>(x.size()))};
      // A function rather than a ready message, so that the text is built only when an assertion
      // fails.
      const auto where = [&] {
        return testing::Message() << "samples " << x.size() << " width " << width << " first " << settings.range.first
                                  << " last " << settings.range.last.value_or(-1);
      };
      VectorSink smooth16, detail16;
      ASSERT_TRUE(ProcessWhole(*MakeSmoothProcessor(1, settings, smooth16), Bytes(data)));
      ASSERT_TRUE(ProcessWhole(*MakeDetailProcessor(1, settings, detail16), Bytes(data)));
      ASSERT_EQ(RunWindow<std::int16_t>(WindowRule::LocalMean, settings, data, rng, nullptr), smooth16.bytes) << where();
      const ClipCounter clipped = NewCounter();
      const std::vector<std::int16_t> detail =
          SamplesOf<std::int16_t>(RunWindow<std::int16_t>(WindowRule::SampleMinusMean, settings, data, rng, clipped));
      const std::vector<std::int16_t> smooth = SamplesOf<std::int16_t>(smooth16.bytes);
      const std::vector<std::int16_t> wraps = SamplesOf<std::int16_t>(detail16.bytes);
      ASSERT_EQ(detail.size(), x.size()) << where();
      std::int64_t clips = 0;
      for (std::size_t i = 0; i < x.size(); ++i) {
        // Rebuilds the difference before clipping or wrapping. Outside the range both outputs are
        // copies, so nothing is subtracted. Both must be checked: -32768 with a mean of 5 clips
        // back to -32768 and looks like a copy, but the wrapped result is 32763 and shows that it
        // isn't one.
        const std::int32_t wide = x[i] - (detail[i] == x[i] && wraps[i] == x[i] ? 0 : smooth[i]);
        if (wide < -32768 || wide > 32767) {  // the 16-bit one wraps; this one clips
          ASSERT_EQ(wraps[i], Low16(wide)) << where() << " at " << i;
          ASSERT_EQ(detail[i], wide < 0 ? -32768 : 32767) << where() << " at " << i;
          ++clips;
        } else {
          ASSERT_EQ(detail[i], wraps[i]) << where() << " at " << i;
        }
      }
      EXPECT_EQ(clipped->load(), clips) << where();
      wrapped += clips;
    }
  }
  // Guards the test itself: without enough overflowing samples the clipping branch above would
  // hardly be tried.
  EXPECT_GT(wrapped, 100);
}

TEST(TypedWindow, SixteenBitGainGivesTheSixteenBitLevellersBytesAndClipCount) {
  std::mt19937 rng(11);
  std::int64_t clipped = 0;
  for (int round = 0; round < 160; ++round) {
    const int channels = 1 + static_cast<int>(rng() % 3);
    const std::size_t frames = rng() % 500;
    std::vector<std::int16_t> x = RandomSamples<std::int16_t>(rng, frames * static_cast<std::size_t>(channels));
    if (round % 4 == 0)  // quiet material, which gain raises to clipping
      for (std::int16_t& v : x) v = static_cast<std::int16_t>(v / 64);
    const ByteVector data = BytesOf(x);
    GainSettings settings;
    if (rng() % 4 == 0) settings.amplitude = static_cast<double>(rng() % 1000) / 1000.0;
    else settings.blockbytes = 4 * static_cast<std::int32_t>(1 + rng() % 300);
    if (rng() % 3 != 0) settings.maxgaindb = static_cast<double>(rng() % 40) - 6.0;
    const FrameRange range = RandomRange(rng, static_cast<std::int64_t>(frames));
    StreamMean whole;
    whole.Add(Bytes(data));
    // For an empty or all-zero stream this is kNoMean, and both processors are handed it as it is.
    const std::int32_t filemean = whole.Mean(MeanKind::Magnitude);
    ASSERT_EQ(WholeMean<std::int16_t>(data, MeanKind::Magnitude), static_cast<double>(filemean));

    GainSettings sixteen = settings;
    // The two runs count apart, so that their totals can be compared.
    sixteen.clipped = NewCounter();
    VectorSink expected;
    ASSERT_TRUE(ProcessWhole(*MakeGainProcessor(channels, sixteen, range, filemean, expected), Bytes(data)));
    GainSettings typed = settings;
    typed.clipped = NewCounter();
    const ByteVector got = RunGain<std::int16_t>(channels, typed, range, static_cast<double>(filemean), data, rng);
    ASSERT_EQ(got, expected.bytes) << "channels " << channels << " frames " << frames << " block "
                                   << settings.blockbytes.value_or(-1) << " ceiling " << settings.maxgaindb.value_or(-99);
    ASSERT_EQ(typed.clipped->load(), sixteen.clipped->load());
    clipped += typed.clipped->load();
  }
  EXPECT_GT(clipped, 100);
}

// ---------------------------------------------------------------------------------------------
// 32-bit and double: the literal rule

template <SampleType T>
void CheckWindowAgainstTheLiteralRule(std::uint32_t seed, double tolerance) {
  std::mt19937 rng(seed);
  int spilled = 0;
  for (int round = 0; round < 40; ++round) {
    // In every fifth round double streams carry NaN and infinities; integer streams ignore the
    // flag. A processor with running sums has to come clean once such a value leaves its window,
    // since the literal sums don't remember it.
    const std::vector<T> x = RandomSamples<T>(rng, rng() % 500, round % 5 == 4);
    const ByteVector data = BytesOf(x);
    for (const std::int64_t width : kWidths) {
      const TwoWindowSettings settings{width, RandomRange(rng, static_cast<std::int64_t>(x.size()))};
      const EffectRange range = ByteRange(settings.range, 2);
      // Now and then a memory bound of a few samples: the held tail goes to the temporary file.
      const std::int64_t bound = rng() % 4 == 0 ? std::int64_t{1} << (4 + rng() % 8) : SpillQueue::kDefaultMemoryBound;
      // Counts the cases set up to overflow the memory bound, with bounds of 16 to 2048 bytes
      // against a wide window and a long stream. It doesn't observe the spilling itself.
      spilled += bound < SpillQueue::kDefaultMemoryBound && width >= 100 && x.size() > 300 ? 1 : 0;
      const auto where = testing::Message() << "samples " << x.size() << " width " << width << " sv " << range.sv
                                            << " ev " << range.ev << " bound " << bound;
      const std::vector<T> smooth = SamplesOf<T>(RunWindow<T>(WindowRule::LocalMean, settings, data, rng, nullptr, bound));
      const ClipCounter clipped = NewCounter();
      const std::vector<T> detail =
          SamplesOf<T>(RunWindow<T>(WindowRule::SampleMinusMean, settings, data, rng, clipped, bound));
      std::int64_t clips = 0;
      // `Low16` has no effect here: KeepLiteral looks at `keep` for 16-bit samples alone.
      const std::vector<T> literalsmooth =
          LiteralPass(x, range, width, MeanKind::Plain, MeanKeep::Low16, [](T, T local) { return local; });
      const std::vector<T> literaldetail =
          LiteralPass(x, range, width, MeanKind::Plain, MeanKeep::Low16, LiteralDifference<T>{&clips});
      if constexpr (std::is_integral_v<T>) {
        ASSERT_EQ(smooth, literalsmooth) << where;
        ASSERT_EQ(detail, literaldetail) << where;
        ASSERT_EQ(clipped->load(), clips) << where;
      } else {
        // The tolerance is absolute because window sums cancel: a mean close to 0 can come from
        // samples near 4.0, and a relative bound would then ask for too much.
        ExpectNear(smooth, literalsmooth, tolerance, 0.0, where);
        ExpectNear(detail, literaldetail, tolerance, 0.0, where);
        ASSERT_EQ(clipped->load(), 0) << where;
        // However the stream is cut, the bytes are those of the whole stream in one block.
        VectorSink whole;
        ASSERT_TRUE(ProcessWhole(*MakeTypedWindowMono<T>(WindowRule::LocalMean, settings, whole, nullptr, bound), Bytes(data)));
        ASSERT_EQ(BytesOf(smooth), whole.bytes) << where;
      }
    }
  }
  EXPECT_GT(spilled, 10);
}

TEST(TypedWindow, ThirtyTwoBitSmoothAndDetailFollowTheLiteralRuleInAnyBlocks) {
  CheckWindowAgainstTheLiteralRule<std::int32_t>(23, 0.0);
}

// The window sums are compensated: a mean's error stays a few units in the last place of the
// stream's largest values (4.0 here), far under the 1e-13 allowed.
TEST(TypedWindow, DoubleSmoothAndDetailFollowTheLiteralRuleInAnyBlocks) { CheckWindowAgainstTheLiteralRule<double>(29, 1e-13); }

// Half windows longer than the blocks the sliding loop works in (1024 positions): each block
// reads its behind means back from the ring where blocks before it kept them.
template <SampleType T>
void CheckWindowsWiderThanABlock(std::uint32_t seed) {
  std::mt19937 rng(seed);
  for (int round = 0; round < 2; ++round) {
    // At least 3500 samples, so that even with 1500 on each side there are positions in the middle
    // with both windows whole.
    const std::vector<T> x = RandomSamples<T>(rng, 3500 + rng() % 1500, round == 1);
    const ByteVector data = BytesOf(x);
    for (const std::int64_t halfwindow : {1100, 1500}) {
      // The range is drawn from a quarter of the length, so its start falls in the first part of
      // the stream and, when the end stays open, most positions get the rule.
      const TwoWindowSettings settings{2 * halfwindow, RandomRange(rng, static_cast<std::int64_t>(x.size()) / 4)};
      const ClipCounter clipped = NewCounter();
      const std::vector<T> detail =
          SamplesOf<T>(RunWindow<T>(WindowRule::SampleMinusMean, settings, data, rng, clipped));
      std::int64_t clips = 0;
      const std::vector<T> literaldetail = LiteralPass(x, ByteRange(settings.range, 2), settings.width, MeanKind::Plain,
                                                       MeanKeep::Low16, LiteralDifference<T>{&clips});
      GainSettings gain;
      // Gives gain the same window as detail: 4 * 1100 bytes halve to 2200 a side, which is 1100
      // samples.
      gain.blockbytes = static_cast<std::int32_t>(4 * halfwindow);
      if (rng() % 2 == 0) gain.maxgaindb = 12.0;
      gain.clipped = NewCounter();
      const std::vector<T> levelled =
          SamplesOf<T>(RunGain<T>(1, gain, settings.range, WholeMean<T>(data, MeanKind::Magnitude), data, rng));
      std::int64_t gainclips = 0;
      const std::vector<T> literallevelled = LiteralGainPass(x, 1, gain, settings.range, &gainclips);
      const auto where = testing::Message() << "samples " << x.size() << " half window " << halfwindow;
      if constexpr (std::is_integral_v<T>) {
        ASSERT_EQ(detail, literaldetail) << where;
        ASSERT_EQ(clipped->load(), clips) << where;
        ASSERT_EQ(levelled, literallevelled) << where;
        ASSERT_EQ(gain.clipped->load(), gainclips) << where;
      } else {
        ExpectNear(detail, literaldetail, 1e-13, 0.0, where);
        // Gain multiplies, so its error grows with the result and the bound is relative; the tiny
        // absolute part only leaves room for results at or next to 0.
        ExpectNear(levelled, literallevelled, 1e-300, 1e-12, where);
        VectorSink whole;
        ASSERT_TRUE(ProcessWhole(*MakeTypedWindowMono<T>(WindowRule::SampleMinusMean, settings, whole, nullptr,
                                                         SpillQueue::kDefaultMemoryBound),
                                 Bytes(data)));
        ASSERT_EQ(BytesOf(detail), whole.bytes) << where;
      }
    }
  }
}

TEST(TypedWindow, WindowsWiderThanABlockFollowTheLiteralRule) {
  CheckWindowsWiderThanABlock<std::int32_t>(41);
  CheckWindowsWiderThanABlock<double>(43);
}

template <SampleType T>
void CheckGainAgainstTheLiteralRule(std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::int64_t clipped = 0;
  for (int round = 0; round < 120; ++round) {
    const int channels = 1 + static_cast<int>(rng() % 3);
    const std::size_t frames = rng() % 400;
    std::vector<T> x = RandomSamples<T>(rng, frames * static_cast<std::size_t>(channels), round % 5 == 4);
    if (round % 3 == 0)  // quiet material, which gain raises to clipping
      for (T& v : x) v = static_cast<T>(v / 4096);
    const ByteVector data = BytesOf(x);
    GainSettings settings;
    if (rng() % 4 == 0) settings.amplitude = static_cast<double>(rng() % 1000) / 1000.0;
    else settings.blockbytes = 4 * static_cast<std::int32_t>(1 + rng() % 300);
    if (rng() % 3 != 0) settings.maxgaindb = static_cast<double>(rng() % 40) - 6.0;
    settings.clipped = NewCounter();
    const FrameRange range = RandomRange(rng, static_cast<std::int64_t>(frames));
    // The processor gets the streaming mean, while LiteralGainPass works out its own, so for
    // integers a wrong mean would show up in the samples as well.
    const double filemean = WholeMean<T>(data, MeanKind::Magnitude);
    const std::vector<T> got = SamplesOf<T>(RunGain<T>(channels, settings, range, filemean, data, rng));
    std::int64_t clips = 0;
    const std::vector<T> want = LiteralGainPass(x, channels, settings, range, &clips);
    const auto where = testing::Message() << "channels " << channels << " frames " << frames << " block "
                                          << settings.blockbytes.value_or(-1) << " ceiling "
                                          << settings.maxgaindb.value_or(-99) << " file mean " << filemean;
    if constexpr (std::is_integral_v<T>) {
      ASSERT_EQ(got, want) << where;
    } else {
      ExpectNear(got, want, 1e-300, 1e-12, where);
      VectorSink whole;
      ASSERT_TRUE(ProcessWhole(*MakeTypedGain<T>(channels, settings, range, filemean, whole), Bytes(data)));
      ASSERT_EQ(BytesOf(got), whole.bytes) << where;
    }
    // The literal double rule doesn't touch `clips`, so for doubles this asks that the processor
    // counted nothing.
    ASSERT_EQ(settings.clipped->load(), clips) << where;
    clipped += clips;
  }
  if (std::is_integral_v<T>) {
    EXPECT_GT(clipped, 100);
  }
}

TEST(TypedWindow, ThirtyTwoBitGainFollowsTheLiteralRuleWithItsCeilingAndClipCount) {
  CheckGainAgainstTheLiteralRule<std::int32_t>(31);
}

TEST(TypedWindow, DoubleGainFollowsTheLiteralRuleAndClipsNothing) { CheckGainAgainstTheLiteralRule<double>(37); }

// A long loud stretch and then a quiet one: a running double sum that kept the roundings of the
// loud samples (about 1e-15 of a window sum over millions of steps) would be off by far more than
// the quiet stretch's means allow; the compensated sums stay within 1e-20 of the direct sums.
TEST(TypedWindow, DoubleMeansDoNotDriftOverALongStream) {
  std::mt19937 rng(61);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::vector<double> x(3000000);
  // The first 2,500,000 samples are at full scale and the rest a million times smaller, so an
  // error left over from the loud part would stand out in the quiet means.
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = unit(rng) * (i < 2500000 ? 1.0 : 1e-6);
  const TwoWindowSettings settings{2000, FrameRange{}};  // 1000 samples a side
  VectorSink sink;
  const ByteVector data = BytesOf(x);
  // Blocks of 4093 doubles, which is no multiple of 1024, so the block ends keep shifting against
  // the processor's own blocks.
  ASSERT_TRUE(ProcessInBlocks(*MakeTypedWindowMono<double>(WindowRule::LocalMean, settings, sink, nullptr,
                                                           SpillQueue::kDefaultMemoryBound),
                              Bytes(data), 8 * 4093));
  const std::vector<double> smooth = SamplesOf<double>(sink.bytes);
  ASSERT_EQ(smooth.size(), x.size());
  for (int k = 0; k < 500; ++k) {
    // At least 10,000 samples past the change and 10,000 before the end, so both windows of 1000
    // lie wholly in the quiet part and no edge rule applies.
    const std::int64_t i = 2510000 + static_cast<std::int64_t>(rng() % 480000);
    // The same two runs LiteralPass would take, worked out at 500 places only, since each costs
    // 2000 additions.
    const double want = LiteralLocal(LiteralMean(x, 2 * (i - 1000), 2000, MeanKind::Plain, MeanKeep::Low16),
                                     LiteralMean(x, 2 * i, 2000, MeanKind::Plain, MeanKeep::Low16));
    ASSERT_NEAR(smooth[static_cast<std::size_t>(i)], want, 1e-20) << i;
  }
}

// A double product past full scale stays as it is: a loud sample in a quiet stretch of a loud
// stream is raised far past 1.0.
TEST(TypedWindow, DoubleGainKeepsAProductPastFullScale) {
  std::vector<double> x(4000, 0.5);
  // The file mean is about 0.255. Around sample 3000 the mean behind is 0.01 and the one in front,
  // which holds the 0.9, about 0.019, so the local mean is about 0.0145. That makes a factor of
  // nearly 18 and a product of about 16, well above the 10 asked for.
  std::fill(x.begin() + 2000, x.end(), 0.01);
  x[3000] = 0.9;
  GainSettings settings;
  settings.blockbytes = 400;  // 100 samples
  VectorSink sink;
  const ByteVector data = BytesOf(x);
  ASSERT_TRUE(ProcessWhole(*MakeTypedGain<double>(1, settings, FrameRange{}, WholeMean<double>(data, MeanKind::Magnitude), sink),
                           Bytes(data)));
  EXPECT_GT(SamplesOf<double>(sink.bytes)[3000], 10.0);
}

// ---------------------------------------------------------------------------------------------
// smooth + detail, and detail on hot material

TEST(TypedWindow, SmoothPlusDetailGivesTheInputBack) {
  std::mt19937 rng(41);
  for (int round = 0; round < 30; ++round) {
    // 32-bit samples within 2^30 of 0: no difference can pass the range, so the sum is exact.
    std::vector<std::int32_t> x = RandomSamples<std::int32_t>(rng, 1 + rng() % 2000);
    // Halving leaves -2^30 to 2^30 - 1, and the means stay in that range too. The largest
    // difference is then 2^31 - 1, which just fits.
    for (std::int32_t& v : x) v /= 2;
    const std::vector<double> y = RandomSamples<double>(rng, 1 + rng() % 2000);
    for (const std::int64_t width : kWidths) {
      const TwoWindowSettings settings{width, RandomRange(rng, static_cast<std::int64_t>(x.size()))};
      const ClipCounter clipped = NewCounter();
      const auto smooth = SamplesOf<std::int32_t>(RunWindow<std::int32_t>(WindowRule::LocalMean, settings, BytesOf(x), rng, nullptr));
      const auto detail = SamplesOf<std::int32_t>(
          RunWindow<std::int32_t>(WindowRule::SampleMinusMean, settings, BytesOf(x), rng, clipped));
      ASSERT_EQ(clipped->load(), 0);
      for (std::size_t i = 0; i < x.size(); ++i) {
        // Outside the range both outputs are the sample itself and would add up to twice its
        // value. Inside the range both can equal it only when it is 0, where either branch gives
        // the same answer.
        const bool copied = smooth[i] == x[i] && detail[i] == x[i];
        ASSERT_EQ(copied ? x[i] : std::int64_t{smooth[i]} + detail[i], x[i]) << "width " << width << " at " << i;
      }
      // Doubles: the difference is rounded once, so the sum is within 2^-52 (|x| + |mean|) of x.
      const TwoWindowSettings whole{width, FrameRange{}};
      // For doubles the range is left at its default, so no position is a plain copy and the sum
      // can be checked at each one.
      const auto smoothd = SamplesOf<double>(RunWindow<double>(WindowRule::LocalMean, whole, BytesOf(y), rng, nullptr));
      const auto detaild = SamplesOf<double>(RunWindow<double>(WindowRule::SampleMinusMean, whole, BytesOf(y), rng, nullptr));
      for (std::size_t i = 0; i < y.size(); ++i) {
        // Added in long double so that, where that type is wider, the check adds no rounding of
        // its own.
        const long double sum = static_cast<long double>(smoothd[i]) + detaild[i];
        ASSERT_LE(std::fabs(static_cast<double>(sum - y[i])), std::ldexp(std::fabs(y[i]) + std::fabs(smoothd[i]), -52))
            << "width " << width << " at " << i;
      }
    }
  }
}

// Short pulses at full scale against long runs at the other extreme: the difference at every
// pulse passes the range, is clipped and counted.
TEST(TypedWindow, DetailOnHotThirtyTwoBitMaterialClipsAndCounts) {
  std::vector<std::int32_t> x;
  for (int cycle = 0; cycle < 100; ++cycle) {
    const bool high = cycle < 50;  // pulses up, then pulses down
    // A full cycle is 40 samples, as many as the two windows of 20 hold together. Around a pulse
    // in mid-run 4 of the 40 are high and 36 low, so the mean is about -0.8 of full scale and the
    // difference about 1.8, far past the range.
    x.insert(x.end(), 4, high ? INT32_MAX : INT32_MIN);
    x.insert(x.end(), 36, high ? INT32_MIN : INT32_MAX);
  }
  std::mt19937 rng(43);
  const TwoWindowSettings settings{40, FrameRange{}};
  const ClipCounter clipped = NewCounter();
  const auto detail = SamplesOf<std::int32_t>(RunWindow<std::int32_t>(WindowRule::SampleMinusMean, settings, BytesOf(x), rng, clipped));
  std::int64_t clips = 0;
  EXPECT_EQ(detail, LiteralPass(x, ByteRange(settings.range, 2), settings.width, MeanKind::Plain, MeanKeep::Low16,
                                LiteralDifference<std::int32_t>{&clips}));
  EXPECT_EQ(clipped->load(), clips);
  // There are 400 pulse samples; the limit leaves room for those at the start and at the turn from
  // high to low pulses, where the windows hold another mix.
  EXPECT_GT(clips, 300);
  // No result wrapped: a positive sample never gives a negative difference at full scale.
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (detail[i] == INT32_MIN) {
      EXPECT_LT(x[i], 0) << i;
    }
    if (detail[i] == INT32_MAX) {
      EXPECT_GT(x[i], 0) << i;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The whole-stream mean and the pieces of the rules

TEST(TypedWindow, TheWholeStreamMeanIsTheSixteenBitOneAndTheLiteralOneInAnyBlocks) {
  std::mt19937 rng(47);
  for (int round = 0; round < 200; ++round) {
    const std::size_t count = round < 3 ? 0 : rng() % 3000;
    // The argument serves only to carry the sample type into the generic lambda; its value isn't
    // used.
    const auto fill = [&](auto zero) {
      using T = decltype(zero);
      std::vector<T> x = RandomSamples<T>(rng, count);
      if (round % 10 == 1) std::fill(x.begin(), x.end(), T{0});  // nothing for the magnitude to count
      // The magnitude mean is then 2^31, which doesn't fit in 32 bits and has to come out whole as
      // a double.
      if (round % 10 == 2 && std::is_same_v<T, std::int32_t>) std::fill(x.begin(), x.end(), static_cast<T>(INT32_MIN));
      return x;
    };
    const auto check = [&](auto zero) {
      using T = decltype(zero);
      const std::vector<T> x = fill(zero);
      const ByteVector data = BytesOf(x);
      TypedStreamMean<T> mean;
      StreamMean sixteen;
      std::size_t at = 0;
      for (const std::size_t n : RandomCuts(rng, x.size())) {
        mean.Add(Bytes(data).subspan(at, n * sizeof(T)));
        // Fed the same bytes whatever T is, but its result is used only when they really are
        // 16-bit samples.
        sixteen.Add(Bytes(data).subspan(at, n * sizeof(T)));
        at += n * sizeof(T);
      }
      for (const MeanKind kind : {MeanKind::Plain, MeanKind::Magnitude}) {
        const double want = std::is_same_v<T, std::int16_t> ? static_cast<double>(sixteen.Mean(kind))
                                                            : LiteralWholeMean(x, kind);
        if (std::is_same_v<T, double>) {
          EXPECT_NEAR(mean.Mean(kind), want, 1e-15) << count;
        } else {
          EXPECT_EQ(mean.Mean(kind), want) << count;
        }
        // The 16-bit mean is held to both references, which also ties StreamMean to the literal
        // version.
        if (std::is_same_v<T, std::int16_t>) {
          EXPECT_EQ(mean.Mean(kind), LiteralWholeMean(x, kind)) << count;
        }
      }
    };
    check(std::int16_t{});
    check(std::int32_t{});
    check(double{});
  }
  // An empty stream has nothing to count, as the 16-bit mean has it.
  EXPECT_EQ(TypedStreamMean<double>().Mean(MeanKind::Plain), static_cast<double>(StreamMean().Mean(MeanKind::Plain)));
  EXPECT_EQ(TypedStreamMean<std::int32_t>().Mean(MeanKind::Magnitude), static_cast<double>(kNoMean));
}

TEST(TypedWindow, TheQuotientIsExactNearEveryMultiple) {
  std::mt19937_64 rng(53);
  for (int round = 0; round < 200000; ++round) {
    // Small divisors and ones up to 2^31 take turns, as a window may hold a few samples or very
    // many.
    const std::int64_t d = 1 + static_cast<std::int64_t>(rng() % (round % 2 == 0 ? 5000 : std::uint64_t{1} << 31));
    const std::int64_t q = static_cast<std::int64_t>(rng() % (std::uint64_t{1} << 32)) - (std::int64_t{1} << 31);
    // Lands within 2 of a multiple of `d`, where a quotient found through a rounded reciprocal is
    // likeliest to be off by one. With d 7 and q 3 the sums 19 to 23 must give 2, 2, 3, 3, 3. The
    // clamp keeps the sum under 2^62 in magnitude.
    const std::int64_t sum = std::clamp<std::int64_t>(q * d + static_cast<std::int64_t>(rng() % 5) - 2,
                                                      -(std::int64_t{1} << 62) + 1, (std::int64_t{1} << 62) - 1);
    ASSERT_EQ(typed_window::TruncatedQuotient(sum, d, 1.0 / static_cast<double>(d)), sum / d) << sum << " / " << d;
  }
}

TEST(TypedWindow, TheGainFloorIsTheSmallestMeanWithinTheCeiling) {
  std::mt19937 rng(59);
  for (int round = 0; round < 2000; ++round) {
    // Goes up to about 5e10, far above INT32_MAX, so with a low ceiling no 32-bit mean passes and
    // both sides must settle on INT32_MAX.
    const double filemean = round % 7 == 0 ? 0.0 : std::ldexp(static_cast<double>(rng() % 100000 + 1), static_cast<int>(rng() % 20));
    // Ceilings from 0.1 to just under 1000, so factors that turn down are tried as well as those
    // that raise.
    const double ceiling = std::pow(10.0, (static_cast<double>(rng() % 800) - 200.0) / 200.0);
    EXPECT_EQ(typed_window::GainFloorInt32(filemean, ceiling), LiteralFloorInt32(filemean, ceiling)) << filemean << " " << ceiling;
    // Dividing by 2^31 is exact and brings the same file means to the scale of double samples.
    const double unit = filemean / 2147483648.0;
    EXPECT_EQ(typed_window::GainFloorDouble(unit, ceiling), LiteralFloorDouble(unit, ceiling)) << unit << " " << ceiling;
  }
}

}  // namespace
