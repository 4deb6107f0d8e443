// A piece of work run on a second thread while the caller goes on with its own. Where no thread
// can be started (a process or address-space limit), the work runs on the caller's thread when
// it waits, so a caller gets the same results either way.
#pragma once

#include <functional>
#include <thread>

class BesideWork {
 public:
  explicit BesideWork(std::function<void()> work);
  ~BesideWork() { Wait(); }
  BesideWork(const BesideWork&) = delete;
  BesideWork& operator=(const BesideWork&) = delete;

  // Returns once the work is done.
  void Wait();

  // Whether a second thread is worth starting: the process may run on a second core.
  static bool Helps();

 private:
  std::function<void()> work_;
  std::thread thread_;
};
