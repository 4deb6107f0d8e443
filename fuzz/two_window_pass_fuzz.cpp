// The two-window pass in its three forms (smoothing, detail, levelling) against the literal
// per-sample pass.
#include "block_stages.h"
#include "fuzz_input.h"
#include "literal.h"
#include "pass_memory.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const int form = in.Byte() % 3;
  const std::int32_t sv = in.Parameter(700), ev = in.Parameter(700), sbwidth = in.Parameter(400);
  const float fileavf = static_cast<float>(in.Parameter(40000));
  const ByteVector stream = in.Rest(1200);

  // Each form four ways: as the programs run it, on two threads in chunks of 64 bytes (many
  // chunks, windows across them), with the baseline build of the block loops, and through the
  // processor in blocks of a size taken from the parameters.
  const std::size_t block = 1 + static_cast<std::size_t>((sv ^ sbwidth) & 63);
  const auto check = [&](const ByteVector& literal, const auto& fast, const ByteVector& streamed) {
    if (streamed != literal) Mismatch("two-window processor in blocks");
    if (fast(kTwoThreadChunkBytes) != literal || fast(64) != literal) Mismatch("two-window pass");
    block_stages::UseBaselineSet(true);
    const bool baselinematches = fast(kTwoThreadChunkBytes) == literal;
    block_stages::UseBaselineSet(false);
    if (!baselinematches) Mismatch("two-window pass, baseline loops");
  };
  if (form == 0) {
    check(LiteralTwoWindowPass(stream, sv, ev, sbwidth, MeanKind::Plain, WriteLocalMean{}), [&](std::int64_t chunk) {
      return FastTwoWindowPass<MeanKind::Plain>(stream, sv, ev, sbwidth, WriteLocalMean{}, chunk);
    }, StreamedTwoWindowPass<MeanKind::Plain>(stream, sv, ev, sbwidth, WriteLocalMean{}, block));
  } else if (form == 1) {
    check(LiteralTwoWindowPass(stream, sv, ev, sbwidth, MeanKind::Plain, WriteSampleMinusMean{}),
          [&](std::int64_t chunk) {
            return FastTwoWindowPass<MeanKind::Plain>(stream, sv, ev, sbwidth, WriteSampleMinusMean{}, chunk);
          },
          StreamedTwoWindowPass<MeanKind::Plain>(stream, sv, ev, sbwidth, WriteSampleMinusMean{}, block));
  } else {
    check(LiteralGainPass(stream, sv, ev, sbwidth, fileavf),
          [&](std::int64_t chunk) { return FastGainPass(stream, sv, ev, sbwidth, fileavf, chunk); },
          StreamedTwoWindowPass<MeanKind::Magnitude, MeanKeep::Clamp32767>(stream, sv, ev, sbwidth,
                                                                           GainRule{fileavf}, block));
  }
  return 0;
}
