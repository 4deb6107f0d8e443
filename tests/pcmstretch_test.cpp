#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "files.h"
#include "process.h"
#include "sequence_processor.h"
#include "sequence_report.h"
#include "stretch_literal.h"
#include "window_mean.h"

namespace {

// ---------------------------------------------------------------------------------------------
// The sequence processor

struct Processed {
  bool ok;
  ByteVector bytes;
};

Processed Process(const ByteVector& data, std::int32_t channels, std::int32_t level, std::int32_t stride = 2,
                  std::int64_t bsize = -1) {
  // An allocation of exactly the stream's size, so that AddressSanitizer sees any read past it.
  const std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[data.size()]);
  std::copy(data.begin(), data.end(), exact.get());
  VectorSink sink;
  SampleWriter out(sink);
  const auto size = static_cast<std::int32_t>(bsize < 0 ? static_cast<std::int64_t>(data.size()) : bsize);
  const bool ok = ProcessData(Bytes(exact.get(), data.size()), stride, channels, size, level, out);
  return Processed{ok, sink.bytes};
}

ByteVector Stretch(const ByteVector& data, std::int32_t channels, std::int32_t level) {
  const Processed p = Process(data, channels, level);
  EXPECT_TRUE(p.ok);
  return p.bytes;
}

// A record: the sequence's samples twice, then the closing frame, one 0 per channel.
ByteVector Record(const std::vector<std::int16_t>& sequence, std::size_t channels = 1) {
  std::vector<std::int16_t> samples(sequence);
  samples.insert(samples.end(), sequence.begin(), sequence.end());
  samples.insert(samples.end(), channels, 0);
  return Raw(samples);
}

ByteVector Concat(const std::vector<ByteVector>& parts) {
  ByteVector all;
  for (const ByteVector& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::int32_t StreamLevel(const ByteVector& data) {
  return DataAverage(Bytes(data.data(), data.size()), 0, 2, static_cast<std::int64_t>(data.size()));
}

TEST(ProcessData, TwoSequencesMake32Bytes) {
  const ByteVector data = Raw({5, -5, -5, 5, 5, -5, 5});
  ASSERT_EQ(StreamLevel(data), 0) << "sum 5 over 7 samples";
  const ByteVector out = Stretch(data, 1, 0);
  EXPECT_EQ(out.size(), 32u);
  EXPECT_EQ(Samples(out), (std::vector<std::int16_t>{5, -5, -5, 5, 5, -5, -5, 5, 0, 5, -5, 5, 5, -5, 5, 0}));
  EXPECT_EQ(out, Concat({Record({5, -5, -5, 5}), Record({5, -5, 5})}));
}

TEST(ProcessData, OneSequenceMakes14BytesAndTheTailIsNotWritten) {
  const ByteVector data = Raw({5, -5, 5, -5});
  ASSERT_EQ(StreamLevel(data), 0);
  const ByteVector out = Stretch(data, 1, 0);
  EXPECT_EQ(out.size(), 14u);
  EXPECT_EQ(Samples(out), (std::vector<std::int16_t>{5, -5, 5, 5, -5, 5, 0}));
}

TEST(ProcessData, StreamsThatNeverRiseAfterFallingGiveNothing) {
  EXPECT_TRUE(Stretch(Raw({5, 6, 7, 0, 3, 9}), 1, 0).empty()) << "at or above the level";
  EXPECT_TRUE(Stretch(Raw({4, 4, 4, 4}), 1, 4).empty()) << "all equal to the level";
  EXPECT_TRUE(Stretch(Raw({9, 9, -1, -2, -3}), 1, 0).empty()) << "falls, never rises again";
  EXPECT_TRUE(Stretch(Raw({}), 1, 0).empty()) << "empty";
}

TEST(ProcessData, StereoSumWrapsTo16Bits) {
  // The frame 20000, 20000 sums to -25536 in 16 bits: mean -12768.
  const ByteVector data = Raw({20000, 20000, 1, 1});
  EXPECT_EQ(Stretch(data, 2, 0), Record({20000, 20000, 1, 1}, 2)) << "-12768 is below 0, then 1 rises above";
  EXPECT_EQ(Stretch(data, 2, -12767), Record({20000, 20000, 1, 1}, 2)) << "-12768 is below -12767";
  EXPECT_TRUE(Stretch(data, 2, -12768).empty()) << "-12768 equals the level: nothing arms";
  EXPECT_TRUE(Stretch(data, 2, -12769).empty()) << "-12768 is above -12769: nothing arms";
}

TEST(ProcessData, StereoMeanTruncatesTowardZero) {
  // The frame -3, 0 has the mean -1 (not -2).
  const ByteVector data = Raw({-3, 0, 1, 1});
  EXPECT_EQ(Stretch(data, 2, 0), Record({-3, 0, 1, 1}, 2)) << "-1 is below 0";
  EXPECT_TRUE(Stretch(data, 2, -1).empty()) << "-1 equals the level";
  EXPECT_TRUE(Stretch(Raw({-3, 0, -1, -1, 2, 2}), 2, -2).empty()) << "-1 is above -2, so nothing arms before 2";
  EXPECT_TRUE(Stretch(Raw({-4, -1, 2, 2}), 2, -2).empty()) << "-5 / 2 is -2 (not -3): equal to the level";
  EXPECT_EQ(Stretch(Raw({-4, -1, 2, 2}), 2, -1), Record({-4, -1, 2, 2}, 2)) << "-2 is below -1";
}

TEST(ProcessData, EqualFramesNeitherArmNorEnd) {
  // After -5 arms, the frames equal to the level keep the state and 5 ends the sequence.
  EXPECT_EQ(Stretch(Raw({5, -5, 0, 0, 0, 5, 7}), 1, 0), Record({5, -5, 0, 0, 0, 5}));
  // An equal frame right after a sequence end does not arm.
  EXPECT_EQ(Stretch(Raw({-1, 1, 0, 1, -1, 1}), 1, 0), Concat({Record({-1, 1}), Record({0, 1, -1, 1})}));
  // A long run of equal frames across the 64-frame blocks of the fast walk.
  std::vector<std::int16_t> samples{-1};
  samples.insert(samples.end(), 300, 0);
  samples.push_back(1);
  samples.push_back(-7);
  EXPECT_EQ(Stretch(Raw(samples), 1, 0), Record(std::vector<std::int16_t>(samples.begin(), samples.end() - 1)));
}

TEST(ProcessData, FirstSequenceHoldsTheLeadingFramesAbove) {
  EXPECT_EQ(Stretch(Raw({9, 8, -1, 3, -2}), 1, 0), Record({9, 8, -1, 3}));
}

TEST(ProcessData, ThreeChannels) {
  // Frames (-3, 1, 1) mean -1/3 = 0; (-3, -3, 1) mean -5/3 = -1; (2, 2, 2) mean 2.
  EXPECT_EQ(Stretch(Raw({-3, 1, 1, -3, -3, 1, 2, 2, 2}), 3, 0), Record({-3, 1, 1, -3, -3, 1, 2, 2, 2}, 3));
  EXPECT_TRUE(Stretch(Raw({-3, 1, 1, 2, 2, 2}), 3, 0).empty()) << "a mean of 0 does not arm";
}

TEST(ProcessData, AStereoRecordClosesWithOneFrameOfZeros) {
  // The level of 20000, 20000, 5, 5, -20000, -20000 is 10 / 6 = 1: the wrapped first frame arms,
  // (5, 5) ends the sequence, (-20000, -20000) arms again and nothing follows.
  const ByteVector data = Raw({20000, 20000, 5, 5, -20000, -20000});
  ASSERT_EQ(StreamLevel(data), 1);
  EXPECT_EQ(Samples(Stretch(data, 2, 1)), (std::vector<std::int16_t>{20000, 20000, 5, 5, 20000, 20000, 5, 5, 0, 0}));
}

TEST(ProcessData, ChannelsKeepTheirPlacesOverManyRecords) {
  // A sine on the left, silence on the right (and a third channel of its own for three): every
  // record is whole frames, so the right channel of the output stays silent and the left holds
  // the left's samples only.
  for (const std::size_t channels : {std::size_t{2}, std::size_t{3}}) {
    std::vector<std::int16_t> samples;
    for (int i = 0; i < 4000; ++i) {
      samples.push_back(static_cast<std::int16_t>(12000 * std::sin(i * 0.07)));
      samples.push_back(0);
      if (channels == 3) samples.push_back(-3);
    }
    const ByteVector data = Raw(samples);
    const std::vector<std::int16_t> out = Samples(Stretch(data, static_cast<std::int32_t>(channels), StreamLevel(data)));
    ASSERT_GT(out.size(), samples.size()) << "about twice as long";
    ASSERT_EQ(out.size() % channels, 0u) << "whole frames";
    int records = 0;
    for (std::size_t k = 0; k < out.size(); k += channels) {
      EXPECT_EQ(out[k + 1], 0) << "frame " << k / channels;
      if (channels == 3) {
        EXPECT_TRUE(out[k + 2] == -3 || (out[k] == 0 && out[k + 2] == 0)) << "frame " << k / channels;
      }
      records += out[k] == 0 && out[k + channels - 1] == 0;
    }
    EXPECT_GT(records, 20) << "many records, each closed by a frame of zeros";
  }
}

TEST(ProcessData, EmptyStreamPrintsOnlyTheTwoMessages) {
  char* text = nullptr;
  std::size_t length = 0;
  std::FILE* report = open_memstream(&text, &length);
  VectorSink sink;
  SampleWriter out(sink);
  EXPECT_TRUE(ReportedProcessData(report, Bytes(), 2, 2, 0, kNoMean, out));
  std::fclose(report);
  EXPECT_STREQ(text, "Sequence Processor...\nThis may take several minutes...\nProcessing complete...\n");
  std::free(text);
  EXPECT_TRUE(sink.bytes.empty());
}

TEST(ProcessData, ClosingBytesAreZeroWhenRecordsShrinkAndGrow) {
  // Long, short, long and mid-size records: nothing of an earlier record shows in a later one's
  // closing bytes.
  std::vector<std::int16_t> samples;
  std::vector<ByteVector> records;
  for (const int below : {40, 1, 25, 2, 300, 1}) {
    std::vector<std::int16_t> sequence(static_cast<std::size_t>(below), -7777);
    sequence.push_back(12345);
    samples.insert(samples.end(), sequence.begin(), sequence.end());
    records.push_back(Record(sequence));
  }
  EXPECT_EQ(Stretch(Raw(samples), 1, 0), Concat(records));
}

TEST(ProcessData, LastFrameMissingSamplesCountZeroAndTheSequenceStopsAtTheEnd) {
  // Stereo, three samples: the last frame is (7, missing) with the mean 7 / 2 = 3 > 0. The sequence
  // is the whole 6-byte stream, L = bsize - startloop.
  EXPECT_EQ(Stretch(Raw({-5, -5, 7}), 2, 0), Record({-5, -5, 7}, 2));
  EXPECT_EQ(Stretch(Raw({-5, -5, 7}), 2, 0).size(), 16u);
  // (-1, missing) has the mean 0: equal to the level, no end.
  EXPECT_TRUE(Stretch(Raw({-5, -5, -1}), 2, 0).empty());
  // (1, missing) has the mean 0 too (1 / 2): had the frame been dropped or the missing sample
  // been anything but 0, this would tell.
  EXPECT_TRUE(Stretch(Raw({-5, -5, 1}), 2, 0).empty());
  // Three channels, one sample in the last frame: (-9, 0, 0) mean -3 arms; nothing follows.
  EXPECT_TRUE(Stretch(Raw({1, 1, 1, -9}), 3, 0).empty());
  // A sequence of earlier frames, then the partial frame ends a second one at the end.
  EXPECT_EQ(Stretch(Raw({-4, -4, 4, 4, -6, -6, 9}), 2, 0), Concat({Record({-4, -4, 4, 4}, 2), Record({-6, -6, 9}, 2)}));
}

TEST(ProcessData, OddLastByteIsTheLowByteOfASampleEndingInZero) {
  // -5 then one byte 0x07: the sample 0x0007 (its high byte reads as 0) ends a 3-byte sequence.
  ByteVector data = Raw({-5});
  data.push_back(0x07);
  EXPECT_EQ(Stretch(data, 1, 0), (ByteVector{0xFB, 0xFF, 0x07, 0xFB, 0xFF, 0x07, 0x00, 0x00}));
  // A byte 0x80 alone is the sample 0x0080 = 128, not -32768.
  data.back() = 0x80;
  EXPECT_EQ(Stretch(data, 1, 100), (ByteVector{0xFB, 0xFF, 0x80, 0xFB, 0xFF, 0x80, 0x00, 0x00}));
  // An odd stream of one byte: one frame, nothing written.
  EXPECT_TRUE(Stretch(ByteVector{0x01}, 1, kNoMean).empty());
}

TEST(ProcessData, ReadsOnlyTheFirstBsizeBytes) {
  // The bytes after bsize are not part of the stream: they are not read, not written.
  const ByteVector data = Raw({-5, 5, -5, 5, 5, 5});
  const Processed p = Process(data, 1, 0, 2, 6);
  EXPECT_TRUE(p.ok);
  EXPECT_EQ(p.bytes, Record({-5, 5})) << "the fourth sample lies past bsize";
  // bsize 7 cuts the fourth sample to its low byte, 0x05: it still ends a sequence.
  EXPECT_EQ(Process(data, 1, 0, 2, 7).bytes, Concat({Record({-5, 5}), ByteVector{0xFB, 0xFF, 0x05, 0xFB, 0xFF, 0x05, 0, 0}}));
}

TEST(ProcessData, ChannelCountsBelowOneProcessNothing) {
  const ByteVector data = Raw({-5, 5, -5, 5});
  for (const std::int32_t channels : {0, -1, INT_MIN}) {
    const Processed p = Process(data, channels, 0);
    EXPECT_TRUE(p.ok);
    EXPECT_TRUE(p.bytes.empty()) << channels;
  }
}

TEST(ProcessData, LevelsOutside16Bits) {
  const ByteVector data = Raw({-32768, 32767, -32768, 32767});
  EXPECT_TRUE(Stretch(data, 1, INT_MIN).empty()) << "every frame above, none below";
  EXPECT_TRUE(Stretch(data, 1, INT_MAX).empty()) << "every frame below, none above";
  EXPECT_EQ(Stretch(data, 1, 32766), Concat({Record({-32768, 32767}), Record({-32768, 32767})}));
  EXPECT_TRUE(Stretch(data, 1, 32767).empty());
  EXPECT_TRUE(Stretch(data, 1, -32768).empty()) << "-32768 is equal, so nothing arms";
}

// A sink that keeps where every write came from.
class RecordingSink final : public ByteSink {
 public:
  bool Write(Bytes bytes) override {
    writes.push_back(bytes);
    total += bytes.size();
    all.insert(all.end(), bytes.begin(), bytes.end());
    return true;
  }
  std::vector<Bytes> writes;
  std::size_t total = 0;
  ByteVector all;
};

TEST(ProcessData, ALongSequenceIsWrittenStraightFromTheStream) {
  // One sequence as long as the whole 2.25 MiB stream: both copies are handed to the sink from
  // the stream itself, so no second copy of it is ever made; the closing frame follows.
  for (const std::int32_t channels : {1, 2, 9}) {
    std::vector<std::int16_t> samples(9 << 17, 0);
    std::fill(samples.begin(), samples.begin() + channels, -1);
    std::fill(samples.end() - channels, samples.end(), 1);
    const ByteVector data = Raw(samples);
    RecordingSink sink;
    SampleWriter out(sink);
    ASSERT_TRUE(
        ProcessData(Bytes(data.data(), data.size()), 2, channels, static_cast<std::int32_t>(data.size()), 0, out));
    ASSERT_EQ(sink.total, 2 * data.size() + 2 * static_cast<std::size_t>(channels));
    int straight = 0;
    for (const Bytes& write : sink.writes)
      if (write.data() == data.data() && write.size() == data.size()) ++straight;
    EXPECT_EQ(straight, 2) << channels;
    EXPECT_EQ(sink.all, Record(samples, static_cast<std::size_t>(channels))) << channels;
  }
}

TEST(ProcessData, RecordsOfEveryLengthAroundTheGatheringBlock) {
  // Sequences from a few bytes to past 256 KiB, around the writer's 64 KiB block (records that
  // fit it are laid down in it, longer ones go straight from the stream): each record arrives
  // whole, in order, after the short ones.
  for (const std::int32_t channels : {1, 2}) {
    std::vector<std::int16_t> samples;
    std::vector<ByteVector> records;
    for (const std::size_t frames : {std::size_t{3}, std::size_t{70000}, std::size_t{5}, std::size_t{130000},
                                     std::size_t{2}, std::size_t{40000}, std::size_t{10000}, std::size_t{7}, std::size_t{16383}}) {
      std::vector<std::int16_t> sequence(frames * static_cast<std::size_t>(channels), 0);
      std::fill(sequence.begin(), sequence.begin() + channels, -1);
      std::fill(sequence.end() - channels, sequence.end(), 1);
      samples.insert(samples.end(), sequence.begin(), sequence.end());
      records.push_back(Record(sequence, static_cast<std::size_t>(channels)));
    }
    EXPECT_EQ(Stretch(Raw(samples), channels, 0), Concat(records)) << channels;
  }
}

class FailingSink final : public ByteSink {
 public:
  bool Write(Bytes) override { return ++writes < 2; }
  int writes = 0;
};

TEST(ProcessData, StopsOnceAWriteFails) {
  std::mt19937 rng(5);
  const ByteVector data = RandomStream(rng, 8 << 20);
  FailingSink sink;
  SampleWriter out(sink);
  EXPECT_FALSE(ProcessData(Bytes(data.data(), data.size()), 2, 1, static_cast<std::int32_t>(data.size()), 0, out));
  EXPECT_EQ(sink.writes, 2);
}

// A stream of small values around 0, many of them equal to a level of 0.
ByteVector ThreeValueStream(std::mt19937& rng, std::size_t size) {
  ByteVector bytes;
  std::uniform_int_distribution<int> value(-1, 1), runlength(1, 150);
  while (bytes.size() < size) {
    const ByteVector run = Raw(std::vector<std::int16_t>(static_cast<std::size_t>(runlength(rng)),
                                                         static_cast<std::int16_t>(value(rng))));
    bytes.insert(bytes.end(), run.begin(), run.end());
  }
  bytes.resize(size);
  return bytes;
}

TEST(ProcessData, AgreesWithTheLiteralLoopOnRandomStreams) {
  std::mt19937 rng(4242);
  int cases = 0;
  for (int round = 0; round < 300; ++round) {
    const std::size_t size = round % 10 == 9 ? rng() % 20000 : rng() % 700;  // odd sizes too
    const ByteVector data = round % 2 ? RandomStream(rng, size) : ThreeValueStream(rng, size);
    std::uniform_int_distribution<std::int32_t> anylevel(-40000, 40000), smalllevel(-3, 3);
    const std::int32_t levels[] = {StreamLevel(data), 0, smalllevel(rng), anylevel(rng), INT_MIN, INT_MAX,
                                   -32768, 32767, -32769, 32768};
    for (std::int32_t channels = 1; channels <= 3; ++channels) {
      for (const std::int32_t level : levels) {
        const Processed p = Process(data, channels, level);
        ASSERT_TRUE(p.ok);
        ASSERT_EQ(p.bytes, LiteralProcessData(data, 2, channels, level))
            << "size " << size << " channels " << channels << " level " << level << " round " << round;
        ++cases;
      }
    }
  }
  EXPECT_EQ(cases, 300 * 3 * 10);
}

TEST(ProcessData, AgreesWithTheLiteralLoopForOtherStridesAndChannelCounts) {
  std::mt19937 rng(99);
  for (int round = 0; round < 200; ++round) {
    const ByteVector data = round % 2 ? RandomStream(rng, rng() % 500) : ThreeValueStream(rng, rng() % 500);
    const std::int32_t stride = static_cast<std::int32_t>(1 + rng() % 4);
    const std::int32_t channels = static_cast<std::int32_t>(1 + rng() % 12);  // closing frames of 2 to 24 bytes
    for (const std::int32_t level : {StreamLevel(data), 0, -1, 1}) {
      ASSERT_EQ(Process(data, channels, level, stride).bytes, LiteralProcessData(data, stride, channels, level))
          << "size " << data.size() << " stride " << stride << " channels " << channels << " level " << level;
    }
  }
}

TEST(ProcessData, AgreesWithTheLiteralLoopOnALargeStream) {
  // Megabytes of records of every length, through the gathering block and its hand-overs.
  std::mt19937 rng(7);
  ByteVector data = RandomStream(rng, 3 << 20);
  const ByteVector quiet = ThreeValueStream(rng, 1 << 20);
  data.insert(data.end(), quiet.begin(), quiet.end());
  data.push_back(0x42);  // odd length
  for (std::int32_t channels = 1; channels <= 3; ++channels)
    EXPECT_EQ(Stretch(data, channels, StreamLevel(data)), LiteralProcessData(data, 2, channels, StreamLevel(data)))
        << channels;
}

// ---------------------------------------------------------------------------------------------
// The driver

const std::string kBanner =
    "Pcmkit is still in the development process.\nError reports to pcm-tools@example.org, Thank You.\n"
    "Warning: Pcmkit only works with 16-bit RAW files.\n";
const std::string kUsage =
    " usage:\npcmkit -I input.raw -O output.raw -C <number of channels>\nPlease leave a space between all options.\n";
const std::string kChannelWarning = "Warning: Pcmkit works better with single channel,\nmono-phonic RAW files.\n";
const std::string kErrorReading = "Error reading files!\n";
const std::string kProcessor = "Sequence Processor...\nThis may take several minutes...\n";
const std::string kDone = "Processing complete...\nComplete...\nCleaning Up...\n";

std::string Summary(const std::string& in, const std::string& out, int channels) {
  return "Input File: " + in + "\nOutput File: " + out + "\nChannels: " + std::to_string(channels) + "\n";
}

std::string Loaded(const std::string& in, long bytes) {
  return "Loading " + in + ", This may take several minutes...\n" + std::to_string(bytes) + " Bytes loaded...\n";
}

std::string Mean(const std::string& total, long average) {
  return "Sequence Analyser...\nTotal numerical value: " + total + "\nAverage Calculated: " + std::to_string(average) +
         "\n";
}

class PcmStretch : public testing::Test {
 protected:
  ProgramResult Run(const std::vector<std::string>& args, const std::string& stdinput = "") {
    return RunProgram("pcmstretch", args, stdinput, dir.path());
  }
  TempDir dir;
};

TEST_F(PcmStretch, NoArgumentPrintsTheBannerThenTheUsage) {
  const ProgramResult r = RunProgram("pcmstretch", {});
  EXPECT_EQ(r.exitcode, 1);
  EXPECT_EQ(r.out, kBanner);
  EXPECT_EQ(r.err, ProgramPath("pcmstretch") + kUsage);
  // Both on one stream: the banner comes first.
  std::FILE* both = popen((ProgramPath("pcmstretch") + " 2>&1").c_str(), "r");
  ASSERT_NE(both, nullptr);
  std::string text;
  char chunk[256];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, both)) > 0;) text.append(chunk, n);
  const int status = pclose(both);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(text, kBanner + ProgramPath("pcmstretch") + kUsage);
}

TEST_F(PcmStretch, StretchesTheMonoExample) {
  WriteFileBytes(dir / "in.raw", Raw({5, -5, -5, 5, 5, -5, 5}));
  const ProgramResult r = Run({"-I", "in.raw", "-O", "out.raw", "-C", "1"});
  EXPECT_EQ(r.exitcode, 0);
  EXPECT_EQ(r.out, kBanner + Summary("in.raw", "out.raw", 1) + Loaded("in.raw", 14) + Mean("5.000000", 0) +
                       kProcessor + kDone)
      << "-C 1: no channel warning";
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFileBytes(dir / "out.raw"), Concat({Record({5, -5, -5, 5}), Record({5, -5, 5})}));
}

TEST_F(PcmStretch, DefaultsToTwoChannelsWithTheWarning) {
  // Frames (20000, 20000) and (1000, 1000), then twenty silent frames: the level is
  // 42000 / 44 = 954. The first frame's wrapped mean -12768 arms, 1000 ends the sequence.
  std::vector<std::int16_t> samples{20000, 20000, 1000, 1000};
  samples.resize(44, 0);
  WriteFileBytes(dir / "in.raw", Raw(samples));
  const ProgramResult r = Run({"-i", "in.raw", "-o", "out.raw"});
  EXPECT_EQ(r.exitcode, 0);
  EXPECT_EQ(r.out, kBanner + kChannelWarning + Summary("in.raw", "out.raw", 2) + Loaded("in.raw", 88) +
                       Mean("42000.000000", 954) + kProcessor + kDone);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFileBytes(dir / "out.raw"), Record({20000, 20000, 1000, 1000}, 2));
}

TEST_F(PcmStretch, ChannelValuesThatHoldNoNumberKeepTwo) {
  WriteFileBytes(dir / "in.raw", ByteVector{});
  ProgramResult r = Run({"-i", "in.raw", "-o", "out.raw", "-c", "abc"});
  EXPECT_EQ(r.exitcode, 0);
  EXPECT_EQ(r.out.substr(0, kBanner.size() + kChannelWarning.size() + Summary("in.raw", "out.raw", 2).size()),
            kBanner + kChannelWarning + Summary("in.raw", "out.raw", 2));
  r = Run({"-i", "in.raw", "-o", "out.raw", "-c"});
  EXPECT_EQ(r.exitcode, 0);
  EXPECT_EQ(r.err, "pcmstretch: -c: missing value\n");
  EXPECT_NE(r.out.find(kChannelWarning + Summary("in.raw", "out.raw", 2)), std::string::npos);
  r = Run({"-i", "in.raw", "-o", "out.raw", "-c", "3", "-C", "1"});
  EXPECT_EQ(r.out.find(kChannelWarning), std::string::npos) << "the later value counts";
  EXPECT_NE(r.out.find(Summary("in.raw", "out.raw", 1)), std::string::npos);
}

TEST_F(PcmStretch, ChannelCountsBelowOneAreRefusedBeforeTheSummaryAndTheFiles) {
  WriteFileBytes(dir / "in.raw", Raw({-5, 5}));
  for (const std::string count : {"0", "-2"}) {
    const ProgramResult r = Run({"-i", "in.raw", "-o", "out.raw", "-c", count});
    EXPECT_EQ(r.exitcode, 1);
    EXPECT_EQ(r.out, kBanner) << "no warning, no summary";
    // A value starting with '-' is then scanned as an option of its own.
    const std::string scanned = count[0] == '-' ? "unknown option " + count + "\n" : "";
    EXPECT_EQ(r.err, scanned + "pcmstretch: -C " + count + ": the number of channels must be 1 or more\n");
    EXPECT_FALSE(FileExists(dir / "out.raw")) << "no file is opened";
  }
  const ProgramResult r = Run({"-i", "missing.raw", "-c", "0"});
  EXPECT_EQ(r.exitcode, 1);
  EXPECT_EQ(r.out, kBanner) << "refused before the input open could fail";
}

TEST_F(PcmStretch, NamesThatWereNotGiven) {
  WriteFileBytes(dir / "in.raw", Raw({-5, 5}));
  struct Case {
    std::vector<std::string> args;
    std::string summary, err;
  };
  const Case cases[] = {
      {{"in.raw"}, Summary("", "", 2), "pcmstretch: no input file given (use -I NAME)\n"},
      {{"-o", "out.raw"}, Summary("", "out.raw", 2), "pcmstretch: no input file given (use -I NAME)\n"},
      {{"-i", "in.raw"}, Summary("in.raw", "", 2), "pcmstretch: no output file given (use -O NAME)\n"},
  };
  for (const Case& c : cases) {
    const ProgramResult r = Run(c.args);
    EXPECT_EQ(r.exitcode, 1) << c.args[0];
    EXPECT_EQ(r.out, kBanner + kChannelWarning + c.summary + kErrorReading) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
    EXPECT_FALSE(FileExists(dir / "out.raw"));
  }
}

TEST_F(PcmStretch, AMissingInputIsNamedAndCreatesNoOutput) {
  const ProgramResult r = Run({"-i", "missing.raw", "-o", "out.raw", "-c", "1"});
  EXPECT_EQ(r.exitcode, 1);
  EXPECT_EQ(r.out, kBanner + Summary("missing.raw", "out.raw", 1) + kErrorReading);
  EXPECT_EQ(r.err, "pcmstretch: missing.raw: cannot open: No such file or directory\n");
  EXPECT_FALSE(FileExists(dir / "out.raw"));
}

TEST_F(PcmStretch, AnOutputThatCannotBeCreatedIsNamed) {
  WriteFileBytes(dir / "in.raw", Raw({-5, 5}));
  for (const std::string out : {"nodir/out.raw", "in.raw"}) {
    const ProgramResult r = Run({"-i", "in.raw", "-o", out, "-c", "1"});
    EXPECT_EQ(r.exitcode, 1) << out;
    EXPECT_EQ(r.out, kBanner + Summary("in.raw", out, 1) + kErrorReading) << out;
    EXPECT_EQ(r.err.rfind("pcmstretch: " + out + ": cannot create: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(ReadFileBytes(dir / "in.raw"), Raw({-5, 5})) << "the input is left as it was";
  }
}

TEST_F(PcmStretch, AnEmptyInputGivesAnEmptyOutput) {
  WriteFileBytes(dir / "in.raw", ByteVector{});
  WriteFileBytes(dir / "out.raw", ByteVector(10, 1));
  const ProgramResult r = Run({"-i", "in.raw", "-o", "out.raw", "-c", "1"});
  EXPECT_EQ(r.exitcode, 0);
  EXPECT_EQ(r.out, kBanner + Summary("in.raw", "out.raw", 1) + Loaded("in.raw", 0) +
                       Mean("0.000000", -2147483648L) + kProcessor + kDone);
  EXPECT_EQ(r.err, "");
  ASSERT_TRUE(FileExists(dir / "out.raw"));
  EXPECT_TRUE(ReadFileBytes(dir / "out.raw").empty());
}

TEST_F(PcmStretch, AFailedWriteNamesTheFile) {
  WriteFileBytes(dir / "in.raw", Raw({5, -5, -5, 5, 5, -5, 5}));
  ASSERT_EQ(symlink("/dev/full", (dir / "full.raw").c_str()), 0);
  const ProgramResult r = Run({"-i", "in.raw", "-o", "full.raw", "-c", "1"});
  EXPECT_EQ(r.exitcode, 1);
  EXPECT_EQ(r.out, kBanner + Summary("in.raw", "full.raw", 1) + Loaded("in.raw", 14) + Mean("5.000000", 0) +
                       kProcessor)
      << "neither completion message";
  EXPECT_EQ(r.err, "pcmstretch: full.raw: write failed: No space left on device\n");
}

TEST_F(PcmStretch, AnInputOf2GiBIsRefusedAndTheOldOutputStays) {
  {
    std::FILE* big = std::fopen((dir / "big.raw").c_str(), "w");
    ASSERT_NE(big, nullptr);
    ASSERT_EQ(ftruncate(fileno(big), 2147483648LL), 0);  // sparse: takes no room
    std::fclose(big);
  }
  WriteFileBytes(dir / "out.raw", ByteVector(10, 1));
  const ProgramResult r = Run({"-i", "big.raw", "-o", "out.raw", "-c", "1"});
  EXPECT_EQ(r.exitcode, 1);
  EXPECT_EQ(r.out, kBanner + Summary("big.raw", "out.raw", 1) + "Loading big.raw, This may take several minutes...\n");
  EXPECT_EQ(r.err, "pcmstretch: big.raw: too large: 2147483648 bytes, the limit is 2147483647\n");
  EXPECT_EQ(ReadFileBytes(dir / "out.raw"), ByteVector(10, 1)) << "replaced only by a complete run";
}

TEST_F(PcmStretch, UnknownOptionsAndHelpGoOn) {
  WriteFileBytes(dir / "in.raw", Raw({-5, 5}));
  const ProgramResult r = Run({"-x", "-?", "-i", "in.raw", "-o", "out.raw", "-c", "1"});
  EXPECT_EQ(r.exitcode, 0);
  EXPECT_EQ(r.err, "unknown option -x\n" + ProgramPath("pcmstretch") + kUsage);
  EXPECT_EQ(ReadFileBytes(dir / "out.raw"), Record({-5, 5}));
}

}  // namespace
