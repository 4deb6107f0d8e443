// Reading a RAW stream back from where an earlier step wrote it: the cycle map for the pass, the
// output file for the cut step. Bytes arrive through a ByteSource in blocks of 64 KiB, so reading
// back never costs a call per sample.
#pragma once

#include <cstddef>
#include <cstdint>

#include "file.h"
#include "raw.h"

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `count` bytes; returns how many it got, 0 at the end.
  virtual std::int64_t Read(std::uint8_t* into, std::int64_t count) = 0;
};

// An open file (an InputFile or a ScratchFile) read from its current position.
template <class File>
class FileSource final : public ByteSource {
 public:
  explicit FileSource(File& file) : file_(file) {}
  std::int64_t Read(std::uint8_t* into, std::int64_t count) override { return file_.Read(into, count); }

 private:
  File& file_;
};

// Bytes held in memory, for tests.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(Bytes bytes) : bytes_(bytes) {}
  std::int64_t Read(std::uint8_t* into, std::int64_t count) override;

 private:
  Bytes bytes_;
  std::size_t place_ = 0;
};

// Hands out the source's samples in order. A sample the source does not hold in full (it ended
// before, or after only one of its two bytes) reads as 0 and is counted as missing.
class SampleReader {
 public:
  static constexpr std::size_t kBlock = 64 * 1024;

  explicit SampleReader(ByteSource& source) : source_(source) {}
  SampleReader(const SampleReader&) = delete;
  SampleReader& operator=(const SampleReader&) = delete;

  std::int16_t Get() {
    if (used_ + 2 > held_ && !Refill()) {
      ++missing_;
      return 0;
    }
    const std::int16_t sample = SampleAtUnchecked(block_, static_cast<std::int64_t>(used_));
    used_ += 2;
    return sample;
  }

  // Fills `into` with the next `count` samples (missing ones as 0).
  void Take(std::int16_t* into, std::size_t count);

  // How many samples were asked for past the end of the source.
  std::int64_t Missing() const { return missing_; }

 private:
  // Moves what is left of the block to its start and reads on; false when no whole sample is held.
  bool Refill();

  ByteSource& source_;
  std::size_t used_ = 0;
  std::size_t held_ = 0;
  bool ended_ = false;
  std::int64_t missing_ = 0;
  std::uint8_t block_[kBlock];
};
