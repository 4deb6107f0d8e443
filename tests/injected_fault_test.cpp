// The faults no ordinary file gives, injected into a run in this process through the programs'
// FileIo: a read that stops a byte short of the file's size, a write that fails, and the answers
// to the load-failure prompt. Every program of the suite runs through its own description.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "files.h"

#include "pcmsmooth_program.h"
#include "pcmdetail_program.h"
#include "pcmgain_program.h"
#include "pcmstretch_program.h"
#include "pcmbands_program.h"

namespace {

bool EndsWithName(const std::string& path, const std::string& name) {
  if (path == name) return true;
  return path.size() > name.size() && path.compare(path.size() - name.size(), name.size(), name) == 0 &&
         path[path.size() - name.size() - 1] == '/';
}

// Reads of the file named `shortname` stop one byte before its end; writes to the file named
// `fullname` fail with ENOSPC; the answers come from `answers`, then EOF.
class FaultyIo final : public FileIo {
 public:
  std::string shortname, fullname, answers;

  ssize_t Read(int fd, const std::string& path, std::uint8_t* into, std::size_t count) override {
    if (!shortname.empty() && EndsWithName(path, shortname)) {
      struct stat st {};
      const off_t place = lseek(fd, 0, SEEK_CUR);
      if (fstat(fd, &st) != 0 || place < 0) return -1;
      const off_t limit = st.st_size - 1;
      if (place >= limit) return 0;
      count = std::min<std::size_t>(count, static_cast<std::size_t>(limit - place));
    }
    return FileIo::Read(fd, path, into, count);
  }

  ssize_t Write(int fd, const std::string& path, const std::uint8_t* from, std::size_t count) override {
    if (!fullname.empty() && EndsWithName(path, fullname)) {
      errno = ENOSPC;
      return -1;
    }
    return FileIo::Write(fd, path, from, count);
  }

  int Answer() override {
    if (answered_ >= answers.size()) return EOF;
    return static_cast<unsigned char>(answers[answered_++]);
  }

 private:
  std::size_t answered_ = 0;
};

struct ProgramCase {
  std::string name;
  int (*run)(int argc, char** argv, FileIo& io);
  std::vector<std::string> args;  // reading in.raw
  std::string output;             // the output the run writes
};

template <const auto& program>
int Run(int argc, char** argv, FileIo& io) {
  return RunProgram(program, argc, argv, io);
}

const ProgramCase kPrograms[] = {
    {"pcmsmooth", Run<pcmsmooth::kProgram>, {"-i", "in.raw", "-o", "out.raw", "-z", "4"}, "out.raw"},
    {"pcmdetail", Run<pcmdetail::kProgram>, {"-i", "in.raw", "-o", "out.raw", "-z", "4"}, "out.raw"},
    {"pcmgain", Run<pcmgain::kProgram>, {"-i", "in.raw", "-o", "out.raw", "-a", "0.5"}, "out.raw"},
    {"pcmstretch", Run<pcmstretch::kProgram>, {"-I", "in.raw", "-O", "out.raw", "-C", "1"}, "out.raw"},
    {"pcmbands", Run<pcmbands::kProgram>, {"-i", "in.raw", "-c", "1"}, "output0.raw"},
};

void PrintTo(const ProgramCase& program, std::ostream* os) { *os << program.name; }

struct Outcome {
  int exitcode = -1;
  std::string out, err;
};

class InjectedFault : public testing::TestWithParam<ProgramCase> {
 protected:
  void SetUp() override {
    ASSERT_EQ(getcwd(olddir, sizeof olddir), olddir);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    WriteFileBytes("in.raw", input);
  }
  void TearDown() override { ASSERT_EQ(chdir(olddir), 0); }

  // Runs the program in this process with `args` (its usual ones when empty), its files going
  // through `io`.
  Outcome Run(FileIo& io, std::vector<std::string> args = {}) {
    if (args.empty()) args = GetParam().args;
    std::vector<std::string> words{GetParam().name};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    Outcome outcome;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    outcome.exitcode = GetParam().run(static_cast<int>(words.size()), argv.data(), io);
    outcome.out = testing::internal::GetCapturedStdout();
    outcome.err = testing::internal::GetCapturedStderr();
    return outcome;
  }

  TempDir dir;
  char olddir[4096] = {};
  ByteVector input = Raw({100, -200, 300, -400, 500, -600, 700, -800, 900, -1000, 1100, -1200});
};

// A load that comes up short asks whether to abort: yes (in either case, or no answer at all)
// ends the run with 1 and no output; anything else goes on over the full size.
TEST_P(InjectedFault, AShortLoadAsksWhetherToAbort) {
  const std::string prompt =
      std::to_string(input.size() - 1) + " Bytes loaded...\nWarning! Error loading file!\nAbort (y/n): ";
  struct Case {
    std::string answers;
    int exitcode;
  };
  const Case cases[] = {{"y", 1}, {"Y\n", 1}, {"", 1}, {"n", 0}, {" y", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("answer '" + c.answers + "'");
    std::remove(GetParam().output.c_str());
    FaultyIo io;
    io.shortname = "in.raw";
    io.answers = c.answers;
    const Outcome r = Run(io);
    EXPECT_EQ(r.exitcode, c.exitcode) << r.out << r.err;
    EXPECT_NE(r.out.find(prompt), std::string::npos) << r.out;
    EXPECT_EQ(FileExists(GetParam().output), c.exitcode == 0);
    if (c.exitcode == 0) {
      EXPECT_EQ(r.out.find(prompt + "\n"), r.out.find(prompt)) << "a new line follows the answer";
      EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(ReadFileBytes("in.raw"), input);
  }
}

// A failed write to the output ends the run with 1 and its error line; the output is not made.
TEST_P(InjectedFault, AFailedWriteLeavesNoOutput) {
  FaultyIo io;
  io.fullname = GetParam().output;
  const Outcome r = Run(io);
  EXPECT_EQ(r.exitcode, 1);
  EXPECT_EQ(r.err, GetParam().name + ": " + GetParam().output + ": write failed: No space left on device\n");
  EXPECT_FALSE(FileExists(GetParam().output));
  EXPECT_EQ(ReadFileBytes("in.raw"), input);
}

// With nothing injected, the replacement interface passes every read and write through.
TEST_P(InjectedFault, WithoutAFaultTheRunCompletes) {
  FaultyIo io;
  const Outcome r = Run(io);
  EXPECT_EQ(r.exitcode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(FileExists(GetParam().output));
}

INSTANTIATE_TEST_SUITE_P(Programs, InjectedFault, testing::ValuesIn(kPrograms),
                         [](const auto& info) { return info.param.name; });

class InjectedBandsFault : public InjectedFault {};

// pcmbands: a failed write of a level's output or cut file names that file; the pass's writes are
// marked "error!" on standard output, the cut step's are not. (level.map is held empty, never
// written.)
TEST_P(InjectedBandsFault, AFailedWriteNamesItsFile) {
  struct Case {
    std::string name;
    bool marker;
  };
  for (const Case& c : {Case{"output0.raw", true}, Case{"cut0.raw", false}}) {
    SCOPED_TRACE(c.name);
    FaultyIo io;
    io.fullname = c.name;
    const Outcome r = Run(io);
    EXPECT_EQ(r.exitcode, 1);
    EXPECT_EQ(r.err, "pcmbands: " + c.name + ": write failed: No space left on device\n");
    EXPECT_EQ(r.out.size() >= 6 && r.out.compare(r.out.size() - 6, 6, "error!") == 0, c.marker) << r.out;
    EXPECT_FALSE(FileExists("cut0.raw"));
    EXPECT_FALSE(FileExists("level.map")) << "a failed run removes the map it made";
  }
}

// pcmbands: the reload of a level's output that comes up short ends the run with its error line.
TEST_P(InjectedBandsFault, AReloadThatComesUpShort) {
  FaultyIo io;
  io.shortname = "output0.raw";
  const Outcome r = Run(io, {"-i", "in.raw", "-l", "2", "-n"});
  EXPECT_EQ(r.exitcode, 1);
  EXPECT_NE(r.out.find(std::to_string(input.size() - 1) + " Bytes loaded...\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "pcmbands: output0.raw: reloaded " + std::to_string(input.size() - 1) + " of its " +
                       std::to_string(input.size()) + " bytes\n");
  EXPECT_TRUE(FileExists("output0.raw"));
  EXPECT_FALSE(FileExists("output1.raw"));
  EXPECT_FALSE(FileExists("level.map"));
}

INSTANTIATE_TEST_SUITE_P(Pcmbands, InjectedBandsFault, testing::Values(kPrograms[4]),
                         [](const auto& info) { return info.param.name; });

}  // namespace
