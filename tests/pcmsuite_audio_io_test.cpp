// pcmsuite's reading of 16-bit PCM as it is stored against libsndfile's decoding of the same file:
// the same samples, layout and description for every container, channel count and length, for
// files cut short inside their data, and for files that are read through the decoder anyway.
// Also the written WAV against libsndfile's own for the same samples.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <random>

#include "audio_io.h"
#include "audio_reader.h"
#include "audio_writer.h"
#include "files.h"
#include "sound_files.h"

namespace {

struct Read {
  bool ok = false;
  ByteVector samples;
  int channels = 0, rate = 0;
  std::string description, reason;
  bool converted = false;
};

Read ReadWith(const std::string& path, StoredRead how) {
  AudioReader reader;
  Read r;
  r.ok = reader.Open(path, false, RawLayout{}, r.reason, how);
  if (!r.ok) return r;
  std::vector<std::uint8_t> block(4096);
  std::int64_t n = 0;
  while ((n = reader.Read(block.data(), static_cast<std::int64_t>(block.size()), r.reason)) > 0)
    r.samples.insert(r.samples.end(), block.begin(), block.begin() + n);
  r.ok = n == 0;
  r.channels = reader.Info().channels;
  r.rate = reader.Info().rate;
  r.description = reader.Info().description;
  r.converted = reader.Info().converted;
  return r;
}

void ExpectSameRead(const Read& stored, const Read& decoded) {
  EXPECT_EQ(stored.ok, decoded.ok);
  EXPECT_EQ(stored.reason, decoded.reason);
  EXPECT_EQ(stored.samples, decoded.samples);
  EXPECT_EQ(stored.channels, decoded.channels);
  EXPECT_EQ(stored.rate, decoded.rate);
  EXPECT_EQ(stored.description, decoded.description);
  EXPECT_EQ(stored.converted, decoded.converted);
}

struct Container {
  const char* extension;
  int format;
};

const Container kContainers[] = {
    {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},   {"w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16},
    {"rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16}, {"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
    {"caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16},   {"au", SF_FORMAT_AU | SF_FORMAT_PCM_16},
    {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16}, {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
    {"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE},
};

TEST(PcmsuiteRead, StoredSamplesReadAsTheDecoderGivesThem) {
  std::mt19937 rng(77);
  for (const Container& c : kContainers) {
    for (int channels : {1, 2, 3}) {
      for (std::size_t frames : {0u, 1u, 7u, 4097u, 70001u}) {
        SCOPED_TRACE(testing::Message() << c.extension << " " << std::hex << c.format << std::dec << ", " << channels
                                        << " channels, " << frames << " frames");
        TempDir dir;
        const std::string path = dir / (std::string("in.") + c.extension);
        const ByteVector samples = RandomStream(rng, 2 * frames * static_cast<std::size_t>(channels));
        WriteWithSndfile(path, samples, channels, c.format);
        const Read stored = ReadWith(path, StoredRead::AsStored);
        ExpectSameRead(stored, ReadWith(path, StoredRead::Decoded));
        if (frames == 0 && (c.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC) continue;  // libsndfile reads no empty FLAC
        ASSERT_TRUE(stored.ok) << stored.reason;
        EXPECT_EQ(stored.channels, channels);
        if ((c.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16) {
          EXPECT_EQ(stored.samples, samples);
        }
      }
    }
  }
}

TEST(PcmsuiteRead, FilesCutShortInsideTheirSamplesReadAlike) {
  std::mt19937 rng(78);
  for (const Container& c : {kContainers[0], kContainers[1], kContainers[3]}) {
    for (int channels : {1, 2, 3}) {
      TempDir dir;
      const std::string path = dir / (std::string("in.") + c.extension);
      WriteWithSndfile(path, RandomStream(rng, 2000 * 2 * static_cast<std::size_t>(channels)), channels, c.format);
      const ByteVector whole = ReadFileBytes(path);
      for (std::size_t cut : {1u, 2u, 3u, 5u, 1001u}) {
        SCOPED_TRACE(testing::Message() << c.extension << ", " << channels << " channels, " << cut << " bytes cut");
        WriteFileBytes(path, ByteVector(whole.begin(), whole.end() - static_cast<std::ptrdiff_t>(cut)));
        ExpectSameRead(ReadWith(path, StoredRead::AsStored), ReadWith(path, StoredRead::Decoded));
      }
    }
  }
}

// libsndfile's extensible WAV of PCM samples without its fact chunk (after the 40-byte fmt chunk),
// which PCM does not need, and without the speaker places it guesses for some channel counts (6:
// 5.1): the header pcmsuite writes for more than two channels, which says no places.
ByteVector WithoutFact(ByteVector wav) {
  constexpr std::size_t kFact = 12 + 8 + 40;
  if (wav.size() < kFact + 12 || std::string(wav.begin() + kFact, wav.begin() + kFact + 4) != "fact") return wav;
  std::fill(wav.begin() + 40, wav.begin() + 44, 0);
  wav.erase(wav.begin() + kFact, wav.begin() + kFact + 12);
  const std::uint32_t riff = (static_cast<std::uint32_t>(wav[4]) | static_cast<std::uint32_t>(wav[5]) << 8 |
                              static_cast<std::uint32_t>(wav[6]) << 16 | static_cast<std::uint32_t>(wav[7]) << 24) - 12;
  for (int i = 0; i < 4; ++i) wav[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(riff >> (8 * i));
  return wav;
}

// For one or two channels a plain WAV, for more an extensible one, as libsndfile writes them.
TEST(PcmsuiteWrite, WavIsWhatLibsndfileWritesForTheSameSamples) {
  std::mt19937 rng(79);
  const AudioFormat wav = *FormatForType("wav");
  for (int channels : {1, 2, 3, 6}) {
    for (std::size_t frames : {0u, 1u, 999u}) {
      SCOPED_TRACE(testing::Message() << channels << " channels, " << frames << " frames");
      TempDir dir;
      const ByteVector samples = RandomStream(rng, 2 * frames * static_cast<std::size_t>(channels));
      WriteWithSndfile(dir / "theirs.wav", samples, channels, channels > 2 ? SF_FORMAT_WAVEX | SF_FORMAT_PCM_16 : wav.sndfile);
      for (bool streamed : {false, true}) {
        const std::string ours = dir / "ours.wav";
        const int fd = open(ours.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        std::string reason;
        const Bytes bytes(samples.data(), samples.size());
        bool ok = false;
        if (streamed) {  // a length not known beforehand, the samples in uneven pieces: the header made at the end
          DescriptorSink sink(fd);
          AudioWriter writer;
          ok = writer.Start(OutputTarget{&sink, fd, true, DescriptorSink::ErrorOf}, channels, 22050, wav, std::nullopt, reason);
          for (std::size_t at = 0; ok && at < bytes.size(); at += 7) ok = writer.Write(bytes.subspan(at, std::min<std::size_t>(7, bytes.size() - at)));
          ok = ok && writer.Finish(reason);
        } else {  // the length known beforehand, the samples in one piece
          DescriptorSink sink(fd);
          AudioWriter writer;
          ok = writer.Start(OutputTarget{&sink, fd, true, DescriptorSink::ErrorOf}, channels, 22050, wav, bytes.size(), reason) &&
               writer.Write(bytes) && writer.Finish(reason);
        }
        close(fd);
        ASSERT_TRUE(ok) << reason;
        EXPECT_EQ(ReadFileBytes(ours), WithoutFact(ReadFileBytes(dir / "theirs.wav"))) << (streamed ? "streamed" : "whole");
      }
    }
  }
}

}  // namespace
