// The one way the engine says that something cannot be done: a Status is ok, or a usage verdict
// (a value the caller gave is wrong: nothing was read or made), or a failure of the run. Its text
// is one sentence, made from the message table (Say); each front end maps it: the command line to
// its error line and exit code, Python to ValueError or RuntimeError.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

class Status {
 public:
  enum class Kind { Ok, Usage, Failed };

  Status() = default;
  static Status Usage(std::string text) { return Status(Kind::Usage, std::move(text)); }
  static Status Failed(std::string text) { return Status(Kind::Failed, std::move(text)); }

  bool ok() const { return kind_ == Kind::Ok; }
  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }

 private:
  Status(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_ = Kind::Ok;
  std::string text_;
};

// The sentences of the engine's verdicts and notes, one table: each {} is filled in order.
enum class Message {
  NotCountOrTime,    // --width: '2x' is neither a count nor a time like 2ms or 0.5s
  NotWholeNumber,    // --levels: 'x' is not a whole number
  NotNumber,         // --amplitude: 'abc' is not a number
  NotFinite,         // --max-gain: not a finite number
  NotDecibels,       // --max-gain: 'x' is neither a number of dB nor 'none'
  Outside,           // --factor: 9 is outside 0.25 to 8
  CountOutside,      // --block: 50ms is 4410 samples; give 1 to 536870912
  Required,          // --width is required
  Excludes,          // --amplitude and --block exclude each other
  NoRate,            // --width: '2ms' is a time, and an array has no rate: give a count of samples
  WidthRaised,       // 3 samples raised to 4: the half window must be whole samples
  StartPastEnd,      // frame 900 lies past the end of in.wav (800 frames): nothing was changed
  EndBeforeStart,    // --end (frame 3) is before --start (frame 9): the range is raised to ...
  Clipped,           // 12 samples were clipped at full scale by the gain
};

// The sentence of `message` with `values` in place of its {}.
std::string Say(Message message, std::initializer_list<std::string_view> values);
