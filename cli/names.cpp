/*
 * Derives output names from input names by text alone, never consulting the file system.
 */
#include "names.h"

std::string LeafOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string WithoutExtension(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  const std::size_t leaf = slash == std::string::npos ? 0 : slash + 1;
  // A dot that opens the leaf or sits in a folder name starts no extension: .wav and a.b/c stay
  // whole.
  return dot != std::string::npos && dot > leaf ? path.substr(0, dot) : path;
}

std::string Joined(std::string dir, const std::string& leaf) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // The loop leaves a lone slash, so the root gives /a.wav, not //a.wav.
  return dir == "/" ? dir + leaf : dir + "/" + leaf;
}

std::string LayerFolderBeside(const std::string& input) { return WithoutExtension(input) + ".bands"; }

std::string LayerFolderIn(const std::string& outdir, const std::string& input) {
  return Joined(outdir, WithoutExtension(LeafOf(input)) + ".bands");
}
