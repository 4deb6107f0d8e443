#include "audio_writer.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "sndfile_formats.h"

namespace {

// The sample bytes a plain WAV holds: its RIFF size, 36 + the data, fits 32 bits (60 + the data
// with an extensible fmt chunk: see WavLimit).
constexpr std::uint64_t kWavMostBytes = 0xFFFFFFFFull - 36;
std::uint64_t wavlimit = kWavMostBytes;
// Bytes moved at a time when a WAV output becomes RF64.
constexpr std::size_t kMoveBytes = std::size_t{8} << 20;
constexpr std::size_t kChunkFrames = 1 << 14;

enum class Mode { Raw, Wav, Sndfile };

std::string Failure(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

// Whether a WAV header can say what libsndfile's would: the byte rate fits its 32 bits.
bool WavRateFits(int channels, int rate, OutputDepth depth) {
  return static_cast<std::uint64_t>(rate) * static_cast<std::uint64_t>(DepthBytes(depth)) * static_cast<std::uint64_t>(channels) <=
         0xFFFFFFFFull;
}

bool IsFloat(OutputDepth depth) { return depth == OutputDepth::Float || depth == OutputDepth::Double; }


// A container whose samples are PCM (written at the depth asked), not a lossy encoding.
bool KeepsDepth(int sndfile) { return (sndfile & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16; }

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

// WAVE_FORMAT_EXTENSIBLE for integer samples on more than two channels, as readers expect of them.
// Float samples stay plain on any channels: readers take an extensible header of floats as one
// missing a part (and it would say no more: the suite knows no speaker places).
bool Extensible(int channels, OutputDepth depth) { return channels > 2 && !IsFloat(depth); }

// The body of the fmt chunk: 40 bytes extensible; plain, 16 bytes for PCM and 18 for floats,
// whose format is not PCM and has the size of its extension (0).
std::size_t FmtBytes(int channels, OutputDepth depth) { return Extensible(channels, depth) ? 40 : IsFloat(depth) ? 18 : 16; }
// Float samples are not PCM: their WAV has a fact chunk with the frame count.
std::size_t FactBytes(OutputDepth depth) { return IsFloat(depth) ? 12 : 0; }

// Writes the fmt chunk of `depth` samples at `at`, its id and size included; returns its bytes.
// An extensible one says no speaker places (mask 0): the suite does not know them.
std::size_t PutFmt(std::uint8_t* at, int channels, int rate, OutputDepth depth) {
  // The format's GUID after its first two bytes (1 for PCM, 3 for IEEE floats).
  constexpr std::uint8_t kSubformatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                               0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  const std::uint64_t bytes = static_cast<std::uint64_t>(DepthBytes(depth));
  const std::uint64_t framebytes = bytes * static_cast<std::uint64_t>(channels);
  const std::uint64_t tag = IsFloat(depth) ? 3 : 1;
  const bool extensible = Extensible(channels, depth);
  std::memcpy(at, "fmt ", 4);
  Put(at + 4, FmtBytes(channels, depth), 4);
  Put(at + 8, extensible ? 0xFFFE : tag, 2);
  Put(at + 10, static_cast<std::uint64_t>(channels), 2);
  Put(at + 12, static_cast<std::uint64_t>(rate), 4);
  Put(at + 16, static_cast<std::uint64_t>(rate) * framebytes, 4);
  Put(at + 20, framebytes, 2);
  Put(at + 22, 8 * bytes, 2);
  if (extensible) {
    Put(at + 24, 22, 2);         // the extension's bytes
    Put(at + 26, 8 * bytes, 2);  // valid bits
    Put(at + 28, 0, 4);          // speaker places
    Put(at + 32, tag, 2);
    std::memcpy(at + 34, kSubformatTail, sizeof kSubformatTail);
  } else if (IsFloat(depth)) {
    Put(at + 24, 0, 2);  // no extension
  }
  return 8 + FmtBytes(channels, depth);
}

}  // namespace

namespace {

// The header of a WAV (or, with `rf64`, an RF64) output holding `databytes` bytes of samples:
// RIFF (RF64 and its ds64 chunk), fmt, `list` (the tags' LIST chunk, or nothing), and the start
// of the data chunk. A WAV's sizes are cut to 32 bits: the caller knows they fit.
ByteVector MakeHeader(std::uint64_t databytes, int channels, int rate, OutputDepth depth, Bytes list, bool rf64) {
  const std::uint64_t frames = databytes / (static_cast<std::uint64_t>(DepthBytes(depth)) * static_cast<std::uint64_t>(channels));
  ByteVector header(rf64 ? 48 : 12);
  std::uint8_t fmt[48];
  header.insert(header.end(), fmt, fmt + PutFmt(fmt, channels, rate, depth));
  if (IsFloat(depth)) {
    std::uint8_t fact[12] = {'f', 'a', 'c', 't', 4, 0, 0, 0};
    Put(fact + 8, rf64 || frames > 0xFFFFFFFFu ? 0xFFFFFFFFu : frames, 4);
    header.insert(header.end(), fact, fact + sizeof fact);
  }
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
    Put(header.data() + 36, frames, 8);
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

std::size_t WavHeaderBytes(int channels, OutputDepth depth) { return 28 + FmtBytes(channels, depth) + FactBytes(depth); }
std::size_t Rf64HeaderBytes(int channels, OutputDepth depth) { return 64 + FmtBytes(channels, depth) + FactBytes(depth); }

bool WavHeader(std::uint64_t databytes, int channels, int rate, OutputDepth depth, std::uint8_t* header) {
  if (databytes > 0xFFFFFFFFull - (WavHeaderBytes(channels, depth) - 8)) return false;
  const ByteVector made = MakeHeader(databytes, channels, rate, depth, {}, false);
  std::memcpy(header, made.data(), made.size());
  return true;
}

bool WavHeader(std::uint64_t databytes, int channels, int rate, std::uint8_t* header) {
  return WavHeader(databytes, channels, rate, OutputDepth::Bits16, header);
}

void Rf64Header(std::uint64_t databytes, int channels, int rate, OutputDepth depth, std::uint8_t* header) {
  const ByteVector made = MakeHeader(databytes, channels, rate, depth, {}, true);
  std::memcpy(header, made.data(), made.size());
}

void Rf64Header(std::uint64_t databytes, int channels, int rate, std::uint8_t* header) {
  Rf64Header(databytes, channels, rate, OutputDepth::Bits16, header);
}

// ---------------------------------------------------------------------------------------------
// Converting samples to an output's depth

namespace {

// The dither noise of the sample at `index`: 64 random bits, a function of the place only.
std::uint64_t NoiseBits(std::uint64_t index) {
  std::uint64_t x = index * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Triangular noise in (-1, 1) steps of the output: the difference of two uniform values.
double TriangularNoise(std::uint64_t bits) {
  constexpr double kUnit = 1.0 / 4294967296.0;
  return static_cast<double>(static_cast<std::int64_t>(bits & 0xFFFFFFFFu) - static_cast<std::int64_t>(bits >> 32)) * kUnit;
}

// A 32-bit sample reduced to its top `32 - shift` bits: kept when its low bits are 0, else
// rounded to the nearest with triangular noise of +-1 step (2^shift) added first, or without.
std::int32_t ReduceInt(std::int32_t value, int shift, bool dither, std::uint64_t index) {
  const std::int64_t step = std::int64_t{1} << shift;
  const std::int64_t wide = value;
  if ((wide & (step - 1)) == 0) return static_cast<std::int32_t>(wide >> shift);
  std::int64_t noise = 0;
  if (dither) {
    const std::uint64_t bits = NoiseBits(index);
    noise = static_cast<std::int64_t>((bits & 0xFFFFFFFFu) >> (32 - shift)) - static_cast<std::int64_t>(bits >> (64 - shift));
  }
  const std::int64_t most = (std::int64_t{1} << (31 - shift)) - 1;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>((wide + noise + step / 2) >> shift, -most - 1, most));
}

// The largest integer not above `x`, for |x| below 2^62.
std::int64_t FloorOf(double x) {
  const auto truncated = static_cast<std::int64_t>(x);
  return static_cast<double>(truncated) > x ? truncated - 1 : truncated;
}

// A double sample (full scale +-1.0) as an integer whose full scale is `full` (2^15, 2^23 or
// 2^31): kept when it is on the integer grid, else rounded to the nearest with triangular noise of
// +-1 step added first, or without; clipped to full scale, counted beyond +-1.0; not-a-number is
// 0, counted.
std::int32_t ReduceDouble(double value, double full, bool dither, std::uint64_t index, std::int64_t& clipped) {
  if (!(value >= -1.0 && value <= 1.0)) {
    ++clipped;
    if (std::isnan(value)) return 0;
    value = value > 0.0 ? 1.0 : -1.0;
  }
  const double scaled = value * full;
  std::int64_t rounded = FloorOf(scaled);
  if (static_cast<double>(rounded) != scaled) rounded = FloorOf(scaled + (dither ? TriangularNoise(NoiseBits(index)) : 0.0) + 0.5);
  const auto most = static_cast<std::int64_t>(full);
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(rounded, -most, most - 1));
}

// A double as a float: rounded to the nearest; not-a-number is 0 and a value beyond the floats
// the largest float, counted.
float DoubleToFloat(double value, std::int64_t& clipped) {
  constexpr double kMost = std::numeric_limits<float>::max();
  if (std::isnan(value) || value > kMost || value < -kMost) {
    ++clipped;
    return std::isnan(value) ? 0.0f : value > 0 ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max();
  }
  return static_cast<float>(value);
}

void Store24(std::uint8_t* at, std::int32_t value, bool packed) {
  if (packed) {
    const auto bits = static_cast<std::uint32_t>(value);
    at[0] = static_cast<std::uint8_t>(bits);
    at[1] = static_cast<std::uint8_t>(bits >> 8);
    at[2] = static_cast<std::uint8_t>(bits >> 16);
  } else {
    StoreSampleOf<std::int32_t>(at, static_cast<std::int32_t>(static_cast<std::uint32_t>(value) << 8));
  }
}

// Stores `convert(sample, place)` of each of `count` samples of T at `in`, `outbytes` apart at `out`.
template <SampleType T, class Convert>
void EachSample(const std::uint8_t* in, std::size_t count, int outbytes, std::uint8_t* out, std::uint64_t index, Convert convert) {
  for (std::size_t i = 0; i < count; ++i) convert(out + i * static_cast<std::size_t>(outbytes), LoadSampleOf<T>(in + i * sizeof(T)), index + i);
}

void StoreFloat(std::uint8_t* at, float value) { std::memcpy(at, &value, sizeof value); }

// Converts `count` samples of T at `in` to `to` at `out`, the first at place `index` in the stream.
template <SampleType T>
void ConvertBlock(const std::uint8_t* in, std::size_t count, OutputDepth to, bool dither, bool packed24, std::uint64_t index,
                  std::uint8_t* out, std::int64_t& clipped) {
  const int outbytes = to == OutputDepth::Bits24 && !packed24 ? 4 : DepthBytes(to);
  const auto each = [&](auto convert) { EachSample<T>(in, count, outbytes, out, index, convert); };
  if constexpr (std::same_as<T, std::int16_t>) {
    switch (to) {
      case OutputDepth::Bits16: std::memcpy(out, in, 2 * count); break;
      case OutputDepth::Bits24: each([&](std::uint8_t* at, T v, std::uint64_t) { Store24(at, std::int32_t{v} * 256, packed24); }); break;
      case OutputDepth::Bits32: each([](std::uint8_t* at, T v, std::uint64_t) { StoreSampleOf<std::int32_t>(at, std::int32_t{v} * 65536); }); break;
      case OutputDepth::Float: each([](std::uint8_t* at, T v, std::uint64_t) { StoreFloat(at, static_cast<float>(v) / 32768.0f); }); break;
      case OutputDepth::Double: each([](std::uint8_t* at, T v, std::uint64_t) { StoreSampleOf<double>(at, v / 32768.0); }); break;
    }
  } else if constexpr (std::same_as<T, std::int32_t>) {
    switch (to) {
      case OutputDepth::Bits16:
        each([&](std::uint8_t* at, T v, std::uint64_t k) { StoreSampleOf<std::int16_t>(at, static_cast<std::int16_t>(ReduceInt(v, 16, dither, k))); });
        break;
      case OutputDepth::Bits24: each([&](std::uint8_t* at, T v, std::uint64_t k) { Store24(at, ReduceInt(v, 8, dither, k), packed24); }); break;
      case OutputDepth::Bits32: std::memcpy(out, in, 4 * count); break;
      case OutputDepth::Float: each([](std::uint8_t* at, T v, std::uint64_t) { StoreFloat(at, static_cast<float>(v) * (1.0f / 2147483648.0f)); }); break;
      case OutputDepth::Double: each([](std::uint8_t* at, T v, std::uint64_t) { StoreSampleOf<double>(at, v / 2147483648.0); }); break;
    }
  } else {
    switch (to) {
      case OutputDepth::Bits16:
        each([&](std::uint8_t* at, T v, std::uint64_t k) {
          StoreSampleOf<std::int16_t>(at, static_cast<std::int16_t>(ReduceDouble(v, 32768.0, dither, k, clipped)));
        });
        break;
      case OutputDepth::Bits24:
        each([&](std::uint8_t* at, T v, std::uint64_t k) { Store24(at, ReduceDouble(v, 8388608.0, dither, k, clipped), packed24); });
        break;
      case OutputDepth::Bits32:
        each([&](std::uint8_t* at, T v, std::uint64_t k) { StoreSampleOf<std::int32_t>(at, ReduceDouble(v, 2147483648.0, dither, k, clipped)); });
        break;
      case OutputDepth::Float: each([&](std::uint8_t* at, T v, std::uint64_t) { StoreFloat(at, DoubleToFloat(v, clipped)); }); break;
      case OutputDepth::Double:
        each([&](std::uint8_t* at, T v, std::uint64_t) {
          if (std::isnan(v)) ++clipped;
          StoreSampleOf<double>(at, std::isnan(v) ? 0.0 : v);
        });
        break;
    }
  }
}

}  // namespace

SampleConverter::SampleConverter(SampleFormat from, OutputDepth to, bool dither, bool packed24)
    : from_(from), to_(to), dither_(dither), outbytes_(to == OutputDepth::Bits24 && !packed24 ? 4 : DepthBytes(to)) {}

Bytes SampleConverter::Convert(Bytes samples) {
  const auto inbytes = static_cast<std::size_t>(SampleBytes(from_));
  if (!partial_.empty()) {  // the rest of a sample split between calls
    const std::size_t take = std::min(inbytes - partial_.size(), samples.size());
    partial_.insert(partial_.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(take));
    samples = samples.subspan(take);
  }
  const std::size_t head = partial_.size() == inbytes ? 1 : 0;
  const std::size_t count = samples.size() / inbytes;
  out_.resize((head + count) * static_cast<std::size_t>(outbytes_));
  const bool packed24 = outbytes_ == 3;
  DispatchSample(from_, [&](auto zero) {
    using T = decltype(zero);
    if (head != 0) ConvertBlock<T>(partial_.data(), 1, to_, dither_, packed24, index_, out_.data(), clipped_);
    ConvertBlock<T>(samples.data(), count, to_, dither_, packed24, index_ + head, out_.data() + head * static_cast<std::size_t>(outbytes_), clipped_);
  });
  index_ += head + count;
  if (head != 0) partial_.clear();
  if (partial_.empty()) partial_.assign(samples.begin() + static_cast<std::ptrdiff_t>(count * inbytes), samples.end());
  return Bytes(out_.data(), out_.size());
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
  std::size_t framebytes = 2;  // a frame as handed on: to the sink, or to libsndfile
  SampleFormat from = SampleFormat::Int16;
  OutputDepth depth = OutputDepth::Bits16;
  bool dither = true;
  std::optional<SampleConverter> converter;  // none when the samples are handed on as they come
  enum class Carrier { Short, Int, Float, Double } carrier = Carrier::Short;  // libsndfile's type
  std::uint64_t taken = 0;  // sample bytes given to Write
  std::optional<std::uint64_t> announced;
  off_t start = 0;            // where the output begins on the descriptor
  bool rf64 = false;          // a WAV output written as RF64
  std::uint64_t written = 0;  // sample bytes written (as stored)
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

sf_count_t WritefOf(SNDFILE* file, const short* from, sf_count_t frames) { return sf_writef_short(file, from, frames); }
sf_count_t WritefOf(SNDFILE* file, const int* from, sf_count_t frames) { return sf_writef_int(file, from, frames); }
sf_count_t WritefOf(SNDFILE* file, const float* from, sf_count_t frames) { return sf_writef_float(file, from, frames); }
sf_count_t WritefOf(SNDFILE* file, const double* from, sf_count_t frames) { return sf_writef_double(file, from, frames); }

// Hands the whole frames of `bytes` (values of T, little-endian) to libsndfile, a chunk at a time.
template <class T>
bool EncodeFramesOf(State& s, Bytes bytes) {
  std::vector<T> chunk(std::min(bytes.size(), kChunkFrames * s.framebytes) / sizeof(T));
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t frames = std::min(kChunkFrames, (bytes.size() - at) / s.framebytes);
    const std::size_t count = frames * s.framebytes / sizeof(T);
    std::memcpy(chunk.data(), bytes.data() + at, sizeof(T) * count);
    if (WritefOf(s.file, chunk.data(), static_cast<sf_count_t>(frames)) != static_cast<sf_count_t>(frames)) {
      if (s.reason.empty()) s.reason = "cannot write: " + SndfileError(s.file);
      return false;
    }
    at += frames * s.framebytes;
  }
  return true;
}

bool EncodeFrames(State& s, Bytes bytes) {
  switch (s.carrier) {
    case State::Carrier::Int: return EncodeFramesOf<int>(s, bytes);
    case State::Carrier::Float: return EncodeFramesOf<float>(s, bytes);
    case State::Carrier::Double: return EncodeFramesOf<double>(s, bytes);
    case State::Carrier::Short: break;
  }
  return EncodeFramesOf<short>(s, bytes);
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
std::size_t HeaderBytes(const State& s) { return WavHeaderBytes(s.channels, s.depth) + s.list.size(); }
std::uint64_t SizesHold(const State& s) { return 0xFFFFFFFFull - (HeaderBytes(s) - 8); }
// The sample bytes a WAV output holds before it becomes RF64.
std::uint64_t WavLimit(const State& s) { return std::min(wavlimit, SizesHold(s)); }

ByteVector HeaderOf(const State& s, std::uint64_t databytes, bool rf64) {
  return MakeHeader(databytes, s.channels, s.rate, s.depth, Bytes(s.list), rf64);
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
  if (!fits && !s.target.seekable) {
    for (const std::size_t at : {std::size_t{4}, header.size() - 4}) std::memset(header.data() + at, 0xFF, 4);
    if (IsFloat(s.depth)) std::memset(header.data() + 12 + 8 + FmtBytes(s.channels, s.depth) + 8, 0xFF, 4);  // the fact chunk's count
  }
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
  const auto growth = static_cast<off_t>(Rf64HeaderBytes(s.channels, s.depth) - WavHeaderBytes(s.channels, s.depth));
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
  const SampleFormat from = state_->from;
  const OutputDepth depth = state_->depth;
  const bool dither = state_->dither;
  state_ = std::make_unique<State>();
  State& s = *state_;
  s.tags = std::move(tags);
  s.from = from;
  s.depth = depth;
  s.dither = dither;
  s.target = target;
  s.channels = channels;
  s.rate = rate;
  s.start = target.seekable ? std::max<off_t>(lseek(target.fd, 0, SEEK_CUR), 0) : 0;
  // A format that keeps no depth (Vorbis, Opus) takes the samples as they come.
  const bool keeps = format.sndfile == 0 || KeepsDepth(format.sndfile);
  const int stored = keeps ? DepthBytes(s.depth) : static_cast<int>(SampleBytes(from));
  s.announced = announced ? std::optional<std::uint64_t>(*announced / static_cast<std::uint64_t>(SampleBytes(from)) *
                                                         static_cast<std::uint64_t>(stored))
                          : std::nullopt;
  const bool sndfile = format.sndfile != 0 && !(IsWav16(format.sndfile) && WavRateFits(channels, rate, s.depth));
  if (keeps && (from != SampleFormat::Int16 || s.depth != OutputDepth::Bits16)) {
    // 24-bit samples go to libsndfile as 32-bit integers; the sink takes them as stored.
    s.converter.emplace(from, s.depth, dither, !sndfile);
    s.carrier = s.depth == OutputDepth::Bits16 ? State::Carrier::Short
                : s.depth == OutputDepth::Float ? State::Carrier::Float
                : s.depth == OutputDepth::Double ? State::Carrier::Double : State::Carrier::Int;
  } else if (!keeps) {
    s.carrier = from == SampleFormat::Int16 ? State::Carrier::Short : from == SampleFormat::Int32 ? State::Carrier::Int : State::Carrier::Double;
  }
  s.framebytes = static_cast<std::size_t>(s.converter ? s.converter->OutputBytes() : stored) * static_cast<std::size_t>(channels);
  if (format.sndfile == 0) return true;
  AudioFormat asked = format;
  if (keeps) asked.sndfile = (format.sndfile & ~SF_FORMAT_SUBMASK) | SubtypeOf(s.depth);
  SF_INFO check{};
  check.channels = channels;
  check.samplerate = rate;
  check.format = IsWav16(format.sndfile) ? (SF_FORMAT_WAV | SubtypeOf(s.depth)) : asked.sndfile;
  if (!sf_format_check(&check)) {
    reason = "cannot write " + format.extension + (keeps && s.depth != OutputDepth::Bits16 ? " of " + DepthWords(s.depth) + " samples" : "") +
             " with " + std::to_string(channels) + " channels at " + std::to_string(rate) + " Hz";
    return false;
  }
  if (!target.seekable && !WritableToPipe(format, reason)) return false;
  if (!sndfile) {
    s.mode = Mode::Wav;
    s.list = ListChunk(s.tags);
    if (StartWav(s)) return true;
    reason = s.reason;
    return false;
  }
  s.mode = Mode::Sndfile;
  s.headerlate = (format.sndfile & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC;
  return StartSndfile(s, asked, reason);
}

bool AudioWriter::Write(Bytes samples) {
  State& s = *state_;
  if (!s.reason.empty()) return false;
  s.taken += samples.size();
  const Bytes out = s.converter ? s.converter->Convert(samples) : samples;
  // A 24-bit sample goes to libsndfile in 4 bytes but is stored in 3.
  s.written += s.mode == Mode::Sndfile && s.converter ? out.size() / static_cast<std::size_t>(s.converter->OutputBytes()) *
                                                             static_cast<std::size_t>(DepthBytes(s.depth))
                                                       : out.size();
  return s.mode == Mode::Sndfile ? WriteSndfile(s, out) : s.SinkWrite(out);
}

void AudioWriter::SetSamples(SampleFormat from, OutputDepth to, bool dither) {
  state_->from = from;
  state_->depth = to;
  state_->dither = dither;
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
std::uint64_t AudioWriter::BytesWritten() const { return state_->taken; }
std::int64_t AudioWriter::ClippedSamples() const { return state_->converter ? state_->converter->Clipped() : 0; }
