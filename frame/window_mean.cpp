#include "window_mean.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <type_traits>

std::int32_t TruncToInt32(double value) {
  if (std::isnan(value) || value <= -2147483649.0 || value >= 2147483648.0) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

std::int16_t TruncToInt16(float value) {
  if (std::isnan(value) || value <= -32769.0f || value >= 32768.0f) return INT16_MIN;
  return static_cast<std::int16_t>(value);
}

namespace {

struct RunTotals {
  std::int64_t sum = 0;    // of the samples, or of their magnitudes
  std::int64_t zeros = 0;  // zero samples (counted for the magnitude mean only)
};

template <MeanKind kind>
void AddSample(RunTotals& totals, std::int16_t tru) {
  if constexpr (kind == MeanKind::Magnitude) {
    totals.sum += tru < 0 ? -static_cast<std::int64_t>(tru) : tru;
    totals.zeros += tru == 0;
  } else {
    totals.sum += tru;
  }
}

// Adds `count` consecutive samples from p, all inside the data. Blocks of 2^16 samples keep
// 32-bit partial sums exact (2^16 * 32768 = 2^31), which lets the compiler vectorise the loop.
template <MeanKind kind>
void AddWholeSamples(RunTotals& totals, const std::uint8_t* p, std::int64_t count) {
  using Partial = std::conditional_t<kind == MeanKind::Magnitude, std::uint32_t, std::int32_t>;
  constexpr std::int64_t kChunk = std::int64_t{1} << 16;
  for (std::int64_t from = 0; from < count; from += kChunk) {
    const std::int64_t to = std::min(count, from + kChunk);
    Partial sum = 0;
    std::uint32_t zeros = 0;
    for (std::int64_t i = from; i < to; ++i) {
      const std::int32_t tru = SampleAtUnchecked(p, 2 * i);
      if constexpr (kind == MeanKind::Magnitude) {
        sum += static_cast<Partial>(tru < 0 ? -tru : tru);
        zeros += tru == 0 ? 1u : 0u;
      } else {
        sum += static_cast<Partial>(tru);
      }
    }
    totals.sum += sum;
    totals.zeros += zeros;
  }
}

// The totals of the samples at start, start + stride, ... while the offset is below bsize.
template <MeanKind kind>
RunTotals SumRun(Bytes data, std::int64_t start, std::int32_t sequencelength, std::int64_t bsize) {
  RunTotals totals;
  std::int64_t place = 0;
  if (sequencelength == 2 && start >= 0 && bsize > 0) {
    // The samples with both bytes inside the data go by the fast loop; the rest one by one.
    const auto size = static_cast<std::int64_t>(data.size());
    const std::int64_t whole = std::max<std::int64_t>(0, std::min((bsize + 1) / 2, (size - start) / 2));
    AddWholeSamples<kind>(totals, data.data() + start, whole);
    place = 2 * whole;
  }
  for (; place < bsize; place += sequencelength) AddSample<kind>(totals, SampleAt(data, start + place));
  return totals;
}

// The mean of a run of bsize bytes read every `sequencelength` bytes from its totals. The sum is
// kept as an integer: every partial sum of 16-bit samples is exact in a double as well, so
// `total` is the same value a floating-point sum reaches, at integer speed.
MeanAndTotal MeanOfTotals(RunTotals totals, std::int32_t sequencelength, std::int64_t bsize) {
  const double total = static_cast<double>(totals.sum);
  const std::int64_t tbsize = bsize - totals.zeros * sequencelength;  // zero samples leave the divisor
  const std::int64_t d = tbsize / sequencelength;
  const double truaveraged = total / static_cast<double>(d);
  return MeanAndTotal{true, total, TruncToInt32(truaveraged)};
}

}  // namespace

MeanAndTotal DataAverageAndTotal(Bytes data, std::int64_t start, std::int32_t sequencelength, std::int64_t bsize,
                                 MeanKind kind) {
  if (sequencelength <= 0) return MeanAndTotal{false, 0.0, kNoMean};  // no caller passes such a stride
  const RunTotals totals = kind == MeanKind::Magnitude ? SumRun<MeanKind::Magnitude>(data, start, sequencelength, bsize)
                                                       : SumRun<MeanKind::Plain>(data, start, sequencelength, bsize);
  return MeanOfTotals(totals, sequencelength, bsize);
}

void StreamMean::Add(Bytes block) {
  std::size_t at = 0;
  const auto addone = [this](std::int16_t sample) {
    plain_ += sample;
    magnitude_ += sample < 0 ? -static_cast<std::int64_t>(sample) : sample;
    zeros_ += sample == 0;
  };
  if ((size_ & 1) != 0 && !block.empty()) {
    addone(SampleFromBytes(low_, block[0]));
    at = 1;
  }
  // The whole samples in blocks of 2^16, whose 32-bit partial sums stay exact (2^16 * 32768 =
  // 2^31), in one loop for both sums that the compiler turns into vector instructions.
  const auto count = static_cast<std::int64_t>((block.size() - at) / 2);
  const std::uint8_t* p = block.data() + at;
  constexpr std::int64_t kChunk = std::int64_t{1} << 16;
  for (std::int64_t from = 0; from < count; from += kChunk) {
    const std::int64_t to = std::min(count, from + kChunk);
    std::int32_t plain = 0;
    std::uint32_t magnitude = 0, zeros = 0;
    for (std::int64_t i = from; i < to; ++i) {
      const std::int32_t tru = SampleAtUnchecked(p, 2 * i);
      plain += tru;
      magnitude += static_cast<std::uint32_t>(tru < 0 ? -tru : tru);
      zeros += tru == 0 ? 1u : 0u;
    }
    plain_ += plain;
    magnitude_ += magnitude;
    zeros_ += zeros;
  }
  at += static_cast<std::size_t>(2 * count);
  if (at < block.size()) low_ = block[at];
  size_ += static_cast<std::int64_t>(block.size());
}

MeanAndTotal StreamMean::Result(MeanKind kind) const {
  RunTotals totals{kind == MeanKind::Magnitude ? magnitude_ : plain_, kind == MeanKind::Magnitude ? zeros_ : 0};
  if ((size_ & 1) != 0) {  // the last sample, its second byte past the data
    const std::int16_t last = SampleFromBytes(low_, 0);
    if (kind == MeanKind::Magnitude) {
      AddSample<MeanKind::Magnitude>(totals, last);
    } else {
      AddSample<MeanKind::Plain>(totals, last);
    }
  }
  return MeanOfTotals(totals, 2, size_);
}

std::int32_t DataAverage(Bytes data, std::int64_t start, std::int32_t sequencelength, std::int64_t bsize,
                         MeanKind kind) {
  return DataAverageAndTotal(data, start, sequencelength, bsize, kind).mean;
}
