// ScratchFile, which pcmbands holds as level.map for the whole run: rewritten at every level and
// read back through the same open file, only ever a regular file, one holder at a time. And the
// share lock, which only regular outputs take.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "file.h"
#include "files.h"

namespace {

ByteVector ReadBack(ScratchFile& file) {
  ByteVector bytes(10000);
  bytes.resize(static_cast<std::size_t>(file.Read(bytes.data(), static_cast<std::int64_t>(bytes.size()))));
  return bytes;
}

TEST(ScratchFile, HoldsExactlyWhatWasWrittenAndReadsItBack) {
  TempDir dir;
  const std::string path = dir / "level.map";
  struct Case {
    const char* what;
    ByteVector before;  // empty: no file
    ByteVector written;
  };
  const Case cases[] = {
      {"no file yet", {}, {1, 2, 3}},
      {"a longer file is cut to the bytes written", ByteVector(5000, 7), {1, 2, 3, 4}},
      {"a shorter file grows", {9, 9}, ByteVector(3000, 4)},
      {"nothing written empties the file", ByteVector(100, 5), {}},
  };
  ScratchFile file;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(path.c_str());
    if (!c.before.empty()) WriteFileBytes(path, c.before);
    bool busy = true;
    ASSERT_TRUE(file.Open(path, busy).ok());
    EXPECT_FALSE(busy);
    for (int round = 0; round < 2; ++round) {  // a second level writes over the first
      file.Rewrite();
      if (!c.written.empty()) {
        ASSERT_TRUE(file.Write(Bytes(c.written.data(), c.written.size())));
      }
      ASSERT_TRUE(file.EndWrite().ok());
      EXPECT_EQ(ReadBack(file), c.written);
      EXPECT_EQ(ReadFileBytes(path), c.written);
    }
    ASSERT_TRUE(file.Empty().ok());
    file.Close();
    EXPECT_TRUE(FileExists(path));
    EXPECT_TRUE(ReadFileBytes(path).empty());
  }
}

TEST(ScratchFile, OnlyARegularFileNeverThroughALink) {
  TempDir dir;
  const ByteVector kept{4, 5, 6};
  WriteFileBytes(dir / "target", kept);
  ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
  ASSERT_EQ(symlink("/dev/zero", (dir / "device").c_str()), 0);
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    const char* reason;
  };
  const Case cases[] = {
      {"link", "is a symbolic link, not a regular file"},
      {"dangling", "is a symbolic link, not a regular file"},
      {"device", "is a symbolic link, not a regular file"},
      {"folder", "Is a directory"},
      {"fifo", "not a regular file"},
  };
  for (const Case& c : cases) {
    ScratchFile file;
    bool busy = true;
    EXPECT_EQ(file.Open(dir / c.name, busy).reason, c.reason) << c.name;
    EXPECT_FALSE(busy);
    EXPECT_FALSE(file.IsOpen());
  }
  EXPECT_EQ(ReadFileBytes(dir / "target"), kept);
  EXPECT_FALSE(FileExists(dir / "nowhere"));
}

TEST(ScratchFile, OneHolderAtATimeAndAFailedRunLeavesNoTrace) {
  TempDir dir;
  const std::string path = dir / "level.map";
  ScratchFile first, second;
  bool busy = false;
  ASSERT_TRUE(first.Open(path, busy).ok());
  EXPECT_FALSE(second.Open(path, busy).ok());
  EXPECT_TRUE(busy);
  first.Abandon();  // it made the file: it goes again
  EXPECT_FALSE(FileExists(path));

  WriteFileBytes(path, ByteVector(50, 1));
  ASSERT_TRUE(second.Open(path, busy).ok());
  EXPECT_FALSE(busy);
  second.Abandon();  // it found the file: it is left empty
  EXPECT_TRUE(FileExists(path));
  EXPECT_TRUE(ReadFileBytes(path).empty());
}

TEST(OutputFile, TwoWritersOfOneDeviceDoNotStandInEachOthersWay) {
  // A device can never be an open input, so it takes no lock: tests and programs that write to
  // /dev/full at the same time both get it.
  OutputFile first, second;
  ASSERT_TRUE(first.Create("/dev/full").ok());
  EXPECT_TRUE(second.Create("/dev/full").ok());
}

}  // namespace
