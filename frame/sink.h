// Where output bytes go: a file, or memory in tests. Transforms write samples through a
// SampleWriter, which hands whole blocks to the sink, so output never costs a call per sample.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "raw.h"

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Appends the bytes; false when they could not all be written.
  virtual bool Write(Bytes bytes) = 0;
};

class VectorSink final : public ByteSink {
 public:
  bool Write(Bytes bytes) override;
  std::vector<std::uint8_t> bytes;
};

// The one output buffer of every transform: samples and runs of bytes gathered into a block of
// 64 KiB that goes to the sink whole; a run of a block or more goes to the sink as it is, without
// a copy.
class SampleWriter {
 public:
  static constexpr std::size_t kBlock = 64 * 1024;
  // Bytes past the block's end that a writer may fill (see Reserve, PutRepeated and SetCursor).
  static constexpr std::size_t kSlack = 128;

  explicit SampleWriter(ByteSink& sink) : sink_(sink) {}
  SampleWriter(const SampleWriter&) = delete;
  SampleWriter& operator=(const SampleWriter&) = delete;

  void Put(std::int16_t sample) {
    if (used_ + 2 > kBlock) Drain();
    StoreSample(block_ + used_, sample);
    used_ += 2;
  }
  void PutBytes(Bytes bytes);
  // Appends `count` zero bytes.
  void PutZeros(std::int64_t count);
  // Appends `count` copies of `entry`, 8 at a time: a run that ends inside a group of 8 writes
  // the rest of the group into the free space (or the slack), where the next bytes overwrite it.
  void PutRepeated(std::int16_t entry, std::int64_t count);

  // For tight loops: free space in the block (made free first when full), to be filled from its
  // start and then handed back with Commit(bytes used, an even count).
  std::span<std::uint8_t> Space() {
    if (used_ >= kBlock) Drain();
    return std::span<std::uint8_t>(block_ + used_, kBlock - used_);
  }
  // Room for `bytes` bytes in a row (at most kBlock), at the returned place; hand them over with Commit.
  std::uint8_t* Reserve(std::size_t bytes) {
    if (used_ + bytes > kBlock) Drain();
    return block_ + used_;
  }
  void Commit(std::size_t bytes) { used_ += bytes; }

  // For loops that lay down short pieces themselves: where the next byte goes, and the end of the
  // block. A piece may start at any place up to End() and reach kSlack bytes past it; SetCursor
  // then hands back where the next byte goes, and Flush (or any other call) passes the block on.
  std::uint8_t* Cursor() { return block_ + used_; }
  std::uint8_t* End() { return block_ + kBlock; }
  void SetCursor(std::uint8_t* at) { used_ = static_cast<std::size_t>(at - block_); }

  // Hands over what is held; false once any write has failed. After a failure nothing more is written.
  bool Flush();
  bool Failed() const { return failed_; }

 private:
  void Drain();

  ByteSink& sink_;
  std::size_t used_ = 0;
  bool failed_ = false;
  alignas(64) std::uint8_t block_[kBlock + kSlack];
};

inline void SampleWriter::PutRepeated(std::int16_t entry, std::int64_t count) {
  std::uint8_t group[16];
  if constexpr (std::endian::native == std::endian::little) {
    const std::uint64_t four = static_cast<std::uint16_t>(entry) * 0x0001000100010001ULL;
    std::memcpy(group, &four, 8);
    std::memcpy(group + 8, &four, 8);
  } else {
    for (int i = 0; i < 8; ++i) StoreSample(group + 2 * i, entry);
  }
  if (count <= 8 && used_ + 16 <= kBlock) {  // the common short cycle: one wide store
    std::memcpy(block_ + used_, group, sizeof group);
    used_ += static_cast<std::size_t>(2 * std::max<std::int64_t>(count, 0));
    return;
  }
  while (count > 0 && !failed_) {
    if (used_ >= kBlock) Drain();
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(count, static_cast<std::int64_t>((kBlock - used_) / 2)));
    std::uint8_t* at = block_ + used_;
    for (std::size_t i = 0; i < n; i += 8) std::memcpy(at + 2 * i, group, sizeof group);
    used_ += 2 * n;
    count -= static_cast<std::int64_t>(n);
  }
}
