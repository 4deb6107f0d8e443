/*
 * Builds the plan for an effect that writes a windowed local mean or a sample's difference from
 * it. Planning reads the width and then the range, stops at the first bad verdict, and stores two
 * closures in the plan. One makes the processor once the output is known; the other takes the
 * stream's frame count and returns the closing notes. A counter of clipped samples links them: the
 * processor is handed it and the closing reads it.
 */
#include "effects/two_window.h"
#include "typed_processors.h"

namespace {

// The width in samples per channel: a time that rounds below 1 sample, or an odd count, is raised
// to the next even count, with a note.
Status WidthOf(const Effect& effect, const Arguments& given, const StreamShape& stream, std::int64_t& width,
               EffectPlan& plan) {
  std::optional<std::int64_t> requested;
  if (Status s = CountOf(effect.ParameterNamed("width"), given, stream.rate, requested); !s.ok()) return s;
  bool raised = false;
  width = EvenWidth(requested.value_or(1), raised);
  if (raised)
    plan.notes.push_back({"--width", Say(Message::WidthRaised, {std::to_string(*requested), std::to_string(width)})});
  plan.details.push_back("width " + std::to_string(width) + " samples per channel");
  return {};
}

}  // namespace

Status PlanTwoWindow(const Effect& effect, WindowRule rule, const Arguments& given, const StreamShape& stream,
                     EffectPlan& plan) {
  std::int64_t width = 0;
  FrameRange range;
  if (Status s = WidthOf(effect, given, stream, width, plan); !s.ok()) return s;
  if (Status s = RangeOf(effect, given, stream.rate, range); !s.ok()) return s;
  const TwoWindowSettings settings{width, range};
  const int channels = stream.channels;
  const SampleFormat format = stream.format;
  // Held by shared_ptr because both closures outlive this call and must see the same count.
  const auto clipped = std::make_shared<std::atomic<std::int64_t>>(0);
  plan.make = [=](ByteSink& out, double) {
    return MakeWindowProcessorAt(format, rule, channels, settings, out, clipped);
  };
  plan.closing = [given, range, clipped, name = effect.name](std::int64_t frames, const std::string& input) {
    std::vector<RunNote> notes = RangeNotes(given, range, frames, input);
    if (*clipped != 0) notes.push_back({"", Say(Message::Clipped, {std::to_string(clipped->load()), std::string(name)})});
    return notes;
  };
  return {};
}
