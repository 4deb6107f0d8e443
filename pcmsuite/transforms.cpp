#include "transforms.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "bands.h"
#include "gain.h"
#include "sample_buffer.h"
#include "sample_reader.h"
#include "sequence_processor.h"
#include "window_mean.h"

namespace {

constexpr std::int64_t kMaxKernelBytes = std::numeric_limits<std::int32_t>::max() - 1;

std::int32_t ClampToInt32(std::int64_t value) {
  return static_cast<std::int32_t>(std::min<std::int64_t>(value, std::numeric_limits<std::int32_t>::max()));
}

std::span<std::uint8_t> WholeFrames(std::span<std::uint8_t> interleaved, int channels) {
  return interleaved.first(interleaved.size() - interleaved.size() % (2 * static_cast<std::size_t>(channels)));
}

Bytes WholeFrames(Bytes interleaved, int channels) {
  return interleaved.first(interleaved.size() - interleaved.size() % (2 * static_cast<std::size_t>(channels)));
}

// Runs `pass` on each channel as a mono stream. One channel is passed as it is and its samples go
// straight to `sink`. Of several, each is copied out in turn and its samples are put in its places
// of `interleaved` (whose other channels are still the input), which then goes to `sink` whole.
template <class Pass>
bool PerChannelTo(std::span<std::uint8_t> interleaved, int channels, Pass pass, ByteSink& sink) {
  const std::span<std::uint8_t> whole = WholeFrames(interleaved, channels);
  if (channels == 1) {
    SampleWriter out(sink);
    pass(Bytes(whole.data(), whole.size()), out);
    return out.Flush();
  }
  SampleBuffer mono;
  if (!mono.Resize(whole.size() / static_cast<std::size_t>(channels))) return false;
  for (int c = 0; c < channels; ++c) {
    CopyChannel(Bytes(whole.data(), whole.size()), channels, c, mono.data());
    InterleavingSink into(whole, channels, c);
    SampleWriter out(into);
    pass(mono.bytes(), out);
    out.Flush();
  }
  return whole.empty() || sink.Write(Bytes(whole.data(), whole.size()));
}

template <class Rule>
bool TwoWindowChannelsTo(std::span<std::uint8_t> interleaved, int channels, std::int64_t width,
                         const FrameRange& range, Rule rule, ByteSink& sink) {
  const auto pass = [&](Bytes mono, SampleWriter& out) {
    const EffectRange bytes = ByteRange(range, 2, static_cast<std::int64_t>(mono.size()));
    TwoWindowPass<MeanKind::Plain>(mono, bytes, ClampToInt32(width), rule, out);
  };
  return PerChannelTo(interleaved, channels, pass, sink);
}

// The in-place transform `to` on a copy of `interleaved`, gathered into a vector.
template <class To>
ByteVector Gathered(Bytes interleaved, int channels, To to) {
  const Bytes whole = WholeFrames(interleaved, channels);
  ByteVector work(whole.begin(), whole.end());
  VectorSink sink;
  to(std::span<std::uint8_t>(work), sink);
  return std::move(sink.bytes);
}

// Hands on what it is given, counting the bytes.
class CountingSink final : public ByteSink {
 public:
  explicit CountingSink(ByteSink& sink) : sink_(sink) {}
  bool Write(Bytes bytes) override {
    count_ += bytes.size();
    return sink_.Write(bytes);
  }
  std::uint64_t Count() const { return count_; }

 private:
  ByteSink& sink_;
  std::uint64_t count_ = 0;
};

// pcmgain's rule with the scale factor held at or below a ceiling: a local mean so small that its
// factor would pass the ceiling counts as the smallest local mean whose factor does not.
class CappedGainRule {
 public:
  CappedGainRule(float fileavf, float ceiling) : rule_(fileavf), floor_(SmallestMeanWithin(fileavf, ceiling)) {}

  std::int16_t operator()(std::int16_t sample, std::int16_t localmean) const { return rule_(sample, Raise(localmean)); }

  void Apply(const std::uint8_t* samples, const std::int16_t* localmeans, std::uint8_t* out, std::int64_t n) const {
    raised_.resize(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) raised_[static_cast<std::size_t>(i)] = Raise(localmeans[i]);
    rule_.Apply(samples, raised_.data(), out, n);
  }

 private:
  std::int16_t Raise(std::int16_t localmean) const {
    return localmean > 0 && localmean < floor_ ? floor_ : localmean;
  }

  static std::int16_t SmallestMeanWithin(float fileavf, float ceiling) {
    std::int32_t mean = 1;
    while (mean < INT16_MAX && GainRule::ScaleFactor(fileavf, static_cast<std::int16_t>(mean)) > ceiling) ++mean;
    return static_cast<std::int16_t>(mean);
  }

  GainRule rule_;
  std::int16_t floor_;
  mutable std::vector<std::int16_t> raised_;
};

}  // namespace

EffectRange ByteRange(const FrameRange& range, std::int64_t framebytes, std::int64_t size) {
  const std::int64_t sv = range.first * framebytes;
  std::int64_t ev = 0;
  if (range.last) {
    ev = *range.last * framebytes + framebytes - 2;
    if (ev == 0) ev = 1;  // 0 would mean the end of the stream
  }
  return ApplyRangeRules(ClampToInt32(sv), ClampToInt32(ev), ClampToInt32(size));
}

bool FitsChannelwise(std::int64_t size, int channels) { return size / channels <= kMaxKernelBytes; }
bool FitsWhole(std::int64_t size) { return size <= kMaxKernelBytes; }

bool SmoothChannelsTo(std::span<std::uint8_t> interleaved, int channels, std::int64_t width, const FrameRange& range,
                      ByteSink& sink) {
  return TwoWindowChannelsTo(interleaved, channels, width, range, WriteLocalMean{}, sink);
}

bool DetailChannelsTo(std::span<std::uint8_t> interleaved, int channels, std::int64_t width, const FrameRange& range,
                      ByteSink& sink) {
  return TwoWindowChannelsTo(interleaved, channels, width, range, WriteSampleMinusMean{}, sink);
}

ByteVector SmoothChannels(Bytes interleaved, int channels, std::int64_t width, const FrameRange& range) {
  return Gathered(interleaved, channels, [&](std::span<std::uint8_t> work, ByteSink& sink) {
    return SmoothChannelsTo(work, channels, width, range, sink);
  });
}

ByteVector DetailChannels(Bytes interleaved, int channels, std::int64_t width, const FrameRange& range) {
  return Gathered(interleaved, channels, [&](std::span<std::uint8_t> work, ByteSink& sink) {
    return DetailChannelsTo(work, channels, width, range, sink);
  });
}

std::int32_t GainBlockBytes(const std::optional<double>& amplitude) {
  constexpr std::int32_t kDefaultBlock = 2000;
  if (!amplitude) return kDefaultBlock;
  return DeriveBlockSize(static_cast<float>(*amplitude), kDefaultBlock).sbwidth;
}

bool GainFramesTo(Bytes interleaved, int channels, const GainSettings& settings, const FrameRange& range,
                  ByteSink& sink) {
  constexpr MeanKeep kKeep = MeanKeep::Clamp32767;
  const Bytes whole = WholeFrames(interleaved, channels);
  const auto size = static_cast<std::int64_t>(whole.size());
  const std::int16_t fileav = KeepMean<kKeep>(DataAverage(whole, 0, 2, size, MeanKind::Magnitude));
  const auto fileavf = static_cast<float>(fileav);
  const EffectRange bytes = ByteRange(range, 2 * static_cast<std::int64_t>(channels), size);
  const std::int32_t halfwidth = GainBlockBytes(settings.amplitude) / 2;
  SampleWriter out(sink);
  if (settings.maxgaindb) {
    const auto ceiling = static_cast<float>(std::pow(10.0, *settings.maxgaindb / 20.0));
    TwoWindowPass<MeanKind::Magnitude, kKeep>(whole, bytes, halfwidth, CappedGainRule(fileavf, ceiling), out);
  } else {
    TwoWindowPass<MeanKind::Magnitude, kKeep>(whole, bytes, halfwidth, GainRule(fileavf), out);
  }
  return out.Flush();
}

ByteVector GainFrames(Bytes interleaved, int channels, const GainSettings& settings, const FrameRange& range) {
  VectorSink sink;
  sink.bytes.reserve(interleaved.size());
  GainFramesTo(interleaved, channels, settings, range, sink);
  return std::move(sink.bytes);
}

std::uint64_t StretchBound(std::uint64_t size, int channels) { return 2 * size + 2 * static_cast<std::uint64_t>(channels); }

bool StretchFramesTo(Bytes interleaved, int channels, ByteSink& sink) {
  const std::size_t framebytes = 2 * static_cast<std::size_t>(channels);
  const Bytes whole = WholeFrames(interleaved, channels);
  const auto size = static_cast<std::int64_t>(whole.size());
  const std::int32_t daverage = DataAverage(whole, 0, 2, size, MeanKind::Plain);
  CountingSink counted(sink);
  SampleWriter out(counted);
  ProcessData(whole, 2, channels, ClampToInt32(size), daverage, out);
  if (!out.Flush()) return false;
  const std::size_t partial = counted.Count() % framebytes;
  if (partial != 0) out.PutZeros(static_cast<std::int64_t>(framebytes - partial));
  return out.Flush();
}

ByteVector StretchFrames(Bytes interleaved, int channels) {
  VectorSink sink;
  sink.bytes.reserve(StretchBound(interleaved.size(), channels));
  StretchFramesTo(interleaved, channels, sink);
  return std::move(sink.bytes);
}

namespace {

// One channel's stream between levels: at first the input itself for one channel, else a copy of
// the channel; after each level the buffer its smoothed samples were written to.
struct ChannelStreamState {
  SampleBuffer owned;
  Bytes current;
};

// Makes `buffer` exactly `size` bytes, as the smoothing pass leaves a stream: cut off or filled
// with zeros.
bool FitWithZeros(SampleBuffer& buffer, std::size_t size) {
  const std::size_t had = buffer.size();
  if (!buffer.Resize(size)) return false;
  if (had < size) std::memset(buffer.data() + had, 0, size - had);
  return true;
}

}  // namespace

bool SplitBandLayers(Bytes interleaved, int channels, const BandSettings& settings, const LayerBytesWriter& layer,
                     const std::function<void(int)>& progress) {
  const Bytes whole = WholeFrames(interleaved, channels);
  const std::size_t monosize = whole.size() / static_cast<std::size_t>(channels);
  std::vector<ChannelStreamState> streams(static_cast<std::size_t>(channels));
  for (int c = 0; c < channels; ++c) {
    ChannelStreamState& stream = streams[static_cast<std::size_t>(c)];
    if (channels == 1) {
      stream.current = whole;
      continue;
    }
    if (!stream.owned.Resize(monosize)) return false;
    CopyChannel(whole, channels, c, stream.owned.data());
    stream.current = stream.owned.bytes();
  }
  SampleBuffer map, smoothed, cut, output;
  if (!map.Reserve(monosize) || (settings.cuts && !cut.Resize(whole.size()))) return false;
  for (int level = 0; level < settings.levels; ++level) {
    if (progress) progress(level);
    for (ChannelStreamState& stream : streams) {
      const auto c = static_cast<int>(&stream - streams.data());
      map.Resize(0);
      {
        SampleBufferSink sink(map);
        SampleWriter mapout(sink);
        GenerateMap(stream.current, 2, 1, mapout);
        if (!mapout.Flush()) return false;
      }
      smoothed.Resize(0);
      if (!smoothed.Reserve(monosize)) return false;
      {
        MemorySource source(map.bytes());
        SampleReader entries(source);
        SampleBufferSink sink(smoothed);
        SampleWriter out(sink);
        CalculatePass(stream.current, 2, entries, out);
        if (!out.Flush()) return false;
      }
      if (settings.cuts) {
        MemorySource source(smoothed.bytes());
        SampleReader reader(source);
        InterleavingSink sink(cut.span(), channels, c);
        {
          SampleWriter out(sink);
          GenerateCutoffs(stream.current, reader, out, 2);
        }
        sink.ZeroRest();
      }
      if (!FitWithZeros(smoothed, monosize)) return false;
      std::swap(stream.owned, smoothed);
      stream.current = stream.owned.bytes();
    }
    if (settings.cuts && !layer("cut", level, cut.bytes())) return false;
    if (settings.keepoutputs || level == settings.levels - 1) {
      if (channels == 1) {
        if (!layer("output", level, streams[0].current)) return false;
        continue;
      }
      if (!output.Resize(whole.size())) return false;
      for (int c = 0; c < channels; ++c) {
        InterleavingSink sink(output.span(), channels, c);
        sink.Write(streams[static_cast<std::size_t>(c)].current);
      }
      if (!layer("output", level, output.bytes())) return false;
    }
  }
  return true;
}

bool SplitBands(Bytes interleaved, int channels, const BandSettings& settings, const LayerWriter& layer,
                const std::function<void(int)>& progress) {
  return SplitBandLayers(
      interleaved, channels, settings,
      [&](const std::string& kind, int level, Bytes bytes) { return layer(kind, level, ByteVector(bytes.begin(), bytes.end())); },
      progress);
}
