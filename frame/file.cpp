#include "file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

FileResult Failure(int error) { return FileResult{std::strerror(error)}; }

// Takes a lock without waiting. Where the file system has no locks, the share rule cannot be
// kept and the open goes on.
bool Lock(int fd, int mode) {
  if (flock(fd, mode | LOCK_NB) == 0) return true;
  return errno != EWOULDBLOCK;
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

FileResult InputFile::Open(const std::string& path) {
  Close();
  // Non-blocking, so that a FIFO is refused below instead of waiting for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Failure(errno);
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return Failure(error);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return S_ISDIR(st.st_mode) ? Failure(EISDIR) : FileResult{"not a regular file"};
  }
  if (!Lock(fd, LOCK_SH)) {
    ::close(fd);
    return FileResult{"file is open for writing"};
  }
  fd_ = fd;
  return {};
}

FileResult InputFile::Size(std::int64_t& size) const {
  struct stat st {};
  if (fstat(fd_, &st) != 0) return Failure(errno);
  size = static_cast<std::int64_t>(st.st_size);
  return {};
}

std::int64_t InputFile::Read(std::uint8_t* into, std::int64_t count) {
  std::int64_t got = 0;
  while (got < count) {
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(count - got, 1 << 30));
    const ssize_t n = ::read(fd_, into + got, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
  }
  return got;
}

void InputFile::Close() { CloseFd(fd_); }

namespace {

// Opens `path` for writing without cutting it and, when it is a regular file, takes the
// exclusive lock that an open input's shared lock refuses, so that the lock decides first
// whether the file may be cut. Anything else (a device such as /dev/full) can never be open as
// an input, which takes only regular files, and is not locked: programs that write to the same
// device at once do not stand in each other's way.
FileResult OpenOutput(const std::string& path, int& fd, bool& regular) {
  fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return Failure(errno);
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const int error = errno;
    CloseFd(fd);
    return Failure(error);
  }
  regular = S_ISREG(st.st_mode);
  if (regular && !Lock(fd, LOCK_EX)) {
    CloseFd(fd);
    return FileResult{"file is open for reading (is it the input?)"};
  }
  return {};
}

}  // namespace

FileResult OutputFile::Create(const std::string& path) {
  Close();
  write_error_.clear();
  int fd = -1;
  bool regular = false;
  if (FileResult opened = OpenOutput(path, fd, regular); !opened.ok()) return opened;
  if (regular && ftruncate(fd, 0) != 0) {
    const int error = errno;
    ::close(fd);
    return Failure(error);
  }
  fd_ = fd;
  return {};
}

FileResult OutputFile::CreateOver(const std::string& path) {
  Close();
  write_error_.clear();
  written_ = 0;
  int fd = -1;
  bool regular = false;
  if (FileResult opened = OpenOutput(path, fd, regular); !opened.ok()) return opened;
  cutatclose_ = regular;
  fd_ = fd;
  return {};
}

bool OutputFile::Write(Bytes bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      write_error_ = n < 0 ? std::strerror(errno) : "nothing could be written";
      return false;
    }
    done += static_cast<std::size_t>(n);
    written_ += n;
  }
  return true;
}

void OutputFile::Close() {
  if (fd_ >= 0 && cutatclose_) {
    // Close has no way to report a failed cut (a fortified libc insists the result is taken).
    [[maybe_unused]] const int cut = ftruncate(fd_, written_);
  }
  cutatclose_ = false;
  CloseFd(fd_);
}

namespace {

constexpr std::int64_t kHugePage = 2 * 1024 * 1024;

std::int64_t RoundUpToHugePage(std::int64_t n) { return (n + kHugePage - 1) / kHugePage * kHugePage; }

// Maps `capacity` bytes aligned to a huge page and asks for huge pages; nullptr on failure.
std::uint8_t* MapAligned(std::int64_t capacity) {
  const auto span = static_cast<std::size_t>(capacity + kHugePage);
  void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto base = reinterpret_cast<std::uintptr_t>(raw);
  const auto aligned = (base + kHugePage - 1) / kHugePage * kHugePage;
  if (aligned > base) munmap(raw, aligned - base);
  const auto tail = base + span - (aligned + static_cast<std::uintptr_t>(capacity));
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + static_cast<std::uintptr_t>(capacity)), tail);
  auto* data = reinterpret_cast<std::uint8_t*>(aligned);
  madvise(data, static_cast<std::size_t>(capacity), MADV_HUGEPAGE);
  return data;
}

}  // namespace

bool LoadBuffer::Resize(std::int64_t size) {
  if (size < 0) return false;
  if (size + 1 > capacity_) {
    Release();
    const std::int64_t capacity = RoundUpToHugePage(size + 1);
    data_ = MapAligned(capacity);
    if (data_ == nullptr) return false;
    capacity_ = capacity;
  }
  size_ = size;
  return true;
}

std::int64_t LoadBuffer::Fill(InputFile& file) {
  const std::int64_t got = file.Read(data_, size_);
  std::memset(data_ + got, 0, static_cast<std::size_t>(size_ - got + 1));
  return got;
}

void LoadBuffer::Release() {
  if (data_ != nullptr) munmap(data_, static_cast<std::size_t>(capacity_));
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}
