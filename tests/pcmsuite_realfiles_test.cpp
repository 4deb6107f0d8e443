// pcmsuite on real files end to end: text tags carried to every output that holds them (band
// layers too) and shown by info; a RAW input's missing rate; gain's 20 dB ceiling by default and
// the RAW program's result with --max-gain none, --block, the clipping note and the amplitude
// range; stretch --factor; unknown options named with what was meant.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sndfile.h>

#include <cmath>
#include <random>

#include "files.h"
#include "command.h"
#include "process.h"
#include "transforms.h"

namespace {

using Tags = std::vector<std::pair<int, std::string>>;

// TagsOf walks this list, so its order is the order in which tags are compared and in which info
// is expected to print them. A tag added here must also be added to the text expected of info
// below.
const Tags kTags = {{SF_STR_TITLE, "A title"}, {SF_STR_ARTIST, "Someone"}, {SF_STR_DATE, "2024"}, {SF_STR_COMMENT, "said twice"}};

// The values are interleaved, channels samples to a frame. The function returns void because
// ASSERT_NE leaves it with a bare return; that ends only this helper, and the calling test goes
// on.
void WriteTagged(const std::string& path, int format, const std::vector<std::int16_t>& values, int channels, int rate,
                 const Tags& tags) {
  SF_INFO info{};
  info.channels = channels;
  info.samplerate = rate;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  // The tags are set before any sample is written, because a container such as FLAC keeps them
  // ahead of its audio.
  for (const auto& [id, text] : tags) sf_set_string(file, id, text.c_str());
  // sf_writef_short counts frames, not samples: 8000 values in two channels would be 4000 frames.
  sf_writef_short(file, values.data(), static_cast<sf_count_t>(values.size()) / channels);
  sf_close(file);
}

// Gives the file's tags in kTags order, whatever order the container stores them in, so one ==
// against kTags catches both a missing tag and a changed text. A file that cannot be opened fails
// the test and gives an empty list; EXPECT_NE is used because ASSERT_NE cannot return from a
// function with a result.
Tags TagsOf(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
  Tags tags;
  if (file == nullptr) return tags;
  for (const auto& [id, text] : kTags)
    if (const char* got = sf_get_string(file, id)) tags.emplace_back(id, got);
  // libsndfile owns the texts it hands out, so they have to be copied into strings before the file
  // is closed.
  sf_close(file);
  return tags;
}

// One channel, starting at phase zero, with amplitude 1.0 meaning 32767: an amplitude of 0.9 peaks
// near 29490. An amplitude above 1 would not fit the 16-bit cast.
std::vector<std::int16_t> Sine(std::size_t frames, double amplitude, double hz, int rate) {
  std::vector<std::int16_t> v(frames);
  for (std::size_t i = 0; i < frames; ++i)
    v[i] = static_cast<std::int16_t>(std::lround(amplitude * 32767.0 * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate)));
  return v;
}

TEST(PcmsuiteRealFiles, TagsGoToEveryOutputThatHoldsThemAndInfoShowsThem) {
  TempDir dir;
  const std::vector<std::int16_t> sine = Sine(8000, 0.5, 440, 8000);
  WriteTagged(dir / "in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, sine, 1, 8000, kTags);
  WriteTagged(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, sine, 1, 8000, kTags);
  // The names are relative because each run has the temporary folder as its working directory.
  // out.flac is written by smooth and then again by stretch, so the tags read from it below are
  // those carried from in.wav into another container.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"smooth", "-w", "4", "in.flac", "out.flac"}, {"smooth", "-w", "4", "in.wav", "out.wav"},
           {"gain", "in.flac", "out.ogg"}, {"stretch", "in.wav", "out.flac"}, {"bands", "--levels", "2", "in.flac"}}) {
    const ProgramResult r = RunProgram("pcmsuite", args, "", dir.path());
    ASSERT_EQ(r.exitcode, 0) << r.err;
  }
  // Without --out-dir, bands puts its layers in a folder named after the input: for two levels,
  // both cuts and the last smoothed output.
  for (const char* out : {"out.flac", "out.wav", "out.ogg", "in.bands/cut0.flac", "in.bands/cut1.flac", "in.bands/output1.flac"})
    EXPECT_EQ(TagsOf(dir / out), kTags) << out;
  // The newline and two spaces before each name require every tag on a line of its own, with
  // nothing between them.
  const ProgramResult info = RunProgram("pcmsuite", {"info", "out.wav"}, "", dir.path());
  EXPECT_NE(info.out.find("\n  title: A title\n  artist: Someone\n  date: 2024\n  comment: said twice\n"), std::string::npos)
      << info.out;
  // Without tags a WAV output stays the plain one written here (a 44-byte header).
  WriteTagged(dir / "plain.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, sine, 1, 8000, {});
  ASSERT_EQ(RunProgram("pcmsuite", {"smooth", "-w", "4", "plain.wav", "plainout.wav"}, "", dir.path()).exitcode, 0);
  // One channel of 16 bits takes 2 bytes a sample, so 8000 samples give 16044 bytes. An extra
  // chunk, such as an empty tag list, would make the file longer.
  EXPECT_EQ(ReadFileBytes(dir / "plainout.wav").size(), 44 + 2 * sine.size());
}

// A tag's text cannot forge lines or send the terminal a command: info writes its control
// characters as escapes.
TEST(PcmsuiteRealFiles, InfoEscapesTheControlCharactersOfTags) {
  TempDir dir;
  const std::vector<std::int16_t> sine = Sine(800, 0.5, 440, 8000);
  // The title holds a line break followed by text that looks like a line of info's own, and the
  // comment holds an escape byte, a tab and a backslash.
  WriteTagged(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, sine, 1, 8000,
              {{SF_STR_TITLE, "one\nin.wav: 48000 Hz"}, {SF_STR_COMMENT, "red \x1b[31m\tand back\\"}});
  const ProgramResult info = RunProgram("pcmsuite", {"info", "in.wav"}, "", dir.path());
  ASSERT_EQ(info.exitcode, 0) << info.err;
  // The backslash itself is doubled, so a tag that really contains a backslash and an n reads
  // differently from one with a line break.
  EXPECT_NE(info.out.find("\n  title: one\\nin.wav: 48000 Hz\n  comment: red \\x1b[31m\\tand back\\\\\n"), std::string::npos)
      << info.out;
  EXPECT_EQ(info.out.find('\x1b'), std::string::npos);
}

// info names each file's sample format beside its container: what the run will convert is seen
// before it runs.
TEST(PcmsuiteRealFiles, InfoShowsTheSampleFormat) {
  TempDir dir;
  const std::vector<std::int16_t> sine = Sine(800, 0.5, 440, 8000);
  // This list and kinds below are matched by index, so an entry added to one needs its partner at
  // the same place in the other.
  const std::vector<std::pair<std::string, int>> files = {
      {"wav16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},     {"wav24.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24},
      {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},      {"flac24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
      {"aiff32.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_32},
  };
  // The comma before and the semicolon after make the sample format a whole field of the line, not
  // part of a longer word.
  const std::vector<std::string> kinds = {", Signed 16 bit PCM;", ", Signed 24 bit PCM;", ", 32 bit float;",
                                          ", Signed 24 bit PCM;", ", Signed 32 bit PCM;"};
  for (std::size_t i = 0; i < files.size(); ++i) {
    // libsndfile converts the 16-bit values to each file's format. Only the format shown is
    // checked here, so what the samples become does not matter.
    WriteTagged(dir / files[i].first, files[i].second, sine, 1, 8000, {});
    const ProgramResult info = RunProgram("pcmsuite", {"info", files[i].first}, "", dir.path());
    ASSERT_EQ(info.exitcode, 0) << info.err;
    EXPECT_NE(info.out.find(files[i].first + ": "), std::string::npos) << info.out;
    EXPECT_NE(info.out.find(kinds[i]), std::string::npos) << info.out;
  }
}

// --type names the format written to a pipe by name, whatever the name's extension.
TEST(PcmsuiteRealFiles, TypeNamesTheFormatOfAFifoOutput) {
  TempDir dir;
  WriteTagged(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, Sine(800, 0.5, 440, 8000), 1, 8000, {});
  // The pipe's name ends in .wav while --type says raw, so the two disagree and the result shows
  // which one wins.
  ASSERT_EQ(mkfifo((dir / "out.wav").c_str(), 0600), 0);
  // cat is started in the background first, since opening a FIFO for writing blocks until
  // something opens it for reading. The final wait keeps the shell alive until cat has finished
  // writing got, whose size is read next.
  const CommandResult r = RunCommand({"bash", "-c", "cd '" + dir.path() + "' && { cat out.wav > got & " + ProgramPath("pcmsuite") +
                                                     " smooth -w 4 --type raw in.wav out.wav; wait; }"});
  ASSERT_EQ(r.exitcode, 0) << r.err;
  // 800 samples of 2 bytes are 1600; a WAV header would add at least 44.
  EXPECT_EQ(ReadFileBytes(dir / "got").size(), 1600u) << "RAW samples, no WAV header";
}

// A command line, and whether it must be turned down for want of a rate.
struct RateCase {
  std::vector<std::string> args;
  bool refused;
};

TEST(PcmsuiteRealFiles, ARawInputNeedsARateForATimeOrAContainer) {
  TempDir dir;
  std::mt19937 rng(3);
  WriteFileBytes(dir / "in.raw", RandomStream(rng, 4000));
  // A rate is needed to turn a time such as 2ms into frames, or to fill the header of a WAV or
  // FLAC output; RAW to RAW with counts needs none, and --rate settles both. The refused cases
  // must stay ahead of the accepted ones: all share one folder, and the check that no output
  // exists would otherwise find an out.raw or out.wav left by an accepted run.
  const RateCase cases[] = {
      {{"smooth", "--width", "2ms", "in.raw", "out.wav"}, true},
      {{"smooth", "--width", "40", "in.raw", "out.wav"}, true},
      {{"smooth", "--width", "2ms", "in.raw", "out.raw"}, true},
      {{"gain", "--start", "0.1s", "in.raw", "out.raw"}, true},
      {{"gain", "--block", "50ms", "in.raw", "out.raw"}, true},
      {{"stretch", "in.raw", "out.flac"}, true},
      {{"detail", "--width", "40", "--out-dir", "o", "--type", "wav", "in.raw"}, true},
      {{"bands", "--levels", "2", "--type", "wav", "--out-dir", "b", "in.raw"}, false},  // bands writes a named input's format
      {{"smooth", "--width", "40", "in.raw", "out.raw"}, false},
      {{"smooth", "--width", "2ms", "--rate", "22050", "in.raw", "out.wav"}, false},
      {{"gain", "--end", "1s", "--rate", "8000", "in.raw", "out.raw"}, false},
      {{"stretch", "in.raw", "out.raw"}, false},
  };
  for (const RateCase& c : cases) {
    const ProgramResult r = RunProgram("pcmsuite", c.args, "", dir.path());
    // The command is joined into one line only to name the case in a failure message.
    std::string line;
    for (const std::string& a : c.args) {
      line += a;
      line += ' ';
    }
    if (c.refused) {
      EXPECT_EQ(r.exitcode, 2) << line << r.err;
      EXPECT_NE(r.err.find("a RAW input has no rate: give --rate"), std::string::npos) << line << r.err;
      // Exactly one line of error: no usage text or second complaint follows it.
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_FALSE(FileExists(dir / "out.wav") || FileExists(dir / "out.raw") || FileExists(dir / "out.flac")) << line;
    } else {
      EXPECT_EQ(r.exitcode, 0) << line << r.err;
    }
  }
}

// A RAW stream: hiss at about -96 dBFS (values -1..1), then a loud tone.
ByteVector HissThenTone() {
  std::mt19937 rng(9);
  std::vector<std::int16_t> v;
  // 40000 samples of hiss fill bytes 0 to 79999, and the tone starts at byte 80000. PeakOf's
  // ranges in the next test depend on this.
  for (int i = 0; i < 40000; ++i) v.push_back(static_cast<std::int16_t>(std::uniform_int_distribution<int>(-1, 1)(rng)));
  for (const std::int16_t s : Sine(40000, 0.9, 440, 8000)) v.push_back(s);
  return Raw(v);
}

// from and to are byte offsets, to no greater than the size, and from must be even to stay on a
// sample boundary. Samples are little-endian: bytes FF FF join to 65535, which the 16-bit cast
// turns into -1, a peak of 1. Widening to int before abs lets -32768 count as 32768. An empty
// range gives 0.
int PeakOf(const ByteVector& bytes, std::size_t from, std::size_t to) {
  int peak = 0;
  for (std::size_t i = from; i + 1 < to; i += 2) peak = std::max(peak, std::abs(static_cast<int>(static_cast<std::int16_t>(bytes[i] | bytes[i + 1] << 8))));
  return peak;
}

TEST(PcmsuiteRealFiles, GainIsCappedAt20DecibelsUnlessNoneIsAsked) {
  TempDir dir;
  const ByteVector input = HissThenTone();
  WriteFileBytes(dir / "in.raw", input);
  ASSERT_EQ(RunProgram("pcmsuite", {"gain", "in.raw", "capped.raw"}, "", dir.path()).exitcode, 0);
  ASSERT_EQ(RunProgram("pcmsuite", {"gain", "--max-gain", "none", "in.raw", "free.raw"}, "", dir.path()).exitcode, 0);
  ASSERT_EQ(RunProgram("pcmsuite", {"gain", "--max-gain", "20", "in.raw", "twenty.raw"}, "", dir.path()).exitcode, 0);
  const ByteVector capped = ReadFileBytes(dir / "capped.raw"), free = ReadFileBytes(dir / "free.raw");
  // Ties the command line to the library: with no ceiling the program must write byte for byte
  // what GainFrames gives with default settings over the default range.
  EXPECT_EQ(free, GainFrames(Bytes(input.data(), input.size()), 1, GainSettings{}, FrameRange{}));  // the RAW program's rule
  EXPECT_EQ(capped, ReadFileBytes(dir / "twenty.raw"));
  // 20 dB is a factor of 10^(20/20) = 10, so hiss of 1 reaches 10 at most. Bytes 4000 to 76000
  // leave out 2000 samples at each end of the hiss, away from the start and from the tone.
  EXPECT_LE(PeakOf(capped, 4000, 76000), 10);   // hiss of 1 lifted at most 10 times
  EXPECT_GT(PeakOf(free, 4000, 76000), 100);    // without the ceiling, far more
}

TEST(PcmsuiteRealFiles, GainBlockClippingNoteAndAmplitudeRange) {
  TempDir dir;
  std::mt19937 rng(12);
  const ByteVector input = RandomStream(rng, 60000);  // full-scale samples in quiet blocks: some clip
  WriteFileBytes(dir / "in.raw", input);
  // Five runs over the same input, compared in groups below: a, b and c must agree, and so must d
  // and e.
  ASSERT_EQ(RunProgram("pcmsuite", {"gain", "--amplitude", "0.5", "in.raw", "a.raw"}, "", dir.path()).exitcode, 0);
  ASSERT_EQ(RunProgram("pcmsuite", {"gain", "--block", "500", "in.raw", "b.raw"}, "", dir.path()).exitcode, 0);
  ASSERT_EQ(RunProgram("pcmsuite", {"gain", "--block", "499", "in.raw", "c.raw"}, "", dir.path()).exitcode, 0);
  ASSERT_EQ(RunProgram("pcmsuite", {"gain", "--block", "50ms", "--rate", "8000", "in.raw", "d.raw"}, "", dir.path()).exitcode, 0);
  ASSERT_EQ(RunProgram("pcmsuite", {"gain", "--block", "400", "in.raw", "e.raw"}, "", dir.path()).exitcode, 0);
  EXPECT_EQ(ReadFileBytes(dir / "d.raw"), ReadFileBytes(dir / "e.raw"));  // 50 ms at 8000 Hz: 400 frames of one channel
  EXPECT_EQ(ReadFileBytes(dir / "a.raw"), ReadFileBytes(dir / "b.raw"));  // amplitude 0.5: a block of 500 samples
  EXPECT_EQ(ReadFileBytes(dir / "b.raw"), ReadFileBytes(dir / "c.raw"));  // an odd count raised by one

  // The note counts exactly the samples whose scaled value passed full scale.
  const ProgramResult r = RunProgram("pcmsuite", {"gain", "--max-gain", "none", "in.raw", "n.raw"}, "", dir.path());
  ASSERT_EQ(r.exitcode, 0);
  const ByteVector out = ReadFileBytes(dir / "n.raw");
  // Counts samples the gain brought to full scale. Those already at 32767 or beyond in the input
  // are left out, since they can stand there without any gain. The count is therefore near the
  // number in the note but not equal to it, which is why the checks below use bounds.
  std::int64_t atfull = 0;
  for (std::size_t i = 0; i + 1 < out.size(); i += 2) {
    const int v = static_cast<std::int16_t>(out[i] | out[i + 1] << 8);
    const int was = static_cast<std::int16_t>(input[i] | input[i + 1] << 8);
    if ((v == 32767 || v == -32767) && std::abs(was) < 32767) ++atfull;
  }
  ASSERT_GT(atfull, 0);
  // rfind from position 0 can match only at the very start, so this tests that the message begins
  // with the prefix.
  EXPECT_EQ(r.err.rfind("pcmsuite: in.raw: ", 0), 0u) << r.err;
  // 18 is the length of that prefix, so it changes with the input's name. atoll stops at the space
  // after the number.
  const long long noted = std::atoll(r.err.c_str() + 18);  // after "pcmsuite: in.raw: "
  EXPECT_GE(noted, atfull - 50) << r.err;  // a product in (32767, 32768) is written 32767 without clipping
  // The upper bound leaves room for input samples already at full scale, which atfull skips but
  // the gain may clip. input.size() counts bytes, two to a sample.
  EXPECT_LE(noted, atfull + static_cast<long long>(input.size())) << r.err;
  // A tone of steady level is raised without passing full scale, so no note may appear.
  const ByteVector quiet = Raw(Sine(8000, 0.3, 200, 8000));
  WriteFileBytes(dir / "quiet.raw", quiet);
  EXPECT_EQ(RunProgram("pcmsuite", {"gain", "quiet.raw", "q.raw"}, "", dir.path()).err, "");

  // Values on both sides of the range, one of them just past its upper end.
  for (const char* amplitude : {"2", "-1", "1.01"}) {
    const ProgramResult bad = RunProgram("pcmsuite", {"gain", "--amplitude", amplitude, "in.raw", "f.raw"}, "", dir.path());
    EXPECT_EQ(bad.exitcode, 2) << amplitude;
    EXPECT_NE(bad.err.find("is outside 0 to 1"), std::string::npos) << bad.err;
  }
  EXPECT_EQ(RunProgram("pcmsuite", {"gain", "--amplitude", "0.5", "--block", "9", "in.raw", "f.raw"}, "", dir.path()).exitcode, 2);
  // Every refused command above names f.raw, so one check covers them all.
  EXPECT_FALSE(FileExists(dir / "f.raw"));
}

TEST(PcmsuiteRealFiles, StretchFactorSetsTheLength) {
  TempDir dir;
  // A voice-like tone: many sequences of about equal length.
  std::vector<std::int16_t> v = Sine(80000, 0.6, 249, 22050);
  WriteFileBytes(dir / "in.raw", Raw(v));
  // Without --factor the length is about doubled, and the next line holds the output to the
  // library's own result. There the temporary from Raw lives until the whole expression ends, so
  // its data outlasts the StretchFrames call.
  ASSERT_EQ(RunProgram("pcmsuite", {"stretch", "in.raw", "two.raw"}, "", dir.path()).exitcode, 0);
  EXPECT_EQ(ReadFileBytes(dir / "two.raw"), StretchFrames(Bytes(Raw(v).data(), 2 * v.size()), 1));
  for (const double factor : {0.25, 0.5, 1.5, 3.0, 8.0}) {
    // std::to_string writes six decimals, so 0.25 gives the file name 0.250000.raw and the option
    // value 0.250000.
    std::string name = std::to_string(factor);
    name += ".raw";
    ASSERT_EQ(RunProgram("pcmsuite", {"stretch", "--factor", std::to_string(factor), "in.raw", name}, "", dir.path()).exitcode, 0);
    const double ratio = static_cast<double>(ReadFileBytes(dir / name).size()) / (2.0 * static_cast<double>(v.size()));
    // The tolerance grows with the factor: 0.015 at 0.25 and 0.17 at 8.
    EXPECT_NEAR(ratio, factor, 0.02 * factor + 0.01) << "factor " << factor;
  }
  const ProgramResult r = RunProgram("pcmsuite", {"stretch", "--factor", "9", "in.raw", "x.raw"}, "", dir.path());
  EXPECT_EQ(r.exitcode, 2);
  EXPECT_EQ(r.err, "pcmsuite: stretch: --factor: 9 is outside 0.25 to 8 (see pcmsuite stretch --help)\n");
}

TEST(PcmsuiteRealFiles, UnknownOptionsAreNamedWithWhatWasMeant) {
  TempDir dir;
  // Each command with the start of the message it must give. v.wav is never created, so options
  // have to be checked before any input is opened. Near misses get a suggestion, single letters a
  // pointer to the right form, and the last case, close to nothing, only the help hint.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"smooth", "--width", "2ms", "--widht", "3", "v.wav", "o.wav"}, "pcmsuite: smooth: unknown option --widht (did you mean --width?)"},
      {{"smooth", "--widht", "2ms", "v.wav", "o.wav"}, "pcmsuite: smooth: unknown option --widht (did you mean --width?)"},
      {{"gain", "--max-gian=3", "v.wav", "o.wav"}, "pcmsuite: gain: unknown option --max-gian (did you mean --max-gain?)"},
      {{"bands", "--level", "3", "v.wav"}, "pcmsuite: bands: unknown option --level (did you mean --levels?)"},
      {{"smooth", "-z", "40", "v.wav", "o.wav"}, "pcmsuite: smooth: unknown option -z: pcmsuite smooth takes --width"},
      {{"gain", "-i", "v.wav", "-o", "o.wav"}, "pcmsuite: gain: unknown option -i: pcmsuite gain takes the input named without an option"},
      {{"smooth", "-w", "4", "-s", "10", "v.wav", "o.wav"}, "pcmsuite: smooth: unknown option -s: pcmsuite smooth takes --start"},
      {{"detail", "-w", "4", "-e", "10", "v.wav", "o.wav"}, "pcmsuite: detail: unknown option -e: pcmsuite detail takes --end"},
      {{"smooth", "-a", "0.5", "v.wav", "o.wav"}, "pcmsuite: smooth: unknown option -a: pcmsuite smooth takes gain's --amplitude"},
      {{"smooth", "-l", "3", "v.wav", "o.wav"}, "pcmsuite: smooth: unknown option -l: pcmsuite smooth takes bands' --levels"},
      {{"smooth", "-c", "2", "v.wav", "o.wav"}, "pcmsuite: smooth: unknown option -c: pcmsuite smooth takes --channels"},
      {{"stretch", "--qwertyuiop", "v.wav", "o.wav"}, "pcmsuite: stretch: unknown option --qwertyuiop (see pcmsuite stretch --help)\n"},
  };
  for (const auto& [args, start] : cases) {
    const ProgramResult r = RunProgram("pcmsuite", args, "", dir.path());
    EXPECT_EQ(r.exitcode, 2) << start;
    // Only the start is compared, so a message may go on to say more; the last case includes its
    // line break and so fixes the whole text.
    EXPECT_EQ(r.err.substr(0, start.size()), start);
    // One line even where two options are unknown, as with -i and -o: only the first is reported.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  // Negative numbers are values, not options.
  EXPECT_EQ(RunProgram("pcmsuite", {"gain", "--amplitude", "-1", "v.wav", "o.wav"}, "", dir.path()).err.find("unknown"),
            std::string::npos);
}

}  // namespace
