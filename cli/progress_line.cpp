/*
 * Draws one line of text over itself with carriage returns and blanks it out again. Show asks Due
 * before it draws, and width_ remembers how much stands on the console for the next Draw or
 * ClearHeld to cover. Show and Clear take lock_; the private methods rely on it being held.
 */
#include "progress_line.h"

#include <unistd.h>

#include "tool.h"

ProgressLine::ProgressLine()
    : ProgressLine(2, isatty(2) != 0, std::chrono::seconds(1), std::chrono::milliseconds(200)) {}

// Starting shown_at_ one interval back leaves the first drawing to wait for delay_ alone.
ProgressLine::ProgressLine(int fd, bool terminal, Clock::duration delay, Clock::duration interval)
    : fd_(fd), terminal_(terminal), delay_(delay), interval_(interval), started_(Clock::now()), shown_at_(started_ - interval) {
  if (terminal_) SetBeforeErrorLine([this] { Clear(); });
}

ProgressLine::~ProgressLine() {
  if (terminal_) SetBeforeErrorLine(nullptr);
  Clear();
}

void ProgressLine::Clear() {
  const std::lock_guard<std::mutex> hold(lock_);
  ClearHeld();
}

bool ProgressLine::Due() {
  const Clock::time_point now = Clock::now();
  if (!terminal_ || now - started_ < delay_ || now - shown_at_ < interval_) return false;
  shown_at_ = now;
  return true;
}

void ProgressLine::Draw(const std::string& text) {
  std::string line(1, '\r');
  line.append(text);
  // Seven characters after ten get three spaces.
  if (text.size() < width_) line.append(width_ - text.size(), ' ');
  width_ = text.size();
  Put(line);
}

void ProgressLine::ClearHeld() {
  if (width_ == 0) return;
  std::string blank(width_ + 2, ' ');
  blank.front() = '\r';
  blank.back() = '\r';
  Put(blank);
  width_ = 0;
}

void ProgressLine::Put(const std::string& bytes) const {
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t n = write(fd_, bytes.data() + at, bytes.size() - at);
    if (n <= 0) return;  // the console is gone: nothing to draw on
    at += static_cast<std::size_t>(n);
  }
}
