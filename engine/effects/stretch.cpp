// stretch: cuts the stream into sequences at every upward crossing of its mean level and writes
// each twice, or as many times as keeps the output's length nearest --factor times the input's.
#include "effect.h"
#include "typed_processors.h"

namespace {

constexpr Parameter kStretchParameters[] = {
    {.name = "factor",
     .letter = 'f',
     .kind = ValueKind::Number,
     .unit = Unit::Factor,
     .help = "the output's length over the input's, 0.25 to 8; 2 writes each sequence twice",
     .fallback = "2",
     .lowest = 0.25,
     .highest = 8},
};

Status PlanStretch(const Arguments& given, const StreamShape& stream, EffectPlan& plan);

}  // namespace

extern const Effect kStretchEffect{
    .name = "stretch",
    .summary = "writes each sequence between upward crossings of the mean level twice (or as --factor says)",
    .streamclass = "Stretcher",
    .parameters = kStretchParameters,
    .figure = StreamFigure::PlainMean,
    .planner = PlanStretch,
};

namespace {

Status PlanStretch(const Arguments& given, const StreamShape& stream, EffectPlan& plan) {
  const double factor = NumberOf(kStretchEffect.ParameterNamed("factor"), given).value_or(2.0);
  const int channels = stream.channels;
  plan.samelength = false;
  const SampleFormat format = stream.format;
  plan.make = [=](ByteSink& out, double level) { return MakeStretchProcessorAt(format, channels, level, factor, out); };
  return {};
}

}  // namespace
