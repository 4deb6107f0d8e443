#include "band_processor.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "beside_work.h"

using band_kernels::BlockReach;
using band_kernels::kBlockBytes;
using band_kernels::PassBlock;
using band_kernels::WindowMeans;

namespace {

// Frames scanned between two turns of the pass, so that the entries waiting for it stay few.
constexpr std::int64_t kScanSlice = std::int64_t{8} << 20;
// The least stream bytes of positions the pass waits for before it runs, while the stream goes on:
// each run reads the bytes a half window around its positions, so runs over a few positions
// would read those again and again.
constexpr std::int64_t kLeastPass = std::int64_t{32} << 10;
// The most stream bytes of positions one view of the pass serves: what a view that straddles the
// held bytes and a new block copies.
constexpr std::int64_t kMostPass = std::int64_t{8} << 20;

// A chunk of `count` positions (step 2) from the stream offset `first`, a multiple of the block,
// into `out`, block by block.
void PassChunk(WindowMeans& means, std::int64_t size, std::int64_t first, std::int64_t count,
               const std::int16_t* entries, std::uint8_t* out) {
  for (std::int64_t done = 0; done < count;) {
    const std::int64_t n = std::min(kBlockBytes / 2, count - done);
    const std::int64_t start = first + 2 * done;
    PassBlock(means, size, 2, start, start, n, entries + done, out + 2 * done);
    done += n;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// EntryRuns

void EntryRuns::PutLong(std::int16_t entry, std::int64_t count) { runs_.push_back(Run{flatmade_, count, entry}); }

// Room for `count` entries and eight more past them: the taken ones let go first, then more memory.
void EntryRuns::MakeRoom(std::int64_t count) {
  if (flattaken_ > flatbase_) {
    const std::int64_t taken = flattaken_ - flatbase_;
    std::memmove(flat_.data(), flat_.data() + taken, static_cast<std::size_t>(flatmade_ - flattaken_) * sizeof(std::int16_t));
    flatbase_ = flattaken_;
  }
  const std::int64_t stillneeded = flatmade_ - flatbase_ + count + 8;
  if (stillneeded > static_cast<std::int64_t>(flat_.size()))
    flat_.resize(static_cast<std::size_t>(std::max<std::int64_t>(stillneeded, 2 * static_cast<std::int64_t>(flat_.size()) + 4096)));
}

void EntryRuns::Take(std::int16_t* into, std::int64_t count) {
  while (count > 0) {
    if (!runs_.empty() && runs_.front().flatbefore == flattaken_) {
      Run& run = runs_.front();
      const std::int64_t n = std::min(count, run.count);
      std::fill_n(into, n, run.entry);
      into += n;
      count -= n;
      run.count -= n;
      if (run.count == 0) runs_.pop_front();
      continue;
    }
    const std::int64_t flatend = runs_.empty() ? flatmade_ : runs_.front().flatbefore;
    const std::int64_t n = std::min(count, flatend - flattaken_);
    if (n <= 0) break;
    std::memcpy(into, flat_.data() + (flattaken_ - flatbase_), static_cast<std::size_t>(n) * sizeof(std::int16_t));
    flattaken_ += n;
    into += n;
    count -= n;
  }
  std::fill_n(into, std::max<std::int64_t>(count, 0), std::int16_t{0});
}

// ---------------------------------------------------------------------------------------------
// BandLevelProcessor

BandLevelProcessor::BandLevelProcessor(std::int32_t step, std::int32_t channels, SampleWriter& output,
                                       SampleWriter* cut, std::int64_t memorybound)
    : step_(step),
      channels_(channels),
      output_(output),
      cut_(cut),
      bound_(memorybound),
      queue_(memorybound),
      means_(view_),
      groupentries_(static_cast<std::size_t>(kBlockBytes / step_ + 2)) {}

BandLevelProcessor::~BandLevelProcessor() = default;

bool BandLevelProcessor::Ok() const { return Failure().empty() && !output_.Failed() && !(cut_ != nullptr && cut_->Failed()); }

// The first byte the pass may still read: a half window before the block of the next position.
std::int64_t BandLevelProcessor::Reach() const { return BlockReach(next_ * step_ / kBlockBytes * kBlockBytes); }

bool BandLevelProcessor::Process(Bytes block) {
  if (!Ok()) return false;
  Absorb(block);
  return Ok() && Keep();
}

bool BandLevelProcessor::ProcessLast(Bytes block) {
  if (!Ok()) return false;
  Absorb(block);
  return Ok() && Conclude();
}

bool BandLevelProcessor::Finish() { return Ok() && Conclude(); }

// The block joins the stream: the scan goes over its frames a slice at a time, the pass after
// each slice over what the slice made ready.
void BandLevelProcessor::Absorb(Bytes block) {
  blockbase_ = received_;
  block_ = block;
  received_ += static_cast<std::int64_t>(block.size());
  const std::int64_t framespan = (channels_ - std::int64_t{1}) * step_ + 2;
  while (Ok()) {
    const std::int64_t upto = std::min(received_, scan_.dposition + std::max(kScanSlice, 2 * framespan));
    if (!Scan(upto) || !Pass(false)) return;
    if (upto == received_) return;
  }
}

// The whole frames below `upto`.
bool BandLevelProcessor::Scan(std::int64_t upto) {
  if (scan_.dposition >= upto) return true;
  if (!MakeView(scan_.dposition, upto, false)) return false;
  band_kernels::ScanFrames(view_, step_, channels_, scan_, entries_);
  return true;
}

// Points the view at the stream bytes from `from` up to `to`: where they lie in the block, or
// copied together from the held bytes and the block. `ending`: `to` is the stream's end.
bool BandLevelProcessor::MakeView(std::int64_t from, std::int64_t to, bool ending) {
  view_.base = from;
  view_.end = to;
  view_.final = ending;
  if (from >= blockbase_) {
    view_.bytes = block_.data() + (from - blockbase_);
    return true;
  }
  scratch_.resize(static_cast<std::size_t>(to - from));
  const std::int64_t held = std::min(to, blockbase_) - from;
  if (const FileResult read = queue_.Read(from - heldstart_, scratch_.data(), held); !read.ok()) return Fail(read.reason);
  if (to > blockbase_) std::memcpy(scratch_.data() + held, block_.data(), static_cast<std::size_t>(to - blockbase_));
  view_.bytes = scratch_.data();
  return true;
}

// Writes the positions that can be written: while the stream goes on, those whose entry is known
// and whose windows have come whole, once there are enough of them; at its end, all.
bool BandLevelProcessor::Pass(bool ending) {
  const std::int64_t total =
      ending ? (received_ + step_ - 1) / step_
             : std::min(entries_.Made(), received_ >= kMaxHalfWindow ? (received_ - kMaxHalfWindow) / step_ + 1 : 0);
  bool paired = false;
  while (next_ < total && Ok()) {
    // A view that reaches back into the held bytes is a copy: it serves at most the memory bound's
    // worth of positions, so that the copy stays within the bound too.
    const std::int64_t most = Reach() < blockbase_ ? std::min(kMostPass, std::max(bound_, kLeastPass)) : kMostPass;
    const std::int64_t endindex = std::min(total, next_ + std::max<std::int64_t>(1, most / step_));
    const std::int64_t left = total - next_;
    // Two threads for the positions of two chunks or more, as CalculatePass takes them. While the
    // stream goes on, a rest shorter than that waits for the positions that come next.
    const bool pairs = step_ == 2 && (endindex - next_) * 2 >= 2 * kPassChunkBytes && BesideWork::Helps();
    if (!ending && (left * step_ < kLeastPass || (paired && !pairs))) break;
    const std::int64_t to = std::min(received_, (endindex - 1) * step_ + kMaxHalfWindow + 2);
    if (!MakeView(Reach(), to, ending && to == received_)) return false;
    if (pairs) {
      PassChunkPairs(endindex);
      paired = true;
    } else {
      PassGroups(endindex);
    }
  }
  return Ok();
}

// The positions up to index `endindex`, a block at a time, each written where the output writer
// holds it; their entries taken from the runs, or from `entries` (those from next_ on).
void BandLevelProcessor::PassGroups(std::int64_t endindex, const std::int16_t* entries) {
  while (next_ < endindex && Ok()) {
    const std::int64_t first = next_ * step_;
    const std::int64_t groupstart = first / kBlockBytes * kBlockBytes;
    const std::int64_t groupend = (groupstart + kBlockBytes + step_ - 1) / step_;  // the next block's first index
    const std::int64_t count = std::min(endindex, groupend) - next_;
    const std::int16_t* groupentries = entries;
    if (entries == nullptr) {
      entries_.Take(groupentries_.data(), count);
      groupentries = groupentries_.data();
    }
    std::uint8_t* written = output_.Reserve(static_cast<std::size_t>(2 * count));
    PassBlock(means_, received_, step_, groupstart, first, count, groupentries, written);
    WriteCut(first, count, written);
    output_.Commit(static_cast<std::size_t>(2 * count));
    next_ += count;
    if (entries != nullptr) entries += count;
  }
}

// Step 2, two threads: after the positions up to a block's start, pairs of chunks of
// kPassChunkBytes, the first written by this thread as it goes while a second thread computes
// the other, written after it.
void BandLevelProcessor::PassChunkPairs(std::int64_t endindex) {
  constexpr std::int64_t kHalf = kPassChunkBytes / 2;  // the positions of a chunk
  PassGroups(std::min(endindex, (next_ * 2 + kBlockBytes - 1) / kBlockBytes * kBlockBytes / 2));
  if (helpermeans_ == nullptr) {
    helpermeans_ = std::make_unique<WindowMeans>(view_);
    mineentries_.resize(static_cast<std::size_t>(kHalf));
    helperentries_.resize(static_cast<std::size_t>(kHalf));
    helperoutput_.resize(static_cast<std::size_t>(kPassChunkBytes));
  }
  while (endindex - next_ >= 2 * kHalf && Ok()) {
    const std::int64_t second = next_ * 2 + kPassChunkBytes;
    entries_.Take(mineentries_.data(), kHalf);
    entries_.Take(helperentries_.data(), kHalf);
    {
      BesideWork helper(
          [&] { PassChunk(*helpermeans_, received_, second, kHalf, helperentries_.data(), helperoutput_.data()); });
      PassGroups(next_ + kHalf, mineentries_.data());
      helper.Wait();
    }
    if (!Ok()) return;
    output_.PutBytes(Bytes(helperoutput_.data(), helperoutput_.size()));
    WriteCut(second, kHalf, helperoutput_.data());
    next_ += kHalf;
  }
}

// The cut samples of the `count` positions from stream offset `first`, whose smoothed samples are
// at `smoothed`, a writer's block at a time.
void BandLevelProcessor::WriteCut(std::int64_t first, std::int64_t count, const std::uint8_t* smoothed) {
  if (cut_ == nullptr) return;
  constexpr auto kMost = static_cast<std::int64_t>(SampleWriter::kBlock / 2);
  for (std::int64_t done = 0; done < count && !cut_->Failed();) {
    const std::int64_t n = std::min(kMost, count - done);
    std::uint8_t* written = cut_->Reserve(static_cast<std::size_t>(2 * n));
    band_kernels::CutSamples(view_, step_, first + done * step_, n, smoothed + 2 * done, written);
    cut_->Commit(static_cast<std::size_t>(2 * n));
    done += n;
  }
}

// After a block: keeps what the scan and the pass will still read, the rest of the block added
// to the held bytes and what they no longer need let go.
bool BandLevelProcessor::Keep() {
  const std::int64_t keep = std::max(heldstart_, std::min(Reach(), scan_.dposition) & ~std::int64_t{1});
  const std::int64_t dropend = std::min(keep, blockbase_);
  if (dropend > heldstart_) {
    queue_.Drop(dropend - heldstart_);
    heldstart_ = dropend;
  }
  const std::int64_t from = std::max(keep, blockbase_);
  if (queue_.Size() == 0) heldstart_ = from;
  const FileResult added = queue_.Append(block_.subspan(static_cast<std::size_t>(from - blockbase_)));
  block_ = Bytes();
  blockbase_ = received_;
  if (!added.ok()) return Fail(added.reason);
  spilled_ = spilled_ || queue_.Spilled();
  if (queue_.Spilled() && queue_.Size() <= bound_ / 2) return Unspill();
  return true;
}

// The held bytes back into memory, once what made them spill has been written.
bool BandLevelProcessor::Unspill() {
  scratch_.resize(static_cast<std::size_t>(queue_.Size()));
  if (const FileResult read = queue_.Read(0, scratch_.data(), queue_.Size()); !read.ok()) return Fail(read.reason);
  queue_.Clear();
  if (const FileResult added = queue_.Append(Bytes(scratch_.data(), scratch_.size())); !added.ok())
    return Fail(added.reason);
  return true;
}

// The stream has ended: the frames at its end and the map tail, then every position left.
bool BandLevelProcessor::Conclude() {
  if (!MakeView(scan_.dposition, received_, true)) return false;
  band_kernels::ScanToTheEnd(view_, step_, channels_, scan_, entries_);
  if (!Pass(true)) return false;
  bool flushed = output_.Flush();
  if (cut_ != nullptr) flushed = cut_->Flush() && flushed;
  return flushed && Ok();
}

// ---------------------------------------------------------------------------------------------
// BandSplitProcessor

// Where a level's smoothed output goes: to its layer, when it is one, and on to the next level as
// its stream, up to the stream's length once that is known.
class LevelFeed final : public ByteSink {
 public:
  bool Write(Bytes bytes) override {
    if (layer != nullptr && !layer->Write(bytes)) return false;
    if (next == nullptr) return true;
    const auto n = static_cast<std::size_t>(std::clamp<std::int64_t>(limit - fed, 0, static_cast<std::int64_t>(bytes.size())));
    fed += static_cast<std::int64_t>(n);
    return n == 0 || next->Process(bytes.first(n));
  }

  ByteSink* layer = nullptr;
  BandLevelProcessor* next = nullptr;
  std::int64_t limit = std::numeric_limits<std::int64_t>::max();
  std::int64_t fed = 0;
};

struct BandSplitProcessor::Level {
  Level(const BandSplitSettings& settings, ByteSink* cutsink)
      : cut(cutsink != nullptr ? std::make_unique<SampleWriter>(*cutsink) : nullptr),
        output(feed),
        processor(2, settings.channels, output, cut.get(), settings.memorybound) {}

  LevelFeed feed;
  std::unique_ptr<SampleWriter> cut;
  SampleWriter output;
  BandLevelProcessor processor;
};

BandSplitProcessor::BandSplitProcessor(const BandSplitSettings& settings, BandLayerSinks& layers) {
  for (int level = 0; level < settings.levels; ++level) {
    ByteSink* cut = settings.cuts ? &layers.Layer("cut", level) : nullptr;
    levels_.push_back(std::make_unique<Level>(settings, cut));
    if (settings.keepoutputs || level == settings.levels - 1) levels_.back()->feed.layer = &layers.Layer("output", level);
    if (level > 0) levels_[static_cast<std::size_t>(level - 1)]->feed.next = &levels_.back()->processor;
  }
}

BandSplitProcessor::~BandSplitProcessor() = default;

bool BandSplitProcessor::Failed() {
  for (const auto& level : levels_)
    if (!level->processor.Failure().empty()) return Fail(level->processor.Failure());
  return false;
}

bool BandSplitProcessor::Process(Bytes block) {
  size_ += static_cast<std::int64_t>(block.size());
  if (levels_.empty() || levels_.front()->processor.Process(block)) return true;
  return Failed();
}

bool BandSplitProcessor::Finish() {
  for (const auto& level : levels_) level->feed.limit = size_;
  for (const auto& level : levels_)
    if (!level->processor.Finish()) return Failed();
  return true;
}

bool BandSplitProcessor::Spilled() const {
  return std::any_of(levels_.begin(), levels_.end(), [](const auto& level) { return level->processor.Spilled(); });
}

// ---------------------------------------------------------------------------------------------
// The memory budget of a split

std::int64_t BandHeldBound(std::int64_t levels, std::int64_t channels, std::int64_t budget) {
  if (levels <= 0 || channels <= 0) return 0;
  const std::int64_t share = budget / levels / channels;  // no product to overflow
  if (share < kBandLevelBytes + 4 * kBandLeastHeld) return 0;
  return std::min(SpillQueue::kDefaultMemoryBound, (share - kBandLevelBytes) / 4);
}

std::int64_t BandMostLevels(std::int64_t channels, std::int64_t budget) {
  return channels <= 0 ? 0 : budget / channels / (kBandLevelBytes + 4 * kBandLeastHeld);
}

std::string BandSplitRefusal(std::int64_t levels, std::int64_t channels, std::int64_t budget) {
  if (BandHeldBound(levels, channels, budget) > 0) return "";
  const auto count = [](std::int64_t n, const char* what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
  };
  const std::int64_t most = BandMostLevels(channels, budget);
  return count(levels, "level") + " of " + count(channels, "channel") + " would take more than the " +
         std::to_string(budget >> 20) + " MiB of memory bands may use (" +
         (most > 0 ? "at most " + count(most, "level") : std::string("none")) + " for " + count(channels, "channel") +
         ")";
}
