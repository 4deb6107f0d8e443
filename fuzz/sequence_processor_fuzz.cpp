// The sequence processor against the literal loop, for channel counts 1 to 4 and any level.
#include "fuzz_input.h"
#include "sequence_processor.h"
#include "stretch_literal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const std::int32_t channels = 1 + in.Byte() % 4;
  const std::int32_t level = in.Parameter(2000);
  const ByteVector stream = in.Rest(4096);
  VectorSink sink;
  SampleWriter out(sink);
  ProcessData(Bytes(stream.data(), stream.size()), 2, channels, static_cast<std::int32_t>(stream.size()), level, out);
  if (sink.bytes != LiteralProcessData(stream, 2, channels, level)) Mismatch("sequence processor");
  return 0;
}
