#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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
  EXPECT_TRUE(ReadFileBytes(input).empty());
}

TEST(InputFile, CannotOpenAFileBeingCreated) {
  TempDir dir;
  OutputFile out;
  ASSERT_TRUE(out.Create(dir / "x.raw").ok());
  InputFile in;
  EXPECT_FALSE(in.Open(dir / "x.raw").ok());
}

TEST(OutputFile, CreateTruncatesAndWriteFailuresAreReported) {
  TempDir dir;
  WriteFileBytes(dir / "old.raw", ByteVector(100, 7));
  OutputFile out;
  ASSERT_TRUE(out.Create(dir / "old.raw").ok());
  EXPECT_TRUE(ReadFileBytes(dir / "old.raw").empty());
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
