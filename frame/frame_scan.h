// Scanning a stream one sample frame at a time, 64 frames per step: the frame mean, the
// comparison of 64 frame means into bit masks, and the carry chain that carries a two-state
// detector across the 64 bits without a branch per frame.
#pragma once

#include <algorithm>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "raw.h"

// The frame mean: the frame's samples added into a 16-bit sum that wraps after every addition
// (the low 16 bits of `sum`, any sum of the samples' bit patterns, since the wrap-around commutes
// with addition), divided by the channel count with truncation toward zero.
inline std::int16_t FrameMean(std::uint32_t sum, std::int32_t channels) {
  return static_cast<std::int16_t>(static_cast<std::int32_t>(Low16(sum)) / channels);
}

// The mean of the frame at `frame` whose samples lie `step` bytes apart, all inside the data.
// `kChannels` is the channel count when the build knows it (the loop then unrolls), else 0.
template <int kChannels>
inline std::int16_t FrameMeanAt(const std::uint8_t* frame, std::int64_t step, std::int32_t channels) {
  const std::int32_t count = kChannels > 0 ? kChannels : channels;
  std::uint32_t sum = 0;
  for (std::int32_t c = 0; c < count; ++c) sum += static_cast<std::uint16_t>(SampleAtUnchecked(frame, c * step));
  return FrameMean(sum, count);
}

// The mean of the frame that starts at byte `start` and may reach past the data: a sample at or
// past its end is not added (it counts as 0), one that starts on its last byte reads its high
// byte as 0.
inline std::int16_t FrameMeanNearEnd(Bytes data, std::int64_t start, std::int64_t step, std::int32_t channels) {
  const auto size = static_cast<std::int64_t>(data.size());
  const std::int64_t end = std::min(start + step * channels, size);
  std::uint32_t sum = 0;
  for (std::int64_t pos = start; pos < end; pos += step) sum += static_cast<std::uint16_t>(SampleAt(data, pos));
  return FrameMean(sum, channels);
}

// Which of 64 values are above and which below their counterparts: bit j of `greater` is
// values[j] > against[j], of `less` values[j] < against[j].
struct Signs {
  std::uint64_t greater = 0;
  std::uint64_t less = 0;
};

inline Signs CompareEach(const std::int16_t* values, const std::int16_t* against) {
  Signs s;
#if defined(__SSE2__)
  for (int k = 0; k < 64; k += 16) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + k));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + k + 8));
    const __m128i lowagainst = _mm_loadu_si128(reinterpret_cast<const __m128i*>(against + k));
    const __m128i highagainst = _mm_loadu_si128(reinterpret_cast<const __m128i*>(against + k + 8));
    const auto greater = static_cast<std::uint32_t>(_mm_movemask_epi8(
        _mm_packs_epi16(_mm_cmpgt_epi16(low, lowagainst), _mm_cmpgt_epi16(high, highagainst))));
    const auto less = static_cast<std::uint32_t>(_mm_movemask_epi8(
        _mm_packs_epi16(_mm_cmplt_epi16(low, lowagainst), _mm_cmplt_epi16(high, highagainst))));
    s.greater |= static_cast<std::uint64_t>(greater) << k;
    s.less |= static_cast<std::uint64_t>(less) << k;
  }
#else
  for (int j = 0; j < 64; ++j) {
    s.greater |= static_cast<std::uint64_t>(values[j] > against[j]) << j;
    s.less |= static_cast<std::uint64_t>(values[j] < against[j]) << j;
  }
#endif
  return s;
}

// A one-bit state carried across 64 frames, frame j being bit j: a set bit of `set` sets it, a set
// bit of `clear` clears it (never both in one bit), any other frame keeps it. That is a carry
// chain: adding ~clear and set with the state as the carry in leaves the state before every frame
// as the carry into its bit.
struct CarriedState {
  std::uint64_t before;  // bit j: the state before frame j
  std::uint32_t after;   // the state after the last frame: 0 or 1
};

inline CarriedState CarryAcross(std::uint64_t set, std::uint64_t clear, std::uint32_t state) {
  const std::uint64_t x = ~clear;
  const std::uint64_t partial = x + set;
  const std::uint64_t sum = partial + state;
  return CarriedState{sum ^ x ^ set, static_cast<std::uint32_t>((partial < x) | (sum < partial))};
}
