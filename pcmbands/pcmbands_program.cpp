// pcmbands: splits a recording into layers, one per level. Each level maps the cycle lengths of
// its stream, smooths the stream with a moving mean as wide as the local cycle, writes the result
// as the level's output file and what the smoothing took away as its cut file, and hands the
// output on as the next level's stream.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "band_processor.h"
#include "bands.h"
#include "pcmbands_program.h"
#include "options.h"
#include "run.h"
#include "sample_reader.h"

namespace pcmbands {

const char* const kMapName = "level.map";

std::vector<OptionSpec> Options(Settings& s) {
  return {
      NameOption('i', &s.inputfilename),
      IntegerOption('l', &s.levels),
      IntegerOption('c', &s.achannels),
      FlagOption('n',
                 [&s] {
                   s.cutoffs = 0;
                   return ScanStep::Continue;
                 }),
  };
}

std::string LevelName(const char* prefix, std::int32_t level) {
  return prefix + std::to_string(level) + ".raw";
}

// True when `name` is prefix + a level number as "%d" writes it + ".raw", for a level below
// `levels`.
bool IsLevelFile(const char* name, const char* prefix, std::int32_t levelcount) {
  const std::size_t prefixlength = std::strlen(prefix);
  if (std::strncmp(name, prefix, prefixlength) != 0) return false;
  const char* digits = name + prefixlength;
  std::size_t n = 0;
  std::int64_t level = 0;
  for (; digits[n] >= '0' && digits[n] <= '9'; ++n) {
    if (n >= 10) return false;
    level = level * 10 + (digits[n] - '0');
  }
  if (n == 0 || (n > 1 && digits[0] == '0')) return false;
  return std::strcmp(digits + n, ".raw") == 0 && level < levelcount;
}

// Whether the run will write a file of this name in the working directory.
bool RunWrites(const Settings& s, const char* name) {
  return std::strcmp(name, kMapName) == 0 || IsLevelFile(name, "output", s.levels) ||
         (s.cutoffs == 1 && IsLevelFile(name, "cut", s.levels));
}

// Refuses an input that is one of the files the run will write, under any of its names (a
// link, another path to the working directory): the run would overwrite it. Refuses as well a
// file the run will write that is the console's output, where console text would mix with the
// audio. Looks through the working directory's entries, so the work does not grow with the level
// count.
bool InputIsSafe(const Tool& tool, const Settings& s) {
  struct stat input {};
  const bool compare = stat(s.inputfilename.c_str(), &input) == 0;  // else: nothing to compare
  DIR* dir = opendir(".");
  if (dir == nullptr) {
    ErrorLine(tool, ".", std::string("cannot read the working directory: ") + std::strerror(errno));
    return false;
  }
  bool safe = true;
  while (const dirent* entry = readdir(dir)) {
    if (!RunWrites(s, entry->d_name)) continue;
    if (IsConsoleOutput(entry->d_name)) {
      ErrorLine(tool, entry->d_name, kConsoleOutputReason);
      safe = false;
      break;
    }
    struct stat written {};
    if (compare && stat(entry->d_name, &written) == 0 && written.st_dev == input.st_dev &&
        written.st_ino == input.st_ino) {
      ErrorLine(tool, s.inputfilename,
                std::string("is the same file as ") + entry->d_name + ", which this run writes; copy it elsewhere first");
      safe = false;
      break;
    }
  }
  closedir(dir);
  return safe;
}

bool OpenBack(const Tool& tool, const std::string& path, InputFile& file) {
  const FileResult result = file.Open(path);
  if (!result.ok()) ErrorLine(tool, path, "cannot open again for reading: " + result.reason);
  return result.ok();
}

// A write step that failed: the "error!" marker of the map and the pass (the cut step has none),
// then the error line.
bool WriteFailed(const Tool& tool, const std::string& path, const std::string& error, bool marker) {
  if (marker) std::printf("error!");
  ReportWriteFailure(tool, path, error);
  return false;
}

// Opens "level.map" and takes its lock, which is held until the run ends: one run at a time works
// in a folder. Done before anything is created or emptied.
bool HoldMap(const Tool& tool, Settings& s) {
  bool busy = false;
  const FileResult held = s.map_ptr.Open(kMapName, busy);
  if (busy) {
    ErrorLine(tool, "another pcmbands run is working in this folder");
  } else if (!held.ok()) {
    ErrorLine(tool, kMapName, "cannot create: " + held.reason);
  }
  return held.ok();
}

// After the input is open: the input found safe, then the map held.
bool SafeAndHeld(const Tool& tool, Settings& s) { return InputIsSafe(tool, s) && HoldMap(tool, s); }

// The level's cycle scan and pass, by the level processor over the loaded stream, into the
// level's output file, which is moved into place once complete. The map entries stay in memory;
// "level.map" is held, empty, for the whole run.
bool MapAndPass(const Tool& tool, Settings& s) {
  std::printf("Generating Hz MAP data...\n");
  std::printf("Calculating moving averages...\n");
  {
    SampleWriter out(s.dest_ptr);
    BandLevelProcessor level(2, s.achannels, out, nullptr);
    if (!level.ProcessLast(s.buffer.bytes())) {
      if (!level.Failure().empty()) {
        std::printf("error!");
        ErrorLine(tool, s.outputfilename, level.Failure());
        return false;
      }
      return WriteFailed(tool, s.outputfilename, s.dest_ptr.WriteError(), true);
    }
  }
  return CommitOutput(tool, s.outputfilename, s.dest_ptr);
}

// The cut step: the stream minus the output file read back.
bool Cutoffs(const Tool& tool, Settings& s) {
  std::printf("Generating Cutoffs...\n");
  s.cutfilename = LevelName("cut", s.levelinprogress);
  // The output is opened for reading before the cut file is created, so that a cut file that is
  // the output file under another name cannot be emptied: its create then fails.
  if (!OpenBack(tool, s.outputfilename, s.destback_ptr)) return false;
  if (!CreateOutput(tool, s.cutfilename, s.cut_ptr)) return false;
  {
    FileSource source(s.destback_ptr);
    SampleReader smoothed(source);
    SampleWriter cut(s.cut_ptr);
    if (!GenerateCutoffs(s.buffer.bytes(), smoothed, cut, 2))
      return WriteFailed(tool, s.cutfilename, s.cut_ptr.WriteError(), false);
  }
  s.destback_ptr.Close();
  return CommitOutput(tool, s.cutfilename, s.cut_ptr);
}

// The level's output becomes the stream, in the same buffer.
bool Reload(const Tool& tool, Settings& s) {
  s.src_ptr.Close();
  if (!OpenBack(tool, s.outputfilename, s.src_ptr)) return false;
  if (!ReloadFile(tool, s.outputfilename, s.src_ptr, s.buffer, s.buffsize, s.next)) return false;
  std::printf("%d Bytes loaded...\n", s.next);
  if (s.next != s.buffsize) {
    ErrorLine(tool, s.outputfilename,
              "reloaded " + std::to_string(s.next) + " of its " + std::to_string(s.buffsize) + " bytes");
    return false;
  }
  return true;
}

// Every level in turn: its output created, mapped and passed, its cut file, and the reload of its
// output as the next level's stream.
bool LevelLoop(const Tool& tool, Settings& s) {
  for (s.levelinprogress = 0; s.levelinprogress < s.levels; ++s.levelinprogress) {
    s.outputfilename = LevelName("output", s.levelinprogress);
    if (!CreateOutput(tool, s.outputfilename, s.dest_ptr)) return false;
    if (!MapAndPass(tool, s)) return false;
    if (s.cutoffs == 1 && !Cutoffs(tool, s)) return false;
    if (s.levelinprogress != s.levels - 1 && !Reload(tool, s)) return false;
  }
  return true;
}

// A completed run leaves "level.map" empty.
bool EmptyMap(const Tool& tool, Settings& s) {
  if (const FileResult emptied = s.map_ptr.Empty(); !emptied.ok()) {
    ErrorLine(tool, kMapName, "cannot empty: " + emptied.reason);
    return false;
  }
  return true;
}

// A failed run removes "level.map" again when it made it.
void AbandonMap(Settings& s) { s.map_ptr.Abandon(); }

// Refuses a channel count below 1, then names the run.
bool CheckChannels(const Tool& tool, Settings& s) {
  if (s.achannels < 1) {
    ErrorLine(tool, "-c", "the channel count must be 1 or more, not " + std::to_string(s.achannels));
    return false;
  }
  std::printf("Running with %d channels of %s->output<n>.raw, for n to %d.\n", s.achannels, s.inputfilename.c_str(),
              s.levels);
  return true;
}

// The outputs are created level by level by the transformation, after the input is found safe
// and "level.map" held.
extern const Program<Settings> kProgram;
const Program<Settings> kProgram{
    .tool = {"pcmbands", "PcmBands",
             "%s usage:\npcmbands -i input.raw -l <levels to split> -c <number of channels> -n\n"
             "Output is always to output<n>.raw\n-n Stops cut offs being generated.\n"},
    .order = {.output = OutputStep::ByTransform},
    .options = Options,
    .check = CheckChannels,
    .beforeload = SafeAndHeld,
    .transform = LevelLoop,
    .finish = EmptyMap,
    .abandon = AbandonMap,
};

int Main(int argc, char** argv, FileIo& io) { return RunProgram(kProgram, argc, argv, io); }

}  // namespace pcmbands

