// The sequence processor of pcmstretch: cuts the stream into sequences at the frames
// that rise above the level after one has fallen below it, and writes every sequence twice.
#pragma once

#include <cstdint>

#include "raw.h"
#include "sink.h"

// Walks the first `bsize` bytes of `databuffer` one sample frame of `channels` samples at a time,
// a sample every `sequencelength` bytes. A frame's mean is the 16-bit wrapping sum of its samples
// divided by `channels`, truncated toward zero. A frame whose mean is below `daverage` arms the
// cut; the next frame above it ends a sequence, which holds every byte from the end of the last
// sequence up to and including that frame. Each sequence goes to `outfile` as one record: its
// bytes, the same bytes again, then one sample frame of zeros (2 bytes per channel), so that every
// record is whole frames when the stream is. What follows the last sequence is not written.
//
// At the edges: a byte at or past `bsize` (the odd last byte's partner, a last frame's
// missing samples) reads as 0, and a sequence ended by a frame that passes the end stops at the
// end of the stream; nothing outside the first `bsize` bytes of `databuffer` is read.
//
// `bsize` is cut to the span's size; a `channels` or `sequencelength` below 1 processes nothing.
// The stream is one block of a StretchProcessor (see stretch_processor.h), its last: one pass,
// records that fit the writer's block are laid down in it, longer sequences go to the writer
// straight from `databuffer`, twice, and nothing of the stream is held or copied besides. Prints
// nothing. Stops once a write fails; returns false then, true when every record was handed over
// and flushed.
bool ProcessData(Bytes databuffer, std::int32_t sequencelength, std::int32_t channels, std::int64_t bsize,
                 std::int32_t daverage, SampleWriter& outfile);
