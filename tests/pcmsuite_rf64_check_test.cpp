// A streamed WAV output of 4 GiB and a little more (its length not known beforehand) becomes an
// RF64 file that libsndfile reads back sample for sample: the samples are moved on by the
// header's growth in blocks, the last block partial. Writes about 4.3 GB to the temporary folder
// and moves it once: labelled "check", run by `make check` or `ctest -L check`, not by `make test`.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <vector>

#include "audio_writer.h"
#include "files.h"
#include "output_file.h"
#include "command.h"
#include "process.h"

namespace {

constexpr std::uint64_t kBytes = (std::uint64_t{1} << 32) + 4 * 12345;  // stereo frames past 4 GiB
constexpr int kChannels = 2;

// The sample at index i: a pattern that a shift by any count of bytes would not keep.
std::int16_t SampleAt(std::uint64_t i) { return static_cast<std::int16_t>((i * 2654435761u) >> 13); }

TEST(PcmsuiteRf64Long, AStreamedWavPastFourGibibytesIsRf64WithEverySample) {
  TempDir dir;
  const std::string path = dir / "long.wav";
  {
    OutputPlace place;
    AudioWriter writer;
    std::string reason;
    ASSERT_TRUE(place.Open(path, reason)) << reason;
    ASSERT_TRUE(writer.Start(place.Target(), kChannels, 48000, *FormatForType("wav"), std::nullopt, reason)) << reason;
    std::vector<std::uint8_t> block(std::size_t{3} << 20);  // not a divisor of the total: the last block is partial
    for (std::uint64_t at = 0; at < kBytes;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), kBytes - at));
      for (std::size_t k = 0; k < n; k += 2) StoreSample(block.data() + k, SampleAt((at + k) / 2));
      ASSERT_TRUE(writer.Write(Bytes(block.data(), n)));
      at += n;
    }
    ASSERT_TRUE(writer.Finish(reason)) << reason;
    ASSERT_TRUE(place.Commit(reason)) << reason;
  }
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
  EXPECT_EQ(static_cast<std::uint64_t>(info.frames), kBytes / (2 * kChannels));
  std::vector<std::int16_t> values(std::size_t{1} << 20);
  std::uint64_t index = 0, wrong = 0;
  for (sf_count_t got; (got = sf_read_short(file, values.data(), static_cast<sf_count_t>(values.size()))) > 0;)
    for (sf_count_t k = 0; k < got; ++k, ++index) wrong += values[static_cast<std::size_t>(k)] != SampleAt(index) ? 1 : 0;
  sf_close(file);
  EXPECT_EQ(index, kBytes / 2);
  EXPECT_EQ(wrong, 0u);
}

// A piped WAV stream whose sizes say "unknown" (0xFFFFFFFF, as written to pipes) is read to the end
// of the stream, past the 4 GiB those sizes would announce: a crafted header, then zeros.
TEST(PcmsuiteRf64Long, APipedWavOfUnknownLengthIsReadPastFourGibibytes) {
  const std::string header = "RIFF\\xff\\xff\\xff\\xffWAVEfmt \\x10\\0\\0\\0\\x01\\0\\x02\\0\\x80\\xbb\\0\\0"
                             "\\0\\xee\\x02\\0\\x04\\0\\x10\\0data\\xff\\xff\\xff\\xff";
  const std::string line = "{ printf '" + header + "'; head -c " + std::to_string(kBytes) + " /dev/zero; } | '" +
                           ProgramPath("pcmsuite") + "' info -";
  const CommandResult r = RunCommand({"bash", "-o", "pipefail", "-c", line});
  EXPECT_EQ(r.exitcode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("; 2 channels; " + std::to_string(kBytes / 4) + " frames;"), std::string::npos) << r.out;
}

}  // namespace
