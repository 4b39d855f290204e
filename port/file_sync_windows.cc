#include <io.h>
#include <windows.h>

#include "port/file_sync.h"

namespace velmora {

bool FlushFileToDisk(std::FILE* file) {
  if (file == nullptr || std::fflush(file) != 0) return false;
  return ::_commit(::_fileno(file)) == 0;
}

// The ANSI call, because std::fopen reads narrow names in the ANSI code page
// too (GBK on the hosts we serve). std::rename refuses an existing target
// here, and the write-through flag returns only once the new name is on disk.
bool RenameReplacing(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return false;
  return ::MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

}  // namespace velmora
