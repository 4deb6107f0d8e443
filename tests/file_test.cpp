#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "file.h"
#include "files.h"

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
