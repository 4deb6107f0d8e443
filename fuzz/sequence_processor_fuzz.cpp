// The sequence processor against the literal loop, for channel counts 1 to 4 and any level: the
// whole stream at once, and the streaming processor fed blocks of a size drawn from the level with
// a small memory bound, so that straddling sequences are held and spill.
#include "fuzz_input.h"
#include "processor.h"
#include "sequence_processor.h"
#include "stretch_literal.h"
#include "stretch_processor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const std::int32_t channels = 1 + in.Byte() % 4;
  const std::int32_t level = in.Parameter(2000);
  const ByteVector stream = in.Rest(4096);
  const ByteVector literal = LiteralProcessData(stream, 2, channels, level);
  VectorSink sink;
  SampleWriter out(sink);
  ProcessData(Bytes(stream.data(), stream.size()), 2, channels, static_cast<std::int32_t>(stream.size()), level, out);
  if (sink.bytes != literal) Mismatch("sequence processor");
  VectorSink streamed;
  SampleWriter streamedout(streamed);
  StretchProcessor processor(2, channels, level, streamedout, 512);
  const std::size_t block = 1 + static_cast<std::uint32_t>(level) % 257;
  if (!ProcessInBlocks(processor, Bytes(stream.data(), stream.size()), block) || streamed.bytes != literal)
    Mismatch("stream processor in blocks");
  return 0;
}
