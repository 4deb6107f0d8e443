/*
 * Wraps the window mean in progress lines: the opening line comes before the calculation, and the
 * mean is returned even when no sum was formed.
 */
#include "mean_report.h"

std::int32_t ReportedDataAverage(std::FILE* report, Bytes data, std::int64_t start, std::int32_t sequencelength,
                                 std::int64_t bsize, MeanKind kind) {
  std::fputs("Sequence Analyser...\n", report);
  const MeanAndTotal result = DataAverageAndTotal(data, start, sequencelength, bsize, kind);
  if (result.summed) {
    std::fprintf(report, "Total numerical value: %f\n", result.total);
    std::fprintf(report, "Average Calculated: %d\n", result.mean);
  }
  return result.mean;
}
