// pcmbands: splits a recording into layers, one per level. Each level maps the cycle lengths of
// its stream, smooths the stream with a moving mean as wide as the local cycle, writes the result
// as the level's output file and what the smoothing took away as its cut file, and hands the
// output on as the next level's stream.
#include "pcmbands_program.h"

int main(int argc, char** argv) { return pcmbands::Main(argc, argv); }
