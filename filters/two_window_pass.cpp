/*
 * Settles where an effect range ends; its start passes through unchanged.
 */
#include "two_window_pass.h"

EffectRange ApplyRangeRules(std::int64_t sv, std::int64_t ev, std::int64_t buffsize) {
  if (ev < sv) ev = sv;
  // Tested after the raise: sv 100 with ev 0 ends at 100, not at buffsize.
  if (ev == 0) ev = buffsize;
  return EffectRange{sv, ev};
}
