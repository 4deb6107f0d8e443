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
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <set>

#include "arguments.h"
#include "audio_io.h"
#include "audio_reader.h"
#include "audio_writer.h"
#include "band_processor.h"
#include "output_file.h"
#include "progress_line.h"
#include "gain.h"
#include "layer_folder.h"
#include "names.h"
#include "processors.h"
#include "spill_queue.h"
#include "transforms.h"

namespace {

const Tool& kTool = kSuiteTool;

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

bool RefuseInputAsOutput(const std::string& input, const std::string& output) {
  if (IdentityOf(input) == IdentityOf(output, true)) {
    ErrorLine(kTool, output, "is the input file (" + input + "); write to another name");
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Progress

// The run's progress: the share of the input done when its length is known, else the time of
// audio processed, on the console's progress line, or to the batch's report when there is one.
class Progress {
 public:
  Progress(std::string what, const StreamInfo& info, const CommandSettings& s)
      : what_(std::move(what)), total_(info.frames), rate_(info.rate), report_(s.progress) {
    if (!report_) line_.emplace();
  }
  void Update(std::int64_t frames) {
    if (report_) return report_(frames, total_);
    line_->Show([&] {
      char text[64];
      if (total_ && *total_ > 0) {
        std::snprintf(text, sizeof text, " %3d%%", static_cast<int>(100 * frames / *total_));
      } else {
        std::snprintf(text, sizeof text, " %.1f s of audio", static_cast<double>(frames) / rate_);
      }
      return std::string(kTool.name) + ": " + what_ + text;
    });
  }

 private:
  std::string what_;
  std::optional<std::int64_t> total_;
  int rate_;
  std::function<void(std::int64_t, std::optional<std::int64_t>)> report_;
  std::optional<ProgressLine> line_;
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
  if (reader.LostFrames() != 0)
    Note(name, std::to_string(reader.LostFrames()) + " frames could not be decoded (the file is damaged there) and were read as silence");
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
  if (!s.type.empty() && IsStream(s.output)) return *FormatForType(s.type);
  if (const auto named = FormatForName(s.output); named && s.output != "-") return *named;
  if (!s.type.empty()) return *FormatForType(s.type);
  return input.format;
}

// The subject of a note of link `link`: in a chain, the effect's name goes before it.
std::string NoteSubject(const CommandSettings& s, const ChainLink& link, const std::string& subject) {
  const std::string what = subject.empty() ? s.input : subject;
  return s.chain.empty() ? what : std::string(link.effect->name) + ": " + what;
}

// The settings' effects made for the input's stream, their notes said, their details said with
// --verbose. A value that can be checked only at the input's rate (a --block time) throws
// UsageError.
std::vector<EffectPlan> PlanOf(const CommandSettings& s, const StreamInfo& info) {
  Verbose(s, s.input, s.command + ": " + info.description + ", " + std::to_string(info.channels) + " channels at " +
                          std::to_string(info.rate) + " Hz" +
                          (info.frames ? ", " + std::to_string(*info.frames) + " frames" : ""));
  const std::vector<ChainLink> links = s.Links();
  std::vector<EffectPlan> plans;
  if (const Status status = PlanChain(links, StreamShape{info.channels, info.rate}, plans); !status.ok())
    throw UsageError{status.text()};
  for (std::size_t i = 0; i < links.size(); ++i) {
    for (const RunNote& note : plans[i].notes) Note(NoteSubject(s, links[i], note.subject), note.text);
    for (const std::string& detail : plans[i].details) Verbose(s, NoteSubject(s, links[i], ""), detail);
  }
  return plans;
}

// The notes the plans have once the input is read: its range, what was clipped. (In a chain the
// frames are the input's: a range past the end is said only where the effects before kept the length.)
void NoteClosing(const CommandSettings& s, const std::vector<EffectPlan>& plans, std::int64_t frames) {
  const std::vector<ChainLink> links = s.Links();
  bool counted = true;  // the effect's input has the input's length
  for (std::size_t i = 0; i < plans.size(); ++i) {
    const std::int64_t seen = counted ? frames : std::numeric_limits<std::int64_t>::max();
    if (plans[i].closing)
      for (const RunNote& note : plans[i].closing(seen, s.input)) Note(NoteSubject(s, links[i], note.subject), note.text);
    counted = counted && plans[i].samelength;
  }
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
  if (std::string why; !CheckOutputName(s.output, why)) {
    ErrorLine(kTool, s.output, why);
    return kExitFailure;
  }
  AudioReader reader;
  if (!OpenInput(s, s.input, reader, io)) return kExitFailure;
  const StreamInfo& info = reader.Info();
  const std::vector<EffectPlan> plans = PlanOf(s, info);
  const EffectPlan& plan = plans.front();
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
                    KeepsLength(plans) ? AnnouncedBytes(info) : std::nullopt, reason)) {
    ErrorLine(kTool, s.output, reason);
    return kExitFailure;
  }
  const std::unique_ptr<StreamProcessor> processor = MakeChain(plans, info.channels, figure, writer);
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
  NoteClosing(s, plans, reader.FramesRead());
  return kExitOk;
}

// ---------------------------------------------------------------------------------------------
// bands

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
  const std::string dir = s.outdir.empty() ? LayerFolderBeside(s.input) : s.outdir;
  AudioReader reader;
  if (!OpenInput(s, s.input, reader, io)) return kExitFailure;
  const StreamInfo& info = reader.Info();
  const std::vector<EffectPlan> plans = PlanOf(s, info);
  const BandSettings& settings = *plans.back().layers;
  if (const std::string refusal = BandSplitRefusal(settings.levels, info.channels); !refusal.empty()) {
    ErrorLine(kTool, s.input, refusal);
    return kExitFailure;
  }
  const AudioFormat format = s.type.empty() || s.input != "-" ? info.format : *FormatForType(s.type);
  FolderLock lock;
  if (!HoldLayerFolder(dir, lock)) return kExitFailure;
  for (int level = 0; level < settings.levels; ++level)
    for (const char* kind : {"cut", "output"})
      if (RefuseInputAsOutput(s.input, LayerName(dir, kind, level, format))) return kExitFailure;
  Verbose(s, s.input, "layers into " + dir + "/");
  std::map<std::pair<std::string, int>, Layer> layers;
  if (!OpenLayers(dir, settings, info, format, io, layers)) return kExitFailure;
  const LayerSinks sinks = [&](const std::string& kind, int level) -> ByteSink* {
    const auto it = layers.find({kind, level});
    return it == layers.end() ? nullptr : &it->second.writer;
  };
  std::int32_t figure = 0;
  SpillQueue spool;
  std::string reason;
  if (plans.front().figure != StreamFigure::None && !Measure(reader, plans.front().figure, figure, spool, reason)) {
    ErrorLine(kTool, s.input, reason);
    return kExitFailure;
  }
  const std::unique_ptr<StreamProcessor> processor = MakeLayeredChain(plans, info.channels, figure, sinks);
  const std::int64_t framebytes = 2 * static_cast<std::int64_t>(info.channels);
  ReaderSource fromreader(reader);
  SpoolSource fromspool(spool, framebytes);
  FrameSource& source = plans.front().figure != StreamFigure::None && !reader.CanRewind()
                            ? static_cast<FrameSource&>(fromspool) : fromreader;
  Progress progress(s.command + " " + s.input, info, s);
  const FeedOutcome outcome = Feed(source, *processor, progress, framebytes, reason);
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
  NoteClosing(s, plans, reader.FramesRead());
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
    levels.Add(Bytes(block.data(), static_cast<std::size_t>(n)));
  }
  NoteCutShort(name, reader);
  const StreamInfo& a = reader.Info();
  const std::int64_t frames = levels.count / a.channels;
  const double rms = levels.count > 0 ? std::sqrt(levels.squares / static_cast<double>(levels.count)) : 0.0;
  std::printf("%s: %s; %d Hz; %d channel%s; %lld frames; %.3f s; peak %s; RMS %s\n", Printable(name).c_str(), a.description.c_str(),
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

// The first of the effect's values that is given as a time ("--width 2ms").
std::optional<std::string> TimeGiven(const CommandSettings& s) {
  if (s.effect == nullptr) return std::nullopt;
  for (const ChainLink& link : s.Links())
    for (const Parameter& p : link.effect->parameters)
      if (p.kind == ValueKind::CountOrTime && IsTime(p, link.given)) return p.Option() + " " + link.given.TextOf(p);
  return std::nullopt;
}

// Whether a run writes an input of RAW samples into a container: by the output's name, else
// --type, else RAW.
bool WritesContainer(const CommandSettings& s) {
  const bool typed = !s.type.empty() && FormatForType(s.type) && FormatForType(s.type)->sndfile != 0;
  if (s.Layered()) return typed && s.input == "-";  // a named input's layers are in its format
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
  const bool hasoutput = s.effect != nullptr && !s.Layered();
  // Values are checked before anything is read: times wait for the rate, but their form does not.
  if (s.effect != nullptr)
    if (const Status verdict = CheckChain(s.Links()); !verdict.ok()) throw UsageError{verdict.text()};
  if (s.Layered() && s.input == "-" && s.outdir.empty())
    throw UsageError{"reading standard input, the layers need --out-dir"};
  CheckRawRate(s);
  for (const std::string& name : s.inputs.empty() ? std::vector<std::string>{s.input} : s.inputs)
    if (name == "-" && isatty(0)) throw UsageError{"standard input is a terminal: pipe audio in or name an input file"};
  if (!s.inputs.empty() || !hasoutput) return;  // the outputs of several inputs are the batch's to check
  if (s.output == "-") {
    if (isatty(1)) throw UsageError{"standard output is a terminal: pipe the audio on or name an output file"};
  } else if (!FormatForName(s.output) && !IsStream(s.output) && !IsConsoleOutput(s.output)) {
    throw UsageError{s.output + ": no audio format known by that name's extension (" + TypeNames() + ")"};
  }
}

namespace {

int RunAsked(const CommandSettings& s, FileIo& io) {
  if (s.effect == nullptr) return RunInfo(s, io);
  if (s.Layered()) return RunBands(s, io);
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

CommandSettings SettingsOf(const std::string& command, std::initializer_list<std::pair<std::string, std::string>> given) {
  CommandSettings s;
  s.command = command;
  s.effect = FindEffect(command);
  for (const auto& [name, text] : given) s.arguments.Set(name, text);
  return s;
}
