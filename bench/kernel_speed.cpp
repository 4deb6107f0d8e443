// Times each transform's kernel on a RAW file held in memory, output discarded: the compute alone,
// without the load's fresh pages or the output's page cache. Prints nanoseconds per sample.
//   kernel_speed FILE.raw
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "bands.h"
#include "gain.h"
#include "pcmstretch.h"
#include "sample_reader.h"
#include "sink.h"
#include "two_window_pass.h"

namespace {

// Loads a file once and runs every kernel over the same view of it, each writing through a
// SampleWriter into a sink. DiscardSink only counts bytes, while KeepSink holds the band map
// because the band pass reads it back, so the map must be reported before the pass. The file mean
// and the song average are likewise worked out before the kernels that take them.
class DiscardSink final : public ByteSink {
 public:
  bool Write(Bytes bytes) override {
    written += bytes.size();
    return true;
  }
  std::size_t written = 0;
};

// Appends across runs as well as writes, so repeated work must clear the bytes first.
class KeepSink final : public ByteSink {
 public:
  bool Write(Bytes chunk) override {
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    return true;
  }
  std::vector<std::uint8_t> bytes;
};

// The best of three runs, in nanoseconds per sample.
double NanosPerSample(std::size_t size, const std::function<void()>& work) {
  double best = 1e30;
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, seconds);
  }
  // The size is in bytes and a sample takes two, so 1 MiB divides the time by 524288.
  return best * 1e9 / static_cast<double>(size / 2);
}

// The width is halved for the half window: width 20 passes 10.
template <MeanKind kind, MeanKeep keep = MeanKeep::Low16, class Rule>
void Pass(Bytes data, std::int64_t width, Rule rule) {
  DiscardSink sink;
  SampleWriter out(sink);
  TwoWindowPass<kind, keep>(data, EffectRange{0, static_cast<std::int64_t>(data.size()) - 1}, width / 2, rule, out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kernel_speed FILE.raw\n");
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const Bytes data(bytes.data(), bytes.size());
  const auto report = [&](const char* label, const std::function<void()>& work) {
    std::printf("%-34s %6.2f ns/sample\n", label, NanosPerSample(bytes.size(), work));
  };
  for (const std::int64_t width : {20, 2000, 200000}) {
    const std::string label = "smoothing pass, width " + std::to_string(width);
    report(label.c_str(), [&] { Pass<MeanKind::Plain>(data, width, WriteLocalMean{}); });
  }
  report("detail pass, width 2000", [&] { Pass<MeanKind::Plain>(data, 2000, WriteSampleMinusMean{}); });
  // Computed outside the timed work, so the gain pass rows leave it out; the next report times the
  // same call alone.
  const auto filemean = KeepMean<MeanKeep::Clamp32767>(
      DataAverage(data, 0, 2, static_cast<std::int64_t>(bytes.size()), MeanKind::Magnitude));
  report("gain file mean", [&] {
    DataAverage(data, 0, 2, static_cast<std::int64_t>(bytes.size()), MeanKind::Magnitude);
  });
  for (const std::int64_t width : {20, 1000, 2000}) {
    const std::string label = "gain pass, block " + std::to_string(width);
    report(label.c_str(), [&] {
      Pass<MeanKind::Magnitude, MeanKeep::Clamp32767>(data, width, GainRule{static_cast<float>(filemean)});
    });
  }
  const std::int32_t songaverage = DataAverage(data, 0, 2, static_cast<std::int64_t>(bytes.size()));
  report("stretch, 1 channel", [&] {
    DiscardSink sink;
    SampleWriter out(sink);
    ProcessData(data, 2, 1, static_cast<std::int64_t>(bytes.size()), songaverage, out);
  });
  KeepSink map;
  report("band map", [&] {
    // Without this the three runs would append three maps. The vector keeps its capacity, so later
    // runs are spared its growth and the best time leaves that cost out.
    map.bytes.clear();
    SampleWriter out(map);
    GenerateMap(data, 2, 1, out);
  });
  report("band pass", [&] {
    // Built anew in each run so that every pass reads the map from its first entry.
    MemorySource source(Bytes(map.bytes.data(), map.bytes.size()));
    SampleReader entries(source);
    DiscardSink sink;
    SampleWriter out(sink);
    CalculatePass(data, 2, entries, out);
  });
  return 0;
}
