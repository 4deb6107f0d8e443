/*
 * Moves audio between descriptors and 16-bit little-endian samples in memory, going through
 * libsndfile except for headerless data and plain 16-bit WAV output. Input is sized from what the
 * file or its header promises, then read until the source ends, so a wrong promise costs only
 * regrowth or trimming. Output takes the shortest route the format and descriptor allow: raw
 * bytes, a header built here followed by the samples, libsndfile on a seekable descriptor, or a
 * file made in memory and then sent. Failures return false with a text in `reason`. Descriptors
 * handed in by a caller are not closed here.
 */
#include "audio_io.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>

namespace {

constexpr sf_count_t kChunkFrames = 1 << 15;
// Compared for equality with a format's whole `sndfile` value, so it must keep the same bits as
// the "wav" entry in kFormats or the routes that build their own header are never taken.
constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
// Must match what WavHeader fills in: its last field is the four bytes at offset 40, which end at
// 44.
constexpr std::size_t kWavHeaderBytes = 44;

struct NamedFormat {
  const char* extension;
  // The container and subtype bits joined, or 0 for headerless samples. The readers and writers
  // test for 0 before handing anything to libsndfile.
  int sndfile;
};

// The formats written, by extension; the first of each container is the name --type takes.
constexpr std::array kFormats = {
    NamedFormat{"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},   NamedFormat{"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
    NamedFormat{"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16}, NamedFormat{"aif", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
    NamedFormat{"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},   NamedFormat{"oga", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
    NamedFormat{"au", SF_FORMAT_AU | SF_FORMAT_PCM_16},     NamedFormat{"caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16},
    NamedFormat{"w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16},   NamedFormat{"rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16},
    NamedFormat{"raw", 0},                                  NamedFormat{"pcm", 0},
};

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 127 can be.
std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return lower;
}

// The part after the last dot, in lower case, or empty if there is none. A dot before the last
// slash belongs to a directory: "a.b/c" gives "", while "a.b/c.WAV" gives "wav".
std::string Extension(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "";
  return Lower(name.substr(dot + 1));
}

// A null `file` is allowed: libsndfile then reports why the last open failed, the only way to ask
// when no handle came back.
std::string SndfileError(SNDFILE* file) {
  std::string text = sf_strerror(file);
  while (!text.empty() && (text.back() == '.' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Standard input, or any stream libsndfile cannot seek in, read whole and served from memory.
struct MemoryFile {
  // Grown by MemoryWrite as an encoder appends, or filled by ReadAll before a decoder opens it.
  // The object must outlive the SNDFILE that holds its address as user data.
  SampleBuffer bytes;
  sf_count_t place = 0;
};

sf_count_t MemoryLength(void* user) { return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes.size()); }

// A target before the start is clamped to 0. A target past the end is kept as it is: a read there
// gives 0 bytes and a write fills the gap.
sf_count_t MemorySeek(sf_count_t offset, int whence, void* user) {
  auto* file = static_cast<MemoryFile*>(user);
  const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? file->place : MemoryLength(user);
  file->place = std::max<sf_count_t>(0, base + offset);
  return file->place;
}

sf_count_t MemoryRead(void* into, sf_count_t count, void* user) {
  auto* file = static_cast<MemoryFile*>(user);
  // Limits the count to what is left, and to 0 when the place lies past the end. With 10 bytes,
  // place 8 and count 4 this gives 2; with place 12 the difference is -2 and gives 0.
  const sf_count_t n = std::clamp<sf_count_t>(MemoryLength(user) - file->place, 0, count);
  if (n > 0) std::memcpy(into, file->bytes.data() + file->place, static_cast<std::size_t>(n));
  file->place += n;
  return n;
}

// Overwrites in place when the write ends inside the buffer, as when an encoder returns to its
// header, and grows it otherwise. With 10 bytes, place 14 and count 4, the size becomes 18, bytes
// 10 to 13 are zeroed and 14 to 17 are copied. If growing fails, 0 is returned and the place stays
// put, which libsndfile sees as a short write.
sf_count_t MemoryWrite(const void* from, sf_count_t count, void* user) {
  auto* file = static_cast<MemoryFile*>(user);
  const auto end = static_cast<std::size_t>(file->place + count);
  const std::size_t size = file->bytes.size();
  if (end > size) {
    if (!file->bytes.Resize(end)) return 0;
    const auto place = static_cast<std::size_t>(file->place);
    if (place > size) std::memset(file->bytes.data() + size, 0, place - size);  // a gap left by a seek reads as zeros
  }
  if (count > 0) std::memcpy(file->bytes.data() + file->place, from, static_cast<std::size_t>(count));
  file->place += count;
  return count;
}

sf_count_t MemoryTell(void* user) { return static_cast<MemoryFile*>(user)->place; }

// The fields are set by position, so the order must stay length, seek, read, write, tell as
// SF_VIRTUAL_IO declares them.
SF_VIRTUAL_IO MemoryIo() { return SF_VIRTUAL_IO{MemoryLength, MemorySeek, MemoryRead, MemoryWrite, MemoryTell}; }

std::string Failure(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

// What is left to read on `fd` when it is a regular file, else a first guess.
std::size_t ExpectedLength(int fd) {
  struct stat st {};
  // Counts from the current offset, since the descriptor may have been read from already. On a
  // pipe lseek fails with -1, and the 1 MiB guess below is used.
  const off_t here = lseek(fd, 0, SEEK_CUR);
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && here >= 0 && st.st_size >= here)
    return static_cast<std::size_t>(st.st_size - here);
  return std::size_t{1} << 20;
}

// Reads everything left on `fd` into `bytes`, straight into room sized for the file; once that is
// full, a small read tells whether there is more before the room is grown.
bool ReadAll(int fd, SampleBuffer& bytes, std::string& reason) {
  if (!bytes.Reserve(ExpectedLength(fd))) {
    reason = Failure("cannot read", ENOMEM);
    return false;
  }
  std::size_t at = 0;
  // From here on the buffer's size is the room to read into and `at` is the count of real bytes.
  // Every way out that leaves the bytes usable must cut the size back to `at`.
  bytes.Resize(bytes.capacity());
  std::uint8_t probe[1 << 16];
  for (;;) {
    // With no room left, the read goes to the probe instead. A 100-byte file in a 100-byte buffer
    // is read whole, the next read returns 0 into the probe, and the buffer never grows.
    const bool full = at == bytes.size();
    std::uint8_t* into = full ? probe : bytes.data() + at;
    const ssize_t n = read(fd, into, full ? sizeof probe : bytes.size() - at);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      reason = Failure("cannot read", errno);
      bytes.Resize(at);
      return false;
    }
    if (full) {
      if (!bytes.Resize(at + static_cast<std::size_t>(n))) {
        reason = Failure("cannot read", ENOMEM);
        return false;
      }
      std::memcpy(bytes.data() + at, probe, static_cast<std::size_t>(n));
      // Opens up whatever extra capacity the growth brought, so that the next reads go straight
      // into the buffer again.
      bytes.Resize(bytes.capacity());
    }
    at += static_cast<std::size_t>(n);
  }
  bytes.Resize(at);
  return true;
}

// write may accept fewer bytes than asked, so the loop moves on by what was taken and retries
// after a signal. On failure some bytes may already be out. A count of 0 succeeds without a call.
bool WriteAll(int fd, const std::uint8_t* bytes, std::size_t count, std::string& reason) {
  while (count > 0) {
    const ssize_t n = write(fd, bytes, std::min<std::size_t>(count, 1 << 20));
    if (n < 0) {
      if (errno == EINTR) continue;
      reason = std::string("cannot write: ") + std::strerror(errno);
      return false;
    }
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

// Both lookups are about the library and not a file, hence the null handle. A container libsndfile
// can't name becomes "audio", and an unknown subtype is left out.
std::string Describe(int format) {
  SF_FORMAT_INFO major{}, sub{};
  major.format = format & SF_FORMAT_TYPEMASK;
  sub.format = format & SF_FORMAT_SUBMASK;
  std::string text = sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof major) == 0 ? major.name : "audio";
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &sub, sizeof sub) == 0) text += std::string(", ") + sub.name;
  return text;
}

// Picks the format to write for a given input by container alone, so the subtype comes from the
// table: a 24-bit FLAC input gives 16-bit FLAC. The first match wins, which makes AIFF "aiff" and
// not "aif". A container outside the table is kept, with 16-bit PCM and the extension "wav".
AudioFormat FormatOfInput(int format) {
  const int container = format & SF_FORMAT_TYPEMASK;
  for (const NamedFormat& named : kFormats)
    if ((named.sndfile & SF_FORMAT_TYPEMASK) == container && named.sndfile != 0) return AudioFormat{named.sndfile, named.extension};
  return AudioFormat{container | SF_FORMAT_PCM_16, "wav"};
}

// Whether the stream's stored bytes are its samples as 16-bit little-endian values: 16-bit PCM in a
// container that keeps samples as they are, in the host's order, on a little-endian host.
bool StoredAsLittle16(SNDFILE* file, const SF_INFO& info) {
  constexpr std::array kPlainContainers = {SF_FORMAT_WAV, SF_FORMAT_WAVEX, SF_FORMAT_W64, SF_FORMAT_RF64,
                                           SF_FORMAT_AIFF, SF_FORMAT_AU, SF_FORMAT_CAF};
  const int container = info.format & SF_FORMAT_TYPEMASK;
  return std::endian::native == std::endian::little && (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16 &&
         std::find(kPlainContainers.begin(), kPlainContainers.end(), container) != kPlainContainers.end() &&
         sf_command(file, SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) == SF_FALSE;
}

// The stored bytes of `frames` frames, read straight into the buffer.
bool ReadStored(SNDFILE* file, std::size_t bytes, std::size_t framebytes, SampleBuffer& samples, std::string& reason) {
  if (!samples.Resize(bytes)) {
    reason = Failure("cannot read", ENOMEM);
    return false;
  }
  std::size_t at = 0;
  while (at < bytes) {
    const sf_count_t want = static_cast<sf_count_t>(bytes - at);
    const sf_count_t got = sf_read_raw(file, samples.data() + at, want);
    if (got > 0) at += static_cast<std::size_t>(got);
    // A short count means the end of the data or an error. Neither is reported here: ReadSamples
    // asks sf_error afterwards.
    if (got < want) break;
  }
  // Drops a frame cut off by the end. In stereo, with 4 bytes a frame, 1002 bytes read leave 1000.
  samples.Resize(at - at % framebytes);
  return true;
}

// The samples as libsndfile decodes them to 16 bits, straight into room for `expected` bytes; once
// that is full, a chunk read aside tells whether there are more before the room is grown.
bool ReadDecoded(SNDFILE* file, int channels, std::size_t expected, SampleBuffer& samples, std::string& reason) {
  const std::size_t framebytes = 2 * static_cast<std::size_t>(channels);
  const std::size_t chunkbytes = static_cast<std::size_t>(kChunkFrames) * framebytes;
  // An expected length of 0 stands for unknown or empty, so one chunk of room is made to start
  // with: for stereo 32768 * 4 = 131072 bytes.
  if (!samples.Resize(expected > 0 ? expected : chunkbytes)) {
    reason = Failure("cannot read", ENOMEM);
    return false;
  }
  std::vector<short> probe;
  std::size_t at = 0;
  for (;;) {
    // Full means less than one whole frame of room, not zero bytes, because the capacity need not
    // be a multiple of the frame size and libsndfile is asked for whole frames only.
    const bool full = samples.size() - at < framebytes;
    if (full) probe.resize(chunkbytes / 2);
    auto* into = full ? probe.data() : reinterpret_cast<short*>(samples.data() + at);
    const std::size_t room = full ? chunkbytes : samples.size() - at;
    const sf_count_t got = sf_readf_short(file, into, static_cast<sf_count_t>(room / framebytes));
    if (got <= 0) break;
    const std::size_t bytes = static_cast<std::size_t>(got) * framebytes;
    if (full) {
      // Cuts off the unused tail first, so the size is exactly the decoded bytes when the buffer
      // grows to take the probe's.
      samples.Resize(at);
      if (!samples.Resize(at + bytes)) {
        reason = Failure("cannot read", ENOMEM);
        return false;
      }
      std::memcpy(samples.data() + at, into, bytes);
      samples.Resize(samples.capacity());
    }
    // On a big-endian host the decoded shorts are rewritten as little-endian bytes, one sample at
    // a time. `into` may point at the very bytes being stored, which works because each sample is
    // read before its own two bytes are replaced.
    if constexpr (std::endian::native != std::endian::little) {
      for (std::size_t i = 0; i < bytes / 2; ++i) StoreSample(samples.data() + at + 2 * i, into[i]);
    }
    at += bytes;
  }
  samples.Resize(at);
  return true;
}

// The samples of an open libsndfile stream, as 16-bit little-endian bytes.
bool ReadSamples(SNDFILE* file, const SF_INFO& info, StoredRead how, Audio& audio, std::string& reason) {
  // Makes libsndfile clamp floating-point samples beyond full scale when converting to 16 bits,
  // where they could otherwise wrap round. It must come before the first read.
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  audio.channels = info.channels;
  audio.rate = info.samplerate;
  audio.format = FormatOfInput(info.format);
  audio.description = Describe(info.format);
  audio.converted = (info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_16;
  const auto framebytes = 2 * static_cast<std::size_t>(info.channels);
  // The division keeps frames * framebytes below 2^40, so the product can't overflow and an absurd
  // header can't ask for a huge buffer. A count outside the range is treated as unknown, which
  // also rules out ReadStored, as it needs an exact length.
  const bool known = info.frames >= 0 && info.frames < (sf_count_t{1} << 40) / static_cast<sf_count_t>(framebytes);
  const std::size_t expected = known ? static_cast<std::size_t>(info.frames) * framebytes : 0;
  const bool ok = how == StoredRead::AsStored && known && StoredAsLittle16(file, info)
                      ? ReadStored(file, expected, framebytes, audio.samples, reason)
                      : ReadDecoded(file, info.channels, expected, audio.samples, reason);
  if (!ok) return false;
  // Both readers treat an error like the end of the data, so this check is what tells a broken
  // stream from a finished one.
  if (sf_error(file) != SF_ERR_NO_ERROR) {
    reason = "cannot read: " + SndfileError(file);
    return false;
  }
  return true;
}

// Headerless data says nothing about itself, so channels and rate come from `layout`; its channel
// count must be at least 1, since the frame size is a divisor below.
bool ReadRaw(int fd, const RawLayout& layout, Audio& audio, std::string& reason) {
  if (!ReadAll(fd, audio.samples, reason)) return false;
  audio.channels = layout.channels;
  audio.rate = layout.rate;
  audio.format = AudioFormat{0, "raw"};
  audio.description = "RAW 16-bit signed little-endian";
  const std::size_t framebytes = 2 * static_cast<std::size_t>(layout.channels);
  // Taken before the buffer is cut, as the cut removes the remainder being counted. Ten bytes of
  // stereo give 2 dropped and 8 kept.
  audio.droppedbytes = static_cast<std::int64_t>(audio.samples.size() % framebytes);
  audio.samples.Resize(audio.samples.size() - audio.samples.size() % framebytes);
  return true;
}

// The 44-byte header of a 16-bit PCM WAV file holding `databytes` bytes of samples.
bool WavHeader(std::uint64_t databytes, int channels, int rate, std::uint8_t* header) {
  // The RIFF size field holds 36 + databytes, so that sum has to fit 32 bits. On refusal the
  // header is left untouched.
  if (databytes > 0xFFFFFFFFull - 36) return false;
  const auto put32 = [&](int at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) header[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  const auto put16 = [&](int at, std::uint32_t v) {
    header[at] = static_cast<std::uint8_t>(v);
    header[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  std::memcpy(header, "RIFF", 4);
  put32(4, static_cast<std::uint32_t>(36 + databytes));
  std::memcpy(header + 8, "WAVEfmt ", 8);
  put32(16, 16);
  put16(20, 1);  // PCM
  put16(22, static_cast<std::uint32_t>(channels));
  put32(24, static_cast<std::uint32_t>(rate));
  put32(28, static_cast<std::uint32_t>(rate) * 2u * static_cast<std::uint32_t>(channels));
  put16(32, 2u * static_cast<std::uint32_t>(channels));
  put16(34, 16);
  std::memcpy(header + 36, "data", 4);
  put32(40, static_cast<std::uint32_t>(databytes));
  return true;
}

// Whether a 16-bit WAV header can say what libsndfile's would: the byte rate fits its 32 bits.
bool WavRateFits(int channels, int rate) {
  // Multiplied in 64 bits so the product itself can't wrap. A rate of 2147483647 fits with one
  // channel, giving 4294967294, but not with two.
  return static_cast<std::uint64_t>(rate) * 2u * static_cast<std::uint64_t>(channels) <= 0xFFFFFFFFull;
}

// Writes what a transform hands over straight to a descriptor, counting the bytes.
class DescriptorSink final : public ByteSink {
 public:
  explicit DescriptorSink(int fd) : fd_(fd) {}
  bool Write(Bytes bytes) override {
    // A non-empty reason doubles as the failed state: after one failed write each later one is
    // refused, so nothing lands after a gap and the first error is the one kept.
    if (!reason_.empty() || !WriteAll(fd_, bytes.data(), bytes.size(), reason_)) return false;
    written_ += bytes.size();
    return true;
  }
  std::uint64_t Written() const { return written_; }
  const std::string& Reason() const { return reason_; }

 private:
  int fd_;
  std::uint64_t written_ = 0;
  std::string reason_;
};

// Returns true when libsndfile can't write this combination, and fills `reason` in that case
// alone. The check runs on a copy because sf_format_check takes a non-const pointer.
bool FormatRefused(const SF_INFO& info, const AudioFormat& format, std::string& reason) {
  SF_INFO check = info;
  if (sf_format_check(&check)) return false;
  reason = "cannot write " + format.extension + " with " + std::to_string(info.channels) + " channels at " +
           std::to_string(info.samplerate) + " Hz";
  return true;
}

SF_INFO InfoFor(int channels, int rate, const AudioFormat& format) {
  SF_INFO info{};
  info.channels = channels;
  info.samplerate = rate;
  info.format = format.sndfile;
  return info;
}

// A 16-bit WAV header and the samples `produce` makes, written as they come. The header holds
// `length` when it is exact; otherwise it is written again over the first once the count is known.
bool StreamWav(int fd, bool seekable, OutputLength length, int channels, int rate, const SampleProducer& produce,
               std::string& reason) {
  // The stream may begin at an offset other than 0, so the place of the header is noted before
  // anything is written.
  const off_t start = seekable ? lseek(fd, 0, SEEK_CUR) : 0;
  std::uint8_t header[kWavHeaderBytes];
  // The result is not looked at, so the caller must already have checked that a header for
  // `length.bytes` can be made, as StreamAudio does.
  WavHeader(length.bytes, channels, rate, header);
  if (!WriteAll(fd, header, sizeof header, reason)) return false;
  DescriptorSink sink(fd);
  if (!produce(sink)) {
    // A producer that fails while the sink has no error of its own is reported as out of memory.
    reason = sink.Reason().empty() ? Failure("cannot write", ENOMEM) : sink.Reason();
    return false;
  }
  // Checked even for a length announced as exact, so a wrong count is either corrected below or
  // reported.
  if (sink.Written() == length.bytes) return true;
  if (!seekable || start < 0 || !WavHeader(sink.Written(), channels, rate, header)) {
    reason = "cannot write: the samples made were not as many as announced";
    return false;
  }
  // pwrite leaves the descriptor's offset at the end of the samples, so whatever is written next
  // still follows them.
  if (pwrite(fd, header, sizeof header, start) != static_cast<ssize_t>(sizeof header)) {
    reason = Failure("cannot write", errno);
    return false;
  }
  return true;
}

bool WriteThroughSndfile(SNDFILE* file, Bytes samples, int channels, std::string& reason) {
  const std::size_t framebytes = 2 * static_cast<std::size_t>(channels);
  std::vector<short> chunk(static_cast<std::size_t>(kChunkFrames) * static_cast<std::size_t>(channels));
  for (std::size_t at = 0; at < samples.size();) {
    const std::size_t frames = std::min<std::size_t>(static_cast<std::size_t>(kChunkFrames), (samples.size() - at) / framebytes);
    // Fewer bytes than one frame remain, and they are not written. Without this stop the loop
    // would never advance: 10 bytes of stereo write 2 frames, then 2 / 4 gives 0 frames.
    if (frames == 0) break;
    const std::size_t count = frames * static_cast<std::size_t>(channels);
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(chunk.data(), samples.data() + at, 2 * count);
    } else {
      for (std::size_t i = 0; i < count; ++i) chunk[i] = SampleAtUnchecked(samples.data() + at, static_cast<std::int64_t>(2 * i));
    }
    if (sf_writef_short(file, chunk.data(), static_cast<sf_count_t>(frames)) != static_cast<sf_count_t>(frames)) {
      reason = "cannot write: " + SndfileError(file);
      return false;
    }
    at += frames * framebytes;
  }
  return true;
}

}  // namespace

bool IsRawName(std::string_view name) {
  const std::string extension = Extension(name);
  return extension == "raw" || extension == "pcm";
}

// Ignores case and matches whole extensions, so an empty string, which is what Extension gives for
// a name without one, yields nullopt.
std::optional<AudioFormat> FormatForType(std::string_view type) {
  const std::string lower = Lower(type);
  for (const NamedFormat& named : kFormats)
    if (lower == named.extension) return AudioFormat{named.sndfile, named.extension};
  return std::nullopt;
}

std::optional<AudioFormat> FormatForName(std::string_view name) { return FormatForType(Extension(name)); }

std::string TypeNames() {
  std::string names;
  for (const NamedFormat& named : kFormats) names += (names.empty() ? "" : ", ") + std::string(named.extension);
  return names;
}

// "-" reads descriptor 0, which stays open afterwards; a named file is opened and closed here. Raw
// input skips libsndfile, and other console input is first read whole, because a pipe can't seek.
bool ReadAudio(const std::string& name, bool raw, const RawLayout& layout, Audio& audio, std::string& reason,
               StoredRead how) {
  const bool console = name == "-";
  int fd = 0;
  if (!console) {
    fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    // Opening a directory read-only succeeds, so it has to be caught here. errno is set after
    // close, which may change it, and the shared error branch below then reports it.
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      close(fd);
      fd = -1;
      errno = EISDIR;
    }
    if (fd < 0) {
      reason = std::string("cannot open: ") + std::strerror(errno);
      return false;
    }
  }
  bool ok = false;
  if (raw) {
    ok = ReadRaw(fd, layout, audio, reason);
  } else if (console) {
    MemoryFile memory;
    if (ReadAll(fd, memory.bytes, reason)) {
      SF_VIRTUAL_IO io = MemoryIo();
      SF_INFO info{};
      SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &memory);
      if (file == nullptr) {
        reason = "cannot read: " + SndfileError(nullptr);
      } else {
        ok = ReadSamples(file, info, how, audio, reason);
        sf_close(file);
      }
    }
  } else {
    SF_INFO info{};
    // SF_FALSE leaves the descriptor open when libsndfile closes its handle, so the close at the
    // end of the function is the only one.
    SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, SF_FALSE);
    if (file == nullptr) {
      reason = "cannot read: " + SndfileError(nullptr);
    } else {
      ok = ReadSamples(file, info, how, audio, reason);
      sf_close(file);
    }
  }
  if (!console) close(fd);
  return ok;
}

// The routes are tried in order: bytes as they are for raw, a ready-made header plus samples for
// 16-bit WAV, libsndfile on the descriptor when it can seek, and last a file built in memory.
bool WriteAudio(int fd, bool seekable, Bytes samples, int channels, int rate, const AudioFormat& format,
                std::string& reason) {
  if (format.sndfile == 0) return WriteAll(fd, samples.data(), samples.size(), reason);
  SF_INFO info = InfoFor(channels, rate, format);
  if (FormatRefused(info, format, reason)) return false;
  std::uint8_t header[kWavHeaderBytes];
  // libsndfile writes this very header before 16-bit samples as they are; so does this, in one go.
  if (format.sndfile == kWav16 && WavRateFits(channels, rate) && WavHeader(samples.size(), channels, rate, header))
    return WriteAll(fd, header, sizeof header, reason) && WriteAll(fd, samples.data(), samples.size(), reason);
  if (seekable) {
    SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (file == nullptr) {
      reason = "cannot write: " + SndfileError(nullptr);
      return false;
    }
    const bool ok = WriteThroughSndfile(file, samples, channels, reason);
    // Closing is when libsndfile completes the file, so its result counts as part of the write.
    // The handle is gone by then, hence sf_error_number on the returned code and not SndfileError.
    const int closed = sf_close(file);
    if (ok && closed != 0) reason = "cannot write: " + std::string(sf_error_number(closed));
    return ok && closed == 0;
  }
  if (format.sndfile == kWav16) {
    if (!WavHeader(samples.size(), channels, rate, header)) {
      reason = "cannot write: too long for a WAV file streamed to a pipe";
      return false;
    }
    return WriteAll(fd, header, sizeof header, reason) && WriteAll(fd, samples.data(), samples.size(), reason);
  }
  // Other containers are made in memory, where the encoder can go back to its header, then sent.
  MemoryFile memory;
  SF_VIRTUAL_IO io = MemoryIo();
  SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &memory);
  if (file == nullptr) {
    reason = "cannot write: " + SndfileError(nullptr);
    return false;
  }
  const bool ok = WriteThroughSndfile(file, samples, channels, reason);
  // Must come before the bytes are sent, since closing can still write to `memory`, for example to
  // finish the header or the last encoded block.
  sf_close(file);
  return ok && WriteAll(fd, memory.bytes.data(), memory.bytes.size(), reason);
}

// Samples go out as they are made only for raw and for 16-bit WAV whose header is right at once or
// can be rewritten. Everything else is gathered first and handed to WriteAudio.
bool StreamAudio(int fd, bool seekable, OutputLength length, int channels, int rate, const AudioFormat& format,
                 const SampleProducer& produce, std::string& reason) {
  if (format.sndfile == 0) {
    DescriptorSink sink(fd);
    if (produce(sink)) return true;
    reason = sink.Reason().empty() ? Failure("cannot write", ENOMEM) : sink.Reason();
    return false;
  }
  if (FormatRefused(InfoFor(channels, rate, format), format, reason)) return false;
  std::uint8_t header[kWavHeaderBytes];
  if (format.sndfile == kWav16 && WavRateFits(channels, rate) && (length.exact || seekable) &&
      WavHeader(length.bytes, channels, rate, header))
    return StreamWav(fd, seekable, length, channels, rate, produce, reason);
  SampleBuffer gathered;
  SampleBufferSink sink(gathered);
  // The length is only a reservation here; WriteAudio goes by the number of bytes gathered, so an
  // inexact one does no harm to the result.
  if (!gathered.Reserve(static_cast<std::size_t>(length.bytes)) || !produce(sink)) {
    reason = Failure("cannot write", ENOMEM);
    return false;
  }
  return WriteAudio(fd, seekable, gathered.bytes(), channels, rate, format, reason);
}
