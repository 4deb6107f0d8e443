// The install rules and the Debian package of this build: the five programs and their manual pages land
// where `man` and the shell find them, the installed programs run, every page renders without a groff
// warning and documents every option letter that its program's usage text names. The package carries
// Debian's documents (copyright, compressed changelog and pages), passes lintian, and pcmsuite's bash
// completion completes its commands, options and file names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "command.h"
#include "files.h"
#include "process.h"

namespace {

const char* const kPrograms[] = {"pcmsmooth", "pcmdetail", "pcmgain", "pcmbands", "pcmstretch"};

// The build directory of these tests: the programs are in its bin/.
std::string BuildDir() {
  std::string bin = ProgramPath("pcmsmooth");
  bin = bin.substr(0, bin.rfind('/'));
  return bin.substr(0, bin.rfind('/'));
}

std::string ReadText(const std::string& path) {
  const ByteVector bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// The lines of `text`, without their line ends.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The programs this build made: the five, and pcmsuite where it is built.
std::vector<std::string> BuiltPrograms() {
  std::vector<std::string> programs(std::begin(kPrograms), std::end(kPrograms));
  if (FileExists(BuildDir() + "/bin/pcmsuite")) programs.push_back("pcmsuite");
  return programs;
}

// The relative targets of the picture links `![text](target)` in a Markdown text.
std::vector<std::string> PictureLinks(const std::string& markdown) {
  std::vector<std::string> targets;
  for (std::size_t at = markdown.find("!["); at != std::string::npos; at = markdown.find("![", at + 2)) {
    const std::size_t open = markdown.find("](", at), close = markdown.find(')', open);
    if (open == std::string::npos || close == std::string::npos) break;
    const std::string target = markdown.substr(open + 2, close - open - 2);
    if (target.find("://") == std::string::npos) targets.push_back(target);
  }
  return targets;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The option letters a usage text names, such as "-z" in "-z <bytes width>": the words of two characters,
// a dash and a letter.
std::set<std::string> UsageOptions(const std::string& usage) {
  std::set<std::string> options;
  std::istringstream words(usage);
  std::string word;
  while (words >> word)
    if (word.size() == 2 && word[0] == '-' && std::isalpha(static_cast<unsigned char>(word[1]))) options.insert(word);
  return options;
}

// The path of the package that cpack reports as generated, or "".
std::string GeneratedPackage(const std::string& cpackoutput) {
  const std::string before = "package: ", after = " generated";
  const std::size_t end = cpackoutput.find(".deb" + after);
  if (end == std::string::npos) return "";
  const std::size_t start = cpackoutput.rfind(before, end);
  if (start == std::string::npos) return "";
  return cpackoutput.substr(start + before.size(), end + 4 - start - before.size());
}

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    const CommandResult r = RunCommand({"cmake", "--install", BuildDir(), "--prefix", prefix_.path()});
    ASSERT_EQ(r.exitcode, 0) << r.line << "\n" << r.out << r.err;
  }
  std::string Page(const std::string& program) const { return prefix_ / ("share/man/man1/" + program + ".1"); }
  std::string Doc(const std::string& name) const { return prefix_ / ("share/doc/pcmsuite/" + name); }

  TempDir prefix_;
};

TEST_F(Install, PutsEachProgramAndItsPageInPlace) {
  for (const std::string program : kPrograms) {
    SCOPED_TRACE(program);
    const std::string installed = prefix_ / ("bin/" + program);
    ASSERT_EQ(access(installed.c_str(), X_OK), 0) << installed;
    ASSERT_TRUE(FileExists(Page(program)));
    // The installed copy runs: without arguments it prints its usage text and ends with 1.
    const CommandResult r = RunCommand({installed});
    EXPECT_EQ(r.exitcode, 1);
    EXPECT_NE(r.err.find("usage:"), std::string::npos) << r.err;
  }
}

TEST_F(Install, PutsTheDocumentsAndCompletionInPlace) {
  EXPECT_EQ(ReadText(Doc("copyright")), ReadText(PCM_SOURCE_DIR "/packaging/copyright"));
  EXPECT_EQ(ReadText(Doc("changelog")), ReadText(PCM_SOURCE_DIR "/packaging/changelog"));
  // Every picture the installed README shows is installed where its link points.
  const std::vector<std::string> pictures = PictureLinks(ReadText(Doc("README.md")));
  EXPECT_FALSE(pictures.empty());
  for (const std::string& picture : pictures) EXPECT_TRUE(FileExists(Doc(picture))) << picture;
  // The completion comes with the program it completes.
  EXPECT_EQ(FileExists(prefix_ / "share/bash-completion/completions/pcmsuite"), FileExists(prefix_ / "bin/pcmsuite"));
}

TEST_F(Install, EveryPageRendersAndNamesEveryOptionOfItsUsage) {
  if (FindOnPath("groff").empty()) GTEST_SKIP() << "manual pages skipped: groff is not installed";
  for (const std::string program : kPrograms) {
    SCOPED_TRACE(program);
    const CommandResult render = RunCommand({"groff", "-man", "-ww", "-z", Page(program)});
    EXPECT_EQ(render.exitcode, 0);
    EXPECT_EQ(render.err, "") << "groff warnings";

    const std::string page = ReadText(Page(program));
    EXPECT_NE(page.find(".TH " + Upper(program) + " 1 "), std::string::npos);
    for (const char* section : {".SH SYNOPSIS", ".SH OPTIONS", ".SH EXIT STATUS", ".SH EXAMPLES"})
      EXPECT_NE(page.find(section), std::string::npos) << section;

    const std::set<std::string> options = UsageOptions(RunProgram(program, {}).err);
    EXPECT_GE(options.size(), 3u);
    for (const std::string& option : options)
      EXPECT_NE(page.find("\\" + option), std::string::npos) << option << " is in the usage text but not the page";
  }
}

// The long options a help text names, such as "--width" in "-w,--width TEXT".
std::set<std::string> LongOptions(const std::string& help) {
  std::set<std::string> options;
  std::istringstream words(help);
  std::string word;
  while (words >> word) {
    const std::size_t at = word.find("--");
    if (at == std::string::npos || at + 2 >= word.size() || !std::isalpha(static_cast<unsigned char>(word[at + 2]))) continue;
    std::string option = word.substr(at);
    option = option.substr(0, option.find_first_not_of("-abcdefghijklmnopqrstuvwxyz", 2));
    options.insert(option);
  }
  return options;
}

TEST_F(Install, PutsPcmsuiteAndAPageNamingEveryOptionOfEveryCommand) {
  const std::string installed = prefix_ / "bin/pcmsuite";
  ASSERT_EQ(access(installed.c_str(), X_OK), 0) << installed;
  ASSERT_TRUE(FileExists(Page("pcmsuite")));
  EXPECT_EQ(RunCommand({installed, "--version"}).exitcode, 0);
  const std::string page = ReadText(Page("pcmsuite"));
  if (!FindOnPath("groff").empty()) {
    const CommandResult render = RunCommand({"groff", "-man", "-ww", "-z", Page("pcmsuite")});
    EXPECT_EQ(render.exitcode, 0);
    EXPECT_EQ(render.err, "") << "groff warnings";
  }
  for (const char* command : {"smooth", "detail", "gain", "bands", "stretch", "info"}) {
    EXPECT_NE(page.find(std::string(".B ") + command), std::string::npos) << command;
    const CommandResult help = RunCommand({installed, command, "--help"});
    ASSERT_EQ(help.exitcode, 0) << command;
    for (std::string option : LongOptions(help.out)) {
      std::string escaped;
      for (char c : option) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
      EXPECT_NE(page.find(escaped), std::string::npos) << command << " " << option;
    }
  }
}

// The package of this build, made once for all its tests, and its files unpacked.
class Package : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* tool : {"cpack", "dpkg-deb", "gzip"})
      if (FindOnPath(tool).empty()) {
        skipped_ = std::string("package skipped: ") + tool + " is not installed";
        return;
      }
    out_ = new TempDir;
    const CommandResult pack =
        RunCommand({"cpack", "-G", "DEB", "--config", BuildDir() + "/CPackConfig.cmake", "-B", out_->path()});
    deb_ = GeneratedPackage(pack.out);
    if (pack.exitcode != 0 || !FileExists(deb_)) {
      failure_ = pack.line + "\n" + pack.out + pack.err;
      return;
    }
    const CommandResult unpack = RunCommand({"dpkg-deb", "-x", deb_, *out_ / "root"});
    if (unpack.exitcode != 0) failure_ = unpack.line + "\n" + unpack.err;
  }
  static void TearDownTestSuite() {
    delete out_;
    out_ = nullptr;
  }
  void SetUp() override {
    if (!skipped_.empty()) GTEST_SKIP() << skipped_;
    ASSERT_EQ(failure_, "");
  }
  static std::string Unpacked(const std::string& path) { return *out_ / ("root/" + path); }

  // A file the package holds compressed as `gzip -9n` makes it: no name, no time stamp, best compression
  // (the header's flags, time and extra-flags bytes), and `plain` when decompressed.
  static void ExpectGzippedCopy(const std::string& path, const std::string& plain) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(FileExists(Unpacked(path)));
    const ByteVector gz = ReadFileBytes(Unpacked(path));
    ASSERT_GE(gz.size(), 10u);
    EXPECT_EQ(gz[0], 0x1f);
    EXPECT_EQ(gz[1], 0x8b);
    EXPECT_EQ(gz[3] & 0x08, 0) << "a file name is stored";
    EXPECT_EQ(gz[4] | gz[5] | gz[6] | gz[7], 0) << "a time stamp is stored";
    EXPECT_EQ(gz[8], 2) << "not compressed at the best level";
    EXPECT_EQ(RunCommand({"gzip", "-dc", Unpacked(path)}).out, ReadText(plain));
  }

  static inline std::string skipped_, failure_, deb_;
  static inline TempDir* out_ = nullptr;
};

TEST_F(Package, HoldsTheProgramsPagesAndDocuments) {
  for (const std::string& program : BuiltPrograms()) {
    SCOPED_TRACE(program);
    EXPECT_TRUE(FileExists(Unpacked("usr/bin/" + program)));
    ExpectGzippedCopy("usr/share/man/man1/" + program + ".1.gz", PCM_SOURCE_DIR "/man/" + program + ".1");
  }
  ExpectGzippedCopy("usr/share/doc/pcmsuite/changelog.gz", PCM_SOURCE_DIR "/packaging/changelog");
  EXPECT_EQ(ReadText(Unpacked("usr/share/doc/pcmsuite/copyright")), ReadText(PCM_SOURCE_DIR "/packaging/copyright"));
  for (const std::string& picture : PictureLinks(ReadText(Unpacked("usr/share/doc/pcmsuite/README.md"))))
    EXPECT_TRUE(FileExists(Unpacked("usr/share/doc/pcmsuite/" + picture))) << picture;
  EXPECT_EQ(FileExists(Unpacked("usr/share/bash-completion/completions/pcmsuite")),
            FileExists(Unpacked("usr/bin/pcmsuite")));

  const CommandResult control = RunCommand({"dpkg-deb", "-f", deb_, "Package", "Depends"});
  EXPECT_NE(control.out.find("Package: pcmsuite"), std::string::npos) << control.out;
  EXPECT_NE(control.out.find("libstdc++"), std::string::npos) << control.out;
  if (FileExists(Unpacked("usr/bin/pcmsuite"))) {
    EXPECT_NE(control.out.find("libsndfile"), std::string::npos) << control.out;
  }
}

TEST_F(Package, DescriptionHasAParagraphPerProgramInEightyColumns) {
  const std::string description = RunCommand({"dpkg-deb", "-f", deb_, "Description"}).out;
  for (const std::string& line : Lines(description)) EXPECT_LE(line.size(), 80u) << line;
  for (const std::string& program : BuiltPrograms())
    EXPECT_NE(description.find("\n " + program + " "), std::string::npos) << program << " has no paragraph";
  if (FileExists(Unpacked("usr/bin/pcmsuite"))) {
    EXPECT_NE(description.find("libsndfile (LGPL"), std::string::npos) << description;
  }
}

TEST_F(Package, PassesLintianWithoutErrorOrWarning) {
  if (FindOnPath("lintian").empty()) GTEST_SKIP() << "lintian check skipped: lintian is not installed";
  const CommandResult lint = RunCommand({"lintian", "--fail-on", "error,warning", deb_});
  EXPECT_EQ(lint.exitcode, 0) << lint.line << "\n" << lint.out << lint.err;
  for (const std::string& line : Lines(lint.out))
    EXPECT_FALSE(line.starts_with("E: ") || line.starts_with("W: ")) << line;
}

// Runs pcmsuite's completion function as bash runs it for a line of `words` whose last one is being
// completed, in the directory `workdir`, with the built pcmsuite first on the PATH (the completion
// asks it for its words), and returns the candidates it offers, sorted.
std::vector<std::string> CompletionsFor(const std::vector<std::string>& words, const std::string& workdir) {
  static const char* const kDriver = R"(
source "$1" || exit 1
cd "$2" || exit 1
PATH="$3:$PATH"
shift 3
registration=$(complete -p pcmsuite) || exit 1
function=${registration##*-F }
function=${function%% *}
COMP_WORDS=("$@")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE="${COMP_WORDS[*]}"
COMP_POINT=${#COMP_LINE}
"$function" pcmsuite "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
for reply in "${COMPREPLY[@]}"; do printf '%s\n' "$reply"; done
)";
  const std::string program = ProgramPath("pcmsuite");
  std::vector<std::string> argv = {"bash", "-c", kDriver, "bash", PCM_SOURCE_DIR "/completion/pcmsuite.bash", workdir,
                                   program.substr(0, program.rfind('/'))};
  argv.insert(argv.end(), words.begin(), words.end());
  const CommandResult r = RunCommand(argv);
  EXPECT_EQ(r.exitcode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> candidates = Lines(r.out);
  std::sort(candidates.begin(), candidates.end());
  return candidates;
}

TEST(Completion, FileIsValidBash) {
  const CommandResult r = RunCommand({"bash", "-n", PCM_SOURCE_DIR "/completion/pcmsuite.bash"});
  EXPECT_EQ(r.exitcode, 0) << r.err;
}

TEST(Completion, OffersCommandsOptionsValuesAndFiles) {
  TempDir dir;
  for (const char* file : {"take one.wav", "take.raw", "other.wav"}) WriteFileBytes(dir / file, {});
  ASSERT_EQ(RunCommand({"mkdir", dir / "out"}).exitcode, 0);

  using Words = std::vector<std::string>;
  const struct {
    Words line, expected;
  } cases[] = {
      {{"pcmsuite", "sm"}, {"smooth"}},
      {{"pcmsuite", ""}, {"bands", "detail", "gain", "info", "smooth", "stretch"}},
      {{"pcmsuite", "--type", "raw", "st"}, {"stretch"}},
      {{"pcmsuite", "--v"}, {"--version"}},
      {{"pcmsuite", "gain", "--m"}, {"--max-gain"}},
      {{"pcmsuite", "bands", "--k"}, {"--keep-outputs"}},
      {{"pcmsuite", "detail", "--width", "40", "--s"}, {"--start"}},
      {{"pcmsuite", "smooth", "--type", "f"}, {"flac"}},
      {{"pcmsuite", "smooth", "--type", "=", "w"}, {"w64", "wav"}},
      {{"pcmsuite", "smooth", "--width", ""}, {}},
      {{"pcmsuite", "gain", "-a", ""}, {}},
      {{"pcmsuite", "info", "ta"}, {"take one.wav", "take.raw"}},
      {{"pcmsuite", "smooth", "--width", "2ms", "take.raw", "o"}, {"other.wav", "out"}},
      {{"pcmsuite", "bands", "--out-dir", "o"}, {"out"}},
      {{"pcmsuite", "bands", "-l", "3", "-d", "o"}, {"out"}},
      // A chain: the effect after the last ':' is the one completed.
      {{"pcmsuite", "smooth", "-w", "4", ":", "st"}, {"stretch"}},
      {{"pcmsuite", "smooth", "-w", "4", ":", "stretch", "--f"}, {"--factor"}},
      {{"pcmsuite", "gain", ":", "detail", "--width", "4", ":", "bands", "--l"}, {"--levels"}},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& word : c.line) line += word + " ";
    EXPECT_EQ(CompletionsFor(c.line, dir.path()), c.expected) << line;
  }
}

}  // namespace
