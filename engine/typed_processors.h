// The processors over samples of any SampleType: the same rules as the 16-bit processors, with
// sums wide enough for the type (an exact 64-bit or 128-bit integer sum for the integer types,
// double means for doubles). The 16-bit instantiation gives the bytes of the 16-bit processors
// (processors.h) wherever those do not wrap around; a result beyond the type's range is clipped
// to it and counted in `clipped` (when given), never wrapped.
//
// Streams are bytes of samples as sample_type.h says; positions, widths and ranges are given as
// for the 16-bit processors (a width in samples, frame ranges), so one setting means the same at
// every precision.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "effects/two_window.h"
#include "processors.h"
#include "sample_type.h"

class BandLayerSinks;

using ClipCounter = std::shared_ptr<std::atomic<std::int64_t>>;

// smooth (WindowRule::LocalMean) or detail (WindowRule::SampleMinusMean) over one channel.
template <SampleType T>
std::unique_ptr<StreamProcessor> MakeTypedWindowMono(WindowRule rule, const TwoWindowSettings& settings,
                                                     ByteSink& out, const ClipCounter& clipped,
                                                     std::int64_t memorybound);

// gain over the interleaved stream of `channels` channels; `filemean` is TypedStreamMean's
// Magnitude mean of the whole stream. Counts its clipped samples in settings.clipped.
template <SampleType T>
std::unique_ptr<StreamProcessor> MakeTypedGain(int channels, const GainSettings& settings, const FrameRange& range,
                                               double filemean, ByteSink& out);

// stretch over the interleaved stream; `level` is TypedStreamMean's Plain mean of the whole stream.
template <SampleType T>
std::unique_ptr<StreamProcessor> MakeTypedStretch(int channels, double level, double factor, ByteSink& out);

// The band splitter over one channel, its layers written to `layers` as samples of T. A cut
// beyond T's range is clipped and counted in `clipped` (when given); the smoothed outputs never are.
template <SampleType T>
std::unique_ptr<StreamProcessor> MakeTypedBandsMono(const BandSettings& settings, BandLayerSinks& layers,
                                                    std::int64_t memorybound, const ClipCounter& clipped = nullptr);

// The whole-stream mean of samples of T, as StreamMean gives it for 16-bit samples: Plain the
// mean of the samples, Magnitude the mean magnitude with zero samples left out of the count;
// integers truncated toward zero, kNoMean (as a double) for a stream with nothing to count.
template <SampleType T>
class TypedStreamMean {
 public:
  void Add(Bytes block);
  double Mean(MeanKind kind) const;

 private:
  __extension__ using Sum = std::conditional_t<std::is_integral_v<T>, __int128, long double>;
  Sum plain_ = 0;
  Sum magnitude_ = 0;
  std::int64_t samples_ = 0;
  std::int64_t zeros_ = 0;
};

// The processors at the sample type of `format`: for Int16 the 16-bit processors (processors.h;
// detail's results clipped and counted, not wrapped) but for bands, whose 16-bit cuts would wrap;
// for the others the typed ones over every channel. `clipped` counts the results clipped (may be
// null where none can be).
std::unique_ptr<StreamProcessor> MakeWindowProcessorAt(SampleFormat format, WindowRule rule, int channels,
                                                       const TwoWindowSettings& settings, ByteSink& out,
                                                       const ClipCounter& clipped);
std::unique_ptr<StreamProcessor> MakeGainProcessorAt(SampleFormat format, int channels, const GainSettings& settings,
                                                     const FrameRange& range, double filemean, ByteSink& out);
std::unique_ptr<StreamProcessor> MakeStretchProcessorAt(SampleFormat format, int channels, double level,
                                                        double factor, ByteSink& out);
std::unique_ptr<StreamProcessor> MakeBandsProcessorAt(SampleFormat format, int channels, const BandSettings& settings,
                                                      const LayerSinks& layers, const ClipCounter& clipped);
