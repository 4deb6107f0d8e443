// Splits a fuzzer's input into parameters and a stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  // The next 4 bytes as an integer (0 once the input is used up).
  std::int32_t Int32() {
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(Byte()) << (8 * i);
    return static_cast<std::int32_t>(bits);
  }

  std::uint8_t Byte() { return place_ < size_ ? data_[place_++] : 0; }

  // An integer that is small most of the time and anything otherwise, so that both ordinary
  // windows and the 32-bit limits are reached.
  std::int32_t Parameter(std::int32_t small) {
    const std::uint8_t form = Byte();
    const std::int32_t value = Int32();
    if (form % 4 == 0) return value;
    return value % small;
  }

  // The rest of the input, at most `limit` bytes.
  std::vector<std::uint8_t> Rest(std::size_t limit) {
    const std::size_t count = std::min(limit, size_ - place_);
    std::vector<std::uint8_t> rest(data_ + place_, data_ + place_ + count);
    place_ += count;
    return rest;
  }

  // The rest of the input as command-line words, split at NUL bytes.
  std::vector<std::string> Words(std::size_t limit) {
    std::vector<std::string> words(1);
    for (; place_ < size_ && words.size() <= limit; ++place_) {
      if (data_[place_] == 0) words.emplace_back();
      else words.back().push_back(static_cast<char>(data_[place_]));
    }
    return words;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t place_ = 0;
};

// Stops the run the way libFuzzer and the corpus replay both notice.
[[noreturn]] inline void Mismatch(const char* what) {
  std::fprintf(stderr, "mismatch: %s\n", what);
  std::abort();
}
