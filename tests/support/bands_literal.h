// Literal implementations of the band splitter's level steps, written
// straight from the rules one entry, one position, one sample at a time, with every window mean
// taken afresh by DataAverage. The fast steps of pcmbands/ are checked against these.
#pragma once

#include <cstdint>

#include "files.h"

// The cycle map of `data`, as the cycle scan writes it. Samples past the data count as 0.
ByteVector LiteralGenerateMap(const ByteVector& data, std::int32_t gsequencelength, std::int32_t gchannels);

// The output sample of the adaptive pass at `dposition` of `data` for the map entry `masize`.
std::int16_t LiteralPassSample(const ByteVector& data, std::int16_t masize, std::int64_t dposition);

// The output of the adaptive pass over `data` with the map `map`; a missing map entry counts as 0.
ByteVector LiteralCalculatePass(const ByteVector& data, std::int32_t gsequencelength, const ByteVector& map);

// The cut file of `data` against the output `output`; a missing sample counts as 0.
ByteVector LiteralGenerateCutoffs(const ByteVector& data, const ByteVector& output, std::int32_t sequencelength);
