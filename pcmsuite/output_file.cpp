#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// The temporary file being written, for the signal handler to remove.
char pendingtemporary[PATH_MAX + 32];
volatile std::sig_atomic_t haspending = 0;

void RemovePendingAndReraise(int signal) {
  if (haspending) unlink(pendingtemporary);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// The final name a write lands under: a symbolic link's target, else the name itself.
std::string LandingName(const std::string& name) {
  struct stat link {};
  if (lstat(name.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return name;
  char resolved[PATH_MAX];
  if (realpath(name.c_str(), resolved) != nullptr) return resolved;
  return name;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

bool WriteDirectly(int fd, const OutputWrite& write, std::string& reason) { return write(fd, false, reason); }

bool WriteReplacing(const std::string& landing, const OutputWrite& write, std::string& reason) {
  struct stat old {};
  const bool replaces = stat(landing.c_str(), &old) == 0;
  std::string temporary = FolderOf(landing) + "/." + BaseOf(landing) + ".XXXXXX";
  if (temporary.size() >= sizeof pendingtemporary) {
    reason = "cannot create: name too long";
    return false;
  }
  std::strcpy(pendingtemporary, temporary.c_str());
  const int fd = mkstemp(pendingtemporary);
  if (fd < 0) {
    reason = std::string("cannot create: ") + std::strerror(errno);
    return false;
  }
  haspending = 1;
  temporary = pendingtemporary;
  fchmod(fd, replaces ? (old.st_mode & 07777) : NewFileMode());
  bool ok = write(fd, true, reason);
  if (close(fd) != 0 && ok) {
    reason = std::string("cannot write: ") + std::strerror(errno);
    ok = false;
  }
  if (ok && rename(temporary.c_str(), landing.c_str()) != 0) {
    reason = std::string("cannot replace: ") + std::strerror(errno);
    ok = false;
  }
  if (!ok) unlink(temporary.c_str());
  haspending = 0;
  return ok;
}

}  // namespace

FileIdentity IdentityOf(const std::string& name, bool consoleoutput) {
  struct stat st {};
  const int result = name == "-" ? fstat(consoleoutput ? 1 : 0, &st) : stat(name.c_str(), &st);
  if (result != 0 || !S_ISREG(st.st_mode)) return FileIdentity{};
  return FileIdentity{true, st.st_dev, st.st_ino};
}

bool WriteWhole(const std::string& name, const OutputWrite& write, std::string& reason) {
  if (name == "-") return WriteDirectly(1, write, reason);
  struct stat st {};
  if (stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) {
      reason = "cannot create: Is a directory";
      return false;
    }
    const int fd = open(name.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
      reason = std::string("cannot open: ") + std::strerror(errno);
      return false;
    }
    const bool ok = WriteDirectly(fd, write, reason);
    close(fd);
    return ok;
  }
  return WriteReplacing(LandingName(name), write, reason);
}

void GuardTemporaryFiles() {
  std::signal(SIGINT, RemovePendingAndReraise);
  std::signal(SIGTERM, RemovePendingAndReraise);
  std::signal(SIGXFSZ, SIG_IGN);
}
