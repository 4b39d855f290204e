#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "port/regular_file.h"

namespace velmora {

std::FILE* OpenRegularFileForReading(const char* name) {
  if (name == nullptr) return nullptr;
  // Looked at before it is opened: opening a FIFO waits for a writer, and
  // opening a device may act on it.
  struct stat status {};
  if (::stat(name, &status) != 0 || !S_ISREG(status.st_mode)) return nullptr;
  // Without blocking all the same, for a name replaced meanwhile.
  const int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    (void)::close(fd);
    return nullptr;
  }
  // A regular file reads the same either way; cleared to read plainly.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags != -1) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) (void)::close(fd);
  return file;
}

bool NameExists(const char* name) {
  struct stat status {};
  return name != nullptr && ::stat(name, &status) == 0;
}

}  // namespace velmora
