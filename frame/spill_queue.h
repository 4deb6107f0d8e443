// Bytes held in the order they came, taken back from the front: in memory while they are few, and
// in an unnamed temporary file once they pass a bound, so that holding a long sequence, a long
// silence or a whole piped stream costs disk and not memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "file.h"
#include "raw.h"
#include "sink.h"

// The folder of temporary files: $TMPDIR when set and not empty, else /tmp.
std::string TemporaryFolder();

// A read-only mapping of part of a file, unmapped when it is reset, replaced or destroyed.
class FileMapping {
 public:
  FileMapping() = default;
  ~FileMapping() { Reset(); }
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;

  // Maps `count` bytes of `fd` from `offset`; false with `error` (errno) when it cannot.
  bool Map(int fd, std::int64_t offset, std::int64_t count, int& error);
  void Reset();
  Bytes bytes() const { return bytes_; }

 private:
  void* base_ = nullptr;
  std::size_t length_ = 0;
  Bytes bytes_;
};

class SpillQueue {
 public:
  static constexpr std::int64_t kDefaultMemoryBound = std::int64_t{16} << 20;

  explicit SpillQueue(std::int64_t memorybound = kDefaultMemoryBound) : bound_(memorybound) {}
  ~SpillQueue();
  SpillQueue(const SpillQueue&) = delete;
  SpillQueue& operator=(const SpillQueue&) = delete;

  // Adds the bytes at the back. Past the memory bound, everything held moves to the file.
  FileResult Append(Bytes bytes);
  // Copies `count` bytes, starting `offset` bytes after the front, into `into`; they must be held.
  FileResult Read(std::int64_t offset, std::uint8_t* into, std::int64_t count) const;
  // The first `count` bytes where they lie in memory, without a copy; empty when they are in the
  // file (Read then copies them).
  Bytes Front(std::int64_t count) const {
    if (spilled_ || count <= 0) return {};
    return Bytes(memory_.data() + front_, static_cast<std::size_t>(count));
  }
  // Drops the first `count` bytes (at most all). Once nothing is held, the file is emptied and
  // the bytes that come next are held in memory again.
  void Drop(std::int64_t count);
  // All the held bytes in one piece: where they lie in memory, or else mapped read-only from the
  // file through `mapping`. They stay valid until the queue changes or the mapping is reset; a
  // mapping costs address space, not memory (its pages are the file's, which the system can drop).
  FileResult Whole(Bytes& bytes, FileMapping& mapping) const;
  void Clear() { Drop(size_); }

  std::int64_t Size() const { return size_; }
  bool Spilled() const { return fd_ >= 0 && spilled_; }

 private:
  FileResult SpillMemory();

  std::int64_t bound_;
  std::vector<std::uint8_t> memory_;  // while not spilled: the bytes from `front_` on
  std::int64_t front_ = 0;            // where the front is, in memory_ or in the file
  std::int64_t size_ = 0;             // bytes held
  int fd_ = -1;
  bool spilled_ = false;
};

// Writes the first `count` bytes held in `queue` to `out`, read straight into the writer's block a
// block at a time.
FileResult CopyHeld(const SpillQueue& queue, std::int64_t count, SampleWriter& out);
