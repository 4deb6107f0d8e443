/*
 * Gives a run its console side and its file steps: opening, creating, loading and saving turn a
 * failed FileResult into one error line and a plain result the caller can branch on. The ErrorLine
 * overloads write to standard error after flushing standard output and running the hook, if one is
 * set. Both loaders share SizeAndFill; LoadWholeFile adds the messages and the question asked
 * about an incomplete load.
 */
#include "tool.h"

#include <cstdio>
#include <string>

#ifndef PCM_CONTACT_ADDRESS
#error "PCM_CONTACT_ADDRESS is set by the build"
#endif

namespace {

std::function<void()>& BeforeErrorLine() {
  static std::function<void()> clear;
  return clear;
}

// Flushing first puts text already printed ahead of the error line when both streams share a
// terminal. The hook must not report through ErrorLine itself, which would call it again without
// end.
void ClearForALine() {
  std::fflush(stdout);
  if (BeforeErrorLine()) BeforeErrorLine()();
}

}  // namespace

void SetBeforeErrorLine(std::function<void()> clear) { BeforeErrorLine() = std::move(clear); }

void ErrorLine(const Tool& tool, std::string_view subject, std::string_view reason) {
  ClearForALine();
  // A string_view need not end in a zero byte, so each is printed by its length.
  std::fprintf(stderr, "%s: %.*s: %.*s\n", tool.name, static_cast<int>(subject.size()), subject.data(),
               static_cast<int>(reason.size()), reason.data());
}

void ErrorLine(const Tool& tool, std::string_view message) {
  ClearForALine();
  std::fprintf(stderr, "%s: %.*s\n", tool.name, static_cast<int>(message.size()), message.data());
}

bool OnlyHelpAsked(const Frame& frame) { return frame.usageasked && frame.inputfilename.empty(); }

void Usage(const Tool& tool, const char* programName) {
  std::fflush(stdout);
  // The usage text is itself the format string: a literal percent sign in it must be doubled, and
  // the program name is the only argument it can use.
  std::fprintf(stderr, tool.usage, programName);
}

void PrintBanner(const Tool& tool) {
  std::printf("%s is still in the development process.\nError reports to %s, Thank You.\n"
              "Warning: %s only works with 16-bit RAW files.\n",
              tool.bannername, PCM_CONTACT_ADDRESS, tool.bannername);
}

int ReadAnswer(const Frame& frame) { return frame.io->Answer(); }

namespace {

// The error line for a file name that was not given: "no input file given (use -i NAME)".
void NoNameGiven(const Tool& tool, const char* role, char option) {
  ErrorLine(tool, std::string("no ") + role + " file given (use -" + option + " NAME)");
}

}  // namespace

bool OpenInput(const Tool& tool, const std::string& path, InputFile& file, char option) {
  if (path.empty()) {
    NoNameGiven(tool, "input", option);
    return false;
  }
  const FileResult result = file.Open(path);
  if (!result.ok()) ErrorLine(tool, path, "cannot open: " + result.reason);
  return result.ok();
}

bool CreateOutput(const Tool& tool, const std::string& path, OutputFile& file, char option) {
  if (path.empty()) {
    NoNameGiven(tool, "output", option);
    return false;
  }
  const FileResult result = file.Create(path);
  if (result.reason == kConsoleOutputReason) {
    ErrorLine(tool, path, result.reason);
  } else if (!result.ok()) {
    ErrorLine(tool, path, "cannot create: " + result.reason);
  }
  return result.ok();
}

bool CommitOutput(const Tool& tool, const std::string& path, OutputFile& file) {
  const FileResult result = file.Commit();
  if (!result.ok()) ErrorLine(tool, path, "cannot save: " + result.reason);
  return result.ok();
}

void ReportWriteFailure(const Tool& tool, const std::string& path, const OutputFile& file) {
  ReportWriteFailure(tool, path, file.WriteError());
}

void ReportWriteFailure(const Tool& tool, const std::string& path, const std::string& error) {
  ErrorLine(tool, path, "write failed: " + error);
}

namespace {

// Sizes the buffer for the file and reads it whole; false after an error line.
bool SizeAndFill(const Tool& tool, const std::string& path, InputFile& file, LoadBuffer& buffer,
                 std::int32_t& buffsize, std::int32_t& next) {
  std::int64_t size = 0;
  const FileResult sized = file.Size(size);
  if (!sized.ok()) {
    ErrorLine(tool, path, "cannot tell its size: " + sized.reason);
    return false;
  }
  // Checked before the casts to 32 bits below: a size of 2147483647 still fits `buffsize`, one
  // byte more would not.
  if (size > kMaxInputBytes) {
    ErrorLine(tool, path, "too large: " + std::to_string(size) + " bytes, the limit is 2147483647");
    return false;
  }
  if (!buffer.Resize(size)) {
    ErrorLine(tool, path, "cannot allocate " + std::to_string(size + 1) + " bytes");
    return false;
  }
  // Reached only once the size is known and the buffer is ready, so the failures above leave the
  // caller's `buffsize` and `next` as they were.
  buffsize = static_cast<std::int32_t>(size);
  next = static_cast<std::int32_t>(buffer.Fill(file));
  return true;
}

}  // namespace

LoadOutcome LoadWholeFile(const Tool& tool, Frame& frame) {
  std::printf("Loading %s, This may take several minutes...\n", frame.inputfilename.c_str());
  if (!SizeAndFill(tool, frame.inputfilename, frame.src_ptr, frame.buffer, frame.buffsize, frame.next))
    return LoadOutcome::Failed;
  std::printf("%d Bytes loaded...\n", frame.next);
  if (frame.next == frame.buffsize) return LoadOutcome::Loaded;
  std::printf("Warning! Error loading file!\nAbort (y/n): ");
  const int choice = ReadAnswer(frame);
  // The end of the console input counts as a yes, so an unattended run stops instead of working on
  // an incomplete load. Another answer continues, with `next` still different from `buffsize`.
  if (choice == 'y' || choice == 'Y' || choice == EOF) return LoadOutcome::Failed;
  std::printf("\n");
  return LoadOutcome::Loaded;
}

// True does not promise a complete load: `next` may differ from `buffsize`, and without a prompt
// here it is for the caller to compare them.
bool ReloadFile(const Tool& tool, const std::string& path, InputFile& file, LoadBuffer& buffer,
                std::int32_t& buffsize, std::int32_t& next) {
  return SizeAndFill(tool, path, file, buffer, buffsize, next);
}
