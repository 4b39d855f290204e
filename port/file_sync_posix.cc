#include <unistd.h>

#include <cstdio>

#include "port/file_sync.h"

namespace velmora {

bool FlushFileToDisk(std::FILE* file) {
  if (file == nullptr || std::fflush(file) != 0) return false;
  return ::fsync(::fileno(file)) == 0;
}

bool RenameReplacing(const char* from, const char* to) {
  return from != nullptr && to != nullptr && std::rename(from, to) == 0;
}

}  // namespace velmora
