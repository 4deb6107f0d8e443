// The stretcher's kernel: StretchProcessor cuts a stream fed in blocks into sequences at the level
// and writes every sequence twice through a SampleWriter; ProcessData feeds it a whole stream;
// ReportedProcessData prints the progress lines around that.
#pragma once

#include "sequence_processor.h"
#include "sequence_report.h"
#include "stretch_processor.h"
