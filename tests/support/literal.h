// Literal per-sample implementations, written straight from the rules with no shortcut: every
// window mean is taken afresh with DataAverage. The fast paths are checked against these.
#pragma once

#include <cstdint>
#include <functional>

#include "files.h"
#include "window_mean.h"

using SampleRule = std::function<std::int16_t(std::int16_t sample, std::int16_t localmean)>;

// The two-window pass over `data` with the range rules applied to sv and ev, half-width
// sbwidth / 2, and windows cut at the end of the data.
ByteVector LiteralTwoWindowPass(const ByteVector& data, std::int32_t sv, std::int32_t ev, std::int32_t sbwidth,
                                MeanKind kind, const SampleRule& rule);
