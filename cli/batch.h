// pcmsuite's commands over several inputs in one run: each input's command runs on its own, as a
// run of that file alone would, several files side by side on threads; a file that fails has its
// own error line and the others go on; a summary line ends the run.
//
//   pcmsuite smooth --width 2ms --out-dir soft/ a.wav b.flac   soft/a.wav, soft/b.flac
//   pcmsuite bands --levels 3 --out-dir layers/ a.wav b.wav     layers/a.bands/, layers/b.bands/
#pragma once

#include <string>
#include <vector>

#include "commands.h"
#include "file.h"

// Places the file names of a command line: for smooth, detail, gain and stretch INPUT OUTPUT, or
// with --out-dir any number of inputs; for bands one input (its layers as before) or several.
// Throws UsageError for a count that fits neither form.
void PlaceFiles(CommandSettings& s, const std::vector<std::string>& files);

// Whether the settings name a run over several files (PlaceFiles put them in `inputs`).
bool IsBatch(const CommandSettings& s);

// Where the run writes each input, in the order of the inputs: the output file of a transform,
// or the layer folder of bands (DIR/<stem>.bands, or <stem>.bands beside the input).
std::vector<std::string> BatchOutputs(const CommandSettings& s);

// Refuses, before anything is read or created, a run whose inputs include standard input or
// whose two inputs would be written to one name. Throws UsageError.
void CheckBatch(const CommandSettings& s);

// The files run side by side by default: the cores this process may run on.
int DefaultJobs();

// Runs every input; returns 0 when all were done, else 1.
int RunBatch(const CommandSettings& s, FileIo& io = SystemIo());
