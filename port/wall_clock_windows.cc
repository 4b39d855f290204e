/*
 * Joins the system time's two 32-bit halves, the high one widened before its shift, and converts
 * them to Unix seconds.
 */
#include <windows.h>

#include "port/wall_clock.h"

namespace velmora {

int64_t SystemNowSeconds() {
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  return UnixSecondsOfFileTime((static_cast<uint64_t>(now.dwHighDateTime) << 32) |
                               now.dwLowDateTime);
}

}  // namespace velmora
