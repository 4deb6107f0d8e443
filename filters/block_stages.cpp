/*
 * Compiles the block loops for the baseline target and hands out either that set or the AVX2 one,
 * decided at run time by the processor and an override flag.
 */
#include "block_stages.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "local_mean.h"
#include "raw.h"
#include "window_mean.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {
namespace baseline {
#include "block_stage_loops.h"
#include "block_stage_set.h"
}  // namespace baseline

std::atomic<bool> usebaseline{false};

const block_stages::Set& ChooseSet() {
#if defined(__x86_64__) || defined(__i386__)
  // Avx2Set() is null where those loops were not built, so it is tested before being dereferenced.
  if (block_stages::Avx2Set() != nullptr && __builtin_cpu_supports("avx2")) return *block_stages::Avx2Set();
#endif
  return baseline::kSet;
}

}  // namespace

namespace block_stages {

const Set& BaselineSet() { return baseline::kSet; }

const Set& Stages() {
  // Chosen once, at the first call; the flag is read at every call, so an override reaches later
  // calls but not a Set reference already held.
  static const Set& best = ChooseSet();
  return usebaseline.load(std::memory_order_relaxed) ? baseline::kSet : best;
}

void UseBaselineSet(bool baseline) { usebaseline.store(baseline, std::memory_order_relaxed); }

}  // namespace block_stages
