#include <windows.h>

#include "port/folder.h"

namespace velmora {

// The ANSI call, because std::fopen reads narrow names in the ANSI code page
// too (GBK on the hosts we serve).
bool MakeOneFolder(const char* name) {
  return name != nullptr && ::CreateDirectoryA(name, nullptr) != 0;
}

}  // namespace velmora
