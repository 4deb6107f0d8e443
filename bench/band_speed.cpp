// Times pcmbands' cycle scan and adaptive pass on the streams that cost a window-by-window pass
// the most: the longest cycles a map can hold, and a map that changes at every position. The
// pass does a constant amount of work per position whatever the map, so both take about as long
// as a pass over short cycles. Prints one line per case with its seconds.
//   band_speed [MEBIBYTES]   (default 16)
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <vector>

#include "bands.h"
#include "sample_reader.h"
#include "sink.h"

namespace {

using ByteVector = std::vector<std::uint8_t>;

ByteVector Raw(const std::vector<std::int16_t>& samples) {
  ByteVector bytes;
  bytes.reserve(samples.size() * 2);
  for (const std::int16_t s : samples) {
    bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8));
  }
  return bytes;
}

Bytes View(const ByteVector& bytes) { return Bytes(bytes.data(), bytes.size()); }

double Seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

ByteVector Map(const ByteVector& data) {
  VectorSink sink;
  SampleWriter out(sink);
  GenerateMap(View(data), 2, 1, out);
  return sink.bytes;
}

ByteVector Pass(const ByteVector& data, const ByteVector& map) {
  MemorySource source(View(map));
  SampleReader entries(source);
  VectorSink sink;
  SampleWriter out(sink);
  CalculatePass(View(data), 2, entries, out);
  return sink.bytes;
}

// Mono sawtooth periods of 8191 and 8192 samples: every cycle 16383 samples, 32766 bytes, the
// longest a map can hold, whose half of 16383 bytes gives a half window of 16382.
ByteVector LongestCycles(std::size_t samplecount) {
  std::vector<std::int16_t> samples;
  samples.reserve(samplecount);
  for (int period = 8191; samples.size() < samplecount; period = period == 8191 ? 8192 : 8191)
    for (int i = 0; i < period; ++i) samples.push_back(static_cast<std::int16_t>(i * 3 - 12000));
  samples.resize(samplecount);
  return Raw(samples);
}

// Entries that jump between the longest windows, odd and even, and none, at every position:
// windows move back and forth by up to 16 KiB and change lane from one position to the next.
ByteVector RestlessMap(std::size_t entrycount) {
  const std::int16_t cycle[] = {32766, -32768, 32765, 2, 16383, 3, 0, 32767, 1, 32764, -2, 30001};
  std::vector<std::int16_t> entries(entrycount);
  for (std::size_t i = 0; i < entries.size(); ++i) entries[i] = cycle[(i + i / 7) % std::size(cycle)];
  return Raw(entries);
}

ByteVector Noise(std::size_t bytes) {
  ByteVector data(bytes);
  std::uint64_t state = 3;
  for (std::uint8_t& b : data) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    b = static_cast<std::uint8_t>(state >> 56);
  }
  return data;
}

}  // namespace

int main(int argc, char** argv) {
  const long mebibytes = argc > 1 ? std::atol(argv[1]) : 16;
  const std::size_t bytes = static_cast<std::size_t>(mebibytes > 0 ? mebibytes : 16) << 20;

  const ByteVector cycles = LongestCycles(bytes / 2);
  ByteVector map, output;
  const double longcycles = Seconds([&] {
    map = Map(cycles);
    output = Pass(cycles, map);
  });
  std::printf("map and pass over %zu MiB of 32766-byte cycles: %.3f s\n", bytes >> 20, longcycles);

  const ByteVector noise = Noise(bytes);
  const ByteVector restless = RestlessMap(bytes / 2);
  const double restlessmap = Seconds([&] { output = Pass(noise, restless); });
  std::printf("pass over %zu MiB with a map that changes at every position: %.3f s\n", bytes >> 20, restlessmap);
  return 0;
}
