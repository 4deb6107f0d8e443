// Runs a program of the suite as a process, capturing its streams and exit code.
#pragma once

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
