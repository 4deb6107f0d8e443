// Where an output goes: "-" and other non-regular files (pipes, /dev/null, terminals) are
// written directly; a regular file (or a new name) is written to a temporary file in the same
// folder and renamed over the name only once it is complete, so a failed or killed run leaves the
// old file (or none) and no partial one. A symbolic link's target is replaced; the link stays.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

// The identity of an existing regular file (device and inode); `exists` false when there is none
// or it is not a regular file (only a regular file can be overwritten by accident).
struct FileIdentity {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity& other) const {
    return exists && other.exists && device == other.device && inode == other.inode;
  }
};

// The file `name` names, following links ("-" is standard input, or standard output with
// `consoleoutput`).
FileIdentity IdentityOf(const std::string& name, bool consoleoutput = false);

// Writes an output through `write(fd, seekable, reason)`: "-" and the console's own files are
// written directly, anything else through the suite's output layer, which replaces a regular
// file only once it is complete. On failure sets `reason` (the text after "name: " in the error
// line) and leaves what stood at `name` untouched.
using OutputWrite = std::function<bool(int fd, bool seekable, std::string& reason)>;
bool WriteWhole(const std::string& name, const OutputWrite& write, std::string& reason);
