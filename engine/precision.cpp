// The processors at the sample type of a stream: the 16-bit ones for 16-bit samples, the typed
// ones for the others.
#include <cmath>

#include "typed_processors.h"

namespace {

// Two-window processors over every channel of a stream of samples of T, each channel's writing to
// its lane of one joined output.
template <SampleType T>
std::unique_ptr<StreamProcessor> TypedWindowChannels(WindowRule rule, int channels, const TwoWindowSettings& settings,
                                                     ByteSink& out, const ClipCounter& clipped) {
  const std::int64_t bound = TwoWindowHeldBound(channels);
  // One channel needs no joining, so the processor writes straight to out.
  if (channels == 1) return MakeTypedWindowMono<T>(rule, settings, out, clipped, bound);
  // joined_ is declared before inner_, so it exists when the factory asks for lanes and is still
  // there when inner_ is destroyed. The factory captures by reference, which holds because
  // ChannelwiseProcessor calls it only in its constructor.
  class Joined final : public StreamProcessor {
   public:
    // sizeof(T) goes both to the joined output and to the channel splitting, which must agree on a
    // sample's size or frames would be cut in the wrong places.
    Joined(WindowRule rule, int channels, const TwoWindowSettings& settings, ByteSink& out, const ClipCounter& clipped,
           std::int64_t bound)
        : joined_(channels, out, std::int64_t{16} << 20, sizeof(T)),
          inner_(channels,
                 [&](int channel) {
                   return MakeTypedWindowMono<T>(rule, settings, joined_.Lane(channel), clipped, bound);
                 },
                 {&joined_}, sizeof(T)) {}
    bool Process(Bytes block) override { return inner_.Process(block) || Fail(inner_.Failure()); }
    bool Finish() override { return inner_.Finish() || Fail(inner_.Failure()); }

   private:
    JoinedOutput joined_;
    ChannelwiseProcessor inner_;
  };
  return std::make_unique<Joined>(rule, channels, settings, out, clipped, bound);
}

}  // namespace

// The 16-bit smooth takes no clip counter, so the count stays untouched there; 16-bit detail and
// the typed processors are handed it.
std::unique_ptr<StreamProcessor> MakeWindowProcessorAt(SampleFormat format, WindowRule rule, int channels,
                                                       const TwoWindowSettings& settings, ByteSink& out,
                                                       const ClipCounter& clipped) {
  if (format == SampleFormat::Int16) {
    if (rule == WindowRule::LocalMean) return MakeSmoothProcessor(channels, settings, out);
    return MakeClippingDetailProcessor(channels, settings, out, clipped);
  }
  return DispatchSample(format, [&](auto zero) {
    return TypedWindowChannels<decltype(zero)>(rule, channels, settings, out, clipped);
  });
}

// The 16-bit gain works on an integer mean, so the cast drops any fraction: 812.9 would become
// 812. The typed gain keeps the double.
std::unique_ptr<StreamProcessor> MakeGainProcessorAt(SampleFormat format, int channels, const GainSettings& settings,
                                                     const FrameRange& range, double filemean, ByteSink& out) {
  if (format == SampleFormat::Int16)
    return MakeGainProcessor(channels, settings, range, static_cast<std::int32_t>(filemean), out);
  return DispatchSample(format, [&](auto zero) {
    return MakeTypedGain<decltype(zero)>(channels, settings, range, filemean, out);
  });
}

// The level is cut to an integer only for 16-bit samples, and towards zero, so -3.7 becomes -3.
// The factor passes through unchanged at every sample type.
std::unique_ptr<StreamProcessor> MakeStretchProcessorAt(SampleFormat format, int channels, double level,
                                                        double factor, ByteSink& out) {
  if (format == SampleFormat::Int16)
    return MakeStretchProcessor(channels, static_cast<std::int32_t>(level), factor, out);
  return DispatchSample(format, [&](auto zero) {
    return MakeTypedStretch<decltype(zero)>(channels, level, factor, out);
  });
}

std::unique_ptr<StreamProcessor> MakeBandsProcessorAt(SampleFormat format, int channels, const BandSettings& settings,
                                                      const LayerSinks& layers, const ClipCounter& clipped) {
  // Every type, 16-bit included, on the typed splitter: its cuts are clipped and counted where the
  // 16-bit splitter's wrap around.
  return DispatchSample(format, [&](auto zero) {
    using T = decltype(zero);
    // BandsProcessor calls this once per channel with that channel's sinks and a holding bound;
    // the splitters share the one clip counter.
    const auto split = [settings, clipped](BandLayerSinks& sinks, std::int64_t bound) {
      return MakeTypedBandsMono<T>(settings, sinks, bound, clipped);
    };
    // sizeof(T) sets how many bytes per sample the channel splitting and joining use; the overload
    // without it is for 16-bit samples.
    return MakeBandsProcessor(channels, settings, layers, sizeof(T), split);
  });
}
