/*
 * Turns command-line words into settings through the program's option table. ScanOptions finds the
 * row for each prefixed word, ReadValue parses the following argument into the row's target, and
 * the row's own step then runs and may end the scan. Unknown words, missing values and integers
 * out of range get an error line, and the scan goes on with the setting unchanged.
 */
#include "options.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <strings.h>

#include "tool.h"

namespace {

// The cast is needed because isspace is undefined for a negative char.
bool IsScanfSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Only the given letter is lowered, so a row with an upper-case letter would never match; of
// duplicate rows the first wins.
const OptionSpec* FindOption(std::span<const OptionSpec> table, char letter) {
  const auto lower = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
  for (const OptionSpec& option : table)
    if (option.letter == lower) return &option;
  return nullptr;
}

// Text that holds no number gets no line here.
void ReportValue(const Tool& tool, const char* option, ParseResult result, const char* value) {
  if (result == ParseResult::OutOfRange)
    ErrorLine(tool, option, std::string("value out of range: ") + value);
}

// Stores the option's value; a value that holds no number leaves the setting as it was.
void ReadValue(const Tool& tool, const OptionSpec& option, const char* word, const char* value) {
  if (value == nullptr) {
    ErrorLine(tool, word, "missing value");
    return;
  }
  switch (option.form) {
    case ValueForm::Name:
      *option.name = value;
      break;
    case ValueForm::Integer: {
      std::int32_t number = 0;
      const ParseResult result = ParseInteger(value, number);
      if (result == ParseResult::Number) *option.integer = number;
      ReportValue(tool, word, result, value);
      break;
    }
    case ValueForm::Real: {
      float number = 0;
      if (ParseReal(value, number) == ParseResult::Number) *option.real = number;
      break;
    }
    case ValueForm::None:
      break;
  }
}

bool IsHelp(const char* word) { return strcasecmp(word + 1, "help") == 0; }

}  // namespace

ParseResult ParseInteger(const char* text, std::int32_t& value) {
  const char* p = text;
  while (IsScanfSpace(*p)) ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (!std::isdigit(static_cast<unsigned char>(*p))) return ParseResult::NoNumber;
  std::int64_t magnitude = 0;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    magnitude = magnitude * 10 + (*p - '0');
    // Checked at each digit, so a long run of digits cannot overflow the 64-bit sum. The limit is
    // one above INT32_MAX to let -2147483648 through; the same digits without a minus are refused
    // by the check after the sign is applied.
    if (magnitude > 2147483648LL) return ParseResult::OutOfRange;
  }
  const std::int64_t signed_value = negative ? -magnitude : magnitude;
  if (signed_value > INT32_MAX) return ParseResult::OutOfRange;
  value = static_cast<std::int32_t>(signed_value);
  return ParseResult::Number;
}

ParseResult ParseReal(const char* text, float& value) {
  char* end = nullptr;
  errno = 0;
  const float number = std::strtof(text, &end);
  // strtof leaves `end` at the start when it converted nothing; `value` is then untouched.
  if (end == text) return ParseResult::NoNumber;
  value = number;
  return ParseResult::Number;
}

int ScanOptions(const Tool& tool, int argc, char** argv, std::span<const OptionSpec> table, bool* usageasked) {
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    if (word[0] != '-' && word[0] != '/') continue;
    const char letter = word[1];
    if (letter == '?' || ((letter == 'h' || letter == 'H') && IsHelp(word))) {
      Usage(tool, argv[0]);
      if (usageasked != nullptr) *usageasked = true;
      continue;
    }
    // The letter h is kept for help and never reaches the table, so a row for it could not be
    // selected.
    const OptionSpec* option = letter == '\0' || letter == 'h' || letter == 'H' ? nullptr : FindOption(table, letter);
    if (option == nullptr) {
      // Flushed first so that earlier standard output comes before this line when both streams
      // share a terminal.
      std::fflush(stdout);
      std::fprintf(stderr, "unknown option %s\n", word);
      continue;
    }
    if (option->form != ValueForm::None) ReadValue(tool, *option, word, i + 1 < argc ? argv[i + 1] : nullptr);
    // Runs even when the value was missing or unreadable, and then sees the earlier setting.
    if (option->after && option->after() == ScanStep::Stop) return 1;
  }
  return 0;
}
