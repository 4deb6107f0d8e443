// smooth: each sample of the range becomes the local mean of the width samples around it, channel
// by channel.
#include "effects/two_window.h"

namespace {

Status PlanSmooth(const Arguments& given, const StreamShape& stream, EffectPlan& plan);

}  // namespace

extern const Effect kSmoothEffect{
    .name = "smooth",
    .summary = "each sample becomes the mean of the W samples around it, per channel",
    .streamclass = "Smoother",
    .parameters = kWindowParameters,
    .planner = PlanSmooth,
};

namespace {

Status PlanSmooth(const Arguments& given, const StreamShape& stream, EffectPlan& plan) {
  return PlanTwoWindow(kSmoothEffect, WindowRule::LocalMean, given, stream, plan);
}

}  // namespace
