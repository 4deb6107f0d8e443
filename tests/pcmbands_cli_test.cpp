// pcmbands end to end: the program run in a working directory of its own, its lines, its files,
// and how a run that cannot go on stops.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <random>

#include "bands_literal.h"
#include "files.h"
#include "process.h"
#include "program_texts.h"
#include "raw.h"

namespace {

const std::string kBanner = Banner("pcmbands");
// The usage text without the program path in front; the tests add the path, as the program prints
// the name it was started by.
const std::string kUsage = Usage("pcmbands");
// These three lines come once per level, in this order; the third is absent when cut files are
// turned off.
const std::string kMap = "Generating Hz MAP data...\n";
const std::string kPass = "Calculating moving averages...\n";
const std::string kCut = "Generating Cutoffs...\n";

// `levels` is printed as it was given, even when it is zero or negative and no level runs.
std::string Summary(int channels, const std::string& in, int levels) {
  return "Running with " + std::to_string(channels) + " channels of " + in + "->output<n>.raw, for n to " +
         std::to_string(levels) + ".\n";
}
std::string Loaded(std::size_t bytes) { return std::to_string(bytes) + " Bytes loaded...\n"; }
std::string Loading(const std::string& in) { return "Loading " + in + ", This may take several minutes...\n"; }

// The standard output of a complete run over an input of `bytes` bytes.
std::string CompleteRun(const std::string& in, std::size_t bytes, int channels, int levels, bool cuts,
                        const std::string& summary = "") {
  // The load line comes once for the input and once more after each level but the last, when the
  // output is read back as the next input. An output holds whole 16-bit samples, so an odd size is
  // rounded up: 4001 bytes give one line with 4001 and then lines with 4002. With zero or negative
  // levels the loop does not run and the text ends after the first load line.
  std::string out = kBanner + (summary.empty() ? Summary(channels, in, levels) : summary) + Loading(in) + Loaded(bytes);
  for (int level = 0; level < levels; ++level) {
    out += kMap + kPass + (cuts ? kCut : "");
    if (level + 1 < levels) out += Loaded(bytes + (bytes & 1));
  }
  return out;
}

// What one level leaves: the smoothed stream, and the difference between the level's input and
// that stream.
struct Level {
  ByteVector output;
  ByteVector cut;
};

// The files each level should leave, from the literal steps.
std::vector<Level> LiteralLevels(ByteVector stream, int levels, std::int32_t channels) {
  std::vector<Level> result;
  for (int level = 0; level < levels; ++level) {
    const ByteVector map = LiteralGenerateMap(stream, 2, channels);
    Level l;
    l.output = LiteralCalculatePass(stream, 2, map);
    l.cut = LiteralGenerateCutoffs(stream, l.output, 2);
    // The output becomes the next level's input. This has to come after the cutoffs, which need
    // the old stream, and before `l` is moved away.
    stream = l.output;
    result.push_back(std::move(l));
  }
  return result;
}

// Levels count from 0, so ("cut", 2) gives cut2.raw.
std::string Name(const char* prefix, int level) { return prefix + std::to_string(level) + ".raw"; }

// Makes `path` a link to /dev/full (every write fails) or /dev/zero (every write succeeds, and
// it is no regular file, so it cannot be read back).
bool MakeDevice(const std::string& path, bool full) {
  // symlink fails when the name exists, so an earlier file or link goes first; that there may be
  // none is no error, and the result is ignored.
  unlink(path.c_str());
  return symlink(full ? "/dev/full" : "/dev/zero", path.c_str()) == 0;
}

// Each test gets a new fixture, and so a scratch directory of its own. `input` has to match the
// bytes of the file the run reads, because the expected files are computed from it: a test that
// changes `input` writes in.raw again.
class PcmBands : public testing::Test {
 protected:
  void SetUp() override {
    // The fixed seed starts the generator at the same point for each test, so a failure can be
    // repeated.
    std::mt19937 rng(8);
    input = RandomStream(rng, 6000);
    WriteFileBytes(dir / "in.raw", input);
  }

  // The program runs inside the scratch directory, so plain names such as in.raw and output0.raw
  // refer to files there.
  ProgramResult Run(const std::vector<std::string>& args) { return RunProgram("pcmbands", args, "", dir.path()); }

  // Compares the files of a finished run with the literal steps applied to `input`. Pass 0 for a
  // run without levels: the loop is then skipped, and the checks after it require that output0.raw
  // and cut0.raw do not exist.
  void ExpectLevels(int levels, std::int32_t channels, bool cuts) {
    const std::vector<Level> expected = LiteralLevels(input, levels, channels);
    for (int level = 0; level < levels; ++level) {
      EXPECT_EQ(ReadFileBytes(dir / Name("output", level)), expected[static_cast<std::size_t>(level)].output)
          << "level " << level;
      if (cuts) {
        EXPECT_EQ(ReadFileBytes(dir / Name("cut", level)), expected[static_cast<std::size_t>(level)].cut)
            << "level " << level;
      } else {
        EXPECT_FALSE(FileExists(dir / Name("cut", level)));
      }
    }
    // The first number past the end must be absent: after three levels, 0 to 2 exist and
    // output3.raw does not. A file left there by an earlier run in the same test would fail this
    // too.
    EXPECT_FALSE(FileExists(dir / Name("output", levels)));
    EXPECT_FALSE(FileExists(dir / Name("cut", levels)));
    ASSERT_TRUE(FileExists(dir / "level.map"));
    EXPECT_EQ(ReadFileBytes(dir / "level.map").size(), 0u) << "level.map is left empty";
  }

  TempDir dir;
  ByteVector input;
};

TEST_F(PcmBands, NoArgumentsPrintsUsageOnly) {
  // Called without the fixture's Run, as the message needs no files. The usage goes to the error
  // output and not even the banner is printed.
  const ProgramResult r = RunProgram("pcmbands", {});
  EXPECT_EQ(r.exitcode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, ProgramPath("pcmbands") + kUsage);
}

TEST_F(PcmBands, OneLevelByDefault) {
  // Without further options the run has one level, two channels and cut files.
  const ProgramResult r = Run({"-i", "in.raw"});
  EXPECT_EQ(r.exitcode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, CompleteRun("in.raw", input.size(), 2, 1, true));
  ExpectLevels(1, 2, true);
}

TEST_F(PcmBands, ThreeLevels) {
  const ProgramResult r = Run({"-i", "in.raw", "-l", "3"});
  EXPECT_EQ(r.exitcode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, CompleteRun("in.raw", input.size(), 2, 3, true));
  ExpectLevels(3, 2, true);

  // The cut files and the last output add up to the input, in 16-bit arithmetic.
  std::vector<std::int32_t> total(input.size() / 2, 0);
  // The sum telescopes: cut0 is input minus output0, cut1 is output0 minus output1, cut2 is
  // output1 minus output2, so adding output2 leaves the input.
  for (const std::string& name : {Name("cut", 0), Name("cut", 1), Name("cut", 2), Name("output", 2)}) {
    const std::vector<std::int16_t> samples = Samples(ReadFileBytes(dir / name));
    ASSERT_EQ(samples.size(), total.size()) << name;
    for (std::size_t i = 0; i < total.size(); ++i) total[i] += samples[i];
  }
  std::vector<std::int16_t> sum;
  // A difference may wrap, and the sum wraps back. With input 30000 and output -10000 the cut is
  // 40000, stored as -25536; adding -10000 gives -35536, whose low 16 bits are 30000 again. The
  // 32-bit total of four samples cannot overflow.
  for (const std::int32_t t : total) sum.push_back(Low16(t));
  EXPECT_EQ(sum, Samples(input));
}

TEST_F(PcmBands, TwelveLevelsAreNumberedFromZeroToEleven) {
  // A short input keeps twelve levels quick; what counts here is the two-digit names, output10.raw
  // and output11.raw.
  input.resize(400);
  WriteFileBytes(dir / "in.raw", input);
  const ProgramResult r = Run({"-i", "in.raw", "-l", "12", "-c", "1"});
  EXPECT_EQ(r.exitcode, 0);
  EXPECT_EQ(r.out, CompleteRun("in.raw", input.size(), 1, 12, true));
  ExpectLevels(12, 1, true);
}

TEST_F(PcmBands, ZeroOrNegativeLevelsRunNothingAndEmptyTheMap) {
  // The old content shows that the map is emptied even though no level writes to it.
  WriteFileBytes(dir / "level.map", ByteVector(100, 1));
  const ProgramResult zero = Run({"-i", "in.raw", "-l", "0"});
  EXPECT_EQ(zero.exitcode, 0);
  EXPECT_EQ(zero.err, "");
  EXPECT_EQ(zero.out, CompleteRun("in.raw", input.size(), 2, 0, true));
  ExpectLevels(0, 2, true);

  const ProgramResult negative = Run({"-i", "in.raw", "-l", "-2"});
  EXPECT_EQ(negative.exitcode, 0);
  // The scanner takes -2 as the value of -l and then meets the same word as an option, so the run
  // reports it and still goes on.
  EXPECT_EQ(negative.err, "unknown option -2\n");
  EXPECT_EQ(negative.out, CompleteRun("in.raw", input.size(), 2, -2, true));
  // Called with 0, not -2, which would look for names like output-2.raw instead of output0.raw.
  ExpectLevels(0, 2, true);
}

TEST_F(PcmBands, NoCutFilesWithN) {
  const ProgramResult r = Run({"-i", "in.raw", "-l", "2", "-n"});
  EXPECT_EQ(r.exitcode, 0);
  EXPECT_EQ(r.out, CompleteRun("in.raw", input.size(), 2, 2, false));
  ExpectLevels(2, 2, false);
}

TEST_F(PcmBands, OptionsInEitherCaseAndPrefix) {
  // The run without cut files has to come first, since its check requires that none exist. The
  // second run then writes over its outputs with another channel count.
  const ProgramResult upper = Run({"-I", "in.raw", "-L", "2", "-C", "1", "-N"});
  EXPECT_EQ(upper.exitcode, 0);
  EXPECT_EQ(upper.out, CompleteRun("in.raw", input.size(), 1, 2, false));
  ExpectLevels(2, 1, false);

  const ProgramResult slash = Run({"/i", "in.raw", "/l", "2", "/c", "3"});
  EXPECT_EQ(slash.exitcode, 0);
  EXPECT_EQ(slash.out, CompleteRun("in.raw", input.size(), 3, 2, true));
  ExpectLevels(2, 3, true);
}

TEST_F(PcmBands, LevelValues) {
  // Text without leading digits leaves the default of one level, not zero; otherwise the leading
  // digits count.
  const ProgramResult x = Run({"-i", "in.raw", "-l", "x"});
  EXPECT_EQ(x.out, CompleteRun("in.raw", input.size(), 2, 1, true)) << "-l x leaves 1";
  const ProgramResult twox = Run({"-i", "in.raw", "-l", "2x"});
  EXPECT_EQ(twox.out, CompleteRun("in.raw", input.size(), 2, 2, true)) << "-l 2x gives 2";
}

TEST_F(PcmBands, HelpAndUnknownOptions) {
  // Neither a help request nor an unknown option ends the run, and the -n between them still takes
  // effect. The messages come in the order of the words.
  const ProgramResult r = Run({"-h", "-HELP", "-i", "in.raw", "-n", "-?"});
  EXPECT_EQ(r.exitcode, 0);
  const std::string usage = ProgramPath("pcmbands") + kUsage;
  EXPECT_EQ(r.err, "unknown option -h\n" + usage + usage);
  EXPECT_EQ(r.out, CompleteRun("in.raw", input.size(), 2, 1, false));
}

TEST_F(PcmBands, TheSummaryLineNamesChannelsInputAndLevels) {
  WriteFileBytes(dir / "a.raw", input);
  const ProgramResult r = Run({"-i", "a.raw", "-l", "3", "-c", "1"});
  EXPECT_EQ(r.exitcode, 0);
  // Spelled out here rather than built with Summary, so that a mistake in that helper cannot hide
  // a wrong line. The 3 is the number of levels, not the last file number, which is 2.
  EXPECT_NE(r.out.find("Running with 1 channels of a.raw->output<n>.raw, for n to 3.\n"), std::string::npos);
}

TEST_F(PcmBands, AnOddInputGivesAnOutputOneByteLonger) {
  input.resize(4001);
  WriteFileBytes(dir / "in.raw", input);
  const ProgramResult r = Run({"-i", "in.raw", "-l", "3", "-c", "3"});
  EXPECT_EQ(r.exitcode, 0);
  EXPECT_EQ(r.err, "");
  // The first load has 4001 bytes, the reloads 4002.
  EXPECT_EQ(r.out, CompleteRun("in.raw", input.size(), 3, 3, true));
  EXPECT_EQ(ReadFileBytes(dir / "output0.raw").size(), 4002u);
  EXPECT_EQ(ReadFileBytes(dir / "cut0.raw").size(), 4002u);
  ExpectLevels(3, 3, true);
}

TEST_F(PcmBands, AnEmptyInput) {
  // With no bytes the levels still run: both load lines say 0, and the files are still created.
  input.clear();
  WriteFileBytes(dir / "in.raw", input);
  const ProgramResult r = Run({"-i", "in.raw", "-l", "2"});
  EXPECT_EQ(r.exitcode, 0);
  EXPECT_EQ(r.out, CompleteRun("in.raw", 0, 2, 2, true));
  ExpectLevels(2, 2, true);
}

TEST_F(PcmBands, FilesOfHigherLevelsAreLeftAlone) {
  WriteFileBytes(dir / "output1.raw", ByteVector{1, 2, 3});
  const ProgramResult r = Run({"-i", "in.raw"});
  EXPECT_EQ(r.exitcode, 0);
  EXPECT_EQ(ReadFileBytes(dir / "output1.raw"), (ByteVector{1, 2, 3}));
}

// ---------------------------------------------------------------------------------------------
// Runs that cannot go on: what each prints before it stops, and what it leaves

TEST_F(PcmBands, AnInputThatCannotBeOpened) {
  // The open fails after the summary but before the loading line, and the failed run leaves no
  // level.map behind.
  const ProgramResult r = Run({"-i", "missing.raw"});
  EXPECT_EQ(r.exitcode, 1);
  EXPECT_EQ(r.out, kBanner + Summary(2, "missing.raw", 1));
  EXPECT_EQ(r.err, "pcmbands: missing.raw: cannot open: No such file or directory\n");
  EXPECT_FALSE(FileExists(dir / "level.map"));
  EXPECT_FALSE(FileExists(dir / "output0.raw"));

  const ProgramResult none = Run({"in.raw"});  // no -i: the name stays empty
  EXPECT_EQ(none.exitcode, 1);
  EXPECT_EQ(none.out, kBanner + Summary(2, "", 1));
  EXPECT_EQ(none.err, "pcmbands: no input file given (use -i NAME)\n");
}

TEST_F(PcmBands, AChannelCountBelowOneIsRefusedBeforeTheSummary) {
  const ProgramResult zero = Run({"-i", "in.raw", "-c", "0"});
  EXPECT_EQ(zero.exitcode, 1);
  EXPECT_EQ(zero.out, kBanner);
  EXPECT_EQ(zero.err, "pcmbands: -c: the channel count must be 1 or more, not 0\n");
  EXPECT_FALSE(FileExists(dir / "level.map"));

  const ProgramResult negative = Run({"-i", "in.raw", "-c", "-3"});
  EXPECT_EQ(negative.exitcode, 1);
  EXPECT_EQ(negative.out, kBanner);
  // The first message comes from the scan, which meets -3 again as an option; the refusal follows
  // once the options are read.
  EXPECT_EQ(negative.err, "unknown option -3\npcmbands: -c: the channel count must be 1 or more, not -3\n");
}

TEST_F(PcmBands, FilesThatCannotBeCreated) {
  struct Case {
    const char* blocked;        // made a directory, so it cannot be created
    std::vector<std::string> args;
    std::string out;            // what the run prints before it stops
    const char* complete;       // a file the run completed before it stopped, or ""
  };
  const std::string start = kBanner + Summary(2, "in.raw", 2) + Loading("in.raw") + Loaded(input.size());
  // The order matters. A case needs its blocked name to be free for mkdir, and later cases leave
  // more files behind: the third leaves output0.raw and the fourth cut0.raw, so neither may come
  // before the case that blocks that name.
  const Case cases[] = {
      {"output0.raw", {"-i", "in.raw", "-l", "2"}, start, ""},
      {"level.map", {"-i", "in.raw", "-l", "2"}, kBanner + Summary(2, "in.raw", 2), ""},  // taken before the load
      {"cut0.raw", {"-i", "in.raw", "-l", "2"}, start + kMap + kPass + kCut, "output0.raw"},
      {"output1.raw", {"-i", "in.raw", "-l", "2"}, start + kMap + kPass + kCut + Loaded(input.size()), "cut0.raw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blocked);
    // A directory blocks the name for root as well, which removing write permission would not.
    ASSERT_EQ(mkdir((dir / c.blocked).c_str(), 0755), 0);
    const ProgramResult r = Run(c.args);
    EXPECT_EQ(r.exitcode, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, std::string("pcmbands: ") + c.blocked + ": cannot create: Is a directory\n");
    if (*c.complete != '\0') {
      // Both files that can be complete here belong to level 0, so one literal level is enough.
      const std::vector<Level> expected = LiteralLevels(input, 1, 2);
      EXPECT_EQ(ReadFileBytes(dir / c.complete),
                std::string(c.complete) == "cut0.raw" ? expected[0].cut : expected[0].output);
    }
    ASSERT_EQ(rmdir((dir / c.blocked).c_str()), 0);
  }
}

TEST_F(PcmBands, FilesThatCannotBeOpenedAgainForReading) {
  // A device like /dev/zero takes every write, but is no regular file, so it cannot be read back.
  struct Case {
    const char* linked;
    std::vector<std::string> args;
    std::string out;
  };
  const std::string start = kBanner + Summary(2, "in.raw", 2) + Loading("in.raw") + Loaded(input.size());
  const Case cases[] = {
      {"output0.raw", {"-i", "in.raw", "-l", "2"}, start + kMap + kPass + kCut},  // the cut step reads the output
      {"output0.raw", {"-i", "in.raw", "-l", "2", "-n"}, start + kMap + kPass},   // the reload reads it
  };
  for (const Case& c : cases) {
    // Both cases link the same name, so the expected output is what tells them apart in a failure.
    SCOPED_TRACE(c.out);
    ASSERT_TRUE(MakeDevice(dir / c.linked, false));
    const ProgramResult r = Run(c.args);
    EXPECT_EQ(r.exitcode, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, std::string("pcmbands: ") + c.linked + ": cannot open again for reading: not a regular file\n");
    // Removes the link, not the device it leads to.
    ASSERT_EQ(unlink((dir / c.linked).c_str()), 0);
  }
}

TEST_F(PcmBands, AFailedWrite) {
  struct Case {
    const char* linked;  // a device like /dev/full, where every write fails
    std::string out;
  };
  const std::string start = kBanner + Summary(2, "in.raw", 1) + Loading("in.raw") + Loaded(input.size());
  // A failed pass adds "error!" to the standard output without a line end; the reason itself goes
  // to the error output in both cases.
  const Case cases[] = {
      {"output0.raw", start + kMap + kPass + "error!"},
      {"cut0.raw", start + kMap + kPass + kCut},  // the cut step has no marker
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.linked);
    ASSERT_TRUE(MakeDevice(dir / c.linked, true));
    const ProgramResult r = Run({"-i", "in.raw"});
    EXPECT_EQ(r.exitcode, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, std::string("pcmbands: ") + c.linked + ": write failed: No space left on device\n");
    // With the link gone, the second case writes output0.raw as a plain file, which the check
    // after the loop reads.
    ASSERT_EQ(unlink((dir / c.linked).c_str()), 0);
  }
  // What was complete stays: the cut file failed after the output was written.
  EXPECT_EQ(ReadFileBytes(dir / "output0.raw"), LiteralLevels(input, 1, 2)[0].output);
}

TEST_F(PcmBands, AnInputThatTheRunWouldWriteIsRefused) {
  const ByteVector keep = input;
  ASSERT_EQ(mkdir((dir / "elsewhere").c_str(), 0755), 0);
  WriteFileBytes(dir / "elsewhere/in.raw", input);
  // Two names for one file, with no link to follow: the program can only notice this by comparing
  // the files themselves, not their names.
  ASSERT_EQ(link((dir / "elsewhere/in.raw").c_str(), (dir / "output1.raw").c_str()), 0);
  struct Case {
    std::vector<std::string> args;
    const char* written;  // the name under which the run would write the input
  };
  WriteFileBytes(dir / "cut0.raw", input);
  WriteFileBytes(dir / "output2.raw", input);
  // The target is relative to the link's own directory, so level.map leads to the in.raw beside
  // it.
  ASSERT_EQ(symlink("in.raw", (dir / "level.map").c_str()), 0);
  const Case cases[] = {
      {{"-i", "level.map"}, "level.map"},
      {{"-i", "in.raw"}, "level.map"},                        // level.map links to it
      {{"-i", "elsewhere/in.raw", "-l", "2"}, "output1.raw"},  // a hard link under another name
      {{"-i", "output2.raw", "-l", "3", "-n"}, "output2.raw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const ProgramResult r = Run(c.args);
    EXPECT_EQ(r.exitcode, 1);
    // The summary is printed before the refusal. The longer cases have the level count as their
    // fourth word; the short ones use the default of 1.
    EXPECT_EQ(r.out, kBanner + Summary(2, c.args[1], c.args.size() > 3 ? std::stoi(c.args[3]) : 1));
    EXPECT_EQ(r.err, "pcmbands: " + c.args[1] + ": is the same file as " + c.written +
                         ", which this run writes; copy it elsewhere first\n");
    EXPECT_FALSE(FileExists(dir / "output0.raw")) << "refused before anything is created";
    EXPECT_EQ(ReadFileBytes(dir / c.args[1]), keep);
  }
  // A refusal must not have cut or rewritten a file under any of these names; output1.raw also
  // stands for elsewhere/in.raw, as they are one file.
  EXPECT_EQ(ReadFileBytes(dir / "in.raw"), keep);
  EXPECT_EQ(ReadFileBytes(dir / "cut0.raw"), keep);
  EXPECT_EQ(ReadFileBytes(dir / "output1.raw"), keep);
  EXPECT_EQ(ReadFileBytes(dir / "output2.raw"), keep);
}

TEST_F(PcmBands, AnInputTheRunDoesNotWriteIsAccepted) {
  // cut0.raw with -n, output1.raw with one level, output3.raw with three, output01.raw ever,
  // output0.raw when no level runs: none of them is written.
  struct Case {
    std::string name;
    std::vector<std::string> args;
    // False when output0.raw is the input itself and has to keep its bytes, so it cannot be
    // compared with a level's result.
    bool levelzero;  // level 0 runs
  };
  const Case cases[] = {
      {"cut0.raw", {"-i", "cut0.raw", "-n"}, true},
      {"output1.raw", {"-i", "output1.raw"}, true},
      {"output3.raw", {"-i", "output3.raw", "-l", "3", "-n"}, true},
      {"output01.raw", {"-i", "output01.raw", "-l", "2", "-n"}, true},
      {"output0.raw", {"-i", "output0.raw", "-l", "0"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(dir / c.name, input);
    const ProgramResult r = Run(c.args);
    EXPECT_EQ(r.exitcode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFileBytes(dir / c.name), input);
    if (c.levelzero) {
      // The first level does not depend on how many follow, so one literal level serves the cases
      // with two and three as well.
      EXPECT_EQ(ReadFileBytes(dir / "output0.raw"), LiteralLevels(input, 1, 2)[0].output);
    }
    unlink((dir / c.name).c_str());
  }
}

TEST_F(PcmBands, AReloadThatComesUpShort) {
  // The preloaded shim makes every read of output0.raw stop a byte short of its end: the one
  // end-to-end case; the faults of a run are injected in process in injected_fault_test.
  setenv("PCM_SHORT_READ", "output0.raw", 1);
  // Set in this process and inherited by the program it starts. With -n there is no cut step to
  // read output0.raw first, so the reload is what comes up short.
  setenv("LD_PRELOAD", PCM_SHORT_READ_SHIM, 1);
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Copied before the variable is changed, because setenv may invalidate the text that getenv
  // returned.
  const std::string asanbefore = asan ? asan : "";
  // AddressSanitizer refuses to start when another library is loaded ahead of its runtime, as a
  // preload is, unless this check is off. Options already set are kept, joined by a colon.
  setenv("ASAN_OPTIONS", (asanbefore + (asanbefore.empty() ? "" : ":") + "verify_asan_link_order=0").c_str(), 1);
  const ProgramResult r = Run({"-i", "in.raw", "-l", "2", "-n"});
  // Undone before the first check, so that nothing started later by this process inherits the
  // shim. ASAN_OPTIONS is removed if it was not set before, rather than left empty.
  unsetenv("LD_PRELOAD");
  unsetenv("PCM_SHORT_READ");
  if (asan) {
    setenv("ASAN_OPTIONS", asanbefore.c_str(), 1);
  } else {
    unsetenv("ASAN_OPTIONS");
  }

  EXPECT_EQ(r.exitcode, 1);
  // The load line reports the bytes that really arrived, one fewer than written; the run then
  // compares the counts and stops before level 1 creates its output.
  EXPECT_EQ(r.out, kBanner + Summary(2, "in.raw", 2) + Loading("in.raw") + Loaded(input.size()) + kMap + kPass +
                       Loaded(input.size() - 1));
  EXPECT_EQ(r.err, "pcmbands: output0.raw: reloaded " + std::to_string(input.size() - 1) + " of its " +
                       std::to_string(input.size()) + " bytes\n");
  EXPECT_FALSE(FileExists(dir / "output1.raw"));
}

}  // namespace
