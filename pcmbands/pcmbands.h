// The band splitter's three steps over a stream in memory: GenerateMap (the cycle map),
// CalculatePass (the adaptive moving-mean pass over the map) and GenerateCutoffs (the cut step,
// the stream minus the pass), each reading earlier output through a SampleReader and writing
// through a SampleWriter.
#pragma once

#include "bands.h"
