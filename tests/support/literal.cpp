/*
 * Computes each output sample of the two-window pass on its own: the mean of the window behind and
 * the mean of the window in front are averaged, and a rule combines that with the sample.
 * Levelling is the same pass with magnitude means and LiteralGain as the rule. The MeanKeeper
 * decides what happens to a mean too large for 16 bits.
 */
#include "literal.h"

#include <algorithm>

#include "raw.h"

std::int16_t KeepLowBits(std::int32_t mean) { return Low16(mean); }
// Only the top is clamped: a mean of 32768 stays 32767 here, where KeepLowBits turns it into
// -32768.
std::int16_t KeepClamped(std::int32_t mean) { return mean > 32767 ? std::int16_t{32767} : Low16(mean); }

std::int16_t LiteralTwoWindowSample(const ByteVector& data, std::int32_t sv, std::int32_t ev, std::int32_t sbwidth,
                                    MeanKind kind, const SampleRule& rule, MeanKeeper keep, std::int64_t tpos) {
  const Bytes stream(data.data(), data.size());
  const auto buffsize = static_cast<std::int64_t>(data.size());
  // The order matters: with sv 0, an ev of -1 is first raised to 0 and then means the end of the
  // data, but with sv 100 an ev of 0 becomes 100.
  if (ev < sv) ev = sv;
  if (ev == 0) ev = static_cast<std::int32_t>(buffsize);
  const std::int64_t halfwidth = sbwidth / 2;
  // Samples outside the range are copied without the rule; the one at ev is still inside.
  if (tpos < sv || tpos > ev) return SampleAt(stream, tpos);
  std::int64_t behindstart = tpos - halfwidth, behindlength = halfwidth;
  if (tpos < halfwidth) {
    behindstart = 0;
    behindlength = tpos - sv;
  }
  std::int64_t frontlength = halfwidth;
  if (tpos + halfwidth > buffsize) frontlength = ev - tpos;
  behindlength = std::min(behindlength, buffsize - behindstart);
  // ev may lie past the data: with 100 bytes, ev 1000 and tpos 90, a front length of 910 is cut to
  // 10.
  frontlength = std::min(frontlength, buffsize - tpos);
  const std::int16_t databehindav = keep(DataAverage(stream, behindstart, 2, behindlength, kind));
  const std::int16_t datainfrontav = keep(DataAverage(stream, tpos, 2, frontlength, kind));
  const auto alldataav = static_cast<std::int16_t>((datainfrontav + databehindav) / 2);
  return rule(SampleAt(stream, tpos), alldataav);
}

ByteVector LiteralTwoWindowPass(const ByteVector& data, std::int32_t sv, std::int32_t ev, std::int32_t sbwidth,
                                MeanKind kind, const SampleRule& rule, MeanKeeper keep) {
  ByteVector out;
  for (std::int64_t tpos = 0; tpos < static_cast<std::int64_t>(data.size()); tpos += 2) {
    const auto bits = static_cast<std::uint16_t>(LiteralTwoWindowSample(data, sv, ev, sbwidth, kind, rule, keep, tpos));
    out.push_back(static_cast<std::uint8_t>(bits & 0xFF));
    out.push_back(static_cast<std::uint8_t>(bits >> 8));
  }
  return out;
}

std::int16_t LiteralGain(float fileavf, std::int16_t cdata, std::int16_t alldataav) {
  float cdataf = cdata;
  const float alldataavf = alldataav;
  float scalefactor = 1.0f;
  // A local mean of 0 would divide by zero, so the factor stays 1.
  if (alldataavf != 0) scalefactor = fileavf / alldataavf;
  cdataf = scalefactor * cdataf;
  // Clamping comes before the conversion so that the value fits in 16 bits: file mean 3000 over
  // local mean 1500 doubles -20000 to -40000, which becomes -32767.
  if (cdataf > 32767) cdataf = 32767;
  if (cdataf < -32767) cdataf = -32767;
  return TruncToInt16(cdataf);
}

ByteVector LiteralGainPass(const ByteVector& data, std::int32_t sv, std::int32_t ev, std::int32_t sbwidth,
                           std::optional<float> fileavf, MeanKeeper keep) {
  const auto buffsize = static_cast<std::int64_t>(data.size());
  // The measured file mean goes through the same keeper as the window means; a given fileavf is
  // used as it is.
  const float fileavfused =
      fileavf ? *fileavf : static_cast<float>(keep(DataAverage(Bytes(data), 0, 2, buffsize, MeanKind::Magnitude)));
  return LiteralTwoWindowPass(
      data, sv, ev, sbwidth, MeanKind::Magnitude,
      [fileavfused](std::int16_t cdata, std::int16_t alldataav) { return LiteralGain(fileavfused, cdata, alldataav); },
      keep);
}
