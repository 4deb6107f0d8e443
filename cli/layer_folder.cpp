#include "layer_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "audio_io.h"
#include "shared_folder.h"

namespace {

// A folder itself, not a link to one (the links on the way were resolved, each by the trust rule).
bool IsFolder(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeOne(const std::string& path, std::string& reason) {
  if (mkdir(path.c_str(), 0777) == 0 || (errno == EEXIST && IsFolder(path))) return true;
  reason = std::string("cannot create: ") + std::strerror(errno == EEXIST ? ENOTDIR : errno);
  return false;
}

// Whether `text` from `at` is a level number followed by a dot.
bool LevelThenDot(const std::string& text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
  return end > at && end < text.size() && text[end] == '.';
}

// A file the shared-folder rule trusts (shared_folder.h), as for any output.
bool MayRemove(const struct stat& folder, const struct stat& file) { return TrustedIn(folder, file.st_uid); }

}  // namespace

bool MakeFolders(const std::string& given, std::string& reason) {
  // Links on the way are followed only as an output's are: another user's link planted in a shared
  // sticky folder is refused before any folder is made.
  std::string dir;
  if (const FileResult resolved = ResolveTrustedName(given, dir); !resolved.ok()) {
    reason = "cannot create: " + resolved.reason;
    return false;
  }
  for (std::size_t slash = dir.find('/', 1); slash != std::string::npos; slash = dir.find('/', slash + 1))
    if (!IsFolder(dir.substr(0, slash)) && !MakeOne(dir.substr(0, slash), reason)) return false;
  return MakeOne(dir, reason);
}

bool IsLayerName(const std::string& leaf) {
  for (const std::string kind : {"cut", "output"}) {
    if (!leaf.starts_with(kind) || !LevelThenDot(leaf, kind.size())) continue;
    const std::string extension = leaf.substr(leaf.find('.') + 1);
    return !extension.empty() && extension.find('.') == std::string::npos && FormatForName(leaf).has_value();
  }
  return false;
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) close(fd_);
}

bool FolderLock::Take(const std::string& dir, bool& busy, std::string& reason) {
  busy = false;
  fd_ = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) {
    reason = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
  busy = errno == EWOULDBLOCK;
  reason = std::string("cannot lock: ") + std::strerror(errno);
  close(fd_);
  fd_ = -1;
  return false;
}

std::set<std::string> RemoveOtherLayers(const std::string& dir, const std::set<std::string>& written) {
  std::set<std::string> kept;
  DIR* folder = opendir(dir.c_str());
  if (folder == nullptr) return kept;
  struct stat folderstat {};
  fstat(dirfd(folder), &folderstat);
  while (const dirent* entry = readdir(folder)) {
    const std::string leaf = entry->d_name;
    if (!IsLayerName(leaf) || written.count(leaf) != 0) continue;
    struct stat st {};
    if (fstatat(dirfd(folder), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) continue;
    if (!MayRemove(folderstat, st) || unlinkat(dirfd(folder), leaf.c_str(), 0) != 0) kept.insert(leaf);
  }
  closedir(folder);
  return kept;
}
