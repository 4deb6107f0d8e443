// The adaptive moving-mean pass over any map (odd, negative, zero and missing entries) and the
// cut step over any smoothed stream, against the literal steps.
#include "bands.h"
#include "bands_literal.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const bool cutstep = in.Byte() & 1;
  const std::size_t maplength = in.Byte() * 8u;
  const ByteVector map = in.Rest(maplength);
  const ByteVector stream = in.Rest(2048);
  const Bytes bytes(stream.data(), stream.size());
  MemorySource source(Bytes(map.data(), map.size()));
  SampleReader reader(source);
  VectorSink sink;
  SampleWriter out(sink);
  if (cutstep) {
    GenerateCutoffs(bytes, reader, out, 2);
    out.Flush();
    if (sink.bytes != LiteralGenerateCutoffs(stream, map, 2)) Mismatch("cut step");
  } else {
    CalculatePass(bytes, 2, reader, out);
    out.Flush();
    const ByteVector literal = LiteralCalculatePass(stream, 2, map);
    if (sink.bytes != literal) Mismatch("adaptive pass");
    // The same pass on two threads, in the smallest chunks.
    MemorySource again(Bytes(map.data(), map.size()));
    SampleReader rereader(again);
    VectorSink chunked;
    SampleWriter chunkedout(chunked);
    CalculatePassInChunks(bytes, rereader, chunkedout, 0);
    if (chunked.bytes != literal) Mismatch("adaptive pass on two threads");
  }
  return 0;
}
