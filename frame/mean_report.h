// The window mean with the progress lines a program prints around it.
#pragma once

#include <cstdint>
#include <cstdio>

#include "window_mean.h"

// Prints "Sequence Analyser..." to `report`, takes DataAverageAndTotal, and where a sum was formed
// prints "Total numerical value: <total>" and "Average Calculated: <mean>". Returns the mean.
std::int32_t ReportedDataAverage(std::FILE* report, Bytes data, std::int64_t start, std::int32_t sequencelength,
                                 std::int64_t bsize, MeanKind kind = MeanKind::Plain);
