// pcmsuite's chains: effects joined by a lone ':' give, byte for byte, what the same effects give
// as separate runs one after another, whether the input is a file (read twice for a first
// whole-stream effect) or a pipe (held while it is measured), with each whole-stream effect
// first, in the middle and last; a wrong chain is refused with one line, exit 2, nothing made.
#include <gtest/gtest.h>

#include <random>

#include "process.h"
#include "sound_files.h"

namespace {

using Words = std::vector<std::string>;

// A stereo recording of loud and quiet stretches and silence, with some noise.
ByteVector Recording(std::size_t frames) {
  std::mt19937 random(5);
  ByteVector bytes(frames * 4);
  for (std::size_t i = 0; i < frames * 2; ++i) {
    const double t = static_cast<double>(i / 2) / 8000.0;
    const double loud = (i / 2 / 3000) % 3 == 0 ? 0.02 : 0.6;
    const int noise = std::uniform_int_distribution<int>(-200, 200)(random);
    const auto v = static_cast<std::int16_t>(loud * 30000 * std::sin(2 * 3.14159265 * (i % 2 ? 220 : 330) * t) + noise);
    bytes[2 * i] = static_cast<std::uint8_t>(v & 0xFF);
    bytes[2 * i + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
  }
  return bytes;
}

// The effects of a chain, each with its options.
std::vector<Words> EffectsOf(const Words& chain) {
  std::vector<Words> effects(1);
  for (const std::string& word : chain) {
    if (word == ":") {
      effects.emplace_back();
    } else {
      effects.back().push_back(word);
    }
  }
  return effects;
}

Words With(Words words, const std::vector<std::string>& more) {
  words.insert(words.end(), more.begin(), more.end());
  return words;
}

const Words kChains[] = {
    {"smooth", "--width", "12", ":", "detail", "--width", "40"},
    {"gain", "--max-gain", "12", ":", "smooth", "--width", "8"},                      // a figure first
    {"smooth", "--width", "8", ":", "gain", ":", "detail", "--width", "30"},          // in the middle
    {"detail", "--width", "50", ":", "stretch", "--factor", "1.5"},                   // last
    {"stretch", ":", "gain", "--block", "300", ":", "stretch", "--factor", "0.5"},    // first, middle, last
    {"smooth", "--width", "2ms", "--start", "1000", ":", "gain", "--amplitude", "0.7"},
};

class Chains : public testing::TestWithParam<Words> {};

TEST_P(Chains, EqualTheEffectsRunOneAfterAnother) {
  const Words& chain = GetParam();
  TempDir dir;
  WriteFileBytes(dir / "in.wav", Wav(Recording(20000), 2, 8000));
  // One after another, through files.
  std::string previous = dir / "in.wav";
  const std::vector<Words> effects = EffectsOf(chain);
  for (std::size_t i = 0; i < effects.size(); ++i) {
    const std::string next = dir / ("step" + std::to_string(i) + (i + 1 == effects.size() ? ".raw" : ".wav"));
    const ProgramResult r = RunProgram("pcmsuite", With(effects[i], {previous, next}));
    ASSERT_EQ(r.exitcode, 0) << r.err;
    previous = next;
  }
  const ByteVector expected = ReadFileBytes(previous);
  ASSERT_FALSE(expected.empty());
  // The chain from the file, and from a pipe.
  const ProgramResult fromfile = RunProgram("pcmsuite", With(chain, {dir / "in.wav", dir / "chain.raw"}));
  ASSERT_EQ(fromfile.exitcode, 0) << fromfile.err;
  EXPECT_EQ(ReadFileBytes(dir / "chain.raw"), expected);
  const ByteVector wav = ReadFileBytes(dir / "in.wav");
  const ProgramResult frompipe =
      RunProgram("pcmsuite", With(chain, {"-", dir / "piped.raw"}), std::string(wav.begin(), wav.end()));
  ASSERT_EQ(frompipe.exitcode, 0) << frompipe.err;
  EXPECT_EQ(ReadFileBytes(dir / "piped.raw"), expected);
}

INSTANTIATE_TEST_SUITE_P(Table, Chains, testing::ValuesIn(kChains));

// A chain that ends in bands writes the layers of the chain's output.
TEST(Chain, EndingInBandsLayersTheChainsOutput) {
  TempDir dir;
  WriteFileBytes(dir / "in.wav", Wav(Recording(6000), 2, 8000));
  ASSERT_EQ(RunProgram("pcmsuite", {"gain", dir / "in.wav", dir / "even.wav"}).exitcode, 0);
  ASSERT_EQ(RunProgram("pcmsuite", {"bands", "--levels", "2", "--out-dir", dir / "apart", dir / "even.wav"}).exitcode, 0);
  const ProgramResult r =
      RunProgram("pcmsuite", {"gain", ":", "bands", "--levels", "2", "--out-dir", dir / "chained", dir / "in.wav"});
  ASSERT_EQ(r.exitcode, 0) << r.err;
  for (const char* layer : {"cut0.wav", "cut1.wav", "output1.wav"})
    EXPECT_EQ(ReadFileBytes(dir / (std::string("chained/") + layer)), ReadFileBytes(dir / (std::string("apart/") + layer))) << layer;
}

// Notes name the effect they come from.
TEST(Chain, NotesNameTheirEffect) {
  TempDir dir;
  WriteFileBytes(dir / "in.wav", Wav(Recording(6000), 2, 8000));
  const ProgramResult r = RunProgram("pcmsuite", {"smooth", "--width", "8", ":", "detail", "--width", "7", dir / "in.wav",
                                                  dir / "out.wav"});
  ASSERT_EQ(r.exitcode, 0) << r.err;
  EXPECT_EQ(r.err, "pcmsuite: detail: --width: 7 samples raised to 8: the half window must be whole samples\n");
}

struct WrongChain {
  Words args;
  std::string line;
};

const WrongChain kWrongChains[] = {
    {{"smooth", "-w", "4", ":", "frob", "in.wav", "out.wav"},
     "pcmsuite: usage: 'frob' after ':' is no effect; the effects are smooth, detail, gain, bands, stretch (see pcmsuite --help)\n"},
    {{"bands", "--levels", "2", ":", "smooth", "-w", "4", "in.wav", "out.wav"},
     "pcmsuite: bands: bands writes layers: it can only end a chain (see pcmsuite bands --help)\n"},
    {{":", "smooth", "-w", "4", "in.wav", "out.wav"},
     "pcmsuite: usage: a chain joins effects with a lone ':', and cannot begin or end with one (see pcmsuite --help)\n"},
    {{"smooth", "-w", "4", "in.wav", "out.wav", ":"},
     "pcmsuite: usage: a chain joins effects with a lone ':', and cannot begin or end with one (see pcmsuite --help)\n"},
    {{"smooth", "-w", "4", ":", ":", "stretch", "in.wav", "out.wav"},
     "pcmsuite: usage: a chain joins effects with a lone ':', and cannot begin or end with one (see pcmsuite --help)\n"},
    {{"smooth", "--factor", "2", ":", "stretch", "in.wav", "out.wav"},
     "pcmsuite: smooth: unknown option --factor (see pcmsuite smooth --help)\n"},
    {{"smooth", "-w", "4", "in.wav", ":", "stretch", "out.wav"},
     "pcmsuite: smooth: the files of a chain go after its last effect (see pcmsuite smooth --help)\n"},
    {{"smooth", "-w", "4", "--rate", "8000", ":", "stretch", "--rate", "8000", "in.wav", "out.wav"},
     "pcmsuite: stretch: --rate is the whole chain's: give it once (see pcmsuite stretch --help)\n"},
    {{"gain", ":", "smooth", "--width", "0", "in.wav", "out.wav"},
     "pcmsuite: smooth: --width: 0 is outside 1 to 1099511627776 (see pcmsuite smooth --help)\n"},
    {{"smooth", "-w", "4", ":", "info", "in.wav"},
     "pcmsuite: info: info is no effect: it cannot be part of a chain (see pcmsuite info --help)\n"},
};

class WrongChains : public testing::TestWithParam<WrongChain> {};

TEST_P(WrongChains, OneLineExitTwoNothingMade) {
  const WrongChain& c = GetParam();
  TempDir dir;
  WriteFileBytes(dir / "in.wav", Wav(Recording(100), 2, 8000));
  const ProgramResult r = RunProgram("pcmsuite", c.args, "", dir.path());
  EXPECT_EQ(r.exitcode, 2);
  EXPECT_EQ(r.err, c.line);
  EXPECT_FALSE(FileExists(dir / "out.wav"));
}

INSTANTIATE_TEST_SUITE_P(Table, WrongChains, testing::ValuesIn(kWrongChains));

}  // namespace

namespace {

// A chain whose output cannot be written stops with one line: every effect's thread ends, wherever
// the chain's whole-stream effects hold their input.
TEST(Chain, AFailedWriteStopsEveryEffect) {
  TempDir dir;
  WriteFileBytes(dir / "in.wav", Wav(Recording(60000), 2, 8000));
  for (const Words& chain : {Words{"smooth", "-w", "8", ":", "detail", "-w", "40"},
                             Words{"smooth", "-w", "8", ":", "gain", ":", "stretch"},
                             Words{"stretch", ":", "smooth", "-w", "8", ":", "gain"}}) {
    const ProgramResult r = RunProgram("pcmsuite", With(chain, {"--type", "raw", dir / "in.wav", "/dev/full"}));
    EXPECT_EQ(r.exitcode, 1) << chain[0];
    EXPECT_EQ(r.err, "pcmsuite: /dev/full: cannot write: No space left on device\n") << chain[0];
  }
}

}  // namespace
