// The band splitter at every sample type, timed: the 16-bit split beside the typed one at 16 bits,
// 32 bits and doubles, over the same generated recording (noise and tones, one channel) fed in
// blocks of 64 KiB, every layer counted and dropped. Prints nanoseconds per sample per level.
//   typed_bands SECONDS LEVELS [16|s16|s32|f64]   (one form alone)
// Or splits a raw mono file of 16-bit, 32-bit or double samples into layer files in a folder
// ("cut 0.raw", ...), and reports how far the layers' sum is from the input:
//   typed_bands split s16|s32|f64 LEVELS IN.raw OUTDIR
#include <ctime>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "band_processor.h"
#include "typed/bands.h"

namespace {

// Generates or loads samples as raw bytes, pushes them through a splitter with Feed, and lets a
// BandLayerSinks object hand the splitter one sink per layer. For timing, the sinks only count,
// and Feed's CPU seconds are scaled to nanoseconds per sample and level. For a split, the layers
// are held in memory until the stream is finished, then written out and added up against the
// input. The layer objects are declared before the splitter that uses them, so they outlive it.
class CountingSink final : public ByteSink {
 public:
  bool Write(Bytes bytes) override {
    count += bytes.size();
    return true;
  }
  std::size_t count = 0;
};

// Layer returns a reference into the vector, so the vector must not reallocate while a splitter
// holds one. The space reserved in the constructor keeps references valid for up to 256 layers;
// raise it before allowing more.
class CountingLayers final : public BandLayerSinks {
 public:
  ByteSink& Layer(const std::string&, int) override { return sinks.emplace_back(); }
  std::vector<CountingSink> sinks = std::vector<CountingSink>();
  CountingLayers() { sinks.reserve(256); }
};

// The fixed seed gives each type the same noise, so the forms are timed on the same signal and
// differ only in scale and rounding.
template <class T>
std::vector<std::uint8_t> Recording(std::size_t samples) {
  std::mt19937 rng(1);
  std::normal_distribution<double> noise(0.0, 0.05);
  std::vector<std::uint8_t> bytes(samples * sizeof(T));
  for (std::size_t i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / 48000.0;
    const double v = 0.4 * std::sin(2 * M_PI * 220 * t) + 0.2 * std::sin(2 * M_PI * 3.5 * t) + noise(rng);
    T sample;
    if constexpr (std::is_same_v<T, double>) {
      sample = v;
    } else {
      // Clamping comes before scaling so that a noise peak can't overflow the type. The tones
      // reach at most 0.6, so this rarely acts. At 16 bits, 0.5 becomes 16383.5 and rounds to
      // 16384.
      sample = static_cast<T>(std::lround(std::clamp(v, -1.0, 1.0) * std::numeric_limits<T>::max()));
    }
    std::memcpy(bytes.data() + i * sizeof(T), &sample, sizeof(T));
  }
  return bytes;
}

// The processor's CPU seconds over the stream: the machine may be shared, so not the wall time.
double Feed(StreamProcessor& processor, const std::vector<std::uint8_t>& bytes) {
  const std::clock_t start = std::clock();
  // The last block may be short: 100000 bytes go in as 65536 and 34464. The block size is a
  // multiple of 2, 4 and 8, so no sample straddles two blocks. A block holds 32768 16-bit samples
  // but only 8192 doubles, so wider types make more calls per sample.
  for (std::size_t at = 0; at < bytes.size(); at += 65536)
    if (!processor.Process(Bytes(bytes.data() + at, std::min<std::size_t>(65536, bytes.size() - at)))) std::exit(1);
  // Finishing is inside the timed span, so work left until the end of the stream is counted too.
  if (!processor.Finish()) std::exit(1);
  return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

// The recording is made before Feed starts its clock, so generating it doesn't count.
template <class T>
double Typed(std::size_t samples, int levels) {
  const std::vector<std::uint8_t> bytes = Recording<T>(samples);
  CountingLayers layers;
  BandSettings settings;
  settings.levels = levels;
  auto split = MakeTypedBandsMono<T>(settings, layers, SpillQueue::kDefaultMemoryBound);
  return Feed(*split, bytes);
}

// Takes the same 16-bit recording and memory bound as the typed int16 form, so the two times
// compare directly.
double Sixteen(std::size_t samples, int levels) {
  const std::vector<std::uint8_t> bytes = Recording<std::int16_t>(samples);
  CountingLayers layers;
  BandSplitProcessor split(BandSplitSettings{levels, 1, true, false, SpillQueue::kDefaultMemoryBound}, layers);
  return Feed(split, bytes);
}

// Each call to Layer adds one name and one sink, so names[k] always belongs to sinks[k]; SplitFile
// relies on that pairing.
class FileLayers final : public BandLayerSinks {
 public:
  explicit FileLayers(std::string dir) : dir_(std::move(dir)) {}
  ByteSink& Layer(const std::string& kind, int level) override {
    names.push_back(dir_ + "/" + kind + " " + std::to_string(level) + ".raw");
    return sinks.emplace_back();
  }
  std::vector<std::string> names;
  // Reserved before the first call to Layer, for the same reason as in CountingLayers: the
  // references handed out must stay valid.
  std::vector<VectorSink> sinks = [] {
    std::vector<VectorSink> v;
    v.reserve(256);
    return v;
  }();

 private:
  std::string dir_;
};

template <class T>
int SplitFile(int levels, const char* in, const std::string& dir) {
  std::vector<std::uint8_t> bytes;
  if (std::FILE* f = std::fopen(in, "rb")) {
    std::uint8_t buffer[1 << 16];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
  }
  FileLayers layers(dir);
  BandSettings settings;
  settings.levels = levels;
  // Shared with the splitter, and read only after Feed has finished the stream.
  const ClipCounter clipped = std::make_shared<std::atomic<std::int64_t>>(0);
  auto split = MakeTypedBandsMono<T>(settings, layers, SpillQueue::kDefaultMemoryBound, clipped);
  Feed(*split, bytes);
  // Rounds down, so a partial sample at the end of the input is left out of the comparison.
  const std::size_t count = bytes.size() / sizeof(T);
  std::vector<double> sum(count, 0.0);
  for (std::size_t k = 0; k < layers.names.size(); ++k) {
    const std::vector<std::uint8_t>& layer = layers.sinks[k].bytes;
    if (std::FILE* f = std::fopen(layers.names[k].c_str(), "wb")) {
      std::fwrite(layer.data(), 1, layer.size(), f);
      std::fclose(f);
    }
    // Reads count samples from each layer, so every layer must be at least as long as the input.
    // Doubles hold 32-bit integers exactly, so adding up integer layers brings in no rounding of
    // its own.
    for (std::size_t i = 0; i < count; ++i) sum[i] += static_cast<double>(LoadSampleOf<T>(layer.data() + i * sizeof(T)));
  }
  // In the units of the sample type: layers of 60 and 39 for an input of 100 give 1.
  double worst = 0.0;
  for (std::size_t i = 0; i < count; ++i)
    worst = std::max(worst, std::abs(sum[i] - static_cast<double>(LoadSampleOf<T>(bytes.data() + i * sizeof(T)))));
  std::printf("%zu samples, %zu layers, %lld cut samples clipped, largest |sum of layers - input| %g\n", count,
              layers.names.size(), static_cast<long long>(*clipped), worst);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "split") {
    const std::string format = argv[2];
    const int levels = std::atoi(argv[3]);
    if (format == "s16") return SplitFile<std::int16_t>(levels, argv[4], argv[5]);
    if (format == "s32") return SplitFile<std::int32_t>(levels, argv[4], argv[5]);
    return SplitFile<double>(levels, argv[4], argv[5]);
  }
  const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
  const int levels = argc > 2 ? std::atoi(argv[2]) : 3;
  const auto samples = static_cast<std::size_t>(seconds * 48000);
  // One form alone, for a profiler or a cycle counter: 16, s16, s32 or f64.
  if (argc > 3) {
    // A single run, not the best of three, so that a profiler sees just one pass of the chosen
    // form.
    const std::string form = argv[3];
    const double t = form == "16"    ? Sixteen(samples, levels)
                     : form == "s16" ? Typed<std::int16_t>(samples, levels)
                     : form == "s32" ? Typed<std::int32_t>(samples, levels)
                                     : Typed<double>(samples, levels);
    std::printf("%s: %.1f CPU ns per sample and level\n", form.c_str(), t * 1e9 / static_cast<double>(samples) / levels);
    return 0;
  }
  // Turns a run's seconds into the printed figure. With 60 seconds and 3 levels there are 2880000
  // samples, so 0.0864 s prints as 10.0.
  const double per = 1e9 / static_cast<double>(samples) / levels;
  std::printf("%zu samples, %d levels, CPU ns per sample and level (best of 3)\n", samples, levels);
  std::printf("| form                  | ns    | x 16-bit split |\n|-----------------------|-------|----------------|\n");
  const auto best = [](auto run) {
    double t = run();
    for (int k = 0; k < 2; ++k) t = std::min(t, run());
    return t;
  };
  const double s16 = best([&] { return Sixteen(samples, levels); });
  const double t16 = best([&] { return Typed<std::int16_t>(samples, levels); });
  const double t32 = best([&] { return Typed<std::int32_t>(samples, levels); });
  const double tdouble = best([&] { return Typed<double>(samples, levels); });
  std::printf("| 16-bit split          | %5.1f | %14.2f |\n", s16 * per, 1.0);
  // The ratio divides raw seconds, since the scale is the same for both forms and cancels out.
  std::printf("| typed int16           | %5.1f | %14.2f |\n", t16 * per, t16 / s16);
  std::printf("| typed int32           | %5.1f | %14.2f |\n", t32 * per, t32 / s16);
  std::printf("| typed double          | %5.1f | %14.2f |\n", tdouble * per, tdouble / s16);
  return 0;
}
