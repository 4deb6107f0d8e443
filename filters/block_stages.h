// The steps of the two-window pass's interior over a block of consecutive positions, each a short
// loop over arrays that the compiler turns into vector instructions: window sums, their means and
// the local means. The loops are compiled for the baseline x86-64 and, where the processor has
// them, for AVX2 instructions; Stages() gives the set in use (the same results either way).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace block_stages {

// The sum of a window of `d` samples stays within 32 bits when d <= 65535: |sum| <= 32768 * 65535
// < 2^31.
inline constexpr std::int64_t kMaxInt32Divisor = 65535;

struct Set {
  // Slides a window sum over n positions: before position i the sample at enter + 2i comes in and
  // the one at leave + 2i goes out; sums[i] is the sum at position i. Returns the last sum.
  std::int32_t (*slidesums)(const std::uint8_t* enter, const std::uint8_t* leave, std::int64_t n, std::int32_t sum,
                            std::int32_t* sums);
  // The same over the magnitudes, with the count of zero samples in `zeros` and zerocounts[i].
  std::int32_t (*slidemagnitudesums)(const std::uint8_t* enter, const std::uint8_t* leave, std::int64_t n,
                                     std::int32_t sum, std::int32_t& zeros, std::int32_t* sums,
                                     std::int32_t* zerocounts);
  // The plain means sums[i] / d, truncated, kept to their low 16 bits (`reciprocal` = 1 / d).
  void (*meanslow16)(const std::int32_t* sums, std::int64_t n, double reciprocal, std::int16_t* means);
  // The magnitude means over the counts of samples that are not zero, by `reciprocals` indexed by
  // that count; [0] keeps 32768 as its low 16 bits, [1] as 32767.
  void (*magnitudemeans[2])(const std::int32_t* sums, const std::int32_t* zerocounts, std::int64_t n,
                            std::int32_t samples, const double* reciprocals, std::int16_t* means);
  // The local means: the mean behind and the mean in front averaged, truncated toward zero.
  void (*localmeans)(const std::int16_t* behind, const std::int16_t* front, std::int64_t n, std::int16_t* local);
  // Levels n little-endian samples by the scale factors `table` holds for their local means
  // (indexed by the mean's 16 bits): each product rounded to a float, truncated toward zero,
  // clamped to +-32767. Every product must lie below 2^31 in magnitude.
  void (*scaleandclamp)(const float* table, const std::uint8_t* samples, const std::int16_t* localmeans,
                        std::uint8_t* out, std::int64_t n);
};

// The set compiled for the baseline instructions, and the one for AVX2 (nullptr where not built).
const Set& BaselineSet();
const Set* Avx2Set();

// The set in use: AVX2's where the processor has AVX2, unless UseBaselineSet(true) was called.
const Set& Stages();
void UseBaselineSet(bool baseline);

// 1 / d for every count d from 1 to `samples`, and 0 for the count 0.
inline std::vector<double> Reciprocals(std::int32_t samples) {
  std::vector<double> reciprocals(static_cast<std::size_t>(samples) + 1, 0.0);
  for (std::int32_t d = 1; d <= samples; ++d) reciprocals[static_cast<std::size_t>(d)] = 1.0 / static_cast<double>(d);
  return reciprocals;
}

// Copies n entries into a ring of mask + 1 entries from entry `at` on (wrapping), or out of it.
inline void CopyIntoRing(std::int16_t* ring, std::int64_t mask, std::int64_t at, const std::int16_t* from,
                         std::int64_t n) {
  const std::int64_t start = at & mask;
  const std::int64_t first = std::min(n, mask + 1 - start);
  std::memcpy(ring + start, from, static_cast<std::size_t>(first) * sizeof(std::int16_t));
  std::memcpy(ring, from + first, static_cast<std::size_t>(n - first) * sizeof(std::int16_t));
}
inline void CopyOutOfRing(const std::int16_t* ring, std::int64_t mask, std::int64_t at, std::int16_t* to,
                          std::int64_t n) {
  const std::int64_t start = at & mask;
  const std::int64_t first = std::min(n, mask + 1 - start);
  std::memcpy(to, ring + start, static_cast<std::size_t>(first) * sizeof(std::int16_t));
  std::memcpy(to + first, ring, static_cast<std::size_t>(n - first) * sizeof(std::int16_t));
}

}  // namespace block_stages
