// pcmgain: evens out the loudness of a byte range of a recording, multiplying every sample by the
// ratio of the file's mean magnitude to the mean magnitude around the sample, measured over a
// block whose width shrinks as the levelling amplitude grows.
#include "pcmgain_program.h"

int main(int argc, char** argv) { return pcmgain::Main(argc, argv); }
