// Effects in a row: each effect's output streams into the next, block by block. An effect that
// needs a figure of its whole input (gain's mean magnitude, stretch's mean level) and is not the
// first holds its input in a SpillQueue (memory up to a bound, then an unnamed temporary file)
// while it measures it, and runs once that input has ended: memory stays flat for any length, and
// the bytes are those of the effects run one after another.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "effect.h"
#include "spill_queue.h"

// One effect of a chain and its values.
struct ChainLink {
  const Effect* effect = nullptr;
  Arguments given;
};

// Checks a chain before anything is read: one or more effects, a layered one only last, each
// effect's values. The verdict names the effect when there are several.
Status CheckChain(const std::vector<ChainLink>& chain);

// The plans of every link for the stream; a verdict names its effect when there are several.
Status PlanChain(const std::vector<ChainLink>& chain, const StreamShape& stream, std::vector<EffectPlan>& plans);

// Whether every link keeps the length of its input.
bool KeepsLength(const std::vector<EffectPlan>& plans);

// The processor of a planned chain of `channels` channels over `out` (the last link is not
// layered) or over the layers' sinks (it is). `figure` is the first link's figure of the stream,
// when its plan asks for one (without it, the first link measures its own, as the later links do).
// With `threaded`, each effect after the first runs on a thread of its own, beside the one before
// it: for a whole run, whose output is looked at once the chain has finished (a stream fed block
// by block, whose output is taken after each block, keeps one thread).
std::unique_ptr<StreamProcessor> MakeChain(const std::vector<EffectPlan>& plans, int channels,
                                           std::optional<double> figure, ByteSink& out, bool threaded = false);
std::unique_ptr<StreamProcessor> MakeLayeredChain(const std::vector<EffectPlan>& plans, int channels,
                                                  std::optional<double> figure, const LayerSinks& layers,
                                                  bool threaded = false);

// An effect whose figure is measured from its own input: the input is held until it ends, then
// the effect runs over it (for a stream fed block by block that was given no figure).
std::unique_ptr<StreamProcessor> MakeMeasuring(const EffectPlan& plan, ByteSink& out);
