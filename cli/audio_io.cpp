/*
 * Translates between libsndfile's numeric format codes and the extensions, precisions, depth names
 * and tags used elsewhere. Two constant tables drive the lookups, one from extension to format
 * code and one from tag id to tag name, and no state is kept between calls. For an input, the
 * format code is split by libsndfile's masks into container and encoding, and each part is
 * classified separately. For an output, the depth is chosen last: the asked depth or the input's
 * own is tested against the container with libsndfile's format check, and a list of near depths is
 * tried when it does not fit.
 */
#include "audio_io.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <bit>

#include <cctype>
#include <cstring>

#include "audio_reader.h"
#include "audio_writer.h"
#include "sndfile_formats.h"

namespace {


// Extensions must be lower case, because lookups lower the text they are given before comparing. A
// code of 0 marks RAW, which has no container or encoding bits.
struct NamedFormat {
  const char* extension;
  int sndfile;
};

// The formats written, by extension; the first of each container is the name --type takes.
constexpr std::array kFormats = {
    NamedFormat{"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},   NamedFormat{"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
    NamedFormat{"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16}, NamedFormat{"aif", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
    NamedFormat{"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},   NamedFormat{"oga", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
    NamedFormat{"au", SF_FORMAT_AU | SF_FORMAT_PCM_16},     NamedFormat{"caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16},
    NamedFormat{"w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16},   NamedFormat{"rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16},
    NamedFormat{"aifc", SF_FORMAT_AIFF | SF_FORMAT_PCM_16}, NamedFormat{"snd", SF_FORMAT_AU | SF_FORMAT_PCM_16},
    NamedFormat{"opus", SF_FORMAT_OGG | SF_FORMAT_OPUS},   NamedFormat{"voc", SF_FORMAT_VOC | SF_FORMAT_PCM_16},
    NamedFormat{"raw", 0},                                  NamedFormat{"pcm", 0},
};

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 127 may be.
std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return lower;
}

// Gives the text after the last dot, lowered: "a/Mix.WAV" gives "wav", while "mix" and "mix." both
// give an empty string.
std::string Extension(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  const std::size_t dot = name.rfind('.');
  // A dot before the last slash belongs to a directory, so "take.1/mix" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "";
  return Lower(name.substr(dot + 1));
}

}  // namespace

// With a null file libsndfile reports the error of the last failed open. Trailing dots, spaces and
// newlines are cut so that the text can end a longer message.
std::string SndfileError(SNDFILE* file) {
  std::string text = sf_strerror(file);
  while (!text.empty() && (text.back() == '.' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

int SubtypeOf(OutputDepth depth) {
  switch (depth) {
    case OutputDepth::Bits24: return SF_FORMAT_PCM_24;
    case OutputDepth::Bits32: return SF_FORMAT_PCM_32;
    case OutputDepth::Float: return SF_FORMAT_FLOAT;
    case OutputDepth::Double: return SF_FORMAT_DOUBLE;
    case OutputDepth::Bits16: break;
  }
  return SF_FORMAT_PCM_16;
}

// Container and encoding are asked for separately, since libsndfile describes one or the other per
// query; 0 means success. An unknown container becomes "audio" and an unknown encoding is left
// out.
std::string Describe(int format) {
  SF_FORMAT_INFO major{}, sub{};
  major.format = format & SF_FORMAT_TYPEMASK;
  sub.format = format & SF_FORMAT_SUBMASK;
  std::string text = sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof major) == 0 ? major.name : "audio";
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &sub, sizeof sub) == 0) text += std::string(", ") + sub.name;
  return text;
}

// InputDepth compares this text with "64-bit float" to tell doubles from floats, so that wording
// must change in both places together.
std::string SampleKind(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: return "8-bit";
    case SF_FORMAT_PCM_16: return "16-bit";
    case SF_FORMAT_PCM_24: return "24-bit";
    case SF_FORMAT_PCM_32: return "32-bit";
    case SF_FORMAT_FLOAT: return "32-bit float";
    case SF_FORMAT_DOUBLE: return "64-bit float";
    case SF_FORMAT_ULAW: return "u-law";
    case SF_FORMAT_ALAW: return "A-law";
    case SF_FORMAT_VORBIS: return "Vorbis";
    case SF_FORMAT_OPUS: return "Opus";
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III: return "MPEG";
    default: break;
  }
  // Encodings without a short name above take libsndfile's own name for them.
  SF_FORMAT_INFO sub{};
  sub.format = format & SF_FORMAT_SUBMASK;
  return sf_command(nullptr, SFC_GET_FORMAT_INFO, &sub, sizeof sub) == 0 ? sub.name : "encoded";
}

namespace {

// 24-bit and 32-bit integer encodings, processed as 32-bit integers.
bool IsWideInteger(int sub) {
  // 20-bit ALAC belongs here because its samples do not fit in 16 bits.
  return sub == SF_FORMAT_PCM_24 || sub == SF_FORMAT_PCM_32 || sub == SF_FORMAT_DWVW_24 || sub == SF_FORMAT_ALAC_20 ||
         sub == SF_FORMAT_ALAC_24 || sub == SF_FORMAT_ALAC_32;
}

// Lossy encodings decoded to floats: they keep no integer depth.
bool IsLossy(int sub) {
  return sub == SF_FORMAT_VORBIS || sub == SF_FORMAT_OPUS || sub == SF_FORMAT_MPEG_LAYER_I ||
         sub == SF_FORMAT_MPEG_LAYER_II || sub == SF_FORMAT_MPEG_LAYER_III;
}

}  // namespace

// What is neither floating point, lossy nor wide falls to Int16, which takes in 8-bit, u-law and
// A-law.
SampleFormat PrecisionOf(int format) {
  const int sub = format & SF_FORMAT_SUBMASK;
  if (sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE || IsLossy(sub)) return SampleFormat::Double;
  return IsWideInteger(sub) ? SampleFormat::Int32 : SampleFormat::Int16;
}

// Spelled as --bits values so that DepthForBits can read the result back. Both float sizes give
// "float", and an empty string means that the encoding has no depth.
std::string DepthOf(int format) {
  const int sub = format & SF_FORMAT_SUBMASK;
  if (sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE) return "float";
  if (IsLossy(sub)) return "";
  if (sub == SF_FORMAT_PCM_32 || sub == SF_FORMAT_ALAC_32) return "32";
  // 20-bit ALAC is rounded up to 24, the smallest depth that DepthForBits knows and that holds it.
  if (sub == SF_FORMAT_PCM_24 || sub == SF_FORMAT_DWVW_24 || sub == SF_FORMAT_ALAC_20 || sub == SF_FORMAT_ALAC_24) return "24";
  return "16";
}

namespace {

struct NamedTag {
  int id;
  const char* name;
};
// Read in both directions, by TagsOf from id to name and by SetTags from name to id, so a tag
// added here is carried both ways.
constexpr std::array kTags = {NamedTag{SF_STR_TITLE, "title"},     NamedTag{SF_STR_ARTIST, "artist"},
                              NamedTag{SF_STR_ALBUM, "album"},     NamedTag{SF_STR_TRACKNUMBER, "track"},
                              NamedTag{SF_STR_DATE, "date"},       NamedTag{SF_STR_GENRE, "genre"},
                              NamedTag{SF_STR_COMMENT, "comment"}, NamedTag{SF_STR_COPYRIGHT, "copyright"},
                              NamedTag{SF_STR_LICENSE, "license"}, NamedTag{SF_STR_SOFTWARE, "software"}};

}  // namespace

// Tags come out in the table's order, and empty ones are skipped like absent ones. The texts are
// copied, so they outlive the file.
std::vector<std::pair<std::string, std::string>> TagsOf(SNDFILE* file) {
  std::vector<std::pair<std::string, std::string>> tags;
  for (const NamedTag& tag : kTags)
    if (const char* text = sf_get_string(file, tag.id); text != nullptr && *text != '\0') tags.emplace_back(tag.name, text);
  return tags;
}

// A name missing from the table is ignored, and the result of setting a tag is not checked, so a
// tag that the container refuses does not stop the writing.
void SetTags(SNDFILE* file, const std::vector<std::pair<std::string, std::string>>& tags) {
  for (const auto& [name, text] : tags)
    for (const NamedTag& tag : kTags)
      if (name == tag.name) sf_set_string(file, tag.id, text.c_str());
}

AudioFormat FormatOfInput(int format) {
  // A WAV of any kind is written back as WAV, its header extensible only where its channels need it.
  const int container = (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAVEX ? SF_FORMAT_WAV : format & SF_FORMAT_TYPEMASK;
  // Only containers are compared, so the encoding comes from the table: a 24-bit WAV gives WAV
  // with 16-bit PCM, and its depth is settled by ChooseOutputDepth. The first match wins, hence
  // "aiff" before "aif". RAW entries are passed over because their code names no container.
  for (const NamedFormat& named : kFormats)
    if ((named.sndfile & SF_FORMAT_TYPEMASK) == container && named.sndfile != 0) return AudioFormat{named.sndfile, named.extension};
  return AudioFormat{container | SF_FORMAT_PCM_16, "wav"};
}

// Whether the stream's stored bytes are its samples as 16-bit little-endian values: 16-bit PCM in a
// container that keeps samples as they are, in the host's order, on a little-endian host.
bool StoredAsLittle16(SNDFILE* file, int format) {
  // The encoding alone is not enough: a 16-bit FLAC also reports PCM_16, but its stored bytes are
  // compressed.
  constexpr std::array kPlainContainers = {SF_FORMAT_WAV, SF_FORMAT_WAVEX, SF_FORMAT_W64, SF_FORMAT_RF64,
                                           SF_FORMAT_AIFF, SF_FORMAT_AU, SF_FORMAT_CAF};
  const int container = format & SF_FORMAT_TYPEMASK;
  return std::endian::native == std::endian::little && (format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16 &&
         std::find(kPlainContainers.begin(), kPlainContainers.end(), container) != kPlainContainers.end() &&
         sf_command(file, SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) == SF_FALSE;
}

// These names repeat the table's two entries with code 0, so another RAW extension has to be added
// in both places.
bool IsRawName(std::string_view name) {
  const std::string extension = Extension(name);
  return extension == "raw" || extension == "pcm";
}

// Case does not matter, and the result carries the table's spelling: "FLAC" gives the extension
// "flac".
std::optional<AudioFormat> FormatForType(std::string_view type) {
  const std::string lower = Lower(type);
  for (const NamedFormat& named : kFormats)
    if (lower == named.extension) return AudioFormat{named.sndfile, named.extension};
  return std::nullopt;
}

// A name without an extension passes on an empty string, which matches no entry and gives nullopt.
std::optional<AudioFormat> FormatForName(std::string_view name) { return FormatForType(Extension(name)); }

std::string TypeNames() {
  std::string names;
  for (const NamedFormat& named : kFormats) names += (names.empty() ? "" : ", ") + std::string(named.extension);
  return names;
}

int DepthBytes(OutputDepth depth) {
  switch (depth) {
    case OutputDepth::Bits24: return 3;
    case OutputDepth::Bits32:
    case OutputDepth::Float: return 4;
    case OutputDepth::Double: return 8;
    case OutputDepth::Bits16: break;
  }
  return 2;
}

const char* DepthName(OutputDepth depth) {
  switch (depth) {
    case OutputDepth::Bits24: return "24";
    case OutputDepth::Bits32: return "32";
    case OutputDepth::Float: return "float";
    case OutputDepth::Double: return "double";
    case OutputDepth::Bits16: break;
  }
  return "16";
}

// The match is exact, and "double" is not accepted although DepthName can return it. 64-bit floats
// are reached only from the input's own depth or as a nearest depth.
std::optional<OutputDepth> DepthForBits(std::string_view bits) {
  if (bits == "16") return OutputDepth::Bits16;
  if (bits == "24") return OutputDepth::Bits24;
  if (bits == "32") return OutputDepth::Bits32;
  if (bits == "float") return OutputDepth::Float;
  return std::nullopt;
}

std::string DepthWords(OutputDepth depth) {
  switch (depth) {
    case OutputDepth::Float: return "float";
    case OutputDepth::Double: return "64-bit float";
    default: break;
  }
  return std::string(DepthName(depth)) + "-bit";
}

namespace {


// Whether the container of `output` stores samples of `depth` (RAW stores any).
bool Holds(const AudioFormat& output, OutputDepth depth) {
  // There is no container to put to libsndfile's check.
  if (output.sndfile == 0) return true;
  // The check also refuses a zero channel count or rate, so plain values are filled in to let the
  // answer turn on the format.
  SF_INFO check{};
  check.channels = 1;
  check.samplerate = 44100;
  check.format = (output.sndfile & SF_FORMAT_TYPEMASK) | SubtypeOf(depth);
  return sf_format_check(&check) != 0;
}

// The depths to try in turn when `depth` is not held: the nearest first.
std::array<OutputDepth, 4> NearestTo(OutputDepth depth) {
  using enum OutputDepth;
  // Depths that lose nothing come first: a double holds any 32-bit integer or float exactly, and a
  // 32-bit float any 24-bit integer.
  switch (depth) {
    case Double: return {Float, Bits32, Bits24, Bits16};
    case Float: return {Double, Bits24, Bits32, Bits16};
    case Bits32: return {Double, Bits24, Float, Bits16};
    case Bits24: return {Bits32, Float, Double, Bits16};
    case Bits16: break;
  }
  // Nothing lower is offered for 16-bit; the repeats only fill the fixed-size array.
  return {Bits16, Bits16, Bits16, Bits16};
}

// The input's own depth: as stored, 64-bit floats as such; 16-bit without one.
OutputDepth InputDepth(const StreamInfo& input) {
  if (input.format.sndfile == 0 || input.depth.empty()) return OutputDepth::Bits16;
  if (input.depth == "float") return input.samplekind == "64-bit float" ? OutputDepth::Double : OutputDepth::Float;
  return DepthForBits(input.depth).value_or(OutputDepth::Bits16);
}

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
  return text;
}

}  // namespace

std::optional<OutputDepth> ChooseOutputDepth(const StreamInfo& input, const AudioFormat& output,
                                             const std::optional<std::string>& bits, std::string& note,
                                             std::string& reason) {
  // Cleared first so that a string used again does not keep an earlier message; the reason is
  // written only on failure.
  note.clear();
  std::optional<OutputDepth> asked;
  if (bits) {
    // Checked before the output is looked at, so a bad --bits value is refused even for Vorbis or
    // Opus.
    asked = DepthForBits(*bits);
    if (!asked) {
      reason = "--bits takes 16, 24, 32 or float, not '" + *bits + "'";
      return std::nullopt;
    }
  }
  // RAW must be excluded explicitly, since its code 0 also differs from PCM_16.
  if (output.sndfile != 0 && (output.sndfile & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_16) {
    // A lossy encoding keeps no depth.
    if (asked) note = Upper(output.extension) + " keeps no sample depth: --bits " + *bits + " has no effect";
    return OutputDepth::Bits16;
  }
  // RAW output is 16-bit unless asked.
  const OutputDepth wanted = asked ? *asked : output.sndfile == 0 ? OutputDepth::Bits16 : InputDepth(input);
  if (Holds(output, wanted)) return wanted;
  // The first depth held wins. A 24-bit input to VOC fails for 32-bit, float and double, then
  // gives "VOC holds no 24-bit samples: written as 16-bit".
  for (const OutputDepth nearest : NearestTo(wanted)) {
    if (!Holds(output, nearest)) continue;
    note = Upper(output.extension) + " holds no " + DepthWords(wanted) + " samples: written as " + DepthWords(nearest);
    return nearest;
  }
  return OutputDepth::Bits16;
}
