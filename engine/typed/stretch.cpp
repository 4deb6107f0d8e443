#include "typed/stretch.h"

#include <algorithm>
#include <cstring>

#include "factor_stretch.h"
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
    return sum / count;
  } else {
    double sum = 0.0;
    for (int c = 0; c < count; ++c) sum += LoadSampleOf<double>(frame + 8 * static_cast<std::ptrdiff_t>(c));
    return sum / count;
  }
}

// One frame's step of the cut: a frame above the level ends the sequence when armed and disarms,
// one below arms, one equal to it (or unordered with it) keeps the state. True when it ends one.
inline bool Step(double mean, double level, bool& armed) {
  const bool above = mean > level;
  const bool ends = above && armed;
  armed = mean < level || (armed && !above);
  return ends;
}

}  // namespace

template <SampleType T>
TypedStretchProcessor<T>::TypedStretchProcessor(int channels, double level, double factor, ByteSink& out,
                                                std::int64_t memorybound)
    : channels_(std::max(channels, 1)),
      level_(level),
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

template <SampleType T>
template <int kChannels>
bool TypedStretchProcessor<T>::WalkWholeFrames(Bytes block, std::int64_t& pos, std::int64_t& start) {
  const std::uint8_t* data = block.data();
  const auto size = static_cast<std::int64_t>(block.size());
  const std::int64_t framebytes = kChannels > 0 ? kChannels * static_cast<std::int64_t>(sizeof(T)) : framebytes_;
  const double level = level_;
  const int channels = channels_;
  bool armed = armed_;
  std::int64_t at = pos;
  bool ok = true;
  for (; at + framebytes <= size; at += framebytes) {
    const auto mean = static_cast<double>(FrameMeanOf<T, kChannels>(data + at, channels));
    if (Step(mean, level, armed)) [[unlikely]] {
      const std::int64_t end = at + framebytes;
      if (!WriteSequence(block.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)))) {
        ok = false;
        at = end;
        break;
      }
      start = end;
    }
  }
  armed_ = armed;
  pos = at;
  return ok;
}

template <SampleType T>
bool TypedStretchProcessor<T>::TakeHeldFrame() {
  frame_.resize(static_cast<std::size_t>(framebytes_), 0);
  const auto mean = static_cast<double>(FrameMeanOf<T, 0>(frame_.data(), channels_));
  frame_.clear();
  return Step(mean, level_, armed_);
}

template <SampleType T>
bool TypedStretchProcessor<T>::CopyHeld() {
  constexpr auto kPiece = static_cast<std::int64_t>(SampleWriter::kBlock);
  if (const Bytes front = held_.Front(held_.Size()); !front.empty()) {
    out_.PutBytes(front);
    return true;
  }
  for (std::int64_t at = 0; at < held_.Size();) {
    const std::int64_t n = std::min(held_.Size() - at, kPiece);
    std::uint8_t* into = out_.Reserve(static_cast<std::size_t>(n));
    if (const FileResult r = held_.Read(at, into, n); !r.ok()) return Fail(r.reason);
    out_.Commit(static_cast<std::size_t>(n));
    at += n;
  }
  return true;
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
  for (std::int64_t copy = 0; copy < copies; ++copy) {
    if (!CopyHeld()) return false;
    out_.PutBytes(tail);
  }
  if (copies > 0) out_.PutZeros(framebytes_);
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
