// The stretcher with a length factor: at 2 it writes the literal pcmstretch rules' bytes on random
// streams fed in random blocks; at other factors it writes the sequences a frame-by-frame cutting
// finds (itself checked against the literal at 2), each as many times as the copies rule says; the
// rule itself alternates once and twice at 1.5 and drops every second sequence at 0.5.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "factor_stretch.h"
#include "files.h"
#include "stretch_literal.h"

namespace {

class Collect final : public ByteSink {
 public:
  bool Write(Bytes bytes) override {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return true;
  }
  ByteVector bytes_;
};

ByteVector Stretched(const ByteVector& data, std::int32_t channels, std::int32_t level, double factor, std::mt19937& rng,
                     std::int64_t memorybound) {
  Collect sink;
  SampleWriter writer(sink);
  FactorStretchProcessor processor(channels, level, factor, writer, memorybound);
  std::uniform_int_distribution<std::size_t> piece(0, 3000);
  for (std::size_t at = 0; at < data.size();) {
    const std::size_t n = std::min(data.size() - at, piece(rng));
    EXPECT_TRUE(processor.Process(Bytes(data.data() + at, n)));
    at += n;
  }
  EXPECT_TRUE(processor.Finish());
  return sink.bytes_;
}

// The sequences (start, length) cut by the rules, frame by frame over whole frames.
std::vector<std::pair<std::size_t, std::size_t>> Sequences(const ByteVector& data, std::int32_t channels, std::int32_t level) {
  std::vector<std::pair<std::size_t, std::size_t>> cuts;
  const std::size_t framebytes = 2 * static_cast<std::size_t>(channels);
  std::size_t start = 0;
  bool armed = false;
  for (std::size_t at = 0; at + framebytes <= data.size(); at += framebytes) {
    std::int16_t sum = 0;
    for (std::size_t i = at; i < at + framebytes; i += 2) sum = static_cast<std::int16_t>(sum + static_cast<std::int16_t>(data[i] | data[i + 1] << 8));
    const int mean = sum / channels;
    if (mean > level && armed) {
      cuts.emplace_back(start, at + framebytes - start);
      start = at + framebytes;
      armed = false;
    }
    if (mean < level) armed = true;
  }
  return cuts;
}

// The sequences written as the copies rule says, each followed by a closing frame when written.
ByteVector WithCopies(const ByteVector& data, std::int32_t channels, std::int32_t level, double factor) {
  ByteVector out;
  std::int64_t input = 0, output = 0;
  for (const auto& [start, length] : Sequences(data, channels, level)) {
    const auto n = static_cast<std::int64_t>(length);
    const std::int64_t copies = CopiesOfSequence(factor, input, output, n);
    input += n;
    output += copies * n;
    for (std::int64_t c = 0; c < copies; ++c)
      out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(start), data.begin() + static_cast<std::ptrdiff_t>(start + length));
    if (copies > 0) out.insert(out.end(), 2 * static_cast<std::size_t>(channels), 0);
  }
  return out;
}

TEST(FactorStretch, AtTwoWritesTheLiteralStretchersBytes) {
  std::mt19937 rng(31);
  for (int round = 0; round < 60; ++round) {
    const std::int32_t channels = 1 + round % 3;
    const std::size_t frames = std::uniform_int_distribution<std::size_t>(0, 20000)(rng);
    const ByteVector data = RandomStream(rng, frames * 2 * static_cast<std::size_t>(channels));
    const std::int32_t level = std::uniform_int_distribution<std::int32_t>(-40000, 40000)(rng) / (round % 4 == 0 ? 1 : 100);
    const std::int64_t bound = round % 2 == 0 ? SpillQueue::kDefaultMemoryBound : 512;
    SCOPED_TRACE(testing::Message() << "round " << round << ", " << channels << " channels, level " << level);
    const ByteVector literal = LiteralProcessData(data, 2, channels, level);
    EXPECT_EQ(Stretched(data, channels, level, 2.0, rng, bound), literal);
    ASSERT_EQ(WithCopies(data, channels, level, 2.0), literal) << "the reference's cutting";
  }
}

TEST(FactorStretch, OtherFactorsWriteTheLiteralSequencesByTheCopiesRule) {
  std::mt19937 rng(32);
  for (const double factor : {0.25, 0.5, 1.0, 1.5, 3.0, 8.0}) {
    for (std::int32_t channels : {1, 2}) {
      const ByteVector data = RandomStream(rng, 3000 * 2 * static_cast<std::size_t>(channels));
      SCOPED_TRACE(testing::Message() << "factor " << factor << ", " << channels << " channels");
      EXPECT_EQ(Stretched(data, channels, 0, factor, rng, 700), WithCopies(data, channels, 0, factor));
    }
  }
}

TEST(FactorStretch, CopiesKeepTheLengthClosestToTheFactor) {
  struct Case {
    double factor;
    std::vector<std::int64_t> copies;  // of equal sequences, in turn
  };
  for (const Case& c : {Case{2.0, {2, 2, 2, 2}}, Case{1.5, {2, 1, 2, 1}}, Case{0.5, {1, 0, 1, 0}}, Case{1.0, {1, 1, 1, 1}},
                        Case{0.25, {0, 1, 0, 0, 0, 1}}, Case{8.0, {8, 8}}}) {
    std::int64_t input = 0, output = 0;
    for (const std::int64_t expected : c.copies) {
      const std::int64_t k = CopiesOfSequence(c.factor, input, output, 100);
      EXPECT_EQ(k, expected) << "factor " << c.factor << " after " << input << " bytes";
      input += 100;
      output += k * 100;
    }
  }
  // Uneven lengths: the output stays within half the longest sequence of the factor times the input.
  std::mt19937 rng(33);
  for (const double factor : {0.3, 1.7, 5.5}) {
    std::int64_t input = 0, output = 0, longest = 0;
    for (int i = 0; i < 1000; ++i) {
      const std::int64_t length = std::uniform_int_distribution<std::int64_t>(2, 5000)(rng);
      longest = std::max(longest, length);
      output += CopiesOfSequence(factor, input, output, length) * length;
      input += length;
      ASSERT_LE(std::abs(static_cast<double>(output) - factor * static_cast<double>(input)), longest / 2.0 + 1e-6);
    }
  }
}

}  // namespace
