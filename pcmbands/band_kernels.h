// The inner loops of a band splitter level, shared by the whole-buffer steps (bands.cpp) and the
// streaming level (band_processor.cpp): the cycle scan, which carries its state from one stretch
// of frames to the next, and the adaptive pass over blocks of positions, whose prefix sums carry
// on from one block to the next. Both read the stream through a StreamView: a stretch of it held
// in memory, found by absolute stream offsets.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bands.h"
#include "frame_scan.h"
#include "local_mean.h"
#include "raw.h"
#include "window_mean.h"

namespace band_kernels {

// The stream bytes from offset `base` up to `end`, held at `bytes`. Where `final` is set, `end` is
// the stream's end and a byte past it reads as 0 (the rules' spare byte); otherwise the stream
// goes on and no byte past `end` may be read.
struct StreamView {
  const std::uint8_t* bytes = nullptr;
  std::int64_t base = 0;
  std::int64_t end = 0;
  bool final = true;

  const std::uint8_t* At(std::int64_t offset) const { return bytes + (offset - base); }
  // The sample at `pos` (base <= pos): a byte at or past `end` reads as 0.
  std::int16_t SampleAt(std::int64_t pos) const {
    const unsigned lo = pos < end ? bytes[pos - base] : 0u;
    const unsigned hi = pos + 1 < end ? bytes[pos + 1 - base] : 0u;
    return SampleFromBytes(lo, hi);
  }
};

inline StreamView WholeView(Bytes data) {
  return StreamView{data.data(), 0, static_cast<std::int64_t>(data.size()), true};
}

// ---------------------------------------------------------------------------------------------
// Cycle scan

// The scan's state between sample frames. Of the direction of the last change (none, a rise, a
// fall) only whether it was a rise matters: a fall after a rise is a turn.
struct ScanState {
  std::int64_t dposition = 0;  // the start of the next frame
  std::int64_t starttp = 0;    // where the open cycle began
  std::int32_t process = 0;    // turns from rising to falling since the last cycle closed: 0 or 1
  std::int32_t rising = 0;     // 1 when the last change of the frame mean was a rise
  std::int16_t tru = 0;        // the last frame's mean
};

// One frame's mean into the state; true when it closes a cycle (the second turn from rising to
// falling since the last). Free of branches on the data, which in noisy passages turn every few
// frames.
inline bool Advance(std::int16_t tru, std::int16_t& lasttru, std::int32_t& rising, std::int32_t& process) {
  const std::int32_t up = tru > lasttru, down = tru < lasttru;
  const std::int32_t turn = down & rising;
  rising = up | (rising & (down ^ 1));  // equal means change nothing
  lasttru = tru;
  const std::int32_t close = turn & process;
  process ^= turn;
  return close != 0;
}

// For every bit, the parity of the set bits below it.
inline std::uint64_t ParityBelow(std::uint64_t bits) {
  std::uint64_t parity = bits << 1;
  for (int shift = 1; shift < 64; shift <<= 1) parity ^= parity << shift;
  return parity;
}

// A closed cycle ending at `end` into the map: (end - start) / 2 entries of its length in 16 bits.
// `Entries` has PutRepeated(entry, count) and Failed(), as SampleWriter.
template <class Entries>
inline void CloseCycle(ScanState& s, std::int64_t end, Entries& map) {
  const std::int64_t length = end - s.starttp;
  map.PutRepeated(Low16(length), length / 2);
  s.starttp = end;
}

// The frames of the view that lie whole inside it, 64 at a time, without a branch per frame. Whether
// the mean was last rising before each frame is a carry chain: a rise generates, a fall kills,
// an equal mean propagates; adding ~down and up with the state as the carry in leaves the state
// before every frame as the carry into its bit. A fall while rising is a turn, and every second
// turn (counting on from the state's `process`) closes a cycle.
template <int kChannels, class Entries>
void ScanWholeFrames(const StreamView& view, std::int64_t step, std::int32_t channels, ScanState& s, Entries& map) {
  const std::int64_t framebytes = step * channels;
  // A frame that starts below this offset has both bytes of every sample inside the view.
  const std::int64_t wholeframesbelow = view.end - (channels - 1) * step - 1;
  alignas(16) std::int16_t means[65];
  while (s.dposition < wholeframesbelow && !map.Failed()) {
    const std::int64_t frames = std::min<std::int64_t>(64, (wholeframesbelow - 1 - s.dposition) / framebytes + 1);
    const std::uint8_t* first = view.At(s.dposition);
    means[0] = s.tru;
    for (std::int64_t j = 0; j < frames; ++j) means[j + 1] = FrameMeanAt<kChannels>(first + j * framebytes, step, channels);
    for (std::int64_t j = frames; j < 64; ++j) means[j + 1] = means[frames];  // equal: no change
    const Signs c = CompareEach(means + 1, means);  // each frame against the one before

    const CarriedState rising = CarryAcross(c.greater, c.less, static_cast<std::uint32_t>(s.rising));
    s.rising = static_cast<std::int32_t>(rising.after);
    const std::uint64_t turns = c.less & rising.before;
    const std::uint64_t closes = turns & (ParityBelow(turns) ^ (s.process != 0 ? ~std::uint64_t{0} : 0));
    s.process ^= std::popcount(turns) & 1;

    for (std::uint64_t left = closes; left != 0; left &= left - 1)
      CloseCycle(s, s.dposition + (std::countr_zero(left) + 1) * framebytes, map);
    s.dposition += frames * framebytes;
    s.tru = means[frames];
  }
}

template <class Entries>
void ScanFrames(const StreamView& view, std::int64_t step, std::int32_t channels, ScanState& s, Entries& map) {
  switch (channels) {
    case 1: ScanWholeFrames<1>(view, step, channels, s, map); break;
    case 2: ScanWholeFrames<2>(view, step, channels, s, map); break;
    default: ScanWholeFrames<0>(view, step, channels, s, map); break;
  }
}

// The end of the scan, over a final view that holds the stream's end: the frames that reach past
// the data (their missing samples count as 0), then the map tail, the open cycle's positions as 0.
template <class Entries>
void ScanToTheEnd(const StreamView& view, std::int64_t step, std::int32_t channels, ScanState& s, Entries& map) {
  ScanFrames(view, step, channels, s, map);
  const std::int64_t framebytes = step * channels;
  while (s.dposition < view.end && !map.Failed()) {
    const std::int64_t stop = std::min(s.dposition + framebytes, view.end);
    std::uint32_t sum = 0;
    for (std::int64_t pos = s.dposition; pos < stop; pos += step) sum += static_cast<std::uint16_t>(view.SampleAt(pos));
    s.dposition += framebytes;
    if (Advance(FrameMean(sum, channels), s.tru, s.rising, s.process)) CloseCycle(s, s.dposition, map);
  }
  map.PutRepeated(0, (s.dposition - s.starttp) / 2);  // the map tail
}

// ---------------------------------------------------------------------------------------------
// Adaptive moving-mean pass
//
// A window of the pass reads the samples at start, start + 2, ... : all of one lane, the even
// one (samples at even offsets) or the odd one (samples at odd offsets, each from the high byte
// of one sample and the low byte of the next). Half windows are even, so only an odd step puts a
// window in the odd lane. With the prefix sums of a lane, the sum of any
// window is one difference, whatever the window did at the position before: so a map entry
// that changes at every position, jumping windows back and forth or across the lanes, costs
// the same as a steady one. Windows never reach more than kMaxHalfWindow bytes from their
// position, so the prefix sums are kept in a ring over the stretch around the positions being
// worked on, each computed once, and the memory does not grow with the stream.
//
// Sums of up to 8192 samples fit in 32 bits, so the prefix sums are kept modulo 2^32 and their
// differences are exact.

inline constexpr std::int64_t kRing = 1 << 16;   // prefix sums held per lane
inline constexpr std::int64_t kMask = kRing - 1;
inline constexpr std::int64_t kBlockBytes = 1 << 14;  // positions worked on between two ring updates
static_assert(kBlockBytes / 2 + 2 * kMaxHalfWindow / 2 + 4 < kRing, "a block's windows must fit the ring");
// The first sums of the ring are kept a second time past its end, so that the sums around a
// block can be read straight on from any place in the ring without wrapping: from a window's
// samples (kMaxHalfWindow / 2) behind the block's first position, over the block's positions
// (kBlockBytes / 2), to a window's samples in front of its last.
inline constexpr std::int64_t kBack = kMaxHalfWindow / 2;
inline constexpr std::int64_t kMirror = kBack + kBlockBytes / 2 + kMaxHalfWindow / 2 + 2;

// The stream bytes a block's windows read: from a half window before the block's start. A view
// that starts there or earlier serves any block from `blockstart` on.
inline std::int64_t BlockReach(std::int64_t blockstart) {
  return std::max<std::int64_t>(0, blockstart - kMaxHalfWindow) & ~std::int64_t{1};
}

class PrefixLane {
 public:
  PrefixLane(const StreamView& view, int lane) : view_(&view), lane_(lane), sums_(static_cast<std::size_t>(kRing + kMirror)) {}

  // Makes the prefix sums of the indices lo..hi (inclusive) available: entry k is the sum of the
  // lane's samples below index k, relative to some base that the differences cancel. A view
  // that the stream goes on past gives only the sums of its whole samples.
  void Cover(std::int64_t lo, std::int64_t hi) {
    if (lo < base_ || lo >= end_) {  // nothing of use is held: start afresh at lo
      const auto place = static_cast<std::size_t>(lo & kMask);
      sums_[place] = 0;
      if (place < static_cast<std::size_t>(kMirror)) sums_[place + static_cast<std::size_t>(kRing)] = 0;
      base_ = lo;
      end_ = lo + 1;
    }
    if (!view_->final) hi = std::min(hi, Whole());
    if (end_ <= hi) Extend(hi + 1);
    base_ = std::max(base_, end_ - kRing);
  }

  const std::uint32_t* sums() const { return sums_.data(); }

  // Cover of both lanes at once. Where both go on from the same index, one pass reads each pair
  // of bytes once for both: the even sample at 2 (k - 1) and the odd one a byte further.
  static void CoverBoth(PrefixLane& even, PrefixLane& odd, std::int64_t lo, std::int64_t hi) {
    const bool together = even.end_ == odd.end_ && lo >= even.base_ && lo >= odd.base_ && lo < even.end_;
    if (together && even.end_ <= hi) {
      const StreamView& view = *even.view_;
      // Below this index both samples lie whole in the view, with the byte after them.
      const std::int64_t wholeboth = (view.end - 2) / 2 + 1;
      std::uint32_t evenacc = even.sums_[static_cast<std::size_t>((even.end_ - 1) & kMask)];
      std::uint32_t oddacc = odd.sums_[static_cast<std::size_t>((odd.end_ - 1) & kMask)];
      while (even.end_ <= hi && even.end_ < wholeboth) {
        const std::int64_t first = even.end_;
        const std::int64_t last = std::min({hi + 1, wholeboth, (first | kMask) + 1});
        std::uint32_t* evenplace = even.sums_.data() + (first & kMask);
        std::uint32_t* oddplace = odd.sums_.data() + (first & kMask);
        const std::uint8_t* bytes = view.At(2 * (first - 1));
        for (std::int64_t k = first; k < last; ++k) {
          const std::uint8_t* at = bytes + 2 * (k - first);
          evenacc += static_cast<std::uint32_t>(static_cast<std::int32_t>(LoadSample(at)));
          oddacc += static_cast<std::uint32_t>(static_cast<std::int32_t>(LoadSample(at + 1)));
          evenplace[k - first] = evenacc;
          oddplace[k - first] = oddacc;
        }
        even.Mirror(first, last);
        odd.Mirror(first, last);
        even.end_ = odd.end_ = last;
      }
      even.base_ = std::max(even.base_, even.end_ - kRing);
      odd.base_ = std::max(odd.base_, odd.end_ - kRing);
    }
    even.Cover(lo, hi);
    odd.Cover(lo, hi);
  }

 private:
  // The indices up to this one have a whole sample inside the view below them.
  std::int64_t Whole() const { return view_->end > lane_ ? (view_->end - lane_) / 2 : 0; }

  // Copies the sums of the indices first .. last - 1 (in one stretch of the ring) that land in the
  // ring's start to its mirror past the end.
  void Mirror(std::int64_t first, std::int64_t last) {
    const std::int64_t from = first & kMask;
    const std::int64_t to = std::min(kMirror, from + (last - first));
    if (from < to)
      std::memcpy(sums_.data() + kRing + from, sums_.data() + from, static_cast<std::size_t>(to - from) * sizeof(std::uint32_t));
  }

  // Computes the sums of the indices end_ .. stop - 1, each the one before plus the sample of the
  // index before, a stretch of the ring at a time, and mirrors what lands in the ring's start.
  void Extend(std::int64_t stop) {
    const StreamView& view = *view_;
    const std::int64_t whole = Whole();
    std::uint32_t acc = sums_[static_cast<std::size_t>((end_ - 1) & kMask)];
    while (end_ < stop) {
      const std::int64_t first = end_;
      const std::int64_t last = std::min(stop, (first | kMask) + 1);  // up to the ring's end
      std::uint32_t* place = sums_.data() + (first & kMask);
      // Index k's sample lies at offset 2 (k - 1) + lane; up to `whole` both of its bytes are held.
      const std::int64_t wholeend = std::clamp(whole + 1, first, last);
      if (first < wholeend) {
        const std::uint8_t* bytes = view.At(2 * (first - 1) + lane_);
        for (std::int64_t k = first; k < wholeend; ++k) {
          acc += static_cast<std::uint32_t>(static_cast<std::int32_t>(LoadSample(bytes + 2 * (k - first))));
          place[k - first] = acc;
        }
      }
      for (std::int64_t k = wholeend; k < last; ++k) {
        acc += static_cast<std::uint32_t>(static_cast<std::int32_t>(view.SampleAt(2 * (k - 1) + lane_)));
        place[k - first] = acc;
      }
      Mirror(first, last);
      end_ = last;
    }
  }

  const StreamView* view_;
  std::int64_t lane_;
  std::int64_t base_ = 0;  // the sums held are those of the indices base_ .. end_ - 1
  std::int64_t end_ = 0;
  std::vector<std::uint32_t> sums_;
};

// Window sums are divided by ExactQuotient (frame/window_mean.h) through the reciprocals of every
// divisor a window can have, made once, so a divisor that changes at every position costs
// nothing more.
inline constexpr std::int64_t kMaxDivisor = kMaxHalfWindow / 2;
static_assert(kMaxDivisor < (std::int64_t{1} << 30), "the division is exact for divisors below 2^30");

inline const double* Reciprocals() {
  static const std::array<double, kMaxDivisor + 1> table = [] {
    std::array<double, kMaxDivisor + 1> t{};
    for (std::int64_t d = 1; d <= kMaxDivisor; ++d) t[static_cast<std::size_t>(d)] = 1.0 / static_cast<double>(d);
    return t;
  }();
  return table.data();
}

// The end of the run of entries equal to entries[j], at most `count`.
inline std::int64_t RunEnd(const std::int16_t* entries, std::int64_t j, std::int64_t count) {
  const std::int16_t entry = entries[j];
  std::int64_t end = j + 1;
  while (end < count && entries[end] == entry) ++end;
  return end;
}

// A window sum over its divisor, truncated toward zero, kept to its low 16 bits (as a 32-bit
// value, so that the compiler can run the steady loop over several at once; the quotient is
// below 2^17 and fits).
inline std::int32_t Quotient32(std::int32_t sum, double reciprocal) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(ExactQuotient(sum, reciprocal)));
}

inline std::int16_t Quotient(std::int32_t sum, double reciprocal) { return static_cast<std::int16_t>(Quotient32(sum, reciprocal)); }

// The prefix sums of both lanes over the view they are pointed at, and the window means from them.
class WindowMeans {
 public:
  // `view` is read through for as long as the object lives; its caller may move it along the
  // stream between blocks, as long as every view holds the bytes the next block's windows read.
  explicit WindowMeans(const StreamView& view) : even_(view, 0), odd_(view, 1), reciprocals_(Reciprocals()) {}

  PrefixLane& lane(int which) { return which == 0 ? even_ : odd_; }

  // The window mean of the run of `length` bytes from `start`, stride 2, kept to its
  // low 16 bits: a run shorter than 2 bytes gives 0.
  std::int16_t Mean(std::int64_t start, std::int64_t length) const {
    if (length < 2) return 0;
    const std::int64_t count = (length + 1) >> 1;  // samples read
    const std::int64_t d = length >> 1;            // the divisor
    const std::uint32_t* sums = (start & 1) ? odd_.sums() : even_.sums();
    const std::int64_t first = start >> 1;
    const auto sum = static_cast<std::int32_t>(sums[static_cast<std::size_t>((first + count) & kMask)] -
                                               sums[static_cast<std::size_t>(first & kMask)]);
    return Quotient(sum, reciprocals_[d]);
  }

  // The output samples of the `count` positions first, first + 2, ... (first even, in one block),
  // the entries of the map in `entries`. Where both windows are the whole half
  // window h >= 2, unclipped, as nearly everywhere, the front window's sum runs from the
  // position's even-lane index f for h / 2 samples and the behind window's ends at index f, as
  // far back; any other position goes to `general`.
  template <class General>
  void Block(std::int64_t first, std::int64_t count, const std::int16_t* entries, std::int64_t size,
             std::uint8_t* written, General&& general) const {
    const std::int64_t origin = (((first >> 1) - kBack) & kMask) + kBack;  // index first / 2 in the ring
    const std::uint32_t* even = even_.sums() + origin;
    for (std::int64_t j = 0; j < count;) {
      // A run of equal entries: one half window, so one count and one divisor.
      const std::int16_t entry = entries[j];
      const std::int64_t runend = RunEnd(entries, j, count);
      const std::int64_t h = HalfWindow(entry);
      if (h < 2) {
        for (; j < runend; ++j) general(j);
        continue;
      }
      // The positions of the run whose windows are whole: from the first at or past h to the last
      // whose front window ends by the stream's end.
      const std::int64_t p = first + 2 * j;
      const std::int64_t from = std::min(runend, j + (p >= h ? 0 : (h - p + 1) >> 1));
      const std::int64_t room = size - h - first;  // the last whole front window may start here
      const std::int64_t to = std::max(from, std::min(runend, room >= 0 ? (room >> 1) + 1 : 0));
      for (; j < from; ++j) general(j);
      const std::int64_t samples = h >> 1;
      const double reciprocal = reciprocals_[samples];
      const std::uint32_t* front = even + from;
      const std::uint32_t* behind = even + from;
      std::uint8_t* out = written + 2 * from;
      for (std::int64_t k = 0; k < to - from; ++k) {
        const auto frontsum = static_cast<std::int32_t>(front[k + samples] - front[k]);
        const auto behindsum = static_cast<std::int32_t>(behind[k] - behind[k - samples]);
        const std::int16_t alldataav = LocalMean(Quotient(behindsum, reciprocal), Quotient(frontsum, reciprocal));
        std::memcpy(out + 2 * k, &alldataav, 2);
      }
      for (j = to; j < runend; ++j) general(j);
    }
  }

 private:
  PrefixLane even_;
  PrefixLane odd_;
  const double* reciprocals_;
};

// The output samples of the `count` positions from `blockfirst` (step apart), all inside the
// block of stream bytes from `blockstart` (a multiple of kBlockBytes), their map entries in
// `entries`, to `written`. `size` is the stream's size where it is known, else the bytes come so
// far: no window of these positions reaches past it then. The means' view holds the bytes from
// BlockReach(blockstart) on.
inline void PassBlock(WindowMeans& means, std::int64_t size, std::int64_t step, std::int64_t blockstart,
                      std::int64_t blockfirst, std::int64_t count, const std::int16_t* entries, std::uint8_t* written) {
  const std::int64_t blockend = std::min(size, blockstart + kBlockBytes);
  // The lanes this block's windows read: the even one always; the odd one where a window
  // starts at an odd offset, which only an odd step gives.
  const std::int64_t lo = std::max<std::int64_t>(0, blockstart - kMaxHalfWindow) >> 1;
  const std::int64_t hi = (blockend + kMaxHalfWindow) / 2 + 1;
  if ((step & 1) != 0) {
    PrefixLane::CoverBoth(means.lane(0), means.lane(1), lo, hi);
  } else {
    means.lane(0).Cover(lo, hi);
  }
  // Any position by the rules, its windows placed and clipped afresh.
  const auto anyposition = [&](std::int64_t j) {
    const std::int64_t p = blockfirst + j * step;
    const std::int64_t h = HalfWindow(entries[j]);
    // Behind: clipped at the stream's start while the position is below h.
    const std::int64_t behindstart = p < h ? 0 : p - h;
    const std::int64_t behindlength = p < h ? p : h;
    // In front: clipped at the stream's end where it would pass it.
    const std::int64_t frontlength = p + h > size ? size - p : h;
    const std::int16_t databehindav = means.Mean(behindstart, behindlength);
    const std::int16_t datainfrontav = means.Mean(p, frontlength);
    StoreSample(written + 2 * j, LocalMean(databehindav, datainfrontav));
  };
  if (step == 2) {
    means.Block(blockfirst, count, entries, size, written, anyposition);
  } else {
    for (std::int64_t j = 0; j < count; ++j) anyposition(j);
  }
}

// The cut samples of the `count` positions from `first` (step apart): the stream's sample minus
// the smoothed one in `smoothed`, in 16 bits. A sample on the stream's last byte reads its high
// byte as 0.
inline void CutSamples(const StreamView& view, std::int64_t step, std::int64_t first, std::int64_t count,
                       const std::uint8_t* smoothed, std::uint8_t* written) {
  // The positions whose sample lies whole in the view, then one on a final view's last byte.
  const std::int64_t whole = std::clamp<std::int64_t>(first + 1 < view.end ? (view.end - 2 - first) / step + 1 : 0, 0, count);
  const std::uint8_t* in = whole > 0 ? view.At(first) : nullptr;
  if (step == 2 && std::endian::native == std::endian::little) {
    for (std::int64_t j = 0; j < whole; ++j) {
      std::int16_t sample, outd;
      std::memcpy(&sample, in + 2 * j, 2);
      std::memcpy(&outd, smoothed + 2 * j, 2);
      const auto diff = static_cast<std::int16_t>(static_cast<std::uint16_t>(sample - outd));
      std::memcpy(written + 2 * j, &diff, 2);
    }
  } else {
    for (std::int64_t j = 0; j < whole; ++j)
      StoreSample(written + 2 * j, Low16(static_cast<std::int32_t>(SampleAtUnchecked(in, j * step)) -
                                         SampleAtUnchecked(smoothed, 2 * j)));
  }
  for (std::int64_t j = whole; j < count; ++j)
    StoreSample(written + 2 * j, Low16(static_cast<std::int32_t>(view.SampleAt(first + j * step)) -
                                       SampleAtUnchecked(smoothed, 2 * j)));
}

}  // namespace band_kernels
