// Opening a file for reading only when its name is that of a regular file. A
// FIFO, a folder or a device given in its place counts as missing, and is
// never opened in a way that could block or act on it.
#ifndef VELMORA_PORT_REGULAR_FILE_H_
#define VELMORA_PORT_REGULAR_FILE_H_

#include <cstdio>

namespace velmora {

// Opens `name` (a narrow text in the encoding std::fopen takes) for binary
// reading when it names a regular file, links followed; else returns null.
// Returns at once whatever the name stands for. The caller closes the file.
std::FILE* OpenRegularFileForReading(const char* name);

// Whether `name` stands for anything at all (links followed), without
// opening it: tells a missing file from one that is there but not readable.
bool NameExists(const char* name);

}  // namespace velmora

#endif  // VELMORA_PORT_REGULAR_FILE_H_
