// Reading and writing audio files as interleaved 16-bit little-endian samples: every format
// libsndfile knows, by content on reading and by name on writing, plus headerless RAW.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "raw.h"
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

