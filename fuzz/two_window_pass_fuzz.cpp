// The two-window pass, smoothing and detail forms, against the literal per-sample pass.
#include "fuzz_input.h"
#include "literal.h"
#include "two_window_pass.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const bool detail = in.Byte() & 1;
  const std::int32_t sv = in.Parameter(700), ev = in.Parameter(700), sbwidth = in.Parameter(400);
  const ByteVector stream = in.Rest(1200);

  const EffectRange range = ApplyRangeRules(sv, ev, static_cast<std::int32_t>(stream.size()));
  VectorSink sink;
  SampleWriter out(sink);
  const Bytes bytes(stream.data(), stream.size());
  SampleRule rule = [](std::int16_t, std::int16_t mean) { return mean; };
  if (detail) {
    TwoWindowPass<MeanKind::Plain>(bytes, range, sbwidth / 2, WriteSampleMinusMean{}, out);
    rule = WriteSampleMinusMean{};
  } else {
    TwoWindowPass<MeanKind::Plain>(bytes, range, sbwidth / 2, WriteLocalMean{}, out);
  }
  if (sink.bytes != LiteralTwoWindowPass(stream, sv, ev, sbwidth, MeanKind::Plain, rule)) Mismatch("two-window pass");
  return 0;
}
