// Literal per-sample implementations, written straight from the rules with no shortcut: every
// window mean is taken afresh with DataAverage. The fast paths are checked against these.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "files.h"
#include "window_mean.h"

using SampleRule = std::function<std::int16_t(std::int16_t sample, std::int16_t localmean)>;

// How a window mean is kept in a 16-bit variable: its low 16 bits, or clamped above at 32767.
using MeanKeeper = std::int16_t (*)(std::int32_t mean);
std::int16_t KeepLowBits(std::int32_t mean);
std::int16_t KeepClamped(std::int32_t mean);

// The sample the two-window pass writes at byte `tpos` (even, inside the data).
std::int16_t LiteralTwoWindowSample(const ByteVector& data, std::int32_t sv, std::int32_t ev, std::int32_t sbwidth,
                                    MeanKind kind, const SampleRule& rule, MeanKeeper keep, std::int64_t tpos);

// The two-window pass over `data` with the range rules applied to sv and ev, half-width
// sbwidth / 2, and windows cut at the end of the data.
ByteVector LiteralTwoWindowPass(const ByteVector& data, std::int32_t sv, std::int32_t ev, std::int32_t sbwidth,
                                MeanKind kind, const SampleRule& rule, MeanKeeper keep = KeepLowBits);

// The levelling rule as written, every step in float: the sample times the file mean over the
// local mean (1 for a local mean of 0), clamped to +-32767, truncated toward zero.
std::int16_t LiteralGain(float fileavf, std::int16_t cdata, std::int16_t alldataav);

// The levelling pass as written: the file mean (or `fileavf` when given) and every window mean
// taken afresh with the magnitude window mean and kept by `keep`, then the levelling rule.
ByteVector LiteralGainPass(const ByteVector& data, std::int32_t sv, std::int32_t ev, std::int32_t sbwidth,
                           std::optional<float> fileavf = std::nullopt, MeanKeeper keep = KeepClamped);
