// pcmsuite: the suite's transforms on audio files and pipes, one command each, channel by channel.
//
//   pcmsuite smooth|detail --width W [--start T] [--end T] INPUT OUTPUT
//   pcmsuite gain [--amplitude A] [--max-gain DB] [--start T] [--end T] INPUT OUTPUT
//   pcmsuite bands --levels N [--no-cuts] [--keep-outputs] [--out-dir DIR] INPUT
//   pcmsuite stretch INPUT OUTPUT
//   pcmsuite info INPUT...
//
// Exit codes: 0 done, 1 a run failed (one error line), 2 the command line was wrong (one line, nothing
// read or created).
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "arguments.h"
#include "audio_io.h"
#include "output_file.h"
#include "tool.h"
#include "transforms.h"

#ifndef PCM_VERSION
#define PCM_VERSION "0"
#endif

namespace {

const Tool kTool{"pcmsuite", "pcmsuite", ""};

constexpr int kExitUsage = 2;

// A command line that cannot run: named with a pointer to the command's help.
struct UsageError {
  std::string text;
};

// The options every command shares.
struct Common {
  std::string input;
  std::string output;
  std::vector<std::string> inputs;  // info
  std::string type;
  int channels = 1;
  int rate = 44100;
  bool verbose = false;
};

struct Settings {
  Common common;
  std::string width, start, end;
  std::optional<double> amplitude, maxgain;
  int levels = 0;
  bool nocuts = false, keepoutputs = false;
  std::string outdir;
};

// A progress line on standard error, only when it is a terminal and the run has lasted a second.
class Progress {
 public:
  explicit Progress(std::string what) : what_(std::move(what)), started_(std::chrono::steady_clock::now()) {}
  ~Progress() {
    if (shown_) std::fprintf(stderr, "\n");
  }
  void Step(int done, int total) {
    if (!isatty(2) || std::chrono::steady_clock::now() - started_ < std::chrono::seconds(1)) return;
    const int width = 30, filled = total > 0 ? width * done / total : width;
    std::fprintf(stderr, "\r%s: %s [%s%s] %d/%d", kTool.name, what_.c_str(), std::string(static_cast<std::size_t>(filled), '#').c_str(),
                 std::string(static_cast<std::size_t>(width - filled), '.').c_str(), done, total);
    shown_ = true;
  }

 private:
  std::string what_;
  std::chrono::steady_clock::time_point started_;
  bool shown_ = false;
};

void Note(const Settings& s, const std::string& subject, const std::string& text) {
  (void)s;
  ErrorLine(kTool, subject, text);
}

void Verbose(const Settings& s, const std::string& subject, const std::string& text) {
  if (s.common.verbose) ErrorLine(kTool, subject, text);
}

bool InputIsRaw(const Common& c, const std::string& name) {
  return IsRawName(name) || (name == "-" && c.type == "raw");
}

// An output that is not a regular file (a pipe, /dev/null): written like standard output.
bool IsStream(const std::string& name) {
  struct stat st {};
  return name == "-" || (stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode));
}

// The parts of the command line that can only be checked once CLI11 has parsed it.
void CheckNames(const Common& c, bool hasoutput) {
  for (const std::string& name : c.inputs.empty() ? std::vector<std::string>{c.input} : c.inputs) {
    if (name == "-" && isatty(0)) throw UsageError{"standard input is a terminal: pipe audio in or name an input file"};
  }
  if (!hasoutput) return;
  if (c.output == "-") {
    if (isatty(1)) throw UsageError{"standard output is a terminal: pipe the audio on or name an output file"};
  } else if (!FormatForName(c.output) && !IsStream(c.output)) {
    throw UsageError{c.output + ": no audio format known by that name's extension (" + TypeNames() + ")"};
  }
}

CountOrTime CountOrTimeOption(const std::string& text, const char* option) {
  const auto value = ParseCountOrTime(text);
  if (!value) throw UsageError{std::string(option) + ": '" + text + "' is neither a count nor a time like 2ms or 0.5s"};
  return *value;
}

struct Loaded {
  Audio audio;
  bool ok = false;
};

Loaded Load(const Settings& s, const std::string& name) {
  Loaded loaded;
  std::string reason;
  const RawLayout layout{s.common.channels, s.common.rate};
  if (!ReadAudio(name, InputIsRaw(s.common, name), layout, loaded.audio, reason)) {
    ErrorLine(kTool, name, reason);
    return loaded;
  }
  if (loaded.audio.converted)
    Note(s, name, "samples of " + loaded.audio.description + " converted to 16-bit on reading");
  if (loaded.audio.droppedbytes != 0)
    Note(s, name, "the last " + std::to_string(loaded.audio.droppedbytes) + " bytes are not a whole frame and are left out");
  loaded.ok = true;
  return loaded;
}

// The format written to OUTPUT: by its extension, or for "-" and other streams by --type, else the
// input's.
AudioFormat OutputFormat(const Common& c, const Audio& input) {
  if (const auto named = FormatForName(c.output); named && c.output != "-") return *named;
  if (!c.type.empty()) return *FormatForType(c.type);
  return input.format;
}

// Writes the samples `produce` makes as it makes them, `length` bytes of them.
bool WriteMade(const std::string& name, OutputLength length, const Audio& like, const AudioFormat& format,
               const SampleProducer& produce) {
  std::string reason;
  const bool ok = WriteWhole(
      name,
      [&](int fd, bool seekable, std::string& why) {
        return StreamAudio(fd, seekable, length, like.channels, like.rate, format, produce, why);
      },
      reason);
  if (!ok) ErrorLine(kTool, name, reason);
  return ok;
}

bool RefuseInputAsOutput(const std::string& input, const std::string& output) {
  if (IdentityOf(input) == IdentityOf(output, true)) {
    ErrorLine(kTool, output, "is the input file (" + input + "); write to another name");
    return true;
  }
  return false;
}

FrameRange RangeOf(const Settings& s, int rate) {
  FrameRange range;
  if (!s.start.empty()) range.first = CountOrTimeOption(s.start, "--start").At(rate);
  if (!s.end.empty()) range.last = CountOrTimeOption(s.end, "--end").At(rate);
  return range;
}

int RunSingle(const Settings& s, const std::string& command) {
  const Common& c = s.common;
  if (RefuseInputAsOutput(c.input, c.output)) return kExitFailure;
  Loaded loaded = Load(s, c.input);
  if (!loaded.ok) return kExitFailure;
  Audio& audio = loaded.audio;
  const Bytes samples = audio.samples.bytes();
  const auto size = static_cast<std::int64_t>(samples.size());
  const FrameRange range = RangeOf(s, audio.rate);
  Verbose(s, c.input, command + ": " + audio.description + ", " + std::to_string(audio.channels) + " channels at " +
                          std::to_string(audio.rate) + " Hz, " + std::to_string(size / (2 * audio.channels)) + " frames");
  OutputLength length{static_cast<std::uint64_t>(size), true};
  SampleProducer produce;
  if (command == "smooth" || command == "detail") {
    if (!FitsChannelwise(size, audio.channels)) {
      ErrorLine(kTool, c.input, "too long: at most 2 GiB of samples per channel");
      return kExitFailure;
    }
    bool raised = false;
    const std::int64_t requested = CountOrTimeOption(s.width, "--width").At(audio.rate);
    const std::int64_t width = EvenWidth(requested, raised);
    if (raised)
      Note(s, "--width", std::to_string(requested) + " samples raised to " + std::to_string(width) +
                             ": the half window must be whole samples");
    Verbose(s, c.input, "width " + std::to_string(width) + " samples per channel");
    produce = [&, width](ByteSink& sink) {
      return command == "smooth" ? SmoothChannelsTo(audio.samples.span(), audio.channels, width, range, sink)
                                 : DetailChannelsTo(audio.samples.span(), audio.channels, width, range, sink);
    };
  } else {
    if (!FitsWhole(size)) {
      ErrorLine(kTool, c.input, "too long: " + command + " takes at most 2 GiB of samples");
      return kExitFailure;
    }
    if (command == "gain") {
      Verbose(s, c.input, "block of " + std::to_string(GainBlockBytes(s.amplitude) / 2) + " samples of the interleaved stream");
      produce = [&](ByteSink& sink) {
        return GainFramesTo(samples, audio.channels, GainSettings{s.amplitude, s.maxgain}, range, sink);
      };
    } else {
      length = OutputLength{StretchBound(samples.size(), audio.channels), false};
      produce = [&](ByteSink& sink) { return StretchFramesTo(samples, audio.channels, sink); };
    }
  }
  return WriteMade(c.output, length, audio, OutputFormat(c, audio), produce) ? kExitOk : kExitFailure;
}

std::string Stem(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  const std::size_t dot = name.rfind('.');
  return dot != std::string::npos && (slash == std::string::npos || dot > slash) ? name.substr(0, dot) : name;
}

std::string LayerName(const std::string& dir, const std::string& kind, int level, const AudioFormat& format) {
  return dir + "/" + kind + std::to_string(level) + "." + format.extension;
}

int RunBands(const Settings& s) {
  const Common& c = s.common;
  const std::string dir = s.outdir.empty() ? Stem(c.input) + ".bands" : s.outdir;
  Loaded loaded = Load(s, c.input);
  if (!loaded.ok) return kExitFailure;
  Audio& audio = loaded.audio;
  const AudioFormat format = c.type.empty() || c.input != "-" ? audio.format : *FormatForType(c.type);
  if (!FitsChannelwise(static_cast<std::int64_t>(audio.samples.size()), audio.channels)) {
    ErrorLine(kTool, c.input, "too long: at most 2 GiB of samples per channel");
    return kExitFailure;
  }
  if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    ErrorLine(kTool, dir, std::string("cannot create: ") + std::strerror(errno));
    return kExitFailure;
  }
  for (int level = 0; level < s.levels; ++level)
    for (const char* kind : {"cut", "output"})
      if (RefuseInputAsOutput(c.input, LayerName(dir, kind, level, format))) return kExitFailure;
  Verbose(s, c.input, "bands: " + std::to_string(s.levels) + " levels of " + std::to_string(audio.channels) +
                          " channels into " + dir + "/");
  Progress progress("bands");
  const BandSettings settings{s.levels, !s.nocuts, s.keepoutputs};
  const bool ok = SplitBandLayers(
      audio.samples, audio.channels, settings,
      [&](const std::string& kind, int level, std::uint64_t bytes, const LayerProducer& produce) {
        return WriteMade(LayerName(dir, kind, level, format), OutputLength{bytes, true}, audio, format, produce);
      },
      [&](int level) { progress.Step(level, s.levels); });
  return ok ? kExitOk : kExitFailure;
}

std::string Decibels(double level) {
  if (level <= 0.0) return "-inf dBFS";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f dBFS", 20.0 * std::log10(level));
  return text;
}

int RunInfo(const Settings& s) {
  int exitcode = kExitOk;
  for (const std::string& name : s.common.inputs) {
    const Loaded loaded = Load(s, name);
    if (!loaded.ok) {
      exitcode = kExitFailure;
      continue;
    }
    const Audio& a = loaded.audio;
    const std::size_t count = a.samples.size() / 2;
    int peak = 0;
    double squares = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
      const int v = SampleAtUnchecked(a.samples.data(), static_cast<std::int64_t>(2 * i));
      peak = std::max(peak, v < 0 ? -v : v);
      squares += static_cast<double>(v) * v;
    }
    const auto frames = static_cast<std::int64_t>(count / static_cast<std::size_t>(a.channels));
    const double rms = count > 0 ? std::sqrt(squares / static_cast<double>(count)) : 0.0;
    std::printf("%s: %s; %d Hz; %d channel%s; %lld frames; %.3f s; peak %s; RMS %s\n", name.c_str(),
                a.description.c_str(), a.rate, a.channels, a.channels == 1 ? "" : "s", static_cast<long long>(frames),
                static_cast<double>(frames) / a.rate, Decibels(peak / 32768.0).c_str(), Decibels(rms / 32768.0).c_str());
  }
  std::fflush(stdout);
  return exitcode;
}

// The options of every command that reads audio.
void AddCommon(CLI::App& cmd, Common& c) {
  cmd.add_option("--type", c.type, "RAW input on '-' with 'raw'; the format written to '-' or a pipe (default: the input's)")
      ->check(CLI::Validator([](std::string& v) { return FormatForType(v) ? std::string() : "unknown type '" + v + "'"; }, "TYPE"));
  cmd.add_option("--channels", c.channels, "channels of a RAW input")->check(CLI::Range(1, 1024))->default_val(1);
  cmd.add_option("--rate", c.rate, "frames per second of a RAW input (for times)")->check(CLI::Range(1, 10000000))->default_val(44100);
  cmd.add_flag("-v,--verbose", c.verbose, "say what is done, on standard error");
}

void AddRange(CLI::App& cmd, Settings& s) {
  cmd.add_option("--start", s.start, "first frame of the effect range: a frame number or a time (2ms, 0.5s)");
  cmd.add_option("--end", s.end, "last frame of the effect range (inclusive); default: the end of the file");
}

void AddInputOutput(CLI::App& cmd, Common& c) {
  cmd.add_option("INPUT", c.input, "audio file to read; - is standard input")->required();
  cmd.add_option("OUTPUT", c.output, "audio file to write (format by extension); - is standard output")->required();
}

// The command named on the line, for the pointer to its help.
std::string CommandNamed(int argc, char** argv, const CLI::App& app) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.empty() || arg[0] == '-') continue;
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
      if (sub->get_name() == arg) return arg;
    return "";
  }
  return "";
}

int UsageLine(const std::string& command, std::string text) {
  for (char& ch : text)
    if (ch == '\n') ch = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  const std::string help = command.empty() ? "pcmsuite --help" : "pcmsuite " + command + " --help";
  ErrorLine(kTool, command.empty() ? "usage" : command, text + " (see " + help + ")");
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  CLI::App app{"pcmsuite: the suite's transforms on WAV, FLAC, AIFF, OGG and RAW files and pipes, channel by channel"};
  app.name("pcmsuite");
  app.set_version_flag("--version", std::string("pcmsuite ") + PCM_VERSION);
  app.require_subcommand(1);
  app.footer("Run 'pcmsuite COMMAND --help' for a command's options. Exit codes: 0 done, 1 failed, 2 usage.");

  CLI::App* smooth = app.add_subcommand("smooth", "each sample becomes the mean of the W samples around it, per channel");
  CLI::App* detail = app.add_subcommand("detail", "each sample minus that mean, per channel (smooth + detail = the input)");
  for (CLI::App* cmd : {smooth, detail}) {
    cmd->add_option("-w,--width", s.width, "window: samples per channel (odd counts are raised by one) or a time (2ms)")
        ->required();
    AddRange(*cmd, s);
    AddInputOutput(*cmd, s.common);
    AddCommon(*cmd, s.common);
  }
  CLI::App* gain = app.add_subcommand("gain", "evens out loudness over whole frames; the channels keep their balance");
  gain->add_option("-a,--amplitude", s.amplitude, "levelling amplitude, 0 to 1 (as pcmgain -a); default: a block of 1000 samples");
  gain->add_option("--max-gain", s.maxgain, "the largest scale factor, in dB (default: no limit)");
  AddRange(*gain, s);
  AddInputOutput(*gain, s.common);
  AddCommon(*gain, s.common);

  CLI::App* bands = app.add_subcommand("bands", "splits each channel into layers by cycle length: cut0..cutN-1 and outputN-1");
  bands->add_option("-l,--levels", s.levels, "number of levels")->required()->check(CLI::Range(1, 10000));
  bands->add_flag("--no-cuts", s.nocuts, "write no cut files");
  bands->add_flag("--keep-outputs", s.keepoutputs, "write every level's output, not only the last");
  bands->add_option("-d,--out-dir", s.outdir, "folder of the layers (default: INPUT without extension + .bands)");
  bands->add_option("INPUT", s.common.input, "audio file to read; - is standard input (then --out-dir is needed)")->required();
  AddCommon(*bands, s.common);

  CLI::App* stretch = app.add_subcommand("stretch", "writes every wave cycle twice: twice as long, same pitch");
  AddInputOutput(*stretch, s.common);
  AddCommon(*stretch, s.common);

  CLI::App* info = app.add_subcommand("info", "format, rate, channels, frames, duration, peak and RMS of each input");
  info->add_option("INPUT", s.common.inputs, "audio files; - is standard input")->required();
  AddCommon(*info, s.common);

  const std::string named = CommandNamed(argc, argv, app);
  if (argc > 1 && argv[1][0] != '-' && named.empty())
    return UsageLine("", std::string("unknown command '") + argv[1] + "'; the commands are smooth, detail, gain, bands, stretch, info");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return UsageLine(named, e.what());
  }

  if (!PrepareProcess()) return 1;
  try {
    if (bands->parsed()) {
      if (s.common.input == "-" && s.outdir.empty()) throw UsageError{"reading standard input, the layers need --out-dir"};
      CheckNames(s.common, false);
      return RunBands(s);
    }
    if (info->parsed()) {
      CheckNames(s.common, false);
      return RunInfo(s);
    }
    // Values are checked before anything is read: times wait for the rate, but their form does not.
    for (const auto& [text, option] : {std::pair{&s.width, "--width"}, {&s.start, "--start"}, {&s.end, "--end"}})
      if (!text->empty()) CountOrTimeOption(*text, option);
    if (s.amplitude && !std::isfinite(*s.amplitude)) throw UsageError{"--amplitude: not a finite number"};
    if (s.maxgain && !std::isfinite(*s.maxgain)) throw UsageError{"--max-gain: not a finite number"};
    CheckNames(s.common, true);
    for (CLI::App* cmd : {smooth, detail, gain, stretch})
      if (cmd->parsed()) return RunSingle(s, cmd->get_name());
  } catch (const UsageError& e) {
    return UsageLine(named, e.text);
  }
  return kExitUsage;
}
