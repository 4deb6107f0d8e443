// Reading and writing audio files as interleaved little-endian samples (16-bit, or 32-bit and
// doubles at a recording's own precision): every format
// libsndfile knows, by content on reading and by name on writing, plus headerless RAW.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "raw.h"
#include "sample_type.h"
#include "sink.h"

using ByteVector = std::vector<std::uint8_t>;

// A container and its sample encoding as written; `sndfile` is 0 for RAW.
struct AudioFormat {
  int sndfile = 0;        // SF_FORMAT_* container | encoding, 0 for RAW
  std::string extension;  // as a file name of this format ends, without the dot
};

// How to read a RAW input, which carries no rate or channel count.
struct RawLayout {
  int channels = 1;
  int rate = 44100;
};

bool IsRawName(std::string_view name);

// The format an output name asks for by its extension (RAW for .raw/.pcm); nullopt when unknown.
std::optional<AudioFormat> FormatForName(std::string_view name);
// The format a --type value names (wav, flac, aiff, ogg, raw, ...); nullopt when unknown.
std::optional<AudioFormat> FormatForType(std::string_view type);
// The list of --type values, for help texts.
std::string TypeNames();

// How samples stored as 16-bit little-endian PCM are read: copied as they are stored (the
// default), or decoded by libsndfile like any other encoding. Both give the same samples.
enum class StoredRead { AsStored, Decoded };


// The samples an output stores: 16-bit, 24-bit or 32-bit integers, 32-bit or 64-bit floats.
enum class OutputDepth { Bits16, Bits24, Bits32, Float, Double };

// The bytes of one stored sample of `depth` (2, 3, 4, 4, 8).
int DepthBytes(OutputDepth depth);
// `depth` as --bits spells it: "16", "24", "32", "float" ("double" for 64-bit floats).
const char* DepthName(OutputDepth depth);
// `depth` in a note's words: "16-bit", "24-bit", "32-bit", "float", "64-bit float".
std::string DepthWords(OutputDepth depth);
// The depth a --bits value names ("16", "24", "32", "float"); nullopt for any other text.
std::optional<OutputDepth> DepthForBits(std::string_view bits);

struct StreamInfo;

// The depth to write `output` in for an input described by `input`: with `bits` (a --bits value),
// that depth where the output's format holds it, else the nearest it holds, with `note` saying so;
// without, the input's own depth where the output holds it (else the nearest, with a note), 16-bit
// for an input without one (lossy, RAW). Formats that keep no depth (Vorbis, Opus) take no note.
// `note` is left empty when there is nothing to say. nullopt with `reason` for a bad --bits value.
std::optional<OutputDepth> ChooseOutputDepth(const StreamInfo& input, const AudioFormat& output,
                                             const std::optional<std::string>& bits, std::string& note,
                                             std::string& reason);
