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

#include "bands.h"
#include "options.h"
#include "sample_reader.h"
#include "tool.h"

namespace {

const Tool kTool{"pcmbands", "PcmBands",
                 "%s usage:\npcmbands -i input.raw -l <levels to split> -c <number of channels> -n\n"
                 "Output is always to output<n>.raw\n-n Stops cut offs being generated.\n"};

const char* const kMapName = "level.map";

Frame frame;  // inputfilename, outputfilename, src_ptr, dest_ptr, buffer, buffsize, next
std::string cutfilename;
std::int32_t levels = 1;
std::int32_t levelinprogress = 0;
std::int32_t achannels = 2;
std::int32_t cutoffs = 1;
ScratchFile map_ptr;      // "level.map", held for the whole run: the cycle scan writes it, the pass reads it back
InputFile destback_ptr;   // the level's output file while the cut step reads it back
OutputFile cut_ptr;

int HandleOptions(int argc, char** argv) {
  const OptionSpec table[] = {
      NameOption('i', &frame.inputfilename),
      IntegerOption('l', &levels),
      IntegerOption('c', &achannels),
      FlagOption('n',
                 [] {
                   cutoffs = 0;
                   return ScanStep::Continue;
                 }),
  };
  return ScanOptions(kTool, argc, argv, table, &frame.usageasked);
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
bool RunWrites(const char* name) {
  return std::strcmp(name, kMapName) == 0 || IsLevelFile(name, "output", levels) ||
         (cutoffs == 1 && IsLevelFile(name, "cut", levels));
}

// Refuses an input that is one of the files the run will write, under any of its names (a
// link, another path to the working directory): the run would overwrite it. Refuses as well a
// file the run will write that is the console's output, where console text would mix with the
// audio. Looks through the working directory's entries, so the work does not grow with the level
// count.
bool InputIsSafe() {
  struct stat input {};
  const bool compare = stat(frame.inputfilename.c_str(), &input) == 0;  // else: nothing to compare
  DIR* dir = opendir(".");
  if (dir == nullptr) {
    ErrorLine(kTool, ".", std::string("cannot read the working directory: ") + std::strerror(errno));
    return false;
  }
  bool safe = true;
  while (const dirent* entry = readdir(dir)) {
    if (!RunWrites(entry->d_name)) continue;
    if (IsConsoleOutput(entry->d_name)) {
      ErrorLine(kTool, entry->d_name, kConsoleOutputReason);
      safe = false;
      break;
    }
    struct stat written {};
    if (compare && stat(entry->d_name, &written) == 0 && written.st_dev == input.st_dev &&
        written.st_ino == input.st_ino) {
      ErrorLine(kTool, frame.inputfilename,
                std::string("is the same file as ") + entry->d_name + ", which this run writes; copy it elsewhere first");
      safe = false;
      break;
    }
  }
  closedir(dir);
  return safe;
}

bool OpenBack(const std::string& path, InputFile& file) {
  const FileResult result = file.Open(path);
  if (!result.ok()) ErrorLine(kTool, path, "cannot open again for reading: " + result.reason);
  return result.ok();
}

// A write step that failed: the "error!" marker of the map and the pass (the cut step has none),
// then the error line.
bool WriteFailed(const std::string& path, const std::string& error, bool marker) {
  if (marker) std::printf("error!");
  ReportWriteFailure(kTool, path, error);
  return false;
}

// Opens "level.map" and takes its lock, which is held until the run ends: one run at a time works
// in a folder. Done before anything is created or emptied.
bool HoldMap() {
  bool busy = false;
  const FileResult held = map_ptr.Open(kMapName, busy);
  if (busy) {
    ErrorLine(kTool, "another pcmbands run is working in this folder");
  } else if (!held.ok()) {
    ErrorLine(kTool, kMapName, "cannot create: " + held.reason);
  }
  return held.ok();
}

// Cycle scan into "level.map", then the pass from it into the level's output file, which is
// moved into place once complete.
bool MapAndPass() {
  // The map is written over the last level's, which has about its size, and cut to its own
  // length: the same bytes as emptying the file first, without freeing its pages only to take
  // new ones. The pass reads it back through the same open file.
  map_ptr.Rewrite();
  std::printf("Generating Hz MAP data...\n");
  {
    SampleWriter map(map_ptr);
    if (!GenerateMap(frame.buffer.bytes(), 2, achannels, map)) return WriteFailed(kMapName, map_ptr.WriteError(), true);
  }
  if (const FileResult ended = map_ptr.EndWrite(); !ended.ok()) return WriteFailed(kMapName, ended.reason, true);

  std::printf("Calculating moving averages...\n");
  {
    FileSource source(map_ptr);
    SampleReader map(source);
    SampleWriter out(frame.dest_ptr);
    if (!CalculatePass(frame.buffer.bytes(), 2, map, out))
      return WriteFailed(frame.outputfilename, frame.dest_ptr.WriteError(), true);
  }
  return CommitOutput(kTool, frame.outputfilename, frame.dest_ptr);
}

// The cut step: the stream minus the output file read back.
bool Cutoffs() {
  std::printf("Generating Cutoffs...\n");
  cutfilename = LevelName("cut", levelinprogress);
  // The output is opened for reading before the cut file is created, so that a cut file that is
  // the output file under another name cannot be emptied: its create then fails.
  if (!OpenBack(frame.outputfilename, destback_ptr)) return false;
  if (!CreateOutput(kTool, cutfilename, cut_ptr)) return false;
  {
    FileSource source(destback_ptr);
    SampleReader smoothed(source);
    SampleWriter cut(cut_ptr);
    if (!GenerateCutoffs(frame.buffer.bytes(), smoothed, cut, 2))
      return WriteFailed(cutfilename, cut_ptr.WriteError(), false);
  }
  destback_ptr.Close();
  return CommitOutput(kTool, cutfilename, cut_ptr);
}

// The level's output becomes the stream, in the same buffer.
bool Reload() {
  frame.src_ptr.Close();
  if (!OpenBack(frame.outputfilename, frame.src_ptr)) return false;
  if (!ReloadFile(kTool, frame.outputfilename, frame.src_ptr, frame.buffer, frame.buffsize, frame.next)) return false;
  std::printf("%d Bytes loaded...\n", frame.next);
  if (frame.next != frame.buffsize) {
    ErrorLine(kTool, frame.outputfilename,
              "reloaded " + std::to_string(frame.next) + " of its " + std::to_string(frame.buffsize) + " bytes");
    return false;
  }
  return true;
}

bool LevelLoop() {
  for (levelinprogress = 0; levelinprogress < levels; ++levelinprogress) {
    frame.outputfilename = LevelName("output", levelinprogress);
    if (!CreateOutput(kTool, frame.outputfilename, frame.dest_ptr)) return false;
    if (!MapAndPass()) return false;
    if (cutoffs == 1 && !Cutoffs()) return false;
    if (levelinprogress != levels - 1 && !Reload()) return false;
  }
  return true;
}

// The run after the input is open and found safe: the map held, the load and the levels.
// "level.map" is left empty; a failed run removes it again when it made it.
bool HoldMapAndSplit() {
  if (!HoldMap()) return false;
  if (LoadWholeFile(kTool, frame) == LoadOutcome::Failed || !LevelLoop()) {
    map_ptr.Abandon();
    return false;
  }
  if (const FileResult emptied = map_ptr.Empty(); !emptied.ok()) {
    ErrorLine(kTool, kMapName, "cannot empty: " + emptied.reason);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!PrepareProcess()) return kExitFailure;
  if (argc <= 1) {
    Usage(kTool, argc > 0 ? argv[0] : kTool.name);
    return kExitFailure;
  }
  PrintBanner(kTool);
  frame.inputfilename.clear();
  frame.outputfilename.clear();
  cutfilename.clear();
  levelinprogress = 0;
  levels = 1;
  achannels = 2;
  frame.usageasked = false;
  HandleOptions(argc, argv);
  if (OnlyHelpAsked(frame)) return kExitOk;
  if (achannels < 1) {
    ErrorLine(kTool, "-c", "the channel count must be 1 or more, not " + std::to_string(achannels));
    return kExitFailure;
  }
  std::printf("Running with %d channels of %s->output<n>.raw, for n to %d.\n", achannels,
              frame.inputfilename.c_str(), levels);
  if (!OpenInput(kTool, frame.inputfilename, frame.src_ptr)) return kExitFailure;
  if (!InputIsSafe()) return kExitFailure;
  if (!HoldMapAndSplit()) return kExitFailure;

  map_ptr.Close();
  frame.buffer.Release();
  frame.src_ptr.Close();
  return kExitOk;
}
