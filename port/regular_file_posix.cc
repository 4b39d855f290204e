#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "port/regular_file.h"
#include "port/regular_open_posix.h"

namespace velmora {

int OpenRegular(const char* name, int flags, bool any_kind) {
  const int fd = ::open(name, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  struct stat status {};
  const bool looked = ::fstat(fd, &status) == 0;
  if (!looked || (!S_ISREG(status.st_mode) && !any_kind)) {
    // ENXIO is what the open itself says of a FIFO without a reader or of a
    // socket: every kind that is no regular file reads alike.
    const int error = looked ? ENXIO : errno;
    (void)::close(fd);
    errno = error;
    return -1;
  }
  // A regular file never blocks anyway; cleared so that reads and writes are
  // plain (blocking) ones whatever it is.
  const int now = ::fcntl(fd, F_GETFL);
  if (now != -1) (void)::fcntl(fd, F_SETFL, now & ~O_NONBLOCK);
  return fd;
}

std::FILE* OpenRegularFileForReading(const char* name) {
  if (name == nullptr) return nullptr;
  // Looked at before it is opened: opening a device may act on it.
  struct stat status {};
  if (::stat(name, &status) != 0 || !S_ISREG(status.st_mode)) return nullptr;
  // Checked again on the handle, for a name replaced meanwhile.
  const int fd = OpenRegular(name, O_RDONLY);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) (void)::close(fd);
  return file;
}

std::FILE* CreateRegularFile(const char* name) {
  if (name == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  // Unlinking removes a link itself, never its target, and a FIFO without
  // opening it.
  const int removed = ::unlink(name) == 0 || errno == ENOENT ? 0 : errno;
  // Exclusive creation neither follows a link nor opens what is there: one
  // planted since the unlink is refused.
  const int fd = OpenRegular(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW);
  if (fd < 0) {
    // EEXIST says less than why the name could not be freed (EISDIR, EACCES).
    if (errno == EEXIST && removed != 0) errno = removed;
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    const int error = errno;
    (void)::close(fd);
    (void)::unlink(name);
    errno = error;
  }
  return file;
}

bool NameExists(const char* name) {
  struct stat status {};
  return name != nullptr && ::stat(name, &status) == 0;
}

}  // namespace velmora
