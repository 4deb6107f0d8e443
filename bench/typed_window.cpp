// Times smooth, detail and gain at each precision beside the 16-bit processors, on a generated
// stream fed in 64 KiB blocks of 16-bit samples (the same count of samples at every precision),
// output discarded. Prints CPU nanoseconds per sample (best of three) and each typed form's ratio to
// the 16-bit processor; with --memory, the peak resident memory of a double smooth instead.
//   typed_window [MILLIONS_OF_SAMPLES] [WIDTH...]
//   typed_window --memory WIDTH MILLIONS_OF_SAMPLES
#include <malloc.h>
#include <sys/resource.h>

#include <ctime>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "processors.h"
#include "typed_processors.h"

namespace {

class DiscardSink final : public ByteSink {
 public:
  bool Write(Bytes) override { return true; }
};

// Speech-like material: a wandering level over noise, with short silences.
template <SampleType T>
std::vector<std::uint8_t> Material(std::size_t count) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::vector<std::uint8_t> bytes(count * sizeof(T));
  double level = 0.3;
  for (std::size_t i = 0; i < count; ++i) {
    if (i % 4800 == 0) level = std::clamp(level * (0.5 + unit(rng) + 0.5), 0.001, 0.9);
    double v = (i / 48000) % 7 == 3 ? 0.0 : level * unit(rng);
    T sample;
    if constexpr (std::is_same_v<T, double>) sample = v;
    else sample = static_cast<T>(v * static_cast<double>(std::numeric_limits<T>::max()));
    StoreSampleOf<T>(bytes.data() + i * sizeof(T), sample);
  }
  return bytes;
}

// The process's CPU time, so that other work on a shared machine does not count.
double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double NanosPerSample(std::size_t samples, const std::function<void()>& work) {
  double best = 1e30;
  for (int run = 0; run < 3; ++run) {
    const double start = CpuSeconds();
    work();
    best = std::min(best, CpuSeconds() - start);
  }
  return best * 1e9 / static_cast<double>(samples);
}

void Feed(StreamProcessor& processor, const std::vector<std::uint8_t>& data, std::size_t block) {
  if (!ProcessInBlocks(processor, Bytes(data), block)) {
    std::fprintf(stderr, "typed_window: a run failed: %s\n", processor.Failure().c_str());
    std::exit(1);
  }
}

// gain's settings in the bench: a block of the window's width, a 20 dB ceiling, clips counted.
GainSettings BenchGain(std::int64_t width) {
  GainSettings gain;
  gain.blockbytes = static_cast<std::int32_t>(2 * width);
  gain.maxgaindb = 20.0;
  gain.clipped = std::make_shared<std::atomic<std::int64_t>>(0);
  return gain;
}

template <SampleType T>
double TypedTime(const std::string& what, std::int64_t width, std::size_t samples) {
  const std::vector<std::uint8_t> data = Material<T>(samples);
  const double filemean = [&] {
    TypedStreamMean<T> mean;
    mean.Add(Bytes(data));
    return mean.Mean(MeanKind::Magnitude);
  }();
  const std::size_t block = 32768 * sizeof(T);  // the samples of a 64 KiB block of 16-bit samples
  return NanosPerSample(samples, [&] {
    DiscardSink sink;
    std::unique_ptr<StreamProcessor> p;
    const TwoWindowSettings settings{width, FrameRange{}};
    if (what == "gain") {
      const GainSettings gain = BenchGain(width);
      p = MakeTypedGain<T>(1, gain, FrameRange{}, filemean, sink);
    } else {
      p = MakeTypedWindowMono<T>(what == "smooth" ? WindowRule::LocalMean : WindowRule::SampleMinusMean, settings, sink,
                                 nullptr, SpillQueue::kDefaultMemoryBound);
    }
    Feed(*p, data, block);
  });
}

double SixteenTime(const std::string& what, std::int64_t width, std::size_t samples) {
  const std::vector<std::uint8_t> data = Material<std::int16_t>(samples);
  StreamMean mean;
  mean.Add(Bytes(data));
  return NanosPerSample(samples, [&] {
    DiscardSink sink;
    std::unique_ptr<StreamProcessor> p;
    const TwoWindowSettings settings{width, FrameRange{}};
    if (what == "gain") {
      const GainSettings gain = BenchGain(width);
      p = MakeGainProcessor(1, gain, FrameRange{}, mean.Mean(MeanKind::Magnitude), sink);
    } else {
      p = what == "smooth" ? MakeSmoothProcessor(1, settings, sink) : MakeDetailProcessor(1, settings, sink);
    }
    Feed(*p, data, 65536);
  });
}

// The process's resident memory of a kind ("RssAnon:", "RssFile:") in KiB.
long Resident(const char* kind) {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, status) != nullptr)
    if (std::strncmp(line, kind, std::strlen(kind)) == 0) kib = std::atol(line + std::strlen(kind));
  std::fclose(status);
  return kib;
}

// The peak resident memory of a double smooth of `width` over `samples` samples generated block by
// block (no stream held beside the processor): the most it allocated (malloc's count after any
// block), and the peak resident and anonymous memory, which also count pages of the temporary file
// mapped to be read.
void Memory(std::int64_t width, std::size_t samples) {
  long anon = 0;
  std::size_t allocated = 0;
  DiscardSink sink;
  auto p = MakeTypedWindowMono<double>(WindowRule::LocalMean, TwoWindowSettings{width, FrameRange{}}, sink, nullptr,
                                       SpillQueue::kDefaultMemoryBound);
  std::vector<std::uint8_t> block(32768 * sizeof(double));
  std::uint32_t state = 1;
  for (std::size_t done = 0; done < samples; done += 32768) {
    for (std::size_t i = 0; i < 32768; ++i) {
      state = state * 1664525u + 1013904223u;
      StoreSampleOf<double>(block.data() + i * sizeof(double), static_cast<double>(state) / 4294967296.0 - 0.5);
    }
    if (!p->Process(Bytes(block))) std::exit(1);
    anon = std::max(anon, Resident("RssAnon:"));
    const struct mallinfo2 heap = mallinfo2();
    allocated = std::max(allocated, heap.uordblks + heap.hblkhd);
  }
  if (!p->Finish()) std::exit(1);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("double smooth, width %lld, %zu samples: allocated at most %.1f MiB; peak resident %.1f MiB, anonymous "
              "%.1f MiB (the mapped pages of the temporary file count in these)\n",
              static_cast<long long>(width), samples, static_cast<double>(allocated) / 1048576.0,
              static_cast<double>(usage.ru_maxrss) / 1024.0, static_cast<double>(anon) / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--memory") == 0) {
    Memory(std::atoll(argv[2]), static_cast<std::size_t>(std::atof(argv[3]) * 1e6));
    return 0;
  }
  const std::size_t samples = static_cast<std::size_t>((argc > 1 ? std::atof(argv[1]) : 8.0) * 1e6);
  std::vector<std::int64_t> widths;
  for (int i = 2; i < argc; ++i) widths.push_back(std::atoll(argv[i]));
  if (widths.empty()) widths = {100, 2000, 100000};
  std::printf("%zu samples, 64 KiB blocks of 16-bit samples (the same samples per block at every precision)\n", samples);
  std::printf("| %-6s | %7s | %8s | %8s | %8s | %8s | %6s | %6s |\n", "effect", "width", "16-bit", "int16", "int32",
              "double", "int32x", "dblx");
  for (const char* what : {"smooth", "detail", "gain"}) {
    for (const std::int64_t width : widths) {
      const double base = SixteenTime(what, width, samples);
      const double i16 = TypedTime<std::int16_t>(what, width, samples);
      const double i32 = TypedTime<std::int32_t>(what, width, samples);
      const double dbl = TypedTime<double>(what, width, samples);
      std::printf("| %-6s | %7lld | %6.2fns | %6.2fns | %6.2fns | %6.2fns | %5.2fx | %5.2fx |\n", what,
                  static_cast<long long>(width), base, i16, i32, dbl, i32 / base, dbl / base);
    }
  }
  return 0;
}
