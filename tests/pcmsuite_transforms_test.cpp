// pcmsuite's transforms against the RAW programs' rules, channel by channel: channel c of a smooth,
// detail or bands result is what the mono rule gives for channel c alone, with byte widths and
// positions twice the sample counts; gain and stretch work on the interleaved stream as pcmgain and
// pcmstretch -C C do. Random streams of 1, 2 and 3 channels, several widths and ranges.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "bands_memory.h"
#include "gain.h"
#include "literal.h"
#include "sequence_processor.h"
#include "transforms.h"

namespace {

// Channel c of an interleaved stream, sample by sample.
ByteVector Channel(const ByteVector& interleaved, int channels, int c) {
  ByteVector mono;
  // Steps one frame at a time: for channel 1 of a stereo stream the pairs taken start at bytes 2,
  // 6, 10 and so on. The test on at + 1 keeps both reads inside the stream, so an empty stream
  // gives an empty channel.
  for (std::size_t at = 2 * static_cast<std::size_t>(c); at + 1 < interleaved.size(); at += 2 * static_cast<std::size_t>(channels)) {
    mono.push_back(interleaved[at]);
    mono.push_back(interleaved[at + 1]);
  }
  return mono;
}

Bytes View(const ByteVector& bytes) { return Bytes(bytes.data(), bytes.size()); }

// A range in frames, with `last` itself included; an empty `last` means the range runs to the end
// of the stream.
struct RangeCase {
  std::int64_t first;
  std::optional<std::int64_t> last;
};

// pcmsmooth's -s and -e for a frame range of a stream with frames of `framebytes` bytes: -e 0 for no end.
// The RAW program's -s and -e for a range of a stream of `streambytes` bytes: without a last frame
// the range runs to the stream's end, wherever it starts.
std::pair<std::int32_t, std::int32_t> ProgramRange(const RangeCase& r, std::int32_t framebytes, std::size_t streambytes) {
  // Frame positions become byte positions here. With 2-byte frames the range 7 to 90 starts at
  // byte 14, with 6-byte frames at byte 42.
  const auto sv = static_cast<std::int32_t>(r.first * framebytes);
  // The end is the offset of the last sample in the last frame, hence the 2 taken off: frame 90
  // ends at 90 * 2 + 2 - 2 = 180 in mono and at 90 * 6 + 6 - 2 = 544 with three channels.
  const auto ev = r.last ? static_cast<std::int32_t>(*r.last * framebytes + framebytes - 2)
                         : static_cast<std::int32_t>(streambytes);
  return {sv, ev};
}

// Besides ordinary ranges these hold one whose end lies before its start (50 to 20), one that
// starts past the end of the shorter streams (130) and one that ends past the longest stream
// (100000). The largest offset, 600004 with three channels, still fits the 32-bit positions.
const RangeCase kRanges[] = {{0, std::nullopt}, {0, 1}, {7, 90}, {50, 20}, {130, std::nullopt}, {3, 100000}};
// Widths in samples per channel. 700 is wider than the streams of up to 333 frames, so a window
// larger than its whole input is tried too.
const std::int64_t kWidths[] = {2, 4, 40, 96, 700};

class Channelwise : public testing::TestWithParam<int> {
 protected:
  ByteVector Stream(std::size_t frames) {
    return RandomStream(rng_, frames * 2 * static_cast<std::size_t>(GetParam()));
  }
  // The seed is fixed by the channel count, so a failure repeats with the same data. googletest
  // builds a new fixture for each test, while calls to Stream within one test go on drawing from
  // the same generator.
  std::mt19937 rng_{static_cast<unsigned>(1234 + GetParam())};
};

TEST_P(Channelwise, SmoothAndDetailAreTheMonoRulePerChannelAndAddUpToTheInput) {
  const int channels = GetParam();
  for (std::size_t frames : {0u, 1u, 5u, 333u, 1200u}) {
    const ByteVector input = Stream(frames);
    for (std::int64_t width : kWidths) {
      for (const RangeCase& r : kRanges) {
        SCOPED_TRACE(testing::Message() << frames << " frames, width " << width << ", range " << r.first << ".."
                                        << (r.last ? std::to_string(*r.last) : "end"));
        const FrameRange range{r.first, r.last};
        const ByteVector smooth = SmoothChannels(View(input), channels, width, range);
        const ByteVector detail = DetailChannels(View(input), channels, width, range);
        ASSERT_EQ(smooth.size(), input.size());
        ASSERT_EQ(detail.size(), input.size());
        // The reference runs on one channel alone, so its frames are 2 bytes and its stream is the
        // input's size divided by the channels: 333 frames of three channels are 1998 bytes, 666
        // for each channel.
        const auto [sv, ev] = ProgramRange(r, 2, input.size() / static_cast<std::size_t>(channels));
        for (int c = 0; c < channels; ++c) {
          const ByteVector mono = Channel(input, channels, c);
          // The reference takes its width in bytes, so a width of 40 samples is passed as 80. The
          // function given to it puts the mean in the sample's place.
          const ByteVector expectsmooth = LiteralTwoWindowPass(
              mono, sv, ev == 0 && r.last ? 1 : ev, static_cast<std::int32_t>(2 * width), MeanKind::Plain,
              [](std::int16_t, std::int16_t mean) { return mean; });
          // The same pass with the same means, but what is kept is the sample minus its mean, cut
          // to 16 bits: 30000 less a mean of -10000 is 40000, which wraps to -25536.
          const ByteVector expectdetail = LiteralTwoWindowPass(
              mono, sv, ev == 0 && r.last ? 1 : ev, static_cast<std::int32_t>(2 * width), MeanKind::Plain,
              [](std::int16_t s, std::int16_t mean) { return Low16(static_cast<std::int32_t>(s) - mean); });
          ASSERT_EQ(Channel(smooth, channels, c), expectsmooth) << "channel " << c;
          ASSERT_EQ(Channel(detail, channels, c), expectdetail) << "channel " << c;
        }
        if (r.first != 0 || r.last) continue;  // outside a range both copy the input
        const auto in = Samples(input), a = Samples(smooth), b = Samples(detail);
        // The wrap in the detail is undone by the wrap of the sum: -10000 + -25536 is -35536, and
        // its low 16 bits are 30000 again.
        for (std::size_t i = 0; i < in.size(); ++i) ASSERT_EQ(Low16(a[i] + b[i]), in[i]) << "sample " << i;
      }
    }
  }
}

TEST_P(Channelwise, GainIsPcmgainOnTheInterleavedStream) {
  const int channels = GetParam();
  for (std::size_t frames : {0u, 3u, 400u, 2500u}) {
    const ByteVector input = Stream(frames);
    for (std::optional<double> amplitude : {std::optional<double>{}, std::optional<double>{0.5}, std::optional<double>{0.99}}) {
      for (const RangeCase& r : kRanges) {
        SCOPED_TRACE(testing::Message() << frames << " frames, amplitude " << (amplitude ? *amplitude : -1) << ", range "
                                        << r.first);
        const ByteVector result = GainFrames(View(input), channels, GainSettings{amplitude, std::nullopt}, FrameRange{r.first, r.last});
        // Here the reference sees the interleaved stream, so a frame is 2 * channels bytes: in
        // stereo the range 7 to 90 becomes bytes 28 to 362, the second sample of frame 90.
        auto [sv, ev] = ProgramRange(r, 2 * channels, input.size());
        if (ev == 0 && r.last) ev = 1;
        // Without an amplitude the block is 2000; with one, the block is derived from that
        // amplitude and 2000.
        const std::int32_t block = amplitude ? DeriveBlockSize(static_cast<float>(*amplitude), 2000).sbwidth : 2000;
        ASSERT_EQ(result, LiteralGainPass(input, sv, ev, block));
      }
    }
  }
}

TEST_P(Channelwise, MaxGainHoldsTheScaleFactorAndChangesNothingWhenHigh) {
  const int channels = GetParam();
  const ByteVector input = Stream(3000);
  const FrameRange whole;
  const ByteVector free = GainFrames(View(input), channels, GainSettings{0.9, std::nullopt}, whole);
  // 200 dB is a factor of 10^10, far more than the 32768 that lifts a sample of 1 to full scale,
  // so this limit must leave the result as it is without one.
  EXPECT_EQ(GainFrames(View(input), channels, GainSettings{0.9, 200.0}, whole), free);
  // At 0 dB no sample grows; at 6 dB none more than doubles.
  for (double db : {0.0, 6.0}) {
    const auto out = Samples(GainFrames(View(input), channels, GainSettings{0.9, db}, whole));
    const auto in = Samples(input);
    // Decibels of amplitude to a factor: 0 dB gives 1 and 6 dB about 1.995. The 1e-9 in the
    // comparison allows for rounding in the double product, and a sample of 0 has to stay 0.
    const double ceiling = std::pow(10.0, db / 20.0);
    for (std::size_t i = 0; i < in.size(); ++i)
      ASSERT_LE(std::abs(out[i]), std::abs(in[i]) * ceiling + 1e-9) << db << " dB, sample " << i;
  }
}

TEST_P(Channelwise, StretchIsPcmstretchOnWholeFrames) {
  const int channels = GetParam();
  for (std::size_t frames : {0u, 1u, 77u, 5000u}) {
    const ByteVector input = Stream(frames);
    const ByteVector result = StretchFrames(View(input), channels);
    VectorSink sink;
    {
      // The writer has to be flushed before sink.bytes is compared below, or samples it still
      // holds could be missing from the expected bytes.
      SampleWriter out(sink);
      const auto size = static_cast<std::int32_t>(input.size());
      ProcessData(View(input), 2, channels, size, DataAverage(View(input), 0, 2, size), out);
      out.Flush();
    }
    ASSERT_EQ(result.size() % (2 * static_cast<std::size_t>(channels)), 0u) << "whole frames";
    // The reference output may stop inside a frame, while StretchFrames has to return whole ones.
    // So the result is compared in two parts: the reference's bytes first, then zeros for what was
    // added. With 6-byte frames, 10 reference bytes need 2 zero bytes to reach 12.
    ASSERT_GE(result.size(), sink.bytes.size());
    EXPECT_EQ(ByteVector(result.begin(), result.begin() + static_cast<std::ptrdiff_t>(sink.bytes.size())), sink.bytes);
    for (std::size_t i = sink.bytes.size(); i < result.size(); ++i) ASSERT_EQ(result[i], 0) << "the filled frame";
  }
}

// Each channel through the band splitter's one-channel steps, level after level, as the kernel
// functions give them; the layers add up to the input in 16-bit arithmetic.
TEST_P(Channelwise, BandsAreTheOneChannelSplitterPerChannel) {
  const int channels = GetParam();
  for (std::size_t frames : {1u, 2u, 150u, 3000u}) {
    const ByteVector input = Stream(frames);
    for (int levels : {1, 3}) {
      for (const bool keep : {false, true}) {
        SCOPED_TRACE(testing::Message() << frames << " frames, " << levels << " levels, keep " << keep);
        std::map<std::string, ByteVector> layers;
        ASSERT_TRUE(SplitBands(View(input), channels, BandSettings{levels, true, keep},
                               [&](const std::string& kind, int level, const ByteVector& layer) {
                                 // Layers are kept under names such as "cut0" and "output2", with
                                 // levels counted from 0. The assignment copies the layer, so it
                                 // outlasts the callback.
                                 layers[kind + std::to_string(level)] = layer;
                                 return true;
                               }));
        // With `keep` each level gives a cut and an output, 6 layers for three levels; without it
        // there are the cuts and the last output, 4 layers.
        EXPECT_EQ(layers.size(), static_cast<std::size_t>(keep ? 2 * levels : levels + 1));
        for (int c = 0; c < channels; ++c) {
          ByteVector stream = Channel(input, channels, c);
          for (int level = 0; level < levels; ++level) {
            // One level of the reference: the pass over the stream gives the output, and the cut
            // is worked out from the stream and that output.
            const ByteVector output = FastPass(stream, FastMap(stream, 1));
            ASSERT_EQ(Channel(layers.at("cut" + std::to_string(level)), channels, c), FastCut(stream, output))
                << "channel " << c << " level " << level;
            // Outputs before the last level are handed over only with `keep`; looking one up
            // without it would make at() throw.
            if (keep || level == levels - 1) {
              ASSERT_EQ(Channel(layers.at("output" + std::to_string(level)), channels, c), output)
                  << "channel " << c << " level " << level;
            }
            // The next level splits this level's output, so the levels have to be run in order.
            stream = output;
          }
        }
        // Summed in 32 bits, since up to four 16-bit layers are added before the total is cut back
        // to 16 bits.
        std::vector<std::int32_t> sum(input.size() / 2, 0);
        for (const auto& [name, layer] : layers) {
          // An earlier output is already contained in the later cuts and the last output, so
          // adding it would count it twice. For three levels the sum is cut0 + cut1 + cut2 +
          // output2, whether or not the outputs were kept.
          if (name.starts_with("output") && name != "output" + std::to_string(levels - 1)) continue;
          const auto samples = Samples(layer);
          for (std::size_t i = 0; i < samples.size(); ++i) sum[i] += samples[i];
        }
        const auto in = Samples(input);
        for (std::size_t i = 0; i < in.size(); ++i) ASSERT_EQ(Low16(sum[i]), in[i]) << "sample " << i;
      }
    }
  }
}

TEST_P(Channelwise, NoCutsWritesOnlyTheLastOutput) {
  const ByteVector input = Stream(500);
  std::vector<std::string> names;
  SplitBands(View(input), GetParam(), BandSettings{3, false, false}, [&](const std::string& kind, int level, const ByteVector&) {
    names.push_back(kind + std::to_string(level));
    return true;
  });
  // Levels count from 0, so the last of three is 2. Comparing the whole list also shows that the
  // callback ran just once.
  EXPECT_EQ(names, std::vector<std::string>{"output2"});
}

// The parameter is the channel count, and the names end in 1ch, 2ch or 3ch.
INSTANTIATE_TEST_SUITE_P(Channels, Channelwise, testing::Values(1, 2, 3),
                         [](const testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "ch"; });

}  // namespace
