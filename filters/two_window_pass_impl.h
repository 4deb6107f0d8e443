// The body of TwoWindowPass; included by two_window_pass.h.
#pragma once

#include <bit>
#include <cstring>
#include <vector>

#include "beside_work.h"
#include "block_stages.h"

namespace two_window_detail {

// The largest half-width whose front means the interior keeps in a ring: hw / 2 + 1 entries of
// 2 bytes, rounded up to a power of two, at most 32 MiB.
inline constexpr std::int64_t kMaxRingHalfWidth = (std::int64_t{1} << 25) - 2;

inline std::int64_t RoundUpToEven(std::int64_t n) { return n + (n & 1); }
inline std::int64_t RoundDownToEven(std::int64_t n) { return n - (n & 1); }

// Copies the samples of the positions from `from` up to `to` (both even, `to` exclusive) as they
// stand; a position at the stream's last byte of an odd-sized stream pairs it with the spare 0.
inline void CopyPositions(Bytes data, std::int64_t from, std::int64_t to, SampleWriter& out) {
  if (from >= to) return;
  const auto size = static_cast<std::int64_t>(data.size());
  const std::int64_t whole = std::min(to, RoundDownToEven(size));  // end of the positions with two bytes
  if (whole > from) out.PutBytes(data.subspan(static_cast<std::size_t>(from), static_cast<std::size_t>(whole - from)));
  if (to > size) out.Put(SampleAt(data, size - 1));
}

template <MeanKind kind, MeanKeep keep, class Rule>
class PassState {
 public:
  PassState(Bytes data, EffectRange range, std::int64_t halfwidth, Rule rule, SampleWriter& out,
            std::int64_t chunkbytes)
      : data_(data), size_(static_cast<std::int64_t>(data.size())), range_(range), halfwidth_(halfwidth),
        rule_(rule), out_(out), chunkbytes_(chunkbytes) {}

  // One position by the general rule: windows placed afresh, clipped where they must be.
  void Emit(std::int64_t tpos) {
    const Run b = BehindRun(tpos, halfwidth_, range_, size_);
    const Run f = FrontRun(tpos, halfwidth_, range_, size_);
    behind_.MoveTo(data_, b);
    front_.MoveTo(data_, f);
    Write(tpos, behind_.Mean(b, behinddivider_), front_.Mean(f, frontdivider_));
  }

  // Positions from..to (even, inclusive) whose windows are whole, unclipped and inside the data,
  // and where the windows of from - 2 are in place: each step slides both by one sample. The
  // windows and dividers are worked on as locals and samples stored straight into the writer's
  // block, so that nothing has to be reloaded after each byte store.
  void EmitInterior(std::int64_t from, std::int64_t to) {
    const std::uint8_t* p = data_.data();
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
    auto behind = behind_;
    auto front = front_;
    ExactDivider behinddivider = behinddivider_, frontdivider = frontdivider_;
    for (std::int64_t tpos = from; tpos <= to && !out_.Failed();) {
      const std::span<std::uint8_t> space = out_.Space();
      const std::int64_t count = std::min<std::int64_t>((to - tpos) / 2 + 1, space.size() / 2);
      std::uint8_t* dst = space.data();
      for (std::int64_t i = 0; i < count; ++i, tpos += 2) {
        behind.Slide(SampleAtUnchecked(p, tpos - hw + last), SampleAtUnchecked(p, tpos - 2 - hw));
        front.Slide(SampleAtUnchecked(p, tpos + last), SampleAtUnchecked(p, tpos - 2));
        const std::int16_t alldataav = LocalMean(behind.Mean(Run{tpos - hw, hw}, behinddivider),
                                                 front.Mean(Run{tpos, hw}, frontdivider));
        StoreSample(dst + 2 * i, rule_(SampleAtUnchecked(p, tpos), alldataav));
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
    const std::uint8_t* p = data_.data();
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
    front.MoveTo(data_, Run{from - hw, hw});
    for (std::int64_t t = from - hw; t < from; t += 2) {
      if (t > from - hw) front.Slide(LoadSample(p + (t + last)), LoadSample(p + (t - 2)));
      r[(t >> 1) & mask] = front.Mean(Run{t, hw}, divider);
    }
    constexpr std::int64_t kBlock = 1024;
    std::int16_t alldataav[kBlock];
    Rule& rule = rule_;
    std::int64_t tpos = from;
    while (tpos <= to && !out_.Failed()) {
      const std::span<std::uint8_t> space = out_.Space();
      const std::int64_t count = std::min<std::int64_t>((to - tpos) / 2 + 1, space.size() / 2);
      std::uint8_t* dst = space.data();
      for (std::int64_t done = 0; done < count;) {
        const std::int64_t n = std::min(kBlock, count - done);
        const std::int64_t first = tpos;
        for (std::int64_t i = 0; i < n; ++i, tpos += 2) {
          front.Slide(LoadSample(p + (tpos + last)), LoadSample(p + (tpos - 2)));
          const std::int16_t datainfrontav = front.Mean(Run{tpos, hw}, divider);
          r[(tpos >> 1) & mask] = datainfrontav;
          alldataav[i] = LocalMean(r[((tpos - hw) >> 1) & mask], datainfrontav);
        }
        if constexpr (BlockRule<Rule>) {
          rule.Apply(p + first, alldataav, dst + 2 * done, n);
        } else {
          for (std::int64_t i = 0; i < n; ++i)
            StoreSample(dst + 2 * (done + i), rule(LoadSample(p + (first + 2 * i)), alldataav[i]));
        }
        done += n;
      }
      out_.Commit(static_cast<std::size_t>(2 * count));
    }
    // Both windows where the last position left them, for the positions after the interior.
    front_ = front;
    frontdivider_ = divider;
    behind_.MoveTo(data_, Run{tpos - 2 - hw, hw});
  }

  // The interior for an even half-width of at most 2 * 65535 bytes, whose window sums fit 32 bits.
  // A long interior goes by chunks on two threads where the machine has a second core: this one
  // computes and writes a chunk while the second computes the next, which is written after it.
  void EmitInteriorInBlocks(std::int64_t from, std::int64_t to) {
    const std::int64_t chunk = std::max<std::int64_t>(2, chunkbytes_ - (chunkbytes_ & 1));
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
    front_.MoveTo(data_, Run{to, halfwidth_});
    behind_.MoveTo(data_, Run{to - halfwidth_, halfwidth_});
  }

  // The interior positions from..to through the writer, block by block.
  void InteriorToWriter(std::int64_t from, std::int64_t to) {
    const auto place = [this](std::int64_t, std::int64_t n) {
      return out_.Failed() ? nullptr : out_.Reserve(static_cast<std::size_t>(2 * n));
    };
    ComputeInterior(from, to, place, [this](std::int64_t n) { out_.Commit(static_cast<std::size_t>(2 * n)); });
  }

  // The interior positions from..to (even, from >= hw + 2), each block of up to 1024 positions
  // written where place(first position, count) says (nullptr: stop), then handed to done(count).
  // Block by block: the window sums, their means, the behind means read back from the ring of
  // front means (the behind window of tpos is the front window of tpos - hw), the local means and
  // the rule, each as its own loop. Touches no member but reads: safe on two threads at once.
  template <class Place, class Done>
  void ComputeInterior(std::int64_t from, std::int64_t to, Place&& place, Done&& done) const {
    using namespace block_stages;
    constexpr std::int64_t kBlock = 1024;
    const Set& stages = Stages();
    const std::uint8_t* p = data_.data();
    const std::int64_t hw = halfwidth_;
    const std::int64_t last = hw - 2;  // offset of a window's last sample
    const auto samples = static_cast<std::int32_t>(hw / 2);
    // Blocks write their means ahead of the ones they read back: the ring holds both.
    std::int64_t ringsize = 1;
    while (ringsize < hw / 2 + kBlock) ringsize <<= 1;
    const std::int64_t mask = ringsize - 1;
    std::vector<std::int16_t> ring(static_cast<std::size_t>(ringsize));
    const std::vector<double> reciprocals =
        kind == MeanKind::Magnitude ? Reciprocals(samples) : std::vector<double>{};
    alignas(64) std::int32_t sums[kBlock], zerocounts[kBlock];
    alignas(64) std::int16_t front[kBlock], behind[kBlock], local[kBlock];
    // The window of from - hw - 2 (inside the data, since from >= hw + 2); every later position
    // slides it by one sample.
    std::int32_t sum = 0, zeros = 0;
    for (std::int64_t at = from - hw - 2; at <= from - 4; at += 2) {
      const std::int32_t sample = LoadSample(p + at);
      sum += kind == MeanKind::Magnitude && sample < 0 ? -sample : sample;
      zeros += sample == 0 ? 1 : 0;
    }
    for (std::int64_t t = from - hw; t <= to;) {
      const std::int64_t end = t < from ? from - 2 : to;  // the front means before `from` fill the ring only
      const std::int64_t n = std::min(kBlock, (end - t) / 2 + 1);
      if constexpr (kind == MeanKind::Magnitude) {
        sum = stages.slidemagnitudesums(p + t + last, p + t - 2, n, sum, zeros, sums, zerocounts);
        stages.magnitudemeans[keep == MeanKeep::Clamp32767](sums, zerocounts, n, samples, reciprocals.data(), front);
      } else {
        sum = stages.slidesums(p + t + last, p + t - 2, n, sum, sums);
        stages.meanslow16(sums, n, 1.0 / static_cast<double>(samples), front);
      }
      CopyIntoRing(ring.data(), mask, t / 2, front, n);
      if (t >= from) {
        std::uint8_t* written = place(t, n);
        if (written == nullptr) return;
        CopyOutOfRing(ring.data(), mask, (t - hw) / 2, behind, n);
        stages.localmeans(behind, front, n, local);
        ApplyRule(p + t, local, written, n);
        done(n);
      }
      t += 2 * n;
    }
  }

 private:
  // The rule over n positions: their samples from `samples`, their local means, the results to `out`.
  void ApplyRule(const std::uint8_t* samples, const std::int16_t* local, std::uint8_t* out, std::int64_t n) const {
    if constexpr (BlockRule<Rule>) {
      rule_.Apply(samples, local, out, n);
    } else {
      for (std::int64_t i = 0; i < n; ++i) StoreSample(out + 2 * i, rule_(LoadSample(samples + 2 * i), local[i]));
    }
  }

  static std::int16_t LocalMean(std::int16_t databehindav, std::int16_t datainfrontav) {
    return static_cast<std::int16_t>((static_cast<std::int32_t>(datainfrontav) + databehindav) / 2);
  }
  void Write(std::int64_t tpos, std::int16_t databehindav, std::int16_t datainfrontav) {
    out_.Put(rule_(SampleAt(data_, tpos), LocalMean(databehindav, datainfrontav)));
  }

  Bytes data_;
  std::int64_t size_;
  EffectRange range_;
  std::int64_t halfwidth_;
  Rule rule_;
  SampleWriter& out_;
  std::int64_t chunkbytes_;  // stream bytes of an interior chunk on either thread
  RunningWindow<kind, keep> behind_;
  RunningWindow<kind, keep> front_;
  ExactDivider behinddivider_;
  ExactDivider frontdivider_;
};

}  // namespace two_window_detail

template <MeanKind kind, MeanKeep keep, class Rule>
bool TwoWindowPass(Bytes data, EffectRange range, std::int64_t halfwidth, Rule rule, SampleWriter& out,
                   std::int64_t chunkbytes) {
  using namespace two_window_detail;
  const auto size = static_cast<std::int64_t>(data.size());
  const std::int64_t positionsend = RoundUpToEven(size);  // one past the last position
  const std::int64_t first = std::min(positionsend, RoundUpToEven(std::max<std::int64_t>(range.sv, 0)));
  const std::int64_t last = RoundDownToEven(std::min<std::int64_t>(range.ev, positionsend - 2));
  if (first > last) {
    CopyPositions(data, 0, positionsend, out);
    return out.Flush();
  }
  CopyPositions(data, 0, first, out);

  PassState<kind, keep, Rule> pass(data, range, halfwidth, rule, out, chunkbytes);
  const std::int64_t hw = halfwidth;
  // Interior positions: both windows hw bytes long, unclipped, every byte they read in the data.
  const std::int64_t interiorfrom = hw >= 2 ? std::max(first + 2, RoundUpToEven(hw) + 2) : last + 2;
  const std::int64_t interiorto = std::min(last, RoundDownToEven(size - 2 * ((hw + 1) / 2)));
  std::int64_t tpos = first;
  const auto emituntil = [&](std::int64_t stop) {
    for (; tpos <= stop && !out.Failed(); tpos += 2) pass.Emit(tpos);
  };
  if (interiorfrom <= interiorto) {
    emituntil(interiorfrom - 2);  // also places the windows the interior slides from
    if (!out.Failed()) pass.EmitInterior(interiorfrom, interiorto);
    tpos = interiorto + 2;
  }
  emituntil(last);
  CopyPositions(data, last + 2, positionsend, out);
  return out.Flush();
}
