// pcmbands's option scan over arbitrary argument lists. The program's own file is compiled in here,
// its main renamed, so that its option table, settings and hooks are the very ones it runs with.
#include <cstdio>

#include "fuzz_input.h"

#define main ProgramMain
#include "../pcmbands/pcmbands.cpp"
#undef main

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Answers to the option hooks' questions come from an empty input; the console text goes nowhere.
  if (std::freopen("/dev/null", "r", stdin) == nullptr || std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  std::vector<std::string> words = in.Words(32);
  std::vector<char*> argv;
  char program[] = "pcmbands";
  argv.push_back(program);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  HandleOptions(static_cast<int>(argv.size() - 1), argv.data());
  return 0;
}
