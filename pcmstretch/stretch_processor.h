// The stretcher as a stream processor: cuts the stream into sequences at the frames that rise
// above the level after one has fallen below it, and writes each sequence twice as soon as it ends.
#pragma once

#include <cstdint>
#include <string>

#include "processor.h"
#include "raw.h"
#include "sink.h"
#include "spill_queue.h"

// Takes the stream in blocks of any size. A frame is `channels` samples, one every
// `sequencelength` bytes (a frame of channels * sequencelength bytes); its mean is the 16-bit
// wrapping sum of its samples divided by `channels`, truncated toward zero. A frame whose mean is
// below `daverage` arms the cut; the next frame above it ends a sequence, which holds every byte
// from the end of the last sequence up to and including that frame. Each sequence goes to `out`
// as one record: its bytes, the same bytes again, then one sample frame of zeros (2 bytes per
// channel). What follows the last sequence is not written.
//
// At the end of the stream: a byte past the end (the odd last byte's partner, a last frame's
// missing samples) reads as 0, and a sequence ended by a frame that passes the end stops at the
// end. A `channels` or `sequencelength` below 1 processes nothing.
//
// Only the open sequence is held, in a SpillQueue bounded by `memorybound`: past the bound it goes
// to an unnamed temporary file, so a stream that never crosses its level costs disk and not
// memory. A sequence that lies wholly inside one block is written from that block, without a
// copy; records that fit the writer's block are laid down in it, longer ones go to the writer's
// sink straight from the block, twice.
//
// The level is a whole-stream figure (pcmstretch takes the plain window mean of the whole stream):
// a streaming front end measures it first and passes it in.
class StretchProcessor final : public StreamProcessor {
 public:
  StretchProcessor(std::int32_t sequencelength, std::int32_t channels, std::int32_t daverage, SampleWriter& out,
                   std::int64_t memorybound = SpillQueue::kDefaultMemoryBound);

  bool Process(Bytes block) override;
  // Writes a sequence that the stream's end completes, drops the held tail, and flushes.
  bool Finish() override;
  // Process(block) then Finish(), without holding what follows the last sequence first: the form
  // for a whole loaded stream, whose tail is then neither copied nor written.
  bool ProcessLast(Bytes block) override;

  // Whether the open sequence went to the temporary file at any time.
  bool SpilledOnce() const { return spilledonce_; }
  // The bytes of the open sequence now held.
  std::int64_t Held() const { return held_.Size(); }

 private:
  // A frame begun in an earlier block: the wrapping sum of the samples read so far.
  struct OpenFrame {
    std::int32_t next = 0;  // the next sample to read
    std::uint32_t sum = 0;
    int low = -1;  // the low byte of sample `next` when only it has arrived, on the block's last byte

    void Feed(Bytes block, std::int64_t start, std::int64_t stride, std::int32_t channels);
    // The mean at the end of the stream: a lone low byte has the high byte 0, samples that never
    // came count 0.
    std::int16_t MeanAtEnd(std::int32_t channels) const;
  };

  bool Take(Bytes block, bool last);
  bool Hold(Bytes block, std::int64_t from);

  std::int32_t stride_;
  std::int32_t channels_;
  std::int32_t daverage_;
  SampleWriter& out_;
  std::int64_t framebytes_;  // bytes from one frame's start to the next's
  std::int64_t reach_;       // bytes from a frame's start that must have come before it counts
  SpillQueue held_;          // the open sequence's bytes before the current block
  std::string heldfailure_;  // why the held bytes could not be read back
  std::int64_t consumed_ = 0;   // bytes taken before the current block
  std::int64_t startloop_ = 0;  // where the open sequence starts
  std::int64_t dposition_ = 0;  // where the next frame starts
  bool armed_ = false;
  bool spilledonce_ = false;
  OpenFrame open_;
};
