#include "gain.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <cmath>
#include <optional>

#include "block_stages.h"
#include "window_mean.h"

namespace {

constexpr std::int64_t kTwo24 = std::int64_t{1} << 24;
constexpr std::int64_t kSaturated = std::int64_t{1} << 40;  // far beyond any 32-bit block
constexpr std::int64_t kMaxBlock = 2147483644;              // the largest multiple of 4 in 32 bits

// sbwidth times the complement, formed exactly and truncated toward zero, saturated at +-2^40;
// nothing for a product that is not a number.
std::optional<std::int64_t> TruncatedProduct(std::int32_t sbwidth, float complement) {
  if (std::isnan(complement)) return std::nullopt;
  if (sbwidth == 0) {
    if (std::isinf(complement)) return std::nullopt;  // 0 times infinity
    return 0;
  }
  const bool negative = (sbwidth < 0) != std::signbit(complement);
  if (std::isinf(complement)) return negative ? -kSaturated : kSaturated;
  // complement = mantissa * 2^(exponent - 24) with an integer mantissa below 2^24 in magnitude:
  // a float has 24 significant bits, so both steps are exact.
  int exponent = 0;
  const float fraction = std::frexp(complement, &exponent);
  const auto mantissa = static_cast<std::int64_t>(std::ldexp(fraction, 24));
  const std::int64_t product = mantissa * sbwidth;  // below 2^55 in magnitude
  const int shift = exponent - 24;
  if (shift >= 0) {
    const std::int64_t magnitude = product < 0 ? -product : product;
    if (shift >= 40 || magnitude >= (kSaturated >> shift)) return negative ? -kSaturated : kSaturated;
    return product * (std::int64_t{1} << shift);
  }
  if (shift <= -62) return 0;
  return product / (std::int64_t{1} << -shift);  // truncates toward zero
}

// Raises the truncated product to a multiple of 4.
std::int32_t RaiseToMultipleOf4(std::optional<std::int64_t> product) {
  if (!product) return INT32_MIN;
  const std::int64_t t = *product;
  if (t > kTwo24 || t < -kTwo24) {
    const std::int64_t below = ((t % 4) + 4) % 4;  // t - below is the multiple of 4 at or below t
    const std::int64_t raised = below == 0 ? t : t - below + 4;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(raised, INT32_MIN, kMaxBlock));
  }
  // Two halving tests on a 32-bit float working value, exact in this range: an odd block gains 1,
  // then one whose quarter is not whole gains 2.
  auto sbwidth = static_cast<std::int32_t>(t);
  float sbwidthf = static_cast<float>(sbwidth / 2.0);
  if (std::ceil(static_cast<double>(sbwidthf)) != static_cast<double>(sbwidthf)) sbwidth += 1;
  sbwidthf = static_cast<float>(sbwidth / 2.0 / 2.0);
  if (std::ceil(static_cast<double>(sbwidthf)) != static_cast<double>(sbwidthf)) sbwidth += 2;
  return sbwidth;
}

}  // namespace

BlockDerivation DeriveBlockSize(float levelamplitude, std::int32_t sbwidth) {
  if (levelamplitude == 0.0f) levelamplitude = 0.3f;
  levelamplitude = 1.0f - levelamplitude;  // from here the complement, the share that remains
  if (static_cast<double>(levelamplitude) < 0.005) levelamplitude = 0.005f;
  sbwidth = RaiseToMultipleOf4(TruncatedProduct(sbwidth, levelamplitude));
  levelamplitude = 1.0f - levelamplitude;
  return BlockDerivation{levelamplitude, sbwidth};
}

GainRule::GainRule(float fileavf) : small_(std::fabs(fileavf) <= 65535.0f), scalefactors_(std::size_t{1} << 16) {
  for (std::size_t bits = 0; bits < scalefactors_.size(); ++bits)
    scalefactors_[bits] = ScaleFactor(fileavf, static_cast<std::int16_t>(static_cast<std::uint16_t>(bits)));
}

void GainRule::Apply(const std::uint8_t* samples, const std::int16_t* alldataav, std::uint8_t* out,
                     std::int64_t n) const {
  if (!small_ || std::endian::native != std::endian::little) {
    for (std::int64_t i = 0; i < n; ++i) StoreSample(out + 2 * i, (*this)(SampleAtUnchecked(samples, 2 * i), alldataav[i]));
    return;
  }
  // The scale factors looked up first, then plain float and integer steps that the compiler
  // turns into vector instructions (the same single roundings, lane by lane).
  block_stages::Stages().scaleandclamp(scalefactors_.data(), samples, alldataav, out, n);
}

std::int32_t BlockBytesForAmplitude(const std::optional<double>& amplitude) {
  if (!amplitude) return kDefaultBlockBytes;
  return DeriveBlockSize(static_cast<float>(*amplitude), kDefaultBlockBytes).sbwidth;
}

// The raised means go through a buffer on the stack, a slice at a time: Apply holds no state, so
// two threads may run it on one rule at once.
void CappedGainRule::Apply(const std::uint8_t* samples, const std::int16_t* localmeans, std::uint8_t* out,
                           std::int64_t n) const {
  constexpr std::int64_t kSlice = 1024;
  std::array<std::int16_t, kSlice> raised;
  for (std::int64_t done = 0; done < n; done += kSlice) {
    const std::int64_t count = std::min(kSlice, n - done);
    for (std::int64_t i = 0; i < count; ++i) raised[static_cast<std::size_t>(i)] = Raise(localmeans[done + i]);
    rule_.Apply(samples + 2 * done, raised.data(), out + 2 * done, count);
  }
}

std::int16_t CappedGainRule::SmallestMeanWithin(float fileavf, float ceiling) {
  std::int32_t mean = 1;
  while (mean < INT16_MAX && GainRule::ScaleFactor(fileavf, static_cast<std::int16_t>(mean)) > ceiling) ++mean;
  return static_cast<std::int16_t>(mean);
}
