// Putting a finished file in place of another at once, for files that are
// rewritten whole and often and need no care for power cuts (the status
// files): no flush to disk and no waiting for a reader to let go. A replace
// refused now (on Windows while a reader has the target open) is simply
// tried again by the caller's next rewrite.
#ifndef VELMORA_PORT_REPLACE_FILE_H_
#define VELMORA_PORT_REPLACE_FILE_H_

#include "port/os_error.h"

namespace velmora {

// Renames `from` onto `to`, replacing `to` if it exists; a reader of `to` sees
// the old file or the new one. Names are narrow texts in the encoding
// std::fopen takes. On failure `from` is left as it is, and the result is
// the OS error (number 0: replaced).
OsError ReplaceFileNow(const char* from, const char* to);

}  // namespace velmora

#endif  // VELMORA_PORT_REPLACE_FILE_H_
