/*
 * Lists a folder through a Win32 find handle and deletes single files. A failure comes back as
 * false, exceptions included, and only the delete also hands out an error number.
 */
#include <windows.h>

#include <cstring>
#include <string>
#include <utility>

#include "port/folder_items.h"

namespace velmora {

// The ANSI calls, as std::fopen takes narrow names in the ANSI code page.
bool ListFolder(const char* folder, std::vector<FolderItem>* items) {
  items->clear();
  if (folder == nullptr) return false;
  bool ok = true;
  HANDLE find = INVALID_HANDLE_VALUE;
  try {
    const std::string pattern = std::string(folder) + "\\*";
    WIN32_FIND_DATAA data{};
    find = ::FindFirstFileA(pattern.c_str(), &data);
    // A search without a match, as in an empty drive root, which has no dot entries, is an empty
    // folder and not a failure.
    if (find == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
      // In a do-while, continue still runs the condition, so the next entry is fetched.
      if (std::strcmp(data.cFileName, ".") == 0 || std::strcmp(data.cFileName, "..") == 0) continue;
      FolderItem item;
      item.name = data.cFileName;
      item.regular_file =
          (data.dwFileAttributes &
           (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
      items->push_back(std::move(item));
    } while (::FindNextFileA(find, &data) != 0);
  } catch (...) {
    ok = false;
  }
  // Reached after an exception too, so the handle is not leaked.
  if (find != INVALID_HANDLE_VALUE) (void)::FindClose(find);
  return ok;
}

bool DeleteOneFile(const char* name, int* error) {
  if (name != nullptr && ::DeleteFileA(name) != 0) return true;
  *error = name != nullptr ? static_cast<int>(::GetLastError()) : ERROR_INVALID_NAME;
  return false;
}

}  // namespace velmora
