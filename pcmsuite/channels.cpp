/*
 * Splits interleaved 16-bit audio into single channels and puts separately produced channels back
 * together. An InterleavingSink steps through one channel's places in a buffer it shares with the
 * other channels' sinks. ChannelJoiner queues each channel's bytes in a Lane, and Pass moves the
 * frames that all lanes hold, block by block, through such sinks to the output. Nothing reaches
 * the output until Pass is called.
 */
#include "channels.h"

#include <algorithm>
#include <cstring>

#include "spill_queue.h"

ByteVector ChannelStream(Bytes interleaved, int channels, int channel) {
  // Dividing first rounds a partial last frame away, as CopyChannel does: 10 bytes of stereo give
  // 2 frames, so 4 bytes.
  ByteVector mono(2 * (interleaved.size() / (2 * static_cast<std::size_t>(channels))));
  CopyChannel(interleaved, channels, channel, mono.data());
  return mono;
}

void CopyChannel(Bytes interleaved, int channels, int channel, std::uint8_t* mono) {
  const std::size_t stride = 2 * static_cast<std::size_t>(channels);
  const std::size_t frames = interleaved.size() / stride;
  const std::uint8_t* from = interleaved.data() + 2 * static_cast<std::size_t>(channel);
  for (std::size_t f = 0; f < frames; ++f, from += stride) std::memcpy(mono + 2 * f, from, 2);
}

bool InterleavingSink::Write(Bytes bytes) {
  std::size_t i = 0;
  // A write may end inside a sample; its held low byte is completed by this write's first byte.
  if (haspending_ && !bytes.empty()) {
    if (place_ + 1 < interleaved_.size()) {
      interleaved_[place_] = pending_;
      interleaved_[place_ + 1] = bytes[0];
    }
    place_ += stride_;
    haspending_ = false;
    i = 1;
  }
  const std::size_t size = interleaved_.size();
  if (stride_ == 2 && place_ < size) {  // one channel: the samples go in as they come
    const std::size_t whole = std::min((bytes.size() - i) & ~std::size_t{1}, size - place_);
    std::memcpy(interleaved_.data() + place_, bytes.data() + i, whole);
    i += whole;
    place_ += whole;
  }
  const std::size_t samples = (bytes.size() - i) / 2;
  // Places left, the one at place_ included: size 12, stride 4 and place_ 2 give (12 - 2 - 2) / 4
  // + 1 = 3. The test keeps the unsigned subtraction from wrapping.
  const std::size_t places = place_ + 1 < size ? (size - 2 - place_) / stride_ + 1 : 0;
  const std::size_t placed = std::min(samples, places);
  std::uint8_t* to = interleaved_.data() + place_;
  const std::uint8_t* from = bytes.data() + i;
  for (std::size_t k = 0; k < placed; ++k, to += stride_, from += 2) std::memcpy(to, from, 2);
  i += 2 * samples;
  place_ += stride_ * samples;  // samples past the last frame are dropped
  if (i < bytes.size()) {
    pending_ = bytes[i];
    haspending_ = true;
  }
  return true;
}

void InterleavingSink::ZeroRest() {
  // A low byte still held has not advanced place_, so its sample is zeroed too.
  for (; place_ + 1 < interleaved_.size(); place_ += stride_) {
    interleaved_[place_] = 0;
    interleaved_[place_ + 1] = 0;
  }
  haspending_ = false;
}

// One channel's samples waiting for the other channels'.
class ChannelJoiner::Lane final : public ByteSink {
 public:
  bool Write(Bytes bytes) override {
    result_ = queue_.Append(bytes);
    return result_.ok();
  }
  SpillQueue& Queue() { return queue_; }
  const FileResult& Result() const { return result_; }

 private:
  SpillQueue queue_;
  FileResult result_;
};

ChannelJoiner::ChannelJoiner(int channels, ByteSink& out) : channels_(channels), out_(out) {
  for (int c = 0; c < channels; ++c) lanes_.push_back(std::make_unique<Lane>());
}

ChannelJoiner::~ChannelJoiner() = default;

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
    // The shortest queue sets the pace; halving leaves out a sample of which only one byte has
    // come.
    ready = std::min(ready, lane->Queue().Size() / 2);
  }
  std::vector<std::uint8_t> mono;
  while (ready > 0) {
    const std::int64_t n = std::min(ready, kFrames);
    frames_.resize(static_cast<std::size_t>(n) * 2 * count);
    mono.resize(static_cast<std::size_t>(2 * n));
    for (std::size_t c = 0; c < count; ++c) {
      SpillQueue& queue = lanes_[c]->Queue();
      if (FileResult r = queue.Read(0, mono.data(), 2 * n); !r.ok()) {
        failure_ = r.reason;
        return false;
      }
      queue.Drop(2 * n);
      // Each channel fills all its n places, so nothing of the previous block stays in frames_.
      InterleavingSink(std::span<std::uint8_t>(frames_), channels_, static_cast<int>(c)).Write(Bytes(mono));
    }
    // These frames have already left the queues, so a failed write cannot be repeated; failure_ is
    // not set here.
    if (!out_.Write(Bytes(frames_))) return false;
    ready -= n;
  }
  return true;
}
