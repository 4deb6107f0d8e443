// The stretcher over samples of any SampleType: cuts the interleaved stream into sequences at the
// frames that rise above the level after one has fallen below it, and writes each sequence as
// many times as keeps the output's length nearest `factor` times the input's (twice at 2), each
// record closed by one frame of zeros.
#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

#include "processor.h"
#include "sample_type.h"
#include "sink.h"
#include "spill_queue.h"

// A frame is `channels` samples of T. Its mean is, for int16_t, the 16-bit wrapping sum of its
// samples divided by `channels` and truncated toward zero (the 16-bit stretcher's mean, kept so
// that its bytes match); for int32_t the exact sum divided by `channels`, truncated toward zero;
// for double the sum over `channels`. A frame whose mean is below `level` arms the cut; the next
// frame above it ends a sequence, which holds every byte from the end of the last sequence up to
// and including that frame. A frame equal to the level (or a NaN mean) keeps the state.
//
// Each sequence is written CopiesOfSequence times (2 at a factor of 2), then closed by
// channels * sizeof(T) zero bytes; a sequence written no times is dropped with its closing
// frame. What follows the last sequence is not written. At the end of the stream a partial last
// frame reads its missing bytes as 0, and a sequence it ends stops at the end of the stream.
//
// Blocks may be of any size (a sample or frame cut between two blocks is put together). Only the
// open sequence is held, in a SpillQueue bounded by `memorybound`: a stream that never crosses its
// level costs disk and not memory. What a block completes goes to `out` before Process returns.
//
// A `channels` below 1 writes nothing at a factor of 2 and counts as 1 at any other, as the 16-bit
// processors do.
template <SampleType T>
class TypedStretchProcessor final : public StreamProcessor {
 public:
  // The frame mean: an integer for the integer types (the mean of 32-bit samples lies in their
  // range, whatever their sum), a double for doubles.
  using Mean = std::conditional_t<std::is_integral_v<T>, std::int32_t, double>;

  TypedStretchProcessor(int channels, double level, double factor, ByteSink& out,
                        std::int64_t memorybound = SpillQueue::kDefaultMemoryBound);

  bool Process(Bytes block) override;
  // Writes a sequence that the stream's end completes, drops the held tail, and flushes.
  bool Finish() override;
  // Process(block) then Finish(), without holding the block's tail first.
  bool ProcessLast(Bytes block) override;

  // Whether the open sequence went to the temporary file at any time.
  bool SpilledOnce() const { return spilledonce_; }
  // The bytes of the open sequence now held.
  std::int64_t Held() const { return held_.Size(); }

 private:
  bool Take(Bytes block, bool last);
  // The whole frames of the block from `pos`; moves `pos` past them and `start` (where the open
  // sequence begins in the block) past every sequence written. False when a write failed.
  template <int kChannels>
  bool WalkWholeFrames(Bytes block, std::int64_t& pos, std::int64_t& start);
  bool WalkWhole(Bytes block, std::int64_t& pos, std::int64_t& start);
  // Takes the frame in `frame_` (padded with zero bytes when short); true when it ends the open
  // sequence. Empties `frame_`.
  bool TakeHeldFrame();
  // Writes the open sequence: the held bytes, then `tail` from the current block.
  bool WriteSequence(Bytes tail);

  // Frame means above and below the level, as bits.
  struct Cut {
    explicit Cut(double level);
    Mean above;  // a mean above this one is above the level
    Mean below;  // a mean below this one is below the level
    std::uint64_t allabove;  // all bits set when every mean is above the level
    std::uint64_t allbelow;
  };

  int channels_;
  Cut cut_;
  double factor_;
  bool inactive_;
  std::int64_t framebytes_;
  SampleWriter out_;
  SpillQueue held_;                  // the open sequence's bytes before the current block
  std::vector<std::uint8_t> frame_;  // the bytes of a frame begun in an earlier block
  bool armed_ = false;
  bool spilledonce_ = false;
  std::int64_t input_ = 0;   // bytes of the sequences taken
  std::int64_t output_ = 0;  // bytes of their copies written
};
