/*
 * Checks how the option scanner treats prefixes, letter case, values, help and unknown words. A
 * helper turns a list of words into an argument vector, scans it with a small table that fills a
 * fresh settings record, and returns that record with the scan's result and the captured error
 * text. The tests compare these with what the words should give.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options.h"
#include "tool.h"

namespace {

const Tool kTestTool{"pcmtest", "PcmTest", "%s usage:\n"};

struct Settings {
  std::string input, output;
  std::int32_t width = 0, start = 0;
  float amplitude = 0.0f;
  bool flag = false;
  int stopcalls = 0;
};

struct ScanResult {
  Settings settings;
  int returned;
  std::string err;
};

// Scans `words` with a table like the programs': -i -o names, -z integer that stops the scan at
// 7, -s integer, -a real, -n flag.
ScanResult Scan(std::vector<std::string> words) {
  Settings s;
  const OptionSpec table[] = {
      NameOption('i', &s.input),
      NameOption('o', &s.output),
      IntegerOption('z', &s.width,
                    [&s] {
                      // The value is stored before the hook runs, so the hook can judge the new
                      // width.
                      ++s.stopcalls;
                      return s.width == 7 ? ScanStep::Stop : ScanStep::Continue;
                    }),
      IntegerOption('s', &s.start),
      RealOption('a', &s.amplitude),
      FlagOption('n', [&s] {
        s.flag = true;
        return ScanStep::Continue;
      }),
  };
  words.insert(words.begin(), "prog");
  std::vector<char*> argv;
  // These pointers refer to the strings in `words`, so "prog" has to be inserted before this loop;
  // a later insert could leave them dangling.
  for (std::string& w : words) argv.push_back(w.data());
  testing::internal::CaptureStderr();
  const int returned = ScanOptions(kTestTool, static_cast<int>(argv.size()), argv.data(), table);
  return ScanResult{s, returned, testing::internal::GetCapturedStderr()};
}

TEST(OptionScan, NamesLettersAndPrefixes) {
  const ScanResult r = Scan({"-input", "in.raw", "/O", "out.raw", "stray", "-N"});
  EXPECT_EQ(r.settings.input, "in.raw");
  EXPECT_EQ(r.settings.output, "out.raw");
  EXPECT_TRUE(r.settings.flag);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.returned, 0);
}

TEST(OptionScan, UsageUnknownAndHelp) {
  struct Case {
    std::vector<std::string> words;
    std::string err;
  };
  // Help is matched as a whole word, so -h and -helpme are unknown. Neither an unknown option nor
  // the usage text ends the scan.
  const Case cases[] = {
      {{"-?"}, "prog usage:\n"},
      {{"/?"}, "prog usage:\n"},
      {{"-HELP"}, "prog usage:\n"},
      {{"/help"}, "prog usage:\n"},
      {{"-h"}, "unknown option -h\n"},
      {{"-helpme"}, "unknown option -helpme\n"},
      {{"-"}, "unknown option -\n"},
      {{"/"}, "unknown option /\n"},
      {{"-q", "-?", "-x"}, "unknown option -q\nprog usage:\nunknown option -x\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Scan(c.words).err, c.err) << c.words[0];
}

TEST(OptionScan, IntegerValues) {
  struct Case {
    std::vector<std::string> words;
    std::int32_t start;
    std::string err;
  };
  // A value with a dash is stored and then looked at again as an option, so -100 gives both a
  // result and a message. In -s100 the digits are not taken as the value, which has to be the next
  // word.
  const Case cases[] = {
      {{"-s", "100"}, 100, ""},
      {{"-s", "12abc"}, 12, ""},
      {{"-s", " +7"}, 7, ""},
      {{"-s", "abc"}, 0, ""},
      {{"-s", "5", "-s", "9"}, 9, ""},
      {{"-s", "-100"}, -100, "unknown option -100\n"},
      {{"-s", "-2147483648"}, INT32_MIN, "unknown option -2147483648\n"},
      {{"-s", "2147483647"}, INT32_MAX, ""},
      {{"-s", "2147483648"}, 0, "pcmtest: -s: value out of range: 2147483648\n"},
      {{"-s", "99999999999999999999"}, 0, "pcmtest: -s: value out of range: 99999999999999999999\n"},
      {{"-s", "4", "-s"}, 4, "pcmtest: -s: missing value\n"},
      {{"-s100"}, 0, "pcmtest: -s100: missing value\n"},
  };
  for (const Case& c : cases) {
    const ScanResult r = Scan(c.words);
    EXPECT_EQ(r.settings.start, c.start) << c.words[1];
    EXPECT_EQ(r.err, c.err) << c.words[1];
  }
}

TEST(OptionScan, RealValues) {
  EXPECT_FLOAT_EQ(Scan({"-a", "0.25"}).settings.amplitude, 0.25f);
  EXPECT_FLOAT_EQ(Scan({"-a", "1e-1x"}).settings.amplitude, 0.1f);
  EXPECT_FLOAT_EQ(Scan({"-a", "x"}).settings.amplitude, 0.0f);
  EXPECT_FLOAT_EQ(Scan({"-A", "-1"}).settings.amplitude, -1.0f);
}

TEST(OptionScan, AHookCanEndTheScan) {
  // The hook stops at 7, so -i is not reached and its name stays empty; a scan that runs to its
  // end returns 0 instead.
  const ScanResult r = Scan({"-z", "7", "-i", "in.raw"});
  EXPECT_EQ(r.returned, 1);
  EXPECT_EQ(r.settings.input, "");
  EXPECT_EQ(r.settings.width, 7);
}

TEST(OptionScan, AMissingValueStillRunsTheHook) {
  const ScanResult r = Scan({"-z"});
  EXPECT_EQ(r.settings.stopcalls, 1);
  EXPECT_EQ(r.err, "pcmtest: -z: missing value\n");
}

TEST(OptionScan, LongNamesAreKeptWhole) {
  const std::string name(1000, 'n');
  EXPECT_EQ(Scan({"-i", name}).settings.input, name);
}

}  // namespace
