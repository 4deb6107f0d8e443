/*
 * Takes a run from opening its input to its closing notes. The AudioReader holds the state the
 * steps share: OpenInput sets the precision its samples come in, Measure leaves it rewound or its
 * frames in the spool, and the closing notes read its counters, which are final only after the
 * last read. A failed read comes back as a result with a reason, while a value the stream or the
 * format cannot take is thrown as UsageError.
 */
#include "run_steps.h"

#include <sys/stat.h>

#include <limits>

#include "audio_io.h"
#include "output_file.h"

namespace run_steps {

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
  // A name that does not exist yet fails stat and so counts as a file to be made; a directory is
  // not a stream either.
  return name == "-" || (stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode));
}

bool RefuseInputAsOutput(const std::string& input, const std::string& output) {
  if (IdentityOf(input) == IdentityOf(output, true)) {
    ErrorLine(kTool, output, "is the input file (" + input + "); write to another name");
    return true;
  }
  return false;
}

void NoteClipped(const std::string& name, const AudioReader& reader) {
  if (reader.ClippedSamples() != 0)
    Note(name, std::to_string(reader.ClippedSamples()) + " float samples beyond full scale were clipped to 16-bit full scale");
}

std::string PrecisionName(SampleFormat format) {
  return format == SampleFormat::Int16 ? "16-bit integers" : format == SampleFormat::Int32 ? "32-bit integers" : "doubles";
}

// Counts samples at the processing precision, not the stored depth: stereo processed as 32-bit
// integers is 4 * 2 = 8 bytes a frame, even if the file packs it tighter.
std::int64_t FrameBytes(const StreamInfo& info) { return SampleBytes(info.precision) * info.channels; }

bool OpenInput(const CommandSettings& s, const std::string& name, AudioReader& reader, FileIo& io) {
  std::string reason;
  const RawLayout layout{s.channels, s.rate};
  if (!reader.Open(name, InputIsRaw(s, name), layout, reason, StoredRead::AsStored, io)) {
    ErrorLine(kTool, name, reason);
    return false;
  }
  // Must come before the first Read: FrameBytes, the meter and the effects are set up for
  // info.precision, and blocks in another format would be misread.
  reader.SetSampleFormat(reader.Info().precision);
  if (reader.Info().converted && s.command != "info")
    Verbose(s, name, reader.Info().samplekind + " samples, processed as " + PrecisionName(reader.Info().precision));
  return true;
}

void NoteDropped(const std::string& name, const AudioReader& reader) {
  if (reader.DroppedBytes() != 0)
    Note(name, "the last " + std::to_string(reader.DroppedBytes()) + " bytes are not a whole frame and are left out");
}

// A file cut short: its header announces more frames than were read. The run goes on with them.
void NoteCutShort(const std::string& name, const AudioReader& reader) {
  const StreamInfo& info = reader.Info();
  // The announced count goes first and the frame count stands in for it; with neither, a short
  // input cannot be told and nothing is said.
  const std::optional<std::int64_t> announced = info.announced ? info.announced : info.frames;
  if (reader.LostFrames() != 0)
    Note(name, std::to_string(reader.LostFrames()) + " frames could not be decoded (the file is damaged there) and were read as silence");
  if (announced && reader.FramesRead() < *announced)
    Note(name, "the header announces " + std::to_string(*announced) + " frames; " +
                   std::to_string(reader.FramesRead()) + " were read (the file is cut short)");
}

// `mean` is set once the whole input is read, so a failed read or append leaves it as it was. The
// spool stays empty for a reader that can rewind, so the caller has to choose its source by the
// same CanRewind test.
bool Measure(AudioReader& reader, StreamFigure figure, SampleFormat format, double& mean, SpillQueue& spool,
             std::string& reason) {
  FigureMeter total(format);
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
  mean = total.Figure(figure);
  return !reader.CanRewind() || reader.Rewind(reason);
}

// `reason` is filled by the source alone. After ProcessorFailed the caller asks the processor, and
// then the writer, for the cause.
FeedOutcome Feed(FrameSource& source, StreamProcessor& processor, Progress& progress, std::int64_t framebytes,
                 std::string& reason) {
  std::vector<std::uint8_t> block(static_cast<std::size_t>(kBlockBytes));
  std::int64_t frames = 0;
  for (;;) {
    const std::int64_t n = source.Read(block.data(), kBlockBytes, reason);
    if (n < 0) return FeedOutcome::InputFailed;
    if (n == 0) break;
    if (!processor.Process(Bytes(block.data(), static_cast<std::size_t>(n)))) return FeedOutcome::ProcessorFailed;
    // Divides evenly as sources give whole frames: at 12 bytes a frame, SpoolSource cuts the
    // 1048576-byte block to 1048572 bytes, which is 87381 frames.
    frames += n / framebytes;
    progress.Update(frames);
  }
  // An effect that measures its input first does its real work only here, so a failure now counts
  // like one in Process.
  return processor.Finish() ? FeedOutcome::Done : FeedOutcome::ProcessorFailed;
}

// The subject of a note of link `link`: in a chain, the effect's name goes before it.
namespace {

std::string NoteSubject(const CommandSettings& s, const ChainLink& link, const std::string& subject) {
  const std::string what = subject.empty() ? s.input : subject;
  return s.chain.empty() ? what : std::string(link.effect->name) + ": " + what;
}

}  // namespace

// The settings' effects made for the input's stream, their notes said, their details said with
// --verbose. A value that can be checked only at the input's rate (a --block time) throws
// UsageError.
std::vector<EffectPlan> PlanOf(const CommandSettings& s, const StreamInfo& info) {
  Verbose(s, s.input, s.command + ": " + info.description + ", " + std::to_string(info.channels) + " channels at " +
                          std::to_string(info.rate) + " Hz" +
                          (info.frames ? ", " + std::to_string(*info.frames) + " frames" : ""));
  const std::vector<ChainLink> links = s.Links();
  std::vector<EffectPlan> plans;
  // PlanChain stops at the first effect that refuses, and the notes wait until the whole chain is
  // planned, so a refused run says none of them.
  if (const Status status = PlanChain(links, StreamShape{info.channels, info.rate, info.precision}, plans); !status.ok())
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
  // Plans and links are paired by position, so `plans` must come from PlanOf with these same
  // settings.
  const std::vector<ChainLink> links = s.Links();
  bool counted = true;  // the effect's input has the input's length
  for (std::size_t i = 0; i < plans.size(); ++i) {
    // After an effect that changes the length, the input's frame count no longer applies and the
    // largest value stands for an unknown one: with 1000 frames and a second effect that changes
    // the length, the first two are given 1000 and the third the largest value.
    const std::int64_t seen = counted ? frames : std::numeric_limits<std::int64_t>::max();
    if (plans[i].closing)
      for (const RunNote& note : plans[i].closing(seen, s.input)) Note(NoteSubject(s, links[i], note.subject), note.text);
    // Updated after the effect's own notes, since its input still had the old length; once false
    // it stays false.
    counted = counted && plans[i].samelength;
  }
}

void NoteEndOfRun(const CommandSettings& s, const AudioReader& reader, const std::vector<EffectPlan>& plans) {
  NoteDropped(s.input, reader);
  NoteCutShort(s.input, reader);
  NoteClipped(s.input, reader);
  NoteClosing(s, plans, reader.FramesRead());
}

// No value means the length is unknown, while a header giving 0 frames yields 0. For 48000 frames
// processed as 16-bit stereo it is 48000 * 4 = 192000 bytes.
std::optional<std::uint64_t> AnnouncedBytes(const StreamInfo& info) {
  if (!info.frames) return std::nullopt;
  return static_cast<std::uint64_t>(*info.frames) * static_cast<std::uint64_t>(FrameBytes(info));
}

void SetOutputSamples(const CommandSettings& s, const StreamInfo& info, const AudioFormat& format, AudioWriter& writer,
                      std::string& note) {
  std::string reason;
  const std::optional<std::string> bits = s.bits.empty() ? std::nullopt : std::optional<std::string>(s.bits);
  const std::optional<OutputDepth> depth = ChooseOutputDepth(info, format, bits, note, reason);
  if (!depth) throw UsageError{"--bits: " + reason};
  writer.SetSamples(info.precision, *depth, !s.nodither);
}

void NoteOutputClipped(const std::string& output, const AudioWriter& writer) {
  if (writer.ClippedSamples() != 0)
    Note(output, std::to_string(writer.ClippedSamples()) + " samples beyond the output's full scale were clipped to it");
}

}  // namespace run_steps
