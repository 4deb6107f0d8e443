/*
 * Rebuilds sample frames from blocks of any size, lets each frame's mean decide whether the open
 * sequence ends, and writes a finished sequence as a computed number of copies. Bytes of an
 * unfinished sequence move to the queue when a block ends, so a later write takes the queue first
 * and the current block second. Finish must follow the last block, since it settles a partial
 * frame and flushes.
 */
#include "factor_stretch.h"

#include <algorithm>
#include <cmath>

std::int64_t CopiesOfSequence(double factor, std::int64_t input, std::int64_t output, std::int64_t length) {
  const double wanted = factor * static_cast<double>(input + length) - static_cast<double>(output);
  // With factor 1.5 and sequences of 100 bytes, the first wants 150 and gets 2 copies; the second
  // wants 300 - 200 = 100 and gets 1.
  return std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(wanted / static_cast<double>(length) + 0.5)));
}

FactorStretchProcessor::FactorStretchProcessor(std::int32_t channels, std::int32_t daverage, double factor,
                                               SampleWriter& out, std::int64_t memorybound)
    : channels_(std::max(channels, 1)),
      daverage_(daverage),
      factor_(factor),
      out_(out),
      framebytes_(2 * static_cast<std::int64_t>(channels_)),
      held_(memorybound) {
  frame_.reserve(static_cast<std::size_t>(framebytes_));
}

// The sum wraps before the division: two samples of 20000 add to -25536 and give -12768.
std::int16_t FactorStretchProcessor::FrameMean() const {
  std::int16_t sum = 0;
  for (std::size_t at = 0; at + 1 < static_cast<std::size_t>(framebytes_); at += 2) {
    const int low = at < frame_.size() ? frame_[at] : 0;
    const int high = at + 1 < frame_.size() ? frame_[at + 1] : 0;
    sum = Low16(sum + static_cast<std::int16_t>(Low16(low | high << 8)));
  }
  return static_cast<std::int16_t>(sum / channels_);
}

bool FactorStretchProcessor::EndsSequence(std::int16_t mean) {
  const bool ends = mean > daverage_ && armed_;
  if (ends) armed_ = false;
  // A mean equal to the level changes nothing, so a run at the level keeps the cut armed.
  if (mean < daverage_) armed_ = true;
  return ends;
}

bool FactorStretchProcessor::WriteSequence(Bytes tail) {
  const std::int64_t length = held_.Size() + static_cast<std::int64_t>(tail.size());
  const std::int64_t copies = CopiesOfSequence(factor_, input_, output_, length);
  input_ += length;
  // Closing zeros are left out of this count, so they don't influence later copy counts.
  output_ += copies * length;
  if (const FileResult r = WriteCopies(held_, tail, copies, framebytes_, out_); !r.ok()) return Fail(r.reason);
  held_.Clear();
  return !out_.Failed();
}

FileResult WriteCopies(const SpillQueue& held, Bytes tail, std::int64_t copies, std::int64_t framebytes,
                       SampleWriter& out) {
  for (std::int64_t copy = 0; copy < copies; ++copy) {
    if (const FileResult r = CopyHeld(held, held.Size(), out); !r.ok()) return r;
    out.PutBytes(tail);
  }
  if (copies > 0) out.PutZeros(framebytes);
  return {};
}

bool FactorStretchProcessor::Process(Bytes block) {
  std::size_t start = 0;  // where the open sequence's bytes in this block start
  for (std::size_t at = 0; at < block.size();) {
    const std::size_t take = std::min(block.size() - at, static_cast<std::size_t>(framebytes_) - frame_.size());
    frame_.insert(frame_.end(), block.begin() + static_cast<std::ptrdiff_t>(at),
                  block.begin() + static_cast<std::ptrdiff_t>(at + take));
    at += take;
    if (frame_.size() < static_cast<std::size_t>(framebytes_)) break;
    const bool ends = EndsSequence(FrameMean());
    frame_.clear();
    if (ends) {
      if (!WriteSequence(block.subspan(start, at - start))) return false;
      start = at;
    }
  }
  // This includes the bytes of a partial frame also kept in frame_, which serves only the mean;
  // the next block's tail therefore starts at offset 0.
  if (const FileResult r = held_.Append(block.subspan(start)); !r.ok()) return Fail(r.reason);
  return true;
}

bool FactorStretchProcessor::Finish() {
  // The partial frame's bytes are already in the queue, hence the empty tail.
  if (!frame_.empty() && EndsSequence(FrameMean()) && !WriteSequence(Bytes())) return false;
  frame_.clear();
  held_.Clear();
  return out_.Flush();
}
