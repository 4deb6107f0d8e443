// The effects the suite knows, in the order its front ends list them.
#pragma once

#include <span>
#include <string_view>

#include "effect.h"

std::span<const Effect* const> Effects();
// The effect named `name`, or nullptr.
const Effect* FindEffect(std::string_view name);
// The names of the effects, joined by ", " (for a line that lists them).
std::string EffectNames();
