#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "port/regular_file.h"

namespace velmora {

// There are no FIFOs in the file system here, but the name may be a folder
// (which CreateFile refuses without backup semantics) or a device such as CON
// or COM1 (which opens at once and shows as no disk file).
std::FILE* OpenRegularFileForReading(const char* name) {
  if (name == nullptr) return nullptr;
  // The ANSI call, as std::fopen takes narrow names in the ANSI code page.
  HANDLE handle =
      ::CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(handle) != FILE_TYPE_DISK || ::GetFileInformationByHandle(handle, &info) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    (void)::CloseHandle(handle);
    return nullptr;
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (fd == -1) {
    (void)::CloseHandle(handle);
    return nullptr;
  }
  std::FILE* file = ::_fdopen(fd, "rb");
  if (file == nullptr) (void)::_close(fd);  // and with it the handle
  return file;
}

bool NameExists(const char* name) {
  return name != nullptr && ::GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace velmora
