/*
 * Checks and reads option values that arrive as text. CheckArguments walks the table in order and
 * returns the first bad verdict, sending each given value to the check for its kind; no stream is
 * needed for that. The readers parse the text again when a value is wanted, falling back to the
 * table's default, and CountOf also needs the stream's rate to turn a time into a count.
 */
#include "parameters.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char ch : text)
    if (ch < '0' || ch > '9') return false;
  return true;
}

// A number the whole text spells, finite or not; nullopt when it is no number.
std::optional<double> ParseNumber(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // strtod stops at the first character it cannot use, so "12dB" leaves end on the d and is
  // refused, as is text with no number at all.
  if (text.empty() || end == text.c_str() || *end != '\0') return std::nullopt;
  return value;
}

bool HasRange(const Parameter& p) { return p.lowest != 0.0 || p.highest != 0.0; }

Status OutsideRange(const Parameter& p, const std::string& text) {
  return Status::Usage(Say(Message::Outside, {p.Option(), text, NumberText(p.lowest), NumberText(p.highest)}));
}

Status CheckCountOrTime(const Parameter& p, const std::string& text) {
  if (AllDigits(text) && text.size() <= 19 && std::stoll(text) > kLargestCount)
    return OutsideRange(p, text);
  const std::optional<CountOrTime> value = ParseCountOrTime(text);
  if (!value) return Status::Usage(Say(Message::NotCountOrTime, {p.Option(), text}));
  // A time has no count until the rate is known, so only plain counts are held to the range here.
  if (!value->time && HasRange(p) && (value->count < p.lowest || value->count > p.highest)) return OutsideRange(p, text);
  return {};
}

Status CheckWholeNumber(const Parameter& p, const std::string& text) {
  const bool negative = !text.empty() && text.front() == '-';
  if (!AllDigits(negative ? std::string_view(text).substr(1) : std::string_view(text)))
    return Status::Usage(Say(Message::NotWholeNumber, {p.Option(), text}));
  // The length test comes first, so stod never sees more than 12 characters; a sign and leading
  // zeros count towards them.
  if (text.size() > 12 || std::stod(text) < p.lowest || std::stod(text) > p.highest) return OutsideRange(p, text);
  return {};
}

Status CheckNumber(const Parameter& p, const std::string& text) {
  if (p.kind == ValueKind::DecibelsOrNone && text == "none") return {};
  const std::optional<double> value = ParseNumber(text);
  if (!value)
    return Status::Usage(Say(p.kind == ValueKind::DecibelsOrNone ? Message::NotDecibels : Message::NotNumber, {p.Option(), text}));
  // Refused before the range test because a NaN compares false with both bounds and would pass it.
  if (!std::isfinite(*value)) return Status::Usage(Say(Message::NotFinite, {p.Option()}));
  if (HasRange(p) && (*value < p.lowest || *value > p.highest)) return OutsideRange(p, NumberText(*value));
  return {};
}

Status CheckValue(const Parameter& p, const std::string& text) {
  switch (p.kind) {
    case ValueKind::CountOrTime: return CheckCountOrTime(p, text);
    case ValueKind::WholeNumber: return CheckWholeNumber(p, text);
    case ValueKind::Number:
    case ValueKind::DecibelsOrNone: return CheckNumber(p, text);
    case ValueKind::Flag: return {};
  }
  return {};
}

}  // namespace

std::string Parameter::Keyword() const {
  if (!keyword.empty()) return std::string(keyword);
  std::string derived(name);
  for (char& ch : derived)
    if (ch == '-') ch = '_';
  return derived;
}

std::string Arguments::TextOf(const Parameter& parameter) const {
  if (const auto it = given_.find(parameter.name); it != given_.end()) return it->second;
  return std::string(parameter.fallback);
}

const Parameter& ParameterNamed(std::span<const Parameter> table, std::string_view name) {
  for (const Parameter& p : table)
    if (p.name == name) return p;
  std::abort();  // a name the effect's own table lacks is a mistake in the effect's file
}

Status CheckArguments(std::span<const Parameter> table, const Arguments& given) {
  for (const Parameter& p : table) {
    // Defaults are not checked: a parameter that was not given is either reported as required or
    // skipped.
    if (!given.Has(p.name)) {
      if (p.required) return Status::Usage(Say(Message::Required, {p.Option()}));
      continue;
    }
    // The excluded name must be in the same table, or ParameterNamed aborts while the message is
    // built.
    if (!p.excludes.empty() && given.Has(p.excludes))
      return Status::Usage(Say(Message::Excludes, {p.Option(), ParameterNamed(table, p.excludes).Option()}));
    if (const Status verdict = CheckValue(p, given.TextOf(p)); !verdict.ok()) return verdict;
  }
  return {};
}

Status CountOf(const Parameter& parameter, const Arguments& given, int rate, std::optional<std::int64_t>& count) {
  const std::string text = given.TextOf(parameter);
  // Cleared first, so an error or an empty value never leaves the caller's earlier count in place.
  count.reset();
  if (text.empty()) return {};
  const std::optional<CountOrTime> value = ParseCountOrTime(text);
  if (!value) return Status::Usage(Say(Message::NotCountOrTime, {parameter.Option(), text}));
  // A plain count goes through without a rate; only a time needs one.
  if (value->time && rate <= 0) return Status::Usage(Say(Message::NoRate, {parameter.Option(), text}));
  count = value->At(rate);
  return {};
}

std::optional<double> NumberOf(const Parameter& parameter, const Arguments& given) {
  return ParseNumber(given.TextOf(parameter));
}

std::optional<double> DecibelsOf(const Parameter& parameter, const Arguments& given) {
  const std::string text = given.TextOf(parameter);
  // Text that is no number also gives nullopt, so only checked arguments let the caller read it as
  // "none".
  return text == "none" ? std::nullopt : ParseNumber(text);
}

bool FlagOf(const Parameter& parameter, const Arguments& given) { return given.TextOf(parameter) == "true"; }

bool IsTime(const Parameter& parameter, const Arguments& given) {
  const std::optional<CountOrTime> value = ParseCountOrTime(given.TextOf(parameter));
  return value && value->time;
}

std::string NumberText(double value) {
  char text[32];
  // Whole numbers get all their digits: 1048576 prints as such, where %g would round it to
  // 1.04858e+06. From 1e15 on, %g keeps the text short.
  if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15)
    std::snprintf(text, sizeof text, "%.0f", value);
  else
    std::snprintf(text, sizeof text, "%g", value);
  return text;
}
