// The three steps of a band splitter level, over a stream held in memory.
//
// Each step reads what an earlier step wrote through a SampleReader and writes through a
// SampleWriter, so the driver can keep the files between the steps while tests run them on
// memory. None of them prints: each returns false once a write has failed, and stops there.
#pragma once

#include <cstdint>

#include "raw.h"
#include "sample_reader.h"
#include "sink.h"

// The largest half window a map entry can give: h lies in [-16384, 16382], so no window of the
// pass is longer than this many bytes.
inline constexpr std::int64_t kMaxHalfWindow = 16384;

// The half window of a map entry, in bytes and in whole samples: entry / 2 (truncating), an odd
// result moved one byte toward zero (5 becomes 4, -5 becomes -4). So with an even step no window
// starts inside a sample, whatever the channel count the map was made with.
inline constexpr std::int64_t HalfWindow(std::int16_t entry) {
  const std::int64_t h = entry / 2;
  return h - h % 2;
}

// The cycle scan: walks the stream one sample frame of `gchannels` samples at a time
// (a sample every `gsequencelength` bytes) and writes the cycle map, one 16-bit entry per 2 bytes
// up to the end of the last sample frame. Samples past the data count as 0.
// Needs gsequencelength >= 1 and gchannels >= 1.
bool GenerateMap(Bytes gbuffer, std::int32_t gsequencelength, std::int32_t gchannels, SampleWriter& mhndl);

// The adaptive moving-mean pass: for every position 0, s, 2s, ... below the stream's
// size (s = gsequencelength), reads one map entry and writes the mean of the window means of the
// half windows (HalfWindow of the entry) behind and in front of the position. A missing map entry counts as 0. The result
// is byte for byte that of taking each window mean afresh; the work per position is constant,
// whatever the map holds. Needs gsequencelength >= 1.
bool CalculatePass(Bytes gbuffer, std::int32_t gsequencelength, SampleReader& mhndl, SampleWriter& outhndl);

// The same pass for a step of 2, on two threads: the stream is cut into chunks of `chunkbytes`
// bytes (rounded down to a multiple of 16 KiB, at least that), this thread computing and writing
// the even chunks while a second computes the odd one after each, which is written after it. Each
// chunk places its windows afresh, so the output is byte for byte that of one thread.
// CalculatePass takes this way for streams of two chunks of kPassChunkBytes or more where the
// machine has a second core.
inline constexpr std::int64_t kPassChunkBytes = 2 * 1024 * 1024;
bool CalculatePassInChunks(Bytes gbuffer, SampleReader& mhndl, SampleWriter& outhndl, std::int64_t chunkbytes);

// The cut step: for every position, the stream's sample minus the smoothed sample
// read back through `inhndl`, in 16 bits. A missing smoothed sample counts as 0.
// Needs sequencelength >= 1.
bool GenerateCutoffs(Bytes dbuffer, SampleReader& inhndl, SampleWriter& outhndl, std::int32_t sequencelength);
