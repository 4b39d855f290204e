#include <windows.h>

#include "port/replace_file.h"

namespace velmora {

// The ANSI call, as std::fopen reads narrow names in the ANSI code page.
// std::rename refuses an existing target here.
bool ReplaceFileNow(const char* from, const char* to) {
  return from != nullptr && to != nullptr &&
         ::MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

}  // namespace velmora
