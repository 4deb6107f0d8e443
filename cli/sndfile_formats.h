// What libsndfile says about a format, in the suite's words; shared by the reader and the writer.
#pragma once

#include <sndfile.h>

#include <string>
#include <utility>
#include <vector>

#include "audio_io.h"
#include "sample_type.h"

// libsndfile's last error on `file` (nullptr: on opening), without its closing full stop.
std::string SndfileError(SNDFILE* file);
// The libsndfile encoding of samples stored at `depth`.
int SubtypeOf(OutputDepth depth);
// The container and encoding of `format` in words, e.g. "WAV (Microsoft), Signed 16 bit PCM".
std::string Describe(int format);
// The format an input of libsndfile format `format` is written back in.
AudioFormat FormatOfInput(int format);
// Whether the stream's stored bytes are its samples as 16-bit little-endian values: 16-bit PCM in
// a container that keeps samples as they are, in the host's order, on a little-endian host.
bool StoredAsLittle16(SNDFILE* file, int format);
// The samples of `format` in a few words for the note on reading: "24-bit", "32-bit float", "u-law".
std::string SampleKind(int format);
// The sample format to process samples of `format` in, and their stored depth as --bits spells it
// (see StreamInfo::precision and StreamInfo::depth).
SampleFormat PrecisionOf(int format);
std::string DepthOf(int format);
// The text tags libsndfile reads from `file` (title, artist, album, date, ...), in its order.
std::vector<std::pair<std::string, std::string>> TagsOf(SNDFILE* file);
// Writes `tags` into `file` (opened for writing); those the format cannot hold are left out.
void SetTags(SNDFILE* file, const std::vector<std::pair<std::string, std::string>>& tags);
