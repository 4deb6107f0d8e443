// pcmsuite: the suite's transforms on audio files and pipes, one command each, channel by channel.
//
//   pcmsuite smooth|detail --width W [--start T] [--end T] INPUT OUTPUT
//   pcmsuite gain [--amplitude A | --block N] [--max-gain DB|none] [--start T] [--end T] INPUT OUTPUT
//   pcmsuite bands --levels N [--no-cuts] [--keep-outputs] [--out-dir DIR] INPUT...
//   pcmsuite stretch [--factor F] INPUT OUTPUT
//   pcmsuite info INPUT...
//
// smooth, detail, gain and stretch also take any number of inputs with --out-dir DIR; --jobs N
// runs that many files side by side.
//
// Exit codes: 0 done, 1 a run failed (one error line), 2 the command line was wrong (one line, nothing
// read or created).
#include <CLI/CLI.hpp>
#include <algorithm>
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
  // The validator answers with an empty string for a good value; any other text becomes the parse
  // error. FormatForType decides which names pass, so a new format needs no change here.
  cmd.add_option("--type", c.type, "RAW input on '-' with 'raw'; the format written to '-', a pipe or the outputs of --out-dir (default: the input's)")
      ->check(CLI::Validator([](std::string& v) { return FormatForType(v) ? std::string() : "unknown type '" + v + "'"; }, "TYPE"));
  cmd.add_option("--channels", c.channels, "channels of a RAW input")->check(CLI::Range(1, 1024))->default_val(1);
  // The default is written into c.rate itself, so afterwards 44100 looks the same whether it was
  // typed or not. main therefore counts the option to set rategiven.
  cmd.add_option("--rate", c.rate, "frames per second of a RAW input: needed for times and for an output in a container")
      ->check(CLI::Range(1, 10000000))
      ->default_val(44100);
  cmd.add_flag("-v,--verbose", c.verbose, "say what is done, on standard error");
}

void AddRange(CLI::App& cmd, CommandSettings& s) {
  cmd.add_option("--start", s.start, "first frame of the effect range: a frame number or a time (2ms, 0.5s)");
  cmd.add_option("--end", s.end, "last frame of the effect range (inclusive); default: the end of the file");
}

void AddJobs(CLI::App& cmd, CommandSettings& c) {
  cmd.add_option("-j,--jobs", c.jobs, "files run side by side (default: the cores this process may use)")
      ->check(CLI::Range(1, 1024));
}

void AddInputOutput(CLI::App& cmd, CommandSettings& c, std::vector<std::string>& files) {
  // FILES is not marked as required and its number is left open, because two names mean input and
  // output without --out-dir, while with it every name is an input. The parse thus lets an empty
  // list through, and main hands the list to PlaceFiles afterwards.
  cmd.add_option("FILES", files,
                 "INPUT OUTPUT: the audio file to read (- is standard input) and the one to write (format by "
                 "extension; - is standard output); with --out-dir, any number of inputs");
  cmd.add_option("-d,--out-dir", c.outdir,
                 "folder of the outputs, named as their inputs (with --type, its extension); takes several inputs");
  AddJobs(cmd, c);
}

// The command named on the line, for the pointer to its help.
std::string CommandNamed(int argc, char** argv, const CLI::App& app) {
  // The first word without a leading dash decides: if it is no command the result is empty, even
  // when a later word is one. This runs before the parse, so it reads argv itself.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.empty() || arg[0] == '-') continue;
    // Called without a filter, get_subcommands gives just the commands already parsed, which is
    // none at this point. The filter that accepts everything gives all that were added.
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
// UnknownOption looks here after the command's own options, so a letter that the command does have
// is not caught: -a passes for gain, and for smooth it gets the pointer to gain's --amplitude.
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

// Levenshtein distance in a single row: before round i, row[j] is the cost of turning the first
// i-1 letters of a into the first j of b. Two swapped letters cost 2, so --widht is 2 away from
// --width.
std::size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // The old value is saved before it is overwritten, as it is the diagonal neighbour of the
      // next column.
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
  // Starts one above the limit because the test below is strict. For --widht, 7 characters with
  // the dashes, the limit is 7 / 3 = 2 and the start is 3, so --width at distance 2 is accepted.
  // On a tie the option found first stays.
  std::size_t bestdistance = std::max<std::size_t>(1, name.size() / 3) + 1;
  for (const CLI::Option* option : cmd.get_options())
    for (const std::string& lname : option->get_lnames())
      if (const std::size_t d = EditDistance(name, "--" + lname); d < bestdistance) {
        bestdistance = d;
        best = "--" + lname;
      }
  return best;
}

// The whole word must be used up: -6 and -1e3 are numbers, -6dB is not. The first test rejects
// words in which strtod finds no number at all, the empty one included.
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
      // Words up to and including the command's name are skipped; options before it belong to the
      // program, not to the command.
      incommand = arg == cmd.get_name();
      continue;
    }
    if (arg == "--") break;
    // The scan does not know which words are values of options, so the -6 in --max-gain -6 has to
    // be let by as a number. A lone dash, which stands for a standard stream, is let by for its
    // length.
    if (arg.size() < 2 || arg[0] != '-' || LooksLikeNumber(arg)) continue;
    // Cuts off a value joined to the name: --width=5 gives --width and -j4 gives -j. Without an
    // equals sign find returns npos and the whole word is kept.
    const std::string name = arg[1] == '-' ? arg.substr(0, arg.find('=')) : arg.substr(0, 2);
    if (name == "--help" || name == "-h" || cmd.get_option_no_throw(name) != nullptr) continue;
    for (const RawLetter& raw : kRawLetters)
      if (name == raw.letter) return "unknown option " + name + ": pcmsuite " + cmd.get_name() + " takes " + raw.instead;
    const std::optional<std::string> near = name.size() > 2 ? Nearest(cmd, name) : std::nullopt;
    return "unknown option " + name + (near ? " (did you mean " + *near + "?)" : "");
  }
  return std::nullopt;
}

// --max-gain: decibels, or "none" for no ceiling.
std::optional<double> MaxGainOf(const std::string& text) {
  if (text == "none") return std::nullopt;
  char* end = nullptr;
  const double db = std::strtod(text.c_str(), &end);
  // The empty text needs its own test: strtod stops at once on its terminating zero, which would
  // otherwise pass as 0 dB. For 20dB it stops at the d, and the text is refused. The exception is
  // turned into a usage line by main, so the call must stay inside its try block.
  if (text.empty() || *end != '\0') throw UsageError{"--max-gain: '" + text + "' is neither a number of dB nor 'none'"};
  return db;
}

// Takes the text by value to edit it: line breaks become spaces and trailing spaces go, which
// keeps a parser message of several lines to one. Returns the exit code so that callers can report
// and leave in one statement.
int UsageLine(const std::string& command, std::string text) {
  for (char& ch : text)
    if (ch == '\n') ch = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  const std::string help = command.empty() ? "pcmsuite --help" : "pcmsuite " + command + " --help";
  ErrorLine(kTool, command.empty() ? "usage" : command, text + " (see " + help + ")");
  return kExitUsage;
}

}  // namespace

// Builds the command tree, looks over the words for unknown ones, parses, prepares the process and
// then runs the one command chosen. The commands all bind their options to the same settings
// object, which works because exactly one of them is accepted per run.
int main(int argc, char** argv) {
  CommandSettings s;
  std::vector<std::string> files;
  CLI::App app{"pcmsuite: the suite's transforms on WAV, FLAC, AIFF, OGG and RAW files and pipes, channel by channel"};
  app.name("pcmsuite");
  app.set_version_flag("--version", std::string("pcmsuite ") + PCM_VERSION);
  app.require_subcommand(1);
  app.footer("Run 'pcmsuite COMMAND --help' for a command's options. Exit codes: 0 done, 1 failed, 2 usage.");

  CLI::App* smooth = app.add_subcommand("smooth", "each sample becomes the mean of the W samples around it, per channel");
  CLI::App* detail = app.add_subcommand("detail", "each sample minus that mean, per channel (smooth + detail = the input)");
  for (CLI::App* cmd : {smooth, detail}) {
    cmd->add_option("-w,--width", s.width, "window: samples per channel (odd counts are raised by one) or a time (2ms)")
        ->required();
    AddRange(*cmd, s);
    AddInputOutput(*cmd, s, files);
    AddCommon(*cmd, s);
  }
  CLI::App* gain = app.add_subcommand("gain", "evens out loudness over whole frames; the channels keep their balance");
  // Kept as text because 'none' must be accepted too. The starting value here is the real default;
  // default_str below changes just what the help shows, so the two must be kept equal.
  std::string maxgain = "20";
  CLI::Option* amplitude =
      gain->add_option("-a,--amplitude", s.amplitude, "levelling amplitude, 0 to 1 (as pcmgain -a); default: a block of 1000 samples");
  gain->add_option("--block", s.block, "the leveller's block instead of --amplitude: samples of the interleaved stream (an odd count raised by one) or a time (50ms)")
      ->excludes(amplitude);
  gain->add_option("--max-gain", maxgain, "the largest scale factor, in dB, or 'none' for no ceiling (the RAW program's result)")
      ->default_str("20");
  AddRange(*gain, s);
  AddInputOutput(*gain, s, files);
  AddCommon(*gain, s);

  CLI::App* bands = app.add_subcommand("bands", "splits each channel into layers by cycle length: cut0..cutN-1 and outputN-1");
  bands->add_option("-l,--levels", s.levels, "number of levels")->required()->check(CLI::Range(1, 10000));
  bands->add_flag("--no-cuts", s.nocuts, "write no cut files");
  bands->add_flag("--keep-outputs", s.keepoutputs, "write every level's output, not only the last");
  // bands declares its own folder option and file list instead of using AddInputOutput, since
  // every name is an input here and at least one is required.
  bands->add_option("-d,--out-dir", s.outdir,
                    "folder of the layers (default: INPUT without extension + .bands); of several inputs, each "
                    "input's layers go to DIR/<name>.bands");
  bands->add_option("INPUT", files, "audio files to read; - is standard input (then --out-dir is needed)")->required();
  AddJobs(*bands, s);
  AddCommon(*bands, s);

  CLI::App* stretch = app.add_subcommand("stretch", "writes each sequence between upward crossings of the mean level twice (or as --factor says)");
  stretch->add_option("-f,--factor", s.factor, "the output's length over the input's, 0.25 to 8; 2 writes each sequence twice")
      ->default_val(2.0);
  AddInputOutput(*stretch, s, files);
  AddCommon(*stretch, s);

  CLI::App* info = app.add_subcommand("info", "format, rate, channels, frames, duration, peak and RMS of each input");
  info->add_option("INPUT", s.inputs, "audio files; - is standard input")->required();
  AddCommon(*info, s);

  // These checks come before the parse so that an unknown word is answered with a suggestion
  // instead of the parser's own message. An empty name means that no command was recognised.
  const std::string named = CommandNamed(argc, argv, app);
  if (argc > 1 && argv[1][0] != '-' && named.empty())
    return UsageLine("", std::string("unknown command '") + argv[1] + "'; the commands are smooth, detail, gain, bands, stretch, info");
  if (!named.empty())
    if (const std::optional<std::string> unknown = UnknownOption(*app.get_subcommand(named), argc, argv))
      return UsageLine(named, *unknown);
  try {
    // The help and version exceptions derive from ParseError, so their handlers must stand before
    // its handler; otherwise asking for help would end as a usage error.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return UsageLine(named, e.what());
  }

  // Reached once the parse has succeeded, so help, version and parse errors return without it.
  // errno is read straight after the failure, before another call can change it.
  NoteStandardOutputAtStart();
  if (!PrepareProcess()) {
    ErrorLine(kTool, "/dev/null", std::string("cannot open: ") + std::strerror(errno));
    return kExitFailure;
  }
  // A new command must be added to this list, or s.command is not set for it. It must also go
  // through AddCommon, since count throws for an option the command does not have.
  for (CLI::App* cmd : {smooth, detail, gain, bands, stretch, info})
    if (cmd->parsed()) {
      s.command = cmd->get_name();
      s.rategiven = cmd->count("--rate") > 0;
    }
  try {
    // The ceiling is converted here, after the parse, where a bad value can still end as a usage
    // line. info binds its names straight to s.inputs, so it has no list to place. CheckCommand
    // must come before RunCommand, so that wrong settings are found before work starts.
    if (s.command == "gain") s.maxgain = MaxGainOf(maxgain);
    if (s.command != "info") PlaceFiles(s, files);
    CheckCommand(s);
    return RunCommand(s);
  } catch (const UsageError& e) {
    return UsageLine(named, e.text);
  } catch (const std::bad_alloc&) {
    ErrorLine(kTool, s.command, "cannot run: out of memory");
    return kExitFailure;
  }
  return kExitUsage;
}
