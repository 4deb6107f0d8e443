// The effect range of smooth, detail and gain: --start and --end, frames or times.
#pragma once

#include <string>
#include <vector>

#include "effect.h"

inline constexpr Parameter kStartParameter{.name = "start",
                                           .kind = ValueKind::CountOrTime,
                                           .unit = Unit::Frames,
                                           .help = "first frame of the effect range: a frame number or a time (2ms, 0.5s)",
                                           .lowest = 0,
                                           .highest = static_cast<double>(kLargestCount)};
inline constexpr Parameter kEndParameter{.name = "end",
                                         .kind = ValueKind::CountOrTime,
                                         .unit = Unit::Frames,
                                         .help = "last frame of the effect range (inclusive); default: the end of the file",
                                         .lowest = 0,
                                         .highest = static_cast<double>(kLargestCount)};

// The frame range the effect's --start and --end give at `rate`.
Status RangeOf(const Effect& effect, const Arguments& given, int rate, FrameRange& range);

// The notes a range gives once the input's length is known: a start at or past the end (nothing
// changed), an end before the start (raised to it).
std::vector<RunNote> RangeNotes(const Arguments& given, const FrameRange& range, std::int64_t frames,
                                const std::string& input);
