// The stretcher's kernel: ProcessData cuts the stream into sequences at the level and writes every
// sequence twice through a SampleWriter; ReportedProcessData prints the progress lines around it.
#pragma once

#include "sequence_processor.h"
#include "sequence_report.h"
