// The processors of pcmsuite's commands over an interleaved 16-bit stream of whole frames.
//
// smooth, detail and bands work on each channel as its own mono stream: one processor per channel,
// their outputs put back together frame by frame. gain and stretch work on whole frames: one
// processor over the interleaved stream, which needs one figure of the whole stream (its mean
// magnitude, its mean level) before its first output byte.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "channels.h"
#include "processor.h"
#include "sink.h"
#include "two_window_pass.h"
#include "window_mean.h"

// A frame range, both ends inclusive; without `last` the range runs to the end of the stream.
struct FrameRange {
  std::int64_t first = 0;
  std::optional<std::int64_t> last;
};

// The byte range of a stream whose frames are `framebytes` long, for the two-window pass: from
// the first byte of frame `first` to the last sample of frame `last`, by the range rules of the
// RAW programs (an end below the start is raised to it; no end is the stream's end). Frame 0 as
// the last frame of a mono stream is kept as that frame alone.
EffectRange ByteRange(const FrameRange& range, std::int64_t framebytes);

// One channel's samples go to its writer; a JoinedOutput puts the channels back together.
class JoinedOutput {
 public:
  JoinedOutput(int channels, ByteSink& out, std::int64_t memorybound = std::int64_t{16} << 20,
               std::int64_t samplebytes = 2);
  SampleWriter& Channel(int channel) { return *writers_[static_cast<std::size_t>(channel)]; }
  // The same channel's sink itself, for a processor that keeps its own writers.
  ByteSink& Lane(int channel) { return joiner_.Channel(channel); }
  // Hands on what every channel has given; false once a write failed (Failure: a held lane's reason).
  bool Pass();
  const std::string& Failure() const { return joiner_.Failure(); }

 private:
  ChannelJoiner joiner_;
  std::vector<std::unique_ptr<SampleWriter>> writers_;
};

// One processor per channel, each fed its channel as a mono stream; after every block the
// outputs pass on what all channels have given.
class ChannelwiseProcessor final : public StreamProcessor {
 public:
  using MonoFactory = std::function<std::unique_ptr<StreamProcessor>(int channel)>;
  ChannelwiseProcessor(int channels, const MonoFactory& make, std::vector<JoinedOutput*> outputs,
                       std::int64_t samplebytes = 2);
  bool Process(Bytes block) override;
  bool Finish() override;

 private:
  bool PassOutputs();

  int channels_;
  std::size_t samplebytes_;
  std::vector<std::unique_ptr<StreamProcessor>> mono_;
  std::vector<JoinedOutput*> outputs_;
  std::vector<std::uint8_t> scratch_;
};

// The settings of the commands, in samples and frames.
struct TwoWindowSettings {
  std::int64_t width = 2;  // samples per channel, even
  FrameRange range;
};

// gain's ceiling on the scale factor unless told otherwise: 20 dB, a factor of 10.
inline constexpr double kDefaultMaxGainDb = 20.0;

struct GainSettings {
  std::optional<double> amplitude;  // pcmgain's -a; without it the block stays 2000 bytes
  std::optional<double> maxgaindb;  // a ceiling on the scale factor, in decibels
  // The leveller's block in bytes (a positive multiple of 4), in place of the one -a derives.
  std::optional<std::int32_t> blockbytes = std::nullopt;
  // When set, counts the samples whose scaled value passed full scale and was clipped.
  std::shared_ptr<std::atomic<std::int64_t>> clipped = nullptr;
};

// The processors. Each writes its output to `out` (whole frames) and flushes it at Finish.
std::unique_ptr<StreamProcessor> MakeSmoothProcessor(int channels, const TwoWindowSettings& settings, ByteSink& out);
std::unique_ptr<StreamProcessor> MakeDetailProcessor(int channels, const TwoWindowSettings& settings, ByteSink& out);
// detail with each result beyond 16 bits clipped to full scale and counted in `clipped`, where the
// RAW program's rule wraps it around.
std::unique_ptr<StreamProcessor> MakeClippingDetailProcessor(int channels, const TwoWindowSettings& settings,
                                                             ByteSink& out,
                                                             std::shared_ptr<std::atomic<std::int64_t>> clipped);
// `filemean` is the stream's window mean of magnitudes (StreamMean, MeanKind::Magnitude).
std::unique_ptr<StreamProcessor> MakeGainProcessor(int channels, const GainSettings& settings, const FrameRange& range,
                                                   std::int32_t filemean, ByteSink& out);
// `level` is the stream's plain window mean (StreamMean, MeanKind::Plain).
std::unique_ptr<StreamProcessor> MakeStretchProcessor(int channels, std::int32_t level, ByteSink& out);
// The same with the output's length `factor` times the input's (FactorStretchProcessor); a factor
// of 2 is the processor above.
std::unique_ptr<StreamProcessor> MakeStretchProcessor(int channels, std::int32_t level, double factor, ByteSink& out);

// The band layers: for every level n, "cut n" with what the level's smoothing took away (unless
// `cuts` is false) and "output n" with the level's output (every level's with `keepoutputs`, else
// only the last). `layer(kind, level)` gives the sink of a layer, or nullptr for a layer not
// written.
struct BandSettings {
  int levels = 1;
  bool cuts = true;
  bool keepoutputs = false;

  // Whether layer `kind` ("cut" or "output") of `level` is written.
  bool Writes(const std::string& kind, int level) const {
    return kind == "cut" ? cuts : keepoutputs || level == levels - 1;
  }
};
using LayerSinks = std::function<ByteSink*(const std::string& kind, int level)>;
std::unique_ptr<StreamProcessor> MakeBandsProcessor(int channels, const BandSettings& settings, const LayerSinks& layers);

// The same over samples of `samplebytes` bytes, each channel's splitter made by `split` over that
// channel's layer sinks and the memory bound of each held stream.
class BandLayerSinks;
using BandSplitMaker = std::function<std::unique_ptr<StreamProcessor>(BandLayerSinks& sinks, std::int64_t bound)>;
std::unique_ptr<StreamProcessor> MakeBandsProcessor(int channels, const BandSettings& settings, const LayerSinks& layers,
                                                    std::int64_t samplebytes, const BandSplitMaker& split);

// Whether a command needs a figure of the whole stream before its first output byte.
enum class StreamFigure { None, MagnitudeMean, PlainMean };
