// pcmsuite on streams: every command gives the same bytes whether its input is a file, a pipe, a
// FIFO or a FLAC through a pipe; smoothed audio from a live pipe comes out while the input is still
// arriving; memory stays flat on a long stream; a container that needs to go back to its header is
// refused on a pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "commands.h"
#include "files.h"
#include "sound_files.h"
#include "process.h"

extern char** environ;

namespace {

// A running pcmsuite whose standard input and output are pipes of this test.
class Piped {
 public:
  explicit Piped(const std::vector<std::string>& args) {
    int in[2], out[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    const std::string program = ProgramPath("pcmsuite");
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
    signal(SIGPIPE, SIG_IGN);
  }
  ~Piped() {
    CloseInput();
    if (out_ >= 0) close(out_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  void Send(const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
      const ssize_t n = write(in_, bytes, count);
      ASSERT_GT(n, 0);
      bytes += n;
      count -= static_cast<std::size_t>(n);
    }
  }
  void CloseInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }
  // What has come out within `wait`, without waiting for the end.
  ByteVector Take(std::chrono::milliseconds wait) {
    ByteVector got;
    const auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) {
        if (!got.empty()) break;
        continue;
      }
      std::uint8_t chunk[1 << 16];
      const ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) break;
      got.insert(got.end(), chunk, chunk + n);
    }
    return got;
  }
  ByteVector Rest() {
    ByteVector got;
    std::uint8_t chunk[1 << 16];
    for (ssize_t n; (n = read(out_, chunk, sizeof chunk)) > 0;) got.insert(got.end(), chunk, chunk + n);
    return got;
  }
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
};

// The command's output (RAW) for `input` fed as a file, as a pipe on standard input and as a FIFO.
struct Ways {
  ByteVector file, pipe, fifo;
};

Ways RunThreeWays(const std::vector<std::string>& command, const std::string& input) {
  TempDir dir;
  const std::string out = dir / "out.raw";
  const auto run = [&](const std::string& in) {
    std::vector<std::string> args = command;
    args.insert(args.end(), {in, out});
    const ProgramResult result = RunProgram("pcmsuite", args);
    EXPECT_EQ(result.exitcode, 0) << result.err;
    return ReadFileBytes(out);
  };
  const ByteVector bytes = ReadFileBytes(input);
  Ways ways;
  ways.file = run(input);
  {
    std::vector<std::string> args = command;
    args.insert(args.end(), {"-", out});
    Piped piped(args);
    piped.Send(bytes.data(), bytes.size());
    piped.CloseInput();
    EXPECT_EQ(piped.Wait(), 0);
    ways.pipe = ReadFileBytes(out);
  }
  const std::string fifo = dir / "in.fifo";
  EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] { WriteFileBytes(fifo, bytes); });
  ways.fifo = run(fifo);
  writer.join();
  return ways;
}

TEST(PcmsuiteStreams, EveryCommandGivesTheSameBytesFromAFileAPipeAndAFifo) {
  std::mt19937 rng(5);
  TempDir dir;
  const ByteVector samples = RandomStream(rng, 2 * 2 * 30000);
  const std::vector<std::vector<std::string>> commands = {
      {"smooth", "--width", "40"}, {"detail", "--width", "6", "--start", "100", "--end", "20000"},
      {"gain", "--amplitude", "0.5"}, {"stretch"}};
  for (const auto& [extension, format] : {std::pair{"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                                          std::pair{"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16}}) {
    const std::string input = dir / (std::string("in.") + extension);
    WriteWithSndfile(input, samples, 2, format);
    for (const auto& command : commands) {
      SCOPED_TRACE(testing::Message() << command[0] << " on " << extension);
      const Ways ways = RunThreeWays(command, input);
      EXPECT_FALSE(ways.file.empty());
      EXPECT_EQ(ways.pipe, ways.file);
      EXPECT_EQ(ways.fifo, ways.file);
    }
  }
}

TEST(PcmsuiteStreams, SmoothedAudioFromALivePipeComesOutBeforeTheInputEnds) {
  std::mt19937 rng(6);
  TempDir dir;
  const int rate = 22050;
  const ByteVector samples = RandomStream(rng, 2 * 2 * static_cast<std::size_t>(rate) * 4);  // 4 s of stereo
  WriteWithSndfile(dir / "in.wav", samples, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  const ByteVector wav = ReadFileBytes(dir / "in.wav");
  Piped piped({"smooth", "--width", "2ms", "--type", "wav", "-", "-"});
  // The header and the first second, then nothing until output has come.
  const std::size_t first = 44 + 2 * 2 * static_cast<std::size_t>(rate);
  piped.Send(wav.data(), first);
  const ByteVector early = piped.Take(std::chrono::seconds(20));
  EXPECT_FALSE(early.empty()) << "no output while the input was still open";
  std::thread feeder([&] {
    piped.Send(wav.data() + first, wav.size() - first);
    piped.CloseInput();
  });
  ByteVector all = early;
  const ByteVector rest = piped.Rest();
  feeder.join();
  all.insert(all.end(), rest.begin(), rest.end());
  EXPECT_EQ(piped.Wait(), 0);
  const ProgramResult whole = RunProgram("pcmsuite", {"smooth", "--width", "2ms", dir / "in.wav", dir / "out.wav"});
  const ByteVector expected = ReadFileBytes(dir / "out.wav");
  // The same samples; the piped header says "length unknown", as the piped input did not say it.
  ASSERT_EQ(all.size(), expected.size());
  EXPECT_TRUE(std::equal(all.begin() + 44, all.end(), expected.begin() + 44));
}

TEST(PcmsuiteStreams, AContainerThatGoesBackToItsHeaderIsRefusedOnAPipe) {
  std::mt19937 rng(7);
  TempDir dir;
  WriteWithSndfile(dir / "in.wav", RandomStream(rng, 4000), 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  for (const char* type : {"flac", "aiff", "caf", "w64", "rf64"}) {
    Piped piped({"smooth", "--width", "4", "--type", type, dir / "in.wav", "-"});
    piped.CloseInput();
    EXPECT_TRUE(piped.Rest().empty()) << type;
    EXPECT_EQ(piped.Wait(), 1) << type;
  }
  for (const char* type : {"wav", "au", "ogg", "raw"}) {
    Piped piped({"smooth", "--width", "4", "--type", type, dir / "in.wav", "-"});
    piped.CloseInput();
    EXPECT_FALSE(piped.Rest().empty()) << type;
    EXPECT_EQ(piped.Wait(), 0) << type;
  }
}

// The peak resident size of this process, from /proc/self/status.
std::int64_t PeakResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    std::int64_t value = 0;
    if (key == "VmHWM:" && status >> value) return value;
    status.ignore(1 << 10, '\n');
  }
  return -1;
}

TEST(PcmsuiteStreams, MemoryStaysFlatOnALongStream) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "flat memory skipped: AddressSanitizer holds freed memory aside, so the resident size grows anyway";
#endif
  // 256 MiB of stereo samples through a pipe on standard input, smoothed to /dev/null.
  constexpr std::size_t kChunk = 1 << 20;
  constexpr int kChunks = 256;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const int savedin = dup(0);
  ASSERT_EQ(dup2(fds[0], 0), 0);
  close(fds[0]);
  std::thread feeder([&] {
    std::mt19937 rng(8);
    const ByteVector chunk = RandomStream(rng, kChunk);
    for (int i = 0; i < kChunks; ++i)
      for (std::size_t at = 0; at < kChunk;) {
        const ssize_t n = write(fds[1], chunk.data() + at, kChunk - at);
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
      }
    close(fds[1]);
  });
  const std::int64_t before = PeakResidentKiB();
  CommandSettings settings = SettingsOf("smooth", {{"width", "2000"}});
  settings.input = "-";
  settings.output = "/dev/null";
  settings.type = "raw";
  settings.channels = 2;
  const int exitcode = RunCommand(settings);
  feeder.join();
  dup2(savedin, 0);
  close(savedin);
  EXPECT_EQ(exitcode, 0);
  const std::int64_t grown = PeakResidentKiB() - before;
  EXPECT_LT(grown, 64 * 1024) << "peak resident size grew by " << grown << " KiB over a 256 MiB stream";
}

}  // namespace

namespace {

// A RAW input's partial last frame is left out with one note, also by the commands that read their
// input twice.
TEST(PcmsuiteStreams, APartialLastFrameIsNotedByEveryCommand) {
  std::mt19937 rng(9);
  TempDir dir;
  ByteVector raw = RandomStream(rng, 4 * 1000);
  raw.insert(raw.end(), {1, 2, 3});
  WriteFileBytes(dir / "in.raw", raw);
  for (const char* command : {"smooth", "gain", "stretch"}) {
    std::vector<std::string> args{command, "--channels", "2", dir / "in.raw", dir / "out.raw"};
    if (std::string(command) == "smooth") args.insert(args.begin() + 1, {"--width", "4"});
    const ProgramResult result = RunProgram("pcmsuite", args);
    EXPECT_EQ(result.exitcode, 0) << command;
    EXPECT_NE(result.err.find("pcmsuite: " + dir / "in.raw" + ": the last 3 bytes are not a whole frame and are left out\n"),
              std::string::npos)
        << command << ": " << result.err;
  }
}

}  // namespace
