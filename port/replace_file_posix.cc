#include <cerrno>
#include <cstdio>

#include "port/replace_file.h"

namespace velmora {

// A POSIX rename replaces its target in one step.
OsError ReplaceFileNow(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return {EINVAL, OsErrorName(EINVAL)};
  if (std::rename(from, to) == 0) return {};
  return LastOsError();
}

}  // namespace velmora
