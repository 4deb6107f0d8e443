// pcmsuite: the suite's transforms on audio files and pipes, one command each, channel by channel.
//
//   pcmsuite EFFECT [OPTIONS] INPUT OUTPUT     one command per effect of the registry, its options
//                                             from the effect's parameter table
//   pcmsuite bands --levels N [--out-dir DIR] INPUT...   a layered effect: layers in a folder
//   pcmsuite info INPUT...
//
// An effect also takes any number of inputs with --out-dir DIR; --jobs N runs that many files
// side by side.
//
// Exit codes: 0 done, 1 a run failed (one error line), 2 the command line was wrong (one line, nothing
// read or created).
#include <CLI/CLI.hpp>
#include <algorithm>
#include <map>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "audio_io.h"
#include "batch.h"
#include "commands.h"
#include "output_file.h"

#ifndef PCM_VERSION
#define PCM_VERSION "0"
#endif

namespace {

const Tool& kTool = kSuiteTool;

// The options of every command that reads audio.
void AddCommon(CLI::App& cmd, CommandSettings& c) {
  cmd.add_option("--type", c.type, "RAW input on '-' with 'raw'; the format written to '-', a pipe or the outputs of --out-dir (default: the input's)")
      ->check(CLI::Validator([](std::string& v) { return FormatForType(v) ? std::string() : "unknown type '" + v + "'"; }, "TYPE"));
  cmd.add_option("--channels", c.channels, "channels of a RAW input")->check(CLI::Range(1, 1024))->default_val(1);
  cmd.add_option("--rate", c.rate, "frames per second of a RAW input: needed for times and for an output in a container")
      ->check(CLI::Range(1, 10000000))
      ->default_val(44100);
  cmd.add_flag("-v,--verbose", c.verbose, "say what is done, on standard error");
}

// The precision of the outputs of an effect.
void AddPrecision(CLI::App& cmd, CommandSettings& c) {
  cmd.add_option("--bits", c.bits,
                 "the outputs' samples: 16, 24, 32 or float (default: the input's, where the output's format holds it)")
      ->check(CLI::IsMember({"16", "24", "32", "float"}));
  cmd.add_flag("--no-dither", c.nodither, "round plainly where the output has fewer bits than the samples processed");
}

void AddJobs(CLI::App& cmd, CommandSettings& c) {
  cmd.add_option("-j,--jobs", c.jobs, "files run side by side (default: the cores this process may use)")
      ->check(CLI::Range(1, 1024));
}

void AddInputOutput(CLI::App& cmd, CommandSettings& c, std::vector<std::string>& files) {
  cmd.add_option("FILES", files,
                 "INPUT OUTPUT: the audio file to read (- is standard input) and the one to write (format by "
                 "extension; - is standard output); with --out-dir, any number of inputs");
  cmd.add_option("-d,--out-dir", c.outdir,
                 "folder of the outputs, named as their inputs (with --type, its extension); takes several inputs");
  AddJobs(cmd, c);
  AddPrecision(cmd, c);
}

// The command named on the line, for the pointer to its help.
std::string CommandNamed(int argc, char** argv, const CLI::App& app) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.empty() || arg[0] == '-') continue;
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
      if (sub->get_name() == arg) return arg;
    return "";
  }
  return "";
}

// The RAW programs' option letters, for the pcmsuite option that does the same job.
struct RawLetter {
  const char* letter;
  const char* instead;
};
constexpr RawLetter kRawLetters[] = {
    {"-z", "--width (a count or a time like 2ms)"},
    {"-i", "the input named without an option (pcmsuite COMMAND [OPTIONS] INPUT OUTPUT)"},
    {"-o", "the output named without an option (pcmsuite COMMAND [OPTIONS] INPUT OUTPUT)"},
    {"-s", "--start (a frame number or a time)"},
    {"-e", "--end (a frame number or a time)"},
    {"-a", "gain's --amplitude"},
    {"-l", "bands' --levels"},
    {"-c", "--channels (of a RAW input)"},
};

std::size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The command's long option nearest to `name` by edit distance, when it is near enough (at most
// a third of the name's letters, at least 1).
std::optional<std::string> Nearest(const CLI::App& cmd, const std::string& name) {
  std::optional<std::string> best;
  std::size_t bestdistance = std::max<std::size_t>(1, name.size() / 3) + 1;
  for (const CLI::Option* option : cmd.get_options())
    for (const std::string& lname : option->get_lnames())
      if (const std::size_t d = EditDistance(name, "--" + lname); d < bestdistance) {
        bestdistance = d;
        best = "--" + lname;
      }
  return best;
}

bool LooksLikeNumber(const std::string& arg) {
  char* end = nullptr;
  std::strtod(arg.c_str(), &end);
  return end != arg.c_str() && *end == '\0';
}

// The first word after the command that is an option the command does not know, said with what
// was meant: the nearest option's name, or the option that does a RAW program letter's job.
std::optional<std::string> UnknownOption(const CLI::App& cmd, int argc, char** argv) {
  bool incommand = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!incommand) {
      incommand = arg == cmd.get_name();
      continue;
    }
    if (arg == "--") break;
    if (arg.size() < 2 || arg[0] != '-' || LooksLikeNumber(arg)) continue;
    const std::string name = arg[1] == '-' ? arg.substr(0, arg.find('=')) : arg.substr(0, 2);
    if (name == "--help" || name == "-h" || cmd.get_option_no_throw(name) != nullptr) continue;
    for (const RawLetter& raw : kRawLetters)
      if (name == raw.letter) return "unknown option " + name + ": pcmsuite " + cmd.get_name() + " takes " + raw.instead;
    const std::optional<std::string> near = name.size() > 2 ? Nearest(cmd, name) : std::nullopt;
    return "unknown option " + name + (near ? " (did you mean " + *near + "?)" : "");
  }
  return std::nullopt;
}

// The values of every effect's options as the command line gives them, kept where CLI11 writes.
class EffectOptions {
 public:
  // Adds the options of the effect's parameter table to its command.
  void Add(CLI::App& cmd, const Effect& effect) {
    for (const Parameter& p : effect.parameters) {
      const std::string names = (p.letter != 0 ? std::string("-") + p.letter + "," : std::string()) + p.Option();
      const std::string key = Key(effect, p);
      if (p.kind == ValueKind::Flag) {
        cmd.add_flag(names, flags_[key], std::string(p.help));
        continue;
      }
      CLI::Option* option = cmd.add_option(names, texts_[key], std::string(p.help))->type_name(TypeName(p.kind));
      if (!p.fallback.empty()) option->default_str(std::string(p.fallback));
    }
  }

  // The values given on the line for the effect's command.
  Arguments Given(const Effect& effect, const CLI::App& cmd) const {
    Arguments given;
    for (const Parameter& p : effect.parameters) {
      if (cmd.count(p.Option()) == 0) continue;
      given.Set(p.name, p.kind == ValueKind::Flag ? std::string("true") : texts_.at(Key(effect, p)));
    }
    return given;
  }

 private:
  // What a value looks like, for the help.
  static std::string TypeName(ValueKind kind) {
    switch (kind) {
      case ValueKind::CountOrTime: return "COUNT|TIME";
      case ValueKind::WholeNumber: return "N";
      case ValueKind::Number: return "NUMBER";
      case ValueKind::DecibelsOrNone: return "DB|none";
      case ValueKind::Flag: return "";
    }
    return "";
  }
  static std::string Key(const Effect& effect, const Parameter& p) { return std::string(effect.name) + " " + std::string(p.name); }
  std::map<std::string, std::string> texts_;
  std::map<std::string, bool> flags_;
};

// The command of one effect: its parameters, then its files and the options of every command.
CLI::App* AddEffect(CLI::App& app, const Effect& effect, CommandSettings& s, std::vector<std::string>& files,
                    EffectOptions& values) {
  CLI::App* cmd = app.add_subcommand(std::string(effect.name), std::string(effect.summary));
  values.Add(*cmd, effect);
  if (effect.layered) {
    cmd->add_option("-d,--out-dir", s.outdir,
                    "folder of the layers (default: INPUT without extension + .bands); of several inputs, each "
                    "input's layers go to DIR/<name>.bands");
    cmd->add_option("INPUT", files, "audio files to read; - is standard input (then --out-dir is needed)")->required();
    AddJobs(*cmd, s);
    AddPrecision(*cmd, s);
  } else {
    AddInputOutput(*cmd, s, files);
  }
  AddCommon(*cmd, s);
  return cmd;
}

// For the shell's completion: the commands, one a line, or with a command its options (with a word
// that is no command, every command's), those that take a value marked with a trailing '='.
int PrintCompletionWords(const CLI::App& app, const std::string& command) {
  const auto all = [](const CLI::App*) { return true; };
  if (command.empty()) {
    for (const CLI::App* sub : app.get_subcommands(all)) std::printf("%s\n", sub->get_name().c_str());
    return kExitOk;
  }
  std::vector<const CLI::App*> commands = app.get_subcommands([&](const CLI::App* sub) { return sub->get_name() == command; });
  if (commands.empty()) commands = app.get_subcommands(all);
  for (const CLI::App* cmd : commands)
    for (const CLI::Option* option : cmd->get_options()) {
      const char* mark = option->get_items_expected_max() == 0 ? "" : "=";
      for (const std::string& name : option->get_lnames()) std::printf("--%s%s\n", name.c_str(), mark);
      for (const std::string& name : option->get_snames()) std::printf("-%s%s\n", name.c_str(), mark);
    }
  return kExitOk;
}

// The options that belong to the whole run, which a chain takes once.
constexpr const char* kRunOptions[] = {"--type",    "--channels", "--rate", "--verbose",
                                       "--out-dir", "--jobs",     "--bits", "--no-dither"};

// The words of each effect of a chain, joined on the line by a lone ':'; each part starts with the
// program's name, as a command line of its own.
std::vector<std::vector<char*>> ChainParts(int argc, char** argv) {
  std::vector<std::vector<char*>> parts(1, std::vector<char*>{argv[0]});
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == std::string(":")) {
      parts.push_back({argv[0]});
    } else {
      parts.back().push_back(argv[i]);
    }
  }
  return parts;
}

int UsageLine(const std::string& command, std::string text) {
  for (char& ch : text)
    if (ch == '\n') ch = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  const std::string help = command.empty() ? "pcmsuite --help" : "pcmsuite " + command + " --help";
  ErrorLine(kTool, command.empty() ? "usage" : command, text + " (see " + help + ")");
  return kExitUsage;
}

// A verdict on a chain's effect names that effect ("smooth: --width: ..." is smooth's line).
int ChainUsageLine(const CommandSettings& s, const std::string& command, const std::string& text) {
  for (const ChainLink& link : s.chain) {
    const std::string prefix = std::string(link.effect->name) + ": ";
    if (text.starts_with(prefix)) return UsageLine(std::string(link.effect->name), text.substr(prefix.size()));
  }
  return UsageLine(command, text);
}

}  // namespace

int main(int argc, char** argv) {
  CommandSettings s;
  std::vector<std::string> files;
  CLI::App app{"pcmsuite: the suite's transforms on WAV, FLAC, AIFF, OGG and RAW files and pipes, channel by channel"};
  app.name("pcmsuite");
  app.set_version_flag("--version", std::string("pcmsuite ") + PCM_VERSION);
  app.require_subcommand(1);
  app.footer("Run 'pcmsuite COMMAND --help' for a command's options. Exit codes: 0 done, 1 failed, 2 usage.");

  EffectOptions values;
  std::vector<std::pair<const Effect*, CLI::App*>> commands;
  for (const Effect* effect : Effects()) commands.emplace_back(effect, AddEffect(app, *effect, s, files, values));
  CLI::App* info = app.add_subcommand("info", "format, rate, channels, frames, duration, peak and RMS of each input");
  info->add_option("INPUT", s.inputs, "audio files; - is standard input")->required();
  AddCommon(*info, s);

  if (argc >= 2 && argv[1] == std::string("--complete-words")) return PrintCompletionWords(app, argc > 2 ? argv[2] : "");
  commands.emplace_back(nullptr, info);
  const std::vector<std::vector<char*>> parts = ChainParts(argc, argv);
  for (const std::vector<char*>& part : parts)
    if (parts.size() > 1 && part.size() == 1)
      return UsageLine("", "a chain joins effects with a lone ':', and cannot begin or end with one");
  std::map<std::string, std::size_t> runoptions;  // how many parts gave each run option
  for (std::size_t part = 0; part < parts.size(); ++part) {
    const int partc = static_cast<int>(parts[part].size());
    char** partv = const_cast<char**>(parts[part].data());
    const std::string named = CommandNamed(partc, partv, app);
    if (partc > 1 && partv[1][0] != '-' && named.empty() && part > 0)
      return UsageLine("", std::string("'") + partv[1] + "' after ':' is no effect; the effects are " + EffectNames());
    if (partc > 1 && partv[1][0] != '-' && named.empty())
      return UsageLine("", std::string("unknown command '") + partv[1] + "'; the commands are " + EffectNames() + ", info");
    if (!named.empty())
      if (const std::optional<std::string> unknown = UnknownOption(*app.get_subcommand(named), partc, partv))
        return UsageLine(named, *unknown);
    const bool lastpart = part + 1 == parts.size();
    try {
      if (part > 0) app.clear();
      if (!lastpart) files.clear();
      app.parse(partc, partv);
    } catch (const CLI::CallForHelp& e) {
      return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
      return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
      return app.exit(e);
    } catch (const CLI::ParseError& e) {
      // Only a layered effect asks for its files on its own line: it can only end a chain.
      const Effect* effect = FindEffect(named);
      if (!lastpart && effect != nullptr && effect->layered)
        return UsageLine(named, named + " writes layers: it can only end a chain");
      return UsageLine(named, e.what());
    }
    for (const auto& [effect, cmd] : commands) {
      if (!cmd->parsed()) continue;
      if (parts.size() > 1 && effect == nullptr) return UsageLine(named, "info is no effect: it cannot be part of a chain");
      if (!lastpart && !files.empty()) return UsageLine(named, "the files of a chain go after its last effect");
      for (const char* option : kRunOptions)
        if (const CLI::Option* given = cmd->get_option_no_throw(option); given != nullptr && given->count() > 0 &&
                                                                         ++runoptions[option] > 1)
          return UsageLine(named, std::string(option) + " is the whole chain's: give it once");
      if (part == 0) {
        s.command = cmd->get_name();
        s.effect = effect;
        if (effect != nullptr) s.arguments = values.Given(*effect, *cmd);
      }
      if (parts.size() > 1) s.chain.push_back(ChainLink{effect, values.Given(*effect, *cmd)});
      if (cmd->count("--rate") > 0) s.rategiven = true;
    }
  }
  const std::string named = s.command;

  NoteStandardOutputAtStart();
  if (!PrepareProcess()) {
    ErrorLine(kTool, "/dev/null", std::string("cannot open: ") + std::strerror(errno));
    return kExitFailure;
  }
  try {
    if (s.effect != nullptr) PlaceFiles(s, files);
    CheckCommand(s);
    if (IsBatch(s)) {
      CheckBatch(s);
      return RunBatch(s);
    }
    return RunCommand(s);
  } catch (const UsageError& e) {
    return ChainUsageLine(s, named, e.text);
  } catch (const std::bad_alloc&) {
    ErrorLine(kTool, s.command, "cannot run: out of memory");
    return kExitFailure;
  }
  return kExitUsage;
}
