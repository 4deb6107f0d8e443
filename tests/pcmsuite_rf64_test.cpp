// A WAV output that passes what a plain WAV's 32-bit sizes hold becomes RF64: written so from the
// start when its length is known beforehand, else rewritten at the end with its samples moved on.
// The limit is lowered here so that small files try both ways; libsndfile reads what is written.
// Below the limit the output stays the plain WAV (pcmsuite_audio_io_test compares it byte for byte
// with libsndfile's). Whatever the input, pcmsuite's WAV output is that plain WAV (extensible only
// for more than two channels), with its length in the header on a pipe too when it is known.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <random>

#include "audio_writer.h"
#include "command.h"
#include "files.h"
#include "output_file.h"
#include "process.h"
#include "sound_files.h"

namespace {

struct Written {
  int format = 0;
  int channels = 0;
  ByteVector samples;
  std::string title;
};

Written ReadWithSndfile(const std::string& path) {
  SF_INFO info{};
  Written w;
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
  if (file == nullptr) return w;
  std::vector<std::int16_t> values(static_cast<std::size_t>(info.frames * info.channels));
  EXPECT_EQ(sf_readf_short(file, values.data(), info.frames), info.frames);
  if (const char* title = sf_get_string(file, SF_STR_TITLE)) w.title = title;
  sf_close(file);
  w.format = info.format;
  w.channels = info.channels;
  w.samples = Raw(values);
  return w;
}

// Writes `samples` to `path` through OutputPlace, in uneven pieces; `announce` tells the length
// beforehand; a `title` is a tag.
void WriteWav(const std::string& path, const ByteVector& samples, int channels, bool announce, const std::string& title = "") {
  OutputPlace place;
  AudioWriter writer;
  std::string reason;
  if (!title.empty()) writer.SetTags({{"title", title}});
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
  for (const int channels : {1, 2, 3}) {
    for (const std::size_t bytes : {std::size_t{9996}, std::size_t{10000}, std::size_t{10004}, std::size_t{123456}}) {
      for (const bool announce : {false, true}) {
        for (const std::string title : {"", "A title"}) {
          SCOPED_TRACE(testing::Message() << channels << " channels, " << bytes << " bytes, "
                                          << (announce ? "announced" : "streamed") << (title.empty() ? "" : ", tagged"));
          TempDir dir;
          const ByteVector samples = RandomStream(rng, bytes - bytes % (2 * static_cast<std::size_t>(channels)));
          WriteWav(dir / "out.wav", samples, channels, announce, title);
          const Written w = ReadWithSndfile(dir / "out.wav");
          // The limit counts the samples; a header of 44 bytes and a LIST of 28 (INAM "A title").
          const std::size_t list = title.empty() ? 0 : 28;
          const bool rf64 = samples.size() > std::min<std::size_t>(10000, 0xFFFFFFFFu - 36 - list);
          const int wav = channels > 2 ? SF_FORMAT_WAVEX : SF_FORMAT_WAV;
          EXPECT_EQ(w.format & SF_FORMAT_TYPEMASK, rf64 ? SF_FORMAT_RF64 : wav);
          EXPECT_EQ(w.channels, channels);
          EXPECT_EQ(w.samples, samples);
          if (!rf64) {
            EXPECT_EQ(w.title, title);
          }
          const ByteVector file = ReadFileBytes(dir / "out.wav");
          EXPECT_EQ(file.size(), samples.size() + (rf64 ? Rf64HeaderBytes(channels) : WavHeaderBytes(channels)) + list);
        }
      }
    }
  }
  SetWavLimitForTests(~std::uint64_t{0});
}

// Keeps every byte written, as a pipe's reader would see them.
class KeptBytes final : public ByteSink {
 public:
  bool Write(Bytes bytes) override {
    kept.insert(kept.end(), bytes.begin(), bytes.end());
    return true;
  }
  ByteVector kept;
};

std::uint64_t LittleAt(const ByteVector& bytes, std::size_t at, int size) {
  std::uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes.at(at + static_cast<std::size_t>(i));
  return value;
}

// Every size field of a WAV or RF64 header against the bytes that were written: to a pipe with
// the length known beforehand or not, to a file as plain WAV or RF64 (made so from the start or
// at the end).
TEST(PcmsuiteHeaders, EverySizeFieldIsWhatWasWritten) {
  constexpr std::uint32_t kUnknown = 0xFFFFFFFF;
  struct Case {
    const char* what;
    bool pipe;
    bool announce;
    std::size_t bytes;  // of samples, stereo
  };
  const Case cases[] = {
      {"a pipe, the length known", true, true, 4000},     {"a pipe, the length unknown", true, false, 4000},
      {"a file, announced", false, true, 4000},           {"a file, streamed", false, false, 4000},
      {"RF64 from the start", false, true, 12000},        {"RF64 at the end", false, false, 12000},
  };
  SetWavLimitForTests(10000);
  std::mt19937 rng(65);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ByteVector samples = RandomStream(rng, c.bytes);
    const std::optional<std::uint64_t> announced = c.announce ? std::optional<std::uint64_t>(c.bytes) : std::nullopt;
    ByteVector file;
    TempDir dir;
    if (c.pipe) {
      KeptBytes pipe;
      AudioWriter writer;
      std::string reason;
      ASSERT_TRUE(writer.Start(OutputTarget{&pipe, -1, false, nullptr, nullptr}, 2, 48000, *FormatForType("wav"),
                               announced, reason)) << reason;
      ASSERT_TRUE(writer.Write(Bytes(samples)));
      ASSERT_TRUE(writer.Finish(reason)) << reason;
      file = pipe.kept;
    } else {
      WriteWav(dir / "out.wav", samples, 2, c.announce);
      file = ReadFileBytes(dir / "out.wav");
    }
    const bool rf64 = c.bytes > 10000;
    const std::size_t header = rf64 ? kRf64HeaderBytes : 44;
    ASSERT_EQ(file.size(), header + c.bytes);
    EXPECT_EQ(ByteVector(file.end() - static_cast<std::ptrdiff_t>(c.bytes), file.end()), samples);
    if (rf64) {
      EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RF64");
      EXPECT_EQ(LittleAt(file, 4, 4), kUnknown);
      EXPECT_EQ(std::string(file.begin() + 12, file.begin() + 16), "ds64");
      EXPECT_EQ(LittleAt(file, 20, 8), file.size() - 8) << "the RIFF size";
      EXPECT_EQ(LittleAt(file, 28, 8), c.bytes) << "the data size";
      EXPECT_EQ(LittleAt(file, 36, 8), c.bytes / 4) << "the frames";
      EXPECT_EQ(std::string(file.begin() + 72, file.begin() + 76), "data");
      EXPECT_EQ(LittleAt(file, 76, 4), kUnknown);
    } else {
      const bool unknown = c.pipe && !c.announce;
      EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
      EXPECT_EQ(LittleAt(file, 4, 4), unknown ? kUnknown : file.size() - 8) << "the RIFF size";
      EXPECT_EQ(std::string(file.begin() + 36, file.begin() + 40), "data");
      EXPECT_EQ(LittleAt(file, 40, 4), unknown ? kUnknown : c.bytes) << "the data size";
    }
  }
  SetWavLimitForTests(~std::uint64_t{0});
}

// pcmsuite's WAV output from inputs of every kind, written to a file and to a pipe at the input's
// depth: a plain PCM WAV (format 1, a 44-byte header) for one or two channels, WAVE_FORMAT_EXTENSIBLE
// (a 40-byte fmt chunk) for more, a plain float WAV (format 3, an 18-byte fmt chunk and a fact chunk)
// for float; every size what was written, on a pipe too (the input's header gave the length), and
// the same samples either way. The input's tags are kept in a LIST chunk.
TEST(PcmsuiteHeaders, AWavOutputIsPlainAndAnnouncesItsLengthOnAPipe) {
  struct Case {
    const char* what;
    const char* name;
    int format;
    int channels;
    bool tagged;
    unsigned bits;  // of the output
  };
  const Case cases[] = {
      {"16-bit WAV", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, false, 16},
      {"24-bit extensible WAV", "in.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 2, false, 24},
      {"24-bit FLAC", "in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 1, false, 24},
      {"tagged FLAC", "in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, true, 16},
      {"AIFF", "in.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, false, 16},
      {"float WAV", "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, false, 32},
      {"3-channel 16-bit WAV", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 3, false, 16},
  };
  std::mt19937 rng(66);
  const std::string bin = ProgramPath("pcmsuite");
  for (const Case& c : cases) {
    TempDir dir;
    const std::size_t bytes = c.bits / 8 * static_cast<std::size_t>(c.channels) * 3001;
    const bool floats = (c.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT;
    ByteVector samples = RandomStream(rng, 2 * static_cast<std::size_t>(c.channels) * 3001);
    {
      SF_INFO info{};
      info.channels = c.channels;
      info.samplerate = 22050;
      info.format = c.format;
      SNDFILE* file = sf_open((dir / c.name).c_str(), SFM_WRITE, &info);
      ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
      if (c.tagged) sf_set_string(file, SF_STR_COMMENT, "made by a test");
      const std::vector<std::int16_t> values = Samples(samples);
      EXPECT_EQ(sf_write_short(file, values.data(), static_cast<sf_count_t>(values.size())), static_cast<sf_count_t>(values.size()));
      sf_close(file);
    }
    std::optional<ByteVector> samplesseen;
    for (const bool pipe : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (pipe ? " to a pipe" : " to a file"));
      const std::string line = pipe ? "cat '" + dir / c.name + "' | '" + bin + "' smooth -w 8 - - --type wav | cat > '" +
                                          dir / "out.wav" + "'"
                                    : "'" + bin + "' smooth -w 8 '" + dir / c.name + "' '" + dir / "out.wav" + "'";
      const CommandResult run = RunCommand({"bash", "-o", "pipefail", "-c", line});
      ASSERT_EQ(run.exitcode, 0) << line << "\n" << run.err;
      const ByteVector file = ReadFileBytes(dir / "out.wav");
      ASSERT_GE(file.size(), 44u);
      EXPECT_EQ(std::string(file.begin(), file.begin() + 4) + std::string(file.begin() + 8, file.begin() + 12), "RIFFWAVE");
      EXPECT_EQ(LittleAt(file, 4, 4), file.size() - 8) << "the RIFF size";
      // The chunks in order: fmt, the tags' LIST when there are tags, then data up to the end.
      std::size_t at = 12, data = 0;
      bool list = false;
      while (at + 8 <= file.size() && data == 0) {
        const std::string id(file.begin() + static_cast<std::ptrdiff_t>(at), file.begin() + static_cast<std::ptrdiff_t>(at) + 4);
        const std::uint64_t size = LittleAt(file, at + 4, 4);
        if (id == "fmt ") {
          const bool extensible = c.channels > 2;
          EXPECT_EQ(size, extensible ? 40u : floats ? 18u : 16u);
          EXPECT_EQ(LittleAt(file, at + 8, 2), extensible ? 0xFFFEu : floats ? 3u : 1u) << "the format tag";
          EXPECT_EQ(LittleAt(file, at + 10, 2), static_cast<std::uint64_t>(c.channels));
          EXPECT_EQ(LittleAt(file, at + 22, 2), c.bits) << "the bits";
          if (extensible) {
            EXPECT_EQ(LittleAt(file, at + 32, 2), 1u) << "the subformat: PCM";
          }
        } else if (id == "data") {
          data = at + 8;
          EXPECT_EQ(size, bytes) << "the data size";
        } else {
          list = list || id == "LIST";
          EXPECT_TRUE(id == "LIST" || (floats && id == "fact")) << "no chunk but fmt, LIST, fact (floats) and data";
        }
        at += 8 + size + (size & 1);
      }
      EXPECT_EQ(list, c.tagged) << "the tags in a LIST chunk, on a pipe too";
      ASSERT_NE(data, 0u);
      if (!list) {
        EXPECT_EQ(data, c.channels > 2 ? 68u : floats ? 58u : 44u) << "the header's bytes";
      }
      ASSERT_EQ(file.size(), data + bytes);
      const ByteVector written(file.begin() + static_cast<std::ptrdiff_t>(data), file.end());
      if (samplesseen) {
        EXPECT_EQ(written, *samplesseen) << "the same samples to a file and to a pipe";
      }
      samplesseen = written;
    }
  }
}

// Every output format either goes to a pipe (WAV of any input, plain or extensible, among them) or
// is refused with a way out that names other formats, never itself.
TEST(PcmsuiteHeaders, EveryFormatGoesToAPipeOrIsRefusedWithAnotherWayOut) {
  const std::string names = TypeNames() + ", ";
  std::size_t refused = 0;
  for (std::size_t at = 0, end = 0; (end = names.find(", ", at)) != std::string::npos; at = end + 2) {
    const std::string name = names.substr(at, end - at);
    SCOPED_TRACE(name);
    std::string reason;
    if (WritableToPipe(*FormatForType(name), reason)) continue;
    ++refused;
    const std::size_t wayout = reason.find("; ");
    ASSERT_NE(wayout, std::string::npos) << reason;
    EXPECT_EQ(reason.find(" " + name, wayout), std::string::npos) << reason;
    EXPECT_NE(reason.find("--type wav", wayout), std::string::npos) << reason;
  }
  EXPECT_GT(refused, 0u);
  std::string reason;
  for (const int wav : {SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_WAVEX | SF_FORMAT_PCM_16})
    EXPECT_TRUE(WritableToPipe(AudioFormat{wav, "wav"}, reason)) << reason;
}

// A piped WAV's header gives its length, passed on in the output's header; a header that says
// "unknown" (0xFFFFFFFF, or the 2 GiB placeholder some writers put on a pipe) is read to the end,
// passed on as unknown, and is not taken for a file cut short.
TEST(PcmsuiteHeaders, APipedWavsLengthIsPassedOnOrReadToTheEnd) {
  constexpr std::uint32_t kUnknown = 0xFFFFFFFF;
  std::mt19937 rng(67);
  const ByteVector samples = RandomStream(rng, 4 * 3000);
  const std::string bin = ProgramPath("pcmsuite");
  for (const std::uint32_t announced : {std::uint32_t{4 * 3000}, kUnknown, std::uint32_t{0x7FFFEFFC}}) {
    SCOPED_TRACE(testing::Message() << "data size " << announced);
    TempDir dir;
    ByteVector wav = Wav(samples, 2, 8000);
    for (const std::size_t at : {std::size_t{4}, std::size_t{40}}) {
      const std::uint64_t size = at == 4 ? (announced == kUnknown ? kUnknown : announced + 36u) : announced;
      for (int i = 0; i < 4; ++i) wav[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (8 * i));
    }
    WriteFileBytes(dir / "in.wav", wav);
    const CommandResult run = RunCommand({"bash", "-o", "pipefail", "-c",
                                          "cat '" + dir / "in.wav" + "' | '" + bin + "' smooth -w 8 - - | cat > '" + dir / "out.wav" + "'"});
    ASSERT_EQ(run.exitcode, 0) << run.err;
    EXPECT_EQ(run.err, "") << "no note of a file cut short";
    const ByteVector file = ReadFileBytes(dir / "out.wav");
    ASSERT_EQ(file.size(), 44 + samples.size());
    const bool known = announced == samples.size();
    EXPECT_EQ(LittleAt(file, 4, 4), known ? file.size() - 8 : kUnknown);
    EXPECT_EQ(LittleAt(file, 40, 4), known ? samples.size() : kUnknown);
  }
}

}  // namespace
