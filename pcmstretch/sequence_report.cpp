/*
 * Frames a ProcessData run with progress text on the caller's stream; a failed run returns early,
 * leaving the completion line unprinted.
 */
#include "sequence_report.h"

bool ReportedProcessData(std::FILE* report, Bytes databuffer, std::int32_t sequencelength, std::int32_t channels,
                         std::int64_t bsize, std::int32_t daverage, SampleWriter& outfile) {
  std::fputs("Sequence Processor...\nThis may take several minutes...\n", report);
  if (!ProcessData(databuffer, sequencelength, channels, bsize, daverage, outfile)) return false;
  std::fputs("Processing complete...\n", report);
  return true;
}
