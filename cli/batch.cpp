#include "batch.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "audio_io.h"
#include "layer_folder.h"
#include "names.h"
#include "progress_line.h"
#include "run_steps.h"

namespace {

const Tool& kTool = kSuiteTool;

std::string OutputOf(const CommandSettings& s, const std::string& input) {
  if (s.Layered()) return s.outdir.empty() ? LayerFolderBeside(input) : LayerFolderIn(s.outdir, input);
  const std::string leaf = s.type.empty() ? LeafOf(input)
                                          : WithoutExtension(LeafOf(input)) + "." + FormatForType(s.type)->extension;
  return Joined(s.outdir, leaf);
}

// The settings of one input's run: the command as a run of that file alone.
CommandSettings SingleRun(const CommandSettings& s, const std::string& input, const std::string& output) {
  CommandSettings one = s;
  one.inputs.clear();
  one.input = input;
  if (s.Layered()) {
    one.outdir = output;
  } else {
    one.output = output;
  }
  return one;
}

// Makes the folder the outputs go to (bands without --out-dir writes beside each input).
bool MakeOutputFolder(const CommandSettings& s) {
  std::string reason;
  if (s.outdir.empty() || MakeFolders(s.outdir, reason)) return true;
  ErrorLine(kTool, s.outdir, reason);
  return false;
}

// ---------------------------------------------------------------------------------------------
// Progress

// The files done and the share of each file being worked on, on the console's progress line.
class BatchProgress {
 public:
  explicit BatchProgress(std::size_t files) : files_(files) {}

  void Started(std::size_t file, const std::string& name) {
    const std::lock_guard<std::mutex> hold(lock_);
    current_[file] = Share{LeafOf(name), -1};
  }
  void Report(std::size_t file, std::int64_t frames, std::optional<std::int64_t> total) {
    const std::lock_guard<std::mutex> hold(lock_);
    current_[file].percent = total && *total > 0 ? static_cast<int>(100 * frames / *total) : -1;
    Draw();
  }
  void Ended(std::size_t file) {
    const std::lock_guard<std::mutex> hold(lock_);
    current_.erase(file);
    ++done_;
    Draw();
  }

 private:
  struct Share {
    std::string name;
    int percent;  // -1: the input's length is not known
  };

  void Draw() {
    line_.Show([&] {
      std::string text = kTool.name;
      text.append(": ").append(std::to_string(done_)).append(" of ").append(std::to_string(files_)).append(" files");
      for (const auto& [file, share] : current_) {
        text.append("; ").append(share.name);
        if (share.percent >= 0) text.append(" ").append(std::to_string(share.percent)).append("%");
      }
      return text;
    });
  }

  std::mutex lock_;
  std::size_t files_, done_ = 0;
  std::map<std::size_t, Share> current_;
  ProgressLine line_;
};

// The values that can be judged only at an input's rate (a --block given as a time) judged for
// every input before anything is made: a wrong one is the command line's fault, told once
// (UsageError), not once a file. Only regular files are opened for it (a pipe is read once, by
// its run); an input that cannot be opened is left to its own run.
void CheckValuesAtEachRate(const CommandSettings& s, FileIo& io) {
  for (const std::string& input : s.inputs) {
    struct stat st {};
    if (stat(input.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    AudioReader reader;
    std::string reason;
    if (!reader.Open(input, run_steps::InputIsRaw(s, input), RawLayout{s.channels, s.rate}, reason, StoredRead::AsStored, io))
      continue;
    std::vector<EffectPlan> plans;
    const Status verdict = PlanChain(s.Links(), StreamShape{reader.Info().channels, reader.Info().rate}, plans);
    if (!verdict.ok()) throw UsageError{input + ": " + verdict.text()};
  }
}

// Runs one input; true when it was done.
bool RunOne(const CommandSettings& s, std::size_t file, const std::string& output, BatchProgress& progress, FileIo& io) {
  const std::string& input = s.inputs[file];
  CommandSettings one = SingleRun(s, input, output);
  one.progress = [&progress, file](std::int64_t frames, std::optional<std::int64_t> total) {
    progress.Report(file, frames, total);
  };
  progress.Started(file, input);
  bool done = false;
  try {
    done = RunCommand(one, io) == kExitOk;
  } catch (const UsageError& e) {
    ErrorLine(kTool, input, e.text);
  }
  progress.Ended(file);
  return done;
}

}  // namespace

void PlaceFiles(CommandSettings& s, const std::vector<std::string>& files) {
  if (files.empty()) throw UsageError{"INPUT is required"};
  if (s.Layered()) {
    if (files.size() == 1) {
      s.input = files[0];
    } else {
      s.inputs = files;
    }
    return;
  }
  if (!s.outdir.empty()) {
    s.inputs = files;
    return;
  }
  if (files.size() == 1) throw UsageError{"OUTPUT is required"};
  if (files.size() > 2)
    throw UsageError{"several inputs need --out-dir DIR (given " + std::to_string(files.size()) + " names)"};
  s.input = files[0];
  s.output = files[1];
}

bool IsBatch(const CommandSettings& s) { return s.command != "info" && !s.inputs.empty(); }

std::vector<std::string> BatchOutputs(const CommandSettings& s) {
  std::vector<std::string> outputs;
  for (const std::string& input : s.inputs) outputs.push_back(OutputOf(s, input));
  return outputs;
}

void CheckBatch(const CommandSettings& s) {
  for (const std::string& input : s.inputs)
    if (input == "-") throw UsageError{"standard input cannot be one of the inputs of --out-dir or of several inputs"};
  const std::vector<std::string> outputs = BatchOutputs(s);
  std::map<std::string, std::size_t> first;
  for (std::size_t file = 0; file < outputs.size(); ++file) {
    const auto [at, added] = first.emplace(outputs[file], file);
    if (!added)
      throw UsageError{outputs[file] + ": both " + s.inputs[at->second] + " and " + s.inputs[file] +
                       " would be written there; run them apart or to different folders"};
  }
}

int DefaultJobs() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

// Starts up to `count` threads running `work`; as many as the system gives (a thread that cannot
// be made, for want of memory or of processes, leaves its files to the others).
template <class Work>
void StartWorkers(std::size_t count, const Work& work, std::vector<std::thread>& threads) {
  try {
    for (std::size_t t = 0; t < count; ++t) threads.emplace_back(work);
  } catch (const std::system_error&) {
  }
}

int RunBatch(const CommandSettings& s, FileIo& io) {
  CheckValuesAtEachRate(s, io);
  if (!MakeOutputFolder(s)) return kExitFailure;
  const std::vector<std::string> outputs = BatchOutputs(s);
  const std::size_t jobs = std::min<std::size_t>(s.jobs > 0 ? static_cast<std::size_t>(s.jobs) : DefaultJobs(), outputs.size());
  std::atomic<std::size_t> next{0}, failed{0};
  {
    BatchProgress progress(outputs.size());
    const auto work = [&] {
      for (std::size_t file; (file = next++) < outputs.size();)
        if (!RunOne(s, file, outputs[file], progress, io)) ++failed;
    };
    std::vector<std::thread> threads;
    StartWorkers(jobs - 1, work, threads);
    work();
    for (std::thread& thread : threads) thread.join();
  }
  ErrorLine(kTool, std::to_string(outputs.size() - failed) + " done, " + std::to_string(failed.load()) + " failed");
  return failed == 0 ? kExitOk : kExitFailure;
}
