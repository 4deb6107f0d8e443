// The pure parts of the gain leveller: the block size derived from the levelling amplitude, the
// file mean, and the rule that levels one sample.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "raw.h"
#include "window_mean.h"

// The levelling block in bytes before any -a.
inline constexpr std::int32_t kDefaultBlockBytes = 2000;

// What one -a leaves: the effective levelling amplitude (printed as the strength) and the block.
struct BlockDerivation {
  float levelamplitude;
  std::int32_t sbwidth;
};

// Derives the block size from the amplitude as -a's value left it and from the current block
// size, in 32-bit float: an amplitude of 0 stands for 0.3f; the complement 1 - amplitude, rounded
// to a float, is at least 0.005f; the block times the complement is formed exactly and truncated
// toward zero, then raised to a multiple of 4 (up to 2^24 in magnitude by two halving tests on a
// float working value; beyond, directly, never above 2147483644 nor below -2147483648). A product
// that is not a number (a NaN amplitude, or a block of 0 times an infinite complement) converts to
// -2147483648 like any NaN. The effective amplitude returned is 1 - complement, rounded to a float.
BlockDerivation DeriveBlockSize(float levelamplitude, std::int32_t sbwidth);

// The block in bytes that one -a of `amplitude` leaves from the default block, or the default
// block without one.
std::int32_t BlockBytesForAmplitude(const std::optional<double>& amplitude);

// The largest leveller block given in samples.
inline constexpr std::int64_t kMaxBlockSamples = std::int64_t{1} << 29;

// A leveller block given in samples (1 to kMaxBlockSamples) as bytes of the interleaved stream: an
// odd count raised by one, so that the half block is whole samples.
inline std::int32_t BlockBytesForSamples(std::int64_t samples) {
  return static_cast<std::int32_t>(2 * (samples + samples % 2));
}

// The sample written for a sample inside the effect range: the sample times the file mean over
// the local mean, the quotient and the product each rounded to a 32-bit float, clamped to
// +-32767, truncated toward zero. A local mean of 0 gives the scale factor 1.
class GainRule {
 public:
  explicit GainRule(float fileavf);

  // The scale factor for the local mean `alldataav`: fileavf / alldataav rounded to a float.
  static float ScaleFactor(float fileavf, std::int16_t alldataav) {
    const float alldataavf = static_cast<float>(alldataav);
    return alldataavf == 0.0f ? 1.0f : fileavf / alldataavf;
  }

  // The same for n samples at once (the block form of the two-window pass's rules): the samples'
  // little-endian bytes from `samples`, their local means from `alldataav`, the results to `out`.
  void Apply(const std::uint8_t* samples, const std::int16_t* alldataav, std::uint8_t* out, std::int64_t n) const;

  std::int16_t operator()(std::int16_t cdata, std::int16_t alldataav) const {
    const float scalefactor = scalefactors_[static_cast<std::uint16_t>(alldataav)];
    const float cdataf = scalefactor * static_cast<float>(cdata);
    if (!small_) return Clamp(cdataf);
    // Every product is below 2^31 in magnitude, so the conversion is defined: truncated to an
    // integer first and clamped there, which gives the same value as clamping first, without
    // branches.
    const std::int32_t truncated = static_cast<std::int32_t>(cdataf);
    return static_cast<std::int16_t>(std::min(std::max(truncated, -32767), 32767));
  }

 private:
  // The clamp for any product: above 32767 gives 32767, below -32767 gives -32767, and a NaN
  // (possible only when the file mean is not finite) converts to -32768.
  static std::int16_t Clamp(float cdataf) {
    if (cdataf > 32767.0f) cdataf = 32767.0f;
    if (cdataf < -32767.0f) cdataf = -32767.0f;
    return TruncToInt16(cdataf);
  }

  bool small_;  // the file mean is at most 65535 in magnitude, so |product| <= 65535 * 32768 < 2^31
  // ScaleFactor for every 16-bit local mean, indexed by its bits: one division per value instead
  // of one per sample, with the same float results.
  std::vector<float> scalefactors_;
};

// GainRule with the scale factor held at or below a ceiling: a local mean so small that its
// factor would pass the ceiling counts as the smallest local mean whose factor does not.
class CappedGainRule {
 public:
  CappedGainRule(float fileavf, float ceiling) : rule_(fileavf), floor_(SmallestMeanWithin(fileavf, ceiling)) {}

  std::int16_t operator()(std::int16_t sample, std::int16_t localmean) const { return rule_(sample, Raise(localmean)); }

  void Apply(const std::uint8_t* samples, const std::int16_t* localmeans, std::uint8_t* out, std::int64_t n) const;

  // The local mean the rule scales by in place of `localmean`.
  std::int16_t MeanUsed(std::int16_t localmean) const { return Raise(localmean); }

 private:
  std::int16_t Raise(std::int16_t localmean) const {
    return localmean > 0 && localmean < floor_ ? floor_ : localmean;
  }
  static std::int16_t SmallestMeanWithin(float fileavf, float ceiling);

  GainRule rule_;
  std::int16_t floor_;
};
