// Writes a reproducible music-like RAW stream to standard output: mono 16-bit little-endian at
// 44100 Hz, made of tone chords, noise bursts, and loud and quiet passages.
//   make_bench_raw MEBIBYTES > file.raw
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// A small linear congruential generator: the same stream on every machine.
struct Lcg {
  std::uint64_t state = 0x2545F4914F6CDD1DULL;
  std::uint32_t Next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state >> 33);
  }
  double Unit() { return Next() / 2147483648.0 - 1.0; }  // in [-1, 1)
};

double PassageLevel(std::uint64_t second) { return (second / 3) % 4 == 3 ? 0.05 : 0.2 + 0.15 * (second % 3); }

}  // namespace

int main(int argc, char** argv) {
  const long mebibytes = argc > 1 ? std::atol(argv[1]) : 256;
  const std::uint64_t samples = static_cast<std::uint64_t>(mebibytes) * 1024 * 1024 / 2;
  const double rate = 44100.0;
  const double chord[] = {220.0, 277.18, 329.63, 440.0};
  Lcg rng;
  std::vector<std::uint8_t> block;
  block.reserve(1 << 20);
  for (std::uint64_t i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / rate;
    const auto second = static_cast<std::uint64_t>(t);
    double v = 0.0;
    for (const double f : chord) v += std::sin(2.0 * M_PI * f * (1.0 + 0.01 * static_cast<double>(second % 5)) * t);
    v = v / 4.0 + (second % 7 == 6 ? 0.5 : 0.05) * rng.Unit();
    const auto sample = static_cast<std::int32_t>(std::lround(std::clamp(v * PassageLevel(second), -1.0, 1.0) * 32767.0));
    block.push_back(static_cast<std::uint8_t>(sample & 0xFF));
    block.push_back(static_cast<std::uint8_t>((sample >> 8) & 0xFF));
    if (block.size() >= (1 << 20)) {
      std::fwrite(block.data(), 1, block.size(), stdout);
      block.clear();
    }
  }
  std::fwrite(block.data(), 1, block.size(), stdout);
  return 0;
}
