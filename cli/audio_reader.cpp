#include "audio_reader.h"

#include <fcntl.h>
#include <sys/mman.h>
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
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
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
  SampleFormat format = SampleFormat::Int16;  // what Read gives
  std::int64_t framebytes = 2;  // a frame of what Read gives
  std::int64_t frame16 = 2;     // a frame of 16-bit samples (RAW, and samples read as stored)
  std::int64_t framesread = 0;

  // libsndfile
  SNDFILE* file = nullptr;
  bool stored = false;          // read as stored (16-bit little-endian PCM), not decoded
  bool floats = false;          // float or double samples, read as floats and scaled here
  std::vector<float> floatblock;
  std::vector<double> doubleblock;
  std::vector<std::int32_t> intblock;
  std::int64_t clipped = 0;
  std::int64_t storedbytes = 0;  // the data bytes the header announces
  std::int64_t storedleft = 0;
  sf_count_t place = 0;          // the virtual file's position
  bool mpeg = false;             // an MPEG stream, whose decoder prints notes of its own
  bool resyncs = false;          // a damaged file is read on past the damage (a FLAC file)
  std::int64_t lost = 0;         // frames that could not be decoded, given as silence
  std::int64_t silence = 0;      // of those, the frames still to give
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
  // A seek forward only moves the place: the bytes up to it are taken (and dropped) by the next
  // read, so that a decoder that seeks past a stream's samples to look for more chunks does not
  // take them all before the first read.
  s.place = target;
  return s.place;
}

sf_count_t PipeRead(void* into, sf_count_t count, void* user) {
  State& s = *static_cast<State*>(user);
  auto* out = static_cast<std::uint8_t*>(into);
  sf_count_t done = 0;
  if (s.place > s.pulled) {
    PullTo(s, s.place);
    if (s.place > s.pulled) return 0;  // past the end of the stream
  }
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

// Up to `count` bytes at the start of the pipe on `fd`, looked at without taking them (tee copies
// them aside): fewer only when the stream ends before; none when `fd` is not a pipe.
std::vector<std::uint8_t> PeekPipe(int fd, std::size_t count) {
  std::vector<std::uint8_t> seen;
  int aside[2];
  if (pipe2(aside, O_CLOEXEC) != 0) return seen;
  for (bool ended = false;;) {
    const ssize_t n = tee(fd, aside[1], count, 0);
    seen.resize(static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    for (std::size_t got = 0; got < seen.size();) {
      const ssize_t r = ::read(aside[0], seen.data() + got, seen.size() - got);
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    if (n <= 0 || seen.size() >= count || ended) break;
    // Fewer bytes than asked are in the pipe: wait for more, or for the writer to close it (then
    // look once more, for what it wrote before closing).
    pollfd wait{fd, POLLIN, 0};
    ended = poll(&wait, 1, 0) == 1 && (wait.revents & POLLHUP) != 0;
    if (!ended) usleep(2000);
  }
  ::close(aside[0]);
  ::close(aside[1]);
  return seen;
}

bool PipeStartsWith(int fd, std::string_view magic) {
  const std::vector<std::uint8_t> seen = PeekPipe(fd, magic.size());
  return seen.size() == magic.size() && std::memcmp(seen.data(), magic.data(), magic.size()) == 0;
}

std::uint32_t Little32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// The WAV header's 32-bit size of a stream whose length was not known when it was written.
constexpr std::uint32_t kUnknownSize = 0xFFFFFFFF;
// Some writers put about 2 GiB there instead (0x7FFFF000 cut to whole frames): on a pipe, a data
// size from here up is taken as unknown too.
constexpr std::uint32_t kPlaceholderSize = 0x7FFFE000;
// How far into a piped WAV stream its data chunk is looked for.
constexpr std::size_t kWavHeadLook = 4096;

// Where the size of the data chunk is in `head`, the start of a WAV stream, when it says the
// length is unknown (0xFFFFFFFF, or a placeholder of about 2 GiB); nullopt for any other stream or
// size. `more` is set when the
// data chunk lies past `head`.
std::optional<std::size_t> UnknownDataSize(const std::vector<std::uint8_t>& head, bool& more) {
  more = false;
  if (head.size() < 12 || std::memcmp(head.data(), "RIFF", 4) != 0 || std::memcmp(head.data() + 8, "WAVE", 4) != 0)
    return std::nullopt;
  for (std::size_t at = 12;;) {
    if (at + 8 > head.size()) {
      more = true;
      return std::nullopt;
    }
    const std::uint32_t size = Little32(head.data() + at + 4);
    if (std::memcmp(head.data() + at, "data", 4) == 0)
      return size >= kPlaceholderSize ? std::optional<std::size_t>(at + 4) : std::nullopt;
    at += 8 + std::size_t{size} + (size & 1u);
  }
}

// The place of the data chunk's size in a piped WAV stream whose length is unknown, looked at in
// the stream's first bytes without taking them; nullopt for any other stream.
std::optional<std::size_t> PipedWavOfUnknownLength(int fd) {
  for (std::size_t look = 64;; look *= 2) {
    const std::vector<std::uint8_t> head = PeekPipe(fd, std::min(look, kWavHeadLook));
    bool more = false;
    const std::optional<std::size_t> at = UnknownDataSize(head, more);
    if (at || !more || head.size() < look || look >= kWavHeadLook) return at;
  }
}

// Takes the header of a piped WAV stream of unknown length into the kept head and marks it as a
// file "not closed": RIFF size 8 and data size 0, which libsndfile reads up to the end of the
// stream, where it would stop at the 4 GiB its 32-bit sizes announce.
void MarkToTheEnd(State& s, std::size_t datasize) {
  PullTo(s, static_cast<sf_count_t>(datasize + 4));
  if (s.head.size() < datasize + 4) return;
  const std::uint8_t riff[4] = {8, 0, 0, 0}, data[4] = {0, 0, 0, 0};
  std::memcpy(s.head.data() + 4, riff, 4);
  std::memcpy(s.head.data() + datasize, data, 4);
}

// ---------------------------------------------------------------------------------------------
// A decoder's own console text

std::mutex& QuietLock() {
  static std::mutex lock;
  return lock;
}

// Keeps a decoder's own console text (the MPEG decoder prints notes on standard error about a
// damaged stream) out of the run's: while it lives, standard error goes to a memory file, and the
// lines of this program written there meanwhile (by another thread) are passed on after it; the
// decoder's are dropped. One at a time in the process.
class QuietDecoder {
 public:
  QuietDecoder() : hold_(QuietLock()) {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    capture_ = memfd_create("decoder-text", MFD_CLOEXEC);
    if (saved_ < 0 || capture_ < 0 || dup2(capture_, STDERR_FILENO) < 0) Restore();
  }
  ~QuietDecoder() {
    std::fflush(stderr);
    Restore();
  }
  QuietDecoder(const QuietDecoder&) = delete;
  QuietDecoder& operator=(const QuietDecoder&) = delete;

 private:
  void Restore() {
    if (saved_ >= 0) {
      dup2(saved_, STDERR_FILENO);
      ::close(saved_);
    }
    saved_ = -1;
    if (capture_ >= 0) {
      PassOwnLines();
      ::close(capture_);
    }
    capture_ = -1;
  }

  // Writes on standard error the captured lines that start with this program's name.
  void PassOwnLines() {
    std::string text;
    char block[4096];
    if (lseek(capture_, 0, SEEK_SET) != 0) return;
    for (ssize_t n; (n = ::read(capture_, block, sizeof block)) > 0;) text.append(block, static_cast<std::size_t>(n));
    const std::string own = std::string(program_invocation_short_name) + ": ";
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
      if (text.compare(at, own.size(), own) == 0) (void)!::write(STDERR_FILENO, text.data() + at, end - at);
      at = end;
    }
  }

  std::unique_lock<std::mutex> hold_;
  int saved_ = -1;
  int capture_ = -1;
};

// ---------------------------------------------------------------------------------------------
// Opening

bool OpenDescriptor(State& s, const std::string& name, std::string& reason) {
  if (name == "-") {
    if (StandardInputWasClosed()) {
      reason = kClosedInputReason;
      return false;
    }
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
  s.framebytes = s.frame16 = 2 * static_cast<std::int64_t>(layout.channels);
  struct stat st {};
  if (s.regular && fstat(s.fd, &st) == 0) s.info.frames = (st.st_size - s.startoffset) / s.frame16;
}

SNDFILE* OpenSndfile(State& s, SF_INFO& info) {
  if (s.regular) {
    SF_VIRTUAL_IO io{FileLength, FileSeek, FileRead, NoWrite, FileTell};
    return sf_open_virtual(&io, SFM_READ, &info, &s);
  }
  // A pipe: libsndfile reads most containers from it as they come; FLAC's decoder goes back to
  // its header, which the kept head of the stream allows.
  // A WAV stream of unknown length (as written to pipes) is read the same way, marked to be read
  // to its end.
  SF_VIRTUAL_IO io{PipeLength, PipeSeek, PipeRead, NoWrite, PipeTell};
  if (PipeStartsWith(s.fd, "fLaC")) return sf_open_virtual(&io, SFM_READ, &info, &s);
  if (const std::optional<std::size_t> datasize = PipedWavOfUnknownLength(s.fd)) {
    MarkToTheEnd(s, *datasize);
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
  // 0xFFFFFFFF is a stream's "length unknown" saved as it came: it announces nothing.
  if (bytes <= 0 || align <= 0 || bytes == kUnknownSize) return std::nullopt;
  return bytes / align;
}

// Why libsndfile could not open an input, in the user's terms where its own words are about its
// internals: a header whose sample rate or channel count is 0 fails its check of the stream's
// description.
std::string OpenFailure() {
  const std::string text = SndfileError(nullptr);
  if (text.find("SF_INFO struct incomplete") != std::string::npos)
    return "the header gives a sample rate or a channel count of 0";
  return text;
}

bool OpenDecoded(State& s, StoredRead how, std::string& reason) {
  SF_INFO info{};
  if (s.regular) {
    const QuietDecoder quiet;
    s.file = OpenSndfile(s, info);
  } else {
    s.file = OpenSndfile(s, info);  // a stream may keep the open waiting: nothing held meanwhile
  }
  if (s.file == nullptr) {
    reason = "cannot read: " + OpenFailure();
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
  s.info.precision = PrecisionOf(info.format);
  s.info.depth = DepthOf(info.format);
  s.info.tags = TagsOf(s.file);
  s.framebytes = s.frame16 = 2 * static_cast<std::int64_t>(info.channels);
  const bool known = info.frames >= 0 && info.frames < (sf_count_t{1} << 40) / s.frame16 &&
                     (s.regular || info.frames < SF_COUNT_MAX / 2);
  // A stream's header gives its length too (a WAV or AU piped with its sizes, a FLAC stream's
  // count), but a count of 0 there may mean "not known" (a FLAC encoder that wrote its header
  // before the end): an empty stream is then taken as of unknown length, which costs nothing.
  if (known && (s.regular || info.frames > 0)) s.info.frames = info.frames;
  if (s.regular && (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV) s.info.announced = AnnouncedPastEnd(s.file);
  s.stored = how == StoredRead::AsStored && known && s.regular && StoredAsLittle16(s.file, info.format);
  s.storedbytes = s.storedleft = known ? info.frames * s.frame16 : 0;
  s.resyncs = s.regular && known && (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC;
  s.mpeg = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Reading

std::int64_t ReadRawFrames(State& s, std::uint8_t* into, std::int64_t capacity, std::string& reason) {
  std::int64_t got = static_cast<std::int64_t>(s.carry.size());
  if (got > 0) std::memcpy(into, s.carry.data(), s.carry.size());
  s.carry.clear();
  while (!s.ended && (got < s.frame16 || (s.regular && got < capacity))) {
    const ssize_t n = s.ReadSome(into + got, static_cast<std::size_t>(capacity - got));
    if (n < 0) {
      reason = Failure("cannot read", errno);
      return -1;
    }
    if (n == 0) s.ended = true;
    got += n;
  }
  const std::int64_t whole = got - got % s.frame16;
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
  const std::int64_t whole = got - got % s.frame16;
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
  const std::int64_t frames = capacity / s.frame16;
  s.floatblock.resize(static_cast<std::size_t>(frames * s.frame16 / 2));
  const sf_count_t got = std::max<sf_count_t>(sf_readf_float(s.file, s.floatblock.data(), frames), 0);
  const std::int64_t count = got * s.frame16 / 2;
  for (std::int64_t i = 0; i < count; ++i)
    StoreSample(into + 2 * i, FloatToSample(s.floatblock[static_cast<std::size_t>(i)], s.clipped));
  return 2 * count;
}

// A float sample as a 32-bit one: full scale +-1.0 is +-2^31, rounded to the nearest; a value
// beyond full scale (or not a number) is clipped and counted.
std::int32_t DoubleToSample32(double value, std::int64_t& clipped) {
  constexpr double kFull = 2147483648.0;
  if (!(value >= -1.0 && value <= 1.0)) {
    ++clipped;
    return value > 0.0 ? std::numeric_limits<std::int32_t>::max() : value < 0.0 ? std::numeric_limits<std::int32_t>::min() : 0;
  }
  const double scaled = std::nearbyint(value * kFull);
  return scaled >= kFull ? std::numeric_limits<std::int32_t>::max() : static_cast<std::int32_t>(scaled);
}

std::int64_t ReadFloatFrames32(State& s, std::uint8_t* into, std::int64_t capacity) {
  const std::int64_t frames = capacity / s.framebytes;
  s.doubleblock.resize(static_cast<std::size_t>(frames * s.info.channels));
  const sf_count_t got = std::max<sf_count_t>(sf_readf_double(s.file, s.doubleblock.data(), frames), 0);
  const std::int64_t count = got * s.info.channels;
  for (std::int64_t i = 0; i < count; ++i)
    StoreSampleOf<std::int32_t>(into + 4 * i, DoubleToSample32(s.doubleblock[static_cast<std::size_t>(i)], s.clipped));
  return 4 * count;
}

sf_count_t ReadfOf(SNDFILE* file, std::int32_t* into, sf_count_t frames) { return sf_readf_int(file, into, frames); }
sf_count_t ReadfOf(SNDFILE* file, double* into, sf_count_t frames) { return sf_readf_double(file, into, frames); }
std::vector<std::int32_t>& BlockOf(State& s, std::int32_t) { return s.intblock; }
std::vector<double>& BlockOf(State& s, double) { return s.doubleblock; }

// Whole frames decoded by libsndfile as T (32-bit integers at full scale 2^31, or doubles at
// full scale 1.0): straight into `into` when it is aligned for T, else through a block.
template <class T>
std::int64_t ReadWideFrames(State& s, std::uint8_t* into, std::int64_t capacity) {
  const sf_count_t frames = capacity / s.framebytes;
  sf_count_t got = 0;
  if (reinterpret_cast<std::uintptr_t>(into) % alignof(T) == 0) {
    got = ReadfOf(s.file, reinterpret_cast<T*>(into), frames);
  } else {
    std::vector<T>& block = BlockOf(s, T{});
    block.resize(static_cast<std::size_t>(frames * s.info.channels));
    got = std::max<sf_count_t>(ReadfOf(s.file, block.data(), frames), 0);
    std::memcpy(into, block.data(), static_cast<std::size_t>(got * s.framebytes));
  }
  return std::max<sf_count_t>(got, 0) * s.framebytes;
}

std::int64_t ReadDecodedFrames(State& s, std::uint8_t* into, std::int64_t capacity) {
  std::optional<QuietDecoder> quiet;
  if (s.mpeg) quiet.emplace();
  if (s.format == SampleFormat::Double) return ReadWideFrames<double>(s, into, capacity);
  if (s.format == SampleFormat::Int32) return s.floats ? ReadFloatFrames32(s, into, capacity) : ReadWideFrames<std::int32_t>(s, into, capacity);
  if (s.floats) return ReadFloatFrames(s, into, capacity);
  const sf_count_t got = sf_readf_short(s.file, reinterpret_cast<short*>(into), capacity / s.framebytes);
  const std::int64_t bytes = std::max<sf_count_t>(got, 0) * s.framebytes;
  if constexpr (std::endian::native != std::endian::little) {
    const auto* values = reinterpret_cast<const short*>(into);
    for (std::int64_t i = bytes / 2 - 1; i >= 0; --i) StoreSample(into + 2 * i, values[i]);
  }
  return bytes;
}

// Opens the regular file again with a fresh decoder, for one that stopped at damage.
bool Reopen(State& s) {
  if (s.file != nullptr) sf_close(s.file);
  s.file = nullptr;
  if (lseek(s.fd, s.startoffset, SEEK_SET) < 0) return false;
  SF_INFO info{};
  s.file = OpenSndfile(s, info);
  if (s.file != nullptr) sf_command(s.file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  return s.file != nullptr;
}

// Whether a fresh decoder reads the frame at `frame`; it is left there when it does.
bool DecodesAt(State& s, std::int64_t frame) {
  std::vector<short> one(static_cast<std::size_t>(s.info.channels));
  return Reopen(s) && sf_seek(s.file, frame, SEEK_SET) == frame && sf_readf_short(s.file, one.data(), 1) == 1 &&
         sf_seek(s.file, frame, SEEK_SET) == frame;
}

// After a decoder stopped at damage before the frames its header announces: finds the first frame
// from which a fresh decoder reads again (forward in steps of a block, growing after many, then
// back by halves to the first), and gives the frames between as silence. False when no frame past
// the damage can be read (the file is cut short there).
bool ResyncPastDamage(State& s) {
  constexpr std::int64_t kStep = 1024;
  constexpr int kEvenSteps = 64;
  const std::int64_t from = s.framesread, end = *s.info.frames;
  std::int64_t bad = from, good = -1, step = kStep;
  for (int tries = 0; bad + step < end; ++tries) {
    if (DecodesAt(s, bad + step)) {
      good = bad + step;
      break;
    }
    bad += step;
    if (tries >= kEvenSteps) step *= 2;
  }
  if (good < 0) {
    // Cut short there: the decoder left by the last try is closed, and the stream ends.
    sf_close(s.file);
    s.file = nullptr;
    return false;
  }
  while (good - bad > 1) {
    const std::int64_t middle = bad + (good - bad) / 2;
    (DecodesAt(s, middle) ? good : bad) = middle;
  }
  if (!DecodesAt(s, good)) {
    sf_close(s.file);
    s.file = nullptr;
    return false;
  }
  s.silence = good - from;
  s.lost += s.silence;
  return true;
}

// Frames of silence for frames lost to damage.
std::int64_t GiveSilence(State& s, std::uint8_t* into, std::int64_t capacity) {
  const std::int64_t frames = std::min(capacity / s.framebytes, s.silence);
  std::memset(into, 0, static_cast<std::size_t>(frames * s.framebytes));
  s.silence -= frames;
  return frames * s.framebytes;
}

// Decoded frames, read on past damage where the decoder can find its way again.
std::int64_t ReadThroughDamage(State& s, std::uint8_t* into, std::int64_t capacity) {
  if (s.silence > 0) return GiveSilence(s, into, capacity);
  if (s.file == nullptr) return 0;  // ended at damage past which nothing could be read
  const std::int64_t got = ReadDecodedFrames(s, into, capacity);
  if (got > 0 || !s.resyncs || !s.info.frames || s.framesread >= *s.info.frames) return got;
  return ResyncPastDamage(s) ? GiveSilence(s, into, capacity) : 0;
}

// Widens `count` 16-bit samples at the start of `at` in place to the format `format` (from the
// last, so that none is overwritten before it is read); returns the bytes they take now.
std::int64_t Widen(std::uint8_t* at, std::int64_t count, SampleFormat format) {
  if (format == SampleFormat::Int32) {
    for (std::int64_t i = count - 1; i >= 0; --i)
      StoreSampleOf<std::int32_t>(at + 4 * i, std::int32_t{LoadSampleOf<std::int16_t>(at + 2 * i)} * 65536);
  } else if (format == SampleFormat::Double) {
    for (std::int64_t i = count - 1; i >= 0; --i)
      StoreSampleOf<double>(at + 8 * i, LoadSampleOf<std::int16_t>(at + 2 * i) / 32768.0);
  }
  return count * SampleBytes(format);
}

// RAW frames, or frames read as stored: read as 16-bit samples, widened to the format asked.
std::int64_t Read16Frames(State& s, std::uint8_t* into, std::int64_t capacity, std::string& reason) {
  const std::int64_t capacity16 = capacity / s.framebytes * s.frame16;
  const std::int64_t got = s.raw ? ReadRawFrames(s, into, capacity16, reason) : ReadStoredFrames(s, into, capacity16);
  return got > 0 ? Widen(into, got / 2, s.format) : got;
}

}  // namespace

AudioReader::AudioReader() : state_(std::make_unique<State>()) {}
AudioReader::~AudioReader() = default;

bool AudioReader::Open(const std::string& name, bool raw, const RawLayout& layout, std::string& reason,
                       StoredRead how, FileIo& io) {
  const SampleFormat format = state_->format;
  state_ = std::make_unique<State>();
  state_->format = format;
  state_->name = name;
  state_->io = &io;
  if (!OpenDescriptor(*state_, name, reason)) return false;
  if (raw) {
    OpenRaw(*state_, layout);
  } else if (!OpenDecoded(*state_, how, reason)) {
    return false;
  }
  SetSampleFormat(format);
  return true;
}

const StreamInfo& AudioReader::Info() const { return state_->info; }

void AudioReader::SetSampleFormat(SampleFormat format) {
  State& s = *state_;
  s.format = format;
  s.framebytes = SampleBytes(format) * static_cast<std::int64_t>(s.info.channels);
}

std::int64_t AudioReader::Read(std::uint8_t* into, std::int64_t capacity, std::string& reason) {
  State& s = *state_;
  capacity -= capacity % s.framebytes;
  if (!s.regular) capacity = std::min(capacity, kStreamFrames * s.framebytes);
  std::int64_t got = 0;
  if (s.raw) {
    got = Read16Frames(s, into, capacity, reason);
  } else {
    got = s.stored ? Read16Frames(s, into, capacity, reason) : ReadThroughDamage(s, into, capacity);
    if (got == 0 && s.file != nullptr && sf_error(s.file) != SF_ERR_NO_ERROR) {
      // The MPEG decoder gives up on a damaged stream without a reason of its own.
      reason = s.mpeg ? "cannot read: the stream is damaged after frame " + std::to_string(s.framesread) +
                            " and cannot be decoded further"
                      : "cannot read: " + SndfileError(s.file);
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
  s.silence = 0;
  // A decoder that stopped at damage is replaced by a fresh one.
  if ((std::exchange(s.lost, 0) != 0 || s.file == nullptr) && !Reopen(s)) {
    reason = "cannot read: " + SndfileError(nullptr);
    return false;
  }
  if (sf_seek(s.file, 0, SEEK_SET) < 0) {
    reason = "cannot read: " + SndfileError(s.file);
    return false;
  }
  return true;
}

std::int64_t AudioReader::DroppedBytes() const { return state_->dropped; }
std::int64_t AudioReader::FramesRead() const { return state_->framesread; }
std::int64_t AudioReader::ClippedSamples() const { return state_->clipped; }
std::int64_t AudioReader::LostFrames() const { return state_->lost; }
