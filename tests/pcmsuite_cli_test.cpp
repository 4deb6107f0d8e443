// pcmsuite end to end: the error table (exit code, the one line, nothing created, the input
// untouched), quiet runs, and real round trips through sox and ffmpeg in WAV, FLAC and AIFF at 8 to
// 96 kHz, mono and stereo, through pipes and files. The audio pcmsuite writes must decode to exactly
// the samples its transform gives for the decoded input. Without sox or ffmpeg the round trips are
// skipped and say why.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "arguments.h"
#include "command.h"
#include "files.h"
#include "sound_files.h"
#include "process.h"
#include "transforms.h"

namespace {

// Each row gives the arguments of one run in a fresh folder, and what that run must return. The
// relative names in the rows are the files the Errors test makes before the run.
struct ErrorCase {
  std::vector<std::string> args;
  int exitcode;
  std::string line;  // the whole standard error, or its start when `prefix`
  // Defaults to false, so a row with three values pins standard error in full. A row sets it where
  // the end of the line is left open.
  bool prefix = false;
};

// GoogleTest finds this overload through the argument's namespace and uses it to print a failing
// row as its command line. Without it the report would show the struct's raw bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) {
  for (const std::string& a : c.args) *os << a << ' ';
}

// Rows with exit code 2 are refused for their arguments, rows with exit code 1 for a file that
// cannot be used. nothere.wav, nothere.flac and nofolder are names the test never makes, so a new
// fixture must not take them.
const ErrorCase kErrors[] = {
    {{}, 2, "pcmsuite: usage: A subcommand is required (see pcmsuite --help)\n"},
    {{"frob", "in.wav"}, 2, "pcmsuite: usage: unknown command 'frob'", true},
    {{"smooth", "in.wav", "out.wav"}, 2, "pcmsuite: smooth: --width is required (see pcmsuite smooth --help)\n"},
    {{"smooth", "in.wav", "out.wav", "--width"}, 2, "pcmsuite: smooth: --width: 1 required COUNT|TIME missing (see pcmsuite smooth --help)\n"},
    {{"detail", "--width", "2x", "in.wav", "out.wav"}, 2,
     "pcmsuite: detail: --width: '2x' is neither a count nor a time like 2ms or 0.5s (see pcmsuite detail --help)\n"},
    {{"smooth", "-w", "4", "--end", "-3", "in.wav", "out.wav"}, 2, "pcmsuite: smooth: ", true},
    {{"gain", "--amplitude", "abc", "in.wav", "out.wav"}, 2, "pcmsuite: gain: --amplitude: 'abc' is not a number (see pcmsuite gain --help)\n"},
    {{"gain", "--max-gain", "nan", "in.wav", "out.wav"}, 2, "pcmsuite: gain: --max-gain: not a finite number (see pcmsuite gain --help)\n"},
    {{"bands", "in.wav"}, 2, "pcmsuite: bands: --levels is required (see pcmsuite bands --help)\n"},
    {{"bands", "--levels", "0", "in.wav"}, 2, "pcmsuite: bands: --levels: 0 is outside 1 to 10000 (see pcmsuite bands --help)\n"},
    {{"bands", "--levels", "2", "-"}, 2, "pcmsuite: bands: reading standard input, the layers need --out-dir (see pcmsuite bands --help)\n"},
    {{"smooth", "-w", "4", "--frob", "in.wav", "out.wav"}, 2, "pcmsuite: smooth: unknown option --frob (see pcmsuite smooth --help)\n"},
    {{"stretch", "in.wav"}, 2, "pcmsuite: stretch: OUTPUT is required (see pcmsuite stretch --help)\n"},
    {{"info"}, 2, "pcmsuite: info: INPUT is required (see pcmsuite info --help)\n"},
    {{"smooth", "-w", "4", "in.wav", "out.xyz"}, 2, "pcmsuite: smooth: out.xyz: no audio format known by that name's extension", true},
    {{"smooth", "-w", "4", "--type", "mp9", "-", "out.wav"}, 2, "pcmsuite: smooth: --type: unknown type 'mp9' (see pcmsuite smooth --help)\n"},
    {{"smooth", "-w", "4", "--channels", "0", "in.raw", "out.wav"}, 2,
     "pcmsuite: smooth: --channels: Value 0 not in range 1 to 1024 (see pcmsuite smooth --help)\n"},
    {{"smooth", "-w", "4", "nothere.wav", "out.wav"}, 1, "pcmsuite: nothere.wav: cannot open: No such file or directory\n"},
    {{"info", "nothere.flac"}, 1, "pcmsuite: nothere.flac: cannot open: No such file or directory\n"},
    {{"gain", "folder", "out.wav"}, 1, "pcmsuite: folder: cannot open: Is a directory\n"},
    {{"stretch", "text.wav", "out.wav"}, 1, "pcmsuite: text.wav: cannot read: ", true},
    {{"smooth", "-w", "4", "in.wav", "in.wav"}, 1, "pcmsuite: in.wav: is the input file (in.wav); write to another name\n"},
    {{"gain", "in.wav", "link.wav"}, 1, "pcmsuite: link.wav: is the input file (in.wav); write to another name\n"},
    {{"detail", "-w", "4", "in.wav", "hard.wav"}, 1, "pcmsuite: hard.wav: is the input file (in.wav); write to another name\n"},
    {{"smooth", "-w", "4", "in.wav", "nofolder/out.wav"}, 1, "pcmsuite: nofolder/out.wav: cannot create: No such file or directory\n"},
};

class Errors : public testing::TestWithParam<ErrorCase> {};

TEST_P(Errors, OneLineTheExitCodeAndNothingCreated) {
  const ErrorCase& c = GetParam();
  TempDir dir;
  // The 4000 bytes are 1000 stereo frames of 16 bits. The product is cut to its low 8 bits, so
  // byte 37 holds 259 - 256 = 3.
  ByteVector samples(4000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>(i * 7);
  const ByteVector wav = Wav(samples, 2, 8000);
  WriteFileBytes(dir / "in.wav", wav);
  WriteFileBytes(dir / "in.raw", samples);
  WriteFileBytes(dir / "text.wav", ByteVector{'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o', '\n'});
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
  // The target is relative, so it is resolved from the link's own folder and stays inside the
  // temporary one. Writing to link.wav would therefore write to in.wav.
  ASSERT_EQ(symlink("in.wav", (dir / "link.wav").c_str()), 0);
  // A hard link is a second name for the same file, with no path leading back to in.wav. That row
  // can only be refused by comparing the files themselves, not their names.
  ASSERT_EQ(link((dir / "in.wav").c_str(), (dir / "hard.wav").c_str()), 0);
  // Taken after the last fixture is made, so that a difference after the run comes from the run
  // alone.
  const std::set<std::string> before = Listing(dir.path());

  // Standard input is empty and the test's folder is the working directory. That lets the table
  // use short names and keeps the temporary path out of the expected lines.
  const ProgramResult r = RunProgram("pcmsuite", c.args, "", dir.path());
  EXPECT_EQ(r.exitcode, c.exitcode) << r.err;
  if (c.prefix) {
    // If standard error is shorter than the expected start, substr gives what there is and the
    // comparison fails. Since the rest of the text is not compared here, the newline count below
    // still holds the run to one line.
    EXPECT_EQ(r.err.substr(0, c.line.size()), c.line);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  } else {
    EXPECT_EQ(r.err, c.line);
  }
  EXPECT_EQ(r.out, "");
  // This compares names only. The contents of in.wav are checked next, which also covers a write
  // made through link.wav or hard.wav.
  EXPECT_EQ(Listing(dir.path()), before) << "a file was created";
  EXPECT_EQ(ReadFileBytes(dir / "in.wav"), wav);
  // An empty folder lists as "." and "..", hence 2. The listing of the outer folder does not
  // descend, so this one needs its own check.
  EXPECT_TRUE(Listing(dir / "folder").size() == 2);
}

// No name generator is given, so the cases are numbered in table order, and a row put in the
// middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Table, Errors, testing::ValuesIn(kErrors));

TEST(Pcmsuite, HelpAndVersionSucceedOnStandardOutput) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"--version"}, {"smooth", "--help"}, {"detail", "--help"}, {"gain", "--help"},
           {"bands", "--help"}, {"stretch", "--help"}, {"info", "--help"}}) {
    const ProgramResult r = RunProgram("pcmsuite", args);
    EXPECT_EQ(r.exitcode, 0) << args[0];
    EXPECT_FALSE(r.out.empty()) << args[0];
    EXPECT_EQ(r.err, "") << args[0];
  }
}

TEST(Pcmsuite, QuietRunsReplaceTheOutputWholeAndKeepItsMode) {
  TempDir dir;
  ByteVector samples(8000);
  // The i / 100 term shifts the pattern every 100 bytes. With i * 13 alone the bytes would repeat
  // every 256.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>(i * 13 + i / 100);
  WriteFileBytes(dir / "in.raw", samples);
  WriteFileBytes(dir / "out.raw", ByteVector{1, 2, 3});
  // The mode is set explicitly so that it does not depend on the umask. 0640 also differs from the
  // 0644 a new file usually gets, so an output replaced without carrying its mode over would show.
  ASSERT_EQ(chmod((dir / "out.raw").c_str(), 0640), 0);
  const ProgramResult r = RunProgram("pcmsuite", {"smooth", "--width", "10", "--channels", "2", "in.raw", "out.raw"}, "", dir.path());
  ASSERT_EQ(r.exitcode, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  // The expected bytes come from calling the transform in process with the same channels and
  // width. The default FrameRange matches a run without --start or --end. Equality also proves
  // that the three old bytes are gone.
  EXPECT_EQ(ReadFileBytes(dir / "out.raw"), SmoothChannels(Bytes(samples.data(), samples.size()), 2, 10, FrameRange{}));
  struct stat st {};
  ASSERT_EQ(stat((dir / "out.raw").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode carries beside the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // The listing includes names that begin with a dot, so a hidden temporary file would be seen
  // too.
  EXPECT_EQ(Listing(dir.path()), (std::set<std::string>{".", "..", "in.raw", "out.raw"})) << "a temporary file was left";
}

TEST(Pcmsuite, BandsWritesTheLayersInTheInputsFormatAndNoMap) {
  TempDir dir;
  // Odd bytes are the high halves of little-endian samples. The mask 0x1F limits a sample to
  // 0x1FFF = 8191, just under 32768 / 4 = 8192, and keeps it from being negative.
  ByteVector samples(6000);
  // Below a quarter of full scale: no cut passes it (nothing clipped to note).
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>(i % 2 ? ((i * i) >> 11) & 0x1F : (i * i) >> 3);
  WriteFileBytes(dir / "song.wav", Wav(samples, 2, 22050));
  // Without --out-dir the layers go to a folder named after the input, so song.wav gives
  // song.bands. Two levels give a cut for each and the output of the last one only.
  const ProgramResult r = RunProgram("pcmsuite", {"bands", "--levels", "2", "song.wav"}, "", dir.path());
  ASSERT_EQ(r.exitcode, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  // The layers, and the list of them that a later run's cleanup goes by.
  EXPECT_EQ(Listing(dir / "song.bands"),
            (std::set<std::string>{".", "..", "cut0.wav", "cut1.wav", "output1.wav", ".pcmsuite-layers"}));
  EXPECT_EQ(Listing(dir.path()), (std::set<std::string>{".", "..", "song.wav", "song.bands"}));
}

// ---------------------------------------------------------------------------------------------
// Round trips through sox and ffmpeg

struct Trip {
  std::string in;   // the source's extension, made by sox
  std::string out;  // the extension pcmsuite's output is stored in
  int rate;
  int channels;
  bool pipes;  // through pcmsuite's standard input and output, else file to file
  // Empty for file to file rows, where no other tool takes part in the run itself.
  std::string encoder;  // "sox" or "ffmpeg": the tool that feeds and stores a piped run
};

void PrintTo(const Trip& t, std::ostream* os) {
  *os << t.in << "->" << t.out << " " << t.rate << " Hz " << t.channels << "ch " << (t.pipes ? t.encoder + " pipes" : "files");
}

// A piped row passes through pcmsuite as WAV on both sides, and the extensions say what the outer
// tools read and store. In a file row pcmsuite reads and writes the two formats itself.
const Trip kTrips[] = {
    {"wav", "wav", 8000, 1, true, "sox"},     {"wav", "flac", 44100, 2, true, "sox"},
    {"flac", "aiff", 22050, 1, true, "sox"},  {"aiff", "wav", 96000, 2, true, "sox"},
    {"wav", "wav", 11025, 2, true, "ffmpeg"}, {"flac", "flac", 48000, 1, true, "ffmpeg"},
    {"aiff", "aiff", 16000, 2, true, "ffmpeg"}, {"wav", "aiff", 96000, 1, false, ""},
    {"flac", "wav", 8000, 2, false, ""},      {"aiff", "flac", 44100, 2, false, ""},
};

class RoundTrip : public testing::TestWithParam<Trip> {
 protected:
  // A skip raised in SetUp keeps the test body from running. Both tools are needed even for a row
  // that names one encoder, because every result is decoded by both.
  void SetUp() override {
    for (const char* tool : {"sox", "ffmpeg"})
      if (FindOnPath(tool).empty())
        GTEST_SKIP() << "pcmsuite round trips skipped: " << tool << " is not installed (Debian package " << tool
                     << "; .ci/run installs it)";
  }
  // ASSERT macros return without a value, so this helper has to be void. The command and its
  // standard error go into the failure message.
  void Must(const std::vector<std::string>& argv) {
    const CommandResult r = RunCommand(argv);
    ASSERT_EQ(r.exitcode, 0) << r.line << "\n" << r.err;
  }
  // The 16-bit little-endian samples of an audio file, as `tool` decodes them.
  ByteVector Decode(const std::string& tool, const std::string& file) {
    // One name per tool, reused when the same tool decodes the source and later the result. The
    // bytes are read back before returning, so the second decoding cannot disturb the first.
    const std::string raw = dir_ / ("decoded-" + tool + ".raw");
    if (tool == "sox") {
      // -D turns off sox's dither, whose added noise would spoil an exact comparison.
      Must({"sox", "-D", file, "-t", "raw", "-e", "signed-integer", "-b", "16", "-L", raw});
    } else {
      // -y is needed because the second decoding finds the raw file of the first. Without it
      // ffmpeg would refuse to overwrite.
      Must({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", file, "-f", "s16le", "-c:a", "pcm_s16le", raw});
    }
    return ReadFileBytes(raw);
  }
  TempDir dir_;
};

// Quotes a path for bash. The text must hold no single quote itself, since that would end the
// quoting early.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

TEST_P(RoundTrip, DecodesToTheTransformOfTheDecodedInput) {
  const Trip& t = GetParam();
  const std::string source = dir_ / ("source." + t.in), stored = dir_ / ("result." + t.out);
  // -R makes sox's random numbers repeat from run to run. The sweep stops at 3000 Hz, below the
  // 4000 Hz that the lowest rate in the table, 8000 Hz, can carry.
  Must({"sox", "-R", "-n", "-r", std::to_string(t.rate), "-b", "16", "-c", std::to_string(t.channels), source, "synth",
        "0.3", "sine", "60-3000", "tremolo", "5", "80", "vol", "0.8"});
  const ByteVector input = Decode("ffmpeg", source);
  // Guards against an empty source, with which the later comparisons would prove nothing. The
  // smallest row has 0.3 × 8000 mono frames of 2 bytes, 4800 bytes.
  ASSERT_GT(input.size(), 1000u);
  // The two decoders must agree on the source first, so that a later difference points at
  // pcmsuite's output or its storing.
  ASSERT_EQ(input, Decode("sox", source));

  const std::string bin = ProgramPath("pcmsuite");
  std::string line;
  if (!t.pipes) {
    line = Quote(bin) + " smooth --width 2ms " + Quote(source) + " " + Quote(stored);
  } else if (t.encoder == "sox") {
    // A pipe has no extension to tell the format by, so -t wav names it on both sides.
    line = "sox -D " + Quote(source) + " -t wav - | " + Quote(bin) + " smooth --width 2ms - - | sox -D -t wav - " + Quote(stored);
  } else {
    // The codec is named to keep 16-bit samples in each container: FLAC has its own, AIFF stores
    // big-endian samples and WAV little-endian ones.
    line = "ffmpeg -nostdin -loglevel error -i " + Quote(source) + " -c:a pcm_s16le -f wav - | " + Quote(bin) +
           " smooth --width 2ms - - | ffmpeg -nostdin -loglevel error -y -f wav -i - -c:a " +
           (t.out == "flac" ? "flac" : t.out == "aiff" ? "pcm_s16be" : "pcm_s16le") + " " + Quote(stored);
  }
  // With pipefail a failure at any stage fails the line. Otherwise only the last tool's exit code
  // would count.
  Must({"bash", "-o", "pipefail", "-c", line});

  bool raised = false;
  // Repeats the program's steps from time to width: round to the nearest frame, then make it even.
  // At 44100 Hz 88.2 gives 88, and at 11025 Hz 22.05 gives 22, both already even.
  const std::int64_t width = EvenWidth(std::llround(0.002 * t.rate), raised);
  const ByteVector expected = SmoothChannels(Bytes(input.data(), input.size()), t.channels, width, FrameRange{});
  EXPECT_EQ(Decode("sox", stored), expected) << line;
  EXPECT_EQ(Decode("ffmpeg", stored), expected) << line;
}

INSTANTIATE_TEST_SUITE_P(Table, RoundTrip, testing::ValuesIn(kTrips));

TEST(Pcmsuite, EveryCommandOnAPipeWritesAWavThatSoxReads) {
  if (FindOnPath("sox").empty()) GTEST_SKIP() << "pcmsuite pipe test skipped: sox is not installed (Debian package sox)";
  ByteVector samples(20000);
  std::mt19937 rng(5);
  samples = RandomStream(rng, samples.size());
  const ByteVector wav = Wav(samples, 2, 32000);
  // Built from iterators, so zero bytes in the audio do not end the string.
  const std::string in(wav.begin(), wav.end());
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"smooth", "-w", "8", "-", "-"}, {"detail", "-w", "8", "-", "-"}, {"gain", "-", "-"}, {"stretch", "-", "-"}}) {
    const ProgramResult r = RunProgram("pcmsuite", args, in);
    ASSERT_EQ(r.exitcode, 0) << args[0] << r.err;
    // The number of clipped samples is not pinned; only the start of the note, with "-" as the
    // input's name, and its ending are.
    if (args[0] == "gain" || args[0] == "detail") {  // random full-scale samples: the count of those clipped
      EXPECT_EQ(r.err.find("pcmsuite: -: "), 0u) << r.err;
      EXPECT_NE(r.err.find(" samples were clipped at full scale by the " + args[0] + "\n"), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err, "") << args[0];
    }
    TempDir dir;
    WriteFileBytes(dir / "out.wav", ByteVector(r.out.begin(), r.out.end()));
    // The stat effect prints its report on standard error, so that stream cannot be required to be
    // empty. Only a warning in it counts as a failure.
    const CommandResult stats = RunCommand({"sox", dir / "out.wav", "-n", "stat"});
    EXPECT_EQ(stats.exitcode, 0) << args[0] << stats.err;
    EXPECT_EQ(stats.err.find("WARN"), std::string::npos) << args[0] << stats.err;
  }
}

// The README's pipe on a 24-bit source sox made (a 24-bit FLAC, piped on as 24-bit WAV), and WAVs
// pcmsuite writes from it, to a file and to a pipe: sox and ffmpeg read each without a warning
// (the header is a plain WAV that announces its length), and the result stays 24-bit: the pipe's
// FLAC holds the samples of the same run from the file.
TEST(Pcmsuite, TheReadmePipeOnA24BitSourceAndWavsFromFlacReadWithoutAWarning) {
  for (const char* tool : {"sox", "ffmpeg"})
    if (FindOnPath(tool).empty()) GTEST_SKIP() << "24-bit pipe test skipped: " << tool << " is not installed";
  TempDir dir;
  // These two are quoted because they are pasted into shell lines. The sox call below takes its
  // arguments as a list and needs no quoting.
  const std::string bin = Quote(ProgramPath("pcmsuite")), in = Quote(dir / "in24.flac");
  const CommandResult made = RunCommand({"sox", "-R", "-n", "-r", "48000", "-b", "24", "-c", "2", dir / "in24.flac",
                                         "synth", "0.5", "sine", "440", "sine", "660-900", "vol", "0.5"});
  ASSERT_EQ(made.exitcode, 0) << made.err;
  // The order matters: the second line writes the out.wav that the last one reads. out.flac from
  // the first and out.wav from the second are compared after the loop.
  const std::vector<std::string> lines = {
      "sox " + in + " -t wav - | " + bin + " smooth --width 2ms - - | sox -t wav - " + Quote(dir / "out.flac"),
      bin + " smooth --width 2ms " + in + " " + Quote(dir / "out.wav") + " && sox " + Quote(dir / "out.wav") + " -n stats",
      bin + " smooth --width 2ms " + in + " - --type wav | sox -t wav - -n stats",
      bin + " smooth --width 2ms " + in + " - --type wav | ffmpeg -nostdin -hide_banner -loglevel warning -f wav -i - -f null -",
      "ffmpeg -nostdin -hide_banner -loglevel warning -i " + Quote(dir / "out.wav") + " -f null -",
  };
  for (const std::string& line : lines) {
    const CommandResult r = RunCommand({"bash", "-o", "pipefail", "-c", line});
    EXPECT_EQ(r.exitcode, 0) << line << "\n" << r.err;
    // No note from pcmsuite, and no warning from either reader (sox: "WARN ... Premature EOF",
    // ffmpeg: "... file may be invalid").
    EXPECT_EQ(r.err.find("pcmsuite:"), std::string::npos) << line << "\n" << r.err;
    // Both readers can warn and still exit with 0, so the exit code alone would not show a header
    // they find odd.
    for (const char* warning : {"WARN", "invalid", "Premature", "cannot"})
      EXPECT_EQ(r.err.find(warning), std::string::npos) << line << "\n" << r.err;
  }
  // 24 bits all the way: the pipe's FLAC holds the samples of the file run's WAV.
  const auto samples = [](const std::string& path, int& format) {
    // libsndfile wants the format field to be zero when a file is opened for reading, which the
    // braces ensure.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr) << path;
    // The lambda returns a value, so it cannot use ASSERT to stop. A file that fails to open gives
    // an empty vector instead, and the size check at the end fails too.
    std::vector<std::int32_t> values(file == nullptr ? 0 : static_cast<std::size_t>(info.frames * info.channels));
    if (file != nullptr) {
      // Counts frames, not single values, so the buffer holds frames × channels. libsndfile scales
      // samples to the full 32-bit range, which makes FLAC and WAV directly comparable.
      EXPECT_EQ(sf_readf_int(file, values.data(), info.frames), info.frames);
      sf_close(file);
    }
    // Keeps the sample encoding and drops the container, so one constant serves for both files.
    format = info.format & SF_FORMAT_SUBMASK;
    return values;
  };
  int piped = 0, filed = 0;
  const std::vector<std::int32_t> frompipe = samples(dir / "out.flac", piped), fromfile = samples(dir / "out.wav", filed);
  EXPECT_EQ(piped, SF_FORMAT_PCM_24);
  EXPECT_EQ(filed, SF_FORMAT_PCM_24);
  EXPECT_EQ(frompipe, fromfile);
  // 0.5 s at 48000 Hz in 2 channels is 48000 values. It also rules out two empty results that
  // would compare equal.
  EXPECT_EQ(frompipe.size(), 48000u);
}

}  // namespace
