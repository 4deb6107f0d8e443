// What a replaced file keeps of the old one: its extended attributes (the POSIX access control
// lists among them), its owner and its group, and its permission bits.
#pragma once

#include <sys/stat.h>

#include <string>

// Gives the new file open as `fd` what the old file open as `oldfd` (whose status is `old`) has:
// first its extended attributes, while the new file is still the runner's own, then its owner and
// its group, each on its own so that the group is kept where the owner cannot be, then its
// permission bits. Whatever cannot be given is left as the new file has it; the result names it
// as the text of one note ("the owner could not be kept"), or is "" when everything was kept.
std::string KeepWhatCanBeKept(int fd, int oldfd, const struct stat& old);
