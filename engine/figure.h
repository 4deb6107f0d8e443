// The figure of a whole stream that gain and stretch need before their first output (its mean
// magnitude, its mean level), measured as the stream goes by, at any sample type.
#pragma once

#include <variant>

#include "effect.h"
#include "typed_processors.h"
#include "window_mean.h"

class FigureMeter {
 public:
  explicit FigureMeter(SampleFormat format);
  void Add(Bytes block);
  // The figure so far: a 16-bit stream's is StreamMean's (an integer), a wider one's
  // TypedStreamMean's.
  double Figure(StreamFigure figure) const;

 private:
  std::variant<StreamMean, TypedStreamMean<std::int32_t>, TypedStreamMean<double>> meter_;
};

inline MeanKind KindOf(StreamFigure figure) {
  return figure == StreamFigure::MagnitudeMean ? MeanKind::Magnitude : MeanKind::Plain;
}
