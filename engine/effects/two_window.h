// smooth and detail: one parameter table and one plan, the rule written being their difference.
#pragma once

#include "effects/range.h"

inline constexpr Parameter kWindowParameters[] = {
    {.name = "width",
     .letter = 'w',
     .kind = ValueKind::CountOrTime,
     .unit = Unit::Samples,
     .help = "window: samples per channel (odd counts are raised by one) or a time (2ms)",
     .lowest = 1,
     .highest = static_cast<double>(kLargestCount),
     .required = true},
    kStartParameter,
    kEndParameter,
};

enum class WindowRule { LocalMean, SampleMinusMean };

// The plan of a two-window effect writing `rule`.
Status PlanTwoWindow(const Effect& effect, WindowRule rule, const Arguments& given, const StreamShape& stream,
                     EffectPlan& plan);
