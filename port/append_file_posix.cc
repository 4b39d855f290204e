#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "port/append_file.h"
#include "port/regular_open_posix.h"

namespace velmora {
namespace {

std::atomic<bool> g_any_file{false};

}  // namespace

void SetAppendToAnyFileForTesting(bool any) { g_any_file.store(any); }

bool AppendFile::Open(const char* name, int* error) {
  Close();
  errno = 0;
  // A link at the name is refused, not followed: a log is never written into
  // another file.
  const int fd = name != nullptr ? OpenRegular(name, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW,
                                               g_any_file.load())
                                 : -1;
  std::FILE* file = fd >= 0 ? ::fdopen(fd, "ab") : nullptr;
  if (file == nullptr) {
    *error = errno != 0 ? errno : ENOENT;
    if (fd >= 0) (void)::close(fd);
    return false;
  }
  // Unbuffered: a failed write leaves nothing behind to be written twice.
  (void)std::setvbuf(file, nullptr, _IONBF, 0);
  file_ = file;
  return true;
}

bool AppendFile::Write(const char* data, size_t size, int* error) {
  std::FILE* const file = static_cast<std::FILE*>(file_);
  if (file == nullptr) {
    *error = EBADF;
    return false;
  }
  if (size == 0) return true;
  errno = 0;
  if (std::fwrite(data, 1, size, file) == size && std::fflush(file) == 0) return true;
  *error = errno != 0 ? errno : EIO;
  std::clearerr(file);
  return false;
}

void AppendFile::Close() {
  if (file_ == nullptr) return;
  // Nothing is left to do about a file that cannot be closed.
  (void)std::fclose(static_cast<std::FILE*>(file_));
  file_ = nullptr;
}

}  // namespace velmora
