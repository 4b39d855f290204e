// The file calls the standard library lacks: flushing a file's bytes to disk,
// a rename that replaces an existing target on every platform, and flushing a
// folder so that a rename in it survives a power cut. Tests may watch these
// steps through one observer.
#ifndef VELMORA_PORT_FILE_SYNC_H_
#define VELMORA_PORT_FILE_SYNC_H_

#include <chrono>
#include <cstdio>

namespace velmora {

// Flushes the stdio buffer and asks the OS to put the file's content on disk.
// Returns false when either step fails.
bool FlushFileToDisk(std::FILE* file);

// Renames `from` to `to`, replacing `to` if it exists; a reader of `to` sees
// the old file or the new one, never a mix. Names are narrow texts in the same
// encoding std::fopen takes. Returns false when the rename did not happen,
// with the rename's error as the thread's last OS error (port/os_error.h).
// On Windows, where another program that has `to` (or `from`) open refuses
// the replace, it is tried again until `holder_wait` has passed (zero: once).
bool RenameReplacing(const char* from, const char* to,
                     std::chrono::milliseconds holder_wait = std::chrono::milliseconds(0));

// Puts the folder's entries on disk, so that a rename into it is not lost, or
// undone, by a power cut. On POSIX a rename is durable only then; on Windows
// RenameReplacing returns once the new name is on disk and this does nothing.
// Returns false when the folder could not be flushed.
bool FlushFolderToDisk(const char* folder);

// ---- For tests

// A step the file layer took.
enum class FileStep {
  kFileToDisk,    // FlushFileToDisk put a file's content on disk
  kRename,        // RenameReplacing renamed onto `name`
  kFolderToDisk,  // FlushFolderToDisk put the folder `name` on disk
  kRenameHeld,    // a program holding a file refused a rename onto `name` (Windows)
};

class FileStepObserver {
 public:
  // Called on the thread that took the step, once it succeeded (kRenameHeld:
  // each time it was refused); `name` is null for kFileToDisk. The step's
  // caller waits while this runs.
  virtual void OnFileStep(FileStep step, const char* name) = 0;

 protected:
  ~FileStepObserver() = default;
};

// Installs `observer` (not owned; nullptr removes it). The caller keeps it
// alive until it is removed and no step is under way.
void SetFileStepObserverForTesting(FileStepObserver* observer);

// Called by the platform files after each step.
void NotifyFileStep(FileStep step, const char* name);

}  // namespace velmora

#endif  // VELMORA_PORT_FILE_SYNC_H_
