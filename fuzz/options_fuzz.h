// The entry points of an option-scan fuzz target. Included after the program's own file, which
// is compiled in with its main renamed, so that its option table, settings and hooks are the
// very ones it runs with: the input becomes an argument list handed to its HandleOptions.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_input.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Answers to the option hooks' questions come from an empty input; the console text goes nowhere.
  if (std::freopen("/dev/null", "r", stdin) == nullptr || std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  std::vector<std::string> words = in.Words(32);
  std::vector<char*> argv;
  char program[] = "program";
  argv.push_back(program);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  HandleOptions(static_cast<int>(argv.size() - 1), argv.data());
  return 0;
}
