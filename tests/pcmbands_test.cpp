// Worked examples of the cycle map, the adaptive pass and the cut step, each checked on the fast level steps of
// pcmbands/ and on the literal ones of tests/support/bands_literal.
#include <gtest/gtest.h>

#include <vector>

#include "bands.h"
#include "bands_literal.h"
#include "bands_memory.h"
#include "files.h"

namespace {

using SampleList = std::vector<std::int16_t>;

// Runs of equal values: {{20, 10}, {0, 6}} is ten 20s, then six 0s.
SampleList Runs(std::initializer_list<std::pair<std::int16_t, int>> runs) {
  SampleList out;
  for (const auto& [value, count] : runs) out.insert(out.end(), static_cast<std::size_t>(count), value);
  return out;
}

SampleList Repeat(const SampleList& pattern, int times) {
  SampleList out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), pattern.begin(), pattern.end());
  return out;
}

// Stereo frames whose two samples are both `value`.
SampleList Stereo(const SampleList& values) {
  SampleList out;
  for (const std::int16_t v : values) {
    out.push_back(v);
    out.push_back(v);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// The cycle map

struct MapExample {
  const char* what;
  SampleList samples;
  std::int32_t channels;
  SampleList map;
};

TEST(GenerateMap, WorkedExamples) {
  const MapExample examples[] = {
      {"mono, 20 samples alternating 0, 10", Repeat({0, 10}, 10), 1, Runs({{10, 5}, {8, 12}, {0, 3}})},
      {"stereo, 12 frames of 0, 100, ...", Stereo(Repeat({0, 100}, 6)), 2, Runs({{20, 10}, {16, 8}, {0, 6}})},
      {"plateaus change nothing", {0, 10, 10, 0, 10, 10, 0, 10}, 1, Runs({{14, 7}, {0, 1}})},
      {"a first fall from 0 is no turn", {-5, 10, 0, 10, 0, 10, 0}, 1, Runs({{10, 5}, {0, 2}})},
      {"silence", SampleList(30, 0), 1, SampleList(30, 0)},
      {"a constant level", SampleList(30, 1234), 2, SampleList(30, 0)},
      {"a ramp", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 1, SampleList(10, 0)},
      {"a single peak", {0, 5, 10, 5, 0, 0, 0, 0}, 1, SampleList(8, 0)},
      {"an empty stream", {}, 2, {}},
      // Stereo frames (v, v): 20000 + 20000 wraps to -25536, mean -12768, a fall from 0 that is no
      // turn; the means then go 0, -12768, 0, ... and the cycle closes after the sixth frame. Had
      // the sum not wrapped (means 0, 20000, 0, ...) it would close after the fifth.
      {"20000, 20000 has the frame mean -12768", Stereo({0, 20000, 0, 20000, 0, 20000, 0}), 2,
       Runs({{24, 12}, {0, 2}})},
      // -20000 + -20000 wraps to 25536, mean 12768: a rise, so the cycle closes after the fifth frame.
      {"-20000, -20000 has the frame mean 12768", Stereo({0, -20000, 0, -20000, 0, -20000, 0}), 2,
       Runs({{20, 10}, {0, 4}})},
  };
  for (const MapExample& example : examples) {
    const ByteVector data = Raw(example.samples);
    EXPECT_EQ(Samples(FastMap(data, example.channels)), example.map) << example.what;
    EXPECT_EQ(Samples(LiteralGenerateMap(data, 2, example.channels)), example.map) << example.what << " (literal)";
  }
}

TEST(GenerateMap, ACycleOf40000BytesIsStoredAsMinus25536) {
  // A sawtooth 1, 2, ..., 9999, 0, 1, ...: one turn every 10000 samples, so a cycle every 20000
  // samples, 40000 bytes.
  SampleList samples;
  for (int i = 0; i < 45000; ++i) samples.push_back(static_cast<std::int16_t>((i + 1) % 10000));
  const SampleList expected = Runs({{-25536, 20000}, {-25536, 20000}, {0, 5000}});
  const ByteVector data = Raw(samples);
  EXPECT_EQ(Samples(FastMap(data, 1)), expected);
  EXPECT_EQ(Samples(LiteralGenerateMap(data, 2, 1)), expected);
}

TEST(GenerateMap, CycleLengthsWrapTo16Bits) {
  // Sawtooths as in the example above, every cycle two periods long: a period of 16384 samples
  // gives a cycle of 65536 bytes, stored as 0; one of 16385 samples a cycle of 65540, stored as 4.
  SampleList samples;
  for (int i = 0; i < 3 * 16384; ++i) samples.push_back(static_cast<std::int16_t>((i + 1) % 16384));
  const SampleList expected = Runs({{0, 32768}, {0, 16384}});
  EXPECT_EQ(Samples(FastMap(Raw(samples), 1)), expected);

  SampleList longer;
  for (int i = 0; i < 3 * 16385; ++i) longer.push_back(static_cast<std::int16_t>((i + 1) % 16385));
  EXPECT_EQ(Samples(FastMap(Raw(longer), 1)), Runs({{4, 32770}, {0, 16385}}));
}

TEST(GenerateMap, ARiseIsRememberedAcrossLongRunsOfEqualFrames) {
  // A rise, 200 equal frames, a fall (the first turn), a rise, 200 equal frames, a fall (the
  // second turn, which closes the cycle at the end of frame 404). The scan takes 64 frames at a
  // time, so the rising state must be carried over whole blocks of equal frames for either fall
  // to count as a turn.
  const SampleList values = Runs({{0, 1}, {1, 201}, {0, 1}, {1, 201}, {0, 11}});
  for (const std::int32_t channels : {1, 2}) {
    const ByteVector data = Raw(channels == 1 ? values : Stereo(values));
    const auto frame = static_cast<std::int16_t>(2 * channels);
    const SampleList expected =
        Runs({{static_cast<std::int16_t>(405 * frame), 405 * channels}, {0, 10 * channels}});
    EXPECT_EQ(Samples(FastMap(data, channels)), expected) << channels;
    EXPECT_EQ(Samples(LiteralGenerateMap(data, 2, channels)), expected) << channels;
  }
}

TEST(GenerateMap, AStreamOfPartialFramesRunsToTheEndOfItsLastFrame) {
  // Three channels, 5 samples and an odd byte: the second frame reads the samples at 6 and 8,
  // the sample at 10 from byte 10 and the spare 0, and counts nothing for the bytes past that.
  ByteVector data = Raw({0, 0, 0, 30, 30, 30});
  data.pop_back();  // 11 bytes: the last sample is 30's low byte alone
  const ByteVector map = FastMap(data, 3);
  EXPECT_EQ(map.size(), 12u) << "entries up to the end of the second frame";
  EXPECT_EQ(map, LiteralGenerateMap(data, 2, 3));

  const ByteVector one = FastMap(ByteVector{0x10}, 3);
  EXPECT_EQ(Samples(one), SampleList(3, 0));
}

// ---------------------------------------------------------------------------------------------
// The adaptive moving-mean pass

struct PassExample {
  const char* what;
  SampleList samples;
  std::int32_t channels;
  SampleList map;
  SampleList output;
};

TEST(CalculatePass, WorkedExamples) {
  const PassExample examples[] = {
      {"stereo, 12 frames of 0, 100", Stereo(Repeat({0, 100}, 6)), 2, Runs({{20, 10}, {16, 8}, {0, 6}}),
       Runs({{20, 1}, {20, 1}, {30, 1}, {46, 1}, {45, 1}, {40, 1}, {50, 1}, {60, 1}, {50, 1}, {40, 1}, {50, 8},
             {0, 6}})},
      {"stereo, 10 frames: a front window clipped to 6 bytes", Stereo(Repeat({0, 100}, 5)), 2,
       Runs({{20, 10}, {16, 8}, {0, 2}}),
       Runs({{20, 1}, {20, 1}, {30, 1}, {46, 1}, {45, 1}, {40, 1}, {50, 1}, {60, 1}, {50, 1}, {40, 1}, {50, 7},
             {58, 1}, {0, 2}})},
      {"mono, 0, 10, 20, 10 five times", Repeat({0, 10, 20, 10}, 5), 1, Runs({{16, 16}, {0, 4}}),
       Runs({{5, 2}, {7, 1}, {10, 13}, {0, 4}})},
      {"mono, 0, 10 alternating: entries of 10 give half windows of 4 bytes, whole samples",
       Repeat({0, 10}, 10), 1, Runs({{10, 5}, {8, 12}, {0, 3}}), Runs({{2, 2}, {5, 15}, {0, 3}})},
  };
  for (const PassExample& example : examples) {
    const ByteVector data = Raw(example.samples);
    const ByteVector map = FastMap(data, example.channels);
    ASSERT_EQ(Samples(map), example.map) << example.what;
    EXPECT_EQ(Samples(FastPass(data, map)), example.output) << example.what;
    EXPECT_EQ(Samples(LiteralCalculatePass(data, 2, map)), example.output) << example.what << " (literal)";
  }
}

TEST(CalculatePass, PositionZeroIsHalfTheFrontMean) {
  // An entry of 4: h = 2, the front window is the sample itself, the behind window empty.
  for (const auto& [sample, expected] : {std::pair<std::int16_t, std::int16_t>{11, 5}, {-11, -5}}) {
    const ByteVector data = Raw({sample});
    const ByteVector map = Raw({4});
    EXPECT_EQ(Samples(FastPass(data, map)), SampleList{expected});
    EXPECT_EQ(Samples(LiteralCalculatePass(data, 2, map)), SampleList{expected});
  }
}

TEST(CalculatePass, AnAllZeroMapGivesSilence) {
  std::mt19937 rng(7);
  const ByteVector data = RandomStream(rng, 1000);
  const ByteVector map(1000, 0);
  EXPECT_EQ(FastPass(data, map), ByteVector(1000, 0));
}

TEST(CalculatePass, NegativeAndZeroEntriesGiveZero) {
  const ByteVector data = Raw({100, 200, 300, 400, 500, 600});
  const ByteVector map = Raw({-2, -40, 0, -25536, 0, -32768});
  EXPECT_EQ(Samples(FastPass(data, map)), SampleList(6, 0));
  EXPECT_EQ(Samples(LiteralCalculatePass(data, 2, map)), SampleList(6, 0));
}

TEST(CalculatePass, AnOddStreamGivesOneMoreByte) {
  // 5 bytes: positions 0, 2, 4. At 4 the front window is 1 byte long and gives 0; the behind
  // window (2 bytes, the sample 21) gives 21, so the output is 10.
  const ByteVector data{10, 0, 21, 0, 7};
  const ByteVector map = Raw({4, 4, 4});
  const SampleList expected{5, (21 + 10) / 2, 10};
  EXPECT_EQ(Samples(FastPass(data, map)), expected);
  EXPECT_EQ(Samples(LiteralCalculatePass(data, 2, map)), expected);
  EXPECT_EQ(FastPass(data, map).size(), 6u);
}

TEST(CalculatePass, AMissingMapEntryCountsAsZero) {
  const ByteVector data = Raw({100, 100, 100, 100, 100, 100});
  const ByteVector shortmap = Raw({4, 4, 4});
  ByteVector halfentry = shortmap;
  halfentry.push_back(4);  // a lone byte is no entry
  const SampleList expected{50, 100, 100, 0, 0, 0};
  EXPECT_EQ(Samples(FastPass(data, shortmap)), expected);
  EXPECT_EQ(Samples(FastPass(data, halfentry)), expected);
  EXPECT_EQ(Samples(LiteralCalculatePass(data, 2, shortmap)), expected);
  EXPECT_EQ(Samples(FastPass(data, {})), SampleList(6, 0));
}

// ---------------------------------------------------------------------------------------------
// The cut files

TEST(GenerateCutoffs, WorkedExample) {
  const ByteVector data = Raw(Stereo(Repeat({0, 100}, 6)));
  const ByteVector output = FastPass(data, FastMap(data, 2));
  const SampleList expected{-20, -20, 70, 54, -45, -40, 50, 40, -50, -40, 50, 50,
                            -50, -50, 50,  50, -50, -50, 100, 100, 0,   0,  100, 100};
  EXPECT_EQ(Samples(FastCut(data, output)), expected);
  EXPECT_EQ(Samples(LiteralGenerateCutoffs(data, output, 2)), expected);
  // At every position of the map tail (the last 6) the output is 0 and the cut is the input.
  const SampleList input = Samples(data);
  for (std::size_t i = 18; i < 24; ++i) EXPECT_EQ(expected[i], input[i]);
}

TEST(GenerateCutoffs, DifferencesWrapTo16Bits) {
  const ByteVector data = Raw({30000, -30000, -32768, 5});
  const ByteVector output = Raw({-30000, 30000, 1, 5});
  const SampleList expected{-5536, 5536, 32767, 0};
  EXPECT_EQ(Samples(FastCut(data, output)), expected);
  EXPECT_EQ(Samples(LiteralGenerateCutoffs(data, output, 2)), expected);
}

TEST(GenerateCutoffs, AMissingSmoothedSampleCountsAsZero) {
  const ByteVector data = Raw({1, 2, 3, 4});
  EXPECT_EQ(Samples(FastCut(data, Raw({1}))), (SampleList{0, 2, 3, 4}));
  EXPECT_EQ(Samples(LiteralGenerateCutoffs(data, Raw({1}), 2)), (SampleList{0, 2, 3, 4}));
}

TEST(GenerateCutoffs, AnOddStreamEndsWithTheSpareByte) {
  const ByteVector data{10, 0, 0x05};  // the last sample is 0x0005: its high byte is the spare 0
  const ByteVector output = Raw({3, 2});
  EXPECT_EQ(Samples(FastCut(data, output)), (SampleList{7, 3}));
  EXPECT_EQ(FastCut(data, output), LiteralGenerateCutoffs(data, output, 2));
}

TEST(GenerateCutoffs, CutPlusOutputGivesTheInput) {
  std::mt19937 rng(11);
  for (int round = 0; round < 20; ++round) {
    const ByteVector data = RandomStream(rng, 2 * (rng() % 3000));
    const ByteVector output = FastPass(data, FastMap(data, 1 + static_cast<std::int32_t>(rng() % 3)));
    const SampleList cut = Samples(FastCut(data, output)), out = Samples(output), in = Samples(data);
    ASSERT_EQ(cut.size(), in.size());
    for (std::size_t i = 0; i < in.size(); ++i)
      ASSERT_EQ(Low16(static_cast<std::int32_t>(cut[i]) + out[i]), in[i]) << "round " << round << " sample " << i;
  }
}

}  // namespace
