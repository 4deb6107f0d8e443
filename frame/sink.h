// Where output bytes go: a file, or memory in tests. Transforms write samples through a
// SampleWriter, which hands whole blocks to the sink, so output never costs a call per sample.
#pragma once

#include <cstddef>
#include <cstdint>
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

class SampleWriter {
 public:
  static constexpr std::size_t kBlock = 64 * 1024;

  explicit SampleWriter(ByteSink& sink) : sink_(sink) {}
  SampleWriter(const SampleWriter&) = delete;
  SampleWriter& operator=(const SampleWriter&) = delete;

  void Put(std::int16_t sample) {
    if (used_ + 2 > kBlock) Drain();
    StoreSample(block_ + used_, sample);
    used_ += 2;
  }
  void PutBytes(Bytes bytes);
  // For tight loops: free space in the block (made free first when full), to be filled from its
  // start and then handed back with Commit(bytes used, an even count).
  std::span<std::uint8_t> Space() {
    if (used_ == kBlock) Drain();
    return std::span<std::uint8_t>(block_ + used_, kBlock - used_);
  }
  void Commit(std::size_t bytes) { used_ += bytes; }
  // Hands over what is held; false once any write has failed. After a failure nothing more is written.
  bool Flush();
  bool Failed() const { return failed_; }

 private:
  void Drain();

  ByteSink& sink_;
  std::size_t used_ = 0;
  bool failed_ = false;
  std::uint8_t block_[kBlock];
};
