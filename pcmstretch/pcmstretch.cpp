// pcmstretch: measures the mean level of the whole stream, cuts the stream into sequences that
// each end with the first frame rising above that level after one has fallen below it, and
// writes every sequence twice.
#include "pcmstretch_program.h"

int main(int argc, char** argv) { return pcmstretch::Main(argc, argv); }
