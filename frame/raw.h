// The RAW stream: headerless 16-bit signed little-endian samples, channels interleaved.
// Every position is a byte offset; a sample may be read at an odd offset, pairing the high
// byte of one sample with the low byte of the next.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

using Bytes = std::span<const std::uint8_t>;

// Keeps the low 16 bits of a value, read as a signed number (two's-complement wrap-around).
inline std::int16_t Low16(std::int64_t value) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint64_t>(value) & 0xFFFFu));
}

inline std::int16_t SampleFromBytes(unsigned lo, unsigned hi) {
  return Low16(static_cast<std::int64_t>(lo | (hi << 8)));
}

// Reads the sample at pos when both of its bytes lie inside the data.
inline std::int16_t SampleAtUnchecked(const std::uint8_t* data, std::int64_t pos) {
  return SampleFromBytes(data[pos], data[pos + 1]);
}

// Reads the sample at pos (pos >= 0). A byte at or past the end of the data reads as 0: that is
// the spare byte a loaded stream carries after its data, and nothing beyond it is ever read.
inline std::int16_t SampleAt(Bytes data, std::int64_t pos) {
  const auto size = static_cast<std::int64_t>(data.size());
  const unsigned lo = pos < size ? data[static_cast<std::size_t>(pos)] : 0u;
  const unsigned hi = pos + 1 < size ? data[static_cast<std::size_t>(pos + 1)] : 0u;
  return SampleFromBytes(lo, hi);
}

// The same for a sample at `at`, as one 16-bit load on a little-endian host.
inline std::int16_t LoadSample(const std::uint8_t* at) {
  if constexpr (std::endian::native == std::endian::little) {
    std::int16_t sample;
    std::memcpy(&sample, at, sizeof sample);
    return sample;
  } else {
    return SampleAtUnchecked(at, 0);
  }
}

inline void StoreSample(std::uint8_t* out, std::int16_t value) {
  const auto bits = static_cast<std::uint16_t>(value);
  out[0] = static_cast<std::uint8_t>(bits & 0xFFu);
  out[1] = static_cast<std::uint8_t>(bits >> 8);
}
