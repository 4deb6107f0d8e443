#include "typed/stretch.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "factor_stretch.h"
#include "frame_scan.h"
#include "raw.h"
#include "typed_processors.h"

namespace {

// The mean of the frame of `channels` samples of T at `frame` (see TypedStretchProcessor).
// `kChannels` is the channel count when the build knows it (the loop then unrolls), else 0.
template <SampleType T, int kChannels>
typename TypedStretchProcessor<T>::Mean FrameMeanOf(const std::uint8_t* frame, int channels) {
  const int count = kChannels > 0 ? kChannels : channels;
  if constexpr (std::same_as<T, std::int16_t>) {
    std::uint32_t sum = 0;
    for (int c = 0; c < count; ++c) sum += static_cast<std::uint16_t>(LoadSampleOf<std::int16_t>(frame + 2 * c));
    return static_cast<std::int32_t>(Low16(sum)) / count;
  } else if constexpr (std::same_as<T, std::int32_t>) {
    std::int64_t sum = 0;
    for (int c = 0; c < count; ++c) sum += LoadSampleOf<std::int32_t>(frame + 4 * static_cast<std::ptrdiff_t>(c));
    return static_cast<std::int32_t>(sum / count);
  } else {
    double sum = 0.0;
    for (int c = 0; c < count; ++c) sum += LoadSampleOf<double>(frame + 8 * static_cast<std::ptrdiff_t>(c));
    return sum / count;
  }
}

constexpr std::uint64_t kAll = ~std::uint64_t{0};

// Which of 64 frame means are above `above` and which below `below`, bit j for means[j].
struct Sides {
  std::uint64_t above = 0;
  std::uint64_t below = 0;
};

#if !defined(__SSE2__)
// One mean at a time, where the vector compare is not built.
template <class Mean>
Sides CompareEach(const Mean* means, Mean above, Mean below) {
  Sides s;
  for (int j = 0; j < 64; ++j) {
    s.above |= static_cast<std::uint64_t>(means[j] > above) << j;
    s.below |= static_cast<std::uint64_t>(means[j] < below) << j;
  }
  return s;
}
#endif

inline Sides CompareMeans(const std::int32_t* means, std::int32_t above, std::int32_t below) {
  Sides s;
#if defined(__SSE2__)
  const __m128i high = _mm_set1_epi32(above), low = _mm_set1_epi32(below);
  const auto load = [means](int at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(means + at)); };
  for (int k = 0; k < 64; k += 16) {
    const __m128i a = load(k), b = load(k + 4), c = load(k + 8), d = load(k + 12);
    const auto bits = [&](auto compare, __m128i against) {
      const __m128i ab = _mm_packs_epi32(compare(a, against), compare(b, against));
      const __m128i cd = _mm_packs_epi32(compare(c, against), compare(d, against));
      return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(ab, cd))));
    };
    s.above |= bits([](__m128i x, __m128i y) { return _mm_cmpgt_epi32(x, y); }, high) << k;
    s.below |= bits([](__m128i x, __m128i y) { return _mm_cmplt_epi32(x, y); }, low) << k;
  }
#else
  s = CompareEach(means, above, below);
#endif
  return s;
}

inline Sides CompareMeans(const double* means, double above, double below) {
  Sides s;
#if defined(__SSE2__)
  const __m128d high = _mm_set1_pd(above), low = _mm_set1_pd(below);
  for (int k = 0; k < 64; k += 4) {
    const __m128d a = _mm_loadu_pd(means + k), b = _mm_loadu_pd(means + k + 2);
    const int greater = _mm_movemask_pd(_mm_cmpgt_pd(a, high)) | _mm_movemask_pd(_mm_cmpgt_pd(b, high)) << 2;
    const int less = _mm_movemask_pd(_mm_cmplt_pd(a, low)) | _mm_movemask_pd(_mm_cmplt_pd(b, low)) << 2;
    s.above |= static_cast<std::uint64_t>(greater) << k;
    s.below |= static_cast<std::uint64_t>(less) << k;
  }
#else
  s = CompareEach(means, above, below);
#endif
  return s;
}

}  // namespace

// An integer mean m is above a level L when m > floor(L) and below it when m < ceil(L); the
// bounds are cut to the range of 32-bit means, a level beyond it making every mean above or below
// it. A NaN level has no mean above or below it. Doubles compare with the level itself.
template <SampleType T>
TypedStretchProcessor<T>::Cut::Cut(double level) : above(0), below(0), allabove(0), allbelow(0) {
  if constexpr (!std::is_integral_v<T>) {
    above = below = level;
  } else {
    constexpr double kLowest = INT32_MIN, kHighest = INT32_MAX;
    if (std::isnan(level)) {
      above = INT32_MAX;
      below = INT32_MIN;
      return;
    }
    const double floor = std::floor(level), ceil = std::ceil(level);
    allabove = floor < kLowest ? kAll : 0;
    allbelow = ceil > kHighest ? kAll : 0;
    above = static_cast<std::int32_t>(std::clamp(floor, kLowest, kHighest));
    below = static_cast<std::int32_t>(std::clamp(ceil, kLowest, kHighest));
  }
}

template <SampleType T>
TypedStretchProcessor<T>::TypedStretchProcessor(int channels, double level, double factor, ByteSink& out,
                                                std::int64_t memorybound)
    : channels_(std::max(channels, 1)),
      cut_(level),
      factor_(factor),
      inactive_(channels < 1 && factor == 2.0),
      framebytes_(static_cast<std::int64_t>(channels_) * static_cast<std::int64_t>(sizeof(T))),
      out_(out),
      held_(memorybound) {
  frame_.reserve(static_cast<std::size_t>(framebytes_));
}

template <SampleType T>
bool TypedStretchProcessor<T>::Process(Bytes block) {
  return Take(block, false) && out_.Flush();
}

template <SampleType T>
bool TypedStretchProcessor<T>::Finish() {
  return Take(Bytes(), true);
}

template <SampleType T>
bool TypedStretchProcessor<T>::ProcessLast(Bytes block) {
  return Take(block, true);
}

// One block: first a frame begun before it, then the frames that lie wholly in it, then the
// bytes of a frame that passes its end, which wait for the next block or, at the end of the
// stream, make the last frame with zero bytes for what is missing.
template <SampleType T>
bool TypedStretchProcessor<T>::Take(Bytes block, bool last) {
  if (!Failure().empty() || out_.Failed()) return false;
  if (inactive_) return !last || out_.Flush();
  const auto size = static_cast<std::int64_t>(block.size());
  std::int64_t pos = 0;    // where the next byte of a frame is
  std::int64_t start = 0;  // where the open sequence's bytes in the block start
  if (!frame_.empty()) {
    pos = std::min(size, framebytes_ - static_cast<std::int64_t>(frame_.size()));
    frame_.insert(frame_.end(), block.begin(), block.begin() + pos);
    if (static_cast<std::int64_t>(frame_.size()) == framebytes_) {
      if (TakeHeldFrame()) {
        if (!WriteSequence(block.first(static_cast<std::size_t>(pos)))) return false;
        start = pos;
      }
    }
  }
  if (frame_.empty()) {
    if (!WalkWhole(block, pos, start)) return false;
    frame_.assign(block.begin() + pos, block.end());
  }
  if (last) {
    if (!frame_.empty() && TakeHeldFrame() && !WriteSequence(block.subspan(static_cast<std::size_t>(start))))
      return false;
    held_.Clear();
    return out_.Flush();
  }
  if (start < size) {
    if (const FileResult r = held_.Append(block.subspan(static_cast<std::size_t>(start))); !r.ok())
      return Fail(r.reason);
    spilledonce_ = spilledonce_ || held_.Spilled();
  }
  return !out_.Failed();
}

template <SampleType T>
bool TypedStretchProcessor<T>::WalkWhole(Bytes block, std::int64_t& pos, std::int64_t& start) {
  switch (channels_) {
    case 1: return WalkWholeFrames<1>(block, pos, start);
    case 2: return WalkWholeFrames<2>(block, pos, start);
    default: return WalkWholeFrames<0>(block, pos, start);
  }
}

// The frames go 64 at a time: their means, then which are above and which below the level as
// bits, then the state before each frame at once (CarryAcross: a frame below arms, one above
// disarms, any other keeps the state), and a sequence ends at every frame above the level that
// finds the cut armed.
template <SampleType T>
template <int kChannels>
bool TypedStretchProcessor<T>::WalkWholeFrames(Bytes block, std::int64_t& pos, std::int64_t& start) {
  const std::int64_t framebytes = kChannels > 0 ? kChannels * static_cast<std::int64_t>(sizeof(T)) : framebytes_;
  const std::int64_t count = (static_cast<std::int64_t>(block.size()) - pos) / framebytes;
  const std::uint8_t* data = block.data() + pos;
  const int channels = channels_;
  const Cut cut = cut_;
  std::uint32_t armed = armed_ ? 1 : 0;
  alignas(64) Mean means[64];
  for (std::int64_t first = 0; first < count; first += 64) {
    const std::uint8_t* frame = data + first * framebytes;
    const std::int64_t n = std::min<std::int64_t>(64, count - first);
    if (n == 64) {
      for (int j = 0; j < 64; ++j) means[j] = FrameMeanOf<T, kChannels>(frame + j * framebytes, channels);
    } else {
      for (int j = 0; j < 64; ++j) means[j] = j < n ? FrameMeanOf<T, kChannels>(frame + j * framebytes, channels) : 0;
    }
    const Sides sides = CompareMeans(means, cut.above, cut.below);
    std::uint64_t above = sides.above | cut.allabove, below = sides.below | cut.allbelow;
    if (n < 64) {
      const std::uint64_t inside = (std::uint64_t{1} << n) - 1;
      above &= inside;
      below &= inside;
    }
    const CarriedState state = CarryAcross(below, above, armed);
    armed = state.after;
    for (std::uint64_t ends = above & state.before; ends != 0; ends &= ends - 1) {
      const std::int64_t end = pos + (first + __builtin_ctzll(ends) + 1) * framebytes;
      if (!WriteSequence(block.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start))))
        return false;
      start = end;
    }
  }
  armed_ = armed != 0;
  pos += count * framebytes;
  return true;
}

template <SampleType T>
bool TypedStretchProcessor<T>::TakeHeldFrame() {
  frame_.resize(static_cast<std::size_t>(framebytes_), 0);
  const Mean mean = FrameMeanOf<T, 0>(frame_.data(), channels_);
  frame_.clear();
  const bool above = mean > cut_.above || cut_.allabove != 0;
  const bool below = mean < cut_.below || cut_.allbelow != 0;
  const bool ends = above && armed_;
  armed_ = below || (armed_ && !above);
  return ends;
}

template <SampleType T>
bool TypedStretchProcessor<T>::WriteSequence(Bytes tail) {
  const std::int64_t length = held_.Size() + static_cast<std::int64_t>(tail.size());
  const std::int64_t copies = factor_ == 2.0 ? 2 : CopiesOfSequence(factor_, input_, output_, length);
  input_ += length;
  output_ += copies * length;
  const std::int64_t record = copies * length + (copies > 0 ? framebytes_ : 0);
  if (held_.Size() == 0 && record <= static_cast<std::int64_t>(SampleWriter::kBlock)) {
    // The whole record laid down in the writer's block.
    std::uint8_t* at = out_.Reserve(static_cast<std::size_t>(record));
    for (std::int64_t copy = 0; copy < copies; ++copy) std::memcpy(at + copy * length, tail.data(), tail.size());
    if (copies > 0) std::memset(at + copies * length, 0, static_cast<std::size_t>(framebytes_));
    out_.Commit(static_cast<std::size_t>(record));
    return !out_.Failed();
  }
  if (const FileResult r = WriteCopies(held_, tail, copies, framebytes_, out_); !r.ok()) return Fail(r.reason);
  held_.Clear();
  return !out_.Failed();
}

template <SampleType T>
std::unique_ptr<StreamProcessor> MakeTypedStretch(int channels, double level, double factor, ByteSink& out) {
  return std::make_unique<TypedStretchProcessor<T>>(channels, level, factor, out);
}

template class TypedStretchProcessor<std::int16_t>;
template class TypedStretchProcessor<std::int32_t>;
template class TypedStretchProcessor<double>;

template std::unique_ptr<StreamProcessor> MakeTypedStretch<std::int16_t>(int, double, double, ByteSink&);
template std::unique_ptr<StreamProcessor> MakeTypedStretch<std::int32_t>(int, double, double, ByteSink&);
template std::unique_ptr<StreamProcessor> MakeTypedStretch<double>(int, double, double, ByteSink&);
