#include "beside_work.h"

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
