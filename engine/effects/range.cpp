/*
 * Reads an effect's frame range from its options and, once the input's length is known, words the
 * notes on a range that does not fit.
 */
#include "effects/range.h"

Status RangeOf(const Effect& effect, const Arguments& given, int rate, FrameRange& range) {
  std::optional<std::int64_t> first, last;
  if (Status s = CountOf(effect.ParameterNamed("start"), given, rate, first); !s.ok()) return s;
  if (Status s = CountOf(effect.ParameterNamed("end"), given, rate, last); !s.ok()) return s;
  // No --start means frame 0; a missing --end stays empty, for an open end.
  range = FrameRange{first.value_or(0), last};
  return {};
}

std::vector<RunNote> RangeNotes(const Arguments& given, const FrameRange& range, std::int64_t frames,
                                const std::string& input) {
  std::vector<RunNote> notes;
  // Without this, an empty input would report the default start of 0 as past its end.
  if (!given.Has("start")) return notes;
  if (range.first >= frames) {
    notes.push_back({"--start", Say(Message::StartPastEnd, {std::to_string(range.first), input, std::to_string(frames)})});
  } else if (range.last && *range.last < range.first) {
    notes.push_back({"", Say(Message::EndBeforeStart, {std::to_string(*range.last), std::to_string(range.first)})});
  }
  return notes;
}
