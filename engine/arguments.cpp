/*
 * Turns count and time texts into values, refusing a text unless the whole of it is used, and
 * makes widths even. A time stays in seconds until At is given the rate: "2ms" is held as 0.002 s
 * and gives 96 frames at 48000.
 */
#include "arguments.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace {

constexpr std::int64_t kMaxCount = std::int64_t{1} << 40;

std::optional<double> ParseSeconds(std::string_view number, double unit) {
  if (number.empty() || number.front() == '-' || number.front() == '+') return std::nullopt;
  double value = 0.0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  // from_chars also takes "inf" and "nan", which the finite test refuses.
  if (error != std::errc() || end != number.data() + number.size() || !std::isfinite(value)) return std::nullopt;
  const double seconds = value * unit;
  if (seconds > 1e9) return std::nullopt;
  return seconds;
}

}  // namespace

std::int64_t CountOrTime::At(int rate) const {
  if (!time) return count;
  // Rounded to the nearest frame; held below 2^62, which no stream reaches, whatever the rate.
  return static_cast<std::int64_t>(std::llround(std::min(seconds * rate, 0x1p62)));
}

std::optional<CountOrTime> ParseCountOrTime(std::string_view text) {
  CountOrTime value;
  if (text.ends_with("ms") || text.ends_with("s")) {
    // "2ms" ends in "s" too, so "ms" is looked for here to cut two characters, not one.
    const bool ms = text.ends_with("ms");
    const auto seconds = ParseSeconds(text.substr(0, text.size() - (ms ? 2 : 1)), ms ? 0.001 : 1.0);
    if (!seconds) return std::nullopt;
    value.time = true;
    value.seconds = *seconds;
    return value;
  }
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value.count);
  if (error != std::errc() || end != text.data() + text.size() || value.count > kMaxCount) return std::nullopt;
  return value;
}

// 0 becomes 1 and then 2, 5 becomes 6, and 4 stays with `raised` false.
std::int64_t EvenWidth(std::int64_t samples, bool& raised) {
  const std::int64_t even = std::max<std::int64_t>(samples, 1);
  const std::int64_t result = even + (even & 1);
  raised = result != samples;
  return result;
}
