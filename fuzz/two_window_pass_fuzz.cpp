// The two-window pass in its three forms (smoothing, detail, levelling) against the literal
// per-sample pass.
#include "fuzz_input.h"
#include "literal.h"
#include "pass_memory.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const int form = in.Byte() % 3;
  const std::int32_t sv = in.Parameter(700), ev = in.Parameter(700), sbwidth = in.Parameter(400);
  const float fileavf = static_cast<float>(in.Parameter(40000));
  const ByteVector stream = in.Rest(1200);

  ByteVector fast, literal;
  if (form == 0) {
    fast = FastTwoWindowPass<MeanKind::Plain>(stream, sv, ev, sbwidth, WriteLocalMean{});
    literal = LiteralTwoWindowPass(stream, sv, ev, sbwidth, MeanKind::Plain, WriteLocalMean{});
  } else if (form == 1) {
    fast = FastTwoWindowPass<MeanKind::Plain>(stream, sv, ev, sbwidth, WriteSampleMinusMean{});
    literal = LiteralTwoWindowPass(stream, sv, ev, sbwidth, MeanKind::Plain, WriteSampleMinusMean{});
  } else {
    fast = FastGainPass(stream, sv, ev, sbwidth, fileavf);
    literal = LiteralGainPass(stream, sv, ev, sbwidth, fileavf);
  }
  if (fast != literal) Mismatch("two-window pass");
  return 0;
}
