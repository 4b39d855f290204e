// The position file "./flow/<fund_account>_position.con": the bytes of an
// account's delivered position, with no terminator and no line end, for the
// world outside the plug-in; the plug-in never reads it back.
//
// A save writes a temporary file in ./flow, puts it on disk, renames it over
// the position file and puts the folder on disk, so a crash or a power cut at
// any moment leaves the old position or the new one, never an older, empty or
// partial file. A temporary left by a killed
// process is overwritten by that account's next save.
//
// Thread-safe. Saves are serialised by one leaf lock held across the file
// calls; only the dispatcher saves, holding no other lock.
#ifndef VELMORA_DISPATCH_POSITION_FILE_H_
#define VELMORA_DISPATCH_POSITION_FILE_H_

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

// Forgets what was saved. Called at every start: files may have been edited,
// or the working folder changed, while the plug-in was stopped.
void ResetPositionFileCache();
// Gives the cache's memory back, at the library's unload once no save can
// come; a save after it makes a new one.
void ReleasePositionFileCache();

}  // namespace velmora

#endif  // VELMORA_DISPATCH_POSITION_FILE_H_
