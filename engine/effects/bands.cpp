// bands: splits each channel into layers by the length of its wave cycles, level by level: cut0 ..
// cutN-1 and the last level's output add up to the input.
#include "effect.h"
#include "typed_processors.h"

namespace {

// The planner relies on levels being required: it reads that value without testing whether it is
// there.
constexpr Parameter kBandsParameters[] = {
    {.name = "levels",
     .letter = 'l',
     .kind = ValueKind::WholeNumber,
     .unit = Unit::Levels,
     .help = "number of levels",
     .lowest = 1,
     .highest = 10000,
     .required = true},
    {.name = "no-cuts", .kind = ValueKind::Flag, .help = "write no cut files", .keyword = "cuts", .keywordinverts = true},
    {.name = "keep-outputs", .kind = ValueKind::Flag, .help = "write every level's output, not only the last"},
};

// Declared ahead because the description below points to the planner, while the planner looks up
// its parameters in the description.
Status PlanBands(const Arguments& given, const StreamShape& stream, EffectPlan& plan);

}  // namespace

// A const object at namespace scope is private to its source file unless declared extern, which
// lets other files refer to this one.
extern const Effect kBandsEffect{
    .name = "bands",
    .summary = "splits each channel into layers by cycle length: cut0..cutN-1 and outputN-1",
    .streamclass = "Bander",
    .parameters = kBandsParameters,
    .planner = PlanBands,
    .layered = true,
};

namespace {

Status PlanBands(const Arguments& given, const StreamShape& stream, EffectPlan& plan) {
  const BandSettings settings{static_cast<int>(*NumberOf(kBandsEffect.ParameterNamed("levels"), given)),
                              !FlagOf(kBandsEffect.ParameterNamed("no-cuts"), given),
                              FlagOf(kBandsEffect.ParameterNamed("keep-outputs"), given)};
  const int channels = stream.channels;
  plan.layers = settings;
  plan.details.push_back(std::to_string(settings.levels) + " levels of " + std::to_string(channels) + " channels");
  const SampleFormat format = stream.format;
  // The count is shared by the processor and the closing note, which may both be used after this
  // function has returned. Each plan has its own count, starting at 0.
  const auto clipped = std::make_shared<std::atomic<std::int64_t>>(0);
  // Captures by value, since the plan keeps this function beyond the life of the locals.
  plan.makelayered = [=](const LayerSinks& sinks) {
    return MakeBandsProcessorAt(format, channels, settings, sinks, clipped);
  };
  plan.closing = [clipped](std::int64_t, const std::string&) {
    std::vector<RunNote> notes;
    // Read when closing is called, not when the plan is made, so it must be called after
    // processing.
    if (*clipped != 0) notes.push_back({"", Say(Message::Clipped, {std::to_string(clipped->load()), "bands"})});
    return notes;
  };
  return {};
}

}  // namespace
