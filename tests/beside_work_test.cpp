// Work beside the caller: run once, on a second thread where one can be started, and on the
// caller's own thread where none can.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "beside_work.h"

namespace {

TEST(BesideWork, RunsOnceAndIsDoneAfterWait) {
  int runs = 0;
  std::thread::id ranon;
  {
    BesideWork work([&] {
      ++runs;
      ranon = std::this_thread::get_id();
    });
    work.Wait();
    EXPECT_EQ(runs, 1);
    work.Wait();
  }
  EXPECT_EQ(runs, 1);
  EXPECT_NE(ranon, std::this_thread::get_id());
}

// The address space this process holds, in bytes (VmSize).
long long AddressSpace() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmSize:", 0) == 0) return std::stoll(line.substr(7)) * 1024;
  return -1;
}

// Where the address space leaves no room for a thread's stack, the work runs on the caller's
// thread when it waits. Checked in a child process, whose limit the test does not share.
TEST(BesideWork, WithoutRoomForAThreadRunsOnTheCallersThread) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "address-space limit skipped: it cannot apply under AddressSanitizer";
#endif
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const long long held = AddressSpace();
    const rlimit limit{static_cast<rlim_t>(held + (1 << 20)), static_cast<rlim_t>(held + (1 << 20))};
    if (held < 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    // The first work may get the stack a finished thread left behind; it holds on until the
    // second is under way, which then needs room of its own.
    std::atomic<bool> secondmade{false};
    int firstruns = 0, secondruns = 0;
    std::thread::id secondranon;
    BesideWork first([&] {
      while (!secondmade) std::this_thread::yield();
      ++firstruns;
    });
    BesideWork second([&] {
      ++secondruns;
      secondranon = std::this_thread::get_id();
    });
    secondmade = true;
    first.Wait();
    second.Wait();
    _exit(firstruns == 1 && secondruns == 1 && secondranon == std::this_thread::get_id() ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: no limit set; 4: the work did not run once on the caller's thread";
}

}  // namespace
