#include "shared_folder.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

constexpr int kMaxLinks = 40;  // as many links as the system follows in one name

FileResult Refused() { return FileResult{std::strerror(EACCES)}; }

// The folder part of `name`, with its slash ("" for a bare name).
std::string ParentOf(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// Whether an entry owned by `owner` in `folder` ("" for the current one) may be followed or
// written: always, but in a folder every user may write to and that has the sticky bit, only
// when it belongs to the user running the program or to the folder's owner.
bool Trusted(const std::string& folder, uid_t owner) {
  struct stat st {};
  if (stat(folder.empty() ? "." : folder.c_str(), &st) != 0) return true;  // then nothing can be made there
  return TrustedIn(st, owner);
}

// `folder` and `part` joined by one slash.
std::string Join(const std::string& folder, const std::string& part) {
  if (folder.empty()) return part;
  return folder.ends_with('/') ? folder + part : folder + "/" + part;
}

// The components of `path` that are not empty, last first, to be taken from the back.
void PushComponents(const std::string& path, std::vector<std::string>& rest) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  rest.insert(rest.end(), parts.rbegin(), parts.rend());
}

// The remaining components, in order, after `done`.
std::string JoinRest(std::string done, std::vector<std::string>& rest) {
  while (!rest.empty()) {
    done = Join(done, rest.back());
    rest.pop_back();
  }
  return done;
}

}  // namespace

bool TrustedIn(const struct stat& folder, uid_t owner) {
  const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
  return !shared || owner == ::geteuid() || owner == folder.st_uid;
}

FileResult ResolveTrustedName(const std::string& path, std::string& name) {
  std::string done = path.starts_with('/') ? "/" : "";
  std::vector<std::string> rest;
  PushComponents(path, rest);
  int links = 0;
  while (!rest.empty()) {
    const std::string part = rest.back();
    rest.pop_back();
    if (part == ".") continue;
    const std::string candidate = Join(done, part);
    struct stat st {};
    if (lstat(candidate.c_str(), &st) != 0) {
      done = JoinRest(candidate, rest);  // nothing there: the open that follows tells why
      break;
    }
    if (!S_ISLNK(st.st_mode)) {
      done = candidate;
      continue;
    }
    if (++links > kMaxLinks) return FileResult{std::strerror(ELOOP)};
    if (!Trusted(done, st.st_uid)) return Refused();
    std::string target(PATH_MAX, '\0');
    const ssize_t n = readlink(candidate.c_str(), target.data(), target.size());
    if (n < 0) return FileResult{std::strerror(errno)};
    target.resize(static_cast<std::size_t>(n));
    if (target.starts_with('/')) done.assign(1, '/');
    PushComponents(target, rest);
  }
  // A name that ends in a slash must stay a folder's name, as the open that follows takes it.
  if (path.size() > 1 && path.ends_with('/') && !done.ends_with('/')) done += '/';
  name = done;
  return {};
}

FileResult CheckReplaceable(const std::string& name) {
  struct stat st {};
  if (lstat(name.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return {};  // a folder is never written
  return Trusted(ParentOf(name), st.st_uid) ? FileResult{} : Refused();
}
