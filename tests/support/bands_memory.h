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

inline ByteVector FastPass(const ByteVector& data, const ByteVector& map, std::int32_t step = 2) {
  MemorySource source(Bytes(map.data(), map.size()));
  SampleReader entries(source);
  VectorSink sink;
  SampleWriter out(sink);
  EXPECT_TRUE(CalculatePass(Bytes(data.data(), data.size()), step, entries, out));
  return sink.bytes;
}

// The pass on two threads, the stream cut into chunks of `chunkbytes`.
inline ByteVector FastPassInChunks(const ByteVector& data, const ByteVector& map, std::int64_t chunkbytes) {
  MemorySource source(Bytes(map.data(), map.size()));
  SampleReader entries(source);
  VectorSink sink;
  SampleWriter out(sink);
  EXPECT_TRUE(CalculatePassInChunks(Bytes(data.data(), data.size()), entries, out, chunkbytes));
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
