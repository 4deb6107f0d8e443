// The two-window pass shared by the smoothing filter, the detail filter and the gain leveller.
//
// For every sample position tpos = 0, 2, 4, ... below the stream's size: outside the effect
// range the two bytes are copied; inside it the window mean of the run just behind the sample
// and of the run starting at it are averaged into the local mean, and a rule turns the sample
// and its local mean into the sample written.
//
// TwoWindowProcessor is the pass as a stream processor, taking the stream in blocks of any size;
// TwoWindowPass runs it over a stream held whole.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "local_mean.h"
#include "processor.h"
#include "raw.h"
#include "sink.h"
#include "spill_queue.h"
#include "window_mean.h"

struct EffectRange {
  std::int64_t sv;  // first byte offset, inclusive
  std::int64_t ev;  // last byte offset, inclusive
};

// An end past any stream: a range ending here (or anywhere at or past the stream's last byte)
// ends with the stream, wherever that turns out to be.
inline constexpr std::int64_t kStreamEnd = std::int64_t{1} << 62;

// The range rules: an end below the start is raised to it; then an end of 0 is the end of the
// stream.
EffectRange ApplyRangeRules(std::int64_t sv, std::int64_t ev, std::int64_t buffsize);

// The same before the stream's size is known: an end of 0 becomes kStreamEnd.
inline EffectRange ApplyRangeRules(std::int64_t sv, std::int64_t ev) { return ApplyRangeRules(sv, ev, kStreamEnd); }

// The same rules applied to a program's 32-bit settings in place, once the stream's size (below
// 2 GiB) is known: the results are one of the three values given.
inline void ApplyRangeRulesTo(std::int32_t& sv, std::int32_t& ev, std::int32_t buffsize) {
  const EffectRange range = ApplyRangeRules(sv, ev, buffsize);
  sv = static_cast<std::int32_t>(range.sv);
  ev = static_cast<std::int32_t>(range.ev);
}

// A run of bytes read with a stride of 2.
struct Run {
  std::int64_t start;
  std::int64_t length;
};

// A run that would reach past the loaded data is cut at its end.
inline Run CutToData(Run run, std::int64_t buffsize) {
  return Run{run.start, std::min(run.length, buffsize - run.start)};
}

// The run behind tpos: from byte 0 while tpos is below the half-width (tpos - sv bytes long),
// otherwise the half-width bytes just before tpos.
inline Run BehindRun(std::int64_t tpos, std::int64_t halfwidth, EffectRange range, std::int64_t buffsize) {
  const Run run = tpos < halfwidth ? Run{0, tpos - range.sv} : Run{tpos - halfwidth, halfwidth};
  return CutToData(run, buffsize);
}

// The run from tpos on: up to the range's end where tpos + half-width passes the stream's end,
// otherwise half-width bytes long.
inline Run FrontRun(std::int64_t tpos, std::int64_t halfwidth, EffectRange range, std::int64_t buffsize) {
  const Run run = tpos + halfwidth > buffsize ? Run{tpos, range.ev - tpos} : Run{tpos, halfwidth};
  return CutToData(run, buffsize);
}

// Rules for the sample written inside the effect range.
struct WriteLocalMean {
  std::int16_t operator()(std::int16_t, std::int16_t localmean) const { return localmean; }
};

struct WriteSampleMinusMean {
  std::int16_t operator()(std::int16_t sample, std::int16_t localmean) const {
    return Low16(static_cast<std::int32_t>(sample) - localmean);
  }
};

// A rule may also write a whole block of interior positions at once:
//   rule.Apply(samples, localmeans, out, n)
// writes for n consecutive positions the bytes of what operator() gives for the sample whose two
// little-endian bytes are at samples + 2 * i and for localmeans[i], to out + 2 * i. The pass then
// calls it in place of operator() where it can, so that a rule may work in vectors.
template <class Rule>
concept BlockRule = requires(const Rule& rule, const std::uint8_t* samples, const std::int16_t* localmeans,
                             std::uint8_t* out, std::int64_t n) { rule.Apply(samples, localmeans, out, n); };

// How a window mean is kept in its 16-bit variable.
enum class MeanKeep {
  Low16,       // its low 16 bits, wrapping around (pcmsmooth, pcmdetail)
  Clamp32767,  // a mean above 32767 is kept as 32767, any other its low 16 bits (pcmgain's mend)
};

// Keeps the window mean `mean` (a result of DataAverage) as `keep` says. Under both policies
// kNoMean keeps 0.
template <MeanKeep keep>
inline std::int16_t KeepMean(std::int64_t mean) {
  if constexpr (keep == MeanKeep::Clamp32767) {
    if (mean > INT16_MAX) return INT16_MAX;
  }
  return Low16(mean);
}

// The running sum of the samples a run reads (every 2 bytes from its start while below its
// end), moved along the stream by adding and dropping samples at its ends.
template <MeanKind kind, MeanKeep keep = MeanKeep::Low16>
class RunningWindow {
 public:
  // Moves to the run, reading the stream from `data`, whose first byte is the stream's byte
  // `origin` (at or before the run's start); the work is the number of samples that enter or
  // leave the window, or those of the run where the samples to leave are no longer held.
  void MoveTo(Bytes data, std::int64_t origin, Run run) {
    const std::int64_t count = run.length > 0 ? (run.length + 1) / 2 : 0;
    const std::int64_t end = run.start + 2 * count;
    const bool slides = ((run.start - start_) & 1) == 0 && run.start >= start_ && run.start <= end_ &&
                        end >= end_ && (start_ >= origin || start_ == run.start);
    if (!slides) Reset(run.start);
    for (; start_ < run.start; start_ += 2) Drop(SampleAt(data, start_ - origin));
    for (; end_ < end; end_ += 2) Add(SampleAt(data, end_ - origin));
  }
  void MoveTo(Bytes data, Run run) { MoveTo(data, 0, run); }

  // The window mean of `run`, to which the window has been moved, kept to 16 bits as `keep` says.
  std::int16_t Mean(Run run, ExactDivider& divider) const {
    const std::int64_t basis = kind == MeanKind::Magnitude ? run.length - 2 * zeros_ : run.length;
    const std::int64_t d = basis / 2;
    if (d <= 0) return 0;  // kNoMean and 0 both keep 0 under either policy
    return KeepMean<keep>(divider.Divide(sum_, d));
  }

  // The sample-by-sample slide used by the interior loop: one sample in, one out.
  void Slide(std::int16_t in, std::int16_t out) {
    Add(in);
    Drop(out);
    start_ += 2;
    end_ += 2;
  }

 private:
  void Reset(std::int64_t start) {
    start_ = end_ = start;
    sum_ = zeros_ = 0;
  }
  void Add(std::int16_t sample) {
    if constexpr (kind == MeanKind::Magnitude) {
      sum_ += sample < 0 ? -static_cast<std::int64_t>(sample) : sample;
      zeros_ += sample == 0;
    } else {
      sum_ += sample;
    }
  }
  void Drop(std::int16_t sample) {
    if constexpr (kind == MeanKind::Magnitude) {
      sum_ -= sample < 0 ? -static_cast<std::int64_t>(sample) : sample;
      zeros_ -= sample == 0;
    } else {
      sum_ -= sample;
    }
  }

  std::int64_t start_ = 0;
  std::int64_t end_ = 0;
  std::int64_t sum_ = 0;
  std::int64_t zeros_ = 0;
};

// The stream bytes of a chunk of the pass's interior on either of two threads.
inline constexpr std::int64_t kTwoThreadChunkBytes = std::int64_t{2} << 20;

// What the held tails of a pass over many channels (one processor each) may take in memory in
// all, and the bound of each channel's: SpillQueue's default for up to 16 channels, less for more,
// never below 256 KiB.
inline constexpr std::int64_t kTwoWindowMemoryBudget = std::int64_t{256} << 20;
inline std::int64_t TwoWindowHeldBound(std::int64_t channels) {
  return std::clamp(kTwoWindowMemoryBudget / std::max<std::int64_t>(channels, 1), std::int64_t{256} << 10,
                    SpillQueue::kDefaultMemoryBound);
}

namespace two_window_detail {
template <MeanKind kind, MeanKeep keep, class Rule>
class PassState;
}  // namespace two_window_detail

// The pass as a stream processor: made with the effect range (whose end may be kStreamEnd, the
// stream's end), the half-width, the rule and the writer, it writes each position's sample once
// every byte its windows read has arrived and nothing it depends on can change with where the
// stream ends. It holds a tail of the input of about twice the half-width (the whole stream, for a
// width beyond it): in memory up to `memorybound` bytes, past that in an unnamed temporary file
// (a SpillQueue), read back through a mapping of the file. Positions whose windows lie inside the
// block just given are computed from that block where it lies, so that a stream given as one block
// is never copied (and its interior goes on two threads as below). The output is TwoWindowPass's
// over the whole stream, however the stream is cut into blocks. A temporary file that cannot be
// written or mapped makes Process and Finish return false, with the reason in Failure().
template <MeanKind kind, MeanKeep keep, class Rule>
class TwoWindowProcessor final : public StreamProcessor {
 public:
  TwoWindowProcessor(EffectRange range, std::int64_t halfwidth, Rule rule, SampleWriter& out,
                     std::int64_t chunkbytes = kTwoThreadChunkBytes,
                     std::int64_t memorybound = SpillQueue::kDefaultMemoryBound);
  bool Process(Bytes block) override;
  bool Finish() override;
  bool ProcessLast(Bytes block) override;

  // Whether the held tail ever went to the temporary file.
  bool Spilled() const { return spilled_; }

 private:
  bool Take(Bytes block, bool last);
  bool Hold(Bytes bytes);
  bool KeepTail(Bytes block, std::int64_t blockorigin, std::int64_t added);

  two_window_detail::PassState<kind, keep, Rule> pass_;
  SampleWriter& out_;
  SpillQueue held_;  // the stream's bytes from heldorigin_ on that positions still read
  FileMapping mapping_;
  bool spilled_ = false;
  std::int64_t heldorigin_ = 0;
  std::int64_t received_ = 0;       // bytes of the stream taken so far
  std::int64_t next_ = 0;           // the first position not written yet
};

// Runs the pass over `data` with the half-width `halfwidth`, writing one sample per position to
// `out`. Stops early once a write fails; returns false then. `keep` says how both window means
// are kept to 16 bits: TwoWindowPass<MeanKind::Plain>(...) keeps their low 16 bits;
// TwoWindowPass<MeanKind::Magnitude, MeanKeep::Clamp32767>(...) is pcmgain's pass. Where the
// machine has a second core, an interior of four chunks of `chunkbytes` or more is computed in
// chunks on two threads, with the same output.
template <MeanKind kind, MeanKeep keep = MeanKeep::Low16, class Rule>
bool TwoWindowPass(Bytes data, EffectRange range, std::int64_t halfwidth, Rule rule, SampleWriter& out,
                   std::int64_t chunkbytes = kTwoThreadChunkBytes);

#include "two_window_pass_impl.h"
