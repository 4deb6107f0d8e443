// pcmsmooth: replaces every sample of a byte range by the local mean of the samples around it
// over a given width, flattening cycles shorter than that width.
#include "pcmsmooth_program.h"

int main(int argc, char** argv) { return pcmsmooth::Main(argc, argv); }
