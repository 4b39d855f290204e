#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "port/folder_items.h"

namespace velmora {

bool ListFolder(const char* folder, std::vector<FolderItem>* items) {
  items->clear();
  if (folder == nullptr) return false;
  DIR* dir = ::opendir(folder);
  if (dir == nullptr) return false;
  bool ok = true;
  try {
    for (const dirent* entry; (entry = ::readdir(dir)) != nullptr;) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      FolderItem item;
      item.name = entry->d_name;
      const std::string path = std::string(folder) + "/" + item.name;
      struct stat info {};
      // A link counts as what it is, never as the file it names.
      item.regular_file = ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
      items->push_back(std::move(item));
    }
  } catch (...) {
    ok = false;
  }
  (void)::closedir(dir);
  return ok;
}

bool DeleteOneFile(const char* name, int* error) {
  if (name != nullptr && ::unlink(name) == 0) return true;
  *error = name != nullptr ? errno : ENOENT;
  return false;
}

}  // namespace velmora
