// The one open behind every file the plug-in opens on Windows.
#ifndef VELMORA_PORT_DISK_FILE_WINDOWS_H_
#define VELMORA_PORT_DISK_FILE_WINDOWS_H_

#include <windows.h>

namespace velmora {

// CreateFileA of `name` (the ANSI call, as std::fopen takes narrow names in
// the ANSI code page), which returns at once for every kind of name. The
// handle is kept only for a plain disk file: a device (CON, a pipe) or a
// folder is closed again with ERROR_BAD_FILE_TYPE as the last error, and so,
// with `follow_links` false, is a reparse point that stands for another name
// (a symbolic link, a junction), never followed; one that is the file itself
// (deduplicated, a cloud file) is opened as usual. With `any_kind` whatever
// opened is kept. INVALID_HANDLE_VALUE, with the last error set, when nothing
// was kept.
HANDLE OpenDiskFile(const char* name, DWORD access, DWORD share, DWORD disposition,
                    bool follow_links, bool any_kind = false);

}  // namespace velmora

#endif  // VELMORA_PORT_DISK_FILE_WINDOWS_H_
