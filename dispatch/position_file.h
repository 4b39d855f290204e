// The position file "./flow/<fund_account>_position.con": the bytes of an
// account's delivered position, with no terminator and no line end, for the
// world outside the plug-in; the plug-in never reads it back.
//
// A save writes a temporary file in ./flow, puts it on disk, renames it over
// the position file and puts the folder on disk, so a crash or a power cut at
// any moment leaves the old position or the new one, never an older, empty or
// partial file. Whatever has the temporary's name (one left by a killed
// process, a link, a FIFO) is removed by the account's next save, never
// followed or waited on (port/replace_file.h).
//
// On Windows a program that holds the file open refuses the rename: the first
// failed save of a path waits up to 500 ms for it to let go, the saves after
// it, until one succeeds, try once without waiting; and after a wait that did
// not help no save waits for 10 s. The dispatcher, and every account behind
// it, loses at most one such wait per 10 s, however many files are held.
//
// A failed save is kept and tried again by RetryFailedPositionFiles (the
// heartbeat's, every 3 s) until it or a later save of the path succeeds, so
// the last position delivered reaches the file whether or not the account
// gets another report.
//
// Thread-safe. Saves are serialised by one leaf lock held across the file
// calls; the dispatcher saves and the heartbeat retries, each holding no
// other lock.
#ifndef VELMORA_DISPATCH_POSITION_FILE_H_
#define VELMORA_DISPATCH_POSITION_FILE_H_

#include <cstdint>
#include <memory>

#include "log/plugin_logs.h"

namespace velmora {

// Returns whether the file now holds `position`. Writes nothing, returning
// false, when `fund_account` holds '/', '\\' or ':' (it names no file in
// ./flow), when the path would not fit the 128-byte path buffer, or when null
// is passed. A save of the position last saved to the same path writes
// nothing and returns true; a failed save leaves the next one to write.
//
// With `logs`: the first failed save of a path since its last success writes
// one Error line (the path, the call that failed and the OS error's number
// and name) and its cause line to the receive log; the next success writes
// one recovery line.
bool WritePositionFile(PluginLogs& logs, const char* fund_account, const char* position);
bool WritePositionFile(const char* fund_account, const char* position);  // logs nothing

// Saves written together, for a folder flush per batch instead of one per
// file: Add writes each file by temporary file, flush and rename as
// WritePositionFile does, and Finish (or the destructor) puts the folder on
// disk once for all of them. Until then a power cut may bring back a file's
// earlier position, never a partial one. When the folder flush fails, each
// file renamed counts as a failed save: its Error line, the heartbeat's retry
// and the rewrite by its next save follow as for a single save.
// One thread uses a batch; batches and single saves may run side by side.
class PositionFileBatch {
 public:
  explicit PositionFileBatch(PluginLogs& logs);
  ~PositionFileBatch();
  PositionFileBatch(const PositionFileBatch&) = delete;
  PositionFileBatch& operator=(const PositionFileBatch&) = delete;

  // As WritePositionFile, the folder flush left to Finish.
  bool Add(const char* fund_account, const char* position);
  // Flushes the folder for the files added since the last Finish, if any.
  void Finish();

 private:
  struct Files;
  PluginLogs& logs_;
  std::unique_ptr<Files> files_;
};

// Tries each failed save again, without waiting for a program that holds its
// file, unless a later save of its path came first; logs as
// WritePositionFile does (a success ends the episode with its recovery line).
void RetryFailedPositionFiles(PluginLogs& logs);

// Forgets what was saved (and what failed). Called at every start: files may have been edited,
// or the working folder changed, while the plug-in was stopped.
void ResetPositionFileCache();
// Gives the cache's memory back, at the library's unload once no save can
// come; a save after it makes a new one.
void ReleasePositionFileCache();

// Sets the failed saves counted for the account's path, which must be failing.
void SetFailedSavesForTesting(const char* fund_account, uint64_t failed_saves);

}  // namespace velmora

#endif  // VELMORA_DISPATCH_POSITION_FILE_H_
