#include "audio_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <sndfile.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <vector>

#include "sndfile_formats.h"

namespace {

// Frames asked of a stream at a time, so that a live input is passed on as it comes.
constexpr std::int64_t kStreamFrames = 4096;
// The start of a piped stream kept for a decoder that goes back to it (FLAC reads its header twice).
constexpr sf_count_t kPipeHeadBytes = 1 << 20;

std::string Failure(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

}  // namespace

struct AudioReader::State {
  std::string name;
  FileIo* io = &SystemIo();
  int fd = -1;
  bool owned = false;     // fd was opened here
  bool regular = false;   // a regular file: seekable, read again on Rewind
  off_t startoffset = 0;  // where a RAW input's bytes start on fd
  bool raw = false;
  StreamInfo info;
  std::int64_t framebytes = 2;
  std::int64_t framesread = 0;

  // libsndfile
  SNDFILE* file = nullptr;
  bool stored = false;          // read as stored (16-bit little-endian PCM), not decoded
  bool floats = false;          // float or double samples, read as floats and scaled here
  std::vector<float> floatblock;
  std::int64_t clipped = 0;
  std::int64_t storedbytes = 0;  // the data bytes the header announces
  std::int64_t storedleft = 0;
  sf_count_t place = 0;          // the virtual file's position
  std::vector<std::uint8_t> head;  // a piped stream's first bytes, for a decoder that goes back
  sf_count_t pulled = 0;           // bytes taken from the pipe so far
  bool pipeended = false;

  // RAW
  std::vector<std::uint8_t> carry;  // the bytes of a frame not yet whole
  std::int64_t dropped = 0;
  bool ended = false;

  ~State() {
    if (file != nullptr) sf_close(file);
    if (owned && fd >= 0) ::close(fd);
  }

  // Reads up to `count` bytes from fd through the FileIo seam; -1 on failure.
  ssize_t ReadSome(std::uint8_t* into, std::size_t count) {
    for (;;) {
      const ssize_t n = io->Read(fd, name, into, count);
      if (n >= 0 || errno != EINTR) return n;
    }
  }

  // Reads `count` bytes, fewer only at the end; -1 on failure.
  sf_count_t ReadFull(std::uint8_t* into, sf_count_t count) {
    sf_count_t got = 0;
    while (got < count) {
      const ssize_t n = ReadSome(into + got, static_cast<std::size_t>(count - got));
      if (n < 0) return got > 0 ? got : -1;
      if (n == 0) break;
      got += n;
    }
    return got;
  }
};

namespace {

using State = AudioReader::State;

// ---------------------------------------------------------------------------------------------
// libsndfile's virtual I/O: a regular file through the FileIo seam.

sf_count_t FileLength(void* user) {
  struct stat st {};
  return fstat(static_cast<State*>(user)->fd, &st) == 0 ? st.st_size : 0;
}

sf_count_t FileSeek(sf_count_t offset, int whence, void* user) {
  return lseek(static_cast<State*>(user)->fd, offset, whence);
}

sf_count_t FileRead(void* into, sf_count_t count, void* user) {
  const sf_count_t got = static_cast<State*>(user)->ReadFull(static_cast<std::uint8_t*>(into), count);
  return std::max<sf_count_t>(got, 0);
}

sf_count_t NoWrite(const void*, sf_count_t, void*) { return 0; }

sf_count_t FileTell(void* user) { return lseek(static_cast<State*>(user)->fd, 0, SEEK_CUR); }

// ---------------------------------------------------------------------------------------------
// libsndfile's virtual I/O: a pipe read once, whose first bytes are kept so that a decoder may go
// back into them; a seek forward reads on.

sf_count_t PipeLength(void*) { return sf_count_t{1} << 62; }

// Takes bytes from the pipe up to `upto`, keeping those inside the head.
void PullTo(State& s, sf_count_t upto) {
  std::uint8_t scratch[1 << 14];
  while (s.pulled < upto && !s.pipeended) {
    const auto want = static_cast<std::size_t>(std::min<sf_count_t>(sizeof scratch, upto - s.pulled));
    const ssize_t n = s.ReadSome(scratch, want);
    if (n <= 0) {
      s.pipeended = true;
      break;
    }
    const sf_count_t kept = std::clamp<sf_count_t>(kPipeHeadBytes - s.pulled, 0, n);
    s.head.insert(s.head.end(), scratch, scratch + kept);
    s.pulled += n;
  }
}

sf_count_t PipeSeek(sf_count_t offset, int whence, void* user) {
  State& s = *static_cast<State*>(user);
  const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s.place : PipeLength(user);
  const sf_count_t target = base + offset;
  if (target < 0 || (target < s.pulled && target >= static_cast<sf_count_t>(s.head.size()))) return -1;
  if (target > s.pulled) PullTo(s, target);
  s.place = std::min(target, s.pulled);
  return s.place;
}

sf_count_t PipeRead(void* into, sf_count_t count, void* user) {
  State& s = *static_cast<State*>(user);
  auto* out = static_cast<std::uint8_t*>(into);
  sf_count_t done = 0;
  const auto fromhead = std::clamp<sf_count_t>(static_cast<sf_count_t>(s.head.size()) - s.place, 0, count);
  if (fromhead > 0) {
    std::memcpy(out, s.head.data() + s.place, static_cast<std::size_t>(fromhead));
    done = fromhead;
    s.place += fromhead;
  }
  if (done < count && s.place < s.pulled) return done;  // behind the pipe, past the head: lost
  while (done < count && !s.pipeended) {
    const ssize_t n = s.ReadSome(out + done, static_cast<std::size_t>(count - done));
    if (n <= 0) {
      s.pipeended = true;
      break;
    }
    const sf_count_t kept = std::clamp<sf_count_t>(kPipeHeadBytes - s.pulled, 0, n);
    s.head.insert(s.head.end(), out + done, out + done + kept);
    s.pulled += n;
    s.place += n;
    done += n;
  }
  return done;
}

sf_count_t PipeTell(void* user) { return static_cast<State*>(user)->place; }

// Whether the pipe on `fd` starts with `magic`, looked at without taking its bytes (tee copies
// them aside). False when it cannot be told (not a pipe) or the stream ends before.
bool PipeStartsWith(int fd, std::string_view magic) {
  int aside[2];
  if (pipe2(aside, O_CLOEXEC) != 0) return false;
  bool starts = false;
  for (;;) {
    const ssize_t n = tee(fd, aside[1], magic.size(), 0);
    if (n <= 0) break;
    char got[16] = {};
    const ssize_t r = ::read(aside[0], got, static_cast<std::size_t>(n));
    if (r == static_cast<ssize_t>(magic.size())) {
      starts = std::memcmp(got, magic.data(), magic.size()) == 0;
      break;
    }
    // Fewer bytes than asked are in the pipe: wait for more, or for the writer to close it.
    pollfd wait{fd, POLLIN, 0};
    if (poll(&wait, 1, 0) == 1 && (wait.revents & POLLHUP) != 0 && r <= 0) break;
    if ((wait.revents & POLLHUP) != 0) break;
    usleep(2000);
  }
  ::close(aside[0]);
  ::close(aside[1]);
  return starts;
}

// ---------------------------------------------------------------------------------------------
// Opening

bool OpenDescriptor(State& s, const std::string& name, std::string& reason) {
  if (name == "-") {
    s.fd = STDIN_FILENO;
  } else {
    s.fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (s.fd >= 0 && fstat(s.fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(s.fd);
      s.fd = -1;
      errno = EISDIR;
    }
    if (s.fd < 0) {
      reason = Failure("cannot open", errno);
      return false;
    }
    s.owned = true;
  }
  struct stat st {};
  s.regular = fstat(s.fd, &st) == 0 && S_ISREG(st.st_mode);
  // As every input of the suite: a shared lock while it is read, which an output's exclusive lock
  // refuses, so that no run replaces a file another is reading.
  if (s.regular) flock(s.fd, LOCK_SH | LOCK_NB);
  s.startoffset = s.regular ? std::max<off_t>(lseek(s.fd, 0, SEEK_CUR), 0) : 0;
  return true;
}

void OpenRaw(State& s, const RawLayout& layout) {
  s.raw = true;
  s.info.channels = layout.channels;
  s.info.rate = layout.rate;
  s.info.format = AudioFormat{0, "raw"};
  s.info.description = "RAW 16-bit signed little-endian";
  s.framebytes = 2 * static_cast<std::int64_t>(layout.channels);
  struct stat st {};
  if (s.regular && fstat(s.fd, &st) == 0) s.info.frames = (st.st_size - s.startoffset) / s.framebytes;
}

SNDFILE* OpenSndfile(State& s, SF_INFO& info) {
  if (s.regular) {
    SF_VIRTUAL_IO io{FileLength, FileSeek, FileRead, NoWrite, FileTell};
    return sf_open_virtual(&io, SFM_READ, &info, &s);
  }
  // A pipe: libsndfile reads most containers from it as they come; FLAC's decoder goes back to
  // its header, which the kept head of the stream allows.
  if (PipeStartsWith(s.fd, "fLaC")) {
    SF_VIRTUAL_IO io{PipeLength, PipeSeek, PipeRead, NoWrite, PipeTell};
    return sf_open_virtual(&io, SFM_READ, &info, &s);
  }
  return sf_open_fd(s.fd, SFM_READ, &info, SF_FALSE);
}

// The number after `label` in libsndfile's log of an open file, or -1.
std::int64_t LoggedNumber(const std::string& log, const std::string& label) {
  const std::size_t at = log.find(label);
  return at == std::string::npos ? -1 : std::strtoll(log.c_str() + at + label.size(), nullptr, 10);
}

// The frames a WAV header's data chunk announces when it is longer than the file: libsndfile
// counts only what the file holds, and logs "data : <announced> (should be <held>)".
std::optional<std::int64_t> AnnouncedPastEnd(SNDFILE* file) {
  char text[4096] = {};
  sf_command(file, SFC_GET_LOG_INFO, text, sizeof text);
  const std::string log = text;
  const std::size_t data = log.find("\ndata : ");
  if (data == std::string::npos || log.find(" (should be ", data) > log.find('\n', data + 1)) return std::nullopt;
  const std::int64_t bytes = LoggedNumber(log, "\ndata : ");
  const std::int64_t align = LoggedNumber(log, "Block Align   : ");
  if (bytes <= 0 || align <= 0) return std::nullopt;
  return bytes / align;
}

bool OpenDecoded(State& s, StoredRead how, std::string& reason) {
  SF_INFO info{};
  s.file = OpenSndfile(s, info);
  if (s.file == nullptr) {
    reason = "cannot read: " + SndfileError(nullptr);
    return false;
  }
  sf_command(s.file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  // Float samples are full scale at +-1.0: read as floats and scaled here (libsndfile's own scaling
  // of floats to integers goes by the file's peak, not by full scale).
  const int encoding = info.format & SF_FORMAT_SUBMASK;
  s.floats = encoding == SF_FORMAT_FLOAT || encoding == SF_FORMAT_DOUBLE;
  s.info.channels = info.channels;
  s.info.rate = info.samplerate;
  s.info.format = FormatOfInput(info.format);
  s.info.description = Describe(info.format);
  s.info.converted = (info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_16;
  s.info.samplekind = SampleKind(info.format);
  s.info.tags = TagsOf(s.file);
  s.framebytes = 2 * static_cast<std::int64_t>(info.channels);
  const bool known = info.frames >= 0 && info.frames < (sf_count_t{1} << 40) / s.framebytes &&
                     (s.regular || info.frames < SF_COUNT_MAX / 2);
  if (known && s.regular) s.info.frames = info.frames;
  if (s.regular && (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV) s.info.announced = AnnouncedPastEnd(s.file);
  s.stored = how == StoredRead::AsStored && known && s.regular && StoredAsLittle16(s.file, info.format);
  s.storedbytes = s.storedleft = known ? info.frames * s.framebytes : 0;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Reading

std::int64_t ReadRawFrames(State& s, std::uint8_t* into, std::int64_t capacity, std::string& reason) {
  std::int64_t got = static_cast<std::int64_t>(s.carry.size());
  if (got > 0) std::memcpy(into, s.carry.data(), s.carry.size());
  s.carry.clear();
  while (!s.ended && (got < s.framebytes || (s.regular && got < capacity))) {
    const ssize_t n = s.ReadSome(into + got, static_cast<std::size_t>(capacity - got));
    if (n < 0) {
      reason = Failure("cannot read", errno);
      return -1;
    }
    if (n == 0) s.ended = true;
    got += n;
  }
  const std::int64_t whole = got - got % s.framebytes;
  s.carry.assign(into + whole, into + got);
  if (s.ended) {  // what is left of a frame at the end is left out
    s.dropped += static_cast<std::int64_t>(s.carry.size());
    s.carry.clear();
  }
  return whole;
}

std::int64_t ReadStoredFrames(State& s, std::uint8_t* into, std::int64_t capacity) {
  const std::int64_t want = std::min(capacity, s.storedleft);
  const sf_count_t got = want > 0 ? sf_read_raw(s.file, into, want) : 0;
  const std::int64_t whole = got - got % s.framebytes;
  s.storedleft = got < want ? 0 : s.storedleft - whole;  // a file cut short ends here
  return whole;
}

// A float sample as a 16-bit one: full scale +-1.0 is +-32768, rounded to the nearest; a value
// beyond full scale (or not a number) is clipped and counted.
std::int16_t FloatToSample(float value, std::int64_t& clipped) {
  if (!(value >= -1.0f && value <= 1.0f)) {
    ++clipped;
    return value > 0.0f ? std::int16_t{32767} : value < 0.0f ? std::int16_t{-32768} : std::int16_t{0};
  }
  const float scaled = std::nearbyint(value * 32768.0f);
  return scaled >= 32767.0f ? std::int16_t{32767} : static_cast<std::int16_t>(scaled);
}

std::int64_t ReadFloatFrames(State& s, std::uint8_t* into, std::int64_t capacity) {
  const std::int64_t frames = capacity / s.framebytes;
  s.floatblock.resize(static_cast<std::size_t>(frames * s.framebytes / 2));
  const sf_count_t got = std::max<sf_count_t>(sf_readf_float(s.file, s.floatblock.data(), frames), 0);
  const std::int64_t count = got * s.framebytes / 2;
  for (std::int64_t i = 0; i < count; ++i)
    StoreSample(into + 2 * i, FloatToSample(s.floatblock[static_cast<std::size_t>(i)], s.clipped));
  return 2 * count;
}

std::int64_t ReadDecodedFrames(State& s, std::uint8_t* into, std::int64_t capacity) {
  if (s.floats) return ReadFloatFrames(s, into, capacity);
  const sf_count_t got = sf_readf_short(s.file, reinterpret_cast<short*>(into), capacity / s.framebytes);
  const std::int64_t bytes = std::max<sf_count_t>(got, 0) * s.framebytes;
  if constexpr (std::endian::native != std::endian::little) {
    const auto* values = reinterpret_cast<const short*>(into);
    for (std::int64_t i = bytes / 2 - 1; i >= 0; --i) StoreSample(into + 2 * i, values[i]);
  }
  return bytes;
}

}  // namespace

AudioReader::AudioReader() : state_(std::make_unique<State>()) {}
AudioReader::~AudioReader() = default;

bool AudioReader::Open(const std::string& name, bool raw, const RawLayout& layout, std::string& reason,
                       StoredRead how, FileIo& io) {
  state_ = std::make_unique<State>();
  state_->name = name;
  state_->io = &io;
  if (!OpenDescriptor(*state_, name, reason)) return false;
  if (raw) {
    OpenRaw(*state_, layout);
    return true;
  }
  return OpenDecoded(*state_, how, reason);
}

const StreamInfo& AudioReader::Info() const { return state_->info; }

std::int64_t AudioReader::Read(std::uint8_t* into, std::int64_t capacity, std::string& reason) {
  State& s = *state_;
  capacity -= capacity % s.framebytes;
  if (!s.regular) capacity = std::min(capacity, kStreamFrames * s.framebytes);
  std::int64_t got = 0;
  if (s.raw) {
    got = ReadRawFrames(s, into, capacity, reason);
  } else {
    got = s.stored ? ReadStoredFrames(s, into, capacity) : ReadDecodedFrames(s, into, capacity);
    if (got == 0 && sf_error(s.file) != SF_ERR_NO_ERROR) {
      reason = "cannot read: " + SndfileError(s.file);
      return -1;
    }
  }
  if (got > 0) s.framesread += got / s.framebytes;
  return got;
}

bool AudioReader::CanRewind() const { return state_->regular; }

int AudioReader::Descriptor() const { return state_->fd; }

bool AudioReader::Rewind(std::string& reason) {
  State& s = *state_;
  s.framesread = 0;
  if (s.raw) {
    s.carry.clear();
    s.ended = false;
    s.dropped = 0;
    if (lseek(s.fd, s.startoffset, SEEK_SET) < 0) {
      reason = Failure("cannot read", errno);
      return false;
    }
    return true;
  }
  s.storedleft = s.storedbytes;
  s.clipped = 0;
  if (sf_seek(s.file, 0, SEEK_SET) < 0) {
    reason = "cannot read: " + SndfileError(s.file);
    return false;
  }
  return true;
}

std::int64_t AudioReader::DroppedBytes() const { return state_->dropped; }
std::int64_t AudioReader::FramesRead() const { return state_->framesread; }
std::int64_t AudioReader::ClippedSamples() const { return state_->clipped; }

bool ReadRest(AudioReader& reader, SampleBuffer& samples, std::string& reason) {
  constexpr std::int64_t kBlock = std::int64_t{1} << 20;
  const std::int64_t framebytes = 2 * static_cast<std::int64_t>(reader.Info().channels);
  std::int64_t at = static_cast<std::int64_t>(samples.size());
  if (reader.Info().frames && !samples.Reserve(static_cast<std::size_t>(at + *reader.Info().frames * framebytes))) {
    reason = Failure("cannot read", ENOMEM);
    return false;
  }
  for (;;) {
    const std::int64_t room = std::max(kBlock - kBlock % framebytes, framebytes);
    if (!samples.Resize(static_cast<std::size_t>(at + room))) {
      reason = Failure("cannot read", ENOMEM);
      return false;
    }
    const std::int64_t got = reader.Read(samples.data() + at, room, reason);
    if (got < 0) return false;
    at += got;
    samples.Resize(static_cast<std::size_t>(at));
    if (got == 0) return true;
  }
}
