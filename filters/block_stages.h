// The steps of the two-window pass's interior over a block of consecutive positions, each a short
// loop over arrays that the compiler can turn into vector instructions: window sums, their means,
// the means read back from the ring of earlier ones, and the local means.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "raw.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace block_stages {

// The sum of a window of `d` samples of the plain kind stays within 32 bits when d <= 65535:
// |sum| <= 32768 * 65535 < 2^31.
inline constexpr std::int64_t kMaxInt32Divisor = 65535;

#if defined(__SSE2__)
// Running sums of four 32-bit lanes in turn, `carry` (the sum so far in every lane) added: the
// prefix sum of a vector by two shifted additions.
inline __m128i PrefixSum4(__m128i lanes, __m128i carry) {
  lanes = _mm_add_epi32(lanes, _mm_slli_si128(lanes, 4));
  lanes = _mm_add_epi32(lanes, _mm_slli_si128(lanes, 8));
  return _mm_add_epi32(lanes, carry);
}

// Eight little-endian samples widened to 32 bits: the low four and the high four.
inline void Widen8(__m128i samples, __m128i& low, __m128i& high) {
  low = _mm_srai_epi32(_mm_unpacklo_epi16(samples, samples), 16);
  high = _mm_srai_epi32(_mm_unpackhi_epi16(samples, samples), 16);
}
#endif

// Slides a window sum over n positions: before position i the sample at enter + 2i comes in and
// the one at leave + 2i goes out; sums[i] is the sum at position i. Returns the last sum.
inline std::int32_t SlideSums(const std::uint8_t* enter, const std::uint8_t* leave, std::int64_t n, std::int32_t sum,
                              std::int32_t* sums) {
  std::int64_t i = 0;
#if defined(__SSE2__)
  if constexpr (std::endian::native == std::endian::little) {
    __m128i carry = _mm_set1_epi32(sum);
    for (; i + 8 <= n; i += 8) {
      __m128i inlow, inhigh, outlow, outhigh;
      Widen8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(enter + 2 * i)), inlow, inhigh);
      Widen8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(leave + 2 * i)), outlow, outhigh);
      const __m128i low = PrefixSum4(_mm_sub_epi32(inlow, outlow), carry);
      carry = _mm_shuffle_epi32(low, 0xFF);
      const __m128i high = PrefixSum4(_mm_sub_epi32(inhigh, outhigh), carry);
      carry = _mm_shuffle_epi32(high, 0xFF);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + i), low);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + i + 4), high);
    }
    sum = _mm_cvtsi128_si32(carry);
  }
#endif
  for (; i < n; ++i) {
    sum += static_cast<std::int32_t>(LoadSample(enter + 2 * i)) - LoadSample(leave + 2 * i);
    sums[i] = sum;
  }
  return sum;
}

// The window means sums[i] / d (truncated, as ExactQuotient gives them, with `reciprocal` = 1 / d),
// kept to their low 16 bits.
inline void MeansLow16(const std::int32_t* sums, std::int64_t n, double reciprocal, std::int16_t* means) {
  for (std::int64_t i = 0; i < n; ++i) {
    const double total = sums[i];
    const auto quotient = static_cast<std::int32_t>((total + std::copysign(0.5, total)) * reciprocal);
    means[i] = static_cast<std::int16_t>(quotient);
  }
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

// The local means: the mean behind and the mean in front averaged, truncated toward zero.
inline void LocalMeans(const std::int16_t* behind, const std::int16_t* front, std::int64_t n, std::int16_t* local) {
  for (std::int64_t i = 0; i < n; ++i)
    local[i] = static_cast<std::int16_t>((static_cast<std::int32_t>(front[i]) + behind[i]) / 2);
}

}  // namespace block_stages
