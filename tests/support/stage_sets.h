// Runs a check once with each compiled set of the two-window pass's block loops that this
// processor can run (the baseline set, and the AVX2 set where it has AVX2), so that a differential
// test covers both; the set chosen by the processor is restored afterwards.
#pragma once

#include <string>

#include "block_stages.h"

template <class Check>
void ForEachStageSet(Check&& check) {
  block_stages::UseBaselineSet(true);
  check(std::string("baseline instructions"));
  block_stages::UseBaselineSet(false);
  if (&block_stages::Stages() != &block_stages::BaselineSet()) check(std::string("AVX2 instructions"));
}
