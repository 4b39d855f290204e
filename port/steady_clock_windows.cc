#include <windows.h>

#include "port/steady_clock.h"

namespace velmora {

// The performance counter never fails and its frequency is fixed at boot
// (from Windows XP on).
int64_t SystemSteadyMillis() {
  LARGE_INTEGER frequency;
  LARGE_INTEGER ticks;
  ::QueryPerformanceFrequency(&frequency);
  ::QueryPerformanceCounter(&ticks);
  return MillisOfTicks(static_cast<uint64_t>(ticks.QuadPart),
                       static_cast<uint64_t>(frequency.QuadPart));
}

}  // namespace velmora
