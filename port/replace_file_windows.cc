#include <windows.h>

#include "port/replace_file.h"

namespace velmora {
namespace {

const char* ErrorName(DWORD e) {
  switch (e) {
    case ERROR_FILE_NOT_FOUND:
      return "ERROR_FILE_NOT_FOUND";
    case ERROR_PATH_NOT_FOUND:
      return "ERROR_PATH_NOT_FOUND";
    case ERROR_ACCESS_DENIED:
      return "ERROR_ACCESS_DENIED";
    case ERROR_SHARING_VIOLATION:
      return "ERROR_SHARING_VIOLATION";
    case ERROR_LOCK_VIOLATION:
      return "ERROR_LOCK_VIOLATION";
    case ERROR_DISK_FULL:
      return "ERROR_DISK_FULL";
    case ERROR_WRITE_PROTECT:
      return "ERROR_WRITE_PROTECT";
    default:
      return "OTHER";
  }
}

}  // namespace

// The ANSI call, as std::fopen reads narrow names in the ANSI code page.
// std::rename refuses an existing target here.
ReplaceError ReplaceFileNow(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return {ERROR_INVALID_PARAMETER, "ERROR_INVALID_PARAMETER"};
  if (::MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0) return {};
  const DWORD e = ::GetLastError();
  return {static_cast<int>(e), ErrorName(e)};
}

}  // namespace velmora
