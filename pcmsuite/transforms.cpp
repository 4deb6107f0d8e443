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

// Makes `buffer` exactly `size` bytes, as the smoothing pass leaves a stream: cut off or filled
// with zeros.
bool FitWithZeros(SampleBuffer& buffer, std::size_t size) {
  const std::size_t had = buffer.size();
  if (!buffer.Resize(size)) return false;
  if (had < size) std::memset(buffer.data() + had, 0, size - had);
  return true;
}

// The map entries, served from memory, counting how many bytes have been handed out.
class CountedSource final : public ByteSource {
 public:
  explicit CountedSource(Bytes bytes) : bytes_(bytes) {}
  std::int64_t Read(std::uint8_t* into, std::int64_t count) override {
    const std::size_t n = std::min(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)), bytes_.size() - place_);
    if (n > 0) std::memcpy(into, bytes_.data() + place_, n);
    place_ += n;
    return static_cast<std::int64_t>(n);
  }
  std::size_t Place() const { return place_; }

 private:
  Bytes bytes_;
  std::size_t place_ = 0;
};

// Writes the smoothed samples over the map entries in the same memory, from its start. Only
// entries already handed out may be overwritten: a write that would reach further fails.
class OverReadSink final : public ByteSink {
 public:
  OverReadSink(std::uint8_t* memory, const CountedSource& source) : memory_(memory), source_(source) {}
  bool Write(Bytes bytes) override {
    if (written_ + bytes.size() > source_.Place()) return false;
    if (!bytes.empty()) std::memcpy(memory_ + written_, bytes.data(), bytes.size());
    written_ += bytes.size();
    return true;
  }
  std::size_t Written() const { return written_; }

 private:
  std::uint8_t* memory_;
  const CountedSource& source_;
  std::size_t written_ = 0;
};

bool MakeMap(Bytes data, SampleBuffer& map) {
  map.Resize(0);
  if (!map.Reserve(data.size())) return false;
  SampleBufferSink sink(map);
  SampleWriter out(sink);
  GenerateMap(data, 2, 1, out);
  return out.Flush();
}

// The smoothed samples of one level of one channel's stream `data`, into `smoothed`, made exactly
// as long as `data`. The map is made in `smoothed` and the smoothed samples go over the entries
// the pass has read; should the pass ever write ahead of its reading, the map is made again
// aside, in `aside`, and the pass run again from it.
bool SmoothLevel(Bytes data, SampleBuffer& smoothed, SampleBuffer& aside) {
  if (!MakeMap(data, smoothed)) return false;
  {
    CountedSource source(smoothed.bytes());
    SampleReader entries(source);
    OverReadSink sink(smoothed.data(), source);
    SampleWriter out(sink);
    CalculatePass(data, 2, entries, out);
    if (out.Flush()) {
      smoothed.Resize(sink.Written());
      return FitWithZeros(smoothed, data.size());
    }
  }
  if (!MakeMap(data, aside)) return false;
  smoothed.Resize(0);
  MemorySource source(aside.bytes());
  SampleReader entries(source);
  SampleBufferSink sink(smoothed);
  SampleWriter out(sink);
  CalculatePass(data, 2, entries, out);
  return out.Flush() && FitWithZeros(smoothed, data.size());
}

// Hands on exactly `size` bytes: what comes past them is dropped, and Finish makes up any
// shortfall with zeros.
class FittedSink final : public ByteSink {
 public:
  FittedSink(ByteSink& sink, std::uint64_t size) : sink_(sink), left_(size) {}
  bool Write(Bytes bytes) override {
    const Bytes kept = bytes.first(static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), left_)));
    left_ -= kept.size();
    return kept.empty() || sink_.Write(kept);
  }
  bool Finish() {
    const std::uint8_t zeros[4096] = {};
    while (left_ > 0)
      if (!Write(Bytes(zeros, static_cast<std::size_t>(std::min<std::uint64_t>(left_, sizeof zeros))))) return false;
    return true;
  }

 private:
  ByteSink& sink_;
  std::uint64_t left_;
};

// Writes the cut samples of one level of channel `channel`'s stream `data` to `out`.
void WriteCut(Bytes data, Bytes smoothed, SampleWriter& out) {
  MemorySource source(smoothed);
  SampleReader reader(source);
  GenerateCutoffs(data, reader, out, 2);
}

}  // namespace

// The memory, made once: the input, each channel's stream (one channel's stream is the input at
// first) and one spare stream, which takes the level's map and then, over it, the smoothed
// samples; it then becomes the channel's stream while the old one becomes the spare. One
// channel's cut layer goes straight to `layer`'s sink; several channels' cut layer and output are
// put together where the input was, which is done with once its channels are copied out.
bool SplitBandLayers(SampleBuffer& interleaved, int channels, const BandSettings& settings,
                     const LayerStreamWriter& layer, const std::function<void(int)>& progress) {
  const auto count = static_cast<std::size_t>(channels);
  if (!interleaved.Resize(interleaved.size() - interleaved.size() % (2 * count))) return false;
  const std::size_t size = interleaved.size(), monosize = size / count;
  std::vector<SampleBuffer> streams(count);
  if (channels == 1) {
    std::swap(streams[0], interleaved);
  } else {
    for (std::size_t c = 0; c < count; ++c) {
      if (!streams[c].Resize(monosize)) return false;
      CopyChannel(interleaved.bytes(), channels, static_cast<int>(c), streams[c].data());
    }
  }
  const auto whole = [&](Bytes bytes) {
    return [bytes](ByteSink& sink) { return bytes.empty() || sink.Write(bytes); };
  };
  SampleBuffer spare, aside;
  for (int level = 0; level < settings.levels; ++level) {
    if (progress) progress(level);
    for (std::size_t c = 0; c < count; ++c) {
      const Bytes data = streams[c].bytes();
      if (!SmoothLevel(data, spare, aside)) return false;
      if (settings.cuts && channels == 1) {
        const auto cut = [&](ByteSink& sink) {
          FittedSink fitted(sink, size);
          {
            SampleWriter out(fitted);
            WriteCut(data, spare.bytes(), out);
            if (!out.Flush()) return false;
          }
          return fitted.Finish();
        };
        if (!layer("cut", level, size, cut)) return false;
      } else if (settings.cuts) {
        InterleavingSink into(interleaved.span(), channels, static_cast<int>(c));
        {
          SampleWriter out(into);
          WriteCut(data, spare.bytes(), out);
        }
        into.ZeroRest();
      }
      std::swap(streams[c], spare);
    }
    if (settings.cuts && channels > 1 && !layer("cut", level, size, whole(interleaved.bytes()))) return false;
    if (settings.keepoutputs || level == settings.levels - 1) {
      if (channels == 1) {
        if (!layer("output", level, size, whole(streams[0].bytes()))) return false;
        continue;
      }
      for (std::size_t c = 0; c < count; ++c)
        InterleavingSink(interleaved.span(), channels, static_cast<int>(c)).Write(streams[c].bytes());
      if (!layer("output", level, size, whole(interleaved.bytes()))) return false;
    }
  }
  return true;
}

bool SplitBands(Bytes interleaved, int channels, const BandSettings& settings, const LayerWriter& layer,
                const std::function<void(int)>& progress) {
  SampleBuffer work;
  if (!work.Resize(interleaved.size())) return false;
  if (!interleaved.empty()) std::memcpy(work.data(), interleaved.data(), interleaved.size());
  return SplitBandLayers(
      work, channels, settings,
      [&](const std::string& kind, int level, std::uint64_t, const LayerProducer& produce) {
        VectorSink sink;
        return produce(sink) && layer(kind, level, sink.bytes);
      },
      progress);
}
