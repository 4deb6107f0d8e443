// A layered effect (bands, or a chain ending in it): one input into layer files in a folder.
#include <map>
#include <set>

#include "audio_io.h"
#include "audio_writer.h"
#include "band_processor.h"
#include "layer_folder.h"
#include "names.h"
#include "output_file.h"
#include "run_steps.h"

namespace run_steps {

namespace {

// With dir "in/a.bands", kind "cut", level 0 and extension "wav" this gives "in/a.bands/cut0.wav".
// RunBands checks these same names against the input before OpenLayers creates them.
std::string LayerName(const std::string& dir, const std::string& kind, int level, const AudioFormat& format) {
  return dir + "/" + kind + std::to_string(level) + "." + format.extension;
}

// One layer file being written.
struct Layer {
  std::string name;
  // Held by pointer because OutputPlace cannot be copied or moved, and the map makes a Layer
  // before its place exists. Declared before writer so that it is destroyed after it: the writer
  // was started on a sink that the place owns.
  std::unique_ptr<OutputPlace> place;
  AudioWriter writer;
};

// Opens every layer the run writes; false after the error line.
bool OpenLayers(const CommandSettings& s, const std::string& dir, const BandSettings& settings, const StreamInfo& info,
                const AudioFormat& format, FileIo& io, std::map<std::pair<std::string, int>, Layer>& layers) {
  // Shared by all the layers, so the note is printed once for the folder and not once for each
  // file.
  std::string depthnote;
  for (int level = 0; level < settings.levels; ++level) {
    for (const char* kind : {"cut", "output"}) {
      // A layer that is not written gets no map entry, which RunBands' sinks later answer with
      // null.
      if (!settings.Writes(kind, level)) continue;
      Layer& layer = layers[{kind, level}];
      layer.name = LayerName(dir, kind, level, format);
      layer.place = std::make_unique<OutputPlace>(io);
      layer.writer.SetTags(info.tags);
      SetOutputSamples(s, info, format, layer.writer, depthnote);
      std::string reason;
      // Open has to succeed before Target is called, as it decides which sink there is.
      if (!layer.place->Open(layer.name, reason) ||
          !layer.writer.Start(layer.place->Target(), info.channels, info.rate, format, AnnouncedBytes(info), reason)) {
        ErrorLine(kTool, layer.name, reason);
        return false;
      }
    }
  }
  if (!depthnote.empty()) Note(dir, depthnote);
  return true;
}

bool FinishLayers(std::map<std::pair<std::string, int>, Layer>& layers) {
  // Layers go into place one by one in map order (cut0, cut1, then output0), each writer finished
  // before its file is moved. The first failure stops the loop, and the layers before it stay in
  // place.
  for (auto& [key, layer] : layers) {
    std::string reason;
    if (!layer.writer.Finish(reason) || !layer.place->Commit(reason)) {
      ErrorLine(kTool, layer.name, reason);
      return false;
    }
  }
  return true;
}

// The layer whose write failed, for the error line.
const Layer* FailedLayer(const std::map<std::pair<std::string, int>, Layer>& layers) {
  for (const auto& [key, layer] : layers)
    if (!layer.writer.Reason().empty()) return &layer;
  // Null tells RunBands that no writer gave a reason, so the processor is asked for its own.
  return nullptr;
}

// Makes the layers' folder (and the folders before it) and takes its lock, held for the whole run:
// one run at a time writes in a folder. False after the error line.
bool HoldLayerFolder(const std::string& dir, FolderLock& lock) {
  std::string reason;
  bool busy = false;
  // The folder must exist before its lock can be taken. If making it fails, busy is still false
  // and the error line carries the reason.
  if (MakeFolders(dir, reason) && lock.Take(dir, busy, reason)) return true;
  ErrorLine(kTool, dir, busy ? "another run is writing layers in this folder" : reason);
  return false;
}

// Once the run is complete, the layers an earlier run of the suite wrote and this one did not are
// removed (said with --verbose); the input is kept, whatever name reached it.
void RemoveEarlierLayers(const CommandSettings& s, const std::string& dir, const AudioReader& reader, FileIo& io,
                         const std::map<std::pair<std::string, int>, Layer>& layers) {
  std::set<std::string> written;
  // Keeps the leaf, "cut0.wav" of "in/a.bands/cut0.wav"; LayerName puts a slash in every name, so
  // rfind finds one.
  for (const auto& [key, layer] : layers) written.insert(layer.name.substr(layer.name.rfind('/') + 1));
  const LayerTidy tidy = TidyLayers(dir, written, reader.Descriptor(), io);
  for (const std::string& removed : tidy.removed) Verbose(s, dir + "/" + removed, "removed: a layer of the earlier run");
  for (const std::string& kept : tidy.kept) Note(dir + "/" + kept, "an earlier run's layer, which could not be removed");
  if (!tidy.unrecorded.empty()) Note(dir + "/" + kLayerList, "cannot list the layers written: " + tidy.unrecorded);
}

}  // namespace

// The checks that can refuse the run stand before OpenLayers, so a refusal creates no layer file.
int RunBands(const CommandSettings& s, FileIo& io) {
  const std::string dir = s.outdir.empty() ? LayerFolderBeside(s.input) : s.outdir;
  AudioReader reader;
  if (!OpenInput(s, s.input, reader, io)) return kExitFailure;
  const StreamInfo& info = reader.Info();
  const std::vector<EffectPlan> plans = PlanOf(s, info);
  // Dereferenced unchecked: the last plan must be the layered effect's, which holds because a
  // layered effect can only end a chain.
  const BandSettings& settings = *plans.back().layers;
  if (const std::string refusal = BandSplitRefusal(settings.levels, info.channels); !refusal.empty()) {
    ErrorLine(kTool, s.input, refusal);
    return kExitFailure;
  }
  // --type sets the layers' format only for standard input; a named input keeps its own format.
  // The dereference relies on the option's validator having refused unknown types.
  const AudioFormat format = s.type.empty() || s.input != "-" ? info.format : *FormatForType(s.type);
  // Declared before layers, so the folder stays locked until their places have been destroyed.
  FolderLock lock;
  if (!HoldLayerFolder(dir, lock)) return kExitFailure;
  for (int level = 0; level < settings.levels; ++level)
    for (const char* kind : {"cut", "output"})
      if (RefuseInputAsOutput(s.input, LayerName(dir, kind, level, format))) return kExitFailure;
  Verbose(s, s.input, "layers into " + dir + "/");
  std::map<std::pair<std::string, int>, Layer> layers;
  if (!OpenLayers(s, dir, settings, info, format, io, layers)) return kExitFailure;
  // The pointers handed out stay valid because a std::map does not move its elements and none is
  // added after OpenLayers.
  const LayerSinks sinks = [&](const std::string& kind, int level) -> ByteSink* {
    const auto it = layers.find({kind, level});
    return it == layers.end() ? nullptr : &it->second.writer;
  };
  double figure = 0;
  SpillQueue spool;
  std::string reason;
  // Measuring reads the input through before any layer gets a sample, so it is skipped when the
  // first plan needs no figure.
  if (plans.front().figure != StreamFigure::None &&
      !Measure(reader, plans.front().figure, info.precision, figure, spool, reason)) {
    ErrorLine(kTool, s.input, reason);
    return kExitFailure;
  }
  const std::unique_ptr<StreamProcessor> processor = MakeLayeredChain(plans, info.channels, figure, sinks, true);
  const std::int64_t framebytes = FrameBytes(info);
  ReaderSource fromreader(reader);
  SpoolSource fromspool(spool, framebytes);
  // After measuring, the reader has been read through: one that can rewind is read again, while a
  // pipe's frames come from the spool. Without a figure the reader feeds the run directly.
  FrameSource& source = plans.front().figure != StreamFigure::None && !reader.CanRewind()
                            ? static_cast<FrameSource&>(fromspool) : fromreader;
  Progress progress(s.command + " " + s.input, info, s);
  const FeedOutcome outcome = Feed(source, *processor, progress, framebytes, reason);
  if (outcome != FeedOutcome::Done) {
    const Layer* failed = FailedLayer(layers);
    // The error line names what failed: the input when reading failed, the layer whose writer
    // holds a reason, or else the input with the processor's own failure. Returning here leaves
    // every layer uncommitted.
    if (outcome == FeedOutcome::InputFailed || failed == nullptr)
      ErrorLine(kTool, s.input, outcome == FeedOutcome::InputFailed ? reason : processor->Failure());
    else
      ErrorLine(kTool, failed->name, failed->writer.Reason());
    return kExitFailure;
  }
  if (!FinishLayers(layers)) return kExitFailure;
  // Must follow FinishLayers, so that a run that fails removes none of the earlier run's layers.
  RemoveEarlierLayers(s, dir, reader, io, layers);
  NoteEndOfRun(s, reader, plans);
  for (const auto& [key, layer] : layers) NoteOutputClipped(layer.name, layer.writer);
  return kExitOk;
}

}  // namespace run_steps
