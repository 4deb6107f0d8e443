#include "sequence_processor.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "frame_scan.h"

namespace {

// Writes the records. A record is the sequence's bytes twice and then one sample frame of zeros,
// 2 bytes per channel. Short records are laid down straight in the writer's block; a record
// longer than a block is handed over straight from the stream, the sequence twice, so that no
// copy of it is ever made in memory (the writer passes such a run on to its sink as it is).
class RecordWriter {
 public:
  static constexpr std::int64_t kShort = 32;
  // The longest closing frame that a short record lays down with its copies: 8 channels.
  static constexpr std::int64_t kShortClosing = 16;
  static_assert(2 * kShort + kShortClosing <= static_cast<std::int64_t>(SampleWriter::kSlack),
                "a short record started at the block's end must fit the writer's slack");

  RecordWriter(Bytes stream, std::int32_t channels, SampleWriter& out)
      : stream_(stream), closing_(2 * static_cast<std::int64_t>(channels)), out_(out) {}

  // Writes the record of the sequence from `startloop` to `endloop`. Kept out of line: the short
  // records' loop calls it rarely and keeps its registers.
  [[gnu::noinline]] void Record(std::int64_t startloop, std::int64_t endloop) {
    const std::int64_t length = endloop - startloop;
    const std::uint8_t* sequence = stream_.data() + startloop;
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

  // Whether the sequence from `startloop`, `length` bytes long, makes a short record: at most
  // kShort bytes with at least kShort bytes of the stream from its start, and a closing frame of
  // at most kShortClosing bytes.
  bool ShortFits(std::int64_t length, std::int64_t startloop) const {
    return length <= kShort && startloop <= ShortLimit() && closing_ <= kShortClosing;
  }

  // A short record (see ShortFits) closed by `closing` zero bytes: two fixed-size copies and a
  // fixed-size run of zeros whose tails the next record overwrites (the writer's slack holds them
  // past its block's end). Returns where the next record goes.
  static std::uint8_t* ShortRecord(std::uint8_t* at, const std::uint8_t* sequence, std::int64_t length,
                                   std::int64_t closing) {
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

  // The last stream offset where a short record may start.
  std::int64_t ShortLimit() const { return static_cast<std::int64_t>(stream_.size()) - kShort; }
  std::int64_t closing() const { return closing_; }
  SampleWriter& out() const { return out_; }

  bool Failed() const { return out_.Failed(); }

 private:
  Bytes stream_;
  std::int64_t closing_;  // the closing frame's bytes
  SampleWriter& out_;
};

// The walk's state from one frame to the next: where the current sequence starts and the
// detection state (`armed`: a frame below the level came after the last frame above it).
class Walk {
 public:
  Walk(Bytes stream, std::int32_t channels, std::int32_t daverage, SampleWriter& out)
      : stream_(stream), daverage_(daverage), records_(stream, channels, out) {}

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
    records_.Record(startloop_, endloop);
    startloop_ = endloop;
  }

  // Ends a sequence after every frame whose bit is set in `ends`, frame `first` being bit 0. The
  // state lives in locals here: the records are written through byte pointers, which the
  // compiler must otherwise assume to reach the members.
  void EndSequences(std::int64_t first, std::int64_t framebytes, std::uint64_t ends) {
    const std::uint8_t* data = stream_.data();
    const std::int64_t shortlimit = records_.ShortLimit();
    const std::int64_t closing = records_.closing();
    const bool shortclosing = closing <= RecordWriter::kShortClosing;
    SampleWriter& out = records_.out();
    std::uint8_t* const blocklimit = out.End();
    std::uint8_t* at = out.Cursor();
    std::int64_t startloop = startloop_;
    for (; ends != 0; ends &= ends - 1) {
      const std::int64_t endloop = (first + __builtin_ctzll(ends) + 1) * framebytes;
      const std::int64_t length = endloop - startloop;
      if (length <= RecordWriter::kShort && startloop <= shortlimit && shortclosing && at <= blocklimit) {
        at = RecordWriter::ShortRecord(at, data + startloop, length, closing);
      } else {
        out.SetCursor(at);
        records_.Record(startloop, endloop);
        at = out.Cursor();
      }
      startloop = endloop;
    }
    out.SetCursor(at);
    startloop_ = startloop;
  }

  bool Failed() const { return records_.Failed(); }
  Bytes stream() const { return stream_; }
  std::int32_t daverage() const { return daverage_; }
  bool armed() const { return armed_; }
  void set_armed(bool armed) { armed_ = armed; }

 private:
  Bytes stream_;
  std::int32_t daverage_;
  RecordWriter records_;
  std::int64_t startloop_ = 0;
  bool armed_ = false;
};

// The frames from byte `dposition` on, with any stride, read sample by sample. A sample byte at or
// past the end of the stream reads as 0, and a frame passing the end ends its sequence there.
void WalkFrames(Walk& walk, std::int64_t dposition, std::int32_t sequencelength, std::int32_t channels) {
  const Bytes stream = walk.stream();
  const auto bsize = static_cast<std::int64_t>(stream.size());
  const std::int64_t framebytes = static_cast<std::int64_t>(channels) * sequencelength;
  while (dposition < bsize && !walk.Failed()) {
    const std::int64_t frameend = dposition + framebytes;
    const std::int16_t mean = FrameMeanNearEnd(stream, dposition, sequencelength, channels);
    dposition = frameend;
    walk.Frame(mean, std::min(dposition, bsize));
  }
}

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

// The frames wholly inside the stream with a stride of 2: `count` frames of `framebytes` bytes,
// `mean` giving the mean of the frame at an address. The detection takes 64 frames at a time
// without a branch per frame. A frame ends a sequence when it is above the level and the last
// frame before it that is not equal to the level is below it (the walk is armed exactly then: a
// frame below arms, a frame above disarms, an equal frame keeps the state), which CarryAcross
// gives for all 64 frames at once.
//
// `kFrameBytes` is the frame size when the build knows it (the mean loop then vectorises), else 0.
template <std::int64_t kFrameBytes, class Mean>
void WalkWholeFrames(Walk& walk, std::int64_t count, std::int64_t runtimeframebytes, Mean mean) {
  const std::int64_t framebytes = kFrameBytes > 0 ? kFrameBytes : runtimeframebytes;
  const std::uint8_t* data = walk.stream().data();
  const Level level(walk.daverage());
  alignas(16) std::int16_t means[64];
  std::uint32_t armed = walk.armed() ? 1 : 0;
  for (std::int64_t first = 0; first < count && !walk.Failed(); first += 64) {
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
    if (ends != 0) walk.EndSequences(first, framebytes, ends);
  }
  walk.set_armed(armed != 0);
}

// The frames of a stride of 2: the whole ones by the fast walk, a last partial one sample by sample.
void WalkStrideTwo(Walk& walk, std::int32_t channels) {
  const auto bsize = static_cast<std::int64_t>(walk.stream().size());
  const std::int64_t framebytes = 2 * static_cast<std::int64_t>(channels);
  const std::int64_t whole = bsize / framebytes;
  switch (channels) {
    case 1:
      WalkWholeFrames<2>(walk, whole, framebytes, [](const std::uint8_t* f) { return FrameMeanAt<1>(f, 2, 1); });
      break;
    case 2:
      WalkWholeFrames<4>(walk, whole, framebytes, [](const std::uint8_t* f) { return FrameMeanAt<2>(f, 2, 2); });
      break;
    default:
      WalkWholeFrames<0>(walk, whole, framebytes,
                         [channels](const std::uint8_t* f) { return FrameMeanAt<0>(f, 2, channels); });
      break;
  }
  WalkFrames(walk, whole * framebytes, 2, channels);
}

}  // namespace

bool ProcessData(Bytes databuffer, std::int32_t sequencelength, std::int32_t channels, std::int64_t bsize,
                 std::int32_t daverage, SampleWriter& outfile) {
  const auto size =
      static_cast<std::size_t>(std::clamp<std::int64_t>(bsize, 0, static_cast<std::int64_t>(databuffer.size())));
  Walk walk(databuffer.first(size), channels, daverage, outfile);
  if (channels >= 1 && sequencelength == 2) {
    WalkStrideTwo(walk, channels);
  } else if (channels >= 1 && sequencelength >= 1) {
    WalkFrames(walk, 0, sequencelength, channels);
  }
  return outfile.Flush();
}
