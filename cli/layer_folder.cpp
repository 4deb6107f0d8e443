#include "layer_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <sstream>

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

namespace {

constexpr std::int64_t kMostListBytes = std::int64_t{4} << 20;

// The listed layers: leaf name to inode. A line that is not "<inode> <layer name>" is passed over.
std::map<std::string, ino_t> ReadLayerList(const std::string& path, FileIo& io) {
  std::map<std::string, ino_t> listed;
  InputFile file;
  file.UseIo(io);
  if (!file.Open(path).ok()) return listed;
  std::string text(static_cast<std::size_t>(kMostListBytes), '\0');
  std::int64_t got = 0;
  for (std::int64_t n = 1; n > 0 && got < kMostListBytes; got += n)
    n = std::max<std::int64_t>(0, file.Read(reinterpret_cast<std::uint8_t*>(text.data()) + got, kMostListBytes - got));
  text.resize(static_cast<std::size_t>(got));
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t space = line.find(' ');
    if (space == 0 || space == std::string::npos) continue;
    const std::string number = line.substr(0, space), leaf = line.substr(space + 1);
    if (!std::all_of(number.begin(), number.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) continue;
    if (number.size() > 19 || !IsLayerName(leaf)) continue;
    listed[leaf] = static_cast<ino_t>(std::stoull(number));
  }
  return listed;
}

// Writes the list of `written` as they now stand in the folder; empty, or the reason it failed.
std::string WriteLayerList(int folder, const std::string& dir, const std::set<std::string>& written, FileIo& io) {
  std::string text;
  for (const std::string& leaf : written) {
    struct stat st {};
    if (fstatat(folder, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      text += std::to_string(st.st_ino) + " " + leaf + "\n";
  }
  // Only a list of the suite's own is replaced: never what a link there points to.
  struct stat old {};
  if (fstatat(folder, kLayerList, &old, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(old.st_mode))
    return "not a regular file";
  OutputFile list;
  list.UseIo(io);
  if (FileResult made = list.Create(dir + "/" + kLayerList); !made.ok()) return made.reason;
  if (!list.Write(Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))) return list.WriteError();
  return list.Commit().reason;
}

// Whether `file` is the file the descriptor `fd` is open on.
bool IsOpenOn(int fd, const struct stat& file) {
  struct stat open {};
  return fd >= 0 && fstat(fd, &open) == 0 && open.st_dev == file.st_dev && open.st_ino == file.st_ino;
}

}  // namespace

LayerTidy TidyLayers(const std::string& dir, const std::set<std::string>& written, int inputfd, FileIo& io) {
  LayerTidy tidy;
  const int folder = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) {
    tidy.unrecorded = std::string("cannot open: ") + std::strerror(errno);
    return tidy;
  }
  struct stat folderstat {};
  fstat(folder, &folderstat);
  for (const auto& [leaf, inode] : ReadLayerList(dir + "/" + kLayerList, io)) {
    if (written.count(leaf) != 0) continue;
    struct stat st {};
    if (fstatat(folder, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Only the very file the earlier run wrote, and never the input.
    if (!S_ISREG(st.st_mode) || st.st_ino != inode || st.st_dev != folderstat.st_dev || IsOpenOn(inputfd, st)) continue;
    if (MayRemove(folderstat, st) && unlinkat(folder, leaf.c_str(), 0) == 0)
      tidy.removed.push_back(leaf);
    else
      tidy.kept.push_back(leaf);
  }
  tidy.unrecorded = WriteLayerList(folder, dir, written, io);
  close(folder);
  return tidy;
}
