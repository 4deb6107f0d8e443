/*
 * Runs a whole in-memory stream through one StretchProcessor as its last block, which also flushes
 * the writer.
 */
#include "sequence_processor.h"

#include <algorithm>

#include "stretch_processor.h"

bool ProcessData(Bytes databuffer, std::int32_t sequencelength, std::int32_t channels, std::int64_t bsize,
                 std::int32_t daverage, SampleWriter& outfile) {
  // A negative bsize becomes 0, keeping first() within the span.
  const auto size =
      static_cast<std::size_t>(std::clamp<std::int64_t>(bsize, 0, static_cast<std::int64_t>(databuffer.size())));
  StretchProcessor processor(sequencelength, channels, daverage, outfile);
  return processor.ProcessLast(databuffer.first(size));
}
