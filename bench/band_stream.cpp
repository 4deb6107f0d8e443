// The streaming band splitter, timed and held to its memory.
//   band_stream time FILE
//     one level over FILE held in memory (step 2, one channel): the whole-buffer steps (map, pass,
//     cut) beside the level processor given the buffer whole and in blocks of 64 KiB; prints the
//     seconds of each and whether their bytes agree.
//   band_stream memory MEBIBYTES LEVELS [SILENCE_MEBIBYTES]
//     the split processor (cuts and every output kept, one channel) over a generated stream of
//     MEBIBYTES fed in blocks of 64 KiB, its layers counted and dropped; every 64 MiB the stream
//     holds a silence of SILENCE_MEBIBYTES (default 0), one open cycle. Run it under
//     /usr/bin/time -v: the peak memory stays flat as MEBIBYTES grows.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "band_processor.h"
#include "bands.h"
#include "sample_reader.h"
#include "sink.h"

namespace {

using ByteVector = std::vector<std::uint8_t>;

double Seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

ByteVector ReadAll(const char* path) {
  ByteVector bytes;
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return bytes;
  std::uint8_t buffer[1 << 16];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(f);
  return bytes;
}

int TimeOneLevel(const char* path) {
  const ByteVector data = ReadAll(path);
  const Bytes stream(data.data(), data.size());
  VectorSink map, whole, wholecut;
  const double steps = Seconds([&] {
    SampleWriter m(map);
    GenerateMap(stream, 2, 1, m);
    MemorySource mapsource(Bytes(map.bytes.data(), map.bytes.size()));
    SampleReader entries(mapsource);
    SampleWriter out(whole);
    CalculatePass(stream, 2, entries, out);
    MemorySource outsource(Bytes(whole.bytes.data(), whole.bytes.size()));
    SampleReader smoothed(outsource);
    SampleWriter cut(wholecut);
    GenerateCutoffs(stream, smoothed, cut, 2);
  });
  bool same = true;
  const auto level = [&](bool last) {
    VectorSink out, cut;
    SampleWriter o(out), c(cut);
    BandLevelProcessor processor(2, 1, o, &c);
    const double t = Seconds([&] { last ? processor.ProcessLast(stream) : ProcessInBlocks(processor, stream, 65536); });
    same = same && out.bytes == whole.bytes && cut.bytes == wholecut.bytes;
    return t;
  };
  const double last = level(true);
  const double blocks = level(false);
  std::printf("whole-buffer steps %.3f s, level processor whole %.3f s, in 64 KiB blocks %.3f s, bytes %s\n", steps,
              last, blocks, same ? "the same" : "DIFFER");
  return same ? 0 : 1;
}

// Counts what it is given and keeps nothing.
class CountingSink final : public ByteSink {
 public:
  bool Write(Bytes bytes) override {
    count += static_cast<std::int64_t>(bytes.size());
    return true;
  }
  std::int64_t count = 0;
};

class CountingLayers final : public BandLayerSinks {
 public:
  ByteSink& Layer(const std::string&, int) override { return sinks.emplace_back(); }
  std::vector<CountingSink> sinks = std::vector<CountingSink>();
  CountingLayers() { sinks.reserve(1024); }
};

// A music-like stream made block by block: a chord with noise, loud and quiet passages, and a
// silence of `silence` bytes at the start of every 64 MiB.
class Generator {
 public:
  explicit Generator(std::int64_t silence) : silence_(silence) {
    for (std::size_t i = 0; i < table_.size(); ++i) table_[i] = std::sin(2 * M_PI * static_cast<double>(i) / static_cast<double>(table_.size()));
  }
  void Fill(std::uint8_t* out, std::size_t bytes) {
    for (std::size_t i = 0; i + 1 < bytes; i += 2, ++sample_) {
      const std::int64_t offset = (2 * sample_) % (std::int64_t{64} << 20);
      std::int32_t v = 0;
      if (offset >= silence_) {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        const double noise = static_cast<double>(state_ >> 33) / 2147483648.0 - 1.0;
        const double chord = (Tone(220.0) + Tone(329.63)) / 2;
        const double level = (sample_ / 44100) % 4 == 3 ? 0.05 : 0.3;
        v = static_cast<std::int32_t>((chord + 0.1 * noise) * level * 32767.0);
      }
      out[i] = static_cast<std::uint8_t>(v & 0xFF);
      out[i + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
    }
  }

 private:
  // A sine of `hertz` at this sample, from the table.
  double Tone(double hertz) const {
    const auto cycles = static_cast<double>(sample_) * hertz / 44100.0;
    const auto place = static_cast<std::size_t>((cycles - std::floor(cycles)) * static_cast<double>(table_.size()));
    return table_[std::min(place, table_.size() - 1)];
  }

  std::vector<double> table_ = std::vector<double>(4096);
  std::int64_t silence_;
  std::int64_t sample_ = 0;
  std::uint64_t state_ = 0x2545F4914F6CDD1DULL;
};

int SplitMemory(std::int64_t mebibytes, int levels, std::int64_t silencemebibytes) {
  BandSplitSettings settings;
  settings.levels = levels;
  settings.keepoutputs = true;
  CountingLayers layers;
  BandSplitProcessor split(settings, layers);
  Generator generate(silencemebibytes << 20);
  std::vector<std::uint8_t> block(65536);
  bool ok = true;
  const double t = Seconds([&] {
    for (std::int64_t left = mebibytes << 20; left > 0 && ok; left -= static_cast<std::int64_t>(block.size())) {
      generate.Fill(block.data(), block.size());
      ok = split.Process(Bytes(block.data(), block.size()));
    }
    ok = ok && split.Finish();
  });
  std::int64_t written = 0;
  for (const CountingSink& sink : layers.sinks) written += sink.count;
  std::printf("%lld MiB, %d levels: %.3f s, %lld bytes of layers, spilled %s%s%s\n", static_cast<long long>(mebibytes),
              levels, t, static_cast<long long>(written), split.Spilled() ? "yes" : "no", ok ? "" : ", failed: ",
              ok ? "" : split.Failure().c_str());
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "time") == 0) return TimeOneLevel(argv[2]);
  if (argc >= 4 && std::strcmp(argv[1], "memory") == 0)
    return SplitMemory(std::atoll(argv[2]), std::atoi(argv[3]), argc > 4 ? std::atoll(argv[4]) : 0);
  std::fprintf(stderr, "usage: band_stream time FILE | band_stream memory MEBIBYTES LEVELS [SILENCE_MEBIBYTES]\n");
  return 2;
}
