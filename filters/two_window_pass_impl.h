// The body of TwoWindowProcessor and TwoWindowPass; included by two_window_pass.h.
#pragma once

#include <bit>
#include <cstring>
#include <utility>
#include <vector>

#include "beside_work.h"
#include "block_stages.h"

namespace two_window_detail {

// The largest half-width whose front means the interior keeps in a ring: hw / 2 + 1 entries of
// 2 bytes, rounded up to a power of two, at most 32 MiB.
inline constexpr std::int64_t kMaxRingHalfWidth = (std::int64_t{1} << 25) - 2;

inline std::int64_t RoundUpToEven(std::int64_t n) { return n + (n & 1); }
inline std::int64_t RoundDownToEven(std::int64_t n) { return n - (n & 1); }

// A stretch of the stream in memory: its bytes, and the stream offset of the first of them. Every
// place is a stream offset at or after the origin; a byte at or past the view's end reads as 0,
// which only the spare byte after the stream's last is ever asked to do.
struct View {
  Bytes bytes;
  std::int64_t origin;

  std::int64_t End() const { return origin + static_cast<std::int64_t>(bytes.size()); }
  const std::uint8_t* At(std::int64_t pos) const { return bytes.data() + (pos - origin); }
  std::int16_t Sample(std::int64_t pos) const { return SampleAt(bytes, pos - origin); }
};

// The state of the pass: the windows, where they stand on the stream, and the rule. Positions
// are written in order, each handed over with a view that holds every byte its windows read.
// Until SetSize, the stream's size is unknown and only positions whose windows cannot depend on
// it may be asked for; FinalEnd says which.
template <MeanKind kind, MeanKeep keep, class Rule>
class PassState {
 public:
  PassState(EffectRange range, std::int64_t halfwidth, Rule rule, SampleWriter& out, std::int64_t chunkbytes)
      : range_(range), halfwidth_(halfwidth), first_(RoundUpToEven(std::max<std::int64_t>(range.sv, 0))),
        rule_(std::move(rule)), out_(out), chunkbytes_(chunkbytes) {}

  // The stream has ended after `size` bytes.
  void SetSize(std::int64_t size) { size_ = size; }
  std::int64_t HalfWidth() const { return halfwidth_; }

  // The first position, from `next` on, that may not be written once `received` bytes of the
  // stream have arrived (the size being unknown): a copied sample needs its two bytes; a sample
  // inside the range needs the bytes its windows read, and its front window must end before
  // the received bytes do, so that the stream's end cannot cut it.
  std::int64_t FinalEnd(std::int64_t next, std::int64_t received) const {
    const std::int64_t whole = RoundDownToEven(received);  // the first position without both bytes
    const std::int64_t last = Last();
    if (first_ > last || whole <= first_) return std::max(next, whole);
    const std::int64_t hw = halfwidth_;
    // Positions below hw: the front window reads RoundUpToEven(hw) bytes, the run behind from byte
    // 0 up to tpos - sv bytes.
    const std::int64_t belowhw = std::min(last + 2, RoundUpToEven(hw));
    if (first_ < belowhw) {
      const std::int64_t frontlimit = RoundDownToEven(received - RoundUpToEven(hw)) + 2;
      const std::int64_t behindlimit = RoundDownToEven(whole + range_.sv) + 2;
      const std::int64_t limit = std::max(first_, std::min(frontlimit, behindlimit));
      if (limit < belowhw) return std::max(next, limit);
    }
    // Positions at or past hw: the front window's bytes, the behind window's being before them.
    const std::int64_t needs = std::max<std::int64_t>(2, RoundUpToEven(std::max<std::int64_t>(hw, 0)));
    const std::int64_t limit = std::max(std::max(first_, belowhw), RoundDownToEven(received - needs) + 2);
    if (limit < last + 2) return std::max(next, limit);
    return std::max({next, last + 2, whole});
  }

  // The first stream byte that positions from `next` on may read.
  std::int64_t ReadStart(std::int64_t next) const {
    const std::int64_t firstin = std::max(next, first_);
    if (firstin > Last()) return next;
    if (firstin < halfwidth_) return 0;
    // Two bytes more than the run behind firstin: where the window slid to it started.
    return std::max<std::int64_t>(0, std::min(next, firstin - std::max<std::int64_t>(halfwidth_, 0) - 2));
  }

  // A stream offset at or past the end of every byte that the positions below `to` read.
  std::int64_t ReadEnd(std::int64_t to) const {
    const std::int64_t hw = halfwidth_;
    std::int64_t end = std::max(to, to - 2 + RoundUpToEven(std::max<std::int64_t>(hw, 0)));
    if (hw > 0) end = std::max(end, RoundUpToEven(std::min(to, RoundUpToEven(hw)) - 2 - range_.sv));
    return end;
  }

  // Writes the positions from `from` up to `to` (both even, `to` exclusive), reading the stream
  // from `view`.
  void EmitPositions(View view, std::int64_t from, std::int64_t to) {
    view_ = view;
    const std::int64_t last = Last();
    if (first_ > last) {
      CopyPositions(from, to);
      return;
    }
    CopyPositions(from, std::min(to, first_));
    const std::int64_t a = std::max(from, first_), b = std::min(to, last + 2);
    if (a < b) EmitInRange(a, b - 2);
    CopyPositions(std::max(from, last + 2), to);
  }

 private:
  // One past the last position: the stream's size rounded up to even, while unknown kStreamEnd.
  std::int64_t PositionsEnd() const { return RoundUpToEven(size_); }
  // The last position inside the range.
  std::int64_t Last() const { return RoundDownToEven(std::min(range_.ev, PositionsEnd() - 2)); }

  // Copies the samples of the positions from `from` up to `to` (both even, `to` exclusive) as they
  // stand; a position at the stream's last byte of an odd-sized stream pairs it with the spare 0.
  void CopyPositions(std::int64_t from, std::int64_t to) {
    if (from >= to) return;
    const std::int64_t whole = std::min(to, RoundDownToEven(view_.End()));  // positions with both bytes held
    if (whole > from)
      out_.PutBytes(view_.bytes.subspan(static_cast<std::size_t>(from - view_.origin),
                                        static_cast<std::size_t>(whole - from)));
    if (to > whole) out_.Put(view_.Sample(whole));
  }

  // The positions a..b (even, inclusive, inside the range): the interior, whose windows are whole,
  // unclipped and inside the view, by the sliding loops; the rest one by one.
  void EmitInRange(std::int64_t a, std::int64_t b) {
    const std::int64_t hw = halfwidth_;
    // From hw + 2 on, and hw + 2 past the view's start: the window of from - 2 is whole and held.
    const std::int64_t interiorfrom =
        hw >= 2 ? std::max({a, RoundUpToEven(hw) + 2, RoundUpToEven(view_.origin + hw + 2)}) : b + 2;
    const std::int64_t interiorto = std::min(b, RoundDownToEven(view_.End() - RoundUpToEven(hw)));
    std::int64_t tpos = a;
    const auto emituntil = [&](std::int64_t stop) {
      for (; tpos <= stop && !out_.Failed(); tpos += 2) Emit(tpos);
    };
    if (interiorfrom <= interiorto) {
      emituntil(interiorfrom - 2);
      if (!out_.Failed()) EmitInterior(interiorfrom, interiorto);
      tpos = interiorto + 2;
    }
    emituntil(b);
  }

  // One position by the general rule: windows placed afresh, clipped where they must be.
  void Emit(std::int64_t tpos) {
    const Run b = BehindRun(tpos, halfwidth_, range_, size_);
    const Run f = FrontRun(tpos, halfwidth_, range_, size_);
    behind_.MoveTo(view_.bytes, view_.origin, b);
    front_.MoveTo(view_.bytes, view_.origin, f);
    const std::int16_t local = LocalMean(behind_.Mean(b, behinddivider_), front_.Mean(f, frontdivider_));
    out_.Put(rule_(view_.Sample(tpos), local));
  }

  // Positions from..to (even, inclusive) whose windows are whole, unclipped and inside the view,
  // from - 2 - hw inside it too: each step slides both windows by one sample from where they stood
  // at from - 2. The windows and dividers are worked on as locals and samples stored straight into
  // the writer's block, so that nothing has to be reloaded after each byte store.
  void EmitInterior(std::int64_t from, std::int64_t to) {
    const std::int64_t hw = halfwidth_;
    if ((hw & 1) == 0 && hw / 2 <= block_stages::kMaxInt32Divisor) {
      EmitInteriorInBlocks(from, to);
      return;
    }
    if ((hw & 1) == 0 && hw <= kMaxRingHalfWidth) {
      EmitInteriorFromRing(from, to);
      return;
    }
    const std::int64_t last = 2 * ((hw + 1) / 2 - 1);  // offset of a window's last sample
    behind_.MoveTo(view_.bytes, view_.origin, Run{from - 2 - hw, hw});
    front_.MoveTo(view_.bytes, view_.origin, Run{from - 2, hw});
    auto behind = behind_;
    auto front = front_;
    ExactDivider behinddivider = behinddivider_, frontdivider = frontdivider_;
    const View view = view_;
    for (std::int64_t tpos = from; tpos <= to && !out_.Failed();) {
      const std::span<std::uint8_t> space = out_.Space();
      const std::int64_t count = std::min<std::int64_t>((to - tpos) / 2 + 1, space.size() / 2);
      std::uint8_t* dst = space.data();
      for (std::int64_t i = 0; i < count; ++i, tpos += 2) {
        behind.Slide(LoadSample(view.At(tpos - hw + last)), LoadSample(view.At(tpos - 2 - hw)));
        front.Slide(LoadSample(view.At(tpos + last)), LoadSample(view.At(tpos - 2)));
        const std::int16_t alldataav = LocalMean(behind.Mean(Run{tpos - hw, hw}, behinddivider),
                                                 front.Mean(Run{tpos, hw}, frontdivider));
        StoreSample(dst + 2 * i, rule_(LoadSample(view.At(tpos)), alldataav));
      }
      out_.Commit(static_cast<std::size_t>(2 * count));
    }
    behind_ = behind;
    front_ = front;
    behinddivider_ = behinddivider;
    frontdivider_ = frontdivider;
  }

  // The interior for an even half-width. The behind window of tpos is then the very run of the
  // front window of tpos - hw, with the same mean, so each front mean is kept in a ring and read
  // back hw bytes later: one window slides instead of two. Each block of positions first forms
  // its local means and then applies the rule to them, two short loops that overlap better than
  // one long one.
  void EmitInteriorFromRing(std::int64_t from, std::int64_t to) {
    const View view = view_;
    const std::int64_t hw = halfwidth_;
    const std::int64_t last = hw - 2;  // offset of a window's last sample
    std::int64_t ringsize = 1;
    while (ringsize < hw / 2 + 1) ringsize <<= 1;
    const std::int64_t mask = ringsize - 1;
    std::vector<std::int16_t> ring(static_cast<std::size_t>(ringsize));
    std::int16_t* r = ring.data();
    // The front means of from - hw .. from - 2: the behind means of the first hw / 2 positions.
    RunningWindow<kind, keep> front;
    ExactDivider divider = frontdivider_;
    front.MoveTo(view.bytes, view.origin, Run{from - hw, hw});
    for (std::int64_t t = from - hw; t < from; t += 2) {
      if (t > from - hw) front.Slide(LoadSample(view.At(t + last)), LoadSample(view.At(t - 2)));
      r[(t >> 1) & mask] = front.Mean(Run{t, hw}, divider);
    }
    constexpr std::int64_t kBlock = 1024;
    std::int16_t alldataav[kBlock];
    std::int64_t tpos = from;
    while (tpos <= to && !out_.Failed()) {
      const std::span<std::uint8_t> space = out_.Space();
      const std::int64_t count = std::min<std::int64_t>((to - tpos) / 2 + 1, space.size() / 2);
      std::uint8_t* dst = space.data();
      for (std::int64_t done = 0; done < count;) {
        const std::int64_t n = std::min(kBlock, count - done);
        const std::int64_t first = tpos;
        for (std::int64_t i = 0; i < n; ++i, tpos += 2) {
          front.Slide(LoadSample(view.At(tpos + last)), LoadSample(view.At(tpos - 2)));
          const std::int16_t datainfrontav = front.Mean(Run{tpos, hw}, divider);
          r[(tpos >> 1) & mask] = datainfrontav;
          alldataav[i] = LocalMean(r[((tpos - hw) >> 1) & mask], datainfrontav);
        }
        ApplyRule(view.At(first), alldataav, dst + 2 * done, n);
        done += n;
      }
      out_.Commit(static_cast<std::size_t>(2 * count));
    }
    // Both windows where the last position left them, for the positions after the interior.
    front_ = front;
    frontdivider_ = divider;
    behind_.MoveTo(view.bytes, view.origin, Run{tpos - 2 - hw, hw});
  }

  // The interior for an even half-width of at most 2 * 65535 bytes, whose window sums fit 32 bits.
  // A long interior goes by chunks on two threads where the machine has a second core: this one
  // computes and writes a chunk while the second computes the next, which is written after it.
  void EmitInteriorInBlocks(std::int64_t from, std::int64_t to) {
    const std::int64_t chunk = std::max<std::int64_t>(2, chunkbytes_ - (chunkbytes_ & 1));
    if (kind == MeanKind::Magnitude && reciprocals_.empty())
      reciprocals_ = block_stages::Reciprocals(static_cast<std::int32_t>(halfwidth_ / 2));
    if (to - from < 4 * chunk || !BesideWork::Helps()) {
      InteriorToWriter(from, to);
    } else {
      std::vector<std::uint8_t> second;
      for (std::int64_t first = from; first <= to && !out_.Failed(); first += 2 * chunk) {
        const std::int64_t firstend = std::min(to, first + chunk - 2);
        const std::int64_t secondend = std::min(to, firstend + chunk);
        second.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, secondend - firstend)));
        BesideWork helper([&] {
          if (firstend < secondend)
            ComputeInterior(firstend + 2, secondend, [&](std::int64_t t, std::int64_t) {
              return second.data() + (t - firstend - 2);
            }, [](std::int64_t) {});
        });
        InteriorToWriter(first, firstend);
        helper.Wait();
        out_.PutBytes(Bytes(second.data(), second.size()));
      }
    }
    // Both windows at the last interior position, for the positions after it.
    front_.MoveTo(view_.bytes, view_.origin, Run{to, halfwidth_});
    behind_.MoveTo(view_.bytes, view_.origin, Run{to - halfwidth_, halfwidth_});
  }

  // The interior positions from..to through the writer, block by block.
  void InteriorToWriter(std::int64_t from, std::int64_t to) {
    const auto place = [this](std::int64_t, std::int64_t n) {
      return out_.Failed() ? nullptr : out_.Reserve(static_cast<std::size_t>(2 * n));
    };
    ComputeInterior(from, to, place, [this](std::int64_t n) { out_.Commit(static_cast<std::size_t>(2 * n)); });
  }

  // The interior positions from..to (even, from >= hw + 2 and from - hw - 2 in the view), each
  // block of up to 1024 positions written where place(first position, count) says (nullptr:
  // stop), then handed to done(count). Block by block: the window sums, their means, the behind
  // means read back from the ring of front means (the behind window of tpos is the front window
  // of tpos - hw), the local means and the rule, each as its own loop. Touches no member but
  // reads: safe on two threads at once.
  template <class Place, class Done>
  void ComputeInterior(std::int64_t from, std::int64_t to, Place&& place, Done&& done) const {
    using namespace block_stages;
    constexpr std::int64_t kBlock = 1024;
    const Set& stages = Stages();
    const View view = view_;
    const std::int64_t hw = halfwidth_;
    const std::int64_t last = hw - 2;  // offset of a window's last sample
    const auto samples = static_cast<std::int32_t>(hw / 2);
    // Blocks write their means ahead of the ones they read back: the ring holds both.
    std::int64_t ringsize = 1;
    while (ringsize < hw / 2 + kBlock) ringsize <<= 1;
    const std::int64_t mask = ringsize - 1;
    std::vector<std::int16_t> ring(static_cast<std::size_t>(ringsize));
    alignas(64) std::int32_t sums[kBlock], zerocounts[kBlock];
    alignas(64) std::int16_t front[kBlock], behind[kBlock], local[kBlock];
    // The window of from - hw - 2 (inside the view); every later position slides it by one sample.
    std::int32_t sum = 0, zeros = 0;
    for (std::int64_t at = from - hw - 2; at <= from - 4; at += 2) {
      const std::int32_t sample = LoadSample(view.At(at));
      sum += kind == MeanKind::Magnitude && sample < 0 ? -sample : sample;
      zeros += sample == 0 ? 1 : 0;
    }
    for (std::int64_t t = from - hw; t <= to;) {
      const std::int64_t end = t < from ? from - 2 : to;  // the front means before `from` fill the ring only
      const std::int64_t n = std::min(kBlock, (end - t) / 2 + 1);
      if constexpr (kind == MeanKind::Magnitude) {
        sum = stages.slidemagnitudesums(view.At(t + last), view.At(t - 2), n, sum, zeros, sums, zerocounts);
        stages.magnitudemeans[keep == MeanKeep::Clamp32767](sums, zerocounts, n, samples, reciprocals_.data(), front);
      } else {
        sum = stages.slidesums(view.At(t + last), view.At(t - 2), n, sum, sums);
        stages.meanslow16(sums, n, 1.0 / static_cast<double>(samples), front);
      }
      CopyIntoRing(ring.data(), mask, t / 2, front, n);
      if (t >= from) {
        std::uint8_t* written = place(t, n);
        if (written == nullptr) return;
        CopyOutOfRing(ring.data(), mask, (t - hw) / 2, behind, n);
        stages.localmeans(behind, front, n, local);
        ApplyRule(view.At(t), local, written, n);
        done(n);
      }
      t += 2 * n;
    }
  }

  // The rule over n positions: their samples from `samples`, their local means, the results to `out`.
  void ApplyRule(const std::uint8_t* samples, const std::int16_t* local, std::uint8_t* out, std::int64_t n) const {
    if constexpr (BlockRule<Rule>) {
      rule_.Apply(samples, local, out, n);
    } else {
      for (std::int64_t i = 0; i < n; ++i) StoreSample(out + 2 * i, rule_(LoadSample(samples + 2 * i), local[i]));
    }
  }

  EffectRange range_;
  std::int64_t halfwidth_;
  std::int64_t first_;             // the first position inside the range (or past the stream)
  std::int64_t size_ = kStreamEnd;  // the stream's size, once known
  Rule rule_;
  SampleWriter& out_;
  std::int64_t chunkbytes_;  // stream bytes of an interior chunk on either thread
  View view_{};
  RunningWindow<kind, keep> behind_;
  RunningWindow<kind, keep> front_;
  ExactDivider behinddivider_;
  ExactDivider frontdivider_;
  std::vector<double> reciprocals_;  // 1 / d for the interior's magnitude means, made once
};

}  // namespace two_window_detail

template <MeanKind kind, MeanKeep keep, class Rule>
TwoWindowProcessor<kind, keep, Rule>::TwoWindowProcessor(EffectRange range, std::int64_t halfwidth, Rule rule,
                                                         SampleWriter& out, std::int64_t chunkbytes,
                                                         std::int64_t memorybound)
    : pass_(range, halfwidth, std::move(rule), out, chunkbytes), out_(out), held_(memorybound) {}

template <MeanKind kind, MeanKeep keep, class Rule>
bool TwoWindowProcessor<kind, keep, Rule>::Process(Bytes block) {
  return Take(block, false);
}

template <MeanKind kind, MeanKeep keep, class Rule>
bool TwoWindowProcessor<kind, keep, Rule>::ProcessLast(Bytes block) {
  return Take(block, true) && out_.Flush();
}

template <MeanKind kind, MeanKeep keep, class Rule>
bool TwoWindowProcessor<kind, keep, Rule>::Finish() {
  return ProcessLast(Bytes());
}

// Writes the positions that the block makes final (all that are left when it is the last), first
// those that read bytes from before it, on the held tail with the head of the block added, then
// the rest straight from the block; then keeps the tail that later positions read.
template <MeanKind kind, MeanKeep keep, class Rule>
bool TwoWindowProcessor<kind, keep, Rule>::Take(Bytes block, bool last) {
  using namespace two_window_detail;
  if (out_.Failed() || !Failure().empty()) return false;
  const std::int64_t blockorigin = received_;
  received_ += static_cast<std::int64_t>(block.size());
  if (last) pass_.SetSize(received_);
  const std::int64_t ready = last ? RoundUpToEven(received_) : pass_.FinalEnd(next_, received_);
  // Positions from `split` on read nothing before the block.
  const std::int64_t split =
      held_.Size() == 0 ? next_ : std::min(ready, std::max(next_, RoundUpToEven(blockorigin + std::max<std::int64_t>(pass_.HalfWidth(), 0) + 2)));
  std::int64_t added = 0;  // bytes of the block already held
  if (next_ < split) {
    added = std::clamp<std::int64_t>(pass_.ReadEnd(split) - blockorigin, 0, static_cast<std::int64_t>(block.size()));
    if (!Hold(block.first(static_cast<std::size_t>(added)))) return false;
    Bytes held;
    if (const FileResult whole = held_.Whole(held, mapping_); !whole.ok()) return Fail(whole.reason);
    pass_.EmitPositions(View{held, heldorigin_}, next_, split);
    mapping_.Reset();
    next_ = split;
  }
  if (next_ < ready && !out_.Failed()) {
    pass_.EmitPositions(View{block, blockorigin}, next_, ready);
    next_ = ready;
  }
  if (last) {
    held_.Clear();
  } else if (!KeepTail(block, blockorigin, added)) {
    return false;
  }
  return !out_.Failed();
}

template <MeanKind kind, MeanKeep keep, class Rule>
bool TwoWindowProcessor<kind, keep, Rule>::Hold(Bytes bytes) {
  const FileResult added = held_.Append(bytes);
  spilled_ = spilled_ || held_.Spilled();
  return added.ok() || Fail(added.reason);
}

// Keeps the bytes from the first that positions from next_ on read to the stream's end so far:
// the held ones from there on, then the block past its first `added` bytes (held already).
template <MeanKind kind, MeanKeep keep, class Rule>
bool TwoWindowProcessor<kind, keep, Rule>::KeepTail(Bytes block, std::int64_t blockorigin, std::int64_t added) {
  const std::int64_t from = std::clamp(pass_.ReadStart(next_), heldorigin_, received_);
  held_.Drop(from - heldorigin_);
  heldorigin_ = from;
  const std::int64_t start = std::max(added, from - blockorigin);
  return Hold(block.subspan(static_cast<std::size_t>(start)));
}

template <MeanKind kind, MeanKeep keep, class Rule>
bool TwoWindowPass(Bytes data, EffectRange range, std::int64_t halfwidth, Rule rule, SampleWriter& out,
                   std::int64_t chunkbytes) {
  TwoWindowProcessor<kind, keep, Rule> processor(range, halfwidth, std::move(rule), out, chunkbytes);
  return ProcessWhole(processor, data);
}
