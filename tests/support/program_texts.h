// The fixed texts each program of the suite prints: its banner, and its usage text as it follows
// the program's path on the error stream.
#pragma once

#include <string>

// The three banner lines `program` prints first on standard output.
std::string Banner(const std::string& program);

// The usage text `program` prints after its own path: " usage:\n" and the option lines.
std::string Usage(const std::string& program);
