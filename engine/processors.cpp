/*
 * Builds the 16-bit processors and the parts that carry a multichannel stream through mono ones.
 * For a per-channel effect, ChannelwiseProcessor copies each channel out of a block, runs that
 * channel's processor on it, and then has the joined outputs pass on the frames put back together.
 * Gain and stretch instead run as one processor over the interleaved stream, writing through a
 * SampleWriter that a wrapper owns. A failure in an inner processor is handed up by the layers
 * around it.
 */
#include "processors.h"

#include <cmath>
#include <cstring>
#include <map>
#include <type_traits>
#include <limits>

#include "band_processor.h"
#include "factor_stretch.h"
#include "gain.h"
#include "stretch_processor.h"

namespace {

// A processor that writes to a SampleWriter of its own over `out`.
template <class Make>
class WriterOwner final : public StreamProcessor {
 public:
  // writer_ must stay declared before inner_: make takes a reference to it while inner_ is being
  // built, and inner_ is destroyed first.
  WriterOwner(ByteSink& out, Make make) : writer_(out), inner_(make(writer_)) {}
  // What a block made goes on at once, so that a live stream's output is not held back.
  bool Process(Bytes block) override { return Forward(inner_->Process(block) && writer_.Flush()); }
  bool Finish() override { return Forward(inner_->Finish()); }
  // Forwarded as its own call, so that the inner processor itself decides how to treat a last
  // block.
  bool ProcessLast(Bytes block) override { return Forward(inner_->ProcessLast(block)); }

 private:
  bool Forward(bool ok) { return ok || Fail(inner_->Failure()); }
  SampleWriter writer_;
  std::unique_ptr<StreamProcessor> inner_;
};

// A processor kept together with what its outputs write through.
class KeepAlive final : public StreamProcessor {
 public:
  KeepAlive(std::unique_ptr<StreamProcessor> inner, std::shared_ptr<void> held)
      : inner_(std::move(inner)), held_(std::move(held)) {}
  bool Process(Bytes block) override { return inner_->Process(block) || Fail(inner_->Failure()); }
  bool Finish() override { return inner_->Finish() || Fail(inner_->Failure()); }

 private:
  std::unique_ptr<StreamProcessor> inner_;
  std::shared_ptr<void> held_;
};

template <class Make>
std::unique_ptr<StreamProcessor> OwningWriter(ByteSink& out, Make make) {
  return std::make_unique<WriterOwner<Make>>(out, make);
}

// ---------------------------------------------------------------------------------------------
// Mono processors

template <class Rule>
std::unique_ptr<StreamProcessor> TwoWindowMono(const TwoWindowSettings& settings, Rule rule, SampleWriter& out,
                                               int channels) {
  // The half window in bytes: width samples / 2, 2 bytes each.
  return std::make_unique<TwoWindowProcessor<MeanKind::Plain, MeanKeep::Low16, Rule>>(
      ByteRange(settings.range, 2), settings.width, rule, out, kTwoThreadChunkBytes, TwoWindowHeldBound(channels));
}

// The layer sinks of one channel's band splitter: the layers' own sinks for a mono stream, or
// that channel's lanes of the layers put back together.
class ChannelLayerSinks final : public BandLayerSinks {
 public:
  explicit ChannelLayerSinks(std::function<ByteSink&(const std::string&, int)> layer) : layer_(std::move(layer)) {}
  ByteSink& Layer(const std::string& kind, int level) override { return layer_(kind, level); }

 private:
  std::function<ByteSink&(const std::string&, int)> layer_;
};

// The band splitter of a stream of `channels` channels: one splitter per channel, each layer put
// back together frame by frame.
class BandsProcessor final : public StreamProcessor {
 public:
  // One channel gets its sinks directly; more channels get a JoinedOutput per layer that has a
  // sink, with one lane per channel. The splitter may only ask for layers whose sink is not null:
  // the mono path dereferences it, and the other looks the layer up with at, which throws for one
  // never added.
  BandsProcessor(int channels, const BandSettings& settings, const LayerSinks& sinks, std::int64_t samplebytes,
                 const BandSplitMaker& split) {
    const std::int64_t bound = std::max<std::int64_t>(kBandLeastHeld, BandHeldBound(settings.levels, channels));
    if (channels == 1) {
      sinks_.push_back(std::make_unique<ChannelLayerSinks>(
          [sinks](const std::string& kind, int level) -> ByteSink& { return *sinks(kind, level); }));
      inner_ = split(*sinks_.back(), bound);
      return;
    }
    std::vector<JoinedOutput*> outputs;
    for (int level = 0; level < settings.levels; ++level) {
      for (const char* kind : {"cut", "output"}) {
        ByteSink* sink = sinks(kind, level);
        if (sink == nullptr) continue;
        joined_[{kind, level}] = std::make_unique<JoinedOutput>(channels, *sink, bound, samplebytes);
        outputs.push_back(joined_[{kind, level}].get());
      }
    }
    const auto make = [this, split, bound](int channel) -> std::unique_ptr<StreamProcessor> {
      // The stored lambda keeps this, so the object must stay where it was built. Each
      // ChannelLayerSinks is on the heap so that the reference handed to split survives sinks_
      // growing for the next channel.
      sinks_.push_back(std::make_unique<ChannelLayerSinks>([this, channel](const std::string& kind, int level) -> ByteSink& {
        return joined_.at({kind, level})->Lane(channel);
      }));
      return split(*sinks_.back(), bound);
    };
    inner_ = std::make_unique<ChannelwiseProcessor>(channels, make, outputs, samplebytes);
  }
  bool Process(Bytes block) override { return inner_->Process(block) || Fail(inner_->Failure()); }
  bool Finish() override { return inner_->Finish() || Fail(inner_->Failure()); }

 private:
  // Declaration order matters: inner_ comes last and so is destroyed first, while the sinks and
  // joined outputs it refers to still exist.
  std::map<std::pair<std::string, int>, std::unique_ptr<JoinedOutput>> joined_;
  std::vector<std::unique_ptr<ChannelLayerSinks>> sinks_;
  std::unique_ptr<StreamProcessor> inner_;
};

// With several channels, each gets its own window over its own samples, so the means never mix
// channels.
template <class Rule>
std::unique_ptr<StreamProcessor> TwoWindowChannels(int channels, const TwoWindowSettings& settings, Rule rule,
                                                    ByteSink& out) {
  if (channels == 1)
    return OwningWriter(out, [&](SampleWriter& writer) { return TwoWindowMono(settings, rule, writer, 1); });
  // The channel processors write to writers inside joined, and ChannelwiseProcessor gets only a
  // raw pointer to it, so KeepAlive takes a share to keep it past this function.
  auto joined = std::make_shared<JoinedOutput>(channels, out);
  const auto make = [joined, settings, rule, channels](int channel) {
    return TwoWindowMono(settings, rule, joined->Channel(channel), channels);
  };
  auto processor = std::make_unique<ChannelwiseProcessor>(channels, make, std::vector<JoinedOutput*>{joined.get()});
  return std::make_unique<KeepAlive>(std::move(processor), joined);
}

// detail's rule with a result beyond 16 bits clipped to full scale and counted.
struct ClipSampleMinusMean {
  std::shared_ptr<std::atomic<std::int64_t>> clipped;
  std::int16_t operator()(std::int16_t sample, std::int16_t localmean) const {
    // Widened to 32 bits before the clamp: 30000 less -10000 is 40000, which is kept as 32767 and
    // counted once.
    const std::int32_t difference = static_cast<std::int32_t>(sample) - localmean;
    const std::int32_t kept = std::clamp<std::int32_t>(difference, INT16_MIN, INT16_MAX);
    if (kept != difference) clipped->fetch_add(1, std::memory_order_relaxed);
    return static_cast<std::int16_t>(kept);
  }
};

// A gain rule that also counts the samples it clipped: those written at +-32767 whose scaled
// value (the rule's float product) reached 32768 in magnitude. Apply may run on two threads: the
// count is atomic, added once per block.
template <class Rule>
class ClipCounting {
 public:
  // fileavf must be the value the rule was built with, as Clipped uses it to work out the rule's
  // product again.
  ClipCounting(Rule rule, float fileavf, std::shared_ptr<std::atomic<std::int64_t>> clipped)
      : rule_(std::move(rule)), fileavf_(fileavf), clipped_(std::move(clipped)) {}

  std::int16_t operator()(std::int16_t sample, std::int16_t localmean) const {
    const std::int16_t out = rule_(sample, localmean);
    if (Clipped(sample, localmean, out)) clipped_->fetch_add(1, std::memory_order_relaxed);
    return out;
  }

  // samples is read again after the rule has written out, so the two buffers must not overlap.
  void Apply(const std::uint8_t* samples, const std::int16_t* localmeans, std::uint8_t* out, std::int64_t n) const {
    rule_.Apply(samples, localmeans, out, n);
    if (!AnyAtFullScale(out, n)) return;  // most blocks: one plain pass, which the compiler vectorises
    std::int64_t count = 0;
    for (std::int64_t i = 0; i < n; ++i) {
      const std::int16_t written = LoadSample(out + 2 * i);
      // Full scale alone does not prove clipping, so Clipped works out the product again for these
      // candidates.
      if ((written == 32767 || written == -32767) && Clipped(LoadSample(samples + 2 * i), localmeans[i], written)) ++count;
    }
    if (count != 0) clipped_->fetch_add(count, std::memory_order_relaxed);
  }

 private:
  static bool AnyAtFullScale(const std::uint8_t* out, std::int64_t n) {
    int found = 0;
    for (std::int64_t i = 0; i < n; ++i) {
      const std::int16_t written = LoadSample(out + 2 * i);
      found |= static_cast<int>(written == 32767) | static_cast<int>(written == -32767);
    }
    return found != 0;
  }

  // A sample counts only when it was written at full scale and its product is not strictly between
  // -32768 and 32768. With a factor of 2, 20000 gives 40000 and counts; with a factor of 1, 32767
  // stays 32767 and does not. The negated test also counts a NaN product.
  bool Clipped(std::int16_t sample, std::int16_t localmean, std::int16_t written) const {
    if (written != 32767 && written != -32767) return false;
    std::int16_t used = localmean;
    // The capped rule has its own say in which mean is used; testing with localmean could check a
    // product the rule never formed.
    if constexpr (std::is_same_v<Rule, CappedGainRule>) used = rule_.MeanUsed(localmean);
    const float product = GainRule::ScaleFactor(fileavf_, used) * static_cast<float>(sample);
    return !(product > -32768.0f && product < 32768.0f);
  }

  Rule rule_;
  float fileavf_;
  std::shared_ptr<std::atomic<std::int64_t>> clipped_;
};

template <class Rule>
std::unique_ptr<StreamProcessor> GainPass(const EffectRange& bytes, std::int64_t halfwidth, Rule rule, float fileavf,
                                          const GainSettings& settings, SampleWriter& writer) {
  constexpr MeanKeep kKeep = MeanKeep::Clamp32767;
  if (settings.clipped)
    return std::make_unique<TwoWindowProcessor<MeanKind::Magnitude, kKeep, ClipCounting<Rule>>>(
        bytes, halfwidth, ClipCounting<Rule>(std::move(rule), fileavf, settings.clipped), writer);
  return std::make_unique<TwoWindowProcessor<MeanKind::Magnitude, kKeep, Rule>>(bytes, halfwidth, std::move(rule), writer);
}

}  // namespace

// Turns frames into byte offsets, the end being that of the last 16-bit sample in the last frame.
// With 4-byte frames, first 10 and last 19 give 40 and 19 * 4 + 4 - 2 = 78 before ApplyRangeRules.
EffectRange ByteRange(const FrameRange& range, std::int64_t framebytes) {
  constexpr std::int64_t kEnd = kStreamEnd;
  // Capping the frame number by a division first keeps the product from passing kEnd or
  // overflowing.
  const std::int64_t sv = std::min(range.first, kEnd / framebytes) * framebytes;
  std::int64_t ev = kEnd;  // no last frame: the range runs to the stream's end, whatever its start
  if (range.last) {
    // Capping one frame lower than for the start leaves room for the bytes added after the
    // multiplication.
    ev = std::min(*range.last, kEnd / framebytes - 1) * framebytes + framebytes - 2;
    // Reached with 2-byte frames and last 0: 0 * 2 + 2 - 2 = 0.
    if (ev == 0) ev = 1;  // 0 would mean the end of the stream
  }
  return ApplyRangeRules(sv, ev);
}

JoinedOutput::JoinedOutput(int channels, ByteSink& out, std::int64_t memorybound, std::int64_t samplebytes)
    : joiner_(channels, out, memorybound, samplebytes) {
  for (int c = 0; c < channels; ++c) writers_.push_back(std::make_unique<SampleWriter>(joiner_.Channel(c)));
}

// Writers are flushed first, since samples still buffered in them would be missing from what the
// joiner passes on.
bool JoinedOutput::Pass() {
  for (const auto& writer : writers_)
    if (!writer->Flush()) return false;
  return joiner_.Pass();
}

// make is called only here, once per channel from 0 up, so a factory may capture the caller's
// locals by reference.
ChannelwiseProcessor::ChannelwiseProcessor(int channels, const MonoFactory& make, std::vector<JoinedOutput*> outputs,
                                           std::int64_t samplebytes)
    : channels_(channels), samplebytes_(static_cast<std::size_t>(samplebytes)), outputs_(std::move(outputs)) {
  for (int c = 0; c < channels; ++c) mono_.push_back(make(c));
}

bool ChannelwiseProcessor::PassOutputs() {
  for (JoinedOutput* output : outputs_)
    if (!output->Pass()) return Fail(output->Failure());
  return true;
}

// Blocks must hold whole frames, since the division drops a partial one: a stereo 16-bit block of
// 4096 bytes gives 4096 / 4 * 2 = 2048 bytes per channel.
bool ChannelwiseProcessor::Process(Bytes block) {
  const std::size_t framebytes = samplebytes_ * static_cast<std::size_t>(channels_);
  scratch_.resize(block.size() / framebytes * samplebytes_);
  for (int c = 0; c < channels_; ++c) {
    // scratch_ is overwritten for the next channel, so a mono processor must be done with these
    // bytes when its Process returns.
    CopyChannel(block, channels_, c, scratch_.data(), samplebytes_);
    StreamProcessor& mono = *mono_[static_cast<std::size_t>(c)];
    if (!mono.Process(Bytes(scratch_))) return Fail(mono.Failure());
  }
  // Passed on only after every channel has had the block, because a frame needs a sample from
  // each.
  return PassOutputs();
}

bool ChannelwiseProcessor::Finish() {
  for (const auto& mono : mono_)
    if (!mono->Finish()) return Fail(mono->Failure());
  return PassOutputs();
}

std::unique_ptr<StreamProcessor> MakeSmoothProcessor(int channels, const TwoWindowSettings& settings, ByteSink& out) {
  return TwoWindowChannels(channels, settings, WriteLocalMean{}, out);
}

std::unique_ptr<StreamProcessor> MakeDetailProcessor(int channels, const TwoWindowSettings& settings, ByteSink& out) {
  return TwoWindowChannels(channels, settings, WriteSampleMinusMean{}, out);
}

// The rule is copied per channel, but the copies share one counter, so the count covers the whole
// stream.
std::unique_ptr<StreamProcessor> MakeClippingDetailProcessor(int channels, const TwoWindowSettings& settings,
                                                             ByteSink& out,
                                                             std::shared_ptr<std::atomic<std::int64_t>> clipped) {
  return TwoWindowChannels(channels, settings, ClipSampleMinusMean{std::move(clipped)}, out);
}

std::unique_ptr<StreamProcessor> MakeGainProcessor(int channels, const GainSettings& settings, const FrameRange& range,
                                                   std::int32_t filemean, ByteSink& out) {
  constexpr MeanKeep kKeep = MeanKeep::Clamp32767;
  const auto fileavf = static_cast<float>(KeepMean<kKeep>(filemean));
  // A frame is 2 bytes per channel, as one processor runs over the interleaved samples and all
  // channels feed the same local mean.
  const EffectRange bytes = ByteRange(range, 2 * static_cast<std::int64_t>(channels));
  const std::int64_t halfwidth = settings.blockbytes.value_or(BlockBytesForAmplitude(settings.amplitude)) / 2;
  return OwningWriter(out, [&](SampleWriter& writer) -> std::unique_ptr<StreamProcessor> {
    if (settings.maxgaindb) {
      // Decibels become an amplitude ratio: 20 gives 10, and 6 gives about 1.995.
      const auto ceiling = static_cast<float>(std::pow(10.0, *settings.maxgaindb / 20.0));
      return GainPass(bytes, halfwidth, CappedGainRule(fileavf, ceiling), fileavf, settings, writer);
    }
    return GainPass(bytes, halfwidth, GainRule(fileavf), fileavf, settings, writer);
  });
}

std::unique_ptr<StreamProcessor> MakeStretchProcessor(int channels, std::int32_t level, ByteSink& out) {
  return OwningWriter(out, [&](SampleWriter& writer) { return std::make_unique<StretchProcessor>(2, channels, level, writer); });
}

std::unique_ptr<StreamProcessor> MakeStretchProcessor(int channels, std::int32_t level, double factor, ByteSink& out) {
  // The exact comparison works because "2" parses to exactly 2.0; any other factor goes to
  // FactorStretchProcessor.
  if (factor == 2.0) return MakeStretchProcessor(channels, level, out);
  return OwningWriter(out, [&](SampleWriter& writer) {
    return std::make_unique<FactorStretchProcessor>(channels, level, factor, writer);
  });
}

std::unique_ptr<StreamProcessor> MakeBandsProcessor(int channels, const BandSettings& settings, const LayerSinks& layers,
                                                    std::int64_t samplebytes, const BandSplitMaker& split) {
  return std::make_unique<BandsProcessor>(channels, settings, layers, samplebytes, split);
}

std::unique_ptr<StreamProcessor> MakeBandsProcessor(int channels, const BandSettings& settings, const LayerSinks& layers) {
  const auto split = [settings](BandLayerSinks& sinks, std::int64_t bound) -> std::unique_ptr<StreamProcessor> {
    return std::make_unique<BandSplitProcessor>(
        BandSplitSettings{settings.levels, 1, settings.cuts, settings.keepoutputs, bound}, sinks);
  };
  // The 2 is the size in bytes of a 16-bit sample.
  return MakeBandsProcessor(channels, settings, layers, 2, split);
}
