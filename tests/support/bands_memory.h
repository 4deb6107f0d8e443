// The band splitter's level steps run on memory: the map, the output and the cut file as bytes.
#pragma once

#include <gtest/gtest.h>

#include "bands.h"
#include "files.h"
#include "sample_reader.h"
#include "sink.h"

inline ByteVector FastMap(const ByteVector& data, std::int32_t channels, std::int32_t step = 2) {
  VectorSink sink;
  SampleWriter out(sink);
  EXPECT_TRUE(GenerateMap(Bytes(data.data(), data.size()), step, channels, out));
  return sink.bytes;
}

// The pass on one thread, or with `chunkbytes` on two threads in chunks of that many bytes.
inline ByteVector FastPass(const ByteVector& data, const ByteVector& map, std::int32_t step = 2,
                           std::int64_t chunkbytes = 0) {
  MemorySource source(Bytes(map.data(), map.size()));
  SampleReader entries(source);
  VectorSink sink;
  SampleWriter out(sink);
  const Bytes stream(data.data(), data.size());
  EXPECT_TRUE(chunkbytes > 0 ? CalculatePassInChunks(stream, entries, out, chunkbytes)
                             : CalculatePass(stream, step, entries, out));
  return sink.bytes;
}

inline ByteVector FastCut(const ByteVector& data, const ByteVector& output, std::int32_t step = 2) {
  MemorySource source(Bytes(output.data(), output.size()));
  SampleReader smoothed(source);
  VectorSink sink;
  SampleWriter out(sink);
  EXPECT_TRUE(GenerateCutoffs(Bytes(data.data(), data.size()), smoothed, out, step));
  return sink.bytes;
}
