// The block stages' loops compiled for AVX2: chosen at run time, only where the processor has it.
// Every header is included before the target changes, so that nothing the rest of the program
// shares is compiled for AVX2; the loops themselves live in a namespace of this file alone.
#include "block_stages.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "local_mean.h"
#include "raw.h"
#include "window_mean.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <emmintrin.h>

#pragma GCC push_options
#pragma GCC target("avx2")
namespace {
namespace avx2 {
#include "block_stage_loops.h"
#include "block_stage_set.h"
}  // namespace avx2
}  // namespace
#pragma GCC pop_options

const block_stages::Set* block_stages::Avx2Set() { return &avx2::kSet; }
#else
const block_stages::Set* block_stages::Avx2Set() { return nullptr; }
#endif
