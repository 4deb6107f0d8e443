// A WAV output that passes what a plain WAV's 32-bit sizes hold becomes RF64: written so from the
// start when its length is known beforehand, else rewritten at the end with its samples moved on.
// The limit is lowered here so that small files try both ways; libsndfile reads what is written.
// Below the limit the output stays the plain WAV (pcmsuite_audio_io_test compares it byte for byte
// with libsndfile's).
#include <gtest/gtest.h>
#include <sndfile.h>

#include <random>

#include "audio_writer.h"
#include "files.h"
#include "output_file.h"

namespace {

struct Written {
  int format = 0;
  int channels = 0;
  ByteVector samples;
};

Written ReadWithSndfile(const std::string& path) {
  SF_INFO info{};
  Written w;
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
  if (file == nullptr) return w;
  std::vector<std::int16_t> values(static_cast<std::size_t>(info.frames * info.channels));
  EXPECT_EQ(sf_readf_short(file, values.data(), info.frames), info.frames);
  sf_close(file);
  w.format = info.format;
  w.channels = info.channels;
  w.samples = Raw(values);
  return w;
}

// Writes `samples` to `path` through OutputPlace, in uneven pieces; `announce` tells the length beforehand.
void WriteWav(const std::string& path, const ByteVector& samples, int channels, bool announce) {
  OutputPlace place;
  AudioWriter writer;
  std::string reason;
  ASSERT_TRUE(place.Open(path, reason)) << reason;
  ASSERT_TRUE(writer.Start(place.Target(), channels, 48000, *FormatForType("wav"),
                           announce ? std::optional<std::uint64_t>(samples.size()) : std::nullopt, reason))
      << reason;
  for (std::size_t at = 0; at < samples.size(); at += 999)
    ASSERT_TRUE(writer.Write(Bytes(samples.data() + at, std::min<std::size_t>(999, samples.size() - at))));
  ASSERT_TRUE(writer.Finish(reason)) << reason;
  ASSERT_TRUE(place.Commit(reason)) << reason;
}

TEST(PcmsuiteRf64, AWavPastTheLimitIsRf64WithEverySample) {
  SetWavLimitForTests(10000);
  std::mt19937 rng(64);
  for (const int channels : {1, 2}) {
    for (const std::size_t bytes : {std::size_t{9996}, std::size_t{10000}, std::size_t{10004}, std::size_t{123456}}) {
      for (const bool announce : {false, true}) {
        SCOPED_TRACE(testing::Message() << channels << " channels, " << bytes << " bytes, " << (announce ? "announced" : "streamed"));
        TempDir dir;
        const ByteVector samples = RandomStream(rng, bytes - bytes % (2 * static_cast<std::size_t>(channels)));
        WriteWav(dir / "out.wav", samples, channels, announce);
        const Written w = ReadWithSndfile(dir / "out.wav");
        const bool rf64 = samples.size() > 10000;
        EXPECT_EQ(w.format & SF_FORMAT_TYPEMASK, rf64 ? SF_FORMAT_RF64 : SF_FORMAT_WAV);
        EXPECT_EQ(w.channels, channels);
        EXPECT_EQ(w.samples, samples);
        const ByteVector file = ReadFileBytes(dir / "out.wav");
        EXPECT_EQ(file.size(), samples.size() + (rf64 ? kRf64HeaderBytes : 44u));
      }
    }
  }
  SetWavLimitForTests(~std::uint64_t{0});
}

}  // namespace
