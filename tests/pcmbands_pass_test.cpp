// The fast level steps against the literal ones on random streams and maps, the reconstruction
// property over chains of levels, and the pass on the longest cycles and restless maps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "bands.h"
#include "bands_literal.h"
#include "bands_memory.h"
#include "files.h"

namespace {

// A map of `entries` entries that does what no scan would: entries that change at every
// position, negative ones, zero, odd ones, the extremes, runs of one value, and a stretch of
// long windows.
ByteVector RandomMap(std::mt19937& rng, std::size_t entries) {
  std::vector<std::int16_t> map;
  std::uniform_int_distribution<int> style(0, 5);
  std::uniform_int_distribution<int> runlength(1, 30);
  while (map.size() < entries) {
    const int kind = style(rng);
    const std::size_t n = std::min(entries - map.size(), static_cast<std::size_t>(runlength(rng)));
    const auto pick = [&]() -> std::int16_t {
      switch (kind) {
        case 0: return static_cast<std::int16_t>(static_cast<int>(rng() % 81) - 40);  // small, either sign
        case 1: return static_cast<std::int16_t>(rng());                              // anything
        case 2: return static_cast<std::int16_t>(32760 + static_cast<int>(rng() % 8));  // the longest windows
        case 3: return static_cast<std::int16_t>(-32768 + static_cast<int>(rng() % 4)); // the most negative
        default: return static_cast<std::int16_t>(rng() % 600);
      }
    };
    if (kind == 5) {
      map.insert(map.end(), n, static_cast<std::int16_t>(rng() % 400));  // a run of one value
    } else {
      for (std::size_t i = 0; i < n; ++i) map.push_back(pick());
    }
  }
  return Raw(map);
}

// A map of at least `count` entries: mostly short windows, so the literal pass stays quick, with
// bursts of the longest ones.
ByteVector ShortWindowsWithLongBursts(std::mt19937& rng, std::size_t count) {
  std::vector<std::int16_t> entries;
  while (entries.size() < count) {
    const bool longburst = rng() % 10 == 0;
    const std::size_t n = 1 + rng() % 200;
    for (std::size_t i = 0; i < n; ++i)
      entries.push_back(longburst ? static_cast<std::int16_t>(32700 + rng() % 68)
                                  : static_cast<std::int16_t>(static_cast<int>(rng() % 200) - 20));
  }
  return Raw(entries);
}

TEST(BandSteps, MatchTheLiteralStepsOnRandomStreamsAndChannelCounts) {
  std::mt19937 rng(42);
  int cases = 0, oddwindows = 0;
  for (int round = 0; round < 150; ++round) {
    const ByteVector data = RandomStream(rng, rng() % 2500);  // odd sizes included
    for (std::int32_t channels = 1; channels <= 3; ++channels) {
      const ByteVector map = FastMap(data, channels, 2);
      ASSERT_EQ(map, LiteralGenerateMap(data, 2, channels)) << "size " << data.size() << " channels " << channels;
      for (const std::int16_t entry : Samples(map)) oddwindows += (entry / 2) % 2 != 0;
      const ByteVector output = FastPass(data, map, 2);
      ASSERT_EQ(output, LiteralCalculatePass(data, 2, map)) << "size " << data.size() << " channels " << channels;
      ASSERT_EQ(FastCut(data, output, 2), LiteralGenerateCutoffs(data, output, 2)) << "size " << data.size();
      ++cases;
    }
  }
  EXPECT_EQ(cases, 450);
  EXPECT_GT(oddwindows, 1000) << "entries whose half is odd must be among the cases";
}

TEST(BandSteps, MatchOnStreamsBuiltFromCycles) {
  // Random streams have short cycles; these have cycles of every length up to the longest
  // window, with and without odd sample counts, at 1 to 3 channels.
  std::mt19937 rng(5);
  for (int round = 0; round < 6; ++round) {
    std::vector<std::int16_t> samples;
    const int maxperiod = 1 + static_cast<int>(rng() % 4000);
    while (samples.size() < 16000) {
      const int period = 1 + static_cast<int>(rng() % static_cast<unsigned>(maxperiod));
      const int amplitude = static_cast<int>(rng() % 30000);
      for (int i = 0; i < period; ++i) samples.push_back(static_cast<std::int16_t>(amplitude * i / period - 9000));
    }
    const ByteVector data = Raw(samples);
    for (std::int32_t channels = 1; channels <= 3; ++channels) {
      const ByteVector map = FastMap(data, channels, 2);
      ASSERT_EQ(map, LiteralGenerateMap(data, 2, channels));
      ASSERT_EQ(FastPass(data, map, 2), LiteralCalculatePass(data, 2, map)) << "round " << round << " channels " << channels;
    }
  }
}

TEST(BandSteps, PassMatchesOnRandomMaps) {
  std::mt19937 rng(1234);
  for (int round = 0; round < 300; ++round) {
    const ByteVector data = RandomStream(rng, rng() % 3000);
    const std::size_t positions = (data.size() + 1) / 2;
    // Maps of the right length, shorter (missing entries count as 0) and longer.
    const std::size_t entries = round % 5 == 0 ? rng() % (positions + 1) : positions + (round % 3) * 7;
    const ByteVector map = RandomMap(rng, entries);
    ASSERT_EQ(FastPass(data, map, 2), LiteralCalculatePass(data, 2, map)) << "round " << round;
  }
}

TEST(BandSteps, PassMatchesAcrossTheRingOfPrefixSums) {
  // Streams longer than the prefix-sum ring (64 Ki sums per lane, 128 KiB of stream), with
  // windows of every length and both lanes, checked at every position.
  std::mt19937 rng(99);
  for (const std::size_t size : {std::size_t{131071}, std::size_t{200000}, std::size_t{262147}}) {
    const ByteVector data = RandomStream(rng, size);
    const ByteVector map = ShortWindowsWithLongBursts(rng, (size + 1) / 2);
    ASSERT_EQ(FastPass(data, map, 2), LiteralCalculatePass(data, 2, map)) << "size " << size;
  }
}

TEST(BandSteps, PassInChunksOnTwoThreadsMatches) {
  // Chunks of one to three blocks of 16 KiB, so that streams of a few hundred KiB cross many
  // chunk boundaries on both threads, with windows reaching across them; maps of the right
  // length, short ones (missing entries) and long ones, and odd stream sizes.
  std::mt19937 rng(31);
  for (const std::size_t size : {std::size_t{16383}, std::size_t{70001}, std::size_t{200000}, std::size_t{262147}}) {
    const ByteVector data = RandomStream(rng, size);
    const ByteVector map = ShortWindowsWithLongBursts(rng, (size + 1) / 2);
    const ByteVector literal = LiteralCalculatePass(data, 2, map);
    for (const std::int64_t chunk : {16384, 32768, 50000}) {
      ASSERT_EQ(FastPass(data, map, 2, chunk), literal) << "size " << size << " chunk " << chunk;
      const ByteVector restless = RandomMap(rng, rng() % 3 == 0 ? size / 3 : size / 2 + 40);
      ASSERT_EQ(FastPass(data, restless, 2, chunk), FastPass(data, restless, 2))
          << "size " << size << " chunk " << chunk << " (restless map)";
    }
  }
}

TEST(BandSteps, OtherStepsMatchToo) {
  // The driver always passes a step of 2; the steps take any positive one.
  std::mt19937 rng(77);
  for (int round = 0; round < 60; ++round) {
    const ByteVector data = RandomStream(rng, rng() % 1500);
    const std::int32_t step = 1 + static_cast<std::int32_t>(rng() % 5);
    const std::int32_t channels = 1 + static_cast<std::int32_t>(rng() % 3);
    const ByteVector map = FastMap(data, channels, step);
    ASSERT_EQ(map, LiteralGenerateMap(data, step, channels)) << "step " << step;
    const ByteVector randommap = RandomMap(rng, data.size());
    ASSERT_EQ(FastPass(data, randommap, step), LiteralCalculatePass(data, step, randommap)) << "step " << step;
    const ByteVector output = FastPass(data, map, step);
    ASSERT_EQ(output, LiteralCalculatePass(data, step, map)) << "step " << step;
    ASSERT_EQ(FastCut(data, output, step), LiteralGenerateCutoffs(data, output, step)) << "step " << step;
  }
}

// The levels chained in memory as the driver chains them through files.
struct Chain {
  std::vector<ByteVector> cuts;
  ByteVector last;
};

Chain RunLevels(ByteVector stream, int levels, std::int32_t channels) {
  Chain chain;
  for (int level = 0; level < levels; ++level) {
    const ByteVector map = FastMap(stream, channels, 2);
    ByteVector output = FastPass(stream, map, 2);
    chain.cuts.push_back(FastCut(stream, output, 2));
    stream = std::move(output);
  }
  chain.last = std::move(stream);
  return chain;
}

TEST(BandSteps, CutsAndTheLastOutputAddUpToTheInput) {
  std::mt19937 rng(2025);
  for (int round = 0; round < 60; ++round) {
    const ByteVector input = RandomStream(rng, 2 * (rng() % 5000));
    const int levels = 1 + static_cast<int>(rng() % 8);
    const std::int32_t channels = 1 + static_cast<std::int32_t>(rng() % 3);
    const Chain chain = RunLevels(input, levels, channels);
    std::vector<std::int32_t> total(input.size() / 2, 0);
    for (const ByteVector& cut : chain.cuts) {
      const std::vector<std::int16_t> samples = Samples(cut);
      ASSERT_EQ(samples.size(), total.size());
      for (std::size_t i = 0; i < total.size(); ++i) total[i] += samples[i];
    }
    const std::vector<std::int16_t> last = Samples(chain.last);
    ASSERT_EQ(last.size(), total.size());
    std::vector<std::int16_t> sum;
    for (std::size_t i = 0; i < total.size(); ++i) sum.push_back(Low16(total[i] + last[i]));
    ASSERT_EQ(sum, Samples(input)) << "round " << round << " levels " << levels << " channels " << channels;
  }
}

TEST(BandSteps, EveryLayerStaysWithinTheInputsPeak) {
  // Half windows of whole samples take means of samples only, so no smoothed layer can be louder
  // than the input: every sample of every output lies within [-m, m], m the input's peak
  // magnitude. Streams of even size at several peaks, 1 to 4 channels, chains of levels.
  std::mt19937 rng(10);
  const int peaks[] = {1, 90, 5244, 20000, 32767};
  for (int round = 0; round < 40; ++round) {
    const int peak = peaks[round % std::size(peaks)];
    std::vector<std::int16_t> samples = Samples(RandomStream(rng, 2 * (1 + rng() % 3000)));
    for (std::int16_t& sample : samples) sample = static_cast<std::int16_t>(sample * peak / 32768);
    const ByteVector input = Raw(samples);
    std::int32_t m = 0;
    for (const std::int16_t sample : samples) m = std::max(m, std::abs(static_cast<std::int32_t>(sample)));
    const int levels = 1 + round % 4;
    for (std::int32_t channels = 1; channels <= 4; ++channels) {
      ByteVector stream = input;
      std::vector<std::int32_t> total(samples.size(), 0);
      for (int level = 0; level < levels; ++level) {
        ByteVector output = FastPass(stream, FastMap(stream, channels, 2), 2);
        for (const std::int16_t sample : Samples(output))
          ASSERT_LE(std::abs(static_cast<std::int32_t>(sample)), m)
              << "round " << round << " channels " << channels << " level " << level;
        const std::vector<std::int16_t> cut = Samples(FastCut(stream, output, 2));
        for (std::size_t i = 0; i < total.size(); ++i) total[i] += cut[i];
        stream = std::move(output);
      }
      const std::vector<std::int16_t> last = Samples(stream);
      for (std::size_t i = 0; i < total.size(); ++i)
        ASSERT_EQ(Low16(total[i] + last[i]), samples[i]) << "the layers add up; round " << round << " at " << i;
    }
  }
}

// Spot checks against the literal window means at `checks` positions spread over the stream.
void SpotCheck(const ByteVector& data, const ByteVector& map, const ByteVector& output, int checks) {
  const std::vector<std::int16_t> entries = Samples(map), out = Samples(output);
  const std::size_t positions = out.size();
  for (int i = 0; i < checks; ++i) {
    const std::size_t k = i == 0 ? 0 : i == 1 ? positions - 1 : positions * static_cast<std::size_t>(i) / checks;
    ASSERT_EQ(out[k], LiteralPassSample(data, k < entries.size() ? entries[k] : 0, 2 * static_cast<std::int64_t>(k)))
        << "position " << 2 * k;
  }
}

// The costliest streams for a window-by-window pass; bench/band_speed times them on 16 MiB.
TEST(BandSteps, TheLongestCyclesMapTo32766AndPassAtSpotChecks) {
  // Mono sawtooth periods of 8191 and 8192 samples: every cycle 16383 samples, 32766 bytes, the
  // longest a map can hold, whose half of 16383 bytes gives a half window of 16382.
  std::vector<std::int16_t> samples;
  for (int period = 8191; samples.size() < (256u << 10); period = period == 8191 ? 8192 : 8191)
    for (int i = 0; i < period; ++i) samples.push_back(static_cast<std::int16_t>(i * 3 - 12000));
  samples.resize(256u << 10);
  const ByteVector data = Raw(samples);
  const ByteVector map = FastMap(data, 1, 2);
  EXPECT_EQ(Samples(map)[100000], 32766);
  SpotCheck(data, map, FastPass(data, map, 2), 300);
}

TEST(BandSteps, AMapThatChangesAtEveryPositionPassesAtSpotChecks) {
  // Entries that jump between the longest windows, odd and even, and none, at every position:
  // windows move back and forth by up to 16 KiB and change lane from one position to the next.
  std::mt19937 rng(3);
  const ByteVector data = RandomStream(rng, 512u << 10);
  const std::int16_t cycle[] = {32766, -32768, 32765, 2, 16383, 3, 0, 32767, 1, 32764, -2, 30001};
  std::vector<std::int16_t> entries(data.size() / 2);
  for (std::size_t i = 0; i < entries.size(); ++i) entries[i] = cycle[(i + i / 7) % std::size(cycle)];
  const ByteVector map = Raw(entries);
  SpotCheck(data, map, FastPass(data, map, 2), 300);
}

}  // namespace
