/*
 * Keeps a byte queue in a vector until an append would pass the bound, then moves it to a nameless
 * file and goes on there until the queue is emptied. `front_` and `size_` locate the held bytes in
 * whichever store `spilled_` selects, so the same offsets serve both. Bytes are read by copy, by
 * mapping or through a SampleWriter, and none of these removes anything: that takes a separate
 * Drop.
 */
#include "spill_queue.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

FileResult Reason(const std::string& what, int error) { return FileResult{what + ": " + std::strerror(error)}; }

// A file that no name reaches: O_TMPFILE where the file system has it, else a name removed at once.
int OpenUnnamed(const std::string& folder, int& error) {
  // Any failure here, not only a file system without O_TMPFILE, leads to the named attempt, whose
  // errno is the one reported.
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string name = folder + "/.pcmsuite-spill-XXXXXX";
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  ::unlink(name.c_str());
  return fd;
}

bool WriteAt(int fd, Bytes bytes, std::int64_t at, int& error) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at) + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that takes nothing sets no errno; it is reported as a full disk, and the loop
      // cannot spin on it.
      error = n < 0 ? errno : ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string TemporaryFolder() {
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
}

SpillQueue::~SpillQueue() {
  if (fd_ >= 0) ::close(fd_);
}

// Writes the held bytes at offset 0 and changes the queue's state only afterwards, so a failed
// write leaves everything in memory and a later call can try again with the same descriptor.
FileResult SpillQueue::SpillMemory() {
  if (fd_ < 0) {
    int error = 0;
    fd_ = OpenUnnamed(TemporaryFolder(), error);
    if (fd_ < 0) return Reason("cannot create a temporary file in " + TemporaryFolder(), error);
  }
  int error = 0;
  const Bytes held(memory_.data() + front_, static_cast<std::size_t>(size_));
  if (!WriteAt(fd_, held, 0, error)) return Reason("cannot write a temporary file in " + TemporaryFolder(), error);
  front_ = 0;
  spilled_ = true;
  // Swapping with an empty vector gives the allocation back; clear() would keep the capacity.
  std::vector<std::uint8_t>().swap(memory_);
  return {};
}

FileResult SpillQueue::Append(Bytes bytes) {
  if (bytes.empty()) return {};
  if (!spilled_ && size_ + static_cast<std::int64_t>(bytes.size()) <= bound_) {
    // Moves no more bytes than were dropped: with `front_` 6000 and `size_` 4000, 4000 bytes shift
    // down and 6000 places come free.
    if (front_ > 0 && front_ >= size_) {  // the dropped bytes make room at the start
      memory_.erase(memory_.begin(), memory_.begin() + front_);
      front_ = 0;
    }
    memory_.insert(memory_.end(), bytes.begin(), bytes.end());
    size_ += static_cast<std::int64_t>(bytes.size());
    return {};
  }
  if (!spilled_) {
    if (FileResult r = SpillMemory(); !r.ok()) return r;
  }
  int error = 0;
  // `size_` grows only after the whole write succeeds, so a partly written chunk stays uncounted
  // and the next append starts at the same offset.
  if (!WriteAt(fd_, bytes, front_ + size_, error)) return Reason("cannot write a temporary file in " + TemporaryFolder(), error);
  size_ += static_cast<std::int64_t>(bytes.size());
  return {};
}

FileResult SpillQueue::Read(std::int64_t offset, std::uint8_t* into, std::int64_t count) const {
  if (count <= 0) return {};
  if (!spilled_) {
    std::memcpy(into, memory_.data() + front_ + offset, static_cast<std::size_t>(count));
    return {};
  }
  std::int64_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd_, into + done, static_cast<std::size_t>(count - done), static_cast<off_t>(front_ + offset + done));
    if (n < 0 && errno == EINTR) continue;
    // Held bytes must be in the file, so meeting its end early is an error (EIO) and not a short
    // result.
    if (n <= 0) return Reason("cannot read a temporary file in " + TemporaryFolder(), n < 0 ? errno : EIO);
    done += n;
  }
  return {};
}

void SpillQueue::Drop(std::int64_t count) {
  count = std::clamp<std::int64_t>(count, 0, size_);
  front_ += count;
  size_ -= count;
  if (size_ > 0) {
    // The file: give its dropped whole pages back to the disk.
    if (spilled_ && count > 0) {
      const std::int64_t page = ::sysconf(_SC_PAGESIZE);
      const std::int64_t from = (front_ - count + page - 1) / page * page, to = front_ / page * page;
      if (to > from && ::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, from, to - from) != 0) {
        // A file system without holes keeps the bytes; they are never read again.
      }
    }
    // Memory: give back the dropped start once it is the larger part.
    if (!spilled_ && front_ > size_ && front_ >= (std::int64_t{1} << 16)) {
      memory_.erase(memory_.begin(), memory_.begin() + front_);
      front_ = 0;
    }
    return;
  }
  // With nothing held, both stores start again at offset 0. The descriptor stays open, so a later
  // spill reuses the file.
  front_ = 0;
  memory_.clear();
  if (spilled_) {
    if (::ftruncate(fd_, 0) != 0) {
      // The file keeps its old bytes; they are written over.
    }
    spilled_ = false;
  }
}

bool FileMapping::Map(int fd, std::int64_t offset, std::int64_t count, int& error) {
  Reset();
  if (count <= 0) return true;
  const std::int64_t page = ::sysconf(_SC_PAGESIZE);
  // mmap takes only page-aligned offsets, so the mapping starts early and `bytes_` skips the lead:
  // with 4096-byte pages, offset 5000 and count 100 map 1004 bytes from 4096, and the view begins
  // 904 bytes in.
  const std::int64_t start = offset / page * page;
  length_ = static_cast<std::size_t>(offset - start + count);
  void* base = ::mmap(nullptr, length_, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(start));
  if (base == MAP_FAILED) {
    error = errno;
    length_ = 0;
    return false;
  }
  base_ = base;
  bytes_ = Bytes(static_cast<const std::uint8_t*>(base) + (offset - start), static_cast<std::size_t>(count));
  return true;
}

void FileMapping::Reset() {
  if (base_ != nullptr) ::munmap(base_, length_);
  base_ = nullptr;
  length_ = 0;
  bytes_ = Bytes();
}

FileResult SpillQueue::Whole(Bytes& bytes, FileMapping& mapping) const {
  mapping.Reset();
  if (!spilled_) {
    bytes = size_ > 0 ? Bytes(memory_.data() + front_, static_cast<std::size_t>(size_)) : Bytes();
    return {};
  }
  int error = 0;
  if (!mapping.Map(fd_, front_, size_, error)) return Reason("cannot read a temporary file in " + TemporaryFolder(), error);
  bytes = mapping.bytes();
  return {};
}

// Leaves the bytes in the queue. The result tells of failed reads only; a failed write shows in
// the writer's Failed() or Flush(). From the file, a count of 150000 goes as pieces of 65536,
// 65536 and 18928 bytes.
FileResult CopyHeld(const SpillQueue& queue, std::int64_t count, SampleWriter& out) {
  if (const Bytes front = queue.Front(count); !front.empty()) {  // in memory: no copy to a block first
    out.PutBytes(front);
    return {};
  }
  constexpr auto kPiece = static_cast<std::int64_t>(SampleWriter::kBlock);
  for (std::int64_t at = 0; at < count;) {
    const std::int64_t n = std::min(count - at, kPiece);
    std::uint8_t* into = out.Reserve(static_cast<std::size_t>(n));
    if (const FileResult r = queue.Read(at, into, n); !r.ok()) return r;
    // Committed only after the read succeeds, so a failed piece never becomes part of the output.
    out.Commit(static_cast<std::size_t>(n));
    at += n;
  }
  return {};
}
