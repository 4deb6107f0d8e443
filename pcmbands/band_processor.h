// The band splitter as streaming processors: one level (BandLevelProcessor), and the pipeline of
// levels in which each level's smoothed output is the next level's stream (BandSplitProcessor).
//
// Their bytes are those of the whole-buffer steps of bands.h: the map (GenerateMap), the pass
// over it (CalculatePass) and the cut (GenerateCutoffs), end rules included.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "band_kernels.h"
#include "processor.h"
#include "sink.h"
#include "spill_queue.h"

// The map entries made and not yet used, in the order made: the entries of short cycles one by
// one, a long cycle's (length / 2 equal entries) as one run, so a long cycle costs nothing per
// entry and the short ones are taken back with a copy.
class EntryRuns {
 public:
  // As SampleWriter::PutRepeated, so the cycle scan writes here as into a map file.
  void PutRepeated(std::int16_t entry, std::int64_t count);
  bool Failed() const { return false; }
  // Moves the next `count` entries to `into`; past the entries held, 0 (a missing entry).
  void Take(std::int16_t* into, std::int64_t count);
  // Entries made so far, used or not.
  std::int64_t Made() const { return made_; }

 private:
  void PutLong(std::int16_t entry, std::int64_t count);
  void MakeRoom(std::int64_t count);

  // A long cycle's entries, after the first `flatbefore` entries made one by one.
  struct Run {
    std::int64_t flatbefore;
    std::int64_t count;
    std::int16_t entry;
  };
  static constexpr std::int64_t kLongRun = 256;
  std::deque<Run> runs_;
  std::vector<std::int16_t> flat_;  // the entries made one by one from flatbase_ on
  std::int64_t flatbase_ = 0;
  std::int64_t flatmade_ = 0;   // entries made one by one, in all
  std::int64_t flattaken_ = 0;  // of those, taken
  std::int64_t made_ = 0;
};

inline void EntryRuns::PutRepeated(std::int16_t entry, std::int64_t count) {
  if (count <= 0) return;
  made_ += count;
  if (count >= kLongRun) return PutLong(entry, count);
  if (flatmade_ - flatbase_ + count + 8 > static_cast<std::int64_t>(flat_.size())) MakeRoom(count);
  std::int16_t* at = flat_.data() + (flatmade_ - flatbase_);
  if (count <= 8) {  // the common short cycle: eight stores, the ones past it written over next
    for (int i = 0; i < 8; ++i) at[i] = entry;
  } else {
    std::fill_n(at, count, entry);
  }
  flatmade_ += count;
}

// One level over a byte stream whose samples lie `step` bytes apart, scanned `channels` samples a
// frame. Writes the smoothed output to `output` and, when given, the cut (the stream minus the
// output) to `cut`. A position's output is made once its map entry is known (its cycle has closed,
// or the stream ended) and the bytes up to a longest half window in front of it have come.
//
// Holds the stream from a longest half window before the oldest position not yet written up to the
// newest byte. An open cycle that makes that longer than `memorybound` bytes (a long silence, a
// long DC offset) moves what is held to an unnamed temporary file, and back into memory once the
// cycle has closed and its positions are written. A temporary file that cannot be written or
// read makes Process and Finish return false, with the reason in Failure().
class BandLevelProcessor final : public StreamProcessor {
 public:
  BandLevelProcessor(std::int32_t step, std::int32_t channels, SampleWriter& output, SampleWriter* cut,
                     std::int64_t memorybound = SpillQueue::kDefaultMemoryBound);
  ~BandLevelProcessor() override;

  bool Process(Bytes block) override;
  bool Finish() override;
  // The rest of the stream as one block, then Finish: the block is read where it lies, never
  // copied. For a stream held whole in memory.
  bool ProcessLast(Bytes block);

  // Whether the held bytes ever went to the temporary file.
  bool Spilled() const { return spilled_; }

 private:
  using StreamView = band_kernels::StreamView;

  void Absorb(Bytes block);
  bool Scan(std::int64_t upto);
  bool Pass(bool ending);
  void PassGroups(std::int64_t endindex, const std::int16_t* entries = nullptr);
  void PassChunkPairs(std::int64_t endindex);
  void WriteCut(std::int64_t first, std::int64_t count, const std::uint8_t* smoothed);
  bool MakeView(std::int64_t from, std::int64_t to, bool ending);
  bool Keep();
  bool Unspill();
  bool Conclude();
  bool Ok() const;
  std::int64_t Reach() const;

  std::int64_t step_;
  std::int32_t channels_;
  SampleWriter& output_;
  SampleWriter* cut_;
  std::int64_t bound_;

  // The stream: the held bytes (queue_, from heldstart_) and the block being taken (from blockbase_).
  SpillQueue queue_;
  std::int64_t heldstart_ = 0;
  std::int64_t blockbase_ = 0;
  std::int64_t received_ = 0;
  Bytes block_;
  bool spilled_ = false;

  band_kernels::ScanState scan_;
  EntryRuns entries_;
  std::int64_t next_ = 0;  // the index of the next position to write (at next_ * step_)

  StreamView view_;                 // the stretch the pass and the scan read now
  std::vector<std::uint8_t> scratch_;  // a view that straddles the held bytes and the block
  band_kernels::WindowMeans means_;
  std::unique_ptr<band_kernels::WindowMeans> helpermeans_;  // the second thread's, once it is used
  std::vector<std::int16_t> groupentries_;
  std::vector<std::int16_t> mineentries_;
  std::vector<std::int16_t> helperentries_;
  std::vector<std::uint8_t> helperoutput_;
};

// Where the layers of a split go; a front end implements it (a file per layer, or a writer per
// layer and channel).
class BandLayerSinks {
 public:
  virtual ~BandLayerSinks() = default;
  // The sink of layer `kind` ("cut" or "output") of level `level` (from 0). Asked once for each
  // layer the split writes, in level order, when the split is made.
  virtual ByteSink& Layer(const std::string& kind, int level) = 0;
};

struct BandSplitSettings {
  std::int32_t levels = 1;
  std::int32_t channels = 1;  // samples per frame of the cycle scan
  bool cuts = true;           // a "cut n" layer for every level
  bool keepoutputs = false;   // an "output n" layer for every level, not only the last
  std::int64_t memorybound = SpillQueue::kDefaultMemoryBound;  // held stream bytes per level
};

// The memory of a split of `levels` levels over `channels` channels, one splitter per channel:
// every level of every channel has its window sums and writers (about kBandLevelBytes) and holds
// stream bytes up to a bound four times over (the held bytes, the view copied from them, and the
// lanes of its two layers waiting for the other channels). The bound is cut down as the
// channel-levels grow, so the whole stays within the budget; a split that would not fit even at
// the least bound is refused before anything is read. 2 GiB leaves every recording of up to 64
// channels 16 levels or more, stereo 512.
inline constexpr std::int64_t kBandMemoryBudget = std::int64_t{2} << 30;
inline constexpr std::int64_t kBandLevelBytes = std::int64_t{3} << 19;
inline constexpr std::int64_t kBandLeastHeld = std::int64_t{128} << 10;

// The held bytes' bound of each level of the split (at most SpillQueue's default), or 0 when the
// split does not fit `budget`.
std::int64_t BandHeldBound(std::int64_t levels, std::int64_t channels, std::int64_t budget = kBandMemoryBudget);
// The most levels a split over `channels` channels may have within `budget` (0 when none).
std::int64_t BandMostLevels(std::int64_t channels, std::int64_t budget = kBandMemoryBudget);
// Why a split does not fit `budget` ("... levels of ... channels would take more than ..."), or
// empty when it fits.
std::string BandSplitRefusal(std::int64_t levels, std::int64_t channels, std::int64_t budget = kBandMemoryBudget);

// The levels of the band splitter over one stream of 16-bit samples (step 2), as pcmbands runs
// them: level n + 1's stream is level n's smoothed output, cut to the stream's length, fed on as
// it is made. Level n's cut goes to layer "cut n"; the last level's output, or every level's when
// outputs are kept, to layer "output n".
class BandSplitProcessor final : public StreamProcessor {
 public:
  BandSplitProcessor(const BandSplitSettings& settings, BandLayerSinks& layers);
  ~BandSplitProcessor() override;

  bool Process(Bytes block) override;
  bool Finish() override;
  // Whether any level's held bytes went to its temporary file.
  bool Spilled() const;

 private:
  struct Level;
  bool Failed();

  std::vector<std::unique_ptr<Level>> levels_;
  std::int64_t size_ = 0;
};
