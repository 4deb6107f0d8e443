// The local mean: the mean of the window behind a sample and the mean of the window in front of
// it, averaged and truncated toward zero. The two-window pass and the band splitter's adaptive
// pass form it here, on every path (per position and in the vector loops) alike.
#pragma once

#include <cstdint>

inline std::int16_t LocalMean(std::int16_t databehindav, std::int16_t datainfrontav) {
  return static_cast<std::int16_t>((static_cast<std::int32_t>(datainfrontav) + databehindav) / 2);
}
