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
#include "sample_type.h"
#include "sound_files.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Files written by libsndfile from 32-bit integers (full scale 2^31) or doubles (full scale 1.0).

void WriteInts(const std::string& path, const std::vector<std::int32_t>& values, int channels, int format) {
  SF_INFO info{};
  info.channels = channels;
  info.samplerate = 44100;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  const auto frames = static_cast<sf_count_t>(values.size() / static_cast<std::size_t>(channels));
  EXPECT_EQ(sf_writef_int(file, values.data(), frames), frames);
  sf_close(file);
}

void WriteDoubles(const std::string& path, const std::vector<double>& values, int channels, int format) {
  SF_INFO info{};
  info.channels = channels;
  info.samplerate = 44100;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  const auto frames = static_cast<sf_count_t>(values.size() / static_cast<std::size_t>(channels));
  EXPECT_EQ(sf_writef_double(file, values.data(), frames), frames);
  sf_close(file);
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

}  // namespace
