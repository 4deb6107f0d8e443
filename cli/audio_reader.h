// Reading an audio input block by block, as interleaved samples of whole frames, 16-bit by default
// or of the sample format asked (SetSampleFormat: 32-bit integers or doubles, in the machine's
// little-endian order): every format libsndfile knows (by content), and headerless RAW. A regular file is read
// through libsndfile's virtual I/O over the FileIo seam and can be read again from its start; a
// pipe, a FIFO or a terminal is read as a stream, as its bytes arrive, and only once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio_io.h"
#include "sample_type.h"
#include "file.h"

// What an input holds, as far as its header tells.
struct StreamInfo {
  int channels = 1;
  int rate = 44100;
  AudioFormat format;                 // what the input was (a format to write it back in)
  std::string description;            // e.g. "WAV (Microsoft), Signed 16 bit PCM"
  bool converted = false;             // the samples are not stored as 16-bit PCM
  std::string samplekind;             // of converted samples, e.g. "24-bit", "32-bit float", "u-law"
  // The format to process the samples in: Int16 for 16-bit and narrower encodings (8-bit, u-law,
  // A-law, ADPCM, RAW), Int32 for 24-bit and 32-bit PCM, Double for float and lossy encodings.
  SampleFormat precision = SampleFormat::Int16;
  // The stored depth as --bits spells it: "16" (also for narrower encodings), "24", "32", "float"
  // (32-bit and 64-bit float), or "" for an encoding without one (Vorbis, Opus, MPEG).
  std::string depth = "16";
  std::vector<std::pair<std::string, std::string>> tags;  // text tags: name (title, artist, ...), text
  std::optional<std::int64_t> frames;  // the frames the header announces, when it does
  // A WAV header's own count when it announces more than the file holds (`frames` is then what
  // the file holds).
  std::optional<std::int64_t> announced;
};

class AudioReader {
 public:
  AudioReader();
  ~AudioReader();
  AudioReader(const AudioReader&) = delete;
  AudioReader& operator=(const AudioReader&) = delete;

  // Opens `name` ("-" is standard input), as RAW when `raw`. On failure sets `reason` to the text
  // after "name: " in the error line.
  bool Open(const std::string& name, bool raw, const RawLayout& layout, std::string& reason,
            StoredRead how = StoredRead::AsStored, FileIo& io = SystemIo());
  const StreamInfo& Info() const;
  // The format Read gives the samples in, set before the first Read (16-bit by default; kept from
  // one Open to the next). A 24-bit
  // sample fills the top 24 bits of a 32-bit one; doubles are full scale at +-1.0, and a float
  // sample beyond full scale is given as it is; RAW input is widened from its 16-bit samples.
  void SetSampleFormat(SampleFormat format);

  // Reads the next whole frames (of the sample format set), at most `capacity` bytes of them (at
  // least one frame's room),
  // into `into`. Returns the count of bytes, 0 at the end, -1 on failure (with `reason`). A stream
  // that can give some frames at once gives them without waiting for more.
  std::int64_t Read(std::uint8_t* into, std::int64_t capacity, std::string& reason);
  // Whether Rewind can go back to the first frame (a regular file).
  bool CanRewind() const;
  // The descriptor the input is read from (standard input's for "-"), to tell which file it is
  // whatever name reached it; -1 before Open.
  int Descriptor() const;
  bool Rewind(std::string& reason);
  // After the end of a RAW input: the bytes of a last partial frame, which were left out.
  std::int64_t DroppedBytes() const;
  // The frames read since the start (or the last Rewind).
  std::int64_t FramesRead() const;
  // Float samples beyond full scale (+-1.0) read since the start (or the last Rewind), each
  // clipped to the integer full scale (none at Double, where they are kept).
  std::int64_t ClippedSamples() const;
  // Frames of a damaged file (FLAC) that could not be decoded, read as silence, since the start
  // (or the last Rewind): the decoder stopped at the damage, and a fresh one was started at the
  // first frame past it that it could read.
  std::int64_t LostFrames() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};


