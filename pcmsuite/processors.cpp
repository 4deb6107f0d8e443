/*
 * Builds the stream processors for smoothing, detail, gain, stretching and band splitting over
 * 16-bit samples. Blocks arrive through Process and are gathered in memory; the transforms run in
 * Finish, which must therefore follow the last block. Smoothing, detail and bands work on each
 * channel as a mono stream, whose results JoinedOutput puts back into frames, while gain and
 * stretch work on the interleaved stream as it is. Writers are held by reference or bare pointer,
 * so each wrapper also keeps alive what its inner processor writes to. A failure returns false,
 * and the wrappers copy the inner processor's message outwards.
 */
#include "processors.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "bands.h"
#include "gain.h"
#include "sample_buffer.h"
#include "sample_reader.h"
#include "sequence_processor.h"
#include "transforms.h"

namespace {

// Holds the whole stream and hands it to a whole-buffer transform at its end.
class GatheringProcessor final : public StreamProcessor {
 public:
  using Transform = std::function<bool(Bytes stream)>;
  explicit GatheringProcessor(Transform transform) : transform_(std::move(transform)) {}
  // Appends the block, so the caller may reuse its memory on return. The old size is taken first
  // because it is where the new bytes go.
  bool Process(Bytes block) override {
    const std::size_t at = held_.size();
    if (!held_.Resize(at + block.size())) return Fail("cannot hold the stream: out of memory");
    // An empty block may have a null pointer, which memcpy must not be given even for zero bytes.
    if (!block.empty()) std::memcpy(held_.data() + at, block.data(), block.size());
    return true;
  }
  bool Finish() override { return transform_(held_.bytes()); }

 private:
  SampleBuffer held_;
  Transform transform_;
};

// A processor that writes to a SampleWriter of its own over `out`.
template <class Make>
class WriterOwner final : public StreamProcessor {
 public:
  WriterOwner(ByteSink& out, Make make) : writer_(out), inner_(make(writer_)) {}
  bool Process(Bytes block) override { return Forward(inner_->Process(block)); }
  bool Finish() override { return Forward(inner_->Finish()); }

 private:
  // The caller sees just the outer object, so the inner message has to be copied into it; Fail's
  // false result then becomes the result of the call.
  bool Forward(bool ok) { return ok || Fail(inner_->Failure()); }
  // Must stay declared before inner_: it has to exist when make receives a reference to it, and it
  // is destroyed after the processor that uses it.
  SampleWriter writer_;
  std::unique_ptr<StreamProcessor> inner_;
};

// A processor kept together with what its outputs write through.
class KeepAlive final : public StreamProcessor {
 public:
  // The inner processor has only plain pointers and references to its outputs; sharing ownership
  // here keeps them valid as long as it can be called. A shared_ptr<void> still deletes its object
  // as the type it was made with.
  KeepAlive(std::unique_ptr<StreamProcessor> inner, std::shared_ptr<void> held)
      : inner_(std::move(inner)), held_(std::move(held)) {}
  bool Process(Bytes block) override { return inner_->Process(block) || Fail(inner_->Failure()); }
  bool Finish() override { return inner_->Finish() || Fail(inner_->Failure()); }

 private:
  std::unique_ptr<StreamProcessor> inner_;
  std::shared_ptr<void> held_;
};

// make is called once, in the constructor, and not stored, so it may capture the caller's locals
// by reference. The transforms it creates run later, in Finish, and must copy what they need,
// except for the writer, which lives beside them.
template <class Make>
std::unique_ptr<StreamProcessor> OwningWriter(ByteSink& out, Make make) {
  return std::make_unique<WriterOwner<Make>>(out, make);
}

// pcmgain's rule with the scale factor held at or below a ceiling: a local mean so small that its
// factor would pass the ceiling counts as the smallest local mean whose factor does not.
class CappedGainRule {
 public:
  CappedGainRule(float fileavf, float ceiling) : rule_(fileavf), floor_(SmallestMeanWithin(fileavf, ceiling)) {}

  std::int16_t operator()(std::int16_t sample, std::int16_t localmean) const { return rule_(sample, Raise(localmean)); }

  void Apply(const std::uint8_t* samples, const std::int16_t* localmeans, std::uint8_t* out, std::int64_t n) const {
    // raised_ is scratch space kept from call to call to save allocations. It changes inside a
    // const method, so two threads must not share one rule object.
    raised_.resize(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) raised_[static_cast<std::size_t>(i)] = Raise(localmeans[i]);
    rule_.Apply(samples, raised_.data(), out, n);
  }

 private:
  std::int16_t Raise(std::int16_t localmean) const {
    // With a floor of 50, a mean of 3 is read as 50, while 80 stays 80. Means of zero or below are
    // passed on untouched and left to the rule itself.
    return localmean > 0 && localmean < floor_ ? floor_ : localmean;
  }

  static std::int16_t SmallestMeanWithin(float fileavf, float ceiling) {
    // Counts in 32 bits and stops at INT16_MAX, so the cast back cannot overflow, even if no mean
    // brings the factor down to the ceiling.
    std::int32_t mean = 1;
    while (mean < INT16_MAX && GainRule::ScaleFactor(fileavf, static_cast<std::int16_t>(mean)) > ceiling) ++mean;
    return static_cast<std::int16_t>(mean);
  }

  GainRule rule_;
  std::int16_t floor_;
  mutable std::vector<std::int16_t> raised_;
};

// ---------------------------------------------------------------------------------------------
// Mono processors

template <class Rule>
std::unique_ptr<StreamProcessor> TwoWindowMono(const TwoWindowSettings& settings, Rule rule, SampleWriter& out) {
  const EffectRange range = ByteRange(settings.range, 2);
  const std::int64_t halfwidth = settings.width;  // the half window in bytes: width samples / 2 * 2
  // The range, width and rule are copied since the pass runs at Finish, long after this function
  // returns. The writer is a reference and must outlive the processor; WriterOwner or KeepAlive
  // sees to that.
  return std::make_unique<GatheringProcessor>([range, halfwidth, rule, &out](Bytes stream) {
    return TwoWindowPass<MeanKind::Plain>(stream, range, halfwidth, rule, out);
  });
}

// What a level's cut and output are written to, for one channel.
struct ChannelLayers {
  std::vector<SampleWriter*> cut;     // by level; nullptr: not written
  std::vector<SampleWriter*> output;  // by level; nullptr: not written
};

// Each level makes a map of its input, smooths the input with the map's entries, writes the layers
// asked for and passes the smoothed samples on as the next level's input. The layers differ in
// whether they are written, not in whether they are computed, since later levels depend on them.
bool SplitLevels(Bytes stream, const ChannelLayers& layers) {
  SampleBuffer data, map, smoothed;
  data.Resize(stream.size());
  if (!stream.empty()) std::memcpy(data.data(), stream.data(), stream.size());
  for (std::size_t level = 0; level < layers.cut.size(); ++level) {
    map.Resize(0);
    {
      // The inner scope ends the writer before the map is read, and the flush brings its last
      // entries into the buffer. Without it the pass below would see a shortened map.
      SampleBufferSink sink(map);
      SampleWriter out(sink);
      GenerateMap(data.bytes(), 2, 1, out);
      out.Flush();
    }
    smoothed.Resize(0);
    {
      MemorySource source(map.bytes());
      SampleReader entries(source);
      SampleBufferSink sink(smoothed);
      SampleWriter out(sink);
      CalculatePass(data.bytes(), 2, entries, out);
      out.Flush();
    }
    const std::size_t made = smoothed.size();
    // The pass may give more or fewer bytes than it was given. The result is cut or filled with
    // zeros to the input's length, so that layers and levels stay aligned: 90 bytes made from 100
    // get 10 zero bytes at the end.
    smoothed.Resize(data.size());
    if (made < data.size()) std::memset(smoothed.data() + made, 0, data.size() - made);
    if (SampleWriter* cut = layers.cut[level]) {
      MemorySource source(smoothed.bytes());
      SampleReader reader(source);
      if (!GenerateCutoffs(data.bytes(), reader, *cut, 2) || !cut->Flush()) return false;
    }
    if (SampleWriter* output = layers.output[level]) {
      output->PutBytes(smoothed.bytes());
      if (!output->Flush()) return false;
    }
    // Must come after the cut, which needs this level's input beside its smoothed samples.
    // Swapping also reuses the old input's memory for the next result.
    std::swap(data, smoothed);
  }
  return true;
}

// The band processor of several channels: one splitter per channel, each layer put back together.
class BandsProcessor final : public StreamProcessor {
 public:
  BandsProcessor(int channels, const BandSettings& settings, const LayerSinks& sinks) {
    for (int level = 0; level < settings.levels; ++level) {
      for (const char* kind : {"cut", "output"}) {
        ByteSink* sink = sinks(kind, level);
        // A layer without a sink still takes its place as a null pointer, so that level n has its
        // cut at 2n and its output at 2n + 1: 6 and 7 for level 3.
        joined_.push_back(sink != nullptr ? std::make_unique<JoinedOutput>(channels, *sink) : nullptr);
      }
    }
    std::vector<JoinedOutput*> outputs;
    // ChannelwiseProcessor calls Pass on each entry without a null test, so the unwritten layers
    // are left out here.
    for (const auto& j : joined_)
      if (j) outputs.push_back(j.get());
    const auto make = [this, settings](int channel) -> std::unique_ptr<StreamProcessor> {
      ChannelLayers layers;
      for (int level = 0; level < settings.levels; ++level) {
        JoinedOutput* cut = joined_[2 * static_cast<std::size_t>(level)].get();
        JoinedOutput* output = joined_[2 * static_cast<std::size_t>(level) + 1].get();
        layers.cut.push_back(cut != nullptr ? &cut->Channel(channel) : nullptr);
        layers.output.push_back(output != nullptr ? &output->Channel(channel) : nullptr);
      }
      return std::make_unique<GatheringProcessor>([layers](Bytes stream) { return SplitLevels(stream, layers); });
    };
    inner_ = std::make_unique<ChannelwiseProcessor>(channels, make, outputs);
  }
  bool Process(Bytes block) override { return inner_->Process(block) || Fail(inner_->Failure()); }
  bool Finish() override { return inner_->Finish() || Fail(inner_->Failure()); }

 private:
  // Declared before inner_, whose processors point to writers in these outputs, so that the
  // outputs are destroyed after it.
  std::vector<std::unique_ptr<JoinedOutput>> joined_;  // by level: cut, output
  std::unique_ptr<StreamProcessor> inner_;
};

template <class Rule>
std::unique_ptr<StreamProcessor> TwoWindowProcessor(int channels, const TwoWindowSettings& settings, Rule rule,
                                                    ByteSink& out) {
  // A single channel needs no joining and writes straight to the sink. Several share one
  // JoinedOutput, which KeepAlive holds because ChannelwiseProcessor stores just a bare pointer to
  // it.
  if (channels == 1)
    return OwningWriter(out, [&](SampleWriter& writer) { return TwoWindowMono(settings, rule, writer); });
  auto joined = std::make_shared<JoinedOutput>(channels, out);
  const auto make = [joined, settings, rule](int channel) {
    return TwoWindowMono(settings, rule, joined->Channel(channel));
  };
  auto processor = std::make_unique<ChannelwiseProcessor>(channels, make, std::vector<JoinedOutput*>{joined.get()});
  return std::make_unique<KeepAlive>(std::move(processor), joined);
}

}  // namespace

// Turns frames into byte offsets, the end being the last sample of the last frame. With 4-byte
// frames, frames 10 to 19 give 40 and 19 * 4 + 4 - 2 = 78. Frame numbers are capped before they
// are multiplied, so a huge one cannot overflow.
EffectRange ByteRange(const FrameRange& range, std::int64_t framebytes) {
  constexpr std::int64_t kEnd = std::numeric_limits<std::int64_t>::max() / 4;  // past any stream's end
  const std::int64_t sv = std::min(range.first, kEnd / framebytes) * framebytes;
  std::int64_t ev = 0;
  if (range.last) {
    ev = std::min(*range.last, kEnd / framebytes - 1) * framebytes + framebytes - 2;
    // This happens for mono when the last frame is 0: 0 * 2 + 2 - 2 = 0.
    if (ev == 0) ev = 1;  // 0 would mean the end of the stream
  }
  // The stream's length is not known yet when the processor is built, so kEnd is passed in its
  // place.
  const EffectRange ruled = ApplyRangeRules(sv, ev, kEnd);
  return ruled;
}

JoinedOutput::JoinedOutput(int channels, ByteSink& out) : joiner_(channels, out) {
  for (int c = 0; c < channels; ++c) writers_.push_back(std::make_unique<SampleWriter>(joiner_.Channel(c)));
}

// The writers buffer, so each is flushed first; otherwise the joiner would lack samples that were
// already written.
bool JoinedOutput::Pass() {
  for (const auto& writer : writers_)
    if (!writer->Flush()) return false;
  return joiner_.Pass();
}

ChannelwiseProcessor::ChannelwiseProcessor(int channels, const MonoFactory& make, std::vector<JoinedOutput*> outputs)
    : channels_(channels), outputs_(std::move(outputs)) {
  for (int c = 0; c < channels; ++c) mono_.push_back(make(c));
}

bool ChannelwiseProcessor::PassOutputs() {
  for (JoinedOutput* output : outputs_)
    if (!output->Pass()) return Fail(output->Failure());
  return true;
}

bool ChannelwiseProcessor::Process(Bytes block) {
  const std::size_t framebytes = 2 * static_cast<std::size_t>(channels_);
  // Each channel's share in bytes: a stereo block of 4096 bytes gives 2048. The division drops an
  // incomplete frame at the end, so callers must pass whole frames. The same scratch memory serves
  // every channel in turn, so a mono processor must copy what it wants to keep.
  scratch_.resize(block.size() / framebytes * 2);
  for (int c = 0; c < channels_; ++c) {
    CopyChannel(block, channels_, c, scratch_.data());
    StreamProcessor& mono = *mono_[static_cast<std::size_t>(c)];
    if (!mono.Process(Bytes(scratch_))) return Fail(mono.Failure());
  }
  return PassOutputs();
}

bool ChannelwiseProcessor::Finish() {
  // All channels finish before the outputs are passed on, since a frame needs a sample from each
  // of them.
  for (const auto& mono : mono_)
    if (!mono->Finish()) return Fail(mono->Failure());
  return PassOutputs();
}

std::unique_ptr<StreamProcessor> MakeSmoothProcessor(int channels, const TwoWindowSettings& settings, ByteSink& out) {
  return TwoWindowProcessor(channels, settings, WriteLocalMean{}, out);
}

std::unique_ptr<StreamProcessor> MakeDetailProcessor(int channels, const TwoWindowSettings& settings, ByteSink& out) {
  return TwoWindowProcessor(channels, settings, WriteSampleMinusMean{}, out);
}

std::unique_ptr<StreamProcessor> MakeGainProcessor(int channels, const GainSettings& settings, const FrameRange& range,
                                                   std::int32_t filemean, ByteSink& out) {
  constexpr MeanKeep kKeep = MeanKeep::Clamp32767;
  const auto fileavf = static_cast<float>(KeepMean<kKeep>(filemean));
  const EffectRange bytes = ByteRange(range, 2 * static_cast<std::int64_t>(channels));
  // Half the window in bytes of the interleaved stream. A given block size wins over the
  // amplitude; with neither, GainBlockBytes gives 2000, so 1000 bytes or 500 samples.
  const std::int64_t halfwidth = settings.blockbytes.value_or(GainBlockBytes(settings.amplitude)) / 2;
  return OwningWriter(out, [&](SampleWriter& writer) -> std::unique_ptr<StreamProcessor> {
    if (settings.maxgaindb) {
      // Decibels to an amplitude factor: 20 dB gives 10, and 0 dB gives 1, which allows no
      // amplification. The two branches exist because each rule is a type of its own in the pass's
      // template.
      const auto ceiling = static_cast<float>(std::pow(10.0, *settings.maxgaindb / 20.0));
      const CappedGainRule rule(fileavf, ceiling);
      return std::make_unique<GatheringProcessor>([=, &writer](Bytes stream) {
        return TwoWindowPass<MeanKind::Magnitude, kKeep>(stream, bytes, halfwidth, rule, writer);
      });
    }
    const GainRule rule(fileavf);
    return std::make_unique<GatheringProcessor>([=, &writer](Bytes stream) {
      return TwoWindowPass<MeanKind::Magnitude, kKeep>(stream, bytes, halfwidth, rule, writer);
    });
  });
}

// The crossing level comes from the caller, unlike in StretchFramesTo, which averages the stream
// itself.
std::unique_ptr<StreamProcessor> MakeStretchProcessor(int channels, std::int32_t level, ByteSink& out) {
  return OwningWriter(out, [&](SampleWriter& writer) -> std::unique_ptr<StreamProcessor> {
    return std::make_unique<GatheringProcessor>([channels, level, &writer](Bytes stream) {
      return ProcessData(stream, 2, channels, static_cast<std::int64_t>(stream.size()), level, writer);
    });
  });
}

// The sinks are asked for while the processor is being built, cut before output for each level.
// They are not owned and must stay valid until Finish has returned.
std::unique_ptr<StreamProcessor> MakeBandsProcessor(int channels, const BandSettings& settings, const LayerSinks& layers) {
  return std::make_unique<BandsProcessor>(channels, settings, layers);
}
