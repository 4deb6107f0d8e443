// Feeds the stretcher's stream processor in blocks of 64 KiB and reports what it wrote and held,
// for /usr/bin/time -v to measure its peak memory and for cmp to check its output:
//   stretch_stream zeros MEBIBYTES
//     a stream of zeros, made block by block: it never crosses its level, so the whole stream is
//     the open sequence and goes to the temporary file; nothing is written
//   stretch_stream file IN.raw OUT.raw CHANNELS
//     a RAW file, loaded, at its plain mean level (as pcmstretch measures it), fed in blocks and
//     written to OUT.raw; prints the seconds the blocks took
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sink.h"
#include "stretch_processor.h"
#include "window_mean.h"

namespace {

constexpr std::size_t kBlock = 64 * 1024;

class StdioSink final : public ByteSink {
 public:
  explicit StdioSink(std::FILE* file) : file_(file) {}
  bool Write(Bytes bytes) override {
    written += bytes.size();
    return file_ == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size();
  }
  std::size_t written = 0;

 private:
  std::FILE* file_;
};

void Report(const StretchProcessor& processor, const StdioSink& sink, std::int64_t held) {
  std::printf("written %zu bytes, held %lld bytes before the end, spilled %s\n", sink.written,
              static_cast<long long>(held), processor.SpilledOnce() ? "yes" : "no");
}

int Zeros(long mebibytes) {
  const std::vector<std::uint8_t> block(kBlock, 0);
  StdioSink sink(nullptr);
  SampleWriter out(sink);
  StretchProcessor processor(2, 1, 0, out);
  const long blocks = mebibytes * 16;
  for (long k = 0; k < blocks; ++k) {
    if (!processor.Process(Bytes(block))) {
      std::fprintf(stderr, "stretch_stream: %s\n", processor.Failure().c_str());
      return 1;
    }
  }
  const std::int64_t held = processor.Held();
  if (!processor.Finish()) return 1;
  Report(processor, sink, held);
  return 0;
}

int File(const char* in, const char* outname, std::int32_t channels) {
  std::ifstream input(in, std::ios::binary);
  const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
  const auto size = static_cast<std::int64_t>(data.size());
  const std::int32_t level = DataAverage(Bytes(data), 0, 2, size, MeanKind::Plain);
  std::FILE* file = std::fopen(outname, "wb");
  if (file == nullptr) return 1;
  StdioSink sink(file);
  SampleWriter out(sink);
  StretchProcessor processor(2, channels, level, out);
  const auto start = std::chrono::steady_clock::now();
  const bool ok = ProcessInBlocks(processor, Bytes(data), kBlock);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fclose(file);
  if (!ok) return 1;
  std::printf("%.3f s in blocks of %zu bytes; ", seconds, kBlock);
  Report(processor, sink, 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "zeros" && argc == 3) return Zeros(std::atol(argv[2]));
  if (mode == "file" && argc == 5) return File(argv[2], argv[3], std::atoi(argv[4]));
  std::fprintf(stderr, "usage: stretch_stream zeros MEBIBYTES | stretch_stream file IN.raw OUT.raw CHANNELS\n");
  return 2;
}
