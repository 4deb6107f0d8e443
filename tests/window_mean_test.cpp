/*
 * Checks the 16-bit sample averaging code: a mean over a byte range, a mean built up block by
 * block, and the integer division and conversions beneath them. Hand-worked cases pin the edge
 * results, and a plain floating-point loop then serves as the reference for random ranges. The
 * whole-buffer mean, once held to that loop, becomes the reference for the streamed mean and for
 * the mean taken from a ready sum. Seeded generators drive the random tests, so adding or removing
 * a draw changes the data that follows it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "files.h"
#include "mean_report.h"
#include "window_mean.h"

namespace {

struct MeanCase {
  const char* what;
  std::vector<std::int16_t> samples;
  // Byte offset, not a sample index, so odd values are valid.
  std::int64_t start;
  // Length in bytes; it may be odd, zero or negative.
  std::int64_t bsize;
  MeanKind kind;
  // Wider than a sample because the magnitude of -32768 is 32768, which a 16-bit integer cannot
  // hold.
  std::int32_t expected;
};

TEST(DataAverage, DegenerateAndOrdinaryRuns) {
  // The divisor is the byte count over the stride in integer division, so 3 bytes at stride 2 read
  // samples at 0 and 2 but divide by 1: 30 / 1 = 30. Magnitude takes a stride off the count for
  // each zero: {0, 0, 4, -6} goes from 8 to 4 bytes, giving 10 / 2 = 5. With {0, 0, 7} over 5
  // bytes the count falls to 1, the divisor to 0, and there is no mean.
  const MeanCase cases[] = {
      {"1 2 3 4", {1, 2, 3, 4}, 0, 8, MeanKind::Plain, 2},
      {"-1 -2 truncates toward zero", {-1, -2}, 0, 4, MeanKind::Plain, -1},
      {"-7 over 2", {-3, -4}, 0, 4, MeanKind::Plain, -3},
      {"empty run", {5}, 0, 0, MeanKind::Plain, kNoMean},
      {"one byte reads a sample, divides by 0", {5}, 0, 1, MeanKind::Plain, kNoMean},
      {"three bytes read two samples, divide by one", {10, 20}, 0, 3, MeanKind::Plain, 30},
      {"negative run of a stride or more", {10, 20}, 0, -4, MeanKind::Plain, 0},
      {"negative run shorter than a stride", {10, 20}, 0, -1, MeanKind::Plain, kNoMean},
      {"odd start pairs neighbouring bytes", {0x0100, 0x0002}, 1, 2, MeanKind::Plain, 0x0201},
      {"magnitude skips zeros in the divisor", {0, 0, 4, -6}, 0, 8, MeanKind::Magnitude, 5},
      {"magnitude of silence", {0, 0}, 0, 4, MeanKind::Magnitude, kNoMean},
      {"magnitude of -32768", {-32768}, 0, 2, MeanKind::Magnitude, 32768},
      {"magnitude, odd run ending in a zero", {0, 0, 7}, 0, 5, MeanKind::Magnitude, kNoMean},
  };
  for (const MeanCase& c : cases) {
    const ByteVector bytes = Raw(c.samples);
    EXPECT_EQ(DataAverage(Bytes(bytes), c.start, 2, c.bsize, c.kind), c.expected) << c.what;
  }
}

// The mean as written, a sample at a time with a floating-point total.
std::int32_t SampleBySampleMean(const ByteVector& data, std::int64_t start, std::int32_t stride, std::int64_t bsize,
                                MeanKind kind) {
  // Sums here stay far below 2^53, so the double holds them exactly and only the final division
  // can round.
  double total = 0.0;
  std::int64_t tbsize = bsize;
  for (std::int64_t place = 0; place < bsize; place += stride) {
    const std::int16_t tru = SampleAt(Bytes(data), start + place);
    if (kind == MeanKind::Magnitude && tru == 0) tbsize -= stride;
    total += kind == MeanKind::Magnitude ? std::abs(static_cast<int>(tru)) : tru;
  }
  // The inner division is on integers and drops a partial stride. A zero divisor then yields
  // infinity or NaN, which the conversion turns into INT32_MIN.
  return TruncToInt32(total / static_cast<double>(tbsize / stride));
}

TEST(DataAverage, AgreesWithTheSampleBySampleMeanOnAnyRun) {
  std::mt19937 rng(3);
  std::vector<ByteVector> streams = {{}, {0}, {5}, {0, 0}, {0, 0x80}, Raw({0, 0, 4, -6}), Raw({-32768, -32768, 0}),
                                     ByteVector(300001, 0)};
  // 200001 samples of magnitude 32768 add up to 6553632768, more than 32 unsigned bits can hold.
  ByteVector loud = Raw(std::vector<std::int16_t>(200001, -32768));
  loud.push_back(0x80);  // an odd last byte: the sample it starts reads 128
  streams.push_back(loud);
  for (int i = 0; i < 300; ++i) streams.push_back(RandomStream(rng, rng() % (i < 290 ? 3000 : 300000)));
  for (const ByteVector& data : streams) {
    const auto size = static_cast<std::int64_t>(data.size());
    for (const MeanKind kind : {MeanKind::Plain, MeanKind::Magnitude}) {
      ASSERT_EQ(DataAverage(Bytes(data), 0, 2, size, kind), SampleBySampleMean(data, 0, 2, size, kind)) << size;
      // An empty stream has no start to pick, and the modulo below would divide by zero.
      if (size == 0) continue;
      const std::int64_t start = rng() % size;
      // Gives -1 up to size - start, so negative, empty and full remaining runs all occur.
      const std::int64_t bsize = static_cast<std::int64_t>(rng() % (size - start + 2)) - 1;
      // Strides 1 and 3 also land on odd offsets, and at stride 1 neighbouring samples share a
      // byte.
      for (const std::int32_t stride : {1, 2, 3, 4}) {
        ASSERT_EQ(DataAverage(Bytes(data), start, stride, bsize, kind),
                  SampleBySampleMean(data, start, stride, bsize, kind))
            << size << " " << start << " " << bsize << " " << stride;
      }
    }
  }
  EXPECT_EQ(DataAverage(Bytes(loud.data(), loud.size() - 1), 0, 2, static_cast<std::int64_t>(loud.size() - 1),
                        MeanKind::Magnitude),
            32768);
}

TEST(DataAverage, ReadsTheByteAfterTheDataAsZero) {
  const ByteVector bytes{0x10, 0x00, 0x20};  // an odd stream: the last sample is 0x0020 with the spare byte
  EXPECT_EQ(DataAverage(Bytes(bytes), 0, 2, 3), 0x10 + 0x20);
}

TEST(DataAverage, ReportingVariantPrintsThreeLines) {
  char* text = nullptr;
  std::size_t length = 0;
  std::FILE* report = open_memstream(&text, &length);
  EXPECT_EQ(ReportedDataAverage(report, Bytes(), 0, 2, 0, MeanKind::Plain), kNoMean);
  // Closing flushes the stream and settles the text pointer, so it must precede the comparison;
  // the buffer is then the caller's to free.
  std::fclose(report);
  EXPECT_STREQ(text, "Sequence Analyser...\nTotal numerical value: 0.000000\nAverage Calculated: -2147483648\n");
  std::free(text);
}

// The stream mean over random cuts of streams against DataAverage over the whole: odd cuts put
// samples together across blocks, odd sizes end with the spare byte, silence gives no divisor, and
// long full-scale runs reach the limits of the partial sums.
TEST(StreamMean, AnyCutAgreesWithTheMeanOfTheWholeStream) {
  std::mt19937 rng(12);
  std::vector<ByteVector> streams = {{}, {0}, {7}, {0x00, 0x80}, {0, 0, 0}, Raw({0, 0, 5}), ByteVector(140001, 0)};
  ByteVector loud = Raw(std::vector<std::int16_t>(150000, -32768));
  loud.push_back(0x80);
  streams.push_back(loud);
  streams.push_back(Raw(std::vector<std::int16_t>(140000, 32767)));
  for (int i = 0; i < 200; ++i) streams.push_back(RandomStream(rng, rng() % (i < 190 ? 2000 : 300000)));
  for (const ByteVector& data : streams) {
    for (int cut = 0; cut < 3; ++cut) {
      StreamMean mean;
      for (std::size_t at = 0; at < data.size();) {
        // The three passes cut into single bytes, blocks of 1 to 9 bytes, and blocks up to the
        // whole stream. A block has at least one byte, so the loop always advances.
        const std::size_t n = std::min(data.size() - at, cut == 0 ? 1 : cut == 1 ? 1 + rng() % 9 : 1 + rng() % data.size());
        mean.Add(Bytes(data).subspan(at, n));
        at += n;
      }
      const auto size = static_cast<std::int64_t>(data.size());
      for (const MeanKind kind : {MeanKind::Plain, MeanKind::Magnitude}) {
        const MeanAndTotal whole = DataAverageAndTotal(Bytes(data), 0, 2, size, kind);
        // Both kinds are read from the same accumulated object, so taking one result must leave
        // the other intact.
        const MeanAndTotal streamed = mean.Result(kind);
        ASSERT_EQ(streamed.mean, whole.mean) << "size " << size << " cut " << cut << " kind " << static_cast<int>(kind);
        ASSERT_EQ(streamed.total, whole.total) << "size " << size << " cut " << cut;
        ASSERT_EQ(mean.Mean(kind), DataAverage(Bytes(data), 0, 2, size, kind));
      }
    }
  }
}

TEST(MeanFromSum, AgreesWithTheFloatingPointMean) {
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; ++round) {
    const ByteVector bytes = RandomStream(rng, 1 + rng() % 64);
    // Ranges from -3 to 66; a negative size leaves the sum at 0, and -1 / 2 gives a zero divisor.
    const std::int64_t bsize = static_cast<std::int64_t>(rng() % 70) - 3;
    std::int64_t sum = 0;
    for (std::int64_t place = 0; place < bsize; place += 2) sum += SampleAt(Bytes(bytes), place);
    EXPECT_EQ(MeanFromSum(sum, bsize / 2), DataAverage(Bytes(bytes), 0, 2, bsize)) << bsize;
  }
}

TEST(ExactDivider, MatchesIntegerDivision) {
  std::mt19937_64 rng(11);
  // One divider serves all the divisors, so a result must not depend on the divisor used before.
  ExactDivider divider;
  const std::int64_t divisors[] = {1, 2, 3, 7, 500, 999, 65536, 1000003, 1073741823, 1073741824};
  for (const std::int64_t d : divisors) {
    std::uniform_int_distribution<std::int64_t> sums(-32768 * (d + 1), 32768 * (d + 1));
    std::uniform_int_distribution<std::int64_t> quotients(-32768, 32768);
    // One round in three takes any sum, one an exact multiple, one a multiple moved by -1, 0 or 1:
    // for d = 7 and quotient 5, the sums 34, 35 and 36 must give 4, 5 and 5. The offset is
    // unsigned, so -1 arises by wrapping modulo 2^64.
    for (int i = 0; i < 30000; ++i) {
      // Exact multiples and their neighbours are where a rounded reciprocal would slip.
      const std::int64_t sum = i % 3 == 0 ? sums(rng) : quotients(rng) * d + (i % 3 == 1 ? 0 : rng() % 3 - 1);
      ASSERT_EQ(divider.Divide(sum, d), sum / d) << sum << " / " << d;
    }
  }
}

TEST(Conversions, TruncateAndSaturateToTheLowestValue) {
  EXPECT_EQ(TruncToInt32(-2.9), -2);
  EXPECT_EQ(TruncToInt32(1.0 / 0.0), INT32_MIN);
  EXPECT_EQ(TruncToInt32(0.0 / 0.0), INT32_MIN);
  // The fraction is dropped before the range matters, so this still fits.
  EXPECT_EQ(TruncToInt32(2147483647.9), INT32_MAX);
  EXPECT_EQ(TruncToInt16(32767.9f), 32767);
  EXPECT_EQ(TruncToInt16(-32768.5f), -32768);
  // Too large a value gives the lowest integer, not the highest.
  EXPECT_EQ(TruncToInt16(40000.0f), -32768);
}

}  // namespace
