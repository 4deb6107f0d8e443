#include "beside_work.h"

#include <sched.h>

#include <system_error>
#include <utility>

BesideWork::BesideWork(std::function<void()> work) : work_(std::move(work)) {
  try {
    thread_ = std::thread(work_);
  } catch (const std::system_error&) {
    // Left to Wait, on this thread.
  }
}

void BesideWork::Wait() {
  if (thread_.joinable()) {
    thread_.join();
  } else if (work_) {
    work_();
  }
  work_ = nullptr;
}

// The cores this process may run on (its affinity, as taskset or a container sets it), or the
// machine's where that cannot be read.
bool BesideWork::Helps() {
  static const bool helps = [] {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (sched_getaffinity(0, sizeof cores, &cores) == 0) return CPU_COUNT(&cores) >= 2;
    return std::thread::hardware_concurrency() >= 2;
  }();
  return helps;
}
