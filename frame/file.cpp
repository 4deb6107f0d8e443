#include "file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "keep_attributes.h"
#include "shared_folder.h"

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

// Reads up to `count` bytes; returns how many it got.
std::int64_t ReadAll(FileIo& io, int fd, const std::string& path, std::uint8_t* into, std::int64_t count) {
  std::int64_t got = 0;
  while (got < count) {
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(count - got, 1 << 30));
    const ssize_t n = io.Read(fd, path, into + got, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
  }
  return got;
}

// Writes all the bytes, counting them into `written`; false with the reason in `error` when
// they could not all be written.
bool WriteAll(FileIo& io, int fd, const std::string& path, Bytes bytes, std::string& error,
              std::int64_t& written) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = io.Write(fd, path, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? std::strerror(errno) : "nothing could be written";
      return false;
    }
    done += static_cast<std::size_t>(n);
    written += n;
  }
  return true;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

ssize_t FileIo::Read(int fd, const std::string&, std::uint8_t* into, std::size_t count) {
  return ::read(fd, into, count);
}

ssize_t FileIo::Write(int fd, const std::string&, const std::uint8_t* from, std::size_t count) {
  return ::write(fd, from, count);
}

int FileIo::Answer() {
  std::fflush(stdout);
  return std::getchar();
}

int FileIo::Sync(int fd, const std::string&) { return ::fsync(fd); }

FileIo& SystemIo() {
  static FileIo io;
  return io;
}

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
  path_ = path;
  return {};
}

FileResult InputFile::Size(std::int64_t& size) const {
  struct stat st {};
  if (fstat(fd_, &st) != 0) return Failure(errno);
  size = static_cast<std::int64_t>(st.st_size);
  return {};
}

std::int64_t InputFile::Read(std::uint8_t* into, std::int64_t count) { return ReadAll(*io_, fd_, path_, into, count); }

void InputFile::Close() { CloseFd(fd_); }

namespace {

// The hidden names of new files not yet moved into place, removed by the handler of the signals
// that end a run. A fixed table: the handler may not allocate.
struct PendingName {
  volatile sig_atomic_t used;
  char path[PATH_MAX];
};
constexpr int kPendingSlots = 8;
PendingName pending[kPendingSlots];
// Runs on several threads list and unlist their names through this lock (the handler takes none).
std::mutex pending_lock;
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void RemovePendingAndEnd(int signal) {
  for (PendingName& name : pending)
    if (name.used) ::unlink(name.path);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// Handles the ending signals whose action is still the default (one ignored stays ignored).
void InstallCleanupOnce() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (const int signal : kCleanupSignals) {
    struct sigaction old {};
    if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = RemovePendingAndEnd;
    sigfillset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
  }
}

// Lists `path` for removal on a signal; returns its slot, or -1 when the table cannot hold it.
int ListPending(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  const std::lock_guard<std::mutex> hold(pending_lock);
  InstallCleanupOnce();
  for (int slot = 0; slot < kPendingSlots; ++slot) {
    if (pending[slot].used) continue;
    std::memcpy(pending[slot].path, path.c_str(), path.size() + 1);
    pending[slot].used = 1;
    return slot;
  }
  return -1;
}

void UnlistPending(int& slot) {
  const std::lock_guard<std::mutex> hold(pending_lock);
  if (slot >= 0) pending[slot].used = 0;
  slot = -1;
}

// The folder part of `name`, with its slash ("" for a bare name).
std::string FolderOf(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

bool IsNullDevice(const struct stat& st) {
  struct stat null {};
  return S_ISCHR(st.st_mode) && stat("/dev/null", &null) == 0 && st.st_rdev == null.st_rdev;
}

bool IsConsole(const struct stat& st) {
  if (IsNullDevice(st)) return false;
  for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat console {};
    if (fstat(fd, &console) == 0 && SameFile(console, st)) return true;
  }
  return false;
}

// Opens `path` for writing as it is: no lock, no cut (a device, a pipe, a terminal).
FileResult OpenDirect(const std::string& path, int& fd) {
  fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  return fd < 0 ? Failure(errno) : FileResult{};
}

// Opens the old file at `name` and takes the exclusive lock that an open input's shared lock
// refuses; `old` is what the caller found at that name.
FileResult LockOld(const std::string& name, const struct stat& old, int& fd) {
  fd = ::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Failure(errno);
  struct stat st {};
  if (fstat(fd, &st) != 0 || !SameFile(st, old)) {
    CloseFd(fd);
    return FileResult{"the file changed while it was opened"};
  }
  if (!Lock(fd, LOCK_EX)) {
    // A shared lock is still granted beside an input's shared lock, never beside a writer's.
    const bool reader = flock(fd, LOCK_SH | LOCK_NB) == 0;
    CloseFd(fd);
    return FileResult{reader ? kOpenAsInputReason : kBeingWrittenReason};
  }
  return {};
}

// Whether links to unnamed files can be made through /proc/self/fd.
bool CanLinkUnnamed() {
  static const bool can = ::access("/proc/self/fd", X_OK) == 0;
  return can;
}

constexpr std::string_view kHiddenPrefix = ".pcmsuite-", kHiddenSuffix = ".tmp";

// A new hidden name in `folder` (ending in '/' or empty), unique to this process, also when
// several threads write outputs at once.
std::string HiddenName(const std::string& folder) {
  static std::atomic<unsigned> count{0};
  return folder + std::string(kHiddenPrefix) + std::to_string(::getpid()) + "-" + std::to_string(count++) +
         std::string(kHiddenSuffix);
}

// Takes the decimal number at the front of `text` off it; false when there is none or it is
// larger than `limit`.
bool TakeNumber(std::string_view& text, long long limit, long long& number) {
  number = 0;
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    number = number * 10 + (text[digits] - '0');
    if (number > limit) return false;
    ++digits;
  }
  text.remove_prefix(digits);
  return digits > 0;
}

// Whether `name` is one HiddenName makes.
bool IsHiddenNewName(std::string_view name) {
  long long process = 0, count = 0;
  if (!name.starts_with(kHiddenPrefix)) return false;
  name.remove_prefix(kHiddenPrefix.size());
  if (!TakeNumber(name, INT_MAX, process) || process == 0 || !name.starts_with('-')) return false;
  name.remove_prefix(1);
  return TakeNumber(name, UINT_MAX, count) && name == kHiddenSuffix;
}

// Whether `path` still names the file open as `fd` (a holder that has just finished may have
// removed the file a lock was taken on).
bool NamesOpenFile(const std::string& path, int fd) {
  struct stat named {}, opened {};
  return lstat(path.c_str(), &named) == 0 && fstat(fd, &opened) == 0 && SameFile(named, opened);
}

// The byte of the folder's lock space that stands for the output `name`: a 62-bit hash of its
// last component, so that every spelling of one folder and name meets at one byte.
off_t NameByte(const std::string& name) {
  std::uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
  for (const char c : name.substr(name.rfind('/') + 1)) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  return static_cast<off_t>(hash >> 2);
}

// Makes this process the one writer of the output `name`, by a lock on the folder that holds it
// (so that nothing is made to hold it, and nothing is left when a run is killed): a shared lock
// on the name's byte of the folder (a folder opens for reading only, so only shared locks can be
// taken on it), kept only when no other run holds one there. Two runs that start at the same
// instant may both see the other and both be refused; never both go on. Fails with
// kBeingWrittenReason while another run holds it. Where the folder cannot be opened or locked (a
// folder without read permission, a file system without such locks), `fd` is left -1 and the run
// goes on.
FileResult TakeNameLock(const std::string& name, int& fd) {
  const std::string folder = FolderOf(name);
  fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? Failure(errno) : FileResult{};
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = NameByte(name);
  lock.l_len = 1;
  struct flock other = lock;
  other.l_type = F_WRLCK;  // asks for any lock of another run on that byte
  if (fcntl(fd, F_OFD_SETLK, &lock) != 0 || fcntl(fd, F_OFD_GETLK, &other) != 0) {
    CloseFd(fd);
    return {};
  }
  if (other.l_type == F_UNLCK) return {};
  CloseFd(fd);
  return FileResult{kBeingWrittenReason};
}

// Removes the file `name` of `folder` when it is this user's regular file and no process holds
// its lock: a file of a run that is gone, whatever host or process namespace it ran in.
void RemoveIfUnheld(DIR* folder, const char* name) {
  const int fd = openat(dirfd(folder), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat opened {}, named {};
  if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == ::geteuid() &&
      flock(fd, LOCK_EX | LOCK_NB) == 0 && fstatat(dirfd(folder), name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      SameFile(opened, named))
    unlinkat(dirfd(folder), name, 0);
  ::close(fd);
}

// Removes from `folder` the new files that runs of this user left under hidden names when they
// were killed before the move into place (where a file system has no unnamed files): those whose
// lock no process holds. Each folder is looked through once per process.
void RemoveLeftNewFiles(const std::string& folder) {
  static std::vector<std::string> done;
  static std::mutex donelock;
  {
    const std::lock_guard<std::mutex> hold(donelock);
    if (std::find(done.begin(), done.end(), folder) != done.end()) return;
    done.push_back(folder);
  }
  DIR* listing = opendir(folder.empty() ? "." : folder.c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = readdir(listing))
    if (IsHiddenNewName(entry->d_name)) RemoveIfUnheld(listing, entry->d_name);
  closedir(listing);
}

// Makes the new file in `folder`: unnamed where the file system has them, else under a hidden
// name listed for removal. Opened for reading too, so that a writer may move bytes within it.
// It is held by an exclusive lock until it is moved into place, which tells other runs it is
// being written.
FileResult MakeNewFile(const std::string& folder, int& fd, std::string& tempname, int& slot) {
  if (CanLinkUnnamed()) {
    fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0) {
      flock(fd, LOCK_EX | LOCK_NB);
      return {};
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return Failure(errno);
  }
  for (int tries = 0; tries < 100; ++tries) {
    tempname = HiddenName(folder);
    slot = ListPending(tempname);
    fd = ::open(tempname.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      const int error = errno;
      UnlistPending(slot);
      tempname.clear();
      if (error != EEXIST) return Failure(error);
      continue;
    }
    // Another run that looked through the folder between the open and the lock may have taken the
    // file for a gone run's and removed it: then another is made.
    if ((flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) && NamesOpenFile(tempname, fd)) return {};
    CloseFd(fd);
    UnlistPending(slot);
    tempname.clear();
  }
  return FileResult{"the file keeps changing"};
}

// Flushes the folder `folder` ("" for the current one) to the disk, so that a move into it lasts.
// A file system that cannot flush a folder (EINVAL) has nothing to flush.
FileResult SyncFolder(FileIo& io, const std::string& folder) {
  const std::string name = folder.empty() ? "." : folder;
  const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Failure(errno);
  const int synced = io.Sync(fd, name);
  const int error = errno;
  ::close(fd);
  if (synced != 0 && error != EINVAL) return FileResult{std::string("the folder could not be flushed to the disk: ") + std::strerror(error)};
  return {};
}

// Prints a note as "program: path: note: text", the program by the name it was started by.
void PrintNote(const std::string& path, const std::string& text) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s: note: %s\n", program_invocation_short_name, path.c_str(), text.c_str());
}

OutputNoteHandler& NoteHandler() {
  static OutputNoteHandler handler = PrintNote;
  return handler;
}

}  // namespace

void SetOutputNoteHandler(OutputNoteHandler handler) {
  NoteHandler() = handler ? std::move(handler) : OutputNoteHandler(PrintNote);
}

namespace {
bool standard_input_closed = false;
}  // namespace

bool PrepareProcess() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    if (fd == STDIN_FILENO) standard_input_closed = true;
    // The lowest free number is taken, which is this one, as the lower ones are open.
    if (::open("/dev/null", O_RDWR) != fd) return false;
  }
  ::signal(SIGXFSZ, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
  return true;
}

bool StandardInputWasClosed() { return standard_input_closed; }

FileResult CheckNewName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t leaf = slash == std::string::npos ? path.size() : path.size() - slash - 1;
  if (leaf > NAME_MAX || path.size() >= PATH_MAX) return Failure(ENAMETOOLONG);
  return {};
}

bool IsConsoleOutput(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && IsConsole(st);
}

FileResult OutputFile::Create(const std::string& path) {
  Close();
  write_error_.clear();
  path_ = path;
  struct stat old {};
  const bool exists = stat(path.c_str(), &old) == 0;
  if (exists && IsConsole(old)) return FileResult{kConsoleOutputReason};
  std::string name;
  if (FileResult followed = ResolveTrustedName(path, name); !followed.ok()) return followed;
  if (FileResult allowed = CheckReplaceable(name); !allowed.ok()) return allowed;
  if (exists && !S_ISREG(old.st_mode)) return OpenDirect(path, fd_);
  if (FileResult fits = CheckNewName(path); !fits.ok()) return fits;
  if (FileResult fits = CheckNewName(name); !fits.ok()) return fits;
  if (FileResult one = TakeNameLock(name, namelockfd_); !one.ok()) return one;
  RemoveLeftNewFiles(FolderOf(name));
  if (exists) {
    if (FileResult locked = LockOld(name, old, lockfd_); !locked.ok()) {
      Close();
      return locked;
    }
  }
  if (FileResult made = MakeNewFile(FolderOf(name), fd_, tempname_, slot_); !made.ok()) {
    Close();
    return made;
  }
  if (exists) keepnote_ = KeepWhatCanBeKept(fd_, lockfd_, old);
  target_ = name;
  return {};
}

bool OutputFile::Write(Bytes bytes) {
  std::int64_t written = 0;
  return WriteAll(*io_, fd_, path_, bytes, write_error_, written);
}

FileResult OutputFile::Discard(int error) {
  Close();
  return Failure(error);
}

FileResult OutputFile::Commit() {
  if (fd_ < 0) return {};
  if (tempname_.empty() && !target_.empty()) {
    // An unnamed file gets a hidden name first: a link cannot replace an existing name. A name
    // taken already (left by an earlier process of the same number) is passed over.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    for (;;) {
      const std::string name = HiddenName(FolderOf(target_));
      slot_ = ListPending(name);
      if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        tempname_ = name;
        break;
      }
      const int error = errno;
      UnlistPending(slot_);
      if (error != EEXIST) return Discard(error);
    }
  }
  if (target_.empty()) {
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0 && errno != EINTR) return Discard(errno);
    Close();
    return {};
  }
  // The new file reaches the disk before it replaces the old one, and is held (open and locked)
  // until it is in place; after a successful flush, closing it has nothing left to fail.
  if (io_->Sync(fd_, path_) != 0) return Discard(errno);
  if (::rename(tempname_.c_str(), target_.c_str()) != 0) return Discard(errno);
  tempname_.clear();
  UnlistPending(slot_);
  CloseFd(fd_);
  const FileResult folder = SyncFolder(*io_, FolderOf(target_));
  const std::string note = keepnote_;
  Close();
  if (!folder.ok()) return folder;
  if (!note.empty()) NoteHandler()(path_, note);
  return {};
}

void OutputFile::Close() {
  CloseFd(fd_);
  if (!tempname_.empty()) ::unlink(tempname_.c_str());
  tempname_.clear();
  UnlistPending(slot_);
  target_.clear();
  keepnote_.clear();
  CloseFd(lockfd_);
  CloseFd(namelockfd_);
}

namespace {

// The reason a name that is there cannot be the scratch file, or "" when it is a regular file.
std::string NotRegularReason(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return "is a symbolic link, not a regular file";
  if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  return "";
}

// Opens the regular file at `path` without following a link, creating it when there is none.
FileResult OpenRegular(const std::string& path, int& fd, bool& created) {
  for (int tries = 0; tries < 10; ++tries) {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      created = true;
      return {};
    }
    if (errno != EEXIST) return Failure(errno);
    struct stat named {};
    if (lstat(path.c_str(), &named) != 0) continue;  // gone again: create it
    if (const std::string reason = NotRegularReason(named); !reason.empty()) return FileResult{reason};
    if (FileResult allowed = CheckReplaceable(path); !allowed.ok()) return allowed;
    fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) continue;
      return errno == ELOOP ? FileResult{"is a symbolic link, not a regular file"} : Failure(errno);
    }
    struct stat opened {};
    if (fstat(fd, &opened) == 0 && SameFile(opened, named)) {
      created = false;
      return {};
    }
    CloseFd(fd);  // replaced between the look and the open: look again
  }
  return FileResult{"the file keeps changing"};
}


}  // namespace

FileResult ScratchFile::Open(const std::string& path, bool& busy) {
  Close();
  busy = false;
  write_error_.clear();
  for (int tries = 0; tries < 10; ++tries) {
    bool created = false;
    if (FileResult opened = OpenRegular(path, fd_, created); !opened.ok()) return opened;
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      CloseFd(fd_);
      busy = true;
      return FileResult{"is held by another run"};
    }
    // A holder that has just finished may have removed the file the lock was taken on.
    if (NamesOpenFile(path, fd_)) {
      created_ = created;
      path_ = path;
      return {};
    }
    CloseFd(fd_);
  }
  return FileResult{"the file keeps changing"};
}

void ScratchFile::Rewrite() {
  written_ = 0;
  write_error_.clear();
  (void)lseek(fd_, 0, SEEK_SET);
}

bool ScratchFile::Write(Bytes bytes) { return WriteAll(*io_, fd_, path_, bytes, write_error_, written_); }

FileResult ScratchFile::EndWrite() {
  if (ftruncate(fd_, written_) != 0 || lseek(fd_, 0, SEEK_SET) != 0) return Failure(errno);
  return {};
}

std::int64_t ScratchFile::Read(std::uint8_t* into, std::int64_t count) {
  return ReadAll(*io_, fd_, path_, into, count);
}

FileResult ScratchFile::Empty() {
  written_ = 0;
  if (ftruncate(fd_, 0) != 0) return Failure(errno);
  return {};
}

void ScratchFile::Abandon() {
  if (fd_ < 0) return;
  if (created_ && NamesOpenFile(path_, fd_)) {
    ::unlink(path_.c_str());
  } else {
    (void)Empty();
  }
  Close();
}

void ScratchFile::Close() {
  CloseFd(fd_);
  created_ = false;
  path_.clear();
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
