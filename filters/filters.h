// The two-window pass behind pcmsmooth, pcmdetail and pcmgain: TwoWindowPass<kind, keep>(data,
// range, halfwidth, rule, writer) writes, for every sample position, a rule applied to the sample
// and the mean of the window means behind and in front of it (WriteLocalMean smooths,
// WriteSampleMinusMean keeps the detail); EffectRange and ApplyRangeRules say where it applies.
#pragma once

#include "two_window_pass.h"
