// pcmsuite at the recording's own precision: what each input format is processed and written as,
// detail clipping (never wrapping) with its note, smooth + detail giving back the input exactly at
// 32 bits, a quiet 24-bit tone keeping its level, dither that repeats itself, and chains at 32
// bits equal to the same effects run one after another.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <random>

#include "files.h"
#include "process.h"
#include "sound_files.h"

namespace {

using Words = std::vector<std::string>;

// A file's samples as libsndfile gives them: integers filling 32 bits, or doubles at +-1.0.
struct Audio {
  int format = 0;
  int channels = 0;
  std::vector<std::int32_t> ints;
  std::vector<double> doubles;
};

Audio ReadAudio(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
  Audio audio{info.format, info.channels, {}, {}};
  if (file == nullptr) return audio;
  const auto count = static_cast<std::size_t>(info.frames * info.channels);
  audio.ints.resize(count);
  audio.doubles.resize(count);
  sf_command(file, SFC_SET_SCALE_FLOAT_INT_READ, nullptr, SF_FALSE);
  EXPECT_EQ(sf_readf_int(file, audio.ints.data(), info.frames), info.frames);
  sf_seek(file, 0, SEEK_SET);
  EXPECT_EQ(sf_readf_double(file, audio.doubles.data(), info.frames), info.frames);
  sf_close(file);
  return audio;
}

// Loud stretches, quiet ones and silence, as integers filling 32 bits whose low `dropped` bits are 0.
std::vector<std::int32_t> Recording(std::size_t samples, int dropped, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::int32_t> values(samples);
  for (std::size_t i = 0; i < samples; ++i) {
    const double loud = (i / 4000) % 3 == 0 ? 0.001 : (i / 4000) % 3 == 1 ? 0.97 : 0.0;
    const double wave = std::sin(0.05 * static_cast<double>(i)) + std::uniform_real_distribution<double>(-0.3, 0.3)(random);
    const double value = std::clamp(loud * wave, -1.0, 1.0) * 2147483647.0;
    values[i] = static_cast<std::int32_t>(static_cast<std::int64_t>(value) >> dropped << dropped);
  }
  return values;
}

std::string Subtype(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_16: return "16";
    case SF_FORMAT_PCM_24: return "24";
    case SF_FORMAT_PCM_32: return "32";
    case SF_FORMAT_FLOAT: return "float";
    case SF_FORMAT_DOUBLE: return "double";
  }
  return "other";
}

ProgramResult Suite(const Words& words) { return RunProgram("pcmsuite", words); }

// What an input is written as by default, and with --bits.
struct DepthCase {
  int informat;
  const char* output;
  Words options;
  const char* depth;
  const char* note;  // in the run's standard error, or "" for none
};

const DepthCase kDepths[] = {
    {SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.wav", {}, "16", ""},
    {SF_FORMAT_WAV | SF_FORMAT_PCM_24, "out.wav", {}, "24", ""},
    {SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "out.wav", {}, "24", ""},
    {SF_FORMAT_WAV | SF_FORMAT_PCM_32, "out.wav", {}, "32", ""},
    {SF_FORMAT_WAV | SF_FORMAT_FLOAT, "out.wav", {}, "float", ""},
    {SF_FORMAT_WAV | SF_FORMAT_FLOAT, "out.flac", {}, "24", "FLAC"},
    {SF_FORMAT_WAV | SF_FORMAT_PCM_24, "out.wav", {"--bits", "16"}, "16", ""},
    {SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.wav", {"--bits", "float"}, "float", ""},
    {SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "out.flac", {"--bits", "32"}, "24", "FLAC"},
};

TEST(Precision, EachInputIsWrittenAtItsOwnDepthUnlessTold) {
  for (const DepthCase& c : kDepths) {
    TempDir dir;
    const std::string in = dir / ((c.informat & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC ? "in.flac" : "in.wav");
    WriteSamples(in, Recording(6000, 8, 1), 1, c.informat);
    Words words{"smooth", "--width", "8"};
    words.insert(words.end(), c.options.begin(), c.options.end());
    words.insert(words.end(), {in, dir / c.output});
    const ProgramResult r = Suite(words);
    ASSERT_EQ(r.exitcode, 0) << r.err;
    EXPECT_EQ(Subtype(ReadAudio(dir / c.output).format), c.depth) << Subtype(c.informat) << " -> " << c.output;
    if (*c.note == '\0') {
      EXPECT_EQ(r.err, "") << Subtype(c.informat) << " -> " << c.output;
    } else {
      EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
    }
  }
}

// detail on hot material: each sample is the sample less smooth's, clipped to full scale where
// it passes it (16 bits wraps no sample around), the clipped ones counted in one note.
TEST(Precision, DetailClipsWhatPassesFullScaleAndSaysHowMany) {
  for (const int format : {SF_FORMAT_PCM_16, SF_FORMAT_PCM_32}) {
    TempDir dir;
    std::vector<std::int32_t> square(8000);
    for (std::size_t i = 0; i < square.size(); ++i) square[i] = i % 7 < 5 ? 2140000000 : -2140000000;
    if (format == SF_FORMAT_PCM_16)
      for (std::int32_t& v : square) v = v / 65536 * 65536;
    WriteSamples(dir / "in.wav", square, 1, SF_FORMAT_WAV | format);
    ASSERT_EQ(Suite({"smooth", "--width", "10", dir / "in.wav", dir / "smooth.wav"}).exitcode, 0);
    const ProgramResult r = Suite({"detail", "--width", "10", dir / "in.wav", dir / "detail.wav"});
    ASSERT_EQ(r.exitcode, 0) << r.err;
    const Audio input = ReadAudio(dir / "in.wav"), smooth = ReadAudio(dir / "smooth.wav"),
                detail = ReadAudio(dir / "detail.wav");
    const int shift = format == SF_FORMAT_PCM_16 ? 16 : 0;
    std::int64_t clipped = 0;
    for (std::size_t i = 0; i < input.ints.size(); ++i) {
      const std::int64_t lowest = INT32_MIN >> shift, highest = INT32_MAX >> shift;
      const std::int64_t difference = (std::int64_t{input.ints[i]} >> shift) - (smooth.ints[i] >> shift);
      const std::int64_t kept = std::clamp(difference, lowest, highest);
      clipped += kept != difference;
      ASSERT_EQ(detail.ints[i] >> shift, kept) << "sample " << i;
    }
    EXPECT_GT(clipped, 1000);
    EXPECT_EQ(r.err, "pcmsuite: " + dir / "in.wav" + ": " + std::to_string(clipped) +
                         " samples were clipped at full scale by the detail\n");
  }
}

// At 32 bits nothing is rounded: smooth + detail is the 24-bit input exactly (in stereo, with a range).
TEST(Precision, SmoothAndDetailAddUpToA24BitInputAt32Bits) {
  TempDir dir;
  const std::vector<std::int32_t> input = Recording(12000, 8, 2);
  WriteSamples(dir / "in.wav", input, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
  for (const char* effect : {"smooth", "detail"})
    ASSERT_EQ(Suite({effect, "--width", "30", "--start", "100", "--bits", "32", dir / "in.wav", dir / (std::string(effect) + ".wav")})
                  .exitcode,
              0);
  const Audio smooth = ReadAudio(dir / "smooth.wav"), detail = ReadAudio(dir / "detail.wav");
  ASSERT_EQ(Subtype(smooth.format), "32");
  ASSERT_EQ(smooth.ints.size(), input.size());
  std::size_t rounded = 0;
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (i < 2 * 100) {  // before the range both copy the input
      ASSERT_EQ(smooth.ints[i], input[i]);
      ASSERT_EQ(detail.ints[i], input[i]);
      continue;
    }
    ASSERT_EQ(std::int64_t{smooth.ints[i]} + detail.ints[i], input[i]) << "sample " << i;
    rounded += smooth.ints[i] % 256 != 0;
  }
  EXPECT_GT(rounded, input.size() / 2);  // the smoothing is kept below 24 bits
}

// A 440 Hz tone at -110 dBFS in 24 bits keeps its level through smooth --width 4 and stays 24-bit.
TEST(Precision, AQuiet24BitToneKeepsItsLevel) {
  TempDir dir;
  std::vector<double> tone(48000);
  const double amplitude = std::pow(10.0, -110.0 / 20.0) * std::sqrt(2.0);  // -110 dBFS RMS
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = amplitude * std::sin(2 * 3.141592653589793 * 440.0 * static_cast<double>(i) / 48000.0);
  WriteSamples(dir / "in.wav", tone, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
  ASSERT_EQ(Suite({"smooth", "--width", "4", dir / "in.wav", dir / "out.wav"}).exitcode, 0);
  const auto rms = [](const std::vector<double>& v) {
    double sum = 0;
    for (std::size_t i = 100; i + 100 < v.size(); ++i) sum += v[i] * v[i];
    return 10 * std::log10(sum / static_cast<double>(v.size() - 200));
  };
  const Audio in = ReadAudio(dir / "in.wav"), out = ReadAudio(dir / "out.wav");
  EXPECT_EQ(Subtype(out.format), "24");
  EXPECT_NEAR(rms(out.doubles), rms(in.doubles), 0.1);
  EXPECT_NEAR(rms(in.doubles), -110.0, 0.1);
}

// Dither is seeded: two runs give the same bytes; --no-dither rounds plainly, which differs.
TEST(Precision, DitherRepeatsItselfAndCanBeLeftOut) {
  TempDir dir;
  WriteSamples(dir / "in.wav", Recording(20000, 8, 3), 2, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
  for (const char* out : {"a.wav", "b.wav"})
    ASSERT_EQ(Suite({"smooth", "--width", "6", "--bits", "16", dir / "in.wav", dir / out}).exitcode, 0);
  ASSERT_EQ(Suite({"smooth", "--width", "6", "--bits", "16", "--no-dither", dir / "in.wav", dir / "plain.wav"}).exitcode, 0);
  EXPECT_EQ(ReadFileBytes(dir / "a.wav"), ReadFileBytes(dir / "b.wav"));
  EXPECT_NE(ReadFileBytes(dir / "a.wav"), ReadFileBytes(dir / "plain.wav"));
  // 16-bit to 16-bit changes nothing, dither or not.
  ASSERT_EQ(Suite({"smooth", "--width", "6", dir / "a.wav", dir / "again.wav"}).exitcode, 0);
  ASSERT_EQ(Suite({"smooth", "--width", "6", "--no-dither", dir / "a.wav", dir / "again-plain.wav"}).exitcode, 0);
  EXPECT_EQ(ReadFileBytes(dir / "again.wav"), ReadFileBytes(dir / "again-plain.wav"));
}

// Chains at 32 bits and in floats equal the effects run one after another through files that
// keep every bit.
TEST(Precision, ChainsKeepThePrecisionOfSeparateRuns) {
  const std::vector<Words> chains = {
      {"smooth", "--width", "12", ":", "gain", "--max-gain", "12", ":", "stretch", "--factor", "1.5"},
      {"gain", ":", "detail", "--width", "40"},
  };
  for (const int format : {SF_FORMAT_PCM_24, SF_FORMAT_FLOAT}) {
    for (const Words& chain : chains) {
      // Floats stored between separate runs move stretch's cuts where a frame sits at the level.
      if (format == SF_FORMAT_FLOAT && chain.back() == "1.5") continue;
      TempDir dir;
      const std::vector<std::int32_t> recording = Recording(16000, 8, 4);
      if (format == SF_FORMAT_FLOAT) {
        std::vector<double> scaled(recording.begin(), recording.end());
        for (double& v : scaled) v /= 2147483648.0;
        WriteSamples(dir / "in.wav", scaled, 2, SF_FORMAT_WAV | format);
      } else {
        WriteSamples(dir / "in.wav", recording, 2, SF_FORMAT_WAV | format);
      }
      const Words bits = format == SF_FORMAT_FLOAT ? Words{} : Words{"--bits", "32"};
      std::string previous = dir / "in.wav";
      Words effect;
      int step = 0;
      const auto run = [&] {
        const std::string next = dir / ("step" + std::to_string(step++) + ".wav");
        Words words = effect;
        words.insert(words.end(), bits.begin(), bits.end());
        words.insert(words.end(), {previous, next});
        ASSERT_EQ(Suite(words).exitcode, 0);
        previous = next;
        effect.clear();
      };
      for (const std::string& word : chain) {
        if (word == ":") {
          run();
        } else {
          effect.push_back(word);
        }
      }
      run();
      Words words = chain;
      words.insert(words.end(), bits.begin(), bits.end());
      words.insert(words.end(), {dir / "in.wav", dir / "chain.wav"});
      const ProgramResult r = Suite(words);
      ASSERT_EQ(r.exitcode, 0) << r.err;
      const Audio chained = ReadAudio(dir / "chain.wav"), apart = ReadAudio(previous);
      if (format == SF_FORMAT_FLOAT) {
        // Separate runs store floats between the effects; the chain keeps doubles.
        ASSERT_EQ(chained.doubles.size(), apart.doubles.size());
        for (std::size_t i = 0; i < apart.doubles.size(); ++i)
          ASSERT_NEAR(chained.doubles[i], apart.doubles[i], 1e-6 * std::max(1.0, std::abs(apart.doubles[i]))) << "sample " << i;
      } else {
        EXPECT_EQ(chained.ints, apart.ints);
      }
    }
  }
}

}  // namespace

namespace {

// info reads each input at its own precision: a 24-bit and a float file's frames, and a float
// peak above full scale, as they are.
TEST(Precision, InfoCountsEveryFormatsFramesAndLevels) {
  TempDir dir;
  std::vector<double> samples(3000, 0.25);
  samples[1234] = 1.5;  // +3.5 dBFS
  WriteSamples(dir / "float.wav", samples, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  WriteSamples(dir / "24.wav", std::vector<double>(3000, -0.5), 2, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
  const ProgramResult r = Suite({"info", dir / "float.wav", dir / "24.wav"});
  ASSERT_EQ(r.exitcode, 0) << r.err;
  EXPECT_NE(r.out.find("; 3000 frames; 0.136 s; peak 3.5 dBFS;"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("; 1500 frames; 0.068 s; peak -6.0 dBFS; RMS -6.0 dBFS"), std::string::npos) << r.out;
}

}  // namespace

namespace {

// bands on hot 16-bit material: a cut beyond full scale is clipped (not wrapped) and counted; the
// layers add up to the input wherever nothing was clipped.
TEST(Precision, BandsClipWhatPassesFullScaleAndTheLayersAddUpElsewhere) {
  TempDir dir;
  std::vector<std::int16_t> square(6000);
  for (std::size_t i = 0; i < square.size(); ++i) square[i] = i % 9 < 5 ? 32000 : -32000;
  WriteSamples(dir / "in.wav", square, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  const ProgramResult r = Suite({"bands", "--levels", "2", "--out-dir", dir / "layers", dir / "in.wav"});
  ASSERT_EQ(r.exitcode, 0) << r.err;
  const std::string tail = " samples were clipped at full scale by the bands\n";
  ASSERT_NE(r.err.find(tail), std::string::npos) << r.err;
  const std::string prefix = "pcmsuite: " + dir / "in.wav" + ": ";
  const std::int64_t clipped = std::stoll(r.err.substr(prefix.size()));
  std::vector<std::int64_t> total(square.size(), 0);
  for (const char* layer : {"cut0.wav", "cut1.wav", "output1.wav"}) {
    const Audio audio = ReadAudio(dir / (std::string("layers/") + layer));
    ASSERT_EQ(audio.ints.size(), square.size());
    for (std::size_t i = 0; i < square.size(); ++i) total[i] += audio.ints[i] >> 16;
  }
  std::int64_t off = 0;
  for (std::size_t i = 0; i < square.size(); ++i) off += total[i] != square[i];
  EXPECT_GT(clipped, 0);
  EXPECT_GT(off, 0);
  EXPECT_LE(off, clipped);
}

}  // namespace
