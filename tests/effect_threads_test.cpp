// Every rule of the engine gives the same bytes whether a long interior is computed on two
// threads (the whole stream in one block) or on one (the stream in small blocks): the capped gain
// and its clip count included, over streams loud and quiet enough that the ceiling and the clamp
// act, in every channel layout.
#include <gtest/gtest.h>

#include <random>

#include "beside_work.h"
#include "literal.h"
#include "registry.h"
#include "two_window_pass.h"
#include "window_mean.h"

namespace {

// Loud and quiet stretches, so that the gain's ceiling and its clamp both act.
ByteVector LoudAndQuiet(std::size_t frames, int channels, unsigned seed) {
  std::mt19937 random(seed);
  ByteVector bytes(frames * 2 * static_cast<std::size_t>(channels));
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const bool loud = (i / 40000) % 3 == 0;
    const int spread = loud ? 32767 : 60;
    const auto sample = static_cast<std::int16_t>(std::uniform_int_distribution<int>(-spread, spread)(random));
    bytes[i] = static_cast<std::uint8_t>(sample & 0xFF);
    bytes[i + 1] = static_cast<std::uint8_t>((sample >> 8) & 0xFF);
  }
  return bytes;
}

struct Outcome {
  ByteVector bytes;
  std::vector<RunNote> notes;
};

// The effect over `stream` fed as blocks of `block` bytes (0: one block, the whole stream).
Outcome RunEffect(const Effect& effect, const Arguments& given, int channels, const ByteVector& stream, std::size_t block) {
  EffectPlan plan;
  EXPECT_TRUE(effect.Plan(given, StreamShape{channels, 44100}, plan).ok());
  StreamMean mean;
  mean.Add(Bytes(stream));
  const std::int32_t figure =
      plan.figure == StreamFigure::None ? 0 : mean.Mean(plan.figure == StreamFigure::MagnitudeMean ? MeanKind::Magnitude : MeanKind::Plain);
  Outcome run;
  VectorSink sink;
  const auto processor = plan.make(sink, figure);
  EXPECT_TRUE(block == 0 ? ProcessWhole(*processor, Bytes(stream)) : ProcessInBlocks(*processor, Bytes(stream), block));
  run.bytes = sink.bytes;
  if (plan.closing) run.notes = plan.closing(static_cast<std::int64_t>(stream.size()) / (2 * channels), "in");
  return run;
}

struct ThreadCase {
  const char* effect;
  std::vector<std::pair<const char*, const char*>> values;
};

const ThreadCase kCases[] = {
    {"smooth", {{"width", "400"}}},
    {"detail", {{"width", "4000"}, {"start", "1000"}}},
    {"gain", {}},                                      // capped at 20 dB, clips counted
    {"gain", {{"max-gain", "6"}, {"block", "50"}}},   // a low ceiling
    {"gain", {{"max-gain", "none"}}},                  // no ceiling
    {"gain", {{"amplitude", "0.9"}, {"end", "900000"}}},
    {"stretch", {}},
    {"stretch", {{"factor", "1.5"}}},
};

TEST(EffectThreads, TwoThreadsGiveTheBytesOfOne) {
  ASSERT_TRUE(BesideWork::Helps()) << "this machine has one core: the two-thread path cannot be taken";
  for (const int channels : {1, 2}) {
    // Four two-thread chunks and more of interior in one block.
    const ByteVector stream = LoudAndQuiet(static_cast<std::size_t>(5 * kTwoThreadChunkBytes / 2 / channels + 777), channels, 7);
    for (const ThreadCase& c : kCases) {
      const Effect& effect = *FindEffect(c.effect);
      Arguments given;
      for (const auto& [name, text] : c.values) given.Set(name, text);
      const Outcome one = RunEffect(effect, given, channels, stream, 4096);
      for (int attempt = 0; attempt < 3; ++attempt) {
        const Outcome two = RunEffect(effect, given, channels, stream, 0);
        ASSERT_EQ(one.bytes, two.bytes) << c.effect << " with " << channels << " channels, attempt " << attempt;
        ASSERT_EQ(one.notes.size(), two.notes.size()) << c.effect;
        for (std::size_t i = 0; i < one.notes.size(); ++i) EXPECT_EQ(one.notes[i].text, two.notes[i].text) << c.effect;
      }
    }
  }
}

// The capped rule's clip count is the same however the blocks fall: the ceiling is met.
TEST(EffectThreads, CappedGainClipsAndCountsAlike) {
  const ByteVector stream = LoudAndQuiet(static_cast<std::size_t>(5 * kTwoThreadChunkBytes / 2), 1, 11);
  Arguments given;
  given.Set("block", "8");
  const Outcome whole = RunEffect(*FindEffect("gain"), given, 1, stream, 0);
  ASSERT_FALSE(whole.notes.empty()) << "the stream must make the gain clip";
  EXPECT_EQ(whole.notes.back().text, RunEffect(*FindEffect("gain"), given, 1, stream, 65536).notes.back().text);
}

}  // namespace
