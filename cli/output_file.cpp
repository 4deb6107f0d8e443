/*
 * Sends an output either straight to a descriptor or to a file held back until it is complete, and
 * answers what a run asks about names and standard output beforehand. OutputPlace::Open picks the
 * route, Target hands its sink to a writer, and Commit puts a held-back file in place, so they are
 * called in that order. NoteStandardOutputAtStart must run before Open, which reads the flag it
 * sets.
 */
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The cast holds because Target pairs this function with file_ alone; the direct route passes
// DescriptorSink::ErrorOf.
std::string OutputFileError(const ByteSink& sink) { return static_cast<const OutputFile&>(sink).WriteError(); }

// Whether writes to `fd` can go back to an earlier place: a regular file not opened to append.
bool CanGoBack(int fd) {
  struct stat st {};
  const int flags = fcntl(fd, F_GETFL);
  // With O_APPEND each write lands at the end whatever the offset, so seeking back would not
  // overwrite earlier bytes.
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flags >= 0 && (flags & O_APPEND) == 0;
}

// Whether `path` is the same file as standard error (the console's notes), not /dev/null.
bool IsStandardError(const std::string& path) {
  struct stat named {}, console {};
  return IsConsoleOutput(path) && stat(path.c_str(), &named) == 0 && fstat(STDERR_FILENO, &console) == 0 &&
         named.st_dev == console.st_dev && named.st_ino == console.st_ino;
}

bool standard_output_closed = false;

}  // namespace

void NoteStandardOutputAtStart() { standard_output_closed = fcntl(STDOUT_FILENO, F_GETFD) < 0 && errno == EBADF; }

bool StandardOutputWasClosed() { return standard_output_closed; }

bool FlushStandardOutput(std::string& reason) {
  // Cleared first, since ferror may report an earlier write's failure and a stale errno would then
  // name an unrelated cause.
  errno = 0;
  const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
  if (!failed) return true;
  reason = std::string("cannot write: ") + (errno != 0 ? std::strerror(errno) : "the output refused the bytes");
  return false;
}

bool CheckOutputName(const std::string& name, std::string& reason) {
  if (name == "-") return true;
  if (const FileResult fits = CheckNewName(name); !fits.ok()) {
    reason = "cannot create: " + fits.reason;
    return false;
  }
  return true;
}

FileIdentity IdentityOf(const std::string& name, bool consoleoutput) {
  struct stat st {};
  const int result = name == "-" ? fstat(consoleoutput ? 1 : 0, &st) : stat(name.c_str(), &st);
  // An empty identity equals nothing, not even another empty one, so two pipes never count as the
  // same file.
  if (result != 0 || !S_ISREG(st.st_mode)) return FileIdentity{};
  return FileIdentity{true, st.st_dev, st.st_ino};
}

OutputPlace::~OutputPlace() {
  // Standard output is borrowed, so it stays open here.
  if (owned_ && directfd_ >= 0) close(directfd_);
}

bool OutputPlace::Open(const std::string& name, std::string& reason) {
  if (name == "-") {
    if (StandardOutputWasClosed()) {
      reason = kClosedOutputReason;
      return false;
    }
    directfd_ = STDOUT_FILENO;
  } else if (IsStandardError(name)) {
    reason = kConsoleOutputReason;
    return false;
  } else if (IsConsoleOutput(name)) {
    // This program keeps its standard output free of text, so a name for the console is a stream
    // like "-".
    directfd_ = open(name.c_str(), O_WRONLY | O_CLOEXEC);
    if (directfd_ < 0) {
      reason = std::string("cannot open: ") + std::strerror(errno);
      return false;
    }
    owned_ = true;
  } else {
    file_.UseIo(io_);
    if (const FileResult created = file_.Create(name); !created.ok()) {
      reason = "cannot create: " + created.reason;
      return false;
    }
    // Returns with direct_ still null, which is how Target and Commit recognise the file route.
    return true;
  }
  direct_ = std::make_unique<DescriptorSink>(directfd_, name, io_);
  return true;
}

OutputTarget OutputPlace::Target() {
  if (direct_) return OutputTarget{direct_.get(), directfd_, CanGoBack(directfd_), DescriptorSink::ErrorOf, &io_};
  return OutputTarget{&file_, file_.Descriptor(), file_.ReplacesWhole(), OutputFileError, &io_};
}

bool OutputPlace::Commit(std::string& reason) {
  if (direct_) return true;
  if (const FileResult committed = file_.Commit(); !committed.ok()) {
    reason = "cannot save: " + committed.reason;
    return false;
  }
  return true;
}
