#include <windows.h>

#include "port/replace_file.h"

namespace velmora {

// The ANSI call, as std::fopen reads narrow names in the ANSI code page.
// std::rename refuses an existing target here.
OsError ReplaceFileNow(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) {
    return {ERROR_INVALID_PARAMETER, OsErrorName(ERROR_INVALID_PARAMETER)};
  }
  if (::MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0) return {};
  return LastOsError();
}

}  // namespace velmora
