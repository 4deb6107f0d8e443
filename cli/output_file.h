// Where an output goes: "-" and other non-regular files (pipes, /dev/null, terminals) are
// written directly; a regular file (or a new name) is written to a new file in the same folder
// and moved over the name only once it is complete (the suite's OutputFile), so a failed or killed
// run leaves the old file (or none) and no partial one. Every write goes through the FileIo seam.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "audio_writer.h"
#include "file.h"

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

// Notes whether standard output is closed as the process starts, before PrepareProcess opens
// /dev/null on it, so that an output "-" can be refused rather than discarded.
void NoteStandardOutputAtStart();
// Whether standard output was closed when NoteStandardOutputAtStart looked.
bool StandardOutputWasClosed();
// The reason given for an output "-" when standard output was closed.
inline constexpr const char* kClosedOutputReason = "standard output is closed";

// Whether `name` can name an output, told before the run reads anything: a name whose last
// component is longer than the system allows is refused with `reason` ("cannot create: File name
// too long"), where the system would refuse it only once the output is moved into place. "-" and
// every other name pass, to be opened later.
bool CheckOutputName(const std::string& name, std::string& reason);

// Flushes standard output; false with `reason` ("cannot write: ...") when a write to it failed,
// now or before.
bool FlushStandardOutput(std::string& reason);

class OutputPlace {
 public:
  explicit OutputPlace(FileIo& io = SystemIo()) : io_(io) {}
  ~OutputPlace();
  OutputPlace(const OutputPlace&) = delete;
  OutputPlace& operator=(const OutputPlace&) = delete;

  // Opens the output `name`; on failure sets `reason` (the text after "name: " in the error line)
  // and leaves what stood at `name` untouched. "-" is refused when standard output was closed, and
  // a name that is the same file as standard error (kConsoleOutputReason), where notes go.
  bool Open(const std::string& name, std::string& reason);
  // Where the bytes go, for an AudioWriter.
  OutputTarget Target();
  // Puts a complete output in place; on failure the old file stays.
  bool Commit(std::string& reason);

 private:
  FileIo& io_;
  OutputFile file_;
  std::unique_ptr<DescriptorSink> direct_;  // "-" or a console name
  int directfd_ = -1;
  bool owned_ = false;  // directfd_ was opened here
};
