// The names a run derives from its inputs' names: one rule each, for a single run and a batch.
#pragma once

#include <string>

// The last part of a path ("a.wav" of "in/a.wav").
std::string LeafOf(const std::string& path);
// A name without its extension, the folder kept ("in/a" of "in/a.wav"); a leaf that starts with its
// only dot (".raw") has no extension.
std::string WithoutExtension(const std::string& path);
// `dir` and `leaf` joined by one slash.
std::string Joined(std::string dir, const std::string& leaf);
// The folder of an input's layers when no --out-dir is given: beside it, "in/a.bands" of "in/a.wav".
std::string LayerFolderBeside(const std::string& input);
// The folder of an input's layers inside `outdir`: "outdir/a.bands" of "in/a.wav".
std::string LayerFolderIn(const std::string& outdir, const std::string& input);
