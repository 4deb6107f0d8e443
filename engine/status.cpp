/*
 * Builds a sentence by finding the message's pattern in a constant table and copying it with each
 * {} replaced by the next value.
 */
#include "status.h"

#include <array>
#include <utility>

namespace {

constexpr std::array<std::pair<Message, std::string_view>, 14> kMessages{{
    {Message::NotCountOrTime, "{}: '{}' is neither a count nor a time like 2ms or 0.5s"},
    {Message::NotWholeNumber, "{}: '{}' is not a whole number"},
    {Message::NotNumber, "{}: '{}' is not a number"},
    {Message::NotFinite, "{}: not a finite number"},
    {Message::NotDecibels, "{}: '{}' is neither a number of dB nor 'none'"},
    {Message::Outside, "{}: {} is outside {} to {}"},
    {Message::CountOutside, "{}: {} is {} {}; give {} to {}"},
    {Message::Required, "{} is required"},
    {Message::Excludes, "{} and {}: give one, not both"},
    {Message::NoRate, "{}: '{}' is a time, and an array has no rate: give a count"},
    {Message::WidthRaised, "{} samples raised to {}: the half window must be whole samples"},
    {Message::StartPastEnd, "frame {} lies past the end of {} ({} frames): nothing was changed"},
    {Message::EndBeforeStart, "--end (frame {}) is before --start (frame {}): the range is raised to the one frame at --start"},
    {Message::Clipped, "{} samples were clipped at full scale by the {}"},
}};

// Searches by key, so table order need not follow the enum; a message without an entry gets a bare
// {}, which yields just the first value.
std::string_view Template(Message message) {
  for (const auto& [key, text] : kMessages)
    if (key == message) return text;
  return "{}";
}

}  // namespace

std::string Say(Message message, std::initializer_list<std::string_view> values) {
  const std::string_view pattern = Template(message);
  std::string out;
  auto value = values.begin();
  for (std::size_t at = 0; at < pattern.size(); ++at) {
    // Once the values run out, a remaining {} is copied as it stands; surplus values are dropped.
    // Outside with --factor, 9, 0.25 and 8 gives "--factor: 9 is outside 0.25 to 8".
    if (pattern.compare(at, 2, "{}") == 0 && value != values.end()) {
      out += *value++;
      // With the loop's own increment this passes both braces.
      ++at;
    } else {
      out += pattern[at];
    }
  }
  return out;
}
