// The two-window pass in its three forms (smoothing, detail, levelling) against the literal
// per-sample pass.
#include "fuzz_input.h"
#include "gain.h"
#include "literal.h"
#include "two_window_pass.h"

namespace {

ByteVector FastPass(int form, const ByteVector& stream, EffectRange range, std::int32_t halfwidth, float fileavf) {
  VectorSink sink;
  SampleWriter out(sink);
  const Bytes bytes(stream.data(), stream.size());
  if (form == 0) TwoWindowPass<MeanKind::Plain>(bytes, range, halfwidth, WriteLocalMean{}, out);
  if (form == 1) TwoWindowPass<MeanKind::Plain>(bytes, range, halfwidth, WriteSampleMinusMean{}, out);
  if (form == 2) TwoWindowPass<MeanKind::Magnitude, MeanKeep::Clamp32767>(bytes, range, halfwidth, GainRule{fileavf}, out);
  return sink.bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const int form = in.Byte() % 3;
  const std::int32_t sv = in.Parameter(700), ev = in.Parameter(700), sbwidth = in.Parameter(400);
  const float fileavf = static_cast<float>(in.Parameter(40000));
  const ByteVector stream = in.Rest(1200);

  const EffectRange range = ApplyRangeRules(sv, ev, static_cast<std::int32_t>(stream.size()));
  const ByteVector fast = FastPass(form, stream, range, sbwidth / 2, fileavf);
  ByteVector literal;
  if (form == 0) literal = LiteralTwoWindowPass(stream, sv, ev, sbwidth, MeanKind::Plain, WriteLocalMean{});
  if (form == 1) literal = LiteralTwoWindowPass(stream, sv, ev, sbwidth, MeanKind::Plain, WriteSampleMinusMean{});
  if (form == 2) literal = LiteralGainPass(stream, sv, ev, sbwidth, fileavf);
  if (fast != literal) Mismatch("two-window pass");
  return 0;
}
