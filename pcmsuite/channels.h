// One channel of an interleaved 16-bit stream as a mono RAW stream, and back.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "raw.h"
#include "sink.h"

using ByteVector = std::vector<std::uint8_t>;

// The samples of channel `channel` of `interleaved` (whole frames of `channels` samples).
ByteVector ChannelStream(Bytes interleaved, int channels, int channel);
// The same into `mono`, which has room for them.
void CopyChannel(Bytes interleaved, int channels, int channel, std::uint8_t* mono);

// Takes the samples a transform writes for one channel and puts them into that channel's places
// of an interleaved stream, frame after frame from the first. Samples past the stream's last frame
// are dropped.
class InterleavingSink final : public ByteSink {
 public:
  InterleavingSink(std::span<std::uint8_t> interleaved, int channels, int channel)
      : interleaved_(interleaved), stride_(2 * static_cast<std::size_t>(channels)),
        place_(2 * static_cast<std::size_t>(channel)) {}
  bool Write(Bytes bytes) override;
  // Sets this channel's places that have not been written to zero.
  void ZeroRest();

 private:
  std::span<std::uint8_t> interleaved_;
  std::size_t stride_;
  std::size_t place_;
  std::uint8_t pending_ = 0;  // the low byte of a sample whose high byte has not come yet
  bool haspending_ = false;
};

// Puts the samples that arrive for each channel, at whatever pace, back together into whole
// interleaved frames, passed to `out` as soon as every channel has given its sample of them. A
// channel ahead of the others is held in a SpillQueue, so a long lag costs disk, not memory.
class ChannelJoiner {
 public:
  ChannelJoiner(int channels, ByteSink& out);
  ~ChannelJoiner();
  // The sink of channel `channel`'s samples.
  ByteSink& Channel(int channel);
  // Passes on the frames every channel has given; false once a write to `out` failed or a channel
  // could not be held (Failure says why).
  bool Pass();
  const std::string& Failure() const { return failure_; }

 private:
  class Lane;
  int channels_;
  ByteSink& out_;
  std::vector<std::unique_ptr<Lane>> lanes_;
  std::vector<std::uint8_t> frames_;  // interleaving room
  std::string failure_;
};
