// The sample types the engine processes: 16-bit and 32-bit integers and double-precision floats.
//
// A stream of samples of type T is handed between processors as bytes: each sample is its
// sizeof(T) bytes in little-endian order, channels interleaved, as a 16-bit stream always was.
// 24-bit and 32-bit recordings are processed as 32-bit integers (a 24-bit sample fills the top
// 24 bits, full scale 2^31), float and double recordings as doubles (full scale 1.0).
#pragma once

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

static_assert(std::endian::native == std::endian::little, "samples are held in the machine's byte order");

enum class SampleFormat { Int16, Int32, Double };

template <class T>
concept SampleType = std::same_as<T, std::int16_t> || std::same_as<T, std::int32_t> || std::same_as<T, double>;

template <SampleType T>
inline constexpr SampleFormat kFormatOf = std::same_as<T, std::int16_t>   ? SampleFormat::Int16
                                          : std::same_as<T, std::int32_t> ? SampleFormat::Int32
                                                                          : SampleFormat::Double;

inline constexpr std::int64_t SampleBytes(SampleFormat format) {
  return format == SampleFormat::Int16 ? 2 : format == SampleFormat::Int32 ? 4 : 8;
}

inline constexpr const char* FormatName(SampleFormat format) {
  return format == SampleFormat::Int16 ? "16-bit" : format == SampleFormat::Int32 ? "32-bit" : "float";
}

template <SampleType T>
inline T LoadSampleOf(const std::uint8_t* at) {
  T sample;
  std::memcpy(&sample, at, sizeof(T));
  return sample;
}

template <SampleType T>
inline void StoreSampleOf(std::uint8_t* at, T sample) {
  std::memcpy(at, &sample, sizeof(T));
}

// The range a result of type T is kept in: an integer result beyond it is clipped to it (and
// counted); a double result is never clipped.
template <SampleType T>
inline constexpr bool kClips = std::numeric_limits<T>::is_integer;

// Runs the callback with a value of the sample type of `format`: Dispatch(format, [](auto zero) {
// using T = decltype(zero); ... }).
template <class Callback>
decltype(auto) DispatchSample(SampleFormat format, Callback&& callback) {
  switch (format) {
    case SampleFormat::Int32: return callback(std::int32_t{});
    case SampleFormat::Double: return callback(double{});
    case SampleFormat::Int16: break;
  }
  return callback(std::int16_t{});
}
