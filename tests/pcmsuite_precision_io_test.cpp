// Reading and writing at a recording's own precision: the reader's samples at 16-bit, 32-bit and
// double against the stored values (and against its 16-bit read of the same input), the writer's
// conversions against a literal per-sample rule, its WAV headers against what libsndfile and sox
// read back, and the choice of an output's depth.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <random>
#include <thread>

#include "audio_io.h"
#include "audio_reader.h"
#include "audio_writer.h"
#include "files.h"
#include "output_file.h"
#include "sink.h"
#include "sample_type.h"
#include "sound_files.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Files written by libsndfile from 32-bit integers (full scale 2^31) or doubles (full scale 1.0).

void WriteInts(const std::string& path, const std::vector<std::int32_t>& values, int channels, int format) {
  WriteSamples(path, values, channels, format, 44100);
}

void WriteDoubles(const std::string& path, const std::vector<double>& values, int channels, int format) {
  WriteSamples(path, values, channels, format, 44100);
}

// Random 32-bit samples on the grid of `bits` (the low bits 0), full-scale values among them.
std::vector<std::int32_t> RandomOnGrid(std::mt19937& rng, std::size_t count, int bits) {
  std::vector<std::int32_t> values(count);
  const std::uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : ~((1u << (32 - bits)) - 1u);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t pick = rng() % 8;
    const std::uint32_t raw = pick == 0 ? 0x80000000u : pick == 1 ? 0x7FFFFFFFu : pick == 2 ? 0u : static_cast<std::uint32_t>(rng());
    values[i] = static_cast<std::int32_t>(raw & mask);
  }
  return values;
}

// A tone with a little noise, 16-bit, which FLAC packs into many frames.
ByteVector Tone16(std::size_t frames, int channels) {
  std::vector<std::int16_t> values;
  std::mt19937 rng(5);
  for (std::size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      values.push_back(static_cast<std::int16_t>(std::lround(12000.0 * std::sin(0.01 * static_cast<double>(i) * (c + 1))) +
                                                 static_cast<int>(rng() % 64) - 32));
  return Raw(values);
}

struct ReadBack {
  bool ok = false;
  std::string reason;
  StreamInfo info;
  ByteVector bytes;
  std::int64_t frames = 0, clipped = 0, lost = 0;
};

// Reads all of `path` at `format`, in blocks of random sizes, into buffers that are not always
// aligned for the samples.
ReadBack ReadAll(const std::string& path, SampleFormat format, std::uint32_t seed, bool raw = false, int rawchannels = 1) {
  std::mt19937 rng(seed);
  AudioReader reader;
  ReadBack r;
  if (!reader.Open(path, raw, RawLayout{rawchannels, 44100}, r.reason)) return r;
  reader.SetSampleFormat(format);
  r.info = reader.Info();
  const std::int64_t frame = SampleBytes(format) * r.info.channels;
  std::vector<std::uint8_t> block(9000 * static_cast<std::size_t>(frame) + 8);
  for (;;) {
    const std::int64_t frames = rng() % 3 == 0 ? 1 + rng() % 3 : 1 + rng() % 9000;
    const std::size_t skew = rng() % 2 == 0 ? 0 : 1 + rng() % 7;
    const std::int64_t n = reader.Read(block.data() + skew, frames * frame + static_cast<std::int64_t>(rng() % 3), r.reason);
    if (n < 0) return r;
    if (n == 0) break;
    EXPECT_EQ(n % frame, 0);
    r.bytes.insert(r.bytes.end(), block.begin() + static_cast<std::ptrdiff_t>(skew), block.begin() + static_cast<std::ptrdiff_t>(skew + static_cast<std::size_t>(n)));
  }
  r.ok = true;
  r.frames = reader.FramesRead();
  r.clipped = reader.ClippedSamples();
  r.lost = reader.LostFrames();
  return r;
}

template <class T>
std::vector<T> Values(const ByteVector& bytes) {
  std::vector<T> values(bytes.size() / sizeof(T));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
  return values;
}

// Runs `feed` writing `bytes` into a pipe while `read` reads it as /dev/fd/N.
template <class Read>
auto ThroughPipe(const ByteVector& bytes, Read read) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  std::thread feed([&] {
    for (std::size_t at = 0; at < bytes.size();) {
      const ssize_t n = write(fds[1], bytes.data() + at, std::min<std::size_t>(bytes.size() - at, 5000));
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    close(fds[1]);
  });
  auto result = read("/dev/fd/" + std::to_string(fds[0]));
  feed.join();
  close(fds[0]);
  return result;
}

// ---------------------------------------------------------------------------------------------
// Reading

TEST(PrecisionRead, EachEncodingHasItsFormatAndDepth) {
  struct Case {
    int format;
    SampleFormat precision;
    const char* depth;
  };
  const Case cases[] = {
      {SF_FORMAT_WAV | SF_FORMAT_PCM_U8, SampleFormat::Int16, "16"},   {SF_FORMAT_WAV | SF_FORMAT_PCM_16, SampleFormat::Int16, "16"},
      {SF_FORMAT_WAV | SF_FORMAT_ULAW, SampleFormat::Int16, "16"},     {SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, SampleFormat::Int16, "16"},
      {SF_FORMAT_WAV | SF_FORMAT_PCM_24, SampleFormat::Int32, "24"},   {SF_FORMAT_FLAC | SF_FORMAT_PCM_24, SampleFormat::Int32, "24"},
      {SF_FORMAT_AIFF | SF_FORMAT_PCM_32, SampleFormat::Int32, "32"},  {SF_FORMAT_WAV | SF_FORMAT_FLOAT, SampleFormat::Double, "float"},
      {SF_FORMAT_WAV | SF_FORMAT_DOUBLE, SampleFormat::Double, "float"}, {SF_FORMAT_OGG | SF_FORMAT_VORBIS, SampleFormat::Double, ""},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.format);
    const std::string path = dir / "in";
    WriteWithSndfile(path, Tone16(3000, 2), 2, c.format);
    AudioReader reader;
    std::string reason;
    ASSERT_TRUE(reader.Open(path, false, RawLayout{}, reason)) << reason;
    EXPECT_EQ(reader.Info().precision, c.precision);
    EXPECT_EQ(reader.Info().depth, c.depth);
  }
  WriteFileBytes(dir / "in.raw", Tone16(10, 1));
  AudioReader reader;
  std::string reason;
  ASSERT_TRUE(reader.Open(dir / "in.raw", true, RawLayout{}, reason));
  EXPECT_EQ(reader.Info().precision, SampleFormat::Int16);
  EXPECT_EQ(reader.Info().depth, "16");
}

// Inputs of 16 bits or fewer: at 32-bit and at double, exactly the 16-bit read widened, whatever
// the path (samples read as stored, RAW, decoded, a piped WAV of unknown length, a damaged FLAC
// read on past its damage) and the blocks.
TEST(PrecisionRead, NarrowInputsGiveThe16BitReadWidened) {
  TempDir dir;
  const ByteVector tone = Tone16(60000, 2);
  WriteWithSndfile(dir / "a.wav", tone, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  WriteWithSndfile(dir / "b.wav", tone, 2, SF_FORMAT_WAV | SF_FORMAT_ULAW);
  WriteWithSndfile(dir / "c.aiff", tone, 2, SF_FORMAT_AIFF | SF_FORMAT_PCM_S8);
  WriteWithSndfile(dir / "d.flac", tone, 2, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  WriteFileBytes(dir / "e.raw", ByteVector(tone.begin(), tone.end() - 3));  // a partial last frame
  ByteVector flac = ReadFileBytes(dir / "d.flac");
  for (std::size_t i = flac.size() / 2; i < flac.size() / 2 + 200; ++i) flac[i] ^= 0x5A;
  WriteFileBytes(dir / "f.flac", flac);
  ByteVector unknown = Wav(tone, 2, 44100);
  std::fill(unknown.begin() + 4, unknown.begin() + 8, 0xFF);
  std::fill(unknown.begin() + 40, unknown.begin() + 44, 0xFF);

  for (const char* name : {"a.wav", "b.wav", "c.aiff", "d.flac", "e.raw", "f.flac", "pipe"}) {
    SCOPED_TRACE(name);
    const bool raw = std::string(name) == "e.raw";
    const auto read = [&](SampleFormat format, std::uint32_t seed) {
      if (std::string(name) == "pipe")
        return ThroughPipe(unknown, [&](const std::string& path) { return ReadAll(path, format, seed); });
      return ReadAll(dir / name, format, seed, raw, 2);
    };
    const ReadBack r16 = read(SampleFormat::Int16, 1);
    ASSERT_TRUE(r16.ok) << r16.reason;
    ASSERT_EQ(r16.frames, 60000 - (raw ? 1 : 0));
    if (std::string(name) == "f.flac") {
      EXPECT_GT(r16.lost, 0);
    }
    const std::vector<std::int16_t> narrow = Values<std::int16_t>(r16.bytes);
    for (std::uint32_t seed : {2u, 3u}) {
      const ReadBack r32 = read(SampleFormat::Int32, seed), rd = read(SampleFormat::Double, seed + 10);
      ASSERT_TRUE(r32.ok && rd.ok) << r32.reason << rd.reason;
      EXPECT_EQ(r32.frames, r16.frames);
      EXPECT_EQ(rd.lost, r16.lost);
      const std::vector<std::int32_t> wide = Values<std::int32_t>(r32.bytes);
      const std::vector<double> doubles = Values<double>(rd.bytes);
      ASSERT_EQ(wide.size(), narrow.size());
      ASSERT_EQ(doubles.size(), narrow.size());
      for (std::size_t i = 0; i < narrow.size(); ++i) {
        ASSERT_EQ(wide[i], narrow[i] * 65536) << i;
        ASSERT_EQ(doubles[i], narrow[i] / 32768.0) << i;
      }
    }
  }
}

// 24-bit and 32-bit inputs: the stored values at 32-bit (a 24-bit value in the top 24 bits), the
// same over 2^31 at double, on a file and on a pipe.
TEST(PrecisionRead, WideInputsGiveTheirStoredValues) {
  std::mt19937 rng(11);
  struct Case {
    int format;
    int bits;
  };
  for (const Case c : {Case{SF_FORMAT_WAV | SF_FORMAT_PCM_24, 24}, Case{SF_FORMAT_WAV | SF_FORMAT_PCM_32, 32},
                       Case{SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 24}, Case{SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 24}}) {
    for (int channels : {1, 3}) {
      SCOPED_TRACE(testing::Message() << std::hex << c.format << std::dec << ", " << channels << " channels");
      TempDir dir;
      const std::vector<std::int32_t> values = RandomOnGrid(rng, 20001u * static_cast<std::size_t>(channels), c.bits);
      WriteInts(dir / "in", values, channels, c.format);
      const ReadBack r32 = ReadAll(dir / "in", SampleFormat::Int32, 4);
      const ReadBack rd = ReadAll(dir / "in", SampleFormat::Double, 5);
      ASSERT_TRUE(r32.ok && rd.ok) << r32.reason << rd.reason;
      EXPECT_EQ(Values<std::int32_t>(r32.bytes), values);
      const std::vector<double> doubles = Values<double>(rd.bytes);
      ASSERT_EQ(doubles.size(), values.size());
      for (std::size_t i = 0; i < values.size(); ++i) ASSERT_EQ(doubles[i], values[i] / 2147483648.0) << i;
      if ((c.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC) {
        const ReadBack piped = ThroughPipe(ReadFileBytes(dir / "in"), [](const std::string& path) { return ReadAll(path, SampleFormat::Int32, 6); });
        ASSERT_TRUE(piped.ok) << piped.reason;
        EXPECT_EQ(Values<std::int32_t>(piped.bytes), values);
      }
    }
  }
}

// Float samples beyond full scale: kept at double, clipped and counted at the integer formats.
TEST(PrecisionRead, FloatsBeyondFullScaleAreKeptOnlyAtDouble) {
  const std::vector<double> values = {0.0, 0.25, -0.5, 1.0, -1.0, 1.5, -2.0, 0.999, 3.0, -1.0000001};
  for (int format : {SF_FORMAT_WAV | SF_FORMAT_FLOAT, SF_FORMAT_WAV | SF_FORMAT_DOUBLE}) {
    TempDir dir;
    WriteDoubles(dir / "in.wav", values, 1, format);
    const ReadBack rd = ReadAll(dir / "in.wav", SampleFormat::Double, 1);
    ASSERT_TRUE(rd.ok);
    const std::vector<double> doubles = Values<double>(rd.bytes);
    ASSERT_EQ(doubles.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
      EXPECT_EQ(doubles[i], (format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT ? static_cast<double>(static_cast<float>(values[i])) : values[i]);
    EXPECT_EQ(rd.clipped, 0);
    const ReadBack r32 = ReadAll(dir / "in.wav", SampleFormat::Int32, 1);
    const ReadBack r16 = ReadAll(dir / "in.wav", SampleFormat::Int16, 1);
    EXPECT_EQ(r32.clipped, 4);
    EXPECT_EQ(r16.clipped, 4);
    const std::vector<std::int32_t> wide = Values<std::int32_t>(r32.bytes);
    const std::vector<std::int32_t> expected = {0, 1 << 29, -(1 << 30), 2147483647, -2147483647 - 1, 2147483647, -2147483647 - 1,
                                                static_cast<std::int32_t>(std::nearbyint(doubles[7] * 2147483648.0)),
                                                2147483647, -2147483647 - 1};
    EXPECT_EQ(wide, expected);
  }
}

// ---------------------------------------------------------------------------------------------
// Writing

// Samples of `format` as bytes.
template <class T>
ByteVector BytesOf(const std::vector<T>& values) {
  ByteVector bytes(values.size() * sizeof(T));
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// Hands `bytes` to `writer` in pieces of random sizes (split samples and frames among them), or
// whole when `seed` is 0.
bool WriteInPieces(AudioWriter& writer, const ByteVector& bytes, std::uint32_t seed) {
  std::mt19937 rng(seed);
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t n = seed == 0 ? bytes.size() : std::min<std::size_t>(bytes.size() - at, rng() % 3 == 0 ? rng() % 9 : rng() % 20000);
    if (!writer.Write(Bytes(bytes.data() + at, n))) return false;
    at += n;
  }
  return true;
}

// RAW output of `bytes` (samples of `from`) stored at `to`, in pieces cut by `seed`.
ByteVector RawOutput(const ByteVector& bytes, SampleFormat from, OutputDepth to, bool dither, std::uint32_t seed,
                     std::int64_t* clipped = nullptr) {
  VectorSink sink;
  AudioWriter writer;
  std::string reason;
  writer.SetSamples(from, to, dither);
  EXPECT_TRUE(writer.Start(OutputTarget{&sink, -1, false, nullptr}, 2, 44100, *FormatForType("raw"), std::nullopt, reason));
  EXPECT_TRUE(WriteInPieces(writer, bytes, seed));
  EXPECT_TRUE(writer.Finish(reason)) << reason;
  if (clipped != nullptr) *clipped = writer.ClippedSamples();
  return sink.bytes;
}

// A stored sample of `to` at `at`, in steps of its own (floats as they are).
double StoredAt(const ByteVector& bytes, std::size_t i, OutputDepth to) {
  const std::uint8_t* at = bytes.data() + i * static_cast<std::size_t>(DepthBytes(to));
  switch (to) {
    case OutputDepth::Bits16: return LoadSampleOf<std::int16_t>(at);
    case OutputDepth::Bits24: return static_cast<std::int32_t>(static_cast<std::uint32_t>(at[0]) << 8 | static_cast<std::uint32_t>(at[1]) << 16 |
                                                               static_cast<std::uint32_t>(at[2]) << 24) / 256;
    case OutputDepth::Bits32: return LoadSampleOf<std::int32_t>(at);
    case OutputDepth::Float: {
      float f;
      std::memcpy(&f, at, 4);
      return f;
    }
    case OutputDepth::Double: return LoadSampleOf<double>(at);
  }
  return 0;
}

// The value of sample `i` of `bytes` (of `from`) in steps of `to` (full scale for floats).
double InStepsOf(const ByteVector& bytes, std::size_t i, SampleFormat from, OutputDepth to) {
  const double full = to == OutputDepth::Bits16 ? 32768.0 : to == OutputDepth::Bits24 ? 8388608.0 : to == OutputDepth::Bits32 ? 2147483648.0 : 1.0;
  const std::uint8_t* at = bytes.data() + i * static_cast<std::size_t>(SampleBytes(from));
  switch (from) {
    case SampleFormat::Int16: return LoadSampleOf<std::int16_t>(at) / 32768.0 * full;
    case SampleFormat::Int32: return LoadSampleOf<std::int32_t>(at) / 2147483648.0 * full;
    case SampleFormat::Double: return LoadSampleOf<double>(at) * full;
  }
  return 0;
}

const OutputDepth kDepths[] = {OutputDepth::Bits16, OutputDepth::Bits24, OutputDepth::Bits32, OutputDepth::Float, OutputDepth::Double};

// Random samples of `from`: full scale, silence, values on the 16-bit and 24-bit grids, any values;
// doubles a little beyond full scale at times.
ByteVector RandomSamples(std::mt19937& rng, SampleFormat from, std::size_t count) {
  if (from == SampleFormat::Int16) return RandomStream(rng, 2 * count);
  if (from == SampleFormat::Int32) {
    std::vector<std::int32_t> values = RandomOnGrid(rng, count, 32);
    for (auto& v : values)
      if (rng() % 4 == 0) v = static_cast<std::int32_t>(static_cast<std::uint32_t>(v) & (rng() % 2 ? 0xFFFF0000u : 0xFFFFFF00u));
    return BytesOf(values);
  }
  std::vector<double> values(count);
  std::uniform_real_distribution<double> any(-1.0, 1.0);
  for (auto& v : values) {
    const std::uint32_t pick = rng() % 8;
    v = pick == 0 ? 1.0 : pick == 1 ? -1.0 : pick == 2 ? 0.0 : pick == 3 ? std::round(any(rng) * 32768.0) / 32768.0 : any(rng);
  }
  return BytesOf(values);
}

// Every conversion, in pieces of random sizes: the same bytes as written whole (the dither noise
// goes by the sample's place, not by the blocks); widening exact; reducing to the nearest value
// without dither and within 1.5 steps with it; values on the output's grid kept as they are.
TEST(PrecisionWrite, EveryConversionIsExactOrWithinItsStep) {
  std::mt19937 rng(21);
  for (SampleFormat from : {SampleFormat::Int16, SampleFormat::Int32, SampleFormat::Double}) {
    const ByteVector in = RandomSamples(rng, from, 40000);
    const std::size_t count = in.size() / static_cast<std::size_t>(SampleBytes(from));
    for (OutputDepth to : kDepths) {
      for (bool dither : {true, false}) {
        SCOPED_TRACE(testing::Message() << FormatName(from) << " to " << DepthName(to) << (dither ? " with dither" : ""));
        const ByteVector whole = RawOutput(in, from, to, dither, 0);
        ASSERT_EQ(whole.size(), count * static_cast<std::size_t>(DepthBytes(to)));
        for (std::uint32_t seed : {1u, 2u}) ASSERT_EQ(RawOutput(in, from, to, dither, seed), whole) << "pieces " << seed;
        const bool floats = to == OutputDepth::Float || to == OutputDepth::Double;
        for (std::size_t i = 0; i < count; ++i) {
          const double value = InStepsOf(in, i, from, to), stored = StoredAt(whole, i, to);
          if (floats) {
            ASSERT_EQ(stored, to == OutputDepth::Float ? static_cast<double>(static_cast<float>(value)) : value) << i;
            continue;
          }
          const double top = to == OutputDepth::Bits16 ? 32767 : to == OutputDepth::Bits24 ? 8388607 : 2147483647;
          const double kept = std::clamp(value, -top - 1, top);
          if (std::floor(value) == value) {
            ASSERT_EQ(stored, kept) << i << ": on the grid";
          } else if (!dither) {
            ASSERT_LE(std::abs(stored - kept), 0.5 + 1e-9) << i << ": " << value;
          } else {
            ASSERT_LT(std::abs(stored - kept), 1.5) << i << ": " << value;
          }
        }
      }
    }
  }
}

// A DC offset reduced with dither: the mean error is near 0 whatever the offset's fraction, and
// its variance near 1/4 step^2 (1/12 of the rounding plus 1/6 of the triangular noise), the same
// for every fraction (the noise does not follow the signal); without dither the error is the
// fraction itself. Checked for 32-bit to 16-bit, 32-bit to 24-bit and double to 16-bit.
TEST(PrecisionWrite, DitherLeavesNoMeanErrorAndAQuarterStepOfNoise) {
  constexpr std::size_t kCount = 200000;
  for (const double fraction : {0.1, 0.25, 0.5, 0.73, 0.9}) {
    for (const auto& [from, to] : {std::pair{SampleFormat::Int32, OutputDepth::Bits16}, std::pair{SampleFormat::Int32, OutputDepth::Bits24},
                                  std::pair{SampleFormat::Double, OutputDepth::Bits16}}) {
      SCOPED_TRACE(testing::Message() << FormatName(from) << " to " << DepthName(to) << ", fraction " << fraction);
      const double step = to == OutputDepth::Bits16 ? 65536.0 : 256.0;
      const double level = 1000.0 + fraction;  // in steps of the output
      const ByteVector in = from == SampleFormat::Int32
                                ? BytesOf(std::vector<std::int32_t>(kCount, static_cast<std::int32_t>(level * step)))
                                : BytesOf(std::vector<double>(kCount, level / 32768.0));
      const ByteVector out = RawOutput(in, from, to, true, 3);
      double sum = 0, squares = 0;
      for (std::size_t i = 0; i < kCount; ++i) {
        const double error = StoredAt(out, i, to) - level;
        sum += error;
        squares += error * error;
      }
      const double mean = sum / kCount, variance = squares / kCount - mean * mean;
      EXPECT_LT(std::abs(mean), 0.01);
      EXPECT_NEAR(variance, 0.25, 0.01);
      const ByteVector plain = RawOutput(in, from, to, false, 3);
      EXPECT_EQ(StoredAt(plain, 7, to), std::floor(level + 0.5)) << "the nearest, a half up";
    }
  }
}

// Values beyond full scale: clipped and counted at integer depths (not-a-number as 0), kept at
// float depths; a 32-bit source at full scale is never counted.
TEST(PrecisionWrite, ValuesBeyondFullScaleAreClippedAndCounted) {
  const std::vector<double> values = {1.5, -2.0, std::nan(""), 1.0, -1.0, 0.5, 1.0000001};
  const ByteVector in = BytesOf(values);
  std::int64_t clipped = 0;
  const ByteVector b16 = RawOutput(in, SampleFormat::Double, OutputDepth::Bits16, true, 0, &clipped);
  EXPECT_EQ(clipped, 4);
  EXPECT_EQ(Values<std::int16_t>(b16), (std::vector<std::int16_t>{32767, -32768, 0, 32767, -32768, 16384, 32767}));
  const ByteVector b32 = RawOutput(in, SampleFormat::Double, OutputDepth::Bits32, true, 0, &clipped);
  EXPECT_EQ(clipped, 4);
  EXPECT_EQ(Values<std::int32_t>(b32), (std::vector<std::int32_t>{2147483647, -2147483647 - 1, 0, 2147483647, -2147483647 - 1, 1 << 30, 2147483647}));
  const ByteVector f = RawOutput(in, SampleFormat::Double, OutputDepth::Float, true, 0, &clipped);
  EXPECT_EQ(clipped, 1) << "only the not-a-number";
  EXPECT_EQ(Values<float>(f)[0], 1.5f);
  EXPECT_EQ(Values<float>(f)[1], -2.0f);
  const ByteVector full = BytesOf(std::vector<std::int32_t>{2147483647, -2147483647 - 1, 2147483647 - 1000});
  const ByteVector r16 = RawOutput(full, SampleFormat::Int32, OutputDepth::Bits16, true, 0, &clipped);
  EXPECT_EQ(clipped, 0);
  EXPECT_EQ(Values<std::int16_t>(r16), (std::vector<std::int16_t>{32767, -32768, 32767}));
}

struct Kind {
  const char* extension;
  OutputDepth depth;
};

// Writes `bytes` of `from` to `path` through OutputPlace, stored at `depth`.
std::string WriteFile(const std::string& path, const ByteVector& bytes, SampleFormat from, OutputDepth depth, int channels,
                      const AudioFormat& format, bool announce, std::uint32_t seed) {
  OutputPlace place;
  AudioWriter writer;
  std::string reason;
  writer.SetSamples(from, depth, true);
  if (!place.Open(path, reason)) return reason;
  if (!writer.Start(place.Target(), channels, 48000, format, announce ? std::optional<std::uint64_t>(bytes.size()) : std::nullopt, reason))
    return reason;
  if (!WriteInPieces(writer, bytes, seed) || !writer.Finish(reason) || !place.Commit(reason)) return reason.empty() ? "write" : reason;
  return "";
}

// The samples a depth keeps exactly, as `from`: random values on the depth's grid within full scale.
ByteVector ExactFor(std::mt19937& rng, SampleFormat from, OutputDepth depth, std::size_t count) {
  const int bits = depth == OutputDepth::Bits16 ? 16 : depth == OutputDepth::Bits24 || depth == OutputDepth::Float ? 24 : 32;
  const std::vector<std::int32_t> ints = RandomOnGrid(rng, count, from == SampleFormat::Int16 ? 16 : bits);
  if (from == SampleFormat::Int32) return BytesOf(ints);
  if (from == SampleFormat::Int16) {
    std::vector<std::int16_t> narrow(count);
    for (std::size_t i = 0; i < count; ++i) narrow[i] = static_cast<std::int16_t>(ints[i] / 65536);
    return BytesOf(narrow);
  }
  std::vector<double> doubles(count);
  for (std::size_t i = 0; i < count; ++i) doubles[i] = ints[i] / 2147483648.0;
  return BytesOf(doubles);
}

// Files of every depth each container holds, on 1 and 3 channels, their length known beforehand or
// not: libsndfile's reading of them, and ours at the writer's sample format, give back exactly
// the samples written (values the depth keeps); the header says the depth.
TEST(PrecisionWrite, FilesReadBackExactlyWhatWasWritten) {
  std::mt19937 rng(31);
  const Kind kinds[] = {{"wav", OutputDepth::Bits16}, {"wav", OutputDepth::Bits24},  {"wav", OutputDepth::Bits32},
                        {"wav", OutputDepth::Float},  {"wav", OutputDepth::Double},  {"flac", OutputDepth::Bits16},
                        {"flac", OutputDepth::Bits24}, {"aiff", OutputDepth::Bits24}, {"caf", OutputDepth::Float},
                        {"rf64", OutputDepth::Bits32}};
  const int subtypes[] = {SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_PCM_32, SF_FORMAT_FLOAT, SF_FORMAT_DOUBLE};
  for (const Kind& kind : kinds) {
    for (SampleFormat from : {SampleFormat::Int16, SampleFormat::Int32, SampleFormat::Double}) {
      for (int channels : {1, 3}) {
        for (bool announce : {false, true}) {
          SCOPED_TRACE(testing::Message() << kind.extension << " " << DepthName(kind.depth) << " from " << FormatName(from) << ", "
                                          << channels << " channels" << (announce ? ", announced" : ""));
          TempDir dir;
          const std::string path = dir / (std::string("out.") + kind.extension);
          const ByteVector in = ExactFor(rng, from, kind.depth, 3001u * static_cast<std::size_t>(channels));
          ASSERT_EQ(WriteFile(path, in, from, kind.depth, channels, *FormatForType(kind.extension), announce, 7), "");
          SF_INFO info{};
          SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
          ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
          sf_close(file);
          EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, subtypes[static_cast<int>(kind.depth)]);
          EXPECT_EQ(info.channels, channels);
          EXPECT_EQ(info.frames, 3001);
          const ReadBack back = ReadAll(path, from, 8);
          ASSERT_TRUE(back.ok) << back.reason;
          EXPECT_EQ(back.bytes, in);
          EXPECT_EQ(back.clipped, 0);
        }
      }
    }
  }
}

// The bytes of a WAV of `in` (samples of `from`) written to a pipe at `depth`, its length announced
// or not.
ByteVector WavOnAPipe(const ByteVector& in, SampleFormat from, OutputDepth depth, int channels, bool announce) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  ByteVector wav;
  std::thread drain([&] {
    std::uint8_t block[65536];
    for (ssize_t n; (n = read(fds[0], block, sizeof block)) > 0;) wav.insert(wav.end(), block, block + n);
  });
  {
    DescriptorSink sink(fds[1]);
    AudioWriter writer;
    std::string reason;
    writer.SetSamples(from, depth, true);
    EXPECT_TRUE(writer.Start(OutputTarget{&sink, fds[1], false, DescriptorSink::ErrorOf}, channels, 48000, *FormatForType("wav"),
                             announce ? std::optional<std::uint64_t>(in.size()) : std::nullopt, reason))
        << reason;
    EXPECT_TRUE(WriteInPieces(writer, in, 9));
    EXPECT_TRUE(writer.Finish(reason)) << reason;
  }
  close(fds[1]);
  drain.join();
  close(fds[0]);
  return wav;
}

// A format that keeps no depth takes the samples of every format as they come: a tone written to
// OGG Vorbis from 16-bit, 32-bit and double samples decodes close to the tone each time. A depth a
// container cannot hold is refused.
TEST(PrecisionWrite, LossyOutputTakesEveryFormatAndAContainerRefusesADepthItLacks) {
  constexpr std::size_t kFrames = 20000;
  std::vector<double> tone(kFrames);
  for (std::size_t i = 0; i < kFrames; ++i) tone[i] = 0.5 * std::sin(0.05 * static_cast<double>(i));
  std::vector<std::int16_t> narrow(kFrames);
  std::vector<std::int32_t> wide(kFrames);
  for (std::size_t i = 0; i < kFrames; ++i) {
    narrow[i] = static_cast<std::int16_t>(std::lround(tone[i] * 32768.0));
    wide[i] = static_cast<std::int32_t>(std::lround(tone[i] * 2147483648.0));
  }
  const std::pair<SampleFormat, ByteVector> inputs[] = {
      {SampleFormat::Int16, BytesOf(narrow)}, {SampleFormat::Int32, BytesOf(wide)}, {SampleFormat::Double, BytesOf(tone)}};
  for (const auto& [from, in] : inputs) {
    SCOPED_TRACE(FormatName(from));
    TempDir dir;
    ASSERT_EQ(WriteFile(dir / "out.ogg", in, from, OutputDepth::Bits24, 1, *FormatForType("ogg"), false, 4), "");
    const ReadBack back = ReadAll(dir / "out.ogg", SampleFormat::Double, 5);
    ASSERT_TRUE(back.ok) << back.reason;
    const std::vector<double> decoded = Values<double>(back.bytes);
    ASSERT_GE(decoded.size(), kFrames / 2);
    double error = 0;
    for (std::size_t i = 1000; i < kFrames / 2; ++i) error += (decoded[i] - tone[i]) * (decoded[i] - tone[i]);
    EXPECT_LT(std::sqrt(error / (kFrames / 2 - 1000)), 0.02);
  }
  TempDir dir;
  EXPECT_EQ(WriteFile(dir / "out.flac", inputs[2].second, SampleFormat::Double, OutputDepth::Float, 1, *FormatForType("flac"), false, 0),
            "cannot write flac of float samples with 1 channels at 48000 Hz");
}

// A WAV on a pipe, its length announced or not, of every depth: read back (from a file of the
// bytes, and through a pipe) exactly as written; the announced one says its length in the header.
TEST(PrecisionWrite, APipedWavReadsBackAtEveryDepth) {
  std::mt19937 rng(41);
  for (OutputDepth depth : kDepths) {
    for (int channels : {2, 3}) {
      for (bool announce : {false, true}) {
        SCOPED_TRACE(testing::Message() << DepthName(depth) << ", " << channels << " channels" << (announce ? ", announced" : ""));
        const ByteVector in = ExactFor(rng, SampleFormat::Int32, depth, 5000u * static_cast<std::size_t>(channels));
        const ByteVector wav = WavOnAPipe(in, SampleFormat::Int32, depth, channels, announce);
        const std::size_t header = WavHeaderBytes(channels, depth);
        ASSERT_EQ(wav.size(), header + in.size() / 4 * static_cast<std::size_t>(DepthBytes(depth)));
        const std::uint32_t datasize = static_cast<std::uint32_t>(wav[header - 4]) | static_cast<std::uint32_t>(wav[header - 3]) << 8 |
                                       static_cast<std::uint32_t>(wav[header - 2]) << 16 | static_cast<std::uint32_t>(wav[header - 1]) << 24;
        EXPECT_EQ(datasize, announce ? wav.size() - header : 0xFFFFFFFFu);
        const ReadBack piped = ThroughPipe(wav, [](const std::string& path) { return ReadAll(path, SampleFormat::Int32, 10); });
        ASSERT_TRUE(piped.ok) << piped.reason;
        EXPECT_EQ(piped.bytes, in);
        if (announce) {
          TempDir dir;
          WriteFileBytes(dir / "out.wav", wav);
          const ReadBack filed = ReadAll(dir / "out.wav", SampleFormat::Int32, 11);
          EXPECT_EQ(filed.bytes, in);
        }
      }
    }
  }
}

// Past the limit of a plain WAV the output becomes RF64 at every depth (rewritten at the end, or so
// from the start when announced), and reads back exactly.
TEST(PrecisionWrite, ALongWavBecomesRf64AtEveryDepth) {
  std::mt19937 rng(51);
  SetWavLimitForTests(20000);
  for (OutputDepth depth : kDepths) {
    for (bool announce : {false, true}) {
      SCOPED_TRACE(testing::Message() << DepthName(depth) << (announce ? ", announced" : ""));
      TempDir dir;
      const ByteVector in = ExactFor(rng, SampleFormat::Double, depth, 2 * 9000);
      ASSERT_EQ(WriteFile(dir / "out.wav", in, SampleFormat::Double, depth, 2, *FormatForType("wav"), announce, 12), "");
      const ByteVector file = ReadFileBytes(dir / "out.wav");
      EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RF64");
      EXPECT_EQ(file.size(), Rf64HeaderBytes(2, depth) + 2 * 9000 * static_cast<std::size_t>(DepthBytes(depth)));
      const ReadBack back = ReadAll(dir / "out.wav", SampleFormat::Double, 13);
      EXPECT_EQ(back.bytes, in);
    }
  }
  SetWavLimitForTests(~std::uint64_t{0});
}

// A 24-bit and 32-bit WAV header is the one libsndfile writes for the same samples.
TEST(PrecisionWrite, IntegerWavHeadersAreLibsndfiles) {
  std::mt19937 rng(61);
  for (OutputDepth depth : {OutputDepth::Bits24, OutputDepth::Bits32}) {
    for (int channels : {1, 2}) {
      TempDir dir;
      const std::vector<std::int32_t> values = RandomOnGrid(rng, 100u * static_cast<std::size_t>(channels), depth == OutputDepth::Bits24 ? 24 : 32);
      ASSERT_EQ(WriteFile(dir / "ours.wav", BytesOf(values), SampleFormat::Int32, depth, channels, *FormatForType("wav"), false, 1), "");
      SF_INFO info{};
      info.channels = channels;
      info.samplerate = 48000;
      info.format = SF_FORMAT_WAV | (depth == OutputDepth::Bits24 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_32);
      SNDFILE* file = sf_open((dir / "theirs.wav").c_str(), SFM_WRITE, &info);
      ASSERT_NE(file, nullptr);
      sf_writef_int(file, values.data(), 100);
      sf_close(file);
      EXPECT_EQ(ReadFileBytes(dir / "ours.wav"), ReadFileBytes(dir / "theirs.wav")) << DepthName(depth) << ", " << channels;
    }
  }
}

// sox reads every kind of WAV written, on a file and from a pipe, without a warning, and soxi
// sees its depth and length.
TEST(PrecisionWriteSox, EveryWavReadsWithoutAWarning) {
  std::mt19937 rng(71);
  for (OutputDepth depth : kDepths) {
    for (int channels : {1, 2, 3}) {
      for (bool announce : {false, true}) {
        SCOPED_TRACE(testing::Message() << DepthName(depth) << ", " << channels << " channels" << (announce ? ", announced" : ""));
        TempDir dir;
        const ByteVector in = RandomSamples(rng, SampleFormat::Double, 4000u * static_cast<std::size_t>(channels));
        ASSERT_EQ(WriteFile(dir / "out.wav", in, SampleFormat::Double, depth, channels, *FormatForType("wav"), announce, 3), "");
        const auto run = [](const std::string& command) {
          std::string text;
          FILE* pipe = popen((command + " 2>&1").c_str(), "r");
          char line[512];
          while (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr) text += line;
          if (pipe != nullptr) pclose(pipe);
          return text;
        };
        const std::string file = dir / "out.wav";
        const std::string said = run("sox -V2 '" + file + "' -n");
        EXPECT_EQ(said.find("WARN"), std::string::npos) << said;
        EXPECT_EQ(said.find("FAIL"), std::string::npos) << said;
        const std::string piped = run("cat '" + file + "' | sox -V2 -t wav - -n");
        EXPECT_EQ(piped.find("WARN"), std::string::npos) << piped;
        const int bits = 8 * DepthBytes(depth);
        EXPECT_EQ(run("soxi -b '" + file + "'"), std::to_string(bits) + "\n");
        EXPECT_EQ(run("soxi -s '" + file + "'"), "4000\n");
        // Written to a pipe: its length announced, or "unknown", which sox reads to the end (with a
        // warning of its own that the stream ended before the 4 GiB the size says).
        WriteFileBytes(dir / "piped.wav", WavOnAPipe(in, SampleFormat::Double, depth, channels, announce));
        const std::string stats = run("cat '" + dir / "piped.wav" + "' | sox -V2 -t wav - -n stat");
        if (announce) {
          EXPECT_EQ(stats.find("WARN"), std::string::npos) << stats;
        }
        const std::size_t count = stats.find("Samples read:");
        ASSERT_NE(count, std::string::npos) << stats;
        EXPECT_EQ(std::strtol(stats.c_str() + count + 13, nullptr, 10), 4000 * channels) << stats;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The depth an output is written at

TEST(OutputDepthChoice, InputDepthAndFormatGiveTheDepth) {
  struct Case {
    const char* input;  // the input's --bits spelling, "raw", "double" or "lossy"
    const char* output;
    const char* bits;  // --bits, or "" for none
    OutputDepth expected;
    const char* note;
  };
  const Case cases[] = {
      {"16", "wav", "", OutputDepth::Bits16, ""},
      {"24", "wav", "", OutputDepth::Bits24, ""},
      {"24", "flac", "", OutputDepth::Bits24, ""},
      {"32", "wav", "", OutputDepth::Bits32, ""},
      {"32", "flac", "", OutputDepth::Bits24, "FLAC holds no 32-bit samples: written as 24-bit"},
      {"float", "wav", "", OutputDepth::Float, ""},
      {"float", "flac", "", OutputDepth::Bits24, "FLAC holds no float samples: written as 24-bit"},
      {"float", "aiff", "", OutputDepth::Float, ""},
      {"double", "wav", "", OutputDepth::Double, ""},
      {"double", "flac", "", OutputDepth::Bits24, "FLAC holds no 64-bit float samples: written as 24-bit"},
      {"24", "voc", "", OutputDepth::Bits16, "VOC holds no 24-bit samples: written as 16-bit"},
      {"lossy", "wav", "", OutputDepth::Bits16, ""},
      {"raw", "wav", "", OutputDepth::Bits16, ""},
      {"24", "raw", "", OutputDepth::Bits16, ""},
      {"24", "raw", "float", OutputDepth::Float, ""},
      {"24", "ogg", "", OutputDepth::Bits16, ""},
      {"float", "opus", "", OutputDepth::Bits16, ""},
      {"16", "ogg", "24", OutputDepth::Bits16, "OGG keeps no sample depth: --bits 24 has no effect"},
      {"16", "wav", "24", OutputDepth::Bits24, ""},
      {"float", "wav", "16", OutputDepth::Bits16, ""},
      {"16", "flac", "float", OutputDepth::Bits24, "FLAC holds no float samples: written as 24-bit"},
      {"16", "flac", "32", OutputDepth::Bits24, "FLAC holds no 32-bit samples: written as 24-bit"},
      {"24", "au", "32", OutputDepth::Bits32, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.input << " to " << c.output << " --bits '" << c.bits << "'");
    StreamInfo input;
    const std::string kind = c.input;
    input.format = kind == "raw" ? AudioFormat{0, "raw"} : *FormatForType("wav");
    input.depth = kind == "lossy" ? "" : kind == "double" ? "float" : kind == "raw" ? "16" : kind;
    input.samplekind = kind == "double" ? "64-bit float" : "";
    std::string note = "stale", reason;
    const std::optional<OutputDepth> depth = ChooseOutputDepth(input, *FormatForType(c.output), *c.bits ? std::optional<std::string>(c.bits) : std::nullopt, note, reason);
    ASSERT_TRUE(depth) << reason;
    EXPECT_EQ(*depth, c.expected);
    EXPECT_EQ(note, c.note);
  }
  StreamInfo input;
  std::string note, reason;
  EXPECT_FALSE(ChooseOutputDepth(input, *FormatForType("wav"), std::string("20"), note, reason));
  EXPECT_EQ(reason, "--bits takes 16, 24, 32 or float, not '20'");
}

}  // namespace
