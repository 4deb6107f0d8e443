// Audio files for pcmsuite's tests: written by libsndfile, or a 16-bit WAV written by hand.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>

#include <string>
#include <type_traits>
#include <vector>

#include "files.h"

// Writes interleaved `values` with libsndfile in `format`: 16-bit or 32-bit integers at their full
// scale, or doubles at +-1.0 (not clipped on the way).
template <class T>
inline void WriteSamples(const std::string& path, const std::vector<T>& values, int channels, int format,
                         int rate = 22050) {
  SF_INFO info{};
  info.channels = channels;
  info.samplerate = rate;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  const auto frames = static_cast<sf_count_t>(values.size() / static_cast<std::size_t>(channels));
  if constexpr (std::is_same_v<T, std::int16_t>) {
    EXPECT_EQ(sf_writef_short(file, values.data(), frames), frames);
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    EXPECT_EQ(sf_writef_int(file, values.data(), frames), frames);
  } else {
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_FALSE);
    EXPECT_EQ(sf_writef_double(file, values.data(), frames), frames);
  }
  sf_close(file);
}

// Writes `samples` (interleaved 16-bit little-endian) with libsndfile in `format`, at 22050 Hz.
inline void WriteWithSndfile(const std::string& path, const ByteVector& samples, int channels, int format) {
  WriteSamples(path, Samples(samples), channels, format);
}

// A 16-bit PCM WAV of the samples, its 44-byte header written by hand; with `announced` of 0 or
// more, the header announces that many frames whatever the file holds (a file cut short).
inline ByteVector Wav(const ByteVector& samples, int channels, int rate, std::int64_t announced = -1) {
  const std::uint32_t bytes = announced < 0 ? static_cast<std::uint32_t>(samples.size())
                                            : static_cast<std::uint32_t>(announced * 2 * channels);
  ByteVector wav;
  const auto put = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) wav.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  const auto text = [&](const char* t) { wav.insert(wav.end(), t, t + 4); };
  text("RIFF");
  put(36 + bytes, 4);
  text("WAVE");
  text("fmt ");
  put(16, 4);
  put(1, 2);
  put(static_cast<std::uint32_t>(channels), 2);
  put(static_cast<std::uint32_t>(rate), 4);
  put(static_cast<std::uint32_t>(rate * 2 * channels), 4);
  put(static_cast<std::uint32_t>(2 * channels), 2);
  put(16, 2);
  text("data");
  put(bytes, 4);
  wav.insert(wav.end(), samples.begin(), samples.end());
  return wav;
}
