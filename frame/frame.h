// The frame every program and kernel stands on. For the kernels:
//   raw.h          the RAW sample: Bytes, SampleAt / LoadSample / StoreSample, Low16
//   sink.h         ByteSink and SampleWriter, the one buffered writer every transform writes through
//   sample_reader.h  ByteSource and SampleReader, the one buffered reader of a stream written before
//   window_mean.h  DataAverage (the window mean), ExactQuotient / ExactDivider, float conversions
//   frame_scan.h   frame means, 64-at-a-time comparison to bit masks, the carry chain across them
//   mean_report.h  ReportedDataAverage: the window mean with its progress lines
// For the programs: tool.h (texts, exit codes, loading), options.h, file.h, run.h.
#pragma once

#include "frame_scan.h"
#include "mean_report.h"
#include "raw.h"
#include "sample_reader.h"
#include "sink.h"
#include "window_mean.h"
