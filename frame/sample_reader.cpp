/*
 * Serves 16-bit samples from a byte source through one block buffer. Get and Take call Refill when
 * less than a whole sample is left, and both count what the source could not supply.
 */
#include "sample_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>

std::int64_t MemorySource::Read(std::uint8_t* into, std::int64_t count) {
  const std::size_t n = std::min(bytes_.size() - place_, static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
  if (n > 0) std::memcpy(into, bytes_.data() + place_, n);
  place_ += n;
  return static_cast<std::int64_t>(n);
}

// A single leftover byte moves to the front, so a sample split between two reads is joined again.
// Short reads are repeated until the block is full; a result of 0 or less ends the source for
// good.
bool SampleReader::Refill() {
  const std::size_t left = held_ - used_;
  if (left > 0) std::memmove(block_, block_ + used_, left);
  used_ = 0;
  held_ = left;
  while (!ended_ && held_ < kBlock) {
    const std::int64_t got = source_.Read(block_ + held_, static_cast<std::int64_t>(kBlock - held_));
    if (got <= 0) {
      ended_ = true;
      break;
    }
    held_ += static_cast<std::size_t>(got);
  }
  return held_ >= 2;
}

void SampleReader::Take(std::int16_t* into, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    if (used_ + 2 > held_ && !Refill()) break;
    const std::size_t n = std::min(count - done, (held_ - used_) / 2);
    const std::uint8_t* bytes = block_ + used_;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(into + done, bytes, 2 * n);
    } else {
      for (std::size_t i = 0; i < n; ++i) into[done + i] = SampleFromBytes(bytes[2 * i], bytes[2 * i + 1]);
    }
    used_ += 2 * n;
    done += n;
  }
  // For example, 5 samples asked of a 7-byte source give 3 samples, two zeros and 2 more missing.
  if (done < count) {
    std::fill(into + done, into + count, std::int16_t{0});
    missing_ += static_cast<std::int64_t>(count - done);
  }
}
