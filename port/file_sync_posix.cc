#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "port/file_sync.h"

namespace velmora {

bool FlushFileToDisk(std::FILE* file) {
  if (file == nullptr || std::fflush(file) != 0) return false;
  if (::fsync(::fileno(file)) != 0) return false;
  NotifyFileStep(FileStep::kFileToDisk, nullptr);
  return true;
}

// No open file refuses a POSIX rename: nothing to wait for.
bool RenameReplacing(const char* from, const char* to, std::chrono::milliseconds) {
  if (from == nullptr || to == nullptr || std::rename(from, to) != 0) return false;
  NotifyFileStep(FileStep::kRename, to);
  return true;
}

// A file system that cannot sync a folder says EINVAL: it offers nothing more
// to wait for, so the rename stands as it is.
bool FlushFolderToDisk(const char* folder) {
  if (folder == nullptr) return false;
  const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
  (void)::close(fd);  // read only: nothing is lost when closing fails
  if (!synced) return false;
  NotifyFileStep(FileStep::kFolderToDisk, folder);
  return true;
}

}  // namespace velmora
