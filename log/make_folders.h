// MakeFolders: creates every folder along a path, the way the plug-in makes
// "./Log" and "./flow" before it writes into them. Stateless; thread-safe.
#ifndef VELMORA_LOG_MAKE_FOLDERS_H_
#define VELMORA_LOG_MAKE_FOLDERS_H_

namespace velmora {

// Creates the folder named by the part of `path` before each '\\' or '/', from
// the left, then the folder named by the whole path. Failures (a folder that
// already exists, ".", a name taken by a file) are ignored; null does nothing.
void MakeFolders(const char* path);

}  // namespace velmora

#endif  // VELMORA_LOG_MAKE_FOLDERS_H_
