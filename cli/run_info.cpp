// info: the format, length, peak and RMS of each input, and its tags.
#include <cmath>
#include <cstdio>
#include <type_traits>

#include "output_file.h"
#include "run_steps.h"

namespace run_steps {

namespace {

std::string Decibels(double level) {
  if (level <= 0.0) return "-inf dBFS";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f dBFS", 20.0 * std::log10(level));
  return text;
}

// Peak and sum of squares of every sample, block by block, at full scale 1.0 (a float input's
// samples beyond it counted as they are).
struct Levels {
  double peak = 0.0;
  double squares = 0.0;
  std::int64_t count = 0;
  void Add(Bytes frames, SampleFormat format) {
    DispatchSample(format, [&](auto zero) {
      using T = decltype(zero);
      const double full = std::is_same_v<T, std::int16_t> ? 32768.0 : std::is_same_v<T, std::int32_t> ? 2147483648.0 : 1.0;
      for (std::size_t at = 0; at + sizeof(T) <= frames.size(); at += sizeof(T)) {
        const double v = static_cast<double>(LoadSampleOf<T>(frames.data() + at)) / full;
        peak = std::max(peak, std::abs(v));
        squares += v * v;
      }
      count += static_cast<std::int64_t>(frames.size() / sizeof(T));
    });
  }
};

// Text from a file as one line of the console: control characters written as escapes (\n, \t,
// \x1b), so that a tag cannot forge lines or reach the terminal as a command.
std::string Printable(const std::string& text) {
  std::string out;
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (ch == '\n') {
      out += "\\n";
    } else if (ch == '\t') {
      out += "\\t";
    } else if (ch == '\\') {
      out += "\\\\";
    } else if (byte < 0x20 || byte == 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      out += escape;
    } else {
      out += ch;
    }
  }
  return out;
}

// The input's text tags, one a line under its line.
void PrintTags(const StreamInfo& info) {
  for (const auto& [tag, text] : info.tags) std::printf("  %s: %s\n", tag.c_str(), Printable(text).c_str());
}

bool InfoOf(const CommandSettings& s, const std::string& name, FileIo& io) {
  AudioReader reader;
  if (!OpenInput(s, name, reader, io)) return false;
  Levels levels;
  std::vector<std::uint8_t> block(static_cast<std::size_t>(kBlockBytes));
  std::string reason;
  for (;;) {
    const std::int64_t n = reader.Read(block.data(), kBlockBytes, reason);
    if (n < 0) {
      ErrorLine(kTool, name, reason);
      return false;
    }
    if (n == 0) break;
    levels.Add(Bytes(block.data(), static_cast<std::size_t>(n)), reader.Info().precision);
  }
  NoteCutShort(name, reader);
  const StreamInfo& a = reader.Info();
  const std::int64_t frames = levels.count / a.channels;
  const double rms = levels.count > 0 ? std::sqrt(levels.squares / static_cast<double>(levels.count)) : 0.0;
  std::printf("%s: %s; %d Hz; %d channel%s; %lld frames; %.3f s; peak %s; RMS %s\n", Printable(name).c_str(), a.description.c_str(),
              a.rate, a.channels, a.channels == 1 ? "" : "s", static_cast<long long>(frames),
              static_cast<double>(frames) / a.rate, Decibels(levels.peak).c_str(), Decibels(rms).c_str());
  PrintTags(a);
  return true;
}

}  // namespace

// The figures go to standard output: a closed one, or a write to it that fails, fails the run.
int RunInfo(const CommandSettings& s, FileIo& io) {
  if (StandardOutputWasClosed()) {
    ErrorLine(kTool, "-", kClosedOutputReason);
    return kExitFailure;
  }
  int exitcode = kExitOk;
  for (const std::string& name : s.inputs)
    if (!InfoOf(s, name, io)) exitcode = kExitFailure;
  if (std::string reason; !FlushStandardOutput(reason)) {
    ErrorLine(kTool, "-", reason);
    return kExitFailure;
  }
  return exitcode;
}

}  // namespace run_steps
