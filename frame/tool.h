// What every program of the suite shares: its identity, the console, and the steps of a run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "file.h"

struct Tool {
  const char* name;        // the program's file name, used in error lines
  const char* bannername;  // the name the banner shows
  const char* usage;       // the usage text; its "%s" is the name the program was started by
};

// What every run holds, whatever the program: the file names, the open files, the loaded input.
// A program's settings struct derives from it and adds its own fields.
struct Frame {
  std::string inputfilename;
  std::string outputfilename;
  InputFile src_ptr;
  OutputFile dest_ptr;
  LoadBuffer buffer;
  std::int32_t buffsize = 0;
  std::int32_t next = 0;
  bool usageasked = false;  // the option scan printed the usage text because -? or -help asked for it
  FileIo* io = &SystemIo();  // the reads, writes and answers of the run

  // Makes the run's files and answers go through `fileio`.
  void UseIo(FileIo& fileio) {
    io = &fileio;
    src_ptr.UseIo(fileio);
    dest_ptr.UseIo(fileio);
  }
};

enum ExitCode { kExitOk = 0, kExitFailure = 1 };

inline constexpr std::int64_t kMaxInputBytes = INT32_MAX;  // sizes are signed 32-bit counts

// Every error line goes through here: "program: subject: reason" on standard error.
void ErrorLine(const Tool& tool, std::string_view subject, std::string_view reason);
// An error line with no subject: "program: message".
void ErrorLine(const Tool& tool, std::string_view message);
// Called before every error line is printed (a progress line on the console clears itself there);
// an empty function puts none back.
void SetBeforeErrorLine(std::function<void()> clear);

// True when the run is only a request for help: the option scan printed the usage text on -? or
// -help and no input name was given. Such a run ends after the scan with kExitOk.
bool OnlyHelpAsked(const Frame& frame);

void Usage(const Tool& tool, const char* programName);
void PrintBanner(const Tool& tool);

// The run's answer to a question: one character of its console input, EOF at its end.
int ReadAnswer(const Frame& frame);

// Opens `path` as an input; prints the error line on failure. An empty `path` is a name that was
// not given: nothing is opened and the line names the option that gives it, `-` + `option`.
bool OpenInput(const Tool& tool, const std::string& path, InputFile& file, char option = 'i');

// Creates `path` as an output; prints the error line on failure. An empty `path` is a name that
// was not given, as for OpenInput.
bool CreateOutput(const Tool& tool, const std::string& path, OutputFile& file, char option = 'o');

// Moves the complete output into place (OutputFile::Commit); prints the error line on failure.
bool CommitOutput(const Tool& tool, const std::string& path, OutputFile& file);

// Prints the error line for a failed write to `path`.
void ReportWriteFailure(const Tool& tool, const std::string& path, const OutputFile& file);
void ReportWriteFailure(const Tool& tool, const std::string& path, const std::string& error);

enum class LoadOutcome { Loaded, Failed };

// The whole-file load into frame.buffer, with its two messages and the load-failure prompt.
// Failed means the run must end with kExitFailure (the error line or the abort is already done).
LoadOutcome LoadWholeFile(const Tool& tool, Frame& frame);

// Loads `file` again into `buffer` without messages or prompt, as a later stage's stream. Sets
// `buffsize` and `next`; false (with an error line naming `path`) when it cannot be done.
bool ReloadFile(const Tool& tool, const std::string& path, InputFile& file, LoadBuffer& buffer,
                std::int32_t& buffsize, std::int32_t& next);
