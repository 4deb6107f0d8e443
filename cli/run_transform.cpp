// One input through the effects into one output file or stream.
#include "audio_io.h"
#include "audio_writer.h"
#include "output_file.h"
#include "run_steps.h"

namespace run_steps {

namespace {

// The format written to OUTPUT: by its extension, or for "-" and other streams by --type, else the
// input's.
AudioFormat OutputFormat(const CommandSettings& s, const StreamInfo& input) {
  // For a stream --type goes before the extension; for a regular file the extension wins, and
  // --type serves only where the name tells no format. The type has to be one FormatForType knows,
  // as its result is dereferenced directly.
  if (!s.type.empty() && IsStream(s.output)) return *FormatForType(s.type);
  if (const auto named = FormatForName(s.output); named && s.output != "-") return *named;
  if (!s.type.empty()) return *FormatForType(s.type);
  return input.format;
}

// Reports a failed feed: the input's reason, the processor's own, or the output's.
void ReportFeed(FeedOutcome outcome, const std::string& reason, const StreamProcessor& processor,
                const std::string& input, const std::string& output, const AudioWriter& writer) {
  if (outcome == FeedOutcome::InputFailed) {
    ErrorLine(kTool, input, reason);
  } else if (!processor.Failure().empty()) {
    // The processor's own reason goes first; with none, the failure is taken to be in writing, so
    // the message names the output instead.
    ErrorLine(kTool, input, processor.Failure());
  } else {
    ErrorLine(kTool, output, writer.Reason().empty() ? "cannot write" : writer.Reason());
  }
}

}  // namespace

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
  // Only the first effect's figure can be measured ahead, since its input is the file's; later
  // effects measure theirs inside the chain.
  const EffectPlan& plan = plans.front();
  const std::int64_t framebytes = FrameBytes(info);
  double figure = 0;
  SpillQueue spool;
  std::string reason;
  if (plan.figure != StreamFigure::None && !Measure(reader, plan.figure, info.precision, figure, spool, reason)) {
    ErrorLine(kTool, s.input, reason);
    return kExitFailure;
  }
  OutputPlace place(io);
  AudioWriter writer;
  writer.SetTags(info.tags);
  std::string depthnote;
  SetOutputSamples(s, info, OutputFormat(s, info), writer, depthnote);
  if (!depthnote.empty()) Note(s.output, depthnote);
  // The byte length is handed on only when every effect keeps the length; otherwise the input's
  // count would be wrong for the output.
  if (!place.Open(s.output, reason) ||
      !writer.Start(place.Target(), info.channels, info.rate, OutputFormat(s, info),
                    KeepsLength(plans) ? AnnouncedBytes(info) : std::nullopt, reason)) {
    ErrorLine(kTool, s.output, reason);
    return kExitFailure;
  }
  // Declared after the writer it feeds, so an early return destroys the chain first and stops its
  // threads while the writer still exists.
  const std::unique_ptr<StreamProcessor> processor = MakeChain(plans, info.channels, figure, writer, true);
  ReaderSource fromreader(reader);
  SpoolSource fromspool(spool, framebytes);
  // The same test as in Measure: a reader that cannot rewind has been read to its end, and its
  // frames are now only in the spool.
  FrameSource& source = plan.figure != StreamFigure::None && !reader.CanRewind() ? static_cast<FrameSource&>(fromspool)
                                                                                 : fromreader;
  Progress progress(s.command + " " + s.input, info, s);
  const FeedOutcome outcome = Feed(source, *processor, progress, framebytes, reason);
  if (outcome != FeedOutcome::Done) {
    ReportFeed(outcome, reason, *processor, s.input, s.output, writer);
    return kExitFailure;
  }
  // Finish comes first, and a failed one skips Commit, so an incomplete output is not committed.
  if (!writer.Finish(reason) || !place.Commit(reason)) {
    ErrorLine(kTool, s.output, reason);
    return kExitFailure;
  }
  NoteEndOfRun(s, reader, plans);
  NoteOutputClipped(s.output, writer);
  return kExitOk;
}

}  // namespace run_steps
