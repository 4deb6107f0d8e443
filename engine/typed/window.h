// The two-window pass over samples of any SampleType: smooth, detail and gain at the recording's
// own precision (the factories and TypedStreamMean are declared in typed_processors.h).
//
// The pass is the 16-bit one (filters/two_window_pass.h) read in whole samples: a half-width of
// hw bytes of a 16-bit stream is hw / 2 samples (an odd hw raised by one), a range of bytes
// [sv, ev] the samples sv / 2 .. ev / 2. For the position of sample i inside the range, with h
// samples in a half window and n in the stream:
//   behind: samples [0, i - sv / 2) while i < h, else [i - h, i);
//   front:  samples [i, i + h), or [i, min(ev / 2, n)) where i + h passes the stream's end;
// each window's mean its sum over its count (Magnitude: the sum of magnitudes over the count less
// the zero samples), 0 for a window with nothing to count; integer means truncated toward zero
// and kept in the sample type (16-bit as KeepMean keeps them, 32-bit saturated), double means as
// they are; the local mean the two averaged (truncated for integers).
//
// Sums are exact for the integer types (64-bit, or 128-bit for a 32-bit window past 2^31
// samples) and compensated for doubles (every rounding of the running sum carried in a second
// term), so the means do not drift over a long stream; a NaN or an infinity counts in the windows
// it is in and no longer once it has left them. Every double result is the same however the
// stream is cut into blocks.
//
// What a pass holds: the input from h + 1 samples before the next position to write up to the
// last sample received (about 2h samples; past the memory bound in an unnamed temporary file, read
// back through a mapping), and for half windows of up to 2^20 samples a ring of the last h front
// means (rounded up to a power of two), from which the sliding loop reads each behind mean back.
#pragma once

#include <cstdint>

#include "typed_processors.h"

namespace typed_window {

// sum / d truncated toward zero, d > 0 and |sum| below 2^62, exactly: an estimate through the
// reciprocal 1.0 / d (within one of the quotient) corrected by the remainder.
inline std::int64_t TruncatedQuotient(std::int64_t sum, std::int64_t d, double reciprocal) {
  auto q = static_cast<std::int64_t>(static_cast<double>(sum) * reciprocal);
  const std::int64_t r = sum - q * d;
  if (sum >= 0) {
    if (r < 0) --q;
    else if (r >= d) ++q;
  } else {
    if (r > 0) ++q;
    else if (r <= -d) --q;
  }
  return q;
}

// gain's floor on the local mean under a ceiling on the scale factor, as CappedGainRule has it for
// 16-bit samples: the smallest mean above 0 whose factor filemean / mean is at or below `ceiling`
// (a 32-bit integer at most INT32_MAX; for doubles the smallest double). A local mean above 0 and
// below it is raised to it. 0 (no floor) for a double file mean of 0.
std::int32_t GainFloorInt32(double filemean, double ceiling);
double GainFloorDouble(double filemean, double ceiling);

}  // namespace typed_window
