/*
 * Pairs the calling thread's last-error code with a name found by a linear search of a constant
 * table. The test setter writes the same per-thread code that LastOsError reads, so a value set
 * there is read back only if no system call on that thread replaces it in between.
 */
#include <windows.h>

#include "port/os_error.h"

namespace velmora {
namespace {

struct Named {
  DWORD number;
  const char* name;
};

// The errors a file call can give; the rest are "unknown" with their number.
constexpr Named kNames[] = {
    {ERROR_FILE_NOT_FOUND, "ERROR_FILE_NOT_FOUND"},
    {ERROR_PATH_NOT_FOUND, "ERROR_PATH_NOT_FOUND"},
    {ERROR_TOO_MANY_OPEN_FILES, "ERROR_TOO_MANY_OPEN_FILES"},
    {ERROR_ACCESS_DENIED, "ERROR_ACCESS_DENIED"},
    {ERROR_INVALID_HANDLE, "ERROR_INVALID_HANDLE"},
    {ERROR_NOT_ENOUGH_MEMORY, "ERROR_NOT_ENOUGH_MEMORY"},
    {ERROR_OUTOFMEMORY, "ERROR_OUTOFMEMORY"},
    {ERROR_WRITE_PROTECT, "ERROR_WRITE_PROTECT"},
    {ERROR_NOT_READY, "ERROR_NOT_READY"},
    {ERROR_WRITE_FAULT, "ERROR_WRITE_FAULT"},
    {ERROR_SHARING_VIOLATION, "ERROR_SHARING_VIOLATION"},
    {ERROR_LOCK_VIOLATION, "ERROR_LOCK_VIOLATION"},
    {ERROR_HANDLE_DISK_FULL, "ERROR_HANDLE_DISK_FULL"},
    {ERROR_NETNAME_DELETED, "ERROR_NETNAME_DELETED"},
    {ERROR_FILE_EXISTS, "ERROR_FILE_EXISTS"},
    {ERROR_INVALID_PARAMETER, "ERROR_INVALID_PARAMETER"},
    {ERROR_DISK_FULL, "ERROR_DISK_FULL"},
    {ERROR_INVALID_NAME, "ERROR_INVALID_NAME"},
    {ERROR_DIR_NOT_EMPTY, "ERROR_DIR_NOT_EMPTY"},
    {ERROR_ALREADY_EXISTS, "ERROR_ALREADY_EXISTS"},
    {ERROR_FILENAME_EXCED_RANGE, "ERROR_FILENAME_EXCED_RANGE"},
    {ERROR_DIRECTORY, "ERROR_DIRECTORY"},
    {ERROR_USER_MAPPED_FILE, "ERROR_USER_MAPPED_FILE"},
    {ERROR_BAD_FILE_TYPE, "ERROR_BAD_FILE_TYPE"},
};

}  // namespace

const char* OsErrorName(int number) {
  for (const Named& n : kNames) {
    // Undoes the cast to int in LastOsError: a code above 0x7FFFFFFF arrives here negative and
    // turns back into the same DWORD, as -1 does into 0xFFFFFFFF. It also keeps the comparison
    // unsigned on both sides.
    if (n.number == static_cast<DWORD>(number)) return n.name;
  }
  return "unknown";
}

OsError LastOsError() {
  // Read before anything else, since a later system call may overwrite the code.
  const int number = static_cast<int>(::GetLastError());
  return OsError{number, OsErrorName(number)};
}

void SetLastOsErrorForTesting(int number) { ::SetLastError(static_cast<DWORD>(number)); }

}  // namespace velmora
