#include "channels.h"

#include <algorithm>
#include <cstring>

ByteVector ChannelStream(Bytes interleaved, int channels, int channel) {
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
  for (; place_ + 1 < interleaved_.size(); place_ += stride_) {
    interleaved_[place_] = 0;
    interleaved_[place_ + 1] = 0;
  }
  haspending_ = false;
}
