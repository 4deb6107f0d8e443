/*
 * Feeds whole in-memory 16-bit streams to the engine's processors and gathers the output in
 * vectors. The input is cut to whole frames, then pushed in one go through a processor bound to
 * local sinks. Gain and stretch first average that cut stream, because their processors take the
 * level at construction.
 */
#include "transforms.h"

#include <map>

#include "gain.h"
#include "window_mean.h"

namespace {

// Drops a trailing partial frame: with 2 channels a frame is 4 bytes, so 10 bytes become 8.
// `channels` must not be 0.
Bytes WholeFrames(Bytes interleaved, int channels) {
  return interleaved.first(interleaved.size() - interleaved.size() % (2 * static_cast<std::size_t>(channels)));
}

ByteVector Collected(StreamProcessor& processor, Bytes stream, const VectorSink& sink) {
  ProcessWhole(processor, stream);
  return sink.bytes;
}

}  // namespace

ByteVector SmoothChannels(Bytes interleaved, int channels, std::int64_t width, const FrameRange& range) {
  VectorSink sink;
  const auto processor = MakeSmoothProcessor(channels, TwoWindowSettings{width, range}, sink);
  return Collected(*processor, WholeFrames(interleaved, channels), sink);
}

ByteVector DetailChannels(Bytes interleaved, int channels, std::int64_t width, const FrameRange& range) {
  VectorSink sink;
  const auto processor = MakeDetailProcessor(channels, TwoWindowSettings{width, range}, sink);
  return Collected(*processor, WholeFrames(interleaved, channels), sink);
}

ByteVector GainFrames(Bytes interleaved, int channels, const GainSettings& settings, const FrameRange& range) {
  const Bytes whole = WholeFrames(interleaved, channels);
  const std::int32_t filemean = DataAverage(whole, 0, 2, static_cast<std::int64_t>(whole.size()), MeanKind::Magnitude);
  VectorSink sink;
  const auto processor = MakeGainProcessor(channels, settings, range, filemean, sink);
  return Collected(*processor, whole, sink);
}

ByteVector StretchFrames(Bytes interleaved, int channels) {
  const Bytes whole = WholeFrames(interleaved, channels);
  const std::int32_t level = DataAverage(whole, 0, 2, static_cast<std::int64_t>(whole.size()), MeanKind::Plain);
  VectorSink sink;
  const auto processor = MakeStretchProcessor(channels, level, sink);
  return Collected(*processor, whole, sink);
}

bool SplitBands(Bytes interleaved, int channels, const BandSettings& settings, const LayerWriter& layer) {
  // The processor holds pointers to these sinks while later layers are added; std::map never moves
  // its elements, so they stay valid.
  std::map<std::pair<std::string, int>, VectorSink> sinks;
  const auto processor = MakeBandsProcessor(channels, settings, [&](const std::string& kind, int level) -> ByteSink* {
    // A null sink marks a layer the settings leave out, which also keeps it out of the map.
    return settings.Writes(kind, level) ? &sinks[{kind, level}] : nullptr;
  });
  if (!ProcessWhole(*processor, WholeFrames(interleaved, channels))) return false;
  // Layers go out by rising level, cut before output, stopping at the first refusal.
  for (int level = 0; level < settings.levels; ++level)
    for (const char* kind : {"cut", "output"})
      if (auto it = sinks.find({kind, level}); it != sinks.end() && !layer(kind, level, it->second.bytes)) return false;
  return true;
}
