// Writing a whole file at once, by a temporary file beside it and a rename
// over it: a reader sees the old content or the new one, never a mix. The
// temporary is made by CreateRegularFile (port/regular_file.h), so whatever
// was planted at its name is removed, never followed or waited on; the rename
// replaces a link at the file's own name, never the link's target. Every file
// the plug-in rewrites whole goes this way: the position files (durable) and
// the status files (not).
#ifndef VELMORA_PORT_REPLACE_FILE_H_
#define VELMORA_PORT_REPLACE_FILE_H_

#include <chrono>
#include <cstddef>

#include "port/os_error.h"

namespace velmora {

struct ReplaceSteps {
  // The content put on disk before the rename, and the rename after it
  // (FlushFileToDisk, FlushFolderToDisk in port/file_sync.h): a power cut
  // leaves the old file or the new one.
  bool durable = false;
  // With `durable`, false leaves the folder to the caller, who puts it on
  // disk once after the renames of several files.
  bool flush_folder = true;
  // How long a replace refused because another program holds a file open
  // (Windows) is tried again; zero: once.
  std::chrono::milliseconds holder_wait{0};
};

// The call that failed ("CreateRegularFile", "fwrite", "FlushFileToDisk",
// "fclose", "RenameReplacing", "FlushFolderToDisk") and its OS error; `call`
// null: written.
struct ReplaceFailure {
  const char* call = nullptr;
  OsError error;
};

// Writes the `size` bytes at `bytes` to `path` through the temporary `temp`
// (in the same folder). Names are narrow texts in the encoding std::fopen
// takes. On failure `path` keeps what it had and the temporary is removed.
ReplaceFailure WriteFileReplacing(const char* path, const char* temp, const char* bytes,
                                  size_t size, const ReplaceSteps& steps);

}  // namespace velmora

#endif  // VELMORA_PORT_REPLACE_FILE_H_
