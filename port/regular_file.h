// Opening files only as regular files. A FIFO, a folder, a device or a socket
// given in a file's place is never opened in a way that could wait on it or
// act on it, and a file the plug-in writes is never reached through a link,
// so a name planted in its folders cannot hang a thread or overwrite another
// file.
#ifndef VELMORA_PORT_REGULAR_FILE_H_
#define VELMORA_PORT_REGULAR_FILE_H_

#include <cstdio>

namespace velmora {

// Opens `name` (a narrow text in the encoding std::fopen takes) for binary
// reading when it names a regular file, links followed; else returns null.
// Returns at once whatever the name stands for. The caller closes the file.
std::FILE* OpenRegularFileForReading(const char* name);

// Creates `name` as a new, empty regular file and opens it for binary
// writing: whatever had the name (a file left by an earlier write, a link, a
// FIFO, a device) is removed first, never opened or followed, and the file is
// created exclusively. For temporary files, whose old content is of no use.
// Returns at once; null with the thread's last OS error (port/os_error.h)
// set when it cannot be made. The caller closes the file.
std::FILE* CreateRegularFile(const char* name);

// Whether `name` stands for anything at all (links followed), without
// opening it: tells a missing file from one that is there but not readable.
bool NameExists(const char* name);

}  // namespace velmora

#endif  // VELMORA_PORT_REGULAR_FILE_H_
