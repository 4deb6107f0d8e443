// The band splitter over one channel of samples of any SampleType.
//
// The rule of a level, in sample indices (position i is byte offset 2 i of a 16-bit stream):
//   - the cycle scan compares each sample with the one before (0 before the first); the second turn
//     from rising to falling since the last cycle closed closes a cycle after the sample that fell.
//     Every position of a closed cycle of L samples gets the map entry Low16(2 L), the cycle's length
//     in bytes of a 16-bit stream kept to 16 bits; the positions of the cycle still open at the end get 0.
//   - the half window of an entry is HalfWindow(entry) bytes (bands.h), hs = half of that in samples
//     (at most 8191; 0 or negative for a wrapped or zero entry).
//   - the window behind position i is the hs samples before it (the i samples before it while i < hs),
//     the window in front the hs samples from i on (the samples left while fewer than hs are left);
//     a window of no sample has the mean 0, any other the mean of its samples (integers: the exact sum
//     divided by the count, truncated toward zero; doubles: sum / count).
//   - the smoothed sample (the level's output) is (front + behind) / 2, truncated toward zero for the
//     integers; the cut is the stream's sample minus the smoothed one. Level n + 1 splits level n's
//     output.
// The entry keeps the 16-bit map's wrap-around at every sample type, so a setting and a recording's
// cycles give the same windows at every precision, and no window reaches past 8192 samples.
//
// The smoothed samples of integers are means of samples of T and always fit T; a cut can pass T's
// range (a full-scale sample next to a smoothed one of the other sign): it is clipped to the range
// and counted, never wrapped. So for integers the cuts of all levels and the last output add up to
// the input exactly wherever no cut was clipped; for doubles within a few units in the last place.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "band_processor.h"
#include "processor.h"
#include "typed_processors.h"

namespace typed_bands {

// No window reaches further than this many samples from its position.
inline constexpr std::int64_t kReach = kMaxHalfWindow / 2;
// The positions one turn of a level's pass writes at most, and waits for while the stream goes on.
inline constexpr std::int64_t kBatch = 16384;
// The samples of a block a level takes in at a time.
inline constexpr std::int64_t kSlice = 16384;
// The samples a level holds in memory in its ordinary course: the reach behind and in front of the
// positions waiting, and a slice. Its held bytes never spill below this many samples.
inline constexpr std::int64_t kWorkingSamples = 2 * kReach + kBatch + kSlice;

}  // namespace typed_bands

// The levels of the split over one channel: each level's output is the next level's stream. Blocks
// carry whole samples (a sample cut between two blocks is put together; a part of a sample left at
// the end is dropped). `memorybound` bounds the stream bytes each level holds in memory (at least
// kWorkingSamples samples); a long open cycle moves them to a temporary file, and they come back
// once it has closed and its positions are written. Besides, each level keeps the window sums of a
// batch (kBatch + 2 kReach + 1 of them: 4, 8 or 16 bytes each for 16-bit, 32-bit and double
// samples) and a batch of output and cut samples: about 0.2, 0.4 and 0.8 MiB.
template <SampleType T>
class TypedBandSplit final : public StreamProcessor {
 public:
  TypedBandSplit(const BandSettings& settings, BandLayerSinks& layers, std::int64_t memorybound,
                 const ClipCounter& clipped);
  ~TypedBandSplit() override;

  bool Process(Bytes block) override;
  bool Finish() override;
  // Whether any level's held bytes went to its temporary file.
  bool Spilled() const;

  class Level;

 private:
  bool Failed();

  std::vector<std::unique_ptr<Level>> levels_;
  std::uint8_t partial_[sizeof(T)] = {};
  std::size_t partialsize_ = 0;
};
