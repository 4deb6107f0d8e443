// The body of TwoWindowPass; included by two_window_pass.h.
#pragma once

namespace two_window_detail {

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

template <MeanKind kind, class Rule>
class PassState {
 public:
  PassState(Bytes data, EffectRange range, std::int64_t halfwidth, Rule rule, SampleWriter& out)
      : data_(data), size_(static_cast<std::int64_t>(data.size())), range_(range), halfwidth_(halfwidth),
        rule_(rule), out_(out) {}

  // One position by the general rule: windows placed afresh, clipped where they must be.
  void Emit(std::int64_t tpos) {
    const Run b = BehindRun(tpos, halfwidth_, range_, size_);
    const Run f = FrontRun(tpos, halfwidth_, range_, size_);
    behind_.MoveTo(data_, b);
    front_.MoveTo(data_, f);
    Write(tpos, behind_.Mean(b, behinddivider_), front_.Mean(f, frontdivider_));
  }

  // Positions from..to (even, inclusive) whose windows are whole, unclipped and inside the data,
  // and where the windows of from - 2 are in place: each step slides both by one sample.
  void EmitInterior(std::int64_t from, std::int64_t to) {
    const std::uint8_t* p = data_.data();
    const std::int64_t hw = halfwidth_;
    const std::int64_t last = 2 * ((hw + 1) / 2 - 1);  // offset of a window's last sample
    for (std::int64_t tpos = from; tpos <= to && !out_.Failed(); tpos += 2) {
      behind_.Slide(SampleAtUnchecked(p, tpos - hw + last), SampleAtUnchecked(p, tpos - 2 - hw));
      front_.Slide(SampleAtUnchecked(p, tpos + last), SampleAtUnchecked(p, tpos - 2));
      Write(tpos, behind_.Mean(Run{tpos - hw, hw}, behinddivider_), front_.Mean(Run{tpos, hw}, frontdivider_));
    }
  }

 private:
  void Write(std::int64_t tpos, std::int16_t databehindav, std::int16_t datainfrontav) {
    const auto alldataav = static_cast<std::int16_t>((static_cast<std::int32_t>(datainfrontav) + databehindav) / 2);
    out_.Put(rule_(SampleAt(data_, tpos), alldataav));
  }

  Bytes data_;
  std::int64_t size_;
  EffectRange range_;
  std::int64_t halfwidth_;
  Rule rule_;
  SampleWriter& out_;
  RunningWindow<kind> behind_;
  RunningWindow<kind> front_;
  ExactDivider behinddivider_;
  ExactDivider frontdivider_;
};

}  // namespace two_window_detail

template <MeanKind kind, class Rule>
bool TwoWindowPass(Bytes data, EffectRange range, std::int32_t halfwidth, Rule rule, SampleWriter& out) {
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

  PassState<kind, Rule> pass(data, range, halfwidth, rule, out);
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
