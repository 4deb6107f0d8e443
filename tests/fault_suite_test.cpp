// Bad situations run against every program they apply to. Each run must end without a crash,
// with the expected exit code and a line that names the file or option, leave no stray files,
// and leave every input byte for byte as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>

#include "command.h"
#include "file.h"
#include "files.h"
#include "process.h"

namespace {

// How a program is called: with an input and an output name (pcmbands writes fixed names).
struct Program {
  std::string name;
  std::vector<std::string> (*command)(const std::string& in, const std::string& out);
  bool namedoutput;        // false: pcmbands writes output0.raw, cut0.raw and level.map
  bool opensonstdout;      // true: pcmstretch also reports a failed open as "Error reading files!"
  std::string outputmade;  // the output the run writes, when the output name is "out.raw"
  std::string integer;     // an option that takes an integer
};

const Program kPrograms[] = {
    {"pcmsmooth", [](auto& in, auto& out) { return std::vector<std::string>{"-i", in, "-o", out, "-z", "16"}; },
     true, false, "out.raw", "-s"},
    {"pcmdetail", [](auto& in, auto& out) { return std::vector<std::string>{"-i", in, "-o", out, "-z", "16"}; },
     true, false, "out.raw", "-s"},
    {"pcmgain", [](auto& in, auto& out) { return std::vector<std::string>{"-i", in, "-o", out, "-a", "0.5"}; },
     true, false, "out.raw", "-s"},
    {"pcmstretch", [](auto& in, auto& out) { return std::vector<std::string>{"-I", in, "-O", out, "-C", "1"}; },
     true, true, "out.raw", "-C"},
    {"pcmbands", [](auto& in, auto&) { return std::vector<std::string>{"-i", in, "-c", "1"}; }, false, false,
     "output0.raw", "-l"},
};

void PrintTo(const Program& program, std::ostream* os) { *os << program.name; }

std::set<std::string> Listing(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
    names.insert(std::filesystem::relative(entry.path(), dir).string());
  return names;
}

class FaultSuite : public testing::TestWithParam<Program> {
 protected:
  void SetUp() override {
    program = GetParam();
    WriteFileBytes(dir / "in.raw", input);
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
  }

  // Runs the program and checks what every bad situation must keep: no crash, the exit code,
  // every listed input unchanged, and no file that was not there before (but `allowed`).
  ProgramResult Expect(const std::vector<std::string>& args, int exitcode, const std::set<std::string>& allowed = {}) {
    const std::set<std::string> before = Listing(dir.path());
    const ProgramResult r = RunProgram(program.name, args, "", dir.path());
    EXPECT_EQ(r.exitcode, exitcode) << Describe(args) << "\nstdout:\n" << r.out << "stderr:\n" << r.err;
    EXPECT_EQ(ReadFileBytes(dir / "in.raw"), input) << Describe(args);
    std::set<std::string> after = Listing(dir.path());
    for (const std::string& name : allowed) after.erase(name);
    for (const std::string& name : before) after.erase(name);
    EXPECT_TRUE(after.empty()) << Describe(args) << ": stray file " << *after.begin();
    return r;
  }

  // The lines that tell of a failed open of `name`.
  void ExpectOpenFailureLine(const ProgramResult& r, const std::string& name) {
    if (program.opensonstdout) {
      EXPECT_NE(r.out.find("Error reading files!\n"), std::string::npos) << r.out;
    }
    EXPECT_NE(r.err.find(program.name + ": " + name + ": "), std::string::npos) << r.err;
  }

  // The whole of what a failed run prints on the error stream: `line` after the program's name, and
  // on the output stream no line that tells of a finished run.
  void ExpectOnlyErrorLine(const ProgramResult& r, const std::string& line, const std::string& before = "") {
    EXPECT_EQ(r.err, before + program.name + ": " + line + "\n");
    EXPECT_EQ(r.out.find("Cleaning Up"), std::string::npos) << r.out;
  }

  std::string Describe(const std::vector<std::string>& args) const {
    std::string text = program.name;
    for (const std::string& a : args) text.append(" ").append(a, 0, 60);
    return text;
  }

  std::vector<std::string> Command(const std::string& in, const std::string& out = "out.raw") const {
    return program.command(in, out);
  }

  Program program;
  TempDir dir;
  ByteVector input = Raw({100, -200, 300, -400, 500, -600, 700, -800, 900, -1000, 1100, -1200});
};

TEST_P(FaultSuite, InputsThatCannotBeOpened) {
  ASSERT_EQ(symlink("nowhere.raw", (dir / "dangling.raw").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "fifo.raw").c_str(), 0600), 0);
  for (const char* name : {"missing.raw", "sub", "dangling.raw", "fifo.raw"}) {
    const ProgramResult r = Expect(Command(name), 1);
    ExpectOpenFailureLine(r, name);
  }
  ExpectOnlyErrorLine(Expect(Command("missing.raw"), 1), "missing.raw: cannot open: No such file or directory");
}

TEST_P(FaultSuite, OutputsThatCannotBeCreated) {
  if (program.namedoutput) {
    const ProgramResult r = Expect(Command("in.raw", "nodir/out.raw"), 1);
    ExpectOpenFailureLine(r, "nodir/out.raw");
    ExpectOnlyErrorLine(r, "nodir/out.raw: cannot create: No such file or directory");
  } else {
    ASSERT_EQ(mkdir((dir / "output0.raw").c_str(), 0755), 0);  // a folder where a file must go
    ExpectOpenFailureLine(Expect(Command("in.raw"), 1), "output0.raw");
  }
}

TEST_P(FaultSuite, AnOutputThatIsTheInputUnderAnyName) {
  ASSERT_EQ(link((dir / "in.raw").c_str(), (dir / "hard.raw").c_str()), 0);
  ASSERT_EQ(symlink("in.raw", (dir / "soft.raw").c_str()), 0);
  if (program.namedoutput) {
    for (const char* out : {"in.raw", "./in.raw", "sub/../in.raw", "hard.raw", "soft.raw"}) {
      const ProgramResult r = Expect(Command("in.raw", out), 1);
      ExpectOpenFailureLine(r, out);
      ExpectOnlyErrorLine(r, std::string(out) + ": cannot create: file is open for reading (is it the input?)");
    }
    return;
  }
  // The band splitter's own names, given as its input, directly and through links.
  for (const std::string name : {"output0.raw", "level.map", "cut0.raw"}) {
    WriteFileBytes(dir / name, input);
    const ByteVector before = ReadFileBytes(dir / name);
    const ProgramResult r = Expect(Command(name), 1);
    EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
    EXPECT_EQ(ReadFileBytes(dir / name), before);
    std::remove((dir / name).c_str());
  }
  ASSERT_EQ(symlink("in.raw", (dir / "output0.raw").c_str()), 0);
  Expect(Command("in.raw"), 1);
}

TEST_P(FaultSuite, HelpWithoutAnInputEndsAfterTheOptionScan) {
  const std::vector<std::vector<std::string>> asks = {
      {"-?"}, {"/?"}, {"-help"}, {"/HELP"}, {"-x", "-Help", "stray"}, {"-?", "-o", "out.raw", "-c", "1"}};
  for (const std::vector<std::string>& ask : asks) {
    const ProgramResult r = Expect(ask, 0);
    const std::string banner = "only works with 16-bit RAW files.\n";
    EXPECT_EQ(r.out.find(banner) + banner.size(), r.out.size()) << Describe(ask) << ": nothing after the banner\n"
                                                                << r.out;
    EXPECT_NE(r.err.find(" usage:\n"), std::string::npos) << Describe(ask) << "\n" << r.err;
    EXPECT_EQ(r.err.find(program.name + ": "), std::string::npos) << Describe(ask) << ": no error line\n" << r.err;
  }
  // With an input name the run goes on and writes its output.
  std::vector<std::string> args = Command("in.raw");
  args.insert(args.begin(), "-help");
  Expect(args, 0, {program.outputmade, "level.map", "cut0.raw"});
  EXPECT_TRUE(FileExists(dir / program.outputmade));
}

// The words of a command without the option that names the input (`which` 0) or the output
// (`which` 1), and that option as the command wrote it.
std::pair<std::vector<std::string>, std::string> WithoutName(std::vector<std::string> args, int which) {
  const char letters[] = {'i', 'o'};
  for (std::size_t k = 0; k + 1 < args.size(); ++k)
    if (std::tolower(static_cast<unsigned char>(args[k][1])) == letters[which]) {
      const std::string option = args[k];
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(k), args.begin() + static_cast<std::ptrdiff_t>(k) + 2);
      return {args, option};
    }
  return {args, ""};
}

TEST_P(FaultSuite, ANameNotGivenIsSaidToBeMissing) {
  for (int which = 0; which < (program.namedoutput ? 2 : 1); ++which) {
    const auto [args, option] = WithoutName(Command("in.raw"), which);
    ASSERT_FALSE(option.empty());
    const ProgramResult r = Expect(args, 1);
    const std::string line = program.name + ": no " + (which == 0 ? "input" : "output") + " file given (use " +
                             option + " NAME)\n";
    EXPECT_EQ(r.err, line) << Describe(args);
    if (program.opensonstdout) {
      EXPECT_NE(r.out.find("Error reading files!\n"), std::string::npos) << r.out;
    }
  }
}

TEST_P(FaultSuite, AFullDiskEndsTheRunWithCode1) {
  std::vector<std::string> args;
  std::set<std::string> allowed;
  std::string named;
  if (program.namedoutput) {
    ASSERT_EQ(symlink("/dev/full", (dir / "full.raw").c_str()), 0);
    args = Command("in.raw", "full.raw");
    named = "full.raw";
  } else {
    ASSERT_EQ(symlink("/dev/full", (dir / "output0.raw").c_str()), 0);
    args = Command("in.raw");
    allowed = {"level.map", "cut0.raw"};
    named = "output0.raw";
  }
  const ProgramResult r = Expect(args, 1, allowed);
  EXPECT_NE(r.err.find(program.name + ": " + named + ": "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
  if (program.namedoutput) {
    ExpectOnlyErrorLine(r, "full.raw: write failed: No space left on device");
    // A name that starts with '/' is also read as an unknown option, and still names the output.
    ExpectOnlyErrorLine(Expect(Command("in.raw", "/dev/full"), 1), "/dev/full: write failed: No space left on device",
                        "unknown option /dev/full\n");
  }
}

TEST_P(FaultSuite, AnInputOf2GiBIsRefusedBeforeLoading) {
  const int fd = open((dir / "huge.raw").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 2147483648LL), 0);  // sparse: no disk space used
  close(fd);
  const ProgramResult r = Expect(Command("huge.raw"), 1);
  EXPECT_NE(r.err.find(program.name + ": huge.raw: too large"), std::string::npos) << r.err;
}

// One byte below 2 GiB is within the limit: the run goes on to take the memory for it. Run with
// the address space held to 1 GiB, that fails at once and says so, where a refusal as too large
// would have come before it. AddressSanitizer reserves more address space than any such limit.
TEST_P(FaultSuite, AnInputOfTheLimitIsNotRefusedAsTooLarge) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "limit input skipped: an address-space limit cannot apply under AddressSanitizer";
#endif
  const int fd = open((dir / "limit.raw").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 2147483647LL), 0);  // sparse: no disk space used
  close(fd);
  std::string line = "cd '" + dir.path() + "' && ulimit -v 1048576 && exec '" + ProgramPath(program.name) + "'";
  for (const std::string& arg : Command("limit.raw")) line += " '" + arg + "'";
  const CommandResult r = RunCommand({"sh", "-c", line});
  EXPECT_EQ(r.exitcode, 1) << r.err;
  EXPECT_EQ(r.err.find("too large"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(program.name + ": limit.raw: cannot allocate 2147483648 bytes"), std::string::npos) << r.err;
}

TEST_P(FaultSuite, EmptyAndOneByteInputs) {
  WriteFileBytes(dir / "empty.raw", {});
  WriteFileBytes(dir / "one.raw", {0x7F});
  const std::set<std::string> made = {program.outputmade, "level.map", "cut0.raw"};
  Expect(Command("empty.raw"), 0, made);
  EXPECT_TRUE(ReadFileBytes(dir / program.outputmade).empty());
  Expect(Command("one.raw"), 0, made);
  const std::size_t expected = program.name == "pcmstretch" ? 0 : 2;
  EXPECT_EQ(ReadFileBytes(dir / program.outputmade).size(), expected);
}

TEST_P(FaultSuite, AwkwardFileNames) {
  const std::string longdir = std::string(120, 'a') + "/" + std::string(120, 'b');
  std::filesystem::create_directories(dir / longdir);
  const std::set<std::string> made = {"level.map", "cut0.raw", "output0.raw"};
  for (const std::string& name : {longdir + "/" + std::string(100, 'c') + ".raw", std::string("with space.raw"),
                                  std::string("-dash.raw")}) {
    ASSERT_GT(longdir.size() + 105, 299u);
    WriteFileBytes(dir / name, input);
    const std::size_t slash = name.rfind('/') + 1;  // 0 when there is none
    std::string out = "output0.raw";
    if (program.namedoutput) out = std::string(name).insert(slash, "o");
    std::set<std::string> allowed = made;
    allowed.insert(out);
    allowed.insert(name);
    Expect(Command(name, out), 0, allowed);
    EXPECT_EQ(ReadFileBytes(dir / name), input);
    EXPECT_TRUE(FileExists(dir / out)) << name;
  }
}

TEST_P(FaultSuite, ValuesAtAndBeyondTheLimits) {
  const std::set<std::string> made = {program.outputmade, "level.map", "cut0.raw", "output1.raw", "cut1.raw"};
  const std::vector<std::vector<std::string>> extras = {
      {"-z", "2147483647"}, {"-z", "-2147483648"}, {"-s", "-2147483648", "-e", "2147483647"},
      {"-s", "2147483647"}, {"-e", "-2147483648"},  {"-a", "-1e30"},
      {"-a", "nan"},        {"-l", "-2147483648"},  {"-z", "junk"},
      {"-C", "3"},          {"-c", "3"},            {program.integer, "99999999999"}};
  for (const std::vector<std::string>& extra : extras) {
    std::vector<std::string> args = Command("in.raw");
    args.insert(args.end(), extra.begin(), extra.end());
    const ProgramResult r = Expect(args, 0, made);
    if (extra[1] == "99999999999") {
      EXPECT_NE(r.err.find("value out of range"), std::string::npos) << r.err;
    }
  }
  std::vector<std::string> missing = Command("in.raw");
  missing.push_back(program.integer);
  const ProgramResult r = Expect(missing, 0, made);
  EXPECT_NE(r.err.find(": missing value"), std::string::npos) << r.err;
}

// The programs that take a channel count.
class ChannelFaults : public FaultSuite {};

TEST_P(ChannelFaults, ChannelCountsBelowOneAreRefused) {
  for (const char* count : {"0", "-1", "-2147483648"}) {
    std::vector<std::string> args = Command("in.raw");
    args.insert(args.end(), {"-c", count});
    const ProgramResult r = Expect(args, 1);
    EXPECT_NE(r.err.find(program.name + ": "), std::string::npos) << r.err;
  }
}

std::string ProgramName(const testing::TestParamInfo<Program>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Programs, FaultSuite, testing::ValuesIn(kPrograms), ProgramName);
INSTANTIATE_TEST_SUITE_P(Programs, ChannelFaults, testing::Values(kPrograms[3], kPrograms[4]), ProgramName);

// The rules of the output file layer, which all six programs write through: what a shared folder
// allows, what a replaced output keeps, another run's lock, and new files a killed run left.
struct Writer {
  std::string name;
  std::vector<std::string> args;  // reading in.raw
  std::string output;             // the output the run writes
};

const Writer kWriters[] = {
    {"pcmsmooth", {"-i", "in.raw", "-o", "out.raw", "-z", "4"}, "out.raw"},
    {"pcmdetail", {"-i", "in.raw", "-o", "out.raw", "-z", "4"}, "out.raw"},
    {"pcmgain", {"-i", "in.raw", "-o", "out.raw", "-a", "0.5"}, "out.raw"},
    {"pcmstretch", {"-I", "in.raw", "-O", "out.raw", "-C", "1"}, "out.raw"},
    {"pcmbands", {"-i", "in.raw", "-c", "1"}, "output0.raw"},
    {"pcmsuite", {"smooth", "-w", "4", "in.raw", "out.raw"}, "out.raw"},
};

void PrintTo(const Writer& writer, std::ostream* os) { *os << writer.name; }

constexpr uid_t kOtherUser = 12345, kOldOwner = 12346;
constexpr gid_t kOtherGroup = 12347;

// What a test checks of a file: its bytes, owner, group and permission bits.
struct FileState {
  ByteVector bytes;
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;
  bool operator==(const FileState&) const = default;
};

FileState StateOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return FileState{ReadFileBytes(path), st.st_uid, st.st_gid, st.st_mode & 07777};
}

// The bytes of an access control list in the form the system keeps it as an extended attribute:
// the owner, `user` and the group may read and write, others may read (mode 0664).
std::string AccessList(uid_t user) {
  std::string bytes;
  const auto put = [&](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
  };
  put(2, 4);  // the format's version
  const std::uint32_t none = 0xFFFFFFFF;
  const std::uint32_t entries[][3] = {{0x01, 6, none}, {0x02, 6, user}, {0x04, 6, none}, {0x10, 6, none}, {0x20, 4, none}};
  for (const auto& entry : entries) {
    put(entry[0], 2);
    put(entry[1], 2);
    put(entry[2], 4);
  }
  return bytes;
}

// The value of `path`'s extended attribute `name`, or "" when it has none.
std::string Attribute(const std::string& path, const char* name) {
  std::string value(256, '\0');
  const ssize_t n = getxattr(path.c_str(), name, value.data(), value.size());
  return n < 0 ? std::string() : value.substr(0, static_cast<std::size_t>(n));
}

// The names in a folder, links as links.
std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

class OutputRules : public testing::TestWithParam<Writer> {
 protected:
  void SetUp() override {
    writer = GetParam();
    WriteFileBytes(dir / "in.raw", input);
    output = dir / writer.output;
  }

  ProgramResult Run() const { return RunProgram(writer.name, writer.args, "", dir.path()); }

  // Runs `path`, a copy of the program that `uid` can reach, as `uid` with `gid` and `group` as its
  // groups, from the test's folder.
  ProgramResult RunAs(const std::string& path, uid_t uid, gid_t gid, gid_t group) const {
    TempDir streams;
    const std::string out = streams / "out", err = streams / "err";
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& arg : writer.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const int outfd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int errfd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = fork();
    if (pid == 0) {
      // The child: only calls that are safe after fork.
      if (dup2(outfd, 1) < 0 || dup2(errfd, 2) < 0 || chdir(dir.path().c_str()) != 0) _exit(126);
      if (setgroups(1, &group) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) _exit(126);
      execv(path.c_str(), argv.data());
      _exit(127);
    }
    close(outfd);
    close(errfd);
    int status = 0;
    waitpid(pid, &status, 0);
    return ProgramResult{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(out), ReadText(err)};
  }

  // A copy of the program, in `folder` opened to every user: the build tree may lie under a folder
  // only its owner may enter (root's home, one made by mktemp -d), where another user cannot run it.
  std::string CopyForAnyUser(const TempDir& folder) const {
    const std::string copy = folder / writer.name;
    std::filesystem::copy_file(ProgramPath(writer.name), copy);
    EXPECT_EQ(chmod(copy.c_str(), 0755), 0);
    EXPECT_EQ(chmod(folder.path().c_str(), 0755), 0);
    return copy;
  }

  static std::string ReadText(const std::string& path) {
    const ByteVector bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
  }

  std::string RefusedLine() const { return writer.name + ": " + writer.output + ": cannot create: Permission denied\n"; }

  Writer writer;
  TempDir dir, elsewhere;
  std::string output;
  ByteVector input = Raw({100, -200, 300, -400, 500, -600, 700, -800, 900, -1000, 1100, -1200});
  ByteVector old = Raw({1, 2, 3});
};

// Another user's link or file at the output's name in a folder everyone may write to with the
// sticky bit is refused, with nothing touched; the runner's own link is followed.
TEST_P(OutputRules, PlantedLinksAndFilesInASharedFolderAreRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "shared folder skipped: planting another user's files needs root";
  ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
  const std::string important = elsewhere / "important.raw";
  WriteFileBytes(important, old);
  const FileState kept = StateOf(important);

  ASSERT_EQ(symlink(important.c_str(), output.c_str()), 0);
  ASSERT_EQ(lchown(output.c_str(), kOtherUser, kOtherUser), 0);
  const std::set<std::string> before = Names(dir.path());
  ProgramResult r = Run();
  EXPECT_EQ(r.exitcode, 1) << r.err;
  EXPECT_TRUE(r.err.ends_with(RefusedLine())) << r.err;
  EXPECT_EQ(StateOf(important), kept) << "the link's target is untouched";
  EXPECT_EQ(Names(dir.path()), before) << "nothing made or removed";

  ASSERT_EQ(unlink(output.c_str()), 0);
  WriteFileBytes(output, old);
  ASSERT_EQ(chown(output.c_str(), kOtherUser, kOtherUser), 0);
  ASSERT_EQ(chmod(output.c_str(), 0666), 0);
  const FileState planted = StateOf(output);
  r = Run();
  EXPECT_EQ(r.exitcode, 1) << r.err;
  EXPECT_TRUE(r.err.ends_with(RefusedLine())) << r.err;
  EXPECT_EQ(StateOf(output), planted) << "the planted file keeps its bytes, owner and mode";
  EXPECT_EQ(Names(dir.path()), before);

  ASSERT_EQ(unlink(output.c_str()), 0);
  ASSERT_EQ(symlink(important.c_str(), output.c_str()), 0);  // the runner's own
  r = Run();
  EXPECT_EQ(r.exitcode, 0) << r.err;
  EXPECT_NE(ReadFileBytes(important), old) << "the runner's own link is followed";
}

// A second run on an output that another run is writing is told so, not that it is the input,
// whether a file is at the name yet or not, and nothing is made or changed.
TEST_P(OutputRules, AnOutputAnotherRunIsWritingIsRefused) {
  for (const bool hasold : {true, false}) {
    SCOPED_TRACE(hasold ? "an old file" : "a new name");
    if (hasold) WriteFileBytes(output, old);
    OutputFile other;
    ASSERT_TRUE(other.Create(output).ok());
    const std::set<std::string> before = Names(dir.path());
    const ProgramResult r = Run();
    EXPECT_EQ(r.exitcode, 1) << r.err;
    EXPECT_TRUE(r.err.ends_with(writer.name + ": " + writer.output + ": cannot create: another run is writing it\n"))
        << r.err;
    EXPECT_EQ(Names(dir.path()), before);
    if (hasold) {
      EXPECT_EQ(ReadFileBytes(output), old);
      ASSERT_EQ(unlink(output.c_str()), 0);
    }
  }
}

// The hidden new files of killed runs (where a file system has no unnamed files) are removed by
// the next run in their folder once no run holds them; one a live run holds stays, whatever its
// process number says (a run on another host or in another process namespace).
TEST_P(OutputRules, NewFilesLeftByKilledRunsAreRemoved) {
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const std::string left = dir / (".pcmsuite-" + std::to_string(gone) + "-0.tmp");
  const std::string live = dir / (".pcmsuite-" + std::to_string(gone) + "-3.tmp");
  WriteFileBytes(left, old);
  WriteFileBytes(live, old);
  const int held = open(live.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  const ProgramResult r = Run();
  close(held);
  EXPECT_EQ(r.exitcode, 0) << r.err;
  EXPECT_FALSE(FileExists(left));
  EXPECT_TRUE(FileExists(live));
}

// A replaced output keeps its extended attributes, its access control list, its owner, group and
// permission bits, and the run says nothing of them.
TEST_P(OutputRules, AReplacedOutputKeepsWhatItHad) {
  WriteFileBytes(output, old);
  const std::string list = AccessList(kOtherUser);
  if (setxattr(output.c_str(), "user.comment", "take 2", 6, 0) != 0 ||
      setxattr(output.c_str(), "system.posix_acl_access", list.data(), list.size(), 0) != 0)
    GTEST_SKIP() << "attributes skipped: this file system keeps no extended attributes or access lists";
  if (geteuid() == 0) {
    ASSERT_EQ(chown(output.c_str(), kOldOwner, kOtherGroup), 0);
  }
  const FileState before = StateOf(output);
  const ProgramResult r = Run();
  EXPECT_EQ(r.exitcode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  FileState after = StateOf(output);
  EXPECT_NE(after.bytes, old);
  after.bytes = before.bytes;
  EXPECT_EQ(after, before) << "owner, group and mode kept";
  EXPECT_EQ(Attribute(output, "user.comment"), "take 2");
  EXPECT_EQ(Attribute(output, "system.posix_acl_access"), list);
}

// A group member replacing another user's file in a shared folder keeps the file's group where
// its owner cannot be kept, and says so in one note.
TEST_P(OutputRules, WhatCannotBeKeptIsNoted) {
  if (geteuid() != 0) GTEST_SKIP() << "owner skipped: running as another user needs root";
  const TempDir reachable;
  const std::string program = CopyForAnyUser(reachable);
  if (!UserMayAccess(kOtherUser, kOtherUser, program, X_OK))
    GTEST_SKIP() << "owner skipped: user " << kOtherUser << " cannot run the program's copy " << program
                 << " (a folder above it is closed to other users: set TMPDIR to one they may enter)";
  ASSERT_EQ(chmod(dir.path().c_str(), 0775), 0);
  ASSERT_EQ(chown(dir.path().c_str(), kOtherUser, kOtherGroup), 0);
  WriteFileBytes(output, old);
  ASSERT_EQ(chown(output.c_str(), kOldOwner, kOtherGroup), 0);
  ASSERT_EQ(chmod(output.c_str(), 0664), 0);
  const ProgramResult r = RunAs(program, kOtherUser, kOtherUser, kOtherGroup);
  EXPECT_EQ(r.exitcode, 0) << r.err;
  EXPECT_EQ(r.err, writer.name + ": " + writer.output + ": note: the owner could not be kept\n");
  const FileState after = StateOf(output);
  EXPECT_NE(after.bytes, old);
  EXPECT_EQ(after.uid, kOtherUser);
  EXPECT_EQ(after.gid, kOtherGroup) << "the group is kept";
  EXPECT_EQ(after.mode, 0664u);
}

INSTANTIATE_TEST_SUITE_P(Programs, OutputRules, testing::ValuesIn(kWriters),
                         [](const testing::TestParamInfo<Writer>& info) { return info.param.name; });

}  // namespace
