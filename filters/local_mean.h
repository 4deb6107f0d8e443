// The local mean of the two-window pass: the mean of the window behind a sample and the mean of
// the window in front of it, averaged and truncated toward zero. Every path of the pass forms it
// here, the per-position one and the vector block loops alike.
#pragma once

#include <cstdint>

inline std::int16_t LocalMean(std::int16_t databehindav, std::int16_t datainfrontav) {
  return static_cast<std::int16_t>((static_cast<std::int32_t>(datainfrontav) + databehindav) / 2);
}
