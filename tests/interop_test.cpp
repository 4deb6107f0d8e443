// Round trips through sox and ffmpeg: a WAV made by sox becomes RAW with sox, goes through a program,
// becomes WAV again with both sox and ffmpeg, and each WAV is decoded by the other tool and by a
// plain reading of its data chunk. Every decoding must give back exactly the bytes the program wrote.
// Without sox or ffmpeg on the PATH the tests are skipped and say why.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "command.h"
#include "files.h"
#include "process.h"

namespace {

constexpr int kRate = 22050;

// The sample bytes of a PCM WAV file: the content of its "data" chunk, found by walking the chunks,
// so the extra chunks a writer may add (LIST, fact, ...) are passed over. Empty when there is none.
ByteVector WavData(const ByteVector& wav) {
  const auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(wav[at]) | static_cast<std::uint32_t>(wav[at + 1]) << 8 |
           static_cast<std::uint32_t>(wav[at + 2]) << 16 | static_cast<std::uint32_t>(wav[at + 3]) << 24;
  };
  if (wav.size() < 12 || std::memcmp(wav.data(), "RIFF", 4) != 0 || std::memcmp(wav.data() + 8, "WAVE", 4) != 0)
    return {};
  std::size_t at = 12;
  while (at + 8 <= wav.size()) {
    const std::size_t size = u32(at + 4);
    if (std::memcmp(wav.data() + at, "data", 4) == 0) {
      const std::size_t end = std::min(wav.size(), at + 8 + size);
      return ByteVector(wav.begin() + static_cast<std::ptrdiff_t>(at + 8), wav.begin() + static_cast<std::ptrdiff_t>(end));
    }
    at += 8 + size + (size & 1);
  }
  return {};
}

std::vector<std::string> SoxRaw(int channels) {
  return {"-t", "raw", "-r", std::to_string(kRate), "-e", "signed-integer", "-b", "16", "-c", std::to_string(channels),
          "-L"};
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Case {
  std::string program;
  std::vector<std::string> args;     // run in the scratch folder, reading in.raw
  std::vector<std::string> outputs;  // the files it writes there
  int channels;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.program; }

const Case kCases[] = {
    {"pcmsmooth", {"-i", "in.raw", "-o", "out.raw", "-z", "40"}, {"out.raw"}, 2},
    {"pcmdetail", {"-i", "in.raw", "-o", "out.raw", "-z", "40"}, {"out.raw"}, 1},
    {"pcmgain", {"-i", "in.raw", "-o", "out.raw", "-a", "0.5"}, {"out.raw"}, 1},
    {"pcmstretch", {"-I", "in.raw", "-O", "out.raw", "-C", "1"}, {"out.raw"}, 1},
    {"pcmbands", {"-i", "in.raw", "-l", "2", "-c", "2"}, {"output0.raw", "output1.raw", "cut0.raw", "cut1.raw"}, 2},
};

class Interop : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    for (const char* tool : {"sox", "ffmpeg"}) {
      if (FindOnPath(tool).empty()) {
        GTEST_SKIP() << "interop skipped: " << tool << " is not installed (Debian package " << tool
                     << "; .ci/run installs it)";
      }
    }
  }

  // Runs a command that must succeed.
  void Must(const std::vector<std::string>& argv) {
    const CommandResult r = RunCommand(argv);
    ASSERT_EQ(r.exitcode, 0) << r.line << "\n" << r.err;
  }

  // A WAV file of `channels` channels from sox: a rising sweep that swells and fades, so that every
  // program has cycles of many lengths and loud and quiet parts to work on.
  void MakeSourceWav(const std::string& wav, int channels) {
    Must({"sox", "-R", "-n", "-r", std::to_string(kRate), "-b", "16", "-e", "signed-integer", "-c",
          std::to_string(channels), wav, "synth", "0.4", "sine", "100-5000", "tremolo", "4", "90", "vol", "0.9"});
  }

  TempDir dir_;
};

TEST_P(Interop, SoxAndFfmpegReadBackWhatTheProgramWrote) {
  const Case& c = GetParam();
  const std::string source = dir_ / "source.wav", in = dir_ / "in.raw";
  MakeSourceWav(source, c.channels);
  Must(Join(Join({"sox", "-D", source}, SoxRaw(c.channels)), {in}));
  const ByteVector input = ReadFileBytes(in);
  ASSERT_EQ(input, WavData(ReadFileBytes(source))) << "sox's RAW differs from the samples of its own WAV";
  ASSERT_GT(input.size(), 1000u);

  const ProgramResult run = RunProgram(c.program, c.args, "", dir_.path());
  ASSERT_EQ(run.exitcode, 0) << run.out << run.err;

  const std::string ch = std::to_string(c.channels);
  for (const std::string& output : c.outputs) {
    SCOPED_TRACE(output);
    const ByteVector written = ReadFileBytes(dir_ / output);
    ASSERT_FALSE(written.empty());
    ASSERT_EQ(written.size() % (2 * static_cast<std::size_t>(c.channels)), 0u) << "not whole sample frames";

    const std::string soxwav = dir_ / ("sox-" + output + ".wav"), ffwav = dir_ / ("ff-" + output + ".wav");
    Must(Join(Join({"sox", "-D"}, SoxRaw(c.channels)), {dir_ / output, soxwav}));
    Must({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "s16le", "-ar",
          std::to_string(kRate), "-ac", ch, "-i", dir_ / output, "-c:a", "pcm_s16le", ffwav});

    // Each tool's WAV, decoded by the other tool and read directly.
    const std::string bysox = dir_ / "decoded-by-sox.raw", byff = dir_ / "decoded-by-ffmpeg.raw";
    Must(Join(Join({"sox", "-D", ffwav}, {"-t", "raw", "-e", "signed-integer", "-b", "16", "-L"}), {bysox}));
    Must({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", soxwav, "-f", "s16le", "-c:a",
          "pcm_s16le", byff});
    EXPECT_EQ(ReadFileBytes(bysox), written) << "ffmpeg's WAV, decoded by sox";
    EXPECT_EQ(ReadFileBytes(byff), written) << "sox's WAV, decoded by ffmpeg";
    EXPECT_EQ(WavData(ReadFileBytes(soxwav)), written) << "the data chunk of sox's WAV";
    EXPECT_EQ(WavData(ReadFileBytes(ffwav)), written) << "the data chunk of ffmpeg's WAV";
  }
}

INSTANTIATE_TEST_SUITE_P(EachProgram, Interop, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.program; });

}  // namespace
