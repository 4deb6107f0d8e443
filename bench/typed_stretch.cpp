// Times the stretcher at each precision beside the 16-bit processors on one signal held in memory
// (the same values at 16 bits, in the top 16 of 32 bits, and over 32768 as doubles, so that every
// form cuts the same sequences), fed in 64 KiB of samples per block, output discarded. Prints
// nanoseconds per sample, the best of five runs.
//   typed_stretch [FRAMES [CHANNELS]]
// Or stretches a RAW file of 16-bit, 32-bit or double samples at its plain mean level:
//   typed_stretch file IN.raw s16|s32|f64 CHANNELS OUT.raw [FACTOR]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <functional>
#include <memory>
#include <random>
#include <type_traits>
#include <vector>

#include "processors.h"
#include "sink.h"
#include "typed_processors.h"
#include "window_mean.h"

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

// The plain mean of the samples of T in `bytes`: integers truncated toward zero.
template <class T>
double PlainMean(const std::vector<std::uint8_t>& bytes) {
  const std::size_t count = bytes.size() / sizeof(T);
  if (count == 0) return kNoMean;
  __extension__ using Sum = std::conditional_t<std::is_integral_v<T>, __int128, long double>;
  Sum sum = 0;
  for (std::size_t i = 0; i < count; ++i) {
    T v;
    std::memcpy(&v, bytes.data() + i * sizeof(T), sizeof(T));
    sum += v;
  }
  if constexpr (std::is_integral_v<T>) return static_cast<double>(static_cast<std::int64_t>(sum / static_cast<__int128>(count)));
  return static_cast<double>(sum / static_cast<long double>(count));
}

int StretchFile(const std::string& in, const std::string& format, int channels, const std::string& outname,
                double factor) {
  std::ifstream file(in, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::ofstream outfile(outname, std::ios::binary);
  class FileSink final : public ByteSink {
   public:
    explicit FileSink(std::ofstream& f) : f_(f) {}
    bool Write(Bytes b) override { return static_cast<bool>(f_.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()))); }
   private:
    std::ofstream& f_;
  } sink(outfile);
  const SampleFormat kind = format == "s32" ? SampleFormat::Int32 : format == "f64" ? SampleFormat::Double : SampleFormat::Int16;
  return DispatchSample(kind, [&](auto zero) {
    using T = decltype(zero);
    const double level = PlainMean<T>(bytes);
    std::printf("level %.17g\n", level);
    const auto processor = MakeTypedStretch<T>(channels, level, factor, sink);
    for (std::size_t at = 0; at < bytes.size(); at += 65536)
      if (!processor->Process(Bytes(bytes.data() + at, std::min<std::size_t>(65536, bytes.size() - at)))) return 1;
    return processor->Finish() ? 0 : 1;
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 5 && std::string(argv[1]) == "file")
    return StretchFile(argv[2], argv[3], std::atoi(argv[4]), argv[5], argc > 6 ? std::atof(argv[6]) : 2.0);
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
    // The 32-bit and double forms keep the half that the 16-bit mean of a stereo frame truncates,
    // so they may cut a few sequences differently: the lengths are not compared.
    if (w16 != wt16) std::printf("  (the typed 16-bit output differs in length: %zu, not %zu)\n", wt16, w16);
  }
  return 0;
}
