#include "stretch_processor.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "frame_scan.h"

namespace {

// Writes the records. A record is the sequence's bytes twice and then one sample frame of zeros,
// 2 bytes per channel. Offsets are in the current block; a sequence that starts before it
// (`startloop` below 0) has its first bytes in the held queue. Short records are laid down
// straight in the writer's block; a record longer than a block is handed over straight from the
// block, the sequence twice, so that no copy of it is ever made in memory (the writer passes such
// a run on to its sink as it is).
class RecordWriter {
 public:
  static constexpr std::int64_t kShort = 32;
  // The longest closing frame that a short record lays down with its copies: 8 channels.
  static constexpr std::int64_t kShortClosing = 16;
  static_assert(2 * kShort + kShortClosing <= static_cast<std::int64_t>(SampleWriter::kSlack),
                "a short record started at the block's end must fit the writer's slack");

  RecordWriter(Bytes block, std::int32_t channels, SampleWriter& out, SpillQueue& held, std::string& failure)
      : block_(block),
        closing_(2 * static_cast<std::int64_t>(channels)),
        shortend_(static_cast<std::uint64_t>(std::max<std::int64_t>(ShortLimit() + 1, 0))),
        out_(out),
        held_(held),
        failure_(failure) {}

  // Writes the record of the sequence from `startloop` (at least 0) to `endloop`. Kept out of
  // line: the short records' loop calls it rarely and keeps its registers.
  [[gnu::noinline]] void Record(std::int64_t startloop, std::int64_t endloop) {
    const std::int64_t length = endloop - startloop;
    const std::uint8_t* sequence = block_.data() + startloop;
    if (ShortFits(length, startloop)) {
      if (out_.Cursor() > out_.End()) out_.Flush();
      out_.SetCursor(ShortRecord(out_.Cursor(), sequence, length, closing_));
    } else if (2 * length + closing_ <= static_cast<std::int64_t>(SampleWriter::kBlock)) {
      const auto size = static_cast<std::size_t>(length);
      const auto closing = static_cast<std::size_t>(closing_);
      std::uint8_t* at = out_.Reserve(2 * size + closing);
      std::memcpy(at, sequence, size);
      std::memcpy(at + size, sequence, size);
      std::memset(at + 2 * size, 0, closing);
      out_.Commit(2 * size + closing);
    } else {
      const Bytes bytes(sequence, static_cast<std::size_t>(length));
      out_.PutBytes(bytes);
      out_.PutBytes(bytes);
      out_.PutZeros(closing_);
    }
  }

  // Whether the sequence from `startloop` (in the block), `length` bytes long, makes a short
  // record: at most kShort bytes with at least kShort bytes of the block from its start, and a
  // closing frame of at most kShortClosing bytes.
  bool ShortFits(std::int64_t length, std::int64_t startloop) const {
    return length <= kShort && startloop <= ShortLimit() && closing_ <= kShortClosing;
  }

  // A short record (see ShortFits) closed by `closing` zero bytes: two fixed-size copies and a
  // fixed-size run of zeros whose tails the next record overwrites (the writer's slack holds them
  // past its block's end). Returns where the next record goes.
  [[gnu::always_inline]] static std::uint8_t* ShortRecord(std::uint8_t* at, const std::uint8_t* sequence,
                                                          std::int64_t length, std::int64_t closing) {
    if (length <= kShort / 2) {
      std::memcpy(at, sequence, kShort / 2);
      std::memcpy(at + length, sequence, kShort / 2);
    } else {
      std::memcpy(at, sequence, kShort);
      std::memcpy(at + length, sequence, kShort);
    }
    std::memset(at + 2 * length, 0, kShortClosing);
    return at + 2 * length + closing;
  }

  // The last block offset where a short record may start.
  std::int64_t ShortLimit() const { return static_cast<std::int64_t>(block_.size()) - kShort; }
  // One past it and at least 0, for one unsigned comparison that a sequence begun before the block
  // (startloop below 0, a huge unsigned value) fails as well.
  std::uint64_t ShortEnd() const { return shortend_; }
  std::int64_t closing() const { return closing_; }
  SampleWriter& out() const { return out_; }

  bool Failed() const { return out_.Failed() || !failure_.empty(); }

  // The record of a sequence whose first -startloop bytes are held: they come from the queue, the
  // rest (up to `endloop`, at least 0: a frame counts only once its bytes have come) from the block.
  // False when the held bytes could not be read back (the failure tells why).
  [[gnu::noinline]] bool HeldRecord(std::int64_t startloop, std::int64_t endloop) {
    const Bytes fromblock = block_.first(static_cast<std::size_t>(endloop));
    for (int copy = 0; copy < 2; ++copy) {
      if (!CopyHeld(-startloop)) return false;
      out_.PutBytes(fromblock);
    }
    out_.PutZeros(closing_);
    held_.Clear();
    return true;
  }

 private:
  // Reads the first `count` held bytes straight into the writer's block, a block at a time.
  bool CopyHeld(std::int64_t count) {
    const FileResult r = ::CopyHeld(held_, count, out_);
    if (!r.ok()) failure_ = r.reason;
    return r.ok();
  }

  Bytes block_;
  std::int64_t closing_;  // the closing frame's bytes
  std::uint64_t shortend_;
  SampleWriter& out_;
  SpillQueue& held_;
  std::string& failure_;
};

// The walk over one block: where the open sequence starts (below 0 when it started in an earlier
// block) and the detection state (`armed`: a frame below the level came after the last frame
// above it).
class Walk {
 public:
  Walk(Bytes block, std::int32_t channels, std::int32_t daverage, SampleWriter& out, SpillQueue& held,
       std::string& failure, std::int64_t startloop, bool armed)
      : block_(block),
        daverage_(daverage),
        records_(block, channels, out, held, failure),
        startloop_(startloop),
        armed_(armed) {}

  // One frame whose mean is `mean` and which ends (exclusive) at `endloop`.
  void Frame(std::int32_t mean, std::int64_t endloop) {
    if (mean > daverage_ && armed_) {
      EndSequence(endloop);
      armed_ = false;
    }
    if (mean < daverage_) armed_ = true;
  }

  // Writes the record of the sequence from startloop to `endloop`.
  void EndSequence(std::int64_t endloop) {
    if (startloop_ < 0) {
      records_.HeldRecord(startloop_, endloop);
    } else {
      records_.Record(startloop_, endloop);
    }
    startloop_ = endloop;
  }

  // Ends a sequence after every frame whose bit is set in `ends`, frame `first` after the one at
  // `base` being bit 0. False when held bytes could not be read back. The state lives in locals
  // here: the records are written through byte pointers, which the compiler must otherwise assume
  // to reach the members. Inlined into the frame loop, for the same reason.
  [[gnu::always_inline]] bool EndSequences(std::int64_t base, std::int64_t first, std::int64_t framebytes,
                                           std::uint64_t ends) {
    const std::uint8_t* data = block_.data();
    const std::uint64_t shortend = records_.ShortEnd();
    const std::int64_t closing = records_.closing();
    const bool shortclosing = closing <= RecordWriter::kShortClosing;
    SampleWriter& out = records_.out();
    std::uint8_t* const blocklimit = out.End();
    std::uint8_t* at = out.Cursor();
    const std::int64_t origin = base + (first + 1) * framebytes;  // the end of frame `first`
    std::int64_t startloop = startloop_;
    for (; ends != 0; ends &= ends - 1) {
      const std::int64_t endloop = origin + __builtin_ctzll(ends) * framebytes;
      const std::int64_t length = endloop - startloop;
      if (length <= RecordWriter::kShort && static_cast<std::uint64_t>(startloop) < shortend && shortclosing &&
          at <= blocklimit) {
        at = RecordWriter::ShortRecord(at, data + startloop, length, closing);
      } else {
        out.SetCursor(at);
        if (startloop >= 0) {
          records_.Record(startloop, endloop);
        } else if (!records_.HeldRecord(startloop, endloop)) {
          startloop_ = endloop;
          return false;
        }
        at = out.Cursor();
      }
      startloop = endloop;
    }
    out.SetCursor(at);
    startloop_ = startloop;
    return true;
  }

  bool Failed() const { return records_.Failed(); }
  bool WriteFailed() const { return records_.out().Failed(); }
  Bytes block() const { return block_; }
  std::int32_t daverage() const { return daverage_; }
  std::int64_t startloop() const { return startloop_; }
  bool armed() const { return armed_; }
  void set_armed(bool armed) { armed_ = armed; }

 private:
  Bytes block_;
  std::int32_t daverage_;
  RecordWriter records_;
  std::int64_t startloop_;
  bool armed_;
};

// Frames above and below the level, one bit per frame.
struct Classes {
  std::uint64_t above = 0;
  std::uint64_t below = 0;
};

// Compares 16-bit frame means with a 32-bit level. The level is cut to 16 bits for the
// comparisons; a level below every 16-bit value makes every frame above it, one over every value
// makes every frame below it.
class Level {
 public:
  explicit Level(std::int32_t daverage)
      : cut_(static_cast<std::int16_t>(std::clamp<std::int32_t>(daverage, INT16_MIN, INT16_MAX))),
        allabove_(daverage < INT16_MIN ? ~std::uint64_t{0} : 0),
        allbelow_(daverage > INT16_MAX ? ~std::uint64_t{0} : 0) {
    std::fill(std::begin(levels_), std::end(levels_), cut_);
  }

  std::int16_t cut() const { return cut_; }

  // The classes of 64 means.
  Classes Classify(const std::int16_t* means) const {
    const Signs s = CompareEach(means, levels_);
    return Classes{s.greater | allabove_, s.less | allbelow_};
  }

 private:
  std::int16_t cut_;
  std::uint64_t allabove_;
  std::uint64_t allbelow_;
  alignas(16) std::int16_t levels_[64];  // the cut level, once for every mean compared with it
};

// `count` frames of `framebytes` bytes with a stride of 2 from block offset `base`, all inside the
// block, `mean` giving the mean of the frame at an address. The detection takes 64 frames at a
// time without a branch per frame. A frame ends a sequence when it is above the level and the
// last frame before it that is not equal to the level is below it (the walk is armed exactly
// then: a frame below arms, a frame above disarms, an equal frame keeps the state), which
// CarryAcross gives for all 64 frames at once.
//
// `kFrameBytes` is the frame size when the build knows it (the mean loop then vectorises), else 0.
template <std::int64_t kFrameBytes, class Mean>
void WalkWholeFrames(Walk& walk, std::int64_t base, std::int64_t count, std::int64_t runtimeframebytes, Mean mean) {
  const std::int64_t framebytes = kFrameBytes > 0 ? kFrameBytes : runtimeframebytes;
  const std::uint8_t* data = walk.block().data() + base;
  const Level level(walk.daverage());
  alignas(16) std::int16_t means[64];
  std::uint32_t armed = walk.armed() ? 1 : 0;
  for (std::int64_t first = 0; first < count && !walk.WriteFailed(); first += 64) {
    const std::uint8_t* frame = data + first * framebytes;
    if (count - first >= 64) {
      for (int j = 0; j < 64; ++j) means[j] = mean(frame + j * framebytes);
    } else {
      // The frames past the last take the level: they neither arm nor end, and keep the state.
      const int n = static_cast<int>(count - first);
      for (int j = 0; j < 64; ++j) means[j] = j < n ? mean(frame + j * framebytes) : level.cut();
    }
    Classes c = level.Classify(means);
    if (count - first < 64) {
      const std::uint64_t inside = (std::uint64_t{1} << (count - first)) - 1;
      c.above &= inside;
      c.below &= inside;
    }
    const CarriedState state = CarryAcross(c.below, c.above, armed);
    const std::uint64_t ends = c.above & state.before;
    armed = state.after;
    if (ends != 0 && !walk.EndSequences(base, first, framebytes, ends)) break;
  }
  walk.set_armed(armed != 0);
}

// `count` whole frames with a stride of 2 from block offset `base`.
void WalkStrideTwo(Walk& walk, std::int64_t base, std::int64_t count, std::int32_t channels) {
  const std::int64_t framebytes = 2 * static_cast<std::int64_t>(channels);
  switch (channels) {
    case 1:
      WalkWholeFrames<2>(walk, base, count, framebytes, [](const std::uint8_t* f) { return FrameMeanAt<1>(f, 2, 1); });
      break;
    case 2:
      WalkWholeFrames<4>(walk, base, count, framebytes, [](const std::uint8_t* f) { return FrameMeanAt<2>(f, 2, 2); });
      break;
    default:
      WalkWholeFrames<0>(walk, base, count, framebytes,
                         [channels](const std::uint8_t* f) { return FrameMeanAt<0>(f, 2, channels); });
      break;
  }
}

// `count` whole frames of any stride from block offset `base`, one at a time.
void WalkAnyStride(Walk& walk, std::int64_t base, std::int64_t count, std::int32_t stride, std::int32_t channels) {
  const std::int64_t framebytes = static_cast<std::int64_t>(channels) * stride;
  std::int64_t at = base;
  for (std::int64_t k = 0; k < count && !walk.Failed(); ++k, at += framebytes)
    walk.Frame(FrameMeanNearEnd(walk.block(), at, stride, channels), at + framebytes);
}

// The frames from block offset `pos` whose bytes all lie in the block, `reach` bytes from each
// frame's start having to come before it counts. Returns where the next frame starts.
std::int64_t WalkWhole(Walk& walk, std::int64_t pos, std::int32_t stride, std::int32_t channels, std::int64_t reach) {
  const auto size = static_cast<std::int64_t>(walk.block().size());
  const std::int64_t framebytes = static_cast<std::int64_t>(channels) * stride;
  const std::int64_t whole = size - pos >= reach ? (size - pos - reach) / framebytes + 1 : 0;
  if (stride == 2) {
    WalkStrideTwo(walk, pos, whole, channels);
  } else {
    WalkAnyStride(walk, pos, whole, stride, channels);
  }
  return pos + whole * framebytes;
}

}  // namespace

void StretchProcessor::OpenFrame::Feed(Bytes block, std::int64_t start, std::int64_t stride, std::int32_t channels) {
  const auto size = static_cast<std::int64_t>(block.size());
  if (size == 0) return;
  for (; next < channels; ++next) {
    if (low >= 0) {  // the sample began on the last block's last byte
      sum += static_cast<std::uint16_t>(SampleFromBytes(static_cast<unsigned>(low), block[0]));
      low = -1;
      continue;
    }
    const std::int64_t at = start + next * stride;
    if (at + 1 >= size) {
      if (at + 1 == size) low = block[static_cast<std::size_t>(at)];
      return;
    }
    sum += static_cast<std::uint16_t>(SampleAtUnchecked(block.data(), at));
  }
}

std::int16_t StretchProcessor::OpenFrame::MeanAtEnd(std::int32_t channels) const {
  return FrameMean(sum + static_cast<std::uint32_t>(std::max(low, 0)), channels);
}

StretchProcessor::StretchProcessor(std::int32_t sequencelength, std::int32_t channels, std::int32_t daverage,
                                   SampleWriter& out, std::int64_t memorybound)
    : stride_(sequencelength),
      channels_(channels),
      daverage_(daverage),
      out_(out),
      framebytes_(static_cast<std::int64_t>(channels) * sequencelength),
      reach_(std::max(framebytes_, (static_cast<std::int64_t>(channels) - 1) * sequencelength + 2)),
      held_(memorybound) {}

bool StretchProcessor::Process(Bytes block) { return Take(block, false); }

bool StretchProcessor::Finish() { return Take(Bytes(), true); }

bool StretchProcessor::ProcessLast(Bytes block) { return Take(block, true); }

// One block: first a frame begun before it, then the frames whose bytes all lie in it, then the
// frame that passes its end, which waits for the next block or, at the end of the stream, reads
// what is missing as 0 and stops there.
bool StretchProcessor::Take(Bytes block, bool last) {
  if (!Failure().empty() || out_.Failed()) return false;
  if (channels_ < 1 || stride_ < 1) return !last || out_.Flush();
  const auto size = static_cast<std::int64_t>(block.size());
  Walk walk(block, channels_, daverage_, out_, held_, heldfailure_, startloop_ - consumed_, armed_);
  std::int64_t pos = dposition_ - consumed_;  // where the next frame starts, in the block
  bool waiting = false;
  if (pos < 0) {
    open_.Feed(block, pos, stride_, channels_);
    if (pos + reach_ <= size) {
      walk.Frame(FrameMean(open_.sum, channels_), pos + framebytes_);
    } else if (last) {
      walk.Frame(open_.MeanAtEnd(channels_), std::min(pos + framebytes_, size));
    } else {
      waiting = true;
    }
    if (!waiting) {
      open_ = OpenFrame{};
      pos += framebytes_;
    }
  }
  if (!waiting && pos < size && !walk.Failed()) {
    pos = WalkWhole(walk, pos, stride_, channels_, reach_);
    if (pos < size && !walk.Failed()) {
      if (last) {
        walk.Frame(FrameMeanNearEnd(block, pos, stride_, channels_), std::min(pos + framebytes_, size));
        pos += framebytes_;
      } else {
        open_.Feed(block, pos, stride_, channels_);
      }
    }
  }
  const std::int64_t startloop = walk.startloop();
  startloop_ = consumed_ + startloop;
  dposition_ = consumed_ + pos;
  armed_ = walk.armed();
  consumed_ += size;
  if (walk.Failed()) return heldfailure_.empty() ? false : Fail(heldfailure_);
  if (last) {
    held_.Clear();
    return out_.Flush();
  }
  return Hold(block, std::max<std::int64_t>(startloop, 0));
}

// Keeps the open sequence's bytes of the block, from `from` on.
bool StretchProcessor::Hold(Bytes block, std::int64_t from) {
  if (from >= static_cast<std::int64_t>(block.size())) return !out_.Failed();
  if (const FileResult r = held_.Append(block.subspan(static_cast<std::size_t>(from))); !r.ok())
    return Fail(r.reason);
  spilledonce_ = spilledonce_ || held_.Spilled();
  return !out_.Failed();
}
