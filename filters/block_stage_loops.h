// The loops of the block stages, written once and compiled once per instruction set: a file that
// includes this one has included <algorithm>, <bit>, <cmath>, <cstdint>, "local_mean.h", "raw.h",
// "window_mean.h" and, on x86, <emmintrin.h> first, and includes it inside a namespace of its own,
// so that each compilation's functions stay apart. No include guard, for the same reason.

#if defined(__SSE2__)
// Running sums of four 32-bit lanes in turn, `carry` (the sum so far in every lane) added: the
// prefix sum of a vector by two shifted additions.
inline __m128i PrefixSum4(__m128i lanes, __m128i carry) {
  lanes = _mm_add_epi32(lanes, _mm_slli_si128(lanes, 4));
  lanes = _mm_add_epi32(lanes, _mm_slli_si128(lanes, 8));
  return _mm_add_epi32(lanes, carry);
}

// The magnitudes of four 32-bit lanes.
inline __m128i Magnitude4(__m128i lanes) {
  const __m128i sign = _mm_srai_epi32(lanes, 31);
  return _mm_sub_epi32(_mm_xor_si128(lanes, sign), sign);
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

// The same for the magnitude window: the magnitudes of the samples are summed, and `zeros` counts
// the zero samples in the window (zeroes[i] its count at position i). Returns the last sum; the
// last count is left in `zeros`.
inline std::int32_t SlideMagnitudeSums(const std::uint8_t* enter, const std::uint8_t* leave, std::int64_t n,
                                       std::int32_t sum, std::int32_t& zeros, std::int32_t* sums,
                                       std::int32_t* zerocounts) {
  std::int64_t i = 0;
#if defined(__SSE2__)
  if constexpr (std::endian::native == std::endian::little) {
    __m128i carry = _mm_set1_epi32(sum);
    __m128i zerocarry = _mm_set1_epi32(zeros);
    const __m128i none = _mm_setzero_si128();
    for (; i + 8 <= n; i += 8) {
      const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(enter + 2 * i));
      const __m128i out = _mm_loadu_si128(reinterpret_cast<const __m128i*>(leave + 2 * i));
      __m128i inlow, inhigh, outlow, outhigh, inzlow, inzhigh, outzlow, outzhigh;
      Widen8(in, inlow, inhigh);
      Widen8(out, outlow, outhigh);
      // A zero sample compares to -1: the count grows by out's flag less in's.
      Widen8(_mm_cmpeq_epi16(in, none), inzlow, inzhigh);
      Widen8(_mm_cmpeq_epi16(out, none), outzlow, outzhigh);
      const __m128i low = PrefixSum4(_mm_sub_epi32(Magnitude4(inlow), Magnitude4(outlow)), carry);
      carry = _mm_shuffle_epi32(low, 0xFF);
      const __m128i high = PrefixSum4(_mm_sub_epi32(Magnitude4(inhigh), Magnitude4(outhigh)), carry);
      carry = _mm_shuffle_epi32(high, 0xFF);
      const __m128i zlow = PrefixSum4(_mm_sub_epi32(outzlow, inzlow), zerocarry);
      zerocarry = _mm_shuffle_epi32(zlow, 0xFF);
      const __m128i zhigh = PrefixSum4(_mm_sub_epi32(outzhigh, inzhigh), zerocarry);
      zerocarry = _mm_shuffle_epi32(zhigh, 0xFF);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + i), low);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + i + 4), high);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(zerocounts + i), zlow);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(zerocounts + i + 4), zhigh);
    }
    sum = _mm_cvtsi128_si32(carry);
    zeros = _mm_cvtsi128_si32(zerocarry);
  }
#endif
  for (; i < n; ++i) {
    const std::int32_t in = LoadSample(enter + 2 * i), out = LoadSample(leave + 2 * i);
    sum += (in < 0 ? -in : in) - (out < 0 ? -out : out);
    zeros += (in == 0 ? 1 : 0) - (out == 0 ? 1 : 0);
    sums[i] = sum;
    zerocounts[i] = zeros;
  }
  return sum;
}

// A magnitude mean: the window's sum over its count, by the count's reciprocal, truncated: what
// ExactQuotient gives, written for a sum that is never negative. The one mean beyond 16 bits,
// 32768, is kept as 32767 when `clamp`, else as its low 16 bits.
template <bool clamp>
inline std::int16_t MagnitudeMean(std::int32_t sum, double reciprocal) {
  const auto quotient = static_cast<std::int32_t>((static_cast<double>(sum) + 0.5) * reciprocal);
  return static_cast<std::int16_t>(clamp ? std::min(quotient, 32767) : quotient);
}

// The magnitude means of windows of `samples` samples: sums[i] over the samples that are not zero
// (samples - zerocounts[i]), by the reciprocals in `reciprocals` (indexed by that count), 0 where
// every sample is zero.
template <bool clamp>
inline void MagnitudeMeans(const std::int32_t* sums, const std::int32_t* zerocounts, std::int64_t n,
                           std::int32_t samples, const double* reciprocals, std::int16_t* means) {
  // Where no position of the block changes the count, one reciprocal serves them all.
  std::int32_t changes = 0;
  for (std::int64_t i = 0; i < n; ++i) changes |= zerocounts[i] ^ zerocounts[0];
  if (n > 0 && changes == 0) {
    const double reciprocal = reciprocals[samples - zerocounts[0]];
    for (std::int64_t i = 0; i < n; ++i) means[i] = MagnitudeMean<clamp>(sums[i], reciprocal);
    return;
  }
  // A window of zero samples only sums to 0, and its count of 0 reads the reciprocal 0: no branch.
  for (std::int64_t i = 0; i < n; ++i) means[i] = MagnitudeMean<clamp>(sums[i], reciprocals[samples - zerocounts[i]]);
}

// The window means sums[i] / d (truncated by ExactQuotient, with `reciprocal` = 1 / d), kept to
// their low 16 bits.
inline void MeansLow16(const std::int32_t* sums, std::int64_t n, double reciprocal, std::int16_t* means) {
  for (std::int64_t i = 0; i < n; ++i) means[i] = static_cast<std::int16_t>(ExactQuotient(sums[i], reciprocal));
}

// The local means: the mean behind and the mean in front averaged, truncated toward zero.
inline void LocalMeans(const std::int16_t* behind, const std::int16_t* front, std::int64_t n, std::int16_t* local) {
  for (std::int64_t i = 0; i < n; ++i) local[i] = LocalMean(behind[i], front[i]);
}

// Levels n samples (little-endian bytes from `samples`) by the scale factors `table` holds for
// their local means (indexed by the mean's 16 bits): each product rounded to a float, truncated
// toward zero and clamped to +-32767, to `out`. Every product must lie below 2^31 in magnitude.
inline void ScaleAndClamp(const float* table, const std::uint8_t* samples, const std::int16_t* localmeans,
                          std::uint8_t* out, std::int64_t n) {
  constexpr std::int64_t kPart = 256;
  float scalefactor[kPart];
  std::int16_t cdata[kPart];
  std::int16_t levelled[kPart];
  for (std::int64_t from = 0; from < n; from += kPart) {
    const std::int64_t m = std::min(kPart, n - from);
    const auto bytes = static_cast<std::size_t>(2 * m);
    for (std::int64_t i = 0; i < m; ++i) scalefactor[i] = table[static_cast<std::uint16_t>(localmeans[from + i])];
    std::memcpy(cdata, samples + 2 * from, bytes);
    for (std::int64_t i = 0; i < m; ++i) {
      const auto truncated = static_cast<std::int32_t>(scalefactor[i] * static_cast<float>(cdata[i]));
      levelled[i] = static_cast<std::int16_t>(std::min(std::max(truncated, -32767), 32767));
    }
    std::memcpy(out + 2 * from, levelled, bytes);
  }
}
