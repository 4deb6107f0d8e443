/*
 * Keeps one fixed table of effects that listing and lookup by name both walk, and runs an effect's
 * argument checks ahead of its planner.
 */
#include "registry.h"

extern const Effect kSmoothEffect, kDetailEffect, kGainEffect, kBandsEffect, kStretchEffect;

namespace {

const Effect* const kEffects[] = {&kSmoothEffect, &kDetailEffect, &kGainEffect, &kBandsEffect, &kStretchEffect};

}  // namespace

std::span<const Effect* const> Effects() { return kEffects; }

const Effect* FindEffect(std::string_view name) {
  for (const Effect* effect : kEffects)
    if (effect->name == name) return effect;
  return nullptr;
}

std::string EffectNames() {
  std::string names;
  for (const Effect* effect : kEffects) names += (names.empty() ? "" : ", ") + std::string(effect->name);
  return names;
}

Status Effect::Check(const Arguments& given) const {
  // The parameter check comes first, so extracheck sees only arguments that passed it.
  if (Status s = CheckArguments(parameters, given); !s.ok()) return s;
  return extracheck ? extracheck(given) : Status();
}

Status Effect::Plan(const Arguments& given, const StreamShape& stream, EffectPlan& plan) const {
  if (Status s = Check(given); !s.ok()) return s;
  // Set before the planner runs, so it can replace either; a failed check leaves plan untouched.
  plan.figure = figure;
  plan.format = stream.format;
  return planner(given, stream, plan);
}
