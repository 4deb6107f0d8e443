/*
 * Chooses one of three running-mean meters from the sample format, the 16-bit one being the
 * variant's default, then visits it for each block and for the figure.
 */
#include "figure.h"

FigureMeter::FigureMeter(SampleFormat format) {
  if (format == SampleFormat::Int32) meter_.emplace<TypedStreamMean<std::int32_t>>();
  if (format == SampleFormat::Double) meter_.emplace<TypedStreamMean<double>>();
}

void FigureMeter::Add(Bytes block) {
  std::visit([block](auto& meter) { meter.Add(block); }, meter_);
}

double FigureMeter::Figure(StreamFigure figure) const {
  return std::visit([figure](const auto& meter) -> double { return meter.Mean(KindOf(figure)); }, meter_);
}
