// The file layer: whole-file input, sample output, and the share rule between them.
//
// An input is opened only when it is a regular file, and holds a shared lock while open. An
// output that is a regular file (or a name where no file is yet) is written to a new file in the
// same folder and moved over its name only by Commit, once complete: a run that fails or is killed
// leaves the old file as it was, or no file. Before that new file is made, the old one takes an
// exclusive lock, which an open input's shared lock refuses, so an output that is open as an input
// (under any name, through any link, in this process or another of the suite) fails and leaves
// the file as it was; so does an output that another run is writing.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "raw.h"
#include "sink.h"

// The outcome of a file operation: empty when it worked, otherwise the reason for the user.
struct FileResult {
  std::string reason;
  bool ok() const { return reason.empty(); }
};

// The reads and writes the files below make, and the console answer a run asks for: one small
// interface that tests replace to give a run in their own process a short read, a failed write or
// an answer. Each call names the file it works on by the path the file was opened with.
class FileIo {
 public:
  virtual ~FileIo() = default;
  // As read(2) on `fd`, which is open on `path`.
  virtual ssize_t Read(int fd, const std::string& path, std::uint8_t* into, std::size_t count);
  // As write(2) on `fd`, which is open on `path`.
  virtual ssize_t Write(int fd, const std::string& path, const std::uint8_t* from, std::size_t count);
  // One character of standard input, after flushing standard output; EOF at its end.
  virtual int Answer();
  // As fsync(2) on `fd`, which is open on `path` (an output, or the folder that holds it).
  virtual int Sync(int fd, const std::string& path);
};

// The system's own reads, writes and standard input, which every file uses until told otherwise.
FileIo& SystemIo();

class InputFile {
 public:
  InputFile() = default;
  ~InputFile() { Close(); }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  FileResult Open(const std::string& path);
  // The file's size in bytes, or a reason when it cannot be told.
  FileResult Size(std::int64_t& size) const;
  // Reads up to `count` bytes from the current position; returns how many it got.
  std::int64_t Read(std::uint8_t* into, std::int64_t count);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  void UseIo(FileIo& io) { io_ = &io; }

 private:
  int fd_ = -1;
  std::string path_;
  FileIo* io_ = &SystemIo();
};

// The reason given for an output that is the same file as standard output or standard error.
inline constexpr const char* kConsoleOutputReason = "is the console's output; console text would mix with the audio";

// Readies the process before it opens anything: any of descriptors 0, 1 and 2 that is closed is
// opened on /dev/null, so that no file opened later takes its number and receives console text;
// SIGXFSZ is ignored, so that a write past the file size limit fails with EFBIG instead of ending
// the process, and so is SIGPIPE, so that a pipe whose reader has gone fails with EPIPE and the
// run says so in a line. False when /dev/null cannot be opened.
bool PrepareProcess();

// Whether standard input was closed when PrepareProcess opened /dev/null on it: an input "-" is
// then refused with kClosedInputReason rather than read as an empty stream.
bool StandardInputWasClosed();
inline constexpr const char* kClosedInputReason = "standard input is closed";

// Whether `path` can name a new file: its last component fits the system's limit for one name
// (NAME_MAX) and the whole fits PATH_MAX. Fails with "File name too long" before anything is read
// or made, where the system would only refuse the name once the output is moved into place.
FileResult CheckNewName(const std::string& path);

// Whether `path` is the same file as standard output or standard error (/dev/null excepted,
// which keeps nothing that could be mixed).
bool IsConsoleOutput(const std::string& path);

// The reasons an output cannot be created while another holds its old file.
inline constexpr const char* kOpenAsInputReason = "file is open for reading (is it the input?)";
inline constexpr const char* kBeingWrittenReason = "another run is writing it";

// Where an OutputFile tells, at a successful Commit, what of the old file the new one could not
// keep: `path` is the name Create was given, `text` says what ("the owner could not be kept").
// By default the note is printed on standard error as "program: path: note: text", program being
// the name the process was started by; a program sets its own to print through its error line.
using OutputNoteHandler = std::function<void(const std::string& path, const std::string& text)>;
// Sets the handler; an empty one puts the default back.
void SetOutputNoteHandler(OutputNoteHandler handler);

class OutputFile final : public ByteSink {
 public:
  OutputFile() = default;
  ~OutputFile() override { Close(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Prepares the output without touching any file at `path`. A regular file there, or no file,
  // is written to a new file in the same folder (unnamed where the file system allows, else a
  // hidden name removed on failure and on SIGINT, SIGTERM and SIGHUP, and by a later output in
  // that folder once no process holds the lock its writer takes on it, so that a writer on
  // another host or in another process namespace is never taken for gone), which gets what the old file has that can
  // be kept (KeepWhatCanBeKept: extended attributes and access lists, owner, group, permission
  // bits). A symbolic link is followed: the file it points to is replaced, in its own folder.
  // Anything else (a device such as /dev/full, a pipe, a terminal) is written directly. In a folder
  // every user may write to that has the sticky bit, a link is followed, and a file written or
  // replaced, only when it belongs to the runner or to the folder's owner (shared_folder.h);
  // otherwise the output fails with "Permission denied". Fails too when the file is open as an
  // input (kOpenAsInputReason), when another run is writing it (kBeingWrittenReason), when it is
  // the console's output (kConsoleOutputReason), or when the name is too long (CheckNewName).
  FileResult Create(const std::string& path);
  bool Write(Bytes bytes) override;
  // The reason of the last failed write.
  const std::string& WriteError() const { return write_error_; }
  // Flushes the new file to the disk, moves it over the output's name, and flushes the folder. On
  // a failure before the move the new file is discarded and the old one stays; a folder that
  // cannot be flushed fails the commit with the new file in place. Once the new file is in place, what it could not keep of the
  // old one goes to the note handler (SetOutputNoteHandler).
  FileResult Commit();
  // Closes without committing: a new file is discarded, the old one stays.
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  // The open descriptor, for a writer that must seek (an encoder going back to its header).
  int Descriptor() const { return fd_; }
  // True when the output goes to a new file that Commit moves into place (a regular file, so it
  // can seek); false when a device or pipe is written directly.
  bool ReplacesWhole() const { return !target_.empty(); }
  void UseIo(FileIo& io) { io_ = &io; }

 private:
  FileResult Discard(int error);

  std::string path_;       // the name Create was given
  FileIo* io_ = &SystemIo();
  int fd_ = -1;
  int lockfd_ = -1;        // the old file at the final name, locked until the commit
  int namelockfd_ = -1;    // the folder, locked for the name: this is the one writer of it
  std::string target_;     // the final name; empty when writing directly
  std::string tempname_;   // the new file's hidden name while it has one
  int slot_ = -1;          // where tempname_ is listed for removal on a signal
  std::string write_error_;
  std::string keepnote_;   // what the new file could not keep of the old one, told at Commit
};

// A work file that a run writes and reads back through one open file, and holds exclusively for
// as long as it is open. It is only ever a regular file: a symbolic link, a directory, a device
// or a pipe at its name is refused before anything is written, and so is a file of another user
// in a shared sticky folder (shared_folder.h). Rewrites go over its old bytes,
// so a file written again and again at about the same size keeps its pages.
class ScratchFile final : public ByteSink {
 public:
  ScratchFile() = default;
  ~ScratchFile() override { Close(); }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  // Opens `path`, creating it when there is none, and takes its exclusive lock without waiting.
  // `busy` is set when another process holds the lock; nothing has been changed then.
  FileResult Open(const std::string& path, bool& busy);
  // Starts writing from the start, over the old bytes.
  void Rewrite();
  bool Write(Bytes bytes) override;
  const std::string& WriteError() const { return write_error_; }
  // Cuts the file to what was written since Rewrite and goes back to its start, for reading.
  FileResult EndWrite();
  // Reads up to `count` bytes from the current position; returns how many it got.
  std::int64_t Read(std::uint8_t* into, std::int64_t count);
  // Cuts the file to length 0.
  FileResult Empty();
  // For a run that failed: removes the file if this object created it, else empties it; closes.
  void Abandon();
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  void UseIo(FileIo& io) { io_ = &io; }

 private:
  FileIo* io_ = &SystemIo();
  int fd_ = -1;
  bool created_ = false;
  std::string path_;
  std::string write_error_;
  std::int64_t written_ = 0;
};

// The whole-file buffer: the data plus one spare byte that is always 0. Allocated 2 MiB aligned
// and marked for huge pages, since page faults dominate loading a large file into fresh memory;
// kept across reloads and only grown.
class LoadBuffer {
 public:
  LoadBuffer() = default;
  ~LoadBuffer() { Release(); }
  LoadBuffer(const LoadBuffer&) = delete;
  LoadBuffer& operator=(const LoadBuffer&) = delete;

  // Makes room for `size` bytes and the spare byte; false when the memory cannot be had.
  bool Resize(std::int64_t size);
  // Fills the buffer from the file: returns the count read; whatever it did not fill is 0.
  std::int64_t Fill(InputFile& file);
  void Release();

  std::uint8_t* data() { return data_; }
  Bytes bytes() const { return Bytes(data_, static_cast<std::size_t>(size_)); }
  std::int64_t size() const { return size_; }

 private:
  std::uint8_t* data_ = nullptr;
  std::int64_t size_ = 0;
  std::int64_t capacity_ = 0;
};
