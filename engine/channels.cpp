/*
 * Splits interleaved audio into single-channel streams and joins such streams back into whole
 * frames. The two copy functions are stateless and work on the caller's memory. The joiner keeps
 * one queue per channel: writers fill the queues through the sinks it hands out, and a separate
 * call to Pass moves to the output as many frames as the shortest queue can complete. Nothing
 * reaches the output between those calls, so Pass must also run after the last write.
 */
#include "channels.h"

#include <algorithm>
#include <cstring>

#include "spill_queue.h"

namespace {

// One channel's samples of `kBytes` bytes out of frames `stride` bytes apart, or into them: a copy
// of a size known here, which the compiler makes a move of a register, not a call.
template <std::size_t kBytes>
void CopyLane(const std::uint8_t* from, std::size_t stride, std::size_t frames, std::uint8_t* mono) {
  // Source advances a whole frame per sample while the destination stays packed. memcpy also
  // avoids any alignment demand on the byte buffers.
  for (std::size_t f = 0; f < frames; ++f, from += stride) std::memcpy(mono + kBytes * f, from, kBytes);
}

template <std::size_t kBytes>
void PlaceLane(const std::uint8_t* mono, std::size_t stride, std::size_t frames, std::uint8_t* to) {
  for (std::size_t f = 0; f < frames; ++f, to += stride) std::memcpy(to, mono + kBytes * f, kBytes);
}

}  // namespace

// Stereo goes a frame (two samples, 4 bytes) at a time, which the compiler turns into vector shuffles.
void CopyChannel(Bytes interleaved, int channels, int channel, std::uint8_t* mono, std::size_t samplebytes) {
  const std::size_t stride = samplebytes * static_cast<std::size_t>(channels);
  // The division drops an unfinished frame at the end: 10 bytes of 16-bit stereo have a stride of
  // 4 and give 2 frames, leaving the last 2 bytes unread.
  const std::size_t frames = interleaved.size() / stride;
  const std::uint8_t* from = interleaved.data();
  if (channels == 2 && samplebytes == 2) {
    // On a little-endian machine the first sample of a frame is the low half of the word. Bytes 01
    // 00 02 00 load as 0x00020001, so shift 0 yields 1 for channel 0 and shift 16 yields 2 for
    // channel 1.
    const unsigned shift = channel == 0 ? 0 : 16;
    for (std::size_t f = 0; f < frames; ++f) {
      std::uint32_t frame;
      std::memcpy(&frame, from + 4 * f, 4);
      const auto sample = static_cast<std::uint16_t>(frame >> shift);
      std::memcpy(mono + 2 * f, &sample, 2);
    }
    return;
  }
  from += samplebytes * static_cast<std::size_t>(channel);
  if (samplebytes == 2) return CopyLane<2>(from, stride, frames, mono);
  if (samplebytes == 4) return CopyLane<4>(from, stride, frames, mono);
  if (samplebytes == 8) return CopyLane<8>(from, stride, frames, mono);
  // Other sample sizes take the same walk with a length known only at run time.
  for (std::size_t f = 0; f < frames; ++f, from += stride) std::memcpy(mono + samplebytes * f, from, samplebytes);
}

// Writes only this channel's places and leaves the rest of each frame as it was, so a frame is
// complete only after one call per channel.
void PlaceChannel(Bytes mono, int channels, int channel, std::uint8_t* interleaved, std::size_t samplebytes) {
  const std::size_t stride = samplebytes * static_cast<std::size_t>(channels);
  const std::size_t frames = mono.size() / samplebytes;
  std::uint8_t* to = interleaved + samplebytes * static_cast<std::size_t>(channel);
  if (samplebytes == 2) return PlaceLane<2>(mono.data(), stride, frames, to);
  if (samplebytes == 4) return PlaceLane<4>(mono.data(), stride, frames, to);
  if (samplebytes == 8) return PlaceLane<8>(mono.data(), stride, frames, to);
  for (std::size_t f = 0; f < frames; ++f, to += stride) std::memcpy(to, mono.data() + samplebytes * f, samplebytes);
}

namespace {

// Two channels' samples side by side, a frame (4 bytes) at a time.
void PlacePair(Bytes left, Bytes right, std::uint8_t* interleaved) {
  // The length comes from the left channel alone, so the right one must hold at least as many
  // samples; Pass cuts both to the same count.
  for (std::size_t f = 0; f < left.size() / 2; ++f) {
    std::uint16_t l, r;
    std::memcpy(&l, left.data() + 2 * f, 2);
    std::memcpy(&r, right.data() + 2 * f, 2);
    const std::uint32_t frame = l | static_cast<std::uint32_t>(r) << 16;
    std::memcpy(interleaved + 4 * f, &frame, 4);
  }
}

}  // namespace

// One channel's samples waiting for the other channels'.
class ChannelJoiner::Lane final : public ByteSink {
 public:
  explicit Lane(std::int64_t memorybound) : queue_(memorybound) {}
  bool Write(Bytes bytes) override {
    // A sink can answer only true or false, so the full result is kept for Pass to take the reason
    // from.
    result_ = queue_.Append(bytes);
    return result_.ok();
  }
  SpillQueue& Queue() { return queue_; }
  const FileResult& Result() const { return result_; }

 private:
  SpillQueue queue_;
  FileResult result_;
};

ChannelJoiner::ChannelJoiner(int channels, ByteSink& out, std::int64_t memorybound, std::int64_t samplebytes)
    : channels_(channels), samplebytes_(samplebytes), out_(out) {
  for (int c = 0; c < channels; ++c) lanes_.push_back(std::make_unique<Lane>(memorybound));
}

// Defined here because destroying the lanes needs the complete Lane type, which the header only
// declares.
ChannelJoiner::~ChannelJoiner() = default;

// The index is not checked: it must lie from 0 to one below the channel count. The sink belongs to
// the joiner and ends with it.
ByteSink& ChannelJoiner::Channel(int channel) { return *lanes_[static_cast<std::size_t>(channel)]; }

bool ChannelJoiner::Pass() {
  constexpr std::int64_t kFrames = 1 << 14;
  const auto count = static_cast<std::size_t>(channels_);
  std::int64_t ready = INT64_MAX;
  for (const auto& lane : lanes_) {
    if (!lane->Result().ok()) {
      failure_ = lane->Result().reason;
      return false;
    }
    // Counts whole samples only. With 2-byte samples, queues of 10 and 7 bytes hold 5 and 3, so 3
    // frames are ready; 4 bytes and 1 byte stay queued for a later pass.
    ready = std::min(ready, lane->Queue().Size() / samplebytes_);
  }
  std::vector<Bytes> samples(count);
  // One buffer per channel, since the views in samples may point into them until the frames are
  // put together.
  std::vector<std::vector<std::uint8_t>> aside(count);
  while (ready > 0) {
    // Working in batches bounds the buffers however long the backlog: a full batch of 16-bit
    // stereo is 65536 bytes.
    const std::int64_t n = std::min(ready, kFrames);
    const std::int64_t bytes = samplebytes_ * n;
    frames_.resize(static_cast<std::size_t>(bytes) * count);
    for (std::size_t c = 0; c < count; ++c) {
      const SpillQueue& queue = lanes_[c]->Queue();
      samples[c] = queue.Front(bytes);
      if (!samples[c].empty()) continue;
      aside[c].resize(static_cast<std::size_t>(bytes));  // held in the file: read back aside
      if (FileResult r = queue.Read(0, aside[c].data(), bytes); !r.ok()) {
        failure_ = r.reason;
        return false;
      }
      samples[c] = Bytes(aside[c]);
    }
    if (count == 2 && samplebytes_ == 2) {
      PlacePair(samples[0], samples[1], frames_.data());
    } else {
      for (std::size_t c = 0; c < count; ++c) PlaceChannel(samples[c], channels_, static_cast<int>(c), frames_.data(),
                                                          static_cast<std::size_t>(samplebytes_));
    }
    // Dropped only now, because the views may point into the queues' own memory until the
    // interleaving is done.
    for (const auto& lane : lanes_) lane->Queue().Drop(bytes);
    // These frames have already left the queues, so a refused write does not offer them again;
    // failure_ is left untouched in that case.
    if (!out_.Write(Bytes(frames_))) return false;
    ready -= n;
  }
  return true;
}
