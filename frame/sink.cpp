/*
 * Gathers output in one block and passes it to the sink when the block fills, when a long run
 * arrives or on Flush; the first failed write stops all later ones.
 */
#include "sink.h"

#include <algorithm>
#include <cstring>

bool VectorSink::Write(Bytes chunk) {
  bytes.insert(bytes.end(), chunk.begin(), chunk.end());
  return true;
}

void SampleWriter::Drain() {
  if (used_ > 0 && !failed_) failed_ = !sink_.Write(Bytes(block_, used_));
  // Emptied after a failure too, so callers keep finding room while their bytes are discarded.
  used_ = 0;
}

void SampleWriter::PutBytes(Bytes bytes) {
  if (bytes.empty()) return;  // an empty span may have no place at all
  if (bytes.size() >= kBlock) {
    // The held bytes came earlier, so they must reach the sink before this run.
    Drain();
    if (!failed_) failed_ = !sink_.Write(bytes);
    return;
  }
  if (used_ + bytes.size() > kBlock) Drain();
  std::memcpy(block_ + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
}

bool SampleWriter::Flush() {
  Drain();
  return !failed_;
}

void SampleWriter::PutZeros(std::int64_t count) {
  while (count > 0 && !failed_) {
    if (used_ >= kBlock) Drain();
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(count, static_cast<std::int64_t>(kBlock - used_)));
    std::memset(block_ + used_, 0, n);
    used_ += n;
    count -= static_cast<std::int64_t>(n);
  }
}
