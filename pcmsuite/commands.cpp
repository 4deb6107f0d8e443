#include "commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <set>

#include "arguments.h"
#include "audio_io.h"
#include "audio_reader.h"
#include "audio_writer.h"
#include "band_processor.h"
#include "batch.h"
#include "output_file.h"
#include "gain.h"
#include "layer_folder.h"
#include "processors.h"
#include "spill_queue.h"
#include "transforms.h"

namespace {

const Tool& kTool = kSuiteTool;

// A number as the command line would give it.
std::string ArgumentText(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// Bytes read from a regular file at a time; a stream gives what it has, up to a few thousand frames.
constexpr std::int64_t kBlockBytes = std::int64_t{1} << 20;

void Note(const std::string& subject, const std::string& text) { ErrorLine(kTool, subject, text); }

void Verbose(const CommandSettings& s, const std::string& subject, const std::string& text) {
  if (s.verbose) ErrorLine(kTool, subject, text);
}

bool InputIsRaw(const CommandSettings& s, const std::string& name) {
  return IsRawName(name) || (name == "-" && s.type == "raw");
}

// An output that is not a regular file (a pipe, /dev/null): written like standard output.
bool IsStream(const std::string& name) {
  struct stat st {};
  return name == "-" || (stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode));
}

CountOrTime CountOrTimeOption(const std::string& text, const char* option) {
  const auto value = ParseCountOrTime(text);
  if (!value) throw UsageError{std::string(option) + ": '" + text + "' is neither a count nor a time like 2ms or 0.5s"};
  return *value;
}

FrameRange RangeOf(const CommandSettings& s, int rate) {
  FrameRange range;
  if (!s.start.empty()) range.first = CountOrTimeOption(s.start, "--start").At(rate);
  if (!s.end.empty()) range.last = CountOrTimeOption(s.end, "--end").At(rate);
  return range;
}

// A start at or past the stream's end: the output is the input, which the run says.
void NoteStartPastEnd(const CommandSettings& s, int rate, std::int64_t frames) {
  if (s.start.empty() || s.command == "stretch") return;
  const std::int64_t first = RangeOf(s, rate).first;
  if (first >= frames)
    Note("--start", "frame " + std::to_string(first) + " lies past the end of " + s.input + " (" +
                        std::to_string(frames) + " frames): nothing was changed");
}

bool RefuseInputAsOutput(const std::string& input, const std::string& output) {
  if (IdentityOf(input) == IdentityOf(output, true)) {
    ErrorLine(kTool, output, "is the input file (" + input + "); write to another name");
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Progress

// A progress line on standard error, only when it is a terminal and the run has lasted a second:
// the share of the input done when its length is known, else the time of audio processed.
class Progress {
 public:
  Progress(std::string what, const StreamInfo& info, const CommandSettings& s)
      : what_(std::move(what)), total_(info.frames), rate_(info.rate), started_(Clock::now()), shown_at_(started_),
        report_(s.progress) {}
  ~Progress() {
    if (shown_) std::fprintf(stderr, "\n");
  }
  void Update(std::int64_t frames) {
    if (report_) return report_(frames, total_);
    const Clock::time_point now = Clock::now();
    if (now - started_ < std::chrono::seconds(1) || now - shown_at_ < std::chrono::milliseconds(200) || !isatty(2)) return;
    shown_at_ = now;
    if (total_ && *total_ > 0) {
      std::fprintf(stderr, "\r%s: %s %3d%%", kTool.name, what_.c_str(), static_cast<int>(100 * frames / *total_));
    } else {
      std::fprintf(stderr, "\r%s: %s %.1f s of audio", kTool.name, what_.c_str(), static_cast<double>(frames) / rate_);
    }
    shown_ = true;
  }

 private:
  using Clock = std::chrono::steady_clock;
  std::string what_;
  std::optional<std::int64_t> total_;
  int rate_;
  Clock::time_point started_, shown_at_;
  std::function<void(std::int64_t, std::optional<std::int64_t>)> report_;
  bool shown_ = false;
};

// ---------------------------------------------------------------------------------------------
// Input

void NoteConversion(const std::string& name, const StreamInfo& info) {
  Note(name, info.samplekind + " samples are processed and written as 16-bit");
}

void NoteClipped(const std::string& name, const AudioReader& reader) {
  if (reader.ClippedSamples() != 0)
    Note(name, std::to_string(reader.ClippedSamples()) + " float samples beyond full scale were clipped to 16-bit full scale");
}

bool OpenInput(const CommandSettings& s, const std::string& name, AudioReader& reader, FileIo& io) {
  std::string reason;
  const RawLayout layout{s.channels, s.rate};
  if (!reader.Open(name, InputIsRaw(s, name), layout, reason, StoredRead::AsStored, io)) {
    ErrorLine(kTool, name, reason);
    return false;
  }
  if (reader.Info().converted && s.command != "info") NoteConversion(name, reader.Info());
  return true;
}

void NoteDropped(const std::string& name, const AudioReader& reader) {
  if (reader.DroppedBytes() != 0)
    Note(name, "the last " + std::to_string(reader.DroppedBytes()) + " bytes are not a whole frame and are left out");
}

// A file cut short: its header announces more frames than were read. The run goes on with them.
void NoteCutShort(const std::string& name, const AudioReader& reader) {
  const StreamInfo& info = reader.Info();
  const std::optional<std::int64_t> announced = info.announced ? info.announced : info.frames;
  if (announced && reader.FramesRead() < *announced)
    Note(name, "the header announces " + std::to_string(*announced) + " frames; " +
                   std::to_string(reader.FramesRead()) + " were read (the file is cut short)");
}

// Frames in blocks: from the input, or again from where they were held.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // Up to `capacity` bytes of whole frames; 0 at the end, -1 on failure with `reason`.
  virtual std::int64_t Read(std::uint8_t* into, std::int64_t capacity, std::string& reason) = 0;
};

class ReaderSource final : public FrameSource {
 public:
  explicit ReaderSource(AudioReader& reader) : reader_(reader) {}
  std::int64_t Read(std::uint8_t* into, std::int64_t capacity, std::string& reason) override {
    return reader_.Read(into, capacity, reason);
  }

 private:
  AudioReader& reader_;
};

class SpoolSource final : public FrameSource {
 public:
  SpoolSource(const SpillQueue& spool, std::int64_t framebytes) : spool_(spool), framebytes_(framebytes) {}
  std::int64_t Read(std::uint8_t* into, std::int64_t capacity, std::string& reason) override {
    const std::int64_t n = std::min(capacity - capacity % framebytes_, spool_.Size() - at_);
    if (const FileResult r = spool_.Read(at_, into, n); !r.ok()) {
      reason = r.reason;
      return -1;
    }
    at_ += n;
    return n;
  }

 private:
  const SpillQueue& spool_;
  std::int64_t framebytes_;
  std::int64_t at_ = 0;
};

// The figure a command needs of the whole stream, read before the output: a regular file is read
// once for it and then again from its start; a stream is held in `spool` as it is read (memory up
// to a bound, then an unnamed temporary file) and fed from there.
bool Measure(AudioReader& reader, StreamFigure figure, std::int32_t& mean, SpillQueue& spool, std::string& reason) {
  StreamMean total;
  std::vector<std::uint8_t> block(static_cast<std::size_t>(kBlockBytes));
  for (;;) {
    const std::int64_t n = reader.Read(block.data(), kBlockBytes, reason);
    if (n < 0) return false;
    if (n == 0) break;
    const Bytes frames(block.data(), static_cast<std::size_t>(n));
    total.Add(frames);
    if (!reader.CanRewind()) {
      if (const FileResult r = spool.Append(frames); !r.ok()) {
        reason = r.reason;
        return false;
      }
    }
  }
  mean = total.Mean(figure == StreamFigure::MagnitudeMean ? MeanKind::Magnitude : MeanKind::Plain);
  return !reader.CanRewind() || reader.Rewind(reason);
}

// ---------------------------------------------------------------------------------------------
// Feeding a processor

enum class FeedOutcome { Done, InputFailed, ProcessorFailed };

FeedOutcome Feed(FrameSource& source, StreamProcessor& processor, Progress& progress, std::int64_t framebytes,
                 std::string& reason) {
  std::vector<std::uint8_t> block(static_cast<std::size_t>(kBlockBytes));
  std::int64_t frames = 0;
  for (;;) {
    const std::int64_t n = source.Read(block.data(), kBlockBytes, reason);
    if (n < 0) return FeedOutcome::InputFailed;
    if (n == 0) break;
    if (!processor.Process(Bytes(block.data(), static_cast<std::size_t>(n)))) return FeedOutcome::ProcessorFailed;
    frames += n / framebytes;
    progress.Update(frames);
  }
  return processor.Finish() ? FeedOutcome::Done : FeedOutcome::ProcessorFailed;
}

// ---------------------------------------------------------------------------------------------
// One input, one output

// The format written to OUTPUT: by its extension, or for "-" and other streams by --type, else the
// input's.
AudioFormat OutputFormat(const CommandSettings& s, const StreamInfo& input) {
  if (const auto named = FormatForName(s.output); named && s.output != "-") return *named;
  if (!s.type.empty()) return *FormatForType(s.type);
  return input.format;
}

// What a command makes of an input: its processor over the output, the figure it needs first, and
// the output's length when it is known beforehand.
struct Plan {
  StreamFigure figure = StreamFigure::None;
  bool samelength = true;  // the output is as long as the input
  std::function<std::unique_ptr<StreamProcessor>(ByteSink& out, std::int32_t figure)> make;
  std::shared_ptr<std::atomic<std::int64_t>> clipped;  // gain's count of clipped samples
};

void NoteGainClipped(const CommandSettings& s, const Plan& plan) {
  if (plan.clipped && *plan.clipped != 0)
    Note(s.input, std::to_string(plan.clipped->load()) + " samples were clipped at full scale by the gain");
}

// gain's --block in bytes of the interleaved stream: samples (an odd count raised by one) or a
// time's frames times the channels.
std::optional<std::int32_t> BlockBytesOf(const CommandSettings& s, const StreamInfo& info) {
  if (s.block.empty()) return std::nullopt;
  const CountOrTime block = CountOrTimeOption(s.block, "--block");
  const std::int64_t samples = block.time ? block.At(info.rate) * info.channels : block.count;
  if (samples < 1 || samples > kMaxBlockSamples)
    throw UsageError{"--block: " + s.block + " is " + std::to_string(samples) + " samples; give 1 to " +
                     std::to_string(kMaxBlockSamples)};
  return BlockBytesForSamples(samples);
}

// Says when --end before --start was raised to it (the RAW programs' rule), so the range is one
// frame. (A start past the end is NoteStartPastEnd's.)
void NoteEmptyRange(const CommandSettings& s, int rate, std::int64_t frames) {
  if (s.command != "smooth" && s.command != "detail" && s.command != "gain") return;
  if (s.start.empty() || s.end.empty()) return;
  const FrameRange range = RangeOf(s, rate);
  if (range.first < frames && range.last && *range.last < range.first)
    Note(s.input, "--end (frame " + std::to_string(*range.last) + ") is before --start (frame " +
                      std::to_string(range.first) + "): the range is raised to the one frame at --start");
}

Plan PlanOf(const CommandSettings& s, const StreamInfo& info) {
  const int channels = info.channels;
  Verbose(s, s.input, s.command + ": " + info.description + ", " + std::to_string(channels) + " channels at " +
                          std::to_string(info.rate) + " Hz" +
                          (info.frames ? ", " + std::to_string(*info.frames) + " frames" : ""));
  Plan plan;
  if (s.command == "smooth" || s.command == "detail") {
    const FrameRange range = RangeOf(s, info.rate);
    bool raised = false;
    const std::int64_t requested = CountOrTimeOption(s.width, "--width").At(info.rate);
    const std::int64_t width = EvenWidth(requested, raised);
    if (raised)
      Note("--width", std::to_string(requested) + " samples raised to " + std::to_string(width) +
                          ": the half window must be whole samples");
    Verbose(s, s.input, "width " + std::to_string(width) + " samples per channel");
    const bool smooth = s.command == "smooth";
    plan.make = [=](ByteSink& out, std::int32_t) {
      return smooth ? MakeSmoothProcessor(channels, TwoWindowSettings{width, range}, out)
                    : MakeDetailProcessor(channels, TwoWindowSettings{width, range}, out);
    };
  } else if (s.command == "gain") {
    const FrameRange range = RangeOf(s, info.rate);
    plan.clipped = std::make_shared<std::atomic<std::int64_t>>(0);
    const GainSettings settings{s.amplitude, s.maxgain, BlockBytesOf(s, info), plan.clipped};
    Verbose(s, s.input, "block of " + std::to_string(settings.blockbytes.value_or(BlockBytesForAmplitude(s.amplitude)) / 2) +
                            " samples of the interleaved stream");
    plan.figure = StreamFigure::MagnitudeMean;
    plan.make = [=](ByteSink& out, std::int32_t filemean) {
      return MakeGainProcessor(channels, settings, range, filemean, out);
    };
  } else {
    plan.figure = StreamFigure::PlainMean;
    plan.samelength = false;
    const double factor = s.factor;
    plan.make = [=](ByteSink& out, std::int32_t level) { return MakeStretchProcessor(channels, level, factor, out); };
  }
  return plan;
}

std::optional<std::uint64_t> AnnouncedBytes(const StreamInfo& info) {
  if (!info.frames) return std::nullopt;
  return static_cast<std::uint64_t>(*info.frames) * 2u * static_cast<std::uint64_t>(info.channels);
}

// Reports a failed feed: the input's reason, the processor's own, or the output's.
void ReportFeed(FeedOutcome outcome, const std::string& reason, const StreamProcessor& processor,
                const std::string& input, const std::string& output, const AudioWriter& writer) {
  if (outcome == FeedOutcome::InputFailed) {
    ErrorLine(kTool, input, reason);
  } else if (!processor.Failure().empty()) {
    ErrorLine(kTool, input, processor.Failure());
  } else {
    ErrorLine(kTool, output, writer.Reason().empty() ? "cannot write" : writer.Reason());
  }
}

int RunTransform(const CommandSettings& s, FileIo& io) {
  if (RefuseInputAsOutput(s.input, s.output)) return kExitFailure;
  AudioReader reader;
  if (!OpenInput(s, s.input, reader, io)) return kExitFailure;
  const StreamInfo& info = reader.Info();
  const Plan plan = PlanOf(s, info);
  const std::int64_t framebytes = 2 * static_cast<std::int64_t>(info.channels);
  std::int32_t figure = 0;
  SpillQueue spool;
  std::string reason;
  if (plan.figure != StreamFigure::None && !Measure(reader, plan.figure, figure, spool, reason)) {
    ErrorLine(kTool, s.input, reason);
    return kExitFailure;
  }
  OutputPlace place(io);
  AudioWriter writer;
  writer.SetTags(info.tags);
  if (!place.Open(s.output, reason) ||
      !writer.Start(place.Target(), info.channels, info.rate, OutputFormat(s, info),
                    plan.samelength ? AnnouncedBytes(info) : std::nullopt, reason)) {
    ErrorLine(kTool, s.output, reason);
    return kExitFailure;
  }
  const std::unique_ptr<StreamProcessor> processor = plan.make(writer, figure);
  ReaderSource fromreader(reader);
  SpoolSource fromspool(spool, framebytes);
  FrameSource& source = plan.figure != StreamFigure::None && !reader.CanRewind() ? static_cast<FrameSource&>(fromspool)
                                                                                 : fromreader;
  Progress progress(s.command + " " + s.input, info, s);
  const FeedOutcome outcome = Feed(source, *processor, progress, framebytes, reason);
  if (outcome != FeedOutcome::Done) {
    ReportFeed(outcome, reason, *processor, s.input, s.output, writer);
    return kExitFailure;
  }
  if (!writer.Finish(reason) || !place.Commit(reason)) {
    ErrorLine(kTool, s.output, reason);
    return kExitFailure;
  }
  NoteDropped(s.input, reader);
  NoteCutShort(s.input, reader);
  NoteClipped(s.input, reader);
  NoteStartPastEnd(s, info.rate, reader.FramesRead());
  NoteEmptyRange(s, info.rate, reader.FramesRead());
  NoteGainClipped(s, plan);
  return kExitOk;
}

// ---------------------------------------------------------------------------------------------
// bands

std::string Stem(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  const std::size_t dot = name.rfind('.');
  return dot != std::string::npos && (slash == std::string::npos || dot > slash) ? name.substr(0, dot) : name;
}

std::string LayerName(const std::string& dir, const std::string& kind, int level, const AudioFormat& format) {
  return dir + "/" + kind + std::to_string(level) + "." + format.extension;
}

// One layer file being written.
struct Layer {
  std::string name;
  std::unique_ptr<OutputPlace> place;
  AudioWriter writer;
};

// Opens every layer the run writes; false after the error line.
bool OpenLayers(const std::string& dir, const BandSettings& settings, const StreamInfo& info, const AudioFormat& format,
                FileIo& io, std::map<std::pair<std::string, int>, Layer>& layers) {
  for (int level = 0; level < settings.levels; ++level) {
    for (const char* kind : {"cut", "output"}) {
      if (!settings.Writes(kind, level)) continue;
      Layer& layer = layers[{kind, level}];
      layer.name = LayerName(dir, kind, level, format);
      layer.place = std::make_unique<OutputPlace>(io);
      layer.writer.SetTags(info.tags);
      std::string reason;
      if (!layer.place->Open(layer.name, reason) ||
          !layer.writer.Start(layer.place->Target(), info.channels, info.rate, format, AnnouncedBytes(info), reason)) {
        ErrorLine(kTool, layer.name, reason);
        return false;
      }
    }
  }
  return true;
}

bool FinishLayers(std::map<std::pair<std::string, int>, Layer>& layers) {
  for (auto& [key, layer] : layers) {
    std::string reason;
    if (!layer.writer.Finish(reason) || !layer.place->Commit(reason)) {
      ErrorLine(kTool, layer.name, reason);
      return false;
    }
  }
  return true;
}

// The layer whose write failed, for the error line.
const Layer* FailedLayer(const std::map<std::pair<std::string, int>, Layer>& layers) {
  for (const auto& [key, layer] : layers)
    if (!layer.writer.Reason().empty()) return &layer;
  return nullptr;
}

// Makes the layers' folder (and the folders before it) and takes its lock, held for the whole run:
// one run at a time writes in a folder. False after the error line.
bool HoldLayerFolder(const std::string& dir, FolderLock& lock) {
  std::string reason;
  bool busy = false;
  if (MakeFolders(dir, reason) && lock.Take(dir, busy, reason)) return true;
  ErrorLine(kTool, dir, busy ? "another run is writing layers in this folder" : reason);
  return false;
}

// Once the run is complete, the layers an earlier run of the suite wrote and this one did not are
// removed (said with --verbose); the input is kept, whatever name reached it.
void RemoveEarlierLayers(const CommandSettings& s, const std::string& dir, const AudioReader& reader, FileIo& io,
                         const std::map<std::pair<std::string, int>, Layer>& layers) {
  std::set<std::string> written;
  for (const auto& [key, layer] : layers) written.insert(layer.name.substr(layer.name.rfind('/') + 1));
  const LayerTidy tidy = TidyLayers(dir, written, reader.Descriptor(), io);
  for (const std::string& removed : tidy.removed) Verbose(s, dir + "/" + removed, "removed: a layer of the earlier run");
  for (const std::string& kept : tidy.kept) Note(dir + "/" + kept, "an earlier run's layer, which could not be removed");
  if (!tidy.unrecorded.empty()) Note(dir + "/" + kLayerList, "cannot list the layers written: " + tidy.unrecorded);
}

int RunBands(const CommandSettings& s, FileIo& io) {
  const std::string dir = s.outdir.empty() ? Stem(s.input) + ".bands" : s.outdir;
  AudioReader reader;
  if (!OpenInput(s, s.input, reader, io)) return kExitFailure;
  const StreamInfo& info = reader.Info();
  if (const std::string refusal = BandSplitRefusal(s.levels, info.channels); !refusal.empty()) {
    ErrorLine(kTool, s.input, refusal);
    return kExitFailure;
  }
  const AudioFormat format = s.type.empty() || s.input != "-" ? info.format : *FormatForType(s.type);
  FolderLock lock;
  if (!HoldLayerFolder(dir, lock)) return kExitFailure;
  for (int level = 0; level < s.levels; ++level)
    for (const char* kind : {"cut", "output"})
      if (RefuseInputAsOutput(s.input, LayerName(dir, kind, level, format))) return kExitFailure;
  Verbose(s, s.input, "bands: " + std::to_string(s.levels) + " levels of " + std::to_string(info.channels) +
                          " channels into " + dir + "/");
  const BandSettings settings{s.levels, !s.nocuts, s.keepoutputs};
  std::map<std::pair<std::string, int>, Layer> layers;
  if (!OpenLayers(dir, settings, info, format, io, layers)) return kExitFailure;
  const auto processor = MakeBandsProcessor(info.channels, settings, [&](const std::string& kind, int level) -> ByteSink* {
    const auto it = layers.find({kind, level});
    return it == layers.end() ? nullptr : &it->second.writer;
  });
  ReaderSource source(reader);
  Progress progress("bands " + s.input, info, s);
  std::string reason;
  const FeedOutcome outcome = Feed(source, *processor, progress, 2 * static_cast<std::int64_t>(info.channels), reason);
  if (outcome != FeedOutcome::Done) {
    const Layer* failed = FailedLayer(layers);
    if (outcome == FeedOutcome::InputFailed || failed == nullptr)
      ErrorLine(kTool, s.input, outcome == FeedOutcome::InputFailed ? reason : processor->Failure());
    else
      ErrorLine(kTool, failed->name, failed->writer.Reason());
    return kExitFailure;
  }
  if (!FinishLayers(layers)) return kExitFailure;
  RemoveEarlierLayers(s, dir, reader, io, layers);
  NoteDropped(s.input, reader);
  NoteCutShort(s.input, reader);
  NoteClipped(s.input, reader);
  return kExitOk;
}

// ---------------------------------------------------------------------------------------------
// info

std::string Decibels(double level) {
  if (level <= 0.0) return "-inf dBFS";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f dBFS", 20.0 * std::log10(level));
  return text;
}

// Peak and sum of squares of every sample, block by block.
struct Levels {
  int peak = 0;
  double squares = 0.0;
  std::int64_t count = 0;
  void Add(Bytes frames) {
    for (std::size_t at = 0; at + 1 < frames.size(); at += 2) {
      const int v = SampleAtUnchecked(frames.data(), static_cast<std::int64_t>(at));
      peak = std::max(peak, v < 0 ? -v : v);
      squares += static_cast<double>(v) * v;
    }
    count += static_cast<std::int64_t>(frames.size() / 2);
  }
};

// The input's text tags, one a line under its line.
void PrintTags(const StreamInfo& info) {
  for (const auto& [tag, text] : info.tags) std::printf("  %s: %s\n", tag.c_str(), text.c_str());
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
    levels.Add(Bytes(block.data(), static_cast<std::size_t>(n)));
  }
  NoteCutShort(name, reader);
  const StreamInfo& a = reader.Info();
  const std::int64_t frames = levels.count / a.channels;
  const double rms = levels.count > 0 ? std::sqrt(levels.squares / static_cast<double>(levels.count)) : 0.0;
  std::printf("%s: %s; %d Hz; %d channel%s; %lld frames; %.3f s; peak %s; RMS %s\n", name.c_str(), a.description.c_str(),
              a.rate, a.channels, a.channels == 1 ? "" : "s", static_cast<long long>(frames),
              static_cast<double>(frames) / a.rate, Decibels(levels.peak / 32768.0).c_str(), Decibels(rms / 32768.0).c_str());
  PrintTags(a);
  return true;
}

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

}  // namespace

namespace {

void CheckGainAndStretch(const CommandSettings& s) {
  if (s.amplitude && std::isfinite(*s.amplitude) && (*s.amplitude < 0.0 || *s.amplitude > 1.0))
    throw UsageError{"--amplitude: " + ArgumentText(*s.amplitude) + " is outside 0 to 1"};
  if (!s.block.empty()) CountOrTimeOption(s.block, "--block");
  if (!(s.factor >= 0.25 && s.factor <= 8.0)) throw UsageError{"--factor: " + ArgumentText(s.factor) + " is outside 0.25 to 8"};
}

// Whether a --width, --start, --end or --block is given as a time.
std::optional<std::string> TimeGiven(const CommandSettings& s) {
  for (const auto& [text, option] :
       {std::pair{&s.width, "--width"}, {&s.start, "--start"}, {&s.end, "--end"}, {&s.block, "--block"}})
    if (const auto value = ParseCountOrTime(*text); value && value->time) return std::string(option) + " " + *text;
  return std::nullopt;
}

// Whether a run writes an input of RAW samples into a container: by the output's name, else
// --type, else RAW.
bool WritesContainer(const CommandSettings& s) {
  const bool typed = !s.type.empty() && FormatForType(s.type) && FormatForType(s.type)->sndfile != 0;
  if (s.command == "bands") return typed && s.input == "-";  // a named input's layers are in its format
  if (!s.inputs.empty()) return typed;
  if (const auto named = FormatForName(s.output); named && s.output != "-") return named->sndfile != 0;
  return typed;
}

// A RAW input carries no rate: one used with a time or written into a container needs --rate.
void CheckRawRate(const CommandSettings& s) {
  if (s.rategiven || s.command == "info") return;
  const std::vector<std::string>& names = s.inputs.empty() ? std::vector<std::string>{s.input} : s.inputs;
  if (std::none_of(names.begin(), names.end(), [&](const std::string& name) { return InputIsRaw(s, name); })) return;
  if (const std::optional<std::string> time = TimeGiven(s))
    throw UsageError{"a RAW input has no rate: give --rate (frames per second) for " + *time};
  if (WritesContainer(s)) throw UsageError{"a RAW input has no rate: give --rate (frames per second) to write it into a container"};
}

}  // namespace

void CheckCommand(const CommandSettings& s) {
  const bool hasoutput = s.command != "bands" && s.command != "info";
  if (s.command == "bands" && s.input == "-" && s.outdir.empty())
    throw UsageError{"reading standard input, the layers need --out-dir"};
  if (hasoutput) {
    // Values are checked before anything is read: times wait for the rate, but their form does not.
    for (const auto& [text, option] : {std::pair{&s.width, "--width"}, {&s.start, "--start"}, {&s.end, "--end"}})
      if (!text->empty()) CountOrTimeOption(*text, option);
    if (s.amplitude && !std::isfinite(*s.amplitude)) throw UsageError{"--amplitude: not a finite number"};
    if (s.maxgain && !std::isfinite(*s.maxgain)) throw UsageError{"--max-gain: not a finite number"};
    CheckGainAndStretch(s);
  }
  CheckRawRate(s);
  for (const std::string& name : s.inputs.empty() ? std::vector<std::string>{s.input} : s.inputs)
    if (name == "-" && isatty(0)) throw UsageError{"standard input is a terminal: pipe audio in or name an input file"};
  if (IsBatch(s)) return CheckBatch(s);
  if (!hasoutput) return;
  if (s.output == "-") {
    if (isatty(1)) throw UsageError{"standard output is a terminal: pipe the audio on or name an output file"};
  } else if (!FormatForName(s.output) && !IsStream(s.output) && !IsConsoleOutput(s.output)) {
    throw UsageError{s.output + ": no audio format known by that name's extension (" + TypeNames() + ")"};
  }
}

namespace {

int RunAsked(const CommandSettings& s, FileIo& io) {
  if (IsBatch(s)) return RunBatch(s, io);
  if (s.command == "bands") return RunBands(s, io);
  if (s.command == "info") return RunInfo(s, io);
  return RunTransform(s, io);
}

}  // namespace

int RunCommand(const CommandSettings& s, FileIo& io) {
  try {
    return RunAsked(s, io);
  } catch (const std::bad_alloc&) {
    // What was being made is let go with the stack; the line names the cause.
    const std::string subject = !s.input.empty() ? s.input : s.inputs.empty() ? "-" : s.inputs.front();
    ErrorLine(kTool, subject, "cannot run " + s.command + ": out of memory");
    return kExitFailure;
  }
}
