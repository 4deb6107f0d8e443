// The cycle scan against the literal scan, for channel counts 1 to 4.
#include "bands.h"
#include "bands_literal.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const std::int32_t channels = 1 + in.Byte() % 4;
  const ByteVector stream = in.Rest(4096);
  VectorSink sink;
  SampleWriter out(sink);
  GenerateMap(Bytes(stream.data(), stream.size()), 2, channels, out);
  out.Flush();
  if (sink.bytes != LiteralGenerateMap(stream, 2, channels)) Mismatch("cycle map");
  return 0;
}
