// Writing an audio output block by block, from interleaved 16-bit little-endian samples: RAW,
// 16-bit WAV (its header written here), and every other format libsndfile writes. The bytes go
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

// The header of a 16-bit PCM WAV file holding `databytes` bytes of samples, WavHeaderBytes long:
// plain PCM (format 1, 44 bytes) for one or two channels, WAVE_FORMAT_EXTENSIBLE (68 bytes) for
// more; false when the count does not fit its 32-bit sizes.
bool WavHeader(std::uint64_t databytes, int channels, int rate, std::uint8_t* header);
std::size_t WavHeaderBytes(int channels);
// The header of a 16-bit PCM RF64 file holding `databytes` bytes of samples, Rf64HeaderBytes long
// (80 bytes for one or two channels): the WAV header with RF64 for RIFF, a ds64 chunk with the
// 64-bit sizes, and 0xFFFFFFFF in the 32-bit ones.
inline constexpr std::size_t kRf64HeaderBytes = 80;
void Rf64Header(std::uint64_t databytes, int channels, int rate, std::uint8_t* header);
std::size_t Rf64HeaderBytes(int channels);

// For tests: the largest sample bytes a plain WAV output holds before it becomes RF64 (by default
// what its 32-bit sizes hold), so that the move can be tried on small files.
void SetWavLimitForTests(std::uint64_t databytes);

class AudioWriter final : public ByteSink {
 public:
  AudioWriter();
  ~AudioWriter() override;
  AudioWriter(const AudioWriter&) = delete;
  AudioWriter& operator=(const AudioWriter&) = delete;

  // Starts the output. `announced` is the byte count of the samples when it is known beforehand.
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
  std::uint64_t BytesWritten() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Whether `format` can be written to a pipe; when not, `reason` names the ones that can.
bool WritableToPipe(const AudioFormat& format, std::string& reason);
