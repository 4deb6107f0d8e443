// The five transforms on whole interleaved 16-bit streams held in memory, for the tests: the
// engine's processors fed the whole stream at once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "processors.h"
#include "raw.h"

using ByteVector = std::vector<std::uint8_t>;

// Every channel: each sample of the range becomes the mean of the `width` samples around it.
ByteVector SmoothChannels(Bytes interleaved, int channels, std::int64_t width, const FrameRange& range);
// Every channel: each sample of the range minus that mean (smooth + detail = the input).
ByteVector DetailChannels(Bytes interleaved, int channels, std::int64_t width, const FrameRange& range);
// The interleaved stream levelled as pcmgain levels it.
ByteVector GainFrames(Bytes interleaved, int channels, const GainSettings& settings, const FrameRange& range);
// Every sequence twice, whole frames kept together.
ByteVector StretchFrames(Bytes interleaved, int channels);

// The band layers, channel by channel: `layer(kind, level, bytes)` for every layer written (see
// BandSettings). The cut layers and the last output add up to the input. Returns false when a
// `layer` call did.
using LayerWriter = std::function<bool(const std::string& kind, int level, const ByteVector& interleaved)>;
bool SplitBands(Bytes interleaved, int channels, const BandSettings& settings, const LayerWriter& layer);
