#include "typed/bands.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <type_traits>

#include "band_kernels.h"
#include "bands.h"
#include "spill_queue.h"
#include "window_mean.h"

using typed_bands::kBatch;
using typed_bands::kReach;
using typed_bands::kSlice;
using typed_bands::kWorkingSamples;

namespace {

// A mean, a smoothed sample and a cut before they are kept to T: 64-bit integers, or doubles.
template <SampleType T>
using Wide = std::conditional_t<std::is_integral_v<T>, std::int64_t, double>;

// The window sums of a stretch of samples of integers: prefix sums from the stretch's start, in 32
// bits for 16-bit samples (a stretch of kBatch + 2 kReach samples sums to less than 2^31 in
// magnitude), 64 for 32-bit ones (less than 2^47).
template <SampleType T>
class WindowSums {
 public:
  using Sum = std::conditional_t<std::is_same_v<T, std::int16_t>, std::int32_t, std::int64_t>;
  static_assert((kBatch + 2 * kReach) * (std::int64_t{1} << 15) < (std::int64_t{1} << 31), "16-bit sums fit 32 bits");

  WindowSums() : sums_(static_cast<std::size_t>(kBatch + 2 * kReach + 1)), reciprocals_(band_kernels::Reciprocals()) {}

  void Build(const std::uint8_t* bytes, std::int64_t count) {
    Sum sum = 0;
    sums_[0] = 0;
    for (std::int64_t k = 0; k < count; ++k) {
      sum += LoadSampleOf<T>(bytes + k * static_cast<std::int64_t>(sizeof(T)));
      sums_[static_cast<std::size_t>(k + 1)] = sum;
    }
  }

  // The mean of the `count` samples (1 <= count < 8192) from index `first` of the stretch,
  // truncated toward zero. ExactQuotient is exact here: a sum of fewer than 2^13 samples of 32 bits
  // is below 2^44 in magnitude, so sum +- 0.5 is exact in a double, and (sum +- 0.5) / count lies at
  // least 2^-14 from an integer while the two roundings move a quotient below 2^32 by at most 2^-20.
  Wide<T> Mean(std::int64_t first, std::int64_t count) const {
    const Sum sum = sums_[static_cast<std::size_t>(first + count)] - sums_[static_cast<std::size_t>(first)];
    return ExactQuotient(sum, reciprocals_[count]);
  }

 private:
  std::vector<Sum> sums_;
  const double* reciprocals_;
};

// The window sums of a stretch of doubles: compensated prefix sums (each a double and the rounding
// error it left, gathered apart), from the stretch's start. A window's sum is within a few units in
// the last place of its own magnitude, however large the prefix sums grow around it; the stretch
// is at most kBatch + 2 kReach samples, so the gathered errors stay far below that. A stretch that
// holds an infinity or a NaN (or whose sums overflow) would spoil the differences of every window
// after it: its windows are summed one by one instead, so that only those that hold it are spoilt.
template <>
class WindowSums<double> {
 public:
  // Adds x to the sum `high`, the rounding error that left to `low`.
  static void AddCompensated(double& high, double& low, double x) {
    const double sum = high + x;
    const double part = sum - high;  // the share of x that the sum took in
    low += (high - (sum - part)) + (x - part);
    high = sum;
  }

  WindowSums() : high_(static_cast<std::size_t>(kBatch + 2 * kReach + 1)), low_(high_.size()) {}

  void Build(const std::uint8_t* bytes, std::int64_t count) {
    double high = 0.0, low = 0.0;
    high_[0] = low_[0] = 0.0;
    for (std::int64_t k = 0; k < count; ++k) {
      AddCompensated(high, low, LoadSampleOf<double>(bytes + 8 * k));
      high_[static_cast<std::size_t>(k + 1)] = high;
      low_[static_cast<std::size_t>(k + 1)] = low;
    }
    stretch_ = std::isfinite(high + low) ? nullptr : bytes;
  }

  double Mean(std::int64_t first, std::int64_t count) const {
    if (stretch_ != nullptr) [[unlikely]] {
      double high = 0.0, low = 0.0;
      for (std::int64_t k = first; k < first + count; ++k) AddCompensated(high, low, LoadSampleOf<double>(stretch_ + 8 * k));
      // An infinity leaves the error term NaN: the plain sum (high) is the rule's then.
      return (std::isfinite(high) ? high + low : high) / static_cast<double>(count);
    }
    const auto a = static_cast<std::size_t>(first), b = static_cast<std::size_t>(first + count);
    return ((high_[b] - high_[a]) + (low_[b] - low_[a])) / static_cast<double>(count);
  }

 private:
  std::vector<double> high_;
  std::vector<double> low_;
  const std::uint8_t* stretch_ = nullptr;  // the stretch, where its windows are summed one by one
};

// The smoothed sample of two window means.
template <SampleType T>
Wide<T> LocalMeanOf(Wide<T> behind, Wide<T> front) {
  return (front + behind) / 2;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// One level

template <SampleType T>
class TypedBandSplit<T>::Level {
 public:
  Level(ByteSink* cut, ByteSink* output, std::int64_t memorybound, const ClipCounter& clipped)
      : cut_(cut),
        output_(output),
        clipped_(clipped),
        bound_(std::max<std::int64_t>(memorybound, kWorkingSamples * kSize)),
        held_(bound_),
        outbytes_(static_cast<std::size_t>(kBatch * kSize)),
        cutbytes_(cut != nullptr ? static_cast<std::size_t>(kBatch * kSize) : 0) {}

  void FeedOn(Level* next) { next_level_ = next; }

  // Takes `count` samples of the stream; false once a write or the held bytes failed.
  bool Take(const std::uint8_t* samples, std::int64_t count) {
    for (std::int64_t done = 0; done < count;) {
      const std::int64_t n = std::min(kSlice, count - done);
      const std::uint8_t* slice = samples + done * kSize;
      if (const FileResult added = held_.Append(Bytes(slice, static_cast<std::size_t>(n * kSize))); !added.ok())
        return Fail(added.reason);
      spilled_ = spilled_ || held_.Spilled();
      Scan(slice, n);
      received_ += n;
      if (!Pass(false) || !Keep()) return false;
      done += n;
    }
    return true;
  }

  // The stream has ended: every position left, the open cycle's with the entry 0.
  bool Finish() { return Pass(true); }

  const std::string& Failure() const { return failure_; }
  bool Spilled() const { return spilled_; }

 private:
  static constexpr std::int64_t kSize = sizeof(T);

  struct Run {
    std::int64_t end;     // the index after the cycle's last sample
    std::int16_t entry;   // the map entry of its positions
  };

  bool Fail(std::string reason) {
    failure_ = std::move(reason);
    return false;
  }

  // The cycle scan over the next `count` samples, free of branches on the data (in noisy passages
  // a cycle closes every few samples): the closes of a stretch of samples are gathered, then made.
  void Scan(const std::uint8_t* samples, std::int64_t count) {
    constexpr std::int64_t kStretch = 256;
    std::int64_t ends[kStretch];
    T last = last_;
    bool rising = rising_, process = process_;
    for (std::int64_t from = 0; from < count; from += kStretch) {
      const std::int64_t to = std::min(count, from + kStretch);
      std::int64_t closes = 0;
      for (std::int64_t k = from; k < to; ++k) {
        const T tru = LoadSampleOf<T>(samples + k * kSize);
        const bool up = tru > last, down = tru < last;
        const bool turn = down & rising;
        rising = up | (rising & !down);  // equal changes nothing
        last = tru;
        ends[closes] = received_ + k + 1;
        closes += turn & process;  // every second turn closes a cycle
        process = process != turn;
      }
      for (std::int64_t c = 0; c < closes; ++c) CloseCycle(ends[c]);
    }
    last_ = last;
    rising_ = rising;
    process_ = process;
  }

  void CloseCycle(std::int64_t end) {
    runs_.push_back(Run{end, Low16(2 * (end - open_))});
    open_ = end;
  }

  // Writes the positions that can be written: while the stream goes on, those whose entry is known
  // and whose windows have come whole, once there are a batch of them; at its end, all.
  bool Pass(bool ending) {
    const std::int64_t ready = ending ? received_ : std::min(open_, received_ - kReach);
    if (!ending && ready - next_ < kBatch) return true;
    while (next_ < ready) {
      const std::int64_t end = std::min(ready, next_ + kBatch);
      if (!PassBatch(next_, end)) return false;
      next_ = end;
    }
    return true;
  }

  // The positions first..end - 1: their windows' stretch summed, each smoothed sample and cut made,
  // and the batch handed on.
  bool PassBatch(std::int64_t first, std::int64_t end) {
    const std::int64_t lo = std::max<std::int64_t>(0, first - kReach);
    const std::int64_t hi = std::min(received_, end + kReach);
    const std::uint8_t* stretch = nullptr;
    if (!Stretch(lo, hi, stretch)) return false;
    sums_.Build(stretch, hi - lo);
    for (std::int64_t i = first; i < end;) {
      const bool known = !runs_.empty();
      const std::int64_t runend = known ? std::min(end, runs_.front().end) : end;
      const std::int64_t hs = known ? HalfWindow(runs_.front().entry) / 2 : 0;
      Smooth(i, runend, hs, lo, first);
      i = runend;
      if (known && runs_.front().end <= i) runs_.pop_front();
    }
    const std::int64_t clipped = Cut(first, end, stretch + (first - lo) * kSize, first);
    if (clipped > 0 && clipped_ != nullptr) *clipped_ += clipped;
    const auto count = static_cast<std::size_t>((end - first) * kSize);
    const Bytes out(outbytes_.data(), count);
    if (output_ != nullptr && !output_->Write(out)) return false;
    if (next_level_ != nullptr && !next_level_->Take(out.data(), end - first)) return false;
    return cut_ == nullptr || cut_->Write(Bytes(cutbytes_.data(), count));
  }

  // The smoothed samples of the positions from..to - 1, whose half window is hs samples, into the
  // output batch that starts at position `first`; the sums start at position `lo`.
  void Smooth(std::int64_t from, std::int64_t to, std::int64_t hs, std::int64_t lo, std::int64_t first) {
    std::uint8_t* out = outbytes_.data() + (from - first) * kSize;
    // The positions whose windows are both whole: from hs on, up to where the front one meets the end.
    const std::int64_t wholefrom = hs >= 1 ? std::clamp(hs, from, to) : to;
    const std::int64_t wholeto = hs >= 1 ? std::clamp(received_ - hs + 1, wholefrom, to) : to;
    for (std::int64_t i = from; i < wholefrom; ++i, out += kSize) StoreSampleOf<T>(out, static_cast<T>(AnyPosition(i, hs, lo)));
    for (std::int64_t i = wholefrom; i < wholeto; ++i, out += kSize) {
      const Wide<T> behind = sums_.Mean(i - hs - lo, hs), front = sums_.Mean(i - lo, hs);
      StoreSampleOf<T>(out, static_cast<T>(LocalMeanOf<T>(behind, front)));
    }
    for (std::int64_t i = wholeto; i < to; ++i, out += kSize) StoreSampleOf<T>(out, static_cast<T>(AnyPosition(i, hs, lo)));
  }

  // The smoothed sample at i by the rule, its windows cut at the stream's start and end.
  Wide<T> AnyPosition(std::int64_t i, std::int64_t hs, std::int64_t lo) const {
    const std::int64_t behindstart = i < hs ? 0 : i - hs, behindcount = i < hs ? i : hs;
    const std::int64_t frontcount = i + hs > received_ ? received_ - i : hs;
    const Wide<T> behind = behindcount >= 1 ? sums_.Mean(behindstart - lo, behindcount) : Wide<T>{0};
    const Wide<T> front = frontcount >= 1 ? sums_.Mean(i - lo, frontcount) : Wide<T>{0};
    return LocalMeanOf<T>(behind, front);
  }

  // The cut samples of the positions from..to - 1 (their stream samples at `in`): the stream's
  // sample minus the smoothed one, clipped to T's range. Returns how many were clipped.
  std::int64_t Cut(std::int64_t from, std::int64_t to, const std::uint8_t* in, std::int64_t first) {
    if (cut_ == nullptr) return 0;
    const std::uint8_t* smoothed = outbytes_.data() + (from - first) * kSize;
    std::uint8_t* out = cutbytes_.data() + (from - first) * kSize;
    std::int64_t clipped = 0;
    for (std::int64_t k = 0; k < to - from; ++k) {
      const Wide<T> cut = Wide<T>{LoadSampleOf<T>(in + k * kSize)} - Wide<T>{LoadSampleOf<T>(smoothed + k * kSize)};
      if constexpr (kClips<T>) {
        constexpr Wide<T> kLow = std::numeric_limits<T>::min(), kHigh = std::numeric_limits<T>::max();
        clipped += cut < kLow || cut > kHigh;
        StoreSampleOf<T>(out + k * kSize, static_cast<T>(std::clamp(cut, kLow, kHigh)));
      } else {
        StoreSampleOf<T>(out + k * kSize, cut);
      }
    }
    return clipped;
  }

  // Points `at` to the held samples lo..hi - 1: where they lie in memory, or read from the file.
  bool Stretch(std::int64_t lo, std::int64_t hi, const std::uint8_t*& at) {
    const std::int64_t offset = (lo - heldstart_) * kSize, count = (hi - lo) * kSize;
    if (count <= 0) return true;
    const Bytes front = held_.Front(offset + count);
    if (!front.empty()) {
      at = front.data() + offset;
      return true;
    }
    scratch_.resize(static_cast<std::size_t>(count));
    if (const FileResult read = held_.Read(offset, scratch_.data(), count); !read.ok()) return Fail(read.reason);
    at = scratch_.data();
    return true;
  }

  // Lets go of the samples no window reaches any more; once the held bytes that spilled are few
  // again, moves them back into memory.
  bool Keep() {
    const std::int64_t keep = std::max(heldstart_, next_ - kReach);
    held_.Drop((keep - heldstart_) * kSize);
    heldstart_ = keep;
    if (!held_.Spilled() || held_.Size() > bound_ / 2) return true;
    std::vector<std::uint8_t> back(static_cast<std::size_t>(held_.Size()));
    if (const FileResult read = held_.Read(0, back.data(), held_.Size()); !read.ok()) return Fail(read.reason);
    held_.Clear();
    if (const FileResult added = held_.Append(Bytes(back.data(), back.size())); !added.ok()) return Fail(added.reason);
    std::vector<std::uint8_t>().swap(scratch_);
    return true;
  }

  ByteSink* cut_;
  ByteSink* output_;
  Level* next_level_ = nullptr;
  ClipCounter clipped_;
  std::int64_t bound_;
  std::string failure_;

  // The stream: the samples held from heldstart_ on, received_ samples in all.
  SpillQueue held_;
  std::int64_t heldstart_ = 0;
  std::int64_t received_ = 0;
  bool spilled_ = false;
  std::vector<std::uint8_t> scratch_;  // a stretch read back from the file

  // The cycle scan: the last sample, whether it last rose, the turns since the last cycle closed
  // (0 or 1), the open cycle's first index (every position below it has its entry), and the
  // closed cycles whose positions are not all written.
  T last_ = 0;
  bool rising_ = false;
  bool process_ = false;
  std::int64_t open_ = 0;
  std::deque<Run> runs_;

  std::int64_t next_ = 0;  // the next position to write
  WindowSums<T> sums_;
  std::vector<std::uint8_t> outbytes_;
  std::vector<std::uint8_t> cutbytes_;
};

// ---------------------------------------------------------------------------------------------
// The split

template <SampleType T>
TypedBandSplit<T>::TypedBandSplit(const BandSettings& settings, BandLayerSinks& layers, std::int64_t memorybound,
                                  const ClipCounter& clipped) {
  for (int level = 0; level < settings.levels; ++level) {
    ByteSink* cut = settings.Writes("cut", level) ? &layers.Layer("cut", level) : nullptr;
    ByteSink* output = settings.Writes("output", level) ? &layers.Layer("output", level) : nullptr;
    levels_.push_back(std::make_unique<Level>(cut, output, memorybound, clipped));
    if (level > 0) levels_[static_cast<std::size_t>(level - 1)]->FeedOn(levels_.back().get());
  }
}

template <SampleType T>
TypedBandSplit<T>::~TypedBandSplit() = default;

template <SampleType T>
bool TypedBandSplit<T>::Failed() {
  for (const auto& level : levels_)
    if (!level->Failure().empty()) return Fail(level->Failure());
  return false;
}

template <SampleType T>
bool TypedBandSplit<T>::Process(Bytes block) {
  if (levels_.empty()) return true;
  Level& first = *levels_.front();
  if (partialsize_ > 0) {  // the rest of a sample cut between two blocks
    const std::size_t n = std::min(sizeof(T) - partialsize_, block.size());
    std::memcpy(partial_ + partialsize_, block.data(), n);
    partialsize_ += n;
    block = block.subspan(n);
    if (partialsize_ < sizeof(T)) return true;
    partialsize_ = 0;
    if (!first.Take(partial_, 1)) return Failed();
  }
  const std::size_t whole = block.size() / sizeof(T);
  if (!first.Take(block.data(), static_cast<std::int64_t>(whole))) return Failed();
  partialsize_ = block.size() - whole * sizeof(T);
  std::memcpy(partial_, block.data() + whole * sizeof(T), partialsize_);
  return true;
}

template <SampleType T>
bool TypedBandSplit<T>::Finish() {
  for (const auto& level : levels_)
    if (!level->Finish()) return Failed();
  return true;
}

template <SampleType T>
bool TypedBandSplit<T>::Spilled() const {
  return std::any_of(levels_.begin(), levels_.end(), [](const auto& level) { return level->Spilled(); });
}

template <SampleType T>
std::unique_ptr<StreamProcessor> MakeTypedBandsMono(const BandSettings& settings, BandLayerSinks& layers,
                                                    std::int64_t memorybound, const ClipCounter& clipped) {
  return std::make_unique<TypedBandSplit<T>>(settings, layers, memorybound, clipped);
}

template class TypedBandSplit<std::int16_t>;
template class TypedBandSplit<std::int32_t>;
template class TypedBandSplit<double>;
template std::unique_ptr<StreamProcessor> MakeTypedBandsMono<std::int16_t>(const BandSettings&, BandLayerSinks&,
                                                                          std::int64_t, const ClipCounter&);
template std::unique_ptr<StreamProcessor> MakeTypedBandsMono<std::int32_t>(const BandSettings&, BandLayerSinks&,
                                                                          std::int64_t, const ClipCounter&);
template std::unique_ptr<StreamProcessor> MakeTypedBandsMono<double>(const BandSettings&, BandLayerSinks&,
                                                                    std::int64_t, const ClipCounter&);
