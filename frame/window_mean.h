// The window mean: the integer mean of a run of samples, and the exact division of window sums.
#pragma once

#include <cmath>
#include <cstdint>

#include "raw.h"

enum class MeanKind {
  Plain,      // the mean of the samples
  Magnitude,  // the mean magnitude; zero samples do not count in the divisor
};

inline constexpr std::int32_t kNoMean = INT32_MIN;  // the result of a run shorter than one stride

// Converts a double to a 32-bit integer by truncation toward zero; NaN and out-of-range
// values give -2147483648.
std::int32_t TruncToInt32(double value);

// Converts a float to a 16-bit integer by truncation toward zero; NaN and out-of-range
// values give -32768.
std::int16_t TruncToInt16(float value);

// The window mean of the run that starts at byte `start` of `data` and is `bsize` bytes long,
// reading a sample every `sequencelength` bytes while the offset is below `bsize`, and dividing
// by bsize / sequencelength (for Magnitude: by the same count less the zero samples). A divisor
// of 0 gives kNoMean; a negative one gives 0. Bytes past the data read as 0.
std::int32_t DataAverage(Bytes data, std::int64_t start, std::int32_t sequencelength, std::int64_t bsize,
                         MeanKind kind = MeanKind::Plain);

// The window mean together with the sum it divides (`total`, as a double), for a report.
// A stride below 1 gives no sum: `summed` is false and the mean kNoMean.
struct MeanAndTotal {
  bool summed;
  double total;
  std::int32_t mean;
};
MeanAndTotal DataAverageAndTotal(Bytes data, std::int64_t start, std::int32_t sequencelength, std::int64_t bsize,
                                 MeanKind kind = MeanKind::Plain);

// The window mean of a whole stream, DataAverage(stream, 0, 2, size, kind), taken as the stream
// arrives in blocks of any size: a sample cut between two blocks is put together from both, and
// an odd last byte pairs with 0, as DataAverage reads the byte after the data.
class StreamMean {
 public:
  void Add(Bytes block);
  // DataAverage(stream, 0, 2, size, kind) over the bytes added so far, with the sum it divides.
  MeanAndTotal Result(MeanKind kind) const;
  std::int32_t Mean(MeanKind kind) const { return Result(kind).mean; }

 private:
  std::int64_t size_ = 0;       // bytes added
  std::int64_t plain_ = 0;      // the sum of the whole samples added
  std::int64_t magnitude_ = 0;  // the sum of their magnitudes
  std::int64_t zeros_ = 0;      // how many of them are 0
  std::uint8_t low_ = 0;        // the first byte of a sample whose second has not come (size_ odd)
};

// The same result from an exact integer sum and the divisor d.
inline std::int32_t MeanFromSum(std::int64_t sum, std::int64_t d) {
  if (d == 0) return kNoMean;
  if (d < 0) return 0;
  return static_cast<std::int32_t>(sum / d);
}

// Truncating division of a window sum by a positive divisor d through its reciprocal 1.0 / d.
//
// Exactness: a window of d (or d + 1) samples sums to |sum| <= 32768 (d + 1) < 2^47, so the
// quotient is below 2^17 and sum +- 0.5 is exact in a double. Writing sum = k d + j (0 <= j < d),
// (sum + 0.5) / d lies between k + 0.5 / d and k + 1 - 0.5 / d: at least 2^-31 away from an
// integer for d < 2^30, while the two roundings (reciprocal, product) move it by at most
// 2^17 * 2^-52 = 2^-35. Truncating it therefore gives k; likewise for negative sums.
template <class Int>
inline Int ExactQuotient(Int sum, double reciprocal) {
  const auto total = static_cast<double>(sum);
  return static_cast<Int>((total + std::copysign(0.5, total)) * reciprocal);
}

// ExactQuotient with the reciprocal of the last divisor cached. The divisor of a moving window
// rarely changes, so the hardware divide is paid once per divisor and not once per sample.
class ExactDivider {
 public:
  std::int64_t Divide(std::int64_t sum, std::int64_t d) {
    if (d != divisor_) {
      divisor_ = d;
      reciprocal_ = 1.0 / static_cast<double>(d);
    }
    return ExactQuotient(sum, reciprocal_);
  }

 private:
  std::int64_t divisor_ = 1;
  double reciprocal_ = 1.0;
};
