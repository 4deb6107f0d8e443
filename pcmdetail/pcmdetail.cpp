// pcmdetail: writes every sample of a byte range minus the local mean of the samples around it
// over a given width, removing cycles longer than that width.
#include "pcmdetail_program.h"

int main(int argc, char** argv) { return pcmdetail::Main(argc, argv); }
