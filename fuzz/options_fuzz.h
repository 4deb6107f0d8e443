// The entry points of an option-scan fuzz target. Included after the program's own file, which
// is compiled in with its main renamed, and after `namespace program = <its namespace>;` and a
// `SameSettings` that compares two of its settings structs field by field. Each input becomes an
// argument list, scanned by ScanOptions over the program's own option table on a fresh settings
// struct, and by the literal scan on another; the two must end alike.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "literal_scan.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Answers to the option hooks' questions come from an empty input; the console text goes nowhere.
  if (std::freopen("/dev/null", "r", stdin) == nullptr || std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  std::vector<std::string> words = in.Words(32);
  std::vector<char*> argv;
  char name[] = "program";
  argv.push_back(name);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(argv.size() - 1);
  const Tool& tool = program::kProgram.tool;

  program::Settings scanned;
  const int scanresult =
      ScanOptions(tool, argc, argv.data(), program::kProgram.options(scanned), &scanned.usageasked);
  program::Settings literal;
  const int literalresult =
      LiteralScan(tool, argc, argv.data(), program::kProgram.options(literal), &literal.usageasked);
  if (scanresult != literalresult || scanned.usageasked != literal.usageasked || !SameSettings(scanned, literal)) {
    std::fprintf(stderr, "the option scan and the literal scan differ\n");
    std::abort();
  }
  return 0;
}
