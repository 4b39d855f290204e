#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "port/folder_items.h"

namespace velmora {

// Names are bytes here, so std::filesystem takes them as they are.
bool ListFolder(const char* folder, std::vector<FolderItem>* items) {
  items->clear();
  if (folder == nullptr) return false;
  try {
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error) return false;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
      FolderItem item;
      item.name = it->path().filename().string();
      // A link counts as what it is, never as the file it names.
      std::error_code status_error;
      item.regular_file =
          it->symlink_status(status_error).type() == std::filesystem::file_type::regular;
      items->push_back(std::move(item));
    }
    return !error;
  } catch (...) {
    return false;
  }
}

bool DeleteOneFile(const char* name, int* error) {
  // unlink, never a folder's removal.
  if (name != nullptr && ::unlink(name) == 0) return true;
  *error = name != nullptr ? errno : ENOENT;
  return false;
}

}  // namespace velmora
