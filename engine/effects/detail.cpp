// detail: each sample of the range minus the local mean of the width samples around it, channel
// by channel (smooth + detail = the input).
#include "effects/two_window.h"

namespace {

Status PlanDetail(const Arguments& given, const StreamShape& stream, EffectPlan& plan);

}  // namespace

extern const Effect kDetailEffect{
    .name = "detail",
    .summary = "each sample minus that mean, per channel (smooth + detail = the input)",
    .streamclass = "Detailer",
    .parameters = kWindowParameters,
    .planner = PlanDetail,
};

namespace {

Status PlanDetail(const Arguments& given, const StreamShape& stream, EffectPlan& plan) {
  return PlanTwoWindow(kDetailEffect, WindowRule::SampleMinusMean, given, stream, plan);
}

}  // namespace
