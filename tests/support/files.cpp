/*
 * Gives tests a scratch directory, whole-file reading and writing, conversion between samples and
 * little-endian bytes, and random streams to feed in. Bytes travel as a ByteVector throughout, so
 * a stream can be generated, written, read back and compared without conversion.
 */
#include "files.h"

#include <dirent.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

TempDir::TempDir() {
  // mkdtemp replaces the X's in place, so it needs a writable string, which afterwards holds the
  // real path.
  std::string pattern = (std::filesystem::temp_directory_path() / "pcmtest-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error code, a failed removal is reported there instead of thrown out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void WriteFileBytes(const std::string& path, const ByteVector& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Read in blocks: a byte-by-byte stream iterator took most of a test's time on files of a few MiB
// under AddressSanitizer.
ByteVector ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  ByteVector bytes;
  std::vector<char> block(1 << 16);
  // The last block is usually short, which makes read fail although bytes arrived; gcount catches
  // that. A file of 70000 bytes comes as 65536 and then 4464. A file that cannot be opened gives
  // an empty vector.
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0)
    bytes.insert(bytes.end(), block.begin(), block.begin() + in.gcount());
  return bytes;
}

bool FileExists(const std::string& path) {
  // lstat does not follow links, so a symbolic link counts as existing even when its target is
  // gone.
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

ByteVector Raw(const std::vector<std::int16_t>& samples) {
  ByteVector bytes;
  bytes.reserve(2 * samples.size());
  for (const std::int16_t sample : samples) {
    // Going through unsigned keeps the shift free of the sign: -2 is 0xFFFE and becomes FE, FF.
    const auto bits = static_cast<std::uint16_t>(sample);
    bytes.push_back(static_cast<std::uint8_t>(bits & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(bits >> 8));
  }
  return bytes;
}

std::vector<std::int16_t> Samples(const ByteVector& bytes) {
  std::vector<std::int16_t> samples;
  samples.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    samples.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[i] | (bytes[i + 1] << 8))));
  return samples;
}

ByteVector RandomStream(std::mt19937& rng, std::size_t size) {
  ByteVector bytes(size);
  std::uniform_int_distribution<int> style(0, 3);
  std::uniform_int_distribution<int> runlength(1, 40);
  std::size_t i = 0;
  while (i < size) {
    const int kind = style(rng);
    // A run is 1 to 40 samples of one style, cut at the end of the stream. Runs start on even
    // bytes, so an odd i is the high byte of a sample: small values lie in -256..255, extreme ones
    // in -32768..-32513 or 32512..32767.
    const std::size_t end = std::min(size, i + 2 * static_cast<std::size_t>(runlength(rng)));
    for (; i < end; ++i) {
      switch (kind) {
        case 0: bytes[i] = 0; break;                                                     // silence
        case 1: bytes[i] = (i & 1) ? static_cast<std::uint8_t>(rng() & 1 ? 0xFF : 0) : static_cast<std::uint8_t>(rng()); break;  // small
        case 2: bytes[i] = (i & 1) ? static_cast<std::uint8_t>(rng() & 1 ? 0x80 : 0x7F) : static_cast<std::uint8_t>(rng()); break;  // extreme
        default: bytes[i] = static_cast<std::uint8_t>(rng()); break;                    // anything
      }
    }
  }
  return bytes;
}

std::set<std::string> Listing(const std::string& dir) {
  std::set<std::string> names;
  // A folder that cannot be opened gives an empty set, while one that can holds at least the dot
  // entries.
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d)) names.insert(e->d_name);
    closedir(d);
  }
  return names;
}
