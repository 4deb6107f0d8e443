#include "bands.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "beside_work.h"
#include "frame_scan.h"
#include "window_mean.h"

namespace {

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

// The frames that lie whole inside the data, 64 at a time, without a branch per frame. Whether
// the mean was last rising before each frame is a carry chain: a rise generates, a fall kills,
// an equal mean propagates; adding ~down and up with the state as the carry in leaves the state
// before every frame as the carry into its bit. A fall while rising is a turn, and every second
// turn (counting on from the state's `process`) closes a cycle.
template <int kChannels>
void ScanWholeFrames(const std::uint8_t* data, std::int64_t wholeframesbelow, std::int64_t step,
                     std::int32_t channels, ScanState& s, SampleWriter& map) {
  const std::int64_t framebytes = step * channels;
  alignas(16) std::int16_t means[65];
  while (s.dposition < wholeframesbelow && !map.Failed()) {
    const std::int64_t frames = std::min<std::int64_t>(64, (wholeframesbelow - 1 - s.dposition) / framebytes + 1);
    means[0] = s.tru;
    for (std::int64_t j = 0; j < frames; ++j)
      means[j + 1] = FrameMeanAt<kChannels>(data + s.dposition + j * framebytes, step, channels);
    for (std::int64_t j = frames; j < 64; ++j) means[j + 1] = means[frames];  // equal: no change
    const Signs c = CompareEach(means + 1, means);  // each frame against the one before

    const CarriedState rising = CarryAcross(c.greater, c.less, static_cast<std::uint32_t>(s.rising));
    s.rising = static_cast<std::int32_t>(rising.after);
    const std::uint64_t turns = c.less & rising.before;
    const std::uint64_t closes = turns & (ParityBelow(turns) ^ (s.process != 0 ? ~std::uint64_t{0} : 0));
    s.process ^= std::popcount(turns) & 1;

    for (std::uint64_t left = closes; left != 0; left &= left - 1) {
      const std::int64_t end = s.dposition + (std::countr_zero(left) + 1) * framebytes;
      const std::int64_t length = end - s.starttp;
      map.PutRepeated(Low16(length), length / 2);
      s.starttp = end;
    }
    s.dposition += frames * framebytes;
    s.tru = means[frames];
  }
}

}  // namespace

bool GenerateMap(Bytes gbuffer, std::int32_t gsequencelength, std::int32_t gchannels, SampleWriter& mhndl) {
  const auto size = static_cast<std::int64_t>(gbuffer.size());
  const std::int64_t step = gsequencelength;
  const std::int64_t framebytes = step * gchannels;
  // A frame that starts below this offset has both bytes of every sample inside the data.
  const std::int64_t wholeframesbelow = size - (gchannels - 1) * step - 1;
  SampleWriter& map = mhndl;
  ScanState s;
  switch (gchannels) {
    case 1: ScanWholeFrames<1>(gbuffer.data(), wholeframesbelow, step, gchannels, s, map); break;
    case 2: ScanWholeFrames<2>(gbuffer.data(), wholeframesbelow, step, gchannels, s, map); break;
    default: ScanWholeFrames<0>(gbuffer.data(), wholeframesbelow, step, gchannels, s, map); break;
  }
  // The frames that reach past the data: the missing samples count as 0.
  while (s.dposition < size && !map.Failed()) {
    const std::int16_t tru = FrameMeanNearEnd(gbuffer, s.dposition, step, gchannels);
    s.dposition += framebytes;
    if (Advance(tru, s.tru, s.rising, s.process)) {
      const std::int64_t length = s.dposition - s.starttp;
      map.PutRepeated(Low16(length), length / 2);
      s.starttp = s.dposition;
    }
  }
  map.PutRepeated(0, (s.dposition - s.starttp) / 2);  // the map tail
  return map.Flush();
}

namespace {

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

constexpr std::int64_t kRing = 1 << 16;   // prefix sums held per lane
constexpr std::int64_t kMask = kRing - 1;
constexpr std::int64_t kBlockBytes = 1 << 14;  // positions worked on between two ring updates
static_assert(kBlockBytes / 2 + 2 * kMaxHalfWindow / 2 + 4 < kRing, "a block's windows must fit the ring");
// The first sums of the ring are kept a second time past its end, so that the sums around a
// block can be read straight on from any place in the ring without wrapping: from a window's
// samples (kMaxHalfWindow / 2) behind the block's first position, over the block's positions
// (kBlockBytes / 2), to a window's samples in front of its last.
constexpr std::int64_t kBack = kMaxHalfWindow / 2;
constexpr std::int64_t kMirror = kBack + kBlockBytes / 2 + kMaxHalfWindow / 2 + 2;

class PrefixLane {
 public:
  PrefixLane(Bytes data, int lane) : data_(data), lane_(lane), sums_(static_cast<std::size_t>(kRing + kMirror)) {
    const auto size = static_cast<std::int64_t>(data.size());
    whole_ = size > lane ? (size - lane) / 2 : 0;
  }

  // Makes the prefix sums of the indices lo..hi (inclusive) available: entry k is the sum of the
  // lane's samples below index k, relative to some base that the differences cancel.
  void Cover(std::int64_t lo, std::int64_t hi) {
    if (lo < base_ || lo >= end_) {  // nothing of use is held: start afresh at lo
      const auto place = static_cast<std::size_t>(lo & kMask);
      sums_[place] = 0;
      if (place < static_cast<std::size_t>(kMirror)) sums_[place + static_cast<std::size_t>(kRing)] = 0;
      base_ = lo;
      end_ = lo + 1;
    }
    if (end_ <= hi) Extend(hi + 1);
    base_ = std::max(base_, end_ - kRing);
  }

  const std::uint32_t* sums() const { return sums_.data(); }

  // Cover of both lanes at once. Where both go on from the same index, one pass reads each pair
  // of bytes once for both: the even sample at 2 (k - 1) and the odd one a byte further.
  static void CoverBoth(PrefixLane& even, PrefixLane& odd, std::int64_t lo, std::int64_t hi) {
    const bool together = even.end_ == odd.end_ && lo >= even.base_ && lo >= odd.base_ && lo < even.end_;
    if (together && even.end_ <= hi) {
      const std::uint8_t* bytes = even.data_.data();
      // Below this index both samples lie whole in the data, with the byte after them.
      const std::int64_t wholeboth = (static_cast<std::int64_t>(even.data_.size()) - 2) / 2 + 1;
      std::uint32_t evenacc = even.sums_[static_cast<std::size_t>((even.end_ - 1) & kMask)];
      std::uint32_t oddacc = odd.sums_[static_cast<std::size_t>((odd.end_ - 1) & kMask)];
      while (even.end_ <= hi && even.end_ < wholeboth) {
        const std::int64_t first = even.end_;
        const std::int64_t last = std::min({hi + 1, wholeboth, (first | kMask) + 1});
        std::uint32_t* evenplace = even.sums_.data() + (first & kMask);
        std::uint32_t* oddplace = odd.sums_.data() + (first & kMask);
        for (std::int64_t k = first; k < last; ++k) {
          const std::uint8_t* at = bytes + 2 * (k - 1);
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
    const std::uint8_t* bytes = data_.data();
    std::uint32_t acc = sums_[static_cast<std::size_t>((end_ - 1) & kMask)];
    while (end_ < stop) {
      const std::int64_t first = end_;
      const std::int64_t last = std::min(stop, (first | kMask) + 1);  // up to the ring's end
      std::uint32_t* place = sums_.data() + (first & kMask);
      // Index k's sample lies at offset 2 (k - 1) + lane; below whole_ both of its bytes are data.
      const std::int64_t wholeend = std::clamp(whole_ + 1, first, last);
      for (std::int64_t k = first; k < wholeend; ++k) {
        acc += static_cast<std::uint32_t>(static_cast<std::int32_t>(LoadSample(bytes + 2 * (k - 1) + lane_)));
        place[k - first] = acc;
      }
      for (std::int64_t k = wholeend; k < last; ++k) {
        acc += static_cast<std::uint32_t>(static_cast<std::int32_t>(SampleAt(data_, 2 * (k - 1) + lane_)));
        place[k - first] = acc;
      }
      Mirror(first, last);
      end_ = last;
    }
  }

  Bytes data_;
  std::int64_t lane_;
  std::int64_t whole_ = 0;  // indices below this have a whole sample inside the data
  std::int64_t base_ = 0;   // the sums held are those of the indices base_ .. end_ - 1
  std::int64_t end_ = 0;
  std::vector<std::uint32_t> sums_;
};

// Window sums are divided by ExactQuotient (frame/window_mean.h) through the reciprocals of every
// divisor a window can have, made once, so a divisor that changes at every position costs
// nothing more.
constexpr std::int64_t kMaxDivisor = kMaxHalfWindow / 2;
static_assert(kMaxDivisor < (std::int64_t{1} << 30), "the division is exact for divisors below 2^30");

const double* Reciprocals() {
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

inline std::int16_t Quotient(std::int32_t sum, double reciprocal) {
  return static_cast<std::int16_t>(Quotient32(sum, reciprocal));
}

class WindowMeans {
 public:
  explicit WindowMeans(Bytes data) : even_(data, 0), odd_(data, 1), reciprocals_(Reciprocals()) {}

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

  // The output samples of the `count` positions first, first + 2, ... (first even, at the start
  // of a block), the entries of the map in `entries`. Where both windows are the whole half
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
        const std::int32_t both = Quotient32(frontsum, reciprocal) + Quotient32(behindsum, reciprocal);
        const auto alldataav = static_cast<std::int16_t>((both + static_cast<std::int32_t>(both < 0)) >> 1);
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

}  // namespace

namespace {

// The output samples of the `count` positions from `blockfirst` (step apart) of the block of
// stream bytes from `blockstart`, their map entries in `entries`, to `written`.
void PassBlock(WindowMeans& means, Bytes data, std::int64_t step, std::int64_t blockstart, std::int64_t blockfirst,
               std::int64_t count, const std::int16_t* entries, std::uint8_t* written) {
  const auto size = static_cast<std::int64_t>(data.size());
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
    StoreSample(written + 2 * j,
                static_cast<std::int16_t>((static_cast<std::int32_t>(datainfrontav) + databehindav) / 2));
  };
  if (step == 2) {
    means.Block(blockfirst, count, entries, size, written, anyposition);
  } else {
    for (std::int64_t j = 0; j < count; ++j) anyposition(j);
  }
}

// The positions of the block of stream bytes from `blockstart` when the block before left off
// at position `dposition`.
std::int64_t PositionsInBlock(std::int64_t size, std::int64_t step, std::int64_t blockstart, std::int64_t dposition) {
  const std::int64_t blockend = std::min(size, blockstart + kBlockBytes);
  return dposition < blockend ? (blockend - 1 - dposition) / step + 1 : 0;
}

// One thread: block after block, each with its entries taken from the map in turn.
bool PassInOneThread(Bytes data, std::int64_t step, SampleReader& map, SampleWriter& out) {
  const auto size = static_cast<std::int64_t>(data.size());
  WindowMeans means(data);
  std::vector<std::int16_t> entries(static_cast<std::size_t>(kBlockBytes / step + 1));
  std::int64_t dposition = 0;
  for (std::int64_t blockstart = 0; dposition < size && !out.Failed(); blockstart += kBlockBytes) {
    const std::int64_t count = PositionsInBlock(size, step, blockstart, dposition);
    map.Take(entries.data(), static_cast<std::size_t>(count));
    std::uint8_t* written = out.Reserve(static_cast<std::size_t>(2 * count));
    PassBlock(means, data, step, blockstart, dposition, count, entries.data(), written);
    out.Commit(static_cast<std::size_t>(2 * count));
    dposition += count * step;
  }
  return out.Flush();
}

// A chunk of whole blocks for one thread: its first stream byte, its positions' entries and, for
// the second thread, the output it computed.
struct Chunk {
  std::int64_t start = 0;
  std::int64_t positions = 0;
  std::vector<std::int16_t> entries;
  std::vector<std::uint8_t> output;
};

// Takes the entries of the chunk of `chunkbytes` stream bytes from `start` (a multiple of the
// block, step 2: one position per 2 bytes).
void TakeChunk(SampleReader& map, std::int64_t size, std::int64_t start, std::int64_t chunkbytes, Chunk& chunk) {
  chunk.start = start;
  chunk.positions = start < size ? (std::min(size, start + chunkbytes) - start + 1) / 2 : 0;
  chunk.entries.resize(static_cast<std::size_t>(chunk.positions));
  map.Take(chunk.entries.data(), static_cast<std::size_t>(chunk.positions));
}

// The chunk's output, block by block, into `written`.
void PassChunk(WindowMeans& means, Bytes data, const Chunk& chunk, std::uint8_t* written) {
  for (std::int64_t done = 0; done < chunk.positions;) {
    const std::int64_t blockstart = chunk.start + 2 * done;
    const std::int64_t count = std::min(kBlockBytes / 2, chunk.positions - done);
    PassBlock(means, data, 2, blockstart, blockstart, count, chunk.entries.data() + done, written + 2 * done);
    done += count;
  }
}

}  // namespace

bool CalculatePassInChunks(Bytes gbuffer, SampleReader& mhndl, SampleWriter& outhndl, std::int64_t chunkbytes) {
  const auto size = static_cast<std::int64_t>(gbuffer.size());
  chunkbytes = std::max(kBlockBytes, chunkbytes / kBlockBytes * kBlockBytes);
  WindowMeans mine(gbuffer), theirs(gbuffer);
  Chunk first, second;
  for (std::int64_t start = 0; start < size && !outhndl.Failed(); start += 2 * chunkbytes) {
    TakeChunk(mhndl, size, start, chunkbytes, first);
    TakeChunk(mhndl, size, start + chunkbytes, chunkbytes, second);
    second.output.resize(static_cast<std::size_t>(2 * second.positions));
    BesideWork helper([&] { PassChunk(theirs, gbuffer, second, second.output.data()); });
    for (std::int64_t done = 0; done < first.positions && !outhndl.Failed();) {
      const std::int64_t count = std::min(kBlockBytes / 2, first.positions - done);
      std::uint8_t* written = outhndl.Reserve(static_cast<std::size_t>(2 * count));
      PassBlock(mine, gbuffer, 2, start + 2 * done, start + 2 * done, count, first.entries.data() + done, written);
      outhndl.Commit(static_cast<std::size_t>(2 * count));
      done += count;
    }
    helper.Wait();
    outhndl.PutBytes(Bytes(second.output.data(), second.output.size()));
  }
  return outhndl.Flush();
}

bool CalculatePass(Bytes gbuffer, std::int32_t gsequencelength, SampleReader& mhndl, SampleWriter& outhndl) {
  const auto size = static_cast<std::int64_t>(gbuffer.size());
  if (gsequencelength == 2 && size >= 2 * kPassChunkBytes && BesideWork::Helps())
    return CalculatePassInChunks(gbuffer, mhndl, outhndl, kPassChunkBytes);
  return PassInOneThread(gbuffer, gsequencelength, mhndl, outhndl);
}

bool GenerateCutoffs(Bytes dbuffer, SampleReader& inhndl, SampleWriter& outhndl, std::int32_t sequencelength) {
  const std::uint8_t* data = dbuffer.data();
  const auto size = static_cast<std::int64_t>(dbuffer.size());
  const std::int64_t step = sequencelength;
  constexpr std::int64_t kChunk = 1 << 14;
  std::vector<std::int16_t> smoothed(static_cast<std::size_t>(kChunk));
  SampleWriter& out = outhndl;
  std::int64_t dposition = 0;
  while (dposition < size && !out.Failed()) {
    const std::int64_t count = std::min(kChunk, (size - 1 - dposition) / step + 1);
    inhndl.Take(smoothed.data(), static_cast<std::size_t>(count));
    std::uint8_t* written = out.Reserve(static_cast<std::size_t>(2 * count));
    // The positions whose sample lies whole in the data, then the one at an odd stream's last byte.
    const std::int64_t whole = std::min(count, dposition + 1 < size ? (size - 2 - dposition) / step + 1 : 0);
    const std::uint8_t* in = data + dposition;
    const std::int16_t* outd = smoothed.data();
    if (step == 2 && std::endian::native == std::endian::little) {
      for (std::int64_t j = 0; j < whole; ++j) {
        std::int16_t sample;
        std::memcpy(&sample, in + 2 * j, 2);
        const auto diff = static_cast<std::int16_t>(static_cast<std::uint16_t>(sample - outd[j]));
        std::memcpy(written + 2 * j, &diff, 2);
      }
    } else {
      for (std::int64_t j = 0; j < whole; ++j)
        StoreSample(written + 2 * j, Low16(static_cast<std::int32_t>(SampleAtUnchecked(in, j * step)) - outd[j]));
    }
    for (std::int64_t j = whole; j < count; ++j)
      StoreSample(written + 2 * j, Low16(static_cast<std::int32_t>(SampleAt(dbuffer, dposition + j * step)) - outd[j]));
    out.Commit(static_cast<std::size_t>(2 * count));
    dposition += count * step;
  }
  return out.Flush();
}
