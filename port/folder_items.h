// What a folder holds, and removing one file from it: what the log writers
// need to keep only so many days of log files.
//
// Stateless; thread-safe.
#ifndef VELMORA_PORT_FOLDER_ITEMS_H_
#define VELMORA_PORT_FOLDER_ITEMS_H_

#include <string>
#include <vector>

namespace velmora {

struct FolderItem {
  std::string name;           // the name within the folder, without a path
  bool regular_file = false;  // not a folder, link, device or the like
};

// The items of the folder `folder` (a narrow text in the encoding std::fopen
// takes), without "." and ".."; false when it cannot be read.
bool ListFolder(const char* folder, std::vector<FolderItem>* items);

// Deletes the file `name`; false with the system's error number in *error
// (named by port/os_error.h's OsErrorName).
bool DeleteOneFile(const char* name, int* error);

}  // namespace velmora

#endif  // VELMORA_PORT_FOLDER_ITEMS_H_
