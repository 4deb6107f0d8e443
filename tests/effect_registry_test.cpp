// Every effect of the registry reaches every front end: a pcmsuite command with each parameter as
// an option, a word of the shell completion, and an entry in the manual page; the parameter tables
// say what each value is. (The Python module's classes and keywords are checked by its own tests,
// from the same registry.)
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "process.h"
#include "registry.h"

namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// "--max-gain" as a manual page writes it.
std::string ManOption(const Parameter& p) {
  std::string escaped = "\\-\\-";
  for (const char ch : p.name) escaped += ch == '-' ? std::string("\\-") : std::string(1, ch);
  return escaped;
}

TEST(EffectRegistry, EveryEffectHasACommandACompletionAndAManualEntry) {
  const std::string manual = ReadText(PCM_SOURCE_DIR "/man/pcmsuite.1");
  const std::string commands = RunProgram("pcmsuite", {"--complete-words"}).out;
  ASSERT_FALSE(Effects().empty());
  for (const Effect* effect : Effects()) {
    const std::string name(effect->name);
    EXPECT_NE(commands.find(name + "\n"), std::string::npos) << name << " is not a completion word";
    EXPECT_NE(manual.find(".B " + name + "\n"), std::string::npos) << name << " has no entry in the manual page";
    const ProgramResult help = RunProgram("pcmsuite", {name, "--help"});
    EXPECT_EQ(help.exitcode, 0) << name;
    EXPECT_NE(help.out.find(std::string(effect->summary)), std::string::npos) << name;
    const std::string options = RunProgram("pcmsuite", {"--complete-words", name}).out;
    for (const Parameter& p : effect->parameters) {
      const std::string word = p.Option() + (p.kind == ValueKind::Flag ? "\n" : "=\n");
      EXPECT_NE(options.find(word), std::string::npos) << name << ": " << p.Option() << " is no completion word";
      EXPECT_NE(help.out.find(p.Option()), std::string::npos) << name << ": " << p.Option() << " is not in its help";
      EXPECT_NE(manual.find(ManOption(p)), std::string::npos) << name << ": " << p.Option() << " is not in the manual";
    }
  }
}

TEST(EffectRegistry, TablesAreWhole) {
  for (const Effect* effect : Effects()) {
    EXPECT_EQ(FindEffect(effect->name), effect);
    EXPECT_FALSE(effect->summary.empty());
    EXPECT_FALSE(effect->streamclass.empty());
    EXPECT_NE(effect->planner, nullptr);
    for (const Parameter& p : effect->parameters) {
      EXPECT_FALSE(p.help.empty()) << effect->name << " " << p.name;
      if (!p.excludes.empty()) {
        EXPECT_EQ(effect->ParameterNamed(p.excludes).excludes, p.name) << "exclusion both ways";
      }
      // A default is a value the table itself accepts.
      if (!p.fallback.empty()) {
        Arguments given;
        for (const Parameter& other : effect->parameters)
          if (other.required) given.Set(other.name, other.kind == ValueKind::WholeNumber ? "1" : "2");
        given.Set(p.name, std::string(p.fallback));
        EXPECT_TRUE(effect->Check(given).ok()) << effect->name << " " << p.name << ": " << effect->Check(given).text();
      }
    }
  }
  EXPECT_EQ(FindEffect("info"), nullptr);
  EXPECT_EQ(FindEffect("stretchy"), nullptr);
}

// The verdicts on values, before anything is read; the command line and Python say the same
// words (the Python tests run this kind of table through both).
TEST(EffectRegistry, VerdictsBeforeReading) {
  const struct {
    const char* effect;
    std::vector<std::pair<const char*, const char*>> values;
    const char* verdict;  // "" when accepted
  } cases[] = {
      {"smooth", {{"width", "40"}}, ""},
      {"smooth", {{"width", "2ms"}}, ""},
      {"smooth", {}, "--width is required"},
      {"smooth", {{"width", "0"}}, "--width: 0 is outside 1 to 1099511627776"},
      {"smooth", {{"width", "1099511627777"}}, "--width: 1099511627777 is outside 1 to 1099511627776"},
      {"smooth", {{"width", "9223372036854775807"}}, "--width: 9223372036854775807 is outside 1 to 1099511627776"},
      {"smooth", {{"width", "99999999999999999999999"}}, "--width: '99999999999999999999999' is neither a count nor a time like 2ms or 0.5s"},
      {"detail", {{"width", "2x"}}, "--width: '2x' is neither a count nor a time like 2ms or 0.5s"},
      {"detail", {{"width", "4"}, {"start", "-1"}}, "--start: '-1' is neither a count nor a time like 2ms or 0.5s"},
      {"gain", {{"amplitude", "1.5"}}, "--amplitude: 1.5 is outside 0 to 1"},
      {"gain", {{"amplitude", "abc"}}, "--amplitude: 'abc' is not a number"},
      {"gain", {{"amplitude", "nan"}}, "--amplitude: not a finite number"},
      {"gain", {{"amplitude", "0.5"}, {"block", "100"}}, "--amplitude and --block: give one, not both"},
      {"gain", {{"block", "0"}}, "--block: 0 is outside 1 to 536870912"},
      {"gain", {{"max-gain", "none"}}, ""},
      {"gain", {{"max-gain", "inf"}}, "--max-gain: not a finite number"},
      {"gain", {{"max-gain", "x"}}, "--max-gain: 'x' is neither a number of dB nor 'none'"},
      {"bands", {{"levels", "0"}}, "--levels: 0 is outside 1 to 10000"},
      {"bands", {{"levels", "2.5"}}, "--levels: '2.5' is not a whole number"},
      {"bands", {{"levels", "3"}, {"no-cuts", "true"}}, ""},
      {"stretch", {{"factor", "9"}}, "--factor: 9 is outside 0.25 to 8"},
      {"stretch", {{"factor", "0.25"}}, ""},
  };
  for (const auto& c : cases) {
    Arguments given;
    for (const auto& [name, text] : c.values) given.Set(name, text);
    const Status verdict = FindEffect(c.effect)->Check(given);
    EXPECT_EQ(verdict.text(), c.verdict) << c.effect;
    EXPECT_EQ(verdict.ok(), std::string(c.verdict).empty()) << c.effect;
  }
}

// Values that only the stream can judge: a time needs a rate (an array has none), a block given
// as a time is counted in samples of every channel.
TEST(EffectRegistry, VerdictsOnceTheStreamIsKnown) {
  Arguments width;
  width.Set("width", "2ms");
  EffectPlan plan;
  EXPECT_EQ(FindEffect("smooth")->Plan(width, StreamShape{1, 0}, plan).text(),
            "--width: '2ms' is a time, and an array has no rate: give a count");
  EXPECT_TRUE(FindEffect("smooth")->Plan(width, StreamShape{1, 44100}, plan).ok());
  Arguments block;
  block.Set("block", "6000s");
  EXPECT_EQ(FindEffect("gain")->Plan(block, StreamShape{2, 48000}, plan).text(),
            "--block: 6000s is 576000000 samples; give 1 to 536870912");
  Arguments odd;
  odd.Set("width", "7");
  EffectPlan raised;
  ASSERT_TRUE(FindEffect("detail")->Plan(odd, StreamShape{1, 8000}, raised).ok());
  ASSERT_EQ(raised.notes.size(), 1u);
  EXPECT_EQ(raised.notes[0].text, "7 samples raised to 8: the half window must be whole samples");
}

}  // namespace
