/*
 * Routes an output by its name to standard output, a console device or a committed file, and hands
 * the caller's writer an open descriptor; a separate lookup tells whether two names reach the same
 * file.
 */
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "file.h"

namespace {

bool WriteToConsole(const std::string& name, const OutputWrite& write, std::string& reason) {
  // Without O_CREAT a missing name fails here instead of creating a file.
  const int fd = open(name.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    reason = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  const bool ok = write(fd, false, reason);
  close(fd);
  return ok;
}

}  // namespace

FileIdentity IdentityOf(const std::string& name, bool consoleoutput) {
  struct stat st {};
  const int result = name == "-" ? fstat(consoleoutput ? 1 : 0, &st) : stat(name.c_str(), &st);
  // A pipe, a terminal or a failed stat yields an identity that equals nothing, not even itself.
  if (result != 0 || !S_ISREG(st.st_mode)) return FileIdentity{};
  return FileIdentity{true, st.st_dev, st.st_ino};
}

bool WriteWhole(const std::string& name, const OutputWrite& write, std::string& reason) {
  if (name == "-") return write(STDOUT_FILENO, false, reason);
  // This program keeps its standard output free of text, so a name for the console is a stream
  // like "-".
  if (IsConsoleOutput(name)) return WriteToConsole(name, write, reason);
  OutputFile file;
  if (const FileResult created = file.Create(name); !created.ok()) {
    reason = "cannot create: " + created.reason;
    return false;
  }
  // Returning before Commit keeps a failed writer's partial data from replacing the old file.
  if (!write(file.Descriptor(), file.ReplacesWhole(), reason)) return false;
  if (const FileResult committed = file.Commit(); !committed.ok()) {
    reason = "cannot save: " + committed.reason;
    return false;
  }
  return true;
}
