#include "keep_attributes.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// How many times a list or a value that changes between its size and its read is asked again.
constexpr int kTries = 4;

// The names of `fd`'s extended attributes; false when they cannot be listed. A file system
// without extended attributes has none.
bool AttributeNames(int fd, std::vector<std::string>& names) {
  names.clear();
  for (int tries = 0; tries < kTries; ++tries) {
    const ssize_t size = flistxattr(fd, nullptr, 0);
    if (size < 0) return errno == ENOTSUP;
    std::vector<char> list(static_cast<std::size_t>(size));
    const ssize_t got = flistxattr(fd, list.data(), list.size());
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0) return false;
    for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
      const std::string name(list.data() + at);
      at += name.size() + 1;
      if (!name.empty()) names.push_back(name);
    }
    return true;
  }
  return false;
}

// The value of `fd`'s attribute `name`; false when it cannot be read.
bool AttributeValue(int fd, const std::string& name, std::vector<char>& value) {
  for (int tries = 0; tries < kTries; ++tries) {
    const ssize_t size = fgetxattr(fd, name.c_str(), nullptr, 0);
    if (size < 0) return false;
    value.resize(static_cast<std::size_t>(size));
    const ssize_t got = fgetxattr(fd, name.c_str(), value.data(), value.size());
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0) return false;
    value.resize(static_cast<std::size_t>(got));
    return true;
  }
  return false;
}

// How a note names an extended attribute.
std::string AttributeWords(const std::string& name) {
  if (name == "system.posix_acl_access") return "the access control list";
  return "the extended attribute " + name;
}

// Copies the old file's extended attributes to the new one; adds what could not be copied to
// `lost`. The security label is the system's to give, and is left as the new file has it.
void KeepAttributes(int fd, int oldfd, std::vector<std::string>& lost) {
  std::vector<std::string> names;
  if (!AttributeNames(oldfd, names)) {
    lost.push_back("the extended attributes");
    return;
  }
  std::vector<char> value;
  for (const std::string& name : names) {
    if (name == "security.selinux") continue;
    if (!AttributeValue(oldfd, name, value) || fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0)
      lost.push_back(AttributeWords(name));
  }
}

// Gives the new file the old one's owner and group, each on its own.
void KeepOwnerAndGroup(int fd, const struct stat& old, std::vector<std::string>& lost) {
  struct stat now {};
  if (fstat(fd, &now) != 0) now.st_uid = now.st_gid = static_cast<uid_t>(-1);
  if (now.st_uid != old.st_uid && fchown(fd, old.st_uid, static_cast<gid_t>(-1)) != 0) lost.push_back("the owner");
  if (now.st_gid != old.st_gid && fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) lost.push_back("the group");
}

// "a", "a and b", "a, b and c".
std::string Listed(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (k > 0) text += k + 1 == items.size() ? " and " : ", ";
    text += items[k];
  }
  return text;
}

}  // namespace

std::string KeepWhatCanBeKept(int fd, int oldfd, const struct stat& old) {
  std::vector<std::string> lost;
  KeepAttributes(fd, oldfd, lost);
  KeepOwnerAndGroup(fd, old, lost);
  // After the owner: a change of owner may clear bits. The access list's mask follows the group bits.
  if (fchmod(fd, old.st_mode & 0777) != 0) lost.push_back("the permission bits");
  return lost.empty() ? std::string() : Listed(lost) + " could not be kept";
}
