// ProcessData with the progress lines that pcmstretch prints around it.
#pragma once

#include <cstdint>
#include <cstdio>

#include "sequence_processor.h"

// Prints "Sequence Processor..." and "This may take several minutes..." to `report`, runs
// ProcessData, and once every record was written prints "Processing complete...". Returns what
// ProcessData returned.
bool ReportedProcessData(std::FILE* report, Bytes databuffer, std::int32_t sequencelength, std::int32_t channels,
                         std::int64_t bsize, std::int32_t daverage, SampleWriter& outfile);
