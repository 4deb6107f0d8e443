// The stretcher with a length factor: the stream is cut into sequences exactly as StretchProcessor
// cuts it, and each sequence is written as many times as keeps the output's length closest to
// `factor` times the input's so far, then closed by one sample frame of zeros (a sequence written
// no times is dropped with its closing frame). A factor of 2 writes every sequence twice: the
// bytes StretchProcessor writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "processor.h"
#include "raw.h"
#include "sink.h"
#include "spill_queue.h"

// The copies of the next sequence, `length` bytes, after `input` bytes of sequences taken and
// `output` bytes of copies written: the count nearest to (factor * (input + length) - output) /
// length, halves rounded up, at least 0.
std::int64_t CopiesOfSequence(double factor, std::int64_t input, std::int64_t output, std::int64_t length);

// Writes a sequence (the bytes `held` holds, then `tail`) `copies` times and, after at least one
// copy, a frame of `framebytes` zero bytes; the held bytes are read back once per copy.
FileResult WriteCopies(const SpillQueue& held, Bytes tail, std::int64_t copies, std::int64_t framebytes,
                       SampleWriter& out);

// Frames of `channels` 16-bit samples (sequencelength 2). Only the open sequence is held, in a
// SpillQueue bounded by `memorybound`.
class FactorStretchProcessor final : public StreamProcessor {
 public:
  FactorStretchProcessor(std::int32_t channels, std::int32_t daverage, double factor, SampleWriter& out,
                         std::int64_t memorybound = SpillQueue::kDefaultMemoryBound);

  bool Process(Bytes block) override;
  // Writes a sequence that the stream's end completes (missing samples read as 0, the sequence
  // stops at the end), drops the held tail, and flushes.
  bool Finish() override;

 private:
  // The mean of the frame in `frame_`: the 16-bit wrapping sum of its samples over `channels`.
  std::int16_t FrameMean() const;
  // Takes one whole frame's mean; true when it ends the open sequence.
  bool EndsSequence(std::int16_t mean);
  // Writes the open sequence: the held bytes, then `tail` from the current block.
  bool WriteSequence(Bytes tail);

  std::int32_t channels_;
  std::int32_t daverage_;
  double factor_;
  SampleWriter& out_;
  std::int64_t framebytes_;
  SpillQueue held_;                 // the open sequence's bytes before the current block
  std::vector<std::uint8_t> frame_;  // the bytes of the frame being read
  bool armed_ = false;
  std::int64_t input_ = 0;   // bytes of the sequences taken
  std::int64_t output_ = 0;  // bytes of their copies written
};
