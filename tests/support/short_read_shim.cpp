// A library that tests preload into a program (LD_PRELOAD) to make the reads of one file come up
// short: reads of the file whose name ends in "/" + $PCM_SHORT_READ stop one byte before its end.
// That is the only way to see, end to end, what a program does when a read delivers fewer bytes
// than the file's size, which no ordinary file does.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using ReadFunction = ssize_t (*)(int, void*, size_t);

bool IsTarget(int fd) {
  const char* target = std::getenv("PCM_SHORT_READ");
  if (target == nullptr || *target == '\0') return false;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char path[4096];
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return false;
  path[n] = '\0';
  const std::size_t pathlength = static_cast<std::size_t>(n), targetlength = std::strlen(target);
  return pathlength > targetlength && path[pathlength - targetlength - 1] == '/' &&
         std::strcmp(path + pathlength - targetlength, target) == 0;
}

}  // namespace

extern "C" ssize_t read(int fd, void* into, size_t count) {
  static const auto real = reinterpret_cast<ReadFunction>(dlsym(RTLD_NEXT, "read"));
  if (IsTarget(fd)) {
    struct stat st {};
    const off_t place = lseek(fd, 0, SEEK_CUR);
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && place >= 0) {
      const off_t limit = st.st_size - 1;
      if (place >= limit) return 0;
      if (static_cast<off_t>(count) > limit - place) count = static_cast<size_t>(limit - place);
    }
  }
  return real(fd, into, count);
}
