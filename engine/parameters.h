// An effect's parameters as one table: what each is called, what it holds, its unit, default and
// range, and what it excludes. The front ends build their options and keywords from the table and
// hand the values back as text (Arguments); the engine alone says whether a value is right
// (CheckArguments before anything is read, the Value functions once the stream's rate is known).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "arguments.h"
#include "status.h"

enum class ValueKind {
  CountOrTime,     // "40" or "2ms", "0.5s": a count, or a time turned into frames at the stream's rate
  WholeNumber,     // "3"
  Number,          // "0.5"
  DecibelsOrNone,  // "12" or "none"
  Flag,            // given or not
};

enum class Unit { None, Samples, InterleavedSamples, Frames, Decibels, Factor, Levels };

struct Parameter {
  std::string_view name = {};  // the option --name; the Python keyword is `keyword`, else name with '_' for '-'
  char letter = 0;        // the short option -letter, or none
  ValueKind kind = ValueKind::Number;
  Unit unit = Unit::None;
  std::string_view help = {};
  std::string_view fallback = {};  // the default as text; empty: none
  double lowest = 0.0;        // the range of a number, a whole number or a count (times are checked
  double highest = 0.0;       //   once they are counts); both 0: no range
  std::string_view excludes = {};  // the name of a parameter that cannot be given with this one
  bool required = false;
  std::string_view keyword = {};      // the Python keyword when it is not derived from the name
  bool keywordinverts = false;   // a flag whose Python keyword means its opposite (cuts for no-cuts)

  std::string Option() const { return "--" + std::string(name); }
  std::string Keyword() const;
};

// The values given for an effect's parameters, as text, by parameter name. A flag given is "true".
class Arguments {
 public:
  void Set(std::string_view name, std::string text) { given_[std::string(name)] = std::move(text); }
  bool Has(std::string_view name) const { return given_.find(name) != given_.end(); }
  // The value given, else the parameter's default, else "".
  std::string TextOf(const Parameter& parameter) const;

 private:
  std::map<std::string, std::string, std::less<>> given_;
};

// The largest count a count-or-time parameter takes.
inline constexpr std::int64_t kLargestCount = std::int64_t{1} << 40;

// Every given value's form, the ranges of counts and numbers, what is required and what excludes
// what: the checks that need no stream.
Status CheckArguments(std::span<const Parameter> table, const Arguments& given);

// The parameter of `table` named `name` (which the table has).
const Parameter& ParameterNamed(std::span<const Parameter> table, std::string_view name);

// Values of checked arguments. A count or time is counted at `rate` frames per second (a time
// with rate 0 is a usage verdict: an array has no rate); nullopt when neither given nor defaulted.
Status CountOf(const Parameter& parameter, const Arguments& given, int rate, std::optional<std::int64_t>& count);
std::optional<double> NumberOf(const Parameter& parameter, const Arguments& given);
// A DecibelsOrNone value: nullopt for "none".
std::optional<double> DecibelsOf(const Parameter& parameter, const Arguments& given);
bool FlagOf(const Parameter& parameter, const Arguments& given);
// Whether the value given is a time (2ms, 0.5s).
bool IsTime(const Parameter& parameter, const Arguments& given);

// A number as a command line would give it (%g).
std::string NumberText(double value);
