// The gain leveller's kernel: DeriveBlockSize (the block from the levelling amplitude) and
// GainRule (a sample times the file mean over its local mean), run by the two-window pass with
// MeanKind::Magnitude and MeanKeep::Clamp32767.
#pragma once

#include "filters.h"
#include "gain.h"
