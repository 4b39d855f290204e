// The file calls the standard library lacks: flushing a file's bytes to disk,
// and a rename that replaces an existing target on every platform.
#ifndef VELMORA_PORT_FILE_SYNC_H_
#define VELMORA_PORT_FILE_SYNC_H_

#include <cstdio>

namespace velmora {

// Flushes the stdio buffer and asks the OS to put the file's content on disk.
// Returns false when either step fails.
bool FlushFileToDisk(std::FILE* file);

// Renames `from` to `to`, replacing `to` if it exists; a reader of `to` sees
// the old file or the new one, never a mix. Names are narrow texts in the same
// encoding std::fopen takes. Returns false when the rename did not happen.
// On Windows, where a reader that has `to` open refuses the replace, it waits
// up to half a second for that reader to close.
bool RenameReplacing(const char* from, const char* to);

}  // namespace velmora

#endif  // VELMORA_PORT_FILE_SYNC_H_
