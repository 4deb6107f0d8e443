#include "two_window_pass.h"

EffectRange ApplyRangeRules(std::int32_t sv, std::int32_t ev, std::int32_t buffsize) {
  if (ev < sv) ev = sv;
  if (ev == 0) ev = buffsize;
  return EffectRange{sv, ev};
}
