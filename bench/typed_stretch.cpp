// Times the stretcher at each precision beside the 16-bit processors on one signal held in memory
// (the same values at 16 bits, in the top 16 of 32 bits, and over 32768 as doubles, so that every
// form cuts the same sequences), fed in 64 KiB of samples per block, output discarded. Prints
// nanoseconds per sample, the best of five runs.
//   typed_stretch [FRAMES [CHANNELS]]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "processors.h"
#include "sink.h"
#include "typed_processors.h"

namespace {

class DiscardSink final : public ByteSink {
 public:
  bool Write(Bytes bytes) override {
    written += bytes.size();
    return true;
  }
  std::size_t written = 0;
};

// A tone with its overtones and some noise: crossings every few dozen frames, as in speech or music.
std::vector<std::int16_t> Signal(std::size_t samples) {
  std::vector<std::int16_t> out(samples);
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 600.0);
  for (std::size_t i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i);
    const double v = 9000 * std::sin(t * 0.031) + 4000 * std::sin(t * 0.173) + 2000 * std::sin(t * 0.61) + noise(rng);
    out[i] = static_cast<std::int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0)));
  }
  return out;
}

template <class T>
std::vector<std::uint8_t> BytesOf(const std::vector<std::int16_t>& signal, double scale) {
  std::vector<std::uint8_t> bytes(signal.size() * sizeof(T));
  for (std::size_t i = 0; i < signal.size(); ++i) {
    const T v = static_cast<T>(signal[i] * scale);
    std::memcpy(bytes.data() + i * sizeof(T), &v, sizeof(T));
  }
  return bytes;
}

// The best of five runs, in nanoseconds per sample; `written` the output's bytes.
double Time(std::size_t samples, std::size_t blockbytes, const std::vector<std::uint8_t>& data,
            const std::function<std::unique_ptr<StreamProcessor>(ByteSink&)>& make, std::size_t& written) {
  double best = 1e30;
  for (int run = 0; run < 5; ++run) {
    DiscardSink sink;
    const auto processor = make(sink);
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < data.size(); at += blockbytes)
      processor->Process(Bytes(data.data() + at, std::min(blockbytes, data.size() - at)));
    processor->Finish();
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count() / static_cast<double>(samples));
    written = sink.written;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t frames = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 4000000;
  const int channels = argc > 2 ? std::atoi(argv[2]) : 2;
  const std::size_t samples = frames * static_cast<std::size_t>(channels);
  const std::vector<std::int16_t> signal = Signal(samples);
  const std::vector<std::uint8_t> s16 = BytesOf<std::int16_t>(signal, 1.0);
  const std::vector<std::uint8_t> s32 = BytesOf<std::int32_t>(signal, 65536.0);
  const std::vector<std::uint8_t> f64 = BytesOf<double>(signal, 1.0 / 32768.0);
  constexpr std::size_t kBlockSamples = 32 * 1024;
  std::printf("%zu frames of %d channels, %zu samples a block; ns per sample, best of 5\n", frames, channels,
              kBlockSamples);
  std::printf("| factor | 16-bit processor | typed int16 | typed int32 | typed double | int32/16-bit | double/16-bit |\n");
  std::printf("|--------|------------------|-------------|-------------|--------------|--------------|---------------|\n");
  for (const double factor : {2.0, 1.5}) {
    std::size_t w16 = 0, wt16 = 0, w32 = 0, w64 = 0;
    const double base = Time(samples, 2 * kBlockSamples, s16, [&](ByteSink& out) {
      return MakeStretchProcessor(channels, 0, factor, out);
    }, w16);
    const double t16 = Time(samples, 2 * kBlockSamples, s16, [&](ByteSink& out) {
      return MakeTypedStretch<std::int16_t>(channels, 0.0, factor, out);
    }, wt16);
    const double t32 = Time(samples, 4 * kBlockSamples, s32, [&](ByteSink& out) {
      return MakeTypedStretch<std::int32_t>(channels, 0.0, factor, out);
    }, w32);
    const double t64 = Time(samples, 8 * kBlockSamples, f64, [&](ByteSink& out) {
      return MakeTypedStretch<double>(channels, 0.0, factor, out);
    }, w64);
    std::printf("| %6.2f | %16.3f | %11.3f | %11.3f | %12.3f | %11.2fx | %12.2fx |\n", factor, base, t16, t32, t64,
                t32 / base, t64 / base);
    if (w16 != wt16 || 2 * w16 != w32 || 4 * w16 != w64) std::printf("  (outputs differ in length: %zu %zu %zu %zu)\n", w16, wt16, w32, w64);
  }
  return 0;
}
