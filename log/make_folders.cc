#include "log/make_folders.h"

#include <string>

#include "port/folder.h"

namespace velmora {
namespace {

void CreateFolder(const std::string& name) {
  if (!name.empty()) MakeOneFolder(name.c_str());
}

}  // namespace

void MakeFolders(const char* path) {
  if (path == nullptr) return;
  // Folders are made on every start, from the logging setup too: a failure
  // here must never end the caller, so the bad_alloc of a copy is swallowed.
  try {
    const std::string whole(path);
    for (size_t i = 0; i < whole.size(); ++i) {
      if (whole[i] == '\\' || whole[i] == '/') CreateFolder(whole.substr(0, i));
    }
    CreateFolder(whole);
  } catch (...) {
  }
}

}  // namespace velmora
