#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "port/disk_file_windows.h"
#include "port/regular_file.h"

namespace velmora {

namespace {

// A reparse point that stands for another name (a symbolic link, a junction,
// a mount point). Others (a deduplicated or cloud file) are the file itself.
bool IsLink(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  return ::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof(tag)) == 0 ||
         IsReparseTagNameSurrogate(tag.ReparseTag);
}

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// Whether `handle` is a disk file and no folder, with its identity in *info.
bool IsDiskFile(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info) {
  return ::GetFileType(handle) == FILE_TYPE_DISK &&
         ::GetFileInformationByHandle(handle, info) != 0 &&
         (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

HANDLE Refuse(HANDLE handle) {
  (void)::CloseHandle(handle);
  ::SetLastError(ERROR_BAD_FILE_TYPE);
  return INVALID_HANDLE_VALUE;
}

}  // namespace

HANDLE OpenDiskFile(const char* name, DWORD access, DWORD share, DWORD disposition,
                    bool follow_links, bool any_kind) {
  if (name == nullptr) {
    ::SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE handle = ::CreateFileA(name, access, share, nullptr, disposition, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE || any_kind) return handle;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!IsDiskFile(handle, &info)) return Refuse(handle);
  if (follow_links || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return handle;
  if (IsLink(handle)) return Refuse(handle);
  // A reparse point that is the file itself is read and written through its
  // filter, so it is opened again the usual way; a link put in its place
  // meanwhile would be followed, so only the same file is kept.
  HANDLE usual =
      ::CreateFileA(name, access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (usual == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    (void)::CloseHandle(handle);
    ::SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  BY_HANDLE_FILE_INFORMATION again{};
  const bool same = IsDiskFile(usual, &again) && SameFile(info, again);
  (void)::CloseHandle(handle);
  return same ? usual : Refuse(usual);
}

namespace {

// A C stream over `handle`, which it then owns; null (the handle closed) when
// none could be made.
std::FILE* StreamOf(HANDLE handle, int flags, const char* mode) {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
  if (fd == -1) {
    (void)::CloseHandle(handle);
    ::SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return nullptr;
  }
  std::FILE* file = ::_fdopen(fd, mode);
  if (file == nullptr) {
    (void)::_close(fd);  // and with it the handle
    ::SetLastError(ERROR_TOO_MANY_OPEN_FILES);
  }
  return file;
}

}  // namespace

// There are no FIFOs in the file system here, but the name may be a folder
// (which CreateFile refuses without backup semantics) or a device such as CON
// or COM1 (which opens at once and shows as no disk file).
std::FILE* OpenRegularFileForReading(const char* name) {
  HANDLE handle =
      OpenDiskFile(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                   OPEN_EXISTING, true);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  return StreamOf(handle, _O_RDONLY, "rb");
}

std::FILE* CreateRegularFile(const char* name) {
  if (name == nullptr) {
    ::SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  // DeleteFile removes a link itself, never its target.
  DWORD removed = 0;
  if (::DeleteFileA(name) == 0) {
    removed = ::GetLastError();
    if (removed == ERROR_FILE_NOT_FOUND || removed == ERROR_PATH_NOT_FOUND) removed = 0;
  }
  // CREATE_NEW with the reparse point unfollowed: one planted since the
  // delete is refused, not written through.
  HANDLE handle =
      OpenDiskFile(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_NEW, false);
  if (handle == INVALID_HANDLE_VALUE) {
    // "exists" says less than why the name could not be freed (a reader
    // that holds it, a folder).
    if (::GetLastError() == ERROR_FILE_EXISTS && removed != 0) ::SetLastError(removed);
    return nullptr;
  }
  std::FILE* file = StreamOf(handle, _O_WRONLY, "wb");
  if (file == nullptr) {
    const DWORD error = ::GetLastError();
    (void)::DeleteFileA(name);
    ::SetLastError(error);
  }
  return file;
}

bool NameExists(const char* name) {
  return name != nullptr && ::GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace velmora
