// The error the OS gave for the last failed file call on this thread, as its
// number and a fixed ASCII name ("EACCES", "ERROR_ACCESS_DENIED"): log lines
// name the error without the system's message text, which depends on the
// locale and may not be GBK. POSIX reads errno; Windows reads the thread's
// last error code.
//
// Thread-safety: reads only the calling thread's own error state.
#ifndef VELMORA_PORT_OS_ERROR_H_
#define VELMORA_PORT_OS_ERROR_H_

namespace velmora {

struct OsError {
  int number = 0;
  const char* name = "";  // static; "unknown" for a number without a name here
};

// To be called at once after the failed call, before anything else that may
// change the thread's error state.
OsError LastOsError();

// The fixed name of `number` as LastOsError gives it on this platform.
const char* OsErrorName(int number);

// ---- For tests: sets the thread's error state to `number`.
void SetLastOsErrorForTesting(int number);

}  // namespace velmora

#endif  // VELMORA_PORT_OS_ERROR_H_
