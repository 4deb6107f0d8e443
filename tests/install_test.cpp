// The install rules and the Debian package of this build: the five programs and their manual pages land
// where `man` and the shell find them, the installed programs run, every page renders without a groff
// warning and documents every option letter that its program's usage text names.
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <set>
#include <string>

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

TEST(Package, DebianPackageHoldsTheProgramsAndPages) {
  for (const char* tool : {"cpack", "dpkg-deb"})
    if (FindOnPath(tool).empty()) GTEST_SKIP() << "package skipped: " << tool << " is not installed";
  TempDir out;
  const CommandResult pack =
      RunCommand({"cpack", "-G", "DEB", "--config", BuildDir() + "/CPackConfig.cmake", "-B", out.path()});
  ASSERT_EQ(pack.exitcode, 0) << pack.line << "\n" << pack.out << pack.err;
  const std::string deb = GeneratedPackage(pack.out);
  ASSERT_TRUE(FileExists(deb)) << pack.out;

  const CommandResult contents = RunCommand({"dpkg-deb", "-c", deb});
  ASSERT_EQ(contents.exitcode, 0) << contents.err;
  for (const std::string program : kPrograms) {
    EXPECT_NE(contents.out.find("./usr/bin/" + program + "\n"), std::string::npos) << program;
    EXPECT_NE(contents.out.find("./usr/share/man/man1/" + program + ".1\n"), std::string::npos) << program;
  }
  EXPECT_NE(contents.out.find("./usr/bin/pcmsuite\n"), std::string::npos);
  EXPECT_NE(contents.out.find("./usr/share/man/man1/pcmsuite.1\n"), std::string::npos);
  const CommandResult control = RunCommand({"dpkg-deb", "-f", deb, "Package", "Depends"});
  if (!FindOnPath("dpkg-shlibdeps").empty()) {
    EXPECT_NE(control.out.find("libsndfile1"), std::string::npos) << control.out;
  }
  EXPECT_NE(control.out.find("Package: pcmsuite"), std::string::npos) << control.out;
  EXPECT_NE(control.out.find("libstdc++"), std::string::npos) << control.out;
}

}  // namespace
