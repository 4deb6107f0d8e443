// Runs that fail or are stopped part-way, end to end: a full disk, a file size limit, SIGKILL and
// SIGTERM, two pcmbands runs in one folder, what stands at level.map, closed console descriptors
// and an output that is the console's. Each case checks the exit code, the error line and the
// files left: an output is replaced whole or not at all, no temporary file stays behind, and every
// input keeps its bytes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "files.h"
#include "process.h"
#include "raw.h"

namespace {

// How a program of the suite is started as a child.
struct Launch {
  Launch(std::string name, std::vector<std::string> arguments) : program(std::move(name)), args(std::move(arguments)) {}
  std::string program;
  std::vector<std::string> args;
  std::string workdir;
  std::string out, err;              // absolute names of the files standard output and error go to
  std::set<int> closed;              // descriptors among 0, 1 and 2 closed at the start
  rlim_t filelimit = RLIM_INFINITY;  // RLIMIT_FSIZE
};

pid_t Start(const Launch& l) {
  const std::string path = ProgramPath(l.program);
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const std::string& arg : l.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // The child: only calls that are safe after fork.
  if (chdir(l.workdir.c_str()) != 0) _exit(126);
  const int in = open("/dev/null", O_RDONLY);
  const int out = open(l.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = open(l.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0 || err < 0) _exit(126);
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  for (const int fd : {in, out, err})
    if (fd > 2) close(fd);
  for (const int fd : l.closed) close(fd);
  const rlimit limit{l.filelimit, l.filelimit};
  setrlimit(RLIMIT_FSIZE, &limit);
  execv(path.c_str(), argv.data());
  _exit(127);
}

// The exit code, or 128 + the signal that ended the child.
int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A file's bytes in one read (large inputs are read many times).
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string text(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
  in.seekg(0);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  return text;
}

// Every entry under `dir`, hidden ones too: a file as its bytes, a link as its target, a folder
// and anything else as its kind.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string name = std::filesystem::relative(entry.path(), dir).string();
    if (entry.is_symlink()) {
      entries[name] = "link to " + std::filesystem::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      entries[name] = ReadText(entry.path());
    } else {
      entries[name] = entry.is_directory() ? "folder" : "other";
    }
  }
  return entries;
}

// The names that differ between two snapshots.
std::set<std::string> Changed(const std::map<std::string, std::string>& before,
                              const std::map<std::string, std::string>& after) {
  std::set<std::string> names;
  for (const auto& [name, content] : before)
    if (!after.contains(name) || after.at(name) != content) names.insert(name);
  for (const auto& [name, content] : after)
    if (!before.contains(name)) names.insert(name);
  return names;
}

std::string Join(const std::set<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += " " + name.substr(0, 80);
  return text;
}

// The command of each program: input, output, and its own option.
std::vector<std::string> Command(const std::string& program, const std::string& in, const std::string& out) {
  if (program == "pcmsmooth" || program == "pcmdetail") return {"-i", in, "-o", out, "-z", "16"};
  if (program == "pcmgain") return {"-i", in, "-o", out, "-a", "0.5"};
  if (program == "pcmstretch") return {"-I", in, "-O", out, "-C", "1"};
  if (program == "pcmsuite") return {"smooth", "-w", "16", "--rate", "44100", in, out};
  return {"-i", in, "-c", "1"};  // pcmbands writes output<n>.raw, cut<n>.raw and level.map
}

const char* const kAllPrograms[] = {"pcmsmooth", "pcmdetail", "pcmgain", "pcmstretch", "pcmbands"};

// The programs whose failed writes the rows below hold: the RAW programs, and pcmsuite writing a
// WAV (its header written first and made right at the end).
const char* const kAllWriters[] = {"pcmsmooth", "pcmdetail", "pcmgain", "pcmstretch", "pcmbands", "pcmsuite"};

// The output a program writes in the rows below.
std::string OutputOf(const std::string& program) { return program == "pcmsuite" ? "out.wav" : "out.raw"; }

// The text of a failed write's line, after the output's name.
std::string WriteFailure(const std::string& program, const std::string& cause) {
  return (program == "pcmsuite" ? ": cannot write: " : ": write failed: ") + cause + "\n";
}

// The files pcmbands writes at level 0.
const std::vector<std::string> kBandsFiles = {"output0.raw", "cut0.raw"};

class StoppedRun : public testing::Test {
 protected:
  // Runs to the end and returns the exit code.
  int Run(Launch l) {
    Complete(l);
    return Wait(Start(l));
  }

  void Complete(Launch& l) {
    if (l.workdir.empty()) l.workdir = dir.path();
    if (l.out.empty()) l.out = streams / "out.txt";
    if (l.err.empty()) l.err = streams / "err.txt";
  }

  std::string Err() { return ReadText(streams / "err.txt"); }

  // Writes an input of `size` bytes as `name`: a random MiB (or less), over and over.
  ByteVector MakeInput(const std::string& name, std::size_t size) {
    std::mt19937 rng(static_cast<unsigned>(size));
    const ByteVector block = RandomStream(rng, std::min<std::size_t>(size, 1 << 20));
    ByteVector bytes;
    bytes.reserve(size);
    while (bytes.size() < size)
      bytes.insert(bytes.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(std::min(block.size(), size - bytes.size())));
    WriteFileBytes(name, bytes);
    return bytes;
  }

  // Files standing at the output names before the run.
  void PlantOldOutputs(const std::string& program, const std::string& folder) {
    for (const std::string& name : program == "pcmbands" ? kBandsFiles : std::vector<std::string>{OutputOf(program)})
      WriteFileBytes(folder + "/" + name, ByteVector(1000, 0x5A));
  }

  TempDir dir, streams;
};

// A write that fails part-way, for every program: the old output keeps its bytes, no temporary
// is left, and the run says so and ends with 1.
TEST_F(StoppedRun, AFileSizeLimitPartWay) {
  for (const std::string program : kAllWriters) {
    SCOPED_TRACE(program);
    MakeInput(dir / "in.raw", 256 * 1024);
    PlantOldOutputs(program, dir.path());
    const auto before = Snapshot(dir.path());
    Launch l{program, Command(program, "in.raw", OutputOf(program))};
    l.filelimit = 64 * 1024;
    EXPECT_EQ(Run(l), 1);
    const std::string err = Err();
    EXPECT_NE(err.find(program + ": "), std::string::npos) << err;
    EXPECT_NE(err.find(WriteFailure(program, "File too large")), std::string::npos) << err;
    EXPECT_EQ(Changed(before, Snapshot(dir.path())), std::set<std::string>{});
  }
}

// Unmounts the file system at `path` when it goes.
struct Mount {
  std::string path;
  bool mounted = false;
  ~Mount() {
    if (mounted) umount2(path.c_str(), MNT_DETACH);
  }
};

TEST_F(StoppedRun, AFullDiskPartWay) {
  if (geteuid() != 0) GTEST_SKIP() << "full disk skipped: mounting a small file system needs root";
  Mount disk{dir / "disk"};
  ASSERT_EQ(mkdir(disk.path.c_str(), 0755), 0);
  if (mount("tmpfs", disk.path.c_str(), "tmpfs", 0, "size=512k") != 0)
    GTEST_SKIP() << "full disk skipped: cannot mount a tmpfs here: " << std::strerror(errno);
  disk.mounted = true;
  for (const std::string program : kAllWriters) {
    SCOPED_TRACE(program);
    MakeInput(dir / "in.raw", 1024 * 1024);
    PlantOldOutputs(program, disk.path);
    const auto before = Snapshot(dir.path());
    // Relative names: an argument that starts with '/' reads as an option.
    Launch l{program, program == "pcmbands" ? Command(program, "../in.raw", "")
                                            : Command(program, "in.raw", "disk/" + OutputOf(program))};
    if (program == "pcmbands") l.workdir = disk.path;
    EXPECT_EQ(Run(l), 1);
    const std::string err = Err();
    EXPECT_NE(err.find(program + ": "), std::string::npos) << err;
    EXPECT_NE(err.find(WriteFailure(program, "No space left on device")), std::string::npos) << err;
    EXPECT_EQ(Changed(before, Snapshot(dir.path())), std::set<std::string>{});
  }
}

// Bytes the child has written so far, console text included.
std::int64_t BytesWritten(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  std::int64_t value = 0;
  while (io >> key >> value)
    if (key == "wchar:") return value;
  return 0;
}

// Whether the child has ended (it is left to be waited for).
bool Ended(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0;
}

// Starts the run and sends `signal` once `ready` holds; the exit code.
template <class Ready>
int StopWhen(pid_t pid, int signal, Ready ready) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!ready(pid) && std::chrono::steady_clock::now() < end) {
    if (Ended(pid)) break;  // ended before: the caller's checks fail
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  kill(pid, signal);
  return Wait(pid);
}

TEST_F(StoppedRun, KilledPartWayThroughALargeOutput) {
  const ByteVector input = MakeInput(dir / "in.raw", 48 * 1024 * 1024);
  for (const int signal : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    PlantOldOutputs("pcmgain", dir.path());
    const auto before = Snapshot(dir.path());
    Launch l{"pcmgain", Command("pcmgain", "in.raw", "out.raw")};
    Complete(l);
    // Once 4 MiB of the output are written. A run that ends first (the machine was busy) is tried
    // again with the old output back in place.
    int code = 0;
    for (int attempt = 0; attempt < 3 && code == 0; ++attempt) {
      PlantOldOutputs("pcmgain", dir.path());
      code = StopWhen(Start(l), signal, [&](pid_t pid) { return BytesWritten(pid) > 4 << 20; });
    }
    EXPECT_EQ(code, 128 + signal);
    EXPECT_EQ(Changed(before, Snapshot(dir.path())), std::set<std::string>{});
  }
}

std::string Level(const char* prefix, int level) { return prefix + std::to_string(level) + ".raw"; }

// The cut files of levels 0 to `last` and the output of `last` add up to the input.
bool AddsUp(const std::string& folder, const ByteVector& input, int last) {
  std::vector<std::int32_t> total(input.size() / 2, 0);
  std::vector<std::string> parts{Level("output", last)};
  for (int level = 0; level <= last; ++level) parts.push_back(Level("cut", level));
  for (const std::string& name : parts) {
    const std::vector<std::int16_t> samples = Samples(ReadFileBytes(folder + "/" + name));
    if (samples.size() != total.size()) return false;
    for (std::size_t i = 0; i < total.size(); ++i) total[i] += samples[i];
  }
  std::vector<std::int16_t> sum;
  for (const std::int32_t t : total) sum.push_back(Low16(t));
  return sum == Samples(input);
}

// The levels a stopped or finished pcmbands run completed: every cut file it left, with the
// outputs, adds up to the input; the files of later levels are as they were, and there is nothing
// else new but level.map.
void ExpectWholeLevels(const std::string& folder, const ByteVector& input, const std::map<std::string, std::string>& before,
                       int atleast) {
  int last = -1;
  while (FileExists(folder + "/" + Level("cut", last + 1)) && !before.contains(Level("cut", last + 1))) ++last;
  EXPECT_GE(last, atleast);
  for (int level = 0; level <= last; ++level) EXPECT_TRUE(AddsUp(folder, input, level)) << "level " << level;
  std::set<std::string> changed = Changed(before, Snapshot(folder));
  changed.erase("level.map");
  for (int level = 0; level <= last + 1; ++level) {
    changed.erase(Level("cut", level));
    changed.erase(Level("output", level));
  }
  EXPECT_EQ(changed, std::set<std::string>{}) << Join(changed);
}

TEST_F(StoppedRun, BandsKilledPartWayLeavesWholeLevels) {
  const ByteVector input = MakeInput(dir / "in.raw", 1024 * 1024);
  WriteFileBytes(dir / "output399.raw", ByteVector(10, 1));
  WriteFileBytes(dir / "cut399.raw", ByteVector(10, 2));
  for (const int signal : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    const auto before = Snapshot(dir.path());
    Launch l{"pcmbands", {"-i", "in.raw", "-c", "1", "-l", "400"}};
    Complete(l);
    const int code = StopWhen(Start(l), signal, [&](pid_t) { return FileExists(dir / "cut3.raw"); });
    EXPECT_EQ(code, 128 + signal);
    ExpectWholeLevels(dir.path(), input, before, 3);
    for (int level = 0; level < 399; ++level) {
      std::remove((dir / Level("cut", level)).c_str());
      std::remove((dir / Level("output", level)).c_str());
    }
  }
}

TEST_F(StoppedRun, TwoBandsRunsInOneFolder) {
  const ByteVector first = MakeInput(dir / "first.raw", 1024 * 1024);
  MakeInput(dir / "second.raw", 512 * 1024);
  const auto before = Snapshot(dir.path());
  // The first run is held still (SIGSTOP) once its first level is written, so that the second
  // surely starts while it works; one that finished before it could be held is started again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    Launch a{"pcmbands", {"-i", "first.raw", "-c", "1", "-l", "12"}};
    a.out = streams / "a.txt";
    a.err = streams / "a-err.txt";
    Complete(a);
    const pid_t running = Start(a);
    while (!FileExists(dir / "output0.raw") && !Ended(running))
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    kill(running, SIGSTOP);
    if (Ended(running)) {
      EXPECT_EQ(Wait(running), 0) << ReadText(a.err);
      for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        if (!before.contains(entry.path().filename().string())) std::filesystem::remove(entry.path());
      continue;
    }
    EXPECT_EQ(Run({"pcmbands", {"-i", "second.raw", "-c", "1", "-l", "12"}}), 1);
    EXPECT_EQ(Err(), "pcmbands: another pcmbands run is working in this folder\n");
    kill(running, SIGCONT);
    EXPECT_EQ(Wait(running), 0) << ReadText(a.err);
    EXPECT_EQ(ReadText(a.err), "");
    ExpectWholeLevels(dir.path(), first, before, 11);
    EXPECT_TRUE(ReadFileBytes(dir / "level.map").empty());
    return;
  }
  FAIL() << "the first run always ended before it could be held";
}

TEST_F(StoppedRun, WhatStandsAtLevelMapIsNeverFollowed) {
  const ByteVector victim{1, 2, 3, 4};
  struct Case {
    const char* what;
    void (*plant)(const std::string& map);
    const char* reason;
  };
  const Case cases[] = {
      {"a link to a file", [](auto& map) { std::filesystem::create_symlink("victim.raw", map); },
       "is a symbolic link, not a regular file"},
      {"a link to nowhere", [](auto& map) { std::filesystem::create_symlink("nowhere.raw", map); },
       "is a symbolic link, not a regular file"},
      {"a link to a device", [](auto& map) { std::filesystem::create_symlink("/dev/zero", map); },
       "is a symbolic link, not a regular file"},
      {"a folder", [](auto& map) { mkdir(map.c_str(), 0755); }, "Is a directory"},
      {"a pipe", [](auto& map) { mkfifo(map.c_str(), 0644); }, "not a regular file"},
  };
  MakeInput(dir / "in.raw", 4000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(dir / "victim.raw", victim);
    c.plant(dir / "level.map");
    const auto before = Snapshot(dir.path());
    EXPECT_EQ(Run({"pcmbands", Command("pcmbands", "in.raw", "")}), 1);
    EXPECT_EQ(Err(), std::string("pcmbands: level.map: cannot create: ") + c.reason + "\n");
    EXPECT_EQ(Changed(before, Snapshot(dir.path())), std::set<std::string>{});
    std::filesystem::remove(dir / "level.map");
  }
}

// Closed descriptors 0, 1 and 2 in every combination, for each way a program starts its run:
// the output holds only audio, the same as with all three open. A long input name, and many levels
// for pcmbands, make the console text fill its buffer while an output is open.
TEST_F(StoppedRun, ClosedConsoleDescriptors) {
  std::string in;
  for (int i = 0; i < 2040; ++i) in += "./";
  in += "in.raw";
  MakeInput(dir / "in.raw", 40000);
  for (const std::string program : {"pcmsmooth", "pcmstretch", "pcmbands"}) {
    std::vector<std::string> args = Command(program, in, "out.raw");
    std::vector<std::string> outputs{"out.raw"};
    if (program == "pcmbands") {
      args.insert(args.end(), {"-l", "100"});
      outputs.clear();
      for (int level = 0; level < 100; ++level) outputs.insert(outputs.end(), {Level("output", level), Level("cut", level)});
      outputs.push_back("level.map");
    }
    ASSERT_EQ(Run({program, args}), 0) << program;
    std::vector<ByteVector> expected;
    for (const std::string& name : outputs) expected.push_back(ReadFileBytes(dir / name));
    for (int mask = 1; mask < 8; ++mask) {
      Launch l{program, args};
      std::string trace = program;
      trace.append(" with closed descriptors");
      for (int fd = 0; fd < 3; ++fd) {
        if ((mask & (1 << fd)) == 0) continue;
        l.closed.insert(fd);
        trace.append(1, ' ').append(1, static_cast<char>('0' + fd));
      }
      SCOPED_TRACE(trace);
      for (const std::string& name : outputs) std::filesystem::remove(dir / name);
      EXPECT_EQ(Run(l), 0);
      for (std::size_t i = 0; i < outputs.size(); ++i) EXPECT_EQ(ReadFileBytes(dir / outputs[i]), expected[i]) << outputs[i];
    }
  }
}

// An output that is the same file as standard output or standard error is refused before
// anything is written.
TEST_F(StoppedRun, AnOutputThatIsTheConsoles) {
  struct Case {
    std::string program;
    std::string output;  // the output name given
  };
  const Case cases[] = {
      {"pcmsmooth", "/dev/stdout"}, {"pcmdetail", "/proc/self/fd/1"}, {"pcmgain", "console.txt"},
      {"pcmstretch", "/dev/stderr"},
      {"pcmbands", "output0.raw"},  // standard output goes to a file it would write
      {"pcmsuite", "/dev/stderr"},  // where its notes go; its standard output may take audio as "-"
      {"pcmsuite", "/proc/self/fd/2"},
  };
  MakeInput(dir / "in.raw", 4000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " -o " + c.output);
    const std::string console = c.output.starts_with("/") ? "console.txt" : c.output;
    WriteFileBytes(dir / console, {});
    const auto before = Snapshot(dir.path());
    Launch l{c.program, Command(c.program, "in.raw", c.output)};
    l.out = dir / console;
    Complete(l);
    const int code = Run(l);
    EXPECT_EQ(code, 1);
    const std::string line = c.program + ": " + c.output + ": is the console's output; console text would mix with the audio\n";
    EXPECT_NE(Err().find(line), std::string::npos) << Err();
    std::set<std::string> changed = Changed(before, Snapshot(dir.path()));
    changed.erase(console);  // the console text
    EXPECT_EQ(changed, std::set<std::string>{});
    EXPECT_EQ(ReadText(dir / console).find('\0'), std::string::npos) << "no audio in the console text";
    std::filesystem::remove(dir / console);
  }
}

}  // namespace
