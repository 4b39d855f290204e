#include <windows.h>

#include "port/append_file.h"

namespace velmora {

bool AppendFile::Open(const char* name, int* error) {
  Close();
  if (name == nullptr) {
    *error = ERROR_INVALID_NAME;
    return false;
  }
  // The ANSI call, as std::fopen takes narrow names in the ANSI code page.
  // Append rights alone: every write lands at the end of the file.
  HANDLE handle = ::CreateFileA(name, FILE_APPEND_DATA | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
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

const char* FileErrorName(int error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return "ERROR_FILE_NOT_FOUND";
    case ERROR_PATH_NOT_FOUND:
      return "ERROR_PATH_NOT_FOUND";
    case ERROR_TOO_MANY_OPEN_FILES:
      return "ERROR_TOO_MANY_OPEN_FILES";
    case ERROR_ACCESS_DENIED:
      return "ERROR_ACCESS_DENIED";
    case ERROR_INVALID_HANDLE:
      return "ERROR_INVALID_HANDLE";
    case ERROR_NOT_ENOUGH_MEMORY:
      return "ERROR_NOT_ENOUGH_MEMORY";
    case ERROR_WRITE_PROTECT:
      return "ERROR_WRITE_PROTECT";
    case ERROR_WRITE_FAULT:
      return "ERROR_WRITE_FAULT";
    case ERROR_SHARING_VIOLATION:
      return "ERROR_SHARING_VIOLATION";
    case ERROR_LOCK_VIOLATION:
      return "ERROR_LOCK_VIOLATION";
    case ERROR_HANDLE_DISK_FULL:
      return "ERROR_HANDLE_DISK_FULL";
    case ERROR_FILE_EXISTS:
      return "ERROR_FILE_EXISTS";
    case ERROR_INVALID_PARAMETER:
      return "ERROR_INVALID_PARAMETER";
    case ERROR_DISK_FULL:
      return "ERROR_DISK_FULL";
    case ERROR_INVALID_NAME:
      return "ERROR_INVALID_NAME";
    case ERROR_ALREADY_EXISTS:
      return "ERROR_ALREADY_EXISTS";
    case ERROR_FILENAME_EXCED_RANGE:
      return "ERROR_FILENAME_EXCED_RANGE";
    case ERROR_DIRECTORY:
      return "ERROR_DIRECTORY";
    default:
      return "UNKNOWN";
  }
}

}  // namespace velmora
