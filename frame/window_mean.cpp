#include "window_mean.h"

#include <cmath>
#include <cstdlib>

std::int32_t TruncToInt32(double value) {
  if (std::isnan(value) || value <= -2147483649.0 || value >= 2147483648.0) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

std::int16_t TruncToInt16(float value) {
  if (std::isnan(value) || value <= -32769.0f || value >= 32768.0f) return INT16_MIN;
  return static_cast<std::int16_t>(value);
}

std::int32_t DataAverage(Bytes data, std::int64_t start, std::int32_t sequencelength, std::int64_t bsize,
                         MeanKind kind, std::FILE* report) {
  if (report) std::fputs("Sequence Analyser...\n", report);
  if (sequencelength <= 0) return kNoMean;  // no caller passes such a stride
  // The sum is kept as an integer: every partial sum of 16-bit samples is exact in a double as
  // well, so `total` is the same value a floating-point sum reaches, at integer speed.
  std::int64_t sum = 0;
  std::int64_t tbsize = bsize;
  for (std::int64_t place = 0; place < bsize; place += sequencelength) {
    const std::int16_t tru = SampleAt(data, start + place);
    if (kind == MeanKind::Magnitude) {
      if (tru == 0) tbsize -= sequencelength;
      sum += std::abs(static_cast<int>(tru));
    } else {
      sum += tru;
    }
  }
  const double total = static_cast<double>(sum);
  const std::int64_t d = tbsize / sequencelength;
  const double truaveraged = total / static_cast<double>(d);
  const std::int32_t truaverage = TruncToInt32(truaveraged);
  if (report) {
    std::fprintf(report, "Total numerical value: %f\n", total);
    std::fprintf(report, "Average Calculated: %d\n", truaverage);
  }
  return truaverage;
}
