#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "file.h"
#include "files.h"
#include "process.h"

namespace {

TEST(InputFile, RefusesWhatIsNotARegularFile) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
  struct Case {
    std::string path;
    std::string reason;
  };
  const Case cases[] = {
      {dir / "missing", "No such file or directory"},
      {dir.path(), "Is a directory"},
      {dir / "fifo", "not a regular file"},
      {dir / "dangling", "No such file or directory"},
      {"/dev/null", "not a regular file"},
      {"", "No such file or directory"},
  };
  for (const Case& c : cases) {
    InputFile file;
    EXPECT_EQ(file.Open(c.path).reason, c.reason) << c.path;
    EXPECT_FALSE(file.IsOpen());
  }
}

TEST(OutputFile, CannotCreateAnOpenInputUnderAnyName) {
  TempDir dir;
  const std::string input = dir / "in.raw";
  const ByteVector original{1, 2, 3, 4, 5};
  WriteFileBytes(input, original);
  ASSERT_EQ(link(input.c_str(), (dir / "hard.raw").c_str()), 0);
  ASSERT_EQ(symlink(input.c_str(), (dir / "soft.raw").c_str()), 0);
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0700), 0);

  InputFile in;
  ASSERT_TRUE(in.Open(input).ok());
  for (const std::string& name : {input, dir / "hard.raw", dir / "soft.raw", dir / "sub/../in.raw",
                                  dir / "./in.raw"}) {
    OutputFile out;
    const FileResult result = out.Create(name);
    EXPECT_FALSE(result.ok()) << name;
    EXPECT_EQ(ReadFileBytes(input), original) << name;
  }
  in.Close();
  OutputFile out;
  EXPECT_TRUE(out.Create(input).ok()) << "free again once the input is closed";
  EXPECT_EQ(ReadFileBytes(input), original) << "replaced only by the commit";
  EXPECT_TRUE(out.Commit().ok());
  EXPECT_TRUE(ReadFileBytes(input).empty());
}

TEST(InputFile, CannotOpenAFileBeingReplaced) {
  TempDir dir;
  WriteFileBytes(dir / "x.raw", ByteVector{1, 2});
  OutputFile out;
  ASSERT_TRUE(out.Create(dir / "x.raw").ok());
  InputFile in;
  EXPECT_FALSE(in.Open(dir / "x.raw").ok());
}

// The names in a folder, hidden ones included.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(OutputFile, ReplacesWholeOnCommitAndNothingWithout) {
  const ByteVector old(100, 7), written{1, 2, 3, 4};
  struct Case {
    const char* what;
    const char* name;     // the output name given
    const char* replaced;  // the name whose file is replaced
  };
  const Case cases[] = {
      {"a new name", "new.raw", "new.raw"},
      {"a file", "old.raw", "old.raw"},
      {"a link is followed into its folder and stays a link", "link.raw", "sub/target.raw"},
      {"a dangling link makes its target", "dangling.raw", "sub/made.raw"},
      {"a hard link: the other name keeps the old bytes", "hard.raw", "hard.raw"},
  };
  for (const bool commit : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (commit ? ", committed" : ", closed"));
      TempDir dir;
      ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
      WriteFileBytes(dir / "old.raw", old);
      WriteFileBytes(dir / "sub/target.raw", old);
      ASSERT_EQ(chmod((dir / "sub/target.raw").c_str(), 0604), 0);
      ASSERT_EQ(symlink("sub/target.raw", (dir / "link.raw").c_str()), 0);
      ASSERT_EQ(symlink("sub/made.raw", (dir / "dangling.raw").c_str()), 0);
      ASSERT_EQ(link((dir / "old.raw").c_str(), (dir / "hard.raw").c_str()), 0);
      std::vector<std::string> before = Names(dir.path()), beforesub = Names(dir / "sub");
      struct stat oldstat {};
      const bool existed = stat((dir / c.replaced).c_str(), &oldstat) == 0;

      OutputFile out;
      ASSERT_TRUE(out.Create(dir / c.name).ok());
      ASSERT_TRUE(out.Write(Bytes(written.data(), written.size())));
      if (commit) {
        ASSERT_TRUE(out.Commit().ok());
      } else {
        out.Close();
      }
      if (commit) {
        EXPECT_EQ(ReadFileBytes(dir / c.replaced), written);
        EXPECT_EQ(ReadFileBytes(dir / c.name), written);
      } else if (existed) {
        EXPECT_EQ(ReadFileBytes(dir / c.replaced), old);
      } else {
        EXPECT_FALSE(FileExists(dir / c.replaced));
      }
      struct stat now {};
      if (commit && existed) {
        ASSERT_EQ(stat((dir / c.replaced).c_str(), &now), 0);
        EXPECT_EQ(now.st_mode & 0777, oldstat.st_mode & 0777) << "permission bits kept";
      }
      ASSERT_EQ(lstat((dir / "link.raw").c_str(), &now), 0);
      EXPECT_TRUE(S_ISLNK(now.st_mode));
      EXPECT_EQ(ReadFileBytes(dir / "old.raw"), std::string(c.name) == "old.raw" && commit ? written : old);
      const std::vector<std::string> after = Names(dir.path()), aftersub = Names(dir / "sub");
      if (commit && !existed) {
        std::vector<std::string>& made = std::string(c.replaced).starts_with("sub/") ? beforesub : before;
        made.push_back(std::filesystem::path(c.replaced).filename());
        std::sort(made.begin(), made.end());
      }
      EXPECT_EQ(after, before) << "no stray file";
      EXPECT_EQ(aftersub, beforesub) << "no stray file";
    }
  }
}

TEST(OutputFile, WriteFailuresAreReported) {
  TempDir dir;
  OutputFile out;
  EXPECT_FALSE(out.Create(dir / "nodir/x.raw").ok());
  OutputFile full;
  ASSERT_TRUE(full.Create("/dev/full").ok());
  const ByteVector bytes(10, 1);
  EXPECT_FALSE(full.Write(Bytes(bytes)));
  EXPECT_EQ(full.WriteError(), "No space left on device");
}

constexpr uid_t kOtherUser = 12345, kFolderOwner = 12346;

// A link at `name` to `target`, owned by `owner`.
void PlantLink(const std::string& target, const std::string& name, uid_t owner) {
  ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0) << name;
  ASSERT_EQ(lchown(name.c_str(), owner, owner), 0) << name;
}

// In a folder everyone may write to that has the sticky bit, a link is followed and a file written
// only when it belongs to the runner or to the folder's owner; each link of a chain is checked in
// its own folder, and so is a link to a folder.
TEST(OutputFile, SharedStickyFoldersTrustOnlyTheRunnerAndTheFolderOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "shared folder skipped: planting another user's files needs root";
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> plant;
    const char* output;    // the name given
    const char* replaced;  // the file that gets the bytes when allowed, "" when refused
  };
  const std::string important = "private/important.raw";
  const Case cases[] = {
      {"another user's link", [&](const TempDir& d) { PlantLink(d / important, d / "shared/x.raw", kOtherUser); },
       "shared/x.raw", ""},
      {"the runner's link", [&](const TempDir& d) { PlantLink(d / important, d / "shared/x.raw", 0); },
       "shared/x.raw", "private/important.raw"},
      {"the folder owner's link", [&](const TempDir& d) { PlantLink(d / important, d / "theirs/x.raw", kFolderOwner); },
       "theirs/x.raw", "private/important.raw"},
      {"another user's file",
       [&](const TempDir& d) {
         WriteFileBytes(d / "shared/y.raw", ByteVector{9});
         ASSERT_EQ(chown((d / "shared/y.raw").c_str(), kOtherUser, kOtherUser), 0);
       },
       "shared/y.raw", ""},
      {"the folder owner's file",
       [&](const TempDir& d) {
         WriteFileBytes(d / "theirs/y.raw", ByteVector{9});
         ASSERT_EQ(chown((d / "theirs/y.raw").c_str(), kFolderOwner, kFolderOwner), 0);
       },
       "theirs/y.raw", "theirs/y.raw"},
      {"another user's pipe, which would be written directly",
       [&](const TempDir& d) {
         ASSERT_EQ(mkfifo((d / "shared/p.raw").c_str(), 0666), 0);
         ASSERT_EQ(chown((d / "shared/p.raw").c_str(), kOtherUser, kOtherUser), 0);
       },
       "shared/p.raw", ""},
      {"a chain whose second link is another user's",
       [&](const TempDir& d) {
         PlantLink("shared/x.raw", d / "first.raw", 0);
         PlantLink(d / important, d / "shared/x.raw", kOtherUser);
       },
       "first.raw", ""},
      {"a chain from the runner's link to another user's in another shared folder",
       [&](const TempDir& d) {
         PlantLink("../theirs/b.raw", d / "shared/a.raw", 0);
         PlantLink(d / important, d / "theirs/b.raw", kOtherUser);
       },
       "shared/a.raw", ""},
      {"another user's link to a folder", [&](const TempDir& d) { PlantLink(d / "private", d / "shared/d", kOtherUser); },
       "shared/d/important.raw", ""},
      {"another user's link in a folder without the sticky bit",
       [&](const TempDir& d) { PlantLink(d / important, d / "open/x.raw", kOtherUser); }, "open/x.raw",
       "private/important.raw"},
      {"a new name", [](const TempDir&) {}, "shared/new.raw", "shared/new.raw"},
  };
  const ByteVector old{1, 2, 3}, written{4, 5, 6, 7};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    for (const char* folder : {"private", "shared", "theirs", "open"}) ASSERT_EQ(mkdir((dir / folder).c_str(), 0700), 0);
    ASSERT_EQ(chmod((dir / "shared").c_str(), 01777), 0);
    ASSERT_EQ(chmod((dir / "theirs").c_str(), 01777), 0);
    ASSERT_EQ(chown((dir / "theirs").c_str(), kFolderOwner, kFolderOwner), 0);
    ASSERT_EQ(chmod((dir / "open").c_str(), 0777), 0);
    WriteFileBytes(dir / important, old);
    c.plant(dir);
    const std::vector<std::string> before = Names(dir / "shared");
    struct stat oldstat {};
    const bool existed = std::string(c.replaced).empty() || stat((dir / c.replaced).c_str(), &oldstat) == 0;

    OutputFile out;
    const FileResult created = out.Create(dir / c.output);
    if (std::string(c.replaced).empty()) {
      EXPECT_EQ(created.reason, "Permission denied");
      EXPECT_FALSE(out.IsOpen());
      EXPECT_EQ(ReadFileBytes(dir / important), old);
      EXPECT_EQ(Names(dir / "shared"), before) << "nothing made or removed";
      continue;
    }
    ASSERT_TRUE(created.ok()) << created.reason;
    ASSERT_TRUE(out.Write(Bytes(written.data(), written.size())));
    ASSERT_TRUE(out.Commit().ok());
    EXPECT_EQ(ReadFileBytes(dir / c.replaced), written);
    struct stat now {};
    ASSERT_EQ(stat((dir / c.replaced).c_str(), &now), 0);
    if (existed) {
      EXPECT_EQ(now.st_uid, oldstat.st_uid) << "the owner is kept";
    }
  }
}

// A work file of another user in a shared sticky folder is refused like an output.
TEST(ScratchFile, RefusesAnotherUsersFileInASharedStickyFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "shared folder skipped: planting another user's file needs root";
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
  WriteFileBytes(dir / "level.map", ByteVector{1, 2});
  ASSERT_EQ(chown((dir / "level.map").c_str(), kOtherUser, kOtherUser), 0);
  ScratchFile scratch;
  bool busy = false;
  EXPECT_EQ(scratch.Open(dir / "level.map", busy).reason, "Permission denied");
  EXPECT_EQ(ReadFileBytes(dir / "level.map"), (ByteVector{1, 2}));
  ASSERT_EQ(chown((dir / "level.map").c_str(), 0, 0), 0);
  EXPECT_TRUE(scratch.Open(dir / "level.map", busy).ok());
}

// An output whose old file is held is refused with what holds it: an input's shared lock, or
// another writer's exclusive one (an output being written, a work file).
TEST(OutputFile, TellsAnInputFromAnotherWriter) {
  TempDir dir;
  WriteFileBytes(dir / "x.raw", ByteVector{1, 2});
  {
    InputFile in;
    ASSERT_TRUE(in.Open(dir / "x.raw").ok());
    OutputFile out;
    EXPECT_EQ(out.Create(dir / "x.raw").reason, kOpenAsInputReason);
  }
  {
    OutputFile first, second;
    ASSERT_TRUE(first.Create(dir / "x.raw").ok());
    EXPECT_EQ(second.Create(dir / "x.raw").reason, kBeingWrittenReason);
  }
  {
    ScratchFile work;
    bool busy = false;
    ASSERT_TRUE(work.Open(dir / "x.raw", busy).ok());
    OutputFile out;
    EXPECT_EQ(out.Create(dir / "x.raw").reason, kBeingWrittenReason);
  }
  OutputFile free;
  EXPECT_TRUE(free.Create(dir / "x.raw").ok()) << "free once the holders are closed";
}

// Holds an exclusive lock on `path` for as long as it lives, as a writer of the suite holds its
// hidden new file (here on behalf of a run on another host or in another
// process namespace, whose process number says nothing here).
class HeldFile {
 public:
  explicit HeldFile(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_EQ(flock(fd_, LOCK_EX | LOCK_NB), 0) << path;
  }
  ~HeldFile() { close(fd_); }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

 private:
  int fd_;
};

// Only this user's hidden new files that no run holds are removed, whatever process number the
// name carries, and no other name that looks like one.
TEST(OutputFile, RemovesOnlyTheHiddenFilesNoRunHolds) {
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const std::string dead = std::to_string(gone), live = std::to_string(getpid());
  TempDir dir;
  // Left by killed runs: a live process number may be a reused one.
  const std::vector<std::string> removed = {".pcmsuite-" + dead + "-0.tmp", ".pcmsuite-" + dead + "-17.tmp",
                                            ".pcmsuite-" + live + "-0.tmp"};
  std::vector<std::string> kept = {".pcmsuite-" + dead + "-0.tmp.bak", ".pcmsuite-" + dead + "-.tmp",
                                   ".pcmsuite--0.tmp",                 ".pcmsuite-" + dead + "-0x.tmp",
                                   "pcmsuite-" + dead + "-0.tmp",      ".pcmsuite-0-0.tmp",
                                   ".pcmsuite-99999999999-0.tmp",      ".pcmsuite-0123456789abcdef.lock"};
  // Held by writers elsewhere, whose process number is gone here.
  const std::vector<std::string> held = {".pcmsuite-" + dead + "-5.tmp", ".pcmsuite-" + dead + "-6.tmp"};
  for (const std::string& name : removed) WriteFileBytes(dir / name, ByteVector{1});
  for (const std::string& name : kept) WriteFileBytes(dir / name, ByteVector{1});
  for (const std::string& name : held) WriteFileBytes(dir / name, ByteVector{1});
  const HeldFile holdnew(dir / held[0]), holdlock(dir / held[1]);
  kept.insert(kept.end(), held.begin(), held.end());
  const std::string link = ".pcmsuite-" + dead + "-1.tmp";
  ASSERT_EQ(symlink("elsewhere", (dir / link).c_str()), 0);
  kept.push_back(link);
  if (geteuid() == 0) {
    const std::string theirs = ".pcmsuite-" + dead + "-2.tmp";
    WriteFileBytes(dir / theirs, ByteVector{1});
    ASSERT_EQ(chown((dir / theirs).c_str(), kOtherUser, kOtherUser), 0);
    kept.push_back(theirs);
  }
  OutputFile out;
  ASSERT_TRUE(out.Create(dir / "out.raw").ok());
  ASSERT_TRUE(out.Commit().ok());
  kept.push_back("out.raw");
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(Names(dir.path()), kept);
}

// One writer per output name, whether a file is there yet or not, under any spelling of the name;
// the second is refused with nothing made, and the name is free again once the first is done,
// committed, closed or killed (which leaves nothing behind).
TEST(OutputFile, OneWriterPerNameNewOrOld) {
  struct Case {
    const char* what;
    const char* first;
    const char* second;
    bool old;  // a file is at the name before
  };
  const Case cases[] = {
      {"a new name", "same.raw", "same.raw", false},
      {"an old file", "same.raw", "same.raw", true},
      {"a new name through a link to its folder", "same.raw", "here/same.raw", false},
      {"a new name through a dangling link", "same.raw", "pointer.raw", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ASSERT_EQ(symlink(".", (dir / "here").c_str()), 0);
    ASSERT_EQ(symlink("same.raw", (dir / "pointer.raw").c_str()), 0);
    if (c.old) WriteFileBytes(dir / "same.raw", ByteVector{9});
    const std::vector<std::string> before = Names(dir.path());
    const ByteVector bytes{1, 2};
    {
      OutputFile first, second;
      ASSERT_TRUE(first.Create(dir / c.first).ok());
      EXPECT_EQ(second.Create(dir / c.second).reason, kBeingWrittenReason);
      ASSERT_TRUE(first.Write(Bytes(bytes)));
      ASSERT_TRUE(first.Commit().ok());
      std::vector<std::string> made = before;
      if (!c.old) made.push_back("same.raw");
      std::sort(made.begin(), made.end());
      EXPECT_EQ(Names(dir.path()), made) << "nothing but the output";
      EXPECT_EQ(ReadFileBytes(dir / "same.raw"), bytes);
    }
    OutputFile closed;
    ASSERT_TRUE(closed.Create(dir / c.second).ok());
    closed.Close();
    // A run killed while writing leaves its lock file; it holds nothing once the run is gone.
    const pid_t killed = fork();
    if (killed == 0) {
      OutputFile dying;
      _exit(dying.Create(dir / c.first).ok() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(killed, &status, 0), killed);
    ASSERT_EQ(status, 0);
    std::vector<std::string> made = before;
    if (!c.old) made.push_back("same.raw");
    std::sort(made.begin(), made.end());
    EXPECT_EQ(Names(dir.path()), made) << "a killed run leaves nothing";
    OutputFile after;
    EXPECT_TRUE(after.Create(dir / c.second).ok());
  }
}

// A name whose last component passes the system's limit is refused when the output is created,
// before anything is written, and nothing is made.
TEST(OutputFile, ANameTooLongIsRefusedAtOnce) {
  TempDir dir;
  const std::vector<std::string> before = Names(dir.path());
  for (const std::string& name : {std::string(300, 'n') + ".wav", std::string(NAME_MAX + 1, 'n')}) {
    OutputFile out;
    EXPECT_EQ(out.Create(dir / name).reason, "File name too long") << name.size();
    EXPECT_EQ(CheckNewName(dir / name).reason, "File name too long");
  }
  EXPECT_TRUE(CheckNewName(dir / std::string(NAME_MAX, 'n')).ok());
  EXPECT_EQ(Names(dir.path()), before);
}

// Records each flush: what it flushed and what the output's name held at that moment; fails the
// flush of the file when told to.
class SyncRecorder final : public FileIo {
 public:
  explicit SyncRecorder(std::string output, bool fail = false) : output_(std::move(output)), fail_(fail) {}
  int Sync(int fd, const std::string& path) override {
    synced.push_back({path, FileExists(output_) ? ReadFileBytes(output_) : ByteVector{}});
    if (fail_ && path != "." && !path.ends_with('/')) {
      errno = EIO;
      return -1;
    }
    return FileIo::Sync(fd, path);
  }
  std::vector<std::pair<std::string, ByteVector>> synced;

 private:
  std::string output_;
  bool fail_;
};

// The new file reaches the disk before it replaces the old one, and its folder after; a flush
// that fails leaves the old file.
TEST(OutputFile, FlushesTheFileBeforeTheMoveAndTheFolderAfter) {
  TempDir dir;
  const ByteVector old{9, 9}, bytes{1, 2, 3};
  const std::string output = dir / "out.raw";
  WriteFileBytes(output, old);
  SyncRecorder io(output);
  OutputFile out;
  out.UseIo(io);
  ASSERT_TRUE(out.Create(output).ok());
  ASSERT_TRUE(out.Write(Bytes(bytes)));
  ASSERT_TRUE(out.Commit().ok());
  ASSERT_EQ(io.synced.size(), 2u);
  EXPECT_EQ(io.synced[0], (std::pair<std::string, ByteVector>{output, old})) << "the file, before the move";
  EXPECT_EQ(io.synced[1], (std::pair<std::string, ByteVector>{dir.path() + "/", bytes})) << "the folder, after";

  SyncRecorder failing(output, true);
  OutputFile again;
  again.UseIo(failing);
  ASSERT_TRUE(again.Create(output).ok());
  ASSERT_TRUE(again.Write(Bytes(old)));
  EXPECT_EQ(again.Commit().reason, "Input/output error");
  EXPECT_EQ(ReadFileBytes(output), bytes) << "the old file stays";
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"out.raw"}) << "nothing left beside it";
}

// What a replaced file cannot keep is told once, at the commit, with the name given.
TEST(OutputFile, WhatCannotBeKeptIsToldAtTheCommit) {
  if (geteuid() != 0) GTEST_SKIP() << "owner skipped: running as another user needs root";
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  if (!UserMayAccess(kOtherUser, kOtherUser, dir.path(), W_OK | X_OK))
    GTEST_SKIP() << "owner skipped: user " << kOtherUser << " cannot enter " << dir.path()
                 << " (a folder above it is closed to other users: set TMPDIR to one they may enter)";
  WriteFileBytes(dir / "x.raw", ByteVector{1, 2});
  ASSERT_EQ(chown((dir / "x.raw").c_str(), kFolderOwner, kFolderOwner), 0);
  ASSERT_EQ(chmod((dir / "x.raw").c_str(), 0666), 0);
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  const pid_t child = fork();
  if (child == 0) {
    // As another user of none of the file's groups: neither owner nor group can be kept.
    if (setgroups(0, nullptr) != 0 || setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
        setresuid(kOtherUser, kOtherUser, kOtherUser) != 0)
      _exit(2);
    std::string told;
    SetOutputNoteHandler([&](const std::string& path, const std::string& text) { told += path + ": " + text + "\n"; });
    OutputFile out;
    if (!out.Create(dir / "x.raw").ok() || !told.empty() || !out.Commit().ok()) _exit(3);
    SetOutputNoteHandler(nullptr);
    if (write(pipefd[1], told.data(), told.size()) != static_cast<ssize_t>(told.size())) _exit(4);
    _exit(0);
  }
  close(pipefd[1]);
  std::string told(200, '\0');
  const ssize_t n = read(pipefd[0], told.data(), told.size());
  close(pipefd[0]);
  told.resize(static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(told, dir / "x.raw" + ": the owner and the group could not be kept\n");
  struct stat now {};
  ASSERT_EQ(stat((dir / "x.raw").c_str(), &now), 0);
  EXPECT_EQ(now.st_uid, kOtherUser);
  EXPECT_EQ(now.st_mode & 0777, 0666u) << "the permission bits are kept";
}

TEST(LoadBuffer, FillsWholeAndZeroesWhatTheReadLeaves) {
  TempDir dir;
  WriteFileBytes(dir / "a.raw", ByteVector{9, 8, 7});
  InputFile in;
  ASSERT_TRUE(in.Open(dir / "a.raw").ok());
  LoadBuffer buffer;
  ASSERT_TRUE(buffer.Resize(3));
  EXPECT_EQ(buffer.Fill(in), 3);
  EXPECT_EQ(buffer.data()[3], 0) << "spare byte";
  // A reload of a longer size into the same buffer: the unread part is 0.
  ASSERT_TRUE(buffer.Resize(6));
  std::fill(buffer.data(), buffer.data() + 7, 0xEE);
  InputFile again;
  ASSERT_TRUE(again.Open(dir / "a.raw").ok());
  EXPECT_EQ(buffer.Fill(again), 3);
  EXPECT_EQ(ByteVector(buffer.data(), buffer.data() + 7), (ByteVector{9, 8, 7, 0, 0, 0, 0}));
}

}  // namespace
