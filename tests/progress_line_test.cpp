// The console's progress line: drawn over itself, cleared before an error line so that the line
// starts on a clean row, and cleared at the end so that no stale figure stays.
#include <gtest/gtest.h>
#include <unistd.h>

#include "progress_line.h"
#include "tool.h"

namespace {

// What was written to the read end of `fds` so far.
std::string Drain(int fd) {
  std::string text;
  char chunk[256];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
  return text;
}

TEST(ProgressLine, ClearedBeforeAnErrorLineAndAtTheEnd) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    ProgressLine line(fds[1], true, std::chrono::seconds(0), std::chrono::seconds(0));
    line.Show([] { return std::string("pcmsuite: 48 of 50 files"); });
    line.Show([] { return std::string("pcmsuite: 49 of 50"); });
    testing::internal::CaptureStderr();
    ErrorLine(Tool{"pcmsuite", "pcmsuite", ""}, "b.wav", "cannot open");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "pcmsuite: b.wav: cannot open\n");
    line.Show([] { return std::string("pcmsuite: 50 of 50"); });
  }
  close(fds[1]);
  const std::string blank18 = std::string(18, ' ');
  EXPECT_EQ(Drain(fds[0]), "\rpcmsuite: 48 of 50 files"
                           "\rpcmsuite: 49 of 50      "
                           "\r" + blank18 + "\r"     // cleared before the error line
                           "\rpcmsuite: 50 of 50"
                           "\r" + blank18 + "\r");   // and at the end
  close(fds[0]);
}

TEST(ProgressLine, NothingOffATerminalOrBeforeItsTime) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    ProgressLine offterminal(fds[1], false, std::chrono::seconds(0), std::chrono::seconds(0));
    offterminal.Show([] { return std::string("never"); });
    ProgressLine early(fds[1], true, std::chrono::hours(1), std::chrono::seconds(0));
    early.Show([] { return std::string("not yet"); });
  }
  close(fds[1]);
  EXPECT_EQ(Drain(fds[0]), "");
  close(fds[0]);
}

}  // namespace
