/*
 * Pairs the calling thread's errno with a name found by a linear search of a constant table. The
 * names are string literals, so an OsError can be copied and kept freely, with nothing to release.
 */
#include <cerrno>

#include "port/os_error.h"

namespace velmora {
namespace {

struct Named {
  int number;
  const char* name;
};

// The errors a file call can give; the rest are "unknown" with their number.
constexpr Named kNames[] = {
    {EPERM, "EPERM"},   {ENOENT, "ENOENT"},       {EINTR, "EINTR"},
    {EIO, "EIO"},       {EBADF, "EBADF"},         {EAGAIN, "EAGAIN"},
    {ENOMEM, "ENOMEM"}, {EACCES, "EACCES"},       {EBUSY, "EBUSY"},
    {EEXIST, "EEXIST"}, {EXDEV, "EXDEV"},         {ENOTDIR, "ENOTDIR"},
    {EISDIR, "EISDIR"}, {EINVAL, "EINVAL"},       {ENFILE, "ENFILE"},
    {EMFILE, "EMFILE"}, {ETXTBSY, "ETXTBSY"},     {EFBIG, "EFBIG"},
    {ENOSPC, "ENOSPC"}, {EROFS, "EROFS"},         {ENAMETOOLONG, "ENAMETOOLONG"},
    {ELOOP, "ELOOP"},   {ENOTEMPTY, "ENOTEMPTY"}, {EDQUOT, "EDQUOT"},
    {ESTALE, "ESTALE"}, {ENXIO, "ENXIO"},
};

}  // namespace

const char* OsErrorName(int number) {
  for (const Named& n : kNames) {
    if (n.number == number) return n.name;
  }
  return "unknown";
}

OsError LastOsError() {
  // Copied once, so that the number and the name come from the same value even if errno changes
  // afterwards.
  const int number = errno;
  return OsError{number, OsErrorName(number)};
}

void SetLastOsErrorForTesting(int number) { errno = number; }

}  // namespace velmora
