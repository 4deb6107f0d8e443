// Counts and times as the command line gives them: "40" is a count of samples or frames, "2ms"
// and "0.5s" are times, turned into counts once the rate is known.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct CountOrTime {
  bool time = false;
  std::int64_t count = 0;  // when not a time
  double seconds = 0.0;    // when a time

  // The count at `rate` frames per second; a time is rounded to the nearest frame.
  std::int64_t At(int rate) const;
};

// Parses "40", "2ms", "0.5s" (no sign, no space); nullopt when the text is none of these.
std::optional<CountOrTime> ParseCountOrTime(std::string_view text);

// The window width in samples per channel: at least 1, an odd count raised to the next even one
// so that the half window is whole samples. Sets `raised` when it was changed.
std::int64_t EvenWidth(std::int64_t samples, bool& raised);
