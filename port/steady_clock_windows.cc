#include <windows.h>

#include "port/steady_clock.h"

namespace velmora {

// The tick count rather than the performance counter: with the counter,
// timed waits under wine on a virtual machine were seen to stretch for
// minutes. Its steps (10 to 16 ms on Windows) are those of the runtime's wall
// clock that served here before.
int64_t SystemSteadyMillis() { return static_cast<int64_t>(::GetTickCount64()); }

}  // namespace velmora
