/*
 * Grows by moving to new room and freeing the old, so pointers and spans taken earlier are stale
 * after a Resize or Reserve that has to grow. A moved-from buffer has no room at all until the
 * next Reserve or Release makes one.
 */
#include "sample_buffer.h"

#include <algorithm>
#include <cstring>
#include <utility>

SampleBuffer::SampleBuffer() : room_(std::make_unique<LoadBuffer>()) {}
SampleBuffer::~SampleBuffer() = default;
SampleBuffer::SampleBuffer(SampleBuffer&& other) noexcept
    : room_(std::exchange(other.room_, nullptr)), capacity_(std::exchange(other.capacity_, 0)),
      size_(std::exchange(other.size_, 0)) {}

SampleBuffer& SampleBuffer::operator=(SampleBuffer&& other) noexcept {
  room_ = std::exchange(other.room_, nullptr);
  capacity_ = std::exchange(other.capacity_, 0);
  size_ = std::exchange(other.size_, 0);
  return *this;
}

bool SampleBuffer::Reserve(std::size_t size) {
  if (room_ != nullptr && size <= capacity_) return true;
  // Doubling keeps repeated small appends from copying each time: with room for 100, asking for
  // 101 gives 200 and asking for 500 gives 500.
  const std::size_t capacity = std::max(size, 2 * capacity_);
  auto room = std::make_unique<LoadBuffer>();
  if (!room->Resize(static_cast<std::int64_t>(capacity))) return false;
  // Skipped when empty, as room_ may be null after a move.
  if (size_ > 0) std::memcpy(room->data(), room_->data(), size_);
  room_ = std::move(room);
  capacity_ = capacity;
  return true;
}

bool SampleBuffer::Resize(std::size_t size) {
  if (!Reserve(size)) return false;
  size_ = size;
  return true;
}

void SampleBuffer::Release() {
  room_ = std::make_unique<LoadBuffer>();
  capacity_ = 0;
  size_ = 0;
}

bool SampleBufferSink::Write(Bytes bytes) {
  const std::size_t at = buffer_.size();
  if (bytes.empty()) return true;
  if (!buffer_.Resize(at + bytes.size())) return false;
  std::memcpy(buffer_.data() + at, bytes.data(), bytes.size());
  return true;
}
