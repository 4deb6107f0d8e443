#include "commands.h"

#include <unistd.h>

#include <algorithm>
#include <new>

#include "audio_io.h"
#include "output_file.h"
#include "run_steps.h"

using namespace run_steps;

namespace {

// The first of the effect's values that is given as a time ("--width 2ms").
std::optional<std::string> TimeGiven(const CommandSettings& s) {
  if (s.effect == nullptr) return std::nullopt;
  for (const ChainLink& link : s.Links())
    for (const Parameter& p : link.effect->parameters)
      if (p.kind == ValueKind::CountOrTime && IsTime(p, link.given)) return p.Option() + " " + link.given.TextOf(p);
  return std::nullopt;
}

// Whether a run writes an input of RAW samples into a container: by the output's name, else
// --type, else RAW.
bool WritesContainer(const CommandSettings& s) {
  const bool typed = !s.type.empty() && FormatForType(s.type) && FormatForType(s.type)->sndfile != 0;
  if (s.Layered()) return typed && s.input == "-";  // a named input's layers are in its format
  if (!s.inputs.empty()) return typed;
  if (const auto named = FormatForName(s.output); named && s.output != "-") return named->sndfile != 0;
  return typed;
}

// A RAW input carries no rate: one used with a time or written into a container needs --rate.
void CheckRawRate(const CommandSettings& s) {
  if (s.rategiven || s.command == "info") return;
  const std::vector<std::string>& names = s.inputs.empty() ? std::vector<std::string>{s.input} : s.inputs;
  if (std::none_of(names.begin(), names.end(), [&](const std::string& name) { return InputIsRaw(s, name); })) return;
  if (const std::optional<std::string> time = TimeGiven(s))
    throw UsageError{"a RAW input has no rate: give --rate (frames per second) for " + *time};
  if (WritesContainer(s)) throw UsageError{"a RAW input has no rate: give --rate (frames per second) to write it into a container"};
}

}  // namespace

void CheckCommand(const CommandSettings& s) {
  const bool hasoutput = s.effect != nullptr && !s.Layered();
  // Values are checked before anything is read: times wait for the rate, but their form does not.
  if (s.effect != nullptr)
    if (const Status verdict = CheckChain(s.Links()); !verdict.ok()) throw UsageError{verdict.text()};
  if (s.Layered() && s.input == "-" && s.outdir.empty())
    throw UsageError{"reading standard input, the layers need --out-dir"};
  CheckRawRate(s);
  for (const std::string& name : s.inputs.empty() ? std::vector<std::string>{s.input} : s.inputs)
    if (name == "-" && isatty(0)) throw UsageError{"standard input is a terminal: pipe audio in or name an input file"};
  if (!s.inputs.empty() || !hasoutput) return;  // the outputs of several inputs are the batch's to check
  if (s.output == "-") {
    if (isatty(1)) throw UsageError{"standard output is a terminal: pipe the audio on or name an output file"};
  } else if (!FormatForName(s.output) && !IsStream(s.output) && !IsConsoleOutput(s.output)) {
    throw UsageError{s.output + ": no audio format known by that name's extension (" + TypeNames() + ")"};
  }
}

namespace {

int RunAsked(const CommandSettings& s, FileIo& io) {
  if (s.effect == nullptr) return RunInfo(s, io);
  if (s.Layered()) return RunBands(s, io);
  return RunTransform(s, io);
}

}  // namespace

int RunCommand(const CommandSettings& s, FileIo& io) {
  try {
    return RunAsked(s, io);
  } catch (const std::bad_alloc&) {
    // What was being made is let go with the stack; the line names the cause.
    const std::string subject = !s.input.empty() ? s.input : s.inputs.empty() ? "-" : s.inputs.front();
    ErrorLine(kTool, subject, "cannot run " + s.command + ": out of memory");
    return kExitFailure;
  }
}

CommandSettings SettingsOf(const std::string& command, std::initializer_list<std::pair<std::string, std::string>> given) {
  CommandSettings s;
  s.command = command;
  s.effect = FindEffect(command);
  for (const auto& [name, text] : given) s.arguments.Set(name, text);
  return s;
}
