/*
 * Gives an errno value a fixed ASCII name by a switch, returning string literals that need no
 * owner.
 */
#include "port/replace_file.h"

#include <cerrno>

namespace velmora {

const char* ErrnoName(int number) {
  switch (number) {
    case ENOENT:
      return "ENOENT";
    case EACCES:
      return "EACCES";
    case EPERM:
      return "EPERM";
    case EISDIR:
      return "EISDIR";
    case ENOTDIR:
      return "ENOTDIR";
    case ENOTEMPTY:
      return "ENOTEMPTY";
    case EEXIST:
      return "EEXIST";
    case EBUSY:
      return "EBUSY";
    case ENOSPC:
      return "ENOSPC";
    case EROFS:
      return "EROFS";
    case EXDEV:
      return "EXDEV";
    case EINVAL:
      return "EINVAL";
    case EMFILE:
      return "EMFILE";
    default:
      // Zero lands here too, so the name alone does not tell success from an unlisted error.
      return "OTHER";
  }
}

}  // namespace velmora
