// gain: evens out loudness over whole frames, each sample scaled by the stream's mean magnitude
// over the mean magnitude of the block around it, the factor held under a ceiling.
#include "effects/range.h"
#include "gain.h"
#include "typed_processors.h"

namespace {

// amplitude and block each exclude the other, as both set the block's size; when neither is given,
// the size follows from the empty amplitude.
constexpr Parameter kGainParameters[] = {
    {.name = "amplitude",
     .letter = 'a',
     .kind = ValueKind::Number,
     .help = "levelling amplitude, 0 to 1 (as pcmgain -a); default: a block of 1000 samples",
     .lowest = 0,
     .highest = 1,
     .excludes = "block"},
    {.name = "block",
     .kind = ValueKind::CountOrTime,
     .unit = Unit::InterleavedSamples,
     .help = "the leveller's block instead of --amplitude: samples of the interleaved stream (an odd count raised by "
             "one) or a time (50ms)",
     .lowest = 1,
     .highest = static_cast<double>(kMaxBlockSamples),
     .excludes = "amplitude"},
    {.name = "max-gain",
     .kind = ValueKind::DecibelsOrNone,
     .unit = Unit::Decibels,
     .help = "the largest scale factor, in dB, or 'none' for no ceiling (the RAW program's result)",
     .fallback = "20",
     .keyword = "max_gain_db"},
    kStartParameter,
    kEndParameter,
};

Status PlanGain(const Arguments& given, const StreamShape& stream, EffectPlan& plan);

}  // namespace

extern const Effect kGainEffect{
    .name = "gain",
    .summary = "evens out loudness over whole frames; the channels keep their balance",
    .streamclass = "Gainer",
    .parameters = kGainParameters,
    .figure = StreamFigure::MagnitudeMean,
    .planner = PlanGain,
};

namespace {

// --block in bytes of the interleaved stream: samples (an odd count raised by one) or a time's
// frames times the channels.
Status BlockBytesOf(const Arguments& given, const StreamShape& stream, std::optional<std::int32_t>& bytes) {
  // Leaves bytes empty when --block is absent, which PlanGain takes as the sign to derive the size
  // from the amplitude.
  const Parameter& block = kGainEffect.ParameterNamed("block");
  std::optional<std::int64_t> count;
  // One return serves two cases: a failed status goes back as the error, and a good one without a
  // count means there is nothing to set.
  if (Status s = CountOf(block, given, stream.rate, count); !s.ok() || !count) return s;
  // A time counts frames, a plain number counts interleaved samples. At 48000 Hz in stereo, 50ms
  // is 2400 frames and so 4800 samples, while a plain 4800 stays 4800.
  const std::int64_t samples = IsTime(block, given) ? *count * stream.channels : *count;
  // Checked again after the conversion, because a time may come to no frames at all and the
  // channels multiply the count.
  if (samples < 1 || samples > kMaxBlockSamples)
    return Status::Usage(Say(Message::CountOutside, {block.Option(), given.TextOf(block), std::to_string(samples),
                                                     "samples", "1", std::to_string(kMaxBlockSamples)}));
  bytes = BlockBytesForSamples(samples);
  return {};
}

Status PlanGain(const Arguments& given, const StreamShape& stream, EffectPlan& plan) {
  FrameRange range;
  GainSettings settings{NumberOf(kGainEffect.ParameterNamed("amplitude"), given),
                        DecibelsOf(kGainEffect.ParameterNamed("max-gain"), given)};
  if (Status s = RangeOf(kGainEffect, given, stream.rate, range); !s.ok()) return s;
  if (Status s = BlockBytesOf(given, stream, settings.blockbytes); !s.ok()) return s;
  // Must be set before the two functions below are made: make copies the settings and closing
  // copies this pointer, so both then reach the same count.
  settings.clipped = std::make_shared<std::atomic<std::int64_t>>(0);
  // The size is held in bytes at 2 per sample, hence the halving. An explicit block wins over the
  // one derived from the amplitude.
  plan.details.push_back("block of " + std::to_string(settings.blockbytes.value_or(BlockBytesForAmplitude(settings.amplitude)) / 2) +
                         " samples of the interleaved stream");
  const int channels = stream.channels;
  const SampleFormat format = stream.format;
  // filemean is the figure the description asks for, the stream's mean magnitude, and is known
  // only when the processor is made.
  plan.make = [=](ByteSink& out, double filemean) {
    return MakeGainProcessorAt(format, channels, settings, range, filemean, out);
  };
  // Range notes wait until here because they need the input's length in frames.
  plan.closing = [given, range, clipped = settings.clipped](std::int64_t frames, const std::string& input) {
    std::vector<RunNote> notes = RangeNotes(given, range, frames, input);
    if (*clipped != 0) notes.push_back({"", Say(Message::Clipped, {std::to_string(clipped->load()), "gain"})});
    return notes;
  };
  return {};
}

}  // namespace
