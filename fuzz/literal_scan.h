// A literal option scan, written plainly from the rules in frame/options.h, for the option-scan
// fuzz targets to check ScanOptions against: every argument in turn, the letter after '-' or '/'
// looked up row by row, the value read with the C library's own number readers.
#pragma once

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "options.h"
#include "tool.h"

// True for '?' right after the prefix, whatever follows it, or for exactly "help" in any letter
// case. A shorter word fails at its NUL, so nothing past its end is read.
inline bool LiteralIsHelp(const char* word) {
  if (word[1] == '?') return true;
  const char* help = "help";
  const char* p = word + 1;
  for (; *help != '\0'; ++p, ++help)
    if (std::tolower(static_cast<unsigned char>(*p)) != *help) return false;
  return *p == '\0';
}

inline void LiteralReadValue(const Tool& tool, const OptionSpec& row, const char* word, const char* value) {
  if (value == nullptr) {
    ErrorLine(tool, word, "missing value");
    return;
  }
  if (row.form == ValueForm::Name) *row.name = value;
  if (row.form == ValueForm::Integer) {
    char* end = nullptr;
    errno = 0;
    const long long number = std::strtoll(value, &end, 10);
    // No digits: the setting silently keeps its value. Trailing text is accepted, so "12ab" gives
    // 12.
    if (end == value) return;
    // ERANGE catches what overflows long long; the comparisons catch what fits there but not in 32
    // bits, such as 2147483648.
    if (errno == ERANGE || number < INT32_MIN || number > INT32_MAX) {
      ErrorLine(tool, word, std::string("value out of range: ") + value);
      return;
    }
    *row.integer = static_cast<std::int32_t>(number);
  }
  if (row.form == ValueForm::Real) {
    char* end = nullptr;
    const float number = std::strtof(value, &end);
    if (end != value) *row.real = number;
  }
}

inline int LiteralScan(const Tool& tool, int argc, char** argv, std::span<const OptionSpec> table, bool* usageasked) {
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    if (word[0] != '-' && word[0] != '/') continue;
    if (LiteralIsHelp(word)) {
      Usage(tool, argv[0]);
      *usageasked = true;
      continue;
    }
    const OptionSpec* found = nullptr;
    for (const OptionSpec& row : table) {
      const char letter = word[1];
      // Only the first letter counts, and without a break the last matching row wins.
      if (letter != 'h' && letter != 'H' && (letter == row.letter || letter == std::toupper(row.letter))) found = &row;
    }
    if (found == nullptr) {
      std::fflush(stdout);
      std::fprintf(stderr, "unknown option %s\n", word);
      continue;
    }
    // The value is peeked at, not consumed: i stays put, so in "-x -5" the "-5" is next scanned as
    // an option itself.
    if (found->form != ValueForm::None) LiteralReadValue(tool, *found, word, i + 1 < argc ? argv[i + 1] : nullptr);
    // The hook runs even when the value was missing or rejected.
    if (found->after && found->after() == ScanStep::Stop) return 1;
  }
  return 0;
}
