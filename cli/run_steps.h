// The steps every pcmsuite command run is made of, shared by the transform, bands and info runs:
// notes and verbose lines, the input opened with its notes, frames fed from the input or from
// where they were held, the whole-stream figure measured, the effects planned for the stream, and
// the progress line.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio_reader.h"
#include "audio_writer.h"
#include "commands.h"
#include "figure.h"
#include "progress_line.h"
#include "spill_queue.h"

namespace run_steps {

inline const Tool& kTool = kSuiteTool;

// Bytes read from a regular file at a time; a stream gives what it has, up to a few thousand frames.
inline constexpr std::int64_t kBlockBytes = std::int64_t{1} << 20;

// A note on standard error ("pcmsuite: subject: text"), and one said only with --verbose.
void Note(const std::string& subject, const std::string& text);
void Verbose(const CommandSettings& s, const std::string& subject, const std::string& text);
// Whether the input `name` is read as RAW (by its name, or --type raw on standard input).
bool InputIsRaw(const CommandSettings& s, const std::string& name);
// An output that is not a regular file (a pipe, /dev/null): written like standard output.
bool IsStream(const std::string& name);
// True, after the error line, when `output` is the input file under any name.
bool RefuseInputAsOutput(const std::string& input, const std::string& output);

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

// Opens the input with the command's RAW layout; false after the error line.
// "32-bit integers": how samples of `format` are processed, for --verbose.
std::string PrecisionName(SampleFormat format);
// The bytes of a frame of the input as it is processed.
std::int64_t FrameBytes(const StreamInfo& info);
bool OpenInput(const CommandSettings& s, const std::string& name, AudioReader& reader, FileIo& io);
// The notes of a read input: a partial last frame, a file cut short (or damaged), float samples clipped.
void NoteDropped(const std::string& name, const AudioReader& reader);
void NoteCutShort(const std::string& name, const AudioReader& reader);
void NoteClipped(const std::string& name, const AudioReader& reader);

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
bool Measure(AudioReader& reader, StreamFigure figure, SampleFormat format, double& mean, SpillQueue& spool,
             std::string& reason);

enum class FeedOutcome { Done, InputFailed, ProcessorFailed };
// Feeds the processor every block of the source, then finishes it.
FeedOutcome Feed(FrameSource& source, StreamProcessor& processor, Progress& progress, std::int64_t framebytes,
                 std::string& reason);

// The settings' effects made for the input's stream, their notes said, their details said with
// --verbose. A value that can be checked only at the input's rate (a --block time) throws
// UsageError.
std::vector<EffectPlan> PlanOf(const CommandSettings& s, const StreamInfo& info);
// The notes the plans have once the input is read (`frames` frames): its range, what was clipped.
void NoteClosing(const CommandSettings& s, const std::vector<EffectPlan>& plans, std::int64_t frames);
// Every note of a completed run: the input's (partial frame, cut short or damaged, clipped floats),
// then the effects'.
void NoteEndOfRun(const CommandSettings& s, const AudioReader& reader, const std::vector<EffectPlan>& plans);
// The output's length in bytes when the input's header gave it.
std::optional<std::uint64_t> AnnouncedBytes(const StreamInfo& info);
// Tells `writer` the samples it takes (the input's processing format) and the depth it stores them
// at (--bits, else the input's where `format` holds it); `note` says what the output's format
// changed, empty when nothing. A --bits value the format cannot take throws UsageError.
void SetOutputSamples(const CommandSettings& s, const StreamInfo& info, const AudioFormat& format, AudioWriter& writer,
                      std::string& note);
// The note of an output whose samples were clipped to its full scale.
void NoteOutputClipped(const std::string& output, const AudioWriter& writer);

// The runs: one input through the effects into one output; into layers; the figures of inputs.
int RunTransform(const CommandSettings& s, FileIo& io);
int RunBands(const CommandSettings& s, FileIo& io);
int RunInfo(const CommandSettings& s, FileIo& io);

}  // namespace run_steps
