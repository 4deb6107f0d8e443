// One channel of an interleaved stream as a mono stream, and back; samples are 2 bytes (16-bit)
// unless `samplebytes` says otherwise.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "raw.h"
#include "sink.h"

// The samples of channel `channel` of `interleaved` (whole frames of `channels` samples) into
// `mono`, which has room for them.
void CopyChannel(Bytes interleaved, int channels, int channel, std::uint8_t* mono, std::size_t samplebytes = 2);
// The other way: the samples of `mono` into channel `channel`'s places of `interleaved`, which has
// room for as many frames.
void PlaceChannel(Bytes mono, int channels, int channel, std::uint8_t* interleaved, std::size_t samplebytes = 2);

// Puts the samples that arrive for each channel, at whatever pace, back together into whole
// interleaved frames, passed to `out` as soon as every channel has given its sample of them. A
// channel ahead of the others is held in a SpillQueue (in memory up to `memorybound` bytes), so a
// long lag costs disk, not memory.
class ChannelJoiner {
 public:
  ChannelJoiner(int channels, ByteSink& out, std::int64_t memorybound = std::int64_t{16} << 20,
                std::int64_t samplebytes = 2);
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
  std::int64_t samplebytes_;
  ByteSink& out_;
  std::vector<std::unique_ptr<Lane>> lanes_;
  std::vector<std::uint8_t> frames_;  // interleaving room
  std::string failure_;
};
