// pcmsuite's reading of float samples: full scale +-1.0 becomes 16-bit full scale for every
// container libsndfile writes float or double samples in, and values beyond full scale are
// clipped and counted.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <vector>

#include "audio_reader.h"
#include "files.h"

namespace {

// Builds files of known float samples with libsndfile, reads them back through AudioReader as
// 16-bit samples and compares the two. FloatFormats asks libsndfile which containers take float or
// double, so the sine test follows the installed library rather than a fixed list. In both tests
// WriteFloats must finish and close a file before ReadAll opens it, and ReadAll gathers samples,
// clip count and stream details into one Samples16 for the checks.
struct FloatFile {
  int format;
  std::string name;
};

// Every container and float encoding libsndfile writes, mono at 44100 Hz.
std::vector<FloatFile> FloatFormats() {
  std::vector<FloatFile> formats;
  int count = 0;
  sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
  for (int m = 0; m < count; ++m) {
    SF_FORMAT_INFO major{};
    major.format = m;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &major, sizeof major);
    for (const int encoding : {SF_FORMAT_FLOAT, SF_FORMAT_DOUBLE}) {
      // sf_format_check judges the whole SF_INFO, so channels and rate must be filled in as well
      // as the format.
      SF_INFO info{};
      info.channels = 1;
      info.samplerate = 44100;
      info.format = major.format | encoding;
      // RAW is left out because it has no header, and ReadAll opens its files as non-raw.
      if (sf_format_check(&info) && (major.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_RAW)
        formats.push_back({info.format, std::string(major.extension) + (encoding == SF_FORMAT_FLOAT ? "-f32." : "-f64.") +
                                            major.extension});
    }
  }
  return formats;
}

void WriteFloats(const std::string& path, int format, const std::vector<float>& values) {
  SF_INFO info{};
  info.channels = 1;
  info.samplerate = 44100;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  // The call counts frames, which equals the number of values only because the file is mono.
  EXPECT_EQ(sf_writef_float(file, values.data(), static_cast<sf_count_t>(values.size())),
            static_cast<sf_count_t>(values.size()));
  sf_close(file);
}

struct Samples16 {
  std::vector<std::int16_t> values;
  std::int64_t clipped = 0;
  bool converted = false;
  std::string kind;
};

Samples16 ReadAll(const std::string& path) {
  AudioReader reader;
  std::string reason;
  Samples16 r;
  EXPECT_TRUE(reader.Open(path, false, RawLayout{}, reason)) << reason;
  std::vector<std::uint8_t> block(4096);
  // Zero and a negative result both end the loop, so a failed read shows up as too few values.
  // Bytes pair up low byte first: 0x00, 0x80 gives 0x8000, stored as -32768.
  for (std::int64_t n; (n = reader.Read(block.data(), static_cast<std::int64_t>(block.size()), reason)) > 0;)
    for (std::int64_t i = 0; i + 1 < n; i += 2)
      r.values.push_back(static_cast<std::int16_t>(block[static_cast<std::size_t>(i)] | block[static_cast<std::size_t>(i) + 1] << 8));
  r.clipped = reader.ClippedSamples();
  r.converted = reader.Info().converted;
  r.kind = reader.Info().samplekind;
  return r;
}

TEST(PcmsuiteFloatInput, SineAtMinusSixDecibelsStaysAtMinusSixInEveryFloatContainer) {
  const std::vector<FloatFile> formats = FloatFormats();
  ASSERT_GE(formats.size(), 4u);  // WAV, AIFF, CAF, W64 at least, each in float and double
  std::vector<float> sine(5000);
  for (std::size_t i = 0; i < sine.size(); ++i) sine[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / 44100.0));
  for (const FloatFile& f : formats) {
    SCOPED_TRACE(f.name);
    TempDir dir;
    WriteFloats(dir / f.name, f.format, sine);
    const Samples16 r = ReadAll(dir / f.name);
    // Must stop the test on a mismatch, since the loop below indexes r.values by the sine's
    // length.
    ASSERT_EQ(r.values.size(), sine.size());
    int peak = 0;
    for (std::size_t i = 0; i < sine.size(); ++i) {
      // Half a step allows for rounding to the nearest integer, and the extra 1e-3 for float
      // error.
      ASSERT_NEAR(r.values[i], sine[i] * 32768.0f, 0.5f + 1e-3f) << "sample " << i;
      peak = std::max(peak, std::abs(static_cast<int>(r.values[i])));
    }
    // A peak of 16384 gives 20*log10(0.5) = -6.0206.
    EXPECT_NEAR(20.0 * std::log10(peak / 32768.0), -6.02, 0.01);
    EXPECT_EQ(r.clipped, 0);
    EXPECT_TRUE(r.converted);
    EXPECT_NE(r.kind.find("float"), std::string::npos) << r.kind;
  }
}

TEST(PcmsuiteFloatInput, ValuesBeyondFullScaleAreClippedAndCounted) {
  const std::vector<float> values = {0.0f, 1.0f, -1.0f, 1.5f, -2.0f, 0.25f, 1.0001f, -1.0001f, 0.99999f, NAN};
  // 0.99999 scales to about 32767.67 and 1.0 to 32768; both end at 32767 without counting as
  // clipped.
  const std::vector<std::int16_t> expected = {0, 32767, -32768, 32767, -32768, 8192, 32767, -32768, 32767, 0};
  for (const int format : {SF_FORMAT_WAV | SF_FORMAT_FLOAT, SF_FORMAT_CAF | SF_FORMAT_DOUBLE}) {
    TempDir dir;
    WriteFloats(dir / "hot", format, values);
    const Samples16 r = ReadAll(dir / "hot");
    EXPECT_EQ(r.values, expected);
    EXPECT_EQ(r.clipped, 5);  // 1.5, -2, 1.0001, -1.0001 and the NaN
  }
}

}  // namespace
