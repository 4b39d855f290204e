#include <cstdio>

#include "port/replace_file.h"

namespace velmora {

// A POSIX rename replaces its target in one step.
bool ReplaceFileNow(const char* from, const char* to) {
  return from != nullptr && to != nullptr && std::rename(from, to) == 0;
}

}  // namespace velmora
