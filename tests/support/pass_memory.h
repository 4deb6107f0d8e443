// The two-window pass run on memory, as the programs run it on a loaded file: the range rules
// applied to sv and ev, the half-width sbwidth / 2, the output collected as bytes. Shared by the
// tests and the fuzz targets; a pass that stops on a write failure throws.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>

#include "files.h"
#include "gain.h"
#include "sink.h"
#include "two_window_pass.h"
#include "window_mean.h"

template <MeanKind kind, MeanKeep keep = MeanKeep::Low16, class Rule>
ByteVector FastTwoWindowPass(const ByteVector& data, std::int32_t sv, std::int32_t ev, std::int32_t sbwidth,
                             Rule rule, std::int64_t chunkbytes = kTwoThreadChunkBytes) {
  const EffectRange range = ApplyRangeRules(sv, ev, static_cast<std::int32_t>(data.size()));
  VectorSink sink;
  SampleWriter out(sink);
  if (!TwoWindowPass<kind, keep>(Bytes(data.data(), data.size()), range, sbwidth / 2, rule, out, chunkbytes))
    throw std::runtime_error("the two-window pass stopped on a write to memory");
  return sink.bytes;
}

// The same pass through the two-window processor: the range given before the stream's size is
// known, the stream fed in blocks of `block` bytes.
template <MeanKind kind, MeanKeep keep = MeanKeep::Low16, class Rule>
ByteVector StreamedTwoWindowPass(const ByteVector& data, std::int32_t sv, std::int32_t ev, std::int32_t sbwidth,
                                 Rule rule, std::size_t block) {
  VectorSink sink;
  SampleWriter out(sink);
  TwoWindowProcessor<kind, keep, Rule> processor(ApplyRangeRules(sv, ev), sbwidth / 2, rule, out);
  if (!ProcessInBlocks(processor, Bytes(data.data(), data.size()), block))
    throw std::runtime_error("the two-window processor stopped on a write to memory");
  return sink.bytes;
}

// pcmgain's pass: the file mean (or `fileavf` when given) over the whole data, both window means
// of the magnitudes kept with the clamp at 32767, then the levelling rule.
inline ByteVector FastGainPass(const ByteVector& data, std::int32_t sv, std::int32_t ev, std::int32_t sbwidth,
                               std::optional<float> fileavf = std::nullopt,
                               std::int64_t chunkbytes = kTwoThreadChunkBytes) {
  const std::int32_t filemean = DataAverage(Bytes(data.data(), data.size()), 0, 2,
                                            static_cast<std::int64_t>(data.size()), MeanKind::Magnitude);
  const float levelto = fileavf ? *fileavf : static_cast<float>(KeepMean<MeanKeep::Clamp32767>(filemean));
  return FastTwoWindowPass<MeanKind::Magnitude, MeanKeep::Clamp32767>(data, sv, ev, sbwidth, GainRule{levelto},
                                                                       chunkbytes);
}
