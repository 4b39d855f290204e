#include <io.h>

#include "port/file_sync.h"

namespace velmora {

bool FlushFileToDisk(std::FILE* file) {
  if (file == nullptr || std::fflush(file) != 0) return false;
  return ::_commit(::_fileno(file)) == 0;
}

}  // namespace velmora
