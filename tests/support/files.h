// Files and sample streams for tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <random>
#include <set>
#include <string>
#include <vector>

using ByteVector = std::vector<std::uint8_t>;

// A temporary directory, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFileBytes(const std::string& path, const ByteVector& bytes);
ByteVector ReadFileBytes(const std::string& path);
bool FileExists(const std::string& path);

// Little-endian bytes of the samples, and back (an odd last byte is dropped).
ByteVector Raw(const std::vector<std::int16_t>& samples);
std::vector<std::int16_t> Samples(const ByteVector& bytes);

// A random stream of `size` bytes: runs of silence, small and full-scale values, so that both
// zero and extreme samples turn up.
ByteVector RandomStream(std::mt19937& rng, std::size_t size);

// The names in a folder (with "." and "..").
std::set<std::string> Listing(const std::string& dir);
