/*
 * Turns a stream of 16-bit samples in memory into a cycle map, a smoothed stream and the
 * difference between stream and smoothed stream. The block and sample arithmetic is done in
 * band_kernels; the code here decides how many positions each call covers and moves entries and
 * output in step with them. Map entries and smoothed samples are read strictly in order, one per
 * position, and each position yields two output bytes whatever the step. A failed write ends the
 * loops early, and the closing Flush gives the result.
 */
#include "bands.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "band_kernels.h"
#include "beside_work.h"

using band_kernels::kBlockBytes;
using band_kernels::PassBlock;
using band_kernels::StreamView;
using band_kernels::WindowMeans;

bool GenerateMap(Bytes gbuffer, std::int32_t gsequencelength, std::int32_t gchannels, SampleWriter& mhndl) {
  band_kernels::ScanState s;
  band_kernels::ScanToTheEnd(band_kernels::WholeView(gbuffer), gsequencelength, gchannels, s, mhndl);
  return mhndl.Flush();
}

namespace {

// The positions of the block of stream bytes from `blockstart` when the block before left off
// at position `dposition`.
std::int64_t PositionsInBlock(std::int64_t size, std::int64_t step, std::int64_t blockstart, std::int64_t dposition) {
  // With 16384-byte blocks and step 6, the first block holds 16383 / 6 + 1 = 2731 positions, so
  // the next block begins at position 16386, not 16384. A step longer than a block can leave a
  // block with no position, hence the 0.
  const std::int64_t blockend = std::min(size, blockstart + kBlockBytes);
  return dposition < blockend ? (blockend - 1 - dposition) / step + 1 : 0;
}

// One thread: block after block, each with its entries taken from the map in turn.
bool PassInOneThread(Bytes data, std::int64_t step, SampleReader& map, SampleWriter& out) {
  const auto size = static_cast<std::int64_t>(data.size());
  const StreamView view = band_kernels::WholeView(data);
  WindowMeans means(view);
  // A block holds at most (kBlockBytes - 1) / step + 1 positions, so this size suffices for every
  // block.
  std::vector<std::int16_t> entries(static_cast<std::size_t>(kBlockBytes / step + 1));
  std::int64_t dposition = 0;
  for (std::int64_t blockstart = 0; dposition < size && !out.Failed(); blockstart += kBlockBytes) {
    const std::int64_t count = PositionsInBlock(size, step, blockstart, dposition);
    map.Take(entries.data(), static_cast<std::size_t>(count));
    std::uint8_t* written = out.Reserve(static_cast<std::size_t>(2 * count));
    PassBlock(means, size, step, blockstart, dposition, count, entries.data(), written);
    out.Commit(static_cast<std::size_t>(2 * count));
    // Carried across blocks rather than reset to blockstart, so positions remain multiples of
    // step.
    dposition += count * step;
  }
  return out.Flush();
}

// A chunk of whole blocks for one thread: its first stream byte, its positions' entries and, for
// the second thread, the output it computed.
struct Chunk {
  std::int64_t start = 0;
  std::int64_t positions = 0;
  std::vector<std::int16_t> entries;
  std::vector<std::uint8_t> output;
};

// Takes the entries of the chunk of `chunkbytes` stream bytes from `start` (a multiple of the
// block, step 2: one position per 2 bytes).
void TakeChunk(SampleReader& map, std::int64_t size, std::int64_t start, std::int64_t chunkbytes, Chunk& chunk) {
  chunk.start = start;
  // Rounds up, so an odd last byte still gets a position: 5 bytes from 0 give positions 0, 2 and
  // 4. A chunk starting at or past the end is empty.
  chunk.positions = start < size ? (std::min(size, start + chunkbytes) - start + 1) / 2 : 0;
  chunk.entries.resize(static_cast<std::size_t>(chunk.positions));
  map.Take(chunk.entries.data(), static_cast<std::size_t>(chunk.positions));
}

// The chunk's output, block by block, into `written`.
void PassChunk(WindowMeans& means, std::int64_t size, const Chunk& chunk, std::uint8_t* written) {
  for (std::int64_t done = 0; done < chunk.positions;) {
    // Chunks start on a block boundary and 2 divides the block, so the block start is also its
    // first position.
    const std::int64_t blockstart = chunk.start + 2 * done;
    const std::int64_t count = std::min(kBlockBytes / 2, chunk.positions - done);
    PassBlock(means, size, 2, blockstart, blockstart, count, chunk.entries.data() + done, written + 2 * done);
    done += count;
  }
}

}  // namespace

bool CalculatePassInChunks(Bytes gbuffer, SampleReader& mhndl, SampleWriter& outhndl, std::int64_t chunkbytes) {
  const auto size = static_cast<std::int64_t>(gbuffer.size());
  // 40000 becomes 32768, and anything below one block becomes 16384.
  chunkbytes = std::max(kBlockBytes, chunkbytes / kBlockBytes * kBlockBytes);
  const StreamView view = band_kernels::WholeView(gbuffer);
  // PassBlock works through a WindowMeans it may change, so each thread has its own.
  WindowMeans mine(view), theirs(view);
  Chunk first, second;
  for (std::int64_t start = 0; start < size && !outhndl.Failed(); start += 2 * chunkbytes) {
    // Both chunks are taken here, in stream order and before the helper starts, so only this
    // thread touches the map reader.
    TakeChunk(mhndl, size, start, chunkbytes, first);
    TakeChunk(mhndl, size, start + chunkbytes, chunkbytes, second);
    // Sized before the helper starts, since it writes straight into this storage.
    second.output.resize(static_cast<std::size_t>(2 * second.positions));
    BesideWork helper([&] { PassChunk(theirs, size, second, second.output.data()); });
    for (std::int64_t done = 0; done < first.positions && !outhndl.Failed();) {
      const std::int64_t count = std::min(kBlockBytes / 2, first.positions - done);
      std::uint8_t* written = outhndl.Reserve(static_cast<std::size_t>(2 * count));
      PassBlock(mine, size, 2, start + 2 * done, start + 2 * done, count, first.entries.data() + done, written);
      outhndl.Commit(static_cast<std::size_t>(2 * count));
      done += count;
    }
    // The helper uses `second` and `theirs` by reference: its output may be read, and the chunk
    // refilled, only after this wait.
    helper.Wait();
    outhndl.PutBytes(Bytes(second.output.data(), second.output.size()));
  }
  return outhndl.Flush();
}

bool CalculatePass(Bytes gbuffer, std::int32_t gsequencelength, SampleReader& mhndl, SampleWriter& outhndl) {
  const auto size = static_cast<std::int64_t>(gbuffer.size());
  // The chunked way is written for step 2 alone, and from two full chunks up the second thread has
  // a whole chunk to compute.
  if (gsequencelength == 2 && size >= 2 * kPassChunkBytes && BesideWork::Helps())
    return CalculatePassInChunks(gbuffer, mhndl, outhndl, kPassChunkBytes);
  return PassInOneThread(gbuffer, gsequencelength, mhndl, outhndl);
}

bool GenerateCutoffs(Bytes dbuffer, SampleReader& inhndl, SampleWriter& outhndl, std::int32_t sequencelength) {
  const StreamView view = band_kernels::WholeView(dbuffer);
  const std::int64_t step = sequencelength;
  constexpr std::int64_t kChunk = 1 << 14;
  std::vector<std::int16_t> smoothed(static_cast<std::size_t>(kChunk));
  std::vector<std::uint8_t> smoothedbytes(static_cast<std::size_t>(2 * kChunk));
  for (std::int64_t dposition = 0; dposition < view.end && !outhndl.Failed();) {
    // With an end of 10 and step 4 this gives 9 / 4 + 1 = 3 positions: 0, 4 and 8. The cap keeps
    // both buffers large enough.
    const std::int64_t count = std::min(kChunk, (view.end - 1 - dposition) / step + 1);
    inhndl.Take(smoothed.data(), static_cast<std::size_t>(count));
    // CutSamples takes the smoothed samples as stream bytes, low byte first; on a little-endian
    // machine memory already has that layout.
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(smoothedbytes.data(), smoothed.data(), static_cast<std::size_t>(2 * count));
    } else {
      for (std::int64_t j = 0; j < count; ++j) StoreSample(smoothedbytes.data() + 2 * j, smoothed[static_cast<std::size_t>(j)]);
    }
    std::uint8_t* written = outhndl.Reserve(static_cast<std::size_t>(2 * count));
    band_kernels::CutSamples(view, step, dposition, count, smoothedbytes.data(), written);
    outhndl.Commit(static_cast<std::size_t>(2 * count));
    dposition += count * step;
  }
  return outhndl.Flush();
}
