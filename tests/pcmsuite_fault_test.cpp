// pcmsuite on bad files and bad places, end to end: each row a run that once reported success on
// a wrong or missing result, now one line and exit 1, or a note and a sound result. Shell rows
// set up the console (a closed or full standard output, standard error as the output). Then the
// bands folder (one run at a time, only this run's layers), times turned into frames, and a
// failure to get memory named, in process.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <map>
#include <new>
#include <set>

#include "arguments.h"
#include "command.h"
#include "commands.h"
#include "files.h"
#include "output_file.h"
#include "process.h"
#include "sound_files.h"

namespace {

ByteVector Tone(std::size_t samples) {
  std::vector<std::int16_t> values(samples);
  for (std::size_t i = 0; i < samples; ++i) values[i] = static_cast<std::int16_t>(8000 * std::sin(0.05 * static_cast<double>(i)));
  return Raw(values);
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// A WAV as written to a pipe with its length unknown: both sizes 0xFFFFFFFF.
ByteVector UnknownLength(ByteVector wav) {
  std::fill(wav.begin() + 4, wav.begin() + 8, 0xFF);
  std::fill(wav.begin() + 40, wav.begin() + 44, 0xFF);
  return wav;
}

std::set<std::string> Listing(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

// A run in the test's folder through the shell: `args` after the program, then `redirect`.
struct ShellCase {
  std::string name;
  std::string args;
  std::string redirect;
  int exitcode;
  std::string err;        // the whole of standard error
  std::string made = "";  // the file the run leaves (besides the inputs), when any
  std::string env = "";   // set for the run
};

void PrintTo(const ShellCase& c, std::ostream* os) { *os << c.name; }

const ShellCase kShellCases[] = {
    {"InfoToAFullOutput", "info mono.wav", "> /dev/full", 1, "pcmsuite: -: cannot write: No space left on device\n"},
    {"InfoToAClosedOutput", "info mono.wav", ">&-", 1, "pcmsuite: -: standard output is closed\n"},
    {"AudioToAClosedOutput", "smooth -w 20 mono.wav -", ">&-", 1, "pcmsuite: -: standard output is closed\n"},
    {"AudioToAFullOutput", "smooth -w 20 mono.wav -", "> /dev/full", 1, "pcmsuite: -: cannot write: No space left on device\n"},
    // The OGG encoder's libraries do not free an encoder whose header could not be written: a
    // leak checker would add its report to the line.
    {"OggToAFullOutput", "smooth -w 20 --type ogg mono.wav -", "> /dev/full", 1,
     "pcmsuite: -: cannot write: No space left on device\n", "", "ASAN_OPTIONS=detect_leaks=0"},
    {"AnOutputThatIsStandardError", "smooth -w 20 mono.wav /dev/stderr", "2>&1 >/dev/null | cat >&2", 1,
     "pcmsuite: /dev/stderr: is the console's output; console text would mix with the audio\n"},
    {"ATruncatedWav", "smooth -w 4 cut.wav out.wav", "", 0,
     "pcmsuite: cut.wav: the header announces 1000 frames; 400 were read (the file is cut short)\n", "out.wav"},
    {"AStartPastTheEnd", "gain --start 3e8s mono.wav out.wav", "", 0,
     "pcmsuite: --start: frame 13230000000000 lies past the end of mono.wav (1000 frames): nothing was changed\n",
     "out.wav"},
    // An 8 KB file of 1024 channels and a thousand-odd levels of a short file: refused before the
    // folder is made, not gigabytes of memory.
    {"BandsBeyondTheMemoryBudget", "bands --channels 1024 -l 2 noise.raw", "", 1,
     "pcmsuite: noise.raw: 2 levels of 1024 channels would take more than the 2048 MiB of memory bands may use (at "
     "most 1 level for 1024 channels)\n"},
    {"LevelsBeyondTheMemoryBudget", "bands -l 1025 mono.wav", "", 1,
     "pcmsuite: mono.wav: 1025 levels of 1 channel would take more than the 2048 MiB of memory bands may use (at "
     "most 1024 levels for 1 channel)\n"},
    {"APositionPastAnyStream", "gain --channels 1024 --rate 10000000 --start 1e9s noise.raw out.raw", "", 0,
     "pcmsuite: --start: frame 10000000000000000 lies past the end of noise.raw (4 frames): nothing was changed\n",
     "out.raw"},
    // Files and streams that once ended on a misleading line, or on none.
    {"AClosedStandardInput", "info -", "<&-", 1, "pcmsuite: -: standard input is closed\n"},
    {"ARateOfZero", "info rate0.wav", "", 1,
     "pcmsuite: rate0.wav: cannot read: the header gives a sample rate or a channel count of 0\n"},
    {"AWavOfUnknownLengthSavedToAFile", "smooth -w 4 unknown.wav out.wav", "", 0, "", "out.wav"},
    {"AReaderThatGoesAway", "smooth -w 4 long.wav -", "| true", 1, "pcmsuite: -: cannot write: Broken pipe\n"},
    {"ANameTooLong", "smooth -w 4 mono.wav " + std::string(300, 'n') + ".wav", "", 1,
     "pcmsuite: " + std::string(300, 'n') + ".wav: cannot create: File name too long\n"},
};

class ShellFaults : public testing::TestWithParam<ShellCase> {};

TEST_P(ShellFaults, OneLineAndTheExitCode) {
  const ShellCase& c = GetParam();
  TempDir dir;
  WriteFileBytes(dir / "mono.wav", Wav(Tone(1000), 1, 44100));
  WriteFileBytes(dir / "cut.wav", Wav(Tone(400), 1, 44100, 1000));
  WriteFileBytes(dir / "noise.raw", Tone(4 * 1024));
  WriteFileBytes(dir / "unknown.wav", UnknownLength(Wav(Tone(1000), 1, 44100)));
  ByteVector rate0 = Wav(Tone(100), 1, 44100);
  std::fill(rate0.begin() + 24, rate0.begin() + 28, 0);
  WriteFileBytes(dir / "rate0.wav", rate0);
  WriteFileBytes(dir / "long.wav", Wav(Tone(200000), 1, 44100));  // more than a pipe holds
  const std::set<std::string> before = Listing(dir.path());
  const std::string line =
      "cd " + Quoted(dir.path()) + " && " + c.env + " " + Quoted(ProgramPath("pcmsuite")) + " " + c.args + " " + c.redirect;
  // The exit code of the program, not of a pipe's last command.
  const CommandResult r = RunCommand({"bash", "-o", "pipefail", "-c", line});
  EXPECT_EQ(r.exitcode, c.exitcode) << line << "\n" << r.err;
  EXPECT_EQ(r.err, c.err) << line;
  std::set<std::string> after = Listing(dir.path());
  for (const std::string& name : before) after.erase(name);
  EXPECT_EQ(after, c.made.empty() ? std::set<std::string>{} : std::set<std::string>{c.made});
  // A start past the end leaves every sample as it was.
  if (c.name == "APositionPastAnyStream") {
    EXPECT_EQ(ReadFileBytes(dir / "out.raw"), ReadFileBytes(dir / "noise.raw"));
  } else if (c.name == "AStartPastTheEnd") {
    EXPECT_EQ(ReadFileBytes(dir / "out.wav"), ReadFileBytes(dir / "mono.wav"));
  }
}

INSTANTIATE_TEST_SUITE_P(Pcmsuite, ShellFaults, testing::ValuesIn(kShellCases),
                         [](const testing::TestParamInfo<ShellCase>& info) { return info.param.name; });

// An empty input gives a valid file of 0 frames in every format written, which replaces an
// older file of that name.
TEST(EmptyInput, EveryFormatIsAFileOfNoFrames) {
  TempDir dir;
  WriteFileBytes(dir / "empty.wav", Wav({}, 2, 44100));
  for (const char* extension : {"wav", "flac", "aiff", "ogg", "au", "caf", "w64", "rf64", "raw"}) {
    SCOPED_TRACE(extension);
    const std::string out = std::string("out.") + extension;
    WriteFileBytes(dir / out, ByteVector(100, 0x5A));
    const ProgramResult made = RunProgram("pcmsuite", {"smooth", "-w", "4", "empty.wav", out}, "", dir.path());
    EXPECT_EQ(made.exitcode, 0) << made.err;
    if (std::string(extension) == "raw") {
      EXPECT_EQ(ReadFileBytes(dir / out).size(), 0u);
      continue;
    }
    const ProgramResult info = RunProgram("pcmsuite", {"info", out}, "", dir.path());
    EXPECT_EQ(info.exitcode, 0) << info.err;
    EXPECT_NE(info.out.find("; 2 channels; 0 frames;"), std::string::npos) << info.out;
  }
}

// A FLAC file cut short: its header's count against the frames that could be decoded.
TEST(CutShort, AFlacSaysWhatItAnnouncedAndWhatWasRead) {
  TempDir dir;
  WriteFileBytes(dir / "long.wav", Wav(Tone(200000), 1, 44100));
  ASSERT_EQ(RunProgram("pcmsuite", {"smooth", "-w", "4", "long.wav", "long.flac"}, "", dir.path()).exitcode, 0);
  ByteVector flac = ReadFileBytes(dir / "long.flac");
  flac.resize(flac.size() / 2);
  WriteFileBytes(dir / "cut.flac", flac);
  const ProgramResult r = RunProgram("pcmsuite", {"info", "cut.flac"}, "", dir.path());
  EXPECT_EQ(r.exitcode, 0);
  EXPECT_EQ(r.err.rfind("pcmsuite: cut.flac: the header announces 200000 frames; ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(" were read (the file is cut short)\n"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
}

// A WAV of unknown length (0xFFFFFFFF sizes) gives every frame and no note, from a file or a pipe,
// as the same samples with their length told; and so does a pipe between two runs.
TEST(UnknownLength, ReadToTheEndFromAFileOrAPipe) {
  TempDir dir;
  const ByteVector samples = Tone(2 * 30000);
  WriteFileBytes(dir / "known.wav", Wav(samples, 2, 48000));
  WriteFileBytes(dir / "unknown.wav", UnknownLength(Wav(samples, 2, 48000)));
  const std::string suite = Quoted(ProgramPath("pcmsuite"));
  ASSERT_EQ(RunProgram("pcmsuite", {"smooth", "-w", "4", "known.wav", "once.wav"}, "", dir.path()).exitcode, 0);
  ASSERT_EQ(RunProgram("pcmsuite", {"smooth", "-w", "4", "once.wav", "twice.wav"}, "", dir.path()).exitcode, 0);
  const std::pair<std::string, std::string> rows[] = {
      {suite + " smooth -w 4 unknown.wav out.wav", "once.wav"},
      {"cat unknown.wav | " + suite + " smooth -w 4 - out.wav", "once.wav"},
      {"cat known.wav | " + suite + " smooth -w 4 - - | " + suite + " smooth -w 4 - out.wav", "twice.wav"},
  };
  for (const auto& [line, expected] : rows) {
    SCOPED_TRACE(line);
    const CommandResult r = RunCommand({"bash", "-o", "pipefail", "-c", "cd " + Quoted(dir.path()) + " && " + line});
    EXPECT_EQ(r.exitcode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFileBytes(dir / "out.wav"), ReadFileBytes(dir / expected));
  }
}

// Damaged files: a FLAC read on past the damage with a note counting the frames lost (as silence,
// so every later frame keeps its time); an MP3 whose decoder gives up ends on one line of this
// program's, none of the decoder's own.
TEST(DamagedFiles, ReadOnOrEndOnOneLineOfOurOwn) {
  TempDir dir;
  WriteFileBytes(dir / "long.wav", Wav(Tone(200000), 1, 44100));
  ASSERT_EQ(RunProgram("pcmsuite", {"smooth", "-w", "4", "long.wav", "long.flac"}, "", dir.path()).exitcode, 0);
  ByteVector flac = ReadFileBytes(dir / "long.flac");
  for (std::size_t i = flac.size() / 2; i < flac.size() / 2 + 200; ++i) flac[i] ^= 0x5A;
  WriteFileBytes(dir / "damaged.flac", flac);
  WriteWithSndfile(dir / "long.mp3", Tone(100000), 1, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III);
  ByteVector mp3 = ReadFileBytes(dir / "long.mp3");
  std::mt19937 rng(3);
  for (std::size_t i = mp3.size() / 3; i < mp3.size() / 3 + 3000; ++i) mp3[i] = static_cast<std::uint8_t>(rng());
  WriteFileBytes(dir / "damaged.mp3", mp3);

  const ProgramResult f = RunProgram("pcmsuite", {"info", "damaged.flac"}, "", dir.path());
  EXPECT_EQ(f.exitcode, 0) << f.err;
  EXPECT_NE(f.out.find("; 200000 frames;"), std::string::npos) << f.out;
  const std::string prefix = "pcmsuite: damaged.flac: ";
  ASSERT_EQ(f.err.rfind(prefix, 0), 0u) << f.err;
  const long lost = std::strtol(f.err.c_str() + prefix.size(), nullptr, 10);
  EXPECT_GT(lost, 0);
  EXPECT_LE(lost, 8192) << "at most the blocks the damage touches";
  EXPECT_EQ(f.err, prefix + std::to_string(lost) + " frames could not be decoded (the file is damaged there) and were read as silence\n");

  const ProgramResult m = RunProgram("pcmsuite", {"info", "damaged.mp3"}, "", dir.path());
  EXPECT_EQ(m.exitcode, 1);
  EXPECT_EQ(m.err.rfind("pcmsuite: damaged.mp3: cannot read: the stream is damaged after frame ", 0), 0u) << m.err;
  EXPECT_EQ(std::count(m.err.begin(), m.err.end(), '\n'), 1) << m.err;
}

// ---------------------------------------------------------------------------------------------
// The bands folder

class BandsFolder : public testing::Test {
 protected:
  void SetUp() override { WriteFileBytes(dir / "st.wav", Wav(Tone(4000), 2, 44100)); }
  ProgramResult Bands(const std::vector<std::string>& options, const std::string& folder) {
    std::vector<std::string> args{"bands"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"-d", folder, "st.wav"});
    return RunProgram("pcmsuite", args, "", dir.path());
  }
  TempDir dir;
};

TEST_F(BandsFolder, ALaterRunLeavesOnlyItsLayersAndEveryOtherFile) {
  ASSERT_EQ(Bands({"-l", "5", "--keep-outputs"}, "bd").exitcode, 0);
  // Files the suite did not write: a layer name (cut7.flac) too.
  WriteFileBytes(dir / "bd/cut7.flac", {1});
  for (const char* other : {"notes.txt", "cut9.txt", "output.wav", "cut1x.wav", "mix.wav"}) WriteFileBytes(dir / "bd/" + other, {2});
  const ProgramResult r = Bands({"-l", "2"}, "bd");
  EXPECT_EQ(r.exitcode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Listing(dir / "bd"), (std::set<std::string>{"cut0.wav", "cut1.wav", "output1.wav", "cut7.flac", "notes.txt",
                                                         "cut9.txt", "output.wav", "cut1x.wav", "mix.wav"}));
}

TEST_F(BandsFolder, AFolderAnotherRunHoldsIsLeftAlone) {
  ASSERT_EQ(mkdir((dir / "cc").c_str(), 0755), 0);
  WriteFileBytes(dir / "cc/cut0.wav", {7});
  const int held = open((dir / "cc").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const ProgramResult r = Bands({"-l", "3"}, "cc");
  close(held);
  EXPECT_EQ(r.exitcode, 1);
  EXPECT_EQ(r.err, "pcmsuite: cc: another run is writing layers in this folder\n");
  EXPECT_EQ(Listing(dir / "cc"), std::set<std::string>{"cut0.wav"});
  EXPECT_EQ(ReadFileBytes(dir / "cc/cut0.wav"), ByteVector{7});
}

// Another user's link planted in a shared sticky folder is not followed to make the layer folder
// (nothing is made where it points); the runner's own link is.
TEST_F(BandsFolder, APlantedLinkInASharedFolderIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "shared folder skipped: planting another user's link needs root";
  TempDir elsewhere;
  ASSERT_EQ(mkdir((dir / "shared").c_str(), 01777), 0);
  ASSERT_EQ(chmod((dir / "shared").c_str(), 01777), 0);
  ASSERT_EQ(symlink(elsewhere.path().c_str(), (dir / "shared/planted").c_str()), 0);
  ASSERT_EQ(lchown((dir / "shared/planted").c_str(), 12345, 12345), 0);
  for (const std::string folder : {"shared/planted", "shared/planted/sub/deeper"}) {
    const ProgramResult r = Bands({"-l", "2"}, folder);
    EXPECT_EQ(r.exitcode, 1) << folder;
    EXPECT_EQ(r.err, "pcmsuite: " + folder + ": cannot create: Permission denied\n");
    EXPECT_EQ(Listing(elsewhere.path()), std::set<std::string>{}) << folder;
  }
  ASSERT_EQ(symlink(elsewhere.path().c_str(), (dir / "shared/mine").c_str()), 0);
  const ProgramResult r = Bands({"-l", "2"}, "shared/mine/sub");
  EXPECT_EQ(r.exitcode, 0) << r.err;
  EXPECT_EQ(Listing(elsewhere / "sub"), (std::set<std::string>{"cut0.wav", "cut1.wav", "output1.wav"}));
}

// An output name too long for the system is told before anything is read.
TEST(OutputName, TooLongIsToldBeforeTheRun) {
  std::string reason;
  EXPECT_FALSE(CheckOutputName("dir/" + std::string(NAME_MAX + 1, 'n'), reason));
  EXPECT_EQ(reason, "cannot create: File name too long");
  for (const std::string& name : {std::string("-"), "dir/" + std::string(NAME_MAX, 'n'), std::string("out.wav")})
    EXPECT_TRUE(CheckOutputName(name, reason)) << name;
}

TEST_F(BandsFolder, MissingFoldersAreMade) {
  const ProgramResult r = Bands({"-l", "2"}, "a/b/c");
  EXPECT_EQ(r.exitcode, 0) << r.err;
  EXPECT_EQ(Listing(dir / "a/b/c"), (std::set<std::string>{"cut0.wav", "cut1.wav", "output1.wav"}));
  WriteFileBytes(dir / "file", {1});
  const ProgramResult blocked = Bands({"-l", "2"}, "file/d");
  EXPECT_EQ(blocked.exitcode, 1);
  EXPECT_EQ(blocked.err, "pcmsuite: file/d: cannot create: Not a directory\n");
}

// What the cleanup of an earlier run's layers may remove, through the shell: `setup` (with $P the
// program) makes the folder L, then `run` is one bands run into it. The input is never removed,
// whatever name reaches it, and only layers a run of the suite wrote go.
struct LayerCleanupCase {
  std::string name;
  std::string setup;
  std::string run;
  std::set<std::string> left;  // L's files after the run
  std::string intact = "";     // a file of L whose bytes the run leaves as they were
  std::string err = "";        // a line the run prints
};

void PrintTo(const LayerCleanupCase& c, std::ostream* os) { *os << c.name; }

const std::string kEightLayers = "$P bands -l 8 -d L st.wav && ";

const LayerCleanupCase kLayerCleanupCases[] = {
    {"ALinkedInputThatIsALayer", kEightLayers + "ln -s L/cut7.wav in.wav", "bands -l 1 -d L in.wav",
     {"cut0.wav", "output0.wav", "cut7.wav"}, "cut7.wav"},
    {"ALinkInTheFolderToAnInputThatIsALayer", kEightLayers + "ln -s cut7.wav L/in.wav", "bands -l 1 -d L L/in.wav",
     {"cut0.wav", "output0.wav", "cut7.wav", "in.wav"}, "cut7.wav"},
    {"StandardInputThatIsALayer", kEightLayers + "true", "bands -l 1 -d L - < L/cut7.wav",
     {"cut0.wav", "output0.wav", "cut7.wav"}, "cut7.wav"},
    {"DevStdinThatIsALayer", kEightLayers + "true", "bands -l 1 -d L /dev/stdin < L/cut6.wav",
     {"cut0.wav", "output0.wav", "cut6.wav"}, "cut6.wav"},
    {"AProcDescriptorThatIsALayer", kEightLayers + "true", "bands -l 1 -d L /proc/self/fd/3 3< L/cut5.wav",
     {"cut0.wav", "output0.wav", "cut5.wav"}, "cut5.wav"},
    {"AHardLinkedInputThatIsALayer", kEightLayers + "ln L/cut4.wav in.wav", "bands -l 1 -d L in.wav",
     {"cut0.wav", "output0.wav", "cut4.wav"}, "cut4.wav"},
    {"AUsersOwnCuts", "mkdir L && cp st.wav L/cut1.wav && cp st.wav L/cut2.wav && cp st.wav L/output3.flac",
     "bands -l 1 -d L st.wav", {"cut0.wav", "output0.wav", "cut1.wav", "cut2.wav", "output3.flac"}, "cut2.wav"},
    {"AUsersFilePutInPlaceOfAnEarlierLayer", "$P bands -l 3 -d L st.wav && cp st.wav L/new && mv L/new L/cut2.wav",
     "bands -l 1 -d L st.wav", {"cut0.wav", "output0.wav", "cut2.wav"}, "cut2.wav"},
    {"AnEarlierRunsLayersGoAndAreNamed", "$P bands -l 3 --keep-outputs -d L st.wav", "bands -l 2 --verbose -d L st.wav",
     {"cut0.wav", "cut1.wav", "output1.wav"}, "", "pcmsuite: L/output0.wav: removed: a layer of the earlier run\n"},
    {"AnEarlierRunInAnotherFormat", "$P bands -l 3 --type flac -d L - < st.wav", "bands -l 1 -d L st.wav",
     {"cut0.wav", "output0.wav"}},
    {"AListThatIsALink", "mkdir L && echo keep > notes.txt && ln -s ../notes.txt L/.pcmsuite-layers",
     "bands -l 1 -d L st.wav", {"cut0.wav", "output0.wav"}, "",
     "pcmsuite: L/.pcmsuite-layers: cannot list the layers written: not a regular file\n"},
    {"AListedNameOutsideTheFolder", "mkdir L && echo \"$(stat -c %i st.wav) ../st.wav\" > L/.pcmsuite-layers",
     "bands -l 1 -d L st.wav", {"cut0.wav", "output0.wav"}},
};

class LayerCleanup : public testing::TestWithParam<LayerCleanupCase> {};

TEST_P(LayerCleanup, RemovesOnlyWhatTheSuiteWroteAndNeverTheInput) {
  const LayerCleanupCase& c = GetParam();
  TempDir dir;
  WriteFileBytes(dir / "st.wav", Wav(Tone(4000), 2, 44100));
  const std::string cd = "cd " + Quoted(dir.path()) + " && P=" + Quoted(ProgramPath("pcmsuite")) + " && ";
  const CommandResult setup = RunCommand(std::vector<std::string>{"bash", "-c", cd + c.setup});
  ASSERT_EQ(setup.exitcode, 0) << c.setup << "\n" << setup.err;
  const ByteVector before = c.intact.empty() ? ByteVector{} : ReadFileBytes(dir / "L/" + c.intact);
  const CommandResult r = RunCommand(std::vector<std::string>{"bash", "-c", cd + "$P " + c.run});
  EXPECT_EQ(r.exitcode, 0) << c.run << "\n" << r.err;
  EXPECT_EQ(Listing(dir / "L"), c.left) << c.run;
  if (!c.intact.empty()) {
    EXPECT_EQ(ReadFileBytes(dir / "L/" + c.intact), before) << c.intact;
  }
  EXPECT_TRUE(FileExists(dir / "st.wav"));
  if (c.name == "AListThatIsALink") {
    EXPECT_EQ(ReadFileBytes(dir / "notes.txt"), (ByteVector{'k', 'e', 'e', 'p', '\n'}));
  }
  if (!c.err.empty()) {
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Pcmsuite, LayerCleanup, testing::ValuesIn(kLayerCleanupCases),
                         [](const testing::TestParamInfo<LayerCleanupCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// Times to frames: rounded to the nearest frame, at rates where a truncation would differ.

struct TimeCase {
  const char* text;
  int rate;
  std::int64_t frames;
};

TEST(TimesToFrames, RoundedToTheNearestFrame) {
  const TimeCase cases[] = {
      {"5ms", 44100, 221},   // 220.5
      {"2ms", 44100, 88},    // 88.2
      {"1.5ms", 1000, 2},    // 1.5
      {"0.3s", 11025, 3308}, // 3307.5
      {"0.7ms", 44100, 31},  // 30.87
      {"1s", 2147483647, 2147483647},
      {"1e9s", 2147483647, 2147483647000000000},  // the largest time at the largest rate
      {"40", 44100, 40},
  };
  for (const TimeCase& c : cases) {
    const auto value = ParseCountOrTime(c.text);
    ASSERT_TRUE(value) << c.text;
    EXPECT_EQ(value->At(c.rate), c.frames) << c.text << " at " << c.rate << " Hz";
  }
}

// The same through the program: a time gives the output of its rounded count.
TEST(TimesToFrames, TheProgramUsesTheRoundedCount) {
  TempDir dir;
  WriteFileBytes(dir / "in.wav", Wav(Tone(3000), 1, 44100));
  const auto run = [&](std::vector<std::string> args) {
    args.insert(args.end(), {"in.wav", "out.wav"});
    EXPECT_EQ(RunProgram("pcmsuite", args, "", dir.path()).exitcode, 0);
    return ReadFileBytes(dir / "out.wav");
  };
  // 5 ms at 44.1 kHz is 220.5 samples: 221, raised to 222 (220 if truncated).
  EXPECT_EQ(run({"smooth", "--width", "5ms"}), run({"smooth", "--width", "222"}));
  EXPECT_NE(run({"smooth", "--width", "5ms"}), run({"smooth", "--width", "220"}));
  EXPECT_EQ(run({"smooth", "--width", "16", "--start", "5ms"}), run({"smooth", "--width", "16", "--start", "221"}));
  EXPECT_NE(run({"smooth", "--width", "16", "--start", "5ms"}), run({"smooth", "--width", "16", "--start", "220"}));
}

// ---------------------------------------------------------------------------------------------
// Memory: a run whose allocation fails ends with a line naming it, not in silence.

// Fails to get memory on the first write of a WAV output (written by the suite's own code).
class NoMemoryIo final : public FileIo {
 public:
  ssize_t Write(int, const std::string&, const std::uint8_t*, std::size_t) override { throw std::bad_alloc(); }
};

TEST(OutOfMemory, TheRunEndsWithALine) {
  TempDir dir;
  WriteFileBytes(dir / "in.wav", Wav(Tone(100), 1, 44100));
  struct Row {
    std::string command;
    std::string line;
  };
  for (const Row& row : {Row{"smooth", "cannot run smooth: out of memory"}, Row{"bands", "cannot run bands: out of memory"}}) {
    CommandSettings s = row.command == "smooth" ? SettingsOf("smooth", {{"width", "4"}}) : SettingsOf("bands", {{"levels", "2"}});
    s.input = dir / "in.wav";
    s.output = dir / "out.wav";
    s.outdir = dir / "layers";
    NoMemoryIo io;
    testing::internal::CaptureStderr();
    const int code = RunCommand(s, io);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 1);
    EXPECT_EQ(err, "pcmsuite: " + s.input + ": " + row.line + "\n");
    EXPECT_FALSE(FileExists(dir / "out.wav"));
  }
}

}  // namespace
