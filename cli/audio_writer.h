// Writing an audio output block by block, from interleaved little-endian samples (16-bit by
// default, or 32-bit integers or doubles: SetSamples) stored at the depth asked: RAW, WAV (its
// header written here: 16-bit, 24-bit and 32-bit PCM, 32-bit and 64-bit float), and every other
// format libsndfile writes. The bytes go
// through an OutputTarget, which for a file is the suite's OutputFile (through the FileIo seam);
// nothing is gathered in memory.
//
// On a seekable target the header is made right at the end: a WAV whose samples pass what its
// 32-bit sizes hold (4 GiB) becomes RF64, written so from the start when the length is known
// beforehand, else rewritten at the end (the samples moved on by the header's growth); below, it
// stays the plain 44-byte-header WAV (extensible, 68 bytes, for more than two channels), whatever
// kind of WAV the input was. On a pipe, a WAV header announces the length when it is known
// beforehand, and otherwise the length "unknown" that readers of pipes take as "up to the end"; AU and OGG are written as libsndfile writes them to pipes; a
// container whose header can only be made right at the end (FLAC, AIFF, CAF, W64, RF64) is refused
// on a pipe.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio_io.h"
#include "file.h"
#include "sink.h"

// Where an output's bytes go: `sink` writes at the descriptor's position; `fd` may be moved on
// when `seekable`.
struct OutputTarget {
  ByteSink* sink = nullptr;
  int fd = -1;
  bool seekable = false;
  // The reason of the sink's last failed write.
  std::string (*writeerror)(const ByteSink&) = nullptr;
  // Reads back from `fd` (a WAV output that becomes RF64 moves its samples); SystemIo when null.
  FileIo* io = nullptr;
};

// A plain descriptor (standard output, a device) as a sink, through the FileIo seam.
class DescriptorSink final : public ByteSink {
 public:
  explicit DescriptorSink(int fd, std::string path = "-", FileIo& io = SystemIo()) : fd_(fd), path_(std::move(path)), io_(io) {}
  bool Write(Bytes bytes) override;
  const std::string& WriteError() const { return error_; }
  static std::string ErrorOf(const ByteSink& sink) { return static_cast<const DescriptorSink&>(sink).error_; }

 private:
  int fd_;
  std::string path_;
  FileIo& io_;
  std::string error_;
};

// The header of a WAV file of `depth` samples holding `databytes` bytes of them, WavHeaderBytes
// long: plain (format 1 for integers, 44 bytes for 16-bit) for one or two channels,
// WAVE_FORMAT_EXTENSIBLE (68 bytes for 16-bit) for more; float samples (format 3) always plain,
// their fmt chunk 18 bytes, with a fact chunk (12 bytes) holding the frame count. False when the count does not fit its 32-bit sizes.
bool WavHeader(std::uint64_t databytes, int channels, int rate, std::uint8_t* header);
bool WavHeader(std::uint64_t databytes, int channels, int rate, OutputDepth depth, std::uint8_t* header);
std::size_t WavHeaderBytes(int channels, OutputDepth depth = OutputDepth::Bits16);
// The header of an RF64 file of `depth` samples holding `databytes` bytes of them, Rf64HeaderBytes
// long (80 bytes for 16-bit on one or two channels): the WAV header with RF64 for RIFF, a ds64
// chunk with the 64-bit sizes, and 0xFFFFFFFF in the 32-bit ones.
inline constexpr std::size_t kRf64HeaderBytes = 80;
void Rf64Header(std::uint64_t databytes, int channels, int rate, std::uint8_t* header);
void Rf64Header(std::uint64_t databytes, int channels, int rate, OutputDepth depth, std::uint8_t* header);
std::size_t Rf64HeaderBytes(int channels, OutputDepth depth = OutputDepth::Bits16);

// Converts a stream of samples of one format to the stored bytes of an output depth, a block at a
// time: widening exactly; reducing to the nearest value of the output, with triangular dither of
// +-1 step of the output unless it is turned off (the noise a function of the sample's place in
// the stream, so the bytes are the same whatever the blocks); a value already on the output's
// grid is kept as it is. An integer output clips a value beyond it to full scale, counting the
// doubles beyond +-1.0 (and not-a-numbers, written as 0); a float output never clips.
class SampleConverter {
 public:
  // `packed24`: 24-bit samples as 3 bytes (as stored); else in the top 24 bits of 4 bytes.
  SampleConverter(SampleFormat from, OutputDepth to, bool dither, bool packed24 = true);
  // The converted whole samples of `samples` (with the bytes of a sample split at the end of the
  // last call before them); valid until the next call.
  Bytes Convert(Bytes samples);
  std::int64_t Clipped() const { return clipped_; }
  // The stored bytes of one sample.
  int OutputBytes() const { return outbytes_; }

 private:
  SampleFormat from_;
  OutputDepth to_;
  bool dither_;
  int outbytes_;
  std::uint64_t index_ = 0;  // the place in the stream of the next sample
  std::int64_t clipped_ = 0;
  std::vector<std::uint8_t> partial_;
  std::vector<std::uint8_t> out_;
};

// For tests: the largest sample bytes a plain WAV output holds before it becomes RF64 (by default
// what its 32-bit sizes hold), so that the move can be tried on small files.
void SetWavLimitForTests(std::uint64_t databytes);

class AudioWriter final : public ByteSink {
 public:
  AudioWriter();
  ~AudioWriter() override;
  AudioWriter(const AudioWriter&) = delete;
  AudioWriter& operator=(const AudioWriter&) = delete;

  // The samples Write takes (`from`) and the depth they are stored at (`to`), given before Start;
  // by default 16-bit samples stored as 16-bit. `dither` adds triangular dither where the depth is
  // reduced. Formats that keep no depth (Vorbis, Opus) take the samples as they are.
  void SetSamples(SampleFormat from, OutputDepth to, bool dither = true);
  // Starts the output. `announced` is the byte count of the samples Write will take (of the format
  // given to SetSamples) when it is known beforehand.
  // False with `reason` (the text after "name: " in the error line) when the format cannot be
  // written so.
  bool Start(const OutputTarget& target, int channels, int rate, const AudioFormat& format,
             std::optional<std::uint64_t> announced, std::string& reason);
  // Text tags (title, artist, ...) for the output, given before Start; a format that holds none
  // leaves them out. A WAV output, on a file or a pipe, holds them in a LIST chunk before its samples.
  void SetTags(std::vector<std::pair<std::string, std::string>> tags);
  // Appends samples; a frame may be split between calls. False once a write failed.
  bool Write(Bytes samples) override;
  // Ends the output: the header made right, the encoder closed. False with `reason` when a write
  // failed (here or before).
  bool Finish(std::string& reason);
  // The reason of a failed Write.
  std::string Reason() const;
  // The bytes of samples taken by Write.
  std::uint64_t BytesWritten() const;
  // Samples clipped to the output's full scale (see SampleConverter).
  std::int64_t ClippedSamples() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Whether `format` can be written to a pipe; when not, `reason` names the ones that can.
bool WritableToPipe(const AudioFormat& format, std::string& reason);
