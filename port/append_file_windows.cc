#include <windows.h>

#include <atomic>

#include "port/append_file.h"
#include "port/disk_file_windows.h"

namespace velmora {
namespace {

std::atomic<bool> g_any_file{false};

}  // namespace

void SetAppendToAnyFileForTesting(bool any) { g_any_file.store(any); }

bool AppendFile::Open(const char* name, int* error) {
  Close();
  // Append rights alone: every write lands at the end of the file. A link at
  // the name is refused, not followed: a log is never written into another
  // file.
  HANDLE handle = OpenDiskFile(name, FILE_APPEND_DATA | SYNCHRONIZE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_ALWAYS,
                               false, g_any_file.load());
  if (handle == INVALID_HANDLE_VALUE) {
    *error = static_cast<int>(::GetLastError());
    return false;
  }
  file_ = handle;
  return true;
}

bool AppendFile::Write(const char* data, size_t size, int* error) {
  if (file_ == nullptr) {
    *error = ERROR_INVALID_HANDLE;
    return false;
  }
  while (size > 0) {
    const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD written = 0;
    if (::WriteFile(static_cast<HANDLE>(file_), data, chunk, &written, nullptr) == 0) {
      *error = static_cast<int>(::GetLastError());
      return false;
    }
    if (written == 0) {
      *error = ERROR_DISK_FULL;
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}

void AppendFile::Close() {
  if (file_ == nullptr) return;
  (void)::CloseHandle(static_cast<HANDLE>(file_));
  file_ = nullptr;
}

}  // namespace velmora
