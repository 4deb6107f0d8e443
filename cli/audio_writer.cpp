#include "audio_writer.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

#include "sndfile_formats.h"

namespace {

// The sample bytes a plain WAV holds: its RIFF size, 36 + the data, fits 32 bits (60 + the data
// with an extensible fmt chunk: see WavLimit).
constexpr std::uint64_t kWavMostBytes = 0xFFFFFFFFull - 36;
std::uint64_t wavlimit = kWavMostBytes;
// Bytes moved at a time when a WAV output becomes RF64.
constexpr std::size_t kMoveBytes = std::size_t{8} << 20;
constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
constexpr std::size_t kChunkFrames = 1 << 14;

enum class Mode { Raw, Wav, Sndfile };

std::string Failure(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

// Whether a 16-bit WAV header can say what libsndfile's would: the byte rate fits its 32 bits.
bool WavRateFits(int channels, int rate) {
  return static_cast<std::uint64_t>(rate) * 2u * static_cast<std::uint64_t>(channels) <= 0xFFFFFFFFull;
}

bool PipeContainer(int container) { return container == SF_FORMAT_AU || container == SF_FORMAT_OGG; }

// 16-bit WAV, plain or extensible: written with the header made here, which is extensible only
// where the channels need it.
bool IsWav16(int sndfile) {
  const int container = sndfile & SF_FORMAT_TYPEMASK;
  return (container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX) && (sndfile & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
}

}  // namespace

bool DescriptorSink::Write(Bytes bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = io_.Write(fd_, path_, bytes.data() + done, std::min<std::size_t>(bytes.size() - done, 1 << 20));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = n < 0 ? std::strerror(errno) : "nothing could be written";
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

namespace {

void Put(std::uint8_t* at, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The body of the fmt chunk: plain PCM (16 bytes) for one or two channels, WAVE_FORMAT_EXTENSIBLE
// (40 bytes) for more, as readers expect of them.
std::size_t FmtBytes(int channels) { return channels > 2 ? 40 : 16; }

// Writes the fmt chunk of 16-bit samples at `at`, its id and size included; returns its bytes. An
// extensible one says no speaker places (mask 0): the suite does not know them.
std::size_t PutFmt(std::uint8_t* at, int channels, int rate) {
  constexpr std::uint8_t kPcmSubformat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                              0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  const std::uint64_t framebytes = 2u * static_cast<std::uint64_t>(channels);
  const bool extensible = channels > 2;
  std::memcpy(at, "fmt ", 4);
  Put(at + 4, FmtBytes(channels), 4);
  Put(at + 8, extensible ? 0xFFFE : 1, 2);
  Put(at + 10, static_cast<std::uint64_t>(channels), 2);
  Put(at + 12, static_cast<std::uint64_t>(rate), 4);
  Put(at + 16, static_cast<std::uint64_t>(rate) * framebytes, 4);
  Put(at + 20, framebytes, 2);
  Put(at + 22, 16, 2);
  if (extensible) {
    Put(at + 24, 22, 2);  // the extension's bytes
    Put(at + 26, 16, 2);  // valid bits
    Put(at + 28, 0, 4);   // speaker places
    std::memcpy(at + 32, kPcmSubformat, sizeof kPcmSubformat);
  }
  return 8 + FmtBytes(channels);
}

}  // namespace

namespace {

// The header of a WAV (or, with `rf64`, an RF64) output holding `databytes` bytes of samples:
// RIFF (RF64 and its ds64 chunk), fmt, `list` (the tags' LIST chunk, or nothing), and the start
// of the data chunk. A WAV's sizes are cut to 32 bits: the caller knows they fit.
ByteVector MakeHeader(std::uint64_t databytes, int channels, int rate, Bytes list, bool rf64) {
  ByteVector header(rf64 ? 48 : 12);
  std::uint8_t fmt[48];
  header.insert(header.end(), fmt, fmt + PutFmt(fmt, channels, rate));
  header.insert(header.end(), list.begin(), list.end());
  const std::uint8_t data[8] = {'d', 'a', 't', 'a', 0, 0, 0, 0};
  header.insert(header.end(), data, data + 8);
  const std::uint64_t riffsize = header.size() - 8 + databytes;
  if (rf64) {
    std::memcpy(header.data(), "RF64", 4);
    Put(header.data() + 4, 0xFFFFFFFFu, 4);
    std::memcpy(header.data() + 8, "WAVEds64", 8);
    Put(header.data() + 16, 28, 4);
    Put(header.data() + 20, riffsize, 8);
    Put(header.data() + 28, databytes, 8);
    Put(header.data() + 36, databytes / (2u * static_cast<std::uint64_t>(channels)), 8);  // the frames
    Put(header.data() + 44, 0, 4);  // no table of other chunks' sizes
    Put(header.data() + header.size() - 4, 0xFFFFFFFFu, 4);
  } else {
    std::memcpy(header.data(), "RIFF", 4);
    Put(header.data() + 4, riffsize, 4);
    std::memcpy(header.data() + 8, "WAVE", 4);
    Put(header.data() + header.size() - 4, databytes, 4);
  }
  return header;
}

// The WAV names of the tags a WAV holds, in a LIST chunk of INFO texts.
struct InfoId {
  const char* tag;
  const char* id;
};
constexpr InfoId kInfoIds[] = {{"title", "INAM"}, {"artist", "IART"},   {"album", "IPRD"},     {"track", "ITRK"},
                               {"date", "ICRD"},  {"genre", "IGNR"},    {"comment", "ICMT"},   {"copyright", "ICOP"},
                               {"software", "ISFT"}};

// The tags as a LIST chunk; empty without a tag a WAV holds.
ByteVector ListChunk(const std::vector<std::pair<std::string, std::string>>& tags) {
  ByteVector texts;
  for (const auto& [tag, text] : tags) {
    for (const InfoId& info : kInfoIds) {
      if (tag != info.tag || text.size() > 0xFFFFFF) continue;
      std::uint8_t head[8];
      std::memcpy(head, info.id, 4);
      Put(head + 4, text.size() + 1, 4);  // the text and its closing 0
      texts.insert(texts.end(), head, head + 8);
      texts.insert(texts.end(), text.begin(), text.end());
      texts.insert(texts.end(), text.size() % 2 == 0 ? 2 : 1, 0);  // its 0, and a pad byte to an even size
    }
  }
  if (texts.empty()) return texts;
  ByteVector list(12);
  std::memcpy(list.data(), "LIST", 4);
  Put(list.data() + 4, texts.size() + 4, 4);
  std::memcpy(list.data() + 8, "INFO", 4);
  list.insert(list.end(), texts.begin(), texts.end());
  return list;
}

}  // namespace

std::size_t WavHeaderBytes(int channels) { return 28 + FmtBytes(channels); }
std::size_t Rf64HeaderBytes(int channels) { return 64 + FmtBytes(channels); }

bool WavHeader(std::uint64_t databytes, int channels, int rate, std::uint8_t* header) {
  if (databytes > 0xFFFFFFFFull - (WavHeaderBytes(channels) - 8)) return false;
  const ByteVector made = MakeHeader(databytes, channels, rate, {}, false);
  std::memcpy(header, made.data(), made.size());
  return true;
}

void Rf64Header(std::uint64_t databytes, int channels, int rate, std::uint8_t* header) {
  const ByteVector made = MakeHeader(databytes, channels, rate, {}, true);
  std::memcpy(header, made.data(), made.size());
}

void SetWavLimitForTests(std::uint64_t databytes) { wavlimit = std::min(databytes, kWavMostBytes); }

bool WritableToPipe(const AudioFormat& format, std::string& reason) {
  const int container = format.sndfile & SF_FORMAT_TYPEMASK;
  if (format.sndfile == 0 || IsWav16(format.sndfile) || PipeContainer(container)) return true;
  reason = "cannot write " + format.extension +
           " to a pipe: its header is made once the file is complete; write it to a file, or give --type wav, au, ogg "
           "or raw for a pipe";
  return false;
}

struct AudioWriter::State {
  OutputTarget target;
  Mode mode = Mode::Raw;
  int channels = 1;
  int rate = 44100;
  std::size_t framebytes = 2;
  std::optional<std::uint64_t> announced;
  off_t start = 0;            // where the output begins on the descriptor
  bool rf64 = false;          // a WAV output written as RF64
  std::uint64_t written = 0;  // sample bytes taken
  SNDFILE* file = nullptr;
  std::vector<std::pair<std::string, std::string>> tags;
  ByteVector list;  // a WAV output's tags, as its LIST chunk
  std::vector<std::uint8_t> pending;  // samples not yet a whole chunk of frames (libsndfile)
  std::string reason;
  bool headerlate = false;
  std::uint64_t streamed = 0;  // bytes sent to a stream that cannot go back  // the encoder writes its header with its first frames (FLAC)

  ~State() {
    if (file != nullptr) sf_close(file);
  }

  bool SinkWrite(Bytes bytes) {
    if (!reason.empty()) return false;
    if (bytes.empty() || target.sink->Write(bytes)) return true;
    const std::string error = target.writeerror != nullptr ? target.writeerror(*target.sink) : "";
    reason = "cannot write: " + (error.empty() ? std::string("the output refused the bytes") : error);
    return false;
  }
};

namespace {

using State = AudioWriter::State;

// libsndfile's virtual I/O onto a seekable target: writes through its sink.
sf_count_t TargetLength(void* user) {
  struct stat st {};
  return fstat(static_cast<State*>(user)->target.fd, &st) == 0 ? st.st_size : 0;
}
sf_count_t TargetSeek(sf_count_t offset, int whence, void* user) {
  return lseek(static_cast<State*>(user)->target.fd, offset, whence);
}
sf_count_t TargetRead(void*, sf_count_t, void*) { return 0; }
sf_count_t TargetWrite(const void* from, sf_count_t count, void* user) {
  State& s = *static_cast<State*>(user);
  return s.SinkWrite(Bytes(static_cast<const std::uint8_t*>(from), static_cast<std::size_t>(count))) ? count : 0;
}
sf_count_t TargetTell(void* user) { return lseek(static_cast<State*>(user)->target.fd, 0, SEEK_CUR); }

// The same onto a stream that cannot go back (OGG, whose pages go out in order): a failed write
// is told by the sink's reason (a full disk, a closed pipe), where libsndfile's own writes to
// the descriptor would leave it unnamed.
sf_count_t StreamLength(void* user) { return static_cast<sf_count_t>(static_cast<State*>(user)->streamed); }
sf_count_t StreamSeek(sf_count_t offset, int whence, void* user) {
  const auto at = static_cast<sf_count_t>(static_cast<State*>(user)->streamed);
  return (whence == SEEK_CUR && offset == 0) || (whence == SEEK_SET && offset == at) ? at : -1;
}
sf_count_t StreamWrite(const void* from, sf_count_t count, void* user) {
  State& s = *static_cast<State*>(user);
  const sf_count_t done = TargetWrite(from, count, user);
  s.streamed += static_cast<std::uint64_t>(done);
  return done;
}

bool StartSndfile(State& s, const AudioFormat& format, std::string& reason) {
  SF_INFO info{};
  info.channels = s.channels;
  info.samplerate = s.rate;
  info.format = format.sndfile;
  if (s.target.seekable) {
    SF_VIRTUAL_IO io{TargetLength, TargetSeek, TargetRead, TargetWrite, TargetTell};
    s.file = sf_open_virtual(&io, SFM_WRITE, &info, &s);
  } else if ((format.sndfile & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG) {
    SF_VIRTUAL_IO io{StreamLength, StreamSeek, TargetRead, StreamWrite, StreamLength};
    s.file = sf_open_virtual(&io, SFM_WRITE, &info, &s);
  } else {
    s.file = sf_open_fd(s.target.fd, SFM_WRITE, &info, SF_FALSE);
  }
  if (s.file == nullptr) {
    reason = s.reason.empty() ? "cannot write: " + SndfileError(nullptr) : s.reason;
    return false;
  }
  if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64) sf_command(s.file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
  SetTags(s.file, s.tags);
  return true;
}

// Hands the whole frames of `bytes` to libsndfile, a chunk at a time.
bool EncodeFrames(State& s, Bytes bytes) {
  std::vector<short> chunk(std::min(bytes.size(), kChunkFrames * s.framebytes) / 2);
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t frames = std::min(kChunkFrames, (bytes.size() - at) / s.framebytes);
    const std::size_t count = frames * s.framebytes / 2;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(chunk.data(), bytes.data() + at, 2 * count);
    } else {
      for (std::size_t i = 0; i < count; ++i) chunk[i] = SampleAtUnchecked(bytes.data() + at, static_cast<std::int64_t>(2 * i));
    }
    if (sf_writef_short(s.file, chunk.data(), static_cast<sf_count_t>(frames)) != static_cast<sf_count_t>(frames)) {
      if (s.reason.empty()) s.reason = "cannot write: " + SndfileError(s.file);
      return false;
    }
    at += frames * s.framebytes;
  }
  return true;
}

bool WriteSndfile(State& s, Bytes samples) {
  if (s.pending.empty() && samples.size() % s.framebytes == 0) return EncodeFrames(s, samples);
  s.pending.insert(s.pending.end(), samples.begin(), samples.end());
  const std::size_t whole = s.pending.size() - s.pending.size() % s.framebytes;
  const bool ok = EncodeFrames(s, Bytes(s.pending.data(), whole));
  s.pending.erase(s.pending.begin(), s.pending.begin() + static_cast<std::ptrdiff_t>(whole));
  return ok;
}

// The bytes of a WAV output's header, and the sample bytes its 32-bit sizes hold.
std::size_t HeaderBytes(const State& s) { return WavHeaderBytes(s.channels) + s.list.size(); }
std::uint64_t SizesHold(const State& s) { return 0xFFFFFFFFull - (HeaderBytes(s) - 8); }
// The sample bytes a WAV output holds before it becomes RF64.
std::uint64_t WavLimit(const State& s) { return std::min(wavlimit, SizesHold(s)); }

ByteVector HeaderOf(const State& s, std::uint64_t databytes, bool rf64) {
  return MakeHeader(databytes, s.channels, s.rate, Bytes(s.list), rf64);
}

// The header of a WAV output: the length announced, else for a seekable target a placeholder
// made right at the end, else the length "unknown" that readers of pipes read to the end.
bool StartWav(State& s) {
  if (s.target.seekable && s.announced && *s.announced > WavLimit(s)) {
    s.rf64 = true;
    return s.SinkWrite(HeaderOf(s, *s.announced, true));
  }
  const bool fits = s.announced && *s.announced <= SizesHold(s);
  ByteVector header = HeaderOf(s, fits ? *s.announced : 0, false);
  if (!fits && !s.target.seekable)
    for (const std::size_t at : {std::size_t{4}, header.size() - 4}) std::memset(header.data() + at, 0xFF, 4);
  return s.SinkWrite(header);
}

// Writes `header` at the output's start and comes back to its end.
bool RewriteHeader(State& s, Bytes header) {
  const off_t end = lseek(s.target.fd, 0, SEEK_CUR);
  if (end < 0 || lseek(s.target.fd, s.start, SEEK_SET) < 0) {
    s.reason = Failure("cannot write", errno);
    return false;
  }
  return s.SinkWrite(header) && lseek(s.target.fd, end, SEEK_SET) >= 0;
}

// Reads `count` bytes at `offset` of the output; false with the reason set.
bool ReadBack(State& s, off_t offset, std::uint8_t* into, std::size_t count) {
  FileIo& io = s.target.io != nullptr ? *s.target.io : SystemIo();
  if (lseek(s.target.fd, offset, SEEK_SET) < 0) {
    s.reason = Failure("cannot write", errno);
    return false;
  }
  for (std::size_t done = 0; done < count;) {
    const ssize_t n = io.Read(s.target.fd, "", into + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      s.reason = n < 0 ? Failure("cannot write: reading the samples back to make an RF64 file", errno)
                       : "cannot write: the output was shorter than written";
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Turns the plain WAV written into RF64: the samples moved on by the header's growth, from the
// end backwards a large block at a time, then the RF64 header at the start.
bool BecomeRf64(State& s) {
  const auto growth = static_cast<off_t>(Rf64HeaderBytes(s.channels) - WavHeaderBytes(s.channels));
  const off_t data = s.start + static_cast<off_t>(HeaderBytes(s));
  std::vector<std::uint8_t> block(std::min<std::uint64_t>(kMoveBytes, s.written));
  for (std::uint64_t left = s.written; left > 0;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), left));
    left -= n;
    const off_t from = data + static_cast<off_t>(left);
    if (!ReadBack(s, from, block.data(), n)) return false;
    if (lseek(s.target.fd, from + growth, SEEK_SET) < 0) {
      s.reason = Failure("cannot write", errno);
      return false;
    }
    if (!s.SinkWrite(Bytes(block.data(), n))) return false;
  }
  const ByteVector header = HeaderOf(s, s.written, true);
  if (lseek(s.target.fd, data + growth + static_cast<off_t>(s.written), SEEK_SET) < 0) {
    s.reason = Failure("cannot write", errno);
    return false;
  }
  s.rf64 = true;
  return RewriteHeader(s, header);
}

bool FinishWav(State& s) {
  if (!s.target.seekable) return true;
  if (s.rf64) {
    if (*s.announced == s.written) return true;
    return RewriteHeader(s, HeaderOf(s, s.written, true));
  }
  if (s.written > WavLimit(s)) return BecomeRf64(s);
  if (s.announced && *s.announced == s.written) return true;
  return RewriteHeader(s, HeaderOf(s, s.written, false));
}

// An encoder that writes its header only with its first frames (FLAC) is made to write it now,
// so that an output of 0 frames is still a valid file of its format.
void WriteEmptyHeader(State& s) {
  if (s.file != nullptr) sf_command(s.file, SFC_UPDATE_HEADER_NOW, nullptr, 0);
}

}  // namespace

AudioWriter::AudioWriter() : state_(std::make_unique<State>()) {}
AudioWriter::~AudioWriter() = default;

bool AudioWriter::Start(const OutputTarget& target, int channels, int rate, const AudioFormat& format,
                        std::optional<std::uint64_t> announced, std::string& reason) {
  std::vector<std::pair<std::string, std::string>> tags = std::move(state_->tags);
  state_ = std::make_unique<State>();
  State& s = *state_;
  s.tags = std::move(tags);
  s.target = target;
  s.channels = channels;
  s.rate = rate;
  s.framebytes = 2 * static_cast<std::size_t>(channels);
  s.announced = announced;
  s.start = target.seekable ? std::max<off_t>(lseek(target.fd, 0, SEEK_CUR), 0) : 0;
  if (format.sndfile == 0) return true;
  SF_INFO check{};
  check.channels = channels;
  check.samplerate = rate;
  check.format = IsWav16(format.sndfile) ? kWav16 : format.sndfile;
  if (!sf_format_check(&check)) {
    reason = "cannot write " + format.extension + " with " + std::to_string(channels) + " channels at " +
             std::to_string(rate) + " Hz";
    return false;
  }
  if (!target.seekable && !WritableToPipe(format, reason)) return false;
  if (IsWav16(format.sndfile) && WavRateFits(channels, rate)) {
    s.mode = Mode::Wav;
    s.list = ListChunk(s.tags);
    if (StartWav(s)) return true;
    reason = s.reason;
    return false;
  }
  s.mode = Mode::Sndfile;
  s.headerlate = (format.sndfile & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC;
  return StartSndfile(s, format, reason);
}

bool AudioWriter::Write(Bytes samples) {
  State& s = *state_;
  if (!s.reason.empty()) return false;
  s.written += samples.size();
  return s.mode == Mode::Sndfile ? WriteSndfile(s, samples) : s.SinkWrite(samples);
}

bool AudioWriter::Finish(std::string& reason) {
  State& s = *state_;
  bool ok = s.reason.empty();
  if (ok && s.mode == Mode::Wav) ok = FinishWav(s);
  if (ok && s.mode == Mode::Sndfile && s.written == 0 && s.headerlate) WriteEmptyHeader(s);
  if (s.mode == Mode::Sndfile && s.file != nullptr) {
    const int closed = sf_close(s.file);
    s.file = nullptr;
    if (ok && closed != 0) {
      s.reason = s.reason.empty() ? "cannot write: " + std::string(sf_error_number(closed)) : s.reason;
      ok = false;
    }
    ok = ok && s.reason.empty();
  }
  if (!ok) reason = s.reason.empty() ? "cannot write" : s.reason;
  return ok;
}

void AudioWriter::SetTags(std::vector<std::pair<std::string, std::string>> tags) { state_->tags = std::move(tags); }

std::string AudioWriter::Reason() const { return state_->reason; }
std::uint64_t AudioWriter::BytesWritten() const { return state_->written; }
