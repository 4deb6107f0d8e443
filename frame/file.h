// The file layer: whole-file input, sample output, and the share rule between them.
//
// An input is opened only when it is a regular file, and holds a shared lock while open. An
// output create takes an exclusive lock before it truncates anything, so creating a file that is
// open as an input (under any name, through any link, in this process or another of the suite)
// fails and leaves the file as it was.
#pragma once

#include <cstdint>
#include <string>

#include "raw.h"
#include "sink.h"

// The outcome of a file operation: empty when it worked, otherwise the reason for the user.
struct FileResult {
  std::string reason;
  bool ok() const { return reason.empty(); }
};

class InputFile {
 public:
  InputFile() = default;
  ~InputFile() { Close(); }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  FileResult Open(const std::string& path);
  // The file's size in bytes, or a reason when it cannot be told.
  FileResult Size(std::int64_t& size) const;
  // Reads up to `count` bytes from the current position; returns how many it got.
  std::int64_t Read(std::uint8_t* into, std::int64_t count);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

class OutputFile final : public ByteSink {
 public:
  OutputFile() = default;
  ~OutputFile() override { Close(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the file, or cuts an existing one to length 0; fails without touching it when it is
  // open as an input.
  FileResult Create(const std::string& path);
  // As Create, but the file is not cut first: the writes go over its old bytes, and Close cuts it
  // to what was written. A file written again and again at about the same size then keeps its
  // pages instead of freeing them and taking new ones; while it is open, old bytes may remain
  // past those written.
  FileResult CreateOver(const std::string& path);
  bool Write(Bytes bytes) override;
  // The reason of the last failed write.
  const std::string& WriteError() const { return write_error_; }
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  std::string write_error_;
  bool cutatclose_ = false;
  std::int64_t written_ = 0;
};

// The whole-file buffer: the data plus one spare byte that is always 0. Allocated 2 MiB aligned
// and marked for huge pages, since page faults dominate loading a large file into fresh memory;
// kept across reloads and only grown.
class LoadBuffer {
 public:
  LoadBuffer() = default;
  ~LoadBuffer() { Release(); }
  LoadBuffer(const LoadBuffer&) = delete;
  LoadBuffer& operator=(const LoadBuffer&) = delete;

  // Makes room for `size` bytes and the spare byte; false when the memory cannot be had.
  bool Resize(std::int64_t size);
  // Fills the buffer from the file: returns the count read; whatever it did not fill is 0.
  std::int64_t Fill(InputFile& file);
  void Release();

  std::uint8_t* data() { return data_; }
  Bytes bytes() const { return Bytes(data_, static_cast<std::size_t>(size_)); }
  std::int64_t size() const { return size_; }

 private:
  std::uint8_t* data_ = nullptr;
  std::int64_t size_ = 0;
  std::int64_t capacity_ = 0;
};
