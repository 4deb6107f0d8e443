// OutputFile::CreateOver, with which pcmbands rewrites level.map at every level: the file ends
// up holding exactly what was written, as after Create, whatever it held before. And the share
// lock, which only regular files take.
#include <gtest/gtest.h>

#include "file.h"
#include "files.h"

namespace {

TEST(CreateOver, LeavesExactlyWhatWasWritten) {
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(path.c_str());
    if (!c.before.empty()) WriteFileBytes(path, c.before);
    OutputFile file;
    ASSERT_TRUE(file.CreateOver(path).ok());
    if (!c.written.empty()) {
      ASSERT_TRUE(file.Write(Bytes(c.written.data(), c.written.size())));
    }
    file.Close();
    EXPECT_EQ(ReadFileBytes(path), c.written);
  }
}

TEST(CreateOver, KeepsTheShareRuleOfCreate) {
  TempDir dir;
  const std::string path = dir / "in.raw";
  WriteFileBytes(path, ByteVector(64, 3));
  InputFile input;
  ASSERT_TRUE(input.Open(path).ok());
  OutputFile output;
  EXPECT_FALSE(output.CreateOver(path).ok()) << "an open input cannot be written over";
  input.Close();
  EXPECT_EQ(ReadFileBytes(path), ByteVector(64, 3));
}

TEST(OutputFile, TwoWritersOfOneDeviceDoNotStandInEachOthersWay) {
  // A device can never be an open input, so it takes no lock: tests and programs that write to
  // /dev/full at the same time both get it.
  OutputFile first, second, third;
  ASSERT_TRUE(first.Create("/dev/full").ok());
  EXPECT_TRUE(second.Create("/dev/full").ok());
  EXPECT_TRUE(third.CreateOver("/dev/full").ok());
}

}  // namespace
