// Runs a program of the suite as a process, capturing its streams and exit code.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct ProgramResult {
  int exitcode = -1;
  std::string out;
  std::string err;
};

// The path of a built program of the suite.
std::string ProgramPath(const std::string& name);

// Runs `program` (a name from the suite) with `args`, feeding `input` on standard input, in the
// directory `workdir` when one is given.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& input = "", const std::string& workdir = "");

// Whether user `uid` of group `gid` (and no other group) may reach `path` for `mode` (R_OK, W_OK,
// X_OK, as access() takes them): asked by a child process that takes those ids, so it needs root.
// A folder above `path` that only its owner may enter makes it false.
bool UserMayAccess(uid_t uid, gid_t gid, const std::string& path, int mode);
