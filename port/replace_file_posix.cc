#include <cerrno>
#include <cstdio>

#include "port/replace_file.h"

namespace velmora {

// A POSIX rename replaces its target in one step.
ReplaceError ReplaceFileNow(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return {EINVAL, "EINVAL"};
  if (std::rename(from, to) == 0) return {};
  const int e = errno;
  return {e, ErrnoName(e)};
}

}  // namespace velmora
