// The one call the standard library lacks: flushing a file's bytes to disk.
#ifndef VELMORA_PORT_FILE_SYNC_H_
#define VELMORA_PORT_FILE_SYNC_H_

#include <cstdio>

namespace velmora {

// Flushes the stdio buffer and asks the OS to put the file's content on disk.
// Returns false when either step fails.
bool FlushFileToDisk(std::FILE* file);

}  // namespace velmora

#endif  // VELMORA_PORT_FILE_SYNC_H_
