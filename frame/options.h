// The option scan shared by every program, driven by the program's own option table.
//
// Arguments are visited once each, in order. One that does not start with '-' or '/' is passed
// over. Otherwise the character after the prefix picks the option, in either case; the rest of
// the word is ignored. An option that takes a value reads the next argument, which is then
// visited in its own turn like any other.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>

struct Tool;

enum class ValueForm { None, Name, Integer, Real };

enum class ScanStep { Continue, Stop };

struct OptionSpec {
  char letter;  // lower case; the upper case selects the same option
  ValueForm form;
  std::string* name = nullptr;       // ValueForm::Name
  std::int32_t* integer = nullptr;   // ValueForm::Integer
  float* real = nullptr;             // ValueForm::Real
  std::function<ScanStep()> after;   // runs once the value is read (or the option seen)
};

// Table rows, one maker per form of value.
inline OptionSpec NameOption(char letter, std::string* name) { return {letter, ValueForm::Name, name, nullptr, nullptr, {}}; }
inline OptionSpec IntegerOption(char letter, std::int32_t* value, std::function<ScanStep()> after = {}) {
  return {letter, ValueForm::Integer, nullptr, value, nullptr, std::move(after)};
}
inline OptionSpec RealOption(char letter, float* value, std::function<ScanStep()> after = {}) {
  return {letter, ValueForm::Real, nullptr, nullptr, value, std::move(after)};
}
inline OptionSpec FlagOption(char letter, std::function<ScanStep()> after) {
  return {letter, ValueForm::None, nullptr, nullptr, nullptr, std::move(after)};
}

enum class ParseResult { Number, NoNumber, OutOfRange };

// Reads a leading decimal integer as "%d" does: white space, a sign, digits, up to the first
// character that cannot continue it. Values beyond 32 bits are OutOfRange.
ParseResult ParseInteger(const char* text, std::int32_t& value);

// Reads a leading real number as "%f" does, into a float.
ParseResult ParseReal(const char* text, float& value);

// Scans the command line. Returns 0, or 1 when an option's `after` ended the scan early. With
// `usageasked`, sets it to true when the scan printed the usage text because -? or -help asked for it.
int ScanOptions(const Tool& tool, int argc, char** argv, std::span<const OptionSpec> table,
                bool* usageasked = nullptr);
