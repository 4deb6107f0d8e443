// The literal sequence processor of pcmstretch, written straight from its rules: one frame at a
// time, the output buffer resized for every sequence and filled with the two copies, one write
// per sequence. The fast ProcessData is checked against it.
#pragma once

#include <cstdint>

#include "files.h"

// Processes `data` (bsize = its size) with these choices at the edges: a record closes with one
// sample frame of zeros, 2 bytes per channel; bytes past the data read as 0; a sequence stops at the end of the data.
ByteVector LiteralProcessData(const ByteVector& data, std::int32_t sequencelength, std::int32_t channels,
                              std::int32_t daverage);
