// The five transforms on interleaved 16-bit streams of whole frames, over the suite's kernels.
//
// smooth, detail and bands treat each channel as its own mono stream: channel c of the result is
// what the kernel gives for channel c alone, with byte widths and positions twice the sample
// counts. gain and stretch work on the interleaved stream, whole frames at a time. None of them
// prints; each returns false only when the stream is too long for the kernels' 32-bit offsets.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "channels.h"
#include "sample_buffer.h"
#include "two_window_pass.h"

// A frame range, both ends inclusive; without `last` the range runs to the end of the stream.
struct FrameRange {
  std::int64_t first = 0;
  std::optional<std::int64_t> last;
};

// The byte range of a stream of `size` bytes whose frames are `framebytes` long, for the
// two-window pass: from the first byte of frame `first` to the last sample of frame `last`, by the
// range rules of the RAW programs (an end below the start is raised to it; no end is the stream's
// end). Frame 0 as the last frame of a mono stream is kept as that frame alone.
EffectRange ByteRange(const FrameRange& range, std::int64_t framebytes, std::int64_t size);

// Whether an interleaved stream of `size` bytes can go through the kernels: per channel for the
// channel-wise transforms, whole for gain and stretch.
bool FitsChannelwise(std::int64_t size, int channels);
bool FitsWhole(std::int64_t size);

// Every channel: each sample of the range becomes the mean of the `width` samples around it.
ByteVector SmoothChannels(Bytes interleaved, int channels, std::int64_t width, const FrameRange& range);
// Every channel: each sample of the range minus that mean (smooth + detail = the input).
ByteVector DetailChannels(Bytes interleaved, int channels, std::int64_t width, const FrameRange& range);

// The transforms below write their result to `sink` as it is made (whole frames, as long as the
// input's whole frames, or for stretch at most StretchBound bytes) and return false when a write to
// it failed. The channel-wise ones work on `interleaved` in place when it has several channels: it
// holds the result (and no longer the input) afterwards.
bool SmoothChannelsTo(std::span<std::uint8_t> interleaved, int channels, std::int64_t width, const FrameRange& range,
                      ByteSink& sink);
bool DetailChannelsTo(std::span<std::uint8_t> interleaved, int channels, std::int64_t width, const FrameRange& range,
                      ByteSink& sink);

struct GainSettings {
  std::optional<double> amplitude;  // pcmgain's -a; without it the block stays 2000 bytes
  std::optional<double> maxgaindb;  // a ceiling on the scale factor, in decibels
};
// The block of the gain leveller in bytes, as pcmgain derives it from its -a.
std::int32_t GainBlockBytes(const std::optional<double>& amplitude);
ByteVector GainFrames(Bytes interleaved, int channels, const GainSettings& settings, const FrameRange& range);
bool GainFramesTo(Bytes interleaved, int channels, const GainSettings& settings, const FrameRange& range,
                  ByteSink& sink);

// Every sequence twice, whole frames kept together; a last partial frame is filled with zeros.
ByteVector StretchFrames(Bytes interleaved, int channels);
bool StretchFramesTo(Bytes interleaved, int channels, ByteSink& sink);
// The most bytes stretch makes of `size` bytes of `channels` channels.
std::uint64_t StretchBound(std::uint64_t size, int channels);

// The band layers, channel by channel: for every level n, `layer("cut", n, bytes)` with what the
// level's smoothing took away (unless `cuts` is false) and `layer("output", n, bytes)` with the
// level's output (for every level with `keepoutputs`, else only the last). The cut layers and the
// last output add up to the input. `progress(level)` is called as each level starts. Returns false
// when a `layer` call did.
struct BandSettings {
  int levels = 1;
  bool cuts = true;
  bool keepoutputs = false;
};
using LayerWriter = std::function<bool(const std::string& kind, int level, const ByteVector& interleaved)>;
bool SplitBands(Bytes interleaved, int channels, const BandSettings& settings, const LayerWriter& layer,
                const std::function<void(int)>& progress = {});
// The same on `interleaved`, whose memory the splitter takes over for its own work (it holds no
// samples of use afterwards), with each layer made as it is written: `layer(kind, level, bytes,
// produce)` writes a layer of `bytes` bytes that `produce` hands to the sink it is given (false
// when a write to it failed). Returns false also when memory for the work cannot be had.
using LayerProducer = std::function<bool(ByteSink& sink)>;
using LayerStreamWriter =
    std::function<bool(const std::string& kind, int level, std::uint64_t bytes, const LayerProducer& produce)>;
bool SplitBandLayers(SampleBuffer& interleaved, int channels, const BandSettings& settings,
                     const LayerStreamWriter& layer, const std::function<void(int)>& progress = {});
