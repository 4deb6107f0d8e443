// pcmsuite over several inputs in one run: every command's outputs equal, byte for byte, those of
// one run per file, on one thread and on several; a file that fails gets its own error line while
// the others are written, and the summary counts both; two inputs that would be written to one
// name are refused before anything is created.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <random>
#include <set>

#include "files.h"
#include "sound_files.h"
#include "process.h"

namespace {

// The lines of a text, sorted: what several threads write, in whatever order.
std::multiset<std::string> LinesOf(const std::string& text) {
  std::multiset<std::string> lines;
  // Only text closed by a newline counts as a line: "a\nb\n" gives a and b, and an unfinished tail
  // is dropped. The multiset keeps repeats, so a note printed twice must be matched twice.
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.insert(text.substr(at, end - at));
  return lines;
}

// Input files of different lengths, channel counts and formats in `dir`/in.
std::vector<std::string> WriteInputs(const TempDir& dir) {
  // EXPECT rather than ASSERT, because googletest's ASSERT macros return without a value and
  // cannot stand in a function that returns one.
  EXPECT_EQ(mkdir((dir / "in").c_str(), 0755), 0);
  std::mt19937 rng(7);
  std::vector<std::string> names;
  // The lengths take in an empty file (four.wav) and one of 17 frames, so short and empty inputs
  // go through every command too.
  const struct {
    const char* name;
    int channels;
    std::size_t frames;
  } files[] = {{"one.wav", 1, 3000}, {"two.wav", 2, 5001}, {"three.wav", 2, 17}, {"four.wav", 1, 0}, {"five.wav", 3, 2222}};
  for (const auto& f : files) {
    const ByteVector samples = RandomStream(rng, f.frames * 2 * static_cast<std::size_t>(f.channels));
    // The rate follows the channel count: 9000, 10000 and 11000 Hz for one, two and three
    // channels. A width given in time, such as 1ms, therefore has to be worked out for each input
    // of a run.
    WriteFileBytes(dir / ("in/" + std::string(f.name)), Wav(samples, f.channels, 8000 + 1000 * f.channels));
    names.push_back(std::string("in/") + f.name);
  }
  return names;
}

struct Command {
  std::vector<std::string> args;  // before the file names
  // True where an input yields a folder of layers, false where it yields one file; it decides how
  // the single runs name their output and what is compared.
  bool bands = false;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of Command;
// it makes a failing case show its arguments.
void PrintTo(const Command& c, std::ostream* os) {
  for (const std::string& a : c.args) *os << a << ' ';
}

const Command kCommands[] = {
    {{"smooth", "--width", "6"}},
    {{"smooth", "--width", "1ms", "--start", "40", "--end", "900"}},
    {{"detail", "--width", "30"}},
    {{"gain"}},
    {{"gain", "--amplitude", "0.8", "--max-gain", "6"}},
    {{"stretch"}},
    {{"bands", "--levels", "2"}, true},
};

class Batch : public testing::TestWithParam<Command> {};

// The outputs of one run over every input on `jobs` threads equal those of one run per input.
TEST_P(Batch, EqualsOneRunPerFile) {
  const Command& c = GetParam();
  TempDir dir;
  const std::vector<std::string> inputs = WriteInputs(dir);
  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(jobs);
    // Each job count has its own folder, out1 or out3, so the second run cannot pass on files left
    // by the first.
    const std::string out = std::string("out") + jobs;
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--jobs", jobs, "--out-dir", out});
    args.insert(args.end(), inputs.begin(), inputs.end());
    const ProgramResult r = RunProgram("pcmsuite", args, "", dir.path());
    ASSERT_EQ(r.exitcode, 0) << r.err;
    std::string singleerr;  // the notes of the single runs, which the run over all repeats
    for (const std::string& input : inputs) {
      // "in/two.wav" gives the leaf "two.wav" and the stem "two"; the 3 is the length of the "in/"
      // that WriteInputs puts before each name.
      const std::string leaf = input.substr(3), stem = leaf.substr(0, leaf.find('.'));
      std::vector<std::string> single = c.args;
      single.push_back(input);
      // A single bands run is given its folder by --out-dir, the other commands their output file
      // as the last name.
      single.push_back(c.bands ? "--out-dir=single-" + stem : "single-" + leaf);
      const ProgramResult one = RunProgram("pcmsuite", single, "", dir.path());
      ASSERT_EQ(one.exitcode, 0) << one.err;
      singleerr += one.err;
      if (!c.bands) {
        EXPECT_EQ(ReadFileBytes(dir / (out + "/" + leaf)), ReadFileBytes(dir / ("single-" + leaf))) << leaf;
        continue;
      }
      const std::string layers = out + "/" + stem + ".bands";
      // The listings must agree as well, since a missing or additional layer would escape the
      // comparison of the three named files below.
      EXPECT_EQ(Listing(dir / layers), Listing(dir / ("single-" + stem))) << leaf;
      for (const char* layer : {"cut0.wav", "cut1.wav", "output1.wav"})
        EXPECT_EQ(ReadFileBytes(dir / (layers + "/" + layer)), ReadFileBytes(dir / ("single-" + stem + "/" + layer)))
            << leaf << " " << layer;
    }
    const std::string summary = "pcmsuite: 5 done, 0 failed\n";
    // The min keeps the unsigned subtraction from wrapping when the error text is shorter than the
    // summary: substr then starts at 0 and the comparison fails instead of throwing.
    EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), summary.size())), summary);
    // Compared without regard to order, as threads may finish in any. The summary is added once,
    // so a single run that printed one of its own would fail here.
    EXPECT_EQ(LinesOf(r.err), LinesOf(singleerr + summary));
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, Batch, testing::ValuesIn(kCommands));

TEST(BatchRun, AFailingFileHasItsLineAndTheOthersAreWritten) {
  TempDir dir;
  std::vector<std::string> inputs = WriteInputs(dir);
  WriteFileBytes(dir / "in/text.wav", ByteVector{'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o', '\n'});
  // The unreadable file goes third, between two.wav and three.wav, so inputs after a failure must
  // still be written.
  inputs.insert(inputs.begin() + 2, "in/text.wav");
  inputs.push_back("in/missing.wav");
  std::vector<std::string> args{"smooth", "--width", "8", "--jobs", "2", "--out-dir", "out"};
  args.insert(args.end(), inputs.begin(), inputs.end());
  const ProgramResult r = RunProgram("pcmsuite", args, "", dir.path());
  EXPECT_EQ(r.exitcode, 1);
  EXPECT_NE(r.err.find("pcmsuite: in/text.wav: cannot read: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("pcmsuite: in/missing.wav: cannot open: No such file or directory\n"), std::string::npos) << r.err;
  const std::string summary = "pcmsuite: 5 done, 2 failed\n";
  // Guards the unsigned subtraction in the next check.
  ASSERT_GE(r.err.size(), summary.size());
  EXPECT_EQ(r.err.substr(r.err.size() - summary.size()), summary) << "the summary ends the run";
  // Two error lines and the summary: the five good files add no line of their own.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3) << r.err;
  // Listing includes "." and "..". The exact set also shows that neither failed input leaves a
  // file behind.
  EXPECT_EQ(Listing(dir / "out"),
            (std::set<std::string>{".", "..", "one.wav", "two.wav", "three.wav", "four.wav", "five.wav"}));
}

// A command line given whole, names included, and the complete error text expected for it.
struct Refusal {
  std::vector<std::string> args;
  std::string line;
};

void PrintTo(const Refusal& c, std::ostream* os) {
  for (const std::string& a : c.args) *os << a << ' ';
}

// Names clash by what would be written, not by what is read: with --type flac, one.wav and
// one.aiff both become one.flac. In the --block case, 30000 s at 10000 Hz in two channels is
// 600000000 samples, over the limit, while the mono one.wav at 9000 Hz makes 270000000 and passes,
// so the line names two.wav.
const Refusal kRefusals[] = {
    {{"smooth", "-w", "4", "--out-dir", "out", "in/one.wav", "other/one.wav"},
     "pcmsuite: smooth: out/one.wav: both in/one.wav and other/one.wav would be written there; run them apart or to "
     "different folders (see pcmsuite smooth --help)\n"},
    {{"stretch", "--type", "flac", "-d", "out/", "in/one.wav", "other/one.aiff"},
     "pcmsuite: stretch: out/one.flac: both in/one.wav and other/one.aiff would be written there; run them apart or to "
     "different folders (see pcmsuite stretch --help)\n"},
    {{"bands", "-l", "2", "-d", "out", "in/one.wav", "other/one.wav"},
     "pcmsuite: bands: out/one.bands: both in/one.wav and other/one.wav would be written there; run them apart or to "
     "different folders (see pcmsuite bands --help)\n"},
    {{"gain", "in/one.wav", "in/two.wav", "out.wav"},
     "pcmsuite: gain: several inputs need --out-dir DIR (given 3 names) (see pcmsuite gain --help)\n"},
    {{"detail", "-w", "4", "-d", "out", "in/one.wav", "-"},
     "pcmsuite: detail: standard input cannot be one of the inputs of --out-dir or of several inputs (see pcmsuite "
     "detail --help)\n"},
    // A value judged at each input's rate: told once, before the folder is made (two.wav: stereo at 10 kHz).
    {{"gain", "--block", "30000s", "-d", "out", "in/one.wav", "in/two.wav"},
     "pcmsuite: gain: in/two.wav: --block: 30000s is 600000000 samples; give 1 to 536870912 (see pcmsuite gain --help)\n"},
    {{"smooth", "-w", "4", "--jobs", "0", "-d", "out", "in/one.wav"},
     "pcmsuite: smooth: --jobs: Value 0 not in range 1 to 1024 (see pcmsuite smooth --help)\n"},
};

class Refused : public testing::TestWithParam<Refusal> {};

TEST_P(Refused, OneUsageLineAndNothingCreated) {
  const Refusal& c = GetParam();
  TempDir dir;
  WriteInputs(dir);
  ASSERT_EQ(mkdir((dir / "other").c_str(), 0755), 0);
  WriteFileBytes(dir / "other/one.wav", ReadFileBytes(dir / "in/one.wav"));
  WriteFileBytes(dir / "other/one.aiff", ReadFileBytes(dir / "in/one.wav"));
  // Taken after all the set-up, so that whatever differs later comes from the run.
  const std::set<std::string> before = Listing(dir.path());
  const ProgramResult r = RunProgram("pcmsuite", c.args, "", dir.path());
  // A refused command line exits with 2, a run in which some file failed with 1.
  EXPECT_EQ(r.exitcode, 2);
  EXPECT_EQ(r.err, c.line);
  EXPECT_EQ(Listing(dir.path()), before) << "a file or folder was created";
  // The five inputs with "." and "..": nothing was put beside them either.
  EXPECT_EQ(Listing(dir / "in").size(), 7u);
}

INSTANTIATE_TEST_SUITE_P(Table, Refused, testing::ValuesIn(kRefusals));

}  // namespace
