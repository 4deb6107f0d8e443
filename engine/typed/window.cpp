#include "typed/window.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "gain.h"
#include "local_mean.h"
#include "spill_queue.h"

namespace typed_window {
namespace {

using Index = std::int64_t;  // a sample's place in the stream
__extension__ using Int128 = __int128;

// A stretch of the stream in memory: samples of T from the stream's sample `origin` on.
template <SampleType T>
struct View {
  const std::uint8_t* bytes = nullptr;
  Index origin = 0;
  Index count = 0;

  T At(Index i) const { return LoadSampleOf<T>(bytes + (i - origin) * static_cast<Index>(sizeof(T))); }
  Bytes Span(Index from, Index to) const {
    return Bytes(bytes + (from - origin) * static_cast<Index>(sizeof(T)), static_cast<std::size_t>(to - from) * sizeof(T));
  }
};

// ---------------------------------------------------------------------------------------------
// Window sums

// The exact running sum of an integer window (of magnitudes, for Magnitude) and its zero samples.
template <SampleType T, MeanKind kind, class Wide>
class IntegerSum {
 public:
  using Quotient = Wide;

  void Clear() { sum_ = zeros_ = 0; }
  void Add(T x) {
    sum_ += Value(x);
    if constexpr (kind == MeanKind::Magnitude) zeros_ += x == 0;
  }
  void Drop(T x) {
    sum_ -= Value(x);
    if constexpr (kind == MeanKind::Magnitude) zeros_ -= x == 0;
  }
  // One sample in, one out.
  void Slide(T in, T out) {
    sum_ += Value(in) - Value(out);
    if constexpr (kind == MeanKind::Magnitude) zeros_ += static_cast<Index>(in == 0) - static_cast<Index>(out == 0);
  }
  Index Zeros() const { return zeros_; }
  // The sum as a double, for the block loops (exact: they run only where it is below 2^51).
  double Numerator() const { return static_cast<double>(sum_); }
  // n slides, the samples coming in at `enter` and going out at `leave`, noting after each the
  // numerator and (for Magnitude) the zero samples.
  void SlideAlong(const std::uint8_t* enter, const std::uint8_t* leave, Index n, double* numerators,
                  std::int32_t* zerocounts, double*) {
    for (Index k = 0; k < n; ++k) {
      Slide(LoadSampleOf<T>(enter + k * Index{sizeof(T)}), LoadSampleOf<T>(leave + k * Index{sizeof(T)}));
      numerators[k] = Numerator();
      if constexpr (kind == MeanKind::Magnitude) zerocounts[k] = static_cast<std::int32_t>(zeros_);
    }
  }
  // The sum over d (> 0), truncated toward zero.
  Wide Divide(Index d) {
    if constexpr (std::is_same_v<Wide, std::int64_t>) {
      if (d != divisor_) {
        divisor_ = d;
        reciprocal_ = 1.0 / static_cast<double>(d);
      }
      // A mean is below 2^31 + 1 in magnitude: for d below 2^20 the product through the
      // reciprocal is exact after truncation (ExactQuotient's argument, window_mean.h, with
      // quotients up to 2^31: an error of at most 2^-21 against a distance of 0.5 / d > 2^-21).
      if (d < kShortDivisor) return ExactQuotient(sum_, reciprocal_);
      return TruncatedQuotient(sum_, d, reciprocal_);
    } else {
      return sum_ / d;
    }
  }

 private:
  static std::int64_t Value(T x) {
    const auto v = static_cast<std::int64_t>(x);
    return kind == MeanKind::Magnitude && v < 0 ? -v : v;
  }

  static constexpr Index kShortDivisor = Index{1} << 20;

  Wide sum_ = 0;
  Index zeros_ = 0;
  Index divisor_ = 1;
  double reciprocal_ = 1.0;
};

// The running sum of a double window, compensated: `sum_ + carry_` is the exact sum but for the
// roundings of the carry itself, which is tiny. Samples that are not finite stay out of it and are
// counted instead, so the sum is whole again once they have left the window.
template <MeanKind kind>
class DoubleSum {
 public:
  using Quotient = double;

  void Clear() { *this = DoubleSum(); }
  void Add(double x) { Put(x, 1); }
  void Drop(double x) { Put(x, -1); }
  void Slide(double in, double out) {
    const double a = Value(in), b = Value(out);
    if (!std::isfinite(a) || !std::isfinite(b)) {
      Add(in);
      Drop(out);
      return;
    }
    if constexpr (kind == MeanKind::Magnitude)
      zeros_ += static_cast<Index>(in == 0.0) - static_cast<Index>(out == 0.0);
    double error = 0.0;
    const double step = TwoSum(a, -b, error);
    double error2 = 0.0;
    sum_ = TwoSum(sum_, step, error2);
    carry_ += error + error2;
  }
  Index Zeros() const { return zeros_; }
  // What Divide divides: the sum, or a NaN or an infinity where the window holds one.
  double Numerator() const {
    if (nans_ != 0 || (highs_ != 0 && lows_ != 0)) return std::numeric_limits<double>::quiet_NaN();
    if (highs_ != 0) return std::numeric_limits<double>::infinity();
    if (lows_ != 0) return -std::numeric_limits<double>::infinity();
    return sum_ + carry_;
  }
  double Divide(Index d) const { return Numerator() / static_cast<double>(d); }
  // n slides as Slide makes them, the samples coming in at `enter` and going out at `leave`,
  // noting after each the numerator and (for Magnitude) the zero samples. Where every sample is
  // finite, each step in - out and its rounding error are formed first in a loop over the block
  // (in `numerators` and `errors`), which the compiler vectorizes, then added to the sum in turn:
  // the same operations in the same order as Slide's.
  void SlideAlong(const std::uint8_t* enter, const std::uint8_t* leave, Index n, double* __restrict numerators,
                  std::int32_t* zerocounts, double* __restrict errors) {
    for (Index k = 0; k < n; ++k) {
      const double a = Value(LoadSampleOf<double>(enter + k * Index{8}));
      const double b = Value(LoadSampleOf<double>(leave + k * Index{8}));
      double error = 0.0;
      numerators[k] = TwoSum(a, -b, error);
      errors[k] = error;
    }
    // Then the sum in turn, in locals, kept only where every step was finite: a sample that is
    // not finite makes its step a NaN or an infinity (as does a step past the largest double),
    // and Slide takes such a block one sample at a time. The samples that are not finite in the
    // window stay in it through the block, or none is there.
    constexpr double kMax = std::numeric_limits<double>::max();
    const double special = Numerator();
    const bool whole = std::isfinite(special);
    double sum = sum_, carry = carry_;
    bool outside = false;
    for (Index k = 0; k < n; ++k) {
      outside |= !(std::fabs(numerators[k]) <= kMax);
      double error2 = 0.0;
      sum = TwoSum(sum, numerators[k], error2);
      carry += errors[k] + error2;
      numerators[k] = whole ? sum + carry : special;
    }
    if (outside) {
      for (Index k = 0; k < n; ++k) {
        Slide(LoadSampleOf<double>(enter + k * Index{8}), LoadSampleOf<double>(leave + k * Index{8}));
        numerators[k] = Numerator();
        if constexpr (kind == MeanKind::Magnitude) zerocounts[k] = static_cast<std::int32_t>(zeros_);
      }
      return;
    }
    sum_ = sum;
    carry_ = carry;
    if constexpr (kind == MeanKind::Magnitude) {
      for (Index k = 0; k < n; ++k) {
        const double in = LoadSampleOf<double>(enter + k * Index{8}), out = LoadSampleOf<double>(leave + k * Index{8});
        zeros_ += static_cast<Index>(in == 0.0) - static_cast<Index>(out == 0.0);
        zerocounts[k] = static_cast<std::int32_t>(zeros_);
      }
    }
  }

 private:
  static double Value(double x) { return kind == MeanKind::Magnitude ? std::fabs(x) : x; }
  // a + b rounded, with its rounding error in `error` (exact: a + b == sum + error).
  static double TwoSum(double a, double b, double& error) {
    const double sum = a + b;
    const double bb = sum - a;
    error = (a - (sum - bb)) + (b - bb);
    return sum;
  }
  void Put(double x, int sign) {
    if constexpr (kind == MeanKind::Magnitude) zeros_ += sign * static_cast<Index>(x == 0.0);
    const double v = Value(x);
    if (!std::isfinite(v)) {
      (std::isnan(v) ? nans_ : v > 0 ? highs_ : lows_) += sign;
      return;
    }
    double error = 0.0;
    sum_ = TwoSum(sum_, sign > 0 ? v : -v, error);
    carry_ += error;
  }

  double sum_ = 0.0;
  double carry_ = 0.0;
  Index zeros_ = 0;
  Index nans_ = 0, highs_ = 0, lows_ = 0;  // NaNs, +infinities, -infinities in the window
};

// A window mean kept in the sample type: 16-bit as KeepMean<keep> keeps it, 32-bit saturated,
// double as it is.
template <SampleType T, MeanKeep keep, class Quotient>
T KeepWindowMean(Quotient q) {
  if constexpr (std::is_same_v<T, std::int16_t>) {
    return KeepMean<keep>(static_cast<std::int64_t>(q));
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return static_cast<std::int32_t>(std::clamp<Quotient>(q, INT32_MIN, INT32_MAX));
  } else {
    return q;
  }
}

template <SampleType T>
T LocalMeanOf(T behind, T front) {
  if constexpr (std::is_same_v<T, std::int16_t>) {
    return LocalMean(behind, front);
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    // (front + behind) / 2 truncated toward zero: the sum (below 2^32) and its half are exact in
    // a double, and the loops over blocks vectorize the double form.
    return static_cast<std::int32_t>((static_cast<double>(front) + static_cast<double>(behind)) * 0.5);
  } else {
    return (front + behind) / 2;
  }
}

// A window mean as the block loops form it, from the window's numerator (Numerator()) and its
// divisor d > 0 with `reciprocal` = 1 / d: an integer sum (below 2^51) truncated as ExactQuotient
// does and kept as KeepWindowMean keeps it (32-bit: capped before the truncation, which comes to
// the same), a double divided by d as DoubleSum::Divide does.
template <SampleType T, MeanKeep keep>
T BlockMean(double numerator, double d, double reciprocal) {
  if constexpr (std::is_same_v<T, double>) {
    return numerator / d;
  } else {
    const double quotient = (numerator + std::copysign(0.5, numerator)) * reciprocal;
    if constexpr (std::is_same_v<T, std::int16_t>) {
      return KeepMean<keep>(static_cast<std::int32_t>(quotient));
    } else {
      // Only a magnitude mean passes INT32_MAX (2^31, of samples all INT32_MIN); no quotient
      // truncates below INT32_MIN.
      constexpr double kHigh = 2147483647.0;
      return static_cast<std::int32_t>(quotient < kHigh ? quotient : kHigh);
    }
  }
}

// The means of n windows from their numerators and divisors (0 for a divisor of 0 or less). One
// reciprocal serves a block whose windows all count the same samples.
template <SampleType T, MeanKeep keep>
void BlockMeans(const double* numerators, const std::int32_t* divisors, Index n, T* means) {
  std::int32_t changes = 0;
  for (Index k = 0; k < n; ++k) changes |= divisors[k] ^ divisors[0];
  if (changes == 0) {
    if (divisors[0] <= 0) {
      std::fill(means, means + n, T{0});
      return;
    }
    const auto d = static_cast<double>(divisors[0]);
    const double reciprocal = 1.0 / d;
    for (Index k = 0; k < n; ++k) means[k] = BlockMean<T, keep>(numerators[k], d, reciprocal);
    return;
  }
  for (Index k = 0; k < n; ++k) {
    const std::int32_t count = divisors[k];
    const auto d = static_cast<double>(count > 1 ? count : 1);
    means[k] = BlockMean<T, keep>(numerators[k], d, 1.0 / d);
  }
  for (Index k = 0; k < n; ++k)  // a window with nothing to count
    if (divisors[k] <= 0) means[k] = T{0};
}

// Copies n entries into a ring of mask + 1 entries from entry `at` on (wrapping), or out of it.
template <class T>
void CopyIntoRing(T* ring, Index mask, Index at, const T* from, Index n) {
  const Index start = at & mask;
  const Index first = std::min(n, mask + 1 - start);
  std::copy(from, from + first, ring + start);
  std::copy(from + first, from + n, ring);
}
template <class T>
void CopyOutOfRing(const T* ring, Index mask, Index at, T* to, Index n) {
  const Index start = at & mask;
  const Index first = std::min(n, mask + 1 - start);
  std::copy(ring + start, ring + start + first, to);
  std::copy(ring, ring + (n - first), to + first);
}

// A window [a_, b_) of the stream with its running sum, moved along the stream.
template <SampleType T, MeanKind kind, MeanKeep keep, class Sum>
class Window {
 public:
  // Moves to [a, b): by the samples that leave and enter it where it can (they lie in `view`),
  // else summed afresh. A step of one sample is the sliding loop's own step, so that a double
  // sum goes through the same roundings whichever loop moves it, however the stream is cut.
  void MoveTo(const View<T>& view, Index a, Index b) {
    const bool slides = a >= a_ && b >= b_ && a <= b_ && (a_ >= view.origin || a_ == a);
    if (slides && a == a_ + 1 && b == b_ + 1) {
      Slide(view.At(b_), view.At(a_));
      return;
    }
    if (!slides) {
      sum_.Clear();
      a_ = b_ = a;
    }
    for (; a_ < a; ++a_) sum_.Drop(view.At(a_));
    for (; b_ < b; ++b_) sum_.Add(view.At(b_));
  }
  void Slide(T in, T out) {
    sum_.Slide(in, out);
    ++a_;
    ++b_;
  }
  // Slides the window n samples along, the samples coming in at `enter` and going out at `leave`,
  // noting after each step its numerator and divisor (below 2^31: the window's width is).
  void SlideAlong(const std::uint8_t* enter, const std::uint8_t* leave, Index n, double* numerators,
                  std::int32_t* divisors, double* scratch) {
    sum_.SlideAlong(enter, leave, n, numerators, divisors, scratch);
    const auto width = static_cast<std::int32_t>(b_ - a_);
    for (Index k = 0; k < n; ++k) divisors[k] = kind == MeanKind::Magnitude ? width - divisors[k] : width;
    a_ += n;
    b_ += n;
  }
  // Forgets where the window stands: the next move sums it afresh.
  void Invalidate() { a_ = b_ = -1; }
  // The samples the mean counts: the window's, less its zero samples for Magnitude.
  Index Divisor() const { return (b_ - a_) - (kind == MeanKind::Magnitude ? sum_.Zeros() : 0); }
  double Numerator() const { return sum_.Numerator(); }
  T Mean() {
    const Index d = Divisor();
    if (d <= 0) return T{0};
    return KeepWindowMean<T, keep>(sum_.Divide(d));
  }

 private:
  Index a_ = 0;
  Index b_ = 0;
  Sum sum_;
};

// ---------------------------------------------------------------------------------------------
// Rules: the sample written for a sample and its local mean; `clips` counts the results clipped.

template <SampleType T>
struct WriteLocal {
  T operator()(T, T local, Index&) const { return local; }
};

template <SampleType T>
struct WriteDifference {
  T operator()(T sample, T local, Index& clips) const {
    // Clipped without a branch, so that the loop over a block vectorizes.
    if constexpr (std::is_same_v<T, std::int16_t>) {
      const std::int32_t wide = static_cast<std::int32_t>(sample) - local;
      constexpr std::int32_t kLow = INT16_MIN, kHigh = INT16_MAX;
      clips += static_cast<Index>((wide < kLow) | (wide > kHigh));
      return static_cast<std::int16_t>(wide < kLow ? kLow : wide > kHigh ? kHigh : wide);
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
      // The difference in 32 bits, wrapped; it left them where the two have different signs and
      // the wrapped one has not the sample's sign, and then clips to the end on the sample's side.
      const auto s = static_cast<std::uint32_t>(sample), l = static_cast<std::uint32_t>(local);
      const std::uint32_t wrapped = s - l;
      const std::uint32_t outside = ((s ^ l) & (s ^ wrapped)) >> 31;
      clips += static_cast<Index>(outside);
      const std::uint32_t end = (s >> 31) + 0x7FFFFFFFu;  // INT32_MAX, or INT32_MIN below 0
      return static_cast<std::int32_t>(outside != 0 ? end : wrapped);
    } else {
      return sample - local;
    }
  }
};

// 16-bit gain: the leveller's own float rule (GainRule or CappedGainRule), a sample counted as
// clipped when written at +-32767 with a product of 32768 or more in magnitude.
template <class Rule>
struct Gain16 {
  Rule rule;
  float fileavf;

  std::int16_t operator()(std::int16_t sample, std::int16_t local, Index& clips) const {
    const std::int16_t written = rule(sample, local);
    if (written == 32767 || written == -32767) {
      std::int16_t used = local;
      if constexpr (std::is_same_v<Rule, CappedGainRule>) used = rule.MeanUsed(local);
      const float product = GainRule::ScaleFactor(fileavf, used) * static_cast<float>(sample);
      if (!(product > -32768.0f && product < 32768.0f)) ++clips;
    }
    return written;
  }
};

// 32-bit gain: factor and product in double, clamped to +-INT32_MAX, truncated toward zero; a
// product of 2^31 or more in magnitude counted as clipped. A local mean above 0 and below `floor`
// counts as `floor` (a floor of 1 holds nothing).
struct Gain32 {
  double filemean;
  std::int32_t floor;

  // Written without branches, so that the loop over a block vectorizes: the division by 1 where
  // the mean used is 0 is not kept.
  std::int32_t operator()(std::int32_t sample, std::int32_t local, Index& clips) const {
    constexpr double kHigh = 2147483647.0;
    const std::int32_t used = (local > 0) & (local < floor) ? floor : local;
    const double divisor = used == 0 ? 1.0 : static_cast<double>(used);
    const double factor = used == 0 ? 1.0 : filemean / divisor;
    const double product = factor * static_cast<double>(sample);
    clips += static_cast<Index>(!((product > -2147483648.0) & (product < 2147483648.0)));
    const double clamped = product < -kHigh ? -kHigh : product > kHigh ? kHigh : product;
    return static_cast<std::int32_t>(clamped == clamped ? clamped : 0.0);  // a NaN gives 0
  }
};

// Double gain: the same in double, nothing clamped.
struct GainDouble {
  double filemean;
  double floor;

  double operator()(double sample, double local, Index&) const {
    const double used = (local > 0.0) & (local < floor) ? floor : local;
    const double divisor = used == 0.0 ? 1.0 : used;  // as Gain32's, without a branch
    const double factor = used == 0.0 ? 1.0 : filemean / divisor;
    return factor * sample;
  }
};

// ---------------------------------------------------------------------------------------------
// The pass as a stream processor

// How many samples of the stream a block of the writer takes at most.
inline constexpr Index kRun = 1024;

template <SampleType T, MeanKind kind, MeanKeep keep, class Sum, class Rule>
class TypedTwoWindow final : public StreamProcessor {
 public:
  TypedTwoWindow(EffectRange range, std::int64_t halfwidthbytes, Rule rule, ByteSink& out, ClipCounter clipped,
                 std::int64_t memorybound)
      : first_((std::max<std::int64_t>(range.sv, 0) + 1) / 2), rangeend_(std::max<std::int64_t>(range.ev, 0) / 2),
        h_(std::max<std::int64_t>(halfwidthbytes + 1, 0) / 2), rule_(std::move(rule)), writer_(out),
        clipped_(std::move(clipped)), held_(memorybound) {}

  bool Process(Bytes block) override { return Take(block, false); }
  bool Finish() override { return Take(Bytes(), true); }
  bool ProcessLast(Bytes block) override { return Take(block, true); }

 private:
  using W = Window<T, kind, keep, Sum>;
  static constexpr Index kSampleBytes = sizeof(T);
  static constexpr Index kUnknown = std::numeric_limits<Index>::max();
  // The widest half window whose front means are kept in a ring (of 2^20 samples of T at most).
  static constexpr Index kRingSamples = (Index{1} << 20) - 1;

  // The last position inside the range.
  Index Last() const { return std::min(rangeend_, size_ == kUnknown ? kUnknown : size_ - 1); }

  // The first position from `next` on that is not final once `received` samples have come, the
  // stream's size unknown: one inside the range needs its front window whole, any other its sample.
  Index FinalEnd(Index next, Index received) const {
    if (received <= next) return next;
    const Index p = std::max({next, first_, received - std::max<Index>(h_, 1) + 1});
    return p <= rangeend_ ? std::min(p, received) : received;
  }
  // The first sample that positions from `next` on read, the windows' last steps included.
  Index ReadStart(Index next) const { return std::max<Index>(0, next - 1 - h_); }
  // One past the last sample that positions below `to` read.
  Index ReadEnd(Index to) const { return std::max(to, to - 1 + h_); }

  bool Take(Bytes block, bool last) {
    if (writer_.Failed() || !Failure().empty()) return false;
    if (block.size() % sizeof(T) != 0) return Fail("a block of " + std::to_string(block.size()) + " bytes is not whole samples");
    const Index count = static_cast<Index>(block.size()) / kSampleBytes;
    const Index blockorigin = received_;
    received_ += count;
    if (last) size_ = received_;
    const Index ready = last ? received_ : FinalEnd(next_, received_);
    // Positions from `split` on read nothing before the block.
    const Index split = held_.Size() == 0 ? next_ : std::min(ready, std::max(next_, blockorigin + h_ + 1));
    Index added = 0;  // samples of the block already held
    if (next_ < split) {
      added = std::clamp<Index>(ReadEnd(split) - blockorigin, 0, count);
      if (!Hold(block.first(static_cast<std::size_t>(added * kSampleBytes)))) return false;
      Bytes held;
      if (const FileResult whole = held_.Whole(held, mapping_); !whole.ok()) return Fail(whole.reason);
      Emit(View<T>{held.data(), heldorigin_, static_cast<Index>(held.size()) / kSampleBytes}, next_, split);
      mapping_.Reset();
      next_ = split;
    }
    if (next_ < ready && !writer_.Failed()) {
      Emit(View<T>{block.data(), blockorigin, count}, next_, ready);
      next_ = ready;
    }
    if (last) {
      held_.Clear();
    } else if (!KeepTail(block, blockorigin, added)) {
      return false;
    }
    CountClips();
    return writer_.Flush();
  }

  bool Hold(Bytes bytes) {
    const FileResult added = held_.Append(bytes);
    return added.ok() || Fail(added.reason);
  }

  // Keeps the samples from the first that positions from next_ on read up to the last received:
  // the held ones from there on, then the block past its first `added` samples (held already).
  bool KeepTail(Bytes block, Index blockorigin, Index added) {
    const Index from = std::clamp(ReadStart(next_), heldorigin_, received_);
    held_.Drop((from - heldorigin_) * kSampleBytes);
    heldorigin_ = from;
    const Index start = std::max(added, from - blockorigin);
    return Hold(block.subspan(static_cast<std::size_t>(start * kSampleBytes)));
  }

  void CountClips() {
    if (clips_ != 0 && clipped_) clipped_->fetch_add(clips_, std::memory_order_relaxed);
    clips_ = 0;
  }

  // Writes the positions from..to (to exclusive) from `view`, which holds every sample they read.
  void Emit(const View<T>& view, Index from, Index to) {
    const Index last = Last();
    const Index a = std::max(from, first_), b = std::min(to, last + 1);
    if (a >= b) {
      Copy(view, from, to);
      return;
    }
    Copy(view, from, a);
    EmitInRange(view, a, b);
    Copy(view, b, to);
  }

  void Copy(const View<T>& view, Index from, Index to) {
    if (from < to) writer_.PutBytes(view.Span(from, to));
  }

  // Positions a..b (exclusive) inside the range: those whose windows are whole and slide from
  // the position before inside the view by the sliding loop, the rest one by one.
  void EmitInRange(const View<T>& view, Index a, Index b) {
    const Index lo = std::max({a, h_ + 1, view.origin + h_ + 1});
    const Index hi = std::min(b, size_ == kUnknown ? b : size_ - h_ + 1);
    if (lo >= hi) {
      EmitEach(view, a, b);
      return;
    }
    EmitEach(view, a, lo);
    if (lo < RingFrom(lo)) behind_.MoveTo(view, lo - 1 - h_, lo - 1);
    front_.MoveTo(view, lo - 1, lo - 1 + h_);
    EmitSliding(view, lo, hi);
    EmitEach(view, hi, b);
  }

  // One position at a time by the general rule.
  void EmitEach(const View<T>& view, Index from, Index to) {
    for (Index i = from; i < to && !writer_.Failed(); ++i) {
      if (i < h_) {
        behind_.MoveTo(view, 0, i - first_);
      } else {
        behind_.MoveTo(view, i - h_, i);
      }
      if (size_ != kUnknown && i + h_ > size_) {
        front_.MoveTo(view, i, std::min(rangeend_, size_));
      } else {
        front_.MoveTo(view, i, i + h_);
      }
      const T local = LocalMeanOf<T>(behind_.Mean(), front_.Mean());
      StoreSampleOf<T>(writer_.Reserve(kSampleBytes), rule_(view.At(i), local, clips_));
      writer_.Commit(kSampleBytes);
    }
  }

  // The first position from `from` on whose behind mean the sliding loop reads back from the
  // ring: the behind window of i is the front window of i - h, whose mean the loop kept if it
  // wrote i - h (every position from max(first_, h_ + 1) on that has whole windows, however the
  // stream is cut). kUnknown without a ring.
  Index RingFrom(Index from) const {
    if (h_ < 1 || h_ > kRingSamples) return kUnknown;
    return std::max(from, std::max(first_, h_ + 1) + h_);
  }

  // Positions from..to (exclusive) with both windows whole and the windows of from - 1 in place
  // (the behind one only where the ring does not hold its mean): each step slides the front
  // window by one sample and keeps its mean in the ring, and slides the behind window or reads
  // its mean back from the ring (EmitFromRing).
  void EmitSliding(const View<T>& view, Index from, Index to) {
    const bool ring = RingFrom(from) != kUnknown;
    const Index ringfrom = std::min(RingFrom(from), to);  // `to` without a ring
    if (ring && ring_.empty()) {
      // EmitFromRing keeps a block's front means before it reads back the behind means, h
      // positions earlier: the ring holds both.
      std::size_t size = 1;
      while (static_cast<Index>(size) < h_ + kRun) size <<= 1;
      ring_.assign(size, T{0});
      numerators_.assign(kRun, 0.0);
      errors_.assign(kRun, 0.0);
      divisors_.assign(kRun, 0);
      frontmeans_.assign(kRun, T{0});
      behindmeans_.assign(kRun, T{0});
    }
    const Index mask = static_cast<Index>(ring_.size()) - 1;
    T* r = ring_.data();
    W behind = behind_, front = front_;
    const Index h = h_;
    Index clips = 0;
    for (Index i = from; i < ringfrom && !writer_.Failed();) {  // both windows slide
      const Index n = std::min(kRun, ringfrom - i);
      std::uint8_t* out = writer_.Reserve(static_cast<std::size_t>(n * kSampleBytes));
      for (Index k = 0; k < n; ++k, ++i) {
        const T leaving = view.At(i - 1);
        front.Slide(view.At(i + h - 1), leaving);
        behind.Slide(leaving, view.At(i - 1 - h));
        const T frontmean = front.Mean();
        if (ring) r[i & mask] = frontmean;
        StoreSampleOf<T>(out + k * kSampleBytes, rule_(view.At(i), LocalMeanOf<T>(behind.Mean(), frontmean), clips));
      }
      writer_.Commit(static_cast<std::size_t>(n * kSampleBytes));
    }
    EmitFromRing(view, ringfrom, to, front, clips);
    behind_ = behind;
    front_ = front;
    if (ringfrom < to) behind_.Invalidate();  // it stood still while the ring gave its means
    clips_ += clips;
  }

  // Positions from..to (exclusive), the front window that of from - 1 and the ring holding the
  // behind means, block by block: a scalar loop slides the front window through the block and
  // notes each sum and divisor, then loops over the block's arrays, which the compiler
  // vectorizes, form the front means (kept in the ring), average them with the behind means read
  // back from the ring and apply the rule.
  void EmitFromRing(const View<T>& view, Index from, Index to, W& front, Index& clips) {
    const Index mask = static_cast<Index>(ring_.size()) - 1;
    const Index h = h_;
    double* numerators = numerators_.data();
    std::int32_t* divisors = divisors_.data();
    double* errors = errors_.data();
    T* frontmeans = frontmeans_.data();
    T* locals = behindmeans_.data();  // the behind means, then the local means
    const Rule rule = rule_;  // a copy, which the stores of the results cannot change
    for (Index i = from, n = 0; i < to && !writer_.Failed(); i += n) {
      n = std::min(kRun, to - i);
      const std::uint8_t* enter = view.bytes + (i + h - 1 - view.origin) * kSampleBytes;
      const std::uint8_t* leave = view.bytes + (i - 1 - view.origin) * kSampleBytes;
      front.SlideAlong(enter, leave, n, numerators, divisors, errors);
      BlockMeans<T, keep>(numerators, divisors, n, frontmeans);
      CopyIntoRing(ring_.data(), mask, i, frontmeans, n);
      CopyOutOfRing(ring_.data(), mask, i - h, locals, n);
      for (Index k = 0; k < n; ++k) locals[k] = LocalMeanOf<T>(locals[k], frontmeans[k]);
      const std::uint8_t* samples = leave + kSampleBytes;
      std::uint8_t* out = writer_.Reserve(static_cast<std::size_t>(n * kSampleBytes));
      for (Index k = 0; k < n; ++k)
        StoreSampleOf<T>(out + k * kSampleBytes, rule(LoadSampleOf<T>(samples + k * kSampleBytes), locals[k], clips));
      writer_.Commit(static_cast<std::size_t>(n * kSampleBytes));
    }
  }

  Index first_;     // the first position inside the range
  Index rangeend_;  // the last position the range reaches (the stream may end before it)
  Index h_;         // samples in a half window
  Rule rule_;
  SampleWriter writer_;
  ClipCounter clipped_;
  Index clips_ = 0;  // clipped since the counter was last added to
  SpillQueue held_;  // the stream's samples from heldorigin_ on that positions still read
  FileMapping mapping_;
  Index heldorigin_ = 0;
  Index received_ = 0;        // samples taken so far
  Index next_ = 0;            // the first position not written yet
  Index size_ = kUnknown;     // the stream's size in samples, once known
  W behind_;
  W front_;
  std::vector<T> ring_;  // the front means of the last positions the sliding loop wrote, by position
  // EmitFromRing's arrays over a block: the front window's numerators and divisors, its means, the
  // behind (then local) means.
  std::vector<double> numerators_, errors_;
  std::vector<std::int32_t> divisors_;  // below 2^20 with a ring
  std::vector<T> frontmeans_, behindmeans_;
};

// The pass with sums wide enough for half windows of `halfwidthbytes` (16-bit bytes).
template <SampleType T, MeanKind kind, MeanKeep keep, class Rule>
std::unique_ptr<StreamProcessor> MakePass(EffectRange range, std::int64_t halfwidthbytes, Rule rule, ByteSink& out,
                                          const ClipCounter& clipped, std::int64_t memorybound) {
  if constexpr (std::is_same_v<T, double>) {
    return std::make_unique<TypedTwoWindow<T, kind, keep, DoubleSum<kind>, Rule>>(range, halfwidthbytes, std::move(rule),
                                                                                   out, clipped, memorybound);
  } else {
    // A 32-bit window of up to 2^31 samples sums below 2^62; a 16-bit one of any width does.
    constexpr std::int64_t kNarrowSamples = std::int64_t{1} << 31;
    if constexpr (std::is_same_v<T, std::int32_t>) {
      if (halfwidthbytes / 2 + 1 > kNarrowSamples)
        return std::make_unique<TypedTwoWindow<T, kind, keep, IntegerSum<T, kind, Int128>, Rule>>(
            range, halfwidthbytes, std::move(rule), out, clipped, memorybound);
    }
    return std::make_unique<TypedTwoWindow<T, kind, keep, IntegerSum<T, kind, std::int64_t>, Rule>>(
        range, halfwidthbytes, std::move(rule), out, clipped, memorybound);
  }
}

// The file mean as gain keeps it: 16-bit as MakeGainProcessor does (at most 32767, its low 16
// bits), 32-bit truncated and saturated at INT32_MAX, double as it is (a NaN too); kNoMean (a
// stream with nothing to count) keeps 0 at every precision.
template <SampleType T>
double KeptFileMean(double filemean) {
  if (filemean == static_cast<double>(kNoMean)) return 0.0;
  if (std::isnan(filemean) && kClips<T>) return 0.0;
  if constexpr (std::is_same_v<T, std::int16_t>) {
    return KeepMean<MeanKeep::Clamp32767>(static_cast<std::int64_t>(std::clamp(filemean, -2147483648.0, 2147483647.0)));
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return std::trunc(std::clamp(filemean, -2147483647.0, 2147483647.0));
  } else {
    return filemean;
  }
}

}  // namespace

std::int32_t GainFloorInt32(double filemean, double ceiling) {
  const auto within = [&](std::int64_t mean) { return filemean / static_cast<double>(mean) <= ceiling; };
  if (within(1)) return 1;
  std::int64_t mean = INT32_MAX;
  if (ceiling > 0.0 && std::isfinite(filemean / ceiling))
    mean = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::ceil(filemean / ceiling)), 1, INT32_MAX);
  while (mean > 1 && within(mean - 1)) --mean;
  while (mean < INT32_MAX && !within(mean)) ++mean;
  return static_cast<std::int32_t>(mean);
}

double GainFloorDouble(double filemean, double ceiling) {
  const double inf = std::numeric_limits<double>::infinity();
  if (!(filemean > 0.0) || !(ceiling > 0.0)) return 0.0;
  double mean = filemean / ceiling;
  if (!std::isfinite(mean)) return std::numeric_limits<double>::max();  // no mean keeps the factor within it
  while (mean > 0.0 && filemean / mean > ceiling) mean = std::nextafter(mean, inf);
  for (double below = std::nextafter(mean, 0.0); below > 0.0 && filemean / below <= ceiling;
       below = std::nextafter(mean, 0.0))
    mean = below;
  return mean;
}

}  // namespace typed_window

// ---------------------------------------------------------------------------------------------
// The factories

using namespace typed_window;

template <SampleType T>
std::unique_ptr<StreamProcessor> MakeTypedWindowMono(WindowRule rule, const TwoWindowSettings& settings, ByteSink& out,
                                                     const ClipCounter& clipped, std::int64_t memorybound) {
  const EffectRange range = ByteRange(settings.range, 2);
  if (rule == WindowRule::LocalMean)
    return MakePass<T, MeanKind::Plain, MeanKeep::Low16>(range, settings.width, WriteLocal<T>{}, out, clipped, memorybound);
  return MakePass<T, MeanKind::Plain, MeanKeep::Low16>(range, settings.width, WriteDifference<T>{}, out, clipped,
                                                       memorybound);
}

template <SampleType T>
std::unique_ptr<StreamProcessor> MakeTypedGain(int channels, const GainSettings& settings, const FrameRange& range,
                                               double filemean, ByteSink& out) {
  const EffectRange bytes = ByteRange(range, 2 * static_cast<std::int64_t>(channels));
  const std::int64_t halfwidth = settings.blockbytes.value_or(BlockBytesForAmplitude(settings.amplitude)) / 2;
  const double kept = KeptFileMean<T>(filemean);
  constexpr MeanKind kMag = MeanKind::Magnitude;
  constexpr MeanKeep kKeep = MeanKeep::Clamp32767;
  constexpr std::int64_t kBound = SpillQueue::kDefaultMemoryBound;
  const ClipCounter& clipped = settings.clipped;
  if constexpr (std::is_same_v<T, std::int16_t>) {
    const auto fileavf = static_cast<float>(kept);
    if (settings.maxgaindb) {
      const auto ceiling = static_cast<float>(std::pow(10.0, *settings.maxgaindb / 20.0));
      return MakePass<T, kMag, kKeep>(bytes, halfwidth, Gain16<CappedGainRule>{CappedGainRule(fileavf, ceiling), fileavf},
                                      out, clipped, kBound);
    }
    return MakePass<T, kMag, kKeep>(bytes, halfwidth, Gain16<GainRule>{GainRule(fileavf), fileavf}, out, clipped, kBound);
  } else {
    const std::optional<double> ceiling =
        settings.maxgaindb ? std::optional<double>(std::pow(10.0, *settings.maxgaindb / 20.0)) : std::nullopt;
    if constexpr (std::is_same_v<T, std::int32_t>) {
      const std::int32_t floor = ceiling ? GainFloorInt32(kept, *ceiling) : 1;
      return MakePass<T, kMag, kKeep>(bytes, halfwidth, Gain32{kept, floor}, out, clipped, kBound);
    } else {
      const double floor = ceiling ? GainFloorDouble(kept, *ceiling) : 0.0;
      return MakePass<T, kMag, kKeep>(bytes, halfwidth, GainDouble{kept, floor}, out, clipped, kBound);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The whole-stream mean

template <SampleType T>
void TypedStreamMean<T>::Add(Bytes block) {
  const std::size_t count = block.size() / sizeof(T);
  const std::uint8_t* data = block.data();
  // The sums in locals: kept in the members, they would be stored and loaded again around every
  // read of the block's bytes (which may alias them).
  Sum plain = plain_, magnitude = magnitude_;
  std::int64_t zeros = zeros_;
  if constexpr (std::is_integral_v<T>) {
    // Integer sums are exact in any order: 64-bit sums over up to 2^31 samples at a time (below
    // 2^62 in magnitude), added to the wide ones.
    constexpr std::size_t kPart = std::size_t{1} << 31;
    for (std::size_t from = 0; from < count; from += kPart) {
      const std::size_t to = std::min(count, from + kPart);
      std::int64_t partplain = 0, partmagnitude = 0, partzeros = 0;
      for (std::size_t i = from; i < to; ++i) {
        const std::int64_t x = LoadSampleOf<T>(data + i * sizeof(T));
        partplain += x;
        partmagnitude += x < 0 ? -x : x;
        partzeros += x == 0 ? 1 : 0;
      }
      plain += partplain;
      magnitude += partmagnitude;
      zeros += partzeros;
    }
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      const double x = LoadSampleOf<T>(data + i * sizeof(T));
      const double m = x < 0.0 ? -x : x;  // a NaN as it is (std::fabs would clear its sign)
      plain += static_cast<Sum>(x);
      magnitude += static_cast<Sum>(m);
      zeros += x == 0.0 ? 1 : 0;
    }
  }
  plain_ = plain;
  magnitude_ = magnitude;
  zeros_ = zeros;
  samples_ += static_cast<std::int64_t>(count);
}

template <SampleType T>
double TypedStreamMean<T>::Mean(MeanKind kind) const {
  const Sum sum = kind == MeanKind::Magnitude ? magnitude_ : plain_;
  const std::int64_t d = samples_ - (kind == MeanKind::Magnitude ? zeros_ : 0);
  if (d == 0) return static_cast<double>(kNoMean);  // as the 16-bit mean divides 0 by 0
  if constexpr (std::is_integral_v<T>) {
    return static_cast<double>(sum / d);
  } else {
    return static_cast<double>(sum / static_cast<Sum>(d));
  }
}

#define PCM_TYPED_WINDOW_INSTANCES(T)                                                                                    \
  template std::unique_ptr<StreamProcessor> MakeTypedWindowMono<T>(WindowRule, const TwoWindowSettings&, ByteSink&,     \
                                                                   const ClipCounter&, std::int64_t);                  \
  template std::unique_ptr<StreamProcessor> MakeTypedGain<T>(int, const GainSettings&, const FrameRange&, double,       \
                                                             ByteSink&);                                                \
  template class TypedStreamMean<T>;

PCM_TYPED_WINDOW_INSTANCES(std::int16_t)
PCM_TYPED_WINDOW_INSTANCES(std::int32_t)
PCM_TYPED_WINDOW_INSTANCES(double)
