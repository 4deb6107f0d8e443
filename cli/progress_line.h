// The one progress line of a pcmsuite run on standard error: drawn only on a terminal, once the run
// has lasted a while, at most a few times a second, each drawing covering the last; cleared before
// any error line or note is printed (so no line is glued onto it) and when the run ends (so no stale
// figure stays). A single run and a run over many files draw through it alike.
#pragma once

#include <chrono>
#include <mutex>
#include <string>

class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;
  // On standard error when it is a terminal, after a second; tests give a descriptor and no delay.
  ProgressLine();
  ProgressLine(int fd, bool terminal, Clock::duration delay, Clock::duration interval);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Draws `text` when it is time to (the text is asked for only then).
  template <class Text>
  void Show(const Text& text) {
    const std::lock_guard<std::mutex> hold(lock_);
    if (!Due()) return;
    Draw(text());
  }
  // Takes the line off the console.
  void Clear();

 private:
  bool Due();
  void Draw(const std::string& text);
  void ClearHeld();
  void Put(const std::string& bytes) const;

  int fd_;
  bool terminal_;
  Clock::duration delay_, interval_;
  Clock::time_point started_, shown_at_;
  std::size_t width_ = 0;  // of the line on the console; 0 when none is
  std::mutex lock_;
};
