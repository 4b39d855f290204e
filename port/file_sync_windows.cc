#include <io.h>
#include <windows.h>

#include <chrono>

#include "port/file_sync.h"
#include "port/steady_clock.h"

namespace velmora {

bool FlushFileToDisk(std::FILE* file) {
  if (file == nullptr || std::fflush(file) != 0) return false;
  if (::_commit(::_fileno(file)) != 0) return false;
  NotifyFileStep(FileStep::kFileToDisk, nullptr);
  return true;
}

// The ANSI call, because std::fopen reads narrow names in the ANSI code page
// too (GBK on the hosts we serve). std::rename refuses an existing target
// here, and the write-through flag returns only once the new name is on disk.
// Unlike a POSIX rename, the replace is refused while anyone has the target
// open (a reader through std::fopen shares no delete access): most readers
// hold it for a moment only, so the caller may have a refused replace tried
// again for a while. Timed by the system's clock, not the clock seam: this
// waits for another program.
bool RenameReplacing(const char* from, const char* to, std::chrono::milliseconds holder_wait) {
  if (from == nullptr || to == nullptr) return false;
  const auto deadline = SteadyClock::now() + holder_wait;
  for (;;) {
    if (::MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
      NotifyFileStep(FileStep::kRename, to);
      return true;
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) return false;
    // A folder in the target's place is refused the same way, for good.
    const DWORD target = ::GetFileAttributesA(to);
    const bool folder =
        target != INVALID_FILE_ATTRIBUTES && (target & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!folder) NotifyFileStep(FileStep::kRenameHeld, to);
    ::SetLastError(error);  // the caller reads the rename's error, not this look's
    if (folder || SteadyClock::now() >= deadline) return false;
    ::Sleep(1);
  }
}

// The write-through rename has put the new name on disk already.
bool FlushFolderToDisk(const char* folder) { return folder != nullptr; }

}  // namespace velmora
