// A growable byte buffer for whole recordings that, unlike a vector, never clears memory it is
// about to fill: fresh memory is costly here (every new page is cleared by the system once), so
// the buffer is mapped at the size asked for, in huge pages where the system gives them, and
// bytes are neither value-initialised nor moved unless it must grow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "file.h"
#include "raw.h"
#include "sink.h"

class SampleBuffer {
 public:
  SampleBuffer();
  ~SampleBuffer();
  SampleBuffer(SampleBuffer&&) noexcept;
  SampleBuffer& operator=(SampleBuffer&&) noexcept;

  // Makes the size `size`, keeping the bytes already held up to it; bytes past the old size are
  // unspecified until written. Growing past the room held moves the bytes to new room of at least
  // twice the old. False when the memory cannot be had (the buffer is then unchanged).
  bool Resize(std::size_t size);
  // Makes room for `size` bytes without changing the size.
  bool Reserve(std::size_t size);
  // Gives the memory back; the size becomes 0.
  void Release();

  std::uint8_t* data() { return size_ == 0 ? nullptr : room_->data(); }
  const std::uint8_t* data() const { return size_ == 0 ? nullptr : room_->data(); }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  Bytes bytes() const { return Bytes(data(), size_); }
  std::span<std::uint8_t> span() { return std::span<std::uint8_t>(data(), size_); }

 private:
  std::unique_ptr<LoadBuffer> room_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

// Appends what it is given to a SampleBuffer; false only when the memory cannot be had.
class SampleBufferSink final : public ByteSink {
 public:
  explicit SampleBufferSink(SampleBuffer& buffer) : buffer_(buffer) {}
  bool Write(Bytes bytes) override;

 private:
  SampleBuffer& buffer_;
};
